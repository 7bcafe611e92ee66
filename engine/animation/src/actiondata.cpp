// Action records: item timing, ranges and the release of what items own.
#include "animation/actiondata.h"

#include "animation/actiontree.h"
#include "animation/signals.h"
#include "animation/tracklistanimation.h"

namespace anim {

// The range starts as the whole animation. With a range index, the first signal group of id
// kRangeSignalGroup supplies it instead: a signal at 0.5 with length 1.25 gives 0.5 to 1.75. An
// item without an animation runs from 0 to its sub-tree root's duration.
void ActionItem::GetRange(float* start, float* end) const {
  *start = 0.0f;
  *end = 0.0f;
  if (animation) {
    *end = animation->m_Duration;
    if (rangeIndex == kWholeAnimation || !(animation->m_Flags & TrackListAnimation::kHasSignals) ||
        !animation->m_pSignals)
      return;
    const auto* list = static_cast<const SignalList*>(animation->m_pSignals);
    for (const SignalGroup& group : list->m_Groups) {
      if (group.m_Id != kRangeSignalGroup) continue;
      // An index past the group's signals keeps the whole animation set above.
      if (group.m_Signals.size() > rangeIndex) {
        *start = group.m_Signals[rangeIndex].m_Time;
        *end = *start + group.m_Signals[rangeIndex].m_Length;
      }
      return;
    }
    return;
  }
  if (subTree && subTree->GetRoot()) *end = subTree->GetRoot()->GetDuration();
}

float ActionItem::GetDuration() const {
  // Written as a negated comparison so that NaN is refused along with zero and negative
  // multipliers before the division.
  if (!(frequencyMultiplier > 0.0f)) return 0.0f;
  float start, end;
  GetRange(&start, &end);
  // A range of 2 s with 3 repeats and a multiplier of 1.5 lasts 4 s.
  return (end - start) * static_cast<float>(GetRepeats()) / frequencyMultiplier;
}

int32_t ActionItem::GetFrameCount() const {
  if (!animation || !(animation->m_FrameDuration > 0.0f)) return 0;
  float start, end;
  GetRange(&start, &end);
  // Adding one half before the cast rounds to the nearest frame.
  return static_cast<int32_t>((end - start) / animation->m_FrameDuration + 0.5f);
}

float ActionItem::GetTrackSpeed() const { return animation ? animation->m_Speed : 0.0f; }

// Gives back the animation reference and frees the sub-tree and transitions, so no other item may
// hold these two pointers.
void ActionItem::Clear() {
  if (animation) TrackListAnimation::Release(animation);
  delete subTree;
  delete[] transitions;
  *this = ActionItem{};
}

Action::~Action() {
  for (uint32_t i = 0; i < itemCount && i < kMaxActionItems; ++i) items[i].Clear();
}

ActionItem* Action::AddItem() {
  if (itemCount >= kMaxActionItems) return nullptr;
  ActionItem* item = &items[itemCount++];
  *item = ActionItem{};
  return item;
}

float Action::GetDuration() const {
  float total = 0.0f;
  for (uint32_t i = 0; i < itemCount && i < kMaxActionItems; ++i) total += items[i].GetDuration();
  return total;
}

}  // namespace anim
