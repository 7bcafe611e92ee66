/*
 * Reads a lens flare and its elements from a versioned stream and hands them to an effect instance
 * that the modifier owns. Create makes the instance, ReadFields builds the record and passes it
 * on, and ResolveReferences then resolves the instance and queues the owner for a visual refresh.
 * The version decides which words the stream holds, and a bit mask in the record and in each
 * element tells the renderer which words were filled.
 */
#include "modifiers/modifier_lns.h"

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

bool LnsReadFields(Modifier_LNS& instance, StreamReader& reader) { return instance.ReadFields(reader); }

renderer::EffectsInterface* LnsRenderer() { return renderer::g_pEffects.Get(); }

// Word n is stored at index n and marked by bit n, so word 5 sets 0x20. The bit is set even if the
// read fails, so the result counts only after in.Ok() has been checked.
void LnsWord(KindPayload& in, uint32_t* words, uint32_t* present, uint32_t n, const char* field) {
  in.U32(&words[n], field);
  *present |= 1u << n;
}

// Old elements copy a word that later versions store on its own.
void LnsCopy(uint32_t* words, uint32_t* present, uint32_t to, uint32_t from) {
  // The source word must have been read already: word 5 is copied from 4 and word 11 from 10, each
  // right after its source.
  words[to] = words[from];
  *present |= 1u << to;
}

}  // namespace

Modifier_LNS::Modifier_LNS() { mu32_Kind = kKind; }

Modifier_LNS::~Modifier_LNS() {
  DestroyOwnInstance(mp_Instance);
}

ModifierKindFactory& Modifier_LNS::Factory() {
  static ModifierKindFactoryOf<Modifier_LNS> factory;
  return factory;
}

void* Modifier_LNS::ReadFile(const big::Key* key) { return kindload::Read<Modifier_LNS>(key, &LnsReadFields); }

void Modifier_LNS::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  Modifier::Unregister(destroy);
}

Modifier* Modifier_LNS::Create(void* owner, Modifier* existing) {
  auto* made = static_cast<Modifier_LNS*>(kindload::Create<Modifier_LNS>(owner, existing));
  renderer::EffectsInterface* render = LnsRenderer();
  // An instance is made only where there is none. Without the renderer it stays null, and
  // ReadFields still reads and keeps the record.
  if (made != nullptr && made->mp_Instance == nullptr && render != nullptr)
    made->mp_Instance = render->CreateEffectInstance(renderer::EffectsInterface::kEffectVisualLensFlare);
  return made;
}

bool Modifier_LNS::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_LNS::ReadFile, owner, ownerKey);
}

// Must agree with what the element loop in ReadFields consumes, because the size check there
// relies on it. Version 0 takes 8 words or 32 bytes, version 1 takes 60 bytes, version 2 takes 64
// and version 4 takes 68.
uint32_t Modifier_LNS::ElementBytes(uint32_t v) {
  uint32_t words = 1 + 3 + 2 + 1 + 1;  // key 1, words 2-4, 6 and 8, 10, 7
  if (v >= 4) words += 1;              // key 2
  if (v >= 1) words += 3 + 4;          // words 5, 9, 11; 12-15
  if (v >= 2) words += 1;              // word 16
  return words * 4;
}

bool Modifier_LNS::ReadFields(StreamReader& reader) {
  const uint32_t v = mu16_Version;
  KindPayload in(reader);
  Record record;
  uint32_t* words = record.mau32_Words;
  if (v >= 6) in.U32(&record.mu32_VisualWord, "visualWord");
  LnsWord(in, words, &record.mu32_Present, 1, "flareWord");
  if (v >= 2)
    for (uint32_t n = 2; n <= 5; ++n) LnsWord(in, words, &record.mu32_Present, n, "flareWord");
  if (v >= 3) LnsWord(in, words, &record.mu32_Present, 6, "flareWord");
  if (v >= 4) {
    float intensity = 0.0f;
    in.F32(&intensity, "intensity");
    in.U32(&record.mu32_CurveKey, "curve");
    record.mb_HasIntensity = true;
    // Held between 0 and 1. The first comparison is false for NaN, so NaN becomes 0 as well.
    record.mf_Intensity = intensity >= 0.0f ? (intensity <= 1.0f ? intensity : 1.0f) : 0.0f;
  }
  if (v >= 5) {
    in.Vector(&record.m_Center, "vCenter");
    in.Vector(&record.m_HalfSize, "vHalfVec");
    record.mb_HasBox = true;
  }
  uint32_t count = 0;
  in.U32(&count, "elementCount");
  // Checked before the vector is sized, so a damaged count cannot cause a huge allocation. The
  // product is 64-bit: at version 2 a count of 0x04000000 times 64 would wrap to 0 in 32 bits and
  // pass.
  if (!in.Ok() || uint64_t{count} * ElementBytes(v) > kindload::Remaining(reader)) return false;
  std::vector<ElementWords> elements(count);
  for (ElementWords& e : elements) {
    uint32_t* w = e.mau32_Words;
    uint32_t* present = &e.mu32_Present;
    in.U32(&e.mu32_Texture, "texture");
    if (v >= 4) in.U32(&e.mu32_Dirt, "texture2");
    for (uint32_t n = 2; n <= 4; ++n) LnsWord(in, w, present, n, "elementWord");
    if (v >= 1)
      LnsWord(in, w, present, 5, "elementWord");
    else
      LnsCopy(w, present, 5, 4);
    LnsWord(in, w, present, 6, "elementWord");
    LnsWord(in, w, present, 8, "elementWord");
    if (v >= 1) LnsWord(in, w, present, 9, "elementWord");
    LnsWord(in, w, present, 10, "elementWord");
    if (v >= 1)
      LnsWord(in, w, present, 11, "elementWord");
    else
      LnsCopy(w, present, 11, 10);
    // Word 7 comes after words 10 and 11 in the stream. The reads follow the stored order, not the
    // word numbers, and must not be sorted.
    LnsWord(in, w, present, 7, "elementWord");
    if (v >= 1)
      for (uint32_t n = 12; n <= 15; ++n) LnsWord(in, w, present, n, "elementWord");
    if (v >= 2) LnsWord(in, w, present, 16, "elementWord");
  }
  // Up to here only locals were filled, so a short stream leaves the earlier record and elements
  // as they were.
  if (!in.Ok()) return false;
  m_Elements = std::move(elements);
  m_Record = record;
  // Set after the move, because the record points into this modifier's own vector. Resizing
  // m_Elements later would require setting the pointer and the count again.
  m_Record.mp_Elements = m_Elements.data();
  m_Record.mu32_ElementCount = static_cast<uint32_t>(m_Elements.size());
  renderer::EffectsInterface* render = LnsRenderer();
  // A missing renderer or instance does not fail the load; only a refusal by SetLensFlare does.
  if (render != nullptr && mp_Instance != nullptr && !render->SetLensFlare(mp_Instance, m_Record)) return false;
  return true;
}

void Modifier_LNS::ResolveReferences() {
  renderer::ModifierInstancesInterface* instances = renderer::g_pModifierInstances.Get();
  if (instances == nullptr || mp_Instance == nullptr) return;
  instances->ResolveModifierInstance(mp_Instance, false);
  // The world's transform pass initialises and registers the instance.
  if (Gao* owner = GetOwnerGao()) owner->QueueVisualRefresh();
}
