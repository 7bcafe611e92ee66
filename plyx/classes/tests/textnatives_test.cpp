/*
 * Runs the script natives for style sheets, text formats and text measuring through small pieces
 * of assembled script, and compares most results as strings. The helpers return fragments that
 * leave one value on the script's stack, so fragments can be nested as arguments or objects of
 * others. Let stores such a value in a variable, and later fragments read it back with Get. A test
 * therefore has to run its Let and SetMember calls before it evaluates expressions that depend on
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Args;
using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;

class TextNativesTest : public testsupport::EvalFixture {
 protected:
  // The name goes on the stack before the value, the order SetVariable takes them in.
  void Let(const std::string& name, const std::string& code) { Run("push \"" + name + "\"\n" + code + "SetVariable\n"); }
  void SetMember(const std::string& object, const std::string& member, const std::string& value) {
    Run(Get(object) + "push \"" + member + "\"\n" + value + "SetMember\n");
  }
  // Only adds the quotes and escapes nothing, so a text that holds double quotes has to be written
  // with Lit and its own escapes.
  static std::string Text(const std::string& text) { return Lit("\"" + text + "\""); }
  // Arguments are pushed last to first, then their count and the function name: Native(113, 103)
  // is the call ASnative(113, 103), which leaves the native function on the stack.
  static std::string Native(int group, int index) {
    return "push " + std::to_string(index) + "\npush " + std::to_string(group) + "\npush 2\npush \"ASnative\"\nCallFunction\n";
  }
  static std::string CallFn(const std::string& fn, const std::vector<std::string>& args) {
    return Args(args) + "push \"" + fn + "\"\nCallFunction\n";
  }
  // Takes the name as a single member, where Get splits a path at its dots. A selector such as
  // ".x" can be reached only this way.
  static std::string Member(const std::string& object, const std::string& name) {
    return object + "push \"" + name + "\"\nGetMember\n";
  }
  // The code is owned, but the two plain pointers are not: what they point to must live until
  // Expect returns.
  struct Case {
    const char* what;
    std::string code;
    const char* expected;
  };
  // A failed case doesn't stop the others, and its label tells which one it was.
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.what;
  }
};

TEST_F(TextNativesTest, StyleSheetHelpersReadColoursAndFontLists) {
  // A colour needs a hash and exactly six hexadecimal digits: #ff0000 is 255 * 65536 = 16711680.
  // Other input gives null, not 0, which would be black.
  Let("parseColor", Native(113, 103));
  Let("fontFamily", Native(113, 102));
  // In font lists, generic names turn into device font names in either case, and blanks before a
  // name are dropped. Double quotes are removed while single ones stay. When text follows a
  // closing quote, the quoted name is lost together with the rest of the list.
  Expect({
      {"six digits", CallFn("parseColor", {Text("#ff0000")}), "16711680"},
      {"either case", CallFn("parseColor", {Text("#FfFf00")}), "16776960"},
      {"no hash", CallFn("parseColor", {Text("ff0000")}), "null"},
      {"four digits", CallFn("parseColor", {Text("#ff00")}), "null"},
      {"seven digits", CallFn("parseColor", {Text("#ff00000")}), "null"},
      {"not hexadecimal", CallFn("parseColor", {Text("#ff00g0")}), "null"},
      {"no argument", CallFn("parseColor", {}), "null"},
      {"generic last name", CallFn("fontFamily", {Text("Arial, Helvetica, serif")}), "Arial,Helvetica,_serif"},
      {"quoted name keeps its inner blanks", CallFn("fontFamily", {Text("'x'")}), "'x'"},
      {"quotes removed, case ignored", CallFn("fontFamily", {Lit("\"\\\"Times New Roman\\\" , MONO, Sans-Serif\"")}),
       "Times New Roman,_typewriter,_sans"},
      {"trailing blanks kept, empty names skipped", CallFn("fontFamily", {Text(",a ,,b")}), "a ,b"},
      {"text after a quote ends the scan", CallFn("fontFamily", {Lit("\"a,\\\"b\\\" c,d\"")}), "a"},
      {"no argument", CallFn("fontFamily", {}), "null"},
  });
}

TEST_F(TextNativesTest, CssRulesBecomeObjectsOfStrings) {
  Let("css", Native(113, 101));
  // The doubled backslashes leave the line breaks to the assembler. The last value has no
  // semicolon, so the closing brace ends it and its trailing blank stays.
  Let("o", CallFn("css", {Text("/* head */ h1, .x {\\n font-size: 12px;\\n color:#ff0000\\n}\\np{margin-left : 4 }")}));
  Expect({
      {"first selector", Member(Get("o.h1"), "fontSize"), "12px"},
      {"second selector shares the rule", Member(Member(Get("o"), ".x"), "color"), "#ff0000"},
      {"name converted", Member(Get("o.h1"), "font-size"), "undefined"},
      {"value keeps its trailing blank", Method(Member(Get("o.p"), "marginLeft"), "concat", {Text("|")}), "4 |"},
      {"members are strings", "push \"o\"\nGetVariable\npush \"h1\"\nGetMember\npush \"fontSize\"\nGetMember\nTypeOf\n",
       "string"},
  });
  std::string sixteen, seventeen;
  // The first 16 names are joined by commas; the last pass leaves ",s16" in the other string, from
  // which the next line takes the name without its comma.
  for (int i = 0; i < 17; ++i) (i < 16 ? sixteen : seventeen) += (i ? "," : "") + std::string("s") + std::to_string(i);
  seventeen = sixteen + "," + seventeen.substr(seventeen.find('s'));
  // Sixteen selectors may share one rule. One more, or a syntax error, makes the whole result null
  // instead of returning the rules read so far.
  Expect({
      {"sixteen selectors", Member(Member(CallFn("css", {Text(sixteen + "{a:b}")}), "s15"), "a"), "b"},
      {"seventeen selectors", CallFn("css", {Text(seventeen + "{a:b}")}), "null"},
      {"missing colon", CallFn("css", {Text("a{b c}")}), "null"},
      {"value runs to the end", CallFn("css", {Text("a{b:c")}), "null"},
      {"rule never closed", CallFn("css", {Text("a{b:c;")}), "null"},
      {"no argument", CallFn("css", {}), "null"},
  });
  // The text may end right after a comma that follows a selector.
  EXPECT_EQ(Eval(Member(Member(CallFn("css", {Text("a{b:c}d,")}), "a"), "b")), "c");
  // The selector d gets an object although no rule follows it, unlike a rule that is opened and
  // never closed, which fails the parse.
  EXPECT_EQ(Eval(Member(CallFn("css", {Text("a{b:c}d,")}), "d") + "TypeOf\n"), "object");
}

TEST_F(TextNativesTest, TextFormatPropertiesReadBackWhatWasSet) {
  Let("tf", New("TextFormat", {}));
  const char* const names[] = {"font",       "size",        "color",  "url",     "target",      "bold",
                               "italic",     "underline",   "align",  "leftMargin", "rightMargin", "indent",
                               "leading",    "blockIndent", "tabStops", "bullet", "letterSpacing"};
  // In a new format these properties read as null, meaning not set; display is the exception and
  // starts as "block".
  for (const char* n : names) EXPECT_EQ(Eval(Get(std::string("tf.") + n)), "null") << n;
  EXPECT_EQ(Eval(Get("tf.display")), "block");

  Let("tf", New("TextFormat", {Text("Arial"), Lit("12")}));
  Expect({{"font", Get("tf.font"), "Arial"}, {"size", Get("tf.size"), "12"}, {"bold unset", Get("tf.bold"), "null"}});
  // Null clears the size back to not set.
  SetMember("tf", "size", Lit("null"));
  // The setter clamps a negative margin to 0, while leading is signed and keeps its -5.
  SetMember("tf", "leftMargin", Lit("-5"));
  SetMember("tf", "leading", Lit("-5"));
  SetMember("tf", "align", Text("CENTER"));
  SetMember("tf", "bold", Lit("1"));
  SetMember("tf", "color", Lit("1193046"));
  SetMember("tf", "display", Text("inline"));
  Expect({
      {"size cleared", Get("tf.size"), "null"},
      {"negative margin stored as 0", Get("tf.leftMargin"), "0"},
      {"negative leading kept", Get("tf.leading"), "-5"},
      {"align without case", Get("tf.align"), "center"},
      {"boolean", Get("tf.bold"), "true"},
      {"colour", Get("tf.color"), "1193046"},
      {"display", Get("tf.display"), "inline"},
  });
  // Neither an unknown word nor null changes align, so unlike the size it can't be cleared this
  // way.
  SetMember("tf", "align", Text("justify"));
  SetMember("tf", "align", Lit("null"));
  // The capital N makes this an unknown word, and display then falls back to "block" instead of
  // keeping "inline".
  SetMember("tf", "display", Text("None"));
  Let("stops", New("Array", {Lit("10"), Lit("20.7")}));
  SetMember("tf", "tabStops", Get("stops"));
  Expect({
      {"other align words ignored", Get("tf.align"), "center"},
      {"display words are case-sensitive", Get("tf.display"), "block"},
      {"tab stops as integers", Get("tf.tabStops"), "10,20"},
  });
  // The constructor keeps a negative margin; its ninth argument is align.
  Let("neg", New("TextFormat", {Lit("null"), Lit("null"), Lit("null"), Lit("null"), Lit("null"), Lit("null"),
                                Lit("null"), Lit("null"), Text("Right"), Lit("-5")}));
  // The -5 survives here because the constructor doesn't clamp as the property setter does.
  Expect({{"constructor margin", Get("neg.leftMargin"), "-5"}, {"constructor align", Get("neg.align"), "right"},
          {"constructor font", Get("neg.font"), "null"}});
  Let("plain", New("Object", {}));
  // Installed as a method of a plain object, the native is called with a receiver that isn't a
  // text format, and answers undefined.
  SetMember("plain", "f", Native(110, 1));
  EXPECT_EQ(Eval(Method(Get("plain"), "f", {})), "undefined") << "not a text-format object";
}

TEST_F(TextNativesTest, EmptyTextHasNoExtent) {
  Let("tf", New("TextFormat", {}));
  // An empty string still yields an extent object with zeros in it; a missing or null argument
  // yields no object at all.
  Let("e", Method(Get("tf"), "getTextExtent", {Text("")}));
  for (const char* n : {"width", "height", "textFieldWidth", "textFieldHeight", "ascent", "descent"})
    EXPECT_EQ(Eval(Get(std::string("e.") + n)), "0") << n;
  EXPECT_EQ(Eval(Method(Get("tf"), "getTextExtent", {})), "undefined");
  EXPECT_EQ(Eval(Method(Get("tf"), "getTextExtent", {Lit("null")})), "undefined");
}

TEST_F(TextNativesTest, TextExtentMeasuresAFieldOfTheFormat) {
  // Device fonts: 10 pixels a character, ascent 9 and descent 3 pixels.
  host.port.Reply("GlyphAdvance", 10);
  // Metrics are answered in twips, 20 to a pixel: 180 is the ascent of 9 and 60 the descent of 3.
  host.port.Reply("FontMetrics.ascent", 180);
  host.port.Reply("FontMetrics.descent", 60);
  Let("tf", New("TextFormat", {Text("Arial"), Lit("12")}));
  Let("free", Method(Get("tf"), "getTextExtent", {Text("Hello there world")}));
  // The second argument fixes the field's width in pixels, which makes the text wrap.
  Let("wrapped", Method(Get("tf"), "getTextExtent", {Text("Hello there world"), Lit("30")}));
  const int width = std::stoi(Eval(Get("free.width")));
  const int height = std::stoi(Eval(Get("free.height")));
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);
  // A field sized to its text is 4 pixels larger each way, here 170 + 4 = 174, but a given width
  // is reported unchanged. The temporary strings behind c_str() live until this whole call ends.
  Expect({
      {"field width without a width", Get("free.textFieldWidth"), std::to_string(width + 4).c_str()},
      {"field height", Get("free.textFieldHeight"), std::to_string(height + 4).c_str()},
      {"field width given", Get("wrapped.textFieldWidth"), "30"},
  });
  EXPECT_GT(std::stoi(Eval(Get("wrapped.height"))), height) << "a narrow field wraps";
  EXPECT_LT(std::stoi(Eval(Get("wrapped.width"))), width);
  // 17 characters of 10 pixels each, blanks included.
  EXPECT_EQ(width, 170) << "17 characters";
  EXPECT_EQ(Eval(Get("free.ascent")), "9");
  EXPECT_EQ(Eval(Get("free.descent")), "3");
}

}  // namespace
}  // namespace plyx
