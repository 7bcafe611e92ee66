/*
 * Implements two owning string types over shared buffer templates, a tokenizer that works in
 * place, and small text helpers. The strings store no capacity: the length of the current text
 * plus its terminator is the only size they can rely on, so each buffer must stay terminated.
 * Growth goes through the engine's allocator and can fail, in which case assignments leave the old
 * text standing.
 */
#include "kernel/platform/strings.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"

namespace {

template <class T>
uint32_t TextLength(const T* text) {
  uint32_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// Shared by both string types: the buffer holds a terminated text or is
// null.
template <class T>
bool ReserveBuffer(T*& buffer, uint32_t n) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (!allocator) return false;
  if (!buffer) {
    // n counts characters including the terminator. Reserving 0 asks for nothing, so an empty
    // assignment to a fresh string leaves the buffer null.
    if (n == 0) return true;
    buffer = static_cast<T*>(allocator->Alloc(size_t{n} * sizeof(T)));
    if (!buffer) return false;
    // The terminator makes the new buffer measurable by TextLength, on which the next Reserve
    // relies.
    buffer[0] = 0;
    return true;
  }
  // A buffer holding "abc" is known to have room for at least 4. It may be larger, and then a
  // reallocation is made that was not strictly needed.
  if (TextLength(buffer) + 1 >= n) return true;
  // The result goes to a separate variable, so a failed reallocation does not lose the old
  // pointer.
  T* grown = static_cast<T*>(allocator->Realloc(buffer, size_t{n} * sizeof(T)));
  if (!grown) return false;
  buffer = grown;
  return true;
}

template <class T>
void FreeBuffer(T*& buffer) {
  if (buffer)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(buffer);
  buffer = nullptr;
}

}  // namespace

WideString::~WideString() { FreeBuffer(m_pBuffer); }

bool WideString::Reserve(uint32_t n) { return ReserveBuffer(m_pBuffer, n); }

void WideString::Assign(const char16_t* text) {
  const uint32_t length = TextLength(text);
  if (!Reserve(length ? length + 1 : 0) || !m_pBuffer) return;
  std::memcpy(m_pBuffer, text ? text : u"", (size_t{length} + 1) * sizeof(char16_t));
}

bool WideString::Append(const char16_t* text) {
  const uint32_t own = TextLength(m_pBuffer);
  const uint32_t added = TextLength(text);
  if (added == 0) return true;
  // A source inside the buffer moves with it when the buffer grows.
  const bool inside = m_pBuffer && text >= m_pBuffer && text <= m_pBuffer + own;
  const size_t offset = inside ? static_cast<size_t>(text - m_pBuffer) : 0;
  if (!Reserve(own + added + 1) || !m_pBuffer) return false;
  if (inside) text = m_pBuffer + offset;
  std::memmove(m_pBuffer + own, text, size_t{added} * sizeof(char16_t));
  // Only the characters were copied, because the source's own terminator may just have been
  // overwritten.
  m_pBuffer[own + added] = 0;
  return true;
}

NarrowString::~NarrowString() { FreeBuffer(m_pBuffer); }

bool NarrowString::Reserve(uint32_t n) { return ReserveBuffer(m_pBuffer, n); }

// Copies at most n characters and stops early at a terminator. AssignN("ab", 4) reserves 5, copies
// 2 and clears the other 3.
void NarrowString::AssignN(const char* text, uint32_t n) {
  if (!Reserve(n ? n + 1 : 0) || !m_pBuffer) return;
  const char* source = text ? text : "";
  uint32_t i = 0;
  for (; i < n && source[i]; ++i) m_pBuffer[i] = source[i];
  // The rest up to n is cleared, so the text ends within the copied bytes
  // and the buffer holds no stale bytes.
  for (uint32_t k = i; k <= n; ++k) m_pBuffer[k] = 0;
}

// The text is modified and the delimiters are not copied, so both must outlive the tokenizer. The
// end of the delimiters is computed from m_pDelimiters, which must therefore be declared before
// it.
StrTokenizer::StrTokenizer(char* text, const char* delimiters)
    : m_pDelimiters(delimiters ? delimiters : ""),
      m_pDelimitersEnd(m_pDelimiters + std::strlen(m_pDelimiters)),
      m_pPosition(text),
      m_pEnd(text ? text + std::strlen(text) : nullptr) {}

bool StrTokenizer::IsDelimiter(char c) const {
  for (const char* d = m_pDelimiters; d != m_pDelimitersEnd; ++d)
    if (*d == c) return true;
  return false;
}

// Runs of delimiters are skipped, so there are no empty tokens: "a,,b" gives "a", "b" and then
// null. Tokens point into the text, each ended by a zero written over its delimiter.
char* StrTokenizer::Next() {
  char* p = m_pPosition;
  if (!p) return nullptr;
  while (p < m_pEnd && IsDelimiter(*p)) ++p;
  if (p >= m_pEnd) {
    m_pPosition = nullptr;
    return nullptr;
  }
  char* token = p;
  while (p < m_pEnd && !IsDelimiter(*p)) ++p;
  if (p < m_pEnd) {
    *p = 0;
    m_pPosition = p + 1;
  } else {
    m_pPosition = nullptr;
  }
  return token;
}

int Str_Compare(const char* a, const char* b) {
  return std::strcmp(a ? a : "", b ? b : "");
}

const char* BIG_DataKindName(int32_t kind) {
  static const char* const kNames[] = {"Wor", "SndStream", "Gen", "Mip0", "Video"};
  // Kinds outside the table are named "Gen", like kind 2. The limit must follow the table's size.
  return kind >= 0 && kind < 5 ? kNames[kind] : "Gen";
}
