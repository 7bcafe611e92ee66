/*
 * Gives three small modifier kinds their factories, loading, copying and teardown. A Load passes
 * through SmallLoad, which requests the key with SmallReadFile as reader; that in turn has
 * kindload::Read call the kind's own ReadFields. The camera kind also keeps a renderer camera:
 * RefreshCamera places it from the owner's matrix, and the float accessors reach its field of
 * view.
 */
#include "modifiers/modifier_small.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "kindpayload.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

// A plain function around the member ReadFields, so that its address can be handed to
// kindload::Read.
template <class Kind>
bool SmallReadFields(Kind& instance, StreamReader& reader) {
  return instance.ReadFields(reader);
}

// The reader callback receives a key and nothing else, so the kind must be fixed by the template
// argument.
template <class Kind>
void* SmallReadFile(const big::Key* key) {
  return kindload::Read<Kind>(key, &SmallReadFields<Kind>);
}

template <class Kind>
bool SmallLoad(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &SmallReadFile<Kind>, owner, ownerKey);
}

}  // namespace

// ---- global gizmo

ModifierKindFactory& Modifier_GG::Factory() {
  static ModifierKindFactoryOf<Modifier_GG> factory;
  return factory;
}
void* Modifier_GG::ReadFile(const big::Key* key) { return SmallReadFile<Modifier_GG>(key); }
void Modifier_GG::Unregister(bool destroy) {
  if (kindload::ReleaseLast(this)) Modifier::Unregister(destroy);
}
Modifier* Modifier_GG::Create(void* owner, Modifier* existing) { return kindload::Create<Modifier_GG>(owner, existing); }
Modifier* Modifier_GG::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  // Settings are copied only when the cast succeeds; made is returned either way.
  if (auto* copy = Modifier::As<Modifier_GG>(made)) {
    copy->mi32_Gizmo = mi32_Gizmo;
    CopyBaseTo(newOwner, copy);
  }
  return made;
}
bool Modifier_GG::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return SmallLoad<Modifier_GG>(owner, key, slot, ownerKey);
}
bool Modifier_GG::ReadFields(StreamReader& reader) {
  uint32_t word = 0;
  // Anything but a full four bytes refuses the payload and leaves mi32_Gizmo alone. The cast below
  // keeps the bits, so 0xFFFFFFFF becomes -1.
  if (reader.Read32(&word, "gizmo") != 4) return false;
  mi32_Gizmo = static_cast<int32_t>(word);
  return true;
}

// ---- camera

ModifierKindFactory& Modifier_CAM::Factory() {
  static ModifierKindFactoryOf<Modifier_CAM> factory;
  return factory;
}
void* Modifier_CAM::ReadFile(const big::Key* key) { return SmallReadFile<Modifier_CAM>(key); }
void Modifier_CAM::Unregister(bool destroy) {
  if (kindload::ReleaseLast(this)) Modifier::Unregister(destroy);
}
Modifier* Modifier_CAM::Create(void* owner, Modifier* existing) { return kindload::Create<Modifier_CAM>(owner, existing); }
Modifier* Modifier_CAM::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  if (auto* copy = Modifier::As<Modifier_CAM>(made)) {
    // The whole camera goes over, old placement included; RefreshCamera overwrites that placement
    // once the copy has an owner.
    copy->m_Camera = m_Camera;
    copy->mu32_WordC = mu32_WordC;
    CopyBaseTo(newOwner, copy);
  }
  return made;
}
bool Modifier_CAM::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return SmallLoad<Modifier_CAM>(owner, key, slot, ownerKey);
}

// Without an owner the last placement stays. The result points into this modifier, so it must not
// outlive it.
renderer::CameraMatrix* Modifier_CAM::RefreshCamera() {
  if (Gao* owner = GetOwnerGao()) {
    const Transform& placed = owner->GetGlobalMatrix();
    m_Camera.PlaceAt(placed.m_RotationMatrix, placed.m_Translation);
  }
  return &m_Camera;
}

float Modifier_CAM::GetFloat(uint64_t selector) {
  // Only the low 16 bits of the selector choose the parameter; anything but the field of view
  // reads as 0.
  return (selector & 0xFFFFu) == kParamFieldOfView ? m_Camera.mf_FieldOfView : 0.0f;
}

void Modifier_CAM::SetFloat(uint64_t selector, float value) {
  // Clamped as in ReadFields, so a caller and a file are held to the same limits.
  if ((selector & 0xFFFFu) == kParamFieldOfView) m_Camera.mf_FieldOfView = renderer::CameraMatrix::ClampFieldOfView(value);
}

bool Modifier_CAM::ReadFields(StreamReader& reader) {
  KindPayload in(reader);
  uint32_t flags = 0, wordC = 0;
  float fov = 0.0f, halfHeight = 0.0f;
  // wordA becomes the camera's flags and wordB its orthographic half height; the members are
  // written only after all four reads succeed.
  in.U32(&flags, "wordA");
  in.F32(&fov, "fieldOfView");
  in.F32(&halfHeight, "wordB");
  in.U32(&wordC, "wordC");
  if (!in.Ok()) return false;
  m_Camera.mu32_Flags = flags;
  m_Camera.mf_FieldOfView = renderer::CameraMatrix::ClampFieldOfView(fov);
  m_Camera.mf_OrthoHalfHeight = halfHeight;
  mu32_WordC = wordC;
  return true;
}

// ---- static lighting probe

ModifierKindFactory& Modifier_SLP::Factory() {
  static ModifierKindFactoryOf<Modifier_SLP> factory;
  return factory;
}
void* Modifier_SLP::ReadFile(const big::Key* key) { return SmallReadFile<Modifier_SLP>(key); }
void Modifier_SLP::Unregister(bool destroy) {
  if (kindload::ReleaseLast(this)) Modifier::Unregister(destroy);
}
Modifier* Modifier_SLP::Create(void* owner, Modifier* existing) { return kindload::Create<Modifier_SLP>(owner, existing); }
Modifier* Modifier_SLP::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  // Only the base part is copied; no setting of this kind's own is carried over.
  if (auto* copy = Modifier::As<Modifier_SLP>(made)) CopyBaseTo(newOwner, copy);
  return made;
}
bool Modifier_SLP::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return SmallLoad<Modifier_SLP>(owner, key, slot, ownerKey);
}
