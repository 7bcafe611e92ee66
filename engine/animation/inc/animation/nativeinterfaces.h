#pragma once
// The interfaces native script libraries use to reach animation trees and
// their nodes without a script call per access: an interface object whose
// first word is a table of operations, each taking the object first. The
// objects' layout and the tables' order are a binary contract with those
// libraries, which include this header and nothing else of the engine.
//
// A tree's interface is the tree object itself ({table, tree}). A node's
// interface object is three words {node table, node, kind table}: a
// NodeInterface is the address of word 0, a kind interface the address of
// word 2. Interfaces live as long as their node or tree. Arguments that
// are not live interfaces of the tree concerned are ignored, and indices
// or keys that name nothing give 0.
#include <cstddef>
#include <cstdint>

namespace anim::native {

struct TreeInterface;
struct NodeInterface;
struct ActionNodeInterface;
struct MixNodeInterface;
struct AnimNodeInterface;
struct TransitionNodeInterface;
struct SpeedMixNodeInterface;
struct LayerNodeInterface;

struct TreeInterfaceTable {
  void (*Destroy)(TreeInterface* self);
  ActionNodeInterface* (*CreateActionNode)(TreeInterface* self, NodeInterface* parent);
  MixNodeInterface* (*CreateMixNode)(TreeInterface* self, NodeInterface* parent);
  SpeedMixNodeInterface* (*CreateSpeedMixNode)(TreeInterface* self, NodeInterface* parent);
  LayerNodeInterface* (*CreateLayerNode)(TreeInterface* self, NodeInterface* parent);
  NodeInterface* (*SetRoot)(TreeInterface* self, NodeInterface* node);
  NodeInterface* (*GetRoot)(TreeInterface* self);
  void (*AddVariable)(TreeInterface* self, uint32_t key, uint32_t type);
  uint32_t (*GetVariableType)(TreeInterface* self, uint32_t key);
  int32_t (*VariableExists)(TreeInterface* self, uint32_t key);
  void (*SetVariableFloat)(TreeInterface* self, uint32_t key, float value);
  void (*SetVariableInt)(TreeInterface* self, uint32_t key, int32_t value);
  void (*SetVariableVector)(TreeInterface* self, uint32_t key, const float* xyz);
  float (*GetVariableFloat)(TreeInterface* self, uint32_t key);
  int32_t (*GetVariableInt)(TreeInterface* self, uint32_t key);
  float* (*GetVariableVector)(TreeInterface* self, float* result, uint32_t key);
};
static_assert(sizeof(TreeInterfaceTable) == 16 * sizeof(void*));

struct TreeInterface {
  const TreeInterfaceTable* m_pTable;
  void* m_pSelf;  // the tree the operations act on
};
static_assert(sizeof(TreeInterface) == 2 * sizeof(void*));

struct NodeInterfaceTable {
  void (*Destroy)(NodeInterface* self);
  // Six identical accessors of the kind interface.
  void* (*GetKindInterface1)(NodeInterface* self);
  void* (*GetKindInterface2)(NodeInterface* self);
  void* (*GetKindInterface3)(NodeInterface* self);
  void* (*GetKindInterface4)(NodeInterface* self);
  void* (*GetKindInterface5)(NodeInterface* self);
  void* (*GetKindInterface6)(NodeInterface* self);
  uint32_t (*GetKind)(NodeInterface* self);
  int32_t (*AddChild)(NodeInterface* self, NodeInterface* child);
  int32_t (*RemoveFromParent)(NodeInterface* self);
  void (*Delete)(NodeInterface* self);
  int32_t (*GetChildCount)(NodeInterface* self);
  float (*GetWeight)(NodeInterface* self);
  float (*GetRatio)(NodeInterface* self);
  void (*SetRatio)(NodeInterface* self, float ratio);
  NodeInterface* (*GetChild)(NodeInterface* self, int32_t index);
  void (*BindVariable)(NodeInterface* self, uint32_t parameter, uint32_t key);
  void (*UnbindVariable)(NodeInterface* self, uint32_t parameter);
  const float* (*GetMotionMove)(NodeInterface* self);
  const float* (*GetMotionRow1)(NodeInterface* self);
};
static_assert(sizeof(NodeInterfaceTable) == 20 * sizeof(void*));

struct ActionNodeTable {
  void (*Destroy)(ActionNodeInterface* self);
  NodeInterface* (*GetNodeInterface)(ActionNodeInterface* self);
  void (*SetAction)(ActionNodeInterface* self, uint32_t index, uint32_t flags);
  uint32_t (*GetAction)(ActionNodeInterface* self);
  int32_t (*IsFinished)(ActionNodeInterface* self);
  int32_t (*IsInTransitionAction)(ActionNodeInterface* self);
  int32_t (*IsBlending)(ActionNodeInterface* self);
  float (*GetBlendElapsed)(ActionNodeInterface* self);
  float (*GetBlendTotalTime)(ActionNodeInterface* self);
  void (*SetSpeed)(ActionNodeInterface* self, float speed);
  void (*SetNextAction)(ActionNodeInterface* self, uint32_t index);
  uint32_t (*GetNextAction)(ActionNodeInterface* self);
  TreeInterface* (*GetCurrentItemTree)(ActionNodeInterface* self);
};
static_assert(sizeof(ActionNodeTable) == 13 * sizeof(void*));

struct MixNodeTable {
  void (*Destroy)(MixNodeInterface* self);
  NodeInterface* (*GetNodeInterface)(MixNodeInterface* self);
  void (*SetWeight)(MixNodeInterface* self, int32_t child, float weight);
  float (*GetWeight)(MixNodeInterface* self, int32_t child);
  void (*SetMode)(MixNodeInterface* self, uint32_t mode);
  void (*SetLead)(MixNodeInterface* self, int32_t child);
};
static_assert(sizeof(MixNodeTable) == 6 * sizeof(void*));

struct AnimNodeTable {
  void (*Destroy)(AnimNodeInterface* self);
  NodeInterface* (*GetNodeInterface)(AnimNodeInterface* self);
  uint32_t* (*GetAnimationKey)(AnimNodeInterface* self, uint32_t* result);
};
static_assert(sizeof(AnimNodeTable) == 3 * sizeof(void*));

struct TransitionNodeTable {
  void (*Destroy)(TransitionNodeInterface* self);
  NodeInterface* (*GetNodeInterface)(TransitionNodeInterface* self);
};
static_assert(sizeof(TransitionNodeTable) == 2 * sizeof(void*));

struct SpeedMixNodeTable {
  void (*Destroy)(SpeedMixNodeInterface* self);
  NodeInterface* (*GetNodeInterface)(SpeedMixNodeInterface* self);
  void (*SetTargetSpeed)(SpeedMixNodeInterface* self, float speed);
  float (*GetTargetSpeed)(SpeedMixNodeInterface* self);
};
static_assert(sizeof(SpeedMixNodeTable) == 4 * sizeof(void*));

struct LayerNodeTable {
  void (*Destroy)(LayerNodeInterface* self);
  NodeInterface* (*GetNodeInterface)(LayerNodeInterface* self);
  void (*SetWeight)(LayerNodeInterface* self, int32_t child, float weight);
  float (*GetWeight)(LayerNodeInterface* self, int32_t child);
  void (*SetMode)(LayerNodeInterface* self, int32_t child, int32_t mode);
  int32_t (*GetMode)(LayerNodeInterface* self, int32_t child);
};
static_assert(sizeof(LayerNodeTable) == 6 * sizeof(void*));

// Kind interfaces: word 2 of a node's interface object.
struct ActionNodeInterface {
  const ActionNodeTable* m_pTable;
};
struct MixNodeInterface {
  const MixNodeTable* m_pTable;
};
struct AnimNodeInterface {
  const AnimNodeTable* m_pTable;
};
struct TransitionNodeInterface {
  const TransitionNodeTable* m_pTable;
};
struct SpeedMixNodeInterface {
  const SpeedMixNodeTable* m_pTable;
};
struct LayerNodeInterface {
  const LayerNodeTable* m_pTable;
};

struct NodeInterface {
  const NodeInterfaceTable* m_pTable;
  void* m_pNode;  // the engine's node; opaque to libraries
  union {
    const void* m_pKindTable;
    ActionNodeInterface m_Action;
    MixNodeInterface m_Mix;
    AnimNodeInterface m_Anim;
    TransitionNodeInterface m_Transition;
    SpeedMixNodeInterface m_SpeedMix;
    LayerNodeInterface m_Layer;
  };
};
static_assert(sizeof(NodeInterface) == 3 * sizeof(void*));
static_assert(offsetof(NodeInterface, m_Action) == 2 * sizeof(void*));

}  // namespace anim::native
