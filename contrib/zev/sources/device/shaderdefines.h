#pragma once
// The global permutation defines of "VS_defines.txt" and "PS_defines.txt":
// names with a mask each, shared by every effect, and per table the CRC-32
// stamp of the file's comment-stripped text.
#include <cstdint>

#include "device/growarray.h"

namespace zev {

struct GlobalDefine {
  char m_Name[64];
  uint64_t mu64_Mask;
};
static_assert(sizeof(GlobalDefine) == 72, "a global define record is 72 bytes");

struct GlobalDefineTable {
  GrowArray<GlobalDefine> m_Records;
  uint32_t mu32_Stamp = 0;

  // The first record of that name, or null.
  const GlobalDefine* Find(const char* name) const;
  // Empties the table to room for 10 records; the stamp stays.
  void Reset();
  void Free() { m_Records.Free(); }
};

// The vertex and pixel tables of one shader system (kept by its device).
struct GlobalDefineTables {
  GlobalDefineTable m_Vertex;
  GlobalDefineTable m_Pixel;

  // The first record of that name in the vertex table, else in the pixel
  // table, or null.
  const GlobalDefine* Find(const char* name) const;
  void Free() {
    m_Vertex.Free();
    m_Pixel.Free();
  }
};

// An optional "0x" (either case), then hexadecimal digits of either case up
// to the first other character; 0 without digits.
uint64_t ParseHex(const char* text);
// Appends the defines of a comment-stripped text: each name (starting with
// a letter) takes the next "0x" number after it, bits 52-63 cleared.
void ParseDefineText(const char* text, GlobalDefineTable* table);
// Reads, strips and parses a define file and sets the table's stamp; false
// (table and stamp unchanged) when the file cannot be read.
bool LoadDefineFile(const char* path, GlobalDefineTable* table);

}  // namespace zev
