#include "tollix/string/tokenizer.h"

#include "tollix/core/assert.h"
#include "tollix/memory/memalloc.h"

namespace Tollix {

Tokenizer::Tokenizer(Char* text, const Char* delimiters, bool copy, bool skipBlanks, MemInterface* allocator)
    : m_Allocator(allocator), m_CharDelimiters(delimiters), m_SkipBlanks(skipBlanks) {
  TOLLIX_ASSERT(delimiters);
  Init(text, copy);
}

Tokenizer::Tokenizer(Char* text, const Char* const* delimiters, bool copy, bool skipBlanks, MemInterface* allocator)
    : m_Allocator(allocator), m_StrDelimiters(delimiters), m_SkipBlanks(skipBlanks) {
  TOLLIX_ASSERT_TEXT(delimiters, "strDelimiters", "");
  Init(text, copy);
}

Tokenizer::Tokenizer(const Char* text, const Char* const* delimiters, bool skipBlanks, MemInterface* allocator)
    : m_Allocator(allocator), m_StrDelimiters(delimiters), m_SkipBlanks(skipBlanks) {
  TOLLIX_ASSERT_TEXT(delimiters, "strDelimiters", "");
  Init(text, true);
  TOLLIX_ASSERT(m_AutoDelete);
}

Tokenizer::~Tokenizer() {
  if (m_Copy) MemFree(MEM_RAW_FREE, m_Copy, m_Allocator);
}

void Tokenizer::Init(const Char* text, bool copy) {
  if (!TOLLIX_ASSERT_TEXT(text, "str", "")) return;
  m_AutoDelete = copy;
  if (!copy) {
    m_Position = const_cast<Char*>(text);
    return;
  }
  const uint32_t length = Str::StringLength(text);
  m_Copy = static_cast<Char*>(MemAlloc(MEM_RAW_ALLOC, length + 1, 4, m_Allocator));
  if (!TOLLIX_ASSERT(m_Copy)) return;
  for (uint32_t i = 0; i <= length; ++i) m_Copy[i] = text[i];
  m_Position = m_Copy;
}

uint32_t Tokenizer::MatchDelimiter(const Char* p) const {
  if (m_CharDelimiters) {
    for (const Char* d = m_CharDelimiters; *d; ++d)
      if (*p == *d) return 1;
    return 0;
  }
  if (!m_StrDelimiters) return 0;
  for (const Char* const* d = m_StrDelimiters; *d; ++d) {
    uint32_t n = 0;
    while ((*d)[n] && p[n] == (*d)[n]) ++n;
    if (n > 0 && (*d)[n] == 0) return n;
  }
  return 0;
}

void Tokenizer::SkipBlanks() {
  while (*m_Position == ' ' || *m_Position == '\t') ++m_Position;
}

Char* Tokenizer::GetNextToken() {
  if (!m_Position || *m_Position == 0) return nullptr;
  Char* token = m_Position;
  if (m_SkipBlanks) SkipBlanks();
  Char* p = m_Position;
  uint32_t length = 0;
  while (*p && (length = MatchDelimiter(p)) == 0) ++p;
  if (*p == 0) {
    m_Position = p;
    return token;
  }
  *p = 0;
  m_Position = p + length;
  // Runs of delimiters (and blanks between them) produce no empty tokens.
  for (;;) {
    if (m_SkipBlanks) SkipBlanks();
    if (*m_Position == 0 || (length = MatchDelimiter(m_Position)) == 0) break;
    m_Position += length;
  }
  return token;
}

}  // namespace Tollix
