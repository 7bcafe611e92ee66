// The automatic instancer: groups below the threshold stay, large groups
// split into carriers of at most 100 members with one 64-byte record per
// member and the instancing define, carriers run out, and the switches that
// turn it off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "../visuals/visualsupport.h"
#include "core/frame/instancer.h"
#include "core/base/renderlists.h"
#include "core/base/shaderkeys.h"
#include "coresupport.h"
#include "device/drawrecords.h"
#include "kernel/bounds/boundingvolume.h"
#include "visuals/instancebonemap.h"
#include "zev/visualhooks.h"

namespace {

using zevvisualtest::ScriptedVisual;

// Instances of one geometric-kind visual, each with its own draw instance.
class InstancerScene {
 public:
  // Declared before m_Instances, so it is destroyed after them: the draw instances attached to the
  // visual instances were acquired from these pools.
  zev::DrawRecordPools m_Pools;  // the scene's records' pools
  // Sets the visual instanceable and points each instance at it, so the visual must outlive the
  // scene. Instance i stands at x = i with a sphere of radius 0.5. Neighbours therefore just
  // touch, and n consecutive instances span exactly n units, which the box checks rely on.
  InstancerScene(uint32_t count, ScriptedVisual& visual) {
    visual.instanceable = 1;
    for (uint32_t i = 0; i < count; ++i) {
      auto instance = std::make_unique<VisualInstance>();
      instance->SetVisual(&visual);
      instance->m_FrameVisual = &visual;
      instance->m_Matrix.SetIdentity();
      instance->m_Matrix.SetRow3(3, mth::Vector3(float(i), 0, 0));
      Sphere* sphere = BoundingVolume::New<Sphere>(mth::Vector3(0, 0, 0), 0.5f);
      instance->SetSharedRef(sphere);
      sphere->Release();
      zev::DrawInstance* drawn = zev::DrawInstance::Acquire(&m_Pools, nullptr, 0, 1, 1, 0, 0, 0, false, false, false);
      // The user value travels into the member's instance record, so a test can tell from raw
      // buffer bytes which member was written: 1249 means instance 249.
      drawn->mu32_User = 1000 + i;
      // A define bit of the members' own, distinct from the instancing bits, so that a carrier's
      // mask shows whether its leader's defines were kept.
      drawn->mu32_Requested[0] = 0x1;
      instance->SetExtraInstance(drawn, 0);
      m_Instances.push_back(std::move(instance));
    }
    m_List.Reserve(count + 16);
    // The list gets plain pointers while m_Instances keeps ownership. Build may therefore replace
    // entries in the list without ending the life of a member.
    for (auto& instance : m_Instances) m_List.Append(instance.get());
  }
  // Counts by elimination: an entry that is not one of the scene's own instances must have been
  // put there by Build.
  uint32_t CountCarriers() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_List.Count(); ++i) n += IsMember(m_List[i]) ? 0 : 1;
    return n;
  }
  // Compares addresses only, so it may be called with a carrier without knowing its concrete type.
  // The search is linear, which is fine for the few hundred instances used here.
  bool IsMember(const ViewOwner* owner) const {
    for (const auto& instance : m_Instances)
      if (instance.get() == owner) return true;
    return false;
  }

  std::vector<std::unique_ptr<VisualInstance>> m_Instances;
  zev::RenderList m_List;
};

class InstancerOnPool : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // The 64-bit mask spans two 32-bit words of the request. 0x20 lands in word 0 and
    // 0x40000000000, which is bit 42, becomes 0x400 in word 1. The carrier checks expect exactly
    // these two values.
    m_Device->SetGlobalDefine(zev::kDefineInstancing, 0x40000000000ull | 0x20);
  }
};

TEST_F(InstancerOnPool, SmallOrIncompatibleGroupsAreLeftAlone) {
  zev::Instancer instancer(&m_Renderer->GetGeometryPool(), m_Renderer);
  // Fills the pool with its standard 200 carriers. The test that wants a smaller pool calls
  // AddCarriers instead.
  instancer.Reset();
  EXPECT_EQ(instancer.GetCarrierCount(), 200u);
  EXPECT_EQ(instancer.GetBatchMax(), 100u);
  ScriptedVisual single(Visual::kKindGeometric);
  InstancerScene one(1, single);
  instancer.Build(one.m_List, 2);
  EXPECT_EQ(one.m_List.Count(), 1u);
  // Comparing the pointer as well as the count rules out a lone instance having been swapped for a
  // carrier.
  EXPECT_EQ(one.m_List[0], one.m_Instances[0].get());

  ScriptedVisual apart(Visual::kKindGeometric);
  // The five instances share a visual but refuse to be batched together, so each forms a batch of
  // its own and the size of the whole group does not matter.
  apart.mb_Compatible = false;
  InstancerScene loners(5, apart);
  instancer.Build(loners.m_List, 2);
  EXPECT_EQ(loners.m_List.Count(), 5u) << "batches of one are drawn normally";
  EXPECT_EQ(loners.CountCarriers(), 0u);

  ScriptedVisual other(Visual::kKindBase);
  InstancerScene notGeometric(5, other);
  instancer.Build(notGeometric.m_List, 2);
  EXPECT_EQ(notGeometric.CountCarriers(), 0u) << "only kind-1 draw data is instanced";

  ScriptedVisual textured(Visual::kKindGeometric);
  InstancerScene excluded(4, textured);
  // Three different marks each take one instance out: the exclusion field and two separate render
  // flag bits. Of four instances one remains, so if any single mark were ignored, two would be
  // left to batch.
  excluded.m_Instances[0]->mu32_ExcludeFromInstancing = 1;
  excluded.m_Instances[1]->mu32_RenderFlags |= 0x80;
  excluded.m_Instances[2]->mu32_RenderFlags |= 0x80000000u;
  instancer.Build(excluded.m_List, 2);
  EXPECT_EQ(excluded.CountCarriers(), 0u) << "one instance left: below the threshold";
  // The same instancer served all four builds with no Recycle in between, so a carrier taken by
  // any of them would still be missing here.
  EXPECT_EQ(instancer.GetFreeCount(), 200u);
}

// 250 members need at least three carriers of at most 100. The test does not fix how they are
// divided: it checks the limit per carrier, the sum, and that no member appears twice.
TEST_F(InstancerOnPool, LargeGroupsSplitIntoCarriersOfAtMostOneHundred) {
  zev::Instancer instancer(&m_Renderer->GetGeometryPool(), m_Renderer);
  instancer.Reset();
  ScriptedVisual visual(Visual::kKindGeometric);
  InstancerScene scene(250, visual);
  instancer.Build(scene.m_List, 2);
  ASSERT_EQ(scene.m_List.Count(), 3u) << "every member replaced by three carriers";
  EXPECT_EQ(scene.CountCarriers(), 3u);
  // The per-frame mark must be clear again once Build returns, even though the members themselves
  // have left the list.
  for (const auto& instance : scene.m_Instances) EXPECT_EQ(instance->mu8_InstancedThisFrame, 0);

  uint32_t total = 0;
  float lowest = 1e9f, highest = -1e9f;
  // Together with the total of 250 and the index check, refusing repeats proves that each member
  // was written exactly once.
  std::vector<bool> seen(250, false);
  for (uint32_t c = 0; c < 3; ++c) {
    // The downcast relies on the counts just asserted: all three entries are carriers, and the
    // instancer's carriers are VisualInstances.
    auto* carrier = static_cast<VisualInstance*>(scene.m_List[c]);
    zev::DrawInstance* record = carrier->GetDrawInstance(0);
    ASSERT_NE(record, nullptr);
    const uint32_t members = record->mu16_RecordCount;
    EXPECT_LE(members, 100u);
    total += members;
    EXPECT_EQ(record->mu32_Requested[0], 0x21u) << "the leader's defines and USE_INSTANCING";
    EXPECT_EQ(record->mu32_Requested[1], 0x400u);
    EXPECT_EQ(record->mu32_Requested[2] & 0x20u, 0x20u);
    // Placement comes from the member records, so the carrier must add none of its own.
    EXPECT_EQ(record->m_Rows[0][0], 1.0f) << "the carrier's own transform is the identity";
    EXPECT_EQ(record->m_Rows[0][3], 0.0f);
    EXPECT_EQ(carrier->m_FrameVisual, &visual);
    EXPECT_EQ(record->mu32_Flags & zev::Instancer::kInstancedStateFlag, zev::Instancer::kInstancedStateFlag);
    // One 64-byte record per member in this frame's dynamic buffer.
    ASSERT_EQ(record->mp_InstanceBuffer, m_Renderer->GetGeometryPool().CurrentVertexBuffer());
    EXPECT_EQ(record->mu32_InstanceOffset % 16, 0u);
    // Reads the bytes behind the test device's buffer directly, without a lock. Member m starts 64
    // * m bytes after the carrier's offset.
    const uint8_t* bytes = d3d9::testing::BufferMemory(record->mp_InstanceBuffer->Buffer()).bytes;
    for (uint32_t m = 0; m < members; ++m) {
      zev::DrawInstanceRecord data;
      // Copied rather than cast, as a byte pointer promises neither the alignment nor the type of
      // a record.
      std::memcpy(&data, bytes + record->mu32_InstanceOffset + 64 * m, sizeof(data));
      // The subtraction is unsigned: a user value below 1000 wraps to a huge number and fails the
      // range check too. That check has to stop the test, because indexing the vector is
      // unchecked.
      const uint32_t index = data.mu32_User - 1000;
      ASSERT_LT(index, 250u);
      EXPECT_FALSE(seen[index]) << "member " << index << " drawn twice";
      seen[index] = true;
      EXPECT_EQ(data.m_Rows[0][3], float(index)) << "row 0 ends with the member's x";
      EXPECT_EQ(data.m_Rows[0][0], 1.0f);
    }
    BoxBounds box;
    carrier->mp_Volume->GetBounds(box);
    lowest = std::min(lowest, box.t_Min.x);
    highest = std::max(highest, box.t_Max.x);
    // Holds because a carrier takes neighbouring members. For example, members 0 to 99 reach from
    // -0.5 to 99.5, a width of 100.
    EXPECT_FLOAT_EQ(box.t_Max.x - box.t_Min.x, float(members)) << "the box spans its members' spheres";
  }
  EXPECT_EQ(total, 250u);
  EXPECT_FLOAT_EQ(lowest, -0.5f);
  EXPECT_FLOAT_EQ(highest, 249.5f);
  // Three of the 200 carriers are in use until Recycle hands them back.
  EXPECT_EQ(instancer.GetFreeCount(), 197u);
  instancer.Recycle();
  EXPECT_EQ(instancer.GetFreeCount(), 200u) << "carriers come back at the end of the frame";
}

TEST_F(InstancerOnPool, GrowingPushesNewCarriersEachWithItsOwnBoxAndIdentityPlacement) {
  zev::Instancer instancer(&m_Renderer->GetGeometryPool(), m_Renderer);
  instancer.Reset();
  ASSERT_EQ(instancer.GetCarrierCount(), 200u);
  std::vector<VisualInstance*> before;
  // Remembers the first 200 carriers in order, so that the positions after growing can be compared
  // by address.
  for (uint32_t i = 0; i < 200; ++i) before.push_back(instancer.GetFreeCarrier(i));
  ASSERT_TRUE(instancer.AddCarriers(200, 100));
  EXPECT_EQ(instancer.GetCarrierCount(), 400u) << "the total grows by 200";
  EXPECT_EQ(instancer.GetFreeCount(), 400u);
  EXPECT_EQ(instancer.GetFreeCarrier(200), before[0]) << "the earlier carriers follow the new ones";
  // Index 0 must now hold a carrier that did not exist before, which shows that the new ones went
  // in front.
  EXPECT_EQ(std::find(before.begin(), before.end(), instancer.GetFreeCarrier(0)), before.end());
  std::vector<const BoundingVolume*> boxes;
  for (uint32_t i = 0; i < 400; ++i) {
    VisualInstance* carrier = instancer.GetFreeCarrier(i);
    ASSERT_NE(carrier, nullptr);
    ASSERT_NE(carrier->mp_Volume, nullptr);
    EXPECT_EQ(carrier->mp_Volume->GetKind(), static_cast<uint32_t>(BoundingVolume::kAABox));
    EXPECT_EQ(carrier->mp_Volume->GetRefCount(), 1u) << "the carrier holds its box alone";
    EXPECT_EQ(carrier->m_Matrix.GetTranslation(), mth::Vector3(0, 0, 0));
    boxes.push_back(carrier->mp_Volume);
  }
  // Sorting brings equal pointers together, so std::unique returns the end only if all 400 boxes
  // are distinct.
  std::sort(boxes.begin(), boxes.end());
  EXPECT_EQ(std::unique(boxes.begin(), boxes.end()), boxes.end()) << "no box is shared";
}

TEST_F(InstancerOnPool, WithoutFreeCarriersTheRestIsDrawnNormally) {
  zev::Instancer instancer(&m_Renderer->GetGeometryPool(), m_Renderer);
  // No Reset here: the pool holds this one carrier, so 250 members give 1 carrier plus 150
  // ordinary entries, 151 in all.
  ASSERT_TRUE(instancer.AddCarriers(1, 100));
  ScriptedVisual visual(Visual::kKindGeometric);
  InstancerScene scene(250, visual);
  instancer.Build(scene.m_List, 2);
  EXPECT_EQ(scene.CountCarriers(), 1u);
  EXPECT_EQ(scene.m_List.Count(), 151u) << "100 members in the carrier, 150 left";
}

using InstancerOnRenderer = zevcoretest::RendererOnDevice;

TEST_F(InstancerOnRenderer, TheRendererOwnsOneAndItsSwitchesTurnItOff) {
  ASSERT_TRUE(Attach(0));
  zev::Instancer* owned = m_Renderer->GetInstancer();
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(owned->GetCarrierCount(), 200u);

  // A separate instancer on the same renderer, so the test can run Build by hand and leave the
  // renderer's own untouched.
  zev::Instancer instancer(&m_Renderer->GetGeometryPool(), m_Renderer);
  instancer.Reset();
  ScriptedVisual visual(Visual::kKindGeometric);
  InstancerScene scene(10, visual);
  // Each pair turns instancing off through one switch alone while the other stays at the value
  // that allows it: first the lighting mode, then the instancing setting.
  for (const auto& off : {std::pair<uint32_t, uint32_t>{1, 1}, std::pair<uint32_t, uint32_t>{0, 0}}) {
    zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
    rendererSettings.mu32_LightingMode = off.first;
    rendererSettings.mu32_Instancing = off.second;
    m_Renderer->SetSettings(rendererSettings);
    // A marker value that grouping would overwrite. If it is still 77 afterwards, Build returned
    // before it looked at the visuals.
    visual.instanceGroup = 77;
    {
      // The switches of the renderer the instancer was made for.
      zevcoretest::WithoutProcessRenderer none;
      instancer.Build(scene.m_List, 2);
    }
    EXPECT_EQ(scene.m_List.Count(), 10u);
    EXPECT_EQ(visual.instanceGroup, 77u) << "nothing was even grouped";
  }
  // Leaves both switches at the values that allow instancing.
  zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_LightingMode = 0;
  rendererSettings.mu32_Instancing = 1;
  m_Renderer->SetSettings(rendererSettings);
}

// A carrier of skinned instances is registered with the skinning service
// of the renderer the instancer was made for (it takes its leader's bone
// map), none other.
TEST_F(InstancerOnRenderer, CarriersTakeTheLeadersBoneMapThroughTheRenderersSkinning) {
  ASSERT_TRUE(Attach(0));
  // Checked first, because without a bound skinning service the later bone map checks would fail
  // for an unrelated reason.
  ASSERT_NE(m_Renderer->GetContext().GetSkinning(), nullptr) << "bound as the renderer started";
  zev::RendererSettings rendererSettings = m_Renderer->GetSettings();
  rendererSettings.mu32_LightingMode = 0;
  rendererSettings.mu32_Instancing = 1;
  m_Renderer->SetSettings(rendererSettings);
  zev::Instancer instancer(&m_Renderer->GetGeometryPool(), m_Renderer);
  instancer.Reset();
  ScriptedVisual visual(Visual::kKindGeometric);
  InstancerScene scene(10, visual);
  InstanceBoneMap map;
  map.mu32_MatrixCount = 7;
  // All ten instances carry the same map, so the expected count of 7 does not depend on which of
  // them becomes the leader.
  for (auto& instance : scene.m_Instances) ASSERT_TRUE(instance->CopyBoneMap(map));
  {
    zevcoretest::WithoutProcessRenderer none;
    // Runs with no process-wide renderer set, so the skinning service can only be found through
    // the renderer given to the constructor.
    instancer.Build(scene.m_List, 2);
  }
  ASSERT_EQ(scene.CountCarriers(), 1u);
  for (uint32_t i = 0; i < scene.m_List.Count(); ++i) {
    if (scene.IsMember(scene.m_List[i])) continue;
    const InstanceBoneMap* carried = static_cast<VisualInstance*>(scene.m_List[i])->GetBoneMap();
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->mu32_MatrixCount, 7u);
  }
  // The scene is declared after the instancer and is destroyed before it. Recycling here returns
  // the carrier while its leader still exists.
  instancer.Recycle();
}

}  // namespace
