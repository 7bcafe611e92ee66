// Script tracks: a key's stored code runs when the key is applied, with
// the track's object as "me", from the cell its opening block gives, on
// the track's target when the code addresses it; the script that was
// running gets its context back. Object constants in the code name the
// objects their keys resolve to.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "engine/animation/tests/trackplay.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace {

using anim::EventTrack;
using anim::EventTrackList;
using anim::EventTrackPlayer;

// What one test function saw: its tag, "me" and the current modifier.
struct Seen {
  int tag;
  Gao* me;
  uintptr_t instance;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_Seen;
std::vector<uint32_t> g_Taken;

// Pops the 4-byte value the code pushed before it.
AIResult Take(AICell* instruction) {
  const auto* value = static_cast<const uint32_t*>(AIStack::Pop(4));
  g_Taken.push_back(value != nullptr ? *value : 0xDEADu);
  return AINext(instruction, 1);
}

// Serves one object under its key.
class ObjectPreloader final : public restest::FakePreloader {
 public:
  void* GetObject(big::Key key) override { return key == m_Key ? m_pObject : nullptr; }
  big::Key m_Key = big::InvalidKey;
  void* m_pObject = nullptr;
};

template <int Tag>
AIResult Note(AICell* instruction) {
  AIContext* context = AIContext::Get();
  g_Seen.push_back({Tag, context->mp_HomeObject, context->m_HomeInstance});
  return AINext(instruction, 1);
}

constexpr uint32_t kNoteA = AIFunctionId(9701, kAINoOwner);
constexpr uint32_t kNoteB = AIFunctionId(9702, kAINoOwner);
constexpr uint32_t kTake = AIFunctionId(9703, kAINoOwner);
constexpr uint32_t kOpen = 0x80C0000;
constexpr uint32_t kClose = 0x80D0000;
// A constant of the integer value type: its value follows in one word.
constexpr uint32_t kIntConstant = AIFunctionId(0x14);
// A constant of an object type the loader resolves from its key.
constexpr uint32_t kObjectConstant = AIFunctionId(0x18);

class ScriptTrackTest : public ::testing::Test {
 protected:
  ScriptTrackTest() {
    mem::GetAllocator();
    EXPECT_TRUE(AIValueTypes_Register());
    EXPECT_TRUE(AIInterpreter::InitBuffers());
    AIFunctionRegistry::Register({&Note<1>, nullptr, kNoteA, 0, kAIKindLibraryFunction, "NoteA", 0});
    AIFunctionRegistry::Register({&Note<2>, nullptr, kNoteB, 0, kAIKindLibraryFunction, "NoteB", 0});
    AIFunctionRegistry::Register({&Take, nullptr, kTake, 0, kAIKindLibraryFunction, "Take", 0});
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
    g_Seen.clear();
    g_Taken.clear();
  }
  ~ScriptTrackTest() override {
    player_.StopAll();
    AIStack::Reset(0, 0);
    AIValueTypes_Shutdown();
  }

  ObjectPreloader preloader_;
  Gao owner_, running_;
  Modifier target_;
  EventTrackPlayer player_;
};

TEST_F(ScriptTrackTest, KeysRunTheirCodeFromTheirStartOnTheirObjectAndTarget) {
  // One key per case, applied once each as the track plays (0.1 s frames).
  const std::vector<std::vector<uint32_t>> codes = {
      {kNoteA},                                           // plain code
      {kNoteA, 0, 0, kNoteB},                             // empty second cell: from cell 3
      {kNoteA, kNoteA, kOpen, kNoteA, 0, kClose, kNoteB}, // addresses the target: from cell 6
      {kNoteB, 0, kOpen, kNoteA, 0, kNoteA, kNoteB},     // no closing call: from cell 3
      {},                                                 // no code
      {kIntConstant, 0, kNoteB},                          // a zero operand is no empty cell
  };
  auto* track = static_cast<anim::ScriptTrack*>(EventTrack::Create(EventTrack::kScript, 7));
  for (uint16_t i = 0; i < 7; ++i) {
    anim::ScriptKey* key = track->KeyAt(i);
    key->m_Time = static_cast<uint16_t>(10 * i);
    key->m_Flags = anim::EventKey::kApplyOnce;
    if (i >= codes.size() || codes[i].empty()) continue;
    key->m_pNodeWords = new uint32_t[codes[i].size() + 1];
    key->m_pNodeWords[0] = static_cast<uint32_t>(codes[i].size() + 1);
    std::copy(codes[i].begin(), codes[i].end(), key->m_pNodeWords + 1);
  }
  track->ResolveReferences();
  animtest::PlayOneTrack(player_, preloader_, &owner_, track);
  player_.GetState(0).m_pTarget = &target_;

  // A script is running when the track plays.
  AIContext* context = AIContext::Get();
  context->mp_HomeObject = context->mp_CurrentObject = &running_;
  const auto me = reinterpret_cast<uintptr_t>(&target_);
  const std::vector<std::pair<float, std::vector<Seen>>> steps = {
      {0.05f, {{1, &owner_, 0}}},
      {1.0f, {{2, &owner_, 0}}},
      {1.0f, {{2, &owner_, me}}},
      {1.0f, {{1, &owner_, 0}}},
      {1.0f, {}},
      {1.0f, {{2, &owner_, 0}}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    g_Seen.clear();
    player_.Advance(steps[i].first);
    EXPECT_EQ(g_Seen, steps[i].second) << "key " << i;
    EXPECT_EQ(context->mp_HomeObject, &running_) << "the running script's context is back";
    EXPECT_EQ(context->mp_CurrentObject, &running_);
  }
}

TEST_F(ScriptTrackTest, ObjectConstantsNameTheObjectsOfTheirKeys) {
  constexpr big::Key kLoaded = 0x200044;
  preloader_.m_Key = kLoaded;
  preloader_.m_pObject = &running_;
  const uint32_t runningWord = script::ToWord(&running_);
  ASSERT_NE(runningWord, 0u);
  struct Case {
    const char* what;
    std::vector<uint32_t> code;
    uint32_t taken;
  };
  const std::vector<Case> cases = {
      {"a loaded object's key", {kObjectConstant, kLoaded, kTake}, runningWord},
      {"a key nothing is loaded for", {kObjectConstant, 0x200045, kTake}, 0},
      {"the null key", {kObjectConstant, 0, kTake}, 0},
      {"an integer is no key", {kIntConstant, kLoaded, kTake}, kLoaded},
      {"after the target block", {kNoteA, kNoteA, kOpen, kNoteA, 0, kClose, kObjectConstant, kLoaded, kTake},
       runningWord},
  };
  auto* track = static_cast<anim::ScriptTrack*>(EventTrack::Create(EventTrack::kScript, 2));
  anim::ScriptKey* key = track->KeyAt(0);
  track->KeyAt(1)->m_Time = 10;
  track->KeyAt(1)->m_Flags = anim::EventKey::kSkip;
  key->m_Flags = anim::EventKey::kApplyOnce;
  animtest::PlayOneTrack(player_, preloader_, &owner_, track);
  player_.GetState(0).m_pTarget = &target_;
  for (const Case& c : cases) {
    key->Release();
    key->m_pNodeWords = new uint32_t[c.code.size() + 1];
    key->m_pNodeWords[0] = static_cast<uint32_t>(c.code.size() + 1);
    std::copy(c.code.begin(), c.code.end(), key->m_pNodeWords + 1);
    track->ResolveReferences();
    g_Taken.clear();
    player_.SetTime(0.0f);
    player_.Advance(0.05f);
    EXPECT_EQ(g_Taken, std::vector<uint32_t>{c.taken}) << c.what;
  }
}

// An object replaced in the player is replaced in its script keys' code
// too; a key flagged to be skipped keeps its object.
TEST_F(ScriptTrackTest, ReplacedObjectsAreReplacedInTheKeysCode) {
  constexpr big::Key kLoaded = 0x200044;
  preloader_.m_Key = kLoaded;
  preloader_.m_pObject = &running_;
  auto* track = static_cast<anim::ScriptTrack*>(EventTrack::Create(EventTrack::kScript, 2));
  track->KeyAt(1)->m_Time = 10;
  for (uint16_t k = 0; k < 2; ++k) {
    anim::ScriptKey* key = track->KeyAt(k);
    key->m_pNodeWords = new uint32_t[4]{4, kObjectConstant, kLoaded, kTake};
  }
  track->KeyAt(0)->m_Flags = anim::EventKey::kApplyOnce;
  track->KeyAt(1)->m_Flags = anim::EventKey::kSkip;
  animtest::PlayOneTrack(player_, preloader_, &owner_, track);
  player_.GetState(0).m_pTarget = &target_;
  track->ResolveReferences();
  ASSERT_NE(track->KeyAt(0)->m_pNodes, nullptr);
  ASSERT_NE(track->KeyAt(1)->m_pNodes, nullptr);

  Gao replacement;
  player_.ReplaceObject(&running_, &replacement);
  g_Taken.clear();
  player_.SetTime(0.0f);
  player_.Advance(0.05f);
  EXPECT_EQ(g_Taken, std::vector<uint32_t>{script::ToWord(&replacement)});
  EXPECT_EQ(track->KeyAt(1)->m_pNodes[1].mu32_Word0, script::ToWord(&running_)) << "the skipped key";
}

}  // namespace
