// The occlusion service: which network a sound lies in, the cutoff from
// the listener's place, the per-sound cache and its ageing, the settings
// hook, and that no answer outlives its sound.
#include <gtest/gtest.h>

#include "slib/engine.h"
#include "slib/snfocclusion.h"
#include "slib/soundobject.h"

namespace snfocclusiontest {

// A network whose floor answers every probe with a fixed area and height.
class FakeNetwork final : public slib::SnfNetworkView {
 public:
  // Passing false for hits makes every probe miss, whatever the area and height are.
  FakeNetwork(uint32_t flags, int32_t area, float z, bool hits = true)
      : m_Flags(flags), m_Area(area), m_Z(z), m_Hits(hits) {}
  uint32_t GetNetworkFlags() const override { return m_Flags; }
  // The call is counted and its arguments recorded before the miss check, so tests can count
  // probes that find nothing. On a miss hitZ and area stay unwritten.
  bool ProbeArea(const mth::Vector3& world, float length, uint32_t table, float* hitZ, int32_t* area) override {
    ++probes;
    lastTable = table;
    lastLength = length;
    lastPoint = world;
    if (!m_Hits) return false;
    *hitZ = m_Z;
    *area = m_Area;
    return true;
  }
  ListenerView GetListenerView(uint32_t table) const override {
    lastViewTable = table;
    return listener;
  }

  ListenerView listener;
  int probes = 0;
  // 99 is neither table 0 nor table 1, so a test that reads 0 or 1 here knows the service really
  // passed it.
  uint32_t lastTable = 99;
  // Mutable because GetListenerView is const but still records the table it was asked for.
  mutable uint32_t lastViewTable = 99;
  float lastLength = 0.0f;
  mth::Vector3 lastPoint;

 private:
  uint32_t m_Flags;
  int32_t m_Area;
  float m_Z;
  bool m_Hits;
};

constexpr uint32_t kTable0 = slib::SnfNetworkView::kOccludesTable0;
constexpr uint32_t kTable1 = slib::SnfNetworkView::kOccludesTable1;

// State 1 puts the listener in an area, and locationId is then that area's id.
slib::SnfNetworkView::ListenerView InArea(int32_t area) {
  slib::SnfNetworkView::ListenerView v;
  v.state = 1;
  v.locationId = area;
  return v;
}

// State 2 puts the listener in a bind, and locationId is then the bind's id. Progression runs from
// 0 at sideA to 1 at sideB.
slib::SnfNetworkView::ListenerView InBind(int32_t bind, float progression, int32_t sideA, int32_t sideB) {
  slib::SnfNetworkView::ListenerView v;
  v.state = 2;
  v.locationId = bind;
  v.progression = progression;
  v.sideArea[0] = sideA;
  v.sideArea[1] = sideB;
  return v;
}

TEST(SnfOcclusion, CutoffFromTheListenersPlace) {
  struct Case {
    const char* what;
    slib::SnfNetworkView::ListenerView listener;
    int32_t expected;
  };
  // The sound is always in area 5 and the frequency is left at its default of 800. In a bind with
  // area 5 on one side, the cutoff rises from 800 to 20000 as the listener nears that side. Half
  // way this gives 800 + 0.5 * (20000 - 800) = 10400.
  const Case cases[] = {
      {"listener nowhere", {}, 0},
      {"same area", InArea(5), 0},
      {"other area", InArea(3), 800},
      {"bind leading to the sound, through", InBind(9, 1.0f, 3, 5), 20000},
      {"bind leading to the sound, at its start", InBind(9, 0.0f, 3, 5), 800},
      {"bind from the sound's area, half way", InBind(9, 0.5f, 5, 3), 10400},
      {"bind between other areas", InBind(9, 0.5f, 1, 2), 800},
      // A bind id equal to the sound's area id is no area.
      {"bind numbered like the area", InBind(5, 0.5f, 1, 2), 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new state for each case keeps the previous case's cached area and registered network out
    // of the result.
    slib::SnfOcclusionState state;
    FakeNetwork network(kTable0, 5, 0.0f);
    network.listener = c.listener;
    state.Register(&network);
    int sound = 0;
    EXPECT_EQ(state.ComputeCutoffAt(&sound, {1, 2, 3}), c.expected);
  }
}

TEST(SnfOcclusion, ProbeChoosesTheHighestFloorAndTheTable) {
  slib::SnfOcclusionState state;
  // The network called silent has the highest floor, 9, but no occlusion bit, so it must lose to
  // the floor at 4 without even being probed.
  FakeNetwork low(kTable0, 1, 0.0f), high(kTable1, 2, 4.0f), silent(0, 3, 9.0f), both(kTable0 | kTable1, 4, 4.0f);
  for (FakeNetwork* n : {&low, &high, &silent}) {
    n->listener = InArea(7);
    state.Register(n);
  }
  int sound = 0;
  EXPECT_EQ(state.ComputeCutoffAt(&sound, {1, 2, 30}), 800);
  const slib::SnfOcclusionState::CacheEntry* entry = state.FindCached(&sound);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->network, &high);
  EXPECT_EQ(entry->table, 1);
  EXPECT_EQ(entry->area, 2);
  // No update period was set, so this is the default number of frames.
  EXPECT_EQ(entry->framesLeft, 20);
  EXPECT_EQ(silent.probes, 0);
  EXPECT_FLOAT_EQ(high.lastLength, 500.0f);
  EXPECT_FLOAT_EQ(high.lastPoint.z, 30.0f);
  EXPECT_EQ(high.lastViewTable, 1u);

  // Both occlusion bits: table 0 answers; equal heights: the later network.
  state.Register(&both);
  both.listener = InArea(7);
  // A second address is needed because the first sound is still cached and would not be probed
  // again.
  int other = 0;
  state.ComputeCutoffAt(&other, {0, 0, 0});
  entry = state.FindCached(&other);
  ASSERT_NE(entry, nullptr);
  // Networks at equal heights are ranked by address, and the order of locals on the stack is not
  // fixed, so the expected winner is worked out at run time.
  const bool bothIsLater = reinterpret_cast<uintptr_t>(&both) > reinterpret_cast<uintptr_t>(&high);
  EXPECT_EQ(entry->network, bothIsLater ? static_cast<slib::SnfNetworkView*>(&both) : &high);
  EXPECT_EQ(both.lastTable, 0u);
}

TEST(SnfOcclusion, CachedAnswersLastTheUpdatePeriod) {
  slib::SnfOcclusionState state;
  state.SetOcclusionUpdatePeriod(3);
  FakeNetwork network(kTable0, 5, 0.0f);
  network.listener = InArea(3);
  state.Register(&network);
  int sound = 0;
  EXPECT_EQ(state.ComputeCutoffAt(&sound, {}), 800);
  EXPECT_EQ(network.probes, 1);
  // The listener's place is read at every call, the sound's area is not.
  network.listener = InArea(5);
  // Reading a cached answer must not renew it: the period of 3 drops to 2 and then 1 here despite
  // the calls, and the ageing after the loop ends it.
  for (int frame = 0; frame < 2; ++frame) {
    EXPECT_EQ(state.ComputeCutoffAt(&sound, {}), 0);
    state.AgeCache();
  }
  EXPECT_EQ(network.probes, 1);
  state.AgeCache();  // the third frame ends the period
  EXPECT_EQ(state.FindCached(&sound), nullptr);
  state.ComputeCutoffAt(&sound, {});
  EXPECT_EQ(network.probes, 2);

  // Leaving the registry ends the entry at once.
  state.Unregister(&network);
  EXPECT_EQ(state.ComputeCutoffAt(&sound, {}), 0);
  state.Register(&network);
  state.ComputeCutoffAt(&sound, {});
  // The listener is in the sound's own area, so the cutoff is 0 with or without a network. The
  // extra probe is what shows that the old entry was not reused.
  EXPECT_EQ(network.probes, 3);
  state.Unregister(&network);
  state.AgeCache();
  // The entry was new and had frames left after a single ageing, so it goes because its network
  // left, not because of its age.
  EXPECT_EQ(state.GetCacheCount(), 0u);
}

TEST(SnfOcclusion, ASoundAboveNoNetworkIsProbedEveryTime) {
  slib::SnfOcclusionState state;
  FakeNetwork network(kTable0, 5, 0.0f, false);
  state.Register(&network);
  int sound = 0;
  // No ageing happens between the calls, so a rising probe count means that a miss is not cached.
  for (int call = 1; call <= 3; ++call) {
    EXPECT_EQ(state.ComputeCutoffAt(&sound, {}), 0);
    EXPECT_EQ(network.probes, call);
  }
}

TEST(SnfOcclusion, SettingsAndTheirClamp) {
  slib::SnfOcclusionState state;
  const struct {
    int32_t set;
    int32_t stored;
  } frequencies[] = {{10, 50}, {30000, 20000}, {1000, 1000}, {-5, 50}};
  // Values outside 50 to 20000 are moved to the nearer bound, and the setter returns what it
  // stored.
  for (const auto& f : frequencies) {
    EXPECT_EQ(state.SetOcclusionFreq(f.set), f.stored);
    EXPECT_EQ(state.GetOcclusionFreq(), f.stored);
  }
  int32_t value = 12;
  EXPECT_EQ(state.Setting(0, &value), -1);
  EXPECT_EQ(state.GetOcclusionFreq(), 50);
  value = 0;
  // The return value is -1 although the frequency was delivered, so -1 alone does not mean that
  // nothing was done. The period ids 2 and 3 return 0.
  EXPECT_EQ(state.Setting(1, &value), -1);
  EXPECT_EQ(value, 50);
  value = 7;
  EXPECT_EQ(state.Setting(2, &value), 0);
  value = 0;
  EXPECT_EQ(state.Setting(3, &value), 0);
  EXPECT_EQ(value, 7);
  value = 99;
  // An unknown id also returns -1, but it leaves the value and both settings untouched.
  EXPECT_EQ(state.Setting(7, &value), -1);
  EXPECT_EQ(value, 99);
  EXPECT_EQ(state.GetOcclusionFreq(), 50);
  EXPECT_EQ(state.GetOcclusionUpdatePeriod(), 7);
}

// A sound that only exists for the test's lifetime checks.
class SnfTestSound final : public slib::SoundObject {
 public:
  void SetSeekTime(float) override {}
  uint32_t GetPlayPosition(bool) override { return 0; }
  const slib::WaveData* GetCurrentFile() override { return nullptr; }
  uint32_t GetStatus() override { return 0; }
  void OnPause(uint32_t) override {}
  void OnResume(uint32_t) override {}
  uint32_t Init(slib::Engine*, uint32_t) override { return 1; }
  void Seek(uint32_t) override {}
};

// The cache is keyed by the sound's address: a destroyed sound's entry must
// go, or the next sound made at that address inherits its answer.
TEST(SnfOcclusion, DestroyedSoundsLeaveTheCache) {
  // The states are process-wide, so this test must start without them and remove them at its end.
  ASSERT_EQ(slib::GetOcclusionState(), nullptr);
  // Without an engine a destroyed sound is not queued anywhere.
  ASSERT_EQ(slib::g_Engine, nullptr);
  slib::CreateNetworkStates();
  slib::SnfOcclusionState* state = slib::GetOcclusionState();
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(slib::g_pOcclusionHook, state);
  ASSERT_NE(slib::GetNetworkGlobalState(), nullptr);
  FakeNetwork network(kTable0, 5, 0.0f);
  network.listener = InArea(3);
  state->Register(&network);

  auto* sound = new SnfTestSound;
  EXPECT_EQ(slib::g_pOcclusionHook->ComputeCutoff(sound), 800);
  ASSERT_NE(state->FindCached(sound), nullptr);
  // Destroy drops the cache entry but does not free the object, which is why the pointer can still
  // be used below.
  sound->Destroy();
  EXPECT_EQ(state->FindCached(sound), nullptr);
  // This puts the sound back in the cache, so that the delete has an entry of its own to remove.
  EXPECT_EQ(slib::g_pOcclusionHook->ComputeCutoff(sound), 800);
  delete sound;
  EXPECT_EQ(state->GetCacheCount(), 0u);

  // The network is a local that is still registered, so the states are destroyed before it goes
  // out of scope.
  slib::DestroyNetworkStates();
  EXPECT_EQ(slib::g_pOcclusionHook, nullptr);
  EXPECT_EQ(slib::GetOcclusionState(), nullptr);
}

TEST(SnfOcclusion, GlobalStateForgetsANetwork) {
  slib::SnfGlobalState global;
  FakeNetwork a(0, 0, 0), b(0, 0, 0);
  EXPECT_TRUE(global.Register(&a));
  EXPECT_TRUE(global.Register(&b));
  // Registering a network twice succeeds but adds no second record, so the count stays at 2.
  EXPECT_TRUE(global.Register(&a));
  EXPECT_EQ(global.registeredCount, 2u);
  global.owner[1] = &a;
  global.targets[0][2].network = &a;
  global.targets[0][2].id = 4;
  global.Forget(&a);
  EXPECT_EQ(global.registeredCount, 1u);
  // The gap left by the first network is closed, which moves b down to index 0.
  EXPECT_EQ(global.registered[0], &b);
  EXPECT_EQ(global.owner[1], nullptr);
  // Forgetting a network also resets the targets that point to it, here from id 4 to -1.
  EXPECT_EQ(global.targets[0][2].id, -1);
}

}  // namespace snfocclusiontest
