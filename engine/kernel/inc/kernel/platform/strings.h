#pragma once
// Small string types of the engine, their buffers from the engine
// allocator, and a few text helpers.
#include <cstdint>

class WideString {
 public:
  WideString() = default;
  ~WideString();
  WideString(const WideString&) = delete;
  WideString& operator=(const WideString&) = delete;

  // Room for n characters (terminator included), contents kept; false when
  // the buffer cannot grow.
  bool Reserve(uint32_t n);
  // Copies the text (an empty text for null).
  void Assign(const char16_t* text);
  // Appends the text behind the string's own (the string itself, or a part
  // of it, may be appended); false when the buffer cannot grow. Appending
  // nothing leaves the string as it is.
  bool Append(const char16_t* text);
  const char16_t* Get() const { return m_pBuffer; }

 private:
  char16_t* m_pBuffer = nullptr;
};

class NarrowString {
 public:
  NarrowString() = default;
  ~NarrowString();
  NarrowString(const NarrowString&) = delete;
  NarrowString& operator=(const NarrowString&) = delete;

  bool Reserve(uint32_t n);
  // At most n bytes of the text (of "" for null), ended at n.
  void AssignN(const char* text, uint32_t n);
  const char* Get() const { return m_pBuffer; }

 private:
  char* m_pBuffer = nullptr;
};

// Splits a text in place: each token is ended by a NUL written over its
// delimiter.
class StrTokenizer {
 public:
  StrTokenizer(char* text, const char* delimiters);
  // The next token, or null when only delimiters remain.
  char* Next();

 private:
  bool IsDelimiter(char c) const;

  const char* m_pDelimiters;
  const char* m_pDelimitersEnd;
  char* m_pPosition;  // null when exhausted
  char* m_pEnd;
};

// Byte-wise comparison for sorting: negative, 0 or positive.
int Str_Compare(const char* a, const char* b);

// Name of a VazIzir data kind (0 "Wor", 1 "SndStream", 2 "Gen", 3 "Mip0",
// 4 "Video"; any other "Gen").
const char* BIG_DataKindName(int32_t kind);
