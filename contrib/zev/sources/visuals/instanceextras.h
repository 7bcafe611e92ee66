#pragma once
// Extras a visual instance carries: a pulse driving one of the instance's
// three shader parameters, an alternating pulse across parameters 1 and 2,
// a selection of two colour layers, and the per-instance morph weights a
// Morphing modifier reads. The stored kinds (0, 1, 2) come from a visual
// modifier's file; morph weights are made on first use, never stored.
#include <cstdint>

#include "visuals/morphmodifier.h"
#include "visuals/visualinstance.h"

class SettingsReader;

class InstanceExtra : public InstanceExtension {
 public:
  static constexpr uint32_t kKindPulse = 0;
  static constexpr uint32_t kKindAlternatingPulse = 1;
  static constexpr uint32_t kKindLayerSelection = 2;
  static constexpr uint32_t kKindMorphWeights = 3;
  // Property ids.
  static constexpr uint32_t kIdTarget = 91, kIdSpeed = 92, kIdMin = 93, kIdMax = 94, kIdPhaseOffset = 95;
  static constexpr uint32_t kIdLayer0 = 96, kIdLayer1 = 97;

  explicit InstanceExtra(uint32_t kind) : InstanceExtension(kind) {}

  virtual void Restart(float /*rendererTime*/) {}
  // One frame's effect on the instance, dt seconds after the last.
  virtual void Apply(VisualInstance* /*instance*/, float /*dt*/) {}
  virtual uint32_t GetFlags() const { return 0; }
  // The kind's stored data (after its kind word); false when damaged.
  virtual bool Load(SettingsReader& in) = 0;
  // Fits the extra to the instance it belongs to (the geometry it shows).
  virtual void Validate(VisualInstance* /*instance*/) {}
  // Runs Apply with the engine's frame step.
  void PrepareFrame(VisualInstance* instance, float frameStep) override;
  // The instance tells its extras it owns them once its visual is known.
  void Notify(VisualInstance* instance) override { Validate(instance); }

  uint8_t mu8_Enabled = 1;
};

class PulseExtra final : public InstanceExtra {
 public:
  PulseExtra();
  void Restart(float rendererTime) override;
  void Apply(VisualInstance* instance, float dt) override;
  bool Load(SettingsReader& in) override;
  InstanceExtension* Clone() override;
  uint32_t SetProperty(PropertyRequest* request) override;
  uint32_t GetProperty(PropertyRequest* request) override;

  uint32_t mu32_TargetParameter = 0;
  float mf_Speed = 1.0f;
  float mf_Min = 0.0f;
  float mf_Max = 1.0f;
  float mf_PhaseOffset = 0.0f;
  float mf_Phase = 0.0f;
};

class AlternatingPulseExtra final : public InstanceExtra {
 public:
  AlternatingPulseExtra() : InstanceExtra(kKindAlternatingPulse) {}
  void Restart(float rendererTime) override;
  void Apply(VisualInstance* instance, float dt) override;
  bool Load(SettingsReader& in) override;
  InstanceExtension* Clone() override;
  uint32_t SetProperty(PropertyRequest* request) override;
  uint32_t GetProperty(PropertyRequest* request) override;

  float mf_Speed = 1.0f;
  float mf_PhaseOffset = 0.0f;
  float mf_Phase = 0.0f;
  uint32_t mu32_Side = 0;
};

class LayerSelectionExtra final : public InstanceExtra {
 public:
  LayerSelectionExtra() : InstanceExtra(kKindLayerSelection) {}
  uint32_t GetFlags() const override { return 128; }
  bool Load(SettingsReader& in) override;
  void Validate(VisualInstance* instance) override;
  InstanceExtension* Clone() override;
  uint32_t SetProperty(PropertyRequest* request) override;
  uint32_t GetProperty(PropertyRequest* request) override;

  int32_t mi32_Layer[2] = {-1, -1};
};

class MorphWeightsExtra final : public InstanceExtra {
 public:
  MorphWeightsExtra() : InstanceExtra(kKindMorphWeights) { m_Weights.Reset(); }
  // Two words, unused.
  bool Load(SettingsReader& in) override;

  MorphWeights m_Weights;
};

// A new extra of a stored kind (0, 1 or 2) with its initial values; null
// for any other kind (morph weights are never stored).
InstanceExtra* InstanceExtra_Create(uint32_t kind);

// One stored extra of the kind (read before it): three unused words, then
// the kind's data. Null for a kind that is never stored or damaged data.
InstanceExtra* InstanceExtra_Read(uint32_t kind, SettingsReader& in);

// Reads a stored list of extras (a count, then per extra its kind, three
// unused words and the kind's data) and attaches them to the instance.
// False when the list is damaged: nothing is attached then.
bool InstanceExtras_Load(SettingsReader& in, VisualInstance* instance);

// The instance's morph weights, made (with the modifier's initial values)
// on first use; null without memory.
MorphWeights* InstanceExtras_GetMorphWeights(VisualInstance* instance, const MorphModifier& modifier);
