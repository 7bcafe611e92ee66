#pragma once
// Device fonts that the host renders: one cache per typeface (family and
// style flags) of a movie, keeping one host font per pixel size, one glyph
// record per (size, glyph), the host textures the records draw from and
// the kerning pairs. Glyph releases wait for the next render so the host
// frees glyph images only while it draws.
#include <cstdint>

#include "plyx/host/deferredrelease.h"
#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxstrings.h"

namespace plyx {

class PlyxStreamReader;

// What the host font gives for a rendered glyph.
struct PlyxGlyphImage {
  void* texture = nullptr;
  float coords[4] = {};
  int16_t placement[4] = {};
};

// A host font of one typeface at one pixel size (made by the host
// services' CreateFont, given back with ReleaseFont).
class PlyxFont {
 public:
  virtual ~PlyxFont() = default;
  virtual uint16_t NominalSize() = 0;
  // x and y in, the font's values out; negative on failure.
  virtual int32_t Metrics(int16_t* x, int16_t* y) = 0;
  // Negative when the glyph cannot be rendered.
  virtual int32_t RenderGlyph(PlyxGlyphImage* out, uint16_t code) = 0;
  virtual void ReleaseGlyph(uint16_t code) = 0;
  virtual int32_t Advance(uint16_t code, int32_t* advance) = 0;
};

struct PlyxGlyphRecord {
  uint16_t code;
  uint8_t textureSlot;
  float coords[4];
  int16_t placement[4];
  uint16_t useCount;
};

class PlyxFontCache;

// Glyph releases waiting for the movie's next render.
class PlyxGlyphReleaseQueue {
 public:
  explicit PlyxGlyphReleaseQueue(MemContext* memory) : entries_(memory) {}
  // False when out of memory (the glyph is then released at once).
  bool Queue(PlyxFontCache* cache, uint16_t glyph, uint16_t size, PlyxGlyphRecord* record);
  void Drain();
  // A cache going away takes its waiting releases with it.
  void Forget(const PlyxFontCache* cache);
  uint32_t Count() const { return entries_.Count(); }

 private:
  struct Entry {
    PlyxFontCache* cache;
    uint16_t glyph;
    uint16_t size;
    PlyxGlyphRecord* record;
  };
  HostArray<Entry> entries_;
};

class PlyxFontCache {
 public:
  static constexpr uint32_t kMaxTextures = 256;

  struct FontEntry {
    uint16_t size;
    PlyxFont* font;
    uint32_t reserved;
    uint32_t glyphCount;
  };
  struct TextureSlot {
    void* texture;
    uint16_t useCount;
  };

  explicit PlyxFontCache(MemContext* memory);
  virtual ~PlyxFontCache();
  PlyxFontCache(const PlyxFontCache&) = delete;
  PlyxFontCache& operator=(const PlyxFontCache&) = delete;

  // The family up to and including its 0 byte, then the 32-bit flags;
  // -24 when the stream ends first.
  virtual int32_t Read(PlyxStreamReader& stream);
  virtual int32_t GetLineHeight(uint16_t size);
  virtual int32_t GetKerning(uint16_t first, uint16_t second) const;
  virtual void* GetTexture(uint32_t slot) const;

  void SetTypeface(const char* family, uint32_t flags);
  const char* Family() const { return family_.CStr(); }
  uint32_t Flags() const { return flags_; }
  FontEntry* GetFont(uint16_t size);
  // "family style [size]" for diagnostics.
  PlyxByteString DescribeFont(uint16_t size) const;
  int32_t GetAdvance(uint16_t glyph, uint16_t size);
  int32_t GetMetrics(uint16_t size, int16_t* x, int16_t* y);
  bool AcquireGlyph(uint16_t glyph, uint16_t size);
  // At use count 0 the record goes to the queue (null: released at once).
  void ReleaseGlyph(uint16_t glyph, uint16_t size, PlyxGlyphReleaseQueue* queue);
  // The record of a glyph (null when unknown or not renderable).
  PlyxGlyphRecord* FindGlyph(uint16_t glyph, uint16_t size) const;
  bool SetKerning(uint16_t first, uint16_t second, int32_t adjustment);
  void SetDefaultKerning(int32_t adjustment) { defaultKerning_ = adjustment; }

  uint32_t FontCount() const { return fontCount_; }
  uint32_t TextureSlotCount() const { return textureCount_; }
  const TextureSlot& Texture(uint32_t slot) const { return textures_[slot]; }
  // Releases a queued record unless it was acquired again meanwhile.
  void PerformRelease(uint16_t glyph, uint16_t size, PlyxGlyphRecord* record);

 private:
  struct KeyedRecord {
    uint32_t key;
    PlyxGlyphRecord* record;
  };
  struct KeyedValue {
    uint32_t key;
    int32_t value;
  };
  static uint32_t GlyphKey(uint16_t glyph, uint16_t size) { return uint32_t{size} << 16 | glyph; }
  // Index of the first entry whose key is not below key.
  uint32_t LowerBound(uint32_t key) const;
  bool InsertGlyph(uint32_t key, PlyxGlyphRecord* record);
  bool CreateGlyph(uint16_t glyph, uint16_t size);
  int32_t EnterTexture(void* texture);
  FontEntry* FindFont(uint16_t size);
  void RemoveFont(FontEntry* entry);

  MemContext* memory_;
  PlyxByteString family_;
  uint32_t flags_ = 0;
  FontEntry* fonts_ = nullptr;
  uint32_t fontCount_ = 0;
  uint32_t fontCapacity_ = 0;
  KeyedRecord* glyphs_ = nullptr;
  uint32_t glyphCount_ = 0;
  uint32_t glyphCapacity_ = 0;
  TextureSlot textures_[kMaxTextures] = {};
  uint32_t textureCount_ = 0;
  KeyedValue* kerning_ = nullptr;
  uint32_t kerningCount_ = 0;
  uint32_t kerningCapacity_ = 0;
  int32_t defaultKerning_ = 0;
};

}  // namespace plyx
