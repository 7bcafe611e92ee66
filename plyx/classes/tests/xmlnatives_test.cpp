/*
 * Runs small stack-machine scripts against the XML and XMLNode classes and compares the results as
 * text. Let stores a value in a variable of the root clip, Expect evaluates a table of
 * expressions, and both build on the fixture's Run and Eval. The state lives in the script's
 * variables, so later steps in a test depend on the edits and parses before them. The tests go
 * from reading a parsed document to changing it, then to namespaces, the bare tokeniser and
 * finally the lifetime of node objects, where the collector is run by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plyx/classes/natives/xmlnatives.h"
#include "plyx/classes/xml/xmltree.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;

// Scripts on the XML classes, as movies use them.
class XmlScriptTest : public testsupport::EvalFixture {
 protected:
  // name = <code>, a variable of the root clip.
  void Let(const std::string& name, const std::string& code) {
    // The name goes on the stack first, because SetVariable takes the value from the top and the
    // name from beneath it.
    Run("push \"" + name + "\"\n" + code + "SetVariable\n");
  }
  void Collect() {
    // Reset before collecting, so that collections already made in this frame do not count against
    // the one asserted here.
    player->ResetCollectionsThisFrame();
    ASSERT_TRUE(player->CollectGarbage(true));
  }
  // Adds the quotes but no escapes, so the documents in these tests use single quotes for their
  // attributes.
  static std::string Text(const std::string& text) { return Lit("\"" + text + "\""); }
  // Each operand's code leaves one value on the stack. Strict equality on two objects then tells
  // whether they are the same object.
  static std::string Same(const std::string& a, const std::string& b) { return a + b + "StrictEquals\n"; }

  struct Case {
    const char* what;
    std::string code;
    // Only a pointer, so text built at run time must be kept in a string that outlives the call to
    // Expect.
    const char* expected;
  };
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.what;
  }
};

TEST_F(XmlScriptTest, ParsedDocumentsAreReadThroughTheirNodes) {
  Let("x", New("XML", {Text("<?xml version='1.0'?><!DOCTYPE a><a q='1' r='2'><b id='k'>t &amp; u</b>"
                            "<!-- gone --><c/></a>")}));
  // Declarations come back as they were written, with their single quotes, while attributes are
  // written again with double quotes. The comment leaves no node, so the a element has two
  // children, b and c.
  Expect({
      {"status", Get("x.status"), "0"},
      {"serialised: declarations, attributes in order, no comment", Method(Get("x"), "toString", {}),
       "<?xml version='1.0'?><!DOCTYPE a><a q=\"1\" r=\"2\"><b id=\"k\">t &amp; u</b><c /></a>"},
      {"xmlDecl", Get("x.xmlDecl"), "<?xml version='1.0'?>"},
      {"docTypeDecl", Get("x.docTypeDecl"), "<!DOCTYPE a>"},
      {"the document has no name", Get("x.nodeName"), "null"},
      {"element name", Get("x.firstChild.nodeName"), "a"},
      {"element value", Get("x.firstChild.nodeValue"), "null"},
      {"attribute", Get("x.firstChild.attributes.r"), "2"},
      {"children", Get("x.firstChild.childNodes.length"), "2"},
      {"text decoded", Get("x.firstChild.firstChild.firstChild.nodeValue"), "t & u"},
      {"text type", Get("x.firstChild.firstChild.firstChild.nodeType"), "3"},
      {"siblings", Get("x.firstChild.lastChild.previousSibling.nodeName"), "b"},
      {"no sibling", Get("x.firstChild.firstChild.previousSibling"), "null"},
      {"one object per node", Same(Get("x.firstChild.firstChild"), Get("x.firstChild.lastChild.previousSibling")),
       "true"},
      {"the document is its children's parent", Same(Get("x.firstChild.parentNode"), Get("x")), "true"},
      {"childNodes holds the children's objects", Same(Get("x.firstChild.childNodes.1"), Get("x.firstChild.lastChild")),
       "true"},
      {"idMap", Same(Get("x.idMap.k"), Get("x.firstChild.firstChild")), "true"},
      {"hasChildNodes", Method(Get("x.firstChild.lastChild"), "hasChildNodes", {}), "false"},
      {"contentType default", Get("x.contentType"), "application/x-www-form-urlencoded"},
      {"loaded not set", Get("x.loaded"), "undefined"},
      {"ignoreWhite not set", Get("x.ignoreWhite"), "false"},
      {"a syntax error", Get("y.status"), "undefined"},
  });
  // The b element is never closed, which gives the status -9. The nodes made up to that point stay
  // in the document and are serialised with their end tags.
  Let("y", New("XML", {Text("<a><b></a>")}));
  EXPECT_EQ(Eval(Get("y.status")), "-9");
  EXPECT_EQ(Eval(Method(Get("y"), "toString", {})), "<a><b /></a>") << "what was built before the error stays";
}

TEST_F(XmlScriptTest, DocumentPropertiesStoreWhatScriptsSet) {
  Let("x", New("XML", {}));
  // Sets each property through a script before anything is parsed. The undefined given to xmlDecl
  // must count as no declaration, or its text would stand in front of the ones the parses add.
  Run("push \"x\"\nGetVariable\npush \"status\"\npush 300\nSetMember\n"
      "push \"x\"\nGetVariable\npush \"loaded\"\npush 1\nSetMember\n"
      "push \"x\"\nGetVariable\npush \"contentType\"\npush \"text/xml\"\nSetMember\n"
      "push \"x\"\nGetVariable\npush \"ignoreWhite\"\npush true\nSetMember\n"
      "push \"x\"\nGetVariable\npush \"xmlDecl\"\npush undefined\nSetMember\n");
  // The second parse replaces the tree and the DOCTYPE of the first, but its XML declaration is
  // added to the one already there.
  Run(Method(Get("x"), "parseXML", {Text("<?xml v='1'?><!DOCTYPE p><a> <b/> </a>")}) + "Pop\n" +
      Method(Get("x"), "parseXML", {Text("<?xml v='2'?><a> x </a>")}) + "Pop\n");
  Expect({
      {"status keeps its low byte, then the parse sets it", Get("x.status"), "0"},
      {"loaded", Get("x.loaded"), "true"},
      {"contentType", Get("x.contentType"), "text/xml"},
      {"ignoreWhite", Get("x.ignoreWhite"), "true"},
      {"both declarations", Get("x.xmlDecl"), "<?xml v='1'?><?xml v='2'?>"},
      {"the last DOCTYPE only: none", Get("x.docTypeDecl"), "undefined"},
      {"text with spaces stays whole", Get("x.firstChild.firstChild.nodeValue"), " x "},
  });
  // Set again with no parse after it, so the stored value itself is visible: 300 - 256 = 44.
  Run("push \"x\"\nGetVariable\npush \"status\"\npush 300\nSetMember\n");
  EXPECT_EQ(Eval(Get("x.status")), "44");
  // ignoreWhite is still true from the start of the test, so the spaces around b make no nodes.
  Run(Method(Get("x"), "parseXML", {Text("<a> <b/> </a>")}) + "Pop\n");
  EXPECT_EQ(Eval(Get("x.firstChild.childNodes.length")), "1") << "white space between tags is dropped";
}

TEST_F(XmlScriptTest, ScriptsEditTheTree) {
  Let("x", New("XML", {Text("<a><b/><c/></a>")}));
  Let("a", Get("x.firstChild"));
  // Taken before any edit, so the checks on kids show that an array the script already holds
  // follows the tree.
  Let("kids", Get("a.childNodes"));
  Let("n", Method(Get("x"), "createElement", {Text("n")}));
  Let("t", Method(Get("x"), "createTextNode", {Text("1 &lt; 2")}));
  // The children go from b, c to b, n, c with the insertion, and to n, c when the first child is
  // removed. The last three calls must change nothing. Each argument is looked up as its call
  // runs, so the order of these steps decides which nodes they touch.
  Run(Method(Get("a"), "insertBefore", {Get("n"), Get("a.lastChild")}) + "Pop\n" +
      Method(Get("n"), "appendChild", {Get("t")}) + "Pop\n" +
      "push \"a\"\nGetVariable\npush \"attributes\"\nGetMember\npush \"z\"\npush \"9\"\nSetMember\n" +
      Method(Get("a.firstChild"), "removeNode", {}) + "Pop\n" +
      Method(Get("n"), "appendChild", {Get("a")}) + "Pop\n" +                // an ancestor: nothing
      Method(Get("a"), "insertBefore", {Get("t"), Lit("null")}) + "Pop\n" +  // null: nothing
      Method(Get("a"), "appendChild", {Get("a.lastChild")}) + "Pop\n");      // already last: nothing
  // Kept in a named string because two of the cases below hold pointers into it. The text node's
  // content was decoded to 1 < 2 on creation, so it is escaped again here.
  const std::string edited = "<a z=\"9\"><n>1 &lt; 2</n><c /></a>";
  Expect({
      {"serialised", Method(Get("x"), "toString", {}), edited.c_str()},
      {"the cached children follow", Get("kids.length"), "2"},
      {"and hold the new child", Same(Get("kids.0"), Get("n")), "true"},
      {"a created text is decoded", Get("t.nodeValue"), "1 < 2"},
      {"a created node belongs to no parent", Get("t.parentNode.nodeName"), "n"},
      {"deep clone", Method(Method(Get("a"), "cloneNode", {Lit("true")}), "toString", {}), edited.c_str()},
      {"shallow clone", Method(Method(Get("a"), "cloneNode", {}), "toString", {}), "<a z=\"9\" />"},
      {"a clone has no parent", Method(Get("a.firstChild"), "cloneNode", {}) + "push \"parentNode\"\nGetMember\n",
       "null"},
  });
  // A node made by the constructor, renamed, with new attributes.
  Let("m", New("XMLNode", {Lit("1"), Text("m")}));
  // A plain object takes the place of the node's attributes. Its one member, p, is then written as
  // an attribute of the renamed node.
  Let("o", New("Object", {}));
  Run("push \"o\"\nGetVariable\npush \"p\"\npush \"1\"\nSetMember\n"
      "push \"m\"\nGetVariable\npush \"attributes\"\npush \"o\"\nGetVariable\nSetMember\n"
      "push \"m\"\nGetVariable\npush \"nodeName\"\npush \"w\"\nSetMember\n" +
      Method(Get("a"), "appendChild", {Get("m")}) + "Pop\n");
  EXPECT_EQ(Eval(Method(Get("x"), "toString", {})), "<a z=\"9\"><n>1 &lt; 2</n><c /><w p=\"1\" /></a>");
  EXPECT_EQ(Eval(Get("m.nodeType")), "1");
  EXPECT_EQ(Eval(New("XMLNode", {Lit("1")}) + "push \"nodeType\"\nGetMember\n"), "undefined")
      << "the constructor needs two arguments";
}

TEST_F(XmlScriptTest, NamespacesComeFromTheAncestors) {
  Let("x", New("XML", {Text("<r xmlns='d' xmlns:p='u'><p:e>t</p:e></r>")}));
  Let("e", Get("x.firstChild.firstChild"));
  // An empty string and null mean different things here: an element without a prefix gives an
  // empty one, while a text node, an unknown prefix or a missing argument gives null.
  Expect({
      {"prefix", Get("e.prefix"), "p"},
      {"localName", Get("e.localName"), "e"},
      {"namespaceURI", Get("e.namespaceURI"), "u"},
      {"default namespace", Get("x.firstChild.namespaceURI"), "d"},
      {"no prefix", Get("x.firstChild.prefix"), ""},
      {"text has no name", Get("e.firstChild.prefix"), "null"},
      {"getNamespaceForPrefix", Method(Get("e"), "getNamespaceForPrefix", {Text("p")}), "u"},
      {"unknown prefix", Method(Get("e"), "getNamespaceForPrefix", {Text("q")}), "null"},
      {"getPrefixForNamespace", Method(Get("e"), "getPrefixForNamespace", {Text("u")}), "p"},
      {"the default namespace's prefix", Method(Get("e"), "getPrefixForNamespace", {Text("d")}), ""},
      {"no argument", Method(Get("e"), "getPrefixForNamespace", {}), "null"},
  });
  // An attribute added by script declares a namespace.
  Run("push \"e\"\nGetVariable\npush \"attributes\"\nGetMember\npush \"xmlns:s\"\npush \"v\"\nSetMember\n");
  EXPECT_EQ(Eval(Method(Get("e"), "getNamespaceForPrefix", {Text("s")})), "v");
}

TEST_F(XmlScriptTest, TokensBecomeObjects) {
  // Arguments are pushed last to first, so this calls ASnative(300, 0), which returns the function
  // under test.
  const std::string tokenize = "push 0\npush 300\npush 2\npush \"ASnative\"\nCallFunction\n";
  Let("o", New("Object", {}));
  Let("tok", tokenize);
  auto run = [&](const std::string& text, int32_t args) {
    // Builds tok(text, o, false), pushing the arguments in reverse. With a count of 2 the false is
    // left out, so the stack matches the count.
    std::string code = args >= 3 ? Lit("false") : "";
    code += Get("o") + Text(text) + "push " + std::to_string(args) + "\npush \"tok\"\nCallFunction\n";
    return code;
  };
  EXPECT_EQ(Eval(run("<a x='1' y='2'>t</a><b/>", 3)), "0");
  // The tokens land in o under the numbers 0 to 3: the start tag, the text, the end tag with its
  // slash kept in the value, and the empty element.
  Expect({
      {"tag kind", Get("o.0.type"), "1"},
      {"tag name", Get("o.0.value"), "a"},
      {"attribute", Get("o.0.attrs.y"), "2"},
      {"not empty", Get("o.0.empty"), "false"},
      {"text", Get("o.1.value"), "t"},
      {"text kind", Get("o.1.type"), "3"},
      {"end tag", Get("o.2.value"), "/a"},
      {"empty element", Get("o.3.empty"), "true"},
      {"nothing more", Get("o.4"), "undefined"},
  });
  // The same status that the document parser gives for an unquoted attribute value.
  EXPECT_EQ(Eval(run("<a b=c>", 3)), "-6") << "the scanner's status";
  EXPECT_EQ(Eval(run("<a/>", 2)), "undefined") << "three arguments are needed";
}

// A node's object lives as long as its tree is reachable, and trees nobody
// reaches are reclaimed by the collector (the fixture checks every block
// comes back).
TEST_F(XmlScriptTest, NodeObjectsLiveWithTheirTree) {
  // Without this, classes made on first use would raise the object count after the baseline and
  // the final comparison would fail.
  Let("classes", New("XML", {}));  // the lazy classes are made once
  Let("classes", Lit("undefined"));
  Collect();
  const uint32_t before = player->Objects().Count();
  Let("x", New("XML", {Text("<a><b><c/></b></a>")}));
  // Marks the object of the a element. A new object made for the same node would lack the member,
  // so finding 7 later proves that the original one survived.
  Run("push \"x\"\nGetVariable\npush \"firstChild\"\nGetMember\npush \"tag\"\npush 7\nSetMember\n");
  EXPECT_EQ(Eval(Get("x.firstChild.tag")), "7") << "members set on a node's object stay";
  Let("c", Get("x.firstChild.firstChild.firstChild"));
  // From here only c, the innermost node, is held by the script, and the rest of the tree must
  // stay alive through it.
  Let("x", Lit("undefined"));
  Collect();
  EXPECT_EQ(Eval(Get("c.parentNode.parentNode.tag")), "7") << "the tree is kept by any of its nodes";
  EXPECT_EQ(Eval(Get("c.parentNode.parentNode.parentNode.firstChild.nodeName")), "a");
  // Taking c out splits the tree in two: the document with a and b, which nothing holds any more,
  // and c alone, which goes once its variable is cleared.
  Run(Method(Get("c"), "removeNode", {}) + "Pop\n");
  Let("c", Lit("undefined"));
  Collect();
  EXPECT_EQ(player->Objects().Count(), before) << "every node object and both trees went";
}

}  // namespace
}  // namespace plyx
