#pragma once
// The GPU side the effect and trail visuals share: a vertex chunk (a range
// of the renderer's per-frame dynamic vertex buffer, or a buffer of its
// own), an index chunk (a static pattern made once, or a range of the
// frame's dynamic index buffer), the draw range of the frame, and the draw
// packet and draw instance that draw them. Render thread only.
#include <cstdint>

#include "device/frameclock.h"
#include "effects/effectgeometry.h"

class MaterialList;
class MultiMaterial;
class Visual;
class VisualInstance;

namespace zev {

struct IndexChunk;
class RenderContext;
class Renderer;
struct VertexChunk;
class GeometryPool;
class VertexFormat;

struct EffectGpuBuffers {
  // Buffer modes: a range of the frame's dynamic vertices, or a buffer of
  // the visual's own.
  static constexpr uint8_t kOwnBuffer = 1;
  static constexpr uint8_t kFrameBuffer = 2;

  EffectGpuBuffers() = default;
  ~EffectGpuBuffers();
  EffectGpuBuffers(const EffectGpuBuffers&) = delete;
  EffectGpuBuffers& operator=(const EffectGpuBuffers&) = delete;

  // True when the buffers were made for this mode, vertex capacity, index
  // kind and pattern key (what the owner's static pattern depends on).
  bool Fit(uint8_t mode, uint32_t vertices, bool dynamicIndices, uint32_t key) const;
  // Makes the vertex chunk for vertices of vertexSize bytes (declaration
  // formatMask of the renderer) and, for a static pattern, an index chunk
  // of patternIndices (left for the owner to fill through LockPattern).
  // False when the context or a buffer is missing. The buffers come from
  // the geometry pool of the context's renderer and go back to it.
  bool Create(RenderContext* context, uint8_t mode, uint32_t vertices, uint32_t formatMask, uint32_t vertexSize,
              bool dynamicIndices, uint32_t patternIndices, uint32_t key);
  uint16_t* LockPattern();
  void UnlockPattern();
  // Frees the buffers; the owner's draw packet lets go of what it binds.
  void Free(Visual& owner);
  // Frees the buffers and the owner's draw packet (the owner goes).
  void Drop(Visual& owner);

  // Vertex memory for bytes, once per frame: 0 when the chunk was already
  // written this frame, the mode is neither 1 nor 2, the request is larger
  // than an own buffer or does not fit in the frame's buffer.
  uint32_t LockVertices(uint8_t mode, uint32_t bytes, void** out);
  void UnlockVertices(uint8_t mode);
  // count indices of the frame's dynamic index buffer; null when refused.
  // The range drawn starts there.
  uint16_t* LockFrameIndices(uint32_t count);
  void UnlockFrameIndices();

  // The draw records: the packet of the one range (material of the list at
  // materialIndex, the renderer's default without a list), the instance's
  // draw instance (the instance's own material when it overrides), then
  // the frame's range, vertices and transform. Nothing is bound when the
  // frame has no range to draw. With submit (the frame's own pass) a
  // forward-drawn instance gets the lights chosen for it.
  void BindDrawRecords(RenderContext* context, Visual& owner, VisualInstance* instance, MaterialList* list,
                       uint32_t materialIndex, uintptr_t submit);
  // This frame draws nothing: the packet keeps no range.
  void DrawNothing(Visual& owner);

  VertexChunk* vertexChunk = nullptr;
  IndexChunk* indexChunk = nullptr;  // the static pattern, or borrowed
  // The pool of the renderer the buffers were made for (Create), which
  // they go back to.
  GeometryPool* bufferPool = nullptr;
  VertexFormat* format = nullptr;
  uint32_t stride = 0;
  uint32_t vertexCapacity = 0;
  uint32_t key = 0;
  uint8_t modeMade = 0;
  bool dynamicIndices = false;
  // The frame's draw.
  uint32_t firstIndex = 0;
  uint32_t indexCount = 0;
  uint32_t vertexCount = 0;

 private:
  GeometryPool* Pool() const;
  void PreparePacket(RenderContext& context, Visual& owner, MaterialList* list, uint32_t materialIndex);
  bool BindInstance(RenderContext& context, Visual& owner, VisualInstance* instance, MaterialList* list,
                    uint32_t materialIndex);
};

// Rows of the current view's camera matrix of the context's renderer; the
// default camera without a view (or without a context).
EffectCamera EffectCameraOf(const RenderContext* context);

}  // namespace zev
