// The XML document reader: lexer and parser edge cases, entities, and files
// with and without byte-order marks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "serial_support.h"
#include "tollix/string/tollixbasicstring.h"
#include "tollix/xml/xmlreader.h"

namespace {

using Tollix::XmlNode;
using Tollix::XmlReader;

class XmlTest : public serial_test::LibraryFixture {};

TEST_F(XmlTest, ParseAcceptsAndRefusesAsDocumented) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"<a></a>", true},
      {"<abc></ab>", true},           // the end tag is compared over its own length
      {"<a></ab>", false},
      {"<a x='1'/>", false},          // single quotes
      {"<a><b/>", true},              // ends inside an open element, after a tag
      {"<a>text", false},             // ends inside text
      {"<a x=\"1/>", false},          // unterminated value
      {"<!-- never closed <a/>", false},
      {"<!DOCTYPE a><a/>", true},
      {"<!ELEMENT a><a/>", false},
      {"<a/></b>", false},            // a stray end tag at the top
      {"<a></a >", true},
      {"text<a/>", false},            // must start with a tag
      {"", false},
      {"<a b=\"1\" c></a>", true},    // "c" without a value ends the attributes
      {"<a><b></a>", false},
  };
  for (const Case& c : cases) {
    XmlReader doc;
    EXPECT_EQ(doc.Parse(c.text), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(doc.HasChildNodes()) << c.text;
    }
  }
}

TEST_F(XmlTest, BuildsTheTree) {
  XmlReader doc;
  ASSERT_TRUE(doc.Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                        "<!-- Version 3.0 DO NOT DELETE -->\n"
                        "<root a=\"1\" a=\"2\" z=\"&quot;q&quot; &lt;&amp;&gt; &apos;\">\n"
                        "  <b Data = \"x\" />\n"
                        "  <c>  text  </c>\n"
                        "  <d><!--inner--></d>\n"
                        "</root>"));
  ASSERT_EQ(doc.GetChildCount(), 3u);
  XmlNode* decl = doc.GetFirstChild();
  EXPECT_EQ(decl->GetKind(), XmlNode::INSTRUCTION);
  EXPECT_STREQ(decl->GetName(), "xml");
  EXPECT_STREQ(decl->GetAttribute("encoding"), "ISO-8859-1");
  XmlNode* comment = decl->GetNextSibling();
  EXPECT_EQ(comment->GetKind(), XmlNode::DECLARATION);
  EXPECT_STREQ(comment->GetName(), " Version 3.0 DO NOT DELETE ");
  XmlNode* root = doc.FindChild("root");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetParent(), &doc);
  EXPECT_EQ(root->GetAttributeCount(), 2u);
  EXPECT_STREQ(root->GetAttribute("a"), "1");  // the first occurrence wins
  EXPECT_STREQ(root->GetAttribute("z"), "\"q\" <&> '");
  EXPECT_EQ(root->GetAttribute("A"), nullptr);
  XmlNode* b = root->GetFirstChild();
  EXPECT_STREQ(b->GetName(), "b");
  EXPECT_STREQ(b->GetAttribute("Data"), "x");
  EXPECT_FALSE(b->HasChildNodes());
  XmlNode* c = b->GetNextSibling();
  EXPECT_STREQ(c->GetValue(), "text  ");
  XmlNode* d = c->GetNextSibling();
  ASSERT_EQ(d->GetChildCount(), 1u);
  EXPECT_STREQ(d->GetFirstChild()->GetName(), "inner");
  EXPECT_EQ(d->GetNextSibling(), nullptr);
  EXPECT_EQ(doc.FindChild("nothing"), nullptr);

  // A second parse replaces the content; a failed one leaves nothing.
  ASSERT_TRUE(doc.Parse("<only/>"));
  EXPECT_EQ(doc.GetChildCount(), 1u);
  EXPECT_FALSE(doc.Parse("<broken"));
  EXPECT_EQ(doc.GetChildCount(), 0u);
}

// Entities are decoded in one pass: an escaped entity text stays text.
TEST_F(XmlTest, EntitiesDecodeOnce) {
  XmlReader doc;
  ASSERT_TRUE(doc.Parse("<a v=\"&amp;lt; &amp;amp; &bogus; &\">&amp;quot;</a>"));
  XmlNode* a = doc.GetFirstChild();
  EXPECT_STREQ(a->GetAttribute("v"), "&lt; &amp; &bogus; &");
  EXPECT_STREQ(a->GetValue(), "&quot;");
}

TEST_F(XmlTest, NodesOwnTheirChildren) {
  XmlNode* parent = XmlNode::Create("p", XmlNode::ELEMENT, true);
  XmlNode* child = XmlNode::Create("c", XmlNode::ELEMENT, true);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(parent->AddChild(child), child);
  EXPECT_EQ(parent->AddChild(child), nullptr);
  EXPECT_TRUE(m_Asserts.Saw("!child->IsLinked()", "Node already in childs list"));
  EXPECT_EQ(XmlNode::Create("a b", XmlNode::ELEMENT, true), nullptr);
  XmlNode* comment = XmlNode::Create(" a <b> ", XmlNode::DECLARATION, true);
  ASSERT_NE(comment, nullptr);
  XmlNode* orphan = XmlNode::Create("o", XmlNode::ELEMENT, true);
  EXPECT_EQ(comment->AddChild(orphan), nullptr);  // declarations have no children
  XmlNode::Destroy(orphan);
  XmlNode::Destroy(comment);
  EXPECT_FALSE(parent->AddAttribute("bad=name", "1"));
  EXPECT_TRUE(parent->AddAttribute("m", "1"));
  EXPECT_TRUE(parent->AddAttribute("b", "2"));
  EXPECT_TRUE(parent->AddAttribute("z", "3"));
  EXPECT_FALSE(parent->AddAttribute("b", "4"));
  ASSERT_EQ(parent->GetAttributeCount(), 3u);
  const XmlNode::Attribute* first = parent->GetFirstAttribute();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name.GetBuffer()->Chars(), "b");
  const XmlNode::Attribute* last = XmlNode::GetNextAttribute(XmlNode::GetNextAttribute(first));
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->name.GetBuffer()->Chars(), "z");
  EXPECT_EQ(XmlNode::GetNextAttribute(last), nullptr);
  XmlNode::Destroy(parent);  // and the child with it (the leak checker watches)
}

// Many attributes in descending, ascending and interleaved name order: each
// lands in its place, keeps its value and holds its strings alone.
TEST_F(XmlTest, ManyAttributesKeepNameOrderWhateverTheirArrival) {
  constexpr uint32_t kCount = 20000;
  auto name = [](uint32_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "a%05u", i);
    return std::string(text);
  };
  std::vector<uint32_t> descending(kCount), interleaved;
  for (uint32_t i = 0; i < kCount; ++i) descending[i] = kCount - 1 - i;
  for (uint32_t i = 0; i < kCount; i += 2) interleaved.push_back(i);  // evens rising, then odds falling
  for (uint32_t i = kCount - 1; i < kCount; i -= 2) interleaved.push_back(i);
  std::vector<uint32_t> ascending(descending.rbegin(), descending.rend());
  for (const std::vector<uint32_t>* order : {&descending, &ascending, &interleaved}) {
    XmlNode* node = XmlNode::Create("n", XmlNode::ELEMENT, true);
    ASSERT_NE(node, nullptr);
    for (uint32_t i : *order) ASSERT_TRUE(node->AddAttribute(name(i).c_str(), std::to_string(i).c_str()));
    EXPECT_FALSE(node->AddAttribute(name(kCount / 2).c_str(), "again"));
    ASSERT_EQ(node->GetAttributeCount(), kCount);
    const XmlNode::Attribute* pair = node->GetFirstAttribute();
    for (uint32_t i = 0; i < kCount; ++i, pair = XmlNode::GetNextAttribute(pair)) {
      ASSERT_NE(pair, nullptr) << i;
      ASSERT_STREQ(pair->name.GetBuffer()->Chars(), name(i).c_str()) << i;
      ASSERT_STREQ(pair->value.GetBuffer()->Chars(), std::to_string(i).c_str()) << i;
      ASSERT_EQ(pair->name.RefCount(), 1) << i;
      ASSERT_EQ(pair->value.RefCount(), 1) << i;
    }
    EXPECT_EQ(pair, nullptr);  // nothing after the last
    EXPECT_STREQ(node->GetAttribute(name(123).c_str()), "123");
    XmlNode::Destroy(node);  // every string freed (the leak checker watches)
  }
}

TEST_F(XmlTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
  std::string deep;
  for (uint32_t i = 0; i < XmlReader::MAX_DEPTH + 10; ++i) deep += "<a>";
  XmlReader doc;
  EXPECT_FALSE(doc.Parse(deep.c_str()));
  std::string fine;
  for (uint32_t i = 0; i < 100; ++i) fine += "<a>";
  EXPECT_TRUE(doc.Parse(fine.c_str()));
}

std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

std::string Utf32(const std::u32string& text, bool bigEndian) {
  std::string out = bigEndian ? std::string("\0\0\xFE\xFF", 4) : std::string("\xFF\xFE\0\0", 4);
  for (char32_t c : text) {
    for (int i = 0; i < 4; ++i) {
      const int shift = bigEndian ? 24 - 8 * i : 8 * i;
      out += static_cast<char>((c >> shift) & 0xFF);
    }
  }
  return out;
}

// Each file holds the same document in another encoding; all load to the
// same Latin-1 text ('?' for the euro sign and the emoji), also when read
// in pieces small enough to cut characters apart.
TEST_F(XmlTest, LoadsFilesWithEveryByteOrderMark) {
  std::u16string body16;
  std::u32string body32;
  std::string body8;
  // A long text value makes the small-buffer pass cut characters at piece ends.
  std::u32string doc = U"<r v=\"\u00E9\u20AC\U0001F600\">";
  for (int i = 0; i < 40; ++i) doc += U"\u00E9\u20AC\U0001F600x";
  doc += U"</r>";
  std::string expected = "<r v=\"\xE9??\">";
  for (int i = 0; i < 40; ++i) expected += "\xE9??x";
  expected += "</r>";
  for (char32_t c : doc) {
    body32 += c;
    if (c >= 0x10000) {
      body16 += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      body16 += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      body16 += static_cast<char16_t>(c);
    }
    if (c < 0x80) {
      body8 += static_cast<char>(c);
    } else if (c < 0x800) {
      body8 += static_cast<char>(0xC0 | (c >> 6));
      body8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      body8 += static_cast<char>(0xE0 | (c >> 12));
      body8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      body8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      body8 += static_cast<char>(0xF0 | (c >> 18));
      body8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      body8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      body8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"utf8.xml", "\xEF\xBB\xBF" + body8}, {"utf16le.xml", Utf16(body16, false)},
      {"utf16be.xml", Utf16(body16, true)}, {"utf32le.xml", Utf32(body32, false)},
      {"utf32be.xml", Utf32(body32, true)},
  };
  for (const auto& f : files) {
    WriteFile(f.name, f.bytes);
    for (uint32_t bufferSize : {0u, 64u, 67u}) {
      SCOPED_TRACE(testing::Message() << f.name << " buffer " << bufferSize);
      uint8_t buffer[128];
      Tollix::String text;
      ASSERT_TRUE(XmlReader::LoadFile(Path(f.name).c_str(), text, bufferSize ? buffer : nullptr, bufferSize));
      EXPECT_EQ(std::string(text.CStr()), expected);
      XmlReader reader;
      ASSERT_TRUE(reader.Parse(text.CStr()));
      EXPECT_STREQ(reader.FindChild("r")->GetAttribute("v"), "\xE9??");
    }
  }

  // Without a mark the bytes are taken unchanged (Latin-1 stays Latin-1).
  WriteFile("plain.xml", "<r v=\"\xE9\"/>");
  Tollix::String text;
  ASSERT_TRUE(XmlReader::LoadFile(Path("plain.xml").c_str(), text));
  EXPECT_STREQ(text.CStr(), "<r v=\"\xE9\"/>");
  WriteFile("tiny.xml", "<a>");
  Tollix::String tiny;
  ASSERT_TRUE(XmlReader::LoadFile(Path("tiny.xml").c_str(), tiny));
  EXPECT_STREQ(tiny.CStr(), "<a>");
  Tollix::String none;
  EXPECT_FALSE(XmlReader::LoadFile(Path("missing.xml").c_str(), none));
  EXPECT_EQ(m_Asserts.Count(), 0u);
}

}  // namespace
