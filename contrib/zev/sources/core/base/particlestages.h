#pragma once
// What the renderer core asks of the particle system: its shared state with
// the particle state object, and the two alternating dynamic vertex buffers
// that particle visuals write into during a view.
//
// The particle system sits above the renderer core, so it is reached
// through this one component interface: a renderer is handed one or makes
// its own by the implementation's registered name, and keeps it in its
// context. While it has none, every particle step of the renderer is
// skipped.
#include <cstdint>

#include "kernel/com/registry.h"
#include "kernel/math/matrix44.h"

namespace zev {

class GraphicsDevice;
class ParticleDrawContext;

class ParticleStages : public com::Component {
 public:
  // Bytes of each of the two vertex buffers.
  static constexpr uint32_t kVertexBufferBytes = 0x100000;

  // ---- start-up and shutdown, in the renderer's order
  // With the renderer object; destroyed in the renderer's teardown.
  virtual void CreateStateObject() = 0;
  virtual void DestroyStateObject() = 0;
  // Renderer start-up: the shared state, then the vertex buffers (made on
  // the renderer's device once it has its window).
  virtual void StartShared() = 0;
  virtual void CreateVertexBuffer(uint32_t bytes) = 0;
  virtual void InitVertexBuffer(GraphicsDevice* device) = 0;
  // Renderer shutdown: the vertex buffers, then the shared state.
  virtual void DestroyVertexBuffer() = 0;
  virtual void ShutdownShared() = 0;

  // ---- per frame and view
  // A rendered frame of a new game frame advances the particle state.
  virtual void AdvanceState(float frameTime) = 0;
  // The current vertex buffer opens for the view's particle vertices before
  // its lists are finished; sprites face the view's camera (the rigid
  // inverse of its view)...
  virtual void BeginViewVertices(const mth::Matrix44& camera) = 0;
  // ...and once the view's jobs ran the particle work ends and it closes.
  virtual void EndViewWork() = 0;
  virtual void EndViewVertices() = 0;
  // End of frame: the other buffer, its count reset.
  virtual void FrameStep() = 0;
  // Renderer reset (world switch): the state object frees its lists.
  virtual void ResetState() = 0;

  // What particle visuals draw with between the renderer's start-up and
  // shutdown (null outside them).
  virtual ParticleDrawContext* GetDrawContext() = 0;
};

}  // namespace zev
