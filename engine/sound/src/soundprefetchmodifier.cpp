/*
 * Prefetches a bank's sounds, or gives them back, according to the distance between the modifier's
 * owner and a target. ReadFile reads the stored record and asks for the bank; Reinit then derives
 * the mode from the two distances, so Apply follows new distances only after Reinit has run. Apply
 * measures the distance and calls SetBankPrefetched when a limit is passed. m_Loaded carries the
 * outcome from one step to the next, and Reinit and ReleaseBank use it to decide whether there is
 * something to give back.
 */
#include "sound/soundprefetchmodifier.h"

#include <cmath>
#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/fileheader.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "script/scriptreader.h"
#include "script/worldlink.h"
#include "slib/ai.h"
#include "slib/engine.h"
#include "slib/soundbank.h"
#include "sound/soundkitmodifier.h"
#include "soundrecordreader.h"
#include "soundsource.h"
#include "world/gao.h"

namespace {

class SoundPrefetchFactory final : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) SoundPrefetchModifier; }
};

// Stored version-0 values from 100 to 200 are object numbers, kept as
// direct reference words.
constexpr uint32_t kPrefetchDirectFirst = 100;
constexpr uint32_t kPrefetchDirectLast = 200;

}  // namespace

SoundPrefetchModifier::SoundPrefetchModifier() { mu32_Kind = kKind; }

SoundPrefetchModifier::~SoundPrefetchModifier() { ReleaseBank(); }

ModifierKindFactory& SoundPrefetchModifier::Factory() {
  static SoundPrefetchFactory factory;
  return factory;
}

void SoundPrefetchModifier::ReleaseBank() {
  // The prefetch goes back first because SetBankPrefetched walks the entries of mp_Bank. Clearing
  // both fields makes a second call do nothing, as when the destructor follows Unregister.
  if (m_Loaded) SetBankPrefetched(false);
  m_Loaded = false;
  if (mp_Bank) slib::ReleaseBank(mp_Bank);
  mp_Bank = nullptr;
}

void SoundPrefetchModifier::Unregister(bool destroy) {
  ReleaseBank();
  Modifier::Unregister(destroy);
}

Modifier* SoundPrefetchModifier::Create(void* owner, Modifier* existing) {
  Modifier* made = existing != nullptr ? existing : new (std::nothrow) SoundPrefetchModifier;
  if (made != nullptr) made->mp_Owner = owner;
  return made;
}

// An existing modifier is cast unchecked, so it must already be a SoundPrefetchModifier.
Modifier* SoundPrefetchModifier::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = existing != nullptr ? static_cast<SoundPrefetchModifier*>(existing)
                                   : new (std::nothrow) SoundPrefetchModifier;
  if (copy == nullptr) return nullptr;
  CopyBaseTo(newOwner, copy);
  copy->m_BankKey = m_BankKey;
  copy->mp_Bank = mp_Bank;
  // The copy shares the bank and releases it on its own later, so it takes its own reference.
  if (mp_Bank)
    if (loa::Interface* preloader = loa::g_pInterface) preloader->AddRef(mp_Bank);
  copy->mu8_TargetState = mu8_TargetState;
  copy->mu32_Target = mu32_Target;
  copy->mp_Target = mp_Target;
  copy->mf_Near = mf_Near;
  copy->mf_Far = mf_Far;
  copy->mu32_Mode = mu32_Mode;
  // The copy has requested no prefetch itself, so it must not give back the source's.
  copy->m_Loaded = false;
  return copy;
}

void SoundPrefetchModifier::ReplaceObject(Gao* old, Gao* replacement) {
  if (mp_Target == old) mp_Target = replacement;
}

void SoundPrefetchModifier::ResolveReferences() {
  // Only state 2 holds an object key. For state 1 the target stays null and Apply finds the
  // position by number.
  mp_Target = mu8_TargetState == 2 && mu32_Target != big::InvalidKey ? script::ResolveGaoKey(mu32_Target) : nullptr;
}

void SoundPrefetchModifier::Reinit() {
  Modifier::Reinit();
  // What was prefetched is given back before the mode starts over.
  if (m_Loaded) SetBankPrefetched(false);
  m_Loaded = false;
  if (mf_Near != 0.0f && mf_Far != 0.0f) {
    mu32_Mode = kModeLoadAndUnload;
  } else if (mf_Near != 0.0f) {
    mu32_Mode = kModeLoadOnly;
  } else if (mf_Far != 0.0f) {
    mu32_Mode = kModeUnloadOnly;
    // Nothing was requested here; the flag is set so that Apply's unload-only branch, which tests
    // it, can run once.
    m_Loaded = true;
  } else {
    mu32_Mode = kModeNone;
  }
}

// Does nothing without an ai or a bank, and skips null entries. It leaves m_Loaded alone, so each
// caller updates the flag itself.
void SoundPrefetchModifier::SetBankPrefetched(bool on) {
  slib::ai* ai = slib::g_pAi.Get();
  for (uint32_t i = 0; ai && mp_Bank && i < mp_Bank->GetCount(); ++i)
    if (slib::SoundDescriptor* d = mp_Bank->GetEntry(i)) {
      if (on)
        ai->PrefetchRequest(d);
      else
        ai->PrefetchDestroy(d);
    }
}

void SoundPrefetchModifier::Apply(float /*step*/) {
  slib::Engine* engine = slib::g_Engine;
  Gao* owner = GetOwnerGao();
  float a[3];
  if (!engine || !engine->IsStarted() || !mp_Bank || !owner ||
      !soundsource::Position(mu8_TargetState, mu32_Target, mp_Target, a))
    return;
  const mth::Vector3 b = owner->GetGlobalPos();
  const float dx = a[0] - b.x, dy = a[1] - b.y, dz = a[2] - b.z;
  const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
  const bool loads = mu32_Mode == kModeLoadOnly || mu32_Mode == kModeLoadAndUnload;
  // With near 10 and far 30 in the load-and-unload mode, distance 9 prefetches, 20 changes nothing
  // and 31 gives back. The gap keeps small movements from toggling the bank, and m_Loaded keeps a
  // request from being repeated every step.
  if (loads && !m_Loaded && distance < mf_Near) {
    SetBankPrefetched(true);
    m_Loaded = true;
  } else if (mu32_Mode == kModeUnloadOnly && m_Loaded && distance < mf_Far) {
    SetBankPrefetched(false);
    m_Loaded = false;
  } else if (mu32_Mode == kModeLoadAndUnload && m_Loaded && distance > mf_Far) {
    SetBankPrefetched(false);
    m_Loaded = false;
  }
}

// ReadFile runs as the load callback; soundrecord::Read takes the owner from the request's user
// argument.
bool SoundPrefetchModifier::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &SoundPrefetchModifier::ReadFile, owner, ownerKey);
}

bool SoundPrefetchModifier::ReadRecord(scriptio::Reader& reader, uint32_t version) {
  uint32_t bank = big::InvalidKey, target = 0, nearBits = 0, farBits = 0;
  uint8_t form = 0;
  if (!reader.U32(&bank, "bank")) return false;
  if (version >= 1) {
    if (!reader.Bytes(&form, 1, "target form") || !reader.U32(&target, "target")) return false;
    mu8_TargetState = form == 1 ? 1 : 2;
  } else {
    if (!reader.U32(&target, "target")) return false;
    // Version 0 stores no form byte, so the value itself decides: 100 and 200 give state 1, 99 and
    // 201 give state 2.
    mu8_TargetState = target >= kPrefetchDirectFirst && target <= kPrefetchDirectLast ? 1 : 2;
  }
  if (!reader.U32(&nearBits, "near") || !reader.U32(&farBits, "far")) return false;
  m_BankKey = bank;
  mu32_Target = target;
  // The distances are stored as raw float bits, so they are copied bytewise; an assignment would
  // convert the integer's value.
  std::memcpy(&mf_Near, &nearBits, sizeof(float));
  std::memcpy(&mf_Far, &farBits, sizeof(float));
  // Puts a reversed pair in order: near 30 and far 10 become 10 and 30. Left reversed, a distance
  // of 20 would load and unload on alternate steps. A zero means that limit is unused, so such
  // pairs stay as they are.
  if (mf_Near != 0.0f && mf_Far != 0.0f && mf_Near > mf_Far) {
    const float t = mf_Near;
    mf_Near = mf_Far;
    mf_Far = t;
  }
  return true;
}

void* SoundPrefetchModifier::ReadFile(const big::Key* key) {
  SoundPrefetchModifier* made = soundrecord::Read<SoundPrefetchModifier>(
      key, "Sound prefetch",
      [](SoundPrefetchModifier& m, scriptio::Reader& reader, uint32_t version) { m.ReadRecord(reader, version); });
  if (made == nullptr) return nullptr;
  // The loader is given the address of mp_Bank to fill; while that is null, Apply returns early.
  if (loa::Interface* preloader = loa::g_pInterface; preloader && made->m_BankKey != big::InvalidKey)
    preloader->RequestLoad(made->m_BankKey, reinterpret_cast<void**>(&made->mp_Bank), &SoundKitModifier::ReadBank, 0,
                           0, true, big::InvalidKey);
  return made;
}
