#pragma once
// Animation trees: the graph that decides what a skeleton plays each frame.
// A tree owns its nodes (made by CreateNode, removed by DeleteNode, Clear
// or the tree's end), keeps them by id, names them by user keys, holds the
// tree variables that node parameters bind to, and rebuilds the pose
// command lists (branches and leaves) every frame.
//
// Node kinds: action (2), item (3), anim (4), mix (5), transition (6),
// empty (7), speed mix (8), state (9) and layer (10); the first three and
// the action records they play are in actionnodes.h and actiondata.h.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "animation/animationcursor.h"
#include "animation/compressedanimation.h"
#include "animation/nativeinterfaces.h"
#include "animation/posestack.h"
#include "kernel/math/matrix44.h"

class StreamReader;
class TrackPlayListCursor;
struct StateKitEntry;

namespace script {
class Modifier_SKL;
}

namespace anim {

struct StoredTree;
class ActionTree;
class ActionNode;
class ActionOwner;
class ItemNode;
class SignalTable;
class TransitionNode;
struct ActionKit;
class ActionTreeNode;
class NodeVisitor;
struct StoredTreeNode;

enum ActionTreeNodeKind : uint32_t {
  kNodeAction = 2,
  kNodeItem = 3,
  kNodeAnim = 4,
  kNodeMix = 5,
  kNodeTransition = 6,
  kNodeEmpty = 7,
  kNodeSpeedMix = 8,
  kNodeState = 9,
  kNodeLayer = 10,
};

// Node flags.
inline constexpr uint32_t kNodeHeld = 0x1;
inline constexpr uint32_t kNodeChanged = 0x2;
inline constexpr uint32_t kNodeDurationStale = 0x4;
inline constexpr uint32_t kNodeTotalsStale = 0x10000;
inline constexpr uint32_t kDirtyAll = 0x7ffffffe;
inline constexpr uint32_t kDirtyParameter = 0x10006;
// Advance flags: bit 0 makes held nodes stand still.
inline constexpr uint32_t kAdvanceSkipHeld = 0x1;

// Passed to the parent argument of CreateNode: the node stays detached.
ActionTreeNode* const kDetachedParent = reinterpret_cast<ActionTreeNode*>(~uintptr_t{0});

struct TreeVariable {
  uint32_t m_Type = 0;  // 0 int, 1 float, 2 vector; other numbers hold no value
  uint32_t m_Words[3] = {0, 0, 0};
  int32_t GetInt() const;
  float GetFloat() const;
  mth::Vector3 GetVector() const;
  void SetInt(int32_t v);
  void SetFloat(float v);
  void SetVector(const mth::Vector3& v);
};

class ActionTreeNode {
 public:
  virtual ~ActionTreeNode();
  ActionTreeNode(const ActionTreeNode&) = delete;
  ActionTreeNode& operator=(const ActionTreeNode&) = delete;

  virtual void Accept(NodeVisitor& visitor) = 0;
  virtual void Restart();
  virtual void Prepare() = 0;
  virtual bool AddChild(ActionTreeNode* node);
  virtual int32_t RemoveChild(ActionTreeNode* node);
  virtual float GetMotionSpeed() = 0;
  virtual float GetTime() = 0;
  virtual float GetDuration() = 0;
  virtual void SetRatio(float ratio);
  // Both return the part of the step beyond the end of the node's cycle.
  virtual float AdvanceTime(float step, uint32_t flags) = 0;
  virtual float AdvanceRatio(float step, uint32_t flags) = 0;
  // Appends the node's pose commands; its pose handle, 0 for none.
  virtual uint16_t BuildPose() = 0;
  virtual int32_t GetParamCount() { return 0; }
  virtual bool AcceptsVariable(uint32_t /*parameter*/, uint32_t /*type*/) { return false; }
  virtual void BindVariable(uint32_t /*parameter*/, uint32_t /*key*/) {}
  virtual void UnbindVariable(uint32_t /*parameter*/) {}
  // Takes the node's settings from its stored description.
  virtual void LoadStored(const StoredTreeNode& /*stored*/) {}
  // After a load or a copy: references to other nodes by id.
  virtual void ResolveAfterLoad(const std::unordered_map<uint32_t, ActionTreeNode*>& /*byStoredId*/) {}
  virtual void ResolveAfterCopy(ActionTree& /*tree*/) {}
  // A node of the same kind in the target tree with this node's settings.
  virtual ActionTreeNode* Clone(ActionTree& target) = 0;

  void MarkDirty(uint32_t mask);
  int32_t IndexOfChild(const ActionTreeNode* node) const;
  int32_t SlotOf(const ActionTreeNode* node) const;
  bool HasSlot(const ActionTreeNode* node) const { return SlotOf(node) >= 0; }
  // Puts the new node where the old one is, in the children and in the
  // slots (so that per-child settings stay with the place); links are the
  // caller's.
  void ReplaceChild(ActionTreeNode* oldNode, ActionTreeNode* newNode);

  ActionTree* GetTree() const { return m_pTree; }
  // The interface object native libraries use; null for kinds without one.
  native::NodeInterface* GetInterface() const { return m_pInterface; }
  uint32_t GetKind() const { return m_Kind; }
  int32_t GetId() const { return m_Id; }
  float GetRatio() const { return m_Ratio; }
  uint32_t GetFlags() const { return m_Flags; }
  void SetFlags(uint32_t set, uint32_t clear) { m_Flags = (m_Flags | set) & ~clear; }
  ActionTreeNode* GetParent() const { return m_pParent; }
  const std::vector<ActionTreeNode*>& GetChildren() const { return m_Children; }
  const std::vector<ActionTreeNode*>& GetSlots() const { return m_Slots; }
  const mth::Matrix44& GetMotion() const { return m_Motion; }
  // Effective weight in the final pose.
  float GetEffectiveWeight() const { return m_Weight; }
  void SetEffectiveWeight(float w) { m_Weight = w; }

 protected:
  ActionTreeNode(ActionTree* tree, uint32_t kind);
  ActionTreeNode* ChildAt(size_t i) const { return m_Children[i]; }
  // Resets the motion; true when a held node must stand still.
  bool BeginAdvance(uint32_t flags);
  // Motion = weighted blend of the children's motions (weights by child
  // position, children at or below 0.0001 left out).
  void BlendChildMotions(const float* weights, float weightSum);
  // Motion = two-way blend from a's towards b's by x.
  void BlendTwoMotions(const ActionTreeNode* a, const ActionTreeNode* b, float x);
  static float Wrap(float ratio);

  // A child's place was taken by another node (ReplaceChild).
  virtual void OnChildReplaced(ActionTreeNode* /*oldNode*/, ActionTreeNode* /*newNode*/) {}
  void SetMotion(const mth::Matrix44& motion) { m_Motion = motion; }
  mth::Matrix44& MotionRef() { return m_Motion; }

  friend class ActionTree;
  native::NodeInterface* m_pInterface = nullptr;
  ActionTree* m_pTree;
  float m_Ratio = 0.0f;
  uint32_t m_Flags = 6;
  int32_t m_Id = -1;
  ActionTreeNode* m_pParent = nullptr;
  std::vector<ActionTreeNode*> m_Children;
  std::vector<ActionTreeNode*> m_Slots;
  mth::Matrix44 m_Motion = mth::Matrix44::Identity();
  float m_Weight = 1.0f;
  float m_LastLayerDuration = -1.0f;
  float m_CachedDuration = -1.0f;
  uint32_t m_Kind;
};

void SetParent(ActionTreeNode* node, ActionTreeNode* parent);

// Interfaces for native libraries: the interface object of a node (null
// for kinds without one), and the tree or node behind an interface pointer
// when it is a live one (null for anything else).
inline native::NodeInterface* GetNodeInterface(const ActionTreeNode* node) { return node ? node->GetInterface() : nullptr; }
ActionTree* TreeFromInterface(const void* tree);
ActionTreeNode* NodeFromInterface(const void* nodeInterface);
const native::TreeInterfaceTable* GetTreeInterfaceTable();
native::NodeInterface* CreateNodeInterface(ActionTreeNode* node, uint32_t kind);
void DestroyNodeInterface(native::NodeInterface* nodeInterface);
void RegisterTree(const ActionTree* tree);
void UnregisterTree(const ActionTree* tree);
// Every node is known from its construction to its end: the node at an
// address a script hands in, when it is a live one (null otherwise).
void RegisterNode(const ActionTreeNode* node);
void UnregisterNode(const ActionTreeNode* node);
ActionTreeNode* NodeFromAddress(const void* node);

class EmptyNode final : public ActionTreeNode {
 public:
  explicit EmptyNode(ActionTree* tree) : ActionTreeNode(tree, kNodeEmpty) {}
  void Accept(NodeVisitor& visitor) override;
  void Prepare() override {}
  float GetMotionSpeed() override { return -1.0f; }
  float GetTime() override { return -1.0f; }
  float GetDuration() override { return -1.0f; }
  float AdvanceTime(float, uint32_t) override { return 0.0f; }
  float AdvanceRatio(float, uint32_t) override { return 0.0f; }
  uint16_t BuildPose() override { return 0; }
  ActionTreeNode* Clone(ActionTree& target) override;
};

class MixNode final : public ActionTreeNode {
 public:
  explicit MixNode(ActionTree* tree) : ActionTreeNode(tree, kNodeMix) {}
  void SetWeight(ActionTreeNode* child, float weight);
  float GetWeight(const ActionTreeNode* child) const;
  void SetLead(ActionTreeNode* child);
  void SetMode(uint32_t mode);
  void ClearAllWeights();
  uint32_t GetMode() const { return m_Mode; }
  ActionTreeNode* GetLead() const { return m_pLead; }
  const std::vector<float>& GetWeights() const { return m_Weights; }

  void Accept(NodeVisitor& visitor) override;
  void Prepare() override;
  bool AddChild(ActionTreeNode* node) override;
  int32_t RemoveChild(ActionTreeNode* node) override;
  float GetMotionSpeed() override { return m_MotionSpeed; }
  float GetTime() override;
  float GetDuration() override;
  float AdvanceTime(float step, uint32_t flags) override;
  float AdvanceRatio(float step, uint32_t flags) override;
  uint16_t BuildPose() override;
  int32_t GetParamCount() override { return static_cast<int32_t>(m_Weights.size()); }
  bool AcceptsVariable(uint32_t, uint32_t type) override { return type == 1; }
  void BindVariable(uint32_t parameter, uint32_t key) override { m_Bindings[parameter] = key; }
  void UnbindVariable(uint32_t parameter) override { m_Bindings.erase(parameter); }
  void LoadStored(const StoredTreeNode& stored) override;
  void ResolveAfterLoad(const std::unordered_map<uint32_t, ActionTreeNode*>& byStoredId) override;
  void ResolveAfterCopy(ActionTree& tree) override;
  ActionTreeNode* Clone(ActionTree& target) override;
  void OnChildReplaced(ActionTreeNode* oldNode, ActionTreeNode* newNode) override;
  // Weight sum and the sum over children with a known duration.
  void RefreshSums();
  float GetWeightSum() { RefreshSums(); return m_WeightSum; }

 private:
  uint16_t BuildRange(const uint32_t* positions, uint32_t count, float share);
  std::vector<float> m_Weights;
  uint32_t m_Mode = 0;
  ActionTreeNode* m_pLead = nullptr;
  int32_t m_LeadId = -1;
  bool m_CopyLead = false;  // a clone whose source had a lead
  float m_WeightSum = 0.0f;
  float m_TimedWeightSum = 0.0f;
  uint32_t m_StoredWord = 0;
  std::unordered_map<uint32_t, uint32_t> m_Bindings;
  float m_MotionSpeed = -1.0f;
};

class LayerNode final : public ActionTreeNode {
 public:
  explicit LayerNode(ActionTree* tree) : ActionTreeNode(tree, kNodeLayer) {}
  void SetWeight(ActionTreeNode* child, float weight);
  float GetWeight(const ActionTreeNode* child) const;
  void SetMode(ActionTreeNode* child, int32_t mode);
  int32_t GetMode(const ActionTreeNode* child) const;
  const std::vector<float>& GetWeights() const { return m_Weights; }

  void Accept(NodeVisitor& visitor) override;
  void Prepare() override;
  bool AddChild(ActionTreeNode* node) override;
  int32_t RemoveChild(ActionTreeNode* node) override;
  float GetMotionSpeed() override;
  float GetTime() override;
  float GetDuration() override;
  float AdvanceTime(float step, uint32_t flags) override;
  float AdvanceRatio(float step, uint32_t flags) override;
  uint16_t BuildPose() override;
  int32_t GetParamCount() override;
  bool AcceptsVariable(uint32_t, uint32_t type) override { return type == 1; }
  void BindVariable(uint32_t parameter, uint32_t key) override { m_Bindings[parameter] = key; }
  void UnbindVariable(uint32_t parameter) override { m_Bindings.erase(parameter); }
  ActionTreeNode* Clone(ActionTree& target) override;

 private:
  float Advance(float step, uint32_t flags, bool byRatio);
  std::vector<int32_t> m_Modes;
  std::vector<float> m_Weights;
  std::unordered_map<uint32_t, uint32_t> m_Bindings;
};

class SpeedMixNode final : public ActionTreeNode {
 public:
  explicit SpeedMixNode(ActionTree* tree) : ActionTreeNode(tree, kNodeSpeedMix) {}
  void SetTargetSpeed(float speed);
  float GetTargetSpeed() const { return m_TargetSpeed; }
  int32_t GetLowerIndex() const { return m_LowerIndex; }
  float GetFactor() const { return m_Factor; }
  float GetRateScale() const { return m_RateScale; }

  void Accept(NodeVisitor& visitor) override;
  void Prepare() override;
  float GetMotionSpeed() override { return m_TargetSpeed; }
  float GetTime() override;
  float GetDuration() override;
  float AdvanceTime(float step, uint32_t flags) override;
  float AdvanceRatio(float step, uint32_t flags) override;
  uint16_t BuildPose() override;
  int32_t GetParamCount() override { return 1; }
  bool AcceptsVariable(uint32_t parameter, uint32_t type) override { return parameter == 0 && type == 1; }
  void BindVariable(uint32_t, uint32_t key) override { m_Bound = true; m_BoundKey = key; }
  void UnbindVariable(uint32_t) override { m_Bound = false; }
  void LoadStored(const StoredTreeNode& stored) override;
  ActionTreeNode* Clone(ActionTree& target) override;

 private:
  float AdvanceBy(float f, uint32_t flags);
  ActionTreeNode* Lower() const;
  ActionTreeNode* Upper() const;
  int32_t m_LowerIndex = 0;
  float m_Factor = 0.0f;
  float m_RateScale = 1.0f;
  float m_TargetSpeed = 0.0f;
  bool m_Bound = false;
  uint32_t m_BoundKey = 0;
};

class AnimNode final : public ActionTreeNode {
 public:
  explicit AnimNode(ActionTree* tree) : ActionTreeNode(tree, kNodeAnim) {}
  ~AnimNode() override;
  // Plays the animation over [start, end] seconds; a negative start is 0,
  // a negative end the animation's length.
  void Play(TrackListAnimation* animation, float start, float end);
  // Loads the animation of a key at once through the preloader and plays
  // it whole; a key that gives nothing leaves the node as it was.
  void SetAnimationByKey(uint32_t key);
  // The key of the animation played, 0 (the invalid key) without one.
  uint32_t GetAnimationKey() const;
  // The whole animation (nothing without one).
  void ResetRange();
  TrackListAnimation* GetAnimation() const { return m_pAnimation; }
  const AnimationCursor& GetCursor() const { return m_Cursor; }
  float GetRangeStart() const { return m_RangeStart; }
  float GetRangeEnd() const { return m_RangeEnd; }
  float GetPlaySpeed() const { return m_PlaySpeed; }
  void SetPlaySpeed(float speed) {
    if (speed != 0.0f) m_PlaySpeed = speed;
  }
  // First weight visit arms the node; later ones with a weight re-take
  // the root transform at the current time.
  void OnWeightVisit();
  // The action the node plays for (0xFFFF none), handed to its signals.
  void SetInvokingAction(uint16_t index) { m_InvokingAction = static_cast<int16_t>(index); }
  uint16_t GetInvokingAction() const { return static_cast<uint16_t>(m_InvokingAction); }

  void Accept(NodeVisitor& visitor) override;
  void Restart() override;
  void Prepare() override {}
  float GetMotionSpeed() override { return m_AnimationSpeed * m_PlaySpeed; }
  float GetTime() override;
  float GetDuration() override;
  void SetRatio(float ratio) override;
  float AdvanceTime(float step, uint32_t flags) override;
  float AdvanceRatio(float step, uint32_t flags) override;
  uint16_t BuildPose() override;
  void LoadStored(const StoredTreeNode& stored) override;
  ActionTreeNode* Clone(ActionTree& target) override;

 private:
  // The root transform (bone 0) of the animation at a time.
  mth::Matrix44 SampleRoot(float time) const;
  void CapturePendingRoot();
  // Raises the signals of the animation crossed between two cursor times.
  void RaiseSignals(float from, float to);
  // Motion from the previous root to the root at the cursor's time.
  void TakeMotion();
  TrackListAnimation* m_pAnimation = nullptr;  // the node's own reference
  AnimationCursor m_Cursor;
  bool m_RootPending = false;
  bool m_Armed = false;
  mth::Matrix44 m_PreviousRoot = mth::Matrix44::Identity();
  float m_RangeStart = -1.0f;
  float m_RangeEnd = -1.0f;
  float m_PlaySpeed = 1.0f;
  float m_AnimationSpeed = 0.0f;
  int16_t m_InvokingAction = -1;
};

// Where state nodes find states by name: the state kits of a state
// modifier, searched in list order.
class StateSource {
 public:
  virtual ~StateSource() = default;
  // The first state of the name over the kits, or null.
  virtual const StateKitEntry* FindState(const char* name) const = 0;
};

// Plays the play list of a state of a state kit, entry by entry, each
// entry its repeat count of times, through one anim node child it makes
// itself. Passes no root motion to its parent.
class StateNode final : public ActionTreeNode {
 public:
  explicit StateNode(ActionTree* tree) : ActionTreeNode(tree, kNodeState) {}
  ~StateNode() override;
  // Starts the state's play list from its start with a new child; null
  // clears the state and leaves child and playback as they are.
  void SetState(const StateKitEntry* state);
  // The state of a name in the state source; a name the source does not
  // hold (or no source) clears the state and leaves the playback.
  void SetState(const char* name);
  void SetStateSource(const StateSource* source) { m_pSource = source; }
  const StateSource* GetStateSource() const { return m_pSource; }
  const StateKitEntry* GetState() const { return m_pState; }
  // The state's name, "" for an unnamed state, null without state.
  const char* GetStateName() const;
  uint32_t GetEnded() const { return m_Ended; }
  AnimNode* GetAnimChild() const;

  void Accept(NodeVisitor& visitor) override;
  void Prepare() override;
  float GetMotionSpeed() override;
  float GetTime() override;
  float GetDuration() override;
  float AdvanceTime(float step, uint32_t flags) override { return Advance(step, flags, false); }
  float AdvanceRatio(float step, uint32_t flags) override { return Advance(step, flags, true); }
  uint16_t BuildPose() override;
  void ResolveAfterCopy(ActionTree& tree) override;
  ActionTreeNode* Clone(ActionTree& target) override;

 private:
  float Advance(float step, uint32_t flags, bool byRatio);
  void MakePlayback();
  TrackListAnimation* StartPlayback();
  TrackListAnimation* NextAnimation();
  const StateSource* m_pSource = nullptr;
  const StateKitEntry* m_pState = nullptr;
  TrackPlayListCursor* m_pPlayback = nullptr;
  uint32_t m_Ended = 0;
};

class NodeVisitor {
 public:
  virtual ~NodeVisitor() = default;
  virtual void VisitLayer(LayerNode&) {}
  virtual void VisitState(StateNode&) {}
  virtual void VisitSpeedMix(SpeedMixNode&) {}
  virtual void VisitMix(MixNode&) {}
  virtual void VisitEmpty(EmptyNode&) {}
  virtual void VisitTransition(TransitionNode&) {}
  virtual void VisitAnim(AnimNode&) {}
  virtual void VisitItem(ItemNode&) {}
  virtual void VisitAction(ActionNode&) {}
};

// Pushes effective weights down the tree, parents first.
class WeightVisitor final : public NodeVisitor {
 public:
  void VisitLayer(LayerNode& node) override;
  void VisitSpeedMix(SpeedMixNode& node) override;
  void VisitMix(MixNode& node) override;
  void VisitAnim(AnimNode& node) override { node.OnWeightVisit(); }
  void VisitTransition(TransitionNode& node) override;
  void VisitItem(ItemNode& node) override;
  void VisitAction(ActionNode& node) override;
};

// Runs the weight visitor over a sub-graph from its top node.
void PropagateWeightsFrom(ActionTreeNode* node);

// Gives every anim node of a tree its whole animation as range.
class RangeResetVisitor final : public NodeVisitor {
 public:
  void VisitAnim(AnimNode& node) override { node.ResetRange(); }
};

class ActionTree {
 public:
  // Deepest nesting a tree may have; deeper attachments are refused.
  static constexpr uint32_t kMaxDepth = 256;

  ActionTree();
  ~ActionTree();
  ActionTree(const ActionTree&) = delete;
  ActionTree& operator=(const ActionTree&) = delete;

  // A node of the kind bound to this tree: parent null makes it the root,
  // kDetachedParent leaves it detached. Null for a kind not built.
  ActionTreeNode* CreateNode(uint32_t kind, ActionTreeNode* parent);
  // Takes ownership of a node made for this tree outside CreateNode (a
  // kind another library provides) and places it as CreateNode would.
  // Null (and the node deleted) when it was made for another tree.
  ActionTreeNode* AdoptNode(ActionTreeNode* node, ActionTreeNode* parent);
  void DeleteNode(ActionTreeNode* node);
  void Clear();
  ActionTreeNode* FindNode(int32_t id) const;
  int32_t FindNodeIdByKey(uint32_t key) const;
  // 0 when the key already names another node.
  int32_t SetNodeId(ActionTreeNode* node, uint32_t key);
  TreeVariable* AddVariable(uint32_t key, uint32_t type);
  TreeVariable* FindVariable(uint32_t key) const;
  void Restart();
  mth::Matrix44 GetRootMotion() const;
  ActionTreeNode* GetRoot() const { return m_pRoot; }
  // The tree's interface for native libraries (at the tree's address).
  native::TreeInterface* GetInterface() const { return const_cast<native::TreeInterface*>(&m_Interface); }
  // Makes the node the root; the old root stays in the map, detached.
  ActionTreeNode* SetRoot(ActionTreeNode* node);
  size_t GetNodeCount() const { return m_Nodes.size(); }
  int32_t GetNextId() const { return m_NextId; }
  float GetFrameStep() const { return m_FrameStep; }
  void SetFrameStep(float step) { m_FrameStep = step; }

  // Builds the nodes of a stored description into this (empty) tree.
  void Load(const StoredTree& stored);
  // Reads a stored tree record (action format version V, file header
  // version H) and builds it. False, with nothing kept, when the record is
  // refused.
  bool LoadStream(StreamReader& reader, uint32_t formatVersion, uint32_t headerVersion);
  // Makes this tree an independent copy of the source.
  void CopyFrom(const ActionTree& source);

  // The skeleton modifier the tree poses and its animation skeleton
  // record (checked here; an invalid record leaves the tree without one).
  void SetSkeleton(script::Modifier_SKL* skeleton, const void* skeletonRecord);
  script::Modifier_SKL* GetSkeleton() const { return m_pSkeleton; }
  const SkeletonView& GetSkeletonView() const { return m_SkeletonView; }
  bool HasSkeletonRecord() const { return m_pSkeletonRecord != nullptr; }
  void ResetAnimRanges();

  // The object whose action slots and default transition action nodes
  // play from, its kit and its signal table (none of them owned).
  void SetOwner(ActionOwner* owner) { m_pOwner = owner; }
  ActionOwner* GetOwner() const { return m_pOwner; }
  void SetKit(ActionKit* kit) { m_pKit = kit; }
  ActionKit* GetKit() const { return m_pKit; }
  void SetSignalTable(SignalTable* table) { m_pSignalTable = table; }
  SignalTable* GetSignalTable() const { return m_pSignalTable; }
  // Owner, kit, signal table and skeleton of another tree (item trees
  // take their node's tree's).
  void ShareContext(const ActionTree& from);

  // Transitions: a new cross-fade of the frames' length above a node,
  // taking its place (the node becomes its target); null when it cannot
  // be made.
  TransitionNode* InsertTransitionAbove(ActionTreeNode* node, uint32_t frames);
  // Puts a node in another's place under that one's parent (or as the
  // root); the old node is left detached.
  void TakePlace(ActionTreeNode* oldNode, ActionTreeNode* newNode);
  // A transition reached its end in this advance (listed once).
  void AddFinishedTransition(TransitionNode* node);
  void ForgetFinishedTransition(TransitionNode* node);
  // Collapses the finished transitions, last finished first.
  void CollapseFinishedTransitions();
  // The transition's target takes its place; the transition is deleted
  // with its source.
  void CollapseTransition(TransitionNode* node);

  // The frame steps.
  void Prepare();
  void PropagateWeights();
  void Advance(float step, uint32_t flags);
  uint16_t BuildPose();
  // Schedules the pose job of this frame's commands for the skeleton, with
  // the root motion as bone 0. False when nothing was scheduled (no
  // commands, no skeleton, or the job was refused).
  bool ApplyPose();
  // Runs the five frame steps; the owners call this once per frame.
  void Update(float step);

  // Pose command lists. Append gives the index of a zeroed record, or -1
  // when the list cannot grow.
  int32_t AppendBranch();
  int32_t AppendLeaf();
  AnimBlendBranch* GetBranches() { return m_pBranches; }
  AnimBlendLeaf* GetLeaves() { return m_pLeaves; }
  uint32_t GetBranchCount() const { return m_BranchCount; }
  uint32_t GetLeafCount() const { return m_LeafCount; }
  // Caps the command lists (tests of lists that cannot grow).
  void SetListLimit(uint32_t records) { m_ListLimit = records; }

 private:
  ActionTreeNode* MakeNode(uint32_t kind);
  void Register(ActionTreeNode* node);
  // First, so that the tree's address is its interface's.
  native::TreeInterface m_Interface;
  ActionTreeNode* m_pRoot = nullptr;
  // Insertion order kept beside the map, so that copies follow it.
  std::unordered_map<int32_t, ActionTreeNode*> m_Nodes;
  std::vector<int32_t> m_NodeOrder;
  std::unordered_map<uint32_t, int32_t> m_Keys;
  std::vector<uint32_t> m_KeyOrder;
  std::unordered_map<uint32_t, TreeVariable*> m_Variables;
  std::vector<uint32_t> m_VariableOrder;
  AnimBlendBranch* m_pBranches = nullptr;
  AnimBlendLeaf* m_pLeaves = nullptr;
  uint32_t m_BranchCount = 0, m_BranchCapacity = 0;
  uint32_t m_LeafCount = 0, m_LeafCapacity = 0;
  uint32_t m_ListLimit = 0x3fff;
  int32_t m_NextId = 1;
  float m_FrameStep = 0.0f;
  uint32_t m_BusyBits = 0;
  ActionOwner* m_pOwner = nullptr;
  ActionKit* m_pKit = nullptr;
  SignalTable* m_pSignalTable = nullptr;
  std::vector<TransitionNode*> m_FinishedTransitions;
  uint16_t m_LastHandle = 0;
  script::Modifier_SKL* m_pSkeleton = nullptr;
  const void* m_pSkeletonRecord = nullptr;
  SkeletonView m_SkeletonView;
};

}  // namespace anim
