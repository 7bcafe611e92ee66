#pragma once
// The drawing side of the movie's port: the core hands vertices, colours,
// textures, matrices and mask steps to a render context, which keeps two
// matrix stacks and a batch of textured quads and forwards everything else
// to the PlyxHost of the player. Single quads drawn one after another go to
// the host as one draw per scratch buffer.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"
#include "zev/plyxhost.h"

namespace plyx {

class PlyxReleaseQueue;

// What the player allows a movie's render context: batching, vertex
// buffers for arrays of more than minVertices (at most maxVertices per
// buffer) and the memory budgets the core can query.
struct PlyxRenderTarget {
  zev::PlyxHost* host = nullptr;
  zev::PlyxMovie* frame = nullptr;
  bool batching = true;
  bool vertexBuffers = false;
  uint32_t minVertices = 0;
  uint32_t maxVertices = 0;
  // Bytes held in host vertex buffers (the player's counter) and its limit.
  uint32_t* bufferBytes = nullptr;
  uint32_t bufferLimit = 0xFFFFFFFFu;
  uint32_t hostBytes = 0;
  uint32_t hostLimit = 0xFFFFFFFFu;
  // Whether a flush moves on in the scratch buffer instead of drawing the
  // next batch over the same vertices.
  bool advanceAfterFlush = false;
  int16_t viewportLeft = 0;
  int16_t viewportTop = 0;
  // Buffers go back through the movie's release queue (at once inside a
  // render, later otherwise); null releases them at once.
  PlyxReleaseQueue* releases = nullptr;
};

struct alignas(16) PlyxMatrix {
  float m[4][4];
  static PlyxMatrix Identity();
  // this x other.
  PlyxMatrix operator*(const PlyxMatrix& other) const;
};

// A growable stack of matrices from the player's allocator; the top is the
// last element, and an empty stack reads as the identity.
class PlyxMatrixStack {
 public:
  explicit PlyxMatrixStack(MemContext* memory) : memory_(memory) {}
  ~PlyxMatrixStack();
  PlyxMatrixStack(const PlyxMatrixStack&) = delete;
  PlyxMatrixStack& operator=(const PlyxMatrixStack&) = delete;

  // Pushes a copy of the top (the identity when empty); false out of memory.
  bool Push();
  // The new count; an empty stack stays empty.
  uint32_t Pop();
  uint32_t Count() const { return count_; }
  PlyxMatrix Top() const { return count_ ? items_[count_ - 1] : PlyxMatrix::Identity(); }
  // Writes the top, pushing one first when the stack is empty.
  bool SetTop(const PlyxMatrix& matrix);

 private:
  MemContext* memory_;
  PlyxMatrix* items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

// Vertex arrays the core fills and draws: host memory, a host vertex
// buffer, or both (formats 1 and 3 keep a copy in memory so texture
// coordinates can be written into it before each draw).
struct PlyxVertexStorage {
  uint8_t* data = nullptr;
  uint32_t hostBytes = 0;
  zev::PlyxVertexHandle* buffer = nullptr;
  uint32_t bufferBytes = 0;
  bool hostOnly = false;
  uint32_t format = 0;
  uint32_t count = 0;
};

class PlyxRenderContext final : public zev::PlyxDrawContext {
 public:
  static constexpr uint32_t kQuadVertices = 6;

  PlyxRenderContext(MemContext* memory, PlyxRenderTarget* target);
  ~PlyxRenderContext() override;
  PlyxRenderContext(const PlyxRenderContext&) = delete;
  PlyxRenderContext& operator=(const PlyxRenderContext&) = delete;

  int32_t BeginRender();
  int32_t EndRender();
  void Flush();

  void SetTexture(const zev::PlyxBitmap* bitmap, uint32_t smooth, bool secondFlag);
  void SetMaskTexture(const zev::PlyxBitmap* bitmap);
  void SetTextureAddressing(uint32_t u, uint32_t v);
  void SetColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  // values: the core's eight signed 16-bit words (alpha, red, green, blue,
  // each multiplier then offset).
  void SetColorTransform(const int16_t values[8], int32_t blend);
  static uint32_t MapBlendMode(int32_t blend);
  void PushMask();
  void PopMask();
  void RestoreMaskState();
  void ApplyMaskLevel();
  void BeginMasking();
  void SetRenderFlag(uint8_t flag);
  void BeginClipRender(const void* clip);
  void EndClipRender(const void* clip);

  void SelectMatrixStack(uint32_t kind);
  void SetMatrix2D(float a, float b, float c, float d, float tx, float ty);
  void MultiplyMatrix2D(float a, float b, float c, float d, float tx, float ty);
  void SetScale(float sx, float sy, float sz);
  void Scale(float sx, float sy, float sz);
  void Translate(float tx, float ty, float tz);
  void RotateZ(float radians);
  void PushMatrix();
  uint32_t PopMatrix();

  // withColor: the core's elements carry a colour word. Null when neither
  // memory nor a buffer could be had.
  PlyxVertexStorage* AllocVertices(uint32_t count, bool withColor);
  // source: count elements of 2 floats {x, y} or 3 words {x, y, colour}.
  bool FillVertices(PlyxVertexStorage* storage, const void* source, uint32_t count);
  void FreeVertices(PlyxVertexStorage* storage);
  // The new pending count when the quad went to the batch, else the host's
  // answer.
  int32_t DrawVertices(PlyxVertexStorage* storage, uint32_t count, bool strip, bool transformUV);
  // Vertex-buffer memory below its limit; host-memory vertices below theirs.
  void GetMemoryStatus(bool* buffersBelow, bool* hostBelow) const;

  // zev::PlyxDrawContext: the tops, stored with column vectors.
  bool GetTopMatrix(uint32_t stack, float out[4][4]) const override;

  PlyxMatrixStack& StackA() { return stackA_; }
  PlyxMatrixStack& StackB() { return stackB_; }
  PlyxMatrixStack& Current() { return *current_; }
  uint32_t PendingVertices() const { return pendingVertices_; }
  bool UvFromPositions() const { return uvFromPositions_ != 0; }
  zev::PlyxHost* Host() const { return target_->host; }
  PlyxRenderTarget* Target() const { return target_; }
  MemContext* Memory() const { return memory_; }

 private:
  void ComputeUVs(PlyxVertexStorage* storage, uint32_t count) const;
  bool TakeScratch();
  void ReleaseBuffer(zev::PlyxVertexHandle* buffer, uint32_t bytes);

  MemContext* memory_;
  PlyxRenderTarget* target_;
  PlyxMatrixStack stackA_;
  PlyxMatrixStack stackB_;
  PlyxMatrixStack* current_;
  uint8_t uvFromPositions_ = 0;
  uint8_t colorTransformed_ = 0;
  uint8_t currentColor_[4] = {255, 255, 255, 255};
  uint32_t pendingVertices_ = 0;
  uint32_t remainingVertices_ = 0;
  uint8_t* writePointer_ = nullptr;
  bool rendering_ = false;
};

}  // namespace plyx
