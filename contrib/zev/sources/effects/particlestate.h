#pragma once
// The particle system's side of the renderer's particle stages: the shared
// particle state (created with the renderer, started and shut down with
// it, advanced by each new game frame, emptied by a renderer reset). A
// renderer makes its own under the implementation name
// "renderer::ParticleSystem". It also owns the particle draw state: the
// vertex ring (locked for each view, flipped each frame), the shared quad
// indices and the frame's dynamic particle indices.
#include <cstdint>

#include "core/base/particlestages.h"
#include "core/base/rendercontext.h"
#include "effects/particledraw.h"

namespace zev {

class ParticleState final : public ParticleStages {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ParticleStages>(this, id); }

  void CreateStateObject() override;
  void DestroyStateObject() override;
  void StartShared() override;
  void ShutdownShared() override;
  void AdvanceState(float frameTime) override;
  void ResetState() override;

  // Sizes the ring and the frame's dynamic indices (memory only).
  void CreateVertexBuffer(uint32_t bytes) override;
  // The device buffers, once the renderer has its device.
  void InitVertexBuffer(GraphicsDevice* device) override;
  void DestroyVertexBuffer() override;
  // Locks the ring for the view's builds.
  void BeginViewVertices(const mth::Matrix44& camera) override;
  // Waits for the view's vertex jobs and uploads its dynamic indices.
  void EndViewWork() override;
  void EndViewVertices() override;
  // The other ring buffer, its offset and the dynamic indices reset.
  void FrameStep() override;

  // Indices of the frame's dynamic particle index buffer.
  static constexpr uint32_t kDynamicIndices = 0x30000;

  ParticleState();
  ~ParticleState() override;
  ParticleState(const ParticleState&) = delete;
  ParticleState& operator=(const ParticleState&) = delete;

  // Null only when it could not be allocated.
  ParticleDrawContext* GetDrawContext() override { return mp_Draw; }

  bool HasStateObject() const { return mb_StateObject; }
  bool IsStarted() const { return mb_Started; }
  // Seconds of game frames the particles have advanced through, and the
  // number of those frames, since the last reset.
  float GetTime() const { return mf_Time; }
  uint32_t GetFrameCount() const { return mu32_Frames; }

 private:
  bool mb_StateObject = false;
  bool mb_Started = false;
  float mf_Time = 0.0f;
  uint32_t mu32_Frames = 0;
  uint32_t mu32_Uploaded = 0;
  ParticleDrawContext* mp_Draw;
};

// The draw state of the particle system a renderer draws with (null when
// it has none, or another kind).
ParticleDrawContext* GetParticleDrawContext(const RenderContext& context);

extern com::ClassDescriptor g_ParticleStateDescriptor;

}  // namespace zev
