#pragma once
// What the two halves of the ACT_ library share: the receiver, the nodes
// and items scripts name, and script words of trees and nodes.
#include <cstdint>

#include "animation/actionnodes.h"
#include "animation/modifier_act.h"
#include "script/scriptword.h"

namespace anim::actlib {

inline Modifier_ACT* Receiver(Modifier* m) { return Modifier::As<Modifier_ACT>(m); }

// The tree functions serve both owners of a tree: an Actions modifier
// takes the tree its argument names, a state modifier always its own tree
// whatever the argument. Null for any other receiver.
ActionTree* ReceiverTree(Modifier* m, int64_t tree);
inline bool HoldsTree(Modifier* m) { return ReceiverTree(m, 0) != nullptr; }

// A live node named by a script word; null for -1, 0 and anything else.
inline ActionTreeNode* NodeArg(int64_t word) {
  if (word == -1 || word == 0) return nullptr;
  return NodeFromAddress(script::FromWord(static_cast<uint32_t>(word)));
}

template <class Kind>
Kind* NodeArgAs(int64_t word) {
  return dynamic_cast<Kind*>(NodeArg(word));
}

inline int64_t WordOf(const void* p) { return static_cast<int64_t>(script::ToWord(p)); }

// The receiver's current action node while it is a live action node.
inline ActionNode* CurrentNode(Modifier_ACT* act) {
  return act ? dynamic_cast<ActionNode*>(NodeFromAddress(act->GetCurrentActionNode())) : nullptr;
}

}  // namespace anim::actlib
