#pragma once
// The kinds of light, the light flag bits, and the per-kind type records a
// light owns. Message requests reach the records by field place whatever
// the light's current kind (a kind change rewrites only the kind byte), so
// every record is allocated at the size of the largest and the places that
// several kinds share are fixed below. The environment record's pointers
// lie past every other kind's fields: no float or byte written for another
// kind can land on them.
#include <cstddef>
#include <cstdint>

class Texture;

namespace zev {

class EnvLightCubeSlot;

enum LightType : uint8_t {
  LightType_Omni = 0,
  LightType_OldOmni = 1,  // older files; read as omni
  LightType_None = 2,
  LightType_Direct = 3,
  LightType_Spot = 4,
  LightType_BoxDir = 5,
  LightType_BoxEnv = 6,
  LightType_SphereEnv = 7,
  LightType_InfiniteEnv = 8,
  LightType_Sun = 9,
  LightType_CubeVolume = 10,
  LightType_ProbeVolume = 12,
  LightType_ProbeVolumeSelect = 13,
  LightType_ProbeSphere = 14,
};

inline bool IsEnvironmentLight(uint32_t type) {
  return type == LightType_BoxEnv || type == LightType_SphereEnv || type == LightType_InfiniteEnv;
}

enum LightFlag : uint32_t {
  LightFlag_Enabled = 0x1,
  LightFlag_MainSun = 0x2,
  LightFlag_NotDynamic = 0x4,
  LightFlag_ViewportScaled = 0x8,
  LightFlag_LegacyNoNormalAtt = 0x20,
  LightFlag_CastShadows = 0x40,
  LightFlag_LegacyRenderMask = 0x80,
  LightFlag_Shaft = 0x200,
  LightFlag_UseMaskTexture = 0x400,
  LightFlag_KeepInitial = 0x10000,
  LightFlag_SunPassA = 0x20000,
  LightFlag_SunPassB = 0x40000,
  LightFlag_NoSpecular = 0x80000,
  LightFlag_CascadeFade = 0x100000,
  LightFlag_SunVolumeBounds = 0x200000,
  LightFlag_VsmParams = 0x400000,
  LightFlag_ForwardShadow = 0x800000,
  LightFlag_NoDiffuse = 0x1000000,
  LightFlag_NoAmbientOcclusion = 0x2000000,
  LightFlag_NoSelfIllum = 0x4000000,
  LightFlag_ExcludeLightmapped = 0x8000000,
};

// Plain three floats: the records are plain bytes, copied and zeroed whole.
struct LightVector {
  float x, y, z;
};

struct LightSphere {
  LightVector t_Center;
  float f32_Radius;
};

struct LightOmni {
  LightSphere t_Near;
  LightSphere t_Far;
};
using LightDirect = LightOmni;

struct LightSpot {
  LightSphere t_Near;
  LightSphere t_Far;
  float f_LittleAlpha;
  float f_BigAlpha;
  float f_ShaftScaleModulator;
  float f_ShaftSpeedModulator;
  float f_ShaftIntensity;
};

struct LightBoxDir {
  LightVector t_Near;
  LightVector t_Far;
  float f_ShaftScaleModulator;
  float f_ShaftSpeedModulator;
  float f_ShaftIntensity;
};

struct LightSun {
  uint8_t mu8_CascadeCount;
  uint8_t mu8_CascadeRefresh;
  uint8_t mu8_ShadowBiasParam;
  uint8_t mu8_CascadeMode;
  float f_MaxShadowDist;
  float f_CascadeFactor;
  float f_ThresholdFarCulling;
  LightVector t_SunVolumMin;
  LightVector t_SunVolumMax;
  float f_ShwBiasBaseVP[4];
  float f_ShwBiasSlopeVP[4];
  float f_ShwBiasDistVP[4];
  float f_CascadeVP[4];
};

struct LightCubeVolume {
  uint32_t mu32_Words[6];  // carried for messages only
  float f_HalfExtent;
};

// Where the environment record's pointers start: past the largest of the
// other kinds' records.
inline constexpr size_t kLightEnvPointerPlace = 112;

struct LightEnv {
  float mf_EnvParam0;
  float mf_EnvParam1;
  float mf_EnvParam2;
  float mf_EnvParam3;
  float mf_EnvParam4;
  LightVector t_OffsetRendering;
  float mf_EnvParam5;
  uint32_t mu32_EnvParam6;
  uint8_t mu8_Unused[kLightEnvPointerPlace - 40];
  Texture* mpt_EnvTexture;
  // The slot of the renderer's environment cube pool this light captured
  // into, and the slot's use count when it was handed over.
  EnvLightCubeSlot* mpt_EnvCapture;
  uint32_t mu32_EnvCaptureGeneration;
};

struct LightBoxEnv {
  LightEnv t_Env;
  LightVector t_Near;
  LightVector t_Far;
};

struct LightSphereEnv {
  LightEnv t_Env;
  LightSphere t_Near;
  LightSphere t_Far;
};

union LightTypeRecord {
  LightOmni t_Omni;
  LightSpot t_Spot;
  LightBoxDir t_BoxDir;
  LightEnv t_Env;
  LightBoxEnv t_BoxEnv;
  LightSphereEnv t_SphereEnv;
  LightSun t_Sun;
  LightCubeVolume t_Cube;
};

// The places that several kinds share.
static_assert(offsetof(LightSpot, f_LittleAlpha) == 32 && offsetof(LightEnv, mf_EnvParam5) == 32 &&
                  offsetof(LightBoxDir, f_ShaftIntensity) == 32,
              "spot inner angle, environment parameter 5 and box shaft intensity share a place");
static_assert(offsetof(LightSun, f_MaxShadowDist) == offsetof(LightEnv, mf_EnvParam1),
              "the sun's shadow distance lies at environment parameter 1");
static_assert(offsetof(LightEnv, t_OffsetRendering) == 20, "the capture offset's place");
static_assert(offsetof(LightSpot, f_ShaftIntensity) == 48, "the spot's shaft intensity place");
static_assert(offsetof(LightEnv, mpt_EnvTexture) >= sizeof(LightSun) &&
                  offsetof(LightEnv, mpt_EnvTexture) >= sizeof(LightSpot) &&
                  offsetof(LightEnv, mpt_EnvTexture) >= sizeof(LightCubeVolume) &&
                  offsetof(LightEnv, mpt_EnvTexture) >= sizeof(LightBoxDir),
              "no other kind's field reaches the environment pointers");

// The size of the kind's own record (0 for kinds without one).
uint32_t LightRecordSize(uint32_t type);

}  // namespace zev
