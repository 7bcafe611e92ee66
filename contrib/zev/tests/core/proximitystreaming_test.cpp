// The proximity streaming set: instances within 5 units request their
// streamable textures, those beyond 6 release them, membership holds in
// between; shared textures are counted per request; the visibility manager
// takes an instance out when it leaves every cell.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../materials/materialprobe.h"
#include "core/base/texture.h"
#include "core/frame/proximitystreaming.h"
#include "core/frame/renderer.h"
#include "materials/materiallist.h"
#include "materials/textureregistry.h"
#include "visibilitysupport.h"
#include "visuals/visualinstance.h"

namespace {

using mth::Vector3;
using zev::ProximityStreamingSet;

class ProximityStreaming : public zevvistest::VisibilityFixture {
 protected:
  void SetUp() override {
    VisibilityFixture::SetUp();
    m_Set = m_Renderer->GetProximitySet();
    ASSERT_NE(m_Set, nullptr);
    m_Manager->ResetScene(0, 1);
    for (Texture* t : {&m_Shared, &m_OwnA, &m_Other})
      t->m_streaming[zev::TextureRegistry::kStreamA] = t->m_streaming[zev::TextureRegistry::kStreamB] = 1;
  }
  void TearDown() override {
    for (auto& instance : m_Instances) {
      Place(instance.get(), false);
      // The slot textures are the test's: the instance must not release them.
      for (uint32_t i = 0; i < instance->GetTextureBindingCount(); ++i)
        instance->GetTextureBinding(i)->mp_Texture = nullptr;
    }
    m_Instances.clear();
    for (MaterialList* list : m_Lists) list->Release();
    VisibilityFixture::TearDown();
  }
  // An instance whose one material reports the texture; with a slot
  // texture when given. Its unit box's nearest face is `distance` from the
  // origin along x.
  VisualInstance* Instance(Texture* material, Texture* slot, float distance) {
    auto* list = new MaterialList;
    m_Lists.push_back(list);
    EXPECT_TRUE(list->Resize(1));
    auto* probe = static_cast<zevmattest::ProbeMaterial*>(zevmattest::g_ProbeTemplate.Create());
    probe->collected = material;
    EXPECT_TRUE(list->entries[0]->AppendLayer(probe));
    m_Instances.push_back(std::make_unique<VisualInstance>());
    VisualInstance* instance = m_Instances.back().get();
    instance->m_Matrix.SetIdentity();
    instance->SetMaterialList(list);
    if (slot) {
      EXPECT_TRUE(instance->ResizeTextureBindings(1));
      instance->GetTextureBinding(0)->mp_Texture = slot;
    }
    MoveTo(instance, distance);
    Place(instance, true);
    return instance;
  }
  void MoveTo(VisualInstance* instance, float distance) {
    instance->SetOwnBounds(Vector3(distance, -0.5f, -0.5f), Vector3(distance + 1, 0.5f, 0.5f));
  }
  // Into the root cell, or out of every cell.
  void Place(VisualInstance* instance, bool in) {
    const uint16_t root = 0;
    m_Renderer->Lock();
    m_Manager->UpdateObject(instance, in ? &root : nullptr, in ? 1 : 0);
    m_Renderer->Unlock();
  }
  void Update() {
    m_Renderer->Lock();
    m_Set->Update(Vector3(0, 0, 0));
    m_Renderer->Unlock();
  }
  bool IsMember(const VisualInstance* instance) const {
    for (uint32_t i = 0; i < m_Set->GetMemberCount(); ++i)
      if (m_Set->GetMember(i) == instance) return true;
    return false;
  }

  ProximityStreamingSet* m_Set = nullptr;
  Texture m_Shared, m_OwnA, m_Other;
  std::vector<MaterialList*> m_Lists;
  std::vector<std::unique_ptr<VisualInstance>> m_Instances;
};

TEST_F(ProximityStreaming, MembershipHoldsBetweenFiveAndSixUnits) {
  VisualInstance* slotted = Instance(&m_Shared, &m_OwnA, 4.0f);
  VisualInstance* outside = Instance(&m_Other, nullptr, 5.5f);
  Update();
  EXPECT_TRUE(IsMember(slotted));
  EXPECT_FALSE(IsMember(outside)) << "at 5.5 without having been inside";
  EXPECT_EQ(m_Shared.m_visibilityRefs, 1u);
  EXPECT_EQ(m_OwnA.m_visibilityRefs, 1u);
  EXPECT_EQ(m_Other.m_visibilityRefs, 0u);
  EXPECT_NE(slotted->mu32_OwnerFlags & ProximityStreamingSet::kOwnRequested, 0u);

  struct Step {
    float distance;
    bool member;
    uint16_t refs;
  };
  // A member keeps its textures at 5.5 and releases them beyond 6.
  for (const Step& step : {Step{5.5f, true, 1}, Step{5.5f, true, 1}, Step{6.5f, false, 0}, Step{3.0f, true, 1}}) {
    MoveTo(slotted, step.distance);
    Update();
    EXPECT_EQ(IsMember(slotted), step.member) << step.distance;
    EXPECT_EQ(m_Shared.m_visibilityRefs, step.refs) << step.distance;
    EXPECT_EQ(m_OwnA.m_visibilityRefs, step.refs) << step.distance;
  }
  // An instance without texture slots only ever moves its material's.
  MoveTo(outside, 2.0f);
  Update();
  EXPECT_TRUE(IsMember(outside));
  EXPECT_EQ(m_Other.m_visibilityRefs, 1u);
  EXPECT_EQ(m_OwnA.m_visibilityRefs, 1u);
  MoveTo(outside, 9.0f);
  Update();
  EXPECT_EQ(m_Other.m_visibilityRefs, 0u);
  EXPECT_EQ(m_OwnA.m_visibilityRefs, 1u);
}

TEST_F(ProximityStreaming, ASharedTextureIsDroppedAfterTheLastRelease) {
  VisualInstance* first = Instance(&m_Shared, nullptr, 1.0f);
  VisualInstance* second = Instance(&m_Shared, nullptr, 2.0f);
  Update();
  EXPECT_EQ(m_Set->GetMemberCount(), 2u);
  EXPECT_EQ(m_Shared.m_visibilityRefs, 2u) << "requested twice (the first request makes it resident)";
  MoveTo(first, 20.0f);
  Update();
  EXPECT_EQ(m_Shared.m_visibilityRefs, 1u) << "still held by the second";
  MoveTo(second, 20.0f);
  Update();
  EXPECT_EQ(m_Shared.m_visibilityRefs, 0u);
  EXPECT_EQ(m_Set->GetMemberCount(), 0u);
}

TEST_F(ProximityStreaming, LeavingEveryCellLeavesTheSet) {
  VisualInstance* member = Instance(&m_Shared, &m_OwnA, 1.0f);
  VisualInstance* stranger = Instance(&m_Other, nullptr, 30.0f);
  Update();
  ASSERT_TRUE(IsMember(member));
  // Removing a non-member changes nothing.
  Place(stranger, false);
  EXPECT_EQ(m_Set->GetMemberCount(), 1u);
  EXPECT_EQ(m_Shared.m_visibilityRefs, 1u);
  EXPECT_EQ(m_Other.m_visibilityRefs, 0u);
  Place(member, false);
  EXPECT_EQ(m_Set->GetMemberCount(), 0u);
  EXPECT_EQ(m_Shared.m_visibilityRefs, 0u);
  EXPECT_EQ(m_OwnA.m_visibilityRefs, 0u);
  EXPECT_EQ(member->mu32_OwnerFlags & (ProximityStreamingSet::kMarkA | ProximityStreamingSet::kMarkB), 0u);
}

}  // namespace
