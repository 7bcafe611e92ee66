/*
 * Serves glyph, metric and kerning requests for one typeface out of growable arrays that the cache
 * owns. Acquiring a glyph looks up its key; on a miss the host renders it, its texture gets a
 * counted slot and a record starts with use count 1. A release that reaches 0 either runs at once
 * or waits in a queue, whose Drain calls back into PerformRelease. Record, texture slot and font
 * counts must change together, as the last glyph of a size also gives up its font. Queue entries
 * hold plain pointers, so call Forget for a cache before destroying it.
 */
#include "plyx/host/fontcache.h"

#include <cmath>
#include <cstring>

#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstream.h"

namespace plyx {

namespace {

// Room for one more element: one and a half times the old capacity (plus
// one while it is below 2). False when out of memory.
template <typename T>
bool GrowForOne(T*& items, uint32_t count, uint32_t& capacity, MemContext* memory) {
  if (count < capacity) return true;
  // Without the extra one, capacities 0 and 1 would never grow. From empty it runs 0, 1, 2, 3, 4,
  // 6, 9.
  const uint32_t grown = capacity + capacity / 2 + (capacity < 2 ? 1 : 0);
  // The old array is freed only after this succeeds, so a failed growth leaves items and capacity
  // as they were.
  auto* fresh = static_cast<T*>(PlyxMem::Alloc(sizeof(T) * grown, alignof(T) < 8 ? 8 : alignof(T), memory));
  if (!fresh) return false;
  if (items) {
    // Elements move as raw bytes, so T must be trivially copyable.
    std::memcpy(fresh, items, sizeof(T) * count);
    PlyxMem::Free(items);
  }
  items = fresh;
  capacity = grown;
  return true;
}

// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2.
int32_t RoundHalfUp(double value) { return static_cast<int32_t>(std::floor(value + 0.5)); }

}  // namespace

bool PlyxGlyphReleaseQueue::Queue(PlyxFontCache* cache, uint16_t glyph, uint16_t size, PlyxGlyphRecord* record) {
  return entries_.Append(Entry{cache, glyph, size, record});
}

void PlyxGlyphReleaseQueue::Drain() {
  // Releases can queue nothing new, so one pass over the entries suffices.
  for (uint32_t i = 0; i < entries_.Count(); ++i) {
    // A glyph released, acquired and released again before the drain has two entries;
    // PerformRelease acts on the first and ignores the second.
    const Entry& e = entries_[i];
    e.cache->PerformRelease(e.glyph, e.size, e.record);
  }
  entries_.Clear();
}

// Compacts in place and keeps the order: with caches A, B, A, forgetting A moves B to index 0 and
// truncates to 1. kept never passes i, so no unread entry is overwritten.
void PlyxGlyphReleaseQueue::Forget(const PlyxFontCache* cache) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < entries_.Count(); ++i) {
    if (entries_[i].cache != cache) entries_.Set(kept++, entries_[i]);
  }
  entries_.Truncate(kept);
}

PlyxFontCache::PlyxFontCache(MemContext* memory) : memory_(memory), family_(memory) {}

// Frees records whatever their use count, so pointers obtained from FindGlyph end with the cache.
PlyxFontCache::~PlyxFontCache() {
  PlyxHostServices* services = PlyxLib::HostServices();
  for (uint32_t i = 0; i < fontCount_; ++i) {
    if (services) services->ReleaseFont(fonts_[i].font);
  }
  for (uint32_t i = 0; i < glyphCount_; ++i) {
    // Remembered failures have a null record.
    if (glyphs_[i].record) PlyxMem::Free(glyphs_[i].record);
  }
  if (fonts_) PlyxMem::Free(fonts_);
  if (glyphs_) PlyxMem::Free(glyphs_);
  if (kerning_) PlyxMem::Free(kerning_);
}

// Reads into locals and stores them only once both parts are complete, so a stream that ends early
// leaves the former typeface in place.
int32_t PlyxFontCache::Read(PlyxStreamReader& stream) {
  PlyxByteString family(memory_);
  for (;;) {
    char c = 0;
    if (stream.Read1(&c) != 1) return -24;
    if (!family.Append(&c, 1)) return -1;
    if (c == 0) break;
  }
  uint32_t flags = 0;
  if (stream.Read4(&flags) != 4) return -24;
  family_ = family;
  flags_ = flags;
  return 0;
}

// Fonts already in fonts_ keep the family and flags they were created with, so set the typeface
// before the first request.
void PlyxFontCache::SetTypeface(const char* family, uint32_t flags) {
  family_.AssignZ(family);
  flags_ = flags;
}

PlyxFontCache::FontEntry* PlyxFontCache::FindFont(uint16_t size) {
  for (uint32_t i = 0; i < fontCount_; ++i) {
    if (fonts_[i].size == size) return &fonts_[i];
  }
  return nullptr;
}

// Creates the font on first use, so even a metrics query can add an entry. The pointer leads into
// fonts_ and is good only until the next GetFont or RemoveFont, which may move entries.
PlyxFontCache::FontEntry* PlyxFontCache::GetFont(uint16_t size) {
  if (FontEntry* entry = FindFont(size)) return entry;
  PlyxHostServices* services = PlyxLib::HostServices();
  PlyxFont* font = services ? services->CreateFont(family_.CStr(), flags_, size) : nullptr;
  if (!font) return nullptr;
  if (!GrowForOne(fonts_, fontCount_, fontCapacity_, memory_)) {
    // The font is not in the array yet, so nothing else would give it back.
    services->ReleaseFont(font);
    return nullptr;
  }
  fonts_[fontCount_] = FontEntry{size, font, 0, 0};
  return &fonts_[fontCount_++];
}

// Fills the gap with the last entry, which is fine because FindFont relies on no order. The font
// pointer is saved first since that copy overwrites it; afterwards entry no longer refers to the
// removed font.
void PlyxFontCache::RemoveFont(FontEntry* entry) {
  PlyxFont* font = entry->font;
  *entry = fonts_[--fontCount_];
  if (PlyxHostServices* services = PlyxLib::HostServices()) services->ReleaseFont(font);
}

PlyxByteString PlyxFontCache::DescribeFont(uint16_t size) const {
  // Bit 0 wins over the other bits: flags 3 gives Bold, 2 gives Italic and 4 gives no style.
  const char* style = flags_ == 0 ? " Regular" : (flags_ & 1) ? " Bold" : flags_ == 2 ? " Italic" : "";
  PlyxByteString text(memory_);
  text.Format("%s %s [%d]", family_.CStr(), style, static_cast<int32_t>(size));
  return text;
}

int32_t PlyxFontCache::GetLineHeight(uint16_t size) {
  FontEntry* entry = GetFont(size);
  // Uses the font's nominal size, which may differ from the requested one: nominal 12 gives 240.
  return entry ? entry->font->NominalSize() * 20 : 0;
}

int32_t PlyxFontCache::GetAdvance(uint16_t glyph, uint16_t size) {
  FontEntry* entry = GetFont(size);
  if (!entry) return 0;
  const uint16_t nominal = entry->font->NominalSize();
  if (nominal == 0) return 0;
  int32_t advance = 0;
  if (entry->font->Advance(glyph, &advance) < 0) return 0;
  // Scales from nominal to requested size: advance 7 at size 18 with nominal 12 is 10.5, so 11.
  // The cast to double keeps the division from truncating.
  return RoundHalfUp(static_cast<double>(advance) * size / nominal);
}

// x and y are passed to the font and then scaled in place; the scaled y is also the result.
// Without a font both stay untouched and 0 returns; with nominal size 0 they stay unscaled.
int32_t PlyxFontCache::GetMetrics(uint16_t size, int16_t* x, int16_t* y) {
  FontEntry* entry = GetFont(size);
  if (!entry) return 0;
  entry->font->Metrics(x, y);
  const uint16_t nominal = entry->font->NominalSize();
  if (nominal != 0) {
    const float factor = static_cast<float>(size) / static_cast<float>(nominal);
    *x = static_cast<int16_t>(RoundHalfUp(static_cast<double>(*x * factor)));
    *y = static_cast<int16_t>(RoundHalfUp(static_cast<double>(*y * factor)));
  }
  return *y;
}

// GlyphKey puts the size in the high half, so glyphs_ is ordered by size, then glyph: size 12,
// glyph 65 is 0x000C0041. The result is glyphCount_ when every key is lower, so callers test the
// index before reading.
uint32_t PlyxFontCache::LowerBound(uint32_t key) const {
  uint32_t lo = 0;
  uint32_t hi = glyphCount_;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (glyphs_[mid].key < key) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Replacing a record does not free the old one; CreateGlyph gets here only for keys that
// AcquireGlyph did not find.
bool PlyxFontCache::InsertGlyph(uint32_t key, PlyxGlyphRecord* record) {
  const uint32_t at = LowerBound(key);
  if (at < glyphCount_ && glyphs_[at].key == key) {
    glyphs_[at].record = record;
    return true;
  }
  if (!GrowForOne(glyphs_, glyphCount_, glyphCapacity_, memory_)) return false;
  std::memmove(glyphs_ + at + 1, glyphs_ + at, sizeof(KeyedRecord) * (glyphCount_ - at));
  glyphs_[at] = KeyedRecord{key, record};
  ++glyphCount_;
  return true;
}

// Null covers both an unknown glyph and a remembered failure; AcquireGlyph does its own lookup to
// tell them apart.
PlyxGlyphRecord* PlyxFontCache::FindGlyph(uint16_t glyph, uint16_t size) const {
  const uint32_t key = GlyphKey(glyph, size);
  const uint32_t at = LowerBound(key);
  return at < glyphCount_ && glyphs_[at].key == key ? glyphs_[at].record : nullptr;
}

// The index must fit the record's uint8_t textureSlot, which 256 slots (0 to 255) just do.
int32_t PlyxFontCache::EnterTexture(void* texture) {
  uint32_t free = kMaxTextures;
  for (uint32_t i = 0; i < textureCount_; ++i) {
    if (textures_[i].useCount > 0 && textures_[i].texture == texture) {
      ++textures_[i].useCount;
      return static_cast<int32_t>(i);
    }
    // Only notes the first free slot and goes on, because the same texture may be in use further
    // along.
    if (textures_[i].useCount == 0 && free == kMaxTextures) free = i;
  }
  if (free == kMaxTextures) {
    // textureCount_ never goes down; emptied slots are reused instead. This fails only with all
    // 256 in use.
    if (textureCount_ == kMaxTextures) return -1;
    free = textureCount_++;
  }
  textures_[free] = TextureSlot{texture, 1};
  return static_cast<int32_t>(free);
}

bool PlyxFontCache::CreateGlyph(uint16_t glyph, uint16_t size) {
  const uint32_t key = GlyphKey(glyph, size);
  // entry stays valid to the end of the method, since nothing below adds or removes a font.
  FontEntry* entry = GetFont(size);
  PlyxGlyphImage image;
  // Failures are remembered as a key without record, so the host is not
  // asked again.
  if (!entry || entry->font->RenderGlyph(&image, glyph) < 0) {
    InsertGlyph(key, nullptr);
    return false;
  }
  const int32_t slot = EnterTexture(image.texture);
  if (slot < 0) {
    entry->font->ReleaseGlyph(glyph);
    InsertGlyph(key, nullptr);
    return false;
  }
  auto* record = static_cast<PlyxGlyphRecord*>(PlyxMem::Alloc(sizeof(PlyxGlyphRecord), 8, memory_));
  // Out of memory leaves no key, so a later acquire tries again. The host glyph and the texture
  // count taken above are undone here.
  if (!record || !InsertGlyph(key, record)) {
    if (record) PlyxMem::Free(record);
    entry->font->ReleaseGlyph(glyph);
    --textures_[slot].useCount;
    return false;
  }
  *record = PlyxGlyphRecord{glyph, static_cast<uint8_t>(slot), {}, {}, 1};
  std::memcpy(record->coords, image.coords, sizeof(record->coords));
  std::memcpy(record->placement, image.placement, sizeof(record->placement));
  // Counts rendered glyphs only; PerformRelease drops the font when this returns to 0.
  ++entry->glyphCount;
  return true;
}

bool PlyxFontCache::AcquireGlyph(uint16_t glyph, uint16_t size) {
  const uint32_t key = GlyphKey(glyph, size);
  const uint32_t at = LowerBound(key);
  if (at < glyphCount_ && glyphs_[at].key == key) {
    PlyxGlyphRecord* record = glyphs_[at].record;
    if (!record) return false;
    ++record->useCount;
    return true;
  }
  return CreateGlyph(glyph, size);
}

void PlyxFontCache::ReleaseGlyph(uint16_t glyph, uint16_t size, PlyxGlyphReleaseQueue* queue) {
  PlyxGlyphRecord* record = FindGlyph(glyph, size);
  // Stops a surplus release from wrapping the unsigned count or queuing the record twice.
  if (!record || record->useCount == 0) return;
  // A record at 0 stays in glyphs_ while it waits, so an acquire before the drain simply raises it
  // to 1 again.
  if (--record->useCount > 0) return;
  if (!queue || !queue->Queue(this, glyph, size, record)) PerformRelease(glyph, size, record);
}

void PlyxFontCache::PerformRelease(uint16_t glyph, uint16_t size, PlyxGlyphRecord* record) {
  const uint32_t key = GlyphKey(glyph, size);
  // The test below runs left to right: useCount is read only after the pointer was found in
  // glyphs_, so a record freed by an earlier entry is not touched.
  const uint32_t at = LowerBound(key);
  // The record may have been acquired again, or already released by an
  // earlier entry of the same queue.
  if (at >= glyphCount_ || glyphs_[at].key != key || glyphs_[at].record != record || record->useCount > 0) return;
  std::memmove(glyphs_ + at, glyphs_ + at + 1, sizeof(KeyedRecord) * (glyphCount_ - at - 1));
  --glyphCount_;
  FontEntry* entry = FindFont(size);
  if (entry) entry->font->ReleaseGlyph(glyph);
  if (textures_[record->textureSlot].useCount > 0) --textures_[record->textureSlot].useCount;
  // The record goes after its textureSlot has been used.
  PlyxMem::Free(record);
  // Comes last because RemoveFont may put another font where entry points.
  if (entry && entry->glyphCount > 0 && --entry->glyphCount == 0) RemoveFont(entry);
}

bool PlyxFontCache::SetKerning(uint16_t first, uint16_t second, int32_t adjustment) {
  // The second glyph is the high half, and GetKerning must build the same key: first 65, second 86
  // is 0x00560041.
  const uint32_t key = uint32_t{second} << 16 | first;
  uint32_t at = 0;
  while (at < kerningCount_ && kerning_[at].key < key) ++at;
  if (at < kerningCount_ && kerning_[at].key == key) {
    kerning_[at].value = adjustment;
    return true;
  }
  if (!GrowForOne(kerning_, kerningCount_, kerningCapacity_, memory_)) return false;
  std::memmove(kerning_ + at + 1, kerning_ + at, sizeof(KeyedValue) * (kerningCount_ - at));
  kerning_[at] = KeyedValue{key, adjustment};
  ++kerningCount_;
  return true;
}

int32_t PlyxFontCache::GetKerning(uint16_t first, uint16_t second) const {
  const uint32_t key = uint32_t{second} << 16 | first;
  for (uint32_t i = 0; i < kerningCount_; ++i) {
    // A stored value of 0 counts as a match, so it overrides the default.
    if (kerning_[i].key == key) return kerning_[i].value;
  }
  return defaultKerning_;
}

void* PlyxFontCache::GetTexture(uint32_t slot) const {
  // An emptied slot keeps its old texture pointer, so the use count decides whether it may be
  // handed out.
  return slot < textureCount_ && textures_[slot].useCount > 0 ? textures_[slot].texture : nullptr;
}

}  // namespace plyx
