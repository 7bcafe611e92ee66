#pragma once
// Readers of the font data and named-record tables the host fetches for
// the core: a font record with its glyph table (or a device font), and a
// table of named records. Every count and length is checked against the
// bytes that are left before anything is allocated for it.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxstream.h"
#include "plyx/host/runtime/plyxstrings.h"

namespace plyx {

class RefCounted;
class PlyxFontCache;

// A stream over one block of bytes.
class PlyxBlockStream final : public PlyxStreamReader {
 public:
  PlyxBlockStream(const uint8_t* data, size_t size) : data_(data), size_(size) { SetChunk(data, size); }
  void Idle() override {}
  // One block: once it is used up there is no more data.
  void Refill() override { SetChunk(nullptr, 0); }
  size_t Size() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

namespace PlyxFontData {
inline constexpr int32_t kBadFont = -24;
inline constexpr int32_t kBadFontKind = -25;
inline constexpr int32_t kTableTooShort = -38;
inline constexpr int32_t kBadTableVersion = -39;
// A name: u16 byte count, then the bytes. False when the stream ends first.
bool ReadCountedName(PlyxStreamReader& stream, PlyxByteString* name);
}  // namespace PlyxFontData

// Where a glyph table's textures come from: the load entry of a texture
// name (one reference for the caller), or null when there is none.
class PlyxTextureSource {
 public:
  virtual ~PlyxTextureSource() = default;
  virtual RefCounted* JoinTexture(const PlyxByteString& name) = 0;
};

struct PlyxGlyph {
  uint16_t code;
  uint8_t texture;
  float coords[4];  // left, top, right, bottom in the texture
  int16_t x, y, width, height;
};

class PlyxGlyphTable {
 public:
  PlyxGlyphTable(MemContext* memory, uint16_t id, uint8_t textureCount, uint16_t glyphCount);
  virtual ~PlyxGlyphTable();
  PlyxGlyphTable(const PlyxGlyphTable&) = delete;
  PlyxGlyphTable& operator=(const PlyxGlyphTable&) = delete;

  // 0, or -24 on damaged data. Codes must not decrease from kind 4 on;
  // earlier kinds are sorted after reading.
  virtual int32_t Read(PlyxStreamReader& stream, PlyxTextureSource* textures, uint8_t kind);
  virtual uint16_t GetId() const { return id_; }
  virtual const PlyxGlyph* FindGlyph(uint16_t code) const;

  uint8_t TextureCount() const { return textureCount_; }
  uint16_t GlyphCount() const { return glyphCount_; }
  const PlyxGlyph& Glyph(uint32_t i) const { return glyphs_[i]; }
  // The texture's load entry (null when none joined).
  RefCounted* Texture(uint32_t i) const { return i < textureCount_ ? textures_[i] : nullptr; }
  const PlyxByteString* TextureName(uint32_t i) const { return i < textureCount_ ? &names_[i] : nullptr; }

 private:
  void FreeArrays();

  MemContext* memory_;
  uint16_t id_;
  uint8_t textureCount_;
  uint16_t glyphCount_;
  RefCounted** textures_ = nullptr;
  PlyxByteString* names_ = nullptr;
  PlyxGlyph* glyphs_ = nullptr;
};

class PlyxFontRecord {
 public:
  explicit PlyxFontRecord(MemContext* memory) : memory_(memory) {}
  ~PlyxFontRecord() { Clear(); }
  PlyxFontRecord(const PlyxFontRecord&) = delete;
  PlyxFontRecord& operator=(const PlyxFontRecord&) = delete;

  // 0, -24 on damaged data, -25 for an unknown format kind.
  static int32_t Read(PlyxFontRecord* record, PlyxBlockStream& stream, PlyxTextureSource* textures);
  void Clear();

  uint8_t kind = 0;
  uint8_t* blob = nullptr;
  uint32_t blobSize = 0;
  PlyxGlyphTable* glyphTable = nullptr;
  PlyxFontCache* deviceFont = nullptr;
  bool isSecondKind = false;
  bool fontFlagA = false;
  bool fontFlagB = false;
  uint16_t flagBValue = 0;

 private:
  MemContext* memory_;
};

class PlyxNamedRecordTable {
 public:
  struct Record {
    uint32_t word;
    PlyxByteString name;
    uint16_t first;
    uint16_t second;
    uint32_t values[6];
  };

  explicit PlyxNamedRecordTable(MemContext* memory) : memory_(memory) {}
  ~PlyxNamedRecordTable() { Clear(); }
  PlyxNamedRecordTable(const PlyxNamedRecordTable&) = delete;
  PlyxNamedRecordTable& operator=(const PlyxNamedRecordTable&) = delete;

  // 0; -38 for a stream of at most one byte or one that ends early, -39
  // for a version other than 1.
  static int32_t Read(PlyxNamedRecordTable* table, PlyxBlockStream& stream);
  // Letter case ignored; null when absent.
  const Record* FindByName(const char* name) const;
  void Clear();
  uint16_t Count() const { return count_; }
  const Record& operator[](uint32_t i) const { return records_[i]; }

 private:
  MemContext* memory_;
  uint8_t version_ = 0;
  uint16_t count_ = 0;
  Record* records_ = nullptr;
};

}  // namespace plyx
