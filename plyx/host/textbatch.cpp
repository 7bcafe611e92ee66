/*
 * Gathers the glyphs of one font, size and colour, groups them by texture and draws each group as
 * a triangle list. The calls go in order: Reserve sets aside vertex room, AddGlyphRun collects,
 * Build turns glyphs into quads, and Draw sends them to the host. Build and Draw walk the runs in
 * the same order, and Draw finds a run's vertices purely by counting six per glyph. Vertices stay
 * in memory or, for large enough batches, move to host vertex buffers. PlyxTextBatchList creates,
 * owns and draws the batches.
 */
#include "plyx/host/textbatch.h"

#include <cmath>
#include <cstring>
#include <new>

#include "plyx/host/fontcache.h"
#include "plyx/host/fontdata.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

constexpr uint32_t kVertexFloats = 4;  // x, y, u, v
// Two triangles with no shared vertices, so one glyph takes 6 vertices or 24 floats.
constexpr uint32_t kQuad = 6;

}  // namespace

// The four colour bytes are copied, but context and font are kept as pointers and must outlive the
// batch, since the destructor uses both.
PlyxTextBatch::PlyxTextBatch(PlyxRenderContext* context, PlyxFontRecord* font, uint16_t sizeTwips,
                             const uint8_t rgba[4])
    : context_(context), font_(font), size_(sizeTwips), requested_(context->Memory()) {
  std::memcpy(color_, rgba, 4);
}

// Also runs on a batch whose Reserve failed halfway, so each pointer is tested and only the
// bufferCount_ entries already filled are visited.
PlyxTextBatch::~PlyxTextBatch() {
  for (uint32_t i = 0; i < runCount_; ++i) PlyxMem::Free(runs_[i].glyphs);
  if (runs_) PlyxMem::Free(runs_);
  PlyxRenderTarget* target = context_->Target();
  for (uint32_t i = 0; i < bufferCount_; ++i) {
    const Buffer& b = buffers_[i];
    // With a releases object, the handle and its byte size are handed over together and the byte
    // total is not lowered here. Otherwise the host frees the buffer and the total drops at once.
    if (target->releases) {
      if (b.handle) target->releases->ReleaseVertexBuffer(b.handle, b.bytes);
      continue;
    }
    if (b.handle && target->host) target->host->ReleaseVertexBuffer(b.handle);
    if (target->bufferBytes) *target->bufferBytes -= b.bytes;
  }
  if (buffers_) PlyxMem::Free(buffers_);
  if (vertices_) PlyxMem::Free(vertices_);
  // Device-font glyphs requested for the batch go back to the cache.
  if (font_ && font_->deviceFont) {
    // requested_ holds each code once, matching the single AcquireGlyph made for it.
    for (uint32_t i = 0; i < requested_.Count(); ++i) font_->deviceFont->ReleaseGlyph(requested_[i], PixelSize(), nullptr);
  }
}

// Zero glyphs succeed with nothing allocated. The upper limit is 2796202 glyphs, which keeps the
// vertex count within 24 bits.
bool PlyxTextBatch::Reserve(uint32_t glyphCount) {
  if (glyphCount == 0 || glyphCount > 0x00FFFFFFu / kQuad) return glyphCount == 0;
  const uint32_t count = glyphCount * kQuad;
  PlyxRenderTarget* target = context_->Target();
  // A buffer maximum below one triangle gives no room per buffer: no
  // buffers then.
  if (target->vertexBuffers && target->host && target->maxVertices >= 3 && count >= target->minVertices) {
    // Rounding down to a multiple of 3 keeps a triangle from being split between buffers. With
    // maxVertices 100, a buffer holds 99; 40 glyphs need 240 vertices, so 3 buffers of 99, 99 and
    // 42.
    perBuffer_ = target->maxVertices / 3 * 3;
    const uint32_t wanted = (count + perBuffer_ - 1) / perBuffer_;
    buffers_ = static_cast<Buffer*>(PlyxMem::Alloc(sizeof(Buffer) * wanted, 8, context_->Memory()));
    if (!buffers_) return false;
    for (uint32_t i = 0; i < wanted; ++i) {
      const uint32_t n = i + 1 < wanted ? perBuffer_ : count - i * perBuffer_;
      uint32_t bytes = 0;
      zev::PlyxVertexHandle* handle = target->host->CreateVertexBuffer(n, 1, &bytes);
      if (!handle) bytes = 0;
      // Recorded even when creation failed, with a null handle and 0 bytes, which the destructor
      // passes over.
      buffers_[bufferCount_++] = Buffer{handle, bytes};
      bufferBytes_ += bytes;
      if (target->bufferBytes) *target->bufferBytes += bytes;
      if (!handle) return false;
    }
  }
  // Needed with buffers too, because Build writes the quads here before uploading them.
  vertices_ = static_cast<float*>(PlyxMem::Alloc(sizeof(float) * kVertexFloats * count, 8, context_->Memory()));
  vertexCapacity_ = vertices_ ? count : 0;
  return vertices_ != nullptr;
}

const void* PlyxTextBatch::TextureOf(uint16_t code) const {
  if (!font_) return nullptr;
  if (font_->glyphTable) {
    const PlyxGlyph* glyph = font_->glyphTable->FindGlyph(code);
    return glyph ? font_->glyphTable->Texture(glyph->texture) : nullptr;
  }
  if (font_->deviceFont) {
    const PlyxGlyphRecord* record = font_->deviceFont->FindGlyph(code, PixelSize());
    return record ? font_->deviceFont->GetTexture(record->textureSlot) : nullptr;
  }
  return nullptr;
}

// Adding a run reallocates the array, so a returned pointer holds only until the next new texture.
// The glyph arrays are not copied; their pointers move to the new array. If allocation fails, the
// old runs stay intact.
PlyxTextBatch::Run* PlyxTextBatch::RunFor(const void* texture) {
  for (uint32_t i = 0; i < runCount_; ++i) {
    if (runs_[i].texture == texture) return &runs_[i];
  }
  auto* grown = static_cast<Run*>(PlyxMem::Alloc(sizeof(Run) * (runCount_ + 1), 8, context_->Memory()));
  if (!grown) return nullptr;
  if (runs_) {
    std::memcpy(grown, runs_, sizeof(Run) * runCount_);
    PlyxMem::Free(runs_);
  }
  runs_ = grown;
  runs_[runCount_] = Run{texture, nullptr, 0, 0};
  return &runs_[runCount_++];
}

// A glyph that cannot be acquired, has no texture or finds no memory is left out without a report.
void PlyxTextBatch::AddGlyphRun(uint16_t code, float x, float y) {
  if (font_ && font_->deviceFont) {
    bool known = false;
    // Only the first use of a code acquires it; repeats share that one hold.
    for (uint32_t i = 0; i < requested_.Count() && !known; ++i) known = requested_[i] == code;
    if (!known) {
      if (!font_->deviceFont->AcquireGlyph(code, PixelSize())) return;
      if (!requested_.Append(code)) {
        // The destructor releases only codes listed in requested_, so an unlisted one must be
        // given back here.
        font_->deviceFont->ReleaseGlyph(code, PixelSize(), nullptr);
        return;
      }
    }
  }
  const void* texture = TextureOf(code);
  if (!texture) return;
  Run* run = RunFor(texture);
  if (!run) return;
  if (run->count == run->capacity) {
    // Capacity goes 10, 15, 22, 33.
    const uint32_t grown = run->capacity ? run->capacity + run->capacity / 2 : 10;
    auto* glyphs = static_cast<Glyph*>(PlyxMem::Alloc(sizeof(Glyph) * grown, 8, context_->Memory()));
    if (!glyphs) return;
    if (run->glyphs) {
      std::memcpy(glyphs, run->glyphs, sizeof(Glyph) * run->count);
      PlyxMem::Free(run->glyphs);
    }
    run->glyphs = glyphs;
    run->capacity = grown;
  }
  run->glyphs[run->count++] = Glyph{code, x, y};
}

// Fills box as left, top, right, bottom relative to the glyph's origin. On false, box and uv are
// left unset. font_ must not be null, which Build checks first.
bool PlyxTextBatch::GlyphQuad(uint16_t code, float* box, float* uv) const {
  if (font_->glyphTable) {
    const PlyxGlyph* g = font_->glyphTable->FindGlyph(code);
    if (!g) return false;
    // Table glyphs measure y upwards.
    box[0] = g->x * glyphScale_;
    // Negating turns the glyph's top edge into the smaller y: with y 2, height 10 and scale 1, the
    // box runs from -12 to -2.
    box[1] = -(g->y + g->height) * glyphScale_;
    box[2] = box[0] + g->width * glyphScale_;
    box[3] = box[1] + g->height * glyphScale_;
    std::memcpy(uv, g->coords, sizeof(float) * 4);
    return true;
  }
  const PlyxGlyphRecord* r = font_->deviceFont ? font_->deviceFont->FindGlyph(code, PixelSize()) : nullptr;
  if (!r) return false;
  box[0] = r->placement[0] * glyphScale_;
  box[1] = r->placement[1] * glyphScale_;
  box[2] = box[0] + r->placement[2] * glyphScale_;
  box[3] = box[1] + r->placement[3] * glyphScale_;
  std::memcpy(uv, r->coords, sizeof(float) * 4);
  return true;
}

void PlyxTextBatch::Build(float left, float right, uint32_t flags) {
  if (!font_ || !vertices_) return;
  // The font's design size at this pixel size sets the glyph scale.
  const int32_t design = font_->deviceFont ? font_->deviceFont->GetLineHeight(PixelSize())
                                           : font_->glyphTable ? font_->glyphTable->GetId() : 0;
  if (design == 0) return;
  // For example, size 240 with a design value of 960 gives a scale of 1.
  glyphScale_ = static_cast<float>(size_) * 4.0f / static_cast<float>(design);
  const float clipLeft = left - 4.0f;
  const float clipRight = right + 4.0f;
  vertexCount_ = 0;
  for (uint32_t r = 0; r < runCount_; ++r) {
    for (uint32_t i = 0; i < runs_[r].count; ++i) {
      const Glyph& glyph = runs_[r].glyphs[i];
      float box[4];
      float uv[4];
      if (!GlyphQuad(glyph.code, box, uv) || vertexCount_ + kQuad > vertexCapacity_) {
        // A glyph without a quad still takes six vertices of zero area, or Draw's count would slip
        // for the glyphs after it.
        box[0] = box[1] = box[2] = box[3] = 0.0f;
        std::memset(uv, 0, sizeof(uv));
        if (vertexCount_ + kQuad > vertexCapacity_) return;
      }
      float x0 = glyph.x + box[0], x1 = glyph.x + box[2];
      const float y0 = glyph.y + box[1], y1 = glyph.y + box[3];
      float u0 = uv[0], u1 = uv[2];
      // Testing x1 > x0 also keeps the divisions by width away from zero.
      if ((flags & kClip) && x1 > x0) {
        // Cut to the range; the texture coordinate moves in proportion.
        const float width = x1 - x0;
        const float du = u1 - u0;
        if (x0 < clipLeft) {
          // With x0 90, x1 110, clipLeft 96 and u from 0 to 0.5, u0 moves by 0.5 * 6 / 20 = 0.15.
          u0 += du * (clipLeft - x0) / width;
          x0 = clipLeft;
        }
        if (x1 > clipRight) {
          u1 -= du * (x1 - clipRight) / width;
          x1 = clipRight;
        }
        // A quad wholly outside the range ends up with its edges crossed; it is flattened to zero
        // width but keeps its vertices.
        if (x1 < x0) x1 = x0;
      }
      const float quad[kQuad][4] = {{x0, y0, u0, uv[1]}, {x1, y0, u1, uv[1]}, {x0, y1, u0, uv[3]},
                                    {x1, y0, u1, uv[1]}, {x1, y1, u1, uv[3]}, {x0, y1, u0, uv[3]}};
      std::memcpy(vertices_ + size_t{vertexCount_} * kVertexFloats, quad, sizeof(quad));
      vertexCount_ += kQuad;
    }
  }
  built_ = true;
  if (bufferCount_ == 0) return;
  zev::PlyxHost* host = context_->Host();
  for (uint32_t b = 0, first = 0; b < bufferCount_ && first < vertexCount_; ++b, first += perBuffer_) {
    const uint32_t n = vertexCount_ - first < perBuffer_ ? vertexCount_ - first : perBuffer_;
    host->UpdateVertexBuffer(buffers_[b].handle, vertices_ + size_t{first} * kVertexFloats, 0, n, 1);
  }
  // The buffers now hold the vertices. A later Build finds no array and returns at once, so a
  // batch with buffers is built only once.
  PlyxMem::Free(vertices_);
  vertices_ = nullptr;
}

void PlyxTextBatch::Draw() {
  zev::PlyxHost* host = context_->Host();
  if (!built_ || !host) return;
  host->SetColor(color_);
  uint32_t at = 0;
  for (uint32_t r = 0; r < runCount_; ++r) {
    // Device-font textures are the host's own bitmaps.
    const auto* bitmap = font_->deviceFont ? static_cast<const zev::PlyxBitmap*>(runs_[r].texture) : nullptr;
    host->SetTexture(bitmap, 1);
    uint32_t left = runs_[r].count * kQuad;
    if (left > vertexCount_ - at) left = vertexCount_ - at;
    if (bufferCount_ == 0) {
      host->DrawPrimitives(vertices_ + size_t{at} * kVertexFloats, left, 1, zev::kPlyxTriangleList);
      at += left;
      continue;
    }
    // A run that crosses a buffer's end goes on in the next buffer.
    while (left > 0) {
      // With 99 vertices per buffer, a run of 60 starting at vertex 60 draws 39 from buffer 0,
      // then 21 from the start of buffer 1.
      const uint32_t buffer = at / perBuffer_;
      const uint32_t first = at % perBuffer_;
      const uint32_t n = perBuffer_ - first < left ? perBuffer_ - first : left;
      host->DrawVertexBuffer(buffers_[buffer].handle, first, n, 1, zev::kPlyxTriangleList);
      at += n;
      left -= n;
    }
  }
}

PlyxTextBatchList::PlyxTextBatchList(PlyxRenderContext* context, float scale) : context_(context), scale_(scale) {}

PlyxTextBatchList::~PlyxTextBatchList() {
  for (uint32_t i = 0; i < count_; ++i) {
    // The batches were made with placement new, so the destructor is called by hand before the
    // block is freed.
    batches_[i]->~PlyxTextBatch();
    PlyxMem::Free(batches_[i]);
  }
  if (batches_) PlyxMem::Free(batches_);
}

PlyxTextBatch* PlyxTextBatchList::CreateTextBatch(PlyxFontRecord* font, uint16_t sizeTwips, const uint8_t rgba[4],
                                                  uint32_t glyphCount) {
  if (font && font->isSecondKind) {
    // The size becomes whole scaled pixels: 250 twips at scale 1.5 gives 12 * 1.5 = 18 pixels, or
    // 360 twips. The negated test also refuses NaN, and the upper limit keeps the result within 16
    // bits.
    const float pixels = std::round(static_cast<float>(sizeTwips / 20) * scale_);
    if (!(pixels >= 1.0f) || pixels * 20.0f > 0xFFFF) return nullptr;
    sizeTwips = static_cast<uint16_t>(pixels * 20.0f);
  }
  if (count_ == capacity_) {
    auto* grown = static_cast<PlyxTextBatch**>(
        PlyxMem::Alloc(sizeof(PlyxTextBatch*) * (capacity_ + 4), 8, context_->Memory()));
    if (!grown) return nullptr;
    if (batches_) {
      std::memcpy(grown, batches_, sizeof(PlyxTextBatch*) * count_);
      PlyxMem::Free(batches_);
    }
    // Only pointers move when the array grows, so batches already returned stay valid. The list
    // keeps ownership of them.
    batches_ = grown;
    capacity_ += 4;
  }
  void* at = PlyxMem::Alloc(sizeof(PlyxTextBatch), alignof(PlyxTextBatch), context_->Memory());
  if (!at) return nullptr;
  auto* batch = new (at) PlyxTextBatch(context_, font, sizeTwips, rgba);
  if (!batch->Reserve(glyphCount)) {
    // The destructor gives back whatever buffers Reserve had made; the batch is not in the list
    // yet, so nothing else would.
    batch->~PlyxTextBatch();
    PlyxMem::Free(at);
    return nullptr;
  }
  batches_[count_++] = batch;
  return batch;
}

void PlyxTextBatchList::DrawTextBatches() {
  // Flushed first, since the batches call the host directly. They are then drawn in order of
  // creation.
  context_->Flush();
  for (uint32_t i = 0; i < count_; ++i) batches_[i]->Draw();
}

}  // namespace plyx
