/*
 * Tests the XML document and its nodes directly, without a player or scripts. The fixture makes a
 * pool-backed memory context and one document on it; the tests parse text into that document, look
 * at or change the tree, and compare what it serialises to. One document is parsed into again and
 * again, so each parse has to replace the earlier tree. Teardown then checks the page and block
 * counts, which makes every test a leak test too. Strings handed out by the serialiser belong to
 * the caller and must be freed on the same context.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plyx/classes/text/textutil.h"
#include "plyx/classes/xml/xmlscanner.h"
#include "plyx/classes/xml/xmltree.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/plyxmemhost.h"

namespace plyx {
namespace {

// Documents on a memory context with pools, as players have them.
class XmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PlyxMem::CreatePoolSet(&context_));
    ctx = &context_;
    doc = XmlDocument::Create(ctx);
    ASSERT_NE(doc, nullptr);
  }
  void TearDown() override {
    // The document has to go before the pages are counted, and the pools only after that, because
    // destroying the pools first would hide a leak in the tree.
    XmlDocument::Destroy(doc);
    // Everything was freed: the pools gave every page back.
    EXPECT_EQ(testsupport::Counts().LivePages(), 0);
    PlyxMem::DestroyPoolSet(&context_);
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), testsupport::Counts().pageAllocs > 0 ? 1 : 0);
  }
  int32_t Parse(const std::string& text) { return doc->Parse(text.data(), static_cast<int32_t>(text.size())); }
  // Copies a string from the serialiser and frees it. A null becomes a visible marker, since a
  // std::string cannot be made from a null pointer, and a failure then shows as a plain mismatch.
  std::string Take(char* text) {
    std::string out = text ? text : "<null>";
    PlyxStr::Free(ctx, text);
    return out;
  }
  std::string Serialized() { return Take(doc->Serialize()); }
  // Declared before the context, so it is constructed first and destroyed last.
  testsupport::ScopedPlyxMemHost host_;
  MemContext context_;
  MemContext* ctx = nullptr;
  XmlDocument* doc = nullptr;
};

TEST_F(XmlTest, ParseStatuses) {
  struct Case {
    const char* text;
    int32_t status;
  };
  // The good texts come after the failing ones on the same document, which shows that an error
  // status does not carry over to the next parse.
  const Case cases[] = {
      {"<a><b></a>", -9},           // b is not closed
      {"<a></b></a>", -10},         // an end tag without its start
      {"<a>", -9},                  // a lone start tag
      {"<a b=c />", -6},            // unquoted value
      {"<a b=\"c />", -8},          // the closing quote is missing
      {"<!-- open", -5},
      {"<![CDATA[ open", -2},
      {"<?xml version", -3},
      {"<!DOCTYPE a <b>", -4},
      {"<>", -6},
      {"<a b=\"<\" />", -6},
      {"<a><b/></a>", 0},
      {"text only", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text), c.status) << c.text;
  EXPECT_EQ(Parse("<a><b></a>"), doc->status);
}

TEST_F(XmlTest, ContentWhiteSpaceReferencesAndAttributeOrder) {
  doc->ignoreWhite = true;
  ASSERT_EQ(Parse("<a> <b/> </a><c> x </c>"), 0);
  ASSERT_EQ(doc->root->children.Count(), 2);
  EXPECT_EQ(doc->root->children[0]->children.Count(), 1) << "white space alone is no node";
  ASSERT_EQ(doc->root->children[1]->children.Count(), 1);
  // Only text made wholly of white space is dropped. Text with anything else in it keeps its
  // spaces.
  EXPECT_STREQ(doc->root->children[1]->FirstChild()->text, " x ");

  doc->ignoreWhite = false;
  // The decimal and hex references give A and B, and an unknown name stays as written. 1114111 is
  // 0x10FFFF, so it and 0x1F600 both exceed the limit and turn into the three bytes of U+FFFD.
  ASSERT_EQ(Parse("<t>&#65;&#x42;&lt;&unknown;&#1114111;&#x1F600;</t>"), 0);
  EXPECT_STREQ(doc->root->FirstChild()->FirstChild()->text, "AB<&unknown;\xEF\xBF\xBD\xEF\xBF\xBD")
      << "references beyond U+FFFF become U+FFFD";

  ASSERT_EQ(Parse("<a q=\"1\" r='2'/>"), 0);
  EXPECT_EQ(Serialized(), "<a q=\"1\" r=\"2\" />");

  // References inside a CDATA section are decoded as well. The section becomes an ordinary text
  // node, so it is written back escaped and not as CDATA.
  ASSERT_EQ(Parse("<a><![CDATA[<&amp;>]]></a>"), 0);
  const XmlNode* text = doc->root->FirstChild()->FirstChild();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->type, XmlNode::kText);
  EXPECT_STREQ(text->text, "<&>");
  EXPECT_EQ(Serialized(), "<a>&lt;&amp;&gt;</a>");

  // The bytes C2 A0 are the UTF-8 form of the no-break space that nbsp names, so both spellings
  // come out the same.
  ASSERT_EQ(Parse("<a x='&quot;&apos;'>\xC2\xA0&nbsp;</a>"), 0);
  EXPECT_EQ(Serialized(), "<a x=\"&quot;&apos;\">\xC2\xA0\xC2\xA0</a>");
}

TEST_F(XmlTest, DeclarationsStatusIdsAndChildOperations) {
  // The status is held in a signed byte: 300 - 256 = 44, while -1 fits and stays.
  doc->SetStatus(300);
  EXPECT_EQ(doc->status, 44);
  doc->SetStatus(-1);
  EXPECT_EQ(doc->status, -1);

  ASSERT_EQ(Parse("<?xml version=\"1.0\"?><!DOCTYPE a><a/>"), 0);
  ASSERT_EQ(Parse("<?xml version=\"1.1\"?><!DOCTYPE b><b id=\"x\"><c id=\"\"/></b>"), 0);
  // XML declarations add up over successive parses, whereas the DOCTYPE is replaced by the latest
  // one.
  EXPECT_STREQ(doc->xmlDecl, "<?xml version=\"1.0\"?><?xml version=\"1.1\"?>");
  EXPECT_STREQ(doc->docTypeDecl, "<!DOCTYPE b>");
  ASSERT_NE(doc->FindById("x"), nullptr);
  EXPECT_STREQ(doc->FindById("x")->text, "b");
  // The c element does have an empty id attribute, but an empty id is not entered for lookup.
  EXPECT_EQ(doc->FindById(""), nullptr);

  ASSERT_EQ(Parse("<p><a/><b/><c/></p>"), 0);
  XmlNode* p = doc->root->FirstChild();
  XmlNode* a = p->children[0];
  XmlNode* b = p->children[1];
  XmlNode* c = p->children[2];
  EXPECT_TRUE(p->AppendChild(c));
  EXPECT_TRUE(p->AppendChild(b));
  EXPECT_EQ(Take(p->Serialize()), "<p><a /><b /><c /></p>") << "appending a child of the node moves nothing";
  EXPECT_EQ(b->previous, a);
  EXPECT_EQ(b->next, c);
  // Created outside the tree. Once inserted it is freed with the tree, as the page count in
  // TearDown needs.
  XmlNode* t = XmlNode::Create(ctx, XmlNode::kText, "t");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(p->InsertBefore(t, b));
  EXPECT_FALSE(p->InsertBefore(t, b)) << "already a child";
  EXPECT_EQ(Take(p->Serialize()), "<p><a />t<b /><c /></p>");
  // Accepting this would make a loop of parents and children, which a walk or the freeing of the
  // tree could not end.
  EXPECT_FALSE(a->AppendChild(p)) << "an ancestor cannot become a child";
  c->Remove();
  EXPECT_EQ(Take(p->Serialize()), "<p><a />t<b /></p>");
  EXPECT_TRUE(a->AppendChild(c));
  // The declarations were gathered by the earlier parses, and no DOCTYPE is left because the last
  // text had none.
  EXPECT_EQ(Serialized(), "<?xml version=\"1.0\"?><?xml version=\"1.1\"?><p><a><c /></a>t<b /></p>");
}

TEST_F(XmlTest, NamespacesAreFoundUpTheAncestors) {
  ASSERT_EQ(Parse("<r xmlns=\"d\" xmlns:p=\"u\"><p:e xmlns:q=\"v\"/></r>"), 0);
  const XmlNode* e = doc->root->FirstChild()->FirstChild();
  EXPECT_STREQ(e->NamespaceForPrefix("p"), "u");
  EXPECT_STREQ(e->NamespaceForPrefix("q"), "v");
  EXPECT_STREQ(e->NamespaceForPrefix(""), "d");
  EXPECT_EQ(e->NamespaceForPrefix("z"), nullptr);
  char buffer[32];
  EXPECT_STREQ(e->PrefixForNamespace("u", buffer, sizeof(buffer)), "p");
  // The default namespace answers with an empty prefix, which must stay distinct from the null
  // given for an unknown URI.
  EXPECT_STREQ(e->PrefixForNamespace("d", buffer, sizeof(buffer)), "");
  EXPECT_EQ(e->PrefixForNamespace("none", buffer, sizeof(buffer)), nullptr);
}

TEST_F(XmlTest, DeepDocumentsParseSerializeAndFreeWithoutRecursion) {
  std::string text;
  const int depth = 10000;
  for (int i = 0; i < depth; ++i) text += "<e a=\"1\">";
  text += std::string(1 << 20, 'x');
  for (int i = 0; i < depth; ++i) text += "</e>";
  ASSERT_GT(text.size(), 1u << 20);
  ASSERT_EQ(Parse(text), 0);
  const XmlNode* node = doc->root;
  int levels = 0;
  // Goes down first children and stops at the innermost element, whose first child is the long
  // text.
  while (node->FirstChild() && node->FirstChild()->type == XmlNode::kElement) {
    node = node->FirstChild();
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  // The input already has the serialiser's own form, with double quotes and no empty elements, so
  // it must come back byte for byte.
  EXPECT_EQ(Serialized(), text);
  // Cut before the end: the status, and the tree built so far is freed.
  EXPECT_EQ(Parse(text.substr(0, text.size() - 4)), -9);
}

// Cut and scrambled documents over exact-size buffers: the scanner stays
// inside the bytes given and every status is one of the known ones.
TEST_F(XmlTest, DamagedDocumentsAreNeverReadPastTheirEnd) {
  const std::string good =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"v\">]><!-- c --><d a='1' b=\"&lt;\">t&amp;<![CDATA[x]]>"
      "<e/><f g=\"h\">&#65;&#x42;</f></d>";
  std::mt19937 random(5);
  auto run = [&](const std::string& text) {
    // A vector has no terminating zero after its last character, unlike a string, so a scanner
    // that looked for one would leave the buffer.
    std::vector<char> exact(text.begin(), text.end());
    const int32_t status = doc->Parse(exact.data(), static_cast<int32_t>(exact.size()));
    EXPECT_TRUE(status <= 0 && status >= -10) << status;
    PlyxStr::Free(ctx, doc->Serialize());
  };
  for (size_t keep = 0; keep <= good.size(); ++keep) run(good.substr(0, keep));
  for (int round = 0; round < 1000; ++round) {
    std::string damaged = good;
    // The literal has 13 characters, and index 13 is its terminating zero, so zero bytes are mixed
    // into the documents too.
    for (int f = 0; f < 1 + round % 5; ++f) damaged[random() % damaged.size()] = "<>/&;\"'=![-x "[random() % 14];
    if (round % 4 == 0) damaged.resize(random() % damaged.size());
    run(damaged);
  }
}

}  // namespace
}  // namespace plyx
