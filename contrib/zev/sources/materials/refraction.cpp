/*
 * Sets up one program that distorts with up to two textures, a strength, separate UV modifiers for
 * each layer and an optional frame animation. BuildPrograms chooses the textures and defines from
 * the switches, and may let the first texture's alpha channel stand in for the second texture.
 * Update advances both modifier stacks, while EnsurePrograms refreshes the animation constant at
 * most once per frame number. Parameter calls for the modifiers go to the first stack, and to the
 * second as well when its texture is switched on.
 */
#include "materials/refraction.h"

#include <new>

#include "core/base/internalresources.h"
#include "core/base/rendercontext.h"
#include "core/base/texture.h"
#include "device/drawrecords.h"
#include "device/shadermanager.h"
#include "device/uvtransform.h"
#include "kernel/time/timer.h"
#include "lighting/settingsreader.h"
#include "lighting/texturesource.h"
#include "materials/drawhelpers.h"

RefractionTemplate g_RefractionTemplate;

void RefractionTemplate::Reset() {
  MaterialTemplate::Reset();
  technique = kTechniqueAbsent;
  for (uint64_t& d : defines) d = 0;
}

// While the effect is pending, technique and defines keep their earlier values, so the call has to
// be repeated later to fill them. The names must follow the order of the define enum, since
// BuildPrograms looks the masks up by enum value.
void RefractionTemplate::InitShaders(const zev::ShaderManager* shaders) {
  if (!shaders) return;
  effect = shaders->FindEffect(GetEffectFile());
  if (effect == kEffectPending) return;
  technique = shaders->FindTechnique(effect, "tech_Refraction");
  static constexpr const char* kNames[kDefineCount] = {"USE_UV_TRANSFORM", "USE_ANIMATED_TEXTURE",
                                                       "USE_ANIMATED_BLEND", "USE_DISTO_ALPHA_CHANNEL_MASK"};
  for (uint32_t i = 0; i < kDefineCount; ++i) defines[i] = shaders->FindDefine(effect, kNames[i]);
}

Material* RefractionTemplate::Create() const { return new (std::nothrow) Refraction; }

namespace {

const Texture* RefractionWhite(const zev::RenderContext* context) {
  return context ? context->GetInternalResources().mp_Textures[zev::InternalResources::kWhite] : nullptr;
}

void BindRefractionStage(zev::DrawMaterial* program, uint32_t stage, const Texture* texture) {
  if (texture && texture->m_gfxTexture) program->AddTexture(stage, texture->m_gfxTexture, texture->m_samplerState);
}

// Mode 1 needs a UV slot even when the stack holds no modifiers.
bool StackUsesSlot(const UVModifierStack& stack) { return stack.count || stack.mode == 1; }

}  // namespace

void Refraction::ResetParameters() {
  m_FirstStack.Clear();
  m_FirstStack.Init();
  m_SecondStack.Clear();
  m_SecondStack.Init();
  mu32_FirstOn = 1;
  mu32_SecondOn = mu32_AlphaMaskOn = 0;
  mf_Strength = 0.2f;
  mf_Spare0 = 0.2f;
  mf_Spare1 = 0.0f;
  mu32_Spare2 = 0;
  mu32_AnimationFlags = 0;
  // The frame count must not be zero, because AnimationConstant divides by it.
  mf_FrameCount = 16.0f;
  mf_AnimationSpeed = 1.0f;
  mu32_LastUpdateFrame = 0;
}

void Refraction::Reset() {
  ResetParameters();
  ResetPrograms();
}

void Refraction::Destroy(bool releaseTextures) {
  if (releaseTextures) {
    zev::ReleaseTexture(mp_TextureSource, &mp_FirstTexture);
    zev::ReleaseTexture(mp_TextureSource, &mp_SecondTexture);
  }
  m_FirstStack.Clear();
  m_SecondStack.Clear();
  Material::Destroy(releaseTextures);
}

void Refraction::Prepare() {
  if (mp_FirstTexture) zev::RegisterTexture(mp_TextureSource, mp_FirstTexture);
  if (mp_SecondTexture) zev::RegisterTexture(mp_TextureSource, mp_SecondTexture);
}

void Refraction::CollectResources(MaterialResourceList* list) const {
  list->Add(mp_FirstTexture);
  list->Add(mp_SecondTexture);
}

void Refraction::Update(const zev::FrameClock& frameClock) {
  const int32_t frame = static_cast<int32_t>(frameClock.number);
  m_FirstStack.Update(frameClock.step, frame);
  m_SecondStack.Update(frameClock.step, frame);
}

// The base copy adds no references; that happens below, after both texture pointers have been
// taken over. The cast needs source to be a Refraction.
uint32_t Refraction::CopyFrom(const Material& source, bool addReferences) {
  if (!Material::CopyFrom(source, false)) return 0;
  const auto& o = static_cast<const Refraction&>(source);
  mp_FirstTexture = o.mp_FirstTexture;
  mp_SecondTexture = o.mp_SecondTexture;
  mu32_FirstOn = o.mu32_FirstOn;
  mu32_SecondOn = o.mu32_SecondOn;
  mu32_AlphaMaskOn = o.mu32_AlphaMaskOn;
  mf_Strength = o.mf_Strength;
  mf_Spare0 = o.mf_Spare0;
  mf_Spare1 = o.mf_Spare1;
  mu32_Spare2 = o.mu32_Spare2;
  mu32_AnimationFlags = o.mu32_AnimationFlags;
  mf_FrameCount = o.mf_FrameCount;
  mf_AnimationSpeed = o.mf_AnimationSpeed;
  mu32_LastUpdateFrame = o.mu32_LastUpdateFrame;
  if (addReferences) AddResourceReferences();
  m_FirstStack.CopyFrom(o.m_FirstStack);
  m_SecondStack.CopyFrom(o.m_SecondStack);
  InvalidatePrograms();
  return 1;
}

// The first texture's switch becomes bit 4, giving 0x90 when it is 1 and 0x80 when it is 0. The
// shift relies on the switch being 0 or 1, the form BuildPrograms leaves it in.
uint32_t Refraction::ComputeRenderFlags() {
  renderFlags = 0x80 | (mu32_FirstOn << 4);
  return renderFlags;
}

// The upper 16 bits of an id name the group and the lower 16 the stack's own parameter, with both
// ends of the range included.
bool Refraction::StackParameter(uint32_t id) const {
  const uint32_t index = id & 0xFFFF;
  return (id >> 16) == kStackGroup && index >= UVModifierStack::kFirstParam && index <= UVModifierStack::kLastParam;
}

float Refraction::GetFloatParam(uint32_t id) {
  return id == kParamStrength ? mf_Strength : Material::GetFloatParam(id);
}

// A modifier value reaches the second stack only while the second texture is switched on, and the
// result reported is the first stack's alone.
uint32_t Refraction::SetFloatParam(uint32_t id, float value) {
  if (id == kParamStrength) {
    mf_Strength = value;
    return 1;
  }
  if (!StackParameter(id)) return Material::SetFloatParam(id, value);
  const uint32_t result = m_FirstStack.SetFloat(id & 0xFFFF, value);
  if (mu32_SecondOn) m_SecondStack.SetFloat(id & 0xFFFF, value);
  return result;
}

uint32_t Refraction::SetVector2Param(uint32_t id, float x, float y) {
  if (!StackParameter(id)) return Material::SetVector2Param(id, x, y);
  const uint32_t result = m_FirstStack.SetFloat2(id & 0xFFFF, x, y);
  if (mu32_SecondOn) m_SecondStack.SetFloat2(id & 0xFFFF, x, y);
  return result;
}

uint32_t Refraction::SetIntParam(uint32_t id, int32_t value) {
  if (!StackParameter(id)) return Material::SetIntParam(id, value);
  const uint32_t result = m_FirstStack.SetSwitch(id & 0xFFFF, value);
  if (mu32_SecondOn) m_SecondStack.SetSwitch(id & 0xFFFF, value);
  return result;
}

// Holds the frame count, its reciprocal, zero and the scaled game time. With 16 frames, a speed of
// 2 and a game time of 3 this gives 16, 0.0625, 0 and 6.
void Refraction::AnimationConstant(float out[4]) const {
  out[0] = mf_FrameCount;
  out[1] = 1.0f / mf_FrameCount;
  out[2] = 0.0f;
  out[3] = mf_AnimationSpeed * TIM_GetGameTime();
}

void Refraction::BuildPrograms(zev::RenderContext* context) {
  const RefractionTemplate& t = g_RefractionTemplate;
  const zev::UVTransformLayerDesc descs[2] = {{m_FirstStack.count, m_FirstStack.mode == 1 ? 1u : 0u},
                                              {m_SecondStack.count, m_SecondStack.mode == 1 ? 1u : 0u}};
  // Slots are counted up to the highest layer in use. The second stack is applied as layer 1, so
  // it needs two slots even when the first stack is empty.
  const uint32_t slots = StackUsesSlot(m_SecondStack) ? 2 : StackUsesSlot(m_FirstStack) ? 1 : 0;
  zev::DrawMaterial* program = zev::DrawMaterial::Acquire(zev::DrawRecordsOf(context), programs[0], 2, 1, 1, 0, 0, slots, descs, 8);
  StoreProgram(0, program);
  if (!program) return;
  program->mu8_Effect = t.effect;
  program->mu8_Technique = t.technique;
  // With the same texture on both layers and no modifiers on either, the two would sample alike,
  // so the alpha mask can replace the second binding.
  const bool sameTexture = mu32_SecondOn && mp_FirstTexture == mp_SecondTexture && m_FirstStack.count == 0 &&
                           m_SecondStack.count == 0;
  // The result is written back to the member, so ComputeRenderFlags also sees the first layer as
  // off when it has no texture.
  mu32_FirstOn = mp_FirstTexture && mu32_FirstOn ? 1 : 0;
  BindRefractionStage(program, 0, mu32_FirstOn ? mp_FirstTexture : RefractionWhite(context));
  bool alphaMask = false;
  // The mask needs a first texture of format 0 or 11. With any other format the define stays off,
  // and the second texture is bound as usual if it is set and on.
  if ((mu32_AlphaMaskOn || sameTexture) && mp_FirstTexture &&
      (mp_FirstTexture->m_format == 0 || mp_FirstTexture->m_format == 11)) {
    program->mu64_PixelDefines |= t.defines[RefractionTemplate::kAlphaChannelMask];
    alphaMask = true;
  }
  const bool second = mp_SecondTexture && mu32_SecondOn && !alphaMask;
  BindRefractionStage(program, 1, second ? mp_SecondTexture : RefractionWhite(context));
  const float strength[4] = {mf_Strength, 0, 0, 0};
  program->SetPixelConstants(kStrengthRegister, strength, 1);
  zev::ApplyLayerUVModifiers(program, m_FirstStack, 0);
  zev::ApplyLayerUVModifiers(program, m_SecondStack, 1);
  // The active flag depends on the modifiers just applied, so it is updated before the define is
  // chosen.
  if (zev::UVTransformBlock* block = program->UVBlock()) {
    block->UpdateActiveFlag();
    if (block->IsActive()) program->mu64_VertexDefines |= t.defines[RefractionTemplate::kUVTransform];
  }
  // Blending counts only together with kAnimate. Setting the constant here gives a new program its
  // current time and leaves EnsurePrograms a register to overwrite.
  if (mu32_AnimationFlags & kAnimate) {
    uint64_t animation = t.defines[RefractionTemplate::kAnimatedTexture];
    if (mu32_AnimationFlags & kAnimateBlend) animation |= t.defines[RefractionTemplate::kAnimatedBlend];
    program->mu64_VertexDefines |= animation;
    program->mu64_PixelDefines |= animation;
    float constant[4];
    AnimationConstant(constant);
    program->SetVertexConstants(kAnimationRegister, constant, 1);
  }
  PrepareMaterialRecord(program);
  program->Finish();
  StampPrograms();
}

uint32_t Refraction::EnsurePrograms(const zev::FrameClock& frameClock) {
  const uint32_t rebuilt = Material::EnsurePrograms(frameClock);
  const uint32_t frame = frameClock.number;
  // The base call comes first, so the write goes to the program that will be drawn even after a
  // rebuild. Further calls with the same frame number skip it.
  if (frame != mu32_LastUpdateFrame) {
    mu32_LastUpdateFrame = frame;
    if ((mu32_AnimationFlags & kAnimate) && programs[0]) {
      float constant[4];
      AnimationConstant(constant);
      programs[0]->WriteVertexConstants(0, constant, 1);
    }
  }
  return rebuilt;
}

// Version 0 has no further data and succeeds at once. Version 2 adds the second stack and texture,
// version 3 the animation and version 4 the alpha mask. A value the version lacks keeps its
// current setting, because its local starts from the member.
bool Refraction::Load(StreamReader& reader) {
  SettingsReader in(reader);
  const uint32_t version = in.U32("version");
  if (!in.Ok()) return false;
  if (version == 0) return true;
  const big::Key firstKey = in.U32("texture0");
  const uint32_t firstOn = in.U32("texture0On");
  uint32_t alphaMask = mu32_AlphaMaskOn;
  // Although it came with the highest version tested, the mask sits before the strength in the
  // stream, so it must be read at this point.
  if (version >= 4) alphaMask = in.U32("alphaMask");
  const float strength = in.F32("strength");
  const float spare0 = in.F32("spare0");
  const float spare1 = in.F32("spare1");
  const uint32_t spare2 = in.U32("spare2");
  if (!in.Ok()) return false;
  // Everything is read before a texture is requested, so a damaged block
  // leaves no request aimed at this material.
  m_FirstStack.Clear();
  m_SecondStack.Clear();
  bool ok = m_FirstStack.Load(reader);
  big::Key secondKey = big::InvalidKey;
  uint32_t secondOn = mu32_SecondOn;
  if (ok && version >= 2) {
    // The stack and the settings reader take turns on the same stream, so these reads must keep
    // their order.
    ok = m_SecondStack.Load(reader);
    secondKey = in.U32("texture1");
    secondOn = in.U32("texture1On");
  }
  uint32_t animation = mu32_AnimationFlags;
  float frames = mf_FrameCount, speed = mf_AnimationSpeed;
  if (ok && version >= 3) {
    animation = in.U32("animationFlags");
    frames = in.F32("frameCount");
    speed = in.F32("animationSpeed");
  }
  // The stacks are loaded in place and so go back to their initial state on failure; the other
  // settings are still in locals and remain unchanged.
  if (!ok || !in.Ok()) {
    m_FirstStack.Clear();
    m_FirstStack.Init();
    m_SecondStack.Clear();
    m_SecondStack.Init();
    return false;
  }
  mu32_FirstOn = firstOn;
  mu32_AlphaMaskOn = alphaMask;
  mf_Strength = strength;
  mf_Spare0 = spare0;
  mf_Spare1 = spare1;
  mu32_Spare2 = spare2;
  mu32_SecondOn = secondOn;
  mu32_AnimationFlags = animation;
  mf_FrameCount = frames;
  mf_AnimationSpeed = speed;
  if (firstKey != big::InvalidKey) zev::RequestTexture(mp_TextureSource, firstKey, &mp_FirstTexture);
  if (secondKey != big::InvalidKey) zev::RequestTexture(mp_TextureSource, secondKey, &mp_SecondTexture);
  return true;
}
