/*
 * Converts between pointers and 32-bit script words, a word being the offset from the base of an
 * address window. Word 0 stands for null.
 */
#include "script/scriptword.h"

#include "win32/memory.h"

namespace script {

namespace {

// The window keeps its first 64 KB unmapped, so no block has a smaller word.
constexpr uintptr_t kFirstMappedOffset = 0x10000;

}  // namespace

// Returns true for null with word 0, and false with word 0 for an address outside the window.
// ToWord drops that difference.
bool PointerToWord(const void* p, Word* out) {
  *out = 0;
  if (p == nullptr) return true;
  const uintptr_t address = reinterpret_cast<uintptr_t>(p);
  const uintptr_t base = win32::AddressWindowBase();
  if (address < base) return false;
  const uintptr_t offset = address - base;
  if (offset < kFirstMappedOffset || offset >= win32::AddressWindowSize() || offset > UINT32_MAX) return false;
  *out = static_cast<Word>(offset);
  return true;
}

Word ToWord(const void* p) {
  Word word = 0;
  PointerToWord(p, &word);
  return word;
}

void* FromWord(Word word) {
  if (word < kFirstMappedOffset || word >= win32::AddressWindowSize()) return nullptr;
  return reinterpret_cast<void*>(win32::AddressWindowBase() + word);
}

}  // namespace script
