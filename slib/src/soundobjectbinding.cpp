// Where a sound object is: the parent it belongs to, the world objects
// that give its position and orientation (their own transform or one of
// their bones), the explicit values used without them, and the velocity
// derived from one frame to the next.
#include <cstring>

#include "kernel/com/registry.h"
#include "slib/engine.h"
#include "slib/soundsourcemanager.h"
#include "slib/soundobject.h"
#include "slib/wavedata.h"
#include "slib/worldobjects.h"

com::InterfacePointer<slib::WorldObjectsInterface> slib::g_pWorldObjects("slib::WorldObjectsInterface");

namespace slib {

namespace {

constexpr uint32_t kChannelLowFrequency = 0x8;
constexpr uint32_t kChannelFrontCentre = 0x4;

void AddBindingReference(Gao* object) {
  if (object && g_Engine) g_Engine->AddOwnerReference(object);
}

void DropReference(Gao* object) {
  if (object && g_Engine) g_Engine->ReleaseOwnerReference(object);
}

// The matrix of a source: its own transform or one of its bones; false
// when it cannot be had (no interface, no skeleton, no such bone).
bool SourceMatrix(Gao* source, int32_t bone, ObjectMatrix* out) {
  WorldObjectsInterface* world = g_pWorldObjects.Get();
  if (!world) return false;
  if (bone == SoundObject::kOwnTransform) {
    world->GetGlobalMatrix(source, out);
    return true;
  }
  return world->GetBoneMatrix(source, bone, out);
}

}  // namespace

uint32_t GetWorldObjectFlags(const Gao* object) {
  WorldObjectsInterface* world = g_pWorldObjects.Get();
  return object && world ? world->GetFlags(object) : 0;
}

void SoundObject::SetPosition(const float position[3]) {
  std::memcpy(m_ExplicitPosition, position, sizeof(m_ExplicitPosition));
  DropReference(m_pPositionSource);
  m_pPositionSource = nullptr;
  m_PositionBone = kOwnTransform;
  if (!(m_Flags & kPositionValid)) UpdatePosition(g_Engine);
}

void SoundObject::SetOrientation(const float orientation[9]) {
  std::memcpy(m_ExplicitOrientation, orientation, sizeof(m_ExplicitOrientation));
  DropReference(m_pOrientationSource);
  m_pOrientationSource = nullptr;
  m_OrientationBone = kOwnTransform;
  if (!(m_Flags & kPositionValid)) UpdatePosition(g_Engine);
}

void SoundObject::ComputeOrientation() {
  if (!m_pOrientationSource) {
    std::memcpy(m_Orientation, m_ExplicitOrientation, sizeof(m_Orientation));
    return;
  }
  ObjectMatrix m;
  if (!SourceMatrix(m_pOrientationSource, m_OrientationBone, &m)) return;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m_Orientation[r * 3 + c] = m.m[r][c];
}

void SoundObject::GetWorldPosition(float out[3]) const {
  ObjectMatrix m;
  if (m_pPositionSource && SourceMatrix(m_pPositionSource, m_PositionBone, &m)) {
    std::memcpy(out, m.m[3], sizeof(float) * 3);
    return;
  }
  // Without a source, or when the source's bone cannot be had, the last
  // position stands.
  std::memcpy(out, m_pPositionSource ? m_WorldPosition : m_ExplicitPosition, sizeof(float) * 3);
}

void SoundObject::UpdatePosition(Engine* engine) {
  // A source being removed from the world is let go first: the removal
  // event leaves the object at the source's last place.
  if (engine) {
    if (WorldObjectsInterface* world = g_pWorldObjects.Get()) {
      for (Gao* source : {m_pOrientationSource, m_pPositionSource})
        if (source && (world->GetControlFlags(source) & WorldObjectsInterface::kControlBeingRemoved))
          engine->OnOwnerEvent(14, source, 0);
    }
  }
  ComputeOrientation();
  // A sound registered for propagation is where the source manager hears
  // it (its own position while the manager is off).
  SoundSourceManager* sources = engine && (m_Flags & kClusteredPosition) ? engine->GetSourceManager() : nullptr;
  if (sources) {
    const mth::Vector3 p = sources->GetPosition(this);
    m_WorldPosition[0] = p.x;
    m_WorldPosition[1] = p.y;
    m_WorldPosition[2] = p.z;
  } else {
    GetWorldPosition(m_WorldPosition);
  }
  if (m_Flags & kPositionValid) {
    const float inverse = engine ? engine->GetInverseFrameTime() : 0.0f;
    for (int i = 0; i < 3; ++i) m_Velocity[i] = (m_WorldPosition[i] - m_PreviousPosition[i]) * inverse;
  } else {
    m_Flags |= kPositionValid;
    for (float& v : m_Velocity) v = 0.0f;
  }
  std::memcpy(m_PreviousPosition, m_WorldPosition, sizeof(m_PreviousPosition));
}

void SoundObject::BindSources(Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                              int32_t orientationBone) {
  // Reference the new sources before dropping the old ones: a source
  // bound again must not leave the owner table in between.
  AddBindingReference(positionSource);
  AddBindingReference(orientationSource);
  DropReference(m_pPositionSource);
  DropReference(m_pOrientationSource);
  m_PositionBone = positionBone;
  m_pOrientationSource = orientationSource;
  m_OrientationBone = orientationBone;
  m_pPositionSource = positionSource;
  if (!(m_Flags & kPositionValid)) UpdatePosition(g_Engine);
}

void SoundObject::ClearParent() {
  if (m_ParentKind == kOwnerObject) DropReference(m_pParentObject);
  m_pParentObject = nullptr;
  m_pParentSound = nullptr;
  m_ParentKind = kNoParent;
}

void SoundObject::BindToParent(SoundObject* parent, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                               int32_t orientationBone) {
  ClearParent();
  m_pParentSound = parent;
  m_ParentKind = parent ? kParentSound : kNoParent;
  BindSources(positionSource, positionBone, orientationSource, orientationBone);
}

void SoundObject::BindToOwner(Gao* owner, Gao* positionSource, int32_t positionBone, Gao* orientationSource,
                              int32_t orientationBone) {
  AddBindingReference(owner);
  ClearParent();
  m_pParentObject = owner;
  m_ParentKind = owner ? kOwnerObject : kNoParent;
  BindSources(positionSource, positionBone, orientationSource, orientationBone);
}

void SoundObject::ReleaseReferences() {
  ClearParent();
  DropReference(m_pPositionSource);
  DropReference(m_pOrientationSource);
  m_pPositionSource = nullptr;
  m_pOrientationSource = nullptr;
}

void SoundObject::AttachChild(SoundObject* child) {
  if (!child) return;
  child->m_Flags |= kDrivenByParent | kAttachedChild;
  child->BindToParent(this, nullptr, kOwnTransform, nullptr, kOwnTransform);
  child->m_PauseReasons = m_PauseReasons;
}

void SoundObject::RemoveChild(SoundObject* child) {
  if (!child) return;
  child->Stop();
  child->m_Flags = (child->m_Flags & ~(kDrivenByParent | kAttachedChild)) | kReleaseWhenFinished;
  // The owner: the child's own, or that of the first ancestor owned by a
  // world object (bounded: a parent cycle ends the walk without one).
  Gao* owner = nullptr;
  const SoundObject* o = child;
  for (uint32_t depth = 0; o && depth < 64; ++depth) {
    if (o->m_ParentKind == kOwnerObject) {
      owner = o->m_pParentObject;
      break;
    }
    o = o->m_ParentKind == kParentSound ? o->m_pParentSound : nullptr;
  }
  child->BindToOwner(owner, child->m_pPositionSource, child->m_PositionBone, child->m_pOrientationSource,
                     child->m_OrientationBone);
  child->m_pCallback = nullptr;
  child->m_pUserData = nullptr;
}

int32_t SoundObject::GetLfeChannelIndex() {
  const WaveData* wave = GetCurrentFile();
  if (!wave || wave->channels <= 2 || !(wave->channelMask & kChannelLowFrequency)) return -1;
  return (wave->channelMask & kChannelFrontCentre) ? 3 : 2;
}

}  // namespace slib
