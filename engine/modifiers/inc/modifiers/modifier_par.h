#pragma once
// The particles modifier (kind 10, resource "PAR", ".par"): up to 128
// sub-effects on its object, each an emitter that plays one particle system
// (a "PAM_" resource), all drawn by one particle visual through one visual
// instance. Scripts reach it through the parameter operations (the MDF_
// functions) and the PAR_ library; sub-effects are handed to scripts as
// words of the engine's address window and checked when they come back.
// The visual and the emitters are reached only through the renderer's
// particle services; without them the sub-effects stay inert.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/math/transform.h"
#include "kernel/math/vector.h"
#include "world/emissioncontrol.h"
#include "world/modifier.h"

namespace renderer {
struct EmitterHandle;
struct ParticleSystemHandle;
struct ParticleVisualHandle;
}  // namespace renderer

class Gao;
class ModifierKindFactory;
class Modifier_PAR;

// One sub-effect: an emitter and the particle system it plays.
class PARticuleElem {
 public:
  static constexpr uint32_t kMultipliers = 7;
  static constexpr uint32_t kTransferSlots = 4;
  // Run-time flag bits the parameter operations switch.
  static constexpr uint32_t kFlagActive = 0x1;
  static constexpr uint32_t kFlagBit1 = 0x2;
  static constexpr uint32_t kFlagFrozen = 0x4;
  static constexpr uint32_t kFlagUnfrozen = 0x8;
  static constexpr uint32_t kFlagBit10 = 0x400;

  explicit PARticuleElem(Modifier_PAR* owner);
  virtual ~PARticuleElem();
  PARticuleElem(const PARticuleElem&) = delete;
  PARticuleElem& operator=(const PARticuleElem&) = delete;

  // Made and freed in the engine's address window, so that scripts can
  // hold them as words.
  static PARticuleElem* New(Modifier_PAR* owner);
  static void Delete(PARticuleElem* elem);
  // The live sub-effect a script word names; null for 0 and for anything
  // else.
  static PARticuleElem* FromHandle(uint32_t word);
  uint32_t GetHandle() const;

  // Takes the system (null is ignored): a different one replaces the old
  // (released), the emitter rebuilds for it, transfer links are renewed.
  void SetParticleSystem(renderer::ParticleSystemHandle* system);
  void RefreshTransferLinks();
  // The emitter's own instances redone (a render-thread refresh).
  void RefreshInstances();
  // Returns the active bit when on equals it unchanged; else switches it
  // (and the configured bit when alsoConfigured) and the emission.
  uint32_t SetActive(uint64_t on, bool alsoConfigured);
  void SetFrozen(bool on);
  void SwitchBit10(uint32_t value);
  // Brings the owner's world transform up to date.
  void SyncWithOwner();

  uint8_t GetEmitterState() const;
  uint32_t GetLiveCount() const;
  // Dead: finished, or stopping with no live particle.
  bool IsDead() const;

  // The parameter operations of the scripts (code in bits 0-15, index in
  // bits 16-47). Without a system: floats answer -1.0, the rest 0 or none,
  // and setters do nothing.
  int32_t GetParamInt(uint64_t address);
  float GetParamFloat(uint64_t address);
  const mth::Vector3* GetParamVector(uint64_t address);
  void SetParamInt(uint64_t address, int64_t value);
  void SetParamFloat(uint64_t address, float value);
  void SetParamVector(uint64_t address, const mth::Vector3& value);
  // The emitter's local transform, whatever code the caller gave.
  void SetParamMatrix(const mth::Matrix44& value);
  // The word of the emitter's own copy of material number material (one
  // per number); 0 without a system or when none can be made.
  uint32_t CreateInstanceAnim(uint32_t material);

  uint32_t mu32_RecordVersion = 0;
  uint8_t mu8_Id = 1;
  Modifier_PAR* mp_Owner = nullptr;
  // The preloader's slot of the requested system, then the system taken.
  renderer::ParticleSystemHandle* mp_RequestedSystem = nullptr;
  renderer::ParticleSystemHandle* mp_System = nullptr;
  big::Key mu32_RayCastKey = big::InvalidKey;
  Gao* mp_RayCastObject = nullptr;
  Modifier_PAR* map_Transfer[kTransferSlots] = {};
  renderer::EmitterHandle* mp_Emitter = nullptr;
  float maf_Multipliers[kMultipliers] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  Transform m_LocalTransform;
  uint32_t mu32_ConfiguredFlags = 0;
  uint32_t mu32_RuntimeFlags = 0;

 private:
  void ReleaseSystem();
  mth::Vector3 m_VectorAnswer{0.0f, 0.0f, 0.0f};
};

class Modifier_PAR final : public Modifier, public world::EmissionControl {
 public:
  static constexpr uint32_t kKind = 10;
  static constexpr uint16_t kCurrentVersion = 53;
  static constexpr uint32_t kMaxSlots = 128;
  static constexpr uint8_t kDefaultZListOrder = 3;
  static constexpr uint8_t kDefaultRenderClass = 1;
  // The visual-instance property of the Z-list order.
  static constexpr uint32_t kPropZListOrder = 77;

  Modifier_PAR();
  ~Modifier_PAR() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  void RegisterAILibrary() override;
  uint32_t GetCapabilities() override { return kCapRender | kCapPrepareFrame; }
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, uint32_t copyFlags, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  void PrepareFrame(float step) override;
  void Update(uint32_t changes) override;
  renderer::InstanceHandle* GetVisual() override;
  void SetViewportVisibility(uint32_t bits, uint32_t clear) override;

  uint32_t GetInt(uint64_t address) override;
  float GetFloat(uint64_t address) override;
  const mth::Vector3* GetVector(uint64_t address) override;
  void SetInt(uint64_t address, uint32_t value, uint32_t high) override;
  void SetFloat(uint64_t address, float value) override;
  void SetVector(uint64_t address, const mth::Vector3& value) override;
  void SetMatrix(uint64_t address, const mth::Matrix44& value) override;

  // Water wakes and splashes: the size factor multiplied, every emitter
  // switched.
  void ScaleSize(float factor) override;
  void SetEmitting(bool on) override;
  float GetSizeFactor() const;

  // Grows (capped at 128, new slots empty) or shrinks (sub-effects past
  // the count destroyed); false when the table cannot be had.
  bool SetElementCount(uint32_t count);
  uint32_t GetElementCount() const { return uint32_t(m_Slots.size()); }
  // A sub-effect in an empty slot; id 255 takes the smallest free id
  // (1-254; 255 when all are taken). Null when the slot is out of range.
  PARticuleElem* CreateElement(uint32_t slot, uint32_t id);
  PARticuleElem* GetElement(uint32_t slot) const { return slot < m_Slots.size() ? m_Slots[slot] : nullptr; }
  PARticuleElem* FindById(uint32_t id) const;
  int32_t SlotOf(const PARticuleElem* elem) const;

  // The payload behind the common header at the stored version.
  bool ReadFields(StreamReader& reader);

  // The look of the visual instance the format stores.
  void SetZListOrder(uint8_t order);
  void SetDrawMask(uint32_t mask);
  uint8_t GetZListOrder() const;
  uint32_t GetDrawMask() const;

  std::vector<PARticuleElem*> m_Slots;
  PARticuleElem* mp_Current = nullptr;
  renderer::ParticleVisualHandle* mp_Visual = nullptr;
  uint8_t mu8_RenderClass = kDefaultRenderClass;
  // The two stored settings of the particle visual.
  int32_t mi32_VisualSetting = -1;
  float mf_VisualFactor = 1.0f;

 private:
  void ForEach(void (*step)(PARticuleElem&, const void*), const void* argument);
  uint8_t mu8_ZListOrder = kDefaultZListOrder;
  uint32_t mu32_DrawMask = 0x014E4235u;
};

namespace parlib {
int32_t PAR_MaterialGet(Modifier* par);
int32_t PAR_NumActiveGet(Modifier* par);
void PAR_RayCastObjSet(Modifier* par, uint32_t object);
void PAR_ResetOldMatrix(Modifier* par);
int32_t PAR_IsAnySubSystemStarted(Modifier* par);
int32_t PAR_IsSubFXDead(Modifier* par, int32_t slot);
int32_t PAR_AreAllSubFXDead(Modifier* par);
void PAR_SubFX_Seti(int32_t elem, int32_t code, int32_t index, int32_t value);
int32_t PAR_SubFX_Geti(int32_t elem, int32_t code, int32_t index);
void PAR_SubFX_Setf(int32_t elem, int32_t code, int32_t index, float value);
float PAR_SubFX_Getf(int32_t elem, int32_t code, int32_t index);
void PAR_SubFX_Setv(int32_t elem, int32_t code, int32_t index, mth::Vector3 value);
mth::Vector3 PAR_SubFX_Getv(int32_t elem, int32_t code, int32_t index);
void PAR_SubFX_Setmat(int32_t elem, int32_t code, mth::Matrix44 value);
int32_t PAR_SubFX_CreateInstanceAnim(int32_t elem, int32_t material);
void PAR_SetViewportVisibility(Modifier* par, int32_t a, int32_t b);
}  // namespace parlib

void PAR_RegisterLibrary(uint32_t kind);
