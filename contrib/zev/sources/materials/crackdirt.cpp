/*
 * Draws a blended decal by turning its parameters into one draw program, and owns the table of
 * blend states those programs use. The shared template must resolve its effect, defines and
 * techniques in InitShaders, which also fills the table, before BuildPrograms can pick from them.
 * Load fills the parameters and the UV modifier stack, Update advances the stack, and
 * BuildPrograms turns both into textures, constants, shader defines and a blend state. The render
 * path is consulted at build time, so the same parameters give different techniques and write
 * masks in the forward and deferred paths.
 */
#include "materials/crackdirt.h"

#include <new>

#include "core/base/internalresources.h"
#include "core/base/rendercontext.h"
#include "core/base/renderersettings.h"
#include "core/base/texture.h"
#include "device/drawcommands.h"
#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/shadermanager.h"
#include "device/uvtransform.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/drawhelpers.h"

CrackDirtTemplate g_CrackDirtTemplate;

namespace {

// The colour blend (operation, source, destination, class) of each set:
// alpha blended, multiplied, and unbiased albedo.
constexpr uint32_t kCrackSetBlends[CrackDirtTemplate::kBlendSets][4] = {{0, 4, 5, 0}, {0, 4, 1, 0}, {0, 0, 2, 2}};

constexpr uint8_t kCrackBC5Format = 32;
constexpr uint8_t kCrackDxt1Format = 9;

// Command record added to the program as raw bytes. Its two words make up the 8 bytes that
// BuildPrograms announces in the header, so a new field needs that size changed too.
struct CrackDirtStateRecord {
  uint32_t header;
  uint32_t value;
};

bool CrackUsed(const Texture* texture, uint32_t on) { return texture && on; }

// The fallback to white depends on the pointer alone. A texture that is set but has no
// m_gfxTexture leaves the stage without a binding, as does a missing white texture.
void CrackBindStage(zev::DrawMaterial* program, uint32_t stage, const Texture* texture, const Texture* white) {
  const Texture* bound = texture ? texture : white;
  if (bound && bound->m_gfxTexture) program->AddTexture(stage, bound->m_gfxTexture, bound->m_samplerState);
}

}  // namespace

// ---- template

void CrackDirtTemplate::Reset() {
  // The blend-state pointers are overwritten without being dropped, so a table that still holds
  // references has to go through Release first.
  MaterialTemplate::Reset();
  for (uint64_t& d : defines) d = 0;
  deferredTechnique = forwardTechnique = kTechniqueAbsent;
  for (auto& set : blendStates)
    for (zev::BlendState*& state : set) state = nullptr;
}

void CrackDirtTemplate::Release() {
  for (auto& set : blendStates)
    for (zev::BlendState*& state : set) zev::DropState(state);
}

void CrackDirtTemplate::InitShaders(const zev::ShaderManager* shaders) {
  if (!shaders) return;
  effect = shaders->FindEffect(GetEffectFile());
  // While the effect is pending nothing below runs: defines, techniques and blend states keep
  // their previous values until a later call finds the effect.
  if (effect == kEffectPending) return;
  // The order must match the Define enum, because the loop below stores the result for name i in
  // defines[i].
  static constexpr const char* kNames[kDefineCount] = {
      "USE_DIFFUSE",   "USE_SPECULAR",    "USE_BUMP", "USE_NORMALMAP_BC5", "USE_UV2DETAILS",
      "USE_UV_TRANSFORM", "UNBIAS_ALBEDO", "USE_MASK", "DXT1_DIFFUSE",      "USE_NOISE"};
  for (uint32_t i = 0; i < kDefineCount; ++i) defines[i] = shaders->FindDefine(effect, kNames[i]);
  deferredTechnique = shaders->FindTechnique(effect, "tech_CrackDirt_GM");
  forwardTechnique = shaders->FindTechnique(effect, "tech_CrackDirt_FW");
  BuildBlendStates(shaders->mp_Device);
}

// Bits 0, 1 and 2 of the pattern stand for colour, specular and bump, and bit 4 for the forward
// path. Pattern 7 gathers 0x700, 0x7 and 0x70, then 0x7000, giving 0x7777. Pattern 4, bump alone,
// gives 0x7 and then 0x700, so 0x707. The last step adds target 3 when the colour bit is set and
// target 2 when it is not, so no pattern yields an empty mask.
uint16_t CrackDirtTemplate::WriteMask(uint32_t j) {
  uint32_t m = 0;
  if (j & 1) m = (j & 8) ? 0x70 : 0x700;
  if (j & 4) m |= 0x7;
  if ((j & 2) && !(j & 8)) m |= 0x70;
  if (j & 16) m = (m & 0x7777) | 0x7;
  m |= (j & 1) ? 0x7000 : 0x700;
  return static_cast<uint16_t>(m);
}

void CrackDirtTemplate::BuildBlendStates(zev::GraphicsDevice* device) {
  // Drops the references of an earlier build before the loop overwrites the pointers; without this
  // a second InitShaders would lose them.
  Release();
  if (!device) return;
  for (uint32_t s = 0; s < kBlendSets; ++s) {
    for (uint32_t j = 0; j < kBlendPatterns; ++j) {
      zev::BlendStateDesc desc;
      desc.mu32_Word0 |= zev::BlendStateDesc::kEnableBits;
      desc.SetColorBlend(kCrackSetBlends[s][0], kCrackSetBlends[s][1], kCrackSetBlends[s][2], kCrackSetBlends[s][3]);
      desc.SetColorWriteMask(WriteMask(j));
      blendStates[s][j] = device->BlendStateFor(desc);
    }
  }
}

Material* CrackDirtTemplate::Create() const { return new (std::nothrow) CrackDirt; }

// ---- material

void CrackDirt::Reset() {
  // Texture pointers are forgotten here, not released; releasing them is the work of Destroy.
  p = CrackDirtParams();
  m_Stack.Clear();
  m_Stack.Init();
  mu32_DrawMode = 0;
  ResetPrograms();
}

void CrackDirt::Destroy(bool releaseTextures) {
  if (releaseTextures) {
    for (Texture** t : {&p.diffuseTexture, &p.maskTexture, &p.specularTexture, &p.bumpTexture, &p.noiseTexture})
      zev::ReleaseTexture(mp_TextureSource, t);
  }
  m_Stack.Clear();
  Material::Destroy(releaseTextures);
}

void CrackDirt::Prepare() {
  for (Texture* t : {p.diffuseTexture, p.maskTexture, p.specularTexture, p.bumpTexture, p.noiseTexture})
    if (t) zev::RegisterTexture(mp_TextureSource, t);
}

void CrackDirt::CollectResources(MaterialResourceList* list) const {
  for (Texture* t : {p.diffuseTexture, p.maskTexture, p.specularTexture, p.bumpTexture, p.noiseTexture}) list->Add(t);
}

uint32_t CrackDirt::ComputeRenderFlags() {
  // Without renderer settings the material counts as deferred. Exactly one of 0x400 and 0x200 is
  // set, depending on whether a diffuse texture is both present and switched on.
  const bool forward = mp_RendererSettings && mp_RendererSettings->mu32_RenderPath == 1;
  renderFlags = (forward ? 0x20000000u : 0u) | (p.diffuseTexture && p.diffuseOn ? 0x400u : 0x200u);
  return renderFlags;
}

void CrackDirt::GetBaseTexture(BaseTextureInfo* info) {
  // With no usable diffuse texture just the texture field is cleared; the other fields of info
  // keep what the caller had there.
  if (!p.diffuseTexture || !p.diffuseTexture->m_gfxTexture || !p.diffuseOn) {
    info->texture = nullptr;
    return;
  }
  *info = {0, p.diffuseTexture, 0};
}

void CrackDirt::GetTextureStages(uint8_t stages[8]) {
  // 0xFF marks an entry for which this material names no stage; entries 0, 2 and 4 are then filled
  // in.
  for (uint32_t i = 0; i < 8; ++i) stages[i] = 0xFF;
  stages[0] = kDiffuseStage;
  stages[2] = kBumpStage;
  stages[4] = kSpecularStage;
}

void CrackDirt::Update(const zev::FrameClock& frameClock) {
  const auto frame = static_cast<int32_t>(frameClock.number);
  m_Stack.Update(frameClock.step, frame);
}

uint32_t CrackDirt::CopyFrom(const Material& source, bool addReferences) {
  // The base copy is told to add no references, because p does not yet hold the source's textures.
  // They are added further down, once it does. The cast that follows requires the source to be a
  // CrackDirt.
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const CrackDirt&>(source);
  p = o.p;
  mu32_DrawMode = o.mu32_DrawMode;
  if (addReferences) AddResourceReferences();
  // Programs built so far describe the old parameters, so they are invalidated after the copy.
  InvalidatePrograms();
  m_Stack.CopyFrom(o.m_Stack);
  return 1;
}

float CrackDirt::GetFloatParam(uint32_t id) {
  // Both ids address the alpha of the diffuse colour. The setter changes just the parameter; the
  // value reaches the pixel constants when BuildPrograms next runs.
  if (id == 2 || id == 0x10006) return p.diffuseColour[3];
  return Material::GetFloatParam(id);
}

uint32_t CrackDirt::SetFloatParam(uint32_t id, float value) {
  if (id != 2 && id != 0x10006) return Material::SetFloatParam(id, value);
  p.diffuseColour[3] = value;
  return 1;
}

// For a squared distance x, x * out[0] + out[1] is 1 at the start and 0 at the end. With 30 and
// 50, h is -1/1600 = -0.000625 and out[1] is 1.5625: x = 900 gives 1, x = 2500 gives 0. Start is
// held 0.001 below the end, since equal values such as 50 and 50 would divide by zero.
void CrackDirt::FadeConstant(float start, float end, bool forward, float out[4]) {
  const float e = end;
  const float s = start < e - 0.001f ? start : e - 0.001f;
  const float h = -1.0f / (e * e - s * s);
  out[0] = h;
  out[1] = -(e * e) * h;
  out[2] = forward ? 1.0f : 0.0f;
  out[3] = 0.0f;
}

uint32_t CrackDirt::BlendSet(uint32_t blendMode) {
  if (blendMode == kBlendModeMultiplied) return 1;
  if (blendMode == kBlendModeUnbiased) return 2;
  return 0;
}

void CrackDirt::BuildPrograms(zev::RenderContext* context) {
  const CrackDirtTemplate& t = g_CrackDirtTemplate;
  const uint64_t* d = t.defines;
  const bool forward = context && context->GetSettings().mu32_RenderPath == 1;
  const zev::UVTransformLayerDesc desc = {m_Stack.count, m_Stack.mode == 1 ? 1u : 0u};
  // The UV transform layer is requested when the stack holds modifiers or its mode is 1; a plain
  // stack goes without one.
  const uint32_t slots = (m_Stack.count || m_Stack.mode == 1) ? 1 : 0;
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 6, 1, 3, 0, 0, slots, &desc, 16);
  // Stored before the null check, so that slot 0 reflects the result of Acquire even when it
  // fails.
  StoreProgram(0, program);
  if (!program) return;
  const CrackDirtStateRecord state = {zev::DrawCommandStream::MakeHeader(kStateRecordKind, 8, false),
                                      kStateRecordValue};
  program->AddCommand(&state);

  const bool diffuse = CrackUsed(p.diffuseTexture, p.diffuseOn);
  const bool specular = CrackUsed(p.specularTexture, p.specularOn);
  const bool bump = CrackUsed(p.bumpTexture, p.bumpOn);
  const bool mask = CrackUsed(p.maskTexture, p.maskOn);
  const bool noise = CrackUsed(p.noiseTexture, p.noiseOn);
  program->mu8_Effect = t.effect;
  program->mu8_Technique = forward ? t.forwardTechnique : t.deferredTechnique;

  const Texture* white =
      context ? context->GetInternalResources().mp_Textures[zev::InternalResources::kWhite] : nullptr;
  // A layer that is off or has no texture gets white, so its stage still has something to sample.
  CrackBindStage(program, kDiffuseStage, diffuse ? p.diffuseTexture : nullptr, white);
  CrackBindStage(program, kBumpStage, bump ? p.bumpTexture : nullptr, white);
  CrackBindStage(program, kSpecularStage, specular ? p.specularTexture : nullptr, white);
  CrackBindStage(program, kMaskStage, mask ? p.maskTexture : nullptr, white);
  CrackBindStage(program, kNoiseStage, noise ? p.noiseTexture : nullptr, white);
  uint64_t first = 0, second = 0;
  if (bump && p.bumpTexture->m_format == kCrackBC5Format) second |= d[CrackDirtTemplate::kNormalMapBC5];

  float pixel[3][4];
  for (uint32_t i = 0; i < 4; ++i) pixel[0][i] = p.diffuseColour[i] * p.diffuseMultiplier;
  // With specular but no diffuse texture, red and green of the first row become 1 while blue and
  // alpha keep the scaled tint: (0.5, 0.5, 0.5, 1) turns into (1, 1, 0.5, 1).
  if (specular && !diffuse) pixel[0][0] = pixel[0][1] = 1.0f;
  // The range is stored as centre and half width but uploaded as its two ends: the defaults 0.5
  // and 0.5 give 0 and 1.
  const float low = p.rangeCentre - p.rangeHalfWidth, high = p.rangeCentre + p.rangeHalfWidth;
  const float range[4] = {-1.0f, low, high, p.noiseA};
  const float noiseRow[4] = {p.noiseC, p.noiseB, -1.0f, p.valueD};
  for (uint32_t i = 0; i < 4; ++i) {
    pixel[1][i] = range[i];
    pixel[2][i] = noiseRow[i];
  }
  float fade[4];
  FadeConstant(p.fadeStart, p.fadeEnd, forward, fade);
  program->SetVertexConstants(kFadeRegister, fade, 1);
  program->SetPixelConstants(0, pixel[0], 3);

  if (diffuse) {
    second |= d[CrackDirtTemplate::kDiffuse];
    if (p.diffuseTexture->m_format == kCrackDxt1Format) second |= d[CrackDirtTemplate::kDxt1Diffuse];
  }
  if (specular) second |= d[CrackDirtTemplate::kSpecular];
  if (bump) second |= d[CrackDirtTemplate::kBump];
  if (mask) second |= d[CrackDirtTemplate::kMask];
  if (noise) second |= d[CrackDirtTemplate::kNoise];
  if (p.uv2DetailsOn) first |= d[CrackDirtTemplate::kUV2Details];
  // The mask define goes into the vertex set as well as the pixel set above, unlike the other
  // texture layers, whose defines are pixel ones.
  if (mask) first |= d[CrackDirtTemplate::kMask];
  // Fills the layer before UpdateActiveFlag runs below, as the flag decides whether the UV
  // transform define is set.
  zev::ApplyLayerUVModifiers(program, m_Stack, 0);

  mu32_DrawMode = p.blendMode;
  const uint32_t set = BlendSet(p.blendMode);
  if (p.blendMode == kBlendModeUnbiased) second |= d[CrackDirtTemplate::kUnbiasAlbedo];
  // The colour bit follows the switch alone, so a decal with a tint but no texture still writes
  // colour, whereas specular and bump also need their texture. Colour and bump without specular
  // give pattern 5. Deferred patterns therefore stay within 0 to 7.
  const uint32_t pattern = forward ? CrackDirtTemplate::kForwardPattern
                                   : (p.diffuseOn ? 1u : 0u) + (specular ? 2u : 0u) + (bump ? 4u : 0u);
  program->SetBlendState(t.blendStates[set][pattern]);
  if (zev::UVTransformBlock* block = program->UVBlock()) {
    block->UpdateActiveFlag();
    if (block->IsActive()) first |= d[CrackDirtTemplate::kUVTransform];
  }
  program->mu64_VertexDefines |= first;
  program->mu64_PixelDefines |= second;
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

bool CrackDirt::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  if (!in.Ok() || version > kNewestVersion) return false;
  // Blocks older than version 7 are accepted without reading further, and the material keeps its
  // current parameters.
  if (version < 7) return true;
  // Reads go into a copy, so a failure part way leaves p untouched. Fields that an older version
  // lacks keep the value they had in p.
  CrackDirtParams v = p;
  v.uv2DetailsOn = in.U32("uv2Details");
  const big::Key diffuseKey = in.U32("diffuse");
  v.diffuseOn = in.U32("diffuseOn");
  // Colours are stored last component first, hence the descending loops.
  for (int i = 3; i >= 0; --i) v.diffuseColour[i] = in.F32("diffuseColour");
  v.diffuseMultiplier = in.F32("diffuseMultiplier");
  const big::Key maskKey = in.U32("mask");
  v.maskOn = in.U32("maskOn");
  const big::Key specularKey = in.U32("specular");
  v.specularOn = in.U32("specularOn");
  for (int i = 3; i >= 0; --i) v.specularColour[i] = in.F32("specularColour");
  v.specularMultiplier = in.F32("specularMultiplier");
  for (int i = 3; i >= 0; --i) v.storedZeros[i] = in.F32("stored");
  const big::Key bumpKey = in.U32("bump");
  v.bumpOn = in.U32("bumpOn");
  if (version >= 8) {
    for (int i : {3, 2, 0, 1, 4}) v.storedOnes[i] = in.F32("stored");
  }
  v.valueD = in.F32("valueD");
  v.storedPair[0] = in.F32("stored");
  v.storedPair[1] = in.F32("stored");
  v.blendMode = in.U32("blendMode");
  v.fadeStart = in.F32("fadeStart");
  v.fadeEnd = in.F32("fadeEnd");
  // Checked before the stack is cleared: a failure up to here leaves the whole material as it was,
  // while a later one resets the stack.
  if (!in.Ok()) return false;
  m_Stack.Clear();
  bool ok = m_Stack.Load(reader);
  // Stays invalid for versions below 10, which carry no noise texture, so the request loop skips
  // it.
  big::Key noiseKey = big::InvalidKey;
  if (ok && version >= 9) {
    for (float& f : v.storedLate) f = in.F32("stored");
  }
  if (ok && version >= 10) {
    v.rangeCentre = in.F32("rangeCentre");
    v.rangeHalfWidth = in.F32("rangeHalfWidth");
    v.noiseA = in.F32("noiseA");
    noiseKey = in.U32("noise");
    v.noiseOn = in.U32("noiseOn");
    v.noiseB = in.F32("noiseB");
    v.noiseC = in.F32("noiseC");
  }
  if (!ok || !in.Ok()) {
    m_Stack.Clear();
    m_Stack.Init();
    return false;
  }
  // The block is whole: keep it, then ask for its textures.
  p = v;
  const big::Key keys[5] = {diffuseKey, maskKey, specularKey, bumpKey, noiseKey};
  // The holders point into p and not into the local copy, which is gone once Load returns; that is
  // why the assignment comes first.
  Texture** holders[5] = {&p.diffuseTexture, &p.maskTexture, &p.specularTexture, &p.bumpTexture, &p.noiseTexture};
  for (uint32_t i = 0; i < 5; ++i)
    if (keys[i] != big::InvalidKey) zev::RequestTexture(mp_TextureSource, keys[i], holders[i]);
  return true;
}
