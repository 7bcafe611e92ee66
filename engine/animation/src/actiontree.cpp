// The animation tree: node ownership, ids, keys, variables, the frame
// steps, the pose command lists, building from a stored description and
// copying.
#include "animation/actiontree.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "animation/actionnodes.h"
#include "animation/animruntimecontext.h"
#include "animation/storedtree.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/modifier_skl.h"

namespace anim {

// ---- variables ----

int32_t TreeVariable::GetInt() const {
  // Copies the stored bits without converting them and without looking at m_Type, so a read must
  // match the last write: after SetFloat(1.0f), GetInt returns 1065353216 (0x3F800000), not 1.
  int32_t v;
  std::memcpy(&v, &m_Words[0], 4);
  return v;
}
float TreeVariable::GetFloat() const {
  float v;
  std::memcpy(&v, &m_Words[0], 4);
  return v;
}
mth::Vector3 TreeVariable::GetVector() const {
  mth::Vector3 v;
  std::memcpy(&v.x, &m_Words[0], 4);
  std::memcpy(&v.y, &m_Words[1], 4);
  std::memcpy(&v.z, &m_Words[2], 4);
  return v;
}
// SetInt and SetFloat overwrite word 0 alone; words 1 and 2 keep what an earlier SetVector left
// there, and no setter changes m_Type.
void TreeVariable::SetInt(int32_t v) { std::memcpy(&m_Words[0], &v, 4); }
void TreeVariable::SetFloat(float v) { std::memcpy(&m_Words[0], &v, 4); }
void TreeVariable::SetVector(const mth::Vector3& v) {
  std::memcpy(&m_Words[0], &v.x, 4);
  std::memcpy(&m_Words[1], &v.y, 4);
  std::memcpy(&m_Words[2], &v.z, 4);
}

// ---- tree ----

ActionTree::ActionTree() : m_Interface{GetTreeInterfaceTable(), this} { RegisterTree(this); }

// Clear runs while the tree's members are still alive, because deleting nodes goes back through
// the tree's maps and lists. The two record blocks come from ReallocAligned in GrowTreeList, so
// they must go back through the same allocator's FreeAligned.
ActionTree::~ActionTree() {
  UnregisterTree(this);
  Clear();
  if (mem::AllocatorInterface* allocator = mem::GetAllocator()) {
    if (m_pBranches) allocator->FreeAligned(m_pBranches);
    if (m_pLeaves) allocator->FreeAligned(m_pLeaves);
  }
}

// An unknown kind and a failed allocation both give null, and AdoptNode passes that null on. The
// node is not part of the tree's maps until AdoptNode gives it an id and registers it.
ActionTreeNode* ActionTree::MakeNode(uint32_t kind) {
  switch (kind) {
    case kNodeAction:
      return new (std::nothrow) ActionNode(this);
    case kNodeItem:
      return new (std::nothrow) ItemNode(this);
    case kNodeTransition:
      return new (std::nothrow) TransitionNode(this);
    case kNodeAnim:
      return new (std::nothrow) AnimNode(this);
    case kNodeMix:
      return new (std::nothrow) MixNode(this);
    case kNodeEmpty:
      return new (std::nothrow) EmptyNode(this);
    case kNodeSpeedMix:
      return new (std::nothrow) SpeedMixNode(this);
    case kNodeState:
      return new (std::nothrow) StateNode(this);
    case kNodeLayer:
      return new (std::nothrow) LayerNode(this);
    default:
      return nullptr;
  }
}

// m_Nodes finds a node by id and m_NodeOrder keeps the order of registration. The two must hold
// the same ids: Clear and CopyFrom walk the order and look each id up in the map.
void ActionTree::Register(ActionTreeNode* node) {
  m_Nodes[node->m_Id] = node;
  m_NodeOrder.push_back(node->m_Id);
}

ActionTreeNode* ActionTree::CreateNode(uint32_t kind, ActionTreeNode* parent) {
  return AdoptNode(MakeNode(kind), parent);
}

// Takes ownership of the node even when it refuses it: a node of another tree, or one that already
// has a parent or children, is deleted, so the caller must not touch it after a null result. A
// null parent makes the node the root; the former root is not deleted but stays registered without
// a place, until DeleteNode or Clear removes it.
ActionTreeNode* ActionTree::AdoptNode(ActionTreeNode* node, ActionTreeNode* parent) {
  if (!node) return nullptr;
  if (node->m_pTree != this || node->m_pParent || !node->m_Children.empty()) {
    delete node;
    return nullptr;
  }
  node->m_Id = m_NextId++;
  node->MarkDirty(kDirtyAll);
  Register(node);
  if (parent == kDetachedParent) return node;
  if (!parent) {
    m_pRoot = node;
  } else {
    SetParent(node, parent);
  }
  return node;
}

// Deletes the whole subtree. For a node A with children B and C, the stack goes A, B; B is
// deleted, A is looked at again, C is pushed and deleted, and A goes last.
void ActionTree::DeleteNode(ActionTreeNode* node) {
  if (!node || node->m_pTree != this) return;
  // Depth-first without recursion: delete the deepest first child until
  // the node itself has no children left.
  std::vector<ActionTreeNode*> stack;
  stack.push_back(node);
  while (!stack.empty()) {
    ActionTreeNode* top = stack.back();
    if (!top->m_Children.empty()) {
      stack.push_back(top->m_Children.front());
      continue;
    }
    stack.pop_back();
    m_Nodes.erase(top->m_Id);
    m_NodeOrder.erase(std::remove(m_NodeOrder.begin(), m_NodeOrder.end(), top->m_Id), m_NodeOrder.end());
    top->MarkDirty(kDirtyAll);
    // The loop depends on this taking top out of its parent's m_Children. Otherwise the parent
    // would offer the same deleted child as its first one again.
    SetParent(top, nullptr);
    if (m_pRoot == top) m_pRoot = nullptr;
    delete top;
  }
}

void ActionTree::Clear() {
  m_Keys.clear();
  m_KeyOrder.clear();
  for (auto& entry : m_Variables) delete entry.second;
  m_Variables.clear();
  m_VariableOrder.clear();
  if (m_pRoot) DeleteNode(m_pRoot);
  // What is left here are nodes outside the root's subtree, such as detached ones or former roots.
  // Climbing to the topmost ancestor first lets one DeleteNode call remove that whole group.
  while (!m_NodeOrder.empty()) {
    ActionTreeNode* node = m_Nodes[m_NodeOrder.front()];
    while (node->m_pParent) node = node->m_pParent;
    DeleteNode(node);
  }
  m_Nodes.clear();
  // Numbering can start over because no node holds an id any more.
  m_NextId = 1;
}

// -1 is what FindNodeIdByKey returns for an unknown key, so its result can be passed in here
// directly.
ActionTreeNode* ActionTree::FindNode(int32_t id) const {
  if (id == -1) return nullptr;
  auto it = m_Nodes.find(id);
  return it == m_Nodes.end() ? nullptr : it->second;
}

int32_t ActionTree::FindNodeIdByKey(uint32_t key) const {
  auto it = m_Keys.find(key);
  return it == m_Keys.end() ? -1 : it->second;
}

// Binds a key to the node; the node's own m_Id does not change, and one node may have several
// keys. A key is never moved here: binding key 7 to node 3 gives 1, repeating it gives 1 again,
// and binding key 7 to node 4 gives 0 and leaves it with node 3.
int32_t ActionTree::SetNodeId(ActionTreeNode* node, uint32_t key) {
  if (!node || node->m_pTree != this) return 0;
  auto it = m_Keys.find(key);
  if (it != m_Keys.end()) return it->second == node->m_Id ? 1 : 0;
  m_Keys[key] = node->m_Id;
  m_KeyOrder.push_back(key);
  return 1;
}

// Adding a key that exists replaces its variable object, so pointers got earlier for that key are
// no longer valid; its place in m_VariableOrder stays. The new object is allocated first, so a
// failed allocation leaves the old variable in place.
TreeVariable* ActionTree::AddVariable(uint32_t key, uint32_t type) {
  TreeVariable* variable = new (std::nothrow) TreeVariable;
  if (!variable) return nullptr;
  variable->m_Type = type;
  auto it = m_Variables.find(key);
  if (it != m_Variables.end()) {
    delete it->second;
    it->second = variable;
  } else {
    m_Variables[key] = variable;
    m_VariableOrder.push_back(key);
  }
  return variable;
}

TreeVariable* ActionTree::FindVariable(uint32_t key) const {
  auto it = m_Variables.find(key);
  return it == m_Variables.end() ? nullptr : it->second;
}

void ActionTree::Restart() {
  if (m_pRoot) m_pRoot->Restart();
}

mth::Matrix44 ActionTree::GetRootMotion() const {
  return m_pRoot ? m_pRoot->m_Motion : mth::Matrix44::Identity();
}

// Returns the root from before the call, which stays registered and owned by the tree. A node of
// another tree changes nothing and also returns the current root, so the result does not tell
// whether the node was accepted. Null leaves the tree without a root.
ActionTreeNode* ActionTree::SetRoot(ActionTreeNode* node) {
  ActionTreeNode* old = m_pRoot;
  if (node && node->m_pTree != this) return old;
  if (node) SetParent(node, nullptr);
  m_pRoot = node;
  if (node) node->MarkDirty(kDirtyAll);
  return old;
}

// ---- frame ----

void ActionTree::Prepare() {
  if (!m_pRoot) return;
  // Bit 0 is set just for the length of the root's Prepare call; the other bits are left as they
  // are.
  m_BusyBits |= 1;
  m_pRoot->Prepare();
  m_BusyBits &= ~1u;
}

void ActionTree::PropagateWeights() {
  if (!m_pRoot) return;
  // The root has no parent to take a weight from, so it gets full weight before the visitor
  // starts.
  m_pRoot->m_Weight = 1.0f;
  WeightVisitor visitor;
  m_pRoot->Accept(visitor);
}

void ActionTree::Advance(float step, uint32_t flags) {
  m_FrameStep = step;
  if (!m_pRoot) return;
  (void)m_pRoot->AdvanceTime(step, flags);
  // Collapsing deletes nodes, so it waits until AdvanceTime has returned and no longer stands on
  // any of them.
  CollapseFinishedTransitions();
}

// ---- transitions ----

void ActionTree::ShareContext(const ActionTree& from) {
  m_pOwner = from.m_pOwner;
  m_pKit = from.m_pKit;
  m_pSignalTable = from.m_pSignalTable;
  m_pSkeleton = from.m_pSkeleton;
  // The view is built from this record in SetSkeleton, so the two must be copied together.
  m_pSkeletonRecord = from.m_pSkeletonRecord;
  m_SkeletonView = from.m_SkeletonView;
}

// Puts newNode where oldNode was, either in the parent's slot or as the root. oldNode is not
// deleted: it ends up without a parent, still registered, and the caller must place or delete it.
void ActionTree::TakePlace(ActionTreeNode* oldNode, ActionTreeNode* newNode) {
  if (!oldNode || !newNode || oldNode == newNode) return;
  if (newNode->m_pParent) SetParent(newNode, nullptr);
  if (ActionTreeNode* parent = oldNode->m_pParent) {
    parent->ReplaceChild(oldNode, newNode);
    newNode->m_pParent = parent;
    oldNode->m_pParent = nullptr;
    parent->MarkDirty(6);
  } else if (m_pRoot == oldNode) {
    m_pRoot = newNode;
  }
}

// Puts a new transition in the node's place and hangs the node below it. The transition must take
// the place before AddChild: the other way round, the node's parent would already be the
// transition, and TakePlace would make the transition its own parent.
TransitionNode* ActionTree::InsertTransitionAbove(ActionTreeNode* node, uint32_t frames) {
  if (!node || node->m_pTree != this) return nullptr;
  auto* fade = static_cast<TransitionNode*>(CreateNode(kNodeTransition, kDetachedParent));
  if (!fade) return nullptr;
  fade->SetProgress(0.0f);
  fade->SetBlendTime(static_cast<float>(frames) * kSecondsPerBlendFrame);
  // The transition now fills the node's slot, so it carries on with the ratio the node had there.
  fade->m_Ratio = node->m_Ratio;
  TakePlace(node, fade);
  fade->AddChild(node);
  node->m_Flags |= kDirtyAll;
  fade->MarkDirty(6);
  return fade;
}

void ActionTree::AddFinishedTransition(TransitionNode* node) {
  if (std::find(m_FinishedTransitions.begin(), m_FinishedTransitions.end(), node) == m_FinishedTransitions.end())
    m_FinishedTransitions.push_back(node);
}

// Must run before a listed transition's memory goes, or CollapseFinishedTransitions would follow a
// dead pointer. A node that is not listed changes nothing.
void ActionTree::ForgetFinishedTransition(TransitionNode* node) {
  m_FinishedTransitions.erase(std::remove(m_FinishedTransitions.begin(), m_FinishedTransitions.end(), node),
                              m_FinishedTransitions.end());
}

void ActionTree::CollapseFinishedTransitions() {
  // Deleting a transition's source may delete listed transitions too:
  // their destructors take them off the list.
  while (!m_FinishedTransitions.empty()) {
    // The entry is popped before the call because collapsing can shrink the list; an iterator held
    // across the call could become invalid.
    TransitionNode* node = m_FinishedTransitions.back();
    m_FinishedTransitions.pop_back();
    CollapseTransition(node);
  }
}

// Replaces a transition by its target. With parent P over a transition holding source S and target
// D, the result is P over D, while S and the transition are deleted.
void ActionTree::CollapseTransition(TransitionNode* node) {
  if (!node || node->m_pTree != this) return;
  ActionTreeNode* target = node->GetTarget();
  if (target) {
    // The target has to leave the transition first, since DeleteNode below deletes everything
    // still under it. The qualified name calls the base class version directly, whatever
    // TransitionNode overrides.
    node->ActionTreeNode::RemoveChild(target);
    TakePlace(node, target);
    target->MarkDirty(kDirtyAll);
  } else if (node->m_pParent) {
    SetParent(node, nullptr);
  }
  DeleteNode(node);
}

// Starts both lists again from zero but keeps their memory for reuse. Handle 0 means no pose, and
// then records appended before the failure are dropped too. ApplyPose later checks the handle kept
// in m_LastHandle.
uint16_t ActionTree::BuildPose() {
  m_BranchCount = 0;
  m_LeafCount = 0;
  m_LastHandle = 0;
  if (!m_pRoot) return 0;
  uint16_t handle = m_pRoot->BuildPose();
  if (handle == 0) {
    m_BranchCount = 0;
    m_LeafCount = 0;
  }
  m_LastHandle = handle;
  return handle;
}

// The skeleton pointer is kept even when the record is null or fails validation, but
// m_pSkeletonRecord then stays null and ApplyPose returns false.
void ActionTree::SetSkeleton(script::Modifier_SKL* skeleton, const void* skeletonRecord) {
  m_pSkeleton = skeleton;
  m_pSkeletonRecord = nullptr;
  m_SkeletonView = SkeletonView{};
  if (!skeletonRecord) return;
  // The size is read from the record itself, four bytes in, so the caller must pass at least eight
  // readable bytes.
  const uint32_t size = animfmt::Read32(static_cast<const uint8_t*>(skeletonRecord) + 4);
  if (ValidateAnimSkeleton(skeletonRecord, size, m_SkeletonView)) {
    m_pSkeletonRecord = skeletonRecord;
  } else {
    // Clears whatever a failed validation may already have written into the view.
    m_SkeletonView = SkeletonView{};
  }
}

void ActionTree::ResetAnimRanges() {
  if (!m_pRoot) return;
  RangeResetVisitor visitor;
  m_pRoot->Accept(visitor);
}

bool ActionTree::ApplyPose() {
  if (m_LeafCount == 0 || !m_pSkeleton || !m_pSkeletonRecord || m_pSkeleton->GetBoneCount() == 0) return false;
  // The pose job starts at branch 0, or leaf 0 without branches: parents
  // append before their children, so that is the root's record.
  const uint16_t expected = m_BranchCount > 0 ? kNodeBranch : kNodeLeaf;
  if (m_LastHandle != expected) return false;
  const mth::Matrix44 motion = GetRootMotion();
  return AnimRuntimeContext::ScheduleTree(m_pSkeleton, m_pBranches, m_BranchCount, m_pLeaves, m_LeafCount,
                                          m_pSkeletonRecord, &motion);
}

// The order matters: the pose is built after Advance, so it sees the new times and a tree whose
// finished transitions are already collapsed, and ApplyPose needs the lists and the handle that
// BuildPose leaves in the members.
void ActionTree::Update(float step) {
  if (!m_pRoot) return;
  Prepare();
  PropagateWeights();
  Advance(step, kAdvanceSkipHeld);
  BuildPose();
  ApplyPose();
}

namespace {

// Grows a record list by a quarter (at least one record, eight at first);
// new records are zeroed. False when it cannot grow.
template <typename T>
bool GrowTreeList(T*& records, uint32_t& capacity, uint32_t limit) {
  if (capacity >= limit) return false;
  // Capacities run 8, 10, 12, 15, 18 and so on. The minimum of one matters for capacities below 4,
  // where a quarter rounds down to zero; the next line then cuts the result to the limit.
  uint32_t grown = capacity == 0 ? 8 : capacity + std::max(1u, capacity / 4);
  grown = std::min(grown, limit);
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (!allocator) return false;
  void* block = allocator->ReallocAligned(records, sizeof(T) * grown, 16, __FILE__, __LINE__, 0);
  if (!block) return false;
  records = static_cast<T*>(block);
  std::memset(static_cast<void*>(records + capacity), 0, sizeof(T) * (grown - capacity));
  capacity = grown;
  return true;
}

}  // namespace

// Returns an index, or -1 when the list cannot grow. Growing may move the whole block, so a
// pointer to a record must not be kept across another append; index the list again instead.
int32_t ActionTree::AppendBranch() {
  if (m_BranchCount == m_BranchCapacity && !GrowTreeList(m_pBranches, m_BranchCapacity, m_ListLimit)) return -1;
  // The slot may still hold a record from an earlier BuildPose, because only the counts are reset
  // there.
  std::memset(&m_pBranches[m_BranchCount], 0, sizeof(AnimBlendBranch));
  return static_cast<int32_t>(m_BranchCount++);
}

// Works like AppendBranch on a list of its own; m_ListLimit applies to each list separately, not
// to their sum.
int32_t ActionTree::AppendLeaf() {
  if (m_LeafCount == m_LeafCapacity && !GrowTreeList(m_pLeaves, m_LeafCapacity, m_ListLimit)) return -1;
  std::memset(static_cast<void*>(&m_pLeaves[m_LeafCount]), 0, sizeof(AnimBlendLeaf));
  return static_cast<int32_t>(m_LeafCount++);
}

// ---- loading and copying ----

void ActionTree::Load(const StoredTree& stored) {
  // The description is checked and in pre-order with parent indices, so
  // parents exist before their children.
  std::vector<ActionTreeNode*> made(stored.m_Nodes.size(), nullptr);
  // Nodes get fresh ids from this tree, so references in the description, which use stored ids,
  // have to be translated through this map. If a stored id occurs twice, emplace keeps the first
  // node.
  std::unordered_map<uint32_t, ActionTreeNode*> byStoredId;
  bool rootTaken = false;
  // Nothing is cleared first: the loaded nodes join what the tree already holds. The vector made
  // keeps one entry for each record, null where no node was built, so that parent indices still
  // fit.
  for (size_t i = 0; i < stored.m_Nodes.size(); ++i) {
    const StoredTreeNode& record = stored.m_Nodes[i];
    // A hand-made description may name a parent that is not before the
    // node: such a node is not made at all.
    if (record.m_Parent >= static_cast<int32_t>(i) || record.m_Parent < -1) continue;
    ActionTreeNode* node = CreateNode(record.m_Kind, kDetachedParent);
    made[i] = node;
    if (!node) {
      // A kind this engine does not build yet: its children stay detached,
      // and when it was the first top-level node the tree has no root.
      if (record.m_Parent < 0) rootTaken = true;
      continue;
    }
    byStoredId.emplace(record.m_StoredId, node);
    node->LoadStored(record);
    if (record.m_Parent >= 0) {
      ActionTreeNode* parent = made[static_cast<size_t>(record.m_Parent)];
      if (parent) SetParent(node, parent);
    } else if (!rootTaken) {
      // Only the first top-level record can become the root; later ones are built but stay
      // detached.
      m_pRoot = node;
      rootTaken = true;
    }
  }
  // A description cut short keeps its nodes, but its keys, its variables and the resolving step
  // are all skipped.
  if (stored.m_CutAtUnknownKind) return;
  for (const auto& pair : stored.m_Keys) {
    auto it = byStoredId.find(pair.second);
    if (it == byStoredId.end()) continue;
    // Unlike SetNodeId, loading points an existing key at the new node; the key keeps its old
    // place in the order.
    if (m_Keys.find(pair.first) == m_Keys.end()) m_KeyOrder.push_back(pair.first);
    m_Keys[pair.first] = it->second->m_Id;
  }
  for (const StoredTreeVariable& record : stored.m_Variables) {
    // Unlike AddVariable, loading keeps a variable that already exists under the key.
    if (m_Variables.count(record.m_Key)) continue;
    TreeVariable* variable = new (std::nothrow) TreeVariable;
    if (!variable) continue;
    variable->m_Type = record.m_Type;
    std::memcpy(variable->m_Words, record.m_Words, sizeof(variable->m_Words));
    m_Variables[record.m_Key] = variable;
    m_VariableOrder.push_back(record.m_Key);
  }
  // Resolving waits until all nodes are made, since a node may refer to one that comes later in
  // the description.
  for (ActionTreeNode* node : made) {
    if (node) node->ResolveAfterLoad(byStoredId);
  }
}

// The stream is read into a separate description first, so a failed read leaves the tree as it
// was.
bool ActionTree::LoadStream(StreamReader& reader, uint32_t formatVersion, uint32_t headerVersion) {
  StoredTree stored;
  if (!ReadStoredTree(reader, formatVersion, headerVersion, &stored)) return false;
  Load(stored);
  return true;
}

// Replaces the content with a copy whose nodes keep the source's ids, which is why the keys can be
// copied unchanged. The owner, kit, signal table and skeleton are not copied here; ShareContext
// does that.
void ActionTree::CopyFrom(const ActionTree& source) {
  if (&source == this) return;
  Clear();
  for (uint32_t key : source.m_KeyOrder) {
    m_Keys[key] = source.m_Keys.at(key);
    m_KeyOrder.push_back(key);
  }
  for (uint32_t key : source.m_VariableOrder) {
    TreeVariable* variable = new (std::nothrow) TreeVariable(*source.m_Variables.at(key));
    if (!variable) continue;
    m_Variables[key] = variable;
    m_VariableOrder.push_back(key);
  }
  // With source ids 2 and 5, clones start at id 6 and are then renamed to 2 and 5. Starting lower
  // could give a new clone an id that a renamed one already holds, and its map entry would be
  // overwritten.
  int32_t largest = 0;
  for (int32_t id : source.m_NodeOrder) largest = std::max(largest, id);
  // Clones are made with ids above every source id, then renamed.
  m_NextId = largest + 1;
  std::vector<std::pair<const ActionTreeNode*, ActionTreeNode*>> pairs;
  for (int32_t id : source.m_NodeOrder) {
    const ActionTreeNode* original = source.m_Nodes.at(id);
    ActionTreeNode* clone = const_cast<ActionTreeNode*>(original)->Clone(*this);
    if (!clone) continue;
    // The clone took a fresh id from this tree; it keeps the source's.
    m_Nodes.erase(clone->m_Id);
    // Relies on Clone having registered exactly one node, so that the last id in the order is the
    // clone's.
    m_NodeOrder.pop_back();
    clone->m_Id = id;
    Register(clone);
    pairs.emplace_back(original, clone);
  }
  // Later nodes get ids above every copied one.
  m_NextId = largest + 1;
  if (source.m_pRoot) {
    m_pRoot = FindNode(source.m_pRoot->m_Id);
    if (m_pRoot) m_pRoot->MarkDirty(kDirtyAll);
  }
  // Links in the source's slot order: each pass makes every link whose
  // turn has come; a pass that makes none ends the copy (what is left
  // stays detached).
  bool progress = true;
  while (!pairs.empty() && progress) {
    progress = false;
    for (size_t i = 0; i < pairs.size();) {
      const ActionTreeNode* original = pairs[i].first;
      ActionTreeNode* clone = pairs[i].second;
      const ActionTreeNode* parent = original->m_pParent;
      bool made = false;
      if (!parent) {
        made = true;
      } else {
        ActionTreeNode* parentClone = FindNode(parent->m_Id);
        if (!parentClone || parent->m_pTree != &source) {
          made = true;  // a parent outside the copy: left detached
        } else if (parent->SlotOf(original) == static_cast<int32_t>(parentClone->m_Slots.size())) {
          // SetParent adds at the end, so a child must wait until the parent's clone has as many
          // slots as the child's own slot number. If the child of slot 1 is listed before that of
          // slot 0, the first pass links slot 0 and the second links slot 1.
          SetParent(clone, parentClone);
          made = true;
        }
      }
      if (made) {
        // Erasing moves the next pair to position i, so i is not advanced here.
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(i));
        progress = true;
      } else {
        ++i;
      }
    }
  }
  // Resolving may make nodes (a state's child): walk a copy of the order.
  const std::vector<int32_t> order = m_NodeOrder;
  // Each id is looked up again, so a node that went away during resolving is skipped.
  for (int32_t id : order)
    if (ActionTreeNode* node = FindNode(id)) node->ResolveAfterCopy(*this);
}

}  // namespace anim
