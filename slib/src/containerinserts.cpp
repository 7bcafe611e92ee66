// What a sound container offers its inserts and scripts beyond playing:
// switching automation inserts, the sources of a sources insert, the
// position callback of the distance insert, and the bindings the sound
// source manager follows.
#include "slib/automationinsert.h"
#include "slib/engine.h"
#include "slib/multisourceinsert.h"
#include "slib/soundcontainer.h"
#include "slib/sounditemdescriptor.h"
#include "slib/soundsourcemanager.h"

namespace slib {

namespace {

SoundSourceManager* ContainerSourceManager() { return g_Engine ? g_Engine->GetSourceManager() : nullptr; }

}  // namespace

// The index counts from kFirstKind, so 0 picks the first automation kind, and a sum above
// kLastKind is ignored. The state is written to the descriptor, and this container's live inserts
// made from it are then told.
void SoundContainer::ActivateInsert(uint32_t index, bool on) {
  const uint32_t kind = index + AutomationInsertDescriptor::kFirstKind;
  if (kind > AutomationInsertDescriptor::kLastKind || !m_pDescriptor ||
      m_pDescriptor->GetKind() != SoundItemDescriptor::kKind)
    return;
  auto* item = static_cast<SoundItemDescriptor*>(m_pDescriptor);
  // The insert slots are filled from the front: the first null ends the scan.
  for (uint32_t i = 0; i < SoundItemDescriptor::kMaxInserts && item->m_pInserts[i]; ++i) {
    SoundInsertDescriptor* d = item->m_pInserts[i];
    if (d->GetKind() != kind) continue;
    static_cast<AutomationInsertDescriptor*>(d)->m_Active = on ? 1 : 0;
    // Live inserts are matched by descriptor pointer rather than by kind, and null slots are
    // passed over.
    for (SoundInsert* insert : m_pInserts)
      if (insert && insert->m_pDescriptor == d) static_cast<AutomationInsert*>(insert)->Activate(on);
    // Only the first descriptor of the kind is switched.
    return;
  }
}

// The data pointer is kept as given and handed back on each call, so what it points to must
// outlive the callback's use. A null callback turns the offset off.
void SoundContainer::SetPositionCallback(PositionCallback callback, const void* data) {
  m_pPositionCallback = callback;
  m_pPositionData = data;
}

mth::Vector3 SoundContainer::GetPositionOffset(const MicroRecord& micro, int32_t channel) const {
  return m_pPositionCallback ? m_pPositionCallback(this, channel, micro, m_pPositionData) : mth::Vector3();
}

// Without a manager to unregister from, the flag is dropped here, so that later position and
// binding calls no longer take the container for a registered one.
void SoundContainer::LeavePropagation() {
  if (!(m_Flags & kClusteredPosition)) return;
  if (SoundSourceManager* manager = ContainerSourceManager())
    manager->UnregisterSoundObject(this);
  else
    m_Flags &= ~kClusteredPosition;
}

// A position set by hand replaces a followed object: the manager is told that the source is now
// null and the container's own transform counts. The test needs the old m_pPositionSource, so it
// comes before the base call.
void SoundContainer::SetPosition(const float position[3]) {
  if ((m_Flags & kClusteredPosition) && m_pPositionSource)
    if (SoundSourceManager* manager = ContainerSourceManager())
      manager->RebindSoundObject(this, nullptr, SoundSourceManager::kOwnTransform);
  SoundObject::SetPosition(position);
}

// The new position binding is compared with the stored one before the base class gets it. Going
// from bone 3 to bone 5 of the same source rebinds; changing only the orientation source or bone
// does not.
void SoundContainer::BindToParent(SoundObject* parent, Gao* positionSource, int32_t positionBone,
                                  Gao* orientationSource, int32_t orientationBone) {
  if ((m_Flags & kClusteredPosition) && (positionSource != m_pPositionSource || positionBone != m_PositionBone))
    if (SoundSourceManager* manager = ContainerSourceManager())
      manager->RebindSoundObject(this, positionSource, static_cast<uint32_t>(positionBone));
  MixingSoundObject::BindToParent(parent, positionSource, positionBone, orientationSource, orientationBone);
}

// Follows the same order as BindToParent: the manager hears of a changed position source or bone
// first, then the base class binds.
void SoundContainer::BindToOwner(Gao* owner, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                                 int32_t orientationBone) {
  if ((m_Flags & kClusteredPosition) && (positionSource != m_pPositionSource || positionBone != m_PositionBone))
    if (SoundSourceManager* manager = ContainerSourceManager())
      manager->RebindSoundObject(this, positionSource, static_cast<uint32_t>(positionBone));
  MixingSoundObject::BindToOwner(owner, positionSource, positionBone, orientationSource, orientationBone);
}

// Only slot 0 is examined, so a sources insert in a later slot is not found. The kind check is
// what makes the cast valid.
MultiSourceInsert* SoundContainer::Sources() const {
  SoundInsert* first = m_pInserts[0];
  return first && first->m_pDescriptor->GetKind() == MultiSourceInsertDescriptor::kKind
             ? static_cast<MultiSourceInsert*>(first)
             : nullptr;
}

// False means either that there is no sources insert or that the insert did not take the object.
bool SoundContainer::AddSource(Gao* object) {
  MultiSourceInsert* sources = Sources();
  return sources && sources->AddObject(object);
}

bool SoundContainer::AddSourceVec(const mth::Vector3& point) {
  MultiSourceInsert* sources = Sources();
  return sources && sources->AddPoint(point);
}

bool SoundContainer::RemoveSource(Gao* object) {
  MultiSourceInsert* sources = Sources();
  return sources && sources->RemoveObject(object);
}

bool SoundContainer::RemoveSourceVec(const mth::Vector3& point) {
  MultiSourceInsert* sources = Sources();
  return sources && sources->RemovePoint(point);
}

// Without a sources insert the answer is -3, whereas HasSourceVec gives -1 in that case.
int32_t SoundContainer::HasSource(const Gao* object) const {
  const MultiSourceInsert* sources = Sources();
  return sources ? sources->FindObject(object) : -3;
}

int32_t SoundContainer::HasSourceVec(const mth::Vector3& point) const {
  const MultiSourceInsert* sources = Sources();
  return sources ? sources->FindPoint(point) : -1;
}

void SoundContainer::ForgetSource(const Gao* object) {
  if (MultiSourceInsert* sources = Sources()) sources->ForgetObject(object);
}

void SoundContainer::ClearSources() {
  if (MultiSourceInsert* sources = Sources()) sources->Clear();
}

}  // namespace slib
