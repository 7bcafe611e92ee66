/*
 * Holds two modifiers: one turns its owner to face a target object, the other drives an effect
 * visual kept by the renderer. The first reads a target key, turns it into a pointer in
 * ResolveReferences and uses that pointer in each Apply. The second gets its visual in Create,
 * fills it in ReadFields, has its resources resolved in ResolveReferences and follows the owner's
 * movement in Update. Create has to come before ReadFields for the effect, because some files can
 * only be read with the visual's help.
 */
#include "modifiers/modifier_gfx.h"

#include <cmath>

#include "kernel/big/preloader.h"
#include "kernel/math/transform.h"
#include "kernel/services/renderer/effects.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "kernel/services/renderer/visuals.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "kindpayload.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "world/worldmanager.h"
#include "owninstance.h"

namespace {

bool LooReadFields(Modifier_LOO& instance, StreamReader& reader) { return instance.ReadFields(reader); }
bool EffReadFields(Modifier_EFF& instance, StreamReader& reader) { return instance.ReadFields(reader); }

// The unit vector of v, or false when it is too short to give a direction.
bool LooDirection(const mth::Vector3& v, mth::Vector3* out) {
  const float length = v.Length();
  // Written as a negated comparison so that a NaN length is refused along with a tiny one. On
  // false, out is left unset.
  if (!(length > 1e-6f)) return false;
  *out = v * (1.0f / length);
  return true;
}

}  // namespace

ModifierKindFactory& Modifier_LOO::Factory() {
  // Built on the first call and shared by later ones, so registration does not depend on the order
  // of static construction between files.
  static ModifierKindFactoryOf<Modifier_LOO> factory;
  return factory;
}

void* Modifier_LOO::ReadFile(const big::Key* key) { return kindload::Read<Modifier_LOO>(key, &LooReadFields); }

void Modifier_LOO::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

Modifier* Modifier_LOO::Create(void* owner, Modifier* existing) { return kindload::Create<Modifier_LOO>(owner, existing); }

Modifier* Modifier_LOO::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_LOO>(made);
  if (copy == nullptr) return made;
  copy->mu8_LookAtMode = mu8_LookAtMode;
  copy->mu8_UpMode = mu8_UpMode;
  copy->mu8_Axis = mu8_Axis;
  copy->mu8_SpareByte = mu8_SpareByte;
  copy->m_TargetKey = m_TargetKey;
  // The resolved pointer is copied with the key, so the copy can aim at once without its own
  // ResolveReferences.
  copy->mp_Target = mp_Target;
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_LOO::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_LOO::ReadFile, owner, ownerKey);
}

bool Modifier_LOO::ReadFields(StreamReader& reader) {
  KindPayload in(reader);
  uint8_t mode = 0, up = 0, axis = 0, spare = 0;
  uint32_t target = big::InvalidKey;
  in.Byte(&mode, "lookAtMode");
  in.Byte(&up, "upMode");
  in.Byte(&axis, "axis");
  in.Byte(&spare, "spareByte");
  in.U32(&target, "target");
  // One check covers the whole run of reads, and the members are assigned only after it, so a
  // refused file leaves the old values in place.
  if (!in.Ok()) return false;
  mu8_LookAtMode = mode;
  mu8_UpMode = up;
  mu8_Axis = axis;
  mu8_SpareByte = spare;
  m_TargetKey = target;
  // The old pointer belongs to the previous key. Until ResolveReferences runs, Apply sees null and
  // does nothing.
  mp_Target = nullptr;
  return true;
}

void Modifier_LOO::ResolveReferences() {
  mp_Target = m_TargetKey != big::InvalidKey ? WorldManager::ResolveGaoKey(m_TargetKey) : nullptr;
}

void Modifier_LOO::ReplaceObject(Gao* old, Gao* replacement) {
  // Only the pointer changes; m_TargetKey keeps its value, so a later ResolveReferences looks the
  // old key up again. A null replacement makes Apply idle.
  if (mp_Target == old) mp_Target = replacement;
}

void Modifier_LOO::Apply(float /*step*/) {
  Gao* owner = GetOwnerGao();
  // Modes 0 and 1 take the same path here and higher modes do nothing. A target equal to the owner
  // would give no direction to aim along.
  if (mu8_LookAtMode > 1 || owner == nullptr || mp_Target == nullptr || mp_Target == owner) return;
  const uint32_t axis = mu8_Axis % 3u;
  mth::Vector3 aim;
  if (!LooDirection(mp_Target->GetGlobalPos() - owner->GetGlobalPos(), &aim)) return;
  // Values 0 to 2 point that axis at the target and values from 3 up point it away. For mu8_Axis 4
  // the turned axis is 1 with the aim negated, the second axis is 2 and the third is 0.
  if (mu8_Axis >= 3) aim = -aim;
  // The second axis is the next one after the turned axis; it is kept as
  // close as it can be to the owner's own (or the target's banking axis).
  const uint32_t second = (axis + 1u) % 3u, third = (axis + 2u) % 3u;
  const mth::Vector3 hint = mu8_UpMode == 1 ? mp_Target->GetRotation().GetRow3(2) : owner->GetRotation().GetRow3(second);
  mth::Vector3 across;
  // A hint along the aim leaves the second axis undefined: the turn waits.
  if (!LooDirection(aim.Cross(hint), &across)) return;
  mth::Matrix44 rotation = mth::Matrix44::Identity();
  rotation.SetRow3(static_cast<int>(axis), aim);
  rotation.SetRow3(static_cast<int>(third), across);
  // The rows form a right-handed set: with axis 0, row 2 is aim cross hint and row 1 is row 2
  // cross aim. Both factors are unit length and perpendicular, so this row needs no scaling.
  // Swapping the operands of either product would mirror the object.
  rotation.SetRow3(static_cast<int>(second), across.Cross(aim));
  owner->SetGlobalRotation(rotation, true, true);
}

// ---- Gfx Misc

Modifier_EFF::Modifier_EFF() { mu32_Kind = kKind; }

Modifier_EFF::~Modifier_EFF() {
  // The visual belongs to this modifier: Create asks the renderer for it and it is given up here.
  DestroyOwnEffectVisual(mp_Instance);
}

ModifierKindFactory& Modifier_EFF::Factory() {
  static ModifierKindFactoryOf<Modifier_EFF> factory;
  return factory;
}

void* Modifier_EFF::ReadFile(const big::Key* key) { return kindload::Read<Modifier_EFF>(key, &EffReadFields); }

void Modifier_EFF::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

Modifier* Modifier_EFF::Create(void* owner, Modifier* existing) {
  auto* made = static_cast<Modifier_EFF*>(kindload::Create<Modifier_EFF>(owner, existing));
  renderer::EffectsInterface* effects = renderer::g_pEffects.Get();
  // A modifier that already has a visual keeps it. Without the effects service it stays null, and
  // the methods that use it test for that.
  if (made != nullptr && made->mp_Instance == nullptr && effects != nullptr)
    made->mp_Instance = effects->CreateEffectVisual(renderer::EffectsInterface::kEffectVisualElement);
  return made;
}

bool Modifier_EFF::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_EFF::ReadFile, owner, ownerKey);
}

bool Modifier_EFF::ReadFields(StreamReader& reader) {
  // The revision must be set before this call because it decides the layout: from 1 on, a draw
  // mask sits between zListOrder and effectFlags. A wrong revision would shift every field after
  // that point.
  const uint32_t v = mu16_Revision;
  renderer::EffectsInterface* effects = renderer::g_pEffects.Get();
  renderer::ModifierInstancesInterface* instances = renderer::g_pModifierInstances.Get();
  const bool shown = effects != nullptr && instances != nullptr && mp_Instance != nullptr;
  KindPayload in(reader);
  uint32_t listKey = big::InvalidKey, drawMask = 0;
  uint16_t kind = 0, word = 0, flags = 0;
  uint8_t zList = 0;
  in.U32(&listKey, "materialList");
  in.U16(&kind, "elementKind");
  in.U16(&word, "effectWord");
  in.Byte(&zList, "zListOrder");
  if (v >= 1) in.U32(&drawMask, "drawMask");
  in.U16(&flags, "effectFlags");
  if (!in.Ok()) return false;
  // Element blocks carry no length: without an element visual to read
  // them the rest of the file cannot be found.
  const bool hasData = kind == kLine || kind == kLightning || kind == kFlare || kind == kLasso;
  if (hasData && !shown) return false;
  if (shown) {
    // The kind is set first, since the visual then reads the element block for that kind. The
    // block comes from the same reader, so it must consume exactly its own bytes for the box below
    // to line up.
    if (!effects->SetEffectKind(mp_Instance, kind)) return false;
    if (hasData && !effects->ReadEffectBlock(mp_Instance, reader, v)) return false;
  }
  mth::Vector3 boxMin, boxMax, boxCenter;
  in.Vector(&boxMin, "_data.t_Min");
  in.Vector(&boxMax, "_data.t_Max");
  in.Vector(&boxCenter, "_data.t_Center");
  in.Skip(4, "reserved");
  if (!in.Ok()) return false;

  mu16_ElementKind = kind;
  mu16_EffectWord = word;
  mu16_EffectFlags = flags;
  m_BoxMin = boxMin;
  m_BoxMax = boxMax;
  m_BoxCenter = boxCenter;
  if (shown) {
    renderer::ModifierInstancesInterface::ModifierInstanceFields fields;
    // The current fields are fetched, changed and written back so that the ones not named here
    // keep their values. A revision 0 file has no draw mask and leaves the visual's own.
    instances->GetModifierInstanceFields(mp_Instance, &fields);
    fields.mu8_ZListOrder = zList;
    if (v >= 1) fields.mu32_DrawMask = drawMask;
    instances->SetModifierInstanceFields(mp_Instance, fields);
    effects->SetEffectFrame(mp_Instance, flags, boxMin, boxMax, boxCenter);
    // Asked for only now: a refused resource leaves no request writing
    // into an instance that is gone.
    if (listKey != big::InvalidKey) instances->RequestInstanceMaterialList(mp_Instance, listKey, big::InvalidKey);
  }
  return true;
}

void Modifier_EFF::ResolveReferences() {
  renderer::ModifierInstancesInterface* instances = renderer::g_pModifierInstances.Get();
  renderer::VisualsInterface* visuals = renderer::g_pVisuals.Get();
  if (instances == nullptr || visuals == nullptr || mp_Instance == nullptr) return;
  // Materials requested in ReadFields are resolved before the visual is reset to a default
  // transform and the owner is asked to refresh its visuals.
  instances->ResolveModifierInstance(mp_Instance, false);
  visuals->SetVisualTransform(mp_Instance, Transform());
  if (Gao* owner = GetOwnerGao()) owner->QueueVisualRefresh();
}

void Modifier_EFF::Update(uint32_t changes) {
  renderer::EffectsInterface* effects = renderer::g_pEffects.Get();
  renderer::VisualsInterface* visuals = renderer::g_pVisuals.Get();
  if (changes & kChangeTransform) {
    Gao* owner = GetOwnerGao();
    if (owner != nullptr && effects != nullptr && visuals != nullptr && mp_Instance != nullptr) {
      // The owner's global matrix is brought up to date first, because both the posted matrix and
      // the transform below are taken from it.
      owner->UpdateGlobalMatrix(true, false);
      mth::Matrix44 placed;
      owner->GetMatrix(placed);
      effects->PostEffectOwnerMatrix(mp_Instance, placed);
      // With kFlagAtOwner the visual itself moves with the owner. Without it the visual keeps a
      // default transform, and the owner's placement reaches the effect only through the matrix
      // posted above.
      visuals->SetVisualTransform(mp_Instance, (mu16_EffectFlags & kFlagAtOwner) ? owner->GetGlobalMatrix() : Transform());
    }
    // The transform has been dealt with here, so its bit is removed and SyncVisualFlags receives
    // just the remaining changes.
    changes &= ~kChangeTransform;
  }
  SyncVisualFlags(changes, mp_Instance);
}
