// Tree nodes: the shared node behaviour, parent links, and the empty, mix,
// layer and speed-mix kinds with the weight visitor.
#include <algorithm>
#include <cmath>
#include <new>

#include "animation/actiontree.h"
#include "animation/storedtree.h"

namespace anim {

namespace {

// Weights up to this size count as no contribution; the 0.9999 used further down is the matching
// limit near one.
constexpr float kTreeEpsilon = 0.0001f;

// The node itself is counted, so a root gives 1 and a null node gives 0.
uint32_t TreeDepthAbove(const ActionTreeNode* node) {
  uint32_t depth = 0;
  for (const ActionTreeNode* p = node; p; p = p->GetParent()) ++depth;
  return depth;
}

// Uses its own stack instead of recursion, so a deep subtree cannot exhaust the call stack before
// SetParent has checked its height. A leaf has height 1.
uint32_t TreeHeightBelow(const ActionTreeNode* node) {
  std::vector<std::pair<const ActionTreeNode*, uint32_t>> stack{{node, 1u}};
  uint32_t height = 0;
  while (!stack.empty()) {
    auto [n, d] = stack.back();
    stack.pop_back();
    height = std::max(height, d);
    for (const ActionTreeNode* c : n->GetChildren()) stack.emplace_back(c, d + 1);
  }
  return height;
}

}  // namespace

// ---- base ----

ActionTreeNode::ActionTreeNode(ActionTree* tree, uint32_t kind) : m_pTree(tree), m_Kind(kind) {
  m_pInterface = CreateNodeInterface(this, kind);
  RegisterNode(this);
}

ActionTreeNode::~ActionTreeNode() {
  // Undoes the constructor in reverse: the node leaves the registry while its interface still
  // exists.
  UnregisterNode(this);
  DestroyNodeInterface(m_pInterface);
}

void ActionTreeNode::Restart() {
  m_Ratio = 0.0f;
  for (ActionTreeNode* child : m_Children) child->Restart();
}

// Children and slots grow together, so one index serves both lists and the weight lists of derived
// nodes. The old parent is not told here; SetParent detaches the node first.
bool ActionTreeNode::AddChild(ActionTreeNode* node) {
  if (HasSlot(node)) return false;
  node->m_pParent = this;
  m_Children.push_back(node);
  m_Slots.push_back(node);
  return true;
}

// Returns the place the node had. Derived nodes need it to erase the matching weight or mode,
// since the node can no longer be looked up afterwards.
int32_t ActionTreeNode::RemoveChild(ActionTreeNode* node) {
  int32_t index = IndexOfChild(node);
  if (index < 0) return -1;
  node->m_pParent = nullptr;
  m_Children.erase(m_Children.begin() + index);
  if (static_cast<size_t>(index) < m_Slots.size()) m_Slots.erase(m_Slots.begin() + index);
  return index;
}

// The clamped value goes down the whole subtree, so a ratio of 1.2 arrives in the children as 1.
void ActionTreeNode::SetRatio(float ratio) {
  m_Ratio = std::clamp(ratio, 0.0f, 1.0f);
  for (ActionTreeNode* child : m_Children) child->SetRatio(m_Ratio);
}

// This node takes the full mask, but just the bits in 6 climb to its ancestors, whose cached
// values depend on what lies below them. A mask without those bits ends the walk before it starts.
void ActionTreeNode::MarkDirty(uint32_t mask) {
  m_Flags |= mask;
  uint32_t up = mask & 6u;
  for (ActionTreeNode* p = m_pParent; p && up; p = p->m_pParent) p->m_Flags |= up;
}

int32_t ActionTreeNode::IndexOfChild(const ActionTreeNode* node) const {
  auto it = std::find(m_Children.begin(), m_Children.end(), node);
  return it == m_Children.end() ? -1 : static_cast<int32_t>(it - m_Children.begin());
}

int32_t ActionTreeNode::SlotOf(const ActionTreeNode* node) const {
  auto it = std::find(m_Slots.begin(), m_Slots.end(), node);
  return it == m_Slots.end() ? -1 : static_cast<int32_t>(it - m_Slots.begin());
}

// The new node takes over the old one's place, so weights and modes kept by index now apply to it.
// Parent pointers are not touched here.
void ActionTreeNode::ReplaceChild(ActionTreeNode* oldNode, ActionTreeNode* newNode) {
  int32_t index = IndexOfChild(oldNode);
  if (index < 0) return;
  m_Children[static_cast<size_t>(index)] = newNode;
  int32_t slot = SlotOf(oldNode);
  if (slot >= 0) m_Slots[static_cast<size_t>(slot)] = newNode;
  OnChildReplaced(oldNode, newNode);
}

// Clears the motion of the previous step before deciding anything, so a held node that is skipped
// adds no movement. True tells the caller to stop; it takes both the caller's flag and the node's
// held flag.
bool ActionTreeNode::BeginAdvance(uint32_t flags) {
  m_Motion.SetIdentity();
  return (flags & kAdvanceSkipHeld) && (m_Flags & kNodeHeld);
}

// 1.25 becomes 0.25 and -0.25 becomes 0.75. A tiny negative ratio can round up to exactly 1, which
// the second line turns into 0 so the result stays below 1.
float ActionTreeNode::Wrap(float ratio) {
  float wrapped = ratio - std::floor(ratio);
  return wrapped >= 1.0f ? 0.0f : wrapped;
}

void ActionTreeNode::BlendChildMotions(const float* weights, float weightSum) {
  m_Motion.SetIdentity();
  // Written as a negated comparison so that a NaN sum also leaves the identity motion.
  if (!(weightSum > 0.0f)) return;
  float total = 0.0f;
  for (size_t i = 0; i < m_Children.size(); ++i) {
    if (!(weights[i] > kTreeEpsilon)) continue;
    float w = weights[i] / weightSum;
    total += w;
    // Blending one child at a time needs its share of the running total. Weights 1, 1, 2 give w =
    // 0.25, 0.25, 0.5 and f = 1, 0.5, 0.5, which leaves the children with 0.25, 0.25 and 0.5 of
    // the result. The first f is 1, so the identity start drops out.
    float f = w / total;
    const mth::Matrix44& child = m_Children[i]->m_Motion;
    mth::Vector3 t = m_Motion.GetTranslation();
    mth::Vector3 c = child.GetTranslation();
    mth::Matrix44 rotation;
    // The rotation goes to a local because m_Motion is also an input; the translations were taken
    // out beforehand since the copy overwrites them.
    mth::Matrix44::InterpolateRotation(rotation, m_Motion, child, f);
    m_Motion.Copy(rotation);
    m_Motion.SetRow3(3, t + (c - t) * f);
    // Restores the fourth column, so the blended matrix remains a plain rotation and translation.
    m_Motion.m[0][3] = m_Motion.m[1][3] = m_Motion.m[2][3] = 0.0f;
    m_Motion.m[3][3] = 1.0f;
  }
}

// x = 0 gives the motion of a and x = 1 that of b.
void ActionTreeNode::BlendTwoMotions(const ActionTreeNode* a, const ActionTreeNode* b, float x) {
  const mth::Matrix44& ma = a->m_Motion;
  const mth::Matrix44& mb = b->m_Motion;
  mth::Vector3 ta = ma.GetTranslation();
  mth::Vector3 tb = mb.GetTranslation();
  mth::Matrix44::InterpolateRotation(m_Motion, ma, mb, x);
  m_Motion.SetRow3(3, ta + (tb - ta) * x);
  m_Motion.m[0][3] = m_Motion.m[1][3] = m_Motion.m[2][3] = 0.0f;
  m_Motion.m[3][3] = 1.0f;
}

// Moves a node within its tree, or detaches it when parent is null. The checks come before the old
// link is cut, so a refused move leaves the node where it was.
void SetParent(ActionTreeNode* node, ActionTreeNode* parent) {
  if (!node || node->GetParent() == parent) return;
  if (parent) {
    // No cycles, no nodes of other trees, and no nesting deeper than the
    // tree's walks are allowed to go.
    if (parent->GetTree() != node->GetTree()) return;
    for (const ActionTreeNode* p = parent; p; p = p->GetParent()) {
      if (p == node) return;
    }
    // A parent at depth 3 taking a subtree of height 2 makes a depth of 5, which must not exceed
    // kMaxDepth.
    if (TreeDepthAbove(parent) + TreeHeightBelow(node) > ActionTree::kMaxDepth) return;
  }
  if (ActionTreeNode* old = node->GetParent()) {
    node->SetFlags(kDirtyAll, 0);
    old->MarkDirty(6);
    old->RemoveChild(node);
  }
  if (parent) {
    parent->AddChild(node);
    node->SetFlags(kDirtyAll, 0);
    // AddChild may refuse the node, in which case it has no parent to mark.
    if (node->GetParent()) node->GetParent()->MarkDirty(6);
  }
}

// ---- empty ----

void EmptyNode::Accept(NodeVisitor& visitor) { visitor.VisitEmpty(*this); }

// The copy starts detached and without children; linking it into the target is left to the caller.
ActionTreeNode* EmptyNode::Clone(ActionTree& target) { return target.CreateNode(kNodeEmpty, kDetachedParent); }

// ---- mix ----

void MixNode::SetWeight(ActionTreeNode* child, float weight) {
  int32_t slot = SlotOf(child);
  if (slot < 0 || static_cast<size_t>(slot) >= m_Weights.size()) return;
  if (m_Weights[static_cast<size_t>(slot)] != weight) {
    m_Weights[static_cast<size_t>(slot)] = weight;
    MarkDirty(kDirtyParameter);
  }
}

float MixNode::GetWeight(const ActionTreeNode* child) const {
  int32_t slot = SlotOf(child);
  return slot < 0 || static_cast<size_t>(slot) >= m_Weights.size() ? 0.0f : m_Weights[static_cast<size_t>(slot)];
}

// Null clears the lead, while a node that is not a direct child is ignored. The id is kept beside
// the pointer because copying has to find the lead again in another tree.
void MixNode::SetLead(ActionTreeNode* child) {
  if (child && !HasSlot(child)) return;
  if (child == m_pLead) return;
  MarkDirty(6);
  m_pLead = child;
  m_LeadId = child ? child->GetId() : -1;
}

void MixNode::SetMode(uint32_t mode) {
  // The cached duration depends on the mode.
  if (mode != m_Mode) MarkDirty(6);
  // In mode 2 the children run on their own ratios, so leaving it needs a common one: child 0
  // supplies it for mode 0 and the lead for mode 1. With child 0 at 0.4, the mix and its whole
  // subtree go to 0.4. Without a lead, a change from 2 to 1 is not made.
  if (m_Mode != 2 || m_Children.empty()) {
    m_Mode = mode;
    return;
  }
  if (mode == 0) {
    ActionTreeNode::SetRatio(m_Children[0]->GetRatio());
    m_Mode = 0;
  } else if (mode == 1 && m_pLead) {
    ActionTreeNode::SetRatio(m_pLead->GetRatio());
    m_Mode = 1;
  }
}

void MixNode::OnChildReplaced(ActionTreeNode* oldNode, ActionTreeNode* newNode) {
  if (m_pLead == oldNode) {
    m_pLead = newNode;
    m_LeadId = newNode ? newNode->GetId() : -1;
  }
}

// Goes through SetWeight so that just the weights that really change mark the node dirty.
void MixNode::ClearAllWeights() {
  for (ActionTreeNode* child : m_Slots) SetWeight(child, 0.0f);
}

void MixNode::Accept(NodeVisitor& visitor) {
  visitor.VisitMix(*this);
  for (ActionTreeNode* child : m_Children) child->Accept(visitor);
}

bool MixNode::AddChild(ActionTreeNode* node) {
  if (!ActionTreeNode::AddChild(node)) return false;
  // A copied or loaded node may already hold its full weight list. Attaching the first child to a
  // list of 0.3, 0.7 then adds nothing, and that child takes 0.3 by position. Otherwise a new
  // child starts at 1.
  if (m_Weights.size() < m_Slots.size()) m_Weights.push_back(1.0f);
  MarkDirty(kNodeTotalsStale);
  return true;
}

int32_t MixNode::RemoveChild(ActionTreeNode* node) {
  int32_t index = ActionTreeNode::RemoveChild(node);
  // The index from the base call keeps the weights aligned with the remaining children; -1 means
  // the node was no child and leaves them alone.
  if (index >= 0 && static_cast<size_t>(index) < m_Weights.size()) m_Weights.erase(m_Weights.begin() + index);
  if (node == m_pLead) m_pLead = nullptr;
  MarkDirty(kNodeTotalsStale);
  return index;
}

// A negative duration means no length. Weights 1 and 3 with durations 2 and -1 give a weight sum
// of 4 but a timed sum of 1; the first scales poses and motions, the second times and durations.
void MixNode::RefreshSums() {
  if (!(m_Flags & kNodeTotalsStale)) return;
  m_WeightSum = 0.0f;
  m_TimedWeightSum = 0.0f;
  for (size_t i = 0; i < m_Children.size() && i < m_Weights.size(); ++i) {
    m_WeightSum += m_Weights[i];
    if (m_Children[i]->GetDuration() >= 0.0f) m_TimedWeightSum += m_Weights[i];
  }
  m_Flags &= ~kNodeTotalsStale;
}

void MixNode::Prepare() {
  // Children go first because their speeds and durations are read below.
  for (ActionTreeNode* child : m_Children) child->Prepare();
  for (const auto& binding : m_Bindings) {
    const TreeVariable* variable = m_pTree ? m_pTree->FindVariable(binding.second) : nullptr;
    // A binding whose variable is not found, or whose slot does not exist, leaves the weights as
    // they are.
    if (!variable || binding.first >= m_Weights.size()) continue;
    float value = variable->GetFloat();
    if (m_Weights[binding.first] != value) {
      m_Weights[binding.first] = value;
      MarkDirty(kDirtyParameter);
    }
  }
  // -1 stands for an unknown speed. It remains when a child's speed is unknown in mode 0, when
  // mode 1 has no lead, and in mode 2.
  m_MotionSpeed = -1.0f;
  if (m_Mode == 0) {
    RefreshSums();
    if (!(m_TimedWeightSum > 0.0f) || m_Children.empty()) {
      m_MotionSpeed = 0.0f;
      return;
    }
    float a = 0.0f, b = 0.0f;
    for (size_t i = 0; i < m_Children.size(); ++i) {
      float s = m_Children[i]->GetMotionSpeed();
      if (s < 0.0f) return;
      float share = m_Weights[i] / m_TimedWeightSum;
      float d = m_Children[i]->GetDuration();
      a += d * share * s;
      if (d != 0.0f) b += share / d;
    }
    // Weighted distance per cycle times weighted cycles per unit of time. Equal weights with
    // durations 2 and 1 and speeds 1 and 4 give a = 1 + 2 = 3 and b = 0.25 + 0.5 = 0.75, so the
    // speed is 2.25. SpeedMixNode::Prepare solves this same relation for the blend factor.
    m_MotionSpeed = a * b;
  } else if (m_Mode == 1) {
    m_MotionSpeed = m_pLead ? m_pLead->GetMotionSpeed() : -1.0f;
  }
}

float MixNode::GetTime() {
  RefreshSums();
  if (m_TimedWeightSum == 0.0f) return -1.0f;
  // A weighted harmonic mean: equal weights with times 2 and 1 give 1 / (0.25 + 0.5), about 1.33.
  // Children without a positive time add nothing.
  if (m_Mode == 0) {
    float sum = 0.0f;
    for (size_t i = 0; i < m_Children.size(); ++i) {
      float t = m_Children[i]->GetTime();
      if (t > 0.0f) sum += m_Weights[i] / (t * m_TimedWeightSum);
    }
    // Nothing playing with a positive time: no time either.
    return sum > 0.0f ? 1.0f / sum : -1.0f;
  }
  if (m_Mode == 1) return m_pLead ? m_pLead->GetTime() : -1.0f;
  return -1.0f;
}

// Recomputed only while the stale flag is set, so a change that affects the duration must go
// through MarkDirty. In mode 0 it is the weighted mean of the timed children: equal weights with
// durations 2 and 1 give 1.5.
float MixNode::GetDuration() {
  if (!(m_Flags & kNodeDurationStale)) return m_CachedDuration;
  m_Flags &= ~kNodeDurationStale;
  RefreshSums();
  float duration = -1.0f;
  if (m_TimedWeightSum != 0.0f) {
    if (m_Mode == 0) {
      duration = 0.0f;
      for (size_t i = 0; i < m_Children.size(); ++i) {
        float d = m_Children[i]->GetDuration();
        if (d >= 0.0f) duration += m_Weights[i] / m_TimedWeightSum * d;
      }
    } else if (m_Mode == 1) {
      duration = m_pLead ? m_pLead->GetDuration() : -1.0f;
    }
  }
  m_CachedDuration = duration;
  return duration;
}

float MixNode::AdvanceTime(float step, uint32_t flags) {
  if (BeginAdvance(flags)) return 0.0f;
  // The timed sum depends on the children's durations as well as on the weights, so it is counted
  // afresh for each step.
  MarkDirty(kNodeTotalsStale);
  float largest = 0.0f;
  if (m_Mode == 0 || m_Mode == 1) {
    RefreshSums();
    if (m_TimedWeightSum == 0.0f) return 0.0f;
    float f = 0.0f;
    float duration = GetDuration();
    if (m_Mode == 0) {
      // Turns time into a share of the cycle: a step of 0.1 over a duration of 2 moves the ratio
      // by 0.05.
      f = duration > 0.0f ? step / duration : 0.0f;
    } else {
      // Without a lead, or with a lead of no length, the mix stands still.
      float leadDuration = m_pLead ? m_pLead->GetDuration() : 0.0f;
      f = leadDuration > 0.0f ? step / leadDuration : 0.0f;
    }
    for (size_t i = 0; i < m_Children.size(); ++i) {
      if (!(m_Weights[i] > kTreeEpsilon)) continue;
      ActionTreeNode* child = m_Children[i];
      // Brings a child that was skipped while its weight was negligible back to the shared ratio
      // before it moves. The tolerance avoids walking the subtree for rounding noise.
      if (std::fabs(child->GetRatio() - m_Ratio) > kTreeEpsilon) child->SetRatio(m_Ratio);
      largest = std::max(largest, child->AdvanceRatio(f, flags));
    }
    m_Ratio = Wrap(m_Ratio + f);
    BlendChildMotions(m_Weights.data(), m_WeightSum);
    // The children report their result as a ratio, so it is scaled by the duration to give time
    // back to the caller.
    return std::max(duration, 0.0f) * largest;
  }
  // In mode 2 each child with weight advances by time at its own pace. There is then no common
  // ratio, which -1 records.
  for (size_t i = 0; i < m_Children.size(); ++i) {
    if (!(m_Weights[i] > kTreeEpsilon)) continue;
    largest = std::max(largest, m_Children[i]->AdvanceTime(step, flags));
  }
  m_Ratio = -1.0f;
  RefreshSums();
  BlendChildMotions(m_Weights.data(), m_WeightSum);
  return largest;
}

// The step is already a ratio, so it passes to the children unscaled and the result needs no
// conversion.
float MixNode::AdvanceRatio(float step, uint32_t flags) {
  if (BeginAdvance(flags)) return 0.0f;
  float largest = 0.0f;
  for (size_t i = 0; i < m_Children.size(); ++i) {
    if (!(m_Weights[i] > kTreeEpsilon)) continue;
    largest = std::max(largest, m_Children[i]->AdvanceRatio(step, flags));
  }
  m_Ratio = Wrap(m_Ratio + step);
  RefreshSums();
  BlendChildMotions(m_Weights.data(), m_WeightSum);
  return largest;
}

// Splits the positions in half and joins the halves with one branch. share is the part of the
// total weight that belongs to this range, and s the part in its second half. Weights 1, 1, 2 give
// s = 0.75 and a factor of 0.75 at the top, then s = 0.5 and a factor of 0.5 / 0.75 below, so the
// poses end with 0.25, 0.25 and 0.5.
uint16_t MixNode::BuildRange(const uint32_t* positions, uint32_t count, float share) {
  if (count == 1) return m_Children[positions[0]]->BuildPose();
  uint32_t firstCount = count / 2;
  float second = 0.0f;
  for (uint32_t i = firstCount; i < count; ++i) second += m_Weights[positions[i]];
  float s = second / m_WeightSum;
  // A half with next to no weight is dropped without spending a branch on it.
  if (s <= kTreeEpsilon) return BuildRange(positions, firstCount, share - s);
  if (s >= 0.9999f) return BuildRange(positions + firstCount, count - firstCount, s);
  // The branch is reserved before its children, so it comes ahead of theirs in the list. It is
  // kept as an index, since a reference could dangle once the list grows.
  int32_t k = m_pTree->AppendBranch();
  if (k < 0) return 0;
  m_pTree->GetBranches()[k].m_Kind = 0;
  m_pTree->GetBranches()[k].m_Factor = s / share;
  uint16_t a = BuildRange(positions, firstCount, share - s);
  if (a == 0) return 0;
  uint16_t b = BuildRange(positions + firstCount, count - firstCount, s);
  if (b == 0) return 0;
  // The list may have moved while the children appended.
  AnimBlendBranch& branch = m_pTree->GetBranches()[k];
  branch.m_ChildA = a;
  branch.m_ChildB = b;
  return static_cast<uint16_t>(kNodeBranch + k);
}

uint16_t MixNode::BuildPose() {
  if (m_Children.empty() || !m_pTree) return 0;
  RefreshSums();
  // BuildRange divides by this sum, so a negligible total gives no pose, which the handle 0 stands
  // for.
  if (m_WeightSum < kTreeEpsilon) return 0;
  // Up to 32 children need no heap allocation here; larger mixes spill into the vector.
  constexpr uint32_t kLocal = 32;
  uint32_t local[kLocal];
  std::vector<uint32_t> spill;
  uint32_t* positions = local;
  if (m_Children.size() > kLocal) {
    spill.resize(m_Children.size());
    positions = spill.data();
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i < m_Children.size(); ++i) {
    if (m_Weights[i] > 0.0f) positions[count++] = i;
  }
  if (count == 0) return 0;
  return BuildRange(positions, count, 1.0f);
}

void MixNode::LoadStored(const StoredTreeNode& stored) {
  m_Weights = stored.m_Weights;
  // Still an id from the stored data; ResolveAfterLoad replaces it with the id of the loaded node.
  m_LeadId = stored.m_LeadId;
  m_StoredWord = stored.m_MixWord;
  m_Mode = stored.m_MixMode;
  for (const auto& binding : stored.m_WeightBindings) m_Bindings[binding.first] = binding.second;
  MarkDirty(kDirtyParameter);
}

void MixNode::ResolveAfterLoad(const std::unordered_map<uint32_t, ActionTreeNode*>& byStoredId) {
  // The stored id becomes the loaded node's id in every mode, so that it
  // never names an unrelated node of this tree; only mode 1 takes the lead.
  auto it = m_LeadId == -1 ? byStoredId.end() : byStoredId.find(static_cast<uint32_t>(m_LeadId));
  ActionTreeNode* lead = it == byStoredId.end() ? nullptr : it->second;
  m_LeadId = lead ? lead->GetId() : -1;
  m_pLead = m_Mode == 1 && lead && HasSlot(lead) ? lead : nullptr;
}

void MixNode::ResolveAfterCopy(ActionTree& tree) {
  // The lead is found once every copied node exists and is linked.
  ActionTreeNode* lead = m_CopyLead && m_LeadId != -1 ? tree.FindNode(m_LeadId) : nullptr;
  m_pLead = lead && HasSlot(lead) ? lead : nullptr;
  m_CopyLead = false;
}

ActionTreeNode* MixNode::Clone(ActionTree& target) {
  MixNode* node = static_cast<MixNode*>(target.CreateNode(kNodeMix, kDetachedParent));
  if (!node) return nullptr;
  // Weights are taken again as the children are attached; the stored
  // list is kept whole so that the copy's weights match slot by slot.
  node->m_Weights = m_Weights;
  node->m_LeadId = m_LeadId;
  // The lead pointer itself belongs to the original's tree and must not be copied; this flag lets
  // ResolveAfterCopy find the counterpart by id.
  node->m_CopyLead = m_pLead != nullptr;
  node->m_StoredWord = m_StoredWord;
  node->m_Mode = m_Mode;
  node->m_Bindings = m_Bindings;
  node->MarkDirty(kDirtyParameter);
  return node;
}

// ---- layer ----

void LayerNode::SetWeight(ActionTreeNode* child, float weight) {
  int32_t slot = SlotOf(child);
  if (slot < 0 || static_cast<size_t>(slot) >= m_Weights.size()) return;
  if (m_Weights[static_cast<size_t>(slot)] != weight) {
    m_Weights[static_cast<size_t>(slot)] = weight;
    MarkDirty(kDirtyParameter);
  }
}

float LayerNode::GetWeight(const ActionTreeNode* child) const {
  int32_t slot = SlotOf(child);
  return slot < 0 || static_cast<size_t>(slot) >= m_Weights.size() ? 0.0f : m_Weights[static_cast<size_t>(slot)];
}

// No dirty mark is set: BuildPose reads the modes afresh when it fills the branches.
void LayerNode::SetMode(ActionTreeNode* child, int32_t mode) {
  int32_t slot = SlotOf(child);
  if (slot >= 0 && static_cast<size_t>(slot) < m_Modes.size()) m_Modes[static_cast<size_t>(slot)] = mode;
}

int32_t LayerNode::GetMode(const ActionTreeNode* child) const {
  int32_t slot = SlotOf(child);
  return slot < 0 || static_cast<size_t>(slot) >= m_Modes.size() ? 0 : m_Modes[static_cast<size_t>(slot)];
}

void LayerNode::Accept(NodeVisitor& visitor) {
  visitor.VisitLayer(*this);
  for (ActionTreeNode* child : m_Children) child->Accept(visitor);
}

void LayerNode::Prepare() {
  for (ActionTreeNode* child : m_Children) child->Prepare();
  for (const auto& binding : m_Bindings) {
    const TreeVariable* variable = m_pTree ? m_pTree->FindVariable(binding.second) : nullptr;
    // Bindings count from the first layer above the base, so binding 0 drives m_Weights[1].
    // GetParamCount leaves out the base in the same way: three weights give two parameters.
    size_t index = size_t{binding.first} + 1;
    if (!variable || index >= m_Weights.size()) continue;
    float value = variable->GetFloat();
    if (m_Weights[index] != value) {
      m_Weights[index] = value;
      MarkDirty(kDirtyParameter);
    }
  }
}

// Weights and modes are extended just when they are shorter than the slots, so lists set
// beforehand by Clone survive the attaching of children.
bool LayerNode::AddChild(ActionTreeNode* node) {
  if (!ActionTreeNode::AddChild(node)) return false;
  if (m_Weights.size() < m_Slots.size()) m_Weights.push_back(1.0f);
  if (m_Modes.size() < m_Slots.size()) m_Modes.push_back(0);
  return true;
}

int32_t LayerNode::RemoveChild(ActionTreeNode* node) {
  // Weights and modes are both indexed like the children, so the entry at the same index must go
  // from each.
  int32_t index = ActionTreeNode::RemoveChild(node);
  if (index >= 0 && static_cast<size_t>(index) < m_Weights.size()) m_Weights.erase(m_Weights.begin() + index);
  if (index >= 0 && static_cast<size_t>(index) < m_Modes.size()) m_Modes.erase(m_Modes.begin() + index);
  return index;
}

float LayerNode::GetMotionSpeed() { return m_Children.empty() ? 0.0f : m_Children[0]->GetMotionSpeed(); }
float LayerNode::GetTime() { return m_Children.empty() ? -1.0f : m_Children[0]->GetTime(); }
// Child 0 is the base and alone sets the timing of the stack; the layers above have no say in
// speed, time or duration.
float LayerNode::GetDuration() {
  m_LastLayerDuration = m_Children.empty() ? -1.0f : m_Children[0]->GetDuration();
  return m_LastLayerDuration;
}

int32_t LayerNode::GetParamCount() { return m_Weights.size() < 2 ? 0 : static_cast<int32_t>(m_Weights.size() - 1); }

// Layers with weight advance by the same step without being aligned to one another. The motion and
// the returned leftover come from child 0, so upper layers affect the pose but not the movement.
float LayerNode::Advance(float step, uint32_t flags, bool byRatio) {
  m_Motion.SetIdentity();
  if (m_Children.empty()) return 0.0f;
  float result = 0.0f;
  for (size_t i = 0; i < m_Children.size(); ++i) {
    if (!(m_Weights[i] > kTreeEpsilon)) continue;
    float left = byRatio ? m_Children[i]->AdvanceRatio(step, flags) : m_Children[i]->AdvanceTime(step, flags);
    if (i == 0) result = left;
  }
  m_Motion.Copy(m_Children[0]->GetMotion());
  return result;
}

float LayerNode::AdvanceTime(float step, uint32_t flags) { return Advance(step, flags, false); }
float LayerNode::AdvanceRatio(float step, uint32_t flags) { return Advance(step, flags, true); }

uint16_t LayerNode::BuildPose() {
  if (m_Children.empty() || !m_pTree) return 0;
  constexpr uint32_t kLocal = 32;
  uint32_t local[kLocal];
  std::vector<uint32_t> spill;
  uint32_t* layers = local;
  if (m_Children.size() > kLocal) {
    spill.resize(m_Children.size());
    layers = spill.data();
  }
  uint32_t n = 0;
  for (uint32_t i = 1; i < m_Children.size(); ++i) {
    if (m_Weights[i] != 0.0f) layers[n++] = i;
  }
  if (n == 0) return m_Children[0]->BuildPose();
  // The branches are appended before any child builds its pose, so the later code can address them
  // as one run starting at base.
  int32_t base = -1;
  for (uint32_t j = 0; j < n; ++j) {
    int32_t k = m_pTree->AppendBranch();
    if (k < 0) return 0;
    if (j == 0) base = k;
  }
  for (uint32_t j = 0; j < n; ++j) {
    // Filled from the back: with two layers, the first uses base + 1 and the second base. The
    // outermost blend thus stands first and each branch precedes the one it takes as child A.
    AnimBlendBranch& branch = m_pTree->GetBranches()[base + static_cast<int32_t>(n - 1 - j)];
    branch.m_Kind = m_Modes[layers[j]] == 1 ? 1 : 0;
    branch.m_Factor = m_Weights[layers[j]];
  }
  uint16_t h = m_Children[0]->BuildPose();
  if (h == 0) return 0;
  for (uint32_t j = 0; j < n; ++j) {
    uint16_t hj = m_Children[layers[j]]->BuildPose();
    if (hj == 0) return 0;
    int32_t index = base + static_cast<int32_t>(n - 1 - j);
    // Fetched again for each layer, because the child's own BuildPose may have grown the list and
    // moved it.
    AnimBlendBranch& branch = m_pTree->GetBranches()[index];
    branch.m_ChildA = h;
    branch.m_ChildB = hj;
    // The result so far becomes child A of the next layer, so later children lie over earlier
    // ones.
    h = static_cast<uint16_t>(kNodeBranch + index);
  }
  return h;
}

ActionTreeNode* LayerNode::Clone(ActionTree& target) {
  LayerNode* node = static_cast<LayerNode*>(target.CreateNode(kNodeLayer, kDetachedParent));
  if (!node) return nullptr;
  node->m_Weights = m_Weights;
  node->m_Modes = m_Modes;
  return node;
}

// ---- speed mix ----

ActionTreeNode* SpeedMixNode::Lower() const {
  return static_cast<size_t>(m_LowerIndex) < m_Children.size() ? m_Children[static_cast<size_t>(m_LowerIndex)]
                                                                : nullptr;
}
ActionTreeNode* SpeedMixNode::Upper() const {
  size_t upper = static_cast<size_t>(m_LowerIndex) + 1;
  return upper < m_Children.size() ? m_Children[upper] : nullptr;
}

// Negative speeds become 0, and a repeated value does not mark the node dirty.
void SpeedMixNode::SetTargetSpeed(float speed) {
  speed = std::max(speed, 0.0f);
  if (speed != m_TargetSpeed) {
    m_TargetSpeed = speed;
    MarkDirty(kDirtyParameter);
  }
}

void SpeedMixNode::Accept(NodeVisitor& visitor) {
  visitor.VisitSpeedMix(*this);
  for (ActionTreeNode* child : m_Children) child->Accept(visitor);
}

void SpeedMixNode::Prepare() {
  for (ActionTreeNode* child : m_Children) child->Prepare();
  if (m_Bound && m_pTree) {
    if (const TreeVariable* variable = m_pTree->FindVariable(m_BoundKey)) {
      float v = variable->GetFloat();
      // The tolerance keeps small jitter in the variable from changing the target.
      if (std::fabs(v - m_TargetSpeed) > 0.001f) SetTargetSpeed(v);
    }
  }
  m_LowerIndex = 0;
  if (m_Children.empty()) return;
  // Finds the first child faster than the target, which presumes children sorted by rising speed.
  // With speeds 1, 3, 5 and a target of 4, k is 2 and the blend lies between children 1 and 2.
  uint32_t k = 0;
  while (k < m_Children.size() && !(m_Children[k]->GetMotionSpeed() > m_TargetSpeed)) ++k;
  m_RateScale = 1.0f;
  const float v = m_TargetSpeed;
  if (k > 0 && k < m_Children.size()) {
    m_LowerIndex = static_cast<int32_t>(k - 1);
    ActionTreeNode* lower = m_Children[k - 1];
    ActionTreeNode* upper = m_Children[k];
    float sL = lower->GetMotionSpeed(), dL = lower->GetDuration();
    float sU = upper->GetMotionSpeed(), dU = upper->GetDuration();
    float x = 0.0f;
    if (dL != 0.0f && dU != 0.0f) {
      // With y = 1 - x as the lower child's share, distance times rate as in MixNode::Prepare
      // expands to m*y*y + h*y + sU, which must equal v. The next lines solve this for y and
      // return x.
      float p = dL * sL / dU;
      float q = dU * sU / dL;
      float m = sU + sL - p - q;
      float h = p - 2.0f * sU + q;
      // Equal durations make m vanish and leave a linear equation: speeds 1 and 3 with a target of
      // 2 give h = -2 and x = 1 / -2 + 1 = 0.5.
      if (std::fabs(m) <= kTreeEpsilon) {
        x = h != 0.0f ? (sU - v) / h + 1.0f : 0.0f;
      } else {
        // Durations 2 and 1, speeds 1 and 4 and a target of 2.25 give p = q = 2, m = 1, h = -4 and
        // disc = 9, so y = (4 - 3) / 2 = 0.5 and x = 0.5. No real root falls back to the lower
        // child.
        float disc = h * h - 4.0f * m * (sU - v);
        x = disc >= 0.0f ? 1.0f - (-h - std::sqrt(disc)) / (2.0f * m) : 0.0f;
      }
      if (!std::isfinite(x)) x = 0.0f;
    }
    m_Factor = std::clamp(x, 0.0f, 1.0f);
  } else {
    // Outside the range of speeds one child plays alone and its rate is scaled: a fastest child of
    // speed 5 with a target of 7 gives 1.4. A child that does not move keeps scale 1, which avoids
    // a division by zero.
    m_Factor = 0.0f;
    m_LowerIndex = k != 0 ? static_cast<int32_t>(k - 1) : 0;
    float s = m_Children[static_cast<size_t>(m_LowerIndex)]->GetMotionSpeed();
    if (s != 0.0f) m_RateScale = v / s;
  }
  MarkDirty(kDirtyParameter);
}

float SpeedMixNode::GetTime() {
  ActionTreeNode* lower = Lower();
  ActionTreeNode* upper = Upper();
  float a = 0.0f;
  if (m_Factor < 0.9999f && lower) {
    float t = lower->GetTime();
    if (t > 0.0f) a = (1.0f - m_Factor) / t;
  }
  if (m_Factor > kTreeEpsilon && upper) {
    float t = upper->GetTime();
    if (t > 0.0f) a += m_Factor / t;
  }
  return a > 0.0f ? 1.0f / a : -1.0f;
}

float SpeedMixNode::GetDuration() {
  if (!(m_Flags & kNodeDurationStale)) return m_CachedDuration;
  m_Flags &= ~kNodeDurationStale;
  float d = 0.0f;
  if (m_Factor < 0.9999f && Lower()) d += (1.0f - m_Factor) * Lower()->GetDuration();
  if (m_Factor > kTreeEpsilon && Upper()) d += m_Factor * Upper()->GetDuration();
  // Faster playback shortens the cycle: a blended duration of 2 at scale 1.25 becomes 1.6. This is
  // how the scale reaches AdvanceTime, which divides its step by this duration.
  m_CachedDuration = m_RateScale != 0.0f ? d / m_RateScale : 0.0f;
  return m_CachedDuration;
}

float SpeedMixNode::AdvanceBy(float f, uint32_t flags) {
  float leftover = 0.0f;
  ActionTreeNode* lower = Lower();
  ActionTreeNode* upper = Upper();
  if (m_Factor < 0.9999f && lower) {
    // A child that has just become part of the active pair may carry an old ratio, so it is
    // aligned before it moves.
    if (std::fabs(lower->GetRatio() - m_Ratio) > kTreeEpsilon) lower->SetRatio(m_Ratio);
    leftover = std::max(leftover, lower->AdvanceRatio(f, flags));
  }
  if (m_Factor > kTreeEpsilon && upper) {
    if (std::fabs(upper->GetRatio() - m_Ratio) > kTreeEpsilon) upper->SetRatio(m_Ratio);
    leftover = std::max(leftover, upper->AdvanceRatio(f, flags));
  }
  m_Ratio = Wrap(m_Ratio + f);
  // Near factor 0 or 1 one of the two children was not advanced, but the factor then gives its
  // motion next to no weight.
  if (lower && upper) {
    BlendTwoMotions(lower, upper, m_Factor);
  } else if (lower) {
    m_Motion.Copy(lower->GetMotion());
  }
  return leftover;
}

float SpeedMixNode::AdvanceTime(float step, uint32_t flags) {
  if (BeginAdvance(flags)) return 0.0f;
  // A scale of 0 comes from a target speed of 0 outside the range: the node stands still, with the
  // motion already cleared by BeginAdvance.
  if (m_Children.empty() || step == 0.0f || m_RateScale == 0.0f) return 0.0f;
  float d = GetDuration();
  float f = d > 0.0f ? step / d : 0.0f;
  return GetDuration() * AdvanceBy(f, flags);
}

float SpeedMixNode::AdvanceRatio(float step, uint32_t flags) {
  if (BeginAdvance(flags)) return 0.0f;
  if (m_Children.empty()) return 0.0f;
  return AdvanceBy(step, flags);
}

uint16_t SpeedMixNode::BuildPose() {
  ActionTreeNode* lower = Lower();
  ActionTreeNode* upper = Upper();
  if (!lower) return 0;
  // At either end of the factor a single child supplies the pose and no branch is spent.
  if (m_Factor <= kTreeEpsilon || !upper) return lower->BuildPose();
  if (m_Factor >= 0.9999f) return upper->BuildPose();
  int32_t k = m_pTree->AppendBranch();
  if (k < 0) return 0;
  m_pTree->GetBranches()[k].m_Factor = m_Factor;
  uint16_t a = lower->BuildPose();
  if (a == 0) return 0;
  uint16_t b = upper->BuildPose();
  if (b == 0) return 0;
  // Looked up by index again, since the children may have appended branches and moved the list.
  m_pTree->GetBranches()[k].m_ChildA = a;
  m_pTree->GetBranches()[k].m_ChildB = b;
  return static_cast<uint16_t>(kNodeBranch + k);
}

void SpeedMixNode::LoadStored(const StoredTreeNode& stored) {
  // Applies the same lower bound as SetTargetSpeed, which is bypassed here.
  m_TargetSpeed = std::max(stored.m_TargetSpeed, 0.0f);
  m_Bound = stored.m_SpeedBound;
  m_BoundKey = stored.m_SpeedKey;
}

// Factor, lower index and rate scale are not copied; Prepare derives them from the target speed
// and the children.
ActionTreeNode* SpeedMixNode::Clone(ActionTree& target) {
  SpeedMixNode* node = static_cast<SpeedMixNode*>(target.CreateNode(kNodeSpeedMix, kDetachedParent));
  if (!node) return nullptr;
  node->m_TargetSpeed = m_TargetSpeed;
  node->m_Bound = m_Bound;
  node->m_BoundKey = m_BoundKey;
  return node;
}

// ---- weights ----

void WeightVisitor::VisitMix(MixNode& node) {
  float sum = node.GetWeightSum();
  const auto& weights = node.GetWeights();
  const auto& children = node.GetChildren();
  for (size_t i = 0; i < children.size() && i < weights.size(); ++i) {
    children[i]->SetEffectiveWeight(sum > 0.0f ? weights[i] * node.GetEffectiveWeight() / sum : 0.0f);
  }
}

// Layers are not divided by a sum: weights 1 and 0.4 under an effective weight of 0.5 give 0.5 and
// 0.2, together more than the parent has.
void WeightVisitor::VisitLayer(LayerNode& node) {
  const auto& weights = node.GetWeights();
  const auto& children = node.GetChildren();
  for (size_t i = 0; i < children.size() && i < weights.size(); ++i) {
    children[i]->SetEffectiveWeight(weights[i] * node.GetEffectiveWeight());
  }
}

void WeightVisitor::VisitSpeedMix(SpeedMixNode& node) {
  const auto& children = node.GetChildren();
  // Cleared first because at most two neighbours receive weight below; a child that left the pair
  // would otherwise keep its old value.
  for (ActionTreeNode* child : children) child->SetEffectiveWeight(0.0f);
  size_t lower = static_cast<size_t>(node.GetLowerIndex());
  float x = node.GetFactor();
  float w = node.GetEffectiveWeight();
  // A factor of 0.25 and an effective weight of 0.8 give the lower child 0.6 and the upper one
  // 0.2.
  if (lower < children.size() && x < 0.9999f) children[lower]->SetEffectiveWeight((1.0f - x) * w);
  if (lower + 1 < children.size() && x > kTreeEpsilon) children[lower + 1]->SetEffectiveWeight(x * w);
}

}  // namespace anim
