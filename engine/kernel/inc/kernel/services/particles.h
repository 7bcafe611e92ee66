#pragma once
// Particle effects as game code reaches them: the particle visual that
// draws a modifier's emitters through one visual instance, the emitters
// (each running one particle system, a "PAM_" resource), and the particle
// systems' parameters. Emitter changes are commands the render thread runs
// in order; reads take the game-side values directly. Bound as
// "renderer::ParticlesInterface" from "renderer::Particles" by the renderer
// it serves, while that renderer exists; null while absent: a particles
// modifier then keeps no visual and no emitter, and its sub-effects stay
// inert.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"
#include "kernel/services/inlineparticles.h"

namespace renderer {

// Opaque handles (declared, never defined; see renderer.h): the particle
// visual a modifier owns, an emitter of it, a particle system.
struct InstanceHandle;
struct MaterialHandle;
struct MaterialListHandle;
struct ParticleVisualHandle;
struct EmitterHandle;
struct ParticleSystemHandle;

class ParticlesInterface : public com::Component {
 public:
  // Emitter states.
  static constexpr uint8_t kStateStopping = 4;
  static constexpr uint8_t kStateFinished = 5;
  static constexpr uint32_t kMultipliers = 7;

  // ---- the particle visual; null when none can be made.
  virtual ParticleVisualHandle* CreateParticleVisual() = 0;
  virtual void DestroyParticleVisual(ParticleVisualHandle* visual) = 0;
  // The visual instance that shows the visual (the modifier's GetVisual).
  virtual InstanceHandle* GetParticleInstance(ParticleVisualHandle* visual) = 0;
  // The emitter table: count entries, all empty when the count changes;
  // false when it cannot be had.
  virtual bool SetVisualEmitterCount(ParticleVisualHandle* visual, uint32_t count) = 0;
  virtual void SetVisualEmitter(ParticleVisualHandle* visual, uint32_t slot, EmitterHandle* emitter) = 0;
  // Recomputes the bounds from the emitters when they are marked dirty and
  // hands them to the instance, on the render thread (at once when nothing
  // renders).
  virtual void RefreshVisualBounds(ParticleVisualHandle* visual) = 0;
  // From now on the visual steps its emitters every frame (on the render
  // thread; nothing without a renderer).
  virtual void StartVisual(ParticleVisualHandle* visual) = 0;
  // The two settings stored with the modifier (defaults -1 and 1.0).
  virtual void SetVisualSettings(ParticleVisualHandle* visual, int32_t setting, float factor) = 0;
  // The viewport visibility pair for the instance and every emitter.
  virtual void SetVisualViewportVisibility(ParticleVisualHandle* visual, uint32_t value, uint32_t mask) = 0;
  // Queues the previous position the next frame interpolates from.
  virtual void PostVisualPreviousPosition(ParticleVisualHandle* visual, const mth::Vector3& position) = 0;
  // The size every emitter of the visual draws its particles at (1.0 at
  // first), on the game side.
  virtual float GetVisualSizeFactor(ParticleVisualHandle* visual) = 0;
  virtual void SetVisualSizeFactor(ParticleVisualHandle* visual, float factor) = 0;

  // ---- emitters of a visual; null when none can be made.
  virtual EmitterHandle* CreateEmitter(ParticleVisualHandle* visual) = 0;
  virtual void DestroyEmitter(EmitterHandle* emitter) = 0;
  // The emitter takes a particle system (a "PAM_" object the preloader
  // loaded, or null) and rebuilds; false when the system is refused.
  virtual bool SetEmitterSystem(EmitterHandle* emitter, ParticleSystemHandle* system) = 0;
  // The settings of another emitter (multipliers, scales, flags).
  virtual void CopyEmitter(EmitterHandle* to, const EmitterHandle* from) = 0;
  virtual uint8_t GetEmitterState(const EmitterHandle* emitter) = 0;
  virtual uint32_t GetEmitterLiveCount(const EmitterHandle* emitter) = 0;
  // The seven multipliers, in the emitter's own order.
  virtual void GetEmitterMultipliers(const EmitterHandle* emitter, float out[kMultipliers]) = 0;
  virtual void SetEmitterMultipliers(EmitterHandle* emitter, const float values[kMultipliers]) = 0;
  // The material list the emitter took from its system (null for none).
  virtual MaterialListHandle* GetEmitterMaterialList(const EmitterHandle* emitter) = 0;
  // Links an emitter's transfer slot (0-3) to another emitter or none.
  virtual void LinkEmitter(EmitterHandle* emitter, uint32_t slot, EmitterHandle* target) = 0;
  // Render-thread commands: 0 refresh, 6 reset; parameter commands with
  // their code and index; emission switched on or off. A vector command
  // that moves the emitter's box marks its visual's bounds dirty.
  virtual bool PostEmitterCommand(EmitterHandle* emitter, uint32_t command) = 0;
  virtual bool PostEmitterInt(EmitterHandle* emitter, uint32_t code, uint32_t index, int32_t value) = 0;
  virtual bool PostEmitterFloat(EmitterHandle* emitter, uint32_t code, uint32_t index, float value) = 0;
  virtual bool PostEmitterVector(EmitterHandle* emitter, uint32_t code, uint32_t index, const mth::Vector3& value) = 0;
  virtual bool PostEmitterEmitting(EmitterHandle* emitter, bool on) = 0;
  // The matrix parameter command; code 0 places the emitter against its
  // owner (the sub-effect's local transform).
  virtual bool PostEmitterMatrix(EmitterHandle* emitter, uint32_t code, const mth::Matrix44& value) = 0;
  // The emitter's own copy of material number material of its list, made on
  // first use (one per number): on its first visual instance of its own when
  // its system draws through those, else on the emitter. Null when none can
  // be made.
  virtual MaterialHandle* CreateEmitterInstanceAnim(EmitterHandle* emitter, uint32_t material) = 0;

  // ---- particle systems. A system asked of the preloader into a slot.
  virtual void RequestParticleSystem(uint32_t key, ParticleSystemHandle** slot) = 0;
  // A system made of one stored inside an old particles-modifier file; its
  // resources are asked for now. It holds one reference, the caller's;
  // null when none can be made.
  virtual ParticleSystemHandle* CreateInlineParticleSystem(const InlineParticleSystem& stored) = 0;
  // Drops one preloader reference; the system is freed with its last.
  virtual void ReleaseParticleSystem(ParticleSystemHandle* system) = 0;
  virtual void AddParticleSystemRef(ParticleSystemHandle* system) = 0;
  // Once its references are resolved (materials, visuals, curves).
  virtual void PrepareParticleSystem(ParticleSystemHandle* system) = 0;
  // The answers of an emitter and its system to the parameter codes of
  // the scripts, with an index whose low byte is a force slot (1-8) and
  // the rest a particle type (1 to the type count). Codes nothing answers,
  // an emitter without a system, and slots or types out of range answer 0
  // (the vector: false).
  virtual int32_t GetEmitterParamInt(const EmitterHandle* emitter, uint32_t code, uint32_t index) = 0;
  virtual float GetEmitterParamFloat(const EmitterHandle* emitter, uint32_t code, uint32_t index) = 0;
  virtual bool GetEmitterParamVector(const EmitterHandle* emitter, uint32_t code, uint32_t index, mth::Vector3* out) = 0;
  // The system's render sub-mode (2: its emitters draw through instances
  // of their own) and its four transfer targets: modifier id and sub-effect
  // id per slot.
  virtual uint32_t GetSystemRenderSubMode(const ParticleSystemHandle* system) = 0;
  virtual void GetSystemTransfers(const ParticleSystemHandle* system, uint32_t modifierIds[4], uint8_t subEffectIds[4]) = 0;
};

extern com::InterfacePointer<ParticlesInterface> g_pParticles;

}  // namespace renderer
