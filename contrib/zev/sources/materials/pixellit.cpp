/*
 * Turns the parameters of a per-pixel-lit transparent surface into one draw program: textures on
 * stages, five pixel registers, one vertex register, shader defines and up to three coordinate
 * transforms. The global template holds the effect, technique and define bits found in the shader
 * manager, and each build reads them from there, so InitShaders has to succeed before a build can
 * pick real techniques. Parameters arrive through Load, CopyFrom or the identifier-based setters
 * and live in the plain struct p, while the three modifier stacks are kept beside it and advanced
 * by Update. BuildPrograms reads both and fills program slot 0.
 */
#include "materials/pixellit.h"

#include <new>

#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "device/drawcommands.h"
#include "device/drawrecords.h"
#include "device/materialcommands.h"
#include "device/shadermanager.h"
#include "device/uvtransform.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/programhelpers.h"
#include "materials/drawhelpers.h"
#include "lighting/forwardlighting.h"

// The single shared instance: GetTemplate returns it for each material of this class, and
// BuildPrograms takes its define bits from it.
PixelLitTemplate g_PixelLitTemplate;

namespace {

// BuildPrograms reserves command space by the header's constant but adds the struct itself, so the
// two sizes have to agree.
static_assert(sizeof(zev::ViewBlockCommand) == PixelLitTransparency::kNearFadeRecordSize);

// Groups are the upper 16 bits of a parameter identifier; the lower 16 bits are the index within
// the group.
constexpr uint32_t kPixelLitColourGroup = 1;
constexpr uint32_t kPixelLitDetailGroup = 2;

}  // namespace

// ---- template

void PixelLitTemplate::Reset() {
  MaterialTemplate::Reset();
  // A zero define adds no bit when it is OR-ed into a mask, so an unresolved template switches no
  // shader feature on.
  for (uint64_t& d : defines) d = 0;
  litTechnique = unlitTechnique = kTechniqueAbsent;
}

void PixelLitTemplate::InitShaders(const zev::ShaderManager* shaders) {
  if (!shaders) return;
  effect = shaders->FindEffect(GetEffectFile());
  // While the effect is pending, the techniques and defines keep their previous values, and a
  // later call can look them up.
  if (effect == kEffectPending) return;
  litTechnique = shaders->FindTechnique(effect, "tech_Transparency_Pixel");
  unlitTechnique = shaders->FindTechnique(effect, "tech_Transparency_NoLighting");
  // The order must match the Define enum, because the loop stores name i in defines[i]. For
  // example, index 8 is both "USE_BUMP" and kBump; inserting a name in only one of the two places
  // shifts all later features.
  static constexpr const char* kNames[kDefineCount] = {
      "USE_INSTANCECOLOR",      "USE_UV_TRANSFORM",        "USE_BASIC_NEAR_FADE", "USE_SPHERIC_NEAR_FADE",
      "USE_ANGULAR_NEAR_FADE",  "USE_DIFFUSE_DETAIL",      "USE_DIFFUSE_DETAIL_MASK", "USE_SHININESS",
      "USE_BUMP",               "USE_NORMAL_OBJECT_SPACE", "USE_DEPTH_BIASED_TRANSP", "USE_ENV_MAP_TEXTURE",
      "DO_DIFFUSE_LIGHTING",    "DO_SPECULAR_LIGHTING",    "USE_NORMALMAP_BC5"};
  for (uint32_t i = 0; i < kDefineCount; ++i) defines[i] = shaders->FindDefine(effect, kNames[i]);
}

// Gives null when memory runs out, instead of throwing.
Material* PixelLitTemplate::Create() const { return new (std::nothrow) PixelLitTransparency; }

// ---- material

void PixelLitTransparency::Reset() {
  // Overwrites the texture pointers without releasing them, so a material that holds references
  // has to go through Destroy(true) first.
  p = PixelLitParams();
  for (UVModifierStack* s : {&colourStack, &detailStack, &bumpStack}) {
    s->Clear();
    s->Init();
  }
  lit = 0;
  ResetPrograms();
}

void PixelLitTransparency::Destroy(bool releaseTextures) {
  // Without releaseTextures the pointers in p are left alone and the caller remains responsible
  // for their references; the stacks are cleared either way.
  if (releaseTextures) {
    for (Texture** t : {&p.colourTexture, &p.detailTexture, &p.detailMaskTexture, &p.shininessTexture,
                        &p.envTexture, &p.bumpTexture})
      zev::ReleaseTexture(mp_TextureSource, t);
  }
  for (UVModifierStack* s : {&colourStack, &detailStack, &bumpStack}) s->Clear();
  Material::Destroy(releaseTextures);
}

void PixelLitTransparency::Prepare() {
  for (Texture* t : {p.colourTexture, p.detailTexture, p.detailMaskTexture, p.shininessTexture, p.envTexture,
                     p.bumpTexture})
    if (t) zev::RegisterTexture(mp_TextureSource, t);
}

void PixelLitTransparency::CollectResources(MaterialResourceList* list) const {
  for (Texture* t : {p.colourTexture, p.detailTexture, p.detailMaskTexture, p.shininessTexture, p.envTexture,
                     p.bumpTexture})
    list->Add(t);
}

void PixelLitTransparency::GetBaseTexture(BaseTextureInfo* info) {
  // A texture counts only when it is set, has its device texture and is switched on. Otherwise
  // only info->texture is written and the other fields keep what the caller had in them.
  if (!p.colourTexture || !p.colourTexture->m_gfxTexture || !p.colourOn) {
    info->texture = nullptr;
    return;
  }
  *info = {0, p.colourTexture, 0};
}

void PixelLitTransparency::Update(const zev::FrameClock& frameClock) {
  const float step = frameClock.step;
  const auto frame = static_cast<int32_t>(frameClock.number);
  // All three stacks advance, even when the texture they move is switched off or absent.
  for (UVModifierStack* s : {&colourStack, &detailStack, &bumpStack}) s->Update(step, frame);
}

uint32_t PixelLitTransparency::CopyFrom(const Material& source, bool addReferences) {
  // The base copy is told not to add references because p still holds this object's old textures
  // at that point. They are added below, after p has taken over the source's pointers.
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const PixelLitTransparency&>(source);
  p = o.p;
  lit = o.lit;
  if (addReferences) AddResourceReferences();
  // Programs built from the previous parameters no longer describe this material.
  InvalidatePrograms();
  colourStack.CopyFrom(o.colourStack);
  detailStack.CopyFrom(o.detailStack);
  bumpStack.CopyFrom(o.bumpStack);
  return 1;
}

uint32_t PixelLitTransparency::ComputeRenderFlags() {
  // The flags are rebuilt from nothing on each call. With the default parameters (second list off,
  // both lightings on) the result is 0x8 | 0x20000000 = 0x20000008.
  renderFlags = p.secondListOn ? 0x800u : 0x8u;
  if (p.diffuseLightingOn || p.specularLightingOn) renderFlags |= 0x20000000u;
  return renderFlags;
}

// ---- parameters

UVModifierStack* PixelLitTransparency::StackOfParam(uint32_t id) {
  // Splits the identifier: 0x2nnnn addresses the detail stack with index nnnn, provided the index
  // lies in the stack's parameter range. The bump stack has no group here, so it cannot be reached
  // by identifier.
  const uint32_t index = id & 0xFFFF;
  if (index < UVModifierStack::kFirstParam || index > UVModifierStack::kLastParam) return nullptr;
  if (id >> 16 == kPixelLitColourGroup) return &colourStack;
  if (id >> 16 == kPixelLitDetailGroup) return &detailStack;
  return nullptr;
}

float PixelLitTransparency::GetFloatParam(uint32_t id) {
  switch (id) {
    // Two identifiers share the fourth colour component. Stack parameters are not looked up here;
    // they fall through to the base class like unknown ones.
    case 0x10006:
    case 0x10024: return p.colour[3];
    case 0x10016: return p.colourMultiplier;
    case 0x10021: return p.colour[0];
    case 0x10022: return p.colour[1];
    case 0x10023: return p.colour[2];
    case 0x30005: return p.specularPower;
    case 0x30006: return p.shininess;
    case 0x30007: return p.fresnel;
    case 0x90001: return p.envIntensity;
    case 0x90002: return p.envFactorB;
    default: return Material::GetFloatParam(id);
  }
}

uint32_t PixelLitTransparency::SetFloatParam(uint32_t id, float value) {
  // Identifiers with a field of their own are matched first, then the stacks, and the base class
  // gets the rest. Group 1 holds both colour fields and stack parameters, so a field wins if both
  // could match.
  float* target = nullptr;
  switch (id) {
    case 0x10006:
    case 0x10024: target = &p.colour[3]; break;
    case 0x10016: target = &p.colourMultiplier; break;
    case 0x10021: target = &p.colour[0]; break;
    case 0x10022: target = &p.colour[1]; break;
    case 0x10023: target = &p.colour[2]; break;
    case 0x30005: target = &p.specularPower; break;
    case 0x30006: target = &p.shininess; break;
    case 0x30007: target = &p.fresnel; break;
    case 0x90001: target = &p.envIntensity; break;
    case 0x90002: target = &p.envFactorB; break;
    default: break;
  }
  if (target) {
    *target = value;
    return 1;
  }
  if (UVModifierStack* stack = StackOfParam(id)) return stack->SetFloat(id & 0xFFFF, value);
  return Material::SetFloatParam(id, value);
}

uint32_t PixelLitTransparency::SetVector2Param(uint32_t id, float x, float y) {
  if (UVModifierStack* stack = StackOfParam(id)) return stack->SetFloat2(id & 0xFFFF, x, y);
  return Material::SetVector2Param(id, x, y);
}

uint32_t PixelLitTransparency::SetVector3Param(uint32_t id, float x, float y, float z, float w) {
  // The components are stored in reverse: x goes to colour[2] and z to colour[0]. Passing (0.1,
  // 0.2, 0.3, 1) leaves colour as {0.3, 0.2, 0.1, 1}, so 0x10021 then reads back 0.3.
  if (id == 0x10001) {
    p.colour[2] = x;
    p.colour[1] = y;
    p.colour[0] = z;
    p.colour[3] = w;
    return 1;
  }
  // Same reversal as above, but w is dropped; the build uses only the first three components of
  // envColour.
  if (id == 0x70001) {
    p.envColour[2] = x;
    p.envColour[1] = y;
    p.envColour[0] = z;
    return 1;
  }
  return Material::SetVector3Param(id, x, y, z, w);
}

int32_t PixelLitTransparency::GetIntParam(uint32_t id) {
  if (id == 0x10001) return zev::PackColour(p.colour);
  return Material::GetIntParam(id);
}

uint32_t PixelLitTransparency::SetIntParam(uint32_t id, int32_t value) {
  // As an integer, this identifier carries the whole colour packed into one value, the same four
  // floats the vector setter writes.
  if (id == 0x10001) {
    zev::UnpackColour(value, p.colour);
    return 1;
  }
  if (UVModifierStack* stack = StackOfParam(id)) return stack->SetSwitch(id & 0xFFFF, value);
  return Material::SetIntParam(id, value);
}

// ---- programs

void PixelLitTransparency::BuildPrograms(zev::RenderContext* context) {
  // Decides which textures take part, acquires a program sized for them, then fills in commands,
  // constants and defines before finishing it. The sizes given to Acquire must cover everything
  // added later, so a new feature usually needs a change in both places.
  const PixelLitTemplate& t = g_PixelLitTemplate;
  const uint64_t* d = t.defines;
  const bool colourUsed = zev::TextureUsed(p.colourTexture, p.colourOn);
  // Usage is chained: detail needs the colour texture and the mask needs detail, so switching the
  // colour texture off drops all three.
  const bool detailUsed = colourUsed && zev::TextureUsed(p.detailTexture, p.detailOn);
  const bool detailMaskUsed = detailUsed && zev::TextureUsed(p.detailMaskTexture, p.detailMaskOn);
  const bool shininessUsed = zev::TextureUsed(p.shininessTexture, p.shininessOn);
  const bool envUsed = zev::TextureUsed(p.envTexture, p.envOn);
  const bool bumpUsed = zev::TextureUsed(p.bumpTexture, p.bumpOn);

  // Coordinate slots: colour, detail (with the colour), bump and shininess.
  const zev::UVTransformLayerDesc descs[3] = {
      {uint32_t(colourStack.count), colourStack.mode == 1 ? 1u : 0u},
      {detailUsed ? uint32_t(detailStack.count) : 0u, detailStack.mode == 1 ? 1u : 0u},
      {(shininessUsed || bumpUsed) ? uint32_t(bumpStack.count) : 0u, bumpStack.mode == 1 ? 1u : 0u}};
  // Counts up to the last slot in use, not the number of used slots, because the indexes are
  // fixed. If only the bump stack has operations, slots is 3 and the first two stay empty.
  uint32_t slots = 0;
  for (uint32_t i = 0; i < 3; ++i)
    if (descs[i].mu32_OperationCapacity || descs[i].mu32_MatrixCount) slots = i + 1;
  // With any near fade on, the command space grows from 8 to 28 to hold the record added further
  // down.
  const bool nearFade = p.nearFadeOn[0] || p.nearFadeOn[1] || p.nearFadeOn[2];
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 8, 1, kPixelRegisters, 0, 0, slots, descs,
                                                          8 + (nearFade ? kNearFadeRecordSize : 0));
  // Stored before the null check, so a failed Acquire also replaces slot 0. In that case lit keeps
  // its earlier value and the programs are not stamped.
  StoreProgram(0, program);
  if (!program) return;

  zev::RemoveFromFilter(program, 0, zev::GlobalDefine(context, zev::kDefineSunShadow));
  zev::RemoveFromFilter(program, 1, zev::GlobalDefine(context, zev::kDefineSunShadow));
  program->mu8_Effect = t.effect;
  zev::SetBlendEntry(context, program, p.blendIndex);

  // Two define masks gathered side by side and handed over together at the end. Near fades and the
  // coordinate transform go only into the first; detail, environment map and BC5 only into the
  // second.
  uint64_t first = 0, second = 0;
  // The near fades ride on the view-block command: the device uploads the
  // values with the view's vectors for each draw.
  zev::ViewBlockCommand fade = {zev::DrawCommandStream::MakeHeader(zev::kCmdViewBlock, kNearFadeRecordSize, false),
                                p.nearFade[0], p.nearFade[1], p.nearFade[2], 0, {}};
  // Relies on the three near-fade defines being consecutive in the enum and in the order of
  // nearFadeOn. Basic and angular together give mode 1 | 4 = 5.
  for (uint32_t i = 0; i < 3; ++i) {
    if (!p.nearFadeOn[i]) continue;
    first |= d[PixelLitTemplate::kBasicNearFade + i];
    fade.mu8_Mode = static_cast<uint8_t>(fade.mu8_Mode | (1u << i));
  }
  if (fade.mu8_Mode) program->AddCommand(&fade);

  // The shader gets the reciprocal of the depth bias, so the default 0.01 becomes 100. The
  // division happens only while the switch is on, and depthBias must not be zero then.
  const float vertex[4] = {p.envIntensity * 0.25f, 0, 0, p.depthBiasedOn ? 1.0f / p.depthBias : 0.0f};

  const zev::ForwardLighting* lighting = context ? context->GetForwardLighting() : nullptr;
  // Only a lighting object that reports nothing lit selects the unlit technique; with no context
  // or no lighting object the material counts as lit.
  lit = lighting && lighting->mu32_NothingLit ? 0 : 1;
  program->mu8_Technique = lit ? t.litTechnique : t.unlitTechnique;
  if (!p.fogOn) zev::RestrictFogAndSmog(context, program, false, false);

  // Row i lands in pixel register 5 + i. Starting from zero leaves the detail and environment
  // factors at 0 when their textures are unused.
  float pixel[kPixelRegisters][4] = {};
  if (colourUsed) {
    zev::BindStage(program, kColourStage, p.colourTexture);
    if (detailUsed) {
      zev::BindStage(program, kDetailStage, p.detailTexture);
      pixel[0][3] = p.detailFactor;
      second |= d[PixelLitTemplate::kDiffuseDetail];
      if (detailMaskUsed) {
        zev::BindStage(program, kDetailMaskStage, p.detailMaskTexture);
        second |= d[PixelLitTemplate::kDiffuseDetailMask];
      }
    }
  } else {
    // The colour stage is always bound; plain white leaves the colour constant as the only tint.
    zev::BindStage(program, kColourStage, zev::InternalTexture(context, zev::InternalResources::kWhite));
  }
  if (shininessUsed) {
    zev::BindStage(program, kShininessStage, p.shininessTexture);
    first |= d[PixelLitTemplate::kShininess];
    second |= d[PixelLitTemplate::kShininess];
  }
  if (envUsed) {
    zev::BindStage(program, kEnvStage, p.envTexture);
    pixel[2][3] = p.envMapFactor;
    second |= d[PixelLitTemplate::kEnvMapTexture];
  }
  if (bumpUsed) {
    zev::BindStage(program, kBumpStage, p.bumpTexture);
    first |= d[PixelLitTemplate::kBump];
    second |= d[PixelLitTemplate::kBump];
    if (p.objectSpaceNormalOn) {
      first |= d[PixelLitTemplate::kNormalObjectSpace];
      second |= d[PixelLitTemplate::kNormalObjectSpace];
    }
    if (p.bumpTexture->m_format == kBC5Format) second |= d[PixelLitTemplate::kNormalMapBC5];
  }
  pixel[1][0] = p.specularPower;
  pixel[1][1] = p.envFactorB * 3.0f;
  // The two weights add up to 1: a fresnel of 0.25 gives 0.75 and 0.25.
  pixel[1][2] = 1.0f - p.fresnel;
  pixel[1][3] = p.fresnel;
  // Only three components are written, which preserves the environment factor already placed in
  // pixel[2][3]. The default shininess of 0 makes the specular colour black whatever the other
  // factors are.
  for (uint32_t i = 0; i < 3; ++i) {
    pixel[2][i] = p.specular[i] * p.specularMultiplier * p.shininess;
    pixel[4][i] = p.envColour[i] * p.envMultiplier;
  }
  // The multiplier scales the fourth component too: 0.5 with a multiplier of 2 is sent as 1.
  for (uint32_t i = 0; i < 4; ++i) pixel[3][i] = p.colour[i] * p.colourMultiplier;
  program->SetVertexConstants(kVertexRegister, vertex, 1);
  program->SetPixelConstants(kFirstPixelRegister, pixel[0], kPixelRegisters);

  if (p.instanceColourOn) {
    first |= d[PixelLitTemplate::kInstanceColour];
    second |= d[PixelLitTemplate::kInstanceColour];
  }
  if (p.depthBiasedOn) {
    first |= d[PixelLitTemplate::kDepthBiased];
    second |= d[PixelLitTemplate::kDepthBiased];
  }
  if (p.diffuseLightingOn) {
    first |= d[PixelLitTemplate::kDiffuseLighting];
    second |= d[PixelLitTemplate::kDiffuseLighting];
  }
  if (p.specularLightingOn) {
    first |= d[PixelLitTemplate::kSpecularLighting];
    second |= d[PixelLitTemplate::kSpecularLighting];
  }
  // Slot numbers and conditions must mirror the descriptors above, which gave an unused stack no
  // capacity.
  zev::ApplyLayerUVModifiers(program, colourStack, 0);
  if (detailUsed) zev::ApplyLayerUVModifiers(program, detailStack, 1);
  if (bumpUsed || shininessUsed) zev::ApplyLayerUVModifiers(program, bumpStack, 2);
  if (zev::UVTransformBlock* block = program->UVBlock()) {
    // Refreshed only after the stacks have been applied, since the define depends on whether the
    // finished block does anything.
    block->UpdateActiveFlag();
    if (block->IsActive()) first |= d[PixelLitTemplate::kUVTransform];
  }
  // Has to follow the transform check, the last place that can add a bit.
  zev::AddDefines(program, first, second);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

bool PixelLitTransparency::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  if (!in.Ok() || version > kNewestVersion) return false;
  // Data older than version 7 is accepted without reading further, and the current parameters stay
  // as they are.
  if (version < 7) return true;
  // Fields are read into a copy so that a short or damaged block leaves p untouched. Whatever the
  // stream does not carry, such as envMultiplier and the texture pointers, keeps its current
  // value.
  PixelLitParams q = p;
  big::Key keys[6];
  const auto colour = [&in](float c[4], const char* field) {
    // Colours are stored last component first: the first float read goes to c[3].
    for (int i = 3; i >= 0; --i) c[i] = in.F32(field);
  };
  keys[0] = in.U32("colourTexture");
  q.colourOn = in.U32("colourOn");
  colour(q.colour, "colour");
  q.colourMultiplier = in.F32("colourMultiplier");
  keys[1] = in.U32("detailTexture");
  q.detailOn = in.U32("detailOn");
  keys[2] = in.U32("detailMaskTexture");
  q.detailMaskOn = in.U32("detailMaskOn");
  keys[3] = in.U32("shininessTexture");
  q.shininessOn = in.U32("shininessOn");
  colour(q.specular, "specular");
  q.specularMultiplier = in.F32("specularMultiplier");
  q.specularPower = in.F32("specularPower");
  q.shininess = in.F32("shininess");
  q.fresnel = in.F32("fresnel");
  q.envMapFactor = in.F32("envMapFactor");
  q.envIntensity = in.F32("envIntensity");
  q.envFactorB = in.F32("envFactorB");
  keys[4] = in.U32("envTexture");
  q.envOn = in.U32("envOn");
  colour(q.envColour, "envColour");
  keys[5] = in.U32("bumpTexture");
  // Bit 0 switches the bump texture, bit 1 object-space normals. A value of 2 sets only the
  // latter, which the build ignores while bump is off.
  const uint32_t bumpWord = in.U32("bumpSwitches");
  q.bumpOn = bumpWord & 1;
  q.objectSpaceNormalOn = (bumpWord >> 1) & 1;
  q.detailFactor = in.F32("detailFactor");
  // Read to keep the stream position right for the fields that follow.
  for (float& w : q.detailWords) w = in.F32("detailWord");
  q.depthBiasedOn = in.U32("depthBiasedOn");
  for (uint32_t& on : q.nearFadeOn) on = in.U32("nearFadeOn");
  q.depthBias = in.F32("depthBias");
  for (float& v : q.nearFade) v = in.F32("nearFade");
  // Unlike the fields, the stacks load straight into the members, which is why the failure path
  // has to reset them.
  for (UVModifierStack* s : {&colourStack, &detailStack, &bumpStack}) s->Clear();
  bool ok = in.Ok() && colourStack.Load(reader) && detailStack.Load(reader) && bumpStack.Load(reader);
  if (ok) {
    q.diffuseLightingOn = in.U32("diffuseLightingOn");
    q.specularLightingOn = in.U32("specularLightingOn");
    // Later versions inserted fields in the middle of the block, so each needs its own check at
    // its exact place. Version 8 has this one but not instanceColourOn; a field that is absent
    // keeps its current value.
    if (version >= 8) q.secondListOn = in.U32("secondListOn");
    q.fogOn = in.U32("fogOn");
    q.blendIndex = in.U32("blendIndex");
    if (version >= 9) q.instanceColourOn = in.U32("instanceColourOn");
    ok = in.Ok();
  }
  if (!ok) {
    // A damaged block changes nothing but the stacks, which start empty.
    for (UVModifierStack* s : {&colourStack, &detailStack, &bumpStack}) {
      s->Clear();
      s->Init();
    }
    return false;
  }
  p = q;
  // The holders point into p, not into the local q, because the request fills in the material's
  // own pointers. An invalid key makes no request and leaves its pointer unchanged.
  Texture** holders[6] = {&p.colourTexture, &p.detailTexture, &p.detailMaskTexture,
                          &p.shininessTexture, &p.envTexture, &p.bumpTexture};
  for (uint32_t i = 0; i < 6; ++i)
    if (keys[i] != big::InvalidKey) zev::RequestTexture(mp_TextureSource, keys[i], holders[i]);
  return true;
}
