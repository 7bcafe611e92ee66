/*
 * Plays a choice by creating sounds for the children its descriptor selects and steering them as
 * their parent. Init sizes the child entries and must come before Start, which selects by weight,
 * switch value or sequence, or starts every child. Position, levels and parameters are then passed
 * down, and Poll follows the children to find out when the choice itself has ended. Entries are
 * cleared whenever a child leaves, so they do not point at a sound that has gone.
 */
#include "slib/choicesound.h"

#include <algorithm>
#include <cstring>

#include "slib/engine.h"
#include "slib/mixdescriptors.h"
#include "slib/recordalloc.h"
#include "slib/switchvariables.h"

namespace slib {

namespace {
// Kept when finished, the first play waits for the frame, and no pause of
// its own: the choice passes its pause down.
constexpr uint32_t kChoiceChildFlags = 0x62;
// OnPause and OnResume must use the same reason, so that a resume takes back the pause the choice
// gave.
constexpr uint32_t kChoicePauseReason = 0x10000000;
// Descriptor flag that keeps the choice playing after its first child has finished.
constexpr uint16_t kChoiceKeepPlaying = 0x80;
}  // namespace

ChoiceSound::~ChoiceSound() {
  // Has to come before the array is freed, since it walks the entries and clears the callbacks
  // that point back here.
  DetachChildren();
  FreeBlock(m_ppChildren);
}

ChoiceDescriptor* ChoiceSound::Descriptor() const {
  return m_pDescriptor && m_pDescriptor->GetKind() == ChoiceDescriptor::kKind
             ? static_cast<ChoiceDescriptor*>(m_pDescriptor)
             : nullptr;
}

// A nonzero switch word means SelectBySwitch registers the sound with the switch table. Stop and
// Destroy use the same test to take it off again.
bool ChoiceSound::FollowsSwitch() const {
  const ChoiceDescriptor* d = Descriptor();
  return d && d->m_SelectionMode == 2 && d->m_SwitchWord != 0;
}

uint32_t ChoiceSound::Init(Engine*, uint32_t) {
  ChoiceDescriptor* d = Descriptor();
  if (!d) return 0;
  // Weighted and switch choices play one child at a time and need one entry; other modes get an
  // entry per child.
  m_ChildCount = (d->m_SelectionMode == 1 || d->m_SelectionMode == 2) ? 1 : d->m_ChildCount;
  if (m_ChildCount) {
    m_ppChildren = AllocZeroed<SoundObject*>(m_ChildCount);
    if (!m_ppChildren) return 0;
  }
  // Choices that contain deeper choices get a higher number: one level of nesting gives
  // kPriorityBase + 1.
  m_Priority = static_cast<int16_t>(kPriorityBase + d->NestingDepth());
  return 1;
}

// Creates the sound for a descriptor child and stores it in an entry. The entry stays as it was if
// the child reference is empty or the engine makes no sound. OnChildGone is registered with this
// choice as user data, which is why LetGo has to clear it.
void ChoiceSound::CreateChildAt(uint32_t entry, uint32_t child) {
  ChoiceDescriptor* d = Descriptor();
  if (!d || entry >= m_ChildCount || child >= d->m_ChildCount || !g_Engine) return;
  SoundDescriptor* descriptor = d->m_ppChildren[child];
  if (!descriptor) return;
  SoundObject* object = g_Engine->CreateSound(descriptor, kChoiceChildFlags,
                                              static_cast<uint32_t>(descriptor->GetPriority()), &OnChildGone, this,
                                              GetOwnerObject());
  if (!object) return;
  AttachChild(object);
  // The engine's table loop still polls it.
  object->m_Flags &= ~kDrivenByParent;
  m_ppChildren[entry] = object;
}

void ChoiceSound::SelectBySwitch() {
  ChoiceDescriptor* d = Descriptor();
  if (!d || !g_Engine) return;
  SwitchVariableTable* table = g_Engine->GetSwitchTable();
  // A variable the loaded file does not define selects nothing and
  // registers nothing.
  if (!table->IsValid(d->m_SwitchVariable)) return;
  // The value is looked up for the owner object, so two owners can get different children from one
  // variable.
  const int32_t i = d->FindSwitchValue(table->GetValue(GetOwnerObject(), d->m_SwitchVariable));
  if (i >= 0) CreateChildAt(0, static_cast<uint32_t>(i));
  // Registration does not depend on a match: a value without a child leaves the choice silent but
  // still following the variable.
  if (d->m_SwitchWord) table->Register(this, d->m_SwitchVariable);
}

void ChoiceSound::Start(uint32_t loop) {
  ChoiceDescriptor* d = Descriptor();
  if (d) {
    switch (d->m_SelectionMode) {
      case 1: {
        const int32_t i = d->ChooseChild();
        if (i >= 0) CreateChildAt(0, static_cast<uint32_t>(i));
        break;
      }
      case 2: SelectBySwitch(); break;
      case 3:
        if (d->m_ChildCount) {
          const int32_t i = d->NextInSequence();
          if (i >= 0) CreateChildAt(0, static_cast<uint32_t>(i));
        }
        break;
      default:
        for (uint32_t i = 0; i < m_ChildCount; ++i) {
          // The entry is cleared and the child removed before it is destroyed, so no callback can
          // find it in the table.
          if (SoundObject* previous = m_ppChildren[i]) {
            m_ppChildren[i] = nullptr;
            SoundObject::RemoveChild(previous);
            previous->Destroy();
          }
          CreateChildAt(i, i);
        }
        break;
    }
  }
  SoundObject::Start(loop);
  // The children exist by now and get position, levels and parameters before their first update.
  PassToChildren();
}

// Stopping takes two steps. The children are asked to stop and the state becomes kStopping; Poll
// calls SoundObject::Stop when none of them is busy any more. Repeated calls do nothing.
void ChoiceSound::Stop() {
  if (m_State == kStopped || m_State == kStopping) return;
  m_ScheduledStart = 0.0f;
  m_State = kStopping;
  if (FollowsSwitch() && g_Engine) g_Engine->GetSwitchTable()->Unregister(this, Descriptor()->m_SwitchVariable);
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i]) m_ppChildren[i]->RequestState(kStop);
}

// The child ends up with the narrower band: low pass 8000 against 5000 gives 5000, high pass 100
// against 200 gives 200. The volume offset is added to what the child holds, not assigned. A
// filter mode of -1 leaves the child's filters alone.
void ChoiceSound::PassLevels(SoundObject* child) const {
  child->m_VolumeOffset += m_VolumeOffset;
  if (child->m_FilterMode != -1) {
    child->m_LowPass = std::min(child->m_LowPass, m_LowPass);
    child->m_HighPass = std::max(child->m_HighPass, m_HighPass);
  }
}

void ChoiceSound::PassToChildren() {
  // Rebuilt below from the children: the choice counts as looping if at least one child loops.
  m_Loop = 0;
  for (uint32_t i = 0; i < m_ChildCount; ++i) {
    SoundObject* child = m_ppChildren[i];
    if (!child) continue;
    child->BindToParent(this, m_pPositionSource, m_PositionBone, m_pOrientationSource, m_OrientationBone);
    std::memcpy(child->m_WorldPosition, m_WorldPosition, sizeof(m_WorldPosition));
    std::memcpy(child->m_Orientation, m_Orientation, sizeof(m_Orientation));
    std::memcpy(child->m_ExplicitPosition, m_ExplicitPosition, sizeof(m_ExplicitPosition));
    std::memcpy(child->m_ExplicitOrientation, m_ExplicitOrientation, sizeof(m_ExplicitOrientation));
    std::memcpy(child->m_PreviousPosition, m_PreviousPosition, sizeof(m_PreviousPosition));
    std::memcpy(child->m_Velocity, m_Velocity, sizeof(m_Velocity));
    PassLevels(child);
    std::memcpy(child->m_Params, m_Params, sizeof(m_Params));
    // Update and the pending request come last, so that the child starts with the binding,
    // position and parameters copied above.
    child->Update(g_Engine);
    child->ApplyRequest();
    m_Loop |= child->m_Loop;
  }
}

bool ChoiceSound::ChildBusy(SoundObject* child) { return child && child->GetSoundStatus() != 0; }

uint32_t ChoiceSound::Poll(Engine* engine) {
  const uint32_t status = SoundObject::Poll(engine);
  // A choice that has not started or has already ended has no levels to pass and no end to detect.
  if (m_State == kStopped || m_State == kCreated || m_State == kDestroyed) return status;
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i]) PassLevels(m_ppChildren[i]);
  if (m_State == kStopping) {
    bool busy = false;
    for (uint32_t i = 0; i < m_ChildCount; ++i) busy = busy || ChildBusy(m_ppChildren[i]);
    if (!busy) SoundObject::Stop();
  } else if (m_State == kPlaying) {
    const ChoiceDescriptor* d = Descriptor();
    SoundObject* first = m_ChildCount ? m_ppChildren[0] : nullptr;
    // Entry 0 alone decides when a playing choice ends. A paused child does not count as finished,
    // and an empty entry 0 does not stop the choice.
    if (first && !first->IsPaused() && !ChildBusy(first) && !(d && (d->us_Flags & kChoiceKeepPlaying))) Stop();
  }
  return GetSoundStatus();
}

float ChoiceSound::GetDuration() {
  SoundObject* first = m_ChildCount ? m_ppChildren[0] : nullptr;
  return first ? first->GetDuration() : 0.0f;
}

// Reports the status of the first busy child, or 0 if none is busy.
uint32_t ChoiceSound::GetStatus() {
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (ChildBusy(m_ppChildren[i])) return m_ppChildren[i]->GetSoundStatus();
  return 0;
}

void ChoiceSound::SetPosition(const float position[3]) {
  SoundObject::SetPosition(position);
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i]) m_ppChildren[i]->SetPosition(position);
}

void ChoiceSound::SetOrientation(const float orientation[9]) {
  SoundObject::SetOrientation(orientation);
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i]) m_ppChildren[i]->SetOrientation(orientation);
}

// Children are bound to this choice but use its position and orientation sources, so a new binding
// of the choice has to be repeated for them.
void ChoiceSound::RebindChildren() {
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i])
      m_ppChildren[i]->BindToParent(this, m_pPositionSource, m_PositionBone, m_pOrientationSource, m_OrientationBone);
}

void ChoiceSound::BindToParent(SoundObject* parent, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                               int32_t orientationBone) {
  SoundObject::BindToParent(parent, positionSource, positionBone, orientationSource, orientationBone);
  RebindChildren();
}

void ChoiceSound::BindToOwner(Gao* owner, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                              int32_t orientationBone) {
  SoundObject::BindToOwner(owner, positionSource, positionBone, orientationSource, orientationBone);
  RebindChildren();
}

void ChoiceSound::ActivateInsert(uint32_t index, bool on) {
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i]) m_ppChildren[i]->ActivateInsert(index, on);
}

void ChoiceSound::SetParam(uint32_t index, float value) {
  SoundObject::SetParam(index, value);
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i]) m_ppChildren[i]->SetParam(index, value);
}

// The children get the choice's own reason, whatever reason the choice was paused for.
void ChoiceSound::OnPause(uint32_t) {
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i]) m_ppChildren[i]->Pause(kChoicePauseReason);
}

void ChoiceSound::OnResume(uint32_t) {
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i]) m_ppChildren[i]->Resume(kChoicePauseReason);
}

// The entry is cleared first, so the table no longer names the child when the base class drops it.
void ChoiceSound::RemoveChild(SoundObject* child) {
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (m_ppChildren[i] == child) m_ppChildren[i] = nullptr;
  SoundObject::RemoveChild(child);
}

// Cuts the ties in both directions and returns the child without stopping or destroying it.
// Clearing the callback matters because the child may outlive this choice. The entry must be below
// m_ChildCount.
SoundObject* ChoiceSound::LetGo(uint32_t entry) {
  SoundObject* child = m_ppChildren[entry];
  if (!child) return nullptr;
  m_ppChildren[entry] = nullptr;
  child->m_pCallback = nullptr;
  child->m_pUserData = nullptr;
  SoundObject::RemoveChild(child);
  return child;
}

void ChoiceSound::DetachChildren() {
  for (uint32_t i = 0; i < m_ChildCount; ++i)
    if (SoundObject* child = LetGo(i)) child->Destroy();
}

void ChoiceSound::Destroy() {
  // A choice that goes while following a variable leaves its list.
  if (FollowsSwitch() && g_Engine) g_Engine->GetSwitchTable()->Unregister(this, Descriptor()->m_SwitchVariable);
  SoundObject::Destroy();
  DetachChildren();
}

// Picks again by the current switch value. The old child is let go rather than destroyed, so it is
// no longer steered from here, and the new one gets its position and levels at once.
void ChoiceSound::Reselect() {
  for (uint32_t i = 0; i < m_ChildCount; ++i) LetGo(i);
  SelectBySwitch();
  PassToChildren();
}

// Called for a child that goes away by itself; it just empties the entry, as the child is already
// on its way out.
void ChoiceSound::OnChildGone(SoundObject* child, void* user) {
  auto* choice = static_cast<ChoiceSound*>(user);
  if (!choice) return;
  for (uint32_t i = 0; i < choice->m_ChildCount; ++i)
    if (choice->m_ppChildren[i] == child) choice->m_ppChildren[i] = nullptr;
}

}  // namespace slib
