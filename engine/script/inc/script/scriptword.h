#pragma once
// Script words: the 32-bit values through which compiled scripts hold
// addresses (objects, modifiers, resources, strings, handles, code cells).
// A word is the offset of an address from the base of the engine's address
// window; 0 is null. Only the script layer converts between words and
// pointers, and every conversion is range-checked.
#include <cstdint>

namespace script {

using Word = uint32_t;

// The word of an address in the window; 0 for null. False (and *out 0)
// for an address outside the window, which no script may hold.
bool PointerToWord(const void* p, Word* out);
// The word of an address, 0 for null or for an address outside the window.
Word ToWord(const void* p);
// The address a word names; null for 0, for the unmapped first 64 KB of the
// window and for words past its end.
void* FromWord(Word word);

template <class T>
T* FromWordAs(Word word) {
  return static_cast<T*>(FromWord(word));
}

}  // namespace script
