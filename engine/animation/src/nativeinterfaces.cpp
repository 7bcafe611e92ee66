// The operation tables of the interfaces native script libraries call, and
// the registries that tell a live tree or node interface from anything
// else a library may pass.
#include "animation/nativeinterfaces.h"

#include <new>
#include <unordered_set>

#include "animation/actionnodes.h"
#include "animation/actiontree.h"

namespace anim {

namespace {

// Main thread only, like the trees themselves.
std::unordered_set<const void*>& LiveTrees() {
  // A local static is built on first use, so a tree registered during static start-up still finds
  // the set ready.
  static std::unordered_set<const void*> trees;
  return trees;
}

// Holds addresses of interface objects, while LiveNodes holds addresses of the nodes themselves.
// The two kinds of pointer are not interchangeable in a lookup.
std::unordered_set<const void*>& LiveNodeInterfaces() {
  static std::unordered_set<const void*> interfaces;
  return interfaces;
}

// Every node of every tree, so that script words naming nodes can be told
// from stale or foreign addresses.
std::unordered_set<const void*>& LiveNodes() {
  static std::unordered_set<const void*> nodes;
  return nodes;
}

using native::NodeInterface;
using native::TreeInterface;

// Null for an interface that is not registered. The tree functions start with this lookup and fall
// back to a neutral result, so a library gets 0 or null instead of a crash.
ActionTree* TreeOf(TreeInterface* self) { return TreeFromInterface(self); }

// A live node interface of any tree, or null.
ActionTreeNode* NodeOf(NodeInterface* i) { return NodeFromInterface(i); }

// A live node interface of the given tree, or null.
ActionTreeNode* NodeIn(ActionTree* tree, NodeInterface* i) {
  // Nodes of different trees must not be linked, so a live node of another tree is refused just
  // like a dead one.
  ActionTreeNode* node = NodeOf(i);
  return node && node->GetTree() == tree ? node : nullptr;
}

// Steps back from the m_Action slot, the address handed out for each kind, to the interface that
// contains it. If the slot lay 16 bytes in, 0x1010 would become 0x1000. This is pure address
// arithmetic, so the result has to be looked up before it is read.
NodeInterface* Outer(const void* kind) {
  return reinterpret_cast<NodeInterface*>(const_cast<char*>(static_cast<const char*>(kind)) -
                                          offsetof(NodeInterface, m_Action));
}

template <typename Kind>
Kind* KindNode(const void* kindInterface) {
  // Null must be caught first: stepping back from it would give an address that no longer looks
  // null.
  if (!kindInterface) return nullptr;
  NodeInterface* outer = Outer(kindInterface);
  // Node kinds made outside this library carry a kind number only.
  return dynamic_cast<Kind*>(NodeOf(outer));
}

// ---- tree ----

void TreeDestroy(TreeInterface*) {}

// No parent means a detached node, which can be linked later. A parent that was given but is dead
// or belongs to another tree makes the call fail, rather than quietly creating a detached node.
ActionTreeNode* CreateUnder(TreeInterface* self, NodeInterface* parentInterface, uint32_t kind) {
  ActionTree* tree = TreeOf(self);
  if (!tree) return nullptr;
  ActionTreeNode* parent = kDetachedParent;
  if (parentInterface) {
    parent = NodeIn(tree, parentInterface);
    if (!parent) return nullptr;
  }
  return tree->CreateNode(kind, parent);
}

// One template serves the four creation slots, with the kind fixed at compile time. The caller
// receives the address of the m_Action slot, from which Outer finds the way back.
template <typename Interface, uint32_t Kind>
Interface* TreeCreate(TreeInterface* self, NodeInterface* parent) {
  ActionTreeNode* node = CreateUnder(self, parent, Kind);
  NodeInterface* i = node ? GetNodeInterface(node) : nullptr;
  return i ? reinterpret_cast<Interface*>(&i->m_Action) : nullptr;
}

// Hands the replaced root back so that the library can still reach it. Null can mean a failed
// call, no earlier root, or that the node was already the root; TreeGetRoot tells these apart.
NodeInterface* TreeSetRoot(TreeInterface* self, NodeInterface* nodeInterface) {
  ActionTree* tree = TreeOf(self);
  if (!tree) return nullptr;
  ActionTreeNode* node = NodeIn(tree, nodeInterface);
  if (!node) return nullptr;
  ActionTreeNode* old = tree->SetRoot(node);
  return old && old != node ? GetNodeInterface(old) : nullptr;
}

NodeInterface* TreeGetRoot(TreeInterface* self) {
  ActionTree* tree = TreeOf(self);
  return tree && tree->GetRoot() ? GetNodeInterface(tree->GetRoot()) : nullptr;
}

void TreeAddVariable(TreeInterface* self, uint32_t key, uint32_t type) {
  if (ActionTree* tree = TreeOf(self)) tree->AddVariable(key, type);
}

// Shared by the variable functions below. A dead tree and an unknown key both give null, so writes
// to a missing variable are dropped and reads return zero.
TreeVariable* VariableOf(TreeInterface* self, uint32_t key) {
  ActionTree* tree = TreeOf(self);
  return tree ? tree->FindVariable(key) : nullptr;
}

// A result of 0 also stands for a missing variable, so TreeVariableExists is the way to ask
// whether a key is known.
uint32_t TreeGetVariableType(TreeInterface* self, uint32_t key) {
  TreeVariable* v = VariableOf(self, key);
  return v ? v->m_Type : 0;
}

int32_t TreeVariableExists(TreeInterface* self, uint32_t key) { return VariableOf(self, key) ? 1 : 0; }

void TreeSetVariableFloat(TreeInterface* self, uint32_t key, float value) {
  if (TreeVariable* v = VariableOf(self, key)) v->SetFloat(value);
}

void TreeSetVariableInt(TreeInterface* self, uint32_t key, int32_t value) {
  if (TreeVariable* v = VariableOf(self, key)) v->SetInt(value);
}

// Reads three consecutive floats from the caller, and nothing at all when the variable is missing.
void TreeSetVariableVector(TreeInterface* self, uint32_t key, const float* xyz) {
  TreeVariable* v = VariableOf(self, key);
  if (v && xyz) v->SetVector({xyz[0], xyz[1], xyz[2]});
}

float TreeGetVariableFloat(TreeInterface* self, uint32_t key) {
  TreeVariable* v = VariableOf(self, key);
  return v ? v->GetFloat() : 0.0f;
}

int32_t TreeGetVariableInt(TreeInterface* self, uint32_t key) {
  TreeVariable* v = VariableOf(self, key);
  return v ? v->GetInt() : 0;
}

// The vector goes into the caller's buffer, whose address is returned. A missing variable still
// fills it with zeros, so the buffer is never left unset; null comes back just for a null buffer.
float* TreeGetVariableVector(TreeInterface* self, float* result, uint32_t key) {
  if (!result) return nullptr;
  TreeVariable* v = VariableOf(self, key);
  const mth::Vector3 value = v ? v->GetVector() : mth::Vector3{0.0f, 0.0f, 0.0f};
  result[0] = value.x;
  result[1] = value.y;
  result[2] = value.z;
  return result;
}

// Entries are matched to the table's fields by position. Several functions share a signature, so
// the compiler would not notice if two of them were swapped, and libraries would call the wrong
// one.
const native::TreeInterfaceTable kTreeTable = {
    &TreeDestroy,
    &TreeCreate<native::ActionNodeInterface, kNodeAction>,
    &TreeCreate<native::MixNodeInterface, kNodeMix>,
    &TreeCreate<native::SpeedMixNodeInterface, kNodeSpeedMix>,
    &TreeCreate<native::LayerNodeInterface, kNodeLayer>,
    &TreeSetRoot,
    &TreeGetRoot,
    &TreeAddVariable,
    &TreeGetVariableType,
    &TreeVariableExists,
    &TreeSetVariableFloat,
    &TreeSetVariableInt,
    &TreeSetVariableVector,
    &TreeGetVariableFloat,
    &TreeGetVariableInt,
    &TreeGetVariableVector,
};

// ---- node ----

// The node owns its interface object and frees it when it goes; a library
// asking for it to go early is ignored.
void NodeDestroy(NodeInterface*) {}

// Fills six slots of the node table, since the kinds share the one m_Action address. The lookup
// stands first because self may be read only once it is known to be live.
void* NodeKind(NodeInterface* self) {
  return NodeOf(self) && self->m_pKindTable ? static_cast<void*>(&self->m_Action) : nullptr;
}

uint32_t NodeGetKind(NodeInterface* self) {
  ActionTreeNode* node = NodeOf(self);
  return node ? node->GetKind() : 0;
}

// The child must be live, in the same tree and without a parent. The result is 1 when the link was
// really made.
int32_t NodeAddChild(NodeInterface* self, NodeInterface* child) {
  ActionTreeNode* node = NodeOf(self);
  ActionTreeNode* other = node ? NodeIn(node->GetTree(), child) : nullptr;
  if (!other) return 0;
  if (other->GetParent()) return 0;  // a child moves through its parent's removal first
  // Through the shared parent link, which refuses cycles and deep nests.
  SetParent(other, node);
  // The link can be refused without a return value, so the parent is read back to learn the
  // outcome.
  return other->GetParent() == node ? 1 : 0;
}

int32_t NodeRemoveFromParent(NodeInterface* self) {
  ActionTreeNode* node = NodeOf(self);
  if (!node || !node->GetParent()) return -1;
  ActionTreeNode* parent = node->GetParent();
  // The index has to be taken while the node is still linked. Afterwards the parent no longer
  // lists it.
  const int32_t position = parent->IndexOfChild(node);
  SetParent(node, nullptr);
  return position;
}

// Deletion goes through the tree that owns the node, unlike NodeRemoveFromParent, which leaves the
// node alive and detached.
void NodeDelete(NodeInterface* self) {
  if (ActionTreeNode* node = NodeOf(self)) node->GetTree()->DeleteNode(node);
}

int32_t NodeGetChildCount(NodeInterface* self) {
  ActionTreeNode* node = NodeOf(self);
  return node ? static_cast<int32_t>(node->GetChildren().size()) : 0;
}

float NodeGetWeight(NodeInterface* self) {
  ActionTreeNode* node = NodeOf(self);
  return node ? node->GetEffectiveWeight() : 0.0f;
}

float NodeGetRatio(NodeInterface* self) {
  ActionTreeNode* node = NodeOf(self);
  return node ? node->GetRatio() : 0.0f;
}

void NodeSetRatio(NodeInterface* self, float ratio) {
  if (ActionTreeNode* node = NodeOf(self)) node->SetRatio(ratio);
}

// A negative index is refused before the cast to an unsigned type, and an index equal to the child
// count is refused too.
NodeInterface* NodeGetChild(NodeInterface* self, int32_t index) {
  ActionTreeNode* node = NodeOf(self);
  if (!node || index < 0 || static_cast<size_t>(index) >= node->GetChildren().size()) return nullptr;
  return GetNodeInterface(node->GetChildren()[static_cast<size_t>(index)]);
}

void NodeBindVariable(NodeInterface* self, uint32_t parameter, uint32_t key) {
  ActionTreeNode* node = NodeOf(self);
  if (node && static_cast<int32_t>(parameter) < node->GetParamCount()) node->BindVariable(parameter, key);
}

void NodeUnbindVariable(NodeInterface* self, uint32_t parameter) {
  if (ActionTreeNode* node = NodeOf(self)) node->UnbindVariable(parameter);
}

// Returns the address of row 3, the translation, inside the node's own matrix. It is not a copy,
// so a library must not use it after the node is gone.
const float* NodeGetMotionMove(NodeInterface* self) {
  ActionTreeNode* node = NodeOf(self);
  return node ? &node->GetMotion().m[3][0] : nullptr;
}

const float* NodeGetMotionRow1(NodeInterface* self) {
  ActionTreeNode* node = NodeOf(self);
  return node ? &node->GetMotion().m[1][0] : nullptr;
}

// The order must follow the fields of the table type. The repeated NodeKind entries are separate
// slots that share one implementation.
const native::NodeInterfaceTable kNodeTable = {
    &NodeDestroy,     &NodeKind,         &NodeKind,        &NodeKind,          &NodeKind,
    &NodeKind,        &NodeKind,         &NodeGetKind,     &NodeAddChild,      &NodeRemoveFromParent,
    &NodeDelete,      &NodeGetChildCount, &NodeGetWeight,  &NodeGetRatio,      &NodeSetRatio,
    &NodeGetChild,    &NodeBindVariable, &NodeUnbindVariable, &NodeGetMotionMove, &NodeGetMotionRow1,
};

template <typename Interface>
void KindDestroy(Interface*) {}

// The way back from a kind interface to its node interface. The computed address is returned only
// if it is registered, so a foreign pointer gives null.
template <typename Interface>
NodeInterface* KindGetNode(Interface* self) {
  if (!self) return nullptr;
  NodeInterface* outer = Outer(self);
  return NodeOf(outer) ? outer : nullptr;
}

// ---- action ----

void ActionSetAction(native::ActionNodeInterface* self, uint32_t index, uint32_t flags) {
  if (ActionNode* node = KindNode<ActionNode>(self)) node->SetAction(index, flags);
}

// An invalid node answers kNoAction rather than 0, because 0 could be read as the index of an
// action.
uint32_t ActionGetAction(native::ActionNodeInterface* self) {
  ActionNode* node = KindNode<ActionNode>(self);
  return node ? node->GetActionIndex() : kNoAction;
}

int32_t ActionIsFinished(native::ActionNodeInterface* self) {
  ActionNode* node = KindNode<ActionNode>(self);
  return node ? node->IsFinished() : 0;
}

int32_t ActionIsInTransition(native::ActionNodeInterface* self) {
  ActionNode* node = KindNode<ActionNode>(self);
  return node ? node->IsInTransition() : 0;
}

// An action is blending while its direct parent is a transition node. The kind is compared first,
// which is what makes the static cast valid.
TransitionNode* BlendAbove(native::ActionNodeInterface* self) {
  ActionNode* node = KindNode<ActionNode>(self);
  ActionTreeNode* parent = node ? node->GetParent() : nullptr;
  return parent && parent->GetKind() == kNodeTransition ? static_cast<TransitionNode*>(parent) : nullptr;
}

int32_t ActionIsBlending(native::ActionNodeInterface* self) { return BlendAbove(self) ? 1 : 0; }

float ActionGetBlendElapsed(native::ActionNodeInterface* self) {
  TransitionNode* t = BlendAbove(self);
  // Elapsed time is derived, not stored: a blend of 0.4 s at progress 0.25 has run for 0.1 s.
  return t ? t->GetBlendTime() * t->GetProgress() : 0.0f;
}

float ActionGetBlendTotalTime(native::ActionNodeInterface* self) {
  TransitionNode* t = BlendAbove(self);
  return t ? t->GetBlendTime() : 0.0f;
}

void ActionSetSpeed(native::ActionNodeInterface* self, float speed) {
  if (ActionNode* node = KindNode<ActionNode>(self)) node->SetSpeed(speed);
}

void ActionSetNextAction(native::ActionNodeInterface* self, uint32_t index) {
  if (ActionNode* node = KindNode<ActionNode>(self)) node->SetNextAction(static_cast<uint16_t>(index));
}

uint32_t ActionGetNextAction(native::ActionNodeInterface* self) {
  ActionNode* node = KindNode<ActionNode>(self);
  return node ? node->GetNextAction() : kNoAction;
}

TreeInterface* ActionGetCurrentItemTree(native::ActionNodeInterface* self) {
  ActionNode* node = KindNode<ActionNode>(self);
  // Fades can be nested, so the walk follows child 0 down until it meets something other than a
  // transition. A transition without children ends it too, and the cast below then yields null.
  ActionTreeNode* current = node ? node->GetCurrentChild() : nullptr;
  // During an item cross-fade the item is the fade's target.
  while (current && current->GetKind() == kNodeTransition && !current->GetChildren().empty())
    current = current->GetChildren()[0];
  auto* item = dynamic_cast<ItemNode*>(current);
  // The tree returned belongs to the item that is playing now, so a library should ask again after
  // the item changes.
  return item ? item->GetSubTree().GetInterface() : nullptr;
}

// The first two entries are the shared templates and the rest belong to actions. Their order is
// fixed by the table type.
const native::ActionNodeTable kActionTable = {
    &KindDestroy<native::ActionNodeInterface>,
    &KindGetNode<native::ActionNodeInterface>,
    &ActionSetAction,
    &ActionGetAction,
    &ActionIsFinished,
    &ActionIsInTransition,
    &ActionIsBlending,
    &ActionGetBlendElapsed,
    &ActionGetBlendTotalTime,
    &ActionSetSpeed,
    &ActionSetNextAction,
    &ActionGetNextAction,
    &ActionGetCurrentItemTree,
};

// ---- mix ----

ActionTreeNode* ChildAtIndex(ActionTreeNode* node, int32_t index) {
  // A null node is accepted, so callers can pass the result of KindNode without testing it. A
  // child that is not null proves that the node is not null either, which is why the callers then
  // use node unchecked.
  if (!node || index < 0 || static_cast<size_t>(index) >= node->GetChildren().size()) return nullptr;
  return node->GetChildren()[static_cast<size_t>(index)];
}

void MixSetWeight(native::MixNodeInterface* self, int32_t child, float weight) {
  MixNode* node = KindNode<MixNode>(self);
  if (ActionTreeNode* c = ChildAtIndex(node, child)) node->SetWeight(c, weight);
}

float MixGetWeight(native::MixNodeInterface* self, int32_t child) {
  MixNode* node = KindNode<MixNode>(self);
  ActionTreeNode* c = ChildAtIndex(node, child);
  return c ? node->GetWeight(c) : 0.0f;
}

void MixSetMode(native::MixNodeInterface* self, uint32_t mode) {
  if (MixNode* node = KindNode<MixNode>(self)) node->SetMode(mode);
}

// An index that names no child leaves the current lead in place.
void MixSetLead(native::MixNodeInterface* self, int32_t child) {
  MixNode* node = KindNode<MixNode>(self);
  if (ActionTreeNode* c = ChildAtIndex(node, child)) node->SetLead(c);
}

const native::MixNodeTable kMixTable = {
    &KindDestroy<native::MixNodeInterface>, &KindGetNode<native::MixNodeInterface>, &MixSetWeight, &MixGetWeight,
    &MixSetMode, &MixSetLead,
};

// ---- anim, transition, speed mix, layer ----

uint32_t* AnimGetAnimationKey(native::AnimNodeInterface* self, uint32_t* result) {
  // The key is written to the caller's storage and that address is returned. An interface that is
  // not a live animation node stores 0.
  if (!result) return nullptr;
  AnimNode* node = KindNode<AnimNode>(self);
  *result = node ? node->GetAnimationKey() : 0;
  return result;
}

const native::AnimNodeTable kAnimTable = {
    &KindDestroy<native::AnimNodeInterface>,
    &KindGetNode<native::AnimNodeInterface>,
    &AnimGetAnimationKey,
};

// Transitions offer nothing beyond the two shared entries; their timing is read through the action
// functions above.
const native::TransitionNodeTable kTransitionTable = {
    &KindDestroy<native::TransitionNodeInterface>,
    &KindGetNode<native::TransitionNodeInterface>,
};

void SpeedMixSetTargetSpeed(native::SpeedMixNodeInterface* self, float speed) {
  if (SpeedMixNode* node = KindNode<SpeedMixNode>(self)) node->SetTargetSpeed(speed);
}

float SpeedMixGetTargetSpeed(native::SpeedMixNodeInterface* self) {
  SpeedMixNode* node = KindNode<SpeedMixNode>(self);
  return node ? node->GetTargetSpeed() : 0.0f;
}

const native::SpeedMixNodeTable kSpeedMixTable = {
    &KindDestroy<native::SpeedMixNodeInterface>,
    &KindGetNode<native::SpeedMixNodeInterface>,
    &SpeedMixSetTargetSpeed,
    &SpeedMixGetTargetSpeed,
};

// Weight and mode are kept per child and addressed by its position, so an index held by a library
// names a different child once children before it are removed.
void LayerSetWeight(native::LayerNodeInterface* self, int32_t child, float weight) {
  LayerNode* node = KindNode<LayerNode>(self);
  if (ActionTreeNode* c = ChildAtIndex(node, child)) node->SetWeight(c, weight);
}

float LayerGetWeight(native::LayerNodeInterface* self, int32_t child) {
  LayerNode* node = KindNode<LayerNode>(self);
  ActionTreeNode* c = ChildAtIndex(node, child);
  return c ? node->GetWeight(c) : 0.0f;
}

void LayerSetMode(native::LayerNodeInterface* self, int32_t child, int32_t mode) {
  LayerNode* node = KindNode<LayerNode>(self);
  if (ActionTreeNode* c = ChildAtIndex(node, child)) node->SetMode(c, mode);
}

int32_t LayerGetMode(native::LayerNodeInterface* self, int32_t child) {
  LayerNode* node = KindNode<LayerNode>(self);
  ActionTreeNode* c = ChildAtIndex(node, child);
  return c ? node->GetMode(c) : 0;
}

const native::LayerNodeTable kLayerTable = {
    &KindDestroy<native::LayerNodeInterface>, &KindGetNode<native::LayerNodeInterface>, &LayerSetWeight,
    &LayerGetWeight, &LayerSetMode, &LayerGetMode,
};

// Decides which kinds libraries can see at all: a null result here makes CreateNodeInterface
// create nothing. A new kind needs both a table and a case.
const void* KindTableOf(uint32_t kind) {
  switch (kind) {
    case kNodeAction:
      return &kActionTable;
    case kNodeMix:
      return &kMixTable;
    case kNodeAnim:
      return &kAnimTable;
    case kNodeTransition:
      return &kTransitionTable;
    case kNodeSpeedMix:
      return &kSpeedMixTable;
    case kNodeLayer:
      return &kLayerTable;
    default:
      return nullptr;  // item, empty and state nodes have no interface
  }
}

}  // namespace

const native::TreeInterfaceTable* GetTreeInterfaceTable() { return &kTreeTable; }

// Trees are registered under the address of their interface, since that is the pointer libraries
// hold and TreeFromInterface looks up.
void RegisterTree(const ActionTree* tree) { LiveTrees().insert(tree->GetInterface()); }
// The interface address is asked of the tree itself, so this must run while the tree still exists.
void UnregisterTree(const ActionTree* tree) { LiveTrees().erase(tree->GetInterface()); }

ActionTree* TreeFromInterface(const void* tree) {
  // The set compares addresses without following them, so a stale pointer is rejected before
  // m_pSelf is read from it.
  if (!tree || !LiveTrees().count(tree)) return nullptr;
  return static_cast<ActionTree*>(static_cast<const native::TreeInterface*>(tree)->m_pSelf);
}

void RegisterNode(const ActionTreeNode* node) { LiveNodes().insert(node); }
void UnregisterNode(const ActionTreeNode* node) { LiveNodes().erase(node); }

ActionTreeNode* NodeFromAddress(const void* node) {
  if (!node || !LiveNodes().count(node)) return nullptr;
  // Nodes are registered as ActionTreeNode pointers, so casting back to exactly that type is
  // valid. An address taken from a derived type might differ and would not be found.
  return static_cast<ActionTreeNode*>(const_cast<void*>(node));
}

// Null means either a kind without an interface or failed memory, and the caller has to live with
// a node that libraries cannot reach. A successful result must be released through
// DestroyNodeInterface.
native::NodeInterface* CreateNodeInterface(ActionTreeNode* node, uint32_t kind) {
  const void* kindTable = KindTableOf(kind);
  if (!kindTable) return nullptr;
  auto* i = new (std::nothrow) native::NodeInterface;
  if (!i) return nullptr;
  i->m_pTable = &kNodeTable;
  i->m_pNode = node;
  i->m_pKindTable = kindTable;
  // Registered last, once its fields are filled in, so a lookup cannot find a half-built
  // interface.
  LiveNodeInterfaces().insert(i);
  return i;
}

void DestroyNodeInterface(native::NodeInterface* i) {
  if (!i) return;
  // Taken out of the set before the memory is freed, so that later calls with this pointer find
  // nothing.
  LiveNodeInterfaces().erase(i);
  delete i;
}

ActionTreeNode* NodeFromInterface(const void* i) {
  // As with trees, membership is tested before m_pNode is read, so a library may pass any address
  // here.
  if (!i || !LiveNodeInterfaces().count(i)) return nullptr;
  return static_cast<ActionTreeNode*>(static_cast<const native::NodeInterface*>(i)->m_pNode);
}

}  // namespace anim
