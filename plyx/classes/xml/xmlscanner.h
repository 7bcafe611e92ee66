#pragma once
// The tokenizer of XML documents and of html text fields: tags with their
// attributes, text, declarations, DOCTYPE, CDATA and comments. It reads
// only the bytes it is given and keeps no recursion: malformed input gives
// a negative status.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct XmlAttribute {
  XmlAttribute* next;
  char* name;
  char* value;
};

struct XmlToken {
  static constexpr int32_t kTag = 1;
  static constexpr int32_t kText = 3;
  static constexpr int32_t kDeclaration = 4;
  static constexpr int32_t kDocType = 5;
  static constexpr int32_t kCData = 6;
  static constexpr int32_t kComment = 7;
  static constexpr int32_t kInlineSize = 32;

  int32_t kind = 0;
  char* text = inlineText;  // zero-terminated: inlineText when short enough
  int32_t offset = 0;       // of the span's text in the scanned string
  int32_t length = 0;
  // Head-inserted: reverse document order.
  XmlAttribute* attributes = nullptr;
  bool empty = false;  // the tag ended with "/>"
  char inlineText[kInlineSize] = {};

  XmlToken() = default;
  XmlToken(const XmlToken&) = delete;
  XmlToken& operator=(const XmlToken&) = delete;
};

// Statuses of a scan besides 0 (a token).
enum XmlStatus : int32_t {
  kXmlEnd = -1,
  kXmlCDataOpen = -2,
  kXmlDeclarationOpen = -3,
  kXmlDocTypeOpen = -4,
  kXmlCommentOpen = -5,
  kXmlMalformed = -6,
  kXmlNoMemory = -7,
  kXmlValueOpen = -8,
  kXmlNotClosed = -9,
  kXmlNoStart = -10,
};

class XmlScanner {
 public:
  void Begin(MemContext* memory, const char* text, int32_t length, bool ignoreWhite, bool condenseWhite);
  // 0 with the next token in token (its old contents freed), or a status.
  int32_t Next(XmlToken* token);
  // Frees what a token holds.
  void Clear(XmlToken* token);
  int32_t Position() const { return position_; }

 private:
  int32_t SetText(XmlToken* token, int32_t from, int32_t to, bool decode, bool condense);
  int32_t ParseTag(XmlToken* token, int32_t end);
  char* CopyDecoded(int32_t from, int32_t to);

  MemContext* memory_ = nullptr;
  const char* text_ = nullptr;
  int32_t length_ = 0;
  int32_t position_ = 0;
  bool ignoreWhite_ = false;
  bool condenseWhite_ = false;
};

// Replaces character and entity references in place; the new length.
// References of code points beyond U+FFFF give U+FFFD.
int32_t XmlDecodeEntities(char* text, int32_t length);
// Turns every run of tab, line feed, carriage return and space into one
// space, in place; the new length.
int32_t XmlCollapseWhite(char* text, int32_t length);
// Bytes of text with &, ", ', < and > written as references, appended to
// out (null: only counted); the count written.
int32_t XmlEscape(const char* text, char* out);

}  // namespace plyx
