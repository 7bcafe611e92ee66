/*
 * Runs small scripts against text fields and style sheets in a started movie and compares the text
 * form of what they evaluate to. A fixture builds the level movie, and its helpers turn object
 * paths, arguments and values into assembler text, which Run executes for its effect and Eval for
 * its result. Fields are changed through their setters and methods and then read back through
 * script getters, so a check covers both directions. State lives in the player for the length of a
 * test: later steps build on the fields, variables and sheets that earlier ones left, so their
 * order matters. A derived fixture swaps in a movie whose timeline field is bound to a variable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using testsupport::New;
using authoring::SwfEditText;
using authoring::SwfPlace;
using authoring::SwfRect;
using authoring::SwfWriter;

// A level movie with a field "tl" placed by the timeline at depth 1; the
// tests create their own fields with createTextField.
class FieldNativesTest : public testsupport::EvalFixture {
 protected:
  // Builds the one-frame movie the tests run in. It supplies a field that no script made, to set
  // against the ones createTextField makes.
  std::vector<uint8_t> LevelMovie() override {
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
    SwfEditText field;
    field.id = 2;
    field.flags = 0x80;
    field.initialText = "timeline";
    w.DefineEditText(field);
    SwfPlace place;
    // Scripts see this depth shifted down by 16384: 1 - 16384 is the -16383 that getDepth is
    // expected to return for "tl". A depth given to createTextField reads back unshifted.
    place.depth = 1;
    place.character = 2;
    place.hasName = true;
    place.name = "tl";
    w.PlaceObject2(place).ShowFrame().End();
    return w.Finish();
  }
  // The arguments are pieces of assembler text, not plain values, so callers wrap them with Text,
  // Num, Lit or Get. The method's result stays on the stack after the call, and the added Pop
  // drops it.
  void Do(const std::string& object, const std::string& method, const std::vector<std::string>& args) {
    Run(Method(Get(object), method, args) + "Pop\n");
  }
  // Object, member name and value are pushed in the order SetMember takes them. The member name is
  // quoted here, while the value must already be code that pushes something.
  void Set(const std::string& object, const std::string& member, const std::string& value) {
    Run(Get(object) + "push \"" + member + "\"\n" + value + "SetMember\n");
  }
  // Adds quotes but escapes nothing, so a quote inside the text would end the literal early.
  static std::string Text(const std::string& text) { return Lit("\"" + text + "\""); }
  static std::string Num(int n) { return Lit(std::to_string(n)); }
  // A field "name" of the root at script depth 5, at (10, 20), 100 x 50.
  void Create(const std::string& name) {
    // The depth is fixed at 5, so a second Create in the same test replaces the field made by the
    // first.
    Do("_root", "createTextField", {Text(name), Num(5), Num(10), Num(20), Num(100), Num(50)});
  }
  struct Case {
    const char* what;
    // Code that leaves one value on the stack; Eval gives that value as text, so expected holds
    // "5" or "true" rather than a number or a boolean.
    std::string code;
    const char* expected;
  };
  void Expect(const std::vector<Case>& cases) {
    // The rows run in order on the same player, and a failed row does not stop the ones after it.
    // The label tells which row failed.
    for (const Case& c : cases) EXPECT_EQ(Eval(c.code), c.expected) << c.what;
  }
};

// Makes one field by script beside the timeline's, calls removeTextField on both, and checks that
// just the created one goes.
TEST_F(FieldNativesTest, CreatedFieldsLiveAtScriptDepthsAndOnlyTheyAreRemoved) {
  Create("f");
  Expect({
      {"depth", Method(Get("f"), "getDepth", {}), "5"},
      {"the field is a TextField", Get("f") + Get("TextField") + "InstanceOf\n", "true"},
      {"placed at x", Get("f._x"), "10"},
      {"placed at y", Get("f._y"), "20"},
      {"embedded fonts", Get("f.embedFonts"), "true"},
      {"not editable", Get("f.type"), "dynamic"},
      {"its listeners hold the field", Get("f._listeners.0") + Get("f") + "StrictEquals\n", "true"},
      {"the timeline field is a TextField too", Get("tl.text"), "timeline"},
      {"timeline depth", Method(Get("tl"), "getDepth", {}), "-16383"},
  });
  // This call is expected to do nothing: "tl" was placed by the timeline, and its text must still
  // read "timeline" below.
  Do("tl", "removeTextField", {});
  Do("f", "removeTextField", {});
  Expect({
      {"created field removed", Get("f") + "TypeOf\n", "undefined"},
      {"timeline field stays", Get("tl.text"), "timeline"},
  });
  // A second field at the same depth replaces the first.
  Create("g");
  // Both fields ask for depth 5, so making "h" takes "g" away and the name "g" becomes undefined.
  Create("h");
  EXPECT_EQ(Eval(Get("g") + "TypeOf\n"), "undefined");
  EXPECT_EQ(Eval(Method(Get("h"), "getDepth", {})), "5");
}

// Stores a value through each listed property and reads it back, which shows the conversion made
// on the way: case folding, fallback words, masks and null.
TEST_F(FieldNativesTest, AccessorsConvertWhatTheyStore) {
  Create("f");
  struct Store {
    const char* what;
    const char* property;
    std::string value;
    const char* expected;
  };
  // One field takes all the rows, so their order counts: "static" is refused and type still reads
  // the "input" of the row before. Colours lose their top byte: 0x7F123456 becomes 0x123456, which
  // is 1193046. That constant still fits an int, as Num needs.
  const std::vector<Store> stores = {
      {"autoSize true", "autoSize", Lit("true"), "left"},
      {"autoSize without case", "autoSize", Text("CENTER"), "center"},
      {"autoSize of another word", "autoSize", Text("middle"), "none"},
      {"autoSize false", "autoSize", Lit("false"), "none"},
      {"type without case", "type", Text("Input"), "input"},
      {"type of another word kept", "type", Text("static"), "input"},
      {"tabIndex", "tabIndex", Num(3), "3"},
      {"tabIndex null", "tabIndex", Lit("null"), "undefined"},
      {"maxChars", "maxChars", Num(7), "7"},
      {"maxChars 0", "maxChars", Num(0), "null"},
      {"borderColor", "borderColor", Num(1193046), "1193046"},
      {"backgroundColor keeps 24 bits", "backgroundColor", Num(0x7F123456), "1193046"},
      {"textColor", "textColor", Num(0xFF0000), "16711680"},
      {"selectable is the inverted flag", "selectable", Lit("false"), "false"},
      {"wordWrap", "wordWrap", Lit("true"), "true"},
      {"languageMode 1", "languageMode", Num(1), "1"},
      {"languageMode other values", "languageMode", Num(2), "0"},
      {"text", "text", Text("ab"), "ab"},
  };
  for (const Store& s : stores) {
    Set("f", s.property, s.value);
    EXPECT_EQ(Eval(Get(std::string("f.") + s.property)), s.expected) << s.what;
  }
  // These rows depend on the last store, the text "ab": it gives the length 2 and the single line.
  Expect({
      {"length", Get("f.length"), "2"},
      {"variable unbound", Get("f.variable"), "null"},
      {"one line", Get("f.lineCount"), "1"},
      {"scroll", Get("f.scroll"), "1"},
      {"accessors on the prototype, not the field",
       Method(Get("f"), "hasOwnProperty", {Text("text")}), "false"},
  });
  // A field object stops answering when called on something else.
  EXPECT_EQ(Eval(Get("TextField.prototype.text")), "undefined");
}

// Checks which characters the editing methods touch, where an index past the end lands, and which
// arguments are refused.
TEST_F(FieldNativesTest, TextEditsKeepTheirRanges) {
  Create("f");
  Set("f", "text", Text("hello world"));
  // The second number is an end index, not included: characters 0 to 4 are replaced and the blank
  // at 5 stays.
  Do("f", "replaceText", {Num(0), Num(5), Text("HELLO")});
  EXPECT_EQ(Eval(Get("f.text")), "HELLO world");
  // Here the second number is a count: six characters from index 5 take away " world". Read as an
  // end index it would remove just the blank.
  Do("f", "deleteText", {Num(5), Num(6)});
  EXPECT_EQ(Eval(Get("f.text")), "HELLO");
  // An index past the end is pulled back to it, so 99 appends to the five characters of "HELLO".
  Do("f", "insertText", {Num(99), Text("!")});
  Do("f", "insertText", {Num(0), Text(">")});
  EXPECT_EQ(Eval(Get("f.text")), ">HELLO!");
  // Refused arguments change nothing.
  Do("f", "replaceText", {Num(3), Num(1), Text("x")});
  Do("f", "deleteText", {Num(0), Num(0)});
  Do("f", "deleteText", {Num(7), Num(1)});
  EXPECT_EQ(Eval(Get("f.text")), ">HELLO!");
}

// A level movie whose timeline field "bf" is bound to the variable "v".
class BoundFieldNativesTest : public FieldNativesTest {
 protected:
  std::vector<uint8_t> LevelMovie() override {
    SwfWriter w("UEF", 8, SwfRect{}, 30 << 8, 1);
    SwfEditText field;
    field.id = 2;
    // The binding comes from the field's definition, so it exists before a test script runs. The
    // helpers of the base fixture still work on this movie.
    field.variable = "v";
    w.DefineEditText(field);
    SwfPlace place;
    place.depth = 1;
    place.character = 2;
    place.hasName = true;
    place.name = "bf";
    w.PlaceObject2(place).ShowFrame().End();
    return w.Finish();
  }
};

// Setting text writes the bound variable; setting htmlText does not.
TEST_F(BoundFieldNativesTest, TheTextSetterWritesTheBoundVariable) {
  Set("bf", "text", Text("plain"));
  EXPECT_EQ(Eval(Get("v")), "plain");
  // The markup changes the field but must not reach "v", which is why the next check still expects
  // the earlier "plain".
  Set("bf", "htmlText", Text("<b>bold</b>"));
  EXPECT_EQ(Eval(Get("v")), "plain");
  // A created field starts without a variable, so setting its text must leave "v" alone.
  Create("g");
  Set("g", "text", Text("unbound"));
  EXPECT_EQ(Eval(Get("v")), "plain");
}

// A script binds a created field to a variable and unbinds it with null.
TEST_F(FieldNativesTest, TheVariableSetterBindsTheField) {
  Create("f");
  Set("f", "text", Text("start"));
  // "w" does not exist yet, so binding creates it from the field's current text, "start".
  Set("f", "variable", Text("w"));
  Expect({
      {"the name", Get("f.variable"), "w"},
      {"a missing variable takes the field's text", Get("w"), "start"},
  });
  // The binding works both ways: this writes the variable and expects the field to show it, and
  // the text setter below writes back to the variable.
  Run("push \"w\"\npush \"shown\"\nSetVariable\n");
  EXPECT_EQ(Eval(Get("f.text")), "shown") << "the field shows the variable";
  Set("f", "text", Text("typed"));
  EXPECT_EQ(Eval(Get("w")), "typed");
  // Unbinding comes before the last text change, so "free" stays in the field and "w" keeps
  // "typed".
  Set("f", "variable", Lit("null"));
  Set("f", "text", Text("free"));
  Expect({{"unbound", Get("f.variable"), "null"}, {"the variable keeps its value", Get("w"), "typed"}});
}

// Line metrics, character positions and the character under a point
// agree: the point just inside a character's position finds it again.
TEST_F(FieldNativesTest, CharacterPositionsAndIndexesAgree) {
  // Fixed answers for the glyph advance and font metrics make the layout predictable. The ascent
  // and descent are in twips, 20 to a pixel, so 240 and 60 come back to the script as 12 and 3.
  host.port.Reply("GlyphAdvance", 8);
  host.port.Reply("FontMetrics.ascent", 240);
  host.port.Reply("FontMetrics.descent", 60);
  Create("f");
  // Created fields start with embedFonts true; turning it off makes the layout use the host's
  // answers set above.
  Set("f", "embedFonts", Lit("false"));
  Set("f", "multiline", Lit("true"));
  // The carriage return takes an index of its own: a, b and c are 0 to 2, the return is 3, d and e
  // are 4 and 5, and 6 is the end of the text.
  Set("f", "text", Text("abc\rde"));
  // stod throws when the text does not start with a number, so a result such as "undefined" fails
  // the test instead of passing as 0.
  auto num = [&](const std::string& code) { return std::stod(Eval(code)); };
  auto pos = [&](int i, const char* axis) {
    return num(Method(Get("f"), "getCharPos", {Num(i)}) + "push \"" + axis + "\"\nGetMember\n");
  };
  auto metric = [&](int line, const char* name) {
    return num(Method(Get("f"), "getLineMetrics", {Num(line)}) + "push \"" + name + "\"\nGetMember\n");
  };
  const double step = pos(1, "x") - pos(0, "x");
  EXPECT_GT(step, 0);
  EXPECT_EQ(pos(2, "x") - pos(1, "x"), step) << "one advance per character";
  EXPECT_EQ(pos(4, "x"), pos(0, "x")) << "the second line starts at the left";
  EXPECT_GT(pos(4, "y"), pos(0, "y"));
  // Index 99 is pulled back to 6, the position just after e.
  EXPECT_EQ(pos(99, "x"), pos(6, "x")) << "past the text: the end of the last line";
  // Index 3 is left out because it is the line break, not a visible character.
  for (int i : {0, 1, 2, 4, 5}) {
    // One pixel to the right and, below, one pixel up moves the point from the character's corner
    // into its cell. The cast drops fractions first.
    const std::string x = std::to_string(static_cast<int>(pos(i, "x")) + 1);
    const std::string y = std::to_string(static_cast<int>(pos(i, "y")) - 1);
    EXPECT_EQ(Eval(Method(Get("f"), "getCharIndex", {Lit(x), Lit(y)})), std::to_string(i)) << i;
  }
  EXPECT_EQ(metric(0, "x"), pos(0, "x"));
  EXPECT_EQ(metric(0, "ascent"), 12);
  EXPECT_EQ(metric(0, "descent"), 3);
  EXPECT_GT(metric(0, "width"), metric(1, "width")) << "three characters against two";
  // A line that does not exist still gives an object, with zeros in these members, so a script can
  // read them without a check.
  for (const char* name : {"ascent", "descent", "height", "leading", "width", "x"})
    EXPECT_EQ(metric(7, name), 0) << name << ": a line outside the text";
}

// Gives parts of a text different formats and reads them back for the whole, one character and a
// range, then repeats the calls with a style sheet attached.
TEST_F(FieldNativesTest, TextFormatsOfRanges) {
  Create("f");
  Set("f", "text", Text("abcd"));
  Run("push \"tf\"\n" + New("TextFormat", {Text("Arial"), Num(12)}) + "SetVariable\n");
  // Without indexes the format covers the whole text, so all four characters become Arial 12.
  Do("f", "setTextFormat", {Get("tf")});
  Set("tf", "size", Num(20));
  Set("tf", "bold", Lit("true"));
  // The end index is not included: c and d become bold at size 20 while a and b keep 12. The whole
  // text then has no common size and reports null, and the range 0 to 2 reads as not bold.
  Do("f", "setTextFormat", {Num(2), Num(4), Get("tf")});
  Expect({
      {"mixed sizes give null", Method(Get("f"), "getTextFormat", {}) + "push \"size\"\nGetMember\n", "null"},
      {"the common font stays", Method(Get("f"), "getTextFormat", {}) + "push \"font\"\nGetMember\n", "Arial"},
      {"one character", Method(Get("f"), "getTextFormat", {Num(3)}) + "push \"size\"\nGetMember\n", "20"},
      {"a range", Method(Get("f"), "getTextFormat", {Num(0), Num(2)}) + "push \"bold\"\nGetMember\n", "false"},
      {"the result is a TextFormat", Method(Get("f"), "getTextFormat", {}) + Get("TextFormat") + "InstanceOf\n",
       "true"},
      {"it has getTextExtent", Method(Get("f"), "getTextFormat", {}) + "push \"getTextExtent\"\nGetMember\nTypeOf\n",
       "function"},
      {"the format for new text untouched",
       Method(Get("f"), "getNewTextFormat", {}) + "push \"font\"\nGetMember\n", "Times New Roman"},
  });
  // Sets the format for text added later, which is kept apart from that of the existing
  // characters; the calls above left it at Times New Roman.
  Do("f", "setNewTextFormat", {Get("tf")});
  EXPECT_EQ(Eval(Method(Get("f"), "getNewTextFormat", {}) + "push \"size\"\nGetMember\n"), "20");
  // A style sheet freezes formats and replaceText.
  Set("f", "styleSheet", New("TextField.StyleSheet", {}));
  // Size 30 differs from the 12 and 20 already stored, so a call that got through the style sheet
  // would show in the checks below.
  Set("tf", "size", Num(30));
  Do("f", "setTextFormat", {Get("tf")});
  Do("f", "setNewTextFormat", {Get("tf")});
  Do("f", "replaceText", {Num(0), Num(1), Text("z")});
  Expect({
      {"setTextFormat ignored", Method(Get("f"), "getTextFormat", {Num(0)}) + "push \"size\"\nGetMember\n", "12"},
      {"setNewTextFormat ignored", Method(Get("f"), "getNewTextFormat", {}) + "push \"size\"\nGetMember\n", "20"},
      {"replaceText ignored", Get("f.text"), "abcd"},
  });
}

// The style sheet's script methods: styles are kept as copies, turned into
// text formats that fields showing the sheet read, merged from CSS text,
// and removed one by one or all at once.
TEST_F(FieldNativesTest, StyleSheetMethodsKeepStylesAndRestyleTheirFields) {
  Run("push \"ss\"\n" + New("TextField.StyleSheet", {}) + "SetVariable\n");
  // InitObject takes the pair count from the top of the stack, here 4, and then that many names
  // and values.
  Run("push \"h\"\n" + Lit("\"color\"") + Lit("\"#ff0000\"") + Lit("\"fontSize\"") + Lit("\"18px\"") +
      Lit("\"fontWeight\"") + Lit("\"bold\"") + Lit("\"fontFamily\"") + Lit("\"Arial, serif\"") + Lit("4") +
      "InitObject\nSetVariable\n");
  Do("ss", "setStyle", {Text("h1"), Get("h")});
  Set("h", "color", Text("#00ff00"));  // the sheet keeps its own copy
  // This is code, not a stored result: wherever it is used, getStyle runs again and shows the
  // sheet as it is at that moment.
  const std::string h1 = Method(Get("ss"), "getStyle", {Text("h1")});
  // Reads the text format the sheet derived from the style, a separate object from the style that
  // getStyle copies out.
  const std::string format = Get("ss._styles.h1");
  // Expected values after parsing: "#ff0000" is 0xFF0000, or 16711680, and "18px" is 18. The font
  // list loses its blank and the generic "serif" becomes "_serif".
  Expect({
      {"the style as given", h1 + "push \"color\"\nGetMember\n", "#ff0000"},
      {"a copy each time", h1 + Method(Get("ss"), "getStyle", {Text("h1")}) + "Equals2\n", "false"},
      {"one name", Method(Method(Get("ss"), "getStyleNames", {}), "join", {}), "h1"},
      {"a text format", format + Get("TextFormat") + "InstanceOf\n", "true"},
      {"colour parsed", format + "push \"color\"\nGetMember\n", "16711680"},
      {"size parsed", format + "push \"size\"\nGetMember\n", "18"},
      {"bold", format + "push \"bold\"\nGetMember\n", "true"},
      {"italic unset", format + "push \"italic\"\nGetMember\n", "null"},
      {"font list mapped", format + "push \"font\"\nGetMember\n", "Arial,_serif"},
      {"unknown style", Method(Get("ss"), "getStyle", {Text("h9")}), "null"},
  });

  // transform maps each CSS property a format has and ignores what does
  // not parse.
  Run("push \"css\"\n" + Lit("\"textAlign\"") + Lit("\"center\"") + Lit("\"marginLeft\"") + Lit("\"5px\"") +
      Lit("\"textDecoration\"") + Lit("\"underline\"") + Lit("\"fontStyle\"") + Lit("\"italic\"") +
      Lit("\"color\"") + Lit("\"red\"") + Lit("\"letterSpacing\"") + Lit("\"2px\"") + Lit("6") +
      "InitObject\nSetVariable\n");
  // Each use converts "css" afresh. One bad value does not spoil the rest: "red" leaves the colour
  // null while the other properties are still set.
  const std::string t = Method(Get("ss"), "transform", {Get("css")});
  Expect({
      {"align", t + "push \"align\"\nGetMember\n", "center"},
      {"margin", t + "push \"leftMargin\"\nGetMember\n", "5"},
      {"underline", t + "push \"underline\"\nGetMember\n", "true"},
      {"italic", t + "push \"italic\"\nGetMember\n", "true"},
      {"a colour without '#' is no colour", t + "push \"color\"\nGetMember\n", "null"},
      {"letter spacing", t + "push \"letterSpacing\"\nGetMember\n", "2"},
      {"no style, no format", Method(Get("ss"), "transform", {Lit("null")}), "null"},
  });

  // A field showing the sheet takes its styles, and is restyled when they
  // change.
  Create("f");
  // The sheet is attached before the markup is set, so the h1 style already applies when the text
  // goes in.
  Set("f", "styleSheet", Get("ss"));
  Set("f", "htmlText", Text("<h1>a</h1><p>b</p>"));
  // Index 0 is the a inside h1, and index 1 below is the b inside p. Both strings are evaluated
  // again after the sheet changes, without setting the text again, to show that the field follows.
  const std::string colorOfA = Method(Get("f"), "getTextFormat", {Num(0)}) + "push \"color\"\nGetMember\n";
  const std::string colorOfB = Method(Get("f"), "getTextFormat", {Num(1)}) + "push \"color\"\nGetMember\n";
  EXPECT_EQ(Eval(colorOfA), "16711680");
  // The sheet has no p style until this call, so the blue read below, 0x0000ff or 255, can come
  // from nowhere else.
  EXPECT_EQ(Eval(Method(Get("ss"), "parseCSS", {Text("p { color: #0000ff; } .x, h2 { font-size: 9; }")})), "true");
  EXPECT_EQ(Eval(colorOfB), "255") << "parseCSS restyles the field";
  // The colon is missing, so parsing fails and returns false; the count of four names below shows
  // the sheet was left as it was.
  EXPECT_EQ(Eval(Method(Get("ss"), "parseCSS", {Text("p { color #0000ff }")})), "false");
  EXPECT_EQ(Eval(Method(Get("ss"), "getStyleNames", {}) + "push \"length\"\nGetMember\n"), "4")
      << "h1, p, .x and h2: merged, and nothing from a text that does not parse";
  // Null in place of a style removes the name, its style and its text format.
  Do("ss", "setStyle", {Text("h1"), Lit("null")});
  EXPECT_EQ(Eval(Method(Get("ss"), "getStyle", {Text("h1")})), "null");
  EXPECT_EQ(Eval(format), "undefined") << "its format goes too";
  // Checks just that the red is gone, without fixing which colour takes its place.
  EXPECT_NE(Eval(colorOfA), "16711680") << "setStyle restyles the field";
  Do("ss", "clear", {});
  EXPECT_EQ(Eval(Method(Method(Get("ss"), "getStyleNames", {}), "join", {})), "");

  // Loaded CSS arrives through onData and reports through onLoad.
  Run(Get("ss") + "push \"onLoad\"\nfunction \"\" ok_end \"ok\"\n  push \"_root\"\n  GetVariable\n  push \"loaded\"\n"
                  "  push \"ok\"\n  GetVariable\n  SetMember\nok_end:\nSetMember\n");
  // Calls onData by hand in place of a finished load: the text is parsed into the sheet and onLoad
  // gets true. The colour #000001 reads back as 1.
  Do("ss", "onData", {Text("h3 { color: #000001 }")});  // the value keeps its trailing blank
  EXPECT_EQ(Eval(Get("_root.loaded")), "true");
  EXPECT_EQ(Eval(Get("ss._styles.h3.color")), "1");
  // Undefined stands for a load that brought no text, so onLoad gets false and overwrites the true
  // left by the call before.
  Do("ss", "onData", {Lit("undefined")});
  EXPECT_EQ(Eval(Get("_root.loaded")), "false");
  // Just the returned value is checked; no style from the named file is expected.
  EXPECT_EQ(Eval(Method(Get("ss"), "load", {Text("styles.css")})), "true") << "loads as LoadVars does";
}

}  // namespace
}  // namespace plyx
