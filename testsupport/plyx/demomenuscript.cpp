#include "testsupport/plyx/demomenuscript.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/plyx/avmexpr.h"
#include "testsupport/plyx/demomenu.h"

namespace plyx::testsupport {

namespace {

using L = DemoMenuUses;

std::string Num(int64_t v) { return Lit(std::to_string(v)); }
std::string Text(const std::string& s) { return Lit("\"" + s + "\""); }
std::string Let(const std::string& name, const std::string& value) { return Text(name) + value + "SetVariable\n"; }
std::string SetMember(const std::string& object, const std::string& name, const std::string& value) {
  return object + Text(name) + value + "SetMember\n";
}
std::string Report(const std::string& name, const std::string& value) { return SetMember(Get("_root"), name, value); }
std::string Member(const std::string& object, const std::string& name) { return object + Text(name) + "GetMember\n"; }

// A filled box from the clip's origin through the drawing API, outlined
// when a line width is given.
std::string DrawBox(const std::string& clip, int32_t width, int32_t height, uint32_t fill, int32_t lineWidth = -1,
                    uint32_t line = 0) {
  std::string code;
  if (lineWidth >= 0) code += Call(clip, "lineStyle", {Num(lineWidth), Num(line), Num(100)});
  code += Call(clip, "beginFill", {Num(fill), Num(100)});
  code += Call(clip, "moveTo", {Num(0), Num(0)});
  code += Call(clip, "lineTo", {Num(width), Num(0)});
  code += Call(clip, "lineTo", {Num(width), Num(height)});
  code += Call(clip, "lineTo", {Num(0), Num(height)});
  code += Call(clip, "lineTo", {Num(0), Num(0)});
  code += Call(clip, "endFill", {});
  return code;
}

// An object of name/value pairs.
std::string Obj(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string code;
  for (const auto& [name, value] : members) code += Text(name) + value;
  return code + Num(static_cast<int64_t>(members.size())) + "InitObject\n";
}
// A function literal with its parameters and body.
std::string Fn(const std::vector<std::string>& params, const std::string& body) {
  static int made = 0;
  const std::string end = "literalEnd" + std::to_string(made++);
  std::string code = "function \"\" " + end;
  for (const std::string& p : params) code += " \"" + p + "\"";
  return code + "\n" + body + end + ":\n";
}
std::string Rect(int32_t x, int32_t y, int32_t w, int32_t h) {
  return New("flash.geom.Rectangle", {Num(x), Num(y), Num(w), Num(h)});
}
std::string Point(int32_t x, int32_t y) { return New("flash.geom.Point", {Num(x), Num(y)}); }

// A clip of the root at a depth and a place.
std::string Clip(const std::string& name, int32_t depth, int32_t x, int32_t y) {
  return Call(Get("this"), "createEmptyMovieClip", {Text(name), Num(depth)}) + SetMember(Get(name), "_x", Num(x)) +
         SetMember(Get(name), "_y", Num(y));
}

}  // namespace

std::string DemoMenuUsesScript() {
  std::string script;
  script += Let("sheet", New("TextField.StyleSheet", {}));
  script += Report("usesCss", Method(Get("sheet"), "parseCSS", {Text(".hi { color: #00ff00; }")}) + "ToNumber\n");
  script += Method(Get("this"), "createTextField", {Text("info"), Num(10), Num(0), Num(0), Num(200), Num(40)}) + "Pop\n";
  script += SetMember(Get("info"), "_visible", Lit("false"));
  script += SetMember(Get("info"), "html", Lit("true"));
  script += SetMember(Get("info"), "styleSheet", Get("sheet"));
  script += SetMember(Get("info"), "htmlText", Text("<p class='hi'>PLAY ON</p>"));
  script += Report("usesHtmlLength", Get("info.text.length"));
  script += Report("usesHtmlColour", Method(Get("info"), "getTextFormat", {Num(0), Num(1)}) + Text("color") + "GetMember\n");
  script += Let("doc", New("XML", {Text("<menu><item id='7'>PLAY</item><item id='9'>QUIT</item></menu>")}));
  script += Report("usesXmlItems", Get("doc.firstChild.childNodes.length"));
  script += Report("usesXmlId", Get("doc.firstChild.lastChild.attributes.id") + "ToNumber\n");
  script += Let("bitmap", New("flash.display.BitmapData",
                              {Num(L::kBitmapSize), Num(L::kBitmapSize), Lit("false"), Num(L::kFill)}));
  script += Method(Get("bitmap"), "setPixel", {Num(L::kRedX), Num(L::kRedY), Num(L::kRed)}) + "Pop\n";
  script += Report("usesPixel", Method(Get("bitmap"), "getPixel", {Num(L::kRedX), Num(L::kRedY)}));
  script += Report("usesCorner", Method(Get("bitmap"), "getPixel", {Num(0), Num(0)}));
  script += Method(Get("this"), "createEmptyMovieClip", {Text("picture"), Num(20)}) + "Pop\n";
  script += SetMember(Get("picture"), "_x", Num(L::kBitmapX));
  script += SetMember(Get("picture"), "_y", Num(L::kBitmapY));
  script += SetMember(Get("picture"), "_xscale", Num(100 * L::kBitmapScale));
  script += SetMember(Get("picture"), "_yscale", Num(100 * L::kBitmapScale));
  script += Method(Get("picture"), "attachBitmap", {Get("bitmap"), Num(1)}) + "Pop\n";
  // A second movie from the data folder, loaded into a clip of its own.
  script += Method(Get("this"), "createEmptyMovieClip", {Text("badge"), Num(21)}) + "Pop\n";
  script += SetMember(Get("badge"), "_x", Num(DemoBadge::kX));
  script += SetMember(Get("badge"), "_y", Num(DemoBadge::kY));
  script += Method(Get("badge"), "loadMovie", {Text(DemoBadge::kFileName)}) + "Pop\n";
  script += Report("usesDone", Num(1));
  return script;
}

}  // namespace plyx::testsupport

namespace plyx::testsupport {

std::string DemoMenuButtonScript() {
  using B = DemoMenuButton;
  const std::string label = Get("finish.labelPath");
  std::string script = Clip("finish", 22, B::kX, B::kY);
  script += DrawBox(Get("finish"), B::kWidth, B::kHeight, B::kFill, 2, B::kOutline);
  // The label as a framework makes it: tiny first, then its text, its
  // font and its size.
  script += Call(Get("finish"), "createTextField", {Text("labelPath"), Num(1), Num(0), Num(0), Num(5), Num(5)});
  script += SetMember(label, "text", Text(B::kLabel));
  script += Let("labelFormat", New("TextFormat", {}));
  script += SetMember(Get("labelFormat"), "font", Text("MorvanBlock"));
  script += SetMember(Get("labelFormat"), "size", Num(B::kLabelSize));
  script += SetMember(Get("labelFormat"), "color", Num(B::kLabelColour));
  script += Call(label, "setTextFormat", {Get("labelFormat")});
  script += SetMember(label, "autoSize", Text("left"));
  // Centred in the box by its size.
  script += SetMember(label, "_x",
                      Method(Get("Math"), "round",
                             {Num(B::kWidth) + Get("finish.labelPath._width") + "Subtract\n" + Num(2) + "Divide\n"}));
  script += SetMember(label, "_y",
                      Method(Get("Math"), "round",
                             {Num(B::kHeight) + Get("finish.labelPath._height") + "Subtract\n" + Num(2) + "Divide\n"}));
  return script;
}

std::string DemoMenuClassesScript() {
  using C = DemoMenuClasses;
  std::string script;
  // Two white boxes, one tinted through its transform, one coloured by a
  // Color object.
  script += Clip("tinted", 23, C::kTintX, C::kBoxY) + DrawBox(Get("tinted"), C::kBoxWidth, C::kBoxHeight, 0xFFFFFF);
  script += Let("tint", New("flash.geom.ColorTransform", {}));
  script += SetMember(Get("tint"), "rgb", Num(C::kTint));
  script += Let("tintedTransform", Get("tinted.transform"));
  script += SetMember(Get("tintedTransform"), "colorTransform", Get("tint"));
  script += SetMember(Get("tinted"), "transform", Get("tintedTransform"));
  script += Clip("coloured", 24, C::kColourX, C::kBoxY) +
            DrawBox(Get("coloured"), C::kBoxWidth, C::kBoxHeight, 0xFFFFFF);
  script += Let("colour", New("Color", {Get("coloured")}));
  script += Call(Get("colour"), "setRGB", {Num(C::kColour)});

  // What the checks work on.
  script += Let("matrix", New("flash.geom.Matrix", {}));
  script += Call(Get("matrix"), "scale", {Num(2), Num(3)});
  script += Call(Get("matrix"), "translate", {Num(10), Num(20)});
  script += Let("moved", Method(Get("matrix"), "transformPoint", {New("flash.geom.Point", {Num(1), Num(1)})}));
  script += Let("vars", New("LoadVars", {}));
  script += Call(Get("vars"), "decode", {Text("a=1&b=two")});
  // An 8 x 8 black bitmap: its left half filled red, the black right half
  // flood-filled blue, then cloned, and the clone's right half copied
  // into a third bitmap.
  script += Let("halves", New("flash.display.BitmapData", {Num(8), Num(8), Lit("false"), Num(0)}));
  script += Call(Get("halves"), "fillRect",
                 {New("flash.geom.Rectangle", {Num(0), Num(0), Num(4), Num(8)}), Num(0xFF0000)});
  script += Call(Get("halves"), "floodFill", {Num(6), Num(6), Num(0x0000FF)});
  script += Let("twin", Method(Get("halves"), "clone", {}));
  script += Let("copied", New("flash.display.BitmapData", {Num(8), Num(8), Lit("false"), Num(0)}));
  script += Call(Get("copied"), "copyPixels",
                 {Get("twin"), New("flash.geom.Rectangle", {Num(4), Num(0), Num(4), Num(8)}),
                  New("flash.geom.Point", {Num(0), Num(0)})});
  script += Let("corner", Lit("\"x\"") + Num(5) + Lit("\"y\"") + Num(5) + Num(2) + "InitObject\n");
  script += Call(Get("finish"), "localToGlobal", {Get("corner")});

  // Text-field listeners of the host's TextFieldManagerPrivate on a clip
  // holding a hidden field: one told of text changes, one of formats.
  script += Clip("listened", 26, 0, 0);
  script += Call(Get("listened"), "createTextField", {Text("probe"), Num(1), Num(0), Num(0), Num(100), Num(20)});
  script += SetMember(Get("listened.probe"), "_visible", Lit("false"));
  script += Let("fieldManager", New("TextFieldManagerPrivate", {}));
  script += Call(Get("fieldManager"), "setCallback",
                 {Num(1), Get("listened"), Lit("false"),
                  Fn({"field", "embedded"}, Report("textReport", Get("field._name")))});
  script += Call(Get("fieldManager"), "setCallback",
                 {Num(2), Get("listened"), Lit("false"),
                  Fn({"field", "embedded"},
                     Report("formatReport", Get("field._name") + Text(",") + "Add2\n" + Get("embedded") + "Add2\n"))});
  script += SetMember(Get("listened.probe"), "text", Text("probe text"));
  script += Call(Get("listened.probe"), "setTextFormat", {Get("labelFormat")});
  script += Call(Get("listened.probe"), "replaceText", {Num(0), Num(5), Text("PROBE")});
  // A watched property, an XML tree built node by node, objects sorted by
  // a member, a date past the end of its month.
  script += Let("watched", New("Object", {}));
  script += Call(Get("watched"), "watch",
                 {Text("v"), Fn({"name", "before", "after"}, Get("after") + Num(2) + "Multiply\nReturn\n")});
  script += SetMember(Get("watched"), "v", Num(5));
  script += Let("built", New("XML", {}));
  script += Let("node", Method(Get("built"), "createElement", {Text("item")}));
  script += SetMember(Get("node.attributes"), "k", Text("v"));
  script += Call(Get("built"), "appendChild", {Get("node")});
  script += Let("ranked", New("Array", {Obj({{"n", Num(2)}}), Obj({{"n", Num(1)}})}));
  script += Call(Get("ranked"), "sortOn", {Text("n")});
  script += Let("day", New("Date", {Num(2000), Num(0), Num(31)}));
  script += Call(Get("day"), "setMonth", {Num(1)});
  // Clips: a hidden twin of the coloured box, the tinted box moved to
  // another depth, a point taken into the coloured box.
  script += Call(Get("coloured"), "duplicateMovieClip", {Text("colouredTwin"), Num(27)});
  script += SetMember(Get("colouredTwin"), "_visible", Lit("false"));
  script += Call(Get("tinted"), "swapDepths", {Num(30)});
  script += Let("inside", Obj({{"x", Num(C::kColourX + 5)}, {"y", Num(C::kBoxY + 5)}}));
  script += Call(Get("coloured"), "globalToLocal", {Get("inside")});
  // Bitmaps: the button drawn into one; a black one turned blue by a
  // colour transform, then merged into a copy of `twin` with all its
  // channels but red; a pixel set with an alpha the opaque bitmap drops.
  script += Let("snapshot", New("flash.display.BitmapData", {Num(40), Num(40), Lit("false"), Num(0)}));
  script += Call(Get("snapshot"), "draw", {Get("finish")});
  script += Let("marked", New("flash.display.BitmapData", {Num(8), Num(8), Lit("false"), Num(0)}));
  script += Call(Get("marked"), "colorTransform",
                 {Rect(0, 0, 8, 8),
                  New("flash.geom.ColorTransform", {Num(1), Num(0), Num(1), Num(1), Num(0), Num(0), Num(255), Num(0)})});
  script += Let("mixed", Method(Get("twin"), "clone", {}));
  script += Call(Get("mixed"), "merge",
                 {Get("marked"), Rect(0, 0, 8, 8), Point(0, 0), Num(0), Num(256), Num(256), Num(256)});
  script += Call(Get("marked"), "setPixel32", {Num(0), Num(0), Num(0x12345678)});
  // A radial gradient disc drawn with curves (demomenuscript.h: `orb`).
  script += Clip("orb", 28, C::kOrbX, C::kOrbY);
  script += Call(Get("orb"), "beginGradientFill",
                 {Text("radial"), New("Array", {Num(0xFFFFFF), Num(C::kOrbRim)}), New("Array", {Num(100), Num(100)}),
                  New("Array", {Num(0), Num(255)}),
                  Obj({{"matrixType", Text("box")},
                       {"x", Num(-C::kOrbRadius)},
                       {"y", Num(-C::kOrbRadius)},
                       {"w", Num(2 * C::kOrbRadius)},
                       {"h", Num(2 * C::kOrbRadius)},
                       {"r", Num(0)}})});
  {
    const double r = C::kOrbRadius, control = r / std::cos(M_PI / 8);
    script += Call(Get("orb"), "moveTo", {Num(C::kOrbRadius), Num(0)});
    for (int k = 1; k <= 8; ++k) {
      const double mid = (k - 0.5) * M_PI / 4, end = k * M_PI / 4;
      script += Call(Get("orb"), "curveTo",
                     {Lit(std::to_string(control * std::cos(mid))), Lit(std::to_string(control * std::sin(mid))),
                      Lit(std::to_string(r * std::cos(end))), Lit(std::to_string(r * std::sin(end)))});
    }
    script += Call(Get("orb"), "endFill", {});
  }

  // XML written back as text, copied, grown at its head, and a document
  // with a namespace.
  script += Let("docCopy", Method(Get("doc"), "cloneNode", {Lit("true")}));
  script += Call(Get("docCopy"), "insertBefore",
                 {Method(Get("doc"), "createElement", {Text("head")}), Get("docCopy.firstChild")});
  script += Let("spaced", New("XML", {Text("<m:root xmlns:m='urn:m'><m:a/></m:root>")}));
  // Fields of the menu's font in the panel's left, under the button:
  // HTML text read back into a second field, words wrapped into lines
  // and scrolled, a line wider than its field scrolled sideways, and the
  // wrapped field given the focus.
  script += Clip("texts", 31, C::kTextsX, C::kTextsY);
  script += Call(Get("texts"), "createTextField", {Text("styled"), Num(1), Num(0), Num(0), Num(90), Num(20)});
  script += Call(Get("texts"), "createTextField", {Text("restyled"), Num(2), Num(0), Num(0), Num(90), Num(20)});
  for (const char* f : {"styled", "restyled"}) {
    script += SetMember(Get(std::string("texts.") + f), "html", Lit("true"));
    script += SetMember(Get(std::string("texts.") + f), "_visible", Lit("false"));
  }
  script += SetMember(Get("texts.styled"), "htmlText",
                      Text("<p align='center'><font color='#FF0000'>PLAY</font><b>QUIT</b></p>"
                           "<textformat tabstops='[10,20]'>A\tV</textformat>"));
  script += SetMember(Get("texts.restyled"), "htmlText", Get("texts.styled.htmlText"));
  script += Call(Get("texts"), "createTextField", {Text("wrapped"), Num(3), Num(0), Num(0), Num(90), Num(40)});
  script += Call(Get("texts"), "createTextField", {Text("wide"), Num(4), Num(0), Num(50), Num(50), Num(20)});
  for (const char* f : {"wrapped", "wide"}) {
    const std::string field = Get(std::string("texts.") + f);
    script += Call(field, "setNewTextFormat", {Get("labelFormat")});
    script += SetMember(field, "textColor", Num(C::kTextsColour));
  }
  script += SetMember(Get("texts.wrapped"), "multiline", Lit("true"));
  script += SetMember(Get("texts.wrapped"), "wordWrap", Lit("true"));
  script += SetMember(Get("texts.wrapped"), "text", Text("PLAY QUIT MORVAN FINISHED"));
  script += Let("wrappedBottom", Get("texts.wrapped.bottomScroll"));
  script += SetMember(Get("texts.wrapped"), "scroll", Num(2));
  script += SetMember(Get("texts.wide"), "text", Text("PLAY QUIT MORVAN"));
  script += SetMember(Get("texts.wide"), "hscroll", Num(30));
  script += SetMember(Get("texts.wrapped"), "type", Text("input"));
  script += Let("focused", Method(Get("Selection"), "setFocus", {Get("texts.wrapped")}));
  // Bitmaps with an alpha channel: one opaque green pixel in a clear
  // bitmap, hit only there and drawn over an opaque blue one; a bitmap
  // disposed of.
  script += Let("clear", New("flash.display.BitmapData", {Num(4), Num(4), Lit("true"), Num(0)}));
  script += Call(Get("clear"), "setPixel32", {Num(1), Num(1), Num(0xFF00FF00)});
  script += Let("under", New("flash.display.BitmapData", {Num(4), Num(4), Lit("false"), Num(0x0000FF)}));
  script += Call(Get("under"), "draw", {Get("clear")});
  script += Let("gone", New("flash.display.BitmapData", {Num(4), Num(4), Lit("false"), Num(0)}));
  script += Call(Get("gone"), "dispose", {});

  using B = DemoMenuButton;
  const std::vector<std::pair<std::string, std::string>> checks = {
      // Date: 29 February 2024 was a Thursday; the first of January 2000
      // in milliseconds since 1970.
      {Method(New("Date", {Num(2024), Num(1), Num(29), Num(12), Num(30)}), "getDay", {}), Num(4)},
      {Method(Get("Date"), "UTC", {Num(2000), Num(0), Num(1)}), Lit("946684800000")},
      // Math.
      {Method(Get("Math"), "round", {Method(Get("Math"), "sqrt", {Num(2)}) + Num(1000) + "Multiply\n"}), Num(1414)},
      {Method(Get("Math"), "floor", {Method(Get("Math"), "atan2", {Num(1), Num(1)}) + Num(4000) + "Multiply\n"}),
       Num(3141)},
      {Method(Get("Math"), "pow", {Num(2), Num(10)}), Num(1024)},
      // String.
      {Method(Method(Method(Text("Morvan"), "toUpperCase", {}), "split", {Text("R")}), "join", {Text("-")}),
       Text("MO-VAN")},
      {Method(Text("player"), "substr", {Num(1), Num(3)}), Text("lay")},
      {Method(Get("String"), "fromCharCode", {Num(77), Num(79)}), Text("MO")},
      // Array and Number.
      {Method(Method(New("Array", {Num(5), Num(3), Num(9), Num(1)}), "sort", {Num(16)}), "join", {Text(",")}),
       Text("1,3,5,9")},
      {Method(Method(New("Array", {Num(1), Num(2), Num(3), Num(4)}), "splice", {Num(1), Num(2)}), "join", {Text("")}),
       Text("23")},
      {Method(Num(255), "toString", {Num(16)}), Text("ff")},
      {CallFn("parseInt", {Text("7f"), Num(16)}), Num(127)},
      // flash.geom.
      {Method(Get("flash.geom.Point"), "distance",
              {New("flash.geom.Point", {Num(0), Num(0)}), New("flash.geom.Point", {Num(3), Num(4)})}),
       Num(5)},
      {Get("moved.x") + Num(100) + "Multiply\n" + Get("moved.y") + "Add2\n", Num(1223)},
      {Member(Method(New("flash.geom.Rectangle", {Num(0), Num(0), Num(10), Num(10)}), "union",
                     {New("flash.geom.Rectangle", {Num(5), Num(5), Num(10), Num(10)})}),
              "width"),
       Num(15)},
      {Get("tinted.transform.colorTransform.rgb"), Num(C::kTint)},
      // Color and LoadVars.
      {Method(Get("colour"), "getRGB", {}), Num(C::kColour)},
      {Get("vars.b"), Text("two")},
      // BitmapData.
      {Method(Get("twin"), "getPixel", {Num(6), Num(6)}), Num(0x0000FF)},
      {Method(Get("copied"), "getPixel", {Num(0), Num(0)}), Num(0x0000FF)},
      {Member(Method(Get("twin"), "getColorBoundsRect", {Num(0xFFFFFF), Num(0xFF0000), Lit("true")}), "width"),
       Num(4)},
      // The button: a point of its box maps to the stage, where the box's
      // drawing is hit; its label is as wide as its text.
      {Get("corner.x"), Num(B::kX + 5)},
      {Method(Get("finish"), "hitTest",
              {Get("corner.x") + Num(50) + "Add2\n", Get("corner.y") + Num(5) + "Add2\n", Lit("true")}),
       Lit("true")},
      {Method(Get("Math"), "floor", {Get("finish.labelPath._width")}),
       Get("finish.labelPath.textWidth") + Num(4) + "Add2\n"},
      // The host's text-field listeners, and what the field's methods did.
      {Get("textReport"), Text("probe")},
      {Get("formatReport"), Text("probe,false")},
      {Get("listened.probe.text"), Text("PROBE text")},
      {Member(Method(Get("labelFormat"), "getTextExtent", {Text("PLAY")}), "width"), Num(38)},
      // Objects, functions, XML, arrays, strings, dates, numbers.
      {Get("watched.v"), Num(10)},
      {Method(Get("Math.max"), "apply", {Lit("null"), New("Array", {Num(3), Num(9), Num(4)})}), Num(9)},
      {Get("built.firstChild.nodeName"), Text("item")},
      {Get("built.firstChild.attributes.k"), Text("v")},
      {Get("ranked.0.n"), Num(1)},
      {Method(Text("MORVAN"), "slice", {Lit("-3")}), Text("VAN")},
      {Method(Get("day"), "getMonth", {}), Num(1)},
      {Method(Get("day"), "getDate", {}), Num(29)},
      {Method(Get("Math"), "ceil", {Lit("-1.5")}), Lit("-1")},
      {CallFn("Number", {Text("0x1F")}), Num(31)},
      // Clips.
      {Get("colouredTwin._x"), Num(C::kColourX)},
      {Method(Get("tinted"), "getDepth", {}), Num(30)},
      {Member(Method(Get("coloured"), "getBounds", {Get("_root")}), "xMin"), Num(C::kColourX)},
      {Get("inside.x"), Num(5)},
      {Member(Method(Get("_root"), "getInstanceAtDepth", {Num(22)}), "_name"), Text("finish")},
      // Bitmaps.
      {Method(Get("snapshot"), "getPixel", {Num(20), Num(20)}), Num(B::kFill)},
      {Method(Get("marked"), "getPixel", {Num(6), Num(6)}), Num(0x0000FF)},
      {Method(Get("mixed"), "getPixel", {Num(1), Num(1)}), Num(0xFF00FF)},
      {Method(Get("mixed"), "getPixel", {Num(6), Num(6)}), Num(0x0000FF)},
      {Method(Get("marked"), "getPixel32", {Num(0), Num(0)}) + Num(24) + "BitURShift\n", Num(0xFF)},
      {Method(Get("marked"), "getPixel", {Num(0), Num(0)}), Num(0x345678)},
      {Method(Get("halves"), "hitTest", {Point(0, 0), Num(255), Point(1, 1)}), Lit("true")},
      // The disc's curved edge: its centre is hit, a corner of its box not.
      {Method(Get("orb"), "hitTest", {Num(C::kOrbX), Num(C::kOrbY), Lit("true")}), Lit("true")},
      {Method(Get("orb"), "hitTest",
              {Num(C::kOrbX + C::kOrbRadius - 3), Num(C::kOrbY + C::kOrbRadius - 3), Lit("true")}),
       Lit("false")},
      // XML.
      {Method(Get("doc"), "toString", {}),
       Text("<menu><item id=\\\"7\\\">PLAY</item><item id=\\\"9\\\">QUIT</item></menu>")},
      {Get("docCopy.firstChild.nodeName"), Text("head")},
      {Get("docCopy.lastChild.lastChild.firstChild.nodeValue"), Text("QUIT")},
      {Get("doc.firstChild.firstChild.nodeName"), Text("item")},
      {Method(Get("spaced.firstChild.firstChild"), "getNamespaceForPrefix", {Text("m")}), Text("urn:m")},
      {Method(Get("spaced.firstChild.firstChild"), "getPrefixForNamespace", {Text("urn:m")}), Text("m")},
      // HTML text: its colour and tab stops, and the colour again after
      // the text went through htmlText into another field.
      {Method(Get("texts.styled"), "getTextFormat", {Num(0)}) + Text("color") + "GetMember\n", Num(0xFF0000)},
      {Method(Get("texts.styled"), "getTextFormat", {Num(9)}) + Text("tabStops") + "GetMember\n" + Text("length") +
           "GetMember\n",
       Num(2)},
      {Method(Get("texts.restyled"), "getTextFormat", {Num(0)}) + Text("color") + "GetMember\n", Num(0xFF0000)},
      {Method(Get("texts.restyled"), "getTextFormat", {Num(5)}) + Text("bold") + "GetMember\n", Lit("true")},
      // Wrapping: four lines of 16 pixels in a text area 86 wide and 36
      // high, two of them visible.
      {Get("texts.wrapped.lineCount"), Num(4)},
      {Get("texts.wrapped.maxscroll"), Num(3)},
      {Get("wrappedBottom"), Num(2)},
      {Get("texts.wrapped.scroll"), Num(2)},
      // Sixteen letters of 192 twips in an area of 920: 2152 twips more.
      {Get("texts.wide.maxhscroll"), Num(107)},
      {Get("texts.wide.hscroll"), Num(30)},
      {Get("focused"), Lit("true")},
      {Method(Get("Selection"), "getFocus", {}), Text("_level0.texts.wrapped")},
      // Bitmaps with alpha.
      {Method(Get("clear"), "hitTest", {Point(0, 0), Num(255), Point(1, 1)}), Lit("true")},
      {Method(Get("clear"), "hitTest", {Point(0, 0), Num(255), Point(2, 2)}), Lit("false")},
      {Method(Get("under"), "getPixel", {Num(1), Num(1)}), Num(0x00FF00)},
      {Method(Get("under"), "getPixel", {Num(2), Num(2)}), Num(0x0000FF)},
      {Get("gone.width"), Lit("-1")},
  };
  script += Clip("checks", 25, C::kChecksX, C::kChecksY);
  // passCheck(slot): square `slot` of the rows, drawn green.
  {
    const std::string slot = Get("slot");
    std::string body;
    body += "push \"x\"\n" + slot + Num(C::kChecksPerRow) + "Modulo\n" + Num(C::kCheckStep) + "Multiply\nDefineLocal\n";
    body += "push \"y\"\n" +
            Method(Get("Math"), "floor", {slot + Num(C::kChecksPerRow) + "Divide\n"}) + Num(C::kRowStep) +
            "Multiply\nDefineLocal\n";
    const std::string checks = Get("_root.checks");
    const auto at = [](int32_t dx, int32_t dy) {
      return std::vector<std::string>{Get("x") + Num(dx) + "Add2\n", Get("y") + Num(dy) + "Add2\n"};
    };
    body += Call(checks, "beginFill", {Num(0x00FF00), Num(100)});
    body += Call(checks, "moveTo", at(0, 0));
    body += Call(checks, "lineTo", at(C::kCheckSize, 0));
    body += Call(checks, "lineTo", at(C::kCheckSize, C::kCheckSize));
    body += Call(checks, "lineTo", at(0, C::kCheckSize));
    body += Call(checks, "lineTo", at(0, 0));
    body += Call(checks, "endFill", {});
    script += "function \"passCheck\" passCheckEnd \"slot\"\n" + body + "passCheckEnd:\n";
  }
  for (size_t i = 0; i < checks.size(); ++i) {
    const std::string skip = "checkFailed" + std::to_string(i);
    script += checks[i].first + checks[i].second + "StrictEquals\nNot\nif " + skip + "\n";
    script += CallFn("passCheck", {Num(static_cast<int64_t>(i))}) + "Pop\n";
    script += skip + ":\n";
  }
  // Two checks that end later: a second copy of the badge loaded by a
  // MovieClipLoader, whose onLoadInit sees its 32-pixel square, and an
  // interval of 10 ms that stops itself on its third call. The player
  // times it by the game's frame steps (at least a sixtieth of a second
  // each), so it is called once a frame, however fast the machine runs.
  const auto late = static_cast<int64_t>(checks.size());
  script += Clip("badgeTwin", 29, C::kBadgeTwinX, C::kBadgeTwinY);
  script += Let("loader", New("MovieClipLoader", {}));
  script += Let("loadWatch", New("Object", {}));
  script += SetMember(Get("loadWatch"), "onLoadInit",
                      Fn({"target"}, SetMember(Get("target"), "_visible", Lit("false")) + Get("target._width") +
                                         Num(DemoBadge::kSize) + "StrictEquals\nNot\nif loadSeenWrong\n" +
                                         CallFn("passCheck", {Num(late)}) + "Pop\nloadSeenWrong:\n"));
  script += Call(Get("loader"), "addListener", {Get("loadWatch")});
  script += Call(Get("loader"), "loadClip", {Text(DemoBadge::kFileName), Get("badgeTwin")});
  script += Report("intervalCalls", Num(0));
  script += Let("interval",
                CallFn("setInterval",
                       {Fn({}, Report("intervalCalls", Get("_root.intervalCalls") + Num(1) + "Add2\n") +
                                   Get("_root.intervalCalls") + Num(3) + "StrictEquals\nNot\nif intervalGoesOn\n" +
                                   CallFn("clearInterval", {Get("_root.interval")}) + "Pop\n" +
                                   CallFn("passCheck", {Num(late + 1)}) + "Pop\nintervalGoesOn:\n"),
                        Num(10)}));
  script += Report("interval", Get("interval"));
  // The data folder's variables and XML document.
  using F = DemoMenuFiles;
  script += Let("menuVariables", New("LoadVars", {}));
  script += SetMember(Get("menuVariables"), "onLoad",
                      Fn({"ok"}, Get("ok") + "Not\nif variablesWrong\n" + Get("this.word") + Text(F::kWord) +
                                     "StrictEquals\nNot\nif variablesWrong\n" + CallFn("passCheck", {Num(late + 2)}) +
                                     "Pop\nvariablesWrong:\n"));
  script += Call(Get("menuVariables"), "load", {Text(F::kVariablesName)});
  script += Let("menuItems", New("XML", {}));
  script += SetMember(Get("menuItems"), "ignoreWhite", Lit("true"));
  script += SetMember(Get("menuItems"), "onLoad",
                      Fn({"ok"}, Get("ok") + "Not\nif itemsWrong\n" + Get("this.firstChild.childNodes.length") +
                                     Num(F::kXmlItems) + "StrictEquals\nNot\nif itemsWrong\n" +
                                     CallFn("passCheck", {Num(late + 3)}) + "Pop\nitemsWrong:\n"));
  script += Call(Get("menuItems"), "load", {Text(F::kXmlName)});
  script += Report("usesChecks", Num(late + 4));
  return script;
}

}  // namespace plyx::testsupport
