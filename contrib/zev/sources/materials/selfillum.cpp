/*
 * Draws a textured glow with a single program, which BuildPrograms assembles from the parameter
 * block and the coordinate stack. The global template supplies the effect, technique and define
 * bits, so InitShaders has to fill them before a build can use them. The parameter setters only
 * store values, which reach the shader constants at the next build, whereas CopyFrom also
 * invalidates the programs. Load and CopyFrom fill the texture holders, Destroy can release them,
 * and Update advances the stack with the frame clock.
 */
#include "materials/selfillum.h"

#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "device/drawrecords.h"
#include "device/shadermanager.h"
#include "device/uvtransform.h"
#include "kernel/big/preloader.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/basicopaque.h"
#include "materials/programhelpers.h"
#include "materials/drawhelpers.h"

SelfIllumTemplate g_SelfIllumTemplate;

void SelfIllumTemplate::Reset() {
  MaterialTemplate::Reset();
  for (uint64_t& d : defines) d = 0;
  technique = kTechniqueAbsent;
}

void SelfIllumTemplate::InitShaders(const zev::ShaderManager* shaders) {
  if (!shaders) return;
  effect = shaders->FindEffect(GetEffectFile());
  // While the effect is pending, the technique and defines keep their earlier values, which after
  // Reset are absent and zero; a later call can fill them.
  if (effect == kEffectPending) return;
  technique = shaders->FindTechnique(effect, "tech_RenderSelfIllum");
  defines[kTonemap] = shaders->FindDefine(effect, "TONEMAP_ON_THE_FLY");
  defines[kUVTransform] = shaders->FindDefine(effect, "USE_UV_TRANSFORM");
}

Material* SelfIllumTemplate::Create() const { return new (std::nothrow) SelfIllum; }

uint32_t SelfIllum::BlendModeOfCode(uint32_t code) {
  switch (code) {
    case 0: return 27;
    case 1: return 29;
    case 5: return 26;
    case 11: return 25;
    case 14: return 28;
    case 15: return 30;
    case 16: return 31;
    default: return code;
  }
}

// Sets the texture pointers to null without releasing them; Destroy with releaseTextures set is
// what gives them back.
void SelfIllum::Reset() {
  p = SelfIllumParams();
  uvStack.Clear();
  uvStack.Init();
  ResetPrograms();
}

void SelfIllum::Destroy(bool releaseTextures) {
  if (releaseTextures) {
    zev::ReleaseTexture(mp_TextureSource, &p.illumTexture);
    zev::ReleaseTexture(mp_TextureSource, &p.secondTexture);
  }
  uvStack.Clear();
  Material::Destroy(releaseTextures);
}

// Forward mode yields 0x8 alone. Otherwise 0x100 is set, and blend modes 26 and 27 add 0x20, so
// the result depends on the blend mode after BlendModeOfCode has mapped it.
uint32_t SelfIllum::ComputeRenderFlags() {
  if (p.forwardMode)
    renderFlags = 0x8;
  else
    renderFlags = (p.blendMode == 27 || p.blendMode == 26) ? 0x120u : 0x100u;
  return renderFlags;
}

void SelfIllum::Prepare() {
  for (Texture* t : {p.illumTexture, p.secondTexture})
    if (t) zev::RegisterTexture(mp_TextureSource, t);
}

void SelfIllum::CollectResources(MaterialResourceList* list) const {
  list->Add(p.illumTexture);
  list->Add(p.secondTexture);
}

void SelfIllum::GetTextureStages(uint8_t stages[8]) {
  std::memset(stages, 0xFF, 8);
  stages[0] = kIllumStage;
  stages[1] = kSecondStage;
}

void SelfIllum::Update(const zev::FrameClock& frameClock) {
  uvStack.Update(frameClock.step, static_cast<int32_t>(frameClock.number));
}

bool SelfIllum::AlphaTestApplies() const {
  return p.illumTexture && p.alphaTest && !p.forwardMode && p.blendMode == 27;
}

// A null info->texture tells the caller there is no alpha test, and the other fields are then left
// unwritten. The first texture is preferred; the second is taken only if the first is missing,
// switched off or has no device texture.
void SelfIllum::GetAlphaTestInfo(AlphaTestInfo* info) {
  info->texture = nullptr;
  if (!p.alphaTest) return;
  const auto usable = [](const Texture* t, uint32_t on) { return t && t->m_gfxTexture && on; };
  Texture* source = usable(p.illumTexture, p.illumTextureOn)    ? p.illumTexture
                    : usable(p.secondTexture, p.secondTextureOn) ? p.secondTexture
                                                                 : nullptr;
  if (!source) return;
  info->reference = p.alphaRef;
  info->layer = 0;
  info->texture = source;
  info->zero0 = 0;
  info->uvScale = 1.0f;
}

uint32_t SelfIllum::CopyFrom(const Material& source, bool addReferences) {
  // Success here means the source is a SelfIllum, which the casts below rely on. On failure the
  // class name decides whether the BasicOpaque conversion applies, and any other material returns
  // 0.
  if (Material::CopyFrom(source, false)) {
    p = static_cast<const SelfIllum&>(source).p;
    // Has to follow the assignment, so that the references are added for the textures just copied.
    if (addReferences) AddResourceReferences();
    uvStack.CopyFrom(static_cast<const SelfIllum&>(source).uvStack);
    InvalidatePrograms();
    return 1;
  }
  if (std::strcmp(source.GetTemplate().GetClassName(), g_BasicOpaqueTemplate.GetClassName()) != 0) return 0;
  const BasicOpaque::Parameters& o = static_cast<const BasicOpaque&>(source).p;
  for (int i = 0; i < 3; ++i) p.colour0[i] = o.colour[i];
  p.colour0[3] = 1.0f;
  p.alphaTest = o.maskOn;
  p.alphaRef = o.alphaReference;
  p.illumTextureOn = o.colourOn;
  // The glow keeps the opaque texture alive on its own reference.
  zev::AssignTexture(mp_TextureSource, &p.illumTexture, o.colourTexture);
  zev::RegisterTexture(mp_TextureSource, p.illumTexture);
  uvStack.CopyFrom(static_cast<const BasicOpaque&>(source).colourStack);
  // AlphaTestApplies asks for mode 27, so with 28 the copied mask settings stay out of the pixel
  // constants.
  p.blendMode = 28;
  InvalidatePrograms();
  return 1;
}

uint32_t SelfIllum::SetFloatParam(uint32_t id, float value) {
  if (id >= 0x10021 && id <= 0x10024) {
    // The four ids map straight to components: 0x10021 sets colour0[0] and 0x10024 sets
    // colour0[3].
    p.colour0[id - 0x10021] = value;
    return 1;
  }
  if (id == 0x70005) {
    p.intensity = value;
    return 1;
  }
  return Material::SetFloatParam(id, value);
}

uint32_t SelfIllum::SetVector3Param(uint32_t id, float x, float y, float z, float w) {
  if (id == 0x10001) {
    // The first and third components swap places: (1, 0.5, 0) is stored as {0, 0.5, 1}. The
    // 0x70001 case below does the same but ignores w, leaving colour1[3] as it was.
    p.colour0[0] = z;
    p.colour0[1] = y;
    p.colour0[2] = x;
    p.colour0[3] = w;
    return 1;
  }
  if (id == 0x70001) {
    p.colour1[0] = z;
    p.colour1[1] = y;
    p.colour1[2] = x;
    return 1;
  }
  return Material::SetVector3Param(id, x, y, z, w);
}

void SelfIllum::BuildPrograms(zev::RenderContext* context) {
  const SelfIllumTemplate& t = g_SelfIllumTemplate;
  // A stack in mode 1 needs a transform layer even when it holds no modifiers.
  const bool stackActive = uvStack.count || uvStack.mode == 1;
  const zev::UVTransformLayerDesc desc = {uint32_t(uvStack.count), uvStack.mode == 1 ? 1u : 0u};
  zev::DrawMaterial* program =
      zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 2, 0, kPixelRegisters, 0, 2, stackActive ? 1 : 0, &desc, 8);
  StoreProgram(0, program);
  if (!program) return;
  program->mu8_Effect = t.effect;
  program->mu8_Technique = t.technique;
  uint64_t first = 0;
  if (context && context->GetHdrActive()) first |= t.defines[SelfIllumTemplate::kTonemap];

  const Texture* white = zev::InternalTexture(context, zev::InternalResources::kWhite);
  zev::BindStage(program, kIllumStage, p.illumTexture ? p.illumTexture : white);
  zev::BindStage(program, kSecondStage, zev::TextureUsed(p.secondTexture, p.secondTextureOn) ? p.secondTexture : white);

  const bool alphaTest = AlphaTestApplies();
  // k scales all of colour1, and opacity acts on its alpha alone. With intensity 2, scale 0.25,
  // opacity 0.5 and a white colour1, the colour becomes 0.5 and the alpha 0.25.
  const float k = p.intensity * p.scale;
  const float pixel[kPixelRegisters][4] = {
      {p.colour0[0], p.colour0[1], p.colour0[2], p.colour0[3]},
      {p.colour1[0] * k, p.colour1[1] * k, p.colour1[2] * k, p.colour1[3] * p.opacity * k},
      {alphaTest ? p.alphaRef : 0.0f, 0, 0, 0}};
  program->SetPixelConstants(0, pixel[0], kPixelRegisters);
  const uint32_t bools[2] = {p.secondTextureOn ? 1u : 0u, alphaTest ? 1u : 0u};
  program->SetBoolConstants(0, bools, 2);

  zev::ApplyLayerUVModifiers(program, uvStack, 0);
  zev::SetBlendEntry(context, program, p.blendMode);
  if (zev::UVTransformBlock* block = program->UVBlock()) {
    // The active flag is refreshed after the modifiers and before it is read, because it decides
    // whether the transform define joins the set passed to AddDefines.
    block->UpdateActiveFlag();
    if (block->IsActive()) first |= t.defines[SelfIllumTemplate::kUVTransform];
  }
  zev::AddDefines(program, first, 0);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

bool SelfIllum::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  if (!in.Ok() || version > kNewestVersion) return false;
  // Versions 1 and 3 carry the forward switch, colour1 and intensity; 0 and 2 do not. The alpha
  // test fields appear from version 2 on.
  const bool full = version != 0 && version != 2;
  // Reading into a copy keeps p intact if the block is cut short, and fields that a version does
  // not store keep their present values.
  SelfIllumParams q = p;
  q.opacity = in.F32("opacity");
  q.blendMode = BlendModeOfCode(in.U32("blendCode"));
  if (full) q.forwardMode = in.U32("forwardMode");
  const big::Key illumKey = in.U32("illumTexture");
  q.illumTextureOn = in.U32("illumTextureOn");
  // Components are stored last to first: 1, 0.2, 0.4, 0.6 in the stream gives {0.6, 0.4, 0.2, 1}.
  for (int i = 3; i >= 0; --i) q.colour0[i] = in.F32("colour0");
  if (full) {
    for (int i = 3; i >= 0; --i) q.colour1[i] = in.F32("colour1");
    q.intensity = in.F32("intensity");
  }
  q.scale = in.F32("scale");
  if (version > 1) {
    q.alphaTest = in.U32("alphaTest");
    q.alphaRef = in.F32("alphaRef");
  }
  if (version == 1) q.legacyWord = in.F32("legacyWord");
  const big::Key secondKey = in.U32("secondTexture");
  q.secondTextureOn = in.U32("secondTextureOn") ? 1u : 0u;
  if (!in.Ok()) return false;
  uvStack.Clear();
  if (!uvStack.Load(reader)) {
    // A failed stack goes back to its initial state, while p has not been touched yet.
    uvStack.Clear();
    uvStack.Init();
    return false;
  }
  // An invalid key leaves its holder as it was.
  p = q;
  if (illumKey != big::InvalidKey) zev::RequestTexture(mp_TextureSource, illumKey, &p.illumTexture);
  if (secondKey != big::InvalidKey) zev::RequestTexture(mp_TextureSource, secondKey, &p.secondTexture);
  return true;
}
