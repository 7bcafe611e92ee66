/*
 * Splits an XML text into tokens, one per call of Next, and holds the entity decoding and escaping
 * helpers. Begin must come first; it sets the text and the position that Next advances after each
 * success. Next recognises the kind of construct at the position, finds its end, and hands the
 * range to SetText or, for tags, to ParseTag. Tokens receive decoded copies of names, values and
 * text, and each call of Next first releases what the token held before. Nesting of elements is
 * not checked here.
 */
#include "plyx/classes/xml/xmlscanner.h"

#include <cstring>

#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

bool IsXmlWhite(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

struct XmlEntity {
  char character;
  const char* name;
};
// Used in both directions, by XmlReference for decoding and by XmlEscape for encoding, so an entry
// added here changes both.
constexpr XmlEntity kXmlEntities[] = {{'&', "amp"}, {'"', "quot"}, {'\'', "apos"}, {'<', "lt"}, {'>', "gt"}};

int32_t XmlHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to three bytes without a terminator, so out must have room for three.
int32_t XmlPutUtf8(uint32_t code, char* out) {
  if (code > 0xFFFF) code = 0xFFFD;  // beyond what three bytes hold
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (code >> 12));
  out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

// The replacement of the reference text[0..semicolon]; its byte count, 0
// when it is not a reference we know.
int32_t XmlReference(const char* ref, int32_t n, char* out) {
  // ref holds what lies between the ampersand and the semicolon.
  if (n >= 2 && ref[0] == '#') {
    uint32_t code = 0;
    if (ref[1] == 'x' || ref[1] == 'X') {
      if (n < 3) return 0;
      for (int32_t i = 2; i < n; ++i) {
        const int32_t v = XmlHexValue(ref[i]);
        if (v < 0) return 0;
        // Once the value passes 0x10FFFF it stops growing, so a long run of digits cannot wrap
        // round to a valid character. XmlPutUtf8 then turns it into U+FFFD.
        code = code > 0x10FFFF ? code : code * 16 + static_cast<uint32_t>(v);
      }
    } else {
      for (int32_t i = 1; i < n; ++i) {
        if (ref[i] < '0' || ref[i] > '9') return 0;
        code = code > 0x10FFFF ? code : code * 10 + static_cast<uint32_t>(ref[i] - '0');
      }
    }
    if (code == 0) return 0;  // would end the text
    return XmlPutUtf8(code, out);
  }
  // ref is not terminated, so the length must agree before the bytes are compared. Names are case
  // sensitive.
  for (const XmlEntity& e : kXmlEntities)
    if (static_cast<int32_t>(std::strlen(e.name)) == n && std::memcmp(ref, e.name, static_cast<size_t>(n)) == 0) {
      out[0] = e.character;
      return 1;
    }
  // Kept out of the table because U+00A0 takes two bytes in UTF-8 and an entry holds a single
  // char. It is therefore decoded but not escaped.
  if (n == 4 && std::memcmp(ref, "nbsp", 4) == 0) return XmlPutUtf8(0xA0, out);
  return 0;
}

}  // namespace

// Decodes in place. This works because a replacement takes at most three bytes and the shortest
// reference, such as "&lt;", takes four, so writing never overtakes reading. Output is not scanned
// again: "&amp;lt;" becomes "&lt;" and stays so.
int32_t XmlDecodeEntities(char* text, int32_t length) {
  int32_t in = 0, out = 0;
  while (in < length) {
    if (text[in] == '&') {
      // Looks for the semicolon past at most 16 characters and gives up at another ampersand. In
      // "a & b &lt; c" the first ampersand is copied as it stands and the second still decodes.
      int32_t end = in + 1;
      while (end < length && end - in <= 16 && text[end] != ';' && text[end] != '&') ++end;
      if (end < length && text[end] == ';') {
        char replacement[4];
        const int32_t n = XmlReference(text + in + 1, end - in - 1, replacement);
        if (n > 0) {
          std::memcpy(text + out, replacement, static_cast<size_t>(n));
          out += n;
          in = end + 1;
          continue;
        }
      }
    }
    text[out++] = text[in++];
  }
  // A terminator is written only when the text became shorter. SetText and CopyDecoded therefore
  // terminate their buffers beforehand.
  if (out < length) text[out] = 0;
  return out;
}

// Turns each run of white space into one space, in place. Runs at the start and end shrink to a
// space as well; they are not removed.
int32_t XmlCollapseWhite(char* text, int32_t length) {
  int32_t out = 0;
  for (int32_t in = 0; in < length; ++in) {
    if (IsXmlWhite(text[in])) {
      text[out++] = ' ';
      while (in + 1 < length && IsXmlWhite(text[in + 1])) ++in;
      continue;
    }
    text[out++] = text[in];
  }
  if (out < length) text[out] = 0;
  return out;
}

// Call it with a null out to learn the size, then again with a buffer. "a<b" becomes "a&lt;b" and
// counts 6. No terminator is written or counted.
int32_t XmlEscape(const char* text, char* out) {
  int32_t n = 0;
  for (const char* p = text; p && *p; ++p) {
    const char* name = nullptr;
    for (const XmlEntity& e : kXmlEntities)
      if (e.character == *p) name = e.name;
    if (!name) {
      if (out) out[n] = *p;
      ++n;
      continue;
    }
    const int32_t k = static_cast<int32_t>(std::strlen(name));
    if (out) {
      out[n] = '&';
      std::memcpy(out + n + 1, name, static_cast<size_t>(k));
      out[n + 1 + k] = ';';
    }
    n += k + 2;
  }
  return n;
}

// The text is not copied, so it must stay alive and unchanged while scanning. A null text counts
// as empty, and Next reports the end at once.
void XmlScanner::Begin(MemContext* memory, const char* text, int32_t length, bool ignoreWhite, bool condenseWhite) {
  memory_ = memory;
  text_ = text;
  length_ = text ? length : 0;
  position_ = 0;
  ignoreWhite_ = ignoreWhite;
  condenseWhite_ = condenseWhite;
}

// The token must already be in a valid state: text points either at inlineText, which must not be
// freed, or at an allocated block, which is. Attributes are unlinked before they are freed.
void XmlScanner::Clear(XmlToken* token) {
  if (token->text != token->inlineText) PlyxMem::FreeEntry(token->text);
  token->text = token->inlineText;
  token->inlineText[0] = 0;
  while (XmlAttribute* a = token->attributes) {
    token->attributes = a->next;
    PlyxMem::FreeEntry(a->name);
    PlyxMem::FreeEntry(a->value);
    PlyxMem::FreeEntry(a);
  }
  token->kind = 0;
  token->empty = false;
  token->offset = token->length = 0;
}

char* XmlScanner::CopyDecoded(int32_t from, int32_t to) {
  char* copy = static_cast<char*>(MemContext::Alloc(memory_, static_cast<size_t>(to - from) + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text_ + from, static_cast<size_t>(to - from));
  copy[to - from] = 0;
  XmlDecodeEntities(copy, to - from);
  return copy;
}

int32_t XmlScanner::SetText(XmlToken* token, int32_t from, int32_t to, bool decode, bool condense) {
  const int32_t n = to - from;
  char* buffer = token->inlineText;
  // Short texts stay inside the token; at kInlineSize the terminator would no longer fit.
  if (n >= XmlToken::kInlineSize) {
    buffer = static_cast<char*>(MemContext::Alloc(memory_, static_cast<size_t>(n) + 1));
    if (!buffer) return kXmlNoMemory;
  }
  std::memcpy(buffer, text_ + from, static_cast<size_t>(n));
  buffer[n] = 0;
  int32_t length = n;
  // Collapsing comes before decoding, so white space written as a reference, such as "&#10;",
  // survives it.
  if (condense) length = XmlCollapseWhite(buffer, length);
  if (decode) XmlDecodeEntities(buffer, length);
  token->text = buffer;
  token->offset = from;
  // Offset and length describe the raw source range, so length can exceed that of the decoded
  // text.
  token->length = n;
  return 0;
}

int32_t XmlScanner::ParseTag(XmlToken* token, int32_t end) {
  // end: the span's end (one past its greater-than, or the text's end).
  token->kind = XmlToken::kTag;
  int32_t i = position_ + 1;
  const int32_t nameStart = i;
  // A slash ends the name only directly before '>'. For "</a>" the slash stays in the name, giving
  // "/a", while "<a/>" gives "a" and is marked empty below.
  while (i < end && !IsXmlWhite(text_[i]) && text_[i] != '>' && !(text_[i] == '/' && i + 1 < end && text_[i + 1] == '>'))
    ++i;
  if (i == nameStart) return kXmlMalformed;
  if (int32_t status = SetText(token, nameStart, i, true, false)) return status;
  for (;;) {
    while (i < end && IsXmlWhite(text_[i])) ++i;
    if (i >= end) return kXmlMalformed;
    if (text_[i] == '>') break;
    if (text_[i] == '/' && i + 1 < end && text_[i + 1] == '>') {
      token->empty = true;
      break;
    }
    const int32_t attrStart = i;
    while (i < end && !IsXmlWhite(text_[i]) && text_[i] != '=' && text_[i] != '>') ++i;
    const int32_t attrEnd = i;
    while (i < end && IsXmlWhite(text_[i])) ++i;
    // An attribute needs both a name and a value: "<a b>" is malformed.
    if (i >= end || text_[i] != '=' || attrEnd == attrStart) return kXmlMalformed;
    ++i;
    while (i < end && IsXmlWhite(text_[i])) ++i;
    if (i >= end || (text_[i] != '"' && text_[i] != '\'')) return kXmlMalformed;
    const char quote = text_[i++];
    const int32_t valueStart = i;
    while (i < end && text_[i] != quote) {
      if (text_[i] == '<') return kXmlMalformed;
      ++i;
    }
    // The quote never closed before the span ended, which has its own status apart from malformed.
    if (i >= end) return kXmlValueOpen;
    auto* a = static_cast<XmlAttribute*>(MemContext::Alloc(memory_, sizeof(XmlAttribute)));
    char* name = CopyDecoded(attrStart, attrEnd);
    char* value = CopyDecoded(valueStart, i);
    // The three allocations are checked together so that one exit releases whatever was obtained.
    // Attributes linked earlier are released by the Clear in Next.
    if (!a || !name || !value) {
      PlyxMem::FreeEntry(a);
      PlyxMem::FreeEntry(name);
      PlyxMem::FreeEntry(value);
      return kXmlNoMemory;
    }
    a->name = name;
    a->value = value;
    // Each attribute goes to the front, so the list runs in reverse of the source order.
    a->next = token->attributes;
    token->attributes = a;
    ++i;  // the closing quote
  }
  return 0;
}

int32_t XmlScanner::Next(XmlToken* token) {
  Clear(token);
  if (ignoreWhite_) {
    int32_t p = position_;
    while (p < length_ && IsXmlWhite(text_[p])) ++p;
    // White space is skipped only when a tag or the end follows it. Before other characters it
    // belongs to the text and is kept.
    if (p >= length_ || text_[p] == '<') position_ = p;
  }
  if (position_ >= length_) return kXmlEnd;
  const char* at = text_ + position_;
  const int32_t left = length_ - position_;
  auto startsWith = [&](const char* s) {
    const int32_t n = static_cast<int32_t>(std::strlen(s));
    // Checking the bytes left first keeps the comparison within the text.
    return left >= n && std::memcmp(at, s, static_cast<size_t>(n)) == 0;
  };
  auto find = [&](int32_t from, const char* s) -> int32_t {
    const int32_t n = static_cast<int32_t>(std::strlen(s));
    for (int32_t i = from; i + n <= length_; ++i)
      if (std::memcmp(text_ + i, s, static_cast<size_t>(n)) == 0) return i;
    return -1;
  };
  int32_t status = 0;
  int32_t next = 0;
  if (*at != '<') {
    int32_t end = position_;
    while (end < length_ && text_[end] != '<') ++end;
    token->kind = XmlToken::kText;
    status = SetText(token, position_, end, true, condenseWhite_);
    next = end;
  } else if (startsWith("<?xml")) {
    const int32_t close = find(position_ + 5, "?>");
    if (close < 0) return kXmlDeclarationOpen;
    token->kind = XmlToken::kDeclaration;
    // Declarations and document types keep their delimiters and are not decoded; CDATA and
    // comments keep only what lies between theirs.
    status = SetText(token, position_, close + 2, false, false);
    next = close + 2;
  } else if (startsWith("<!DOCTYPE")) {
    // Counting angle brackets carries the scan over nested declarations: in "<!DOCTYPE a
    // [<!ELEMENT b>]>" the depth goes 1, 2, 1, 0 and the last bracket ends it.
    int32_t depth = 0, i = position_;
    for (; i < length_; ++i) {
      if (text_[i] == '<') ++depth;
      else if (text_[i] == '>' && --depth == 0) break;
    }
    if (i >= length_) return kXmlDocTypeOpen;
    token->kind = XmlToken::kDocType;
    status = SetText(token, position_, i + 1, false, false);
    next = i + 1;
  } else if (startsWith("<![CDATA[")) {
    const int32_t close = find(position_ + 9, "]]>");
    if (close < 0) return kXmlCDataOpen;
    token->kind = XmlToken::kCData;
    status = SetText(token, position_ + 9, close, false, false);
    next = close + 3;
  } else if (startsWith("<!--")) {
    const int32_t close = find(position_ + 4, "-->");
    if (close < 0) return kXmlCommentOpen;
    token->kind = XmlToken::kComment;
    status = SetText(token, position_ + 4, close, false, false);
    next = close + 3;
  } else {
    // A '>' inside quotes does not end the tag, so "<a b='x>y'>" is one span.
    char quote = 0;
    int32_t i = position_ + 1;
    for (; i < length_; ++i) {
      if (quote) {
        if (text_[i] == quote) quote = 0;
      } else if (text_[i] == '"' || text_[i] == '\'') {
        quote = text_[i];
      } else if (text_[i] == '>') {
        break;
      }
    }
    // Without a closing bracket the span runs to the end of the text, and ParseTag decides which
    // error that is.
    const int32_t end = i < length_ ? i + 1 : length_;
    status = ParseTag(token, end);
    next = end;
  }
  // On failure the token is emptied and the position stays before the construct, so another call
  // meets the same one again.
  if (status) {
    Clear(token);
    return status;
  }
  position_ = next;
  return 0;
}

}  // namespace plyx
