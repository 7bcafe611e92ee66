#pragma once
// The player's own byte-string routines on zero-terminated strings. Null
// pointers are accepted where each routine says so.
#include <cstddef>
#include <cstdint>

namespace plyx::PlyxStr {

// Clears length / 4 whole 32-bit words; the last length % 4 bytes stay.
void ZeroWords(void* buffer, size_t length);
int32_t MemCompare(const void* a, const void* b, size_t n);
void* MemCopy(void* destination, const void* source, size_t n);
void* MemSet(void* buffer, int value, size_t n);
char* Concat(char* destination, const char* source);
const char* FindChar(const char* text, int character);
int32_t Compare(const char* a, const char* b);
char* Copy(char* destination, const char* source);
int32_t CompareNoCase(const char* a, const char* b);
size_t Length(const char* text);
int32_t CompareN(const char* a, const char* b, size_t n);
char* CopyN(char* destination, const char* source, size_t n);
int32_t CompareNoCaseN(const char* a, const char* b, size_t n);
const char* FindSubstring(const char* text, const char* pattern);
// ASCII capitals to small letters, nothing else.
uint8_t FoldCase(uint8_t byte);

// The byte at position taken as signed, as a double; NaN outside the text.
double CharCodeAt(const char* data, int32_t length, int32_t position);

// 8-bit to 16-bit characters and back (low byte kept), at most capacity - 1
// characters and a terminator; the number copied.
int32_t NarrowToWide(char16_t* destination, const char* source, int32_t capacity);
int32_t WideToNarrow(char* destination, const char16_t* source, int32_t capacity);

}  // namespace plyx::PlyxStr
