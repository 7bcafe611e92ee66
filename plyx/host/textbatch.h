#pragma once
// Text drawn from font records: glyphs are collected per texture into
// runs, built into textured quads (two triangles each, clipped to the
// field's range) and drawn per run from host vertex buffers or memory.
#include <cstdint>

#include "plyx/host/deferredrelease.h"
#include "plyx/host/renderbridge.h"

namespace plyx {

class PlyxFontRecord;

class PlyxTextBatch {
 public:
  struct Glyph {
    uint16_t code;
    float x;
    float y;
  };
  struct Run {
    const void* texture;
    Glyph* glyphs;
    uint32_t count;
    uint32_t capacity;
  };
  // Clip the quads to the build range.
  static constexpr uint32_t kClip = 0x1;

  PlyxTextBatch(PlyxRenderContext* context, PlyxFontRecord* font, uint16_t sizeTwips, const uint8_t rgba[4]);
  ~PlyxTextBatch();
  PlyxTextBatch(const PlyxTextBatch&) = delete;
  PlyxTextBatch& operator=(const PlyxTextBatch&) = delete;

  // Vertex room for the glyphs: host buffers when allowed, and the array
  // the quads are built in. False out of memory.
  bool Reserve(uint32_t glyphCount);
  // Adds a glyph to the run of its texture; a glyph without record or
  // texture adds nothing.
  void AddGlyphRun(uint16_t code, float x, float y);
  void Build(float left, float right, uint32_t flags);
  void Draw();

  uint16_t SizeTwips() const { return size_; }
  uint32_t RunCount() const { return runCount_; }
  const Run& RunAt(uint32_t i) const { return runs_[i]; }
  uint32_t BufferCount() const { return bufferCount_; }
  uint32_t VerticesPerBuffer() const { return perBuffer_; }
  bool Built() const { return built_; }
  const float* Vertices() const { return vertices_; }

 private:
  // The glyph's box and texture coordinates: false without record.
  bool GlyphQuad(uint16_t code, float* box, float* uv) const;
  const void* TextureOf(uint16_t code) const;
  Run* RunFor(const void* texture);
  uint16_t PixelSize() const { return static_cast<uint16_t>(size_ / 20); }

  PlyxRenderContext* context_;
  PlyxFontRecord* font_;
  uint16_t size_;
  uint8_t color_[4];
  Run* runs_ = nullptr;
  uint32_t runCount_ = 0;
  HostArray<uint16_t> requested_;
  struct Buffer {
    zev::PlyxVertexHandle* handle;
    uint32_t bytes;
  };
  Buffer* buffers_ = nullptr;
  uint32_t bufferCount_ = 0;
  uint32_t perBuffer_ = 0;
  uint32_t bufferBytes_ = 0;
  float* vertices_ = nullptr;
  uint32_t vertexCapacity_ = 0;
  uint32_t vertexCount_ = 0;
  float glyphScale_ = 0.0f;
  bool built_ = false;
};

class PlyxTextBatchList {
 public:
  PlyxTextBatchList(PlyxRenderContext* context, float scale);
  ~PlyxTextBatchList();
  PlyxTextBatchList(const PlyxTextBatchList&) = delete;
  PlyxTextBatchList& operator=(const PlyxTextBatchList&) = delete;

  // A batch of a font at a size in twips for glyphCount glyphs; null when a
  // device font's scaled size rounds to 0 or memory ran out.
  PlyxTextBatch* CreateTextBatch(PlyxFontRecord* font, uint16_t sizeTwips, const uint8_t rgba[4], uint32_t glyphCount);
  void DrawTextBatches();
  uint32_t Count() const { return count_; }

 private:
  PlyxRenderContext* context_;
  float scale_;
  PlyxTextBatch** batches_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace plyx
