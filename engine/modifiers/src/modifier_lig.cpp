/*
 * Presents one light of the renderer's lights service as a modifier. The modifier owns the handle
 * mp_Light: Create makes the light, ReadFields lets the service fill it from the stream, and the
 * destructor gives it back. Reads take a snapshot of the light's fields or ask the service for one
 * property, while writes mostly go through PostRequest. Two tables turn property ids into service
 * requests and name the light type each id applies to. The script functions at the end cast the
 * modifier to this kind and then use the same methods.
 */
#include "modifiers/modifier_lig.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/services/lights.h"
#include "kernel/services/renderer/visuals.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "mdfscript.h"
#include "modifiers/vislibrary.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"

namespace {

using Lights = renderer::LightsInterface;

// Looked up afresh on each call and possibly null, so callers test the result before using it.
Lights* LigService() { return renderer::g_pLights.Get(); }

// Gives the member function the plain function shape that kindload::Read takes as its callback.
bool LigReadFields(Modifier_LIG& instance, StreamReader& reader) { return instance.ReadFields(reader); }

// A property the light serves for one light type (kAnyType: every type)
// with the request that sets it and reads it back.
constexpr uint32_t kAnyType = 0x100;
struct LigProperty {
  uint32_t mu32_Id;
  uint32_t mu32_Type;
  uint32_t mu32_Request;
};

// Ids must stay unique here because LigFind stops at the first match. Requests need not be: 302
// and 402 both use request 202, on different light types, which is why the type is checked as well
// as the id.
constexpr LigProperty kFloatProperties[] = {
    {1, kAnyType, Modifier_LIG::kRequestFloatProperty},
    {100, Modifier_LIG::kTypeOmni, 186},
    {101, Modifier_LIG::kTypeOmni, 187},
    {102, Modifier_LIG::kTypeSpot, 190},
    {103, Modifier_LIG::kTypeSpot, 191},
    {104, Modifier_LIG::kTypeSpot, 192},
    {105, Modifier_LIG::kTypeSpot, 193},
    {106, Modifier_LIG::kTypeSpot, 194},
    {107, Modifier_LIG::kTypeSpot, 195},
    {108, Modifier_LIG::kTypeSpot, 196},
    {150, Modifier_LIG::kTypeDirect, 188},
    {151, Modifier_LIG::kTypeDirect, 189},
    {202, Modifier_LIG::kTypeBoxDir, 199},
    {203, Modifier_LIG::kTypeBoxDir, 200},
    {204, Modifier_LIG::kTypeBoxDir, 201},
    {302, Modifier_LIG::kTypeBoxEnv, 202},
    {400, Modifier_LIG::kTypeSphereEnv, 212},
    {401, Modifier_LIG::kTypeSphereEnv, 213},
    {402, Modifier_LIG::kTypeSphereEnv, 202},
    {500, Modifier_LIG::kTypeSun, 218},
    {501, Modifier_LIG::kTypeSun, 219},
    {502, Modifier_LIG::kTypeSun, 220},
};

// Kept apart from the float table because these requests carry three floats instead of one.
// GetFloat does not search here, so asking it for id 200 gives 0.0f.
constexpr LigProperty kVectorProperties[] = {
    {200, Modifier_LIG::kTypeBoxDir, 197},
    {201, Modifier_LIG::kTypeBoxDir, 198},
    {300, Modifier_LIG::kTypeBoxEnv, 214},
    {301, Modifier_LIG::kTypeBoxEnv, 215},
};

// The array size is deduced, so a new row needs no count changed. The 64-bit id is compared
// unshortened: one above the 32-bit range matches no row instead of wrapping onto a valid one.
template <size_t N>
const LigProperty* LigFind(const LigProperty (&table)[N], uint64_t id) {
  for (const LigProperty& row : table)
    if (row.mu32_Id == id) return &row;
  return nullptr;
}

// kAnyType is 0x100, one more than a uint8_t can hold, so no actual light type can be mistaken for
// it.
bool LigTypeMatches(const LigProperty& row, uint8_t type) { return row.mu32_Type == kAnyType || row.mu32_Type == type; }

// Takes a fresh snapshot on each call. A missing light, a missing service and a refused read all
// give zeros, which a caller cannot tell from a light whose fields really are zero.
Lights::Fields LigFields(const Modifier_LIG& lig) {
  Lights::Fields fields;
  Lights* lights = LigService();
  if (lig.mp_Light == nullptr || lights == nullptr || !lights->GetLightFields(lig.mp_Light, &fields))
    return Lights::Fields{0, 0, 0, false, 0, 0, 0.0f};
  return fields;
}

constexpr uint32_t kFlagSwitch = 0x1;

}  // namespace

Modifier_LIG::Modifier_LIG() { mu32_Kind = kKind; }

// The visual instance is unregistered before the light is destroyed, so the visuals service is not
// left with the handle of a dead light. Each service is tested by itself, so the absence of one
// does not keep the other from its part.
Modifier_LIG::~Modifier_LIG() {
  if (mp_Light == nullptr) return;
  if (renderer::VisualsInterface* render = renderer::g_pVisuals.Get()) render->UnregisterVisualInstance(mp_Light);
  if (Lights* lights = LigService()) lights->DestroyLight(mp_Light);
  mp_Light = nullptr;
}

// The static is built on the first call, and later calls return the same factory.
ModifierKindFactory& Modifier_LIG::Factory() {
  static ModifierKindFactoryOf<Modifier_LIG> factory;
  return factory;
}

void* Modifier_LIG::ReadFile(const big::Key* key) { return kindload::Read<Modifier_LIG>(key, &LigReadFields); }

// The base class part runs only when ReleaseLast returns true; until then the call ends here.
void Modifier_LIG::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

void Modifier_LIG::RegisterAILibrary() { LIG_RegisterLibrary(kKind); }

// The kind's prototype in the registry, made before any owner, has none.
Modifier* Modifier_LIG::Create(void* owner, Modifier* existing) {
  auto* made = static_cast<Modifier_LIG*>(kindload::Create<Modifier_LIG>(owner, existing));
  Lights* lights = LigService();
  // A light is made only if the modifier has none, so an existing modifier passed in again keeps
  // its own. Without the service mp_Light stays null, and ReadFields will then refuse to load.
  if (made != nullptr && made->mp_Light == nullptr && lights != nullptr) made->mp_Light = lights->CreateLight();
  return made;
}

// Create gives the copy a light of its own and CopyLight then fills it from this one. The handle
// itself must not be shared, since each modifier destroys its light in its destructor.
Modifier* Modifier_LIG::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  auto* copy = Modifier::As<Modifier_LIG>(made);
  // Null or a modifier of another kind has no light to fill, so Create's result goes back as it
  // is.
  if (copy == nullptr) return made;
  if (Lights* lights = LigService(); lights != nullptr && copy->mp_Light != nullptr && mp_Light != nullptr)
    lights->CopyLight(copy->mp_Light, mp_Light);
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_LIG::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_LIG::ReadFile, owner, ownerKey);
}

void Modifier_LIG::ResolveReferences() {
  if (Lights* lights = LigService(); lights != nullptr && mp_Light != nullptr) lights->ResolveLight(mp_Light);
}

// The light has to exist before the read. Without it, or without the service, the stream is left
// untouched and the result is false.
bool Modifier_LIG::ReadFields(StreamReader& reader) {
  Lights* lights = LigService();
  return lights != nullptr && mp_Light != nullptr && lights->LoadLight(mp_Light, reader);
}

void Modifier_LIG::SetViewportVisibility(uint32_t bits, uint32_t clear) {
  if (Lights* lights = LigService(); lights != nullptr && mp_Light != nullptr)
    lights->DispatchLightMessage(mp_Light, bits, clear);
}

uint8_t Modifier_LIG::GetLightType() const { return LigFields(*this).mu8_Type; }
uint8_t Modifier_LIG::GetMask() const { return LigFields(*this).mu8_Mask; }
uint32_t Modifier_LIG::GetColour() const { return LigFields(*this).mu32_Colour; }

// The byte count has to fit the request: the callers send 4 for a colour or a float, 1 for the
// mask or the byte property and 12 for a vector. False means there was no service or light, or
// that the service refused.
bool Modifier_LIG::PostRequest(uint32_t request, const void* value, uint32_t bytes) {
  Lights* lights = LigService();
  return lights != nullptr && mp_Light != nullptr && lights->PostLightField(mp_Light, request, std::span(static_cast<const std::byte*>(value), bytes));
}

void Modifier_LIG::RefreshOwner(uint32_t passes) {
  if (Gao* owner = GetOwnerGao()) owner->UpdateSectorRegistration(passes);
}

uint32_t Modifier_LIG::GetInt(uint64_t id) {
  const Lights::Fields fields = LigFields(*this);
  switch (id) {
    case 1: return fields.mu32_Colour;
    // Both ids answer with the whole flag word, although SetInt treats them as two separate
    // commands, on and off.
    case 2:
    case 3: return fields.mu32_Flags;
    case 504: {
      // The first byte of the type data whatever the type; 0 without any.
      uint8_t count = 0;
      Lights* lights = LigService();
      if (lights != nullptr && mp_Light != nullptr && fields.mb_HasTypeData)
        lights->GetLightField(mp_Light, kRequestCascadeCount, std::as_writable_bytes(std::span(&count, 1)));
      return count;
    }
    case 700: return fields.mu8_ByteProperty;
    default: return 0;
  }
}

void Modifier_LIG::SetInt(uint64_t id, uint32_t value, uint32_t) {
  Lights* lights = LigService();
  if (lights == nullptr || mp_Light == nullptr) return;
  const Lights::Fields fields = LigFields(*this);
  switch (id) {
    case 1: PostRequest(kRequestColour, &value, 4); return;
    case 2:
    case 3: {
      // Ids 2 and 3 act as triggers, and only an odd value fires them. Id 3 with value 1 clears
      // the switch bit; id 3 with value 0 changes nothing.
      if ((value & 1u) == 0) return;
      const bool on = id == 2;
      // If the switch already stands as wanted, both the flag write and the refresh of the owner's
      // sector registration are skipped.
      if (((fields.mu32_Flags & kFlagSwitch) != 0) == on) return;
      lights->SetLightFlagBits(mp_Light, kFlagSwitch, on);
      RefreshOwner(kRefreshAfterFlag);
      return;
    }
    case 504: {
      if (fields.mu8_Type != kTypeSun) return;
      // The value is cut to its low byte and then held between 2 and 4: 1 gives 2, 3 stays 3, 9
      // gives 4, and 256 is cut to 0 and so gives 2.
      const uint8_t wanted = uint8_t(value);
      lights->SetSunCascadeCount(mp_Light, wanted < 2 ? 2 : wanted > 4 ? 4 : wanted);
      return;
    }
    case 700: {
      // Copied into a byte first so that the one-byte request sends the low eight bits whatever
      // the byte order of the platform.
      const uint8_t byte = uint8_t(value);
      PostRequest(kRequestByteProperty, &byte, 1);
      return;
    }
    default: return;
  }
}

float Modifier_LIG::GetFloat(uint64_t id) {
  const LigProperty* row = LigFind(kFloatProperties, id);
  const Lights::Fields fields = LigFields(*this);
  if (row == nullptr || !LigTypeMatches(*row, fields.mu8_Type)) return 0.0f;
  // This property is already part of the snapshot, so no second call to the service is needed.
  if (row->mu32_Request == kRequestFloatProperty) return fields.mf_FloatProperty;
  float value = 0.0f;
  Lights* lights = LigService();
  if (lights == nullptr || !lights->GetLightField(mp_Light, row->mu32_Request, std::as_writable_bytes(std::span(&value, 1)))) return 0.0f;
  return value;
}

void Modifier_LIG::SetFloat(uint64_t id, float value) {
  const LigProperty* row = LigFind(kFloatProperties, id);
  if (row != nullptr) {
    // A known id on the wrong light type, such as 102 on an omni light, leaves here and does not
    // reach the refresh below.
    if (!LigTypeMatches(*row, GetLightType())) return;
    PostRequest(row->mu32_Request, &value, 4);
  }
  // Also for an id the light does not serve: the owner's registration is
  // refreshed all the same.
  RefreshOwner(kRefreshAfterFloat);
}

// The pointer refers to a member of this modifier, so the next successful call on the same
// modifier overwrites the answer. Copy the first vector before asking for a second. Null stands
// for an unknown id, a type that does not match or a failed read.
const mth::Vector3* Modifier_LIG::GetVector(uint64_t id) {
  const LigProperty* row = LigFind(kVectorProperties, id);
  Lights* lights = LigService();
  if (row == nullptr || lights == nullptr || mp_Light == nullptr || !LigTypeMatches(*row, GetLightType())) return nullptr;
  float v[3] = {0.0f, 0.0f, 0.0f};
  if (!lights->GetLightField(mp_Light, row->mu32_Request, std::as_writable_bytes(std::span(v)))) return nullptr;
  m_VectorAnswer = mth::Vector3(v[0], v[1], v[2]);
  return &m_VectorAnswer;
}

void Modifier_LIG::SetVector(uint64_t id, const mth::Vector3& value) {
  const LigProperty* row = LigFind(kVectorProperties, id);
  if (row == nullptr || !LigTypeMatches(*row, GetLightType())) return;
  // The components go into a plain array so that exactly twelve bytes of x, y and z are posted,
  // however Vector3 is laid out.
  const float v[3] = {value.x, value.y, value.z};
  PostRequest(row->mu32_Request, v, sizeof(v));
}

namespace liglib {

namespace {

Modifier_LIG* LigOf(Modifier* modifier) { return Modifier::As<Modifier_LIG>(modifier); }

}  // namespace

// The colour's bits are kept and only read as signed, so 0xFF000000 reaches the script as
// -16777216. LIG_ColorSet turns it back the same way.
int32_t LIG_ColorGet(Modifier* modifier) {
  Modifier_LIG* lig = LigOf(modifier);
  return lig != nullptr ? int32_t(lig->GetColour()) : 0;
}

void LIG_ColorSet(Modifier* modifier, int32_t colour) {
  if (Modifier_LIG* lig = LigOf(modifier)) {
    const uint32_t value = uint32_t(colour);
    lig->PostRequest(Modifier_LIG::kRequestColour, &value, 4);
  }
}

int32_t LIG_TypeGet(Modifier* modifier) {
  Modifier_LIG* lig = LigOf(modifier);
  return lig != nullptr ? lig->GetLightType() : 0;
}

int32_t LIG_MaskGet(Modifier* modifier) {
  Modifier_LIG* lig = LigOf(modifier);
  return lig != nullptr ? lig->GetMask() : 0;
}

// Reads the mask, changes it and posts it back, using the low eight bits of both arguments.
// Clearing comes last and wins for a bit named in both: mask 0x05 with set 0x02 and clear 0x04
// becomes 0x07, then 0x03.
void LIG_MaskSet(Modifier* modifier, int32_t set, int32_t clear) {
  Modifier_LIG* lig = LigOf(modifier);
  if (lig == nullptr) return;
  const uint8_t mask = uint8_t((lig->GetMask() | uint8_t(set)) & ~uint8_t(clear));
  lig->PostRequest(Modifier_LIG::kRequestMask, &mask, 1);
}

// Only the three environment types get the request; for other lights the call does nothing.
void LIG_RecomputeEnv(Modifier* modifier) {
  Modifier_LIG* lig = LigOf(modifier);
  if (lig == nullptr) return;
  const uint8_t type = lig->GetLightType();
  if (type != Modifier_LIG::kTypeBoxEnv && type != Modifier_LIG::kTypeSphereEnv &&
      type != Modifier_LIG::kTypeInfiniteEnv)
    return;
  const uint32_t zero = 0;
  lig->PostRequest(Modifier_LIG::kRequestRecomputeEnv, &zero, 4);
}

namespace {

// Each row carries its own number, and the numbers jump from 5 to 8, so a row's position in the
// table says nothing about its id.
const mdfscript::Row kLigRows[] = {
    mdfscript::Function<&LIG_ColorGet>(1, "LIG_ColorGet"),
    mdfscript::Function<&LIG_ColorSet>(2, "LIG_ColorSet"),
    mdfscript::Function<&LIG_TypeGet>(3, "LIG_TypeGet"),
    mdfscript::Function<&LIG_MaskGet>(4, "LIG_MaskGet"),
    mdfscript::Function<&LIG_MaskSet>(5, "LIG_MaskSet"),
    mdfscript::Function<&LIG_RecomputeEnv>(8, "LIG_RecomputeEnv"),
    // The visual library's own handler: it calls the modifier's
    // SetViewportVisibility, which this kind forwards to its light.
    mdfscript::Function<&vislib::VIS_SetViewportVisibility>(9, "LIG_SetViewportVisibility"),
};

}  // namespace

}  // namespace liglib

void LIG_RegisterLibrary(uint32_t kind) { mdfscript::RegisterRows(liglib::kLigRows, kind); }
