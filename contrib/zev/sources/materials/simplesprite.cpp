/*
 * Draws tinted, textured quads by two routes that share one set of settings. BuildPrograms records
 * textures, sampler, blend state and colour in a draw program, while ApplyImmediate sends them
 * straight to the device and its state tables. The setters only store values, so both routes call
 * RebuildSampler before they bind the sampler. UV modifiers live in m_Stack, which Update advances
 * with the frame clock; the orientation settings take effect only in ApplyImmediate, where they
 * replace the stack's cached transform.
 */
#include "materials/simplesprite.h"

#include <cstring>
#include <new>

#include "core/base/internalresources.h"
#include "core/base/rendercontext.h"
#include "core/base/shaderkeys.h"
#include "device/drawrecords.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/shadermanager.h"
#include "lighting/renderstatetables.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "core/base/texture.h"
#include "materials/uvstackupload.h"
#include "materials/drawhelpers.h"

SimpleSpriteTemplate g_SimpleSpriteTemplate;

void SimpleSpriteTemplate::Reset() {
  MaterialTemplate::Reset();
  for (uint8_t& t : techniques) t = kTechniqueAbsent;
  uvTransformDefine = 0;
}

void SimpleSpriteTemplate::InitShaders(const zev::ShaderManager* shaders) {
  if (!shaders) return;
  effect = shaders->FindEffect(GetEffectFile());
  // Leaving here keeps the techniques and the define at their earlier values, which after a Reset
  // are kTechniqueAbsent and 0.
  if (effect == kEffectPending) return;  // not loaded yet: tried again next frame
  techniques[kSprite] = shaders->FindTechnique(effect, "tech_Transparency_Sprite");
  techniques[kSpriteBLD] = shaders->FindTechnique(effect, "tech_Transparency_SpriteBLD");
  uvTransformDefine = shaders->FindDefine(effect, "USE_UV_TRANSFORM");
}

Material* SimpleSpriteTemplate::Create() const { return new (std::nothrow) SimpleSprite; }

namespace {

// The cached rows of each orientation (rows taken as dot products with
// (u, v, 0, 1)); other values keep the rows.
constexpr float kSpriteOrientationRows[6][8] = {
    {1, 0, 0, 0, 0, 1, 0, 0},   {0, -1, 0, 1, 1, 0, 0, 0},  {0, 1, 0, 0, -1, 0, 0, 1},
    {-1, 0, 0, 1, 0, -1, 0, 1}, {1, 0, 0, 0, 0, -1, 0, 1},  {-1, 0, 0, 1, 0, 1, 0, 0},
};

}  // namespace

SimpleSprite::SimpleSprite() {
  m_Stack.Init();
}

void SimpleSprite::Reset() {
  mu32_BLD = 0;
  mu32_ImmediateStamp = 0;
  m_Stack.Clear();
  m_Stack.Init();
  // The pointers are dropped without a release; textures are released in Destroy, when
  // releaseTextures is set. The sampler state is kept too, and RebuildSampler replaces it once the
  // settings no longer match.
  mp_Texture0 = mp_Texture1 = nullptr;
  mu32_Texture0On = 1;
  mu32_Texture1On = 0;
  for (float& c : mf_Colour) c = 1.0f;
  mf_Intensity = 1.0f;
  mu32_BlendIndex = 1;
  mu8_AddressU = mu8_AddressV = 1;
  mu32_Filter = 1;
  mu32_OrientationOn = mu32_Orientation = 0;
  ResetPrograms();
}

void SimpleSprite::Destroy(bool releaseTextures) {
  if (releaseTextures) {
    zev::ReleaseTexture(mp_TextureSource, &mp_Texture0);
    zev::ReleaseTexture(mp_TextureSource, &mp_Texture1);
  }
  // The sampler reference belongs to the material itself, so it is dropped whatever
  // releaseTextures says.
  zev::DropState(mp_Sampler);
  m_Stack.Clear();
  Material::Destroy(releaseTextures);
}

void SimpleSprite::Prepare() {
  if (mp_Texture0) zev::RegisterTexture(mp_TextureSource, mp_Texture0);
  if (mp_Texture1) zev::RegisterTexture(mp_TextureSource, mp_Texture1);
}

void SimpleSprite::CollectResources(MaterialResourceList* list) const {
  list->Add(mp_Texture0);
  list->Add(mp_Texture1);
}

void SimpleSprite::InvalidatePrograms() {
  mu32_ImmediateStamp = 0;
  // ApplyImmediate clears this flag when it installs fixed orientation rows; setting it again
  // makes the stack work out its transform from the modifiers.
  m_Stack.stateFlags |= UVModifierStack::kFlagRecompute;
  Material::InvalidatePrograms();
}

void SimpleSprite::Update(const zev::FrameClock& frameClock) {
  m_Stack.Update(frameClock.step, static_cast<int32_t>(frameClock.number));
}

uint32_t SimpleSprite::CopyFrom(const Material& source, bool addReferences) {
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& other = static_cast<const SimpleSprite&>(source);
  // The copy shares the source's sampler state.
  if (other.mp_Sampler) ++other.mp_Sampler->ms16_RefCount;
  // The source's count went up before this drop, so if both materials already share one state, its
  // count cannot reach zero here.
  zev::DropState(mp_Sampler);
  mp_Sampler = other.mp_Sampler;
  std::memcpy(mf_ColourConstant, other.mf_ColourConstant, sizeof mf_ColourConstant);
  mu32_SecondTexture = other.mu32_SecondTexture;
  mu32_BLD = other.mu32_BLD;
  mp_Texture0 = other.mp_Texture0;
  mp_Texture1 = other.mp_Texture1;
  mu32_Texture0On = other.mu32_Texture0On;
  mu32_Texture1On = other.mu32_Texture1On;
  std::memcpy(mf_Colour, other.mf_Colour, sizeof mf_Colour);
  mf_Intensity = other.mf_Intensity;
  mu32_BlendIndex = other.mu32_BlendIndex;
  mu8_AddressU = other.mu8_AddressU;
  mu8_AddressV = other.mu8_AddressV;
  mu32_Filter = other.mu32_Filter;
  mu32_OrientationOn = other.mu32_OrientationOn;
  mu32_Orientation = other.mu32_Orientation;
  if (addReferences) AddResourceReferences();
  InvalidatePrograms();
  m_Stack.CopyFrom(other.m_Stack);
  return 1;
}

float SimpleSprite::GetFloatParam(uint32_t id) {
  // Both ids reach the fourth component of the colour, as stored, before the intensity is
  // multiplied in.
  if (id == 2 || id == 0x10006) return mf_Colour[3];
  return Material::GetFloatParam(id);
}

uint32_t SimpleSprite::SetFloatParam(uint32_t id, float value) {
  if (id != 2 && id != 0x10006) return Material::SetFloatParam(id, value);
  mf_Colour[3] = value;
  return 1;
}

void SimpleSprite::SetAddressModes(uint8_t u, uint8_t v) {
  mu8_AddressU = u;
  mu8_AddressV = v;
}

void SimpleSprite::SetBatchState(Texture* texture, Texture* second, uint32_t, uint32_t blendPair) {
  mp_Texture0 = texture;
  mp_Texture1 = second;
  mu32_Texture0On = texture != nullptr ? 1 : 0;
  mu32_Texture1On = second != nullptr ? 1 : 0;
  // The shift discards the low byte: 0x0302 selects entry 3.
  mu32_BlendIndex = blendPair >> 8;
}

void SimpleSprite::RebuildSampler(zev::GraphicsDevice* device) {
  // Texture 0 decides the filter even when its switch is off; texture 1 counts only when there is
  // no texture 0. With neither, notFormat1 is false and the filter is 3 if filtering is on.
  const Texture* shown = mp_Texture0 ? mp_Texture0 : mp_Texture1;
  const bool notFormat1 = shown && shown->m_format != 1;
  zev::SamplerStateDesc desc;
  // Addressing values above 4 fall back to 1, so 7 becomes 1 while 4 passes unchanged.
  desc.mu8_AddressU = mu8_AddressU <= 4 ? mu8_AddressU : 1;
  desc.mu8_AddressV = mu8_AddressV <= 4 ? mu8_AddressV : 1;
  // Filtering on: trilinear, or bilinear for textures of format 1.
  desc.mu8_Filter = mu32_Filter ? (notFormat1 ? 4 : 3) : 1;
  // An unchanged description keeps the present state, which spares a device lookup when batch
  // after batch uses the same settings.
  if (mp_Sampler && std::memcmp(&mp_Sampler->m_Desc, &desc, sizeof desc) == 0) return;
  // Without a device the result is null and the old state is still dropped, so code that binds the
  // sampler directly on the device tests mp_Sampler first.
  zev::SamplerState* state = device ? device->SamplerStateFor(desc) : nullptr;
  zev::DropState(mp_Sampler);
  mp_Sampler = state;
}

const Texture* SimpleSprite::StageTexture0(const zev::RenderContext* context) const {
  if (mp_Texture0 && mu32_Texture0On) return mp_Texture0;
  return context ? context->GetInternalResources().mp_Textures[zev::InternalResources::kWhite] : nullptr;
}

// ---- programs

void SimpleSprite::BuildPrograms(zev::RenderContext* context) {
  const SimpleSpriteTemplate& t = g_SimpleSpriteTemplate;
  const bool second = mp_Texture1 && mu32_Texture1On;
  const zev::UVTransformLayerDesc desc{m_Stack.count, m_Stack.mode == 1 ? 1u : 0u};
  // Both texture stages follow the same modifier stack, so their layer descriptions are equal.
  const zev::UVTransformLayerDesc descs[2] = {desc, desc};
  // Two slots for a second texture, one when the stack has modifiers or is in mode 1, otherwise
  // none. A lone texture with an empty stack in another mode thus asks for no UV slot.
  const uint32_t slots = second ? 2 : (m_Stack.count || m_Stack.mode == 1) ? 1 : 0;
  RebuildSampler(context ? context->GetDevice() : nullptr);
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 2, 1, 0, 0, 1, slots, descs, 8);
  // Stored before the null check, so that after a failed Acquire the slot does not go on naming
  // the program that was passed in for reuse.
  StoreProgram(0, program);
  if (!program) return;
  if (RenderStateTables* tables = context ? context->GetStateTables() : nullptr)
    program->SetBlendState(tables->GetBlendStateByIndex(mu32_BlendIndex));
  program->mu8_Effect = t.effect;
  program->mu8_Technique = t.techniques[mu32_BLD ? SimpleSpriteTemplate::kSpriteBLD : SimpleSpriteTemplate::kSprite];
  // Bound with the material's own sampler, not the texture's.
  if (const Texture* texture = StageTexture0(context); texture && texture->m_gfxTexture)
    program->AddTexture(0, texture->m_gfxTexture, mp_Sampler);
  zev::ApplyLayerUVModifiers(program, m_Stack, 0);
  uint32_t secondBool = 0;
  if (second) {
    if (mp_Texture1->m_gfxTexture) program->AddTexture(1, mp_Texture1->m_gfxTexture, mp_Sampler);
    zev::ApplyLayerUVModifiers(program, m_Stack, 1);
    secondBool = 1;
  }
  program->SetBoolConstants(0, &secondBool, 1);
  float colour[4];
  // Intensity scales the fourth component as well, and nothing is clamped: colour (1, 0.5, 0, 1)
  // at intensity 2 becomes (2, 1, 0, 2).
  for (uint32_t i = 0; i < 4; ++i) colour[i] = mf_Colour[i] * mf_Intensity;
  program->SetVertexConstants(kColourRegister, colour, 1);
  if (zev::UVTransformBlock* block = program->UVBlock()) {
    // The flag has to be refreshed after the ApplyLayerUVModifiers calls above and before IsActive
    // is read, because it decides whether the vertex shader gets the UV transform define.
    block->UpdateActiveFlag();
    if (block->IsActive()) program->mu64_VertexDefines |= t.uvTransformDefine;
  }
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

void SimpleSprite::ApplyImmediate(zev::RenderContext& context) {
  zev::GraphicsDevice* device = context.GetDevice();
  RenderStateTables* tables = context.GetStateTables();
  const SimpleSpriteTemplate& t = g_SimpleSpriteTemplate;
  if (tables) tables->SetBlendStateByIndex(mu32_BlendIndex);
  for (uint32_t i = 0; i < 4; ++i) mf_ColourConstant[i] = mf_Colour[i] * mf_Intensity;
  mu32_SecondTexture = mu32_Texture1On;
  mu32_ImmediateStamp = zev::GetShaderGeneration();
  RebuildSampler(device);
  if (tables) tables->SetTextureOnly(0, StageTexture0(&context));
  if (device && mp_Sampler) device->SetSamplerState(0, mp_Sampler);
  if (mp_Texture1 && mu32_Texture1On) {
    if (tables) tables->SetTextureOnly(1, mp_Texture1);
    if (device && mp_Sampler) device->SetSamplerState(1, mp_Sampler);
  }
  if (device) {
    device->SetVertexShaderConstants(kColourRegister, mf_ColourConstant, 1);
    device->SetPixelShaderConstantsBool(0, &mu32_SecondTexture, 1);
  }
  // A fixed orientation overwrites the cached rows, and clearing the recompute flag before the
  // upload keeps the modifiers from replacing them. Orientation 1 has rows (0, -1, 0, 1) and (1,
  // 0, 0, 0), so (u, v) becomes (1 - v, u) and the corner (0, 0) samples (1, 0). For values of 6
  // and above the rows already cached stay in use.
  if (mu32_OrientationOn) {
    if (mu32_Orientation < 6)
      std::memcpy(m_Stack.cachedTransform, kSpriteOrientationRows[mu32_Orientation], 8 * sizeof(float));
    m_Stack.stateFlags &= ~UVModifierStack::kFlagRecompute;
  }
  uint32_t words[2] = {0, 0};
  zev::UploadLayerTransforms(context, nullptr, words, &m_Stack, nullptr, nullptr, nullptr);
  // The upload reports its defines as two 32-bit halves, low half first: words of 0 and 1 give bit
  // 32. Widening before the shift keeps the high half from being lost.
  uint64_t defines = uint64_t{words[0]} | uint64_t{words[1]} << 32;
  zev::ShaderManager* shaders = device ? device->Shaders() : nullptr;
  if (shaders && zev::LayerMovesCoordinates(m_Stack)) defines |= shaders->FindDefine(t.effect, "USE_UV_TRANSFORM");
  zev::SetTechnique(device, shaders, t.effect,
                    t.techniques[mu32_BLD ? SimpleSpriteTemplate::kSpriteBLD : SimpleSpriteTemplate::kSprite], defines,
                    0);
}

// ---- stored form

bool SimpleSprite::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  if (!in.Ok()) return false;
  // Versions below 6 count as loaded, but nothing after the version number is read and the
  // settings stay as they are.
  if (version < 6) return true;
  const big::Key key0 = in.U32("texture0");
  const uint32_t on0 = in.U32("texture0On");
  float colour[4];
  // The stream holds the colour with its last component first, hence the downward loop.
  for (int i = 3; i >= 0; --i) colour[i] = in.F32("colour");
  const float intensity = in.F32("intensity");
  m_Stack.Clear();
  // The stack reads from the same stream directly, so it must come exactly between intensity and
  // blend index, and only if the reads so far succeeded.
  const bool stackOk = in.Ok() && m_Stack.Load(reader);
  const uint32_t blend = in.U32("blendIndex");
  big::Key key1 = big::InvalidKey;
  // Version 6 carries no second texture: its switch keeps the current value and the invalid key
  // requests nothing.
  uint32_t on1 = mu32_Texture1On;
  if (version >= 7) {
    key1 = in.U32("texture1");
    on1 = in.U32("texture1On");
  }
  if (!stackOk || !in.Ok()) {
    // Unlike the other values, the stack was loaded in place, so a failed load empties it while
    // the remaining settings keep their old values.
    m_Stack.Clear();
    return false;
  }
  mu32_Texture0On = on0;
  std::memcpy(mf_Colour, colour, sizeof colour);
  mf_Intensity = intensity;
  mu32_BlendIndex = blend;
  mu32_Texture1On = on1;
  // Requests come last, when the whole block has been read; an invalid key leaves the current
  // texture pointer alone.
  if (key0 != big::InvalidKey) zev::RequestTexture(mp_TextureSource, key0, &mp_Texture0);
  if (key1 != big::InvalidKey) zev::RequestTexture(mp_TextureSource, key1, &mp_Texture1);
  return true;
}
