#pragma once
// The shape sprite generator (kind 86, resource "SSG", ".ssg"): sprites
// scattered over a stored shape near the cameras. The generator belongs to
// the renderer: the modifier owns the instance that shows it, hands it the
// stored generator and turns parameter calls into the generator's
// parameter requests.
#include <cstdint>

#include "kernel/services/renderer/types.h"
#include "world/modifier.h"

class ModifierKindFactory;

class Modifier_SSG final : public Modifier {
 public:
  static constexpr uint32_t kKind = 86;
  static constexpr uint16_t kCurrentVersion = 1;
  static constexpr uint32_t kStoredFlagsMask = 0xCFCFFB3Fu;
  // The generator's parameter ids the selectors reach.
  static constexpr uint32_t kParamCurrentDensity = 3;
  static constexpr uint32_t kParamDensity = 4;
  static constexpr uint32_t kParamDensityScale = 5;
  static constexpr uint32_t kParamLayerCount = 23;
  static constexpr uint32_t kParamEnabled = 26;
  static constexpr uint32_t kParamExtraValue = 27;

  Modifier_SSG() { mu32_Kind = kKind; }
  ~Modifier_SSG() override;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  void Unregister(bool destroy) override;
  uint32_t GetCapabilities() override { return kCapRender; }
  Modifier* Create(void* owner, Modifier* existing) override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  void Update(uint32_t changes) override { SyncVisualFlags(changes, mp_Instance); }
  renderer::InstanceHandle* GetVisual() override { return mp_Instance; }

  // Selector: low 16 bits the type, high 16 bits the layer. Floats: type
  // 1 the current density, 5 the density; integers: type 2 whether the
  // layer is on, 3 the layer count, 4 the layer's integer value. Others,
  // and layers past 255, answer 0 and set nothing.
  float GetFloat(uint64_t selector) override;
  uint32_t GetInt(uint64_t selector) override;
  // Type 1 sets the current density, type 6 scales the density into it.
  void SetFloat(uint64_t selector, float value) override;
  // Type 2 turns the layer on when either word is nonzero.
  void SetInt(uint64_t selector, uint32_t value, uint32_t value2) override;

  bool ReadFields(StreamReader& reader);

  renderer::InstanceHandle* mp_Instance = nullptr;
  uint8_t mu8_VisualByte = 0;
  uint32_t mu32_VisualFlagWord = 0;

 private:
  // The generator's id of a parameter for the selector's layer; false
  // past the layers it can address.
  static bool ParamId(uint64_t selector, uint32_t param, uint32_t* id);
  bool Post(uint32_t id, uint32_t word);
};
