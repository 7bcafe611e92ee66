// Switch variables and the choice sounds that follow them: defaults,
// allowed values, global and per-owner states, the world switch, and the
// selection modes of a choice.
#include <gtest/gtest.h>

#include <vector>

#include "loadingpreloader.h"
#include "slib/choicesound.h"
#include "slib/settings.h"
#include "slib/switchvariables.h"
#include "startedengine.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace {

using slib::ChoiceDescriptor;
using slib::ChoiceSound;
using slib::SoundObject;

// The addresses are made up (n = 1 gives 0x10100) and have no object behind them, so they serve as
// identity keys and must not be dereferenced.
Gao* SelectionOwner(uintptr_t n) { return reinterpret_cast<Gao*>(0x10000 + 0x100 * n); }

class SoundSelectionTest : public slibtest::StartedEngineTest {
 protected:
  // A choice over the given children, registered with the engine.
  ChoiceDescriptor* Choice(uint32_t mode, const std::vector<slib::SoundDescriptor*>& children) {
    // Registration happens at the end of this helper, so callers that need more fields, such as
    // SwitchChoice, fill them in afterwards. That must be done before Play.
    auto* d = mem::New<ChoiceDescriptor>();
    d->m_SelectionMode = mode;
    d->m_ChildCount = static_cast<uint32_t>(children.size());
    d->m_ppChildren = slib::AllocZeroed<slib::SoundDescriptor*>(d->m_ChildCount);
    d->m_pWeights = slib::AllocZeroed<uint16_t>(d->m_ChildCount);
    for (uint32_t i = 0; i < d->m_ChildCount; ++i) {
      d->m_ppChildren[i] = children[i];
      // Weights and children are parallel arrays. Three children get the weights 1, 2 and 3, so
      // none has a weight of zero.
      d->m_pWeights[i] = static_cast<uint16_t>(i + 1);
    }
    Register(d);
    return d;
  }
  // Mode 2 on a variable: child i plays for value map[i].
  ChoiceDescriptor* SwitchChoice(uint16_t variable, const std::vector<uint8_t>& map,
                                 const std::vector<slib::SoundDescriptor*>& children) {
    ChoiceDescriptor* d = Choice(2, children);
    d->m_SwitchVariable = variable;
    d->m_SwitchWord = 1;
    // The map's length is stored nowhere in the descriptor, which has a count for the children
    // alone. Pass exactly one map entry per child.
    d->m_pSwitchMap = slib::AllocZeroed<uint8_t>(static_cast<uint32_t>(map.size()));
    for (uint32_t i = 0; i < map.size(); ++i) d->m_pSwitchMap[i] = map[i];
    return d;
  }
  // EXPECT_NE records a null sound but does not end the test, so callers assert on the result
  // again before they use it.
  ChoiceSound* Play(ChoiceDescriptor* d, Gao* owner = nullptr) {
    auto* sound = static_cast<ChoiceSound*>(Engine()->CreateSound(d, slib::kCreateKeep, 0, nullptr, nullptr, owner));
    EXPECT_NE(sound, nullptr);
    return sound;
  }
};

TEST_F(SoundSelectionTest, VariablesReadTheirDefaultUntilSetAndPerOwnerOrGlobally) {
  // Each entry is an id, 0 for a per-owner or 1 for a global variable, and the allowed values, the
  // first of which is the default.
  SetVariables({{1, 0, {5, 7, 9}}, {2, 1, {3, 4}}});
  slib::SwitchVariableTable& table = *Engine()->GetSwitchTable();
  Gao* a = SelectionOwner(1);
  Gao* b = SelectionOwner(2);

  EXPECT_TRUE(table.IsValid(1));
  EXPECT_FALSE(table.IsValid(99));
  EXPECT_EQ(table.GetValue(a, 1), 5) << "the first allowed value before any SetValue";
  EXPECT_EQ(table.GetValue(a, 99), 0) << "unknown id";

  table.SetValue(a, 1, 7);
  EXPECT_EQ(table.GetValue(a, 1), 7);
  EXPECT_EQ(table.GetValue(b, 1), 5) << "per-owner definition";
  // Variable 1 holds 7 at this point, so the 5 read next shows that a refused value resets the
  // variable and does not leave the old value in place.
  table.SetValue(a, 1, 8);
  EXPECT_EQ(table.GetValue(a, 1), 5) << "a value that is not allowed becomes the default";

  table.SetValue(a, 2, 4);
  EXPECT_EQ(table.GetValue(b, 2), 4) << "global definition: one value for every owner";
  table.SetValue(b, 99, 1);
  // The two states are owner a's variable 1 and the shared variable 2. Reading variable 1 for
  // owner b returned the default without adding a state.
  EXPECT_EQ(table.GetStateCount(), 2u) << "unknown ids make no state";

  // Only the values go: both variables fall back to their first allowed value, 5 and 3, because
  // their definitions stay.
  Engine()->ResetForWorldSwitch();
  EXPECT_EQ(table.GetValue(a, 1), 5);
  EXPECT_EQ(table.GetValue(b, 2), 3);
  EXPECT_TRUE(table.IsValid(1)) << "the world switch keeps the file";

  // With the definitions gone there is no default left either, so a read gives 0, as for an
  // unknown id.
  Engine()->SetSwitchVariables(nullptr);
  EXPECT_FALSE(table.IsValid(1));
  EXPECT_EQ(table.GetValue(a, 1), 0);
}

TEST_F(SoundSelectionTest, ChoiceOnASwitchReselectsWhenTheValueChanges) {
  SetVariables({{1, 0, {10, 20}}});
  // The children last far longer than the few frames run here, so a change of child can come only
  // from the switch and not from a child that finished.
  slib::SoundDescriptor* low = Blank(100.0f);
  slib::SoundDescriptor* high = Blank(100.0f);
  ChoiceDescriptor* d = SwitchChoice(1, {10, 20}, {low, high});
  slib::SwitchVariableTable& table = *Engine()->GetSwitchTable();
  Gao* owner = SelectionOwner(3);

  ChoiceSound* choice = Play(d, owner);
  ASSERT_NE(choice, nullptr);
  ASSERT_NE(choice->GetChild(0), nullptr);
  EXPECT_EQ(choice->GetChild(0)->m_pDescriptor, low) << "the default value selects child 0";
  EXPECT_EQ(table.GetRegisteredCount(owner, 1), 1u);
  Frames(2);
  SoundObject* first = choice->GetChild(0);
  EXPECT_EQ(choice->GetStatus(), 1u);

  table.SetValue(SelectionOwner(4), 1, 20);
  EXPECT_EQ(choice->GetChild(0), first) << "another owner's value";
  // No frame runs between this call and the checks, so the choice must reselect inside SetValue
  // itself.
  table.SetValue(owner, 1, 20);
  ASSERT_NE(choice->GetChild(0), nullptr);
  EXPECT_EQ(choice->GetChild(0)->m_pDescriptor, high);
  // This raw pointer to the replaced child is read before any further frame runs; keep it so, as
  // the test has no hold on the child's lifetime.
  EXPECT_EQ(first->m_State, SoundObject::kStopped) << "the previous child is stopped";
  SoundObject* second = choice->GetChild(0);
  table.SetValue(owner, 1, 20);
  EXPECT_EQ(choice->GetChild(0), second) << "setting the current value again selects nothing";
  Frames(2);
  EXPECT_EQ(choice->m_State, SoundObject::kPlaying);

  choice->Stop();
  EXPECT_EQ(table.GetRegisteredCount(owner, 1), 0u) << "a stopped choice leaves the variable";
  Frames(3);
}

TEST_F(SoundSelectionTest, ChoiceOnAnUnknownVariableSelectsAndRegistersNothing) {
  slib::SoundDescriptor* child = Blank(100.0f);
  // The variable 7 is unknown in two ways: first with no variables set at all, then with a set
  // that defines only variable 1.
  for (bool withFile : {false, true}) {
    if (withFile) SetVariables({{1, 0, {10}}});
    ChoiceDescriptor* d = SwitchChoice(7, {10}, {child});
    ChoiceSound* choice = Play(d);
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->GetChild(0), nullptr) << withFile;
    EXPECT_EQ(Engine()->GetSwitchTable()->GetStateCount(), 0u);
    EXPECT_EQ(choice->GetStatus(), 0u);
    Frames(2);
  }
}

TEST_F(SoundSelectionTest, ChoiceModesPriorityAndTheKeepPlayingFlag) {
  // Every child at once; the status is that of the first busy child.
  slib::SoundDescriptor* a = Blank(100.0f);
  slib::SoundDescriptor* b = Blank(100.0f);
  slib::SoundDescriptor* c = Blank(100.0f);
  ChoiceSound* all = Play(Choice(0, {a, b, c}));
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->GetChildCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) ASSERT_NE(all->GetChild(i), nullptr) << i;
  EXPECT_EQ(all->GetChild(2)->m_pDescriptor, c);
  // Only child 0 is paused while the other two go on, so a status of 4 cannot come from a later
  // child.
  all->GetChild(0)->Pause(0x800);
  EXPECT_EQ(all->GetStatus(), 4u) << "the first busy child is paused";

  // A choice of a choice of a choice ranks 0x3000 + 2.
  ChoiceDescriptor* inner = Choice(3, {a});
  ChoiceDescriptor* middle = Choice(3, {inner});
  ChoiceSound* top = Play(Choice(3, {middle}));
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->m_Priority, 0x3002);

  // A short child finishes: the choice stops, unless flag 0x80 keeps it.
  for (bool keep : {false, true}) {
    // With a single child the outcome does not depend on which child the mode picks. Each round
    // needs its own descriptor because the flag is set on the descriptor.
    ChoiceDescriptor* d = Choice(1, {Blank(0.05f)});
    if (keep) d->us_Flags |= 0x80;
    ChoiceSound* choice = Play(d);
    ASSERT_NE(choice, nullptr);
    // Twelve frames at 60 per second are 0.2 s, four times the length of the 0.05 s child.
    Frames(12);
    EXPECT_EQ(choice->m_State, keep ? SoundObject::kPlaying : SoundObject::kStopped) << keep;
  }
}

TEST_F(SoundSelectionTest, TheSettingsNameTheVariablesFile) {
  restest::FakeFileSystem files;
  slibtest::LoadingPreloader preloader;
  // One global variable 5 with the values 3 and 8.
  testsupport::ResourceFileWriter w(testsupport::TypeKey("SWP_"), 0);
  w.U32(1).U16(1).U32(1).U16(5).U32(1);
  const uint8_t two = 2;
  w.Bytes(&two, 1);
  // One zero block serves two places: all 68 bytes go in front of the values, and its first 64
  // bytes follow each value.
  const std::vector<uint8_t> skipped(68, 0);
  w.Bytes(skipped.data(), skipped.size());
  for (uint8_t value : {uint8_t(3), uint8_t(8)}) {
    w.Bytes(&value, 1);
    w.Bytes(skipped.data(), 64);
  }
  w.U32(0);
  files.Add(0x8800, w.Build());

  slib::SwitchVariableTable& table = *Engine()->GetSwitchTable();
  slib::g_Settings.m_SoundVariablesFile = 0x8800;
  slib::ApplySoundSettings();
  ASSERT_TRUE(table.IsValid(5));
  // A null owner is enough here because the variable is global.
  EXPECT_EQ(table.GetValue(nullptr, 5), 3);
  table.SetValue(nullptr, 5, 8);
  // Loading the file again would bring back the default 3, so the 8 read next proves that an
  // unchanged key skips the load.
  slib::ApplySoundSettings();
  EXPECT_EQ(table.GetValue(nullptr, 5), 8) << "the same key keeps the file and its values";

  // A key that cannot be loaded must also drop the variables of the previous file; keeping them
  // would leave variable 5 valid.
  slib::g_Settings.m_SoundVariablesFile = 0x8801;  // no such file
  slib::ApplySoundSettings();
  EXPECT_FALSE(table.IsValid(5));
  // The table is already empty at this point, so this step shows that the key for no file is
  // accepted and leaves it empty.
  slib::g_Settings.m_SoundVariablesFile = big::InvalidKey;
  slib::ApplySoundSettings();
  EXPECT_FALSE(table.IsValid(5));
}

}  // namespace
