// The sources insert: placement at the inverse-square average of its
// sources per micro, its lists, and the container's sources operations.
#include <gtest/gtest.h>

#include <memory>

#include "enginefixture.h"
#include "fakeworldobjects.h"
#include "slib/mixer.h"
#include "slib/multisourceinsert.h"
#include "slib/soundcontainer.h"
#include "slib/sounditemdescriptor.h"

namespace {

std::unique_ptr<slib::MicroRecord> SourcesMicro(float x, float y, float z, uint32_t id = 0) {
  auto m = std::make_unique<slib::MicroRecord>();
  m->settings.id = id;
  m->position[0] = x;
  m->position[1] = y;
  m->position[2] = z;
  return m;
}

// A container whose first insert is a sources insert.
struct SourcesContainer {
  SourcesContainer() {
    item.m_pInserts[0] = slib::CreateInsertDescriptor(slib::MultiSourceInsertDescriptor::kKind);
    container.m_pDescriptor = &item;
    container.m_pInserts[0] = slib::CreateInsert(item.m_pInserts[0]);
  }
  ~SourcesContainer() {
    slib::DeleteInsert(container.m_pInserts[0]);
    container.m_pInserts[0] = nullptr;
    container.m_pDescriptor = nullptr;
  }
  slib::MultiSourceInsert& Insert() { return *static_cast<slib::MultiSourceInsert*>(container.m_pInserts[0]); }
  slib::SoundItemDescriptor item;
  slib::SoundContainer container;
};

mth::Vector3 SourcesPlace(const slib::SoundObject& o) {
  float p[3];
  o.GetWorldPosition(p);
  return {p[0], p[1], p[2]};
}

class MultiSourceTest : public slibtest::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    slib::CreateEngine(2);
    ASSERT_TRUE(Engine() && Engine()->IsStarted());
  }
};

}  // namespace

TEST_F(MultiSourceTest, SoundLiesAtTheInverseSquareAverageOfItsSources) {
  SourcesContainer s;
  auto micro = SourcesMicro(0, 0, 0);
  slib::InsertFrame f;
  f.AddMicro(micro.get());
  // One point at distance 2: the sound is there.
  s.Insert().AddPoint({2, 0, 0});
  s.Insert().Apply(&s.container, f);
  mth::Vector3 p = SourcesPlace(s.container);
  EXPECT_NEAR(p.x, 2.0f, 1e-5f);
  // Points at distances 1 and 3 weigh 1 and 1/9: (9 p1 + p3) / 10.
  s.Insert().Clear();
  const mth::Vector3 p1(1, 0, 0), p3(0, 3, 0);
  s.Insert().AddPoint(p1);
  s.Insert().AddPoint(p3);
  s.Insert().Apply(&s.container, f);
  p = SourcesPlace(s.container);
  EXPECT_NEAR(p.x, 0.9f, 1e-5f);
  EXPECT_NEAR(p.y, 0.3f, 1e-5f);
  EXPECT_EQ(s.container.m_VolumeOffset, 0);
  // No micro hears it: silenced, at the zero sum.
  slib::InsertFrame none;
  s.Insert().Apply(&s.container, none);
  p = SourcesPlace(s.container);
  EXPECT_EQ(s.container.m_VolumeOffset, -10000);
  EXPECT_EQ(p.x, 0.0f);
  EXPECT_EQ(p.y, 0.0f);
}

TEST_F(MultiSourceTest, ListsMatchPointsWithinToleranceAndObjectsOnce) {
  SourcesContainer s;
  slib::SoundContainer& c = s.container;
  ASSERT_TRUE(c.AddSourceVec({1, 2, 3}));
  ASSERT_TRUE(c.AddSourceVec({1, 2, 3}));  // duplicates allowed
  EXPECT_EQ(s.Insert().GetPointCount(), 2u);
  EXPECT_EQ(c.HasSourceVec({1, 2, 3}), 0);
  EXPECT_EQ(c.HasSourceVec({1.00005f, 2, 3}), -1) << "finding is strict";
  EXPECT_TRUE(c.RemoveSourceVec({1.0002f, 2, 3}));  // true although nothing matched
  EXPECT_EQ(s.Insert().GetPointCount(), 2u);
  EXPECT_TRUE(c.RemoveSourceVec({1.00005f, 2.00005f, 2.99995f}));
  EXPECT_EQ(s.Insert().GetPointCount(), 1u);

  slibtest::FakeWorldObjects world;
  int storage[2] = {};
  Gao* a = reinterpret_cast<Gao*>(&storage[0]);
  Gao* b = reinterpret_cast<Gao*>(&storage[1]);
  EXPECT_TRUE(c.AddSource(a));
  EXPECT_FALSE(c.AddSource(a)) << "listed once";
  EXPECT_FALSE(c.AddSource(nullptr));
  EXPECT_EQ(Engine()->GetOwnerReferences(a), 1u);
  EXPECT_TRUE(c.AddSource(b));
  EXPECT_EQ(c.HasSource(b), 1);
  EXPECT_TRUE(c.RemoveSource(a));
  EXPECT_FALSE(c.RemoveSource(a));
  EXPECT_EQ(Engine()->GetOwnerReferences(a), 0u);
  EXPECT_EQ(c.HasSource(b), 0) << "later entries move down";
  // Clearing gives the listed objects' references back.
  c.ClearSources();
  EXPECT_EQ(Engine()->GetOwnerReferences(b), 0u);
  EXPECT_EQ(c.HasSource(b), -1);

  // An object source follows its world place; a removed object leaves an
  // empty entry, which the next pass drops while the micro is left out.
  world.m_Objects[a].matrix = slibtest::FakeWorldObjects::Place(0, 4, 0);
  ASSERT_TRUE(c.AddSource(a));
  auto m = SourcesMicro(0, 0, 0);
  slib::InsertFrame f;
  f.AddMicro(m.get());
  s.Insert().Apply(&c, f);
  EXPECT_NEAR(SourcesPlace(c).y, 4.0f, 1e-5f);
  c.ForgetSource(a);
  c.m_VolumeOffset = 0;
  s.Insert().Apply(&c, f);
  EXPECT_EQ(c.m_VolumeOffset, -10000) << "the only micro was left out";
  EXPECT_EQ(s.Insert().GetObjectCount(), 0u);
  Engine()->ReleaseOwnerReference(a);
}

TEST(MultiSourceInsert, WithoutASourcesInsertTheOperationsRefuse) {
  slib::SoundItemDescriptor item;
  slib::SoundContainer c;
  c.m_pDescriptor = &item;
  int storage = 0;
  Gao* a = reinterpret_cast<Gao*>(&storage);
  EXPECT_FALSE(c.AddSource(a));
  EXPECT_FALSE(c.AddSourceVec({1, 0, 0}));
  EXPECT_FALSE(c.RemoveSourceVec({1, 0, 0}));
  EXPECT_EQ(c.HasSource(a), -3);
  EXPECT_EQ(c.HasSourceVec({1, 0, 0}), -1);
  c.m_pDescriptor = nullptr;
}
