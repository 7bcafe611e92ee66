#pragma once
// A small non-validating XML reader: loads a whole file into memory and
// turns it into a tree of XmlNode objects. It reads what the XML serializer
// writes: double-quoted attributes, nested and empty elements, text,
// comments, processing instructions and a document type declaration.
//
//   String text;
//   XmlReader doc;
//   if (XmlReader::LoadFile("game:controls.xml", text) && doc.Parse(text.CStr()))
//     XmlNode* root = doc.FindChild("tollix_xmlserializer");
//
// The reader is the document node: the top-level nodes are its children.
#include <cstdint>

#include "tollix/container/array.h"
#include "tollix/xml/xmlnode.h"

namespace Tollix {

class XmlReader : public XmlNode {
 public:
  // Elements nested deeper than this fail the parse (the parser and the
  // node destruction recurse once per level).
  static constexpr uint32_t MAX_DEPTH = 256;
  static constexpr uint32_t DEFAULT_LOAD_BUFFER_SIZE = 16384;

  explicit XmlReader(MemInterface* allocator = nullptr);
  ~XmlReader() override;

  // Replaces the document's content by the parsed text; on failure the
  // document is left empty.
  bool Parse(const Char* text);
  // The first top-level node of that name, or null.
  XmlNode* FindChild(const Char* name) const;

  // Loads the whole file as narrow text appended to out. A byte-order mark
  // selects a conversion from UTF-8, UTF-16 or UTF-32 (Latin-1 result, '?'
  // for other characters); without one the bytes are taken unchanged. The
  // file is read in pieces of the buffer's size less 4 bytes (a buffer of
  // DEFAULT_LOAD_BUFFER_SIZE bytes is allocated when none, or one too small,
  // is given). False when the file cannot be opened or read.
  static bool LoadFile(const char* path, String& out, void* buffer = nullptr, uint32_t bufferSize = 0);

 private:
  enum TokenKind : uint32_t { TOKEN_NAME = 1, TOKEN_OPEN = 2, TOKEN_CLOSE = 3, TOKEN_OTHER = 4,
                              TOKEN_DECLARATION = 5, TOKEN_INSTRUCTION = 6 };
  struct Token {
    uint32_t kind;
    uint32_t start;
    uint32_t length;
  };

  bool Lex();
  bool ParseContent(XmlNode* node, uint32_t depth);
  void ParseAttributes(XmlNode* node);
  bool IsToken(uint32_t index, uint32_t kind, Char c = 0) const;
  // The token's text with the entities replaced, in one pass.
  void Decode(const Token& token, String& out) const;

  MemInterface* m_ReaderAllocator;
  const Char* m_Text = nullptr;
  uint32_t m_TextLength = 0;
  Array<Token> m_Tokens;
  uint32_t m_Cursor = 0;
};

}  // namespace Tollix
