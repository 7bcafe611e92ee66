#pragma once
// The renderer's side of the particle effects that world modifiers own
// ("renderer::Particles"): particle visuals and their generators made and
// freed here, generator commands queued for the render thread (run at once
// when nothing renders), and the scripts' parameter codes answered from a
// generator and its model.
#include "kernel/services/particles.h"

namespace zev {

class Renderer;

class ParticleService final : public renderer::ParticlesInterface {
 public:
  // The visuals the service makes are shown by the renderer given here;
  // made by the registry (no renderer given), by the renderer start-up
  // made. Every other call acts on the renderer of the visual or generator
  // it is handed.
  explicit ParticleService(Renderer* renderer = nullptr) : mp_Renderer(renderer) {}
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  void* CreateParticleVisual() override;
  void DestroyParticleVisual(void* visual) override;
  void* GetParticleInstance(void* visual) override;
  bool SetVisualEmitterCount(void* visual, uint32_t count) override;
  void SetVisualEmitter(void* visual, uint32_t slot, void* emitter) override;
  void RefreshVisualBounds(void* visual) override;
  void StartVisual(void* visual) override;
  void SetVisualSettings(void* visual, int32_t setting, float factor) override;
  void SetVisualViewportVisibility(void* visual, uint32_t value, uint32_t mask) override;
  void PostVisualPreviousPosition(void* visual, const mth::Vector3& position) override;
  float GetVisualSizeFactor(void* visual) override;
  void SetVisualSizeFactor(void* visual, float factor) override;

  void* CreateEmitter(void* visual) override;
  void DestroyEmitter(void* emitter) override;
  bool SetEmitterSystem(void* emitter, void* system) override;
  void CopyEmitter(void* to, const void* from) override;
  uint8_t GetEmitterState(const void* emitter) override;
  uint32_t GetEmitterLiveCount(const void* emitter) override;
  void GetEmitterMultipliers(const void* emitter, float out[kMultipliers]) override;
  void SetEmitterMultipliers(void* emitter, const float values[kMultipliers]) override;
  void* GetEmitterMaterialList(const void* emitter) override;
  void LinkEmitter(void* emitter, uint32_t slot, void* target) override;
  bool PostEmitterCommand(void* emitter, uint32_t command) override;
  bool PostEmitterInt(void* emitter, uint32_t code, uint32_t index, int32_t value) override;
  bool PostEmitterFloat(void* emitter, uint32_t code, uint32_t index, float value) override;
  bool PostEmitterVector(void* emitter, uint32_t code, uint32_t index, const mth::Vector3& value) override;
  bool PostEmitterEmitting(void* emitter, bool on) override;
  bool PostEmitterMatrix(void* emitter, uint32_t code, const mth::Matrix44& value) override;
  void* CreateEmitterInstanceAnim(void* emitter, uint32_t material) override;

  void RequestParticleSystem(uint32_t key, void** slot) override;
  void* CreateInlineParticleSystem(const renderer::InlineParticleSystem& stored) override;
  void ReleaseParticleSystem(void* system) override;
  void AddParticleSystemRef(void* system) override;
  void PrepareParticleSystem(void* system) override;
  int32_t GetEmitterParamInt(const void* emitter, uint32_t code, uint32_t index) override;
  float GetEmitterParamFloat(const void* emitter, uint32_t code, uint32_t index) override;
  bool GetEmitterParamVector(const void* emitter, uint32_t code, uint32_t index, mth::Vector3* out) override;
  uint32_t GetSystemRenderSubMode(const void* system) override;
  void GetSystemTransfers(const void* system, uint32_t modifierIds[4], uint8_t subEffectIds[4]) override;

 private:
  Renderer* mp_Renderer = nullptr;
};

extern com::ClassDescriptor g_ParticleServiceDescriptor;

}  // namespace zev
