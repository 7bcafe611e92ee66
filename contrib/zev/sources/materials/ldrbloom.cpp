/*
 * Implements two materials that draw with techniques from the same effect file: a tinted bloom
 * pass and a pass that writes chosen colour channels as a mask. Both build a single program around
 * one vertex constant, a texture with a white fallback and a stack of UV modifiers. The bloom
 * scales its colour by an intensity. The mask turns its channel modes into constant values and an
 * entry in a table of blend states, which is created at the first build that finds it empty. Its
 * EnsurePrograms also records the modes in a channel word owned by the frame pipeline.
 */
#include "materials/ldrbloom.h"

#include <cstring>
#include <new>

#include "core/base/internalresources.h"
#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "core/base/texture.h"
#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/shadermanager.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/drawhelpers.h"

LDRBloomTemplate g_LDRBloomTemplate;
PostProcessMaskTemplate g_PostProcessMaskTemplate;

namespace {

// Both templates come through here, so the effect file is always the one named by
// LDRBloomTemplate. Without a shader manager the effect index is left as it was and the technique
// is reported absent.
uint8_t FindBloomPassTechnique(const zev::ShaderManager* shaders, uint8_t* effect, const char* technique) {
  if (!shaders) return MaterialTemplate::kTechniqueAbsent;
  *effect = shaders->FindEffect(LDRBloomTemplate::GetEffectFile());
  // The pending marker is not a usable effect index, so no technique lookup is made with it.
  if (*effect == MaterialTemplate::kEffectPending) return MaterialTemplate::kTechniqueAbsent;
  return shaders->FindTechnique(*effect, technique);
}

// The texture when switched on and set, else the renderer's white texture.
void BindTextureOrWhite(const zev::RenderContext* context, zev::DrawMaterial* program, uint32_t stage,
                        const Texture* texture, uint32_t on) {
  // A texture that is set but switched off counts as missing.
  const Texture* shown = texture && on ? texture : nullptr;
  if (!shown) {
    shown = context ? context->GetInternalResources().mp_Textures[zev::InternalResources::kWhite] : nullptr;
  }
  // With neither a usable texture nor a context to supply the white one, the stage is left
  // unbound.
  if (shown && shown->m_gfxTexture) program->AddTexture(stage, shown->m_gfxTexture, shown->m_samplerState);
}

// Reserves a program with one vertex register and no pixel registers, which is what both materials
// write.
zev::DrawMaterial* AcquireStackProgram(zev::DrawRecordPools* pools, zev::DrawMaterial* previous,
                                       const UVModifierStack& stack, uint32_t commandBytes) {
  const zev::UVTransformLayerDesc desc{stack.count, stack.mode == 1 ? 1u : 0u};
  // A slot is needed when the stack has modifiers or is in mode 1. An empty stack in another mode
  // needs none.
  const uint32_t slots = (stack.count || stack.mode == 1) ? 1 : 0;
  return zev::DrawMaterial::Acquire(pools, previous, 1, 1, 0, 0, 0, slots, &desc, commandBytes);
}

}  // namespace

// ---- LDRBloom

void LDRBloomTemplate::Reset() {
  MaterialTemplate::Reset();
  technique = kTechniqueAbsent;
}

void LDRBloomTemplate::InitShaders(const zev::ShaderManager* shaders) { technique = FindBloomPassTechnique(shaders, &effect, "tech_RenderBloom3D"); }

Material* LDRBloomTemplate::Create() const { return new (std::nothrow) LDRBloom; }

// Colour and intensity of 1 multiply to a neutral tint, and the texture starts switched off, so
// the white one is bound until the switch is set.
void LDRBloom::ResetParameters() {
  m_Stack.Clear();
  m_Stack.Init();
  for (float& c : mf_Colour) c = 1.0f;
  mf_Intensity = 1.0f;
  mu32_TextureOn = 0;
}

void LDRBloom::Reset() {
  ResetParameters();
  ResetPrograms();
}

void LDRBloom::Destroy(bool releaseTextures) {
  if (releaseTextures) zev::ReleaseTexture(mp_TextureSource, &mp_Texture);
  m_Stack.Clear();
  Material::Destroy(releaseTextures);
}

void LDRBloom::Prepare() {
  if (mp_Texture) zev::RegisterTexture(mp_TextureSource, mp_Texture);
}

void LDRBloom::InvalidatePrograms() {
  // The flag makes the stack work out its transforms again, so a rebuilt program does not rely on
  // earlier results.
  m_Stack.stateFlags |= UVModifierStack::kFlagRecompute;
  Material::InvalidatePrograms();
}

void LDRBloom::Update(const zev::FrameClock& frameClock) {
  m_Stack.Update(frameClock.step, static_cast<int32_t>(frameClock.number));
}

uint32_t LDRBloom::CopyFrom(const Material& source, bool addReferences) {
  // Reference counting is postponed until the texture pointer has been copied. The source must be
  // an LDRBloom for the cast below.
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& other = static_cast<const LDRBloom&>(source);
  mp_Texture = other.mp_Texture;
  std::memcpy(mf_Colour, other.mf_Colour, sizeof mf_Colour);
  mf_Intensity = other.mf_Intensity;
  mu32_TextureOn = other.mu32_TextureOn;
  if (addReferences) AddResourceReferences();
  m_Stack.CopyFrom(other.m_Stack);
  return 1;
}

float LDRBloom::GetFloatParam(uint32_t id) {
  return id == kParamIntensity ? mf_Intensity : Material::GetFloatParam(id);
}

uint32_t LDRBloom::SetFloatParam(uint32_t id, float value) {
  if (id != kParamIntensity) return Material::SetFloatParam(id, value);
  mf_Intensity = value;
  return 1;
}

uint32_t LDRBloom::SetVector3Param(uint32_t id, float x, float y, float z, float w) {
  if (id != kParamColour) return Material::SetVector3Param(id, x, y, z, w);
  // The first and third components trade places: (1, 0.5, 0, 1) is stored as (0, 0.5, 1, 1). Load
  // and BuildPrograms use the stored order as it is.
  mf_Colour[2] = x;
  mf_Colour[1] = y;
  mf_Colour[0] = z;
  mf_Colour[3] = w;
  return 1;
}

void LDRBloom::BuildPrograms(zev::RenderContext* context) {
  zev::DrawMaterial* program = AcquireStackProgram(zev::DrawRecordsOf(context), programs[0], m_Stack, 0);
  StoreProgram(0, program);
  if (!program) return;
  program->mu8_Effect = g_LDRBloomTemplate.effect;
  program->mu8_Technique = g_LDRBloomTemplate.technique;
  BindTextureOrWhite(context, program, kTextureStage, mp_Texture, mu32_TextureOn);
  float colour[4];
  // The fourth component is scaled along with the others. A stored (0.5, 0.5, 0.5, 1) at intensity
  // 2 is sent as (1, 1, 1, 2).
  for (uint32_t i = 0; i < 4; ++i) colour[i] = mf_Colour[i] * mf_Intensity;
  program->SetVertexConstants(kColourRegister, colour, 1);
  zev::ApplyLayerUVModifiers(program, m_Stack, 0);
  // The bloom programs keep the defaults of a fresh block: enabled, no
  // alpha-test and no render-state record.
  program->Finish();
  StampPrograms();
}

// Reads into locals and assigns the members at the end, so a short block leaves colour, intensity
// and texture switch as they were. The modifier stack is the exception: it is loaded in place and
// cleared on failure.
bool LDRBloom::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  const big::Key key = in.U32("texture");
  float colour[4];
  for (float& c : colour) c = in.F32("colour");
  float intensity = mf_Intensity;
  // Version 0 blocks carry no intensity, so the current one is kept.
  if (version != 0) intensity = in.F32("intensity");
  if (!in.Ok()) return false;
  m_Stack.Clear();
  // The stack continues on the same stream, so the fields before it must have been read in full
  // and in order.
  if (!m_Stack.Load(reader)) {
    m_Stack.Clear();
    return false;
  }
  uint32_t on = mu32_TextureOn;
  if (version >= 2) on = in.U32("textureOn");
  // A second test is needed because the texture switch comes after the stack in the stream.
  if (!in.Ok()) {
    m_Stack.Clear();
    return false;
  }
  std::memcpy(mf_Colour, colour, sizeof colour);
  mf_Intensity = intensity;
  mu32_TextureOn = on;
  if (key != big::InvalidKey) zev::RequestTexture(mp_TextureSource, key, &mp_Texture);
  return true;
}

// ---- PostProcessMask

void PostProcessMaskTemplate::Reset() {
  MaterialTemplate::Reset();
  technique = kTechniqueAbsent;
}

void PostProcessMaskTemplate::InitShaders(const zev::ShaderManager* shaders) { technique = FindBloomPassTechnique(shaders, &effect, "tech_RenderMask"); }

Material* PostProcessMaskTemplate::Create() const { return new (std::nothrow) PostProcessMask; }

// Returns the mask to enabled, with all three channel modes at 0 and the texture off.
void PostProcessMask::ResetParameters() {
  renderFlags = kRenderFlagMask;
  m_Stack.Clear();
  m_Stack.Init();
  mu32_GreenMode = mu32_RedMode = mu32_ThirdMode = 0;
  mu32_Enabled = 1;
  mu32_TextureOn = 0;
  // Made again when the programs are next built, on the building
  // renderer's device.
  ReleaseBlendStates();
}

void PostProcessMask::Reset() {
  ResetParameters();
  ResetPrograms();
}

// Fills the table that ComputeChannels indexes. Entries 0 to 15 correspond to the sixteen channel
// masks, and entry 16 serves the blend mode. Without a device the table stays empty, and the next
// build tries again.
void PostProcessMask::BuildBlendStates(zev::GraphicsDevice* device) {
  ReleaseBlendStates();
  if (!device) return;
  for (uint32_t i = 0; i < kBlendStateCount; ++i) {
    zev::BlendStateDesc desc;
    if (i < 16) {
      // Each hex digit is the write mask of one render target, so all four get the same channels.
      // Bits 1 and 2 of i are handled together by the multiplication. For i = 5 the parts are
      // 0x1111 and 2 * 0x2222, giving 0x5555.
      uint32_t mask = ((i & 1) ? 0x1111u : 0u) | ((i >> 1) & 3) * 0x2222u | ((i & 8) ? 0x8888u : 0u);
      desc.SetColorWriteMask(static_cast<uint16_t>(mask));
    } else {
      // Blending on the first target only.
      desc.mu32_Word0 = (desc.mu32_Word0 & ~zev::BlendStateDesc::kEnableBits) | 1u;
      desc.SetColorBlend(0, 8, 9, 0);
      // Limits writing to the third channel of each target, the same mask as entry 4.
      desc.SetColorWriteMask(0x4444);
    }
    mp_BlendStates[i] = device->BlendStateFor(desc);
  }
}

void PostProcessMask::ReleaseBlendStates() {
  for (zev::BlendState*& state : mp_BlendStates) zev::DropState(state);
}

void PostProcessMask::Destroy(bool releaseTextures) {
  if (releaseTextures) zev::ReleaseTexture(mp_TextureSource, &mp_Texture);
  ReleaseBlendStates();
  m_Stack.Clear();
  Material::Destroy(releaseTextures);
}

void PostProcessMask::Prepare() {
  if (mp_Texture) zev::RegisterTexture(mp_TextureSource, mp_Texture);
}

void PostProcessMask::Update(const zev::FrameClock& frameClock) {
  m_Stack.Update(frameClock.step, static_cast<int32_t>(frameClock.number));
}

uint32_t PostProcessMask::CopyFrom(const Material& source, bool addReferences) {
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& other = static_cast<const PostProcessMask&>(source);
  mp_Texture = other.mp_Texture;
  mu32_GreenMode = other.mu32_GreenMode;
  mu32_RedMode = other.mu32_RedMode;
  mu32_ThirdMode = other.mu32_ThirdMode;
  mu32_Enabled = other.mu32_Enabled;
  mu32_TextureOn = other.mu32_TextureOn;
  // The copy shares the source's blend states and holds a reference on each,
  // so destroying both releases each state once per holder.
  for (uint32_t i = 0; i < kBlendStateCount; ++i) {
    // The new reference is taken before the old state is dropped. If both materials already share
    // a state, its count cannot fall to zero in between.
    if (other.mp_BlendStates[i]) ++other.mp_BlendStates[i]->ms16_RefCount;
    zev::DropState(mp_BlendStates[i]);
    mp_BlendStates[i] = other.mp_BlendStates[i];
  }
  if (addReferences) AddResourceReferences();
  m_Stack.CopyFrom(other.m_Stack);
  return 1;
}

uint32_t PostProcessMask::ComputeRenderFlags() {
  // The enabled case replaces the whole flag word, while the disabled case just removes the mask
  // bits and keeps the rest.
  if (mu32_Enabled) {
    renderFlags = 0x80080;
    return renderFlags;
  }
  renderFlags &= ~kRenderFlagMask;
  return renderFlags;
}

uint32_t PostProcessMask::SetIntParam(uint32_t id, int32_t value) {
  if (id != kParamEnabled) return Material::SetIntParam(id, value);
  mu32_Enabled = value != 0 ? 1 : 0;
  return 1;
}

// Works out the value for each channel and which channels are written. Bits 1, 2, 4 and 8 of m
// stand for x, y, z and w. Red set to one and green set to zero, with the third mode inactive,
// give (1, 0, 0.5, 0.5) and entry 3.
void PostProcessMask::ComputeChannels(float out[4], uint32_t* blendEntry) const {
  float x = 0.5f, y = 0.5f, z = 0.5f, w = 0.5f;
  uint32_t m = 0;
  if (mu32_RedMode == kWriteOne || mu32_RedMode == kWriteZero) {
    x = mu32_RedMode == kWriteOne ? 1.0f : 0.0f;
    m |= 1;
  }
  if (mu32_GreenMode == kWriteOne || mu32_GreenMode == kWriteZero) {
    y = mu32_GreenMode == kWriteOne ? 1.0f : 0.0f;
    m |= 2;
  }
  switch (mu32_ThirdMode) {
    case kThirdBlueOne:
      // Needs both the enable switch and a clear disabled flag. Otherwise z stays at 0.5 and its
      // bit stays off, so the channel is not written.
      if (mu32_Enabled && !(flags & kFlagDisabled)) {
        z = 1.0f;
        m |= 4;
      }
      break;
    case kThirdBlueZero:
      z = 0.0f;
      m |= 4;
      break;
    case kThirdAlphaOne:
      w = 1.0f;
      // Has no effect on the target's blue channel, because only bit 8 is added to the mask here.
      z = 0.0f;
      m |= 8;
      break;
    case kThirdBlend:
      // Overrides whatever the red and green modes chose above, since the blend state for this
      // mode writes neither channel.
      x = y = 0.5f;
      z = w = 0.0f;
      m = 4;
      break;
    default:
      break;
  }
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
  *blendEntry = mu32_ThirdMode == kThirdBlend ? 16 : m;
}

// Merges this mask's modes into a word shared with others. Red uses bits 0x1 and 0x2 for one and
// zero, and green uses 0x4 and 0x8. Setting one bit clears its opposite, so the latest mask wins:
// red set to one turns 0x2 into 0x1.
uint32_t PostProcessMask::UpdateChannelWord(uint32_t word) const {
  if (mu32_RedMode == kWriteOne) word = (word | 0x1) & ~0x2u;
  if (mu32_RedMode == kWriteZero) word = (word | 0x2) & ~0x1u;
  if (mu32_GreenMode == kWriteOne) word = (word | 0x4) & ~0x8u;
  if (mu32_GreenMode == kWriteZero) word = (word | 0x8) & ~0x4u;
  // The disabled flag holds back just the third channel. Red and green have been merged by this
  // point.
  if (!(flags & kFlagDisabled)) {
    if (mu32_ThirdMode == kThirdBlueOne || mu32_ThirdMode == kThirdAlphaOne) word = (word | 0x10) & ~0x20u;
    // Clears 0x10 and 0x40 together, so a zero replaces both an earlier one and an earlier blend.
    if (mu32_ThirdMode == kThirdBlueZero) word = (word | 0x20) & ~0x50u;
    if (mu32_ThirdMode == kThirdBlend) word = (word | 0x40) & ~0x20u;
  }
  return word;
}

uint32_t PostProcessMask::EnsurePrograms(const zev::FrameClock& frameClock) {
  const uint32_t rebuilt = Material::EnsurePrograms(frameClock);
  zev::RenderContext* context = frameClock.context;
  zev::FrameServices* pipeline = context ? context->GetFramePipeline() : nullptr;
  // Runs on every call, not once per frame. That does no harm, because merging the same modes
  // twice gives the same word.
  if (uint32_t* channels = pipeline ? pipeline->GetPostMaskChannels() : nullptr)
    *channels = UpdateChannelWord(*channels);
  return rebuilt;
}

void PostProcessMask::BuildPrograms(zev::RenderContext* context) {
  zev::DrawMaterial* program = AcquireStackProgram(zev::DrawRecordsOf(context), programs[0], m_Stack, 8);
  StoreProgram(0, program);
  if (!program) return;
  program->mu8_Effect = g_PostProcessMaskTemplate.effect;
  program->mu8_Technique = g_PostProcessMaskTemplate.technique;
  // The define's 64 bits are split over two 32-bit words, the low half in word 2 and the high half
  // in word 3. Clearing them keeps that define out of this program. Without a context nothing is
  // cleared.
  const uint64_t sh = context ? context->GlobalDefine(zev::kDefineSh) : 0;
  program->mu32_Allowed[2] &= ~static_cast<uint32_t>(sh);
  program->mu32_Allowed[3] &= ~static_cast<uint32_t>(sh >> 32);
  // Nothing switches the texture on, so stage 3 normally shows white.
  BindTextureOrWhite(context, program, kTextureStage, mp_Texture, mu32_TextureOn);
  float channels[4];
  uint32_t entry = 0;
  ComputeChannels(channels, &entry);
  program->SetVertexConstants(kChannelRegister, channels, 1);
  // The table is filled as a whole, so its first entry tells whether it exists. It must be ready
  // before an entry is picked below.
  if (!mp_BlendStates[0]) BuildBlendStates(context ? context->GetDevice() : nullptr);
  // With no channel chosen the entry is 0, whose write mask is empty, so the draw leaves the
  // colour targets unchanged.
  program->SetBlendState(mp_BlendStates[entry]);
  zev::ApplyLayerUVModifiers(program, m_Stack, 0);
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

bool PostProcessMask::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  const big::Key key = in.U32("texture");
  uint32_t red = 0, green = 0, third = mu32_ThirdMode;
  if (version == 2) {
    // Version 2 stores four separate switches instead of two modes. When both switches of a
    // channel are set, the one for writing one wins.
    const uint32_t a = in.U32("redOne"), b = in.U32("redZero"), c = in.U32("greenOne"), d = in.U32("greenZero");
    red = a ? kWriteOne : b ? kWriteZero : kLeave;
    green = c ? kWriteOne : d ? kWriteZero : kLeave;
  } else {
    red = in.U32("redMode");
    green = in.U32("greenMode");
  }
  // Older blocks have no third mode, so the current one is kept.
  if (version >= 4) third = in.U32("thirdMode");
  if (!in.Ok()) return false;
  m_Stack.Clear();
  if (!m_Stack.Load(reader)) {
    m_Stack.Clear();
    return false;
  }
  // The modes are assigned once the stack has loaded, so a failed load leaves them unchanged.
  mu32_RedMode = red;
  mu32_GreenMode = green;
  mu32_ThirdMode = third;
  if (key != big::InvalidKey) zev::RequestTexture(mp_TextureSource, key, &mp_Texture);
  return true;
}
