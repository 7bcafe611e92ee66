/*
 * Turns an opaque surface material's stored settings into one draw program: textures bound to
 * fixed stages, vertex and pixel shader defines, and a small set of constants. The template looks
 * up the effect, its two techniques and the define masks once for all materials, and BuildPrograms
 * combines them with the settings in p. Load fills p from a versioned block and requests the
 * textures, while the parameter setters change single values by id. Three stacks of
 * texture-coordinate modifiers (colour, detail, detail mask) are advanced by Update and applied to
 * coordinate slots 0 to 2. Constants are worked out from p during a build, so p and the stacks
 * must be filled before it.
 */
#include "materials/basicopaque.h"

#include <cstring>
#include <new>

#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "device/materialcommands.h"
#include "device/shadermanager.h"
#include "kernel/color/color32.h"
#include "kernel/game/gamedescriptor.h"
#include "kernel/math/vector.h"
#include "lighting/renderstatetables.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/programhelpers.h"
#include "core/base/texture.h"
#include "materials/drawhelpers.h"

BasicOpaqueTemplate g_BasicOpaqueTemplate;

// InitShaders looks these names up by position and stores the result in defines at the same index,
// so the order must follow the Define enum. A name out of place would switch on another feature's
// shader permutation without any error.
const char* const BasicOpaqueTemplate::kDefineNames[kDefineCount] = {
    "USE_COLOR2_MOD",
    "USE_UV2DETAILS",
    "USE_ATLAS",
    "USE_NORMALMAP_BC5",
    "USE_NORMAL_OBJECT_SPACE",
    "USE_INSTANCECOLOR",
    "USE_UV_TRANSFORM",
    "USE_DIFFUSE_DETAIL_TEXTURE",
    "USE_DIFFUSE_DETAIL_MASK_TEXTURE",
    "USE_MASK",
    "USE_MASK_TEXTURE",
    "USE_SHININESS",
    "USE_SHININESS_TEXTURE",
    "USE_SHININESS_DETAIL_TEXTURE",
    "USE_SHININESS_DETAIL_MASK_TEXTURE",
    "USE_FRESNEL",
    "USE_BUMP_TEXTURE",
    "USE_BUMP_DETAIL_TEXTURE",
    "USE_BUMP_DETAIL_MASK_TEXTURE",
    "USE_XYZ_MAPPING",
};

void BasicOpaqueTemplate::Reset() {
  MaterialTemplate::Reset();
  for (uint8_t& t : techniques) t = kTechniqueAbsent;
  for (uint64_t& d : defines) d = 0;
}

// Without a shader manager nothing changes. While the effect is pending the method returns before
// touching techniques and defines, so they keep their reset values until a later call finds the
// effect.
void BasicOpaqueTemplate::InitShaders(const zev::ShaderManager* shaders) {
  if (!shaders) return;
  effect = shaders->FindEffect(GetEffectFile());
  if (effect == kEffectPending) return;  // not loaded yet: tried again next frame
  techniques[kGBuffer] = shaders->FindTechnique(effect, "tech_CreateGBufMono");
  techniques[kForward] = shaders->FindTechnique(effect, "tech_ForwardRender");
  for (uint32_t i = 0; i < kDefineCount; ++i) defines[i] = shaders->FindDefine(effect, kDefineNames[i]);
}

// The nothrow form gives null when memory runs out, so callers have to check the result.
Material* BasicOpaqueTemplate::Create() const { return new (std::nothrow) BasicOpaque; }

namespace {

constexpr uint32_t kStackParamGroupColour = 1;
constexpr uint32_t kStackParamGroupDetail = 2;
// Bit of the material's flags that BuildPrograms reads only while the lighting override is on; it
// then picks 32 or 0 in place of the fresnel value.
constexpr uint32_t kFlagLightingBit = 0x20;
constexpr uint32_t kBC5Format = 32;
// Index of the project whose non-level-design materials show the
// obsolete-material checkerboard in place of their colour texture.
constexpr int32_t kBasicOpaqueObsoleteProject = 1;

// A texture object whose device texture is missing counts as absent, just like a null pointer or a
// cleared switch. BuildPrograms therefore drops the whole feature instead of turning on a define
// for a stage with nothing bound.
bool Usable(const Texture* texture, uint32_t on) { return texture && texture->m_gfxTexture && on; }

// Leaves the stage unbound when there is no device texture. This matters for the internal
// textures, which are passed in without a Usable test and are null when there is no context.
void Bind(zev::DrawMaterial* program, uint32_t stage, const Texture* texture) {
  if (texture && texture->m_gfxTexture) program->AddTexture(stage, texture->m_gfxTexture, texture->m_samplerState);
}

}  // namespace

BasicOpaque::BasicOpaque() {
  colourStack.Init();
  detailStack.Init();
  detailMaskStack.Init();
}

// Only the switches and atlas sizes listed here go back to their defaults. Textures, colours,
// factors and the three stacks keep their values.
void BasicOpaque::Reset() {
  const Parameters defaults;
  p.color2ModOn = defaults.color2ModOn;
  p.atlasOn = defaults.atlasOn;
  p.m_useInstanceColor = defaults.m_useInstanceColor;
  p.m_isLevelDesignMaterial = defaults.m_isLevelDesignMaterial;
  p.atlasUV1Size = defaults.atlasUV1Size;
  p.m_atlasChannelUV2Size = defaults.m_atlasChannelUV2Size;
  ResetPrograms();
}

// Hands out the addresses of the members, not the pointers they hold, so that Destroy can pass the
// real holder to the release call. Prepare, CollectResources and Destroy all walk this list, so a
// new texture member must be added here or it is never registered, listed or released. The shared
// detail mask appears once although it can be bound to two stages, which keeps it to one release.
void BasicOpaque::GetTextures(Texture* const* out[kTextureCount]) const {
  const Texture* const* order[kTextureCount] = {
      &p.colourTexture,    &p.detailTexture,           &p.detailMaskTexture, &p.maskTexture, &p.shininessTexture,
      &p.shininessDetailTexture, &p.sharedDetailMaskTexture, &p.bumpTexture, &p.bumpDetailTexture, &p.extraTexture};
  for (uint32_t i = 0; i < kTextureCount; ++i) out[i] = const_cast<Texture* const*>(order[i]);
}

void BasicOpaque::Destroy(bool releaseTextures) {
  if (releaseTextures) {
    Texture* const* textures[kTextureCount];
    GetTextures(textures);
    for (Texture* const* holder : textures) zev::ReleaseTexture(mp_TextureSource, const_cast<Texture**>(holder));
  }
  colourStack.Clear();
  detailStack.Clear();
  detailMaskStack.Clear();
  Material::Destroy(releaseTextures);
}

void BasicOpaque::Prepare() {
  Texture* const* textures[kTextureCount];
  GetTextures(textures);
  for (Texture* const* holder : textures)
    if (*holder) zev::RegisterTexture(mp_TextureSource, *holder);
}

void BasicOpaque::CollectResources(MaterialResourceList* list) const {
  Texture* const* textures[kTextureCount];
  GetTextures(textures);
  for (Texture* const* holder : textures) list->Add(*holder);
}

// The mask switch adds the lowest bit (0x61 against 0x60). The flags of all three stacks are
// merged in, so this has to run again after a stack or the mask switch changes.
uint32_t BasicOpaque::ComputeRenderFlags() {
  renderFlags = (p.maskOn ? 0x61u : 0x60u) | colourStack.GetRenderFlags() | detailStack.GetRenderFlags() |
                detailMaskStack.GetRenderFlags();
  return renderFlags;
}

// With masking on, a usable mask texture wins over the colour texture; if neither is usable, or
// masking is off, the texture is null and reference, layer and zero0 are left untouched. Readers
// must test the texture first. The scale is written in every case: an atlas size of 4 gives 0.25.
void BasicOpaque::GetAlphaTestInfo(AlphaTestInfo* info) {
  Texture* tested = nullptr;
  if (p.maskOn) {
    if (Usable(p.maskTexture, p.maskTextureOn))
      tested = p.maskTexture;
    else if (Usable(p.colourTexture, p.colourOn))
      tested = p.colourTexture;
  }
  info->texture = tested;
  if (tested) {
    info->reference = p.alphaReference;
    info->layer = kLayerColour;
    info->zero0 = 0;
  }
  info->uvScale = 1.0f / static_cast<float>(p.atlasUV1Size);
}

// When no colour texture is usable only the pointer is cleared; the other fields keep what the
// caller had in them.
void BasicOpaque::GetBaseTexture(BaseTextureInfo* info) {
  if (!Usable(p.colourTexture, p.colourOn)) {
    info->texture = nullptr;
    return;
  }
  *info = {kLayerColour, p.colourTexture, 0};
}

// The index is a layer and the value is the stage BuildPrograms binds it to, so bump, layer 2,
// gives stage 3. 0xFF marks a layer that is off, and the last two entries stay that way. Only the
// switches are looked at, so a layer whose texture has no device texture still reports its stage.
// Changing a stage number in BuildPrograms means changing it here too.
void BasicOpaque::GetTextureStages(uint8_t stages[8]) {
  std::memset(stages, 0xFF, 8);
  if (p.colourOn) stages[0] = 0;
  if (p.detailOn) stages[1] = 1;
  if (p.bumpOn) stages[2] = 3;
  if (p.bumpDetailOn) stages[3] = 4;
  if (p.shininessOn) stages[4] = 6;
  if (p.shininessDetailOn) stages[5] = 7;
}

void BasicOpaque::Update(const zev::FrameClock& frameClock) {
  const float step = frameClock.step;
  const auto frame = static_cast<int32_t>(frameClock.number);
  colourStack.Update(step, frame);
  detailStack.Update(step, frame);
  detailMaskStack.Update(step, frame);
}

// The cast to BasicOpaque is unchecked, so the base copy's result is the only gate before it. The
// base is told not to add references because p still holds the old textures at that point; they
// are added after p has been replaced.
uint32_t BasicOpaque::CopyFrom(const Material& source, bool addReferences) {
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& other = static_cast<const BasicOpaque&>(source);
  p = other.p;
  if (addReferences) AddResourceReferences();
  InvalidatePrograms();
  colourStack.CopyFrom(other.colourStack);
  detailStack.CopyFrom(other.detailStack);
  detailMaskStack.CopyFrom(other.detailMaskStack);
  return 1;
}

// ---- parameters

UVModifierStack* BasicOpaque::StackOfGroup(uint32_t group) {
  // The group is the upper half of a parameter id. The detail mask stack has no group, so the
  // setters below cannot reach it.
  if (group == kStackParamGroupColour) return &colourStack;
  if (group == kStackParamGroupDetail) return &detailStack;
  return nullptr;
}

// Modifier parameters are not looked up here, unlike in the setters, so their ids go to the base
// class. Ids 0x10021 to 0x10024 read the colour components in storage order.
float BasicOpaque::GetFloatParam(uint32_t id) {
  switch (id) {
    case 0x10003: return p.alphaReference;
    case 0x10004: return p.colourMultiplier;
    case 0x10021: return p.colour[0];
    case 0x10022: return p.colour[1];
    case 0x10023: return p.colour[2];
    case 0x10024: return p.colour[3];
    case 0x30005: return p.specularPower;
    case 0x30006: return p.shininess;
    case 0x30007: return p.fresnel;
    case 0x90001: return p.environmentIntensity;
    case 0x90002: return p.environmentB;
    default: return Material::GetFloatParam(id);
  }
}

// An id is a group in the high 16 bits and an index in the low 16. Modifier indices of groups 1
// and 2 are tried first and go to the stack; the switch sees what is left. For example 0x30005 is
// group 3, index 5: group 3 has no stack, so it reaches the specular power. A new id in group 1 or
// 2 must stay outside the modifier range or it never gets to the switch.
uint32_t BasicOpaque::SetFloatParam(uint32_t id, float value) {
  const uint32_t index = id & 0xFFFF;
  if (UVModifierStack* stack = StackOfGroup(id >> 16);
      stack && index >= UVModifierStack::kFirstParam && index <= UVModifierStack::kLastParam)
    return stack->SetFloat(index, value);
  float* target = nullptr;
  switch (id) {
    case 0x10002: target = &p.colour[3]; break;
    case 0x10003: target = &p.alphaReference; break;
    case 0x10004: target = &p.colourMultiplier; break;
    case 0x30005: target = &p.specularPower; break;
    case 0x30006: target = &p.shininess; break;
    case 0x30007: target = &p.fresnel; break;
    case 0x40005: target = &p.shininessDetailFactor; break;
    case 0x60005: target = &p.bumpDetailFactor; break;
    case 0x90001: target = &p.environmentIntensity; break;
    case 0x90002: target = &p.environmentB; break;
    default: return Material::SetFloatParam(id, value);
  }
  *target = value;
  return 1;
}

uint32_t BasicOpaque::SetVector2Param(uint32_t id, float x, float y) {
  const uint32_t index = id & 0xFFFF;
  if (UVModifierStack* stack = StackOfGroup(id >> 16);
      stack && index >= UVModifierStack::kFirstParam && index <= UVModifierStack::kLastParam)
    return stack->SetFloat2(index, x, y);
  return Material::SetVector2Param(id, x, y);
}

// The components are stored in reverse: x goes to colour[2] and z to colour[0], so (1, 0.5, 0) is
// kept as 0, 0.5, 1. The fourth argument is ignored for this id and colour[3] keeps its value.
uint32_t BasicOpaque::SetVector3Param(uint32_t id, float x, float y, float z, float w) {
  if (id != 0x10001) return Material::SetVector3Param(id, x, y, z, w);
  p.colour[2] = x;
  p.colour[1] = y;
  p.colour[0] = z;
  return 1;
}

int32_t BasicOpaque::GetIntParam(uint32_t id) {
  if (id != 0x10001) return Material::GetIntParam(id);
  return zev::PackColour(p.colour);
}

// Modifier switches are tried first, as in the float setter. Id 0x10001 replaces the whole colour
// from one packed value, the counterpart of what GetIntParam returns.
uint32_t BasicOpaque::SetIntParam(uint32_t id, int32_t value) {
  const uint32_t index = id & 0xFFFF;
  if (UVModifierStack* stack = StackOfGroup(id >> 16);
      stack && index >= UVModifierStack::kFirstParam && index <= UVModifierStack::kLastParam)
    return stack->SetSwitch(index, value);
  if (id != 0x10001) return Material::SetIntParam(id, value);
  zev::UnpackColour(value, p.colour);
  return 1;
}

// ---- programs

void BasicOpaque::BuildPrograms(zev::RenderContext* context) {
  // Render path 1 selects the forward technique; any other path, or no context, builds for the
  // G-buffer. The choice also affects the blend state, the instance colour define and the scale of
  // the lighting constants.
  const bool forward = context && context->GetSettings().mu32_RenderPath == 1;
  const BasicOpaqueTemplate& t = g_BasicOpaqueTemplate;
  const uint64_t* d = t.defines;

  const bool colourUsable = Usable(p.colourTexture, p.colourOn);
  const bool detailUsable = Usable(p.detailTexture, p.detailOn);
  const bool shininessUsable = Usable(p.shininessTexture, p.shininessOn);
  const bool shininessDetailUsable = Usable(p.shininessDetailTexture, p.shininessDetailOn);
  const bool bumpUsable = Usable(p.bumpTexture, p.bumpOn);
  const bool bumpDetailUsable = Usable(p.bumpDetailTexture, p.bumpDetailOn);

  // Texture-coordinate slots: colour, detail, detail mask.
  const bool slot1 = (colourUsable && detailUsable) || shininessDetailUsable || bumpDetailUsable;
  // The number of slots is the highest one needed plus one, since slots are addressed by index.
  // With only a bump texture usable, slot 2 is needed and three slots are made, slot 1 simply
  // staying unused. With colour alone, a slot is made only if its stack holds modifiers or is in
  // mode 1.
  const bool slot2 = shininessUsable || bumpUsable;
  const uint32_t slots = slot2 ? 3 : slot1 ? 2 : (colourStack.count || colourStack.mode == 1) ? 1 : 0;
  const UVModifierStack* stacks[3] = {&colourStack, &detailStack, &detailMaskStack};
  zev::UVTransformLayerDesc descs[3];
  for (uint32_t i = 0; i < 3; ++i) descs[i] = {stacks[i]->count, stacks[i]->mode == 1 ? 1u : 0u};

  // Acquire reuses program 0 in place or releases it and makes a new block.
  // Commands: the render-state command and the instance-block command.
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 10, 1, 6, 0, 0, slots, descs, 16);
  // Stored before the null test because Acquire may already have released the old block; returning
  // first would leave programs[0] pointing at it.
  StoreProgram(0, program);
  if (!program) return;
  // Six pixel registers: 0 colour tint, 1 detail factor and alpha reference, 2 detail tint, 3
  // shininess, 4 bump detail factor, 5 lighting. They start at zero and are uploaded together, so
  // a feature that is off sends zeros.
  float pixel[6][4] = {};
  float vertex[4] = {};
  // Define masks gathered for the vertex shader (first) and the pixel shader (second). A feature
  // that needs work in both must be added to both, or the two stages are built from different
  // permutations.
  uint64_t first = 0, second = 0;

  if (forward && context->GetStateTables())
    program->SetBlendState(context->GetStateTables()->GetBlendStateByIndex(0));
  program->mu8_Effect = t.effect;
  program->mu8_Technique = t.techniques[forward ? BasicOpaqueTemplate::kForward : BasicOpaqueTemplate::kGBuffer];

  if (p.m_isLevelDesignMaterial) {
    first |= d[BasicOpaqueTemplate::kXYZMapping];
    second |= d[BasicOpaqueTemplate::kXYZMapping];
  }

  // Colour layer.
  const Texture* white =
      context ? context->GetInternalResources().mp_Textures[zev::InternalResources::kWhite] : nullptr;
  // The second project's data keeps colour textures that no longer fit its
  // look: outside level-design materials they show as a checkerboard.
  const Texture* colour = p.colourTexture;
  const Texture* obsolete =
      context ? context->GetInternalResources().mp_Textures[zev::InternalResources::kObsoleteMaterial] : nullptr;
  if (colourUsable && !p.m_isLevelDesignMaterial && obsolete && g_pGameDescriptorList &&
      g_pGameDescriptorList->IsSelectedIndex(kBasicOpaqueObsoleteProject))
    colour = obsolete;
  if (p.m_standsForDamaged && obsolete)
    Bind(program, 0, obsolete);
  else
    Bind(program, 0, colourUsable ? colour : white);
  if (colourUsable && p.maskOn) {
    pixel[1][3] = p.alphaReference;
    second |= d[BasicOpaqueTemplate::kMask];
  }
  if (Usable(p.maskTexture, p.maskTextureOn)) {
    Bind(program, 10, p.maskTexture);
    second |= d[BasicOpaqueTemplate::kMaskTexture];
  }
  // The multiplier is folded into the tint here: a component of 0.5 with a multiplier of 2 is sent
  // as 1.0. The stored fourth component is not sent; the register's last value is fixed at 1.
  for (int i = 0; i < 3; ++i) pixel[0][i] = p.colour[i] * p.colourMultiplier;
  pixel[0][3] = 1.0f;
  bool detailBound = false;
  // The diffuse detail depends on the colour texture, and its mask on the detail, so switching off
  // the outer layer removes the inner ones as well. The bump and shininess layers nest in the same
  // way.
  if (colourUsable && detailUsable) {
    Bind(program, 1, p.detailTexture);
    detailBound = true;
    for (int i = 0; i < 3; ++i) pixel[2][i] = p.detailColour[i] * p.detailMultiplier;
    pixel[2][3] = 1.0f;
    pixel[1][2] = p.detailFactor;
    first |= d[BasicOpaqueTemplate::kDiffuseDetail];
    second |= d[BasicOpaqueTemplate::kDiffuseDetail];
    if (Usable(p.detailMaskTexture, p.detailMaskOn)) {
      Bind(program, 2, p.detailMaskTexture);
      second |= d[BasicOpaqueTemplate::kDiffuseDetailMask];
    }
  }
  zev::ApplyLayerUVModifiers(program, colourStack, 0);

  // The vertex shader gets the define in both paths, the pixel shader only in the forward one.
  if (p.m_useInstanceColor) {
    first |= d[BasicOpaqueTemplate::kInstanceColor];
    if (forward) second |= d[BasicOpaqueTemplate::kInstanceColor];
  }

  // Bump layer.
  if (bumpUsable) {
    // detailBound is set only where a detail texture is really bound. That is narrower than the
    // test for slot 1, which also counts a bump or shininess detail whose base texture is
    // unusable; in that case the slot exists but gets no modifiers.
    Bind(program, 3, p.bumpTexture);
    first |= d[BasicOpaqueTemplate::kBumpTexture];
    second |= d[BasicOpaqueTemplate::kBumpTexture];
    if (p.objectSpaceNormalOn) {
      first |= d[BasicOpaqueTemplate::kNormalObjectSpace];
      second |= d[BasicOpaqueTemplate::kNormalObjectSpace];
    }
    if (p.bumpTexture->m_format == kBC5Format) second |= d[BasicOpaqueTemplate::kNormalMapBC5];
    if (bumpDetailUsable) {
      Bind(program, 4, p.bumpDetailTexture);
      detailBound = true;
      pixel[4][2] = p.bumpDetailFactor;
      second |= d[BasicOpaqueTemplate::kBumpDetail];
      if (Usable(p.sharedDetailMaskTexture, p.bumpMaskOn)) {
        Bind(program, 5, p.sharedDetailMaskTexture);
        second |= d[BasicOpaqueTemplate::kBumpDetailMask];
      }
    }
  }

  // Shininess layer.
  pixel[3][0] = p.shininess;
  if (shininessUsable) {
    Bind(program, 6, p.shininessTexture);
    second |= d[BasicOpaqueTemplate::kShininessTexture];
    if (shininessDetailUsable) {
      Bind(program, 7, p.shininessDetailTexture);
      detailBound = true;
      pixel[3][3] = p.shininessDetailFactor;
      second |= d[BasicOpaqueTemplate::kShininessDetail];
      if (Usable(p.sharedDetailMaskTexture, p.shininessMaskOn)) {
        Bind(program, 8, p.sharedDetailMaskTexture);
        second |= d[BasicOpaqueTemplate::kShininessDetailMask];
      }
    }
  }
  // Independent of the shininess texture: a plain value above zero is enough. The fresnel define
  // likewise depends on its own value alone and is left off from 1.0 upwards.
  if (p.shininessOn && p.shininess > 0.0f) second |= d[BasicOpaqueTemplate::kShininess];
  if (p.fresnel < 1.0f) second |= d[BasicOpaqueTemplate::kFresnel];

  // Without environment light the environment-box permutations are not
  // allowed for this program.
  if (p.environmentIntensity == 0.0f) {
    // The 64-bit define mask is cleared from two 32-bit words, low half first. A define in bit 40,
    // for example, is bit 8 of mu32_Allowed[3].
    const uint64_t boxes = zev::GlobalDefine(context, zev::kDefineBoxEnv0) | zev::GlobalDefine(context, zev::kDefineBoxEnv1);
    program->mu32_Allowed[2] &= ~static_cast<uint32_t>(boxes);
    program->mu32_Allowed[3] &= ~static_cast<uint32_t>(boxes >> 32);
  }

  // Lighting block.
  const bool lightingOverride = context && context->GetSettings().mu32_LightingOverride != 0;
  pixel[5][0] = p.specularPower;
  pixel[5][1] = p.environmentB * 4.0f;
  pixel[5][2] = lightingOverride ? ((flags & kFlagLightingBit) ? 32.0f : 0.0f) : p.fresnel;
  pixel[5][3] = p.environmentIntensity;
  // The G-buffer path stores y and z scaled down. With environmentB at 0.5, y is 2.0 in forward
  // and 0.02 here; a fresnel of 0.5 becomes 0.05. The factors 100 and 10 in UploadLightingDecode
  // are the reciprocals, so the two places must change together.
  if (!forward) {
    pixel[5][1] *= 0.01f;
    pixel[5][2] *= 0.1f;
    pixel[5][3] *= 4.0f;
  }

  // Sizes become reciprocals, so 4 gives 0.25. Load replaces a stored 0 by 1 to keep these
  // divisions finite.
  if (p.atlasOn) {
    vertex[0] = 1.0f / static_cast<float>(p.atlasUV1Size);
    vertex[1] = 1.0f / static_cast<float>(p.m_atlasChannelUV2Size);
    first |= d[BasicOpaqueTemplate::kAtlas];
  }
  if (forward) vertex[2] = p.environmentIntensity;
  if (p.color2ModOn) {
    first |= d[BasicOpaqueTemplate::kColor2Mod];
    second |= d[BasicOpaqueTemplate::kColor2Mod];
  }
  if (p.uv2DetailsOn) first |= d[BasicOpaqueTemplate::kUV2Details];

  // These calls wait until all textures are bound, because only then is detailBound final. The
  // detail stack is shared by the diffuse, bump and shininess details, and the detail mask stack
  // goes to slot 2, which exists whenever this condition holds.
  if (detailBound) zev::ApplyLayerUVModifiers(program, detailStack, 1);
  if (shininessUsable || bumpUsable) zev::ApplyLayerUVModifiers(program, detailMaskStack, 2);
  // The flag is refreshed only after every stack has been applied, and the transform define is
  // added only if some slot is active, so a block without active transforms does not select that
  // permutation.
  if (zev::UVTransformBlock* block = program->UVBlock()) {
    block->UpdateActiveFlag();
    if (block->IsActive()) first |= d[BasicOpaqueTemplate::kUVTransform];
  }
  // Added to the masks rather than assigned, so defines already present in the program are kept.
  program->mu64_VertexDefines |= first;
  program->mu64_PixelDefines |= second;

  PrepareMaterialRecord(program);
  // Baked light differs per placed instance: its block is uploaded as each
  // instance draws.
  const zev::RegisterCommand instanceBlock = {zev::DrawCommandStream::MakeHeader(zev::kCmdInstanceBlock, 8, false),
                                              static_cast<uint8_t>(kInstanceBlockRegister), {}};
  program->AddCommand(&instanceBlock);
  // The vertex register carries the atlas scales and, in forward, the environment intensity. In
  // the G-buffer path without an atlas all of it is zero and it is not sent.
  if (p.atlasOn || forward) program->SetVertexConstants(12, vertex, 1);
  program->SetPixelConstants(0, &pixel[0][0], 6);
  program->Finish();
  StampPrograms();
}

// Sets one pixel register for the device rather than for a program. Its y and z, 100 and 10, are
// the inverse of the 0.01 and 0.1 that BuildPrograms applies to the G-buffer lighting values.
void BasicOpaque::UploadLightingDecode(zev::GraphicsDevice& device) {
  static constexpr float kDecode[4] = {1.0f, 100.0f, 10.0f, 4.0f};
  device.SetPixelShaderConstants(kLightingDecodeRegister, kDecode, 1);
}

// ---- stored form

namespace {

// The keys of the textures a block names, requested once the whole block
// was read.
struct TextureKeys {
  big::Key colour = 0, detail = 0, detailMask = 0, mask = 0, shininess = 0, shininessDetail = 0, sharedMask = 0,
           bump = 0, bumpDetail = 0, extra = 0;
};

// Components are stored last to first, so the first float read lands in c[3]. The same reversed
// order shows in SetVector3Param.
void ReadColour(SettingsReader& in, float c[4]) {
  for (int i = 3; i >= 0; --i) c[i] = in.F32("colour");
}

// Reduces any non-zero word to 1, so a stored 2 becomes 1.
uint32_t NonZero(SettingsReader& in, const char* field) { return in.U32(field) ? 1u : 0u; }

// The colour layer's textures, switches and tints, stored alike in both forms.
void ReadColourLayer(SettingsReader& in, BasicOpaque::Parameters* q, TextureKeys* keys) {
  keys->colour = in.U32("colourTexture");
  q->colourOn = in.U32("colourOn");
  q->maskOn = in.U32("maskOn");
  ReadColour(in, q->colour);
  q->colourMultiplier = in.F32("colourMultiplier");
  keys->detail = in.U32("detailTexture");
  q->detailOn = in.U32("detailOn");
  q->detailFactor = in.F32("detailFactor");
  keys->detailMask = in.U32("detailMaskTexture");
  q->detailMaskOn = in.U32("detailMaskOn");
  ReadColour(in, q->detailColour);
  q->detailMultiplier = in.F32("detailMultiplier");
}

}  // namespace

// Reads into a copy of p and commits it only when every field and stack was read. Fields that an
// older version does not store therefore keep the material's current values. The stacks load
// straight from the same reader as the fields, so the statements must stay in stored order; moving
// one shifts everything after it.
bool BasicOpaque::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  if (!in.Ok()) return false;
  // Blocks older than version 15 count as loaded: the rest is left unread, and the material,
  // stacks included, stays as it was.
  if (version < 15) return true;
  Parameters q = p;
  TextureKeys keys;
  colourStack.Clear();
  detailStack.Clear();
  detailMaskStack.Clear();
  bool stacksOk = true;
  if (version == 15) {
    q.uv2DetailsOn = in.U32("uv2Details");
    ReadColourLayer(in, &q, &keys);
    keys.shininess = in.U32("shininessTexture");
    q.shininessOn = in.U32("shininessOn");
    // Six floats are read only to move past them; each overwrites the one before, and the
    // shininess that counts is the one read after the environment intensity.
    for (int i = 0; i < 6; ++i) q.shininess = in.F32("shininess");
    q.specularPower = in.F32("specularPower");
    q.environmentB = in.F32("environmentB");
    q.fresnel = in.F32("fresnel");
    q.environmentIntensity = in.F32("environmentIntensity");
    q.shininess = in.F32("shininess");
    keys.shininessDetail = in.U32("shininessDetailTexture");
    q.shininessDetailOn = in.U32("shininessDetailOn");
    q.shininessDetailFactor = in.F32("shininessDetailFactor");
    keys.sharedMask = in.U32("sharedDetailMaskTexture");
    q.shininessMaskOn = in.U32("shininessMaskOn");
    in.Skip(32);
    keys.bump = in.U32("bumpTexture");
    q.bumpOn = NonZero(in, "bumpOn");
    keys.bumpDetail = in.U32("bumpDetailTexture");
    q.bumpDetailOn = NonZero(in, "bumpDetailOn");
    q.bumpDetailFactor = in.F32("bumpDetailFactor");
    q.bumpMaskOn = NonZero(in, "bumpMaskOn");
    keys.extra = in.U32("extraTexture");
    q.extraOn = in.U32("extraOn");
    q.alphaReference = in.F32("alphaReference");
    in.Skip(12);
    // The fields are checked before the first stack is loaded, and each stack only if the one
    // before succeeded, so a stack is never read from a position that is already wrong.
    stacksOk = in.Ok() && colourStack.Load(reader) && detailStack.Load(reader) && detailMaskStack.Load(reader);
  } else {
    // From version 16 each part opens with its own word. Those of the colour and shininess parts
    // decide which fields follow; the others are read only to keep the position.
    const uint32_t colourPart = in.U32("colourPart");
    ReadColourLayer(in, &q, &keys);
    q.alphaReference = in.F32("alphaReference");
    if (colourPart > 1) {
      q.maskTextureOn = in.U32("maskTextureOn");
      keys.mask = in.U32("maskTexture");
    }
    stacksOk = in.Ok() && colourStack.Load(reader);
    in.U32("detailPart");
    q.uv2DetailsOn = in.U32("uv2Details");
    // Once a step has failed no further stack is loaded, though the field reads carry on; the
    // single check after the last field then rejects the block.
    stacksOk = stacksOk && in.Ok() && detailStack.Load(reader);
    const uint32_t shininessPart = in.U32("shininessPart");
    keys.shininess = in.U32("shininessTexture");
    q.shininessOn = in.U32("shininessOn");
    if (shininessPart < 2) in.Skip(16);
    q.shininess = in.F32("shininess");
    keys.shininessDetail = in.U32("shininessDetailTexture");
    q.shininessDetailOn = in.U32("shininessDetailOn");
    q.shininessDetailFactor = in.F32("shininessDetailFactor");
    q.shininessMaskOn = in.U32("shininessMaskOn");
    in.U32("bumpPart");
    keys.bump = in.U32("bumpTexture");
    // One word holds two switches: bit 0 turns the bump texture on and bit 1 marks object-space
    // normals. A stored 3 sets both, while 2 sets only the second, which has no effect until a
    // bump texture is usable. Version 15 has no such bit and treats any non-zero word as on.
    const uint32_t bumpWord = in.U32("bumpOn");
    q.bumpOn = bumpWord & 1;
    q.objectSpaceNormalOn = (bumpWord >> 1) & 1;
    keys.bumpDetail = in.U32("bumpDetailTexture");
    q.bumpDetailOn = NonZero(in, "bumpDetailOn");
    q.bumpDetailFactor = in.F32("bumpDetailFactor");
    q.bumpMaskOn = NonZero(in, "bumpMaskOn");
    in.U32("detailMaskPart");
    keys.sharedMask = in.U32("sharedDetailMaskTexture");
    stacksOk = stacksOk && in.Ok() && detailMaskStack.Load(reader);
    in.U32("lightingPart");
    q.specularPower = in.F32("specularPower");
    q.environmentB = in.F32("environmentB");
    q.fresnel = in.F32("fresnel");
    q.environmentIntensity = in.F32("environmentIntensity");
    if (version < 19) in.Skip(36);
    in.U32("extraPart");
    keys.extra = in.U32("extraTexture");
    q.extraOn = in.U32("extraOn");
  }
  // The tail is common to both forms and grows with the version: 18, for example, has the atlas
  // values and the instance colour switch but not the level-design one.
  q.color2ModOn = in.U32("color2Mod");
  if (version >= 17) {
    q.atlasOn = in.U32("atlas");
    q.atlasUV1Size = static_cast<int32_t>(in.U32("atlasUV1Size"));
    q.m_atlasChannelUV2Size = static_cast<int32_t>(in.U32("m_atlasChannelUV2Size"));
  }
  if (version >= 18) q.m_useInstanceColor = in.U32("m_useInstanceColor");
  if (version >= 20) q.m_isLevelDesignMaterial = in.U32("m_isLevelDesignMaterial");
  if (!stacksOk || !in.Ok()) {
    // A damaged block changes nothing but the stacks, which start empty.
    colourStack.Clear();
    detailStack.Clear();
    detailMaskStack.Clear();
    return false;
  }
  // Sizes of 0 would divide by zero when the program is built.
  if (q.atlasUV1Size == 0) q.atlasUV1Size = 1;
  if (q.m_atlasChannelUV2Size == 0) q.m_atlasChannelUV2Size = 1;
  // Must come before the requests: they are given the addresses of the holders in p, and a later
  // assignment would overwrite whatever had been put there.
  p = q;
  const struct {
    big::Key key;
    Texture** holder;
  } requests[] = {{keys.colour, &p.colourTexture},         {keys.detail, &p.detailTexture},
                  {keys.detailMask, &p.detailMaskTexture}, {keys.mask, &p.maskTexture},
                  {keys.shininess, &p.shininessTexture},   {keys.shininessDetail, &p.shininessDetailTexture},
                  {keys.sharedMask, &p.sharedDetailMaskTexture}, {keys.bump, &p.bumpTexture},
                  {keys.bumpDetail, &p.bumpDetailTexture}, {keys.extra, &p.extraTexture}};
  // An invalid key makes no request, so that holder keeps the pointer it had before the load.
  for (const auto& request : requests)
    if (request.key != big::InvalidKey) zev::RequestTexture(mp_TextureSource, request.key, request.holder);
  return true;
}
