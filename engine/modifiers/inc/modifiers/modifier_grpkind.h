#pragma once
// The group kind (kind 4) with its script library GRP_ (and
// OBJ_GRPOwnerGet): the world's group modifier, whose members follow the
// owner when the library moves, turns or re-places it.
#include <cstdint>

#include "kernel/math/vector.h"
#include "script/scriptword.h"
#include "world/group.h"

class ModifierKindFactory;

class Modifier_GRPKind final : public Modifier_GRP {
 public:
  static ModifierKindFactory& Factory();
  void RegisterAILibrary() override;
};

// The library's entries (the group modifier of the call first; any other
// modifier, or none, does nothing and answers 0).
script::Word GRP_ObjGetByRank(Modifier* group, int32_t rank);
int32_t GRP_ObjGetCount(Modifier* group);
void GRP_ApplySet(Modifier* group, int32_t on);
void GRP_RenderSet(Modifier* group, int32_t on);
void GRP_OwnerPosSet(Modifier* group, const mth::Vector3& position);
mth::Vector3 GRP_OwnerPosGet(Modifier* group);
void GRP_HorizonSet(Modifier* group, const mth::Vector3& horizon, const mth::Vector3& banking);
void GRP_SightSet(Modifier* group, const mth::Vector3& sight, const mth::Vector3& banking);
void GRP_BankingSet(Modifier* group, const mth::Vector3& banking, const mth::Vector3& sight);
mth::Vector3 GRP_HorizonGet(Modifier* group);
mth::Vector3 GRP_SightGet(Modifier* group);
mth::Vector3 GRP_BankingGet(Modifier* group);
void GRP_DuplicateDestroy(Modifier* group);
void GRP_Extract(Modifier* group, script::Word object);
void GRP_OwnerRejoinAndOrient(Modifier* group, script::Word target);
script::Word OBJ_GRPOwnerGet();
void GRP_OwnerChildMoveToInit(Modifier* group);
