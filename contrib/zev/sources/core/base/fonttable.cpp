/*
 * Loads a table of letter texture coordinates and, separately, 32-bit image records.
 * FontTable::Load reads letters through a CheckedReader until the stream is empty, then hands the
 * table to the caller, or deletes it on damage. ScriptImage::Load returns one heap block whose
 * size accessors decode the stored header; it must go back through Free.
 */
#include "core/base/fonttable.h"

#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/stream/streamreader.h"
#include "core/base/checkedreader.h"

namespace {

void ReadLetter(CheckedReader& in, FontLetter* letter) {
  letter->u[0] = in.F32("pt_Font->at_Letters[u16_Index].u[0]");
  letter->u[1] = in.F32("pt_Font->at_Letters[u16_Index].u[1]");
  letter->v[0] = in.F32("pt_Font->at_Letters[u16_Index].v[0]");
  letter->v[1] = in.F32("pt_Font->at_Letters[u16_Index].v[1]");
}

// Built from single bytes, so host order does not matter: 00 01 gives 256.
uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

FontTable* FontTable::Load(StreamReader& reader, uint32_t payloadSize) {
  FontTable* table = new (std::nothrow) FontTable;
  // An empty payload yields a table with default scales and zeroed letters, not null.
  if (!table || payloadSize == 0) return table;
  CheckedReader in(reader);
  const uint16_t first = in.U16("u16_Index");
  // The first word is either this marker or the first letter's index. 0xC0DE is 49374, far past
  // 255, so it cannot clash with a letter the table stores.
  if (first == kScaledForm) {
    in.U16("version");
    table->f32_SX = in.F32("pt_Font->f32_SX");
    table->f32_SY = in.F32("pt_Font->f32_SY");
  } else {
    FontLetter letter;
    ReadLetter(in, &letter);
    if (first < 256) table->at_Letters[first] = letter;
  }
  uint32_t outside = first != kScaledForm && first >= 256 ? 1 : 0;
  // A letter takes 18 bytes, a 16-bit index and four floats, so 20 bytes left give one letter and
  // then a failed read. The stream must end with the font, as payloadSize does not bound this
  // loop.
  while (in.Ok() && in.Remaining() > 0) {
    const uint16_t index = in.U16("u16_Index");
    FontLetter letter;
    ReadLetter(in, &letter);
    // Letters past the table's 256 are read over, not stored.
    if (index < 256)
      table->at_Letters[index] = letter;
    else
      ++outside;
  }
  if (!in.Ok()) {
    APP_Log("Font resource damaged: it ends inside a letter");
    delete table;
    return nullptr;
  }
  if (outside) APP_Log("Font resource names %u letters past 255; they are ignored", outside);
  return table;
}

namespace ScriptImage {

uint8_t* Load(ResourceStream& stream) {
  uint8_t header[kHeaderSize];
  if (stream.GetRemaining() < kHeaderSize || stream.Read(header, kHeaderSize) != kHeaderSize) return nullptr;
  const uint8_t idLength = header[0], imageType = header[2], depth = header[16];
  const uint16_t mapLength = Little16(header + 5);
  if (depth != 32 || mapLength != 0 || imageType >= 9 || imageType == 3) return nullptr;
  // The image ID is not pixel data: it is passed over.
  if (idLength && (stream.GetRemaining() < idLength || !stream.Skip(idLength))) return nullptr;
  // Computed in 64 bits, since 65535 x 65535 x 4 exceeds 32. A 256 x 128 image needs 131072 bytes.
  const uint64_t pixels = uint64_t{Little16(header + 12)} * Little16(header + 14) * 4;
  if (pixels > stream.GetRemaining()) {
    APP_Log("Script image damaged: %llu pixel bytes named, fewer stored", static_cast<unsigned long long>(pixels));
    return nullptr;
  }
  uint8_t* record = new (std::nothrow) uint8_t[kHeaderSize + pixels + kSpareSize];
  if (!record) return nullptr;
  std::memcpy(record, header, kHeaderSize);
  std::memset(record + kHeaderSize + pixels, 0, kSpareSize);
  if (stream.Read(record + kHeaderSize, static_cast<uint32_t>(pixels)) != pixels) {
    delete[] record;
    return nullptr;
  }
  return record;
}

void Free(uint8_t* record) { delete[] record; }
uint16_t Width(const uint8_t* record) { return Little16(record + 12); }
uint16_t Height(const uint8_t* record) { return Little16(record + 14); }
const uint8_t* Pixels(const uint8_t* record) { return record + kHeaderSize; }

}  // namespace ScriptImage
