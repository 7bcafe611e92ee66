// The SND_ library through its native entries on a started engine: playing
// kit items and instance states, flags that keep a handle, sources, bank
// merges, micros, parameters and orientations; and its registration.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "script/functionregistry.h"
#include "slib/handles.h"
#include "slib/levels.h"
#include "slib/mixer.h"
#include "slib/soundobject.h"
#include "slib/soundsourcemanager.h"
#include "soundkitfixture.h"
#include "testsupport/sound/wavewriter.h"
#include "xaudio2/testing.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

using slib::SoundObject;

// Adds nothing to SoundKitTest: the helpers the tests use unqualified, such as BankKit, Blank,
// Frames, Engine and m_Ai, are inherited from it. The derived type gives these tests a suite name
// of their own.
class SndLibraryTest : public soundtest::SoundKitTest {};

// The checks do not abort, so one call reports each component that is off. A failure points at a
// line in this helper, so the text in what is needed to tell the calls apart.
void ExpectVector(const mth::Vector3& v, float x, float y, float z, const char* what) {
  EXPECT_NEAR(v.x, x, 1e-6f) << what;
  EXPECT_NEAR(v.y, y, 1e-6f) << what;
  EXPECT_NEAR(v.z, z, 1e-6f) << what;
}

TEST_F(SndLibraryTest, PlayingAKitItemAndTheInstanceStates) {
  // The outer braces list banks and the inner ones items. Item 0 lasts 100 s and so outlives the
  // test's frames; item 1 lasts 0.05 s and can finish by itself within them.
  SoundKitModifier* kit = BankKit({{Blank(100.0f), Blank(0.05f)}}, 0x7100);
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(snd::SND_Play(kit, 5, nullptr, 0), 0u) << "no item 5";
  EXPECT_EQ(snd::SND_Play(nullptr, 0, nullptr, 0), 0u) << "no receiver";

  const uint32_t handle = snd::SND_Play(kit, 0, nullptr, 0);
  ASSERT_NE(handle, 0u);
  Frames(1);
  EXPECT_EQ(snd::SND_InstanceIsPlaying(handle), 1);
  EXPECT_EQ(snd::SND_InstanceIsAlive(handle), 1);
  snd::SND_InstancePause(handle);
  // The answer is a state and not a yes or no: 1 while playing, 5 while paused, 0 once ended.
  // Script code that tests it for non-zero also counts a paused sound.
  EXPECT_EQ(snd::SND_InstanceIsPlaying(handle), 5);
  snd::SND_InstanceResume(handle);
  EXPECT_EQ(snd::SND_InstanceIsPlaying(handle), 1);
  snd::SND_InstanceStop(handle);
  Frames(2);
  EXPECT_EQ(snd::SND_InstanceIsPlaying(handle), 0) << "released once stopped";
  EXPECT_EQ(snd::SND_InstanceIsAlive(handle), 0) << "a handle that no longer resolves is not alive";
  EXPECT_EQ(snd::SND_InstanceIsAlive(0), 0);

  // Flag bit 1 keeps the sound, and its handle, after it has finished.
  const uint32_t kept = snd::SND_Play(kit, 1, nullptr, 2);
  // The same short item with flags 0 is the control: both sounds run out during the twelve frames
  // below, and only the one played with flags 2 can still be reached by its handle.
  const uint32_t released = snd::SND_Play(kit, 1, nullptr, 0);
  ASSERT_NE(kept, 0u);
  ASSERT_NE(released, 0u);
  Frames(12);
  EXPECT_EQ(snd::SND_InstanceIsAlive(kept), 1);
  EXPECT_EQ(snd::SND_InstanceIsPlaying(kept), 0) << "finished";
  EXPECT_EQ(snd::SND_InstanceIsAlive(released), 0);

  // The rest of the instance's fallbacks on a dead handle.
  ExpectVector(snd::SND_InstancePosGet(released), 0, 0, 0, "position");
  // The fallback axes are not a usable basis: a dead handle gives +y both as sight and as horizon.
  ExpectVector(snd::SND_InstanceSightGet(released), 0, 1, 0, "sight");
  ExpectVector(snd::SND_InstanceHorizonGet(released), 0, 1, 0, "horizon");
  int32_t name = -1, number = -1;
  EXPECT_EQ(snd::SND_InstanceMarkerGet(released, &name, &number), -1);
  EXPECT_FLOAT_EQ(snd::SND_InstanceSeekTimeGet(released), 0.0f);
}

TEST_F(SndLibraryTest, AKitItemIsHeardOnTheDevice) {
  // A resident click: a short burst of PCM, then silence.
  std::vector<int16_t> pcm(4800, 0);
  // A square wave of ten samples up and ten down, which is 48000 / 20 = 2400 Hz. It fills 480 of
  // the 4800 samples, so 10 ms of sound are followed by 90 ms of silence.
  for (uint32_t k = 0; k < 480; ++k) pcm[k] = static_cast<int16_t>((k % 20 < 10) ? 12000 : -12000);
  soundtest::WaveFileWriter wave;
  wave.Riff().Zorq(0, 0).Format(1, 1, 48000).Data(soundtest::PcmBytes(pcm));
  m_Files.Add(0x7050, wave.Build());
  slib::SoundDescriptor* click = slib::CreateDescriptor(slib::WaveDescriptor::kKind);
  // The record is read from the file stored under this key, so the wave must be added to m_Files
  // first, and the descriptor is prepared only once its record is loaded.
  ASSERT_EQ(slib::LoadDescriptorRecord(click, 0x7050), 1u);
  ASSERT_EQ(click->Prepare(), 1u);
  Register(click);
  // The kit comes through the world's kind registry, as a world object's
  // stored modifier does.
  m_Files.Add(0x7061, soundtest::BankResource({Loaded(click)}));
  soundtest::KitWriter record = soundtest::NewKitRecord(17);
  // The third word is the key of the bank resource stored just above; it is how the kit finds its
  // click.
  record.U32(1).U32(1).U32(0x7061).U32(0);
  m_Files.Add(0x7060, record.Build());
  // The kinds have to be registered before LoadModifier can make a kit from its kind number. The
  // registry is shut down again straight after the load; the kit is used on without it.
  ModifierKindRegistry::RegisterAll();
  Modifier* kit = nullptr;
  ASSERT_TRUE(ModifierKindRegistry::LoadModifier(SoundKitModifier::kKind, nullptr, 0x7060, &kit, 0));
  ModifierKindRegistry::Shutdown();
  ASSERT_NE(kit, nullptr);
  // This kit was made by neither BankKit nor ReadKit, so it is put by hand on the fixture's list
  // of kits.
  m_Kits_.push_back(kit);

  ASSERT_NE(snd::SND_Play(kit, 0, nullptr, 0), 0u);
  Frames(1);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  // The capture is read only after the device has been pumped, and that in turn follows a frame in
  // which the engine could start the sound.
  ASSERT_EQ(xaudio2::testing::Pump(device, 10), 10u);
  uint32_t count = 0;
  const float* capture = xaudio2::testing::GetCapture(device, &count);
  ASSERT_GT(count, 0u);
  // The sum of absolute samples, not of squares. Silence gives exactly 0; at unit gain a click
  // sample is 12000 / 32768, about 0.37, so three of them already pass the limit of 1.
  double energy = 0;
  for (uint32_t i = 0; i < count; ++i) energy += std::fabs(capture[i]);
  EXPECT_GT(energy, 1.0) << "the click is heard";
}

TEST_F(SndLibraryTest, StopKeepsOtherOwnersSoundsAndSourcesAreNeverListed) {
  slib::SoundDescriptor* item = Blank(100.0f);
  SoundKitModifier* kit = BankKit({{item}}, 0x7200);
  ASSERT_NE(kit, nullptr);
  Gao a, b;
  // The same item is played three times and only the owner differs, so the stop below can tell the
  // sounds apart by nothing else.
  const uint32_t onA = snd::SND_Play(kit, 0, &a, 0);
  const uint32_t onB = snd::SND_Play(kit, 0, &b, 0);
  const uint32_t alone = snd::SND_Play(kit, 0, nullptr, 0);
  ASSERT_TRUE(onA && onB && alone);
  EXPECT_EQ(snd::SND_InstanceOwnerGet(onA), &a) << "the sound follows its owner";
  Frames(1);
  // The result is 0 although a sound was stopped, so it is no count of stopped sounds.
  EXPECT_EQ(snd::SND_Stop(kit, 0, &a, 0), 0);
  Frames(2);
  EXPECT_EQ(snd::SND_InstanceIsAlive(onA), 0);
  EXPECT_EQ(snd::SND_InstanceIsPlaying(onB), 1);
  EXPECT_EQ(snd::SND_InstanceIsPlaying(alone), 1);

  // A sound that is no sound item (here a blank) has no sources insert:
  // nothing is ever listed, -1, not 0.
  snd::SND_InstanceAddSource(onB, &a);
  EXPECT_EQ(snd::SND_InstanceHasSource(onB, &a), -1);
  EXPECT_EQ(snd::SND_InstanceHasSource(onB, &b), -1);
  EXPECT_EQ(snd::SND_InstanceHasSourceVec(onB, {1, 2, 3}), -1);
  // The owners a and b are locals. Stopping everything and running the frames releases the sounds
  // that refer to them before they go out of scope.
  snd::SND_StopAll();
  Frames(2);
  EXPECT_EQ(snd::SND_InstanceIsAlive(onB), 0);
}

TEST_F(SndLibraryTest, BankMergeFlagsAndTheKitReset) {
  // Entry 0 is filled in both kits and entry 1 only in the other one. Entry 0 therefore shows
  // whether a merge overrides, and entry 1 whether it fills a gap.
  slib::SoundDescriptor* mine = Blank(1.0f);
  slib::SoundDescriptor* theirs = Blank(1.0f);
  slib::SoundDescriptor* extra = Blank(1.0f);
  SoundKitModifier* kit = BankKit({{mine, nullptr}}, 0x7300);
  ASSERT_NE(kit, nullptr);
  m_Files.Add(0x7390, soundtest::BankResource({Loaded(theirs), Loaded(extra)}));
  soundtest::KitWriter w = soundtest::NewKitRecord(17);
  w.U32(1).U32(1).U32(0x7390).U32(0);
  SoundKitModifier* other = ReadKit(w, 0x7391);
  ASSERT_NE(other, nullptr);
  slib::SoundBank* bank = kit->GetBank(0);
  ASSERT_NE(bank, nullptr);

  // Flags 2 alone has no effect beyond a plain merge.
  snd::SND_BankMerge(kit, other, 2);
  EXPECT_EQ(bank->GetMergeFlags(), 0u);
  // Each case has to start from the kit's own entries, so the merge is undone before the next one.
  snd::SND_BankUnmerge(kit);
  // Flags 4: persistent, without override.
  snd::SND_BankMerge(kit, other, 4);
  EXPECT_EQ(bank->GetEntry(0), mine) << "no override";
  EXPECT_EQ(bank->GetEntry(1), extra) << "an empty entry is filled";
  EXPECT_EQ(bank->GetMergeFlags(), slib::SoundBank::kPersistent);
  kit->Reset();
  EXPECT_EQ(bank->GetEntry(1), extra) << "a persistent merge survives the reset";
  // Persistence holds only against the reset; an explicit unmerge still empties the entry that was
  // filled.
  snd::SND_BankUnmerge(kit);
  EXPECT_EQ(bank->GetEntry(1), nullptr);
  // Flags 1 overrides and is undone by the reset.
  snd::SND_BankMerge(kit, other, 1);
  EXPECT_EQ(bank->GetEntry(0), theirs);
  kit->Reset();
  EXPECT_EQ(bank->GetEntry(0), mine);
  // This check relies on the reset above having undone the last merge. Otherwise the bank would
  // still count as merged, whatever this call did.
  snd::SND_BankMerge(kit, nullptr, 1);
  EXPECT_FALSE(bank->IsMerged()) << "nothing without the other kit";
}

TEST_F(SndLibraryTest, ParametersMicrosAndGroups) {
  SoundKitModifier* kit = BankKit({{Blank(100.0f)}}, 0x7400);
  ASSERT_NE(kit, nullptr);
  const uint32_t handle = snd::SND_Play(kit, 0, nullptr, 0);
  ASSERT_NE(handle, 0u);
  // Parameter 113 lands in slot 3 of the sound's own table, which fits a first number of 110; 150
  // below lands in slot 0 of the global table.
  snd::SND_InstanceParamSet(handle, 113, 0.5f);
  EXPECT_FLOAT_EQ(snd::SND_InstanceParamGet(handle, 113), 0.5f);
  EXPECT_FLOAT_EQ(slib::FindByHandle(handle)->m_Params[3], 0.5f);
  snd::SND_InstanceParamSet(0, 150, 2.5f);
  EXPECT_FLOAT_EQ(slib::GetGlobalParams()[0], 2.5f) << "the global table needs no instance";
  EXPECT_FLOAT_EQ(snd::SND_InstanceParamGet(0xDEAD, 150), 2.5f);
  EXPECT_FLOAT_EQ(snd::SND_InstanceParamGet(handle, 126), 0.0f) << "outside both ranges";

  // The hint lies along the axis and gives no direction for the other two rows, so a fixed choice
  // is made: sight goes to -z and banking to +y, which keeps the rows at right angles.
  snd::SND_InstanceHorizonSet(handle, {1, 0, 0}, {1, 0, 0});
  ExpectVector(snd::SND_InstanceHorizonGet(handle), 1, 0, 0, "horizon row");
  ExpectVector(snd::SND_InstanceSightGet(handle), 0, 0, -1, "sight row");
  ExpectVector(snd::SND_InstanceBankingGet(handle), 0, 1, 0, "banking row");

  snd::SND_MicroPosSet(2, {1, 2, 3});
  slib::Engine* engine = Engine();
  ExpectVector(snd::SND_MicroPosGet(99), 0, 0, 0, "micro above 15");
  // A micro's fallback differs from an instance's: its horizon is +x, where a dead sound handle
  // gives +y.
  ExpectVector(snd::SND_MicroHorizonGet(16), 1, 0, 0, "micro above 15");
  snd::SND_GroupOffsetSet(3, 0.5f);
  // The mixer holds the offset in millibels, so the gain comes back through a conversion: 0.5 is
  // about -602 millibels. Hence the wide tolerance.
  EXPECT_NEAR(snd::SND_GroupOffsetGet(3), 0.5f, 0.01f);
  EXPECT_EQ(engine->GetMixer()->GetGroupOffset(3), slib::GainToMillibels(0.5f));
  EXPECT_FLOAT_EQ(snd::SND_GroupOffsetGet(64), 1.0f) << "no group 64: level 0";
}

TEST_F(SndLibraryTest, SourceManagerSettingsByIdAndReference) {
  slib::ai* ai = slib::g_pAi.Get();
  slib::SoundSourceManager* m = Engine()->GetSourceManager();
  ASSERT_TRUE(ai && m);
  // The number 99 must stay at or above kWordCount. If it were a real word index, the loop below
  // would expect that word to change for an id that addresses nothing.
  const struct {
    uint32_t id;
    uint32_t word;  // the configuration word addressed, or 99 for none
  } integers[] = {{0, slib::kPropFilter}, {13, slib::kPropMaxBends}, {34, slib::kPropBlockedCap}, {31, 99}, {1, 99}};
  for (const auto& c : integers) {
    // The copy is taken anew for each row because the words written by earlier rows keep their
    // 4321. Comparing every word shows that an id touches its own word and no other.
    const slib::PropagationConfig before = m->Config();
    ai->SourceManagerSetInteger(c.id, 4321);
    EXPECT_EQ(ai->SourceManagerGetInteger(c.id), c.word == 99 ? 0 : 4321) << c.id;
    for (uint32_t w = 0; w < slib::PropagationConfig::kWordCount; ++w)
      EXPECT_EQ(m->ConfigWord(w), w == c.word ? 4321u : before.words[w]) << c.id << " word " << w;
  }
  const struct {
    uint32_t id;
    uint32_t word;
  } floats[] = {{2, slib::kPropUpdatePeriod}, {1, slib::kPropListenerHeight}, {7, slib::kPropListenerHeight},
                {14, slib::kPropListenerHeight}, {13, 99}, {15, 99}};
  // Float ids are numbered apart from the integer ids: 13 is the bend limit as an integer and
  // nothing as a float, while 1 is the reverse case. Ids 1, 7 and 14 share one word.
  for (const auto& c : floats) {
    ai->SourceManagerSetFloat(c.id, 0.75f);
    EXPECT_EQ(ai->SourceManagerGetFloat(c.id), c.word == 99 ? 0.0f : 0.75f) << c.id;
    if (c.word != 99) {
      EXPECT_EQ(m->ConfigFloat(c.word), 0.75f) << c.id;
    }
  }
  ai->SourceManagerEnable(1);
  EXPECT_TRUE(m->IsEnabled());
  ai->SourceManagerEnable(0);
  EXPECT_FALSE(m->IsEnabled());
  // The reference object holds an owner reference until replaced by a
  // fixed position.
  Gao listener;
  ai->SourceManagerSetReferenceObject(&listener);
  EXPECT_EQ(Engine()->GetOwnerReferences(&listener), 1u);
  const float place[3] = {1, 2, 3};
  ai->SourceManagerSetReferencePosition(place);
  EXPECT_EQ(m->GetReferenceObject(), nullptr);
  EXPECT_EQ(Engine()->GetOwnerReferences(&listener), 0u);
  ai->SourceManagerAddLingeringSource(&listener, 255);
  EXPECT_NE(m->FindSource(&listener, 255), nullptr);
  EXPECT_EQ(m->GetLingeringCount(), 1u);
  // The listener is a local, so the manager must let go of it here, before it is destroyed.
  m->RemoveObject(&listener);
  EXPECT_EQ(Engine()->GetOwnerReferences(&listener), 0u);
}

TEST_F(SndLibraryTest, PrioritySelectionsSeekGuardsAndMarkerNames) {
  SoundKitModifier* kit = BankKit({{Blank(100.0f)}}, 0x7500);
  ASSERT_NE(kit, nullptr);
  // Flags 2 matter for more than the handle: the sound pointer fetched below is still read after
  // the sound has been stopped.
  const uint32_t handle = snd::SND_Play(kit, 0, nullptr, 2);
  ASSERT_NE(handle, 0u);
  Frames(1);
  SoundObject* sound = slib::FindByHandle(handle);
  ASSERT_NE(sound, nullptr);
  // The selection takes only sounds strictly below the given priority, and 1000 acts as 255. A
  // sound at 255 would escape the stop and the destroy further down.
  ASSERT_LT(sound->m_Priority, 255);

  snd::SND_StopAll_UnderPrio(-5);
  EXPECT_EQ(sound->m_State, SoundObject::kPlaying) << "-5 is priority 0: nothing is below it";
  // Seek times outside [0, duration) change nothing.
  const float duration = m_Ai.InstanceGetDuration(handle);
  ASSERT_FLOAT_EQ(duration, 100.0f);
  const float rate = static_cast<float>(sound->m_SampleRate);
  ASSERT_GT(rate, 0.0f);
  // The duration itself, 100, is already outside the range. Play positions count samples, so one
  // below the sample rate means the sound is still in its first second, as it is after a single
  // frame.
  for (float seconds : {-1.0f, 100.0f, 250.0f}) {
    snd::SND_InstanceSeekTimeSet(handle, seconds);
    EXPECT_LT(static_cast<float>(sound->GetPlayPosition(true)), rate) << seconds;
  }
  snd::SND_InstanceSeekTimeSet(handle, 40.0f);
  EXPECT_NEAR(static_cast<float>(sound->GetPlayPosition(true)) / rate, 40.0f, 0.01f);

  // The marker name is looked up in small letters and written back so.
  char name[4] = {'L', 'o', 'o', 'P'};
  int32_t number = -1;
  EXPECT_EQ(m_Ai.InstanceGetMarkersByName(handle, name, &number), 0);
  // The buffer has four characters and no terminator, so the length is given. It is rewritten even
  // when the result is 0, so callers must pass writable memory.
  EXPECT_EQ(std::string(name, 4), "loop");

  snd::SND_StopAll_UnderPrio(1000);
  EXPECT_NE(sound->m_State, SoundObject::kPlaying) << "1000 acts as 255";
  EXPECT_EQ(snd::SND_InstanceIsAlive(handle), 1) << "flag bit 1 keeps the stopped sound";
  snd::SND_DestroyAll_UnderPrio(0);
  EXPECT_EQ(snd::SND_InstanceIsAlive(handle), 1) << "nothing is below priority 0";
  // No frame is needed here, and the flag that keeps a finished sound does not protect it. The
  // sound pointer must not be used after this call; only the handle is.
  snd::SND_DestroyAll_UnderPrio(1000);
  EXPECT_EQ(snd::SND_InstanceIsAlive(handle), 0) << "destroyed and purged at once";
}

TEST(SndLibraryNoEngine, FallbacksWithoutEngineOrMixer) {
  ASSERT_EQ(slib::g_Engine, nullptr);
  slib::ai_Implementation ai;
  // The script entries reach the component through this global. The local one takes its place for
  // the calls and must be swapped out again before it goes out of scope.
  slib::ai* saved = slib::g_pAi.Get();
  slib::g_pAi.Set(&ai);
  ExpectVector(snd::SND_MicroPosGet(0), 0, 0, 0, "no mixer");
  ExpectVector(snd::SND_MicroSightGet(0), 0, 1, 0, "no mixer");
  ExpectVector(snd::SND_MicroBankingGet(0), 0, 0, 1, "no mixer");
  EXPECT_EQ(snd::SND_InstanceIsPlaying(5), 0);
  EXPECT_EQ(snd::SND_FileRqPlay(0x1234), 0u);
  EXPECT_EQ(snd::SND_i_SwitchVariableIsValid(1), 0);
  // The component's status is not the script's answer: the same handle gives 1 here and 0 from
  // SND_InstanceIsPlaying.
  EXPECT_EQ(ai.InstanceGetStatus(5), 1u);
  ai.SetSelection(7);
  // Only the current selection can be cleared, and the result is what remains selected: 6 does not
  // match and leaves 7, then 7 matches and leaves 0.
  EXPECT_EQ(ai.ClearSelection(6), 7u);
  EXPECT_EQ(ai.ClearSelection(7), 0u);
  slib::g_pAi.Set(saved);

  // Orientation rows from a primary axis and a hint along it.
  float rows[9];
  const float x[3] = {1, 0, 0};
  // The nine floats are three rows: horizon at 0, sight at 3, banking at 6.
  slib::OrientationFromHorizon(x, x, rows);
  const float expected[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(rows[i], expected[i], 1e-6f) << i;
  const float z[3] = {0, 0, 2};
  slib::OrientationFromSight(z, z, rows);
  EXPECT_NEAR(rows[5], 1.0f, 1e-6f) << "the sight row is the normalised axis";
  const float up[3] = {0, 3, 0};
  // Lengths do not matter: an axis of length 2 and a hint of length 3 still give the unit rows of
  // the identity.
  slib::OrientationFromBanking(z, up, rows);
  const float banked[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(rows[i], banked[i], 1e-6f) << "banking " << i;
  // With the hint along the axis, a plain cross product would be zero. The loop checks that the
  // replacement rows still have unit length, without fixing their direction.
  slib::OrientationFromSight(z, z, rows);
  for (int r = 0; r < 3; ++r) {
    const float len = std::sqrt(rows[3 * r] * rows[3 * r] + rows[3 * r + 1] * rows[3 * r + 1] +
                                rows[3 * r + 2] * rows[3 * r + 2]);
    EXPECT_NEAR(len, 1.0f, 1e-5f) << r;
  }
}

TEST(SndLibraryRegistration, EveryNameUnderTheKitsKind) {
  uint32_t count = 0;
  const snd::FunctionEntry* entries = snd::GetFunctions(&count);
  // The count is fixed on purpose, so adding or removing a script function means changing it here
  // as well.
  ASSERT_EQ(count, 62u);
  std::set<uint32_t> numbers;
  for (uint32_t i = 0; i < count; ++i) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(entries[i].mpsz_Name).rfind("SND_", 0), 0u) << entries[i].mpsz_Name;
    EXPECT_NE(entries[i].mp_Native, nullptr);
    EXPECT_TRUE(numbers.insert(entries[i].mu32_Number).second) << entries[i].mpsz_Name;
  }
  for (uint32_t unregistered : {3u, 4u, 60u, 84u, 109u, 195u}) EXPECT_EQ(numbers.count(unregistered), 0u);

  const bool owned = AIFunctionRegistry::IsInitialised() || AIFunctionRegistry::Init();
  ASSERT_TRUE(owned);
  // Registering the library also binds the signal component if none is bound, so the guard has to
  // be in place before that call.
  soundtest::SignalSoundBindingGuard binding;
  SoundKitModifier prototype;
  prototype.RegisterAILibrary();
  // An id holds the function number in its high half and the kind in its low half: 0x10016 is
  // function 1 of kind 0x16, which is 22. Function 194 below is built in the same way.
  const AIFunctionRecord* play = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(0x10016));
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->mu32_Id, 0x10016u);
  EXPECT_STREQ(play->mpsz_Name, "SND_Play");
  EXPECT_EQ(play->mp_Implementation, reinterpret_cast<void*>(&snd::SND_Play));
  EXPECT_EQ(play->mu32_Kind, uint32_t(kAIKindLibraryFunction));
  const AIFunctionRecord* cluster = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf((194u << 16) | 22u));
  ASSERT_NE(cluster, nullptr);
  EXPECT_STREQ(cluster->mpsz_Name, "SND_ClusteringSetReferenceMicro");
  AIFunctionRegistry::Free();
}

}  // namespace
