/*
 * Turns a set of sprite flags and parameters into one draw program and keeps its time-driven
 * constants moving. The shared template looks up the effect, its techniques and its define masks;
 * BuildPrograms reads them from there, so InitShaders has to run before a build can pick real
 * values. Load fills the flags and parameters from a versioned block and raises older blocks to
 * the present flag meanings. AnimatedConstants serves both BuildPrograms and the rewrite in
 * EnsurePrograms, so the two lay out the same registers. CopyFrom invalidates the programs, since
 * their defines follow from the flags.
 */
#include "materials/sphericalbillboard.h"

#include <cmath>
#include <new>

#include "core/base/shaderkeys.h"
#include "device/materialcommands.h"
#include "device/shadermanager.h"
#include "kernel/time/timer.h"
#include "lighting/rendersettings.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/programhelpers.h"

SphericalBillboardTemplate g_SphericalBillboardTemplate;

void SphericalBillboardTemplate::Reset() {
  MaterialTemplate::Reset();
  // Puts the tables back to the state of a newly made template, so a build after a reset cannot
  // pick up technique numbers or define masks of an earlier effect.
  for (uint8_t& t : techniques) t = kTechniqueAbsent;
  for (uint64_t& d : defines) d = 0;
}

void SphericalBillboardTemplate::InitShaders(const zev::ShaderManager* shaders) {
  static constexpr const char* kTechniques[kTechniqueCount] = {"tech_RenderForward", "tech_RenderShadow"};
  static constexpr const char* kDefines[kDefineCount - 2] = {
      "OPAQUE_Z",      "WATER_Z", "NEAR_CLIP_FADE", "SPLAT_GREEN_CHANNEL", "SIMPLE_DEPTH_TRANSPARENCY",
      "SPHERICAL_BILLBOARD", "USE_2D_ATLAS", "USE_VOLUME_TEX"};
  // The results land by position: kDefines must list its names in the order of the Define enum
  // from kOpaqueZ on. The first two entries, kSun and kSunShadow, are not looked up here, hence
  // the offset and the count of 10 - 2 = 8.
  effect = zev::ShaderManager::FindEffectParts(shaders, GetEffectFile(), kTechniques, techniques, kTechniqueCount,
                                               kDefines, defines + kOpaqueZ, kDefineCount - 2);
  // While the effect is pending the two sun masks keep their old value, which is 0 after a Reset.
  if (effect == kEffectPending) return;
  // The sun switches are the renderer's own, not the effect's.
  defines[kSun] = shaders->FindDefine(zev::ShaderManager::kGlobalEffect, "USE_SUN");
  defines[kSunShadow] = shaders->FindDefine(zev::ShaderManager::kGlobalEffect, "USE_SUN_SHADOW");
}

// Gives null when memory runs out instead of throwing, so the caller has to test the result.
Material* SphericalBillboardTemplate::Create() const { return new (std::nothrow) SphericalBillboard; }

// Shared by the constructor and Reset. Neither texture pointer is changed here, so a caller that
// wants them released must do that separately.
void SphericalBillboard::ResetParameters() {
  m_Flags = 0;
  m_TextureOn = 0;
  for (float& f : m_ExtraParams0) f = 1.0f;
  m_UVStack.Clear();
  m_UVStack.Init();
  m_BlendMode = 1;
  m_PixelParams[0] = 1.0f;
  m_PixelParams[1] = 0.01f;
  m_PixelParams[2] = 0.25f;
  m_ExtraParams1[0] = 0.0f;
  for (uint32_t i = 1; i < 6; ++i) m_ExtraParams1[i] = 1.0f;
  m_SecondUVStack.Clear();
  m_SecondUVStack.Init();
  m_AnimSpeed = 1.0f;
  m_AtlasSize = 1.0f;
}

void SphericalBillboard::Reset() {
  ResetParameters();
  ResetPrograms();
}

void SphericalBillboard::Destroy(bool releaseTextures) {
  if (releaseTextures) zev::ReleaseTexture(mp_TextureSource, &m_Texture);
  m_UVStack.Clear();
  m_SecondUVStack.Clear();
  Material::Destroy(releaseTextures);
}

uint32_t SphericalBillboard::ComputeRenderFlags() {
  // The added bits never overlap, so the sum equals a bitwise or. With kFlagLate and kFlagLit both
  // set the result is 0x800 + 0x20000000 + 0x800000 = 0x20800800.
  renderFlags = ((m_Flags & kFlagLate) ? 0x800u : 0x8u) + ((m_Flags & kFlagLit) ? 0x20000000u : 0u) + 0x800000u;
  return renderFlags;
}

void SphericalBillboard::Prepare() {
  if (m_Texture) zev::RegisterTexture(mp_TextureSource, m_Texture);
}

void SphericalBillboard::GetBaseTexture(BaseTextureInfo* info) {
  // A null texture is the answer for "none"; on that path layer and zero are left unwritten, so
  // the caller must look at texture first.
  info->texture = nullptr;
  if (!m_Texture || !m_Texture->m_gfxTexture || !m_TextureOn) return;
  info->layer = 0;
  info->texture = m_Texture;
  info->zero = 0;
}

void SphericalBillboard::Update(const zev::FrameClock& frameClock) {
  m_UVStack.Update(frameClock.step, static_cast<int32_t>(frameClock.number));
}

void SphericalBillboard::CollectResources(MaterialResourceList* list) const { list->Add(m_Texture); }

uint32_t SphericalBillboard::CopyFrom(const Material& source, bool addReferences) {
  // The base is told not to add references yet, because this class's texture pointers are still
  // the old ones. If the base refuses the source, no field below has been touched, and the cast
  // that follows relies on its acceptance.
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const SphericalBillboard&>(source);
  m_Flags = o.m_Flags;
  m_Texture = o.m_Texture;
  m_TextureOn = o.m_TextureOn;
  for (uint32_t i = 0; i < 5; ++i) m_ExtraParams0[i] = o.m_ExtraParams0[i];
  m_BlendMode = o.m_BlendMode;
  for (uint32_t i = 0; i < 3; ++i) m_PixelParams[i] = o.m_PixelParams[i];
  m_SecondTexture = o.m_SecondTexture;
  for (uint32_t i = 0; i < 6; ++i) m_ExtraParams1[i] = o.m_ExtraParams1[i];
  m_AnimSpeed = o.m_AnimSpeed;
  m_AtlasSize = o.m_AtlasSize;
  // Has to come after the texture pointers are copied, so that the references go to the new
  // textures.
  if (addReferences) AddResourceReferences();
  m_UVStack.CopyFrom(o.m_UVStack);
  m_SecondUVStack.CopyFrom(o.m_SecondUVStack);
  // The old programs hold defines, blend entry and texture chosen from the previous values.
  InvalidatePrograms();
  return 1;
}

void SphericalBillboard::AnimatedConstants(const zev::RenderContext* context, float vertex[4], float pixel[2][4]) const {
  // 1/255 as the nearest 32-bit float, and the phase offsets of the second
  // and third colour channel.
  constexpr float kByteScale = 0.003921569f;
  // The second offset is twice the first, about 60 and 120 degrees, so the three cosines run
  // through the same wave one after the other.
  constexpr float kPhase1 = 1.0466667f;
  constexpr float kPhase2 = 2.0933335f;
  const float t = m_AnimSpeed * TIM_GetGameTime();
  const float s = m_AtlasSize;
  vertex[0] = 1.0f / s;
  vertex[1] = s;
  // The width of one atlas cell, stretched by 256/255. For an atlas size of 4 this is 0.25 * 256 /
  // 255, about 0.251.
  vertex[2] = (1.0f / s) * 256.0f * kByteScale;
  vertex[3] = m_AnimSpeed;
  // Without a context or current settings the border height falls back to 0 instead of stopping
  // the build.
  const RenderSettings* settings = context ? context->GetCurrentRenderSettings() : nullptr;
  pixel[0][0] = m_PixelParams[0];
  pixel[0][1] = m_PixelParams[1];
  pixel[0][2] = m_PixelParams[2];
  pixel[0][3] = settings ? settings->m_borderBlock.height : 0.0f;
  pixel[1][0] = std::cos(t);
  pixel[1][1] = std::cos(t + kPhase1);
  pixel[1][2] = std::cos(t + kPhase2);
  // This slot has two meanings: with the atlas flag it holds the same stretched cell width as
  // vertex[2], otherwise the animation speed.
  pixel[1][3] = (m_Flags & kFlagAtlas) ? (256.0f / s) * kByteScale : m_AnimSpeed;
}

uint32_t SphericalBillboard::EnsurePrograms(const zev::FrameClock& frameClock) {
  // The base goes first because it may replace programs[0]; the constants must reach the program
  // that will be drawn. A failed build leaves null there and the rewrite is skipped.
  const uint32_t result = Material::EnsurePrograms(frameClock);
  if (zev::DrawMaterial* program = programs[0]) {
    float vertex[4], pixel[2][4];
    AnimatedConstants(frameClock.context, vertex, pixel);
    program->WriteVertexConstants(0, vertex, 1);
    program->WritePixelConstants(0, &pixel[0][0], 2);
  }
  return result;
}

void SphericalBillboard::BuildPrograms(zev::RenderContext* context) {
  const SphericalBillboardTemplate& t = g_SphericalBillboardTemplate;
  const uint64_t* d = t.defines;
  const uint32_t textures = (m_Flags & kFlagSecondStage) ? 2 : 1;
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], textures, 1, 2, 0, 0, 0, nullptr, 16);
  // Stored before the null test, so a failed Acquire is recorded too and the method ends without
  // reaching StampPrograms.
  StoreProgram(0, program);
  if (!program) return;
  program->mu8_Effect = t.effect;
  program->mu8_Technique = t.techniques[SphericalBillboardTemplate::kForward];
  zev::SetBlendEntry(context, program, m_BlendMode);
  const zev::RegisterCommand objectMatrix = {
      zev::DrawCommandStream::MakeHeader(zev::kCmdViewMatrix, 8, false), static_cast<uint8_t>(kObjectMatrixRegister), {}};
  program->AddCommand(&objectMatrix);
  float vertex[4], pixel[2][4];
  AnimatedConstants(context, vertex, pixel);
  program->SetVertexConstants(kVertexRegister, vertex, 1);
  program->SetPixelConstants(kPixelRegister, &pixel[0][0], 2);
  // An untextured sprite samples the renderer's white texture, so stage 0 is bound in either case.
  const Texture* texture = m_Texture ? m_Texture : zev::InternalTexture(context, zev::InternalResources::kWhite);
  zev::BindStage(program, 0, texture, zev::InternalSampler(context, zev::InternalResources::kSpriteSampler));

  // The opaque depth, multisample and near fade switches only go in together with a depth model.
  // If both model flags are set, the spherical one wins and the simple define is left out.
  if (m_Flags & (kFlagSimpleDepth | kFlagSpherical)) {
    if (m_Flags & kFlagOpaqueZ) zev::AddDefines(program, 0, d[SphericalBillboardTemplate::kOpaqueZ]);
    if (context && context->GetMultisample() == 2) zev::AddBoth(program, zev::GlobalDefine(context, zev::kDefineMsaa2x));
    zev::AddDefines(program, 0,
                    d[(m_Flags & kFlagSpherical) ? SphericalBillboardTemplate::kSpherical
                                                 : SphericalBillboardTemplate::kSimpleDepth]);
    if (m_Flags & kFlagNearClipFade) zev::AddDefines(program, 0, d[SphericalBillboardTemplate::kNearClipFade]);
  }
  if (m_Flags & kFlagSplatGreen) zev::AddDefines(program, 0, d[SphericalBillboardTemplate::kSplatGreen]);
  // Volume and atlas addressing exclude each other in the program, and volume has precedence when
  // both flags are set.
  if (m_Flags & kFlagVolume)
    zev::AddBoth(program, d[SphericalBillboardTemplate::kVolumeTex]);
  else if (m_Flags & kFlagAtlas)
    zev::AddBoth(program, d[SphericalBillboardTemplate::kAtlas2D]);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

bool SphericalBillboard::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  uint32_t flags = in.U32("flags");
  const big::Key key = in.U32("texture");
  const uint32_t textureOn = in.U32("textureOn");
  float extra0[5];
  for (float& f : extra0) f = in.F32("extraParams0");
  if (!in.Ok()) return false;
  // Everything is read before anything is kept, so a damaged block leaves
  // the material as it was and requests no texture.
  m_UVStack.Clear();
  m_SecondUVStack.Clear();
  bool ok = m_UVStack.Load(reader);
  const uint32_t blend = in.U32("blendMode");
  // These locals start from defaults or from the present members, so a value the block's version
  // does not hold still has something sensible to store at the end.
  float pixel[3] = {1.0f, m_PixelParams[1], m_PixelParams[2]};
  // The value has to be consumed from version 1 on to keep the stream in position, even though
  // versions below 4 have it replaced by 1 further down.
  if (version >= 1) pixel[0] = in.F32("pixelParams.x");
  big::Key secondKey = big::InvalidKey;
  float extra1[6];
  for (uint32_t i = 0; i < 6; ++i) extra1[i] = m_ExtraParams1[i];
  // After a failed stack load the stream position means nothing, so the second texture's data is
  // not attempted.
  if (ok && in.Ok() && version >= 2) {
    secondKey = in.U32("secondTexture");
    for (float& f : extra1) f = in.F32("extraParams1");
    ok = in.Ok() && m_SecondUVStack.Load(reader);
  }
  float animSpeed = 1.0f;
  if (version >= 3) animSpeed = in.F32("animSpeed");
  if (version >= 6) {
    pixel[1] = in.F32("pixelParams.y");
    pixel[2] = in.F32("pixelParams.z");
  }
  float atlas = m_AtlasSize;
  if (version >= 7) atlas = in.F32("atlasSize");
  // The stacks were read in place and may be half filled, so they return to the state
  // ResetParameters gives. The plain members have not been written yet and keep their values.
  if (!ok || !in.Ok()) {
    m_UVStack.Clear();
    m_UVStack.Init();
    m_SecondUVStack.Clear();
    m_SecondUVStack.Init();
    return false;
  }
  // Old blocks gain the flags that spell out their former behaviour. A version 3 block with flags
  // 0x801 becomes 0x881, then 0x981, and after the atlas bit is exchanged for the volume bit
  // 0x1181.
  if (version < 4) pixel[0] = 1.0f;
  if (version < 5) flags |= kFlagSplatGreen;
  if (version < 6) flags |= kFlagSimpleDepth;
  if (version < 7) {
    atlas = 1.0f;
    flags = (flags & ~kFlagAtlas) | kFlagVolume;
  }
  m_Flags = flags;
  m_TextureOn = textureOn;
  for (uint32_t i = 0; i < 5; ++i) m_ExtraParams0[i] = extra0[i];
  m_BlendMode = blend;
  for (uint32_t i = 0; i < 3; ++i) m_PixelParams[i] = pixel[i];
  for (uint32_t i = 0; i < 6; ++i) m_ExtraParams1[i] = extra1[i];
  m_AnimSpeed = animSpeed;
  m_AtlasSize = atlas;
  // Requested last, when no failure can follow, so a refused block leaves no request behind. An
  // invalid key means no texture and leaves the pointer as it is.
  if (key != big::InvalidKey) zev::RequestTexture(mp_TextureSource, key, &m_Texture);
  if (secondKey != big::InvalidKey) zev::RequestTexture(mp_TextureSource, secondKey, &m_SecondTexture);
  return true;
}
