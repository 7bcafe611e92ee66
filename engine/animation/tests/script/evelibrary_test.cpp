// The EVE_ script library through its registered wrappers: which tracks
// the "all" functions select, the time-set mark, the frame number, labels,
// and the functions kept without effect.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "animation/evelibrary.h"
#include "animation/eventtrack.h"
#include "animation/modifier_eve.h"
#include "kernel/big/fileheader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "testsupport/anim/eventsfilewriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"
#include "engine/animation/tests/script/scriptcall.h"

namespace {

using anim::EventTrack;
using anim::EventTrackList;
using anim::EventTrackState;
using anim::Modifier_EVE;
// The kind sits in the low 16 bits of a function's id and the function's number in the high 16, so
// number 14 of this library is looked up as AIFunctionId(14, kEveKind).
constexpr uint32_t kEveKind = Modifier_EVE::kKind;

// Two modifiers take part: the prototype registers the library, while eve_ is attached to owner_
// and receives the calls. Each test starts with an empty stack and no current instance.
class EveScript : public ::testing::Test {
 protected:
  EveScript() {
    mem::GetAllocator();
    EXPECT_TRUE(AIValueTypes_Register());
    EXPECT_TRUE(AIInterpreter::InitBuffers());
    prototype_ = new Modifier_EVE;
    prototype_->RegisterAILibrary();
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
    eve_ = new Modifier_EVE;
    eve_->Create(&owner_, eve_);
  }
  // The modifiers go in the destructor's body, while owner_ and preloader_, being members, still
  // exist.
  ~EveScript() override {
    delete eve_;
    delete prototype_;
    AIStack::Reset(0, 0);
    AIValueTypes_Shutdown();
  }

  static void PushOne(int32_t v) { animscripttest::PushOne(v); }

  template <class R = void, class... A>
  static R Call(uint32_t number, const Modifier* receiver, A... args) {
    return animscripttest::CallWithInstance<R>(AIFunctionId(number, kEveKind),
                                               static_cast<uint32_t>(script::ToWord(receiver)), args...);
  }

  // Plays comment tracks of keys at frames 0 and 120 (1/60 s a frame) with
  // the given track flags; labels 7 at 1 s and 8 at 0.25 s.
  void Play(std::initializer_list<uint16_t> flags) {
    // The list is built in memory and put straight into the player's slot; the file body read
    // below brings its key, 1, and the labels.
    auto* list = new EventTrackList;
    list->m_FrameDuration = 1.0f / 60;
    for (uint16_t f : flags) {
      EventTrack* t = EventTrack::Create(EventTrack::kComment, 2);
      // Key 0 stays at frame 0, so with 1/60 s a frame the track lasts 120 / 60 = 2 seconds.
      t->GetKey(1)->m_Time = 120;
      t->m_Flags = f;
      list->m_Tracks.push_back(t);
    }
    std::vector<uint8_t> file = animtest::EventsFileWriter(2, false, false).Body(1, {{1.0f, 7}, {0.25f, 8}}).Trailing().Build();
    MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    StreamReader reader(&stream, false);
    big::FileHeader header(false);
    ASSERT_NE(header.Read(reader), 0u);
    ASSERT_TRUE(eve_->ReadBody(reader, 2));
    // The list did not come through the preloader, so it is entered there with the one reference
    // that the player's slot stands for.
    preloader_.SetRefCount(list, 1);
    *eve_->GetPlayer().GetListSlot() = list;
    // Has to come after the slot is filled: the track states that State and Flag read are made
    // from the list.
    eve_->ResolveReferences();
  }
  EventTrackState& State(size_t i) { return eve_->GetPlayer().GetState(i); }
  bool Flag(size_t i, uint16_t flag) { return (State(i).m_StateFlags & flag) != 0; }
  float Time(size_t i) { return eve_->GetPlayer().TrackTime(i); }

  restest::FakePreloader preloader_;
  Gao owner_;
  Modifier_EVE* prototype_ = nullptr;
  Modifier_EVE* eve_ = nullptr;
};

constexpr uint16_t kEveAuto = EventTrack::kAutoStart;
constexpr uint16_t kEveRunning = EventTrackState::kRunning;
constexpr uint16_t kEveTimeSet = EventTrackState::kTimeSet;

TEST_F(EveScript, TwentyFunctionsAndTheInertOnesConsumeTheirArguments) {
  std::set<uint32_t> numbers;
  for (uint32_t i = 0; i < AIFunctionRegistry::GetCount(); ++i) {
    const AIFunctionRecord* r = AIFunctionRegistry::At(i);
    // The number is collected when both kind and name prefix match, so functions registered under
    // other kinds do not count.
    if ((r->mu32_Id & 0xFFFF) == kEveKind && std::strncmp(r->mpsz_Name, "EVE_", 4) == 0) {
      numbers.insert(r->mu32_Id >> 16);
      EXPECT_EQ(r->mu32_Kind, kAIKindLibraryFunction);
      EXPECT_NE(r->mp_Implementation, nullptr);
    }
  }
  // Comparing whole sets catches a missing number as well as an extra one.
  EXPECT_EQ(numbers, (std::set<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  auto record = [](uint32_t k) { return AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(k, kEveKind))); };
  EXPECT_STREQ(record(14)->mpsz_Name, "EVE_SetTimeAllToLabel");
  EXPECT_EQ(record(15)->mp_Implementation, record(17)->mp_Implementation) << "one entry answering 0";
  EXPECT_EQ(record(16)->mp_Implementation, record(20)->mp_Implementation) << "one entry doing nothing";

  // A marker under the arguments shows what each call took off the stack.
  struct Inert {
    uint32_t number;
    int arguments;
    bool answers;
  };
  for (const Inert& c : {Inert{15, 1, true}, Inert{16, 3, false}, Inert{17, 0, true}, Inert{18, 1, false},
                         Inert{20, 0, false}}) {
    // Emptying the stack for each case keeps a wrong argument count in one from upsetting the
    // next.
    AIStack::Reset(0, 0);
    PushOne(int32_t{0x5EED});
    for (int i = 0; i < c.arguments; ++i) PushOne(int32_t{i + 1});
    // The wrapper is run directly because the number of arguments varies at run time, while Call
    // fixes it at compile time.
    const AIFunctionRecord* r = record(c.number);
    AIContext::Get()->SetCurrentInstanceWord(script::ToWord(eve_));
    static AICell cells[2];
    EXPECT_FALSE(AIIsExitCode(r->mp_Wrapper(&cells[0]))) << c.number;
    int32_t top = -1;
    // An answer lies above the marker and must be popped first, or it would be taken for the
    // marker.
    if (c.answers) {
      std::memcpy(&top, AIStack::Pop(4), 4);
      EXPECT_EQ(top, 0) << c.number;
    }
    // If number 16 took two of its three arguments, this pop would read the leftover 1 instead of
    // 0x5EED.
    std::memcpy(&top, AIStack::Pop(4), 4);
    EXPECT_EQ(top, 0x5EED) << c.number << " took " << c.arguments;
  }
}

// Tracks 0 and 2 start by themselves and track 1 does not, so a call limited to running tracks
// must pass over the middle one.
TEST_F(EveScript, AllFunctionsSelectRunningTracksOrEveryTrack) {
  Play({kEveAuto, 0, kEveAuto});
  ASSERT_EQ(eve_->GetPlayer().GetStateCount(), 3u);
  Call(13, eve_, 0.5f, int32_t{1});  // SetTimeAll, running only
  EXPECT_FLOAT_EQ(Time(0), 0.5f);
  EXPECT_FLOAT_EQ(Time(1), 0.0f) << "not running: left alone";
  EXPECT_TRUE(Flag(0, kEveTimeSet));
  EXPECT_FALSE(Flag(1, kEveTimeSet));
  // With the last argument 0 the stopped track 1 moves as well.
  Call(13, eve_, 0.75f, int32_t{0});
  for (size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(Time(i), 0.75f) << i;

  // The beginning of one track marks it; of all tracks marks none.
  Call(2, eve_);  // StopAll
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(Flag(i, kEveRunning)) << i;
  Call(3, eve_);  // ReinitAll: back to each track's start state
  EXPECT_TRUE(Flag(0, kEveRunning));
  EXPECT_FALSE(Flag(1, kEveRunning));
  // Clearing the marks by hand leaves the checks below to see just those set by the calls that
  // follow.
  for (size_t i = 0; i < 3; ++i) State(i).m_StateFlags &= static_cast<uint16_t>(~kEveTimeSet);  // consumed
  Call(10, eve_, int32_t{1}, 1.5f);  // SetTimeTrack
  Call(11, eve_, int32_t{0});        // SetBegAll
  EXPECT_FLOAT_EQ(Time(1), 0.0f);
  // SetTimeTrack marked track 1 at 1.5 s; SetBegAll then moved it to 0 without removing that mark.
  EXPECT_TRUE(Flag(1, kEveTimeSet)) << "the earlier mark stays";
  EXPECT_FALSE(Flag(2, kEveTimeSet)) << "SetBegAll marks nothing";
  Call(8, eve_, int32_t{2});  // SetBegTrack
  EXPECT_TRUE(Flag(2, kEveTimeSet));
  Call(12, eve_, int32_t{0});  // SetEndAll: the tracks' two seconds
  // The end is the time of the last key, frame 120 at 1/60 s.
  EXPECT_FLOAT_EQ(Time(0), 2.0f);

  // One track: play resumes where it stands, reinit puts it back.
  Call(10, eve_, int32_t{1}, 0.5f);
  Call(5, eve_, int32_t{1});
  EXPECT_FALSE(Flag(1, kEveRunning));
  Call(4, eve_, int32_t{1});
  EXPECT_TRUE(Flag(1, kEveRunning));
  EXPECT_FLOAT_EQ(Time(1), 0.5f);
  Call(6, eve_, int32_t{1});
  EXPECT_FLOAT_EQ(Time(1), 0.0f);
  EXPECT_FALSE(Flag(1, kEveRunning)) << "no auto start";
  // One index below the first track and one past the last, 2: both must be ignored, and the
  // running query answers 0.
  for (int32_t bad : {-1, 3}) {
    Call(4, eve_, bad);
    Call(10, eve_, bad, 1.0f);
    EXPECT_EQ(Call<int32_t>(7, eve_, bad), 0) << bad;
  }
  // Track 1 was stopped before the bad indices were tried, so a call landing on it by mistake
  // would show here.
  EXPECT_FALSE(Flag(1, kEveRunning));
}

// Track 1 is disabled yet may carry the running flag. Function 7 takes both into account, while
// the frame number from function 19 goes by the running flag.
TEST_F(EveScript, FrameNumbersRunningDisabledAndLabels) {
  Play({kEveAuto, kEveAuto | EventTrack::kDisabled, 0});
  EXPECT_EQ(Call<int32_t>(7, eve_, int32_t{0}), 1);
  Call(4, eve_, int32_t{1});
  EXPECT_TRUE(Flag(1, kEveRunning));
  EXPECT_EQ(Call<int32_t>(7, eve_, int32_t{1}), 0) << "disabled is not running";
  EXPECT_EQ(Call<int32_t>(7, eve_, int32_t{2}), 0);

  Call(10, eve_, int32_t{0}, 0.25f);
  Call(10, eve_, int32_t{1}, 0.5f);
  Call(10, eve_, int32_t{2}, 1.5f);
  // The three times are frames 15, 30 and 90. The answer is 30, from the disabled track, and not
  // the 90 of the stopped one.
  EXPECT_EQ(Call<int32_t>(19, eve_), 30) << "the disabled track's frame counts; the stopped one's does not";
  Call(10, eve_, int32_t{1}, 29.5f / 60);
  // Frame 29.5 gives 29 and 29.51 gives 30: rounding is to the nearest frame, with an exact half
  // going down.
  EXPECT_EQ(Call<int32_t>(19, eve_), 29) << "a half frame rounds down";
  Call(10, eve_, int32_t{1}, 29.51f / 60);
  EXPECT_EQ(Call<int32_t>(19, eve_), 30);

  // An unknown label changes nothing; a known one moves the running tracks.
  State(0).m_StateFlags &= static_cast<uint16_t>(~kEveTimeSet);
  Call(14, eve_, int32_t{99}, int32_t{1});
  EXPECT_FLOAT_EQ(Time(0), 0.25f);
  EXPECT_FALSE(Flag(0, kEveTimeSet));
  Call(14, eve_, int32_t{7}, int32_t{1});
  // Label 7 stands at 1 s, and the last argument 1 limits the move to running tracks, so track 2
  // keeps its 1.5 s.
  EXPECT_FLOAT_EQ(Time(0), 1.0f);
  EXPECT_FLOAT_EQ(Time(2), 1.5f) << "not running";

  Call(2, eve_);
  EXPECT_EQ(Call<int32_t>(19, eve_), 0) << "nothing runs";
  // A modifier that was neither created on an object nor given a list has no tracks, and its
  // queries answer 0.
  Modifier_EVE bare;
  EXPECT_EQ(Call<int32_t>(19, &bare), 0);
  EXPECT_EQ(Call<int32_t>(7, &bare, int32_t{0}), 0);
  // There is no answer to compare; the call helper still checks that the wrapper does not return
  // an exit code.
  Call(1, &bare);
  EXPECT_EQ(Call<int32_t>(7, nullptr, int32_t{0}), 0);
}

}  // namespace
