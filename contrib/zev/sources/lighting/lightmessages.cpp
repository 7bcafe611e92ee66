// The light's numbered requests (137-254), its field accessors and the
// game-thread senders that queue set requests for the render thread.
//
// A request's value lies in its record after the header; every read and
// write of it is checked against the record's size. Type-record requests
// act on the record as the current kind lays it out, so a request meant
// for another kind reads or writes that field's place of the record (every
// record is allocated at the largest size, so the place always exists).
#include <algorithm>
#include <cstring>

#include "core/base/rendercontext.h"
#include "kernel/math/transform.h"
#include "lighting/light.h"
#include "lighting/texturesource.h"

namespace zev {

namespace {

// Upper limit for both spot angles, 0.01 below pi/2.
constexpr float kMaxConeAngle = 1.5607964f;
constexpr uint32_t kAnswerAsGet = 2;

// Bytes available for the value, counted from its offset to the end of the record. The comparison
// comes first because a size smaller than the offset would wrap to a huge unsigned number. A
// command built by PostWord has 8 bytes here.
uint32_t LigCapacity(const PropertyRequest* request) {
  const DeferredCall& h = request->m_Header;
  return h.m_Size > h.m_ArgOffset ? static_cast<uint32_t>(h.m_Size - h.m_ArgOffset) : 0u;
}

uint8_t* LigValue(PropertyRequest* request) { return reinterpret_cast<uint8_t*>(request->Payload()); }

// Copies the bytes rather than reading through a cast pointer, so the value needs no particular
// alignment in the record. When the record is too short, the caller's variable is left unset and
// must not be used.
template <class T>
bool LigIn(PropertyRequest* request, T& value) {
  if (LigCapacity(request) < sizeof(T)) return false;
  std::memcpy(&value, LigValue(request), sizeof(T));
  return true;
}

// Answers a get: 1 when the value was written, 0 with the record untouched when it does not fit.
template <class T>
uint32_t LigOut(PropertyRequest* request, const T& value) {
  if (LigCapacity(request) < sizeof(T)) return 0;
  std::memcpy(LigValue(request), &value, sizeof(T));
  return 1;
}

// Where a request's field lives and how wide it is.
struct LigField {
  void* mp_Place = nullptr;
  uint32_t mu32_Size = 0;
  bool mb_Record = false;  // a field of the type record
};

// Takes the width from the type of the place, so a request moves exactly as many bytes as the
// field has. A null place gives an empty field, which the callers answer with 0.
template <class T>
LigField LigAt(T* place, bool record = false) {
  return place ? LigField{place, sizeof(T), record} : LigField{};
}

// Keep the incoming value as the first argument and the limit as the second: a NaN fails the
// comparison, so the limit comes out. LigClamp turns a NaN into its lower bound in the same way.
float LigMin(float a, float b) { return a < b ? a : b; }
float LigMax(float a, float b) { return a > b ? a : b; }
float LigClamp(float v, float lo, float hi) { return LigMin(LigMax(v, lo), hi); }

}  // namespace

// ---- field access

uint32_t* Light::FlagsOf(bool initial) { return initial ? (mpt_Initial ? &mpt_Initial->mu32_Flags : nullptr) : &mu32_Flags; }

// Does nothing when the initial state is asked for and the light has none.
void Light::SetFlagBits(uint32_t bits, bool initial) {
  if (uint32_t* flags = FlagsOf(initial)) *flags |= bits;
}

void Light::ClearFlagBits(uint32_t bits, bool initial) {
  if (uint32_t* flags = FlagsOf(initial)) *flags &= ~bits;
}

// The accessors below all start here, so they give null when there is no initial state or no
// record. They do not look at the light's kind; a caller that needs the field to mean what its
// name says must check the kind first.
LightTypeRecord* Light::GetTypeRecord(bool initial) const {
  if (initial) return mpt_Initial ? mpt_Initial->mpt_TypeData : nullptr;
  return mpt_TypeData;
}

Color32* Light::GetColorOf(bool initial) { return initial ? (mpt_Initial ? &mpt_Initial->mt_Color : nullptr) : &mt_Color; }

float* Light::GetNormalFactorOf(bool initial) {
  return initial ? (mpt_Initial ? &mpt_Initial->mf_NormalFactor : nullptr) : &mt_Params.m_normalAttFactor;
}

float* Light::GetEnvParam0(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Env.mf_EnvParam0 : nullptr;
}
float* Light::GetEnvParam1(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Env.mf_EnvParam1 : nullptr;
}
float* Light::GetEnvParam4(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Env.mf_EnvParam4 : nullptr;
}
float* Light::GetEnvParam5(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Env.mf_EnvParam5 : nullptr;
}
float* Light::GetSpotShaftScale(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Spot.f_ShaftScaleModulator : nullptr;
}
float* Light::GetSpotShaftSpeed(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Spot.f_ShaftSpeedModulator : nullptr;
}
float* Light::GetSpotShaftIntensity(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Spot.f_ShaftIntensity : nullptr;
}
float* Light::GetSphereEnvNearRadius(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_SphereEnv.t_Near.f32_Radius : nullptr;
}
float* Light::GetSphereEnvFarRadius(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_SphereEnv.t_Far.f32_Radius : nullptr;
}
uint32_t* Light::GetEnvParam6(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Env.mu32_EnvParam6 : nullptr;
}
EnvLightCubeSlot** Light::GetEnvCapture(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Env.mpt_EnvCapture : nullptr;
}
uint32_t* Light::GetEnvCaptureGeneration(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Env.mu32_EnvCaptureGeneration : nullptr;
}
LightVector* Light::GetOffsetRendering(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_Env.t_OffsetRendering : nullptr;
}
LightVector* Light::GetEnvNear(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_BoxEnv.t_Near : nullptr;
}
LightVector* Light::GetBoxEnvFar(bool initial) const {
  LightTypeRecord* r = GetTypeRecord(initial);
  return r ? &r->t_BoxEnv.t_Far : nullptr;
}
// Only stores the pointer; the slot held before is not released. Without a record the call has no
// effect.
void Light::SetEnvCapture(EnvLightCubeSlot* slot, bool initial) {
  if (EnvLightCubeSlot** place = GetEnvCapture(initial)) *place = slot;
}
void Light::SetEnvCaptureGeneration(uint32_t generation, bool initial) {
  if (uint32_t* place = GetEnvCaptureGeneration(initial)) *place = generation;
}

// ---- requests

uint32_t Light::AccessProperty(PropertyRequest* request) {
  const uint32_t field = request->m_Header.m_Operation & kRequestFieldMask;
  // The base answers its own numbers, below the light's.
  if (field < kFirstLightField) return ViewOwner::AccessProperty(request);
  return HandleLightField(request);
}

namespace {

// The field a request addresses; an empty place when the light has none
// (no initial state for a selector, no type record, an index past the
// array).
LigField LigLocate(Light& l, uint32_t field, bool initial, uint32_t index) {
  // Each of these may be null. The first switch tests s case by case and needs no record; the
  // check after it guards the cases that use r, and a later one guards those that use p. A new
  // case has to go below the check for the pointer it uses.
  LightInitialState* s = l.mpt_Initial;
  LightTypeRecord* r = l.GetTypeRecord(initial);
  LightProbeSet* p = l.mpt_ProbeSet;
  switch (field) {
    case 137: return LigAt(&l.mu8_Type);
    case 138: return LigAt(&l.mu8_Mode);
    case 139: return initial ? (s ? LigAt(&s->mf_Intensity) : LigField{}) : LigAt(&l.mf_Intensity);
    case 140: return initial ? (s ? LigAt(&s->mu8_ChannelMask) : LigField{}) : LigAt(&l.mu8_ChannelMask);
    case 141: return initial ? (s ? LigAt(&s->mt_Color.mu32_Value) : LigField{}) : LigAt(&l.mt_Color.mu32_Value);
    case 142: return LigAt(&l.mu32_EditableRenderMask);
    case 175: return LigAt(l.GetNormalFactorOf(initial));
    case 176: return initial ? (s ? LigAt(&s->mu8_ShadowBiasScale) : LigField{}) : LigAt(&l.mu8_ShadowBiasScale);
    case 177: return LigAt(&l.mu8_ShadowUpdate);
    case 178: return LigAt(&l.mu8_ShadowQuality);
    case 179: return LigAt(&l.mf_ShadowLodDist);
    case 180: return LigAt(&l.m_vsmEpsilon);
    case 181: return LigAt(&l.m_vsmLightBleedingScale);
    case 182: return LigAt(&l.mf_ShadowParamA);
    case 183: return LigAt(&l.mf_ShadowParamB);
    case 184: return LigAt(&l.mpt_MaskTexture);
    case 185: return LigAt(&l.mpt_ShaftNoiseTexture);
    default: break;
  }
  if (!r && field >= 186 && field <= 236) return {};
  switch (field) {
    // Omni and direct lights have separate numbers for one and the same place: 186 and 188 are the
    // near radius, 187 and 189 the far one.
    case 186:
    case 188: return LigAt(&r->t_Omni.t_Near.f32_Radius, true);
    case 187:
    case 189: return LigAt(&r->t_Omni.t_Far.f32_Radius, true);
    case 190: return LigAt(&r->t_Spot.t_Near.f32_Radius, true);
    case 191: return LigAt(&r->t_Spot.t_Far.f32_Radius, true);
    case 192: return LigAt(&r->t_Spot.f_LittleAlpha, true);
    case 193: return LigAt(&r->t_Spot.f_BigAlpha, true);
    case 194: return LigAt(&r->t_Spot.f_ShaftScaleModulator, true);
    case 195: return LigAt(&r->t_Spot.f_ShaftSpeedModulator, true);
    case 196: return LigAt(&r->t_Spot.f_ShaftIntensity, true);
    case 197: return LigAt(&r->t_BoxDir.t_Near, true);
    case 198: return LigAt(&r->t_BoxDir.t_Far, true);
    case 199: return LigAt(&r->t_BoxDir.f_ShaftScaleModulator, true);
    case 200: return LigAt(&r->t_BoxDir.f_ShaftSpeedModulator, true);
    case 201: return LigAt(&r->t_BoxDir.f_ShaftIntensity, true);
    case 202: return LigAt(&r->t_Env.mf_EnvParam0, true);
    case 203: return LigAt(&r->t_Env.mf_EnvParam1, true);
    case 204: return LigAt(&r->t_Env.mf_EnvParam2, true);
    case 205: return LigAt(&r->t_Env.mf_EnvParam3, true);
    case 206: return LigAt(&r->t_Env.mf_EnvParam4, true);
    case 207: return LigAt(&r->t_Env.mf_EnvParam5, true);
    case 208: return LigAt(&r->t_Env.mu32_EnvParam6, true);
    case 209: return LigAt(&r->t_Env.t_OffsetRendering, true);
    case 210: return LigAt(&r->t_Env.mpt_EnvCapture, true);
    case 211: return LigAt(&r->t_Env.mu32_EnvCaptureGeneration, true);
    case 212: return LigAt(&r->t_SphereEnv.t_Near.f32_Radius, true);
    case 213: return LigAt(&r->t_SphereEnv.t_Far.f32_Radius, true);
    case 214: return LigAt(&r->t_BoxEnv.t_Near, true);
    case 215: return LigAt(&r->t_BoxEnv.t_Far, true);
    case 216: return LigAt(&r->t_Sun.t_SunVolumMin, true);
    case 217: return LigAt(&r->t_Sun.t_SunVolumMax, true);
    case 218: return LigAt(&r->t_Sun.f_MaxShadowDist, true);
    case 219: return LigAt(&r->t_Sun.f_CascadeFactor, true);
    case 220: return LigAt(&r->t_Sun.f_ThresholdFarCulling, true);
    case 221: return LigAt(&r->t_Sun.mu8_ShadowBiasParam, true);
    case 222: return LigAt(&r->t_Sun.mu8_CascadeCount, true);
    case 223: return LigAt(&r->t_Sun.mu8_CascadeRefresh, true);
    // The index picks one of the four cascades. An index of 4 or more gives an empty field, so the
    // request is answered with 0.
    case 224: return index < 4 ? LigAt(&r->t_Sun.f_ShwBiasBaseVP[index], true) : LigField{};
    case 225: return index < 4 ? LigAt(&r->t_Sun.f_ShwBiasSlopeVP[index], true) : LigField{};
    case 226: return index < 4 ? LigAt(&r->t_Sun.f_ShwBiasDistVP[index], true) : LigField{};
    case 227: return index < 4 ? LigAt(&r->t_Sun.f_CascadeVP[index], true) : LigField{};
    case 236: return LigAt(&r->t_Cube.f_HalfExtent, true);
    default: break;
  }
  // Six numbers map onto consecutive words: 230 is word 0, 232 is word 2 and 235 is word 5.
  if (field >= 230 && field <= 235) return LigAt(&r->t_Cube.mu32_Words[field - 230], true);
  if (!p) return {};
  switch (field) {
    case 239: return LigAt(&p->m_param0);
    case 240: return LigAt(&p->m_param1);
    case 241: return LigAt(&p->m_gridResolution);
    case 242: return LigAt(&p->m_param2);
    case 243: return LigAt(&p->m_param3);
    case 244: return LigAt(&p->m_param4);
    case 245: return LigAt(&p->m_directions.mu32_Count);
    case 246: return index < p->m_directions.Count() ? LigAt(&p->m_directions[index].mf_Weight) : LigField{};
    case 247:
      return index < p->m_directions.Count() ? LigField{p->m_directions[index].m_direction, 12, false} : LigField{};
    case 248: return LigAt(&p->m_volumeKind);
    case 249: return LigAt(&p->m_param5);
    case 250: return LigAt(&p->m_texture);
    case 251: return LigField{p->m_boxHalfSize, 12, false};
    case 252: return LigAt(&p->m_boxHalfSize[0]);
    // Three numbers share this storage: 251 moves all 12 bytes at once, while 252 and 253 reach
    // the first and third component alone. The size is written out because LigAt on the first
    // element would count one component only.
    case 253: return LigAt(&p->m_boxHalfSize[2]);
    case 254: return LigAt(&p->m_radius);
    default: return {};
  }
}

// Fields that honour the initial-state selector.
bool LigHonoursSelector(uint32_t field) {
  // For a field not listed here the selector is dropped, and the request acts on the live light
  // instead of failing. The flag numbers 143 to 174 are not listed because HandleLightField deals
  // with them before it asks.
  return field == 139 || field == 140 || field == 141 || field == 175 || field == 176 ||
         (field >= 186 && field <= 236 && field != 228 && field != 229);
}

}  // namespace

uint32_t Light::HandleLightField(PropertyRequest* request) {
  // The word packs three things: the field in bits 0 to 15, the index in bits 16 to 23 and the
  // selector in bit 28. So 0x100300E0 is field 224, index 3, in the initial state.
  const uint32_t word = request->m_Header.m_Operation;
  const uint32_t field = word & kRequestFieldMask;
  const uint32_t index = (word >> kRequestIndexShift) & 0xFF;
  const uint8_t direction = request->m_Header.m_Kind;
  // Only set and get requests are handled; other kinds are answered with 0 before the light is
  // touched.
  if (direction != PropertyRequest::kClassSet && direction != PropertyRequest::kClassGet) return 0;
  if (field > 254) return 0;
  const bool selector = (word & kRequestInitial) != 0;

  if (field >= 143 && field <= 174) {
    // Each flag bit has a number of its own, 143 for bit 0 up to 174 for bit 31. Request 166, for
    // example, is bit 23, or 0x800000.
    const uint32_t bit = 1u << (field - 143);
    if (direction == PropertyRequest::kClassSet) {
      uint32_t value;
      uint32_t* flags = FlagsOf(selector);
      // The value is a full 32-bit word and any nonzero one sets the bit. The request is refused
      // when the initial state is absent or the record is too short.
      if (!flags || !LigIn(request, value)) return 0;
      *flags = value ? (*flags | bit) : (*flags & ~bit);
      return 1;
    }
    // A get answers the live flags whatever the selector.
    return LigOut(request, static_cast<uint32_t>((mu32_Flags & bit) ? 1u : 0u));
  }
  // Number 228 is accepted for both set and get, but nothing is stored and the value in the record
  // is left as it came.
  if (field == 228) return 1;

  const bool initial = selector && LigHonoursSelector(field);
  if (direction == PropertyRequest::kClassSet) {
    const uint32_t result = SetLightField(request, field, initial, index);
    if (result != kAnswerAsGet) return result;
  }
  // The cascade mode is answered from the live record, since LigLocate has no place for this
  // number.
  if (field == 229) {
    if (!mpt_TypeData) return 0;
    return LigOut(request, mpt_TypeData->t_Sun.mu8_CascadeMode);
  }
  const LigField place = LigLocate(*this, field, initial, index);
  // The record may be wider than the field, and only the field's own bytes are written. A get of
  // the one-byte type therefore leaves the rest of the value as the caller filled it.
  if (!place.mp_Place || LigCapacity(request) < place.mu32_Size) return 0;
  std::memcpy(LigValue(request), place.mp_Place, place.mu32_Size);
  return 1;
}

// Fields whose change needs more than a plain store come first: the cascade mode, the number of
// directions and the probe texture. The others are located by LigLocate, checked for size and then
// limited by the switch. The result is 1 when the request was accepted, even if the stored value
// was adjusted.
uint32_t Light::SetLightField(PropertyRequest* request, uint32_t field, bool initial, uint32_t index) {
  if (field == 229) {
    uint8_t mode;
    if (!mpt_TypeData || !LigIn(request, mode)) return 0;
    mpt_TypeData->t_Sun.mu8_CascadeMode = mode;
    // Mode 1 also turns the VSM flag on. Going back to another mode does not turn it off again.
    if (mode == 1) mu32_Flags |= LightFlag_VsmParams;
    return 1;
  }
  LightProbeSet* probes = mpt_ProbeSet;
  // The count goes through ResizeRecords; a plain store into the count field, which is what the
  // default case would do, would leave it out of step with the records held.
  if (field == 245) {
    uint32_t count;
    if (!probes || !LigIn(request, count)) return 0;
    // One direction record is 16 bytes; a count no script would use is
    // refused rather than allocated.
    if (count > 0x10000 || !ResizeRecords(probes->m_directions, count)) return 0;
    return 1;
  }
  if (field == 250) {
    Texture* texture;
    if (!probes || !LigIn(request, texture)) return 0;
    // The set holds its textures from the light's source.
    AdoptTextureSource(&probes->mp_TextureSource, mp_TextureSource, {&probes->m_texture});
    // Setting the texture that is already held must not release it, because the same pointer is
    // stored again on the next line.
    if (probes->m_texture != texture) ReleaseTexture(probes->mp_TextureSource, &probes->m_texture);
    probes->m_texture = texture;
    return 1;
  }
  const LigField place = LigLocate(*this, field, initial, index);
  if (!place.mp_Place) return 0;
  if (LigCapacity(request) < place.mu32_Size) return 0;
  // Uses the same selector as the place, so a limit such as the far radius comes from the state
  // being changed, live or initial. It may be null for fields outside the record, but LigLocate
  // has then returned no place for the record's own fields, so the cases that use r always have
  // one.
  LightTypeRecord* r = GetTypeRecord(initial);
  float f = 0.0f;
  std::memcpy(&f, LigValue(request), sizeof(f));
  auto store = [&](float v) {
    std::memcpy(place.mp_Place, &v, sizeof(v));
    return 1u;
  };
  auto vectorOf = [&](float out[3]) { std::memcpy(out, LigValue(request), 12); };
  switch (field) {
    // Stored here rather than in the default case because ApplyRenderMask has to follow each
    // change of the mask, as it does in Load.
    case 142:
      std::memcpy(&mu32_EditableRenderMask, LigValue(request), 4);
      ApplyRenderMask();
      return 1;
    case 181: return store(LigMin(f, 1.0f));
    case 182:
    case 183: return store(LigMax(f, 0.0f));
    // Near never passes far, so the order of two requests counts. To go from 1 and 5 to 8 and 10,
    // set far first; near sent first would be cut to 5.
    case 186:
    case 188: return store(LigMin(f, r->t_Omni.t_Far.f32_Radius));
    case 187:
    case 189: return store(LigMax(f, r->t_Omni.t_Near.f32_Radius));
    // The spot radii are kept 0.01 apart. With far at 10, a near of 12 is stored as 9.99; with
    // near at 3, a far of 1 is stored as 3.01.
    case 190: return store(LigMin(LigMax(f, 0.01f), r->t_Spot.t_Far.f32_Radius - 0.01f));
    case 191: return store(LigMax(f, r->t_Spot.t_Near.f32_Radius + 0.01f));
    // The little angle may rise as far as the big one, while the big one has to stay 0.01 above
    // the little one. With the little angle at 0.5, a big angle of 0.3 is stored as 0.51.
    case 192: return store(LigMin(LigMin(LigMax(f, 0.01f), r->t_Spot.f_BigAlpha), kMaxConeAngle));
    case 193: return store(LigMin(LigMax(f, r->t_Spot.f_LittleAlpha + 0.01f), kMaxConeAngle));
    // Each component is limited on its own against the opposite corner, in the box directional or
    // the box environment part depending on the number. With far at (5, 5, 5), a near of (6, 2, 9)
    // is stored as (5, 2, 5).
    case 197:
    case 198:
    case 214:
    case 215: {
      float v[3];
      vectorOf(v);
      const bool nearSide = field == 197 || field == 214;
      const LightVector& other = field <= 198 ? (nearSide ? r->t_BoxDir.t_Far : r->t_BoxDir.t_Near)
                                              : (nearSide ? r->t_BoxEnv.t_Far : r->t_BoxEnv.t_Near);
      const float o[3] = {other.x, other.y, other.z};
      for (int i = 0; i < 3; ++i) v[i] = nearSide ? LigMin(v[i], o[i]) : LigMax(v[i], o[i]);
      std::memcpy(place.mp_Place, v, 12);
      return 1;
    }
    case 202: return store(LigClamp(f, 0.0f, 0.95f));
    case 203: return store(LigClamp(f, 0.0f, 4.0f));
    case 204:
    case 206: return store(LigClamp(f, -1.0f, 3.0f));
    case 205: return store(LigClamp(f, 0.05f, 0.95f));
    case 207: return store(f < 1.0f ? 1.0f : f);
    case 212: return store(LigMin(f, r->t_SphereEnv.t_Far.f32_Radius));
    case 213: return store(LigMax(f, r->t_SphereEnv.t_Near.f32_Radius));
    // The sun volume reaches at least 10 to either side of zero on each axis, the same box Load
    // gives to files before version 5. A minimum of (-50, -3, 0) is stored as (-50, -10, -10).
    case 216:
    case 217: {
      float v[3];
      vectorOf(v);
      for (float& c : v) c = field == 216 ? LigMin(c, -10.0f) : LigMax(c, 10.0f);
      std::memcpy(place.mp_Place, v, 12);
      return 1;
    }
    case 218: return store(LigClamp(f, 10.0f, 1000.0f));
    case 219: return store(LigClamp(f, 0.2f, 0.5f));
    // Kept between 2 and 4: a 0 becomes 2 and a 9 becomes 4.
    case 222: {
      const uint8_t v = LigValue(request)[0];
      r->t_Sun.mu8_CascadeCount = v < 2 ? 2 : v > 4 ? 4 : v;
      return 1;
    }
    // At least 1 and at most the present cascade count: with three cascades a 7 is stored as 3.
    // When both change, send the count first, or the old count limits the new refresh.
    case 223: {
      const uint8_t v = LigValue(request)[0];
      const uint8_t wanted = v == 0 ? 1 : v;
      r->t_Sun.mu8_CascadeRefresh = std::min(r->t_Sun.mu8_CascadeCount, wanted);
      return 1;
    }
    // Zero and negative resolutions are ignored, yet the request still counts as applied.
    case 241: {
      int32_t v;
      std::memcpy(&v, LigValue(request), 4);
      if (v > 0) probes->m_gridResolution = v;
      return 1;
    }
    case 246: return store(LigClamp(f, 0.0f, 1.0f));
    // Fields without limits are stored as they come, at the width of the field.
    default:
      std::memcpy(place.mp_Place, LigValue(request), place.mu32_Size);
      return 1;
  }
}

// ---- senders

bool Light::PostWord(RenderContext* context, uint32_t request, uint32_t value) {
  // The value area is zeroed and 8 bytes wide although only four are filled, which gives every
  // record the size kCommandSize promises.
  struct alignas(8) Command {
    DeferredCall m_Header;
    uint8_t m_Value[8];
  } command{};
  static_assert(sizeof(Command) == kCommandSize, "header and an 8-byte value");
  command.m_Header = DeferredCall{this, request, PropertyRequest::kClassSet,
                                  static_cast<uint8_t>(offsetof(Command, m_Value)), kCommandSize};
  std::memcpy(command.m_Value, &value, sizeof(value));
  // True means different things on the two paths. For a queued command it says only that the
  // command was accepted, and the light may still refuse it when it runs; without a queue, or when
  // the push fails, it says that the change was made.
  CommandSink* commands = context ? context->GetCommands() : nullptr;
  if (commands && commands->PushCommand(&command.m_Header)) return true;
  // No renderer or no command list yet: nothing renders, so the change is
  // made now.
  return AccessProperty(reinterpret_cast<PropertyRequest*>(&command)) != 0;
}

namespace {

// The index bits stay 0. Colour, number 141, with the initial selector gives 0x1000008D.
uint32_t LigRequest(uint32_t field, bool initial) { return field | (initial ? Light::kRequestInitial : 0u); }

uint32_t LigBits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}

}  // namespace

bool Light::PostColor(RenderContext* context, uint32_t colour, bool initial) { return PostWord(context, LigRequest(141, initial), colour); }
// The mask is widened to 32 bits for the trip, and the one-byte field takes the first byte of the
// value, which is the mask on a little-endian machine.
bool Light::PostChannelMask(RenderContext* context, uint8_t mask, bool initial) { return PostWord(context, LigRequest(140, initial), mask); }
bool Light::PostSpotNear(RenderContext* context, float v, bool initial) { return PostWord(context, LigRequest(190, initial), LigBits(v)); }
bool Light::PostSpotFar(RenderContext* context, float v, bool initial) { return PostWord(context, LigRequest(191, initial), LigBits(v)); }
// Limits apply when the command runs, against the angles held then. To widen a cone from 0.2 and
// 0.4 to 0.6 and 0.8, post the outer angle first; the inner one posted first would end at 0.4.
bool Light::PostSpotInner(RenderContext* context, float v, bool initial) { return PostWord(context, LigRequest(192, initial), LigBits(v)); }
bool Light::PostSpotOuter(RenderContext* context, float v, bool initial) { return PostWord(context, LigRequest(193, initial), LigBits(v)); }
// The three shaft senders address the spot part of the record. The box directional light has its
// own numbers for these values, 199 to 201.
bool Light::PostShaftScale(RenderContext* context, float v, bool initial) { return PostWord(context, LigRequest(194, initial), LigBits(v)); }
bool Light::PostShaftSpeed(RenderContext* context, float v, bool initial) { return PostWord(context, LigRequest(195, initial), LigBits(v)); }
bool Light::PostShaftIntensity(RenderContext* context, float v, bool initial) { return PostWord(context, LigRequest(196, initial), LigBits(v)); }

}  // namespace zev
