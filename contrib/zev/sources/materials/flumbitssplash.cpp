/*
 * Packs the splash parameters into one block of vertex registers and builds a main draw program
 * from it, plus either a depth and shadow pair for blend kind 0 or a scene copy for refraction.
 * BuildPrograms records which extras it chose in m_HasDepthPrograms and m_HasRefraction, and
 * HasPrograms and GetPrograms rely on those records. Once per frame EnsurePrograms advances m_Time
 * and rewrites just the first register of the block, so an animated value does not need a rebuild.
 * Load works on local copies and touches the material only when the whole stream was read.
 */
#include "materials/flumbitssplash.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/base/shaderkeys.h"
#include "device/materialcommands.h"
#include "device/shadermanager.h"
#include "device/uvtransform.h"
#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/drawhelpers.h"

FlumbitsSplashTemplate g_FlumbitsSplashTemplate;

// A define mask of zero adds nothing when it is ORed into a program, so features can be requested
// before InitShaders has filled the table.
void FlumbitsSplashTemplate::Reset() {
  MaterialTemplate::Reset();
  for (uint8_t& t : techniques) t = kTechniqueAbsent;
  for (uint64_t& d : defines) d = 0;
}

void FlumbitsSplashTemplate::InitShaders(const zev::ShaderManager* shaders) {
  // Both name lists are positional: their order has to match the enumerators that index techniques
  // and defines in the rest of the code. An entry inserted in only one place shifts every later
  // feature onto the wrong mask.
  static constexpr const char* kTechniques[kTechniqueCount] = {"tech_GBuffer", "tech_Forward", "tech_ZOnly",
                                                               "tech_BackBufferCopy", "tech_OnlyRefract"};
  static constexpr const char* kDefines[kDefineCount] = {
      "USE_NORMALMAP_BC5",      "USE_ALPHATEST",        "USE_ALPHABLEND",        "USE_BUMP_TEXTURE",
      "DO_DIFFUSE_LIGHTING",    "DO_SPECULAR_LIGHTING", "USE_DEPTH_TRANSPARENCY", "USE_ANIMATED_TEXTURE",
      "USE_ANIMATED_BLEND",     "USE_ANIMATED_LINES",   "USE_PARTICLE_TIME",     "USE_UV_TRANSFORM",
      "USE_ENCODED",            "USE_GEOM_NOISE_X",     "USE_GEOM_NOISE_Y",      "USE_GEOM_NOISE_Z",
      "USE_UV2DETAILS",         "USE_REFRACTION1",      "USE_REFRACTION2",       "USE_REFRACTIONADDALPHA",
      "USE_REFRACTIONMASK",     "USE_ANGULAR_FADE",     "USE_NEAR_FADE",         "USE_LIGHTING_TO_ALPHA",
      "USE_INSTANCECOLOR",      "SHADOW_MAP",           "SPRITE_LIGHTING_NO_NORMAL", "SPRITE_LIGHTING_HALF_NORMAL",
      "DONT_USE_VERTEX_COLOR_RGB"};
  effect = zev::ShaderManager::FindEffectParts(shaders, GetEffectFile(), kTechniques, techniques,
                                               kTechniqueCount, kDefines, defines, kDefineCount);
}

// The nothrow form gives null when memory runs out, so the caller has to test the result.
Material* FlumbitsSplashTemplate::Create() const { return new (std::nothrow) FlumbitsSplash; }

namespace {

using SplashT = FlumbitsSplashTemplate;

// A curve without keys cannot be evaluated or cut into segments: it counts
// as no curve.
bool SplashCurveUsable(const ColorCurve* curve) { return curve && curve->mu32_KeyCount > 0 && curve->mp_Keys; }

// Mode 1 takes a transform slot even when the stack holds no modifiers.
bool SplashStackUsesSlot(const UVModifierStack& stack) { return stack.count || stack.mode == 1; }

zev::UVTransformLayerDesc SplashLayerDesc(const UVModifierStack& stack) {
  return {stack.count, stack.mode == 1 ? 1u : 0u};
}

// Stage 5 lies behind the stages 0 to 4 that the main program binds itself. The main program asks
// for index 1 and the scene copy for index 2.
zev::ViewTextureCommand SplashViewTexture(const zev::RenderContext* context, uint8_t index) {
  zev::ViewTextureCommand command = {};
  command.mu32_Header = zev::DrawCommandStream::MakeHeader(zev::kCmdViewTexture, sizeof command, false);
  command.mu8_Stage = 5;
  command.mu8_Index = index;
  command.mp_Sampler = zev::InternalSampler(context, 1);
  return command;
}

}  // namespace

FlumbitsSplash::FlumbitsSplash() { ResetParameters(); }

// Sets plain values only. Curve pointers are left as they are and nothing is released, so
// references have to be dropped through Destroy first.
void FlumbitsSplash::ResetParameters() {
  m_Time = 0.0f;
  m_TimeWrap = 1.0f;
  m_Flags = 0xC;
  m_LastFrame = 0;
  m_BlendKind = 1;
  m_SpriteLighting = 0;
  for (zev::TextureRecord& r : m_Records) r.Reset();
  // Has to follow the loop, which resets this record too. The value ends up in the last pixel
  // register, beside m_Refraction.
  m_Records[kRefractionMap2].values[3] = 0.5f;
  // The first two entries are constants and the last two are rates that AnimationValue multiplies
  // by time, so the zeros mean no movement.
  static constexpr float kPairValues[4] = {0.5f, 1.0f, 0.0f, 0.0f};
  for (uint32_t i = 0; i < 4; ++i) m_Curves[i].value = kPairValues[i];
  static constexpr float kPixel[6] = {0.0f, 1.0f, 1.0f, 0.5f, 0.0f, 1.0f};
  std::copy(kPixel, kPixel + 6, m_PixelParams);
  m_VertexParamA = m_VertexParamB = 1.0f;
  m_AnimRate = 1.0f;
  m_AnimFramesPerLine = 16.0f;
  m_AnimLines = 1.0f;
  m_HasDepthPrograms = m_UV2Details = m_HasRefraction = m_HasNoise = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    m_NoiseAmount[i] = 0.0f;
    m_NoiseParamsB[i] = m_NoiseParamsC[i] = 1.0f;
  }
  m_Refraction = 1.0f;
  m_RefractOnly = m_RefractMask = 0;
  for (UVModifierStack* stack : {&m_ColorUV, &m_RefractionUV, &m_RefractionUV2}) {
    stack->Clear();
    stack->Init();
  }
}

void FlumbitsSplash::Reset() {
  ResetParameters();
  ResetPrograms();
}

// The flag governs only the textures; curve references and the modifier stacks are given up in
// either case.
void FlumbitsSplash::Destroy(bool releaseTextures) {
  if (releaseTextures)
    for (zev::TextureRecord& r : m_Records) zev::ReleaseTexture(mp_TextureSource, &r.texture);
  for (CurvePair& pair : m_Curves) ColorCurve::Release(&pair.curve);
  m_ColorUV.Clear();
  m_RefractionUV.Clear();
  m_RefractionUV2.Clear();
  Material::Destroy(releaseTextures);
}

void FlumbitsSplash::Prepare() {
  for (const zev::TextureRecord& r : m_Records)
    if (r.texture) zev::RegisterTexture(mp_TextureSource, r.texture);
}

void FlumbitsSplash::CollectResources(MaterialResourceList* list) const {
  for (const zev::TextureRecord& r : m_Records) list->Add(r.texture);
}

void FlumbitsSplash::Update(const zev::FrameClock& frameClock) {
  m_Time = 0.0f;
  m_ColorUV.Update(frameClock.step, static_cast<int32_t>(frameClock.number));
}

// The source must really be a FlumbitsSplash, because the cast is unchecked. The base gets false
// for the references, since the records are not copied yet at that point; they are counted further
// down. If the base refuses, none of the members below change.
uint32_t FlumbitsSplash::CopyFrom(const Material& source, bool addReferences) {
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const FlumbitsSplash&>(source);
  // The old curves have to go before the loop below overwrites the only pointers to them.
  for (CurvePair& pair : m_Curves) ColorCurve::Release(&pair.curve);
  m_Time = o.m_Time;
  m_TimeWrap = o.m_TimeWrap;
  m_Flags = o.m_Flags;
  m_LastFrame = o.m_LastFrame;
  m_BlendKind = o.m_BlendKind;
  m_SpriteLighting = o.m_SpriteLighting;
  for (uint32_t i = 0; i < kRecordCount; ++i) m_Records[i] = o.m_Records[i];
  for (uint32_t i = 0; i < 4; ++i) {
    m_Curves[i] = o.m_Curves[i];
    // The pair was copied with its raw pointer, so this object needs a reference of its own;
    // Destroy releases one per pair.
    if (m_Curves[i].curve && loa::g_pInterface) loa::g_pInterface->AddRef(m_Curves[i].curve);
  }
  std::copy(o.m_PixelParams, o.m_PixelParams + 6, m_PixelParams);
  m_VertexParamA = o.m_VertexParamA;
  m_VertexParamB = o.m_VertexParamB;
  m_AnimRate = o.m_AnimRate;
  m_AnimFramesPerLine = o.m_AnimFramesPerLine;
  m_AnimLines = o.m_AnimLines;
  m_HasDepthPrograms = o.m_HasDepthPrograms;
  m_UV2Details = o.m_UV2Details;
  m_HasRefraction = o.m_HasRefraction;
  std::copy(o.m_NoiseAmount, o.m_NoiseAmount + 3, m_NoiseAmount);
  std::copy(o.m_NoiseParamsB, o.m_NoiseParamsB + 3, m_NoiseParamsB);
  std::copy(o.m_NoiseParamsC, o.m_NoiseParamsC + 3, m_NoiseParamsC);
  m_HasNoise = o.m_HasNoise;
  m_Refraction = o.m_Refraction;
  m_RefractOnly = o.m_RefractOnly;
  m_RefractMask = o.m_RefractMask;
  // Only now do the records hold the source's textures, so counting references earlier would count
  // the wrong ones.
  if (addReferences) AddResourceReferences();
  InvalidatePrograms();
  m_ColorUV.CopyFrom(o.m_ColorUV);
  m_RefractionUV.CopyFrom(o.m_RefractionUV);
  m_RefractionUV2.CopyFrom(o.m_RefractionUV2);
  return 1;
}

// ---- animation

float FlumbitsSplash::AnimationValue(uint32_t i, float t) const {
  // A usable curve overrides the stored value. Without one, pairs 0 and 1 are constants while
  // pairs 2 and 3 grow with time: a value of 0.5 at t = 4 gives 0.5 for pair 1 but 2.0 for pair 2.
  const CurvePair& pair = m_Curves[i];
  if (SplashCurveUsable(pair.curve)) return FloatCurve::Evaluate(pair.curve, t);
  return i < 2 ? pair.value : pair.value * t;
}

// With particle time there is no single time to evaluate at, so the register stays zero and
// FillVertexBlock supplies the curves as line segments instead.
void FlumbitsSplash::CurveConstant(float out[4]) const {
  if (m_Flags & kFlagParticleTime) {
    std::fill(out, out + 4, 0.0f);
    return;
  }
  for (uint32_t i = 0; i < 4; ++i) out[i] = AnimationValue(i, m_Time);
}

// Turns a curve into four straight pieces, each as slope and offset, plus the three times where
// one piece gives way to the next. Keys (0, 0), (0.5, 1), (1, 0) with a range of 0 to 2 give
// slopes 4, -4, 0, 0, offsets 0, 4, 0, 0 and borders 0.5, 1, 1. At time 0.75 the second piece
// yields -4 * 0.75 + 4 = 1.
void FlumbitsSplash::CurveSegments(uint32_t i, float out[3][4]) const {
  const CurvePair& pair = m_Curves[i];
  float x[5], y[5];
  if (SplashCurveUsable(pair.curve)) {
    const ColorCurve* curve = pair.curve;
    const float low = curve->mf32_ValueMin, high = curve->mf32_ValueMax;
    for (uint32_t k = 0; k < 5; ++k) {
      // Short curves repeat their last key to fill five points; keys after the fifth are ignored.
      const ColorCurveKey& key = curve->mp_Keys[std::min<uint32_t>(k, curve->mu32_KeyCount - 1)];
      x[k] = key.mf32_Time;
      // Key values are fractions of the curve's range: 0.25 in a range of 2 to 6 is 3.
      y[k] = low + key.mf32_Value * (high - low);
    }
  } else {
    // Five points at equal height give slope 0 and an offset equal to the value, so the shader
    // needs no separate case for a pair without a curve.
    for (uint32_t k = 0; k < 5; ++k) {
      x[k] = 0.25f * static_cast<float>(k);
      y[k] = pair.value;
    }
  }
  for (uint32_t k = 0; k < 4; ++k) {
    const float dx = x[k + 1] - x[k];
    // Repeated keys share one time, and the zero slope avoids dividing by that zero distance. The
    // offset then is simply the key's value.
    const float slope = std::fabs(dx) <= 1e-7f ? 0.0f : (y[k + 1] - y[k]) / dx;
    out[0][k] = slope;
    out[1][k] = y[k] - x[k] * slope;
  }
  out[2][0] = x[1];
  out[2][1] = x[2];
  out[2][2] = x[3];
  out[2][3] = 0.0f;
}

// R takes the shader's register number and finds its row in the block. Rows whose feature is off
// stay zero from the first loop. This has to run before SharedSetup, which passes the block to
// each program.
void FlumbitsSplash::FillVertexBlock() {
  for (auto& reg : m_VertexBlock) std::fill(reg, reg + 4, 0.0f);
  auto R = [this](uint32_t c) { return m_VertexBlock[c - kFirstVertexRegister]; };
  CurveConstant(R(17));
  const float frames = m_AnimFramesPerLine, lines = m_AnimLines;
  if (m_Flags & kFlagFlipBook) {
    // With 16 frames per line and 4 lines, c18 starts with 64 and 0.0625, and c22 holds 4, 0.25
    // and 0.015625. The reciprocals require both counts to be nonzero.
    float* c18 = R(18);
    c18[0] = frames * lines;
    c18[1] = 1.0f / frames;
    // The same period, with the same fallback of 256, is used by WriteCurveConstant to wrap
    // m_Time; the two have to stay equal.
    c18[2] = (m_Flags & kFlagWrap) ? m_TimeWrap : 256.0f;
    c18[3] = m_AnimRate;
    float* c22 = R(22);
    c22[0] = lines;
    c22[1] = 1.0f / lines;
    c22[2] = 1.0f / (frames * lines);
  }
  if (HasNoiseAmount()) {
    for (uint32_t i = 0; i < 3; ++i) {
      R(19)[i] = m_NoiseParamsC[i];
      R(20)[i] = m_NoiseAmount[i];
      // The factor is 1 / (2 pi), which turns radians into whole turns: 6.2832 becomes about 1.
      R(21)[i] = m_NoiseParamsB[i] * 0.15915494f;
    }
    R(20)[3] = (m_Flags & kFlagNoiseW0) ? 0.0f : -100000.0f;
    R(21)[3] = (m_Flags & kFlagNoiseW1) ? 1.0f : 0.0f;
  }
  R(23)[0] = 1.0f / m_VertexParamA;
  // The maximum keeps this register at -1 or below: 0.25 gives -1 and 3 gives -3.
  R(23)[1] = -std::max(m_VertexParamB, 1.0f);
  // Each pair fills three registers, so pair 0 starts at c24 and pair 3 ends at c35.
  if (m_Flags & kFlagParticleTime)
    for (uint32_t i = 0; i < 4; ++i) CurveSegments(i, reinterpret_cast<float(*)[4]>(R(24 + 3 * i)));
}

// Refraction needs blend kind 1 or 3, a positive strength and a first map in use. The second map
// is optional and does not count here.
bool FlumbitsSplash::RefractionCondition() const {
  return (m_BlendKind == 1 || m_BlendKind == 3) && m_Refraction > 0.0f && m_Records[kRefractionMap].Used();
}

// ---- programs

void FlumbitsSplash::SharedSetup(const zev::RenderContext* context, zev::DrawMaterial* program, uint32_t registers) {
  // The part common to the main, depth, shadow and copy programs. It reads m_VertexBlock and
  // m_HasNoise, so both must be up to date before the call.
  const uint64_t* d = g_FlumbitsSplashTemplate.defines;
  const zev::TextureRecord& colour = m_Records[kColorMap];
  zev::BindStage(program, 0,
                 colour.Used() ? colour.texture : zev::InternalTexture(context, zev::InternalResources::kWhite));
  zev::ApplyLayerUVModifiers(program, m_ColorUV, 0);
  // A program without transform layers may have no block. The active flag has to be refreshed
  // after the modifiers were applied, or IsActive would answer for the earlier state.
  if (zev::UVTransformBlock* block = program->UVBlock()) {
    block->UpdateActiveFlag();
    if (block->IsActive()) zev::AddDefines(program, d[SplashT::kUVTransform], 0);
  }
  program->SetVertexConstants(kFirstVertexRegister, &m_VertexBlock[0][0], registers);
  // These are the two masks AddDefines takes. Some features enter only one of them, and the flip
  // book settings enter both.
  uint64_t first = 0, second = 0;
  if (m_Flags & kFlagParticleTime) first |= d[SplashT::kParticleTime];
  if (m_Flags & kFlagAlphaTest) second |= d[SplashT::kAlphaTest];
  if (m_Flags & kFlagNoVertexRgb) first |= d[SplashT::kDontUseVertexColorRgb];
  if (m_SpriteLighting == 1) {
    first |= d[SplashT::kSpriteLightingHalfNormal];
    second |= d[SplashT::kSpriteLightingHalfNormal];
  } else if (m_SpriteLighting == 2) {
    first |= d[SplashT::kSpriteLightingNoNormal];
    // Mode 2 sets the half normal define as well, but only in the second mask.
    second |= d[SplashT::kSpriteLightingNoNormal] | d[SplashT::kSpriteLightingHalfNormal];
  }
  // Adding i to kGeomNoiseX relies on the X, Y and Z defines being neighbours in that order.
  // Amounts of 0, 0.2, 0 switch on the Y define alone.
  if (m_HasNoise)
    for (uint32_t i = 0; i < 3; ++i)
      if (m_NoiseAmount[i] != 0.0f) first |= d[SplashT::kGeomNoiseX + i];
  if (m_Flags & kFlagFlipBook) {
    uint64_t both = d[SplashT::kAnimatedTexture];
    if (m_Flags & kFlagFlipBookBlend) both |= d[SplashT::kAnimatedBlend];
    if (m_AnimLines != 1.0f) both |= d[SplashT::kAnimatedLines];
    first |= both;
    second |= both;
  }
  zev::AddDefines(program, first, second);
  program->mu8_Effect = g_FlumbitsSplashTemplate.effect;
  PrepareMaterialRecord(program);
}

// The order matters: the refraction decision fixes the layer count, and the vertex block and noise
// flag must be ready before the first SharedSetup. Without a main program the build stops early
// and is not stamped; a failed depth, shadow or copy program does not stop it.
void FlumbitsSplash::BuildPrograms(zev::RenderContext* context) {
  const FlumbitsSplashTemplate& t = g_FlumbitsSplashTemplate;
  const uint64_t* d = t.defines;
  // Cached so that the later steps and GetPrograms follow what was built, even if a parameter
  // changes afterwards.
  m_HasRefraction = RefractionCondition() ? 1 : 0;
  const bool second2 = m_Records[kRefractionMap2].texture != nullptr;
  const zev::UVTransformLayerDesc descs[3] = {SplashLayerDesc(m_ColorUV), SplashLayerDesc(m_RefractionUV),
                                              SplashLayerDesc(m_RefractionUV2)};
  const uint32_t baseLayers = SplashStackUsesSlot(m_ColorUV) ? 1 : 0;
  // Refraction stacks sit at fixed layers 1 and 2, so layer 0 is counted even when the colour
  // stack is empty. An empty colour stack gives 0 layers without refraction, 2 with one map and 3
  // with two.
  const uint32_t layers = m_HasRefraction ? (second2 ? 3 : 2) : baseLayers;
  FillVertexBlock();
  m_HasNoise = HasNoiseAmount() ? 1 : 0;
  const uint32_t registers = BlockRegisters();

  // The size in bytes is reserved before any command is added. It includes the view texture
  // command whether or not refraction will add it, so a new command here needs its size added.
  constexpr uint32_t kMainCommands = 8 + sizeof(zev::ViewTextureCommand) + 8;
  zev::DrawMaterial* program =
      zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[kMain], 6, registers, 4, 0, 0, layers, descs, kMainCommands);
  StoreProgram(kMain, program);
  if (!program) return;
  SharedSetup(context, program, registers);
  uint64_t first = 0, second = 0;
  if (m_Flags & kFlagNearFade) first |= d[SplashT::kNearFade];
  if (m_Flags & kFlagAngularFade) first |= d[SplashT::kAngularFade];
  zev::AddInstanceCommand(program, kInstanceRegister);
  if (m_HasRefraction) {
    zev::ApplyLayerUVModifiers(program, m_RefractionUV, 1);
    if (second2) zev::ApplyLayerUVModifiers(program, m_RefractionUV2, 2);
    // SharedSetup tested the block with only the colour layer applied. A refraction stack can be
    // what makes it active, so the test is repeated.
    if (zev::UVTransformBlock* block = program->UVBlock()) {
      block->UpdateActiveFlag();
      if (block->IsActive()) first |= d[SplashT::kUVTransform];
    }
  }
  if (m_UV2Details) first |= d[SplashT::kUV2Details];
  const zev::TextureRecord& normal = m_Records[kNormalMap];
  // The normal map counts only for lit materials or blend kind 0. Blend kind 1 without diffuse or
  // specular lighting gets the default map, which keeps stage 1 bound.
  if (normal.Used() && ((m_Flags & (kFlagDiffuseLighting | kFlagSpecularLighting)) || m_BlendKind == 0)) {
    zev::BindStage(program, 1, normal.texture);
    if (normal.texture->m_format == 32) second |= d[SplashT::kNormalMapBC5];
    first |= d[SplashT::kBumpTexture];
    second |= d[SplashT::kBumpTexture];
  } else {
    zev::BindStage(program, 1, zev::InternalTexture(context, zev::InternalResources::kDefaultNormalMap));
  }
  if (m_Records[kEncodedMap].Used()) {
    zev::BindStage(program, 2, m_Records[kEncodedMap].texture);
    second |= d[SplashT::kEncoded];
  }
  // Blend kind 0 writes to the G-buffer. The other kinds are drawn forward, and only they receive
  // the fog, lighting and transparency settings below.
  if (m_BlendKind == 0) {
    program->mu8_Technique = t.techniques[SplashT::kGBuffer];
    zev::SetBlendEntry(context, program, 0);
  } else {
    zev::RestrictFogAndSmog(context, program, m_Flags & kFlagSmog, m_Flags & kFlagFog);
    uint64_t both = d[SplashT::kAlphaBlend];
    if (m_Flags & kFlagDiffuseLighting) both |= d[SplashT::kDiffuseLighting];
    if (m_Flags & kFlagSpecularLighting) both |= d[SplashT::kSpecularLighting];
    if (!(m_Flags & kFlagBoxEnv)) zev::RemoveBoxEnvironment(context, program);
    if (m_Flags & kFlagLightingToAlpha) both |= d[SplashT::kLightingToAlpha];
    if (m_Flags & kFlagInstanceColor) both |= d[SplashT::kInstanceColor];
    if (m_Flags & kFlagDepthTransparency) both |= d[SplashT::kDepthTransparency];
    if (!(m_Flags & (kFlagDiffuseLighting | kFlagSpecularLighting)))
      zev::RemoveFromFilter(program, 1, zev::GlobalDefine(context, zev::kDefineSh));
    first |= both;
    second |= both;
    program->mu8_Technique =
        t.techniques[m_HasRefraction && m_RefractOnly ? SplashT::kOnlyRefract : SplashT::kForward];
    // With refraction the blend entry is the same as for kind 0, so kind 3 reaches the program
    // only as a define.
    if (m_HasRefraction) {
      zev::SetBlendEntry(context, program, 0);
      if (m_BlendKind == 3) second |= d[SplashT::kRefractionAddAlpha];
      if (m_RefractMask) second |= d[SplashT::kRefractionMask];
    } else {
      zev::SetBlendEntry(context, program, zev::EffectBlendEntry(m_BlendKind, 1));
    }
  }
  const bool blended = m_BlendKind != 0;
  // The first row scales by blend kind: a first parameter of 0.5 becomes 2.0 when blended and
  // stays 0.5 otherwise, while a second one of 1.0 stays 1.0 or becomes 0.01. Parameters 3 and 2
  // are stored in swapped order. The reset values, blended, give 0, 1, 0.5, 0.25.
  const float pixel[4][4] = {
      {m_PixelParams[0] * (blended ? 4.0f : 1.0f), m_PixelParams[1] * (blended ? 1.0f : 0.01f), m_PixelParams[3],
       m_PixelParams[2] * 0.25f},
      {1.0f / m_AnimFramesPerLine, -1.0f, m_PixelParams[4], m_PixelParams[5]},
      {Color()[0], Color()[1], Color()[2], Color()[3]},
      {m_Records[kRefractionMap2].values[3], m_Refraction, 0.0f, 0.0f}};
  program->SetPixelConstants(kFirstPixelRegister, &pixel[0][0], 4);
  if (m_HasRefraction) {
    first |= d[SplashT::kRefraction1];
    second |= d[SplashT::kRefraction1];
    zev::BindStage(program, 3, m_Records[kRefractionMap].texture);
    if (second2) {
      first |= d[SplashT::kRefraction2];
      second |= d[SplashT::kRefraction2];
      zev::BindStage(program, 4, m_Records[kRefractionMap2].texture);
    } else {
      // With a single map, white fills stage 4 so that it does not depend on an earlier draw.
      zev::BindStage(program, 4, zev::InternalTexture(context, zev::InternalResources::kWhite));
    }
    const zev::ViewTextureCommand backBuffer = SplashViewTexture(context, 1);
    program->AddCommand(&backBuffer);
  }
  zev::AddDefines(program, first, second);
  // Has to follow AddDefines, which would otherwise put these bits back. It also clears what
  // SharedSetup and the lighting branch may have set.
  if (m_HasRefraction && m_RefractOnly) {
    const uint64_t unlit = d[SplashT::kSpecularLighting] | d[SplashT::kDiffuseLighting] | d[SplashT::kEncoded] |
                           d[SplashT::kBumpTexture];
    program->mu64_VertexDefines &= ~unlit;
    program->mu64_PixelDefines &= ~unlit;
  }
  program->Finish();

  // Alpha test and noise change which pixels the geometry covers, so these materials get depth and
  // shadow programs of their own. ComputeRenderFlags repeats this condition and must change along
  // with it.
  m_HasDepthPrograms = m_BlendKind == 0 && ((m_Flags & kFlagAlphaTest) || HasNoiseAmount()) ? 1 : 0;
  if (m_HasDepthPrograms) {
    // These two carry at most the colour layer, as refraction cannot occur with blend kind 0. If
    // one is not acquired the other is still built, but GetPrograms hands them out only as a pair.
    for (uint32_t index : {kDepth, kShadow}) {
      zev::DrawMaterial* depth =
          zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[index], 1, registers, 0, 0, 0, baseLayers, descs, 8);
      StoreProgram(index, depth);
      if (!depth) continue;
      SharedSetup(context, depth, registers);
      if (index == kShadow) zev::AddBoth(depth, d[SplashT::kShadowMap]);
      depth->mu8_Technique = t.techniques[SplashT::kZOnly];
      depth->Finish();
    }
  }
  if (m_HasRefraction) {
    // Room for the two target commands, the two depth state commands and the view texture command
    // added below; it must grow with them.
    constexpr uint32_t kCopyCommands = 2 * 8 + 2 * sizeof(zev::DepthStencilCommand) + sizeof(zev::ViewTextureCommand) + 8;
    zev::DrawMaterial* copy =
        zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[kCopy], 2, registers, 0, 0, 0, baseLayers, descs, kCopyCommands);
    StoreProgram(kCopy, copy);
    if (copy) {
      // Draw into the half of the target set that holds the scene copy, then
      // back to half 0; the depth state is switched for the draw alone.
      const zev::RegisterCommand half = {zev::DrawCommandStream::MakeHeader(zev::kCmdRenderTargetSet, 8, false), 1, {}};
      const zev::RegisterCommand halfBack = {zev::DrawCommandStream::MakeHeader(zev::kCmdRenderTargetSet, 8, true), 0,
                                             {}};
      RenderStateTables* tables = context ? context->GetStateTables() : nullptr;
      zev::DepthStencilCommand depthState = {};
      depthState.mu32_Header =
          zev::DrawCommandStream::MakeHeader(zev::kCmdDepthStencil, sizeof(zev::DepthStencilCommand), false);
      depthState.mp_State = tables ? tables->GetDepthStencilStateByIndex(4, 0) : nullptr;
      zev::DepthStencilCommand depthBack = {};
      depthBack.mu32_Header =
          zev::DrawCommandStream::MakeHeader(zev::kCmdDepthStencil, sizeof(zev::DepthStencilCommand), true);
      copy->AddCommand(&half);
      copy->AddCommand(&halfBack);
      copy->AddCommand(&depthState);
      copy->AddCommand(&depthBack);
      zev::SetBlendEntry(context, copy, 0);
      SharedSetup(context, copy, registers);
      const zev::ViewTextureCommand colour = SplashViewTexture(context, 2);
      copy->AddCommand(&colour);
      copy->mu8_Technique = t.techniques[SplashT::kBackBufferCopy];
      copy->Finish();
    }
  }
  StampPrograms();
}

// Works from the parameters and not from the flags cached by BuildPrograms, so the result does not
// depend on a build having happened.
uint32_t FlumbitsSplash::ComputeRenderFlags() {
  uint32_t flags;
  if (m_BlendKind == 0) {
    flags = 0x60;
    if ((m_Flags & kFlagAlphaTest) || HasNoiseAmount()) flags |= 0x10000001;
  } else {
    flags = (m_Flags & kFlagDiffuseLighting) ? 0x20000008u : 0x8u;
    if (m_Flags & kFlagAlphaTest) flags |= 0x1;
  }
  if (RefractionCondition()) flags |= 0x4000000;
  const bool curves = m_Curves[0].curve || m_Curves[1].curve || m_Curves[2].curve || m_Curves[3].curve;
  // Set only if the material's own clock drives at least one curve. With particle time the
  // register stays zero, so the clock has no effect on it.
  if ((m_Flags & kFlagClock) && !(m_Flags & kFlagParticleTime) && curves) flags |= 0x800000;
  renderFlags = flags;
  return flags;
}

// Counts by the cached flags, so GetPrograms may return fewer if an extra program could not be
// acquired. A build never chooses both extras, which makes 3 the largest count.
uint32_t FlumbitsSplash::HasPrograms() const {
  if (!programs[kMain]) return 0;
  return 1 + (m_HasDepthPrograms ? 2 : 0) + (m_HasRefraction ? 1 : 0);
}

// Both arrays need room for three entries. The scene copy goes first because the main program
// refracts what it wrote.
uint32_t FlumbitsSplash::GetPrograms(const zev::FrameClock& frameClock, zev::DrawMaterial** outPrograms,
                                     uint32_t* outFlags) {
  EnsurePrograms(frameClock);
  uint32_t n = 0;
  if (!programs[kMain]) return 0;
  if (m_HasRefraction && programs[kCopy]) {
    outPrograms[n] = programs[kCopy];
    outFlags[n++] = renderFlags & ~0x62u;
  }
  outPrograms[n] = programs[kMain];
  // The masks split the passes among the programs. Flags of 0x10000061 leave 0x10000041 for main,
  // 0x10000021 for depth and 0x10000001 for shadow, so bit 0x40 stays with main and bit 0x20 with
  // depth.
  outFlags[n++] = m_HasDepthPrograms ? renderFlags & ~0x22u : renderFlags;
  if (m_HasDepthPrograms && programs[kDepth] && programs[kShadow]) {
    outPrograms[n] = programs[kDepth];
    outFlags[n++] = renderFlags & ~0x4Au;
    outPrograms[n] = programs[kShadow];
    outFlags[n++] = renderFlags & ~0x68u;
  }
  return n;
}

void FlumbitsSplash::WriteCurveConstant(float step) {
  if (m_Flags & kFlagParticleTime) {
    std::fill(m_VertexBlock[0], m_VertexBlock[0] + 4, 0.0f);
    return;
  }
  // A disabled material keeps its time but still writes the register, so its look freezes at the
  // current values.
  if (!(flags & kFlagDisabled)) {
    if (m_Flags & kFlagClock) m_Time += step;
    // A period that is not positive would never end the wrap: no wrap then.
    const float period = (m_Flags & kFlagWrap) ? m_TimeWrap : 256.0f;
    if (period > 0.0f && m_Time > period) {
      // The remainder of repeated subtraction, without a loop that a huge
      // clock would never leave.
      const float r = std::fmod(m_Time, period);
      // Subtracting until the time no longer exceeds the period ends on the period itself, not on
      // zero. With a period of 2, a time of 5 becomes 1 and a time of 6 becomes 2.
      m_Time = r == 0.0f ? period : r;
    }
  }
  CurveConstant(m_VertexBlock[0]);
}

uint32_t FlumbitsSplash::EnsurePrograms(const zev::FrameClock& frameClock) {
  const uint32_t frame = frameClock.number;
  // Several callers may ask within one frame, and without this test each would advance m_Time
  // again. A missing main program gets past it, so the build can be tried once more.
  if (frame == m_LastFrame && programs[kMain]) return 1;
  // Comes before the register is written: a rebuild fills the block with the previous time, and
  // the new programs then receive the advanced one.
  const uint32_t result = Material::EnsurePrograms(frameClock);
  m_LastFrame = frame;
  WriteCurveConstant(frameClock.step);
  if (programs[kMain]) programs[kMain]->WriteVertexConstants(0, m_VertexBlock[0], 1);
  if (m_HasDepthPrograms) {
    if (programs[kDepth]) programs[kDepth]->WriteVertexConstants(0, m_VertexBlock[0], 1);
    if (programs[kShadow]) programs[kShadow]->WriteVertexConstants(0, m_VertexBlock[0], 1);
  }
  return result;
}

// A null texture tells the caller that there is no alpha test, and the other fields are then left
// untouched. Otherwise the reference is pair 0 at the current time, so it can be animated.
void FlumbitsSplash::GetAlphaTestInfo(AlphaTestInfo* info) {
  if (!(m_Flags & kFlagAlphaTest) || !m_Records[kColorMap].Used()) {
    info->texture = nullptr;
    return;
  }
  info->texture = m_Records[kColorMap].texture;
  info->layer = 0;
  info->reference = AnimationValue(0, m_Time);
  info->flag |= 1;
}

// ---- parameters

float FlumbitsSplash::GetFloatParam(uint32_t id) {
  if (id == 28) return m_Time;
  // Returns the evaluated value, not the stored one. After setting id 31 to 0.5, reading it at
  // time 4 without a curve gives 2.0.
  if (id >= 29 && id <= 32) return AnimationValue(id - 29, m_Time);
  if (id == 0x10006) return Color()[3];
  if (id >= 7 && id <= 27) {
    // Stays -1 when the stack does not supply a value for this id.
    float value = -1.0f;
    m_ColorUV.GetFloat(id, &value);
    return value;
  }
  return Material::GetFloatParam(id);
}

uint32_t FlumbitsSplash::SetFloatParam(uint32_t id, float value) {
  if (id == 28) {
    m_Time = value;
    return 1;
  }
  if (id >= 29 && id <= 32) {
    // Sets the fallback only: as long as the pair has a usable curve, the new value does not show
    // in AnimationValue.
    m_Curves[id - 29].value = value;
    return 1;
  }
  if (id == 0x10006) {
    Color()[3] = value;
    return 1;
  }
  if (id >= 7 && id <= 27) return m_ColorUV.SetFloat(id, value);
  return Material::SetFloatParam(id, value);
}

uint32_t FlumbitsSplash::SetVector3Param(uint32_t id, float x, float y, float z, float w) {
  // Both ids name the colour, and w is stored as its fourth component, which id 0x10006 reaches on
  // its own.
  if (id != 1 && id != 0x10000) return Material::SetVector3Param(id, x, y, z, w);
  Color()[0] = x;
  Color()[1] = y;
  Color()[2] = z;
  Color()[3] = w;
  return 1;
}

// ---- stored form

bool FlumbitsSplash::Load(StreamReader& reader) {
  // Fields must be read in exactly this order. Those an older version lacks keep the material's
  // present value, and because members are written only after the last check, a failed read leaves
  // the material as it was.
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  uint32_t flags = in.U32("flags");
  if (version < 17) flags |= kFlagSmog | kFlagFog;
  // Version 6 stores two records, version 12 three and version 13 five. The remaining records keep
  // their current values and request no texture.
  const uint32_t recordCount = version < 7 ? 2 : version < 13 ? 3 : 5;
  zev::TextureRecord records[kRecordCount];
  for (uint32_t i = 0; i < kRecordCount; ++i) records[i] = m_Records[i];
  big::Key keys[kRecordCount] = {};
  for (uint32_t i = 0; i < recordCount; ++i) {
    keys[i] = in.U32("texture");
    for (uint32_t k = 0; k < 4; ++k) records[i].values[k] = in.F32("textureValues");
    records[i].on = in.U32("textureOn");
  }
  big::Key curveKeys[4] = {};
  float pairValues[4];
  for (uint32_t i = 0; i < 4; ++i) pairValues[i] = m_Curves[i].value;
  if (version >= 1) {
    for (uint32_t i = 0; i < 4; ++i) {
      curveKeys[i] = in.U32("curve");
      pairValues[i] = in.F32("curveValue");
    }
  }
  const uint32_t blendKind = in.U32("blendKind");
  uint32_t spriteLighting = m_SpriteLighting;
  if (version >= 18) spriteLighting = in.U32("spriteLighting");
  float wrap = m_TimeWrap;
  if (version >= 2) {
    wrap = in.F32("timeWrap");
    // These four stored bytes are not used, but they have to be passed over to keep the following
    // reads aligned with the stream.
    in.Skip(4);
  }
  float pixel[6];
  std::copy(m_PixelParams, m_PixelParams + 6, pixel);
  if (version >= 3) pixel[5] = in.F32("pixelParamF");
  if (version >= 4) {
    pixel[0] = in.F32("pixelParamA");
    pixel[1] = in.F32("pixelParamB");
    pixel[4] = in.F32("pixelParamE");
  }
  float rate = m_AnimRate, frames = m_AnimFramesPerLine, lines = m_AnimLines;
  if (version >= 5) {
    rate = in.F32("animRate");
    frames = in.F32("animFramesPerLine");
  }
  if (version >= 11) lines = in.F32("animLines");
  // The stacks are read into scratch ones and taken only when everything
  // was read.
  UVModifierStack colourUV, refractionUV, refractionUV2;
  colourUV.Init();
  refractionUV.Init();
  refractionUV2.Init();
  // The stacks read from the same stream directly, not through the settings reader, so its state
  // is checked before each handover.
  bool ok = in.Ok();
  if (ok && version >= 6) ok = colourUV.Load(reader);
  // Applied after the stored value was read, so for unlit blended materials before version 8 it
  // replaces that value.
  if (version < 8 && blendKind != 0 && !(flags & kFlagDiffuseLighting)) pixel[4] = 1.0f;
  if (ok && version >= 9) {
    pixel[2] = in.F32("pixelParamC");
    pixel[3] = in.F32("pixelParamD");
  }
  float noise[3][3];
  for (uint32_t i = 0; i < 3; ++i) {
    noise[0][i] = m_NoiseAmount[i];
    noise[1][i] = m_NoiseParamsB[i];
    noise[2][i] = m_NoiseParamsC[i];
  }
  // Nine floats, row by row: the three amounts first, then the B values, then the C values.
  if (ok && version >= 10)
    for (auto& row : noise)
      for (float& f : row) f = in.F32("noise");
  float refraction = m_Refraction;
  uint32_t refractOnly = m_RefractOnly, refractMask = m_RefractMask;
  if (ok && version >= 13) {
    refraction = in.F32("refraction");
    ok = in.Ok() && refractionUV.Load(reader) && refractionUV2.Load(reader);
    if (ok && version >= 14) refractOnly = in.U32("refractOnly");
    if (ok && version >= 15) refractMask = in.U32("refractMask");
  }
  uint32_t uv2Details = m_UV2Details;
  if (ok && version >= 12) uv2Details = in.U32("uv2Details");
  float vertexA = m_VertexParamA, vertexB = m_VertexParamB;
  if (ok && version >= 16) {
    vertexA = in.F32("vertexParamA");
    vertexB = in.F32("vertexParamB");
  }
  if (!ok || !in.Ok()) return false;
  // Also takes back the smog and fog flags that were forced on above for versions before 17.
  if (blendKind == 0) flags &= ~(kFlagSmog | kFlagFog | kFlagDepthTransparency);
  m_Flags = flags;
  for (uint32_t i = 0; i < kRecordCount; ++i) {
    // The stream brings only values and the switch; the texture held so far stays until the
    // request below fills its slot.
    Texture* kept = m_Records[i].texture;
    m_Records[i] = records[i];
    m_Records[i].texture = kept;
  }
  for (uint32_t i = 0; i < 4; ++i) m_Curves[i].value = pairValues[i];
  m_BlendKind = blendKind;
  m_SpriteLighting = spriteLighting;
  m_TimeWrap = wrap;
  std::copy(pixel, pixel + 6, m_PixelParams);
  m_AnimRate = rate;
  m_AnimFramesPerLine = frames;
  m_AnimLines = lines;
  for (uint32_t i = 0; i < 3; ++i) {
    m_NoiseAmount[i] = noise[0][i];
    m_NoiseParamsB[i] = noise[1][i];
    m_NoiseParamsC[i] = noise[2][i];
  }
  m_Refraction = refraction;
  m_RefractOnly = refractOnly;
  m_RefractMask = refractMask;
  m_UV2Details = uv2Details;
  m_VertexParamA = vertexA;
  m_VertexParamB = vertexB;
  m_ColorUV.CopyFrom(colourUV);
  m_RefractionUV.CopyFrom(refractionUV);
  m_RefractionUV2.CopyFrom(refractionUV2);
  // Requests come after the records are stored, since that assignment would overwrite a pointer
  // already delivered. An invalid key leaves the present texture in place.
  for (uint32_t i = 0; i < recordCount; ++i)
    if (keys[i] != big::InvalidKey) zev::RequestTexture(mp_TextureSource, keys[i], &m_Records[i].texture);
  for (uint32_t i = 0; i < 4; ++i) in.DeferCurve(curveKeys[i], &m_Curves[i].curve);
  // The curve requests were only collected by the loop above, so this call has to come last.
  in.IssueRequests();
  return true;
}
