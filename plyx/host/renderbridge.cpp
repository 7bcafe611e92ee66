/*
 * Translates the core's drawing calls into calls on the host renderer. Between BeginRender and
 * EndRender it keeps two matrix stacks, A for positions and B for the fill that yields texture
 * coordinates, and gathers small textured quads in the host's scratch memory until Flush draws
 * them. Vertex storage passes through AllocVertices, FillVertices, DrawVertices and FreeVertices,
 * living in host memory, a vertex buffer or both. The render target shared by these steps supplies
 * the host, the limits and the byte counts.
 */
#include "plyx/host/renderbridge.h"

#include <cmath>
#include <cstring>
#include <new>

#include "plyx/host/deferredrelease.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

PlyxMatrix PlyxMatrix::Identity() {
  PlyxMatrix r{};
  for (int i = 0; i < 4; ++i) r.m[i][i] = 1.0f;
  return r;
}

PlyxMatrix PlyxMatrix::operator*(const PlyxMatrix& o) const {
  PlyxMatrix r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += m[i][k] * o.m[k][j];
      r.m[i][j] = s;
    }
  }
  return r;
}

PlyxMatrixStack::~PlyxMatrixStack() {
  if (items_) PlyxMem::Free(items_);
}

bool PlyxMatrixStack::Push() {
  // Copied before growing, because growing frees the array that holds the current top.
  const PlyxMatrix top = Top();
  if (count_ == capacity_) {
    // Capacity runs 4, 6, 9, 13 and so on. When the allocation fails the old array and count stay
    // as they were.
    const uint32_t grown = capacity_ < 4 ? 4 : capacity_ + capacity_ / 2;
    auto* fresh = static_cast<PlyxMatrix*>(PlyxMem::Alloc(sizeof(PlyxMatrix) * grown, alignof(PlyxMatrix), memory_));
    if (!fresh) return false;
    if (items_) {
      std::memcpy(fresh, items_, sizeof(PlyxMatrix) * count_);
      PlyxMem::Free(items_);
    }
    items_ = fresh;
    capacity_ = grown;
  }
  items_[count_++] = top;
  return true;
}

uint32_t PlyxMatrixStack::Pop() {
  // Popping an empty stack leaves it empty and returns 0.
  if (count_ > 0) --count_;
  return count_;
}

bool PlyxMatrixStack::SetTop(const PlyxMatrix& matrix) {
  // An empty stack gets a slot through Push first; the value Push copies in is overwritten at
  // once.
  if (count_ == 0 && !Push()) return false;
  items_[count_ - 1] = matrix;
  return true;
}

namespace {

// The six values fill the matrix by columns: x' = a*x + c*y + tx and y' = b*x + d*y + ty.
PlyxMatrix Matrix2D(float a, float b, float c, float d, float tx, float ty) {
  PlyxMatrix r = PlyxMatrix::Identity();
  r.m[0][0] = a;
  r.m[0][1] = c;
  r.m[0][3] = tx;
  r.m[1][0] = b;
  r.m[1][1] = d;
  r.m[1][3] = ty;
  return r;
}

PlyxMatrix ScaleMatrix(float sx, float sy, float sz) {
  PlyxMatrix r = PlyxMatrix::Identity();
  r.m[0][0] = sx;
  r.m[1][1] = sy;
  r.m[2][2] = sz;
  return r;
}

PlyxMatrix TranslateMatrix(float tx, float ty, float tz) {
  PlyxMatrix r = PlyxMatrix::Identity();
  r.m[0][3] = tx;
  r.m[1][3] = ty;
  r.m[2][3] = tz;
  return r;
}

// The new matrix goes on the right, so it acts on a point before the transforms already on the
// stack.
void PostMultiply(PlyxMatrixStack& stack, const PlyxMatrix& t) { stack.SetTop(stack.Top() * t); }

// Written straight into the host's scratch memory, so the field order and size are part of the
// contract with the renderer. Positions in it are already transformed.
struct ScratchVertex {
  float x, y, u, v;
  uint32_t color;
};
static_assert(sizeof(ScratchVertex) == zev::PlyxHost::kScratchVertexSize, "scratch vertices are 20 bytes");

}  // namespace

PlyxRenderContext::PlyxRenderContext(MemContext* memory, PlyxRenderTarget* target)
    : memory_(memory), target_(target), stackA_(memory), stackB_(memory), current_(&stackA_) {}

PlyxRenderContext::~PlyxRenderContext() = default;

int32_t PlyxRenderContext::BeginRender() {
  zev::PlyxHost* host = target_->host;
  if (!host) return -1;
  current_ = &stackA_;
  // Saves the caller's top; the Pop in EndRender takes this level off again, so the two calls must
  // be paired.
  stackA_.Push();
  // The core works in quarter pixels, relative to the viewport's corner.
  PostMultiply(stackA_, TranslateMatrix(target_->viewportLeft, target_->viewportTop, 0.0f));
  // Multiplied after the translation, so it applies first: with a left edge of 10, the core's x of
  // 40 becomes 40 * 0.25 + 10 = 20.
  PostMultiply(stackA_, ScaleMatrix(0.25f, 0.25f, 1.0f));
  host->SetDrawContext(this);
  rendering_ = true;
  return host->BeginMovieRender(target_->frame);
}

int32_t PlyxRenderContext::EndRender() {
  zev::PlyxHost* host = target_->host;
  // An end without a matching begin returns -1 and leaves the stacks alone.
  if (!host || !rendering_) return -1;
  // Quads still waiting have to be drawn before the host closes the movie's render.
  Flush();
  const int32_t result = host->EndMovieRender();
  current_ = &stackA_;
  stackA_.Pop();
  host->SetDrawContext(nullptr);
  // Scratch memory is not carried into the next render: with no room left and nothing pending, the
  // first batched quad there has to ask for new memory.
  remainingVertices_ = 0;
  writePointer_ = nullptr;
  rendering_ = false;
  return result;
}

void PlyxRenderContext::Flush() {
  if (pendingVertices_ > 0 && target_->host) {
    target_->host->DrawScratchVertices(writePointer_, pendingVertices_);
    // When advancing, the next quads follow those just drawn: 8 pending vertices move the pointer
    // by 160 bytes and lower the room by 8. Otherwise pointer and room stay, and later quads
    // overwrite the same memory.
    if (target_->advanceAfterFlush) {
      writePointer_ += size_t{pendingVertices_} * zev::PlyxHost::kScratchVertexSize;
      remainingVertices_ -= pendingVertices_;
    }
  }
  pendingVertices_ = 0;
}

void PlyxRenderContext::SetTexture(const zev::PlyxBitmap* bitmap, uint32_t smooth, bool secondFlag) {
  // DrawVertices reads this flag twice: to decide whether texture coordinates are computed, and
  // whether a quad may join the batch.
  uvFromPositions_ = bitmap != nullptr || secondFlag;
  if (target_->host) target_->host->SetTexture(bitmap, smooth);
}

void PlyxRenderContext::SetMaskTexture(const zev::PlyxBitmap* bitmap) {
  // A mask bitmap also makes DrawVertices compute texture coordinates, but unlike the flag set in
  // SetTexture it does not allow batching.
  colorTransformed_ = bitmap != nullptr;
  if (target_->host) target_->host->SetMaskTexture(bitmap);
}

void PlyxRenderContext::SetTextureAddressing(uint32_t u, uint32_t v) {
  // Modes 0 and 1 pass unchanged; higher values become 2.
  auto map = [](uint32_t mode) { return mode <= 1 ? mode : 2u; };
  if (target_->host) target_->host->SetTextureAddressing(map(u), map(v));
}

void PlyxRenderContext::SetColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Kept here as well as sent on, because batched quads store the colour in each vertex.
  currentColor_[0] = r;
  currentColor_[1] = g;
  currentColor_[2] = b;
  currentColor_[3] = a;
  if (target_->host) target_->host->SetColor(currentColor_);
}

uint32_t PlyxRenderContext::MapBlendMode(int32_t blend) {
  static constexpr uint8_t kHost[14] = {0, 1, 3, 5, 4, 2, 8, 9, 10, 11, 12, 13, 6, 7};
  // Codes below 0 or above 13 give 14 instead of reading past the table.
  return blend >= 0 && blend < 14 ? kHost[blend] : 14u;
}

void PlyxRenderContext::SetColorTransform(const int16_t values[8], int32_t blend) {
  // The first vector holds the offsets (255 is full intensity), the second
  // the multipliers (256 is 1.0); red, green, blue, alpha.
  static constexpr int kOffsets[4] = {3, 5, 7, 1};
  // The input alternates multiplier and offset, starting with alpha, while the host wants red
  // first. So values[2] = 128 becomes a red multiplier of 0.5 and values[3] = 255 a red offset of
  // 1.0.
  static constexpr int kMultipliers[4] = {2, 4, 6, 0};
  float add[4];
  float multiply[4];
  for (int i = 0; i < 4; ++i) {
    add[i] = static_cast<float>(values[kOffsets[i]]) / 255.0f;
    multiply[i] = static_cast<float>(values[kMultipliers[i]]) / 256.0f;
  }
  if (target_->host) target_->host->SetColorTransform(add, multiply, MapBlendMode(blend));
}

void PlyxRenderContext::PushMask() {
  // Waiting quads belong to the mask state in force when they were queued, so they are drawn
  // before it changes. PopMask and RestoreMaskState keep the same order.
  Flush();
  if (target_->host) target_->host->PushMask();
}

void PlyxRenderContext::PopMask() {
  Flush();
  if (target_->host) target_->host->PopMask();
}

void PlyxRenderContext::RestoreMaskState() {
  Flush();
  if (target_->host) target_->host->RestoreMaskState();
}

void PlyxRenderContext::ApplyMaskLevel() {
  if (target_->host) target_->host->ApplyMaskLevel();
}

void PlyxRenderContext::BeginMasking() {
  if (target_->host) target_->host->BeginMasking();
}

void PlyxRenderContext::SetRenderFlag(uint8_t flag) {
  if (target_->host) target_->host->SetRenderFlag(flag);
}

void PlyxRenderContext::BeginClipRender(const void* clip) {
  // Draws what was queued before the clip, so that it does not fall inside the clip's own render;
  // EndClipRender does the same for the clip's quads.
  Flush();
  if (target_->host) target_->host->BeginClipRender(clip);
}

void PlyxRenderContext::EndClipRender(const void* clip) {
  Flush();
  if (target_->host) target_->host->EndClipRender(clip);
}

// The matrix calls below act on the selected stack, and batched quads take their positions through
// it. ComputeUVs reads stack B whichever one is selected.
void PlyxRenderContext::SelectMatrixStack(uint32_t kind) { current_ = kind == 0 ? &stackA_ : &stackB_; }

void PlyxRenderContext::SetMatrix2D(float a, float b, float c, float d, float tx, float ty) {
  current_->SetTop(Matrix2D(a, b, c, d, tx, ty));
}

void PlyxRenderContext::MultiplyMatrix2D(float a, float b, float c, float d, float tx, float ty) {
  PostMultiply(*current_, Matrix2D(a, b, c, d, tx, ty));
}

void PlyxRenderContext::SetScale(float sx, float sy, float sz) { current_->SetTop(ScaleMatrix(sx, sy, sz)); }

void PlyxRenderContext::Scale(float sx, float sy, float sz) { PostMultiply(*current_, ScaleMatrix(sx, sy, sz)); }

void PlyxRenderContext::Translate(float tx, float ty, float tz) {
  PostMultiply(*current_, TranslateMatrix(tx, ty, tz));
}

void PlyxRenderContext::RotateZ(float radians) {
  PlyxMatrix r = PlyxMatrix::Identity();
  const float c = std::cos(radians);
  const float s = std::sin(radians);
  r.m[0][0] = c;
  r.m[0][1] = -s;
  r.m[1][0] = s;
  r.m[1][1] = c;
  PostMultiply(*current_, r);
}

void PlyxRenderContext::PushMatrix() { current_->Push(); }

uint32_t PlyxRenderContext::PopMatrix() { return current_->Pop(); }

PlyxVertexStorage* PlyxRenderContext::AllocVertices(uint32_t count, bool withColor) {
  // The upper bound also keeps the byte count in 32 bits: 16,777,215 vertices of 20 bytes are
  // about 336 million bytes.
  if (count == 0 || count > 0x00FFFFFFu) return nullptr;
  // A buffer maximum below one triangle would give no room per buffer.
  const bool buffers = target_->vertexBuffers && target_->maxVertices >= 3 && target_->host;
  uint32_t format = withColor ? 3u : 1u;
  // Formats 1 and 3 have room for texture coordinates and keep a copy in host memory; 0 and 2 hold
  // bare positions, 2 with a colour. With buffers available, a count above the minimum gets a
  // buffer alone, an equal count a buffer and a copy, and a smaller one host memory alone.
  if (buffers && count > target_->minVertices) format = withColor ? 2u : 0u;
  const uint32_t vertexBytes = zev::PlyxVertexSize(format);
  auto* storage = static_cast<PlyxVertexStorage*>(PlyxMem::Alloc(sizeof(PlyxVertexStorage), 8, memory_));
  if (!storage) return nullptr;
  new (storage) PlyxVertexStorage{};
  storage->format = format;
  storage->count = count;
  const uint32_t bytes = count * vertexBytes;
  const bool needsCopy = format == 1 || format == 3;
  if (buffers && count >= target_->minVertices) {
    if (needsCopy) {
      storage->data = static_cast<uint8_t*>(PlyxMem::Alloc(bytes, 8, memory_));
      if (storage->data) {
        // Counted only once the copy exists, so FreeVertices takes off exactly what was added.
        storage->hostBytes = bytes;
        target_->hostBytes += bytes;
      }
    }
    uint32_t bufferBytes = 0;
    storage->buffer = target_->host->CreateVertexBuffer(count, format, &bufferBytes);
    if (storage->buffer) {
      storage->bufferBytes = bufferBytes;
      if (target_->bufferBytes) *target_->bufferBytes += bufferBytes;
    }
    // A buffer of a format that needs the copy is useless without it.
    if (storage->buffer && (!needsCopy || storage->data)) return storage;
    // Either half may have succeeded; FreeVertices releases what is there and corrects the totals.
    FreeVertices(storage);
    return nullptr;
  }
  storage->data = static_cast<uint8_t*>(PlyxMem::Alloc(bytes, 8, memory_));
  if (!storage->data) {
    // Nothing has been counted yet, so freeing the record is enough.
    PlyxMem::Free(storage);
    return nullptr;
  }
  storage->hostBytes = bytes;
  storage->hostOnly = true;
  target_->hostBytes += bytes;
  return storage;
}

bool PlyxRenderContext::FillVertices(PlyxVertexStorage* storage, const void* source, uint32_t count) {
  // A count above the storage is refused here, whereas DrawVertices cuts it down.
  if (!storage || !source || count > storage->count) return false;
  const auto* words = static_cast<const uint32_t*>(source);
  const uint32_t format = storage->format;
  // The source is packed as two words of position per vertex, plus one word of colour for formats
  // 2 and 3.
  const uint32_t stride = format == 0 || format == 1 ? 2 : 3;
  if (storage->data) {
    const uint32_t size = zev::PlyxVertexSize(format);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* out = storage->data + size_t{i} * size;
      const uint32_t* in = words + size_t{i} * stride;
      std::memcpy(out, in, 8);
      if (format == 2) std::memcpy(out + 8, in + 2, 4);
      // In format 3 the colour sits after the texture coordinates. Bytes 8 to 15 are not written
      // here; ComputeUVs fills them at draw time.
      if (format == 3) std::memcpy(out + 16, in + 2, 4);
    }
  }
  if (storage->buffer && target_->host) {
    // The packed source already has the layout of formats 0 and 2 and is uploaded directly;
    // formats 1 and 3 need the expanded copy.
    const void* upload = format == 1 || format == 3 ? static_cast<const void*>(storage->data) : source;
    if (!upload) return false;
    return target_->host->UpdateVertexBuffer(storage->buffer, upload, 0, count, format) >= 0;
  }
  return storage->data != nullptr;
}

void PlyxRenderContext::ReleaseBuffer(zev::PlyxVertexHandle* buffer, uint32_t bytes) {
  if (target_->releases) {
    // The byte count goes along with the buffer, and the shared total is not lowered here on this
    // path.
    target_->releases->ReleaseVertexBuffer(buffer, bytes);
    return;
  }
  if (target_->host) target_->host->ReleaseVertexBuffer(buffer);
  // Takes off no more than the total holds, so the unsigned count stops at 0 instead of wrapping.
  if (target_->bufferBytes) *target_->bufferBytes -= bytes < *target_->bufferBytes ? bytes : *target_->bufferBytes;
}

void PlyxRenderContext::FreeVertices(PlyxVertexStorage* storage) {
  if (!storage) return;
  if (storage->data) {
    PlyxMem::Free(storage->data);
    target_->hostBytes -= storage->hostBytes < target_->hostBytes ? storage->hostBytes : target_->hostBytes;
  }
  if (storage->buffer) ReleaseBuffer(storage->buffer, storage->bufferBytes);
  PlyxMem::Free(storage);
}

// Needs storage with a host copy in format 1 or 3, as it writes the third and fourth float of each
// vertex. With a horizontal scale of 0.5, no skew and an offset of 2, x = 10 gives u = 7.
void PlyxRenderContext::ComputeUVs(PlyxVertexStorage* storage, uint32_t count) const {
  // Texture coordinates follow the positions through the fill's matrix.
  const PlyxMatrix fill = stackB_.Top();
  const uint32_t size = zev::PlyxVertexSize(storage->format);
  for (uint32_t i = 0; i < count; ++i) {
    float* v = reinterpret_cast<float*>(storage->data + size_t{i} * size);
    const float x = v[0];
    const float y = v[1];
    v[2] = fill.m[0][0] * x + fill.m[0][1] * y + fill.m[0][3];
    v[3] = fill.m[1][0] * x + fill.m[1][1] * y + fill.m[1][3];
  }
}

bool PlyxRenderContext::TakeScratch() {
  uint32_t capacity = 0;
  void* scratch = target_->host->GetScratchVertices(&capacity);
  // The old pointer is lost here, so pending vertices must have been flushed before. A null answer
  // or room for less than one quad makes the call fail.
  writePointer_ = static_cast<uint8_t*>(scratch);
  remainingVertices_ = scratch ? capacity : 0;
  return remainingVertices_ >= kQuadVertices;
}

int32_t PlyxRenderContext::DrawVertices(PlyxVertexStorage* storage, uint32_t count, bool strip, bool transformUV) {
  zev::PlyxHost* host = target_->host;
  if (!storage || !host) return -1;
  if (count > storage->count) count = storage->count;
  const uint32_t format = storage->format;
  const bool textured = format == 1 || format == 3;
  if (transformUV && textured && storage->data && (uvFromPositions_ || colorTransformed_)) {
    ComputeUVs(storage, count);
    // The buffer still holds the former coordinates, so the changed copy is uploaded again before
    // drawing.
    if (storage->buffer) host->UpdateVertexBuffer(storage->buffer, storage->data, 0, count, format);
  }
  // Only quads kept in host memory join the batch. Their positions are transformed here, which
  // lets quads with different matrices and colours share one draw.
  if (storage->hostOnly && count == kQuadVertices && textured && uvFromPositions_ && target_->batching &&
      host->IsVertexFormatSupported(3)) {
    // The room is counted from the write pointer and includes the pending vertices: with room for
    // 10 and 8 pending, another 4 do not fit, so the batch is drawn and new memory requested.
    if (remainingVertices_ < pendingVertices_ + kQuadVertices) {
      Flush();
      // Without scratch memory the quad is drawn directly, after the flushed ones, so the order
      // holds.
      if (!TakeScratch()) return host->DrawPrimitives(storage->data, count, format, strip ? 1 : 0);
    }
    const PlyxMatrix& world = current_->Top();
    auto* out = reinterpret_cast<ScratchVertex*>(writePointer_) + pendingVertices_;
    const uint32_t size = zev::PlyxVertexSize(format);
    uint32_t color;
    std::memcpy(&color, currentColor_, 4);
    for (uint32_t i = 0; i < kQuadVertices; ++i) {
      float in[4];
      std::memcpy(in, storage->data + size_t{i} * size, sizeof(in));
      out[i] = ScratchVertex{world.m[0][0] * in[0] + world.m[0][1] * in[1] + world.m[0][3],
                             world.m[1][0] * in[0] + world.m[1][1] * in[1] + world.m[1][3], in[2], in[3], color};
    }
    pendingVertices_ += kQuadVertices;
    // A positive count means queued, not yet drawn: 4 after the first quad, 8 after the second.
    return static_cast<int32_t>(pendingVertices_);
  }
  // Earlier quads go out first, so that this direct draw lands on top of them in the order the
  // core asked for.
  Flush();
  // The renderer draws any non-zero mode as a strip.
  const uint32_t mode = strip ? zev::kPlyxTriangleStrip : zev::kPlyxTriangleList;
  if (storage->hostOnly) return host->DrawPrimitives(storage->data, count, format, mode);
  return host->DrawVertexBuffer(storage->buffer, 0, count, format, mode);
}

void PlyxRenderContext::GetMemoryStatus(bool* buffersBelow, bool* hostBelow) const {
  // Without a byte counter the buffer use is taken as 0.
  const uint32_t used = target_->bufferBytes ? *target_->bufferBytes : 0;
  if (buffersBelow) *buffersBelow = used < target_->bufferLimit;
  if (hostBelow) *hostBelow = target_->hostBytes < target_->hostLimit;
}

bool PlyxRenderContext::GetTopMatrix(uint32_t stack, float out[4][4]) const {
  const PlyxMatrixStack& s = stack == 0 ? stackA_ : stackB_;
  // An empty stack returns false and leaves the output untouched.
  if (s.Count() == 0) return false;
  const PlyxMatrix top = s.Top();
  // Already the column-vector layout (translation in the fourth column).
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[i][j] = top.m[i][j];
  }
  return true;
}

}  // namespace plyx
