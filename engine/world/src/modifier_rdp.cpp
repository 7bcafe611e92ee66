/*
 * Owns a block of render settings made by the renderer's environment interface and offers it to
 * the EnvironmentManager, either for the whole world or for a box around the owner object.
 * mp_Settings is the working block that the setters and getters use; mp_Source, used with
 * kFlagSourceBlock, keeps the loaded values that Reinit copies back over it. The manager is handed
 * pointers to the working block, so Unregister takes the modifier out of the manager before
 * freeing. GetWeight gives the strength of the zone at a point.
 */
#include "world/modifier_rdp.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/services/environment.h"
#include "world/kindload.h"
#include "world/environmentmanager.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

// Ties a parameter id to one bit of the feature word and to the mask that SetInt adds to the
// change words when that bit flips.
struct RdpFeatureSwitch {
  uint32_t mu32_Id;
  uint32_t mu32_Bit;
  uint32_t mu32_ChangeMask;
};

constexpr RdpFeatureSwitch kRdpFeatureSwitches[] = {
    {800, 0x800, 0x400000}, {900, 0x1000, 0x1000000}, {1000, 0x4, 0x100},     {1100, 0x200, 0x8000},
    {1200, 0x4000, 0x4000000}, {1300, 0x20, 0x20000}, {1400, 0x40, 0x1000}, {1500, 0x1, 0x80},
    {1600, 0x100, 0x4000},
};

const RdpFeatureSwitch* RdpFindSwitch(uint32_t id) {
  for (const RdpFeatureSwitch& s : kRdpFeatureSwitches)
    if (s.mu32_Id == id) return &s;
  return nullptr;
}

// Parameter keys: the id in the low 16 bits, the element index above.
uint32_t RdpParamId(uint64_t key) { return static_cast<uint32_t>(key & 0xFFFF); }
// Callers refuse a key with a nonzero index: 0x10384 is id 900 with index 1, while 0x384 passes.
bool RdpIndexIsZero(uint64_t key) { return (key >> 16) == 0; }

constexpr uint32_t kRdpWantInt = 0, kRdpWantFloat = 1, kRdpWantVector = 2;

// The three integer kinds count as one wanted type, though a byte field is narrower; SetInt and
// GetInt look at the exact kind again before touching the field.
bool RdpKindMatches(renderer::SettingsParam kind, uint32_t wanted) {
  switch (kind) {
    case renderer::SettingsParam::kInt:
    case renderer::SettingsParam::kByte:
    case renderer::SettingsParam::kSignedInt:
      return wanted == kRdpWantInt;
    case renderer::SettingsParam::kFloat:
      return wanted == kRdpWantFloat;
    case renderer::SettingsParam::kVector:
      return wanted == kRdpWantVector;
  }
  return false;
}

bool RdpReadFields(Modifier_RDP& instance, StreamReader& reader) { return instance.ReadFields(reader); }
void* RdpReadFile(const big::Key* key) { return kindload::Read<Modifier_RDP>(key, &RdpReadFields); }

}  // namespace

Modifier_RDP::Modifier_RDP() { mu32_Kind = kKind; }

Modifier_RDP::~Modifier_RDP() { FreeSettings(); }

ModifierKindFactory& Modifier_RDP::Factory() {
  static ModifierKindFactoryOf<Modifier_RDP> factory;
  return factory;
}

// The result may come back without a settings block when the renderer interface is absent; only a
// failed allocation gives null.
Modifier* Modifier_RDP::MakeMixOwner() {
  auto* owner = new (std::nothrow) Modifier_RDP;
  if (owner == nullptr) return nullptr;
  if (owner->EnsureSettings()) {
    if (renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get()) {
      renderer::SettingsHeader h;
      env->GetHeader(owner->mp_Settings, &h);
      h.mf_FadeIn = h.mf_FadeOut = 0.0f;
      env->SetHeader(owner->mp_Settings, h);
    }
  }
  return owner;
}

bool Modifier_RDP::EnsureSettings() {
  if (mp_Settings == nullptr)
    if (renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get()) mp_Settings = env->Create(true);
  return mp_Settings != nullptr;
}

// Both pointers are nulled even without an interface, so the destructor finds nothing left to
// release after Unregister.
void Modifier_RDP::FreeSettings() {
  renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get();
  for (RenderSettings** block : {&mp_Settings, &mp_Source}) {
    if (*block != nullptr && env != nullptr) env->Release(*block);
    *block = nullptr;
  }
}

void Modifier_RDP::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  if (EnvironmentManager* manager = EnvironmentManager::Get()) manager->RemoveModifier(this);
  mu8_Registered = 0;
  FreeSettings();
  Modifier::Unregister(destroy);
}

void Modifier_RDP::Reinit() {
  EnsureSettings();
  if ((mu32_Flags & kFlagSourceBlock) && mp_Source != nullptr && mp_Settings != nullptr)
    if (renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get()) env->Copy(mp_Settings, mp_Source);
  Modifier::Reinit();
}

void Modifier_RDP::PrepareFrame(float /*step*/) {
  EnvironmentManager* manager = EnvironmentManager::Get();
  if (manager == nullptr || mp_Settings == nullptr || !(mu32_Flags & kApplied)) return;
  // World settings are offered again in each applied frame, whereas a zone is offered once and
  // then stays marked by mu8_Registered until it is removed.
  if (mu32_Flags & kWorldModifier) {
    manager->OfferSettings(mp_Settings, this);
  } else if (!mu8_Registered) {
    manager->OfferZone(mp_Settings, this);
    mu8_Registered = 1;
  }
}

void Modifier_RDP::SetApplied(bool on, uint32_t) {
  // Only switching a zone off needs work here. Clearing mu8_Registered afterwards lets
  // PrepareFrame offer the zone again.
  if (on || (mu32_Flags & kWorldModifier) || mp_Settings == nullptr) return;
  if (EnvironmentManager* manager = EnvironmentManager::Get()) manager->RemoveModifier(this);
  mu8_Registered = 0;
}

Modifier* Modifier_RDP::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing != nullptr ? existing : new (std::nothrow) Modifier_RDP;
  if (instance == nullptr) return nullptr;
  instance->mp_Owner = owner;
  if (instance->mu32_Kind == kKind) static_cast<Modifier_RDP*>(instance)->EnsureSettings();
  return instance;
}

Modifier* Modifier_RDP::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  if (made == nullptr || made->mu32_Kind != kKind) return made;
  auto* copy = static_cast<Modifier_RDP*>(made);
  renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get();
  // Contents are copied between two separate blocks; sharing the pointer would make both modifiers
  // release the same block.
  if (env != nullptr && mp_Settings != nullptr && copy->mp_Settings != nullptr) env->Copy(copy->mp_Settings, mp_Settings);
  CopyBaseTo(newOwner, copy);
  if ((mu32_Flags & kFlagSourceBlock) && mp_Source != nullptr && env != nullptr) {
    if (copy->mp_Source == nullptr) copy->mp_Source = env->Create(true);
    if (copy->mp_Source != nullptr) env->Copy(copy->mp_Source, mp_Source);
  }
  copy->m_BoxNear = m_BoxNear;
  copy->m_BoxFar = m_BoxFar;
  return copy;
}

void Modifier_RDP::ResolveReferences() {
  renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get();
  if (env == nullptr) return;
  if (mp_Settings != nullptr) env->ResolveReferences(mp_Settings);
  if (mp_Source != nullptr) env->ResolveReferences(mp_Source);
}

bool Modifier_RDP::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &RdpReadFile, owner, ownerKey);
}

bool Modifier_RDP::ReadFields(StreamReader& reader) {
  renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get();
  if (env == nullptr) return false;
  RenderSettings* target = mp_Settings;
  // With the flag set the stream fills mp_Source alone, and the values reach mp_Settings when
  // Reinit copies them.
  if (mu32_Flags & kFlagSourceBlock) {
    if (mp_Source == nullptr) mp_Source = env->Create(true);
    target = mp_Source;
  }
  if (target == nullptr || !env->Load(target, reader)) return false;
  // Versions 0 and 1 carry no boxes and keep the current ones. Both vectors are read into locals,
  // so a short read of either leaves the members unchanged.
  if (mu16_Version > 1) {
    mth::Vector3 boxNear, boxFar;
    if (reader.ReadVector3(&boxNear, "po_New->m_boxNear") != 12 || reader.ReadVector3(&boxFar, "po_New->m_boxFar") != 12)
      return false;
    m_BoxNear = boxNear;
    m_BoxFar = boxFar;
  }
  return true;
}

// Gives 1 inside the near box, 0 beyond the far box and a linear fade between, judged in the
// owner's space so that the zone moves and turns with it. Without an owner the point is taken as
// already local.
float Modifier_RDP::GetWeight(const mth::Vector3& point) {
  if (mu32_Flags & kWorldModifier) return 1.0f;
  Gao* owner = GetOwnerGao();
  mth::Vector3 local = point;
  if (owner != nullptr) {
    mth::Matrix44 world, inverse;
    owner->GetMatrix(world);
    inverse.InvertAffine(world);
    local = inverse.TransformPoint(point);
  }
  const float p[3] = {std::fabs(local.x), std::fabs(local.y), std::fabs(local.z)};
  const float n[3] = {m_BoxNear.x, m_BoxNear.y, m_BoxNear.z};
  const float f[3] = {m_BoxFar.x, m_BoxFar.y, m_BoxFar.z};
  float weight = 1.0f;
  for (int i = 0; i < 3; ++i) {
    const float band = f[i] - n[i];
    // A zone without a fade band (far not beyond near, as data may give)
    // has a hard edge at its near box instead of a division by zero.
    const float w = band > 0.0f ? std::clamp((f[i] - p[i]) / band, 0.0f, 1.0f) : (p[i] <= n[i] ? 1.0f : 0.0f);
    // The weakest axis decides. With near 2 and far 4 on all axes, a local point at (1, 3, 3.5)
    // gives 1, 0.5 and 0.25, so the result is 0.25.
    weight = std::min(weight, w);
  }
  return weight;
}

// The kind test has to happen here because the callers cast the returned pointer straight to float
// or vector.
void* Modifier_RDP::FindParameter(uint64_t key, uint32_t wanted) {
  renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get();
  if (env == nullptr || mp_Settings == nullptr || !RdpIndexIsZero(key)) return nullptr;
  renderer::SettingsParam kind = renderer::SettingsParam::kInt;
  void* field = env->FindParameter(mp_Settings, RdpParamId(key), &kind);
  return field != nullptr && RdpKindMatches(kind, wanted) ? field : nullptr;
}

void Modifier_RDP::SetInt(uint64_t key, uint32_t value, uint32_t extra) {
  renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get();
  if (env == nullptr || mp_Settings == nullptr || !RdpIndexIsZero(key)) return;
  const uint32_t id = RdpParamId(key);
  if (const RdpFeatureSwitch* s = RdpFindSwitch(id)) {
    uint32_t* features = env->GetFeatureWord(mp_Settings);
    uint32_t* changes = env->GetChangeWords(mp_Settings);
    if (features == nullptr) return;
    // For id 900 the bit is 0x1000: features 0x804 become 0x1804 when switched on, and 0x1000000
    // is added to all four change words. Repeating the call flips nothing and marks no change.
    const uint32_t updated = value != 0 ? (*features | s->mu32_Bit) : (*features & ~s->mu32_Bit);
    if (updated != *features && changes != nullptr)
      for (int i = 0; i < 4; ++i) changes[i] |= s->mu32_ChangeMask;
    *features = updated;
    return;
  }
  if (id == kSwitchId) {
    uint32_t* word = env->GetSwitchWord(mp_Settings);
    float* companion = env->GetSwitchValue(mp_Settings);
    // Either argument can switch this on, and the word and its float companion are written
    // together so that they agree.
    const bool on = value != 0 || extra != 0;
    if (word != nullptr) *word = on ? 1 : 0;
    if (companion != nullptr) *companion = on ? 1.0f : 0.0f;
    return;
  }
  renderer::SettingsParam kind = renderer::SettingsParam::kInt;
  void* field = env->FindParameter(mp_Settings, id, &kind);
  if (field == nullptr || !RdpKindMatches(kind, kRdpWantInt)) return;
  // A byte field must be written as one byte, or the bytes beside it would be overwritten. Larger
  // values keep their low 8 bits, so 300 is stored as 44.
  if (kind == renderer::SettingsParam::kByte)
    *static_cast<uint8_t*>(field) = static_cast<uint8_t>(value);
  else
    *static_cast<uint32_t*>(field) = value;
}

// Takes the same three routes as SetInt. A 0 can mean a stored zero as well as an unknown key, a
// wrong kind or no settings.
uint32_t Modifier_RDP::GetInt(uint64_t key) {
  renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get();
  if (env == nullptr || mp_Settings == nullptr || !RdpIndexIsZero(key)) return 0;
  const uint32_t id = RdpParamId(key);
  if (const RdpFeatureSwitch* s = RdpFindSwitch(id)) {
    const uint32_t* features = env->GetFeatureWord(mp_Settings);
    return features != nullptr && (*features & s->mu32_Bit) ? 1 : 0;
  }
  if (id == kSwitchId) {
    const uint32_t* word = env->GetSwitchWord(mp_Settings);
    return word != nullptr && *word != 0 ? 1 : 0;
  }
  renderer::SettingsParam kind = renderer::SettingsParam::kInt;
  void* field = env->FindParameter(mp_Settings, id, &kind);
  if (field == nullptr || !RdpKindMatches(kind, kRdpWantInt)) return 0;
  if (kind == renderer::SettingsParam::kByte) return *static_cast<const uint8_t*>(field);
  return *static_cast<const uint32_t*>(field);
}

void Modifier_RDP::SetFloat(uint64_t key, float value) {
  void* field = FindParameter(key, kRdpWantFloat);
  if (field == nullptr) return;
  *static_cast<float*>(field) = value;
  // This one id also needs the renderer told, after the new value is in place.
  if (RdpParamId(key) == kCurveId) {
    if (renderer::EnvironmentInterface* env = renderer::g_pEnvironment.Get()) env->OnCurveParameterSet(mp_Settings);
  }
}

float Modifier_RDP::GetFloat(uint64_t key) {
  const void* field = FindParameter(key, kRdpWantFloat);
  return field != nullptr ? *static_cast<const float*>(field) : 0.0f;
}

void Modifier_RDP::SetVector(uint64_t key, const mth::Vector3& value) {
  if (void* field = FindParameter(key, kRdpWantVector)) *static_cast<mth::Vector3*>(field) = value;
}

// Null when the key names no vector, so the caller has to test it, unlike GetFloat, which falls
// back to 0.
const mth::Vector3* Modifier_RDP::GetVector(uint64_t key) {
  return static_cast<const mth::Vector3*>(FindParameter(key, kRdpWantVector));
}
