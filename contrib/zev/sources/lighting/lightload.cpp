// The light body of a "LIG" resource: a head, then (from version 3 on)
// shadow settings, render mask, textures, the kind's part, shadow
// parameters and the probe block. The body is read whole into a staging
// record first; the light takes it over only when every field was there,
// so a short or damaged body leaves the light as it was.
#include <cstring>
#include <memory>
#include <new>

#include "kernel/app/log.h"
#include "kernel/stream/streamreader.h"
#include "lighting/light.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"

namespace zev {

namespace {

// Marks a head that carries a version. With this value in the top byte of the first word, the low
// 20 bits are the version and a type byte follows, so 0x56000023 is version 35. Any other word
// means version 0 and holds the type in its own low byte.
constexpr uint32_t kVersionTag = 0x56;

// The defaults are what the light receives when a version lacks the field, such as a bias scale of
// 64 before version 3. Fields with a "has" flag work the other way: while the flag is false, Load
// leaves the light's present value alone. The record starts zeroed, so a kind's field that no
// reader sets is 0.
struct LightBody {
  uint32_t version = 0;
  uint8_t type = 0;
  uint8_t mode = 0;
  uint8_t channelMask = 0;
  uint32_t flags = 0;
  uint32_t colour = 0;
  float intensity = 0.0f;
  uint8_t biasScale = 64;
  uint8_t shadowQuality = 2;
  uint8_t shadowUpdate = 2;
  float normalFactor = 1.0f;
  bool hasLodDist = false;
  float lodDist = 0.0f;
  bool hasRenderMask = false;
  uint32_t renderMask = 0;
  bool hasVisibility = false;
  uint32_t visibility = 0;
  bool hasVsm = false;
  float vsmEpsilon = 0.0f, vsmBleeding = 0.0f;
  big::Key maskKey = big::InvalidKey;
  big::Key shaftKey = big::InvalidKey;
  big::Key envKey = big::InvalidKey;
  bool hasShadowParams = false;
  float shadowParamA = 0.0f, shadowParamB = 0.0f;
  LightTypeRecord record{};
};

void ReadVector(SettingsReader& in, LightVector& v, const char* field) {
  v.x = in.F32(field);
  v.y = in.F32(field);
  v.z = in.F32(field);
}

void ReadRadii(SettingsReader& in, LightSphere& nearSphere, LightSphere& farSphere, const char* nearField,
               const char* farField) {
  nearSphere.f32_Radius = in.F32(nearField);
  farSphere.f32_Radius = in.F32(farField);
}

void ReadSpotAngles(SettingsReader& in, LightSpot& spot) {
  ReadRadii(in, spot.t_Near, spot.t_Far, "pt_Spot->t_Near.f32_Radius", "pt_Spot->t_Far.f32_Radius");
  spot.f_LittleAlpha = in.F32("pt_Spot->f_LittleAlpha");
  spot.f_BigAlpha = in.F32("pt_Spot->f_BigAlpha");
}

// Versions 0 to 2 end after this short part.
void ReadShortKindPart(SettingsReader& in, LightBody& b) {
  const uint32_t v = b.version;
  // Version 2 alone has four more bytes ahead of the kind's part; without this step the radii
  // would be read from the wrong place.
  if (v == 2) in.Skip(4);
  LightTypeRecord& r = b.record;
  if (b.type == LightType_Omni) {
    if (v == 0)
      ReadRadii(in, r.t_Omni.t_Near, r.t_Omni.t_Far, nullptr, nullptr);
    else
      ReadRadii(in, r.t_Omni.t_Near, r.t_Omni.t_Far, "pt_Omni->t_Near.f32_Radius", "pt_Omni->t_Far.f32_Radius");
  } else if (b.type == LightType_Direct) {
    // A direct light keeps its two radii in the omni part of the record, which is where requests
    // 188 and 189 look for them.
    ReadRadii(in, r.t_Omni.t_Near, r.t_Omni.t_Far, "pt_Direct->t_Near.f32_Radius", "pt_Direct->t_Far.f32_Radius");
  } else if (b.type == LightType_Spot && v >= 1) {
    ReadSpotAngles(in, r.t_Spot);
  }
}

// Shared by the three environment kinds, each passing its own part of the record. The texture is
// only noted by its key in the staging body. Before version 26 that key stays invalid, and before
// version 6 the parameters 1 to 4 stay 0.
void ReadEnvironmentPart(SettingsReader& in, LightBody& b, LightEnv& env) {
  if (b.version >= 26) b.envKey = in.U32("environment texture");
  in.Word(&env.mf_EnvParam0, "parameter 0");
  ReadVector(in, env.t_OffsetRendering, "t_OffsetRendering");
  in.Word(&env.mf_EnvParam5, "parameter 5");
  env.mu32_EnvParam6 = in.U32("parameter 6");
  if (b.version >= 6) {
    in.Word(&env.mf_EnvParam1, "parameter 1");
    in.Word(&env.mf_EnvParam2, "parameter 2");
    in.Word(&env.mf_EnvParam3, "parameter 3");
    in.Word(&env.mf_EnvParam4, "parameter 4");
  }
  // These three are live state and do not come from the stream. Load asks for the texture only
  // after copying the record into the light, because the copy would replace an earlier pointer
  // with this null.
  env.mpt_EnvTexture = nullptr;
  env.mpt_EnvCapture = nullptr;
  env.mu32_EnvCaptureGeneration = 0;
}

void ReadSunPart(SettingsReader& in, LightBody& b) {
  const uint32_t v = b.version;
  LightSun& sun = b.record.t_Sun;
  sun.f_MaxShadowDist = in.F32("pt_Sun->f_MaxShadowDist");
  const float factor = in.F32("pt_Sun->f_CascadeFactor");
  if (v < 24) {
    // Older files stored the reciprocal; a zero stays zero.
    sun.f_CascadeFactor = factor != 0.0f ? 1.0f / factor : 0.0f;
    // ReadLongBody has already tested the VSM flag by now, so setting it here does not make an
    // older file read the two VSM values. Done before that test, it would consume bytes that
    // belong to later fields.
    b.flags = (b.flags | LightFlag_VsmParams) & ~LightFlag_SunVolumeBounds;
  } else {
    sun.f_CascadeFactor = factor;
  }
  if (v >= 4) {
    // Both bytes must be read from version 4 on, even though the bias is replaced by 255 before
    // version 24. The count is cut to 4, the length of the per-cascade arrays: a stored 6 becomes
    // 4.
    const uint8_t bias = in.U8("bias parameter");
    const uint8_t count = in.U8("cascade count");
    sun.mu8_ShadowBiasParam = v < 24 ? 255 : bias;
    sun.mu8_CascadeCount = count < 4 ? count : 4;
  } else {
    sun.mu8_ShadowBiasParam = 255;
    sun.mu8_CascadeCount = 4;
  }
  if (v >= 19) {
    const uint8_t refresh = in.U8("cascade refresh");
    sun.mu8_CascadeRefresh = refresh < 4 ? refresh : 4;
  } else {
    sun.mu8_CascadeRefresh = 4;
  }
  if (v >= 25) sun.mu8_CascadeMode = in.U8("cascade mode");
  if (v >= 5) {
    ReadVector(in, sun.t_SunVolumMin, "pt_Sun->t_SunVolumMin");
    ReadVector(in, sun.t_SunVolumMax, "pt_Sun->t_SunVolumMax");
  } else {
    sun.t_SunVolumMin = {-10.0f, -10.0f, -10.0f};
    sun.t_SunVolumMax = {10.0f, 10.0f, 10.0f};
  }
  sun.f_ThresholdFarCulling = 7.0f;
  if (v >= 12) {
    // Version 12 stores a threshold that is not used. It is still read to keep the stream in step,
    // and 7.0 stays in force.
    const float threshold = in.F32("pt_Sun->f_ThresholdFarCulling");
    if (v >= 13) sun.f_ThresholdFarCulling = threshold;
  }
  // The order of this table is the order in the stream. Versions 15 to 23 put 8 bytes after each
  // four floats and 24 at the end, 4 x (16 + 8) + 24 = 120 bytes; from version 24 on only the 64
  // bytes of floats remain.
  float* arrays[4] = {sun.f_ShwBiasBaseVP, sun.f_ShwBiasSlopeVP, sun.f_ShwBiasDistVP, sun.f_CascadeVP};
  static const char* const kArrayNames[4] = {"pt_Sun->f_ShwBiasBaseVP", "pt_Sun->f_ShwBiasSlopeVP",
                                             "pt_Sun->f_ShwBiasDistVP", "pt_Sun->f_CascadeVP"};
  if (v >= 15) {
    for (uint32_t a = 0; a < 4; ++a) {
      for (uint32_t i = 0; i < 4; ++i) arrays[a][i] = in.F32(kArrayNames[a]);
      if (v < 24) in.Skip(8);  // "sizeVP"
    }
    if (v < 24) in.Skip(24);  // the closing "sizeVP"
  } else {
    for (float* array : arrays)
      for (uint32_t i = 0; i < 4; ++i) array[i] = 1.0f;
  }
  if (v < 20) b.flags &= ~LightFlag_CascadeFade;
}

// When the file has no shaft fields all three become 1.0, not the 0 of the zeroed record.
void ReadShafts(SettingsReader& in, bool present, float& scale, float& speed, float& intensity, const char* names[3]) {
  if (present) {
    scale = in.F32(names[0]);
    speed = in.F32(names[1]);
    intensity = in.F32(names[2]);
  } else {
    scale = speed = intensity = 1.0f;
  }
}

// Takes the staged colour and intensity, because the light still holds its old ones while the body
// is read. Red is the low byte: colour 0x0000FF at intensity -2 gives 2 x 0.299 = 0.598, the sign
// being dropped.
float Luminance(uint32_t colour, float intensity) {
  const float r = static_cast<float>(colour & 0xff) / 255.0f;
  const float g = static_cast<float>((colour >> 8) & 0xff) / 255.0f;
  const float bl = static_cast<float>((colour >> 16) & 0xff) / 255.0f;
  return (intensity < 0.0f ? -intensity : intensity) * (0.299f * r + 0.587f * g + 0.114f * bl);
}

void ReadKindPart(SettingsReader& in, LightBody& b) {
  const uint32_t v = b.version;
  LightTypeRecord& r = b.record;
  switch (b.type) {
    case LightType_Omni:
      ReadRadii(in, r.t_Omni.t_Near, r.t_Omni.t_Far, "pt_Omni->t_Near.f32_Radius", "pt_Omni->t_Far.f32_Radius");
      break;
    case LightType_Direct:
      ReadRadii(in, r.t_Omni.t_Near, r.t_Omni.t_Far, "pt_Direct->t_Near.f32_Radius",
                "pt_Direct->t_Far.f32_Radius");
      break;
    case LightType_Spot: {
      ReadSpotAngles(in, r.t_Spot);
      const char* names[3] = {"pt_Spot->f_ShaftScaleModulator", "pt_Spot->f_ShaftSpeedModulator",
                              "pt_Spot->f_ShaftIntensity"};
      ReadShafts(in, v >= 9, r.t_Spot.f_ShaftScaleModulator, r.t_Spot.f_ShaftSpeedModulator,
                 r.t_Spot.f_ShaftIntensity, names);
      break;
    }
    case LightType_BoxDir: {
      ReadVector(in, r.t_BoxDir.t_Near, "pt_BoxDir->t_Near");
      ReadVector(in, r.t_BoxDir.t_Far, "pt_BoxDir->t_Far");
      const char* names[3] = {"pt_BoxDir->f_ShaftScaleModulator", "pt_BoxDir->f_ShaftSpeedModulator",
                              "pt_BoxDir->f_ShaftIntensity"};
      ReadShafts(in, v >= 10, r.t_BoxDir.f_ShaftScaleModulator, r.t_BoxDir.f_ShaftSpeedModulator,
                 r.t_BoxDir.f_ShaftIntensity, names);
      break;
    }
    case LightType_BoxEnv:
      ReadVector(in, r.t_BoxEnv.t_Near, "t_Near");
      ReadVector(in, r.t_BoxEnv.t_Far, "t_Far");
      ReadEnvironmentPart(in, b, r.t_BoxEnv.t_Env);
      break;
    case LightType_SphereEnv:
      in.Word(&r.t_SphereEnv.t_Near.f32_Radius, "near radius");
      in.Word(&r.t_SphereEnv.t_Far.f32_Radius, "far radius");
      ReadEnvironmentPart(in, b, r.t_SphereEnv.t_Env);
      break;
    case LightType_InfiniteEnv:
      ReadEnvironmentPart(in, b, r.t_Env);
      break;
    case LightType_Sun:
      ReadSunPart(in, b);
      break;
    case LightType_CubeVolume:
      for (uint32_t& word : r.t_Cube.mu32_Words) word = in.U32("cube volume");
      in.Word(&r.t_Cube.f_HalfExtent, "cube volume");
      break;
    default:
      break;
  }
  // Before version 35 the shaft intensity of a shadowed light is divided by the light's luminance.
  // White at intensity 2 has luminance 2, so a stored 1.0 becomes 0.5. A luminance of 0 leaves the
  // value as it is, which avoids a division by zero.
  if (v < 35 && (b.flags & LightFlag_CastShadows) && (b.flags & LightFlag_Shaft)) {
    const float luminance = Luminance(b.colour, b.intensity);
    if (luminance > 0.0f) {
      if (b.type == LightType_Spot) r.t_Spot.f_ShaftIntensity /= luminance;
      if (b.type == LightType_BoxDir) r.t_BoxDir.f_ShaftIntensity /= luminance;
    }
  }
}

// The sequence of reads is the file format itself: a field read out of turn, or under the wrong
// version test, shifts all that follow it.
void ReadLongBody(SettingsReader& in, LightBody& b) {
  const uint32_t v = b.version;
  // The version test stands first so that the 16-bit word is consumed only up to version 7, where
  // it exists. The flag has to be set before ReadKindPart, which tests it for the shaft intensity.
  if (v <= 7 && in.U16("oldShadowFlags") & 1) b.flags |= LightFlag_CastShadows;
  if (v <= 15) {
    in.Skip(2);
    b.biasScale = in.U8("bias scale");
    in.Skip(1);
  } else {
    b.biasScale = in.U8("bias scale");
    b.shadowQuality = in.U8("shadow quality");
    b.shadowUpdate = in.U8("shadow update");
  }
  // Up to version 33 a flag bit stands in for the factor: set, it gives 0; clear, the staged 1.0
  // stays. The bit is removed once it has been turned into a factor.
  if (v >= 34) {
    b.normalFactor = in.F32("mt_Params.m_normalAttFactor");
  } else if (b.flags & LightFlag_LegacyNoNormalAtt) {
    b.flags &= ~LightFlag_LegacyNoNormalAtt;
    b.normalFactor = 0.0f;
  }
  if (v >= 30) {
    b.hasLodDist = true;
    b.lodDist = in.F32("mf_ShadowLodDist");
  }
  // Versions 11 to 28 get bit 0x4000 added, so a stored 0x1 becomes 0x4001. Before version 11 a
  // flag bit selects the fixed mask 0x8000, and without that bit the light keeps the mask it has.
  if (v >= 11) {
    b.hasRenderMask = true;
    b.renderMask = in.U32("mu32_EditableRenderMask");
    if (v < 29) b.renderMask |= 0x4000;
  } else if (b.flags & LightFlag_LegacyRenderMask) {
    b.flags &= ~LightFlag_LegacyRenderMask;
    b.hasRenderMask = true;
    b.renderMask = 0x8000;
  }
  if (v >= 32) {
    b.hasVisibility = true;
    b.visibility = in.U32("m_viewportVisibilityInitValue");
  }
  // The two values are in the stream only when the flag is set, so the flags word must be read
  // before this point.
  if (b.flags & LightFlag_VsmParams) {
    b.hasVsm = true;
    b.vsmEpsilon = in.F32("m_vsmEpsilon");
    b.vsmBleeding = in.F32("m_vsmLightBleedingScale");
  }
  if (v >= 9) {
    b.maskKey = in.U32("big::RefSerializer(&_fileHeader, tempRef)");
    b.shaftKey = in.U32("big::RefSerializer(&_fileHeader, tempRef)");
  }
  ReadKindPart(in, b);
  if (v >= 33 && (b.flags & LightFlag_CastShadows)) {
    b.hasShadowParams = true;
    b.shadowParamA = in.F32("mf_ShadowParamA");
    b.shadowParamB = in.F32("mf_ShadowParamB");
  }
}

}  // namespace

// Nothing in the light changes before the last failure check; each early return simply drops the
// staging body and the staged probes. After that check come the releases, the copy, the texture
// requests and the updates, in an order that matters.
bool Light::Load(StreamReader& reader, TextureSourceInterface* textures) {
  SettingsReader in(reader);
  auto staged = std::unique_ptr<LightBody>(new (std::nothrow) LightBody());
  if (!staged) return false;
  LightBody& b = *staged;
  const uint32_t head = in.U32("version");
  uint32_t type;
  if ((head >> 24) == kVersionTag) {
    b.version = head & 0xFFFFF;
    type = in.U8("type");
  } else {
    b.version = 0;
    type = head & 0xFF;
  }
  const uint32_t v = b.version;
  // The mapping must come before the kind's part is read: an infinite environment light older than
  // version 17 is stored like an omni light, with two radii.
  if (type == LightType_OldOmni || (type == LightType_InfiniteEnv && v < 17)) type = LightType_Omni;
  b.type = static_cast<uint8_t>(type);
  b.mode = in.U8("mode");
  b.channelMask = in.U8("channel mask");
  if (v < 18) in.Skip(2);
  b.flags = in.U32("flags");
  b.colour = in.U32("colour");
  b.intensity = in.F32("intensity");
  if (v < 31) b.flags |= LightFlag_ForwardShadow;

  std::unique_ptr<LightProbeSet> probes;
  LightProbeSet::LoadResult probeResult = LightProbeSet::kLoaded;
  if (v <= 2) {
    ReadShortKindPart(in, b);
  } else {
    ReadLongBody(in, b);
    // Version 27 has a probe block but no number for it, so the block is read as version 0. From
    // version 28 on the number comes first.
    const uint32_t pv = v >= 28 ? in.U32("probe-set version") : 0;
    if (v >= 27 && in.Ok()) {
      probes.reset(new (std::nothrow) LightProbeSet());
      if (!probes) return false;
      probeResult = probes->Load(in, pv, b.type);
      if (probeResult == LightProbeSet::kDamaged) return false;
    }
  }
  // One check covers all the reads above, since the readers themselves return values without
  // testing them.
  if (!in.Ok()) return false;

  // v < 21: environment kinds never had ambient occlusion switched off,
  // every other kind had it off; v < 23 had no self-illumination switch.
  if (v < 21) {
    if (IsEnvironmentLight(b.type))
      b.flags &= ~LightFlag_NoAmbientOcclusion;
    else
      b.flags |= LightFlag_NoAmbientOcclusion;
  }
  if (v < 23) b.flags &= ~LightFlag_NoSelfIllum;

  // The whole body was read: the light takes it over.
  ReleaseShadowMaps();
  // The old textures go back to the source they came from, so the releases precede the change of
  // mp_TextureSource. The environment texture also has to go before AllocateTypeData frees the
  // record that points to it.
  if (mpt_TypeData) ReleaseTexture(mp_TextureSource, &mpt_TypeData->t_Env.mpt_EnvTexture);
  ReleaseTexture(mp_TextureSource, &mpt_MaskTexture);
  ReleaseTexture(mp_TextureSource, &mpt_ShaftNoiseTexture);
  mp_TextureSource = textures;
  mu8_Type = b.type;
  mu8_Mode = b.mode;
  mu8_ChannelMask = b.channelMask;
  mu32_Flags = b.flags;
  mt_Color = Color32(b.colour);
  mf_Intensity = b.intensity;
  mu8_ShadowBiasScale = b.biasScale;
  mu8_ShadowQuality = b.shadowQuality;
  mu8_ShadowUpdate = b.shadowUpdate;
  mt_Params.m_normalAttFactor = b.normalFactor;
  if (b.hasLodDist) mf_ShadowLodDist = b.lodDist;
  if (b.hasRenderMask) mu32_EditableRenderMask = b.renderMask;
  if (b.hasVisibility) mu32_DefaultVisibilityMask = b.visibility;
  if (b.hasVsm) {
    m_vsmEpsilon = b.vsmEpsilon;
    m_vsmLightBleedingScale = b.vsmBleeding;
  }
  if (b.hasShadowParams) {
    mf_ShadowParamA = b.shadowParamA;
    mf_ShadowParamB = b.shadowParamB;
  }
  // Allocates for the current kind, so mu8_Type must already hold the new type.
  AllocateTypeData(false);
  if (mpt_TypeData) *mpt_TypeData = b.record;
  RequestTexture(mp_TextureSource, b.maskKey, &mpt_MaskTexture);
  RequestTexture(mp_TextureSource, b.shaftKey, &mpt_ShaftNoiseTexture);
  if (IsEnvironmentLight(mu8_Type) && mpt_TypeData)
    RequestTexture(mp_TextureSource, b.envKey, &mpt_TypeData->t_Env.mpt_EnvTexture);
  if (probes && mpt_ProbeSet) {
    // Swapping the contents keeps the light's probe set at the same address; the former contents
    // go away with the local set. Before version 27 there is no staged set and the light's probes
    // stay as they are.
    mpt_ProbeSet->Swap(*probes);
    mpt_ProbeSet->RequestTexture(mp_TextureSource);
    if (probeResult == LightProbeSet::kGridRefused)
      APP_Log("Light: the probe grid does not fit its probes; the probe volume has no grid");
  }
  // These steps work from the fields taken over above, so they come last.
  UpdateInitialStorage();
  ApplyRenderMask();
  UpdateSunFlag();
  UpdateBoundingVolume();
  return true;
}

}  // namespace zev
