/*
 * Small string helpers that accept null in many places, plus building a path next to the
 * executable and freeing through a pointer variable. Case is ignored for ASCII letters only, so
 * results do not depend on the locale. Memory handed out here comes from the engine allocator and
 * must go back to it, for example through mem::FreeAndNull.
 */
#include "kernel/text/textroutines.h"

#include <cstdarg>
#include <cstring>

#include "kernel/platform/folders.h"
#include "kernel/platform/format.h"

namespace {

// The C locale's toupper: ASCII letters only, whatever the byte's sign.
inline int Upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

int Str_Format(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = Str_VFormat(buffer, size, format, args);
  va_end(args);
  return n;
}

// Gives null for a null text, a missing allocator or a failed allocation; otherwise the caller
// owns the copy.
char* Str_Dup(const char* text) {
  if (!text) return nullptr;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (!allocator) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(allocator->Alloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

const char* Str_FindNoCase(const char* text, const char* pattern) {
  if (!text || !pattern) return nullptr;
  // Tries each start in turn: "file" in "Data/File" matches at offset 5. An empty pattern matches
  // at once, but an empty text gives null whatever the pattern.
  for (const char* start = text; *start; ++start) {
    const char* t = start;
    const char* p = pattern;
    while (*p && *t && Upper(static_cast<unsigned char>(*t)) == Upper(static_cast<unsigned char>(*p))) {
      ++t;
      ++p;
    }
    if (!*p) return start;
  }
  return nullptr;
}

namespace {

template <bool NoCase>
int CompareWideNarrow(const char16_t* wide, const char* narrow) {
  for (;; ++wide, ++narrow) {
    // Narrow bytes are signed: 0xE9 reads as -23, that is 0xFFE9.
    uint16_t w = *wide;
    uint16_t n = static_cast<uint16_t>(static_cast<int8_t>(*narrow));
    if (NoCase) {
      if (w < 128) w = static_cast<uint16_t>(Upper(w));
      if (n < 128) n = static_cast<uint16_t>(Upper(n));
    }
    // Both values are 16 bits wide, so the difference fits an int. Wide 0x00E9 against the narrow
    // byte 0xE9 gives 233 - 65513 = -65280.
    if (w != n) return static_cast<int>(w) - static_cast<int>(n);
    if (w == 0) return 0;
  }
}

}  // namespace

int Str_CompareWideNarrow(const char16_t* wide, const char* narrow) { return CompareWideNarrow<false>(wide, narrow); }

int Str_CompareWideNarrowNoCase(const char16_t* wide, const char* narrow) {
  return CompareWideNarrow<true>(wide, narrow);
}

char* Str_SlashesToBackslashes(char* text) {
  for (; *text; ++text)
    if (*text == '/') *text = '\\';
  return text;
}

int APP_MakeExePath(const char* name, char* buffer, uint32_t size) {
  const char* folder = APP_GetExeFolder();
  const size_t folderLength = std::strlen(folder);
  const size_t nameLength = name ? std::strlen(name) : 0;
  // The 2 covers the slash and the terminator: "C:/game" (7) and "a.txt" (5) need 14 bytes. A
  // folder that already ends in a slash is held to the same limit, one byte more than it uses.
  if (!buffer || size < folderLength + nameLength + 2) return 0;
  if (folderLength > 0 && folder[folderLength - 1] == '/')
    Str_Format(buffer, size, "%s%s", folder, name ? name : "");
  else
    Str_Format(buffer, size, "%s%c%s", folder, '/', name ? name : "");
  return 1;
}

bool Str_EqualOrEmpty(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

namespace mem {

void FreeAndNull(void** variable) {
  if (!variable) return;
  // The variable is nulled afterwards, so a second call on it frees nothing.
  if (*variable)
    if (AllocatorInterface* allocator = GetAllocator()) allocator->Free(*variable);
  *variable = nullptr;
}

}  // namespace mem
