// Group membership, member collection, group bounding boxes and the
// hierarchy order of member lists.
#include "world/group.h"

#include <algorithm>
#include <new>

#include "kernel/math/transform.h"
#include "world/gao.h"
#include "world/world.h"

void BoundingBox::MergeCornersInto(BoundingBox& out, const Transform& t) const {
  mth::Matrix44 m;
  t.GetMatrix(m);
  for (int c = 0; c < 8; ++c) {
    const mth::Vector3 corner((c & 1) ? m_Max.x : m_Min.x, (c & 2) ? m_Max.y : m_Min.y, (c & 4) ? m_Max.z : m_Min.z);
    out.Merge(m.TransformPoint(corner));
  }
}

Modifier_GRP* Modifier_GRP::GroupOf(const Gao* object, uint16_t id) {
  return object ? static_cast<Modifier_GRP*>(object->GetModifierById(kKind, id)) : nullptr;
}

void Modifier_GRP::AddMember(Modifier_GRP* group, Gao* object, int32_t position) {
  if (!group || !object) return;
  // The object joins as the topmost head of its own chain of groups.
  Gao* head = object;
  for (Modifier* father = object->mp_GroupFather; father;) {
    if (father == group) return;
    Gao* owner = father->GetOwnerGao();
    if (!owner) break;
    head = owner;
    father = owner->mp_GroupFather;
  }
  // The head must not hold the group itself, directly or through nested
  // groups: the membership would become a cycle.
  for (Gao* o = group->GetOwnerGao(); o;) {
    if (o == head) return;
    o = o->mp_GroupFather ? o->mp_GroupFather->GetOwnerGao() : nullptr;
  }
  auto& members = group->m_Members;
  if (std::find(members.begin(), members.end(), head) != members.end()) return;
  if (position < 0 || static_cast<size_t>(position) >= members.size())
    members.push_back(head);
  else
    members.insert(members.begin() + position, head);
  head->mp_GroupFather = group;
  if (World* w = static_cast<World*>(head->mp_World)) w->RemoveObject(head);
}

void Modifier_GRP::CollectMembers(Modifier_GRP* group, std::vector<Gao*>& out) {
  if (!group) return;
  for (Gao* member : group->m_Members) {
    out.push_back(member);
    for (uint16_t id = 0;; ++id) {
      Modifier_GRP* inner = GroupOf(member, id);
      if (!inner) break;
      if (inner != group && inner->HasOwnMembers()) CollectMembers(inner, out);
    }
  }
}

void Gao::CollectGroupMembers(std::vector<Gao*>& out, uint32_t mode) {
  for (uint16_t id = 0;; ++id) {
    Modifier_GRP* group = Modifier_GRP::GroupOf(this, id);
    if (!group) break;
    for (Gao* member : group->m_Members) {
      if (!member || member == this) continue;
      if (mode & 1) {
        if (member->mu32_StateFlags & kStateQueuedNew) continue;
        member->mu32_StateFlags |= kStateQueuedNew;
      } else if (mode & 2) {
        if (member->mu32_StateFlags & kStateCollected) continue;
        member->mu32_StateFlags |= kStateCollected;
      }
      out.push_back(member);
      member->CollectGroupMembers(out, mode);
    }
  }
}

bool Gao::HasGroupMembers() const {
  if (mp_GroupFather) return true;
  for (uint16_t id = 0;; ++id) {
    Modifier_GRP* group = Modifier_GRP::GroupOf(this, id);
    if (!group) return false;
    if (group->HasOwnMembers()) return true;
  }
}

namespace {

// Merges the box each modifier gives (get returns false for none); the
// number of modifiers that gave one.
template <class Get>
uint32_t MergeModifierBoxes(const Gao& object, BoundingBox* box, Get get) {
  box->SetEmpty();
  uint32_t found = 0;
  for (uint32_t i = 0; i < object.GetModifierCount(); ++i) {
    Modifier* m = object.GetModifierAt(i);
    BoundingBox part;
    part.SetEmpty();
    if (m && get(m, &part)) {
      box->Merge(part);
      ++found;
    }
  }
  return found;
}

void SetCenteredBox(BoundingBox* box, const mth::Vector3& center, float half) {
  box->m_Min = center - mth::Vector3(half, half, half);
  box->m_Max = center + mth::Vector3(half, half, half);
}

}  // namespace

bool Gao::GetBoundingBox(BoundingBox* box) {
  if (!MergeModifierBoxes(*this, box, [](Modifier* m, BoundingBox* part) { return m->GetBoundingBox(part); }))
    SetCenteredBox(box, mth::Vector3(), 0.2f);
  box->m_Center = (box->m_Min + box->m_Max) * 0.5f;
  return true;
}

bool Gao::GetWorldBoundingBox(BoundingBox* box, uint32_t option) {
  if (!MergeModifierBoxes(*this, box,
                          [option](Modifier* m, BoundingBox* part) { return m->GetWorldBoundingBox(part, option); }))
    SetCenteredBox(box, GetGlobalPos(), 0.1f);
  box->m_Center = (box->m_Min + box->m_Max) * 0.5f;
  return true;
}

bool Gao::GetGroupBoundingBox(BoundingBox* box) {
  if (mp_GroupFather || !HasGroupMembers()) return GetBoundingBox(box);
  std::vector<Gao*> members;
  CollectGroupMembers(members, 0);
  Transform inverse;
  inverse.SetInverse(GetGlobalMatrix());
  box->SetEmpty();
  for (Gao* member : members) {
    BoundingBox own;
    member->GetGroupBoundingBox(&own);
    Transform toHead;
    toHead.SetProduct(member->GetGlobalMatrix(), inverse);
    own.MergeCornersInto(*box, toHead);
  }
  box->m_Center = (box->m_Min + box->m_Max) * 0.5f;
  return !members.empty();
}

bool Gao::GetObjectsBoxRelative(Gao* const* objects, uint32_t count, BoundingBox* box, uint32_t option,
                                Gao* reference) {
  box->SetEmpty();
  const mth::Vector3 origin = reference ? reference->GetGlobalPos() : mth::Vector3();
  bool any = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!objects[i]) continue;
    BoundingBox b;
    objects[i]->GetWorldBoundingBox(&b, option);
    box->Merge(b.m_Min - origin);
    box->Merge(b.m_Max - origin);
    any = true;
  }
  box->m_Center = (box->m_Min + box->m_Max) * 0.5f;
  return any;
}

uint32_t MemberOrder::SortByHierarchy() {
  const size_t total = m_Objects.size();
  if (total == 0) return 0;
  auto listed = [this](const Gao* o) { return std::find(m_Objects.begin(), m_Objects.end(), o) != m_Objects.end(); };
  std::vector<Gao*> objects;
  std::vector<uint16_t> values;
  auto placed = [&objects](const Gao* o) { return std::find(objects.begin(), objects.end(), o) != objects.end(); };
  size_t i = 0;
  // Each round places one entry, drops one, or jumps towards an unplaced
  // father; jumps follow initial-father links, which are acyclic, so the
  // walk ends.
  size_t guard = total * (total + 2) * 4 + 16;
  while (objects.size() < m_Objects.size() && guard-- > 0) {
    if (i >= m_Objects.size()) i = 0;
    Gao* o = m_Objects[i];
    if (placed(o)) {
      ++i;
      continue;
    }
    Gao* father = o->GetInitFather();
    if (father && !listed(father)) {
      m_Objects[i] = m_Objects.back();
      m_Values[i] = m_Values.back();
      m_Objects.pop_back();
      m_Values.pop_back();
      continue;
    }
    if (father && m_Values[i] == 0) {
      o->RemoveHierarchyLink(true, true);
      continue;
    }
    if (father && !placed(father)) {
      i = static_cast<size_t>(std::find(m_Objects.begin(), m_Objects.end(), father) - m_Objects.begin());
      continue;
    }
    objects.push_back(o);
    values.push_back(m_Values[i]);
    ++i;
  }
  m_Objects = std::move(objects);
  m_Values = std::move(values);
  return static_cast<uint32_t>(m_Objects.size());
}

bool World::AddObject(Gao* object) {
  if (!object) return false;
  Gao** grown = new (std::nothrow) Gao*[mu32_ObjectCount + 1];
  if (!grown) return false;
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i) grown[i] = mpp_Objects[i];
  grown[mu32_ObjectCount++] = object;
  delete[] mpp_Objects;
  mpp_Objects = grown;
  return true;
}

void World::RemoveObject(Gao* object) {
  for (uint32_t i = 0; i < mu32_ObjectCount; ++i)
    if (mpp_Objects[i] == object) {
      for (uint32_t j = i + 1; j < mu32_ObjectCount; ++j) mpp_Objects[j - 1] = mpp_Objects[j];
      --mu32_ObjectCount;
      return;
    }
}
