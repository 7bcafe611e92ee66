/*
 * Holds the settings of one light and derives from them its bounding volume, volume matrices,
 * shadow level and view parameters. The type byte decides how the shared type record is read, so a
 * new type needs AllocateTypeData, which starts an empty record, and then a bounding volume
 * update. Textures are taken and released through the light's texture source, and shadow maps go
 * back through their manager. With the keep-initial flag a second record stores the starting
 * values for a later reset. Lighting stages are remembered by weak links, so the destructor can
 * tell those still alive to forget the light.
 */
#include "lighting/light.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/base/lightingstages.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/math/transform.h"
#include "lighting/envlightcubeslot.h"
#include "lighting/shadowmapmanager.h"
#include "lighting/texturesource.h"

namespace zev {

namespace {

// Makes the volume matrices 5 percent larger than the light's reach, so a radius of 10 becomes
// 10.5. The bounding volumes further down do not use it.
constexpr float kVolumeMargin = 1.05f;

mth::Vector3 ToVector(const LightVector& v) { return {v.x, v.y, v.z}; }

// The braces give a record with its default or zero values, and a failed allocation gives null
// instead of throwing.
LightTypeRecord* NewRecord() { return new (std::nothrow) LightTypeRecord{}; }

template <class T>
T* EnsureVolume(ViewOwner& owner) {
  // A volume of the right kind is reused and only gets new sizes. If a new one cannot be made the
  // old volume stays, and the callers skip their sizing.
  if (owner.mp_Volume && owner.mp_Volume->GetKind() == T::kKind) return static_cast<T*>(owner.mp_Volume);
  T* volume = BoundingVolume::New<T>();
  if (!volume) return nullptr;
  owner.SetSharedRef(volume);
  volume->Release();  // the light holds the only reference
  return volume;
}

void SetInfiniteVolume(ViewOwner& owner) { EnsureVolume<Infinite>(owner); }

void SetSphereVolume(ViewOwner& owner, float radius) {
  if (Sphere* s = EnsureVolume<Sphere>(owner)) s->Set(mth::Vector3(0.0f, 0.0f, 0.0f), radius);
}

void SetBoxVolume(ViewOwner& owner, const mth::Vector3& min, const mth::Vector3& max) {
  if (OOBox* b = EnsureVolume<OOBox>(owner)) b->SetMinMax(min, max);
}

}  // namespace

// A result of 0 means the kind has no type record, as for the probe kinds and LightType_None.
// AllocateTypeData relies on that to leave the pointer null.
uint32_t LightRecordSize(uint32_t type) {
  switch (type) {
    case LightType_Omni:
    case LightType_Direct:
      return sizeof(LightOmni);
    case LightType_Spot:
      return sizeof(LightSpot);
    case LightType_BoxDir:
      return sizeof(LightBoxDir);
    case LightType_BoxEnv:
      return sizeof(LightBoxEnv);
    case LightType_SphereEnv:
      return sizeof(LightSphereEnv);
    case LightType_InfiniteEnv:
      return sizeof(LightEnv);
    case LightType_Sun:
      return sizeof(LightSun);
    case LightType_CubeVolume:
      return sizeof(LightCubeVolume);
    default:
      return 0;
  }
}

Light::Light() : ViewOwner(0x4000) {
  mu8_Kind = kKindLight;
  // Neither allocation throws, so a light can exist without its probe set or record; that is why
  // the methods below test both pointers.
  mpt_ProbeSet = new (std::nothrow) LightProbeSet();
  AllocateTypeData(false);
}

Light::~Light() {
  // The stages are told first, while the light is still whole. Locking the link skips stages that
  // are already gone.
  for (const LightingLink& link : m_Lightings)
    if (const std::shared_ptr<LightingStages* const> lighting = link.lock()) (*lighting)->ForgetLight(*this);
  SetSharedRef(nullptr);
  ReleaseShadowMaps();
  // The environment texture's place is written by nothing else, so a
  // texture there is released even when a request changed the kind since.
  if (mpt_TypeData) {
    ReleaseTexture(mp_TextureSource, &mpt_TypeData->t_Env.mpt_EnvTexture);
    // The cube slot stays with the renderer's pool, which hands it to the
    // next light that captures.
    mpt_TypeData->t_Env.mpt_EnvCapture = nullptr;
  }
  delete mpt_TypeData;
  mpt_TypeData = nullptr;
  FreeInitialState();
  ReleaseTexture(mp_TextureSource, &mpt_MaskTexture);
  ReleaseTexture(mp_TextureSource, &mpt_ShaftNoiseTexture);
  delete mpt_ProbeSet;
  mpt_ProbeSet = nullptr;
}

void Light::FreeInitialState() {
  if (!mpt_Initial) return;
  // The saved record is deleted before the state that holds its pointer.
  delete mpt_Initial->mpt_TypeData;
  delete mpt_Initial;
  mpt_Initial = nullptr;
}

// The old record is thrown away even if the type has not changed, so callers fill the new one
// afterwards. Returns 0 when there is no initial state to fill, the kind has no record, or memory
// runs out.
uint32_t Light::AllocateTypeData(bool initial) {
  if (initial && !mpt_Initial) return 0;
  LightTypeRecord*& slot = initial ? mpt_Initial->mpt_TypeData : mpt_TypeData;
  delete slot;
  slot = nullptr;
  const uint32_t size = LightRecordSize(mu8_Type);
  if (size == 0) return 0;
  // Every record is as large as the largest: requests address fields by
  // place whatever the kind.
  slot = NewRecord();
  return slot ? size : 0;
}

mth::Vector3 Light::GetBoxHalfSize() const {
  if (!mpt_ProbeSet) return {1.0f, 1.0f, 1.0f};
  return {mpt_ProbeSet->m_boxHalfSize[0], mpt_ProbeSet->m_boxHalfSize[1], mpt_ProbeSet->m_boxHalfSize[2]};
}

const LightView::Parameters& Light::GetParameters() const {
  // The answer is built in a member and returned by reference, so the next call on this light
  // overwrites it; copy it to keep it. Kinds not handled in the switch, and a light without a
  // record, give the defaults.
  Parameters& p = m_ViewParameters;
  p = Parameters{};
  const LightTypeRecord* r = mpt_TypeData;
  if (!r) return p;
  switch (mu8_Type) {
    case LightType_Omni:
    case LightType_Direct:
      p.mf_Start = r->t_Omni.t_Near.f32_Radius;
      p.mf_End = r->t_Omni.t_Far.f32_Radius;
      break;
    case LightType_Spot:
      p.mf_Start = r->t_Spot.t_Near.f32_Radius;
      p.mf_End = r->t_Spot.t_Far.f32_Radius;
      p.mf_InnerAngle = r->t_Spot.f_LittleAlpha;
      p.mf_OuterAngle = r->t_Spot.f_BigAlpha;
      p.mp_TextureHolder = mpt_MaskTexture;
      break;
    case LightType_BoxDir:
      p.m_ExtentA = ToVector(r->t_BoxDir.t_Near);
      p.m_ExtentB = ToVector(r->t_BoxDir.t_Far);
      p.mp_TextureHolder = mpt_MaskTexture;
      break;
    case LightType_BoxEnv:
      p.m_ExtentA = ToVector(r->t_BoxEnv.t_Near);
      p.m_ExtentB = ToVector(r->t_BoxEnv.t_Far);
      p.mp_TextureHolder = GetEnvTexture();
      break;
    case LightType_SphereEnv:
      p.mf_Start = r->t_SphereEnv.t_Near.f32_Radius;
      p.mf_End = r->t_SphereEnv.t_Far.f32_Radius;
      p.mp_TextureHolder = GetEnvTexture();
      break;
    case LightType_InfiniteEnv:
      p.mp_TextureHolder = GetEnvTexture();
      break;
    default:
      break;
  }
  return p;
}

Texture* Light::GetEnvTexture() const {
  if (!IsEnvironmentLight(mu8_Type) || !mpt_TypeData) return nullptr;
  const LightEnv& env = mpt_TypeData->t_Env;
  // An assigned texture wins over a captured cube. A capture counts only while the slot's use
  // count equals the number this light noted: if it noted 3 and the slot now says 4, the slot has
  // been reused and the result is null.
  if (env.mpt_EnvTexture) return env.mpt_EnvTexture;
  if (env.mpt_EnvCapture && env.mpt_EnvCapture->mu32_UseCount == env.mu32_EnvCaptureGeneration)
    return env.mpt_EnvCapture->mp_Cube;
  return nullptr;
}

void Light::ApplyRenderMask() {
  // Cube volumes use a fixed mask. The editable mask is left alone, so it applies again once the
  // type changes back and this is called.
  mu32_RenderFlags = mu8_Type == LightType_CubeVolume ? kCubeVolumeRenderMask : mu32_EditableRenderMask;
}

void Light::UpdateSunFlag() {
  if (mu8_Type == LightType_Sun)
    mu32_OwnerFlags |= kOwnerSunBit;
  else
    mu32_OwnerFlags &= ~kOwnerSunBit;
}

void Light::NoteLighting(LightingStages* lighting) {
  if (!lighting) return;
  const LightingLink link = lighting->Link();
  // Dead links are dropped first, so the list does not grow as stages come and go.
  std::erase_if(m_Lightings, [](const LightingLink& kept) { return kept.expired(); });
  // Weak pointers have no equality test. Two that do not order before each other share one owner,
  // so this stage is already known.
  for (const LightingLink& kept : m_Lightings)
    if (!kept.owner_before(link) && !link.owner_before(kept)) return;
  m_Lightings.push_back(link);
}

void Light::SetViewport(LightingStages* lighting, uint32_t mask) {
  // The mask is stored for every kind, but only a sun goes on to offer itself. It notes the stage
  // before the offer, so the destructor can reach each stage that may hold the light.
  mu32_VisibilityMask = mask;
  if (mu8_Type != LightType_Sun || !lighting) return;
  NoteLighting(lighting);
  lighting->OfferSunLight(*this);
}

void Light::PrepareFrame(uint32_t stamp, uint32_t secondWord, RenderContext* context) {
  ViewOwner::PrepareFrame(stamp, secondWord, context);
  // A sun offers itself again each time a frame is prepared, so a stage that had no sun can pick
  // it up without a SetViewport call.
  if (mu8_Type != LightType_Sun) return;
  if (LightingStages* lighting = LightingOf(context)) {
    NoteLighting(lighting);
    lighting->OfferSunLight(*this);
  }
}

void Light::SetTransform(const Transform& transform) {
  // The base class goes first because the probe set is given m_Matrix, which has to hold the new
  // transform by then.
  ViewOwner::SetTransform(transform);
  if (mu8_Type == LightType_ProbeVolume && mpt_ProbeSet) mpt_ProbeSet->SetTransform(m_Matrix);
}

bool Light::IsDynamic() const { return !(mu32_Flags & LightFlag_NotDynamic) && mu8_Mode != 1; }

void Light::ReleaseShadowMaps() {
  // The entry forgets its owner too, so the manager never reaches a light
  // that is gone.
  if (ShadowMapEntry* entry = mpt_CachedShadowMap; entry && entry->m_manager)
    entry->m_manager->ReleaseLightEntry(true, *this);
  if (ShadowMapEntry* entry = mpt_ShadowMap; entry && entry->m_manager)
    entry->m_manager->ReleaseLightEntry(false, *this);
  // Cleared here as well, which also covers an entry that has no manager to release it.
  mpt_CachedShadowMap = nullptr;
  mpt_ShadowMap = nullptr;
}

void Light::RegisterTextures() {
  RegisterTexture(mp_TextureSource, mpt_MaskTexture);
  RegisterTexture(mp_TextureSource, mpt_ShaftNoiseTexture);
  // The environment texture has a meaning only for environment kinds; in the record of another
  // kind the same place is not to be read as one.
  if (IsEnvironmentLight(mu8_Type) && mpt_TypeData)
    RegisterTexture(mp_TextureSource, mpt_TypeData->t_Env.mpt_EnvTexture);
  // The probe set registers its texture with its own source, not with the light's.
  if (mpt_ProbeSet) RegisterTexture(mpt_ProbeSet->mp_TextureSource, mpt_ProbeSet->m_texture);
}

void Light::UpdateBoundingVolume() {
  // Call this after a change of type, record or probe set. A kind whose data is missing keeps its
  // former volume. Sizes are in the light's own space.
  const LightTypeRecord* r = mpt_TypeData;
  switch (mu8_Type) {
    case LightType_Omni:
    case LightType_Direct:
      if (r) SetSphereVolume(*this, r->t_Omni.t_Far.f32_Radius);
      break;
    case LightType_None:
    case LightType_InfiniteEnv:
      SetInfiniteVolume(*this);
      break;
    case LightType_Spot:
      if (r)
        if (Spot* s = EnsureVolume<Spot>(*this)) s->Set(r->t_Spot.t_Far.f32_Radius, r->t_Spot.f_BigAlpha);
      break;
    case LightType_BoxDir:
      if (r) {
        const LightVector& f = r->t_BoxDir.t_Far;
        // The box starts at the light and reaches along its Y axis, while X and Z are centred. A
        // far extent of 3, 4, 5 gives a box from -3, 0, -5 to 3, 8, 5.
        SetBoxVolume(*this, {-f.x, 0.0f, -f.z}, {f.x, 2.0f * f.y, f.z});
      }
      break;
    case LightType_BoxEnv:
      if (r) SetBoxVolume(*this, -ToVector(r->t_BoxEnv.t_Far), ToVector(r->t_BoxEnv.t_Far));
      break;
    case LightType_SphereEnv:
      if (r) SetSphereVolume(*this, r->t_SphereEnv.t_Far.f32_Radius);
      break;
    case LightType_Sun:
      if (r) SetBoxVolume(*this, ToVector(r->t_Sun.t_SunVolumMin), ToVector(r->t_Sun.t_SunVolumMax));
      break;
    case LightType_CubeVolume:
      if (r) {
        const float h = r->t_Cube.f_HalfExtent;
        SetBoxVolume(*this, {-h, -h, -h}, {h, h, h});
      }
      break;
    case LightType_ProbeVolume:
    case LightType_ProbeVolumeSelect:
    case LightType_ProbeSphere: {
      if (!mpt_ProbeSet) break;
      // Shape 3 is a stand-by for the selectable kind and is replaced by the probe set's own
      // volume kind: 0 is infinite, 1 a box and 2 a sphere.
      uint32_t shape = mu8_Type == LightType_ProbeVolume ? 1u : mu8_Type == LightType_ProbeSphere ? 2u : 3u;
      if (shape == 3) shape = mpt_ProbeSet->m_volumeKind == 0 ? 0u : mpt_ProbeSet->m_volumeKind;
      const mth::Vector3 h = GetBoxHalfSize();
      if (shape == 0)
        SetInfiniteVolume(*this);
      else if (shape == 1)
        SetBoxVolume(*this, -h, h);
      else if (shape == 2)
        SetSphereVolume(*this, mpt_ProbeSet->m_radius);
      break;  // any other volume kind leaves the volume as it is
    }
    default:
      break;
  }
}

// ---- initial state, copies and reset

void Light::UpdateInitialStorage() {
  // Clearing the keep-initial flag and calling this frees the saved state; with the flag set, the
  // current values become the new starting point.
  if (!(mu32_Flags & LightFlag_KeepInitial)) {
    FreeInitialState();
    return;
  }
  if (!mpt_Initial) {
    mpt_Initial = new (std::nothrow) LightInitialState();
    if (!mpt_Initial) return;
  }
  // The state must exist before this call, which returns at once without it. The saved record is
  // made anew so that it fits the current type.
  AllocateTypeData(true);
  SaveInitialState();
}

void Light::SaveInitialState() {
  if (!(mu32_Flags & LightFlag_KeepInitial) || !mpt_Initial) return;
  LightInitialState& s = *mpt_Initial;
  s.mu32_Flags = mu32_Flags;
  s.mt_Color = mt_Color;
  s.mu8_ChannelMask = mu8_ChannelMask;
  s.mu8_ShadowBiasScale = mu8_ShadowBiasScale;
  s.mf_Intensity = mf_Intensity;
  s.mf_NormalFactor = mt_Params.m_normalAttFactor;
  if (s.mpt_TypeData && mpt_TypeData) {
    *s.mpt_TypeData = *mpt_TypeData;
    // A capture slot can pass to another light, so its pointer is not kept in the saved copy.
    if (IsEnvironmentLight(mu8_Type)) s.mpt_TypeData->t_Env.mpt_EnvCapture = nullptr;
  }
}

void Light::ResetToInitialState() {
  UpdateSunFlag();
  mu32_VisibilityMask = mu32_DefaultVisibilityMask;
  if ((mu32_Flags & LightFlag_KeepInitial) && mpt_Initial) {
    // The maps are given back before the saved flags and record replace the settings they were
    // made for.
    ReleaseShadowMaps();
    const LightInitialState& s = *mpt_Initial;
    mu32_Flags = s.mu32_Flags;
    mt_Color = s.mt_Color;
    mu8_ChannelMask = s.mu8_ChannelMask;
    mf_Intensity = s.mf_Intensity;
    if (mpt_TypeData && s.mpt_TypeData) *mpt_TypeData = *s.mpt_TypeData;
    return;
  }
  // Without a saved state the settings stay as they are; only the visibility mask, the sun flag
  // and the capture are reset.
  if (IsEnvironmentLight(mu8_Type) && mpt_TypeData) mpt_TypeData->t_Env.mpt_EnvCapture = nullptr;
}

// Returns false if the type record or the probe set could not be copied, though the other settings
// are still taken over. Copying a light onto itself does nothing, since the releases below would
// destroy the source.
bool Light::CopyFrom(const Light& other) {
  if (&other == this) return true;
  ViewOwner::CopyFrom(other);
  ReleaseShadowMaps();
  // This has to happen while the old record and the old texture source are still in place; further
  // down the record is deleted and the source replaced.
  if (mpt_TypeData) ReleaseTexture(mp_TextureSource, &mpt_TypeData->t_Env.mpt_EnvTexture);
  mu8_Type = other.mu8_Type;
  mu8_Mode = other.mu8_Mode;
  mu32_EditableRenderMask = other.mu32_EditableRenderMask;
  // The copy holds the other light's textures from the other light's source.
  AdoptTextureSource(&mp_TextureSource, other.mp_TextureSource, {&mpt_MaskTexture, &mpt_ShaftNoiseTexture});
  AssignTexture(mp_TextureSource, &mpt_MaskTexture, other.mpt_MaskTexture);
  AssignTexture(mp_TextureSource, &mpt_ShaftNoiseTexture, other.mpt_ShaftNoiseTexture);
  mf_ShadowLodDist = other.mf_ShadowLodDist;
  mu8_ShadowQuality = other.mu8_ShadowQuality;
  mu8_ShadowUpdate = other.mu8_ShadowUpdate;
  ms8_ShadowLevel = other.ms8_ShadowLevel;
  mf_ShadowFade = other.mf_ShadowFade;
  mf_ShadowParamA = other.mf_ShadowParamA;
  mf_ShadowParamB = other.mf_ShadowParamB;
  mu32_Flags = other.mu32_Flags;
  mt_Color = other.mt_Color;
  mu8_ChannelMask = other.mu8_ChannelMask;
  mu8_ShadowBiasScale = other.mu8_ShadowBiasScale;
  mf_Intensity = other.mf_Intensity;
  mt_Params = other.mt_Params;
  m_vsmEpsilon = other.m_vsmEpsilon;
  m_vsmLightBleedingScale = other.m_vsmLightBleedingScale;
  bool ok = true;
  // Comes after the type is copied, because the type decides whether there is a record at all.
  AllocateTypeData(false);
  if (mpt_TypeData && other.mpt_TypeData) {
    *mpt_TypeData = *other.mpt_TypeData;
    // The capture stays with the source; the copy holds a texture
    // reference of its own.
    mpt_TypeData->t_Env.mpt_EnvCapture = nullptr;
    // The record copy brought over the other light's pointer without a reference of its own. It is
    // emptied so that AssignTexture does not take it for a texture this light holds.
    mpt_TypeData->t_Env.mpt_EnvTexture = nullptr;
    AssignTexture(mp_TextureSource, &mpt_TypeData->t_Env.mpt_EnvTexture, other.mpt_TypeData->t_Env.mpt_EnvTexture);
  } else if (other.mpt_TypeData) {
    ok = false;
  }
  // The copy's initial state is its own, saved from what it now holds.
  FreeInitialState();
  UpdateInitialStorage();
  // The probe copy stands first in the condition, so it runs even if the record copy has failed.
  if (mpt_ProbeSet && other.mpt_ProbeSet)
    ok = mpt_ProbeSet->CopyFrom(*other.mpt_ProbeSet) && ok;
  // These three depend on the type and record, so they come after everything has been copied.
  ApplyRenderMask();
  UpdateSunFlag();
  UpdateBoundingVolume();
  return ok;
}

// ---- shadow level of detail and volume matrices

void Light::UpdateShadowLod(const mth::Vector3& cameraPosition) {
  // Fades the shadow between one and two times the distance L. With L at 100, a camera at 80 gives
  // full fade and full quality, at 150 a fade of 0.5 one level lower, at 200 a fade of 0 on that
  // same level, and at 250 level -1, which means no shadow.
  const mth::Vector3 d3 = cameraPosition - m_Matrix.GetTranslation();
  const float d = std::sqrt(d3.x * d3.x + d3.y * d3.y + d3.z * d3.z);
  const float L = mf_ShadowLodDist;
  // A distance of 0 or less keeps the shadow only at the light itself.
  const float f = L > 0.0f ? (2.0f * L - d) / L : (d <= 0.0f ? 1.0f : -1.0f);
  if (f < 0.0f) {
    mf_ShadowFade = 0.0f;
    ms8_ShadowLevel = -1;
  } else if (f < 1.0f && mu8_ShadowQuality > 0) {
    mf_ShadowFade = f;
    ms8_ShadowLevel = static_cast<int8_t>(mu8_ShadowQuality - 1);
  } else {
    // Quality 0 also lands here while fading: it has no lower level to go to, so it keeps level 0
    // with the reduced fade.
    mf_ShadowFade = f < 1.0f ? f : 1.0f;
    ms8_ShadowLevel = static_cast<int8_t>(mu8_ShadowQuality);
  }
}

// Scales the rows, which are the light's own axes, so the sizes follow its rotation. The position
// row stays unscaled, and the last column is set to 0, 0, 0, 1 to keep the matrix affine.
void Light::ScaledVolumeMatrix(mth::Matrix44& out, float x, float y, float z) const {
  out = m_Matrix;
  const float scale[3] = {x, y, z};
  for (int row = 0; row < 3; ++row) {
    for (int c = 0; c < 3; ++c) out.m[row][c] *= scale[row];
    out.m[row][3] = 0.0f;
  }
  out.m[3][3] = 1.0f;
}

void Light::GetOmniVolumeMatrix(mth::Matrix44& out) const {
  // Without a record the radius is 0 and the volume shrinks to a point; the other volume matrices
  // do the same.
  const float r = mpt_TypeData ? kVolumeMargin * mpt_TypeData->t_Omni.t_Far.f32_Radius : 0.0f;
  ScaledVolumeMatrix(out, r, r, r);
}

float Light::GetLuminance() const {
  mth::Vector4 c;
  Color32::ToVector4(c, mt_Color);
  // The sign of the intensity is ignored, so a light of -2 counts as strongly as one of 2. The
  // weights add up to 1: a colour of 1, 1, 1 at intensity -2 gives 2.
  return std::fabs(mf_Intensity) * (0.299f * c.x + 0.587f * c.y + 0.114f * c.z);
}

void Light::GetSpotVolumeMatrix(mth::Matrix44& out) const {
  const LightSpot* s = mpt_TypeData ? &mpt_TypeData->t_Spot : nullptr;
  const float r = s ? kVolumeMargin * s->t_Far.f32_Radius : 0.0f;
  // The margin widens both the length and the angle. A far radius of 10 and an angle of 0.5
  // radians give a length of 10.5 and a width of 10.5 * tan(0.525), about 6.08. The widened angle
  // must stay below half pi, where the tangent jumps to negative values.
  const float w = s ? r * std::tan(kVolumeMargin * s->f_BigAlpha) : 0.0f;
  ScaledVolumeMatrix(out, w, r, w);
}

void Light::GetBoxDirVolumeMatrix(mth::Matrix44& out) const {
  const LightVector f = mpt_TypeData ? mpt_TypeData->t_BoxDir.t_Far : LightVector{0, 0, 0};
  ScaledVolumeMatrix(out, kVolumeMargin * f.x, kVolumeMargin * f.y, kVolumeMargin * f.z);
}

void Light::GetBoxEnvVolumeMatrix(mth::Matrix44& out) const {
  const LightVector f = mpt_TypeData ? mpt_TypeData->t_BoxEnv.t_Far : LightVector{0, 0, 0};
  ScaledVolumeMatrix(out, kVolumeMargin * f.x, kVolumeMargin * f.y, kVolumeMargin * f.z);
}

void Light::GetSphereEnvVolumeMatrix(mth::Matrix44& out) const {
  const float r = mpt_TypeData ? kVolumeMargin * mpt_TypeData->t_SphereEnv.t_Far.f32_Radius : 0.0f;
  ScaledVolumeMatrix(out, r, r, r);
}

void Light::GetViewMatrixSource(mth::Matrix44& out) const {
  out = m_Matrix;
  // Swaps the Y and Z axes, so the axis a spot's length runs along becomes the third row. Both
  // rows are read from m_Matrix, not from the output, so no temporary row is needed. The swap also
  // flips the handedness of the axes.
  for (int c = 0; c < 4; ++c) {
    out.m[1][c] = m_Matrix.m[2][c];
    out.m[2][c] = m_Matrix.m[1][c];
  }
  for (int row = 0; row < 3; ++row) out.m[row][3] = 0.0f;
  out.m[3][3] = 1.0f;
}

void Light::GetViewMatrixSource(float rows[4][4]) const {
  mth::Matrix44 m;
  GetViewMatrixSource(m);
  // Copies 16 floats in one go, row by row, which needs the matrix to store its rows without gaps.
  std::memcpy(rows, m.m, sizeof(float) * 16);
}

}  // namespace zev
