#pragma once
// Zev_PARticule: the visual through which particle generators are shown.
// It keeps the generators of one particles modifier (not owned), an
// embedded visual instance whose matrix places them, and steps every
// generator each frame (directly or from the generator step job).
#include <cstdint>

#include "device/rendererjobs.h"
#include "kernel/com/registry.h"
#include "kernel/color/color32.h"
#include "kernel/math/vector.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"
#include "lighting/forwardlighting.h"
#include "visuals/visualinstance.h"

namespace zev {

class ParticleGenerator;
class RenderContext;
class Renderer;

// Whether the camera tracker holds the world paused. The tracker sits
// above the renderer, so it is reached through this component interface,
// bound under "zev::ParticlePauseQuery"; while nothing is bound particle
// visuals are never paused.
class ParticlePauseQuery : public com::Component {
 public:
  virtual bool IsPaused() = 0;
};
extern com::InterfacePointer<ParticlePauseQuery> g_pParticlePauseQuery;

// Bounds of a particle visual: an offset and the box around it.
struct ParticleBounds {
  mth::Vector3 offset, minimum, maximum;
};

class Zev_PARticule final : public Visual, public JobParticleSystem {
 public:
  static constexpr uint32_t kVertexFormat = 59;
  static constexpr uint32_t kEffectKindValue = 7;
  static constexpr uint32_t kDisplayFlags = 0x14E4231;
  // The property request that sets the spawn origin.
  static constexpr uint8_t kOriginClass = 1;
  static constexpr uint32_t kOriginId = 0;
  // The same class, id 1: the previous position steps interpolate from.
  static constexpr uint32_t kPreviousPositionId = 1;
  // Id 2: the visual joins the renderer's per-frame tick list.
  static constexpr uint32_t kStartTickId = 2;
  // Id 3: the bounds are recomputed when dirty and handed to the instances.
  static constexpr uint32_t kRefreshBoundsId = 3;
  static constexpr uint16_t kOriginRecordBytes = 32;
  // Warm-up sub-steps.
  static constexpr float kWarmupStep = 0.033333335f;

  // The renderer whose context is given is the one the visual is shown by:
  // its commands are queued there and its ticking is on that renderer's
  // list. Without one, requests that would be queued run at once (or not
  // at all for the tick list).
  explicit Zev_PARticule(RenderContext* context = nullptr);
  ~Zev_PARticule() override;
  // That renderer (null without one), as the view-owner requests name it.
  Renderer* GetRenderer() const;
  // Its context (null without one).
  RenderContext* GetContext() const { return mp_Context; }

  VisualClass* GetClass() override;
  uint32_t UpdateVertexFormat() override;
  uint32_t IsAnimated() override { return 1; }
  uint32_t GetMaterialFlags(MaterialList* list, VisualInstance* instance) override;
  uint32_t GetEffectKind() override { return kEffectKindValue; }
  void Invalidate(void* context, const zev::FrameClock& frame) override;
  void CopyFrom(const Visual& other) override;
  // Posts the step as a job (or runs it at once when none can be posted);
  // nothing while the camera tracker pauses the world.
  void Update(VisualInstance* instance, float dt, uint32_t rendererState) override;
  // Waits for the frame's step, then prepares every generator's vertices.
  void PrepareRender(VisualInstance* instance, uintptr_t frameArg, zev::RenderContext* renderContext) override;
  // One lighting set-up serves every generator's draw instance: the lights
  // of the first current draw instance and the light probe of the first
  // that finds one.
  struct SharedLighting {
    // The forward lighting the set-up comes from (the renderer's showing
    // the visual); nothing is lit without one.
    const ForwardLighting* lighting = nullptr;
    DrawInstance* lights = nullptr;
    DrawInstance* probe = nullptr;
    LightSelection selection;
  };
  // Computes the shared set-up (on a frame's own pass, for an instance
  // drawn with forward lighting) from the draw instances of last frame.
  void ShareLighting(VisualInstance* instance, uintptr_t frameArg, SharedLighting& shared);
  // Copies the shared set-up into the draw instance of slot when current.
  void CopySharedLighting(VisualInstance* instance, uint32_t slot, const SharedLighting& shared);
  // The bounds of every generator's model box placed by its spawn
  // transform (the unit box without a generator array); only when dirty.
  void ComputeParticleBounds();
  // Hands the bounds to the embedded instance when the visual moved.
  void PushParticleBounds();
  // Both of the above when the bounds are dirty. Replacing an instance's
  // box releases the one the culling may be reading, so this runs on the
  // thread that culls.
  void RefreshBounds();
  // Queues RefreshBounds for the render thread; runs it at once when no
  // renderer takes commands.
  void QueueRefreshBounds();
  // Queues the step on the calling thread's job queue; null when no record
  // or no queue room is left (the caller then steps itself).
  JobRecord* PostParticleStep(VisualInstance* instance, float dt);
  // Waits until the step queued this frame has run.
  void WaitStep();
  // Property requests: class 1 id 0 sets the spawn origin, id 1 the
  // previous position, id 2 starts ticking, id 3 refreshes the bounds
  // (1); other set
  // and get requests are not handled (0); other classes are ignored (1).
  uint32_t Execute(DeferredCall* record) override;
  // The generator step job's entry.
  void StepGenerators(void* argument, float dt) override;

  // Emission, warm-up and the particle update of every generator.
  void Step(float dt);
  void ResetInstance();
  // Keeps the emitters when the count is unchanged; otherwise a new array
  // of count empty entries. False when it cannot be allocated.
  bool ResizeEmitters(uint32_t count);
  void TakeOriginFromInstance();
  // The visibility-mask request (bits of mask set to value's) for the
  // embedded instance and every generator's mesh instances; false when a
  // request could neither be queued nor applied.
  bool SetVisibilityMask(uint32_t value, uint32_t mask);
  // Chains the generator's own visual instances (its mesh particles) behind
  // the embedded instance, so they are drawn wherever it is; Unlink takes
  // them out again.
  void LinkInstances(ParticleGenerator& generator);
  void UnlinkInstances(ParticleGenerator& generator);
  // Places the embedded instance in the given cells of the visibility
  // manager, or takes it out of every cell when on is false. The
  // generators' instances ride its chain. Nothing without a manager.
  void SetCells(bool on, const uint16_t* cells, uint32_t count);
  // Queues the spawn-origin request for the render thread (false without
  // a renderer taking commands).
  bool QueueSetOrigin(const mth::Vector3& origin);
  // Queues the previous position (set at once when nothing renders), so
  // the next step does not interpolate from an old place.
  bool QueuePreviousPosition(const mth::Vector3& position);
  // Queues the visual's entry into the renderer's tick list, which steps
  // it every frame on the render thread (nothing without a renderer).
  bool QueueStartTicking();
  // Leaves the tick list at once, under the frame mutex.
  void StopTicking();
  uint32_t ticking = 0;

  VisualInstance particleInstance;
  ParticleGenerator** emitters = nullptr;
  uint32_t emitterCount = 0;
  mth::Vector3 spawnOrigin;
  uint32_t useOrigin = 1;
  uint32_t moved = 1;
  float particleScale = 1.0f;
  Color32 particleTint = Color32(0xFFFFFFFFu);
  uint32_t timeScaleTenths = 0;
  mth::Vector3 previousPosition;
  uint32_t boundsDirty = 1;
  ParticleBounds particleBounds{};
  JobRecord* pendingStep = nullptr;
  uint32_t pendingGeneration = 0;

 private:
  RenderContext* mp_Context = nullptr;
};

class ParticleVisualClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_PARticule"; }
  const char* GetDisplayName() const override { return "Particule visual"; }
  Visual* Create() const override;
  static ParticleVisualClass s_Class;
};

}  // namespace zev
