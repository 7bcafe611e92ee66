/*
 * Turns a block of sky settings and the sun's direction into the pixel constants, defines and
 * layer textures of a single draw program. BuildPrograms fixes the technique, defines and
 * textures; EnsurePrograms lets the base class rebuild if needed and then rewrites just the
 * constants. Both go through ActiveSettings, SunDirection and ComputeConstants, so a build and a
 * refresh fill the registers alike. A change that turns a define on or off, such as the sun
 * intensity crossing its threshold, shows only after a rebuild.
 */
#include "materials/skymat.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "core/base/lightingstages.h"
#include "core/base/rendercontext.h"
#include "core/base/viewowner.h"
#include "lighting/viewsettings.h"
#include "device/drawrecords.h"
#include "device/shadermanager.h"
#include "lighting/rendersettings.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/programhelpers.h"

SkyTemplate g_SkyTemplate;

// ---- template

void SkyTemplate::Reset() {
  MaterialTemplate::Reset();
  for (uint64_t& d : defines) d = 0;
  technique = kTechniqueAbsent;
}

void SkyTemplate::InitShaders(const zev::ShaderManager* shaders) {
  if (!shaders) return;
  effect = shaders->FindEffect(GetEffectFile());
  // The defines and technique keep their earlier values here, which after a Reset are 0 and
  // kTechniqueAbsent.
  if (effect == kEffectPending) return;
  defines[kSun] = shaders->FindDefine(effect, "USE_SKY_SUN");
  defines[kHalo] = shaders->FindDefine(effect, "USE_HALO");
  defines[kColourBack] = shaders->FindDefine(effect, "USE_COLORBACK");
  for (uint32_t i = 0; i < SkySettings::kLayerCount; ++i) {
    char name[16];
    std::snprintf(name, sizeof(name), "USE_LAYER%u", i);
    defines[kLayer0 + i] = shaders->FindDefine(effect, name);
  }
  technique = shaders->FindTechnique(effect, "tech_SkyMat");
}

Material* SkyTemplate::Create() const { return new (std::nothrow) SkyMat; }

// ---- material

void SkyMat::Reset() {
  sky.SetDefaults();
  // Layers start switched on but without a texture, so setting a texture is enough to make one
  // show.
  for (uint32_t& on : layerOn) on = 1;
  for (Texture*& t : layerTexture) t = nullptr;
  ResetPrograms();
}

void SkyMat::Destroy(bool releaseTextures) {
  if (releaseTextures)
    for (Texture*& t : layerTexture) zev::ReleaseTexture(mp_TextureSource, &t);
  Material::Destroy(releaseTextures);
}

void SkyMat::Prepare() {
  for (Texture* t : layerTexture)
    if (t) zev::RegisterTexture(mp_TextureSource, t);
}

void SkyMat::CollectResources(MaterialResourceList* list) const {
  for (Texture* t : layerTexture) list->Add(t);
}

uint32_t SkyMat::CopyFrom(const Material& source, bool addReferences) {
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const SkyMat&>(source);
  sky = o.sky;
  for (uint32_t i = 0; i < kLayerCount; ++i) {
    layerOn[i] = o.layerOn[i];
    layerTexture[i] = o.layerTexture[i];
  }
  if (addReferences) AddResourceReferences();
  // The defines and bound textures were chosen from the old settings, which a refresh of the
  // constants would not correct.
  InvalidatePrograms();
  return 1;
}

const SkySettings& SkyMat::ActiveSettings(const zev::RenderContext* context) const {
  const RenderSettings* view = context ? context->GetCurrentRenderSettings() : nullptr;
  // The returned reference points into the view's settings or into this material, so it is for
  // immediate use and not for keeping.
  if (view && zev::viewsettings::IsSkyOverridden(*view)) return view->m_sky;
  return sky;
}

void SkyMat::SunDirection(const zev::RenderContext* context, float out[3]) {
  out[0] = out[1] = 0.0f;
  out[2] = 1.0f;
  const zev::LightingStages* lighting = context ? context->GetLighting() : nullptr;
  const zev::LightView* sun = lighting ? lighting->GetSunLight() : nullptr;
  const ViewOwner* owner = sun ? sun->GetOwner() : nullptr;
  if (!owner) return;
  // Lights shine along their y axis.
  const mth::Vector3 d = owner->m_Matrix.GetRow3(1);
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // One factor both normalises and negates: (0, 2, 0) has length 2 and scale -0.5, giving (0, -1,
  // 0). The zero case avoids a division by zero.
  const float scale = length > 0.0f ? -1.0f / length : 0.0f;
  out[0] = d.x * scale;
  out[1] = d.y * scale;
  out[2] = d.z * scale;
}

void SkyMat::ComputeConstants(const SkySettings& s, const float sun[3], float c[kConstantCount][4]) {
  const auto row = [&c](uint32_t r, float x, float y, float z, float w) {
    c[r][0] = x;
    c[r][1] = y;
    c[r][2] = z;
    c[r][3] = w;
  };
  const auto colour = [&row](uint32_t r, const mth::Vector4& v, float w) { row(r, v.x, v.y, v.z, w); };
  colour(0, s.zenithColor, s.zenithColor.w);
  colour(1, s.horizonColor, s.horizonColor.w);
  // Equal start and end give infinite or undefined values, passed on as
  // they are.
  const float span = s.gradientEnd - s.gradientStart;
  // Scale and offset of the line that takes gradientStart to 0 and gradientEnd to 1. With 0.25 and
  // 0.75 the span is 0.5, so they are 2 and -0.5: 0.25 * 2 - 0.5 = 0 and 0.75 * 2 - 0.5 = 1.
  row(2, 1.0f / span, -s.gradientStart / span, 0.0f, 0.0f);
  row(3, sun[0], sun[1], sun[2], 0.0f);
  colour(4, s.sunColor, s.sunIntensity);
  colour(5, s.haloColor, s.haloIntensity);
  // The last two values depend on horizonOffset alone: 0 gives 1 and 0, and 0.25 gives 1.5 and
  // -0.25.
  row(6, s.gradientA, s.gradientB, 2.0f * s.horizonOffset + 1.0f, -s.horizonOffset);
  colour(7, s.backColor, s.layerScale);
  // Each layer takes two registers from 8 upwards, so the fourth fills 14 and 15, the last of
  // kConstantCount. Another layer or register needs that constant raised, or the writes run past
  // the array.
  for (uint32_t i = 0; i < kLayerCount; ++i) {
    const float* w = s.layers[i];
    const float u = s.layerOffsets[i][0], v = s.layerOffsets[i][1];
    // Layers wrap, so whole units of offset can go, which keeps the numbers small as a layer
    // scrolls. Truncation keeps the sign: 3.25 becomes 0.25 and -1.75 becomes -0.75.
    row(8 + 2 * i, u - std::trunc(u), v - std::trunc(v), w[2], w[3]);
    row(9 + 2 * i, w[4], w[5], w[6], w[7]);
  }
}

uint32_t SkyMat::EnsurePrograms(const zev::FrameClock& frameClock) {
  // The base call comes first because it may replace programs[0]. Its result is returned
  // unchanged, so a refresh of the constants alone is not reported as a rebuild.
  const uint32_t rebuilt = Material::EnsurePrograms(frameClock);
  if (programs[0]) {
    float sun[3], constants[kConstantCount][4];
    SunDirection(frameClock.context, sun);
    ComputeConstants(ActiveSettings(frameClock.context), sun, constants);
    programs[0]->WritePixelConstants(0, constants[0], kConstantCount);
  }
  return rebuilt;
}

void SkyMat::BuildPrograms(zev::RenderContext* context) {
  const SkyTemplate& t = g_SkyTemplate;
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 4, 0, kConstantCount, 0, 0, 0, nullptr, 8);
  StoreProgram(0, program);
  if (!program) return;
  program->mu8_Effect = t.effect;
  program->mu8_Technique = t.technique;
  const SkySettings& s = ActiveSettings(context);
  float sun[3], constants[kConstantCount][4];
  SunDirection(context, sun);
  ComputeConstants(s, sun, constants);

  uint64_t second = 0;
  // sunHaloOn gates both sun and halo, and an intensity of 0.001 or less leaves the matching
  // define out.
  if (s.sunHaloOn && s.sunIntensity > 0.001f) second |= t.defines[SkyTemplate::kSun];
  if (s.sunHaloOn && s.haloIntensity > 0.001f) second |= t.defines[SkyTemplate::kHalo];
  // A back colour within 0.01 of white in all three channels counts as none: (1, 0.995, 1) leaves
  // the define out, (1, 0.98, 1) sets it.
  const mth::Vector4& back = s.backColor;
  if (s.backColorOn && (std::fabs(back.x - 1.0f) > 0.01f || std::fabs(back.y - 1.0f) > 0.01f ||
                        std::fabs(back.z - 1.0f) > 0.01f))
    second |= t.defines[SkyTemplate::kColourBack];
  zev::SamplerState* layerSampler = zev::InternalSampler(context, kLayerSampler);
  for (uint32_t i = 0; i < kLayerCount; ++i) {
    // Skipped layers do not shift the others: with only layers 0 and 2 in use, the textures sit on
    // stages 0 and 2.
    if (!zev::TextureUsed(layerTexture[i], layerOn[i])) continue;
    zev::AddBoth(program, t.defines[SkyTemplate::kLayer0 + i]);
    zev::BindStage(program, i, layerTexture[i], layerSampler);
  }
  // The sun, halo and back colour defines go to the pixel shader only, unlike the layer defines
  // added through AddBoth.
  program->mu64_PixelDefines |= second;
  program->SetPixelConstants(0, constants[0], kConstantCount);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

bool SkyMat::Load(StreamReader& stream) {
  SettingsReader in(stream);
  const uint32_t version = in.U32("version");
  if (!in.Ok() || version > kNewestVersion) return false;
  // Older versions are accepted with the present settings, and nothing after the version number is
  // read.
  if (version < 3) return true;
  // Reading into a copy of the current block lets a failed load be abandoned, and values that an
  // older block does not carry keep their present setting.
  SkySettings read = sky;
  const uint32_t blockVersion = version > 5 ? in.U32("sky.version") : 0;
  if (!in.Ok() || blockVersion > kNewestBlockVersion) return false;
  read.Read(in, blockVersion);
  uint32_t on[kLayerCount];
  for (uint32_t i = 0; i < kLayerCount; ++i) on[i] = layerOn[i];
  if (version >= 6) {
    for (uint32_t i = 0; i < kLayerCount; ++i) {
      in.DeferTexture(in.U32("layer.texture"), &layerTexture[i]);
      on[i] = in.U32("layer.on");
    }
  }
  if (!in.Ok()) return false;
  // Whatever was read for this value is discarded below version 9; it would otherwise reach the
  // fourth component of register 9.
  if (version < 9) read.layers[0][7] = 0.0f;
  sky = read;
  for (uint32_t i = 0; i < kLayerCount; ++i) layerOn[i] = on[i];
  in.IssueRequests();
  return true;
}

uint32_t SkyMat::SetFloatParam(uint32_t id, float value) {
  float* field = nullptr;
  switch (id) {
    case 0x80002: field = &sky.sunIntensity; break;
    case 0x80003: field = &sky.gradientA; break;
    case 0x80005: field = &sky.gradientStart; break;
    case 0x80006: field = &sky.gradientEnd; break;
    case 0x80007: field = &sky.horizonOffset; break;
    case 0x80011: field = &sky.layerScale; break;
    case 0x80013: field = &sky.haloIntensity; break;
    case 0x80014: field = &sky.gradientB; break;
    default:
      // Sixteen consecutive ids cover the first four values of each layer: 0x8001E is 5 past the
      // start, so it sets value 1 of layer 1. The other four values are set through
      // SetVector3Param.
      if (id >= 0x80019 && id <= 0x80028) field = &sky.layers[(id - 0x80019) / 4][(id - 0x80019) % 4];
  }
  if (!field) return Material::SetFloatParam(id, value);
  *field = value;
  return 1;
}

uint32_t SkyMat::SetVector3Param(uint32_t id, float x, float y, float z, float w) {
  mth::Vector4* colour = nullptr;
  switch (id) {
    case 0x80001: colour = &sky.sunColor; break;
    case 0x80008: colour = &sky.zenithColor; break;
    case 0x80009: colour = &sky.horizonColor; break;
    case 0x80010: colour = &sky.backColor; break;
    case 0x80012: colour = &sky.haloColor; break;
    default: break;
  }
  if (colour) {
    // Stored c2, c1, c0 from x, y, z; the fourth value is left alone.
    colour->z = x;
    colour->y = y;
    colour->x = z;
    return 1;
  }
  // One id per layer sets values 4 to 7 together, in the order given: 0x80016 addresses layer 1.
  if (id >= 0x80015 && id <= 0x80018) {
    float* layer = sky.layers[id - 0x80015];
    layer[4] = x;
    layer[5] = y;
    layer[6] = z;
    layer[7] = w;
    return 1;
  }
  return Material::SetVector3Param(id, x, y, z, w);
}
