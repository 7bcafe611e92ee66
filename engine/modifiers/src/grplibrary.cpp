// GRP_: a group's members read, switched on and off, and carried rigidly
// when the owner moves, turns or is re-placed. A member that follows a
// father inside the group (directly, or through the owners of nested
// groups) is left to its father, so it moves once.
#include <cmath>
#include <vector>

#include "kernel/math/transform.h"
#include "mdfscript.h"
#include "modifiers/modifier_grpkind.h"
#include "world/gao.h"
#include "world/gaolist.h"
#include "world/modifierkindregistry.h"

ModifierKindFactory& Modifier_GRPKind::Factory() {
  static ModifierKindFactoryOf<Modifier_GRPKind> factory;
  return factory;
}

namespace grplib {
namespace {

using mth::Matrix44;
using mth::Vector3;
using script::Word;

Modifier_GRP* GroupOf(Modifier* modifier) { return Modifier::As<Modifier_GRP>(modifier); }

Gao* OwnerOf(Modifier* modifier) {
  Modifier_GRP* group = GroupOf(modifier);
  return group != nullptr ? group->GetOwnerGao() : nullptr;
}

// The object belongs to the group, directly or as a member of a group
// whose owner belongs to it, and so on up the owners.
bool BelongsTo(const Gao* object, const Modifier_GRP* group) {
  const Modifier* g = object->mp_GroupFather;
  for (int depth = 0; g != nullptr && depth < 64; ++depth) {
    if (g == group) return true;
    const Gao* owner = g->GetOwnerGao();
    g = owner != nullptr ? owner->mp_GroupFather : nullptr;
  }
  return false;
}

bool IsMovedWithGroupAncestor(const Modifier_GRP* group, const Gao* member) {
  const Gao* father = member->GetFather();
  for (int depth = 0; father != nullptr && depth < 256; ++depth, father = father->GetFather())
    if (BelongsTo(father, group)) return true;
  return false;
}

// The members the owner functions carry: none with a shared list.
std::vector<Gao*> MovedMembers(Modifier_GRP* group) {
  std::vector<Gao*> out;
  if (group->mp_SharedData != nullptr) return out;
  std::vector<Gao*> collected;
  Modifier_GRP::CollectMembers(group, collected);
  for (Gao* member : collected)
    if (member != nullptr && !IsMovedWithGroupAncestor(group, member)) out.push_back(member);
  return out;
}

// Each carried member's global transform followed by a, then b.
void CarryMembers(Modifier_GRP* group, const Transform& a, const Transform& b) {
  for (Gao* member : MovedMembers(group)) {
    Transform step, placed;
    step.SetProduct(member->GetGlobalMatrix(), a);
    placed.SetProduct(step, b);
    member->SetGlobalMatrix(placed, true, true);
  }
}

// The rotation whose rows `first` and `second` name the given directions
// (0 X, 1 Y, 2 Z), the third completing it; parallel or zero directions
// are nudged so that the result is still a rotation.
Matrix44 Basis(int first, int second, const Vector3& a, const Vector3& b) {
  Matrix44 m;
  m.SetIdentity();
  const int third = 3 - first - second;
  Vector3 r[3];
  r[first] = a.Normalized();
  r[second] = b.Normalized();
  auto cross = [&](int i) {
    // Right-handed: X = Y x Z, Y = Z x X, Z = X x Y.
    return r[(i + 1) % 3].Cross(r[(i + 2) % 3]);
  };
  r[third] = cross(third);
  if (std::fabs(r[third].x) < 1e-7f && std::fabs(r[third].y) < 1e-7f && std::fabs(r[third].z) < 1e-7f) {
    if (third == 0)
      r[second].x += 1.0f;
    else
      r[second].y += 1.0f;
    r[third] = cross(third);
  }
  r[third] = r[third].Normalized();
  r[second] = cross(second);
  for (int i = 0; i < 3; ++i) m.SetRow3(i, r[i]);
  return m;
}

// The owner turned to the basis; the carried members turn with it.
void TurnOwner(Modifier* modifier, int first, int second, const Vector3& a, const Vector3& b) {
  Modifier_GRP* group = GroupOf(modifier);
  Gao* owner = OwnerOf(modifier);
  if (owner == nullptr) return;
  Transform inverse;
  inverse.SetInverse(owner->GetGlobalMatrix());
  owner->SetGlobalRotation(Basis(first, second, a, b), true, true);
  const Transform turned = owner->GetGlobalMatrix();
  CarryMembers(group, inverse, turned);
}

Vector3 OwnerAxis(Modifier* modifier, int row) {
  Gao* owner = OwnerOf(modifier);
  return owner != nullptr ? owner->GetGlobalMatrix().m_RotationMatrix.GetRow3(row) : Vector3(0, 0, 0);
}

}  // namespace
}  // namespace grplib

using namespace grplib;

Word GRP_ObjGetByRank(Modifier* modifier, int32_t rank) {
  Modifier_GRP* group = GroupOf(modifier);
  return group != nullptr && rank >= 0 ? script::ToWord(group->GetMember(static_cast<uint32_t>(rank))) : 0;
}

int32_t GRP_ObjGetCount(Modifier* modifier) {
  Modifier_GRP* group = GroupOf(modifier);
  return group != nullptr ? static_cast<int32_t>(group->GetMemberCount()) : 0;
}

// A shared list's objects switch one by one; own members follow the owner
// through their group link, so the owner's wish switches them all.
void GRP_ApplySet(Modifier* modifier, int32_t on) {
  Modifier_GRP* group = GroupOf(modifier);
  if (group == nullptr) return;
  const bool wanted = on != 0;
  if (group->mp_SharedData != nullptr) {
    for (uint32_t i = 0; i < group->GetMemberCount(); ++i)
      if (Gao* m = group->GetMember(i); m != nullptr && ((m->mu32_ControlFlags & Gao::kCtrlApplyWanted) != 0) != wanted)
        m->SetApplyWanted(wanted);
    return;
  }
  if (Gao* owner = group->GetOwnerGao(); owner != nullptr && !group->m_Members.empty()) owner->SetApplyWanted(wanted);
}

void GRP_RenderSet(Modifier* modifier, int32_t on) {
  Modifier_GRP* group = GroupOf(modifier);
  if (group == nullptr) return;
  const bool wanted = on != 0;
  if (group->mp_SharedData != nullptr) {
    for (uint32_t i = 0; i < group->GetMemberCount(); ++i)
      if (Gao* m = group->GetMember(i);
          m != nullptr && ((m->mu32_ControlFlags & Gao::kCtrlRenderWanted) != 0) != wanted)
        m->SetRenderWanted(wanted);
    return;
  }
  Gao* owner = group->GetOwnerGao();
  if (owner == nullptr || group->m_Members.empty()) return;
  auto wish = [wanted](Gao* o) {
    o->mu32_ControlFlags = wanted ? (o->mu32_ControlFlags | Gao::kCtrlRenderWanted)
                                  : (o->mu32_ControlFlags & ~Gao::kCtrlRenderWanted);
  };
  wish(owner);
  for (Gao* member : group->m_Members)
    if (member != nullptr) wish(member);
  owner->RefreshRenderState();
}

void GRP_OwnerPosSet(Modifier* modifier, const Vector3& position) {
  Modifier_GRP* group = GroupOf(modifier);
  Gao* owner = OwnerOf(modifier);
  if (owner == nullptr) return;
  const Vector3 offset = position - owner->GetGlobalPos();
  for (Gao* member : MovedMembers(group)) {
    Transform moved = member->GetGlobalMatrix();
    moved.m_Translation = moved.m_Translation + offset;
    member->SetGlobalMatrix(moved, true, true);
  }
  owner->SetGlobalPos(position, true, true);
}

Vector3 GRP_OwnerPosGet(Modifier* modifier) {
  Gao* owner = OwnerOf(modifier);
  return owner != nullptr ? owner->GetGlobalPos() : Vector3(0, 0, 0);
}

void GRP_HorizonSet(Modifier* m, const Vector3& horizon, const Vector3& banking) { TurnOwner(m, 0, 2, horizon, banking); }
void GRP_SightSet(Modifier* m, const Vector3& sight, const Vector3& banking) { TurnOwner(m, 1, 2, sight, banking); }
void GRP_BankingSet(Modifier* m, const Vector3& banking, const Vector3& sight) { TurnOwner(m, 2, 1, banking, sight); }
Vector3 GRP_HorizonGet(Modifier* m) { return OwnerAxis(m, 0); }
Vector3 GRP_SightGet(Modifier* m) { return OwnerAxis(m, 1); }
Vector3 GRP_BankingGet(Modifier* m) { return OwnerAxis(m, 2); }

// Copied members only. Each leaves the group before its destroy request,
// so that the world's deferred destruction takes it (a member of a group
// is otherwise left to its owner, which no longer lists it).
void GRP_DuplicateDestroy(Modifier* modifier) {
  Modifier_GRP* group = GroupOf(modifier);
  if (group == nullptr || group->mp_SharedData != nullptr || group->mu32_DuplicateMembers == 0) return;
  std::vector<Gao*> members;
  members.swap(group->m_Members);
  for (Gao* member : members) {
    if (member == nullptr) continue;
    if (member->mp_GroupFather == group) member->mp_GroupFather = nullptr;
    member->RequestDestroyWithDelay(1);
  }
  group->m_Members.reserve(members.capacity());
}

void GRP_Extract(Modifier* modifier, Word word) {
  Modifier_GRP* group = GroupOf(modifier);
  Gao* object = script::FromWordAs<Gao>(word);
  if (group == nullptr || object == nullptr || object->mp_GroupFather != group || group->mp_SharedData != nullptr ||
      group->mu32_DuplicateMembers == 0)
    return;
  auto& members = group->m_Members;
  for (size_t i = 0; i < members.size();) {
    if (members[i] == object) {
      members[i] = members.back();
      members.pop_back();
    } else {
      ++i;
    }
  }
  object->mp_GroupFather = nullptr;
}

void GRP_OwnerRejoinAndOrient(Modifier* modifier, Word word) {
  Modifier_GRP* group = GroupOf(modifier);
  Gao* owner = OwnerOf(modifier);
  Gao* target = script::FromWordAs<Gao>(word);
  if (owner == nullptr || target == nullptr) return;
  Transform inverse;
  inverse.SetInverse(owner->GetGlobalMatrix());
  const Transform destination = target->GetGlobalMatrix();
  CarryMembers(group, inverse, destination);
  owner->SetGlobalMatrix(destination, true, true);
}

// The owner of the group the call's current object belongs to.
Word OBJ_GRPOwnerGet() {
  Gao* object = SCR_TakeCurrentObject();
  const Modifier* group = object != nullptr ? object->mp_GroupFather : nullptr;
  return group != nullptr ? script::ToWord(group->GetOwnerGao()) : 0;
}

// Members back in their initial arrangement around the owner's current
// place; the owner stays.
void GRP_OwnerChildMoveToInit(Modifier* modifier) {
  Modifier_GRP* group = GroupOf(modifier);
  Gao* owner = OwnerOf(modifier);
  if (owner == nullptr) return;
  Transform inverse;
  inverse.SetInverse(owner->GetInitMatrix());
  const Transform now = owner->GetGlobalMatrix();
  for (Gao* member : MovedMembers(group)) {
    Transform step, placed;
    step.SetProduct(member->GetInitMatrix(), inverse);
    placed.SetProduct(step, now);
    member->SetGlobalMatrix(placed, true, true);
  }
}

namespace grplib {
namespace {

using mdfscript::Function;

const mdfscript::Row kGrpRows[] = {
    Function<&GRP_ObjGetByRank>(1, "GRP_ObjGetByRank"),
    Function<&GRP_ObjGetCount>(2, "GRP_ObjGetCount"),
    Function<&GRP_ApplySet>(3, "GRP_ApplySet"),
    Function<&GRP_RenderSet>(4, "GRP_RenderSet"),
    Function<&GRP_OwnerPosSet>(5, "GRP_OwnerPosSet"),
    Function<&GRP_OwnerPosGet>(6, "GRP_OwnerPosGet"),
    Function<&GRP_HorizonSet>(7, "GRP_HorizonSet"),
    Function<&GRP_SightSet>(8, "GRP_SightSet"),
    Function<&GRP_BankingSet>(9, "GRP_BankingSet"),
    Function<&GRP_HorizonGet>(10, "GRP_HorizonGet"),
    Function<&GRP_SightGet>(11, "GRP_SightGet"),
    Function<&GRP_BankingGet>(12, "GRP_BankingGet"),
    Function<&GRP_DuplicateDestroy>(14, "GRP_DuplicateDestroy"),
    Function<&GRP_Extract>(15, "GRP_Extract"),
    Function<&GRP_OwnerRejoinAndOrient>(16, "GRP_OwnerRejoinAndOrient"),
    Function<&OBJ_GRPOwnerGet>(17, "OBJ_GRPOwnerGet"),
    Function<&GRP_OwnerChildMoveToInit>(18, "GRP_OwnerChildMoveToInit"),
};

}  // namespace
}  // namespace grplib

void Modifier_GRPKind::RegisterAILibrary() { mdfscript::RegisterRows(grplib::kGrpRows, kKind); }
