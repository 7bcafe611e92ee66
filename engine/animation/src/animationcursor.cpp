/*
 * Holds one bound animation with its owner, its times and the tracker of its signals. Set binds,
 * Restart rewinds and makes sure of a tracker, RaiseSignals passes a time range on to it, and
 * Reset drops everything.
 */
#include "animation/animationcursor.h"

#include "kernel/big/preloader.h"

namespace anim {

void AnimationCursor::Set(Gao* owner, TrackListAnimation* animation) {
  // Setting the bound animation again only rewinds it: no further reference is added and the owner
  // argument is ignored.
  if (animation != nullptr && animation == m_pAnimation) {
    Restart();
    return;
  }
  if (animation != nullptr)
    if (loa::Interface* preloader = loa::g_pInterface) preloader->AddRef(animation);
  m_pAnimation = animation;
  m_pOwner = owner;
  m_UserWord = 0;
  // After a new binding the end time is zero until Restart copies the duration.
  m_Time = m_PreviousTime = m_EndTime = 0.0f;
}

void AnimationCursor::Restart() {
  m_UserWord = 0;
  m_PreviousTime = 0.0f;
  m_Time = 0.0f;
  m_EndTime = m_pAnimation != nullptr ? m_pAnimation->m_Duration : 0.0f;
  if (m_pSignals == nullptr) return;
  // A tracker whose live signals are cut off is as good as a new one: a
  // looping animation restarts without allocating.
  if (m_pTracker != nullptr) {
    m_pTracker->ReleaseAll();
    return;
  }
  m_pTracker = m_pSignals->CreateTracker(m_pOwner);
}

void AnimationCursor::EnsureTracker() {
  if (m_pTracker != nullptr) {
    m_pTracker->ReleaseAll();
    return;
  }
  if (m_pSignals != nullptr) m_pTracker = m_pSignals->CreateTracker(m_pOwner);
}

void AnimationCursor::Reset() {
  if (m_pAnimation != nullptr) TrackListAnimation::Release(m_pAnimation);
  m_pAnimation = nullptr;
  m_pOwner = nullptr;
  m_UserWord = 0;
  m_Time = m_PreviousTime = m_EndTime = 0.0f;
  // Live signals are cut off before their tracker goes away.
  if (m_pTracker != nullptr) {
    m_pTracker->ReleaseAll();
    delete m_pTracker;
    m_pTracker = nullptr;
  }
}

void AnimationCursor::RaiseSignals(const SignalWeights& weights, float from, float to) {
  // Without a tracker, which Restart or EnsureTracker creates, nothing is raised.
  if (!m_pTracker || !m_pAnimation || !(m_pAnimation->m_Flags & TrackListAnimation::kHasSignals) ||
      !m_pAnimation->m_pSignals)
    return;
  for (const SignalGroup& group : static_cast<const SignalList*>(m_pAnimation->m_pSignals)->m_Groups)
    m_pTracker->Update(group.m_Id, group.m_Signals, weights, from, to);
}

}  // namespace anim
