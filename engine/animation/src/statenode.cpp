// The state node: a state's play list played through one anim node child.
#include <algorithm>
#include <new>

#include "animation/actiontree.h"
#include "animation/trackplaylist.h"

namespace anim {

StateNode::~StateNode() { delete m_pPlayback; }

AnimNode* StateNode::GetAnimChild() const {
  // Only the anim node it made itself counts; anything attached by hand
  // is not played.
  if (m_Children.empty() || m_Children[0]->GetKind() != kNodeAnim) return nullptr;
  return static_cast<AnimNode*>(m_Children[0]);
}

const char* StateNode::GetStateName() const {
  if (!m_pState) return nullptr;
  return m_pState->mp_Name ? m_pState->mp_Name : "";
}

void StateNode::SetState(const StateKitEntry* state) {
  m_pState = state;
  if (!state || !m_pTree) return;
  while (!m_Children.empty()) m_pTree->DeleteNode(m_Children.front());
  MakePlayback();
  auto* child = static_cast<AnimNode*>(m_pTree->CreateNode(kNodeAnim, this));
  if (child) child->Play(StartPlayback(), -1.0f, -1.0f);
  m_Ended = 0;
}

void StateNode::SetState(const char* name) {
  SetState(m_pSource && name ? m_pSource->FindState(name) : nullptr);
}

void StateNode::MakePlayback() {
  delete m_pPlayback;
  m_pPlayback = nullptr;
  const TrackPlayListResource* resource = m_pState ? m_pState->mp_PlayList : nullptr;
  if (!resource || !resource->mp_PlayList) return;
  if (resource->mu32_Kind == TrackPlayListResource::kShuffled) {
    m_pPlayback =
        new (std::nothrow) ShuffledTrackPlayListCursor(static_cast<const ShuffledTrackPlayList*>(resource->mp_PlayList));
  } else if (resource->mu32_Kind == TrackPlayListResource::kSequential) {
    m_pPlayback = new (std::nothrow) TrackPlayListCursor(resource->mp_PlayList);
  }
}

void StateNode::ResolveAfterCopy(ActionTree& tree) {
  // A copy starts the state over, on the child copied with it (or a new
  // one when none came).
  if (!m_pState) return;
  MakePlayback();
  AnimNode* child = GetAnimChild();
  if (!child) child = static_cast<AnimNode*>(tree.CreateNode(kNodeAnim, this));
  if (child) child->Play(StartPlayback(), -1.0f, -1.0f);
  m_Ended = 0;
}

TrackListAnimation* StateNode::StartPlayback() {
  if (!m_pPlayback) return nullptr;
  m_pPlayback->Reset();
  m_pPlayback->mp_Current = m_pPlayback->First();
  m_pPlayback->mu32_Repeat = 0;
  return m_pPlayback->mp_Current ? static_cast<TrackListAnimation*>(m_pPlayback->mp_Current->mp_TrackList) : nullptr;
}

TrackListAnimation* StateNode::NextAnimation() {
  if (!m_pPlayback || !m_pPlayback->mp_Current) return nullptr;
  if (++m_pPlayback->mu32_Repeat >= m_pPlayback->mp_Current->mu32_RepeatCount) {
    m_pPlayback->mp_Current = m_pPlayback->Next();
    m_pPlayback->mu32_Repeat = 0;
  }
  return m_pPlayback->mp_Current ? static_cast<TrackListAnimation*>(m_pPlayback->mp_Current->mp_TrackList) : nullptr;
}

void StateNode::Accept(NodeVisitor& visitor) { visitor.VisitState(*this); }

void StateNode::Prepare() {
  for (ActionTreeNode* child : m_Children) child->Prepare();
}

float StateNode::GetMotionSpeed() { return m_Children.empty() ? 0.0f : m_Children[0]->GetMotionSpeed(); }
float StateNode::GetTime() { return m_Children.empty() ? -1.0f : m_Children[0]->GetTime(); }
float StateNode::GetDuration() { return m_Children.empty() ? -1.0f : m_Children[0]->GetDuration(); }

float StateNode::Advance(float step, uint32_t flags, bool byRatio) {
  AnimNode* child = GetAnimChild();
  if (!child) return step;
  // Entries that take no time cannot end a looping list: after as many
  // entries in a row as a whole pass holds without any time consumed, the
  // advance stops with what is left.
  uint64_t idleLimit = 1;
  if (m_pState && m_pState->mp_PlayList && m_pState->mp_PlayList->mp_PlayList) {
    const TrackPlayList* list = m_pState->mp_PlayList->mp_PlayList;
    for (uint32_t i = 0; i < list->GetCount(); ++i) idleLimit += std::max(1u, list->GetItem(i)->mu32_RepeatCount);
  }
  uint64_t idle = 0;
  float left = step;
  while (true) {
    const float before = left;
    left = byRatio ? child->AdvanceRatio(left, flags) : child->AdvanceTime(left, flags);
    if (left == 0.0f) break;
    // Without a state the child has nothing to continue with.
    if (!m_pState) break;
    idle = left < before ? 0 : idle + 1;
    if (idle > idleLimit) break;
    TrackListAnimation* next = NextAnimation();
    if (!next) {
      m_Ended = 1;
      break;
    }
    if (next == child->GetAnimation()) {
      child->Restart();
    } else {
      child->Play(next, -1.0f, -1.0f);
    }
  }
  m_Ratio = child->GetRatio();
  return left;
}

uint16_t StateNode::BuildPose() {
  AnimNode* child = GetAnimChild();
  return child ? child->BuildPose() : 0;
}

ActionTreeNode* StateNode::Clone(ActionTree& target) {
  auto* node = static_cast<StateNode*>(target.CreateNode(kNodeState, kDetachedParent));
  if (!node) return nullptr;
  node->m_pSource = m_pSource;
  // The copy looks its state up again by name; its playback starts once
  // its child is linked.
  node->m_pState = m_pSource && m_pState ? m_pSource->FindState(GetStateName()) : m_pState;
  return node;
}

}  // namespace anim
