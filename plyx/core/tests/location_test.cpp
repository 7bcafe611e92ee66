/*
 * Pins how LocationRecord turns text into a full form, kind, host, port and path, and how a script
 * object's members become form data. Expected values sit in tables, one fresh record per row, so a
 * row cannot depend on the one before. Records and buffers are set up with the fixture's ctx
 * before use, and the variables test also needs its player.
 */
#include <gtest/gtest.h>

#include <string>

#include "plyx/core/player/locationrecord.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/recordingport.h"

namespace plyx {
namespace {

using testsupport::Counts;

class LocationTest : public testsupport::PlayerFixture {
 protected:
  // Maps a null Data() to "", so an expected empty string matches both an unset and an empty
  // buffer.
  static std::string S(const StringBuffer& b) { return b.Data() ? b.Data() : ""; }
};

TEST_F(LocationTest, PathsAndUrlsAreNormalisedAndClassified) {
  const struct {
    const char* text;
    const char* full;
    int32_t kind;
    const char* host;
    int32_t port;
    const char* path;
  } cases[] = {
      {"C:\\Games\\ui\\menu.swf", "file:///C|/Games/ui/menu.swf", 1, "", 80, "C:/Games/ui/menu.swf"},
      {"C:/Games/menu.swf", "file:///C|%2FGames%2Fmenu.swf", 1, "", 80, "C:/Games/menu.swf"},
      {"menu.swf", "http://menu.swf", 0, "menu.swf", 80, ""},
      {"https://example.com:8443/a/b.swf", "https://example.com:8443/a/b.swf", 0, "example.com", 8443, "/a/b.swf"},
      {"https://example.com/x", "https://example.com/x", 0, "example.com", 443, "/x"},
      {"HTTP://example.com//deep//x.swf", "HTTP://example.com//deep//x.swf", 0, "example.com", 80, "/deep/x.swf"},
      {"file:////192.168.1.5/share/a.swf", "file:////192.168.1.5/share/a.swf", 1, "", 80,
       "//192.168.1.5/share/a.swf"},
      {"file:////10.1.2.3/s", "file:////10.1.2.3/s", 1, "", 80, "//10.1.2.3/s"},
      {"file:////172.20.0.1/s", "file:////172.20.0.1/s", 1, "", 80, "//172.20.0.1/s"},
      {"file:////172.32.0.1/s", "file:////172.32.0.1/s", 2, "172.32.0.1", 80, "/s"},
      {"file:////server.example.org/share/a.swf", "file:////server.example.org/share/a.swf", 2,
       "server.example.org", 80, "/share/a.swf"},
      {"file:////server/share", "file:////server/share", 1, "", 80, "//server/share"},
      {"file:///C|/data/Pack.MFP", "file:///C|/data/Pack.MFP", 3, "", 80, "C:/data/Pack.MFP"},
      {"file:///C|/a%20b%zz/c", "file:///C|/a%20b%zz/c", 1, "", 80, "C:/a b"},
  };
  for (const auto& c : cases) {
    LocationRecord r;
    r.Init(ctx);
    r.SetFromPath(c.text);
    EXPECT_EQ(S(r.full), c.full) << c.text;
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(S(r.host), c.host) << c.text;
    EXPECT_EQ(r.port, c.port) << c.text;
    EXPECT_EQ(S(r.path), c.path) << c.text;
  }
}

// Resolving drops the base's last segment, then one more for each "../": /games/ui/menu.swf with
// ../art/logo.swf gives /games/art/logo.swf. Surplus "../" stop at the root, and a relative "?y=2"
// replaces only the query.
TEST_F(LocationTest, RelativeLocationsResolveAgainstTheirBase) {
  const struct {
    const char* base;
    const char* relative;
    const char* result;
  } cases[] = {
      {"http://example.com/games/ui/menu.swf", "../art/logo.swf", "http://example.com/games/art/logo.swf"},
      {"http://example.com/games/ui/menu.swf", "hud.swf", "http://example.com/games/ui/hud.swf"},
      {"http://example.com/games/ui/menu.swf?x=1", "?y=2", "http://example.com/games/ui/menu.swf?y=2"},
      {"http://example.com/games/ui/menu.swf", "/./root.swf", "http://example.com/root.swf"},
      {"http://example.com", "a.swf", "http://example.com/a.swf"},
      {"http://example.com/games/menu.swf", "https://other.org/b.swf", "https://other.org/b.swf"},
      {"file:///C|/Games/ui/menu.swf", "../../top.swf", "file:///C|/top.swf"},
      {"http://example.com/games/menu.swf", "  ../../../../x.swf", "http://example.com/x.swf"},
  };
  for (const auto& c : cases) {
    LocationRecord base, r;
    base.Init(ctx);
    base.SetFromPath(c.base);
    r.Init(ctx, c.relative, &base, true, "second");
    EXPECT_EQ(S(r.full), c.result) << c.base << " + " << c.relative;
    EXPECT_EQ(S(r.second), "second");
  }
  // Without the flag the text is taken as it is, with the base's kind.
  LocationRecord base, r, copy;
  base.Init(ctx);
  base.SetFromPath("https://example.com/a.swf");
  r.Init(ctx);
  r.Set("relative/b.swf", &base, false);
  EXPECT_EQ(S(r.full), "relative/b.swf");
  EXPECT_EQ(r.kind, LocationRecord::kRemote);
  copy.Init(ctx);
  copy.Assign(base);
  // Self-assignment must leave the record intact; the host and port checks below would show it
  // emptied.
  copy.Assign(copy);
  EXPECT_EQ(S(copy.host), "example.com");
  EXPECT_EQ(copy.port, 443);
  // The caller owns the returned text and gives it back through PlyxMem::FreeEntry.
  char* text = copy.CopyText();
  EXPECT_STREQ(text, "https://example.com/a.swf");
  PlyxMem::FreeEntry(text);
  EXPECT_TRUE(copy.IsAbsoluteLocal()) << "a remote location with a host";
  copy.Reset();
  EXPECT_EQ(copy.kind, LocationRecord::kLocal);
  EXPECT_EQ(copy.port, 80);
}

TEST_F(LocationTest, VariablesAreSentAsFormData) {
  StringBuffer out(ctx);
  UrlEncode(&out, "a b&c=d/\xc3\xa9", true);
  // The flag chooses + over %20 for a space. Other reserved characters are escaped byte by byte,
  // so the two UTF-8 bytes of one letter give two escapes.
  EXPECT_EQ(S(out), "a+b%26c%3Dd%2F%C3%A9");
  out.Truncate(0);
  UrlEncode(&out, "a b", false);
  EXPECT_EQ(S(out), "a%20b");

  ScriptValue holder;
  ASSERT_TRUE(player->SetNewObject(&holder, false));
  // A plain pointer borrowed from holder, so it is not used after holder.Clear().
  ScriptObject* o = holder.GetObject();
  o->SetMemberNumber("score", 12.5, false, 0);
  o->SetMemberString("name", "Ann Lee", false);
  // Neither a name starting with $ nor a hidden slot may reach the output.
  o->SetMemberString("$skip", "x", false);
  o->SetMemberNumber("secret", 1, false, PropertySlot::kHidden);
  out.AssignCString("http://example.com/send");
  // The first separator depends on the text already in the buffer: "?" here, "&" once a query
  // exists, and none when the flag is true and the buffer is empty. The dot of 12.5 is escaped as
  // %2E.
  AppendVariables(&out, player, o, false);
  EXPECT_EQ(S(out), "http://example.com/send?score=12%2E5&name=Ann+Lee");
  out.AssignCString("http://example.com/send?a=1");
  AppendVariables(&out, player, o, false);
  EXPECT_EQ(S(out), "http://example.com/send?a=1&score=12%2E5&name=Ann+Lee");
  out.Truncate(0);
  AppendVariables(&out, player, o, true);
  EXPECT_EQ(S(out), "score=12%2E5&name=Ann+Lee");
  holder.Clear();
}

}  // namespace
}  // namespace plyx
