#pragma once
// The sound prefetch modifier (kind 57, resource "SDP" ".sdp"): keeps the
// sounds of one bank prefetched while a target object is near its owner.
// Its two radii choose the mode: both set, load inside the near radius and
// unload beyond the far one; only the near radius, load once; only the far
// radius, start loaded and unload once inside it; none, nothing.
#include <cstdint>

#include "kernel/big/key.h"
#include "world/modifier.h"
#include "world/modifierkindregistry.h"

class Gao;
namespace slib {
class SoundBank;
}
namespace scriptio {
class Reader;
}

class SoundPrefetchModifier final : public Modifier {
 public:
  static constexpr uint32_t kKind = 57;
  enum Mode : uint32_t { kModeNone = 0, kModeLoadOnly = 1, kModeUnloadOnly = 2, kModeLoadAndUnload = 3 };

  SoundPrefetchModifier();
  ~SoundPrefetchModifier() override;

  static ModifierKindFactory& Factory();
  // The preloader's reader of a record (user argument: the owner).
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void Reinit() override;
  void Apply(float step) override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  void ReplaceObject(Gao* old, Gao* replacement) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;

  // The payload after the resource and modifier headers; false when the
  // stream ends inside it.
  bool ReadRecord(scriptio::Reader& reader, uint32_t version);

  big::Key m_BankKey = big::InvalidKey;
  slib::SoundBank* mp_Bank = nullptr;
  // The target: one of the sound engine's fixed sources (state 1, numbers
  // 100 to 115: the mixer's micros; other numbers have no position) or an
  // object key (state 2); the resolved object.
  uint8_t mu8_TargetState = 0;
  uint32_t mu32_Target = big::InvalidKey;
  Gao* mp_Target = nullptr;
  float mf_Near = 0.0f;
  float mf_Far = 0.0f;
  uint32_t mu32_Mode = kModeNone;
  bool m_Loaded = false;

 private:
  void SetBankPrefetched(bool on);
  void ReleaseBank();
};
