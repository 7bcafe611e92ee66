/*
 * Turns a define file into a table of names and bit masks that BuildCompileDefines later matches
 * against a permutation mask. LoadDefineFile reads the file, strips its comments, stamps the
 * result and passes it to ParseDefineText.
 */
#include "device/shaderdefines.h"

#include <cstring>

#include "device/effectsources.h"
#include "device/shaderfiles.h"
#include "tollix/math/hash.h"

namespace zev {

namespace {

bool IsDefineLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameEnd(char c) { return c == 0 || std::strchr("\t\n\r ( ),;{}", c) != nullptr; }
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const GlobalDefine* GlobalDefineTables::Find(const char* name) const {
  if (const GlobalDefine* define = m_Vertex.Find(name)) return define;
  return m_Pixel.Find(name);
}

const GlobalDefine* GlobalDefineTable::Find(const char* name) const {
  for (uint32_t i = 0; i < m_Records.Count(); ++i) {
    if (std::strcmp(m_Records[i].m_Name, name) == 0) return &m_Records[i];
  }
  return nullptr;
}

void GlobalDefineTable::Reset() {
  m_Records.Free();
  m_Records.Reserve(10);
}

uint64_t ParseHex(const char* text) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  uint64_t value = 0;
  // Each digit moves the value up 4 bits: "0x1F" goes from 1 to 31. Beyond 16 significant digits
  // the top ones are lost.
  for (int digit; (digit = HexDigit(*text)) >= 0; ++text) value = (value << 4) | static_cast<uint64_t>(digit);
  return value;
}

// "FOG 0x10, SHADOW 0x20" gives FOG mask 16 and SHADOW mask 32; the walk resumes right after each
// number.
void ParseDefineText(const char* text, GlobalDefineTable* table) {
  const char* at = text;
  while (*at) {
    if (!IsDefineLetter(*at)) {
      ++at;
      continue;
    }
    const char* name = at;
    while (!IsNameEnd(*at)) ++at;
    const size_t length = at - name;
    const char* number = std::strstr(at, "0x");
    if (!number) continue;
    // Every hexadecimal digit counts, letters included.
    const char* digits = number + 2;
    const char* end = digits;
    uint64_t value = 0;
    for (int digit; (digit = HexDigit(*end)) >= 0; ++end) value = (value << 4) | static_cast<uint64_t>(digit);
    GlobalDefine* record = table->m_Records.Append();
    if (record) {
      // A name longer than 63 characters is cut, to leave room for its NUL.
      const size_t kept = length < sizeof(record->m_Name) - 1 ? length : sizeof(record->m_Name) - 1;
      std::memcpy(record->m_Name, name, kept);
      record->m_Name[kept] = 0;
      // ShaderKey::Set keeps 32 low and 20 high mask bits, 52 in all, so higher bits could not be
      // told apart in a key.
      record->mu64_Mask = value & ((uint64_t(1) << 52) - 1);
    }
    at = end;
  }
}

bool LoadDefineFile(const char* path, GlobalDefineTable* table) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!ReadWholeFile(path, &data, &size)) return false;
  char* text = reinterpret_cast<char*>(data);
  const uint32_t length = StripComments(text);
  // Taken after stripping, so an edit to comments alone need not change the stamp. The records are
  // appended; call Reset first to replace a table.
  table->mu32_Stamp = Tollix::Hash::Crc32(text, length);
  ParseDefineText(text, table);
  delete[] data;
  return true;
}

}  // namespace zev
