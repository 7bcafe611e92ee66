#pragma once
// The particle system's side of the renderer's particle stages: the shared
// particle state (created with the renderer, started and shut down with
// it, advanced by each new game frame, emptied by a renderer reset). Bound
// as "zev::ParticleStages" under the implementation name
// "renderer::ParticleSystem". The vertex-buffer stages draw nothing yet.
#include <cstdint>

#include "core/particlestages.h"

namespace zev {

class ParticleState final : public ParticleStages {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;

  void CreateStateObject() override;
  void DestroyStateObject() override;
  void StartShared() override;
  void ShutdownShared() override;
  void AdvanceState(float frameTime) override;
  void ResetState() override;

  // Particle vertices are not drawn yet: these stages do nothing.
  void CreateVertexBuffer(uint32_t) override {}
  void InitVertexBuffer() override {}
  void DestroyVertexBuffer() override {}
  void BeginViewVertices() override {}
  void EndViewWork() override {}
  void EndViewVertices() override {}
  void FrameStep() override {}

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
};

extern com::ClassDescriptor g_ParticleStateDescriptor;

}  // namespace zev
