/*
 * Turns byte streams into font records and named-record tables that own their arrays. A font
 * record reads its header, hands the same stream to a glyph table or, for id 0, to a device font
 * cache, and then reads the trailing flags where that reader stopped. Fields have no markers, so
 * the order of reads is the format. Objects are built inside PlyxMem blocks and therefore need an
 * explicit destructor call before the block is freed. After a failed read the owner's Clear or
 * destructor must still find consistent pointers and counts.
 */
#include "plyx/host/fontdata.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "plyx/host/fontcache.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"
#include "plyx/host/runtime/refcounted.h"

namespace plyx {

namespace {

// Sizes of the fixed parts, for the checks of counts against what is left.
constexpr size_t kGlyphBytes = 2 + 1 + 16 + 8;
// Only the length field, as a name may be empty; the checks built on it are lower bounds.
constexpr size_t kNameBytes = 2;
// 34 bytes for a record with an empty name.
constexpr size_t kNamedRecordBytes = 4 + kNameBytes + 2 + 2 + 24;

// Takes the bytes as they lie in the stream, so T must be a plain type. For an array T is the
// whole array: &g.coords reads 16 bytes.
template <typename T>
bool ReadValue(PlyxStreamReader& stream, T* out) {
  return stream.ReadN(out, sizeof(T)) == sizeof(T);
}

}  // namespace

// Copies the name straight from the cursor, so all its bytes must be available first; the cursor
// moves on only after the copy succeeded. A failed Assign also returns false.
bool PlyxFontData::ReadCountedName(PlyxStreamReader& stream, PlyxByteString* name) {
  uint16_t length = 0;
  if (!ReadValue(stream, &length) || stream.Available() < length) return false;
  if (!name->Assign(reinterpret_cast<const char*>(stream.Cursor()), length)) return false;
  return stream.Skip(length) == length;
}

// ---- glyph tables

PlyxGlyphTable::PlyxGlyphTable(MemContext* memory, uint16_t id, uint8_t textureCount, uint16_t glyphCount)
    : memory_(memory), id_(id), textureCount_(textureCount), glyphCount_(glyphCount) {}

PlyxGlyphTable::~PlyxGlyphTable() { FreeArrays(); }

// Relies on every element of textures_ and names_ being initialised whenever the arrays are set.
// Pointers are nulled so that Read and the destructor can both call this.
void PlyxGlyphTable::FreeArrays() {
  if (textures_) {
    for (uint32_t i = 0; i < textureCount_; ++i) RefCounted::Assign(&textures_[i], nullptr);
    PlyxMem::Free(textures_);
    textures_ = nullptr;
  }
  if (names_) {
    for (uint32_t i = 0; i < textureCount_; ++i) names_[i].~PlyxByteString();
    PlyxMem::Free(names_);
    names_ = nullptr;
  }
  if (glyphs_) {
    PlyxMem::Free(glyphs_);
    glyphs_ = nullptr;
  }
}

int32_t PlyxGlyphTable::Read(PlyxStreamReader& stream, PlyxTextureSource* textures, uint8_t kind) {
  FreeArrays();
  // Computed in size_t before any allocation: 2 textures and 3 glyphs need at least 2 * 2 + 3 * 27
  // = 85 bytes.
  if (size_t{textureCount_} * kNameBytes + size_t{glyphCount_} * kGlyphBytes > stream.Available()) {
    return PlyxFontData::kBadFont;
  }
  if (textureCount_) {
    textures_ = static_cast<RefCounted**>(PlyxMem::Alloc(sizeof(RefCounted*) * textureCount_, 8, memory_));
    names_ = static_cast<PlyxByteString*>(PlyxMem::Alloc(sizeof(PlyxByteString) * textureCount_, 8, memory_));
    if (!textures_ || !names_) {
      // Frees the blocks directly, because FreeArrays would run destructors on names that were
      // never built.
      if (textures_) PlyxMem::Free(textures_);
      if (names_) PlyxMem::Free(names_);
      textures_ = nullptr;
      names_ = nullptr;
      return -1;
    }
    // Sets up all elements before the first read, so an early return leaves arrays that FreeArrays
    // can walk.
    for (uint32_t i = 0; i < textureCount_; ++i) {
      textures_[i] = nullptr;
      new (&names_[i]) PlyxByteString(memory_);
    }
  }
  for (uint32_t i = 0; i < textureCount_; ++i) {
    if (!PlyxFontData::ReadCountedName(stream, &names_[i])) return PlyxFontData::kBadFont;
    // Without a source only the names are read and the entries stay null.
    if (textures) {
      RefCounted* entry = textures->JoinTexture(names_[i]);
      // The joined entry's reference passes to the table.
      RefCounted* old = RefCounted::Exchange(&textures_[i], entry);
      if (old) old->Release();
    }
  }
  if (glyphCount_) {
    glyphs_ = static_cast<PlyxGlyph*>(PlyxMem::Alloc(sizeof(PlyxGlyph) * glyphCount_, 8, memory_));
    if (!glyphs_) return -1;
    // Glyphs not reached before an early return then read as zeros.
    std::memset(glyphs_, 0, sizeof(PlyxGlyph) * glyphCount_);
  }
  for (uint32_t i = 0; i < glyphCount_; ++i) {
    PlyxGlyph& g = glyphs_[i];
    int16_t box[4];
    if (!ReadValue(stream, &g.code) || !ReadValue(stream, &g.texture) || !ReadValue(stream, &g.coords) ||
        !ReadValue(stream, &box)) {
      return PlyxFontData::kBadFont;
    }
    // Equal neighbours pass: 65, 65, 70 is accepted, 70, 65 is not.
    if (kind >= 4 && i > 0 && g.code < glyphs_[i - 1].code) return PlyxFontData::kBadFont;
    // Keeps each glyph's texture index inside the table; with no textures any glyph is rejected.
    if (g.texture >= textureCount_ || box[2] < 0 || box[3] < 0) return PlyxFontData::kBadFont;
    // Only the position shifts by 2, so 10 becomes 8; width and height are taken as read.
    g.x = static_cast<int16_t>(box[0] - 2);
    g.y = static_cast<int16_t>(box[1] - 2);
    g.width = box[2];
    g.height = box[3];
  }
  if (kind < 4 && glyphs_) {
    // FindGlyph searches by halves and needs ascending codes. The sort does not keep the order of
    // equal codes.
    std::sort(glyphs_, glyphs_ + glyphCount_, [](const PlyxGlyph& a, const PlyxGlyph& b) { return a.code < b.code; });
  }
  return 0;
}

const PlyxGlyph* PlyxGlyphTable::FindGlyph(uint16_t code) const {
  if (!glyphs_) return nullptr;
  const PlyxGlyph* begin = glyphs_;
  const PlyxGlyph* end = glyphs_ + glyphCount_;
  const PlyxGlyph* it =
      std::lower_bound(begin, end, code, [](const PlyxGlyph& g, uint16_t c) { return g.code < c; });
  // lower_bound gives the first code not below the wanted one, so a miss may land on a higher
  // code; with duplicates the first is returned.
  return it != end && it->code == code ? it : nullptr;
}

// ---- font records

void PlyxFontRecord::Clear() {
  // Placement new made these objects, hence destructor and Free as separate steps. kind is left as
  // it is; Read sets it right after clearing.
  if (glyphTable) {
    glyphTable->~PlyxGlyphTable();
    PlyxMem::Free(glyphTable);
    glyphTable = nullptr;
  }
  if (deviceFont) {
    deviceFont->~PlyxFontCache();
    PlyxMem::Free(deviceFont);
    deviceFont = nullptr;
  }
  if (blob) {
    PlyxMem::Free(blob);
    blob = nullptr;
  }
  blobSize = 0;
  isSecondKind = fontFlagA = fontFlagB = false;
  flagBValue = 0;
}

int32_t PlyxFontRecord::Read(PlyxFontRecord* record, PlyxBlockStream& stream, PlyxTextureSource* textures) {
  using namespace PlyxFontData;
  // Guarantees the kind byte, so the next read needs no check.
  if (stream.Available() <= 1) return kBadFont;
  uint8_t kind = 0;
  ReadValue(stream, &kind);
  if (kind < 1 || kind > 10 || kind == 6) return kBadFontKind;
  uint16_t id = 0;
  uint8_t textureCount = 0;
  uint16_t glyphCount = 0;
  if (!ReadValue(stream, &id) || !ReadValue(stream, &textureCount) || !ReadValue(stream, &glyphCount)) {
    return kBadFont;
  }
  if (kind >= 2) {
    uint16_t skip = 0;
    // Skips a block whose length is stored in front of it.
    if (!ReadValue(stream, &skip) || stream.Skip(skip) != skip) return kBadFont;
  }
  // Stays local until the header has passed, so damage up to there leaves the record's earlier
  // contents alone.
  uint8_t* blob = nullptr;
  uint32_t blobSize = 0;
  if (kind >= 3) {
    if (!ReadValue(stream, &blobSize) || blobSize > stream.Available()) return kBadFont;
    if (blobSize) {
      blob = static_cast<uint8_t*>(PlyxMem::Alloc(blobSize, 8, record->memory_));
      if (!blob) return -1;
      // blobSize was checked against the stream above, so the read cannot run short.
      stream.ReadN(blob, blobSize);
    }
  }
  // Id 0 selects a device font, which has no textures or glyphs here. The record does not own the
  // blob yet, so it is freed by hand.
  if (id == 0 && (textureCount != 0 || glyphCount != 0)) {
    if (blob) PlyxMem::Free(blob);
    return kBadFont;
  }
  // From here on the record owns all that is allocated; later errors just return and leave the
  // parts to Clear.
  record->Clear();
  record->kind = kind;
  record->blob = blob;
  record->blobSize = blobSize;
  int32_t result;
  if (id != 0) {
    void* at = PlyxMem::Alloc(sizeof(PlyxGlyphTable), alignof(PlyxGlyphTable), record->memory_);
    if (!at) return -1;
    record->glyphTable = new (at) PlyxGlyphTable(record->memory_, id, textureCount, glyphCount);
    result = record->glyphTable->Read(stream, textures, kind);
  } else {
    void* at = PlyxMem::Alloc(sizeof(PlyxFontCache), alignof(PlyxFontCache), record->memory_);
    if (!at) return -1;
    record->deviceFont = new (at) PlyxFontCache(record->memory_);
    record->isSecondKind = true;
    result = record->deviceFont->Read(stream);
  }
  if (result < 0) return result;
  // The trailing flags: a record cut inside them is damaged too.
  uint8_t flag = 0;
  if (kind >= 7) {
    if (!ReadValue(stream, &flag)) return kBadFont;
    // Only the value 1 sets the flag; other values read as false.
    record->fontFlagA = flag == 1;
  }
  if (kind >= 8) {
    // Kind 8 alone has two extra bytes here, and flagBValue follows only a set flag. The trailing
    // part is thus 1 + 2 + 1 + 2 = 6 bytes for kind 8 with the flag set, and 1 + 1 + 1 = 3 for
    // kind 10 with it clear.
    if (kind == 8 && stream.Skip(2) != 2) return kBadFont;
    if (!ReadValue(stream, &flag)) return kBadFont;
    record->fontFlagB = flag == 1;
    if (record->fontFlagB && !ReadValue(stream, &record->flagBValue)) return kBadFont;
  }
  if (kind >= 9 && stream.Skip(1) != 1) return kBadFont;
  return result;
}

// ---- named-record tables

void PlyxNamedRecordTable::Clear() {
  // Destroys count_ records, so count_ may only be set once that many are constructed.
  if (records_) {
    for (uint32_t i = 0; i < count_; ++i) records_[i].~Record();
    PlyxMem::Free(records_);
    records_ = nullptr;
  }
  count_ = 0;
  version_ = 0;
}

int32_t PlyxNamedRecordTable::Read(PlyxNamedRecordTable* table, PlyxBlockStream& stream) {
  using namespace PlyxFontData;
  if (stream.Available() <= 1) return kTableTooShort;
  uint8_t version = 0;
  ReadValue(stream, &version);
  if (version != 1) return kBadTableVersion;
  uint16_t count = 0;
  // Three records, for example, need at least 3 * 34 = 102 bytes. The old table is still intact if
  // this fails.
  if (!ReadValue(stream, &count) || size_t{count} * kNamedRecordBytes > stream.Available()) return kTableTooShort;
  table->Clear();
  if (count) {
    table->records_ = static_cast<Record*>(PlyxMem::Alloc(sizeof(Record) * count, 8, table->memory_));
    if (!table->records_) return -1;
    for (uint32_t i = 0; i < count; ++i) new (&table->records_[i]) Record{0, PlyxByteString(table->memory_), 0, 0, {}};
  }
  // Set before the fields are read, so that Clear in the loop destroys all the records built
  // above.
  table->count_ = count;
  table->version_ = version;
  for (uint32_t i = 0; i < count; ++i) {
    Record& r = table->records_[i];
    if (!ReadValue(stream, &r.word) || !ReadCountedName(stream, &r.name) || !ReadValue(stream, &r.first) ||
        !ReadValue(stream, &r.second) || !ReadValue(stream, &r.values)) {
      // A cut table ends up empty rather than partly filled.
      table->Clear();
      return kTableTooShort;
    }
  }
  return 0;
}

// Scans in stream order, so the first of several equal names wins. The pointer lasts until the
// next Clear or successful Read.
const PlyxNamedRecordTable::Record* PlyxNamedRecordTable::FindByName(const char* name) const {
  if (!name) return nullptr;
  for (uint32_t i = 0; i < count_; ++i) {
    if (PlyxStr::CompareNoCase(records_[i].name.CStr(), name) == 0) return &records_[i];
  }
  return nullptr;
}

}  // namespace plyx
