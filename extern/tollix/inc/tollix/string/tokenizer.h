#pragma once
// Splits a narrow string into tokens on a set of delimiters. The tokenizer
// writes a terminator over the first character of each delimiter it meets,
// so it works in the caller's string or, with the copy flag, in a private
// copy. Runs of delimiters produce no empty tokens; a text that starts with
// a delimiter yields an empty first token:
//   Tokenizer t(text, " .", false, false);   // " Version 3.0" -> "", "Version", "3", "0"
//   while (Char* token = t.GetNextToken()) ...
#include <cstdint>

#include "tollix/memory/meminterface.h"
#include "tollix/string/str.h"

namespace Tollix {

class Tokenizer {
 public:
  // Character delimiters: each character of `delimiters` is one delimiter.
  Tokenizer(Char* text, const Char* delimiters, bool copy, bool skipBlanks, MemInterface* allocator = nullptr);
  // String delimiters: a null-terminated array of strings, tried in order.
  Tokenizer(Char* text, const Char* const* delimiters, bool copy, bool skipBlanks,
            MemInterface* allocator = nullptr);
  // String delimiters on a constant text: always works on a copy.
  Tokenizer(const Char* text, const Char* const* delimiters, bool skipBlanks, MemInterface* allocator = nullptr);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // The next token, or null at the end of the text.
  Char* GetNextToken();

 private:
  void Init(const Char* text, bool copy);
  // Length of the delimiter that matches at p, or 0.
  uint32_t MatchDelimiter(const Char* p) const;
  void SkipBlanks();

  MemInterface* m_Allocator;
  const Char* m_CharDelimiters = nullptr;          // character form
  const Char* const* m_StrDelimiters = nullptr;    // string form
  Char* m_Copy = nullptr;                          // owned copy of the text
  Char* m_Position = nullptr;
  bool m_AutoDelete = false;                       // the copy flag
  bool m_SkipBlanks = false;
};

}  // namespace Tollix
