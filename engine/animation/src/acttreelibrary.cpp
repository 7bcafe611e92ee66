// The ACT_ functions on trees, nodes, tree variables and the interfaces of
// native libraries.
#include <algorithm>
#include <cstring>

#include "actlibraryinternal.h"
#include "animation/actlibrary.h"
#include "animation/modifier_state.h"

namespace anim {

using actlib::HoldsTree;
using actlib::NodeArg;
using actlib::NodeArgAs;
using actlib::Receiver;
using actlib::WordOf;

namespace {

// Takes the tree argument exactly as ReceiverTree reads it, so a handle picks the same tree in
// each call that goes through here.
ActionTree* TreeArg(Modifier* m, int64_t tree) { return actlib::ReceiverTree(m, tree); }

// A live node of the receiver's calls (the tree argument is only taken off
// the stack by these).
ActionTreeNode* ReceiverNode(Modifier* m, int64_t node) { return HoldsTree(m) ? NodeArg(node) : nullptr; }

// Null covers two cases at once: no live node behind the handle, or a node of another kind. One
// test in the caller is enough for both.
template <class Kind>
Kind* ReceiverNodeAs(Modifier* m, int64_t node) {
  return HoldsTree(m) ? NodeArgAs<Kind>(node) : nullptr;
}

// A live node that belongs to the tree.
ActionTreeNode* NodeIn(ActionTree* tree, int64_t node) {
  // A live node of some other tree comes back as null, just like a dead handle. The calls that
  // change a tree's structure rely on this to leave foreign nodes alone.
  ActionTreeNode* n = NodeArg(node);
  return tree && n && n->GetTree() == tree ? n : nullptr;
}

// Yields a zero vector when there is no node, so the two getters that use it write their output in
// either case.
mth::Vector3 RowOfMotion(Modifier* m, int64_t node, int row) {
  ActionTreeNode* n = ReceiverNode(m, node);
  return n ? n->GetMotion().GetRow3(row) : mth::Vector3{0.0f, 0.0f, 0.0f};
}

// Keys are cut to their low 32 bits, so a script's -1 and 4294967295 name the same variable. Null
// means either no tree or no such variable.
TreeVariable* VariableOf(Modifier* m, int64_t tree, int64_t key) {
  ActionTree* t = TreeArg(m, tree);
  return t ? t->FindVariable(static_cast<uint32_t>(key)) : nullptr;
}

}  // namespace

// Only a Modifier_ACT looks at the handle. A Modifier_StateMdf has a single tree and returns it
// whatever the handle says; other modifiers have none, and callers must test for null.
ActionTree* actlib::ReceiverTree(Modifier* m, int64_t tree) {
  if (Modifier_ACT* act = Receiver(m)) return act->GetTree(tree);
  if (auto* state = Modifier::As<Modifier_StateMdf>(m)) return &state->GetTree();
  return nullptr;
}

// ---- trees and nodes ----

void ACT_TreeClear(Modifier* m) {
  ActionTree* tree = TreeArg(m, 0);
  if (!tree) return;
  tree->Clear();
  // The modifier keeps its own pointer to a current action node, which must not outlive the nodes
  // that Clear has just removed.
  if (Modifier_ACT* act = Receiver(m)) act->SetCurrentActionNode(nullptr);
}

// Returns the word of the subtree in slot i. The answer is -1 without a node, with i out of range,
// or when the slot is empty or is not an ItemNode, since dynamic_cast gives null for both.
int64_t ACT_TreeGet(Modifier* m, int64_t node, int64_t i) {
  ActionTreeNode* n = ReceiverNode(m, node);
  if (!n || i < 0 || static_cast<uint64_t>(i) >= n->GetSlots().size()) return -1;
  auto* item = dynamic_cast<ItemNode*>(n->GetSlots()[static_cast<size_t>(i)]);
  return item ? WordOf(&item->GetSubTree()) : -1;
}

// Two failure values: -1 when the receiver holds no tree at all, 0 when the tree argument finds
// none or the parent is not a node of that tree.
int64_t ACT_NodeAdd(Modifier* m, int64_t tree, int64_t kind, int64_t parent) {
  if (!HoldsTree(m)) return -1;
  ActionTree* t = TreeArg(m, tree);
  if (!t) return 0;
  ActionTreeNode* p = nullptr;
  // Both 0 and -1 stand for "no parent". Any other value has to be a node of this tree, otherwise
  // nothing is created.
  if (parent != 0 && parent != -1) {
    p = NodeIn(t, parent);
    if (!p) return 0;
  }
  return WordOf(t->CreateNode(static_cast<uint32_t>(kind), p));
}

void ACT_NodeDelete(Modifier* m, int64_t tree, int64_t node) {
  ActionTree* t = TreeArg(m, tree);
  if (ActionTreeNode* n = NodeIn(t, node)) t->DeleteNode(n);
}

void ACT_NodeIdSet(Modifier* m, int64_t tree, int64_t node, int64_t key) {
  ActionTree* t = TreeArg(m, tree);
  if (ActionTreeNode* n = NodeIn(t, node)) t->SetNodeId(n, static_cast<uint32_t>(key));
}

// The result is the tree's id for the key, which FindNode accepts, and not a node handle such as
// ACT_NodeAdd returns.
int64_t ACT_NodeByIdGet(Modifier* m, int64_t tree, int64_t key) {
  ActionTree* t = TreeArg(m, tree);
  return t ? t->FindNodeIdByKey(static_cast<uint32_t>(key)) : -1;
}

void ACT_NodeFlagsSet(Modifier* m, int64_t, int64_t node, int64_t set, int64_t clear) {
  if (ActionTreeNode* n = ReceiverNode(m, node)) n->SetFlags(static_cast<uint32_t>(set), static_cast<uint32_t>(clear));
}

int64_t ACT_NodeFlagsGet(Modifier* m, int64_t, int64_t node) {
  ActionTreeNode* n = ReceiverNode(m, node);
  // The sign is carried over from 32 bits: 0x80000000 reads as -2147483648. Flags with all 32 bits
  // set look the same as the -1 of a missing node.
  return n ? static_cast<int32_t>(n->GetFlags()) : -1;
}

void ACT_NodeRatioSet(Modifier* m, int64_t, int64_t node, float ratio) {
  if (ActionTreeNode* n = ReceiverNode(m, node)) n->SetRatio(ratio);
}

float ACT_NodeRatioGet(Modifier* m, int64_t, int64_t node) {
  ActionTreeNode* n = ReceiverNode(m, node);
  return n ? n->GetRatio() : -1.0f;
}

void ACT_NodeRatioAdd(Modifier* m, int64_t, int64_t node, float step) {
  if (ActionTreeNode* n = ReceiverNode(m, node)) n->AdvanceRatio(step, 0);
}

// Returns how many handles were written, not how many children exist: five children and a capacity
// of 2 give 2.
int64_t ACT_NodeChildrenGet(Modifier* m, int64_t, int64_t node, int64_t* out, int64_t capacity) {
  ActionTreeNode* n = ReceiverNode(m, node);
  if (!n || !out || capacity <= 0) return 0;
  const auto count = static_cast<int64_t>(std::min<uint64_t>(n->GetChildren().size(), static_cast<uint64_t>(capacity)));
  // A script's variables are only four-byte aligned: the 64-bit elements
  // are copied in byte by byte.
  auto* bytes = reinterpret_cast<unsigned char*>(out);
  for (int64_t c = 0; c < count; ++c) {
    // Handles are 32-bit script words, sign-extended to fill the 64-bit element: 0x80000010 is
    // stored as 0xFFFFFFFF80000010.
    const int64_t handle = static_cast<int32_t>(script::ToWord(n->GetChildren()[static_cast<size_t>(c)]));
    std::memcpy(bytes + c * sizeof(handle), &handle, sizeof(handle));
  }
  return count;
}

// The receiver plays no part here: the node handle alone decides, so binding works whatever
// modifier makes the call. The unbind below does the same.
void ACT_NodeVarBind(Modifier*, int64_t, int64_t node, int64_t parameter, int64_t key) {
  if (ActionTreeNode* n = NodeArg(node)) n->BindVariable(static_cast<uint32_t>(parameter), static_cast<uint32_t>(key));
}

void ACT_NodeVarUnbind(Modifier*, int64_t, int64_t node, int64_t parameter) {
  if (ActionTreeNode* n = NodeArg(node)) n->UnbindVariable(static_cast<uint32_t>(parameter));
}

void ACT_NodeMBMoveGet(Modifier* m, int64_t, int64_t node, mth::Vector3* out) { *out = RowOfMotion(m, node, 3); }

void ACT_NodeMBRotGet(Modifier* m, int64_t, int64_t node, mth::Vector3* out) { *out = RowOfMotion(m, node, 1); }

void ACT_NodeActionSet(Modifier* m, int64_t, int64_t node, int64_t a, int64_t flags) {
  auto* n = ReceiverNodeAs<ActionNode>(m, node);
  // The range is tested on the 64-bit value, before the cast. After it, 4294967297 would have
  // become slot 1.
  if (n && a >= 0 && a < static_cast<int64_t>(kActionSlotCount))
    n->SetAction(static_cast<uint32_t>(a), static_cast<uint32_t>(flags));
}

int64_t ACT_NodeActionGet(Modifier* m, int64_t, int64_t node) {
  auto* n = ReceiverNodeAs<ActionNode>(m, node);
  // kNoAction is translated to -1 for the script; ACT_NodeActionNextGet hands it out untranslated.
  return n && n->GetActionIndex() != kNoAction ? n->GetActionIndex() : -1;
}

void ACT_NodeActionNextSet(Modifier* m, int64_t, int64_t node, int64_t a) {
  // Only the low 16 bits are kept, so -1 arrives as 0xFFFF.
  if (auto* n = ReceiverNodeAs<ActionNode>(m, node)) n->SetNextAction(static_cast<uint16_t>(a));
}

void ACT_NodeActionSpeedSet(Modifier* m, int64_t, int64_t node, float speed) {
  // Zero leaves the node's present speed as it is; negative speeds do go through.
  if (speed == 0.0f) return;
  if (auto* n = ReceiverNodeAs<ActionNode>(m, node)) n->SetSpeed(speed);
}

int64_t ACT_NodeActionIsFinished(Modifier*, int64_t, int64_t node) {
  auto* n = NodeArgAs<ActionNode>(node);
  return n ? n->IsFinished() : 0;
}

int64_t ACT_NodeActionIsTransition(Modifier*, int64_t, int64_t node) {
  auto* n = NodeArgAs<ActionNode>(node);
  return n ? n->IsInTransition() : 0;
}

int64_t ACT_NodeActionNextGet(Modifier*, int64_t, int64_t node) {
  auto* n = NodeArgAs<ActionNode>(node);
  return n ? n->GetNextAction() : kNoAction;
}

float ACT_NodeActionBlendTotalTimeGet(Modifier*, int64_t, int64_t node) {
  ActionTreeNode* n = NodeArg(node);
  // The blend time belongs to the TransitionNode directly above the node. With no parent, or one
  // of another kind, there is no blend and the answer is 0.
  auto* parent = n ? dynamic_cast<TransitionNode*>(n->GetParent()) : nullptr;
  return parent ? parent->GetBlendTime() : 0.0f;
}

void ACT_NodeMixWeightSet(Modifier* m, int64_t, int64_t mix, int64_t child, float weight) {
  auto* x = ReceiverNodeAs<MixNode>(m, mix);
  ActionTreeNode* c = NodeArg(child);
  if (x && c) x->SetWeight(c, weight);
}

float ACT_NodeMixWeightGet(Modifier* m, int64_t, int64_t mix, int64_t child) {
  auto* x = ReceiverNodeAs<MixNode>(m, mix);
  ActionTreeNode* c = NodeArg(child);
  return x && c ? x->GetWeight(c) : 0.0f;
}

void ACT_NodeMixLeadSet(Modifier* m, int64_t, int64_t mix, int64_t child) {
  auto* x = ReceiverNodeAs<MixNode>(m, mix);
  ActionTreeNode* c = NodeArg(child);
  if (x && c) x->SetLead(c);
}

void ACT_NodeMixModeSet(Modifier* m, int64_t, int64_t mix, int64_t mode) {
  if (auto* x = ReceiverNodeAs<MixNode>(m, mix)) x->SetMode(static_cast<uint32_t>(mode));
}

void ACT_NodeMixAllWeightsClear(Modifier* m, int64_t, int64_t mix) {
  if (auto* x = ReceiverNodeAs<MixNode>(m, mix)) x->ClearAllWeights();
}

int64_t ACT_NodeMixNbChildrenGet(Modifier* m, int64_t tree, int64_t key) {
  ActionTree* t = TreeArg(m, tree);
  // Takes a key, unlike its neighbours, which take node handles: the key gives an id and the id
  // gives the node. The node's kind is not tested, so children are counted for any node found.
  ActionTreeNode* n = t ? t->FindNode(t->FindNodeIdByKey(static_cast<uint32_t>(key))) : nullptr;
  return n ? static_cast<int64_t>(n->GetChildren().size()) : 0;
}

void ACT_NodeAnimSet(Modifier* m, int64_t, int64_t node, int64_t animationKey) {
  // Key 0 keeps the animation that the node already has.
  if (animationKey == 0) return;
  if (auto* n = ReceiverNodeAs<AnimNode>(m, node)) n->SetAnimationByKey(static_cast<uint32_t>(animationKey));
}

void ACT_NodeAnimPlaySpeedSet(Modifier* m, int64_t, int64_t node, float speed) {
  if (auto* n = ReceiverNodeAs<AnimNode>(m, node)) n->SetPlaySpeed(speed);
}

int64_t ACT_NodeIsAnim(Modifier* m, int64_t, int64_t node) { return ReceiverNodeAs<AnimNode>(m, node) ? 1 : 0; }

void ACT_NodeSpeedMixSpeedSet(Modifier* m, int64_t, int64_t node, float speed) {
  if (auto* n = ReceiverNodeAs<SpeedMixNode>(m, node)) n->SetTargetSpeed(speed);
}

void ACT_NodeLayerWeightSet(Modifier* m, int64_t, int64_t layer, int64_t child, float weight) {
  auto* x = ReceiverNodeAs<LayerNode>(m, layer);
  ActionTreeNode* c = NodeArg(child);
  if (x && c) x->SetWeight(c, weight);
}

void ACT_NodeLayerModeSet(Modifier* m, int64_t, int64_t layer, int64_t child, int64_t mode) {
  auto* x = ReceiverNodeAs<LayerNode>(m, layer);
  ActionTreeNode* c = NodeArg(child);
  if (x && c) x->SetMode(c, static_cast<int32_t>(mode));
}

// ---- tree variables ----

void ACT_TreeVarAdd(Modifier* m, int64_t tree, int64_t key, int64_t type) {
  if (ActionTree* t = TreeArg(m, tree)) t->AddVariable(static_cast<uint32_t>(key), static_cast<uint32_t>(type));
}

int64_t ACT_TreeVarTypeGet(Modifier* m, int64_t tree, int64_t key) {
  TreeVariable* v = VariableOf(m, tree, key);
  return v ? v->m_Type : 0;
}

int64_t ACT_TreeVarIntGet(Modifier* m, int64_t tree, int64_t key) {
  TreeVariable* v = VariableOf(m, tree, key);
  // A missing variable reads as 0, the same as one that holds 0; ACT_TreeVarExists tells them
  // apart.
  return v ? v->GetInt() : 0;
}

float ACT_TreeVarFloatGet(Modifier* m, int64_t tree, int64_t key) {
  TreeVariable* v = VariableOf(m, tree, key);
  return v ? v->GetFloat() : 0.0f;
}

// The output is written even when the variable is missing, as a zero vector, so it must point to
// real storage.
void ACT_TreeVarVectorGet(Modifier* m, int64_t tree, int64_t key, mth::Vector3* out) {
  TreeVariable* v = VariableOf(m, tree, key);
  *out = v ? v->GetVector() : mth::Vector3{0.0f, 0.0f, 0.0f};
}

void ACT_TreeVarIntSet(Modifier* m, int64_t tree, int64_t key, int64_t value) {
  if (TreeVariable* v = VariableOf(m, tree, key)) v->SetInt(static_cast<int32_t>(value));
}

void ACT_TreeVarFloatSet(Modifier* m, int64_t tree, int64_t key, float value) {
  if (TreeVariable* v = VariableOf(m, tree, key)) v->SetFloat(value);
}

void ACT_TreeVarVectorSet(Modifier* m, int64_t tree, int64_t key, const mth::Vector3* value) {
  TreeVariable* v = VariableOf(m, tree, key);
  // A null value leaves the variable unchanged.
  if (v && value) v->SetVector(*value);
}

int64_t ACT_TreeVarExists(Modifier* m, int64_t tree, int64_t key) { return VariableOf(m, tree, key) ? 1 : 0; }

// ---- interfaces ----

int64_t ACT_TreeInterfaceGet(Modifier* m) {
  // Asks for a Modifier_ACT directly instead of going through ReceiverTree, so a Modifier_StateMdf
  // gets 0 here although it has a tree.
  Modifier_ACT* act = Receiver(m);
  return act ? WordOf(act->GetTree().GetInterface()) : 0;
}

int64_t ACT_NodeInterfaceGet(Modifier*, int64_t node) {
  ActionTreeNode* n = NodeArg(node);
  return n ? WordOf(n->GetInterface()) : 0;
}

}  // namespace anim
