/*
 * Ties a modifier to a sprite effect instance made by the renderer. Create makes the instance and
 * must come before ReadFields, which streams the effect's data straight into it; ResolveReferences
 * then resolves it and queues the owner's visual refresh. Later access goes through selectors: the
 * low 16 bits pick a parameter, the next 16 a layer, and ParamId packs both into the id the
 * renderer is given.
 */
#include "modifiers/modifier_ssg.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "kindpayload.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "owninstance.h"
#include "kernel/services/renderer/effects.h"
#include "kernel/services/renderer/modifierinstances.h"

namespace {

bool SsgReadFields(Modifier_SSG& instance, StreamReader& reader) { return instance.ReadFields(reader); }

renderer::EffectsInterface* SsgRenderer() { return renderer::g_pEffects.Get(); }

uint32_t SelectorType(uint64_t selector) { return static_cast<uint32_t>(selector & 0xFFFFu); }

}  // namespace

Modifier_SSG::~Modifier_SSG() {
  DestroyOwnInstance(mp_Instance);
}

ModifierKindFactory& Modifier_SSG::Factory() {
  static ModifierKindFactoryOf<Modifier_SSG> factory;
  return factory;
}

void* Modifier_SSG::ReadFile(const big::Key* key) { return kindload::Read<Modifier_SSG>(key, &SsgReadFields); }

void Modifier_SSG::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

Modifier* Modifier_SSG::Create(void* owner, Modifier* existing) {
  auto* made = static_cast<Modifier_SSG*>(kindload::Create<Modifier_SSG>(owner, existing));
  renderer::EffectsInterface* render = SsgRenderer();
  // An existing modifier keeps the instance it has. With no renderer the pointer stays null, and
  // ReadFields then refuses the payload.
  if (made != nullptr && made->mp_Instance == nullptr && render != nullptr)
    made->mp_Instance = render->CreateEffectInstance(renderer::EffectsInterface::kEffectVisualShapeSprites);
  return made;
}

bool Modifier_SSG::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_SSG::ReadFile, owner, ownerKey);
}

bool Modifier_SSG::ReadFields(StreamReader& reader) {
  renderer::EffectsInterface* render = SsgRenderer();
  renderer::ModifierInstancesInterface* instances = renderer::g_pModifierInstances.Get();
  // The generator's data has no length: without one to read it the rest
  // cannot be found.
  if (render == nullptr || instances == nullptr || mp_Instance == nullptr) return false;
  KindPayload in(reader);
  uint32_t flags = 0, viewFlags = 0, flagWord = 0;
  uint8_t layer = 0, visualByte = 0;
  if (mu16_Version >= 1) {
    in.U32(&flags, "visualFlags");
    in.U32(&viewFlags, "visualWord");
    in.Byte(&layer, "materialLayer");
    in.Byte(&visualByte, "visualByte");
    in.U32(&flagWord, "visualFlagWord");
  }
  // The effect block starts where the header ends, so it is read only when the header came through
  // whole.
  if (!in.Ok() || !render->ReadEffectBlock(mp_Instance, reader, mu16_Version)) return false;
  if (mu16_Version >= 1) {
    renderer::ModifierInstancesInterface::ModifierInstanceFields fields;
    // The fields are written back as a whole, so the current ones are fetched first to keep those
    // the file does not name.
    instances->GetModifierInstanceFields(mp_Instance, &fields);
    // Only bits inside the mask come from the file. Were the mask 0x0F, an old 0xA5 and a stored
    // 0x3C would give 0xAC.
    fields.mu32_DrawMask = (fields.mu32_DrawMask & ~kStoredFlagsMask) | (flags & kStoredFlagsMask);
    fields.mu32_ViewFlags = viewFlags;
    // Another layer changes the instance's look: the renderer drops the
    // material links made for the old one.
    fields.mu8_ZListOrder = layer;
    instances->SetModifierInstanceFields(mp_Instance, fields);
    mu8_VisualByte = visualByte;
    mu32_VisualFlagWord = flagWord;
  }
  return true;
}

void Modifier_SSG::ResolveReferences() {
  renderer::ModifierInstancesInterface* instances = renderer::g_pModifierInstances.Get();
  if (instances == nullptr || mp_Instance == nullptr) return;
  instances->ResolveModifierInstance(mp_Instance, false);
  // The world's transform pass initialises and registers the instance.
  if (Gao* owner = GetOwnerGao()) owner->QueueVisualRefresh();
}

bool Modifier_SSG::ParamId(uint64_t selector, uint32_t param, uint32_t* id) {
  const uint64_t layer = (selector >> 16) & 0xFFFFu;
  // The layer has eight bits in the id. Layer 2 becomes 0x02000000 plus the parameter; 0x100 would
  // shift out of 32 bits and pass for layer 0, so it is refused and *id is not written.
  if (layer > 0xFFu) return false;
  *id = static_cast<uint32_t>(layer << 24) | param;
  return true;
}

// The renderer gets a view of this parameter's own four bytes, valid only during the call. False
// means there was no renderer or instance, or the renderer itself answered false.
bool Modifier_SSG::Post(uint32_t id, uint32_t word) {
  renderer::EffectsInterface* render = SsgRenderer();
  return render != nullptr && mp_Instance != nullptr &&
         render->PostEffectCommand(mp_Instance, 0, id, std::as_bytes(std::span(&word, 1)));
}

float Modifier_SSG::GetFloat(uint64_t selector) {
  const uint32_t type = SelectorType(selector);
  // 0 marks a type that cannot be read as a float; the test below then answers 0.0f before the
  // renderer is used.
  const uint32_t param = type == 1 ? kParamCurrentDensity : type == 5 ? kParamDensity : 0;
  uint32_t id = 0;
  renderer::EffectsInterface* render = SsgRenderer();
  if (param == 0 || render == nullptr || mp_Instance == nullptr || !ParamId(selector, param, &id)) return 0.0f;
  return render->GetEffectFloat(mp_Instance, id);
}

uint32_t Modifier_SSG::GetInt(uint64_t selector) {
  const uint32_t type = SelectorType(selector);
  const uint32_t param = type == 2 ? kParamEnabled : type == 3 ? kParamLayerCount : type == 4 ? kParamExtraValue : 0;
  uint32_t id = 0;
  renderer::EffectsInterface* render = SsgRenderer();
  if (param == 0 || render == nullptr || mp_Instance == nullptr || !ParamId(selector, param, &id)) return 0;
  return static_cast<uint32_t>(render->GetEffectInt(mp_Instance, id));
}

void Modifier_SSG::SetFloat(uint64_t selector, float value) {
  const uint32_t type = SelectorType(selector);
  // Type 1 can be read and written; type 6 is only written here and type 5 only read in GetFloat.
  const uint32_t param = type == 1 ? kParamCurrentDensity : type == 6 ? kParamDensityScale : 0;
  uint32_t id = 0;
  if (param == 0 || !ParamId(selector, param, &id)) return;
  uint32_t word = 0;
  // Post carries a raw word, so the float's bits are copied, not its value: 1.0f travels as
  // 0x3F800000.
  std::memcpy(&word, &value, sizeof(word));
  Post(id, word);
}

void Modifier_SSG::SetInt(uint64_t selector, uint32_t value, uint32_t value2) {
  uint32_t id = 0;
  if (SelectorType(selector) != 2 || !ParamId(selector, kParamEnabled, &id)) return;
  // Either value switches it on: 0 and 7 post 1, and only 0 with 0 posts 0.
  Post(id, (value != 0 || value2 != 0) ? 1u : 0u);
}
