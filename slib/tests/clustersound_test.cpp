// Cluster sounds: elements grouped into clusters measured from the
// reference micro, row levels with their thresholds, the sounds each level
// plays, the gain per element, and what happens without a reference micro,
// on unregistration and with every cluster slot taken.
#include <gtest/gtest.h>

#include "slib/clustermanager.h"
#include "slib/clustersound.h"
#include "slib/configdescriptors.h"
#include "slib/settings.h"
#include "startedengine.h"

namespace {

using slib::ClusterDescriptor;
using slib::ClusterSound;
using slib::SoundCluster;

// Each test picks a reference micro or leaves it unset, starts a cluster sound with Play() and
// feeds it elements through Add(). Element counts and row levels change inside the register and
// unregister calls, but the sounds follow only when the engine polls the cluster sound. That is
// why the tests run Frames() between changing elements and looking at what plays.
class ClusterSoundTest : public slibtest::StartedEngineTest {
 protected:
  void SetUp() override {
    StartedEngineTest::SetUp();
    // The option bit goes in before the settings are applied, so that the call sees clustering
    // switched on. The assert then makes sure a manager exists, since the tests use the pointer
    // without checking it.
    Engine()->m_ProjectOptions |= slib::Engine::kOptionClustering;
    Engine()->ApplyClusteringSettings();
    ASSERT_NE(Manager(), nullptr);
    // No angular term: the distance is the real one, weighted by the
    // distance from the micro.
    Manager()->ApplySettings(0, 25, 400, 0, 1.25f);
    // Variable 4 accepts 10 and 20. Add() uses 10 by default, and 30 serves as a refused value.
    SetVariables({{4, 1, {10, 20}}});
    m_pLevel0 = Blank(100.0f);
    m_pLevel1 = Blank(100.0f);
  }
  slib::ClusterManager* Manager() { return Engine()->GetClusterManager(); }
  // One row (value 10) with levels {0, 3} / leave {0, 2}; value 20 has no
  // row in the descriptor.
  ClusterSound* Play(uint32_t capacity = 20, uint32_t flags = slib::kCreateKeep) {
    // The tables are built by hand in the shape a read record would give them. Whatever is not set
    // below stays zero from AllocZeroed, so level 0 has enter and leave thresholds of 0.
    auto* d = mem::New<ClusterDescriptor>();
    d->m_Capacity = capacity;
    d->m_pVariable = m_pVariables->FindVariable(4);
    d->m_RowCount = 1;
    d->m_pLevelCounts = slib::AllocZeroed<uint32_t>(1);
    d->m_ppEnter = slib::AllocZeroed<uint32_t*>(1);
    d->m_ppLeave = slib::AllocZeroed<uint32_t*>(1);
    d->m_pppLevelSounds = slib::AllocZeroed<slib::SoundDescriptor**>(1);
    // The row value itself stays 0. Elements of value 10, the variable's first value, are still
    // counted in row 0, as the level checks show.
    d->m_pRowValues = slib::AllocZeroed<uint32_t>(1);
    d->m_pLevelCounts[0] = 2;
    d->m_ppEnter[0] = slib::AllocZeroed<uint32_t>(2);
    d->m_ppLeave[0] = slib::AllocZeroed<uint32_t>(2);
    d->m_pppLevelSounds[0] = slib::AllocZeroed<slib::SoundDescriptor*>(2);
    // The gap between the two thresholds keeps a row from flipping back and forth. Going from 2 to
    // 3 elements climbs to level 1, falling back to 2 stays there, and only 1 element returns it
    // to level 0.
    d->m_ppEnter[0][1] = 3;
    d->m_ppLeave[0][1] = 2;
    d->m_pppLevelSounds[0][0] = m_pLevel0;
    d->m_pppLevelSounds[0][1] = m_pLevel1;
    Register(d);
    // ASSERT cannot be used in a function that returns a value, so a null sound is only noted here
    // and the callers assert on the pointer before they use it.
    auto* sound = static_cast<ClusterSound*>(Engine()->CreateSound(d, flags, 0, nullptr, nullptr, nullptr));
    EXPECT_NE(sound, nullptr);
    return sound;
  }
  // Elements differ only in x, with y at 1 and z at 0. The result is the index of the element's
  // record, or -1 when the element is refused.
  static int32_t Add(ClusterSound* c, float x, int32_t value = 10) {
    const float p[3] = {x, 1.0f, 0.0f};
    return c->RegisterElement(p, value);
  }
  // Scans the slots up to the capacity for the first one in use. The count check does not stop the
  // test, so callers must still handle null.
  SoundCluster* OnlyCluster(ClusterSound* c) {
    EXPECT_EQ(c->CountClusters(), 1u);
    for (uint32_t i = 0; i < c->GetCapacity(); ++i)
      if (c->GetCluster(i)) return c->GetCluster(i);
    return nullptr;
  }

  // The tests compare a playing sound's descriptor with these two pointers to tell which level is
  // playing.
  slib::SoundDescriptor* m_pLevel0 = nullptr;
  slib::SoundDescriptor* m_pLevel1 = nullptr;
};

// The row goes through 2, 3, 2 and 1 elements, which gives levels 0, 1, 1 and 0.
TEST_F(ClusterSoundTest, RowLevelsClimbAndFallWithTheirThresholds) {
  Manager()->SetReferenceMicro(0);
  ClusterSound* c = Play();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Manager()->GetObjectCount(), 1u);
  ASSERT_EQ(Add(c, 1.0f), 0);
  ASSERT_EQ(Add(c, 1.5f), 1);
  // Had the refused element been counted, the row would hold three elements and the level check
  // below would read 1.
  EXPECT_EQ(Add(c, 1.2f, 30), -1) << "a value the variable does not allow";
  SoundCluster* cluster = OnlyCluster(c);
  ASSERT_NE(cluster, nullptr);
  EXPECT_EQ(cluster->GetLevel(0), 0u);
  Frames(1);
  ASSERT_NE(c->GetElement(0)->sound, nullptr) << "level 0: each element plays the level-0 sound";
  EXPECT_EQ(c->GetElement(0)->sound->m_pDescriptor, m_pLevel0);
  EXPECT_EQ(cluster->GetRowSound(0), nullptr);

  ASSERT_EQ(Add(c, 2.0f), 2);
  EXPECT_EQ(cluster->GetLevel(0), 1u) << "the third element reaches enter threshold 3";
  Frames(1);
  // At level 1 the single row sound replaces the elements' own sounds, so these must be gone in
  // the same frame.
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(c->GetElement(i)->sound, nullptr) << i;
  ASSERT_NE(cluster->GetRowSound(0), nullptr) << "one level-1 sound for the row";
  EXPECT_EQ(cluster->GetRowSound(0)->m_pDescriptor, m_pLevel1);
  float at[3];
  cluster->GetRowSound(0)->GetWorldPosition(at);
  // Elements at 1.0, 1.5 and 2.0 average to 1.5.
  EXPECT_NEAR(at[0], 1.5f, 1e-5f) << "at the cluster's centre";

  c->UnregisterElement(2);
  EXPECT_EQ(cluster->GetLevel(0), 1u) << "2 is not below leave threshold 2";
  c->UnregisterElement(1);
  EXPECT_EQ(cluster->GetLevel(0), 0u);
  Frames(1);
  EXPECT_EQ(cluster->GetRowSound(0), nullptr);
  // Back at level 0, the element that is left gets a sound of its own again.
  EXPECT_NE(c->GetElement(0)->sound, nullptr);
}

// Played as a kit plays it (released when finished): it lives, and its
// row sound plays on, until it is stopped; then both go.
TEST_F(ClusterSoundTest, AReleasedClusterSoundPlaysUntilStopped) {
  Manager()->SetReferenceMicro(0);
  // With flags 0 the sound lacks kCreateKeep, so the engine may free it as soon as it counts as
  // finished.
  ClusterSound* c = Play(20, 0);
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Add(c, 1.0f + 0.5f * float(i)), i);
  Frames(4);
  ASSERT_TRUE(Engine()->IsValidSound(c)) << "released as finished right after its start";
  SoundCluster* cluster = OnlyCluster(c);
  ASSERT_NE(cluster, nullptr);
  // The pointer is fetched before the stop. Afterwards the cluster may be gone, and the pointer
  // may only be handed to IsValidSound, not followed.
  slib::SoundObject* row = cluster->GetRowSound(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->m_State, slib::SoundObject::kPlaying);
  c->RequestState(slib::SoundObject::kStop);
  Frames(3);
  EXPECT_FALSE(Engine()->IsValidSound(c)) << "a stopped cluster sound is released";
  EXPECT_FALSE(Engine()->IsValidSound(row)) << "and its row sound with it";
}

TEST_F(ClusterSoundTest, EachElementAboveTheThresholdAddsTheGain) {
  Manager()->SetReferenceMicro(0);
  ClusterSound* c = Play();
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Add(c, 1.0f + 0.1f * float(i)), i);
  Frames(1);
  SoundCluster* cluster = OnlyCluster(c);
  ASSERT_NE(cluster, nullptr);
  ASSERT_EQ(cluster->GetLevel(0), 1u);
  ASSERT_NE(cluster->GetRowSound(0), nullptr);
  // Cleared first, so that the check sees only what the direct UpdateSounds call writes and not
  // what the frame before left there.
  cluster->GetRowSound(0)->m_VolumeOffset = 0;
  // The gain is in decibels per element while the offset is in hundredths of one: 1.25 becomes
  // 125, and the two elements above enter threshold 3 give 250.
  cluster->UpdateSounds(1.25f);
  EXPECT_EQ(cluster->GetRowSound(0)->m_VolumeOffset, 250) << "(5 - 3) x 125 mB";
}

TEST_F(ClusterSoundTest, WithoutAReferenceMicroNothingGroups) {
  // SetUp leaves the reference micro unset, and -1 stands for that.
  ASSERT_EQ(Manager()->GetReferenceMicro(), -1);
  ClusterSound* c = Play();
  ASSERT_NE(c, nullptr);
  const float p[3] = {1, 1, 0};
  // A negative result means that no distance can be measured. It is returned even for a point
  // against itself, which would otherwise give 0.
  EXPECT_LT(c->ClusterDistance(p, p), 0.0f);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Add(c, 1.0f + 0.01f * float(i)), i);
  EXPECT_EQ(c->CountClusters(), 4u) << "no distance: every element opens a cluster";
  Frames(2);
  EXPECT_EQ(c->CountClusters(), 4u) << "and no merge pass joins them";
  Manager()->SetReferenceMicro(0);
  // The flag asks for a regroup at the next poll. The four elements span only 0.03, so one cluster
  // takes them in.
  c->m_Recompute = true;
  Frames(1);
  EXPECT_EQ(c->CountClusters(), 1u) << "measured from a micro, the close clusters merge";
}

TEST_F(ClusterSoundTest, UnregistrationStopsTheElementsOwnSound) {
  Manager()->SetReferenceMicro(0);
  ClusterSound* c = Play();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(Add(c, 1.0f), 0);
  Frames(1);
  // The pointer is saved now because unregistration clears it from the element's record.
  slib::SoundObject* own = c->GetElement(0)->sound;
  ASSERT_NE(own, nullptr);
  c->UnregisterElement(0);
  EXPECT_EQ(c->GetElement(0)->sound, nullptr);
  // With the callback cut, the end of the old sound cannot reach a record that may already belong
  // to another element.
  EXPECT_EQ(own->m_pCallback, nullptr);
  Frames(3);
  EXPECT_FALSE(Engine()->IsValidSound(own)) << "released once stopped";
  // The record is reused without any sound of the old element.
  ASSERT_EQ(Add(c, 3.0f), 0);
  // No frame has run since the element was added, so a sound found here could only be a leftover.
  EXPECT_EQ(c->GetElement(0)->sound, nullptr);
}

TEST_F(ClusterSoundTest, AFullClusterTableRefusesANewElement) {
  Manager()->SetReferenceMicro(0);
  // With three slots, only two elements are registered when the third is refused. The element
  // records are therefore not what runs out.
  ClusterSound* c = Play(3);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(Add(c, 1.0f), 0);
  ASSERT_EQ(Add(c, 1.5f), 1);
  // Element 1 walks away twice: the cluster it leaves stays in its slot,
  // empty, until a merge pass.
  const float far1[3] = {50, 1, 0};
  const float far2[3] = {100, 1, 0};
  // The move to 50 opens a second cluster and the move to 100 a third, which leaves the one at 50
  // empty but still counted.
  c->UpdateElement(1, far1, 10);
  c->UpdateElement(1, far2, 10);
  ASSERT_EQ(c->CountClusters(), 3u);
  EXPECT_EQ(Add(c, 150.0f), -1) << "no cluster within reach and no slot for a new one";
  // A refusal must leave the record free, since the last line expects the same index 2 to be given
  // out.
  EXPECT_EQ(c->GetElement(2)->row, slib::ClusterElement::kFree);
  Frames(1);
  EXPECT_EQ(c->CountClusters(), 2u) << "the merge pass frees the empty cluster";
  EXPECT_EQ(Add(c, 150.0f), 2);
}

TEST_F(ClusterSoundTest, TheManagerFollowsItsSettingsAndTheMicro) {
  // This manager stands apart from the engine's own, so its fields can be changed freely without
  // touching a cluster sound.
  slib::ClusterManager created(0, 25, 400, 150, 1.25f);
  EXPECT_FLOAT_EQ(created.m_Proportion, 1.0f) << "limited to 100 at creation";
  created.ApplySettings(0, 25, 400, 150, 1.25f);
  EXPECT_FLOAT_EQ(created.m_Proportion, 1.5f) << "not on a later application";
  // With either index Update() reports no movement: -1 is the unset value, and 16 is answered in
  // the same way.
  for (int32_t index : {-1, 16}) {
    created.SetReferenceMicro(index);
    EXPECT_FALSE(created.Update(Engine())) << index;
  }
  created.SetReferenceMicro(0);
  EXPECT_FALSE(created.Update(Engine())) << "the micro has not moved";
  // Instead of moving the micro, the test shifts the stored snapshot. The micro stays at 0 on this
  // axis, so 0.05 is a move within the limit and 0.2 one beyond it.
  created.m_LastPosition[1] = 0.05f;
  EXPECT_FALSE(created.Update(Engine())) << "within 0.1";
  created.m_LastPosition[1] = 0.2f;
  EXPECT_TRUE(created.Update(Engine()));
  EXPECT_FLOAT_EQ(created.m_LastPosition[1], 0.0f) << "the snapshot follows the micro";

  // The engine's manager has its cluster sounds regroup when the micro
  // moved.
  ClusterSound* listed = Play();
  ASSERT_NE(listed, nullptr);
  // Cleared by hand, so that a flag seen later can only come from the manager.
  listed->m_Recompute = false;
  Manager()->SetReferenceMicro(0);
  Manager()->m_LastPosition[2] = 3.0f;
  Frames(1);
  EXPECT_FLOAT_EQ(Manager()->m_LastPosition[2], 0.0f);
  EXPECT_FALSE(listed->m_Recompute) << "marked, then regrouped by its poll in the same frame";
  Manager()->m_LastPosition[2] = 3.0f;
  // Called directly and without a frame, so no poll clears the mark before it is checked.
  EXPECT_TRUE(Manager()->Update(Engine()));
  EXPECT_TRUE(listed->m_Recompute);
  listed->Destroy();
  Frames(1);
  EXPECT_EQ(Manager()->GetObjectCount(), 0u) << "a freed sound leaves the manager";
}

}  // namespace
