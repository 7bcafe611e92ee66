/*
 * Checks how texts cross between the player's encodings and the host's code page, and how a clip's
 * identifier is kept by the host. Conversions are called directly first and then reached through
 * scripts, with System.useCodepage switched off and on. The port's convertsCodePage decides
 * whether the host can convert at all, so the tests flip it and have to set it back before going
 * on. Results are compared byte by byte, since the same letter has different bytes in each
 * encoding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/port/textrequest.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using authoring::SwfRect;
using authoring::SwfWriter;

// Texts crossing to the host's code page (the recording port's is
// Latin-1) and the host's clip identifiers.
class HostTextTest : public testsupport::EvalFixture {
 protected:
  testsupport::RecordingPort& Port() { return host.port; }
  // Assembles the call of a global function: the argument goes on the stack before the function's
  // name.
  static std::string Global(const std::string& function, const std::string& argument) {
    return testsupport::Args({argument}) + "push \"" + function + "\"\nCallFunction\n";
  }
  // Sets the switch by script, the way a movie would, and it stays set until the next call.
  void UseCodePage(bool on) {
    Run(Get("System") + "push \"useCodepage\"\npush " + (on ? "true" : "false") + "\nSetMember\n");
  }
  // The converted text as bytes (UTF-16 units as two bytes each, low
  // first), "<null>" when the conversion gave nothing.
  std::string Convert(const void* text, int32_t from, int32_t to) {
    void* out = ConvertText(player, ctx, text, from, to);
    // Null is kept apart from an empty text, because a refused conversion and an empty result are
    // different answers.
    if (!out) return "<null>";
    std::string bytes;
    // Half the bytes of a UTF-16 text can be 0, so the end is a whole unit of 0 and the bytes are
    // collected one at a time.
    if (to == kTextUtf16) {
      for (const char16_t* p = static_cast<const char16_t*>(out); *p; ++p) {
        bytes.push_back(static_cast<char>(*p & 0xFF));
        bytes.push_back(static_cast<char>(*p >> 8));
      }
    } else {
      bytes = static_cast<const char*>(out);
    }
    // The converted text belongs to the caller and is freed once it has been copied.
    PlyxMem::FreeEntry(out);
    return bytes;
  }
};

TEST_F(HostTextTest, ConversionsGoThroughTheHostOnlyForTheCodePage) {
  const char* latin = "caf\xE9";
  const char* utf8 = "caf\xC3\xA9\xE2\x82\xAC";  // café€
  const char16_t wide[] = {u'c', u'a', u'f', 0xE9, 0x20AC, 0};
  // The length is given because the literal contains zeros and would otherwise end after the c.
  // Five units of two bytes make 10.
  const std::string wideBytes("c\0a\0f\0\xE9\0\xAC\x20", 10);
  // The euro sign has no Latin-1 byte; the port keeps the low byte, so 0x20AC arrives as 0xAC.
  // UTF-8 and UTF-16 convert into each other without the host, which is why their two columns
  // agree. Asking for the kind a text already has gives null, not a copy.
  const struct {
    const char* what;
    const void* text;
    int32_t from, to;
    std::string converting;  // with a host that converts
    std::string refusing;    // with a host that does not
  } cases[] = {
      {"code page to UTF-16", latin, kTextCodePage, kTextUtf16, std::string("c\0a\0f\0\xE9\0", 8), "<null>"},
      {"code page to UTF-8", latin, kTextCodePage, kTextUtf8, "caf\xC3\xA9", "<null>"},
      {"UTF-16 to code page", wide, kTextUtf16, kTextCodePage, "caf\xE9\xAC", "<null>"},
      {"UTF-8 to code page", utf8, kTextUtf8, kTextCodePage, "caf\xE9\xAC", "<null>"},
      {"UTF-8 to UTF-16", utf8, kTextUtf8, kTextUtf16, wideBytes, wideBytes},
      {"UTF-16 to UTF-8", wide, kTextUtf16, kTextUtf8, utf8, utf8},
      {"same kind", utf8, kTextUtf8, kTextUtf8, "<null>", "<null>"},
      {"unknown kind", utf8, 4, kTextUtf8, "<null>", "<null>"},
      {"null text", nullptr, kTextUtf8, kTextCodePage, "<null>", "<null>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.text, c.from, c.to), c.converting) << c.what;
  EXPECT_FALSE(Port().CallsNamed("SendNarrow").empty());
  EXPECT_FALSE(Port().CallsNamed("SendWide").empty());
  // The same table runs again with a host that refuses, and now each conversion from or to the
  // code page gives nothing.
  Port().convertsCodePage = false;
  for (const auto& c : cases) EXPECT_EQ(Convert(c.text, c.from, c.to), c.refusing) << c.what << " (no conversion)";

  // The text helpers answer "" when the host does not convert.
  PlyxMem::OwnedText none(PlyxStr::CodePageToUtf8(ctx, player, latin));
  EXPECT_STREQ(none.text, "");
  Port().convertsCodePage = true;
  PlyxMem::OwnedText decoded(PlyxStr::DecodeToUtf8(ctx, player, latin, 6));
  EXPECT_STREQ(decoded.text, "caf\xC3\xA9");
  PlyxMem::OwnedText plain(PlyxStr::NarrowToUtf8(ctx, player, latin, false));
  EXPECT_STREQ(plain.text, latin) << "copied unless asked to convert";
}

// escape, unescape and the variables a LoadVars sends use the host's code
// page once System.useCodepage is set.
TEST_F(HostTextTest, UseCodepageSwitchesScriptTextsToTheCodePage) {
  // The letter é is C3 A9 in UTF-8 and E9 in Latin-1, hence two escapes or one. Unescaping %E9
  // leaves the bare byte in UTF-8 mode and turns it into C3 A9 in code-page mode. There %C3%A9
  // counts as two Latin-1 letters, which become four bytes.
  const struct {
    const char* what;
    std::string code;
    const char* utf8Mode;
    const char* codePageMode;
  } cases[] = {
      {"escape", Global("escape", Lit("\"a\xC3\xA9 \"")), "a%C3%A9%20", "a%E9%20"},
      {"unescape of a code-page byte", Global("unescape", Lit("\"%E9+\"")), "\xE9 ",
       "\xC3\xA9 "},
      {"unescape of UTF-8 bytes", Global("unescape", Lit("\"%C3%A9\"")), "\xC3\xA9",
       "\xC3\x83\xC2\xA9"},
  };
  for (const bool codePage : {false, true}) {
    UseCodePage(codePage);
    for (const auto& c : cases)
      EXPECT_EQ(Eval(c.code), codePage ? c.codePageMode : c.utf8Mode) << c.what << (codePage ? " (code page)" : "");
  }
  // A host that cannot convert leaves nothing to escape.
  Port().convertsCodePage = false;
  // This relies on the loop having ended with the code page switched on.
  EXPECT_EQ(Eval(cases[0].code), "");

  Port().convertsCodePage = true;
  Run("push \"lv\"\n" + testsupport::New("LoadVars", {}) + "SetVariable\n");
  // The name and the value both hold an é, so the address shows the encoding on either side of the
  // equals sign.
  Run(Get("lv") + "push \"n\xC3\xA9\"\npush \"\xC3\xA9\"\nSetMember\n");
  for (const bool codePage : {false, true}) {
    UseCodePage(codePage);
    ASSERT_EQ(Eval(Method(Get("lv"), "send", {Lit("\"http://h.example.com/p\""), Lit("\"_blank\""), Lit("\"GET\"")})),
              "true");
    // The send only queues a request; processing the queue is what makes the port see the address.
    // The counts are then cleared for the second round.
    player->ProcessRequests(false);
    player->ResetRequestCounts();
    EXPECT_EQ(Port().lastUrl, codePage ? "http://h.example.com/p?n%E9=%E9" : "http://h.example.com/p?n%C3%A9=%C3%A9");
  }
}

// _plyxDPSId hands a clip's identifier to the host and reads it back; the
// host's object is released when it is replaced and when the clip goes.
TEST_F(HostTextTest, ClipIdentifiersAreTheHosts) {
  Run(Method(Get("_root"), "createEmptyMovieClip", {Lit("\"m\""), Lit("1")}) + "Pop\n");
  // The steps run in order on one clip, each starting from the identifier the step before it left.
  // The last column is the number of objects the host then holds, which never passes one.
  const struct {
    const char* what;
    const char* value;
    const char* reads;
    size_t live;
  } steps[] = {
      {"a name", "\"id\xC3\xA9\"", "id\xC3\xA9", 1},
      {"another name replaces it", "\"two\"", "two", 1},
      {"a number only releases", "5", "undefined", 0},
      {"a name again", "\"three\"", "three", 1},
      {"an empty text only releases", "\"\"", "undefined", 0},
      {"kept once more", "\"four\"", "four", 1},
  };
  for (const auto& s : steps) {
    Run(Get("m") + "push \"_plyxDPSId\"\npush " + s.value + "\nSetMember\n");
    EXPECT_EQ(Eval(Get("m._plyxDPSId")), s.reads) << s.what;
    EXPECT_EQ(Port().LiveHostObjects().size(), s.live) << s.what;
  }
  ASSERT_EQ(Port().LiveHostObjects().size(), 1u);
  EXPECT_EQ(Port().LiveHostObjects().begin()->second, u"four") << "handed over as UTF-16";
  // Earlier steps have already released objects, so the count is taken first and the removal has
  // to add exactly one.
  const size_t released = Port().CallsNamed("ReleaseSpriteHostObject").size();
  Run(Method(Get("m"), "removeMovieClip", {}) + "Pop\n");
  EXPECT_EQ(Port().CallsNamed("ReleaseSpriteHostObject").size(), released + 1) << "released with the clip";
  EXPECT_TRUE(Port().LiveHostObjects().empty());
}

}  // namespace
}  // namespace plyx
