/*
 * Builds a tree of XmlNode objects from XML text, and loads such text from a file. Parse drives
 * the first task: Lex cuts the whole text into tokens holding a kind, a start and a length, then
 * ParseContent walks them recursively through m_Cursor, with ParseAttributes and Decode filling in
 * the nodes. The tree grows under a temporary root, which the reader takes over only if all tokens
 * fitted. m_Text points into the caller's text and is set only while Parse runs; the token methods
 * depend on it. LoadFile uses none of this state and reads and converts piece by piece.
 */
#include "tollix/xml/xmlreader.h"

#include <cstring>

#include "tollix/core/assert.h"
#include "tollix/core/singleton.h"
#include "tollix/device/devicemanager.h"
#include "tollix/device/file.h"
#include "tollix/memory/memalloc.h"
#include "tollix/string/convertutf.h"
#include "tollix/string/textconvert.h"

namespace Tollix {
namespace {

struct Entity {
  const Char* text;
  // Counts the ampersand and the semicolon too, since Decode compares and then skips this many
  // characters.
  uint32_t length;
  Char character;
};
// In byte order of the entity texts.
constexpr Entity kEntities[] = {
    {"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&gt;", 4, '>'}, {"&lt;", 4, '<'}, {"&quot;", 6, '"'},
};

bool IsBlank(Char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsNameStart(Char c) { return (c >= 'A' && c <= 'z') || c == ':'; }
bool IsNameChar(Char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

}  // namespace

// The base class gets the allocator as passed, while m_ReaderAllocator falls back to the default
// one on null. m_Tokens is built from m_ReaderAllocator, so that member has to be declared before
// it in the class.
XmlReader::XmlReader(MemInterface* allocator)
    : XmlNode(allocator), m_ReaderAllocator(allocator ? allocator : GetDefaultAllocator()), m_Tokens(m_ReaderAllocator) {}

XmlReader::~XmlReader() { Clear(); }

// Looks at direct children only and returns the first match in sibling order. Comments and
// instructions take part as well, because ParseContent stores their text as the node name.
XmlNode* XmlReader::FindChild(const Char* name) const {
  if (!TOLLIX_ASSERT(name)) return nullptr;
  for (XmlNode* child = GetFirstChild(); child; child = child->GetNextSibling())
    if (Str::Compare(child->GetName(), name) == 0) return child;
  return nullptr;
}

// A state machine over the text: BETWEEN decides whether markup or content follows, TEXT takes
// content up to the next "<", and TAG splits what stands between "<" and ">". Blanks are skipped
// before each token in every state, so content loses its leading blanks but keeps its trailing
// ones.
bool XmlReader::Lex() {
  enum State { BETWEEN, TAG, TEXT } state = BETWEEN;
  const Char* t = m_Text;
  const uint32_t n = m_TextLength;
  m_Tokens.Clear();
  auto push = [this](uint32_t kind, uint32_t start, uint32_t length) {
    return m_Tokens.PushBack(Token{kind, start, length});
  };
  uint32_t p = 0;
  for (;;) {
    while (p < n && IsBlank(t[p])) ++p;
    // Reaching the end here is success unless nothing was found: empty or blank text yields no
    // token and fails.
    if (p >= n) return m_Tokens.Size() > 0;
    const Char c = t[p];
    if (state == BETWEEN) {
      if (c == '<') {
        if (!push(TOKEN_OPEN, p, 1)) return false;
        ++p;
        state = TAG;
      } else {
        state = TEXT;
      }
      continue;
    }
    if (state == TEXT) {
      uint32_t q = p;
      while (q < n && t[q] != '<') ++q;
      if (q >= n) return false;  // the text ends inside content
      if (!push(TOKEN_OTHER, p, q - p)) return false;
      p = q;
      state = BETWEEN;
      continue;
    }
    // Inside a tag.
    if (IsNameStart(c)) {
      uint32_t q = p + 1;
      while (q < n && IsNameChar(t[q])) ++q;
      if (q >= n) return false;
      if (!push(TOKEN_NAME, p, q - p)) return false;
      p = q;
    } else if (c == '=' || c == '/') {
      if (!push(TOKEN_OTHER, p, 1)) return false;
      ++p;
    } else if (c == '"') {
      uint32_t q = p + 1;
      while (q < n && t[q] != '"') ++q;
      if (q >= n) return false;
      // The token leaves out both quotes, so an empty value gives a token of length 0.
      if (!push(TOKEN_OTHER, p + 1, q - p - 1)) return false;
      p = q + 1;
    } else if (c == '>') {
      if (!push(TOKEN_CLOSE, p, 1)) return false;
      ++p;
      state = BETWEEN;
    } else if (c == '?') {
      // Only a "?" directly after "<" starts an instruction. Its token includes the "?" and the
      // name, and the attributes after it become ordinary tokens.
      if (p > 0 && t[p - 1] == '<') {
        uint32_t q = p + 1;
        while (q < n && IsNameChar(t[q])) ++q;
        if (!push(TOKEN_INSTRUCTION, p, q - p)) return false;
        p = q;
      } else {
        ++p;  // the "?" of "?>"; the ">" ends the instruction
      }
    } else if (c == '!') {
      // p is below n here, so the unsigned n - p cannot wrap, and the length test keeps the
      // look-ahead inside the text.
      if (n - p >= 3 && t[p + 1] == '-' && t[p + 2] == '-') {
        uint32_t r = p + 3;
        while (r + 2 < n && !(t[r] == '-' && t[r + 1] == '-' && t[r + 2] == '>')) ++r;
        if (r + 2 >= n) return false;  // no "-->"
        // From the "!" to the second "-" of "-->"; the ">" is a token of its own.
        if (!push(TOKEN_DECLARATION, p, r + 2 - p)) return false;
        p = r + 2;
      } else if (n - p >= 8 && std::strncmp(t + p, "!DOCTYPE", 8) == 0) {
        uint32_t q = p;
        while (q < n && t[q] != '>') ++q;
        if (q >= n) return false;
        if (!push(TOKEN_DECLARATION, p, q - p)) return false;
        p = q;
      } else {
        return false;
      }
    } else {
      return false;  // a single quote among others
    }
  }
}

// With c left at 0 a token of any length matches by kind alone; otherwise it must be exactly that
// one character. An index past the end gives false, which lets callers look several tokens ahead
// without checking the size.
bool XmlReader::IsToken(uint32_t index, uint32_t kind, Char c) const {
  if (index >= m_Tokens.Size()) return false;
  const Token& token = m_Tokens[index];
  if (token.kind != kind) return false;
  return c == 0 || (token.length == 1 && m_Text[token.start] == c);
}

void XmlReader::Decode(const Token& token, String& out) const {
  const Char* s = m_Text + token.start;
  const uint32_t n = token.length;
  out.Release();
  // An entity shrinks to one character and the rest is copied unchanged, so the result never needs
  // more than n.
  out.Reserve(n);
  uint32_t run = 0;  // start of the characters not yet appended
  for (uint32_t i = 0; i < n;) {
    if (s[i] != '&') {
      ++i;
      continue;
    }
    const Entity* match = nullptr;
    for (const Entity& e : kEntities) {
      // The token is a slice of a larger text, so the remaining length is checked first to keep a
      // match from running into what follows. In "a&lt;b" the match at i = 1 appends "a" and then
      // "<", and both i and run move to 5.
      if (e.length <= n - i && std::strncmp(s + i, e.text, e.length) == 0) {
        match = &e;
        break;
      }
    }
    if (!match) {
      ++i;
      continue;
    }
    // One pass from left to right: a replaced character is never decoded
    // again, so "&amp;lt;" stays "&lt;".
    if (i > run) out.Append(s + run, i - run);
    out.Append(&match->character, 1);
    i += match->length;
    run = i;
  }
  if (n > run) out.Append(s + run, n - run);
}

// Reads name, "=" and value in groups of three tokens and stops at the first token that is not a
// name. The caller then checks for "/" or ">" at the cursor. A name without a value has been
// stepped over by then and adds no attribute.
void XmlReader::ParseAttributes(XmlNode* node) {
  while (IsToken(m_Cursor, TOKEN_NAME)) {
    const Token& nameToken = m_Tokens[m_Cursor++];
    if (!IsToken(m_Cursor, TOKEN_OTHER, '=') || !IsToken(m_Cursor + 1, TOKEN_OTHER)) return;
    const Token& valueToken = m_Tokens[m_Cursor + 1];
    m_Cursor += 2;
    String name;
    name.Assign(m_Text + nameToken.start, nameToken.length);
    String value;
    Decode(valueToken, value);
    node->AddAttribute(name.CStr(), value.CStr());
  }
}

// Reads the children and text of one node. It returns true with the cursor either on the "<" of an
// end tag, which the caller must check, or at the end of the tokens. On false the partial tree
// stays attached to the root, which Parse destroys.
bool XmlReader::ParseContent(XmlNode* node, uint32_t depth) {
  while (m_Cursor < m_Tokens.Size()) {
    const Token& token = m_Tokens[m_Cursor];
    if (token.kind == TOKEN_OTHER) {
      String text;
      Decode(token, text);
      node->SetValue(text.CStr());
      ++m_Cursor;
      continue;
    }
    if (token.kind != TOKEN_OPEN || m_Cursor + 1 >= m_Tokens.Size()) return false;
    if (IsToken(m_Cursor + 1, TOKEN_OTHER, '/')) return true;  // the caller reads the end tag
    const Token& head = m_Tokens[m_Cursor + 1];
    String name;
    uint32_t kind;
    if (head.kind == TOKEN_NAME) {
      kind = ELEMENT;
      name.Assign(m_Text + head.start, head.length);
    } else if (head.kind == TOKEN_DECLARATION) {
      kind = DECLARATION;
      if (head.length >= 8 && std::strncmp(m_Text + head.start, "!DOCTYPE", 8) == 0)
        name.Assign(m_Text + head.start, head.length);
      else  // a comment: its inner text between "!--" and "--"
        name.Assign(m_Text + head.start + 3, head.length - 5);
    } else if (head.kind == TOKEN_INSTRUCTION) {
      kind = INSTRUCTION;
      name.Assign(m_Text + head.start + 1, head.length - 1);
    } else {
      return false;
    }
    XmlNode* child = Create(name.CStr(), kind, true, m_ReaderAllocator);
    if (!child) return false;
    if (!node->AddChild(child)) {
      // Until AddChild succeeds no parent holds the child, so it has to be destroyed here. Later
      // failures leave it to the tree.
      Destroy(child);
      return false;
    }
    m_Cursor += 2;
    ParseAttributes(child);
    if (IsToken(m_Cursor, TOKEN_OTHER, '/')) {
      if (!IsToken(m_Cursor + 1, TOKEN_CLOSE)) return false;
      m_Cursor += 2;
      continue;
    }
    if (!IsToken(m_Cursor, TOKEN_CLOSE)) return false;
    ++m_Cursor;
    // Declarations and instructions have no content and no end tag, so the next token belongs to
    // the same parent.
    if (kind != ELEMENT) continue;
    // Bounds the recursion and with it the stack use. Self-closed elements have left the loop body
    // earlier and do not reach this limit.
    if (depth + 1 >= MAX_DEPTH) return false;
    if (!ParseContent(child, depth + 1)) return false;
    if (m_Cursor >= m_Tokens.Size()) continue;  // the file ends inside the element: accepted unclosed
    if (!IsToken(m_Cursor, TOKEN_OPEN) || !IsToken(m_Cursor + 1, TOKEN_OTHER, '/') ||
        !IsToken(m_Cursor + 2, TOKEN_NAME) || !IsToken(m_Cursor + 3, TOKEN_CLOSE))
      return false;
    const Token& endName = m_Tokens[m_Cursor + 2];
    // Compared over the end tag's length: "</ab>" does not close <a>, "</ab>" closes <abc>.
    if (Str::CompareN(child->GetName(), m_Text + endName.start, endName.length) != 0) return false;
    m_Cursor += 4;
  }
  return true;
}

// The old tree is cleared before anything is checked, so a null or malformed text leaves the
// reader without its former content.
bool XmlReader::Parse(const Char* text) {
  Clear();
  m_Tokens.Destroy();
  if (!TOLLIX_ASSERT(text)) return false;
  m_Text = text;
  m_TextLength = Str::StringLength(text);
  m_Cursor = 0;
  // The first two tokens must open a tag, so content in front of the first "<" is rejected before
  // a root is created.
  bool ok = Lex() && m_Tokens.Size() >= 2 && m_Tokens[0].kind == TOKEN_OPEN &&
            (m_Tokens[1].kind == TOKEN_NAME || m_Tokens[1].kind == TOKEN_DECLARATION ||
             m_Tokens[1].kind == TOKEN_INSTRUCTION);
  XmlNode* root = ok ? Create("", ELEMENT, true, m_ReaderAllocator) : nullptr;
  ok = root && ParseContent(root, 0) && m_Cursor == m_Tokens.Size();  // a stray end tag at the top fails
  if (ok) TakeOver(*root);
  Destroy(root);
  m_Tokens.Destroy();
  m_Text = nullptr;
  m_TextLength = 0;
  return ok;
}

// Appends the file to out and returns false if it cannot be opened or read to its stated size.
// Pieces appended before a failure stay in out; an empty file succeeds and adds nothing. After the
// file is open, errors leave the loop by break so that the cleanup below runs.
bool XmlReader::LoadFile(const char* path, String& out, void* buffer, uint32_t bufferSize) {
  if (!TOLLIX_ASSERT(path)) return false;
  File* file = TOLLIX_GOBJ(DeviceManager).OpenFile(path, File::READ | File::RANDOM);
  if (!file) return false;
  // Room for the piece and up to 3 bytes of a character cut at its end.
  constexpr uint32_t kMinBuffer = 64;
  uint8_t* owned = nullptr;
  if (!buffer || bufferSize < kMinBuffer) {
    owned = static_cast<uint8_t*>(MemAlloc(MEM_RAW_ALLOC, DEFAULT_LOAD_BUFFER_SIZE, 4, GetDefaultAllocator()));
    buffer = owned;
    bufferSize = DEFAULT_LOAD_BUFFER_SIZE;
  }
  uint8_t* const data = static_cast<uint8_t*>(buffer);
  Char* converted = nullptr;
  bool ok = TOLLIX_ASSERT(data);
  uint64_t remaining = ok ? file->GetSize() : 0;
  uint32_t kind = ConvertUTF::ENCODING_NONE;
  uint32_t carry = 0;  // bytes of a character cut by the previous piece, at the buffer's front
  bool first = true;
  while (ok && remaining > 0) {
    // New bytes land behind the carried ones. With a buffer of 64 and a carry of 2, want is at
    // most 58 and the piece ends at byte 60.
    uint32_t want = bufferSize - 4 - carry;
    if (want > remaining) want = static_cast<uint32_t>(remaining);
    uint32_t got = 0;
    if (!file->Read(data + carry, want, &got) || got == 0) {
      ok = false;  // the file is shorter than it said
      break;
    }
    remaining -= got;
    const uint32_t size = carry + got;
    uint32_t skip = 0;
    // Detection runs only on the first piece and only into an empty string. If out already has
    // content, the bytes are appended unconverted.
    if (first && out.IsEmpty()) {
      // A file shorter than a mark cannot hold one and text; spaces stand
      // in for the missing bytes so that detection needs no special case.
      uint8_t head[4] = {' ', ' ', ' ', ' '};
      std::memcpy(head, data, size < 4 ? size : 4);
      kind = ConvertUTF::DetectEncoding(head, 4, &skip);
      // Padding can make the mark look longer than the data; without the limit, size - skip would
      // wrap around.
      if (skip > size) skip = size;
      if (kind != ConvertUTF::ENCODING_NONE) {
        converted = static_cast<Char*>(MemAlloc(MEM_RAW_ALLOC, bufferSize, 4, GetDefaultAllocator()));
        if (!TOLLIX_ASSERT(converted)) {
          ok = false;
          break;
        }
      }
    }
    first = false;
    if (kind == ConvertUTF::ENCODING_NONE) {
      out.Append(reinterpret_cast<const Char*>(data), size);
      carry = 0;
      continue;
    }
    const bool swap = kind == ConvertUTF::ENCODING_UTF16_BE || kind == ConvertUTF::ENCODING_UTF32_BE;
    uint32_t consumed = 0;
    const uint32_t n =
        ConvertUTF::ToCharPiece(data + skip, size - skip, kind, swap, converted, bufferSize, &consumed);
    out.Append(converted, n);
    carry = size - skip - consumed;
    if (carry > 3) carry = 3;  // cannot happen with a target as large as the piece; keeps the read size positive
    std::memmove(data, data + size - carry, carry);
  }
  TOLLIX_GOBJ(DeviceManager).CloseFile(file);
  if (converted) MemFree(MEM_RAW_FREE, converted, GetDefaultAllocator());
  if (owned) MemFree(MEM_RAW_FREE, owned, GetDefaultAllocator());
  return ok;
}

}  // namespace Tollix
