// The public player handle: the library's lifetime and the handle's checks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/display/displayproperties.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/render/displaydraw.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/plyxapi.h"
#include "plyx/host/runtime/plyxlib.h"
#include "tools/plyxauthoring/avmasm.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordinghost.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace {

using namespace plyx;

// Builds the smallest movie these tests load: one empty frame, 30 frames a second as 8.8 fixed
// point. The stage rectangle is in twips, 20 to a pixel, so 16000 by 12000 gives the 800 by 600
// pixels the viewport checks expect.
std::vector<uint8_t> StageMovie() {
  return authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
      .ShowFrame().End().Finish();
}

// Whether a handle has a player is settled when it is constructed. Starting the library afterwards
// does not give it one, and from then on its calls answer with a fixed result.
TEST(PlyxApi, AHandleMadeBeforeTheLibraryStartedHasNoPlayer) {
  testsupport::ScopedPlyxMemHost mem{0};
  testsupport::RecordingHost host;
  const std::vector<uint8_t> movie = StageMovie();
  {
    // Must be constructed before AddRef, since the order of these two is the case under test.
    PlyxApiPlayer early;
    ASSERT_EQ(PlyxLib::AddRef(), 0);
    EXPECT_FALSE(early.HasPlayer());
    const char16_t* args[1] = {u"x"};
    uint16_t w = 0, h = 0;
    // All the calls are made, left to right, while the list is built, before the loop body first
    // runs. Two of them pass null for their outputs and still answer kNoPlayer, so the player
    // check comes ahead of the argument checks.
    for (int32_t r : {early.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), early.Unload(),
                      early.Advance(1000, 0, 1), early.Render(), early.CallEvent(u"f", 1, args),
                      early.SendKeyEvent(65, 1, 0), early.SendMouseEvent(1, 1, 0, 0, 0), early.SetHost(&host),
                      early.SetViewportSize(1, 1), early.GetViewportSize(&w, &h), early.SetQuality(0),
                      early.SetLanguage("fr"), early.SetParameter(1), early.SetOption(1),
                      early.SetMemorySize(0, 1), early.GetViewportPosition(nullptr, nullptr),
                      early.PurgeCache(0), early.SetPrivateHeap(true), early.HasPrivateHeap(nullptr)}) {
      EXPECT_EQ(r, PlyxResult::kNoPlayer);
    }
    // These two return pointers and have no room for a result code, so a missing player shows as
    // null.
    EXPECT_EQ(early.GetHost(), nullptr);
    EXPECT_EQ(early.GetAuxService(), nullptr);
  }  // its destruction touches nothing
  // Balances the one AddRef above, which takes the library back to uninitialised. The inner scope
  // has already ended, so the handle is destroyed while the library is still running.
  PlyxLib::Release();
  EXPECT_FALSE(PlyxLib::IsInitialized());
  EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
}

// Compares the root's frame before and after advancing, first stopped and then playing. Two
// failures are kept apart: a player without a movie answers -1, a handle without a player answers
// kNoPlayer.
TEST(PlyxApi, PlaybackStopsAndResumesTheMainTimeline) {
  testsupport::ScopedPlyxMemHost mem{0};
  ASSERT_EQ(PlyxLib::AddRef(), 0);
  {
    PlyxApiPlayer player;
    EXPECT_EQ(player.GetPlayback().Play(), -1) << "no movie";
    // Several frames are needed, because on a one-frame timeline a stopped and a playing movie
    // would show the same frame number.
    const std::vector<uint8_t> movie = authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000},
                                                              30 << 8, 4)
                                           .ShowFrame().ShowFrame().ShowFrame().ShowFrame().End().Finish();
    ASSERT_GE(player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
    // The root belongs to the loaded movie, so this pointer is used only inside the scope where
    // the movie stays loaded.
    SpriteInstance* root = player.Impl()->Movie()->Core()->Player()->FindLevelRoot(0);
    ASSERT_EQ(player.GetPlayback().Stop(), 0);
    // Read after the stop instead of assuming a number, so the test does not depend on which frame
    // the load leaves showing.
    const int32_t stopped = root->CurrentFrame();
    // 33334 microseconds is just over one frame at 30 frames a second, so each call is long enough
    // for a step. Three steps on a looping four-frame timeline could not land back on the starting
    // frame, so a movie that ignored the stop would be noticed.
    for (int i = 0; i < 3; ++i) player.Advance(33334, 0, 1);
    EXPECT_EQ(root->CurrentFrame(), stopped);
    EXPECT_GE(player.GetPlayback().Play(), 0);
    player.Advance(33334, 0, 1);
    EXPECT_NE(root->CurrentFrame(), stopped);
  }
  PlyxLib::Release();
  // The release above was the last one, so a handle made now is in the same state as one made
  // before the library started.
  PlyxApiPlayer early;
  EXPECT_EQ(early.GetPlayback().Play(), PlyxResult::kNoPlayer);
  EXPECT_EQ(early.GetPlayback().Stop(), PlyxResult::kNoPlayer);
  EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
}

// Stands in for a host's translator: it notes each call and answers 3, a result the default
// translator does not give here. It leaves the sink alone, so no text is delivered through it.
class RecordingTranslator final : public PlyxTranslator {
 public:
  void Translate(int32_t* result, const char16_t* key, int32_t argc, const char16_t* const* args,
                 PlyxTextSink* sink) override {
    (void)args;
    (void)sink;
    // Copied into an owned string, so the record does not depend on how long the caller keeps its
    // key.
    keys.emplace_back(key);
    counts.push_back(argc);
    // Has to be read inside the call, because the pointer is null again once Translate has
    // returned.
    seenPlayer = currentPlayer;
    *result = 3;
  }
  std::vector<std::u16string> keys;
  std::vector<int32_t> counts;
  // Starts null, so the later comparison with the player's address also fails if the translator
  // was never called.
  PlyxApiPlayer* seenPlayer = nullptr;
};

// Keeps its own copy of the last text given to it. The text must be a terminated string and not
// null, because it is assigned straight to a std::u16string.
class TextCopy final : public PlyxTextSink {
 public:
  void SetText(const char16_t* t) override { text = t; }
  std::u16string text;
};

// Runs one translation through the default translator and one through a bound one, going through
// the movie instance as playback would. It then checks that unbinding restores the default.
TEST(PlyxApi, LocalisedTextsGoToTheBoundTranslatorWithTheHandleInView) {
  testsupport::ScopedPlyxMemHost mem{0};
  ASSERT_EQ(PlyxLib::AddRef(), 0);
  {
    PlyxApiPlayer player;
    const std::vector<uint8_t> movie = StageMovie();
    ASSERT_EQ(player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
    PlyxMovieInstance* instance = player.Impl()->Movie();
    TextCopy sink;
    EXPECT_EQ(player.GetTextProvider(), DefaultTranslator());
    // The default translator reports 0 and still writes to the sink, wrapping the key: "title"
    // becomes "{PLYXLOC:title}".
    EXPECT_EQ(instance->Translate(u"title", 0, nullptr, &sink), 0);
    EXPECT_EQ(sink.text, u"{PLYXLOC:title}");

    RecordingTranslator translator;
    ASSERT_EQ(player.SetTextProvider(&translator), 0);
    EXPECT_EQ(player.GetTextProvider(), &translator);
    // Six more than the limit of 64, so the count the translator sees shows the cut. All entries
    // point at one literal, which outlives the call.
    std::vector<const char16_t*> args(70, u"a");
    EXPECT_EQ(instance->Translate(u"k", 70, args.data(), &sink), 3) << "the translator's own result";
    EXPECT_EQ(translator.counts, std::vector<int32_t>{64}) << "at most 64 arguments";
    EXPECT_EQ(translator.seenPlayer, &player);
    EXPECT_EQ(translator.currentPlayer, nullptr) << "only while it runs";
    // Null means going back to the default translator; it does not leave the player without one.
    ASSERT_EQ(player.SetTextProvider(nullptr), 0);
    EXPECT_EQ(player.GetTextProvider(), DefaultTranslator());

    // The sound service follows the same rule as the translator: after a call has ended, it holds
    // no pointer to the player that made it.
    instance->PlaySound(nullptr, 0, 0.0);
    EXPECT_EQ(DefaultSoundService()->currentPlayer, nullptr);
  }
  PlyxLib::Release();
  // With the library released there is not even a default translator to report, so the getter
  // gives null. A null that reset the translator a moment ago is now refused with kNoPlayer.
  PlyxApiPlayer early;
  EXPECT_EQ(early.GetTextProvider(), nullptr);
  EXPECT_EQ(early.SetTextProvider(nullptr), PlyxResult::kNoPlayer);
  EXPECT_EQ(early.SetCallHandler(nullptr), PlyxResult::kNoPlayer);
  EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
}

// Follows a handle through its states in order: settings made before a load, the same settings
// refused while a movie is loaded, events with good and bad arguments, and settings accepted again
// after the unload.
TEST(PlyxApi, ALoadedMovieFixesTheViewportAndEventsAreChecked) {
  testsupport::ScopedPlyxMemHost mem{0};
  ASSERT_EQ(PlyxLib::AddRef(), 0);
  {
    // Declared before the player so that it is destroyed after it; the player keeps this address
    // until its own destruction.
    testsupport::RecordingHost host;
    PlyxApiPlayer player;
    ASSERT_TRUE(player.HasPlayer());
    ASSERT_EQ(player.SetHost(&host), 0);
    EXPECT_EQ(player.GetHost(), &host);
    // Filled with marks so that the empty result proves the call wrote a terminator even though no
    // language was set.
    char language[4] = {'?', '?', '?', '?'};
    EXPECT_EQ(player.GetLanguage(language, sizeof(language)), 0);
    EXPECT_STREQ(language, "") << "none set";
    ASSERT_EQ(player.SetLanguage("en-GB"), 0);
    // Four bytes hold three characters and the terminator, so "en-GB" comes back as "en-". The
    // result is the 3 characters written, not the full length of 5.
    EXPECT_EQ(player.GetLanguage(language, sizeof(language)), 3);
    EXPECT_STREQ(language, "en-") << "cut to fit";
    ASSERT_EQ(player.SetParameter(42), 0);
    uint32_t parameter = 0;
    ASSERT_EQ(player.GetParameter(&parameter), 0);
    EXPECT_EQ(parameter, 42u);
    // Kinds 0 and 1 each keep their own size. Kind 2 is refused with -1 on setting, yet reading it
    // back succeeds and gives 0.
    const struct {
      uint32_t kind, bytes;
      int32_t result;
      uint32_t read;
    } caches[] = {{0, 0x1000, 0, 0x1000}, {1, 0x80000, 0, 0x80000}, {2, 5, -1, 0}};
    for (const auto& c : caches) {
      EXPECT_EQ(player.SetMemorySize(c.kind, c.bytes), c.result) << c.kind;
      // Starts at a value no row expects, so a 0 read back must have been written by the call.
      uint32_t read = 7;
      ASSERT_EQ(player.GetMemorySize(c.kind, &read), 0);
      EXPECT_EQ(read, c.read) << c.kind;
    }
    const std::vector<uint8_t> movie = StageMovie();
    ASSERT_EQ(player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
    uint16_t w = 0, h = 0;
    ASSERT_EQ(player.GetViewportSize(&w, &h), 0);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    // The size now comes from the movie. The identical call succeeds at the end of the test, after
    // Unload.
    EXPECT_EQ(player.SetViewportSize(320, 240), PlyxResult::kNotWhileLoaded);
    EXPECT_EQ(player.SetLanguage("fr"), PlyxResult::kNotWhileLoaded);
    EXPECT_EQ(player.SetMemorySize(0, 1), PlyxResult::kNotWhileLoaded);
    // Nonzero at first, so the zeros below show that both outputs were written.
    int16_t x = 5, y = 5;
    ASSERT_EQ(player.GetViewportPosition(&x, &y), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // The core holds the full string, although the short buffer above received only part of it.
    // The refused "fr" left no trace either.
    EXPECT_STREQ(player.Impl()->Movie()->Core()->stringSetting, "en-GB") << "handed over at the load";
    ASSERT_EQ(player.GetViewportSize(&w, &h), 0);
    EXPECT_EQ(w, 800) << "the size stays";
    // A host cannot be taken away from under a loaded movie; the handle has to be unloaded first.
    EXPECT_EQ(player.SetHost(nullptr), -1);
    // The strings own the characters and args only points at them, so this vector must not change
    // once args is filled.
    std::vector<std::u16string> texts(64, u"a");
    std::vector<const char16_t*> args;
    for (const auto& t : texts) args.push_back(t.c_str());
    // 63 arguments is the largest count accepted: the call gets as far as looking up the name and
    // fails there. With 64 the count is refused before the name matters.
    EXPECT_EQ(player.CallEvent(u"none", 63, args.data()), PlyxResult::kNotFound);
    EXPECT_EQ(player.CallEvent(u"none", 64, args.data()), PlyxResult::kBadArgument);
    // The third and fourth arguments are each range-checked: 4 is too large for the third and 3
    // for the fourth, while 2 and 0 pass further down.
    EXPECT_EQ(player.SendMouseEvent(10, 10, 4, 0, 0), PlyxResult::kBadArgument);
    EXPECT_EQ(player.SendMouseEvent(10, 10, 0, 3, 0), PlyxResult::kBadArgument);
    // The viewport is 800 wide, so x runs from 0 to 799 and 800 is the first position outside.
    EXPECT_EQ(player.SendMouseEvent(800, 10, 0, 0, 0), PlyxResult::kOutside);
    EXPECT_GE(player.SendMouseEvent(0, 0, 2, 0, 1), 0);
    EXPECT_GE(player.Advance(33333, 0, 1), 0);
    EXPECT_EQ(player.Unload(), 0);
    EXPECT_EQ(player.SetViewportSize(320, 240), 0);
  }
  PlyxLib::Release();
  EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
}

}  // namespace

namespace {

// A script clock that, once armed, destroys the player handle from inside
// the script, as a host callback on the player's own thread may do.
class HandleDestroyingClock final : public PlyxWallClock {
 public:
  // Called by the core while a script runs, which puts the delete in the middle of the player's
  // own Advance. The clock belongs to the test and not to the handle, so its fields stay valid
  // after the delete.
  int64_t Milliseconds() override {
    if (victim) {
      PlyxApiPlayer* handle = victim;
      // Cleared before the delete, so that a further clock reading during or after the teardown
      // cannot delete the handle twice.
      victim = nullptr;
      delete handle;
      destroyed = true;
    }
    // Each reading moves on by a full second, so script time passes without any real waiting.
    return now += 1000;
  }
  PlyxApiPlayer* victim = nullptr;
  bool destroyed = false;
  int64_t now = 0;
};

// Deletes the handle while Advance is still on the stack. Its core and movie have to last until
// that call has unwound, and the heap count at the end proves they were then freed.
TEST(PlyxApi, AHandleDestroyedFromInsideACallGoesWhenTheCallReturns) {
  testsupport::ScopedPlyxMemHost mem{0};
  ASSERT_EQ(PlyxLib::AddRef(), 0);
  {
    // A raw pointer, because the clock does the deleting; the test itself must not delete it
    // again.
    auto* player = new PlyxApiPlayer();
    ASSERT_TRUE(player->HasPlayer());
    HandleDestroyingClock clock;
    // Installed unarmed: with victim still null, readings taken during the load only move the time
    // on.
    player->Impl()->SetWallClock(&clock);
    // Frame 2 runs a script long enough for the core to read the clock.
    authoring::SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 3);
    // The script follows two ShowFrames, so it belongs to the third frame, index 2 from 0. That
    // leaves room to arm the clock between the load and the script.
    w.ScriptLimits(256, 1).ShowFrame().ShowFrame().DoAction({0x99, 0x02, 0x00, 0xFB, 0xFF, 0x00}).ShowFrame().End();
    const std::vector<uint8_t> movie = w.Finish();
    ASSERT_GE(player->LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
    // Armed only after the load has succeeded, so the destruction falls inside an Advance.
    clock.victim = player;
    // The core and the movie must stay alive until the advance returns;
    // under AddressSanitizer any use of them after the destroy is a fault.
    for (int i = 0; i < 5 && !clock.destroyed; ++i) player->Advance(40000, 0, 1);
    // The player pointer dangles once the clock has fired, which is why the loop tests the flag
    // before each call and only the clock is read here.
    EXPECT_TRUE(clock.destroyed);
  }
  PlyxLib::Release();
  EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0) << "the deferred teardown freed everything";
}

// A started library with one player; every block comes back at the end.
class PlyxApiElementTest : public ::testing::Test {
 protected:
  // The library has to be running before the handle is made, or the handle would have no player.
  void SetUp() override {
    ASSERT_EQ(PlyxLib::AddRef(), 0);
    holder = std::make_unique<PlyxApiPlayer>();
  }
  // Undoes SetUp in reverse and counts blocks last. A test may already have reset the holder
  // itself; resetting an empty pointer does nothing.
  void TearDown() override {
    holder.reset();
    PlyxLib::Release();
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }
  // A placement of a character under a name.
  static authoring::SwfPlace Named(int32_t character, const char* name) {
    // Depth is left at its default, which suits a single placement. A test that places several
    // objects sets a depth on each.
    authoring::SwfPlace place;
    place.character = character;
    place.hasName = true;
    place.name = name;
    return place;
  }

  // Declared before the holder, so it is constructed first and destroyed last and outlives the
  // player.
  testsupport::ScopedPlyxMemHost mem{0};
  std::unique_ptr<PlyxApiPlayer> holder;
};

// Sets each property through the public element, then reads it from the clip inside the core,
// which shows how public units are turned into stored ones.
TEST_F(PlyxApiElementTest, BlendModesByNumberAndClipsByPath) {
  using namespace plyx;
  {
    PlyxApiPlayer& player = *holder;
    const authoring::SwfPlace place = Named(1, "box");
    const std::vector<uint8_t> movie =
        authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
            .SetBackgroundColor(0x10, 0x20, 0x30)
            .DefineSprite(1, 1, authoring::SwfWriter::Tags().ShowFrame().End().Bytes())
            .PlaceObject2(place).ShowFrame().End().Finish();
    ASSERT_GE(player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
    PlyxApiElement box(player, u"box");
    PlyxApiElement missing(player, u"nothing");
    // An empty path names no clip; it does not stand for the root.
    PlyxApiElement empty(player, u"");
    ASSERT_TRUE(box.IsValid());
    EXPECT_FALSE(missing.IsValid());
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(missing.SetBlendMode(3), PlyxApiElement::kInvalid);
    // 13 is accepted and reads back as "erase", while 14, the next number, is refused below.
    EXPECT_EQ(box.SetBlendMode(13), 0);
    // Looked up separately from the element, so these checks see the core's own state and not
    // merely what the element reports.
    SpriteInstance* clip = FindChildByPath(player.Impl()->Movie()->Core()->Player(),
                                           player.Impl()->Movie()->Core()->Player()->FindLevelRoot(0), "box");
    ASSERT_NE(clip, nullptr);
    ScriptValue mode;
    ASSERT_TRUE(GetSpriteProperty(clip, kPropBlendMode, &mode));
    EXPECT_STREQ(mode.GetChars(), "erase");
    mode.Clear();
    EXPECT_EQ(box.SetBlendMode(14), PlyxResult::kBadArgument);
    // Alpha is a fraction up to 1 here but a percentage inside: 1.5 is out of range, and 0.5 is
    // stored as 50.
    EXPECT_EQ(box.SetAlpha(1.5f), PlyxResult::kBadArgument);
    EXPECT_EQ(box.SetAlpha(0.5f), 0);
    EXPECT_DOUBLE_EQ(GetSpritePropertyAsNumber(clip, kPropAlpha), 50.0);

    float x = 0, y = 0;
    ASSERT_EQ(box.SetX(12.5f), 0);
    ASSERT_EQ(box.SetY(-4.0f), 0);
    ASSERT_EQ(box.GetPosition(&x, &y), 0);
    EXPECT_FLOAT_EQ(x, 12.5f);
    EXPECT_FLOAT_EQ(y, -4.0f);
    ASSERT_EQ(box.SetScale(2.0f, 0.5f), 0);
    ASSERT_EQ(box.GetScale(&x, &y), 0);
    EXPECT_NEAR(x, 2.0f, 1e-3f);
    EXPECT_NEAR(y, 0.5f, 1e-3f);
    EXPECT_NEAR(GetSpritePropertyAsNumber(clip, kPropXScale), 200.0, 0.1) << "scales are percentages inside";
    bool visible = false;
    ASSERT_EQ(box.SetVisible(false), 0);
    ASSERT_EQ(box.GetVisible(&visible), 0);
    EXPECT_FALSE(visible);
    // Both arrays run red, green, blue, alpha, while the stored channels start with alpha. So
    // alpha's 0.25 becomes 0.25 x 256 = 64 in channel 0, and green's 0.5 becomes 128 in channel 2.
    const float add[4] = {0.2f, 0.0f, -1.0f, 0.0f};
    const float multiply[4] = {1.0f, 0.5f, 1.0f, 0.25f};
    ASSERT_EQ(box.SetColorTransform(add, multiply), 0);
    const ColorTransform& stored = clip->Node()->transform.color;
    EXPECT_EQ(stored.channels[0].multiplier, 64) << "alpha first, 8.8";
    EXPECT_EQ(stored.channels[1].offset, 51) << "red offset 0.2 x 255";
    EXPECT_EQ(stored.channels[2].multiplier, 128);
    EXPECT_EQ(stored.channels[3].offset, -255);
    float addBack[4], multiplyBack[4];
    ASSERT_EQ(box.GetColorTransform(addBack, multiplyBack), 0);
    // Values come back rounded to the stored steps of 1/255 for offsets and 1/256 for multipliers,
    // and 0.004 is just over one such step.
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(addBack[i], add[i], 0.004f) << i;
      EXPECT_NEAR(multiplyBack[i], multiply[i], 0.004f) << i;
    }
    // Frames count from 1 in this call, so 1 is the clip's only frame and 2 is already past the
    // end.
    EXPECT_EQ(box.GotoFrame(1, false), 0);
    EXPECT_EQ(box.GotoFrame(2, false), PlyxResult::kFailed) << "outside the clip's one frame";
    EXPECT_EQ(missing.GetPosition(&x, &y), PlyxApiElement::kInvalid);
    uint8_t rgba[4] = {};
    EXPECT_EQ(player.GetBackgroundColor(rgba), 0);
    // The movie's background has three bytes; the fourth, alpha, is reported as 255.
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, 255}));
  }
}

// Elements may be destroyed after their player. Such an element must notice that the player has
// gone and answer kInvalid from every call tried here.
TEST_F(PlyxApiElementTest, AnElementThatOutlivesItsPlayerAnswersInvalid) {
  const authoring::SwfPlace place = Named(1, "box");
  const std::vector<uint8_t> movie =
      authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
          .DefineSprite(1, 1, authoring::SwfWriter::Tags().ShowFrame().End().Bytes())
          .PlaceObject2(place).ShowFrame().End().Finish();
  ASSERT_GE(holder->LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
  // Held by pointer so that the test decides when each element goes, relative to the player and to
  // each other.
  auto box = std::make_unique<PlyxApiElement>(*holder, u"box");
  auto again = std::make_unique<PlyxApiElement>(*holder, u"box");
  ASSERT_TRUE(box->IsValid());
  // Proves the element worked beforehand, so the kInvalid answers below come from the player's end
  // and not from a bad path.
  ASSERT_EQ(box->SetX(3.0f), 0);
  holder.reset();
  // Under AddressSanitizer any use of the freed player here is a fault.
  float x = 0, y = 0;
  EXPECT_FALSE(box->IsValid());
  EXPECT_EQ(box->SetX(5.0f), PlyxApiElement::kInvalid);
  EXPECT_EQ(box->GetPosition(&x, &y), PlyxApiElement::kInvalid);
  EXPECT_EQ(box->SetBlendMode(1), PlyxApiElement::kInvalid);
  EXPECT_EQ(box->CallFunction(u"f", 1.0), PlyxApiElement::kInvalid);
  EXPECT_EQ(box->GotoLabel(u"a", false), PlyxApiElement::kInvalid);
  // Both handles share one record; each release is safe, the last frees it
  // (the fixture checks every block came back).
  box.reset();
  // The first element has just let go of the shared record. This call still needs it, so that
  // release must not have freed it.
  EXPECT_EQ(again->SetY(1.0f), PlyxApiElement::kInvalid);
  again.reset();
}

// Size is not stored separately: setting it changes the scale, and reading it gives the scaled
// bounds of the content.
TEST_F(PlyxApiElementTest, SizeIsMeasuredInPixelsAndSettingItScales) {
  {
    PlyxApiPlayer& player = *holder;
    // "box" holds one 100 x 50 pixel shape.
    authoring::SwfPlace shapePlace;
    shapePlace.character = 2;
    const authoring::SwfPlace boxPlace = Named(1, "box");
    // The shape is defined before the sprite that places it, and the sprite before its own
    // placement, since a movie is read front to back. The shape's 2000 by 1000 twips make 100 by
    // 50 pixels.
    const std::vector<uint8_t> movie =
        authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
            .DefineShape(2, authoring::SwfRect{0, 2000, 0, 1000})
            .DefineSprite(1, 1, authoring::SwfWriter::Tags().PlaceObject2(shapePlace).ShowFrame().End().Bytes())
            .PlaceObject2(boxPlace).ShowFrame().End().Finish();
    ASSERT_GE(player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
    PlyxApiElement box(player, u"box");
    PlyxApiElement missing(player, u"nothing");
    float width = 0, height = 0;
    ASSERT_EQ(box.GetSize(&width, &height), 0);
    // The tolerance of 0.05 pixel is one twip.
    EXPECT_NEAR(width, 100.0f, 0.05f);
    EXPECT_NEAR(height, 50.0f, 0.05f);
    // The target is divided by the unscaled size: 200 / 100 gives an x scale of 2, and 25 / 50 a y
    // scale of 0.5, as read back below.
    ASSERT_EQ(box.SetSize(200.0f, 25.0f), 0);
    ASSERT_EQ(box.GetSize(&width, &height), 0);
    EXPECT_NEAR(width, 200.0f, 0.05f);
    EXPECT_NEAR(height, 25.0f, 0.05f);
    float scaleX = 0, scaleY = 0;
    ASSERT_EQ(box.GetScale(&scaleX, &scaleY), 0);
    EXPECT_NEAR(scaleX, 2.0f, 1e-3f);
    EXPECT_NEAR(scaleY, 0.5f, 1e-3f);
    EXPECT_EQ(missing.GetSize(&width, &height), PlyxApiElement::kInvalid);
    EXPECT_EQ(missing.SetSize(1.0f, 1.0f), PlyxApiElement::kInvalid);
  }
}

// Mixes scale, size and position setters on one clip to show that each replaces only its own
// value, then repeats a few through the core's numbered properties.
TEST_F(PlyxApiElementTest, SingleAndPairedPropertySettersByNumber) {
  PlyxApiPlayer& player = *holder;
  authoring::SwfPlace shapePlace;
  shapePlace.character = 2;
  const authoring::SwfPlace boxPlace = Named(1, "box");
  const std::vector<uint8_t> movie =
      authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
          .DefineShape(2, authoring::SwfRect{0, 2000, 0, 1000})
          .DefineSprite(1, 1, authoring::SwfWriter::Tags().PlaceObject2(shapePlace).ShowFrame().End().Bytes())
          .PlaceObject2(boxPlace).ShowFrame().End().Finish();
  ASSERT_GE(player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
  PlyxApiElement box(player, u"box");
  ASSERT_TRUE(box.IsValid());
  // Each step starts from the last; the 100 x 50 box answers in pixels.
  const struct {
    const char* step;
    int32_t result;
    float x, y, width, height;
  } kSteps[] = {
      {"x scale 1.5", box.SetXScale(1.5f), 0, 0, 150, 50},
      {"y scale 2", box.SetYScale(2.0f), 0, 0, 150, 100},
      {"width 50", box.SetWidth(50.0f), 0, 0, 50, 100},
      {"height 10", box.SetHeight(10.0f), 0, 0, 50, 10},
      {"position 3, 4", box.SetPosition(3.0f, 4.0f), 3, 4, 50, 10},
      {"scales 1, 1", box.SetScale(1.0f, 1.0f), 3, 4, 100, 50},
      {"size 20, 30", box.SetSize(20.0f, 30.0f), 3, 4, 20, 30},
      {"negative width", box.SetWidth(-5.0f), 3, 4, 20, 30},
  };
  // The steps ran in order when the table was built; read back the end.
  for (const auto& s : kSteps) EXPECT_EQ(s.result, 0) << s.step;
  // The position set midway survives the later scale and size calls. The size is that of the last
  // valid setter, 20 by 30, because the negative width reported 0 and changed nothing.
  float x = 0, y = 0, width = 0, height = 0;
  ASSERT_EQ(box.GetPosition(&x, &y), 0);
  ASSERT_EQ(box.GetSize(&width, &height), 0);
  EXPECT_NEAR(x, 3.0f, 0.05f);
  EXPECT_NEAR(y, 4.0f, 0.05f);
  EXPECT_NEAR(width, 20.0f, 0.05f) << "a negative width is ignored";
  EXPECT_NEAR(height, 30.0f, 0.05f);

  // The same through the core entry points, by number.
  PlayerCoreHandle* core = player.Impl()->Movie()->Core();
  SpriteInstance* clip = FindChildByPath(core->Player(), core->Player()->FindLevelRoot(0), "box");
  ASSERT_NE(clip, nullptr);
  double value = -1;
  // A paired property takes both numbers in one call. Reading y alone then gives the second of
  // them, 8.
  EXPECT_EQ(PlayerCoreApi::SetDisplayProperty(core, clip, kPropXY, 7, 8), 0);
  EXPECT_EQ(PlayerCoreApi::GetDisplayProperty(core, clip, kPropY, &value), 0);
  EXPECT_DOUBLE_EQ(value, 8);
  // 100 by 50 is the content's own size, so both scales return to 100 percent.
  EXPECT_EQ(PlayerCoreApi::SetDisplayProperty(core, clip, kPropSize, 100, 50), 0);
  EXPECT_EQ(PlayerCoreApi::GetDisplayProperty(core, clip, kPropXScale, &value), 0);
  EXPECT_NEAR(value, 100.0, 0.1);
  EXPECT_EQ(PlayerCoreApi::SetDisplayProperty(core, clip, kPropX, std::nan(""), 0), 1) << "NaN is refused";
  EXPECT_EQ(PlayerCoreApi::SetDisplayProperty(core, nullptr, kPropX, 1, 0), 1);
  // A refused read still writes its output: the value, near 100 from the scale above, becomes 0.
  EXPECT_EQ(PlayerCoreApi::GetDisplayProperty(core, nullptr, kPropX, &value), 1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(PlayerCoreApi::SetDisplayProperty(nullptr, clip, kPropX, 1, 0), 1);
}

// Kind 0 drops the cached meshes and kind 1 the ramps. The drawer's item count is watched across
// each purge and across the redraw that follows.
TEST_F(PlyxApiElementTest, PurgingDropsCachedRenderDataOfOneKind) {
  PlyxApiPlayer& player = *holder;
  testsupport::RecordingHost host;
  ASSERT_EQ(player.SetHost(&host), 0);
  // There is no movie yet, and still kind 2 answers kBadArgument: the kind is checked before the
  // movie.
  EXPECT_EQ(player.PurgeCache(0), PlyxResult::kNoMovie);
  EXPECT_EQ(player.PurgeCache(2), PlyxResult::kBadArgument);
  // A solid square: its meshes are cached (this host makes no ramps).
  authoring::SwfShape shape;
  shape.fills.push_back(authoring::SwfFillStyle{});
  // The fill style is chosen before the first edge so that it applies to all four. The edges
  // return to the starting point and close a square of 1000 twips, or 50 pixels.
  shape.records = {authoring::SwfShapeRecord::Move(0, 0), authoring::SwfShapeRecord::Styles(1, -1, -1),
                   authoring::SwfShapeRecord::Line(1000, 0), authoring::SwfShapeRecord::Line(0, 1000),
                   authoring::SwfShapeRecord::Line(-1000, 0), authoring::SwfShapeRecord::Line(0, -1000)};
  authoring::SwfPlace place;
  place.depth = 1;
  place.character = 1;
  place.hasMatrix = true;
  authoring::SwfWriter w("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1);
  w.DefineShapeTag(32, 1, authoring::SwfRect{0, 1000, 0, 1000}, shape).PlaceObject2(place);
  const std::vector<uint8_t> movie = w.ShowFrame().End().Finish();
  ASSERT_GE(player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
  player.Advance(40000, 0, 1);
  player.Render();
  DisplayDrawer* drawer = player.Impl()->Movie()->Core()->Player()->Drawer();
  ASSERT_NE(drawer, nullptr);
  // The count after the first drawing serves as the baseline, so the test does not fix how many
  // meshes one square needs.
  const uint32_t cached = drawer->Items().Count();
  ASSERT_GT(cached, 0u) << "the shape was tessellated";
  EXPECT_EQ(player.PurgeCache(1), 0);
  EXPECT_EQ(drawer->Items().Count(), cached) << "ramps only: the meshes stay";
  EXPECT_EQ(player.PurgeCache(0), 0);
  EXPECT_EQ(drawer->Items().Count(), 0u);
  // Drawn again without an Advance, so the cache refills from the same frame and must reach the
  // same count.
  player.Render();
  EXPECT_EQ(drawer->Items().Count(), cached) << "the next frame makes both again";
  // The host is local to this test and dies before the fixture destroys the player, so it has to
  // be detached here. Unloading comes first because a null host is refused while a movie is
  // loaded.
  ASSERT_EQ(player.Unload(), 0);
  ASSERT_EQ(player.SetHost(nullptr), 0);
}

TEST(PlyxApi, TheAuxServiceAndThePrivateHeapFlag) {
  testsupport::ScopedPlyxMemHost mem{0};
  ASSERT_EQ(PlyxLib::AddRef(), 0);
  {
    PlyxApiPlayer player;
    EXPECT_EQ(player.GetAuxService(), DefaultSoundService()) << "the sound service movies play through";
    // Starts true, so that false below must have been written by the call.
    bool flag = true;
    EXPECT_EQ(player.HasPrivateHeap(&flag), 0);
    EXPECT_FALSE(flag);
    EXPECT_EQ(player.SetPrivateHeap(true), 0);
    EXPECT_EQ(player.HasPrivateHeap(&flag), 0);
    EXPECT_TRUE(flag);
  }
  PlyxLib::Release();
}

// The movie's script installs a function that stores its argument on the clip. Each call from
// outside is then checked by reading that stored member, once each for a number, a text and a
// boolean.
TEST_F(PlyxApiElementTest, CallsTheClipsFunctionWithOneArgument) {
  using A = authoring::AvmAsm;
  {
    PlyxApiPlayer& player = *holder;
    // box.take = function (a) { this.got = a; }
    A script;
    A::Label end = script.NewLabel();
    // The object and the member name are pushed ahead of the function, which becomes the value on
    // top of them. The SetMember after the label uses all three to assign box.take.
    script.Push({A::Str("box")}).Op("GetVariable").Push({A::Str("take")}).DefineFunction("", {"a"}, end);
    // Inside the body, GetVariable replaces the name "a" on the stack with the argument's value.
    // That leaves this, "got" and the value for SetMember.
    script.Push({A::Str("this")}).Op("GetVariable").Push({A::Str("got"), A::Str("a")}).Op("GetVariable");
    script.Op("SetMember");
    script.Bind(end).Op("SetMember").End();
    ASSERT_EQ(script.Error(), "");
    const authoring::SwfPlace boxPlace = Named(1, "box");
    // The clip is placed before the script in the same frame, so "box" already exists when the
    // script looks it up.
    const std::vector<uint8_t> movie =
        authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
            .DefineSprite(1, 1, authoring::SwfWriter::Tags().ShowFrame().End().Bytes())
            .PlaceObject2(boxPlace).DoAction(script.Bytes()).ShowFrame().End().Finish();
    ASSERT_GE(player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
    HostPlayer* core = player.Impl()->Movie()->Core()->Player();
    SpriteInstance* clip = FindChildByPath(core, core->FindLevelRoot(0), "box");
    ASSERT_NE(clip, nullptr);
    // Reads the member straight from the clip's script object and reports whether it was found.
    auto got = [&](ScriptValue* out) { return core->GetMemberByName(clip->Object(), "got", out); };

    PlyxApiElement box(player, u"box");
    ScriptValue value;
    // No Advance is needed first: the first frame's script has already run by the time the load
    // returns.
    ASSERT_EQ(box.CallFunction(u"take", 2.5), 0);
    ASSERT_TRUE(got(&value));
    EXPECT_TRUE(value.IsNumber());
    EXPECT_DOUBLE_EQ(value.GetNumber(), 2.5);
    value.Clear();
    ASSERT_EQ(box.CallFunction(u"take", u"h\u00e9"), 0);
    ASSERT_TRUE(got(&value));
    EXPECT_STREQ(value.GetChars(), "h\xc3\xa9") << "the text arrives as UTF-8";
    value.Clear();
    ASSERT_EQ(box.CallFunction(u"take", true), 0);
    ASSERT_TRUE(got(&value));
    EXPECT_EQ(value.Inner().word, ScriptValue::kTrue);
    value.Clear();

    PlyxApiElement missing(player, u"nothing");
    // A name the clip does not have fails in the call itself, while a null name or text is refused
    // as a bad argument.
    EXPECT_EQ(box.CallFunction(u"absent", 1.0), PlyxResult::kFailed);
    EXPECT_EQ(box.CallFunction(nullptr, 1.0), PlyxResult::kBadArgument);
    // The cast selects the text overload for the null.
    EXPECT_EQ(box.CallFunction(u"take", static_cast<const char16_t*>(nullptr)), PlyxResult::kBadArgument);
    EXPECT_EQ(missing.CallFunction(u"take", 1.0), PlyxApiElement::kInvalid);
  }
}

// A label may be a frame's name, a number written as text, or a path and a name joined by a colon,
// which moves the clip at that path instead. A jump that fails must leave both clips where they
// were.
TEST_F(PlyxApiElementTest, LabelJumpsResolveLabelsNumbersAndTargets) {
  {
    PlyxApiPlayer& player = *holder;
    // "box" has three frames: 1 unnamed, 2 "intro", 3 "outro"; "inner",
    // inside it, has two frames, the second "end".
    const authoring::SwfPlace innerPlace = Named(2, "inner");
    const authoring::SwfPlace boxPlace = Named(1, "box");
    // "inner" is defined first because "box" places it. Having frames of its own, it shows which
    // of the two clips a jump moved.
    const std::vector<uint8_t> movie =
        authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
            .DefineSprite(2, 2, authoring::SwfWriter::Tags().ShowFrame().FrameLabel("end").ShowFrame().End().Bytes())
            .DefineSprite(1, 3,
                          authoring::SwfWriter::Tags()
                              .PlaceObject2(innerPlace).ShowFrame()
                              .FrameLabel("intro").ShowFrame()
                              .FrameLabel("outro").ShowFrame()
                              .End().Bytes())
            .PlaceObject2(boxPlace).ShowFrame().End().Finish();
    ASSERT_GE(player.LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
    HostPlayer* core = player.Impl()->Movie()->Core()->Player();
    SpriteInstance* box = FindChildByPath(core, core->FindLevelRoot(0), "box");
    ASSERT_NE(box, nullptr);
    PlyxApiElement element(player, u"box");
    EXPECT_EQ(element.GotoLabel(nullptr, false), PlyxResult::kBadArgument);

    struct Case {
      const char16_t* label;
      bool play;
      int32_t result;
      int moved;              // the clip that should move: 0 none, 1 box, 2 inner
      int32_t frame;          // its frame afterwards, from 0
    };
    // Numbers count from 1, so "3" lands on index 2 and "4" lies past the last of three frames.
    // "inner:end" moves the inner clip to index 1 and leaves the box at 0.
    const Case cases[] = {
        {u"outro", false, 0, 1, 2},
        {u"intro", true, 0, 1, 1},
        {u"3", false, 0, 1, 2},
        {u"inner:end", false, 0, 2, 1},
        {u"nolabel", false, PlyxResult::kFailed, 0, 0},
        {u"nothing:end", false, PlyxResult::kFailed, 0, 0},
        {u"4", false, PlyxResult::kFailed, 0, 0},
    };
    for (const Case& c : cases) {
      // Every case starts from the first frame, so an index of 0 afterwards means the clip was not
      // moved.
      ASSERT_EQ(element.GotoFrame(1, false), 0);
      // Going back may rebuild the clip's children: look "inner" up anew.
      SpriteInstance* inner = FindChildByPath(core, box, "inner");
      ASSERT_NE(inner, nullptr);
      inner->GotoFrame(0, true);
      // Stopped, so that a frame other than 0 can only come from the jump.
      inner->Stop();
      // The labels are plain ASCII, so copying them character by character into a narrow string
      // keeps them readable in a failure message.
      const std::u16string label(c.label);
      EXPECT_EQ(element.GotoLabel(c.label, c.play), c.result) << std::string(label.begin(), label.end());
      EXPECT_EQ(box->CurrentFrame(), c.moved == 1 ? c.frame : 0) << std::string(label.begin(), label.end());
      EXPECT_EQ(inner->CurrentFrame(), c.moved == 2 ? c.frame : 0) << std::string(label.begin(), label.end());
      if (c.moved == 1) {
        // The play argument decides whether the clip runs on from the label or rests there.
        EXPECT_EQ((box->Flags() & SpriteInstance::kPlaying) != 0, c.play);
      }
    }
  }
}

}  // namespace

namespace {

// The same kind of markup goes to a plain and to an html field: the plain one keeps the tags as
// characters, the other interprets them. Refused calls must leave the text unchanged.
TEST_F(PlyxApiElementTest, SetTextReplacesATextFieldsText) {
  // "plain" and "rich" (an html field) are text fields, "box" a clip.
  authoring::SwfEditText plain;
  plain.id = 2;
  plain.flags = 0x80;
  plain.initialText = "old";
  // A copy of the plain field, so the two differ only in their id and the html flag.
  authoring::SwfEditText rich = plain;
  rich.id = 3;
  rich.flags = static_cast<uint16_t>(0x80 | EditText::kHtml);
  authoring::SwfPlace plainPlace = Named(2, "plain");
  // The three objects share one timeline, and a depth holds one object at a time, so each gets its
  // own.
  plainPlace.depth = 1;
  authoring::SwfPlace richPlace = Named(3, "rich");
  richPlace.depth = 2;
  authoring::SwfPlace boxPlace = Named(1, "box");
  boxPlace.depth = 3;
  const std::vector<uint8_t> movie =
      authoring::SwfWriter("UEF", 8, authoring::SwfRect{0, 16000, 0, 12000}, 30 << 8, 1)
          .DefineSprite(1, 1, authoring::SwfWriter::Tags().ShowFrame().End().Bytes())
          .DefineEditText(plain).DefineEditText(rich)
          .PlaceObject2(plainPlace).PlaceObject2(richPlace).PlaceObject2(boxPlace).ShowFrame().End().Finish();
  ASSERT_GE(holder->LoadFromMemory(movie.data(), static_cast<uint32_t>(movie.size()), 0), 0);
  HostPlayer* core = holder->Impl()->Movie()->Core()->Player();
  auto textOf = [&](const char* name) {
    SpriteInstance* clip = FindChildByPath(core, core->FindLevelRoot(0), name);
    EditText* field = clip && clip->Node() ? clip->Node()->editText : nullptr;
    if (!field) return std::string("<none>");
    char* text = field->TextOf(0, -1);
    std::string result = text ? text : "<null>";
    // The text is handed over to the caller, so it is copied first and then freed with the same
    // core's context; otherwise the fixture's block count would not return to zero.
    PlyxStr::Free(core->Context(), text);
    return result;
  };
  ASSERT_EQ(textOf("plain"), "old");
  PlyxApiElement plainField(*holder, u"plain");
  PlyxApiElement richField(*holder, u"rich");
  PlyxApiElement box(*holder, u"box");
  EXPECT_EQ(plainField.SetText(u"n\u00e9w <b>x</b>"), 0);
  EXPECT_EQ(textOf("plain"), "n\xc3\xa9w <b>x</b>") << "as UTF-8, tags kept as text";
  EXPECT_EQ(richField.SetText(u"<b>bold</b> text"), 0);
  EXPECT_EQ(textOf("rich"), "bold text") << "an html field reads its tags";
  // The clip exists, so the answer is kWrongType and not kInvalid: it is simply not a text field.
  EXPECT_EQ(box.SetText(u"x"), PlyxResult::kWrongType);
  EXPECT_EQ(plainField.SetText(nullptr), PlyxResult::kBadArgument);
  // The refused null did not clear the field; the text from the earlier call is still there.
  EXPECT_EQ(textOf("plain"), "n\xc3\xa9w <b>x</b>");
}

}  // namespace
