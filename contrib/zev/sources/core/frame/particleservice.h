#pragma once
// The renderer's side of the particle effects that world modifiers own
// ("renderer::Particles"): particle visuals and their generators made and
// freed here, generator commands queued for the render thread (run at once
// when nothing renders), and the scripts' parameter codes answered from a
// generator and its model.
#include "kernel/services/particles.h"

namespace zev {

class Renderer;
struct GeometryBuildTarget;

class ParticleService final : public renderer::ParticlesInterface {
 public:
  // The visuals the service makes are shown by the renderer given here
  // (the renderer makes and binds the service it serves). Every other call
  // acts on the renderer of the visual or generator it is handed.
  explicit ParticleService(Renderer& renderer) : mp_Renderer(&renderer) {}
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<renderer::ParticlesInterface>(this, id); }

  renderer::ParticleVisualHandle* CreateParticleVisual() override;
  void DestroyParticleVisual(renderer::ParticleVisualHandle* visual) override;
  renderer::InstanceHandle* GetParticleInstance(renderer::ParticleVisualHandle* visual) override;
  bool SetVisualEmitterCount(renderer::ParticleVisualHandle* visual, uint32_t count) override;
  void SetVisualEmitter(renderer::ParticleVisualHandle* visual, uint32_t slot, renderer::EmitterHandle* emitter) override;
  void RefreshVisualBounds(renderer::ParticleVisualHandle* visual) override;
  void StartVisual(renderer::ParticleVisualHandle* visual) override;
  void SetVisualSettings(renderer::ParticleVisualHandle* visual, int32_t setting, float factor) override;
  void SetVisualViewportVisibility(renderer::ParticleVisualHandle* visual, uint32_t value, uint32_t mask) override;
  void PostVisualPreviousPosition(renderer::ParticleVisualHandle* visual, const mth::Vector3& position) override;
  float GetVisualSizeFactor(renderer::ParticleVisualHandle* visual) override;
  void SetVisualSizeFactor(renderer::ParticleVisualHandle* visual, float factor) override;

  renderer::EmitterHandle* CreateEmitter(renderer::ParticleVisualHandle* visual) override;
  void DestroyEmitter(renderer::EmitterHandle* emitter) override;
  bool SetEmitterSystem(renderer::EmitterHandle* emitter, renderer::ParticleSystemHandle* system) override;
  void CopyEmitter(renderer::EmitterHandle* to, const renderer::EmitterHandle* from) override;
  uint8_t GetEmitterState(const renderer::EmitterHandle* emitter) override;
  uint32_t GetEmitterLiveCount(const renderer::EmitterHandle* emitter) override;
  void GetEmitterMultipliers(const renderer::EmitterHandle* emitter, float out[kMultipliers]) override;
  void SetEmitterMultipliers(renderer::EmitterHandle* emitter, const float values[kMultipliers]) override;
  renderer::MaterialListHandle* GetEmitterMaterialList(const renderer::EmitterHandle* emitter) override;
  void LinkEmitter(renderer::EmitterHandle* emitter, uint32_t slot, renderer::EmitterHandle* target) override;
  bool PostEmitterCommand(renderer::EmitterHandle* emitter, uint32_t command) override;
  bool PostEmitterInt(renderer::EmitterHandle* emitter, uint32_t code, uint32_t index, int32_t value) override;
  bool PostEmitterFloat(renderer::EmitterHandle* emitter, uint32_t code, uint32_t index, float value) override;
  bool PostEmitterVector(renderer::EmitterHandle* emitter, uint32_t code, uint32_t index, const mth::Vector3& value) override;
  bool PostEmitterEmitting(renderer::EmitterHandle* emitter, bool on) override;
  bool PostEmitterMatrix(renderer::EmitterHandle* emitter, uint32_t code, const mth::Matrix44& value) override;
  renderer::MaterialHandle* CreateEmitterInstanceAnim(renderer::EmitterHandle* emitter, uint32_t material) override;

  void RequestParticleSystem(uint32_t key, renderer::ParticleSystemHandle** slot) override;
  renderer::ParticleSystemHandle* CreateInlineParticleSystem(const renderer::InlineParticleSystem& stored) override;
  void ReleaseParticleSystem(renderer::ParticleSystemHandle* system) override;
  void AddParticleSystemRef(renderer::ParticleSystemHandle* system) override;
  void PrepareParticleSystem(renderer::ParticleSystemHandle* system) override;
  int32_t GetEmitterParamInt(const renderer::EmitterHandle* emitter, uint32_t code, uint32_t index) override;
  float GetEmitterParamFloat(const renderer::EmitterHandle* emitter, uint32_t code, uint32_t index) override;
  bool GetEmitterParamVector(const renderer::EmitterHandle* emitter, uint32_t code, uint32_t index, mth::Vector3* out) override;
  uint32_t GetSystemRenderSubMode(const renderer::ParticleSystemHandle* system) override;
  void GetSystemTransfers(const renderer::ParticleSystemHandle* system, uint32_t modifierIds[4], uint8_t subEffectIds[4]) override;

 private:
  // The renderer's build target, for the visuals its particle systems load.
  const GeometryBuildTarget* BuildTarget() const;

  Renderer* mp_Renderer;
};

// No factory: the registry cannot make a service without the renderer it
// serves; Renderer binds one made with itself.
extern com::ClassDescriptor g_ParticleServiceDescriptor;

}  // namespace zev
