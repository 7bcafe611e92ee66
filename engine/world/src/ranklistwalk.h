#pragma once
// The walk shared by the object pass and the render pass: every list of
// rank order, each object reached once per pass (its unvisited bit clear
// and its parity bit equal to the pass's), group owners and fathers before
// the object itself. visit(object, wentUp) returns true when the position
// must be examined again (a walk went up, or the object's rank changed).
#include "world/gao.h"
#include "world/modifier.h"
#include "kernel/container/ptrarray.h"

template <class Visit>
void WalkRankLists(PtrArray<Gao>* lists, uint32_t listCount, uint32_t unvisitedBit, uint32_t parityBit,
                   bool parity, Visit visit) {
  const uint32_t parityValue = parity ? parityBit : 0;
  auto unvisited = [=](const Gao* o) {
    return (o->mu32_StateFlags & unvisitedBit) || (o->mu32_StateFlags & parityBit) != parityValue;
  };
  for (uint32_t rank = 0; rank < listCount; ++rank) {
    PtrArray<Gao>& list = lists[rank];
    uint32_t i = 0;
    while (i < list.GetCount()) {
      Gao* o = list[i];
      if (!unvisited(o)) {
        ++i;
        continue;
      }
      bool wentUp = false;
      while (o->mp_GroupFather) {
        Gao* owner = o->mp_GroupFather->GetOwnerGao();
        if (!owner || !unvisited(owner)) break;
        o = owner;
        wentUp = true;
      }
      for (Gao* f = o->GetFather(); f && unvisited(f) && f->mp_GroupFather == o->mp_GroupFather; f = o->GetFather()) {
        o = f;
        wentUp = true;
      }
      o->mu32_StateFlags = (o->mu32_StateFlags & ~(unvisitedBit | parityBit)) | parityValue;
      if (!visit(o, wentUp)) ++i;
    }
  }
}
