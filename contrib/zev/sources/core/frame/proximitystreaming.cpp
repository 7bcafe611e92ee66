/*
 * Keeps texture visibility references in step with which visual instances are near the camera.
 * Each update gathers candidates through the visibility manager, marks those that belong this
 * frame, and compares that mark with last frame's to find arrivals and departures. The marks live
 * in the instances' owner flags and must agree with the member list, which is rebuilt at each
 * update. Removal undoes both for a single instance outside that cycle.
 */
#include "core/frame/proximitystreaming.h"

#include "core/base/texture.h"
#include "core/frame/visibilitymanager.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

// The visual instances a proximity query reports, in order.
class NearInstances final : public visibility::ObjectQuery {
 public:
  NearInstances() : ObjectQuery(0xffffffffu) {}
  ~NearInstances() override { m_Found.Free(); }
  void Report(ViewOwner* owner) override {
    // The kind check is what makes the downcast below valid; owners of other kinds are ignored.
    if (owner->mu8_Kind != ViewOwner::kKindVisualInstance) return;
    if (VisualInstance** slot = m_Found.Append()) *slot = static_cast<VisualInstance*>(owner);
  }
  GrowArray<VisualInstance*> m_Found;
};

bool Holds(const GrowArray<VisualInstance*>& list, const VisualInstance* instance) {
  for (uint32_t i = 0; i < list.Count(); ++i)
    if (list.mp_Items[i] == instance) return true;
  return false;
}

void Add(GrowArray<VisualInstance*>& list, VisualInstance* instance) {
  if (VisualInstance** slot = list.Append()) *slot = instance;
}

}  // namespace

void ProximityStreamingSet::ChangeSlots(VisualInstance& instance, bool request) {
  for (uint32_t i = 0; i < instance.GetTextureBindingCount(); ++i)
    if (TextureBinding* binding = instance.GetTextureBinding(i))
      if (binding->mp_Texture) binding->mp_Texture->ChangeVisibilityRef(request);
}

// Despite the name it works both ways: request true adds references, false drops them. A release
// touches the instance's own slots only if kOwnRequested shows they were requested, so adds and
// drops stay paired.
void ProximityStreamingSet::ReleaseInstance(VisualInstance& instance, bool request) {
  if (const MaterialList* list = instance.EffectiveMaterialList())
    for (uint32_t m = 0; m < list->entryCount; ++m)
      for (uint32_t n = 0, count = instance.CountMaterialTextures(m); n < count; ++n)
        if (auto* texture = static_cast<Texture*>(instance.GetMaterialTexture(m, n)))
          texture->ChangeVisibilityRef(request);
  if (instance.GetTextureBindingCount() && (request || (instance.mu32_OwnerFlags & kOwnRequested)))
    ChangeSlots(instance, request);
  if (request) instance.mu32_OwnerFlags |= kOwnRequested;
}

void ProximityStreamingSet::Update(const mth::Vector3& camera) {
  const uint32_t old = mu32_Mark;
  // The two bits swap roles, so last frame's membership stays readable under the old bit while
  // this frame's is written under the new one.
  mu32_Mark = old == kMarkA ? kMarkB : kMarkA;
  const uint32_t now = mu32_Mark;

  NearInstances candidates;
  if (Zev_VisibilityManager* manager = GetVisibilityManager())
    manager->FindObjectsNear(SphereBounds{camera, kLeaveRadius}, &candidates, m_Filter, sizeof(m_Filter));
  GrowArray<VisualInstance*> nearList, entering, leaving;
  const SphereBounds enter{camera, kEnterRadius};
  for (uint32_t i = 0; i < candidates.m_Found.Count(); ++i) {
    VisualInstance* instance = candidates.m_Found[i];
    // With bounds 5.5 units away the enter test fails, so a member stays through its old mark
    // while a newcomer is not admitted. An instance without a volume cannot enter.
    if (instance->mp_Volume && instance->mp_Volume->OverlapsSphere(instance->m_Matrix, enter)) {
      instance->mu32_OwnerFlags |= now;
      Add(nearList, instance);
    } else if (instance->mu32_OwnerFlags & old) {
      instance->mu32_OwnerFlags |= now;  // between the two radii: kept
    }
  }
  // Must run before the member loop, which clears the old bits this test reads.
  for (uint32_t i = 0; i < nearList.Count(); ++i)
    if (!(nearList[i]->mu32_OwnerFlags & old)) Add(entering, nearList[i]);
  for (uint32_t i = 0; i < m_Members.Count(); ++i) {
    VisualInstance* member = m_Members[i];
    if (member->mu32_OwnerFlags & now) {
      // Covers a member whose own texture slots appeared after it entered.
      if (member->GetTextureBindingCount() && !(member->mu32_OwnerFlags & kOwnRequested)) {
        ChangeSlots(*member, true);
        member->mu32_OwnerFlags |= kOwnRequested;
      }
    } else {
      Add(leaving, member);
    }
    member->mu32_OwnerFlags &= ~old;
  }
  m_Members.mu32_Count = 0;
  for (uint32_t i = 0; i < candidates.m_Found.Count(); ++i)
    if ((candidates.m_Found[i]->mu32_OwnerFlags & now) && !Holds(m_Members, candidates.m_Found[i]))
      Add(m_Members, candidates.m_Found[i]);
  // Requests go before releases, so a texture shared by an arriving and a departing instance gains
  // its new reference before losing the old one.
  for (uint32_t i = 0; i < entering.Count(); ++i) ReleaseInstance(*entering[i], true);
  for (uint32_t i = 0; i < leaving.Count(); ++i) ReleaseInstance(*leaving[i], false);
  nearList.Free();
  entering.Free();
  leaving.Free();
}

void ProximityStreamingSet::Remove(ViewOwner* owner) {
  if (!owner || owner->mu8_Kind != ViewOwner::kKindVisualInstance) return;
  auto* instance = static_cast<VisualInstance*>(owner);
  for (uint32_t i = 0; i < m_Members.Count(); ++i)
    if (m_Members[i] == instance) {
      ReleaseInstance(*instance, false);
      // With both marks cleared, the next update that finds it within the enter radius treats it
      // as an arrival and requests its textures again.
      instance->mu32_OwnerFlags &= ~(kMarkA | kMarkB);
      m_Members.Remove(i);
      return;
    }
}

}  // namespace zev
