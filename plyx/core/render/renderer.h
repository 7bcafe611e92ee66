#pragma once
// The renderer's fill records and its fill table: every fill drawn in a
// frame is entered in the table under a 16-bit index (0 = none) that edges
// use to name their fills. The table starts with 64 entries and grows by
// 128 whenever no entry is free; free entries form a chain through the
// table itself.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

struct MemContext;
class Renderer;
struct CachedItem;

struct FillRecord {
  // Kind byte: the low nibble holds flags, the high nibble the fill kind.
  static constexpr uint8_t kActive = 0x01;
  static constexpr uint8_t kNotOpaque = 0x02;
  static constexpr uint8_t kPrepared = 0x04;
  static constexpr uint8_t kHasExtra = 0x08;
  static constexpr uint8_t kSolid = 0;
  static constexpr uint8_t kBitmap = 1;
  static constexpr uint8_t kGradient = 2;
  static constexpr uint8_t kMask = 3;

  uint64_t wideColor;  // 16-bit channels, alpha highest
  uint32_t packedColor;
  Renderer* renderer;
  FillRecord* next;  // the owning node's list
  void* clipChain;   // null, or mask layers ended by the sentinel 1
  void* extra;       // bitmap or gradient data
  uint32_t orderKey;
  uint8_t kind;
  uint16_t index;  // in the renderer's fill table, 0 when not entered
  CachedItem* item;
  void* maskData;
  FillRecord* maskLink;

  uint8_t FillKind() const { return static_cast<uint8_t>(kind >> 4); }
  void SetFillKind(uint8_t k) { kind = static_cast<uint8_t>((kind & 0x0F) | (k << 4)); }
  // Gives the fill's table entry back (the rest of a fill's release is
  // the drawing path's).
  static void Release(FillRecord* fill);

  // The sampling matrix of a bitmap fill from the product of its fill and
  // node matrices (translations in 16.16). A product within 256/65536 of
  // an unrotated unit scale samples at exactly 1.0 so that a bitmap drawn
  // at its size is copied pixel for pixel: with pixel positions the
  // translation's fraction is dropped below 15/65536 and rounded up from
  // 1 - 15/65536; without, only the scales are replaced.
  static void SamplingMatrix(const FixedMatrix& product, bool pixelPositions, FixedMatrix* out);
  // Whether a bitmap fill may let what lies below show through: the
  // bitmap has transparent pixels, or the colour transform lowers alpha
  // (multiplier below 256, negative offset).
  static bool BitmapNotOpaque(bool bitmapHasAlpha, const ColorTransform* transform);
};

class Renderer {
 public:
  static constexpr uint32_t kFirstEntries = 64;
  static constexpr uint32_t kGrowEntries = 128;
  // Indexes are 16-bit: the table never holds more entries than that.
  static constexpr uint32_t kMaxEntries = 0x10000;

  // Null when memory runs out.
  static Renderer* Create(MemContext* context);
  static void Destroy(Renderer* renderer);

  // Enters the fill and gives it the next free index; 0 (and the fill is
  // not drawn) when the table cannot grow.
  uint16_t RegisterFill(FillRecord* fill);
  FillRecord* FillAt(uint16_t index) const {
    return index && index < count_ && !IsFree(index) ? static_cast<FillRecord*>(table_[index]) : nullptr;
  }
  uint32_t FillTableSize() const { return count_; }
  uint32_t FreeEntries() const { return free_; }

 private:
  friend struct FillRecord;
  bool Grow(uint32_t n);
  bool IsFree(uint16_t index) const;
  void ReleaseIndex(uint16_t index);

  MemContext* context_ = nullptr;
  void** table_ = nullptr;
  uint8_t* freeMarks_ = nullptr;  // one byte per entry: 1 while on the free chain
  uint32_t count_ = 0;
  uint32_t free_ = 0;
  uint32_t freeHead_ = 0;
};

}  // namespace plyx
