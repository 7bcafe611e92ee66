#include "testsupport/plyx/demomenuscript.h"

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
