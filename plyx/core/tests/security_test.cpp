/*
 * Checks how addresses become domains, how movie contexts are grouped by domain and sandbox kind,
 * and what the native functions then tell scripts. The domain rules decide which contexts share a
 * domain, and with it a single global object. Contexts are reference counted, so a test that needs
 * one after the player has switched away must add its own reference and release it at the end.
 * Natives are called directly through a NativeCall with a function number, and some of them answer
 * according to the player's current context.
 */
#include <gtest/gtest.h>

#include <string>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/core/player/playercore.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/core/player/security.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxlib.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/playerfixture.h"
#include "testsupport/plyx/recordingport.h"

namespace plyx {
namespace {

using testsupport::Counts;

class SecurityTest : public testsupport::PlayerFixture {
 protected:
  std::string Domain(const char* url, bool exact) {
    StringBuffer out(ctx);
    DomainOf(ctx, url, exact, &out);
    // Data() may be null when nothing was written, and a std::string cannot be built from a null
    // pointer.
    return out.Data() ? out.Data() : "";
  }
  std::string Read(ScriptObject* o, const char* name) {
    ScriptValue v;
    player->GetMemberByName(o, name, &v);
    // The text belongs to the caller, so it is copied into the string and then freed through
    // PlyxMem.
    char* t = player->ValueToString(v);
    std::string s = t;
    PlyxMem::FreeEntry(t);
    v.Clear();
    return s;
  }
  std::string SandboxType() {
    ScriptValue result;
    NativeCall call;
    call.player = player;
    call.result = &result;
    // Function 3 takes no arguments here. Its answer depends on the player's current context,
    // which the test must set beforehand.
    SecurityNatives(call, 3);
    std::string s = result.GetChars();
    result.Clear();
    return s;
  }
};

TEST_F(SecurityTest, DomainsDropTheFirstLabelOfNamedHostsOnly) {
  // Without exact, one leading label is dropped, but only if at least two remain:
  // "a.b.example.co.uk" gives "b.example.co.uk", while "example.com" stays whole. Numeric
  // addresses and hosts with a percent escape also stay whole, and the escape is not decoded.
  // Scheme, port, path and a trailing dot do not get into the result; text without a host comes
  // back unchanged.
  const struct {
    const char* url;
    const char* domain;
    const char* exact;
  } cases[] = {
      {"http://www.example.com/a.swf", "example.com", "www.example.com"},
      {"HTTPS://a.b.example.co.uk:8443/x", "b.example.co.uk", "a.b.example.co.uk"},
      {"http://example.com./x", "example.com", "example.com"},
      {"ftp://192.168.1.20:21/file", "192.168.1.20", "192.168.1.20"},
      {"xmlsocket://chat.example.org:9000", "example.org", "chat.example.org"},
      {"http://a%2e.example.com/", "a%2e.example.com", "a%2e.example.com"},
      {"file:////media.example.net/share/a.swf", "example.net", "media.example.net"},
      {"relative/path.swf", "relative/path.swf", "relative/path.swf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Domain(c.url, false), c.domain) << c.url;
    EXPECT_EQ(Domain(c.url, true), c.exact) << c.url;
  }
  // Both hosts reduce to the same domain once the first label is gone, with case and port ignored.
  // The exact comparison in the next check keeps "a" and "b", so there the hosts differ.
  EXPECT_TRUE(SameDomain(ctx, "http://a.example.com/x", "http://B.EXAMPLE.com:81/y", false));
  EXPECT_FALSE(SameDomain(ctx, "http://a.example.com/x", "http://b.example.com/y", true));
  EXPECT_FALSE(SameDomain(ctx, "http://10.0.0.1/x", "http://10.0.0.2/x", false)) << "numbers compare whole";
  EXPECT_TRUE(SameDomain(ctx, "http://1.2.3.4:8080/x", "http://1.2.3.4/y", false)) << "ports never matter";
  EXPECT_FALSE(SameDomain(ctx, "C:\\local.swf", "http://example.com/", false)) << "no domain name";

  // The pairs sit at the edges of the private ranges: 172.31 is the last inside and 172.32 the
  // first outside. Text that is not four numbers from 0 to 255 is refused even if it starts with
  // 10.
  const struct {
    const char* text;
    bool isPrivate;
  } addresses[] = {{"10.0.0.1", true},     {"10.255.255.255", true}, {"172.16.0.1", true},
                   {"172.31.9.9", true},   {"172.32.0.1", false},    {"192.168.0.7", true},
                   {"192.169.0.7", false}, {"8.8.8.8", false},       {"10.0.0", false},
                   {"10.0.0.256", false},  {"10.0.0.1.2", false},    {"10.a.0.1", false}};
  for (const auto& a : addresses) EXPECT_EQ(IsPrivateAddress(a.text), a.isPrivate) << a.text;
}

TEST_F(SecurityTest, ContextsShareDomainsAndGlobalObjects) {
  SecurityManager& s = player->Security();
  MovieContext* a = s.FindOrCreateContext("http://www.example.com/a.swf", 1, SecurityManager::kReuse);
  MovieContext* b = s.FindOrCreateContext("http://cdn.example.com/b.swf", 1, SecurityManager::kReuse);
  MovieContext* c = s.FindOrCreateContext("http://other.org/c.swf", 1, SecurityManager::kReuse);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->domain, b->domain) << "hosts differing only in the first label";
  EXPECT_NE(a->domain, c->domain);
  ScriptValue global;
  ASSERT_TRUE(player->SetNewObject(&global, false));
  a->domain->SetGlobalObject(global);
  EXPECT_EQ(b->domain->global.GetObject(), global.GetObject()) << "one global object for the domain";
  // Drops the test's own reference, so that during the full collection only the domain keeps the
  // object alive.
  global.Clear();
  player->CollectGarbage(true);
  EXPECT_NE(b->domain->global.GetObject(), nullptr) << "a domain's global object is a root";

  // Numbers and ports.
  MovieContext* n1 = s.FindOrCreateContext("http://10.0.0.1/a.swf", 1, SecurityManager::kReuse);
  MovieContext* n2 = s.FindOrCreateContext("http://10.0.0.2/a.swf", 1, SecurityManager::kReuse);
  MovieContext* n3 = s.FindOrCreateContext("http://10.0.0.1:8080/b.swf", 1, SecurityManager::kReuse);
  EXPECT_NE(n1->domain, n2->domain);
  // The port plays no part in the grouping, so n3 joins n1, while a different numeric address gets
  // its own domain.
  EXPECT_EQ(n1->domain, n3->domain);

  // Lookups: the same url gives the same context; look-up-only finds no
  // new url; afresh makes a new one and leaves the old one stale.
  EXPECT_EQ(s.FindOrCreateContext("http://www.example.com/a.swf", 1, SecurityManager::kReuse), a);
  EXPECT_EQ(s.FindOrCreateContext("http://www.example.com/zzz.swf", 1, SecurityManager::kLookupOnly), nullptr);
  // The pointer in a stays usable: the old context is only flagged, and the new one joins the same
  // domain. The clone below is still made from it.
  MovieContext* fresh = s.FindOrCreateContext("http://www.example.com/a.swf", 1, SecurityManager::kAfresh);
  ASSERT_NE(fresh, a);
  EXPECT_TRUE(a->flags & MovieContext::kStale);
  EXPECT_EQ(fresh->domain, a->domain);
  MovieContext* copy = s.CloneContext(a);
  EXPECT_TRUE(copy->flags & MovieContext::kSharedCopy);
  EXPECT_EQ(copy->domain, a->domain);

  // Local files: one domain per sandbox type; kind 3 is trusted locally.
  MovieContext* f1 = s.FindOrCreateContext("C:\\movies\\one.swf", 1, SecurityManager::kReuse);
  MovieContext* f2 = s.FindOrCreateContext("D:\\other\\two.swf", 1, SecurityManager::kReuse);
  MovieContext* f3 = s.FindOrCreateContext("C:\\movies\\three.swf", 3, SecurityManager::kReuse);
  EXPECT_EQ(f1->domain, f2->domain);
  EXPECT_NE(f1->domain, f3->domain);
  EXPECT_FALSE(ScriptAccessAllowed(f1));
  EXPECT_TRUE(ScriptAccessAllowed(f3));
  EXPECT_FALSE(ScriptAccessAllowed(nullptr));

  // Holders count the contexts they keep; an unheld context goes with its
  // last release.
  f3->AddRef();
  copy->AddRef();
  player->SetCurrentContext(f3);
  EXPECT_EQ(SandboxType(), "localTrusted");
  player->SetCurrentContext(f1);
  EXPECT_EQ(SandboxType(), "localWithFile");
  // f1 has no holder besides the player, so it may be gone after this switch and is not used
  // again.
  player->SetCurrentContext(a);
  EXPECT_EQ(SandboxType(), "remote");
  EXPECT_FALSE(IsTrustedContext(a));

  // Guards: another context is entered and left; a shared copy of the
  // current domain is not entered unless asked.
  {
    ScopedMovieContext guard(player);
    guard.Enter(f3);
    EXPECT_TRUE(guard.Entered());
    EXPECT_EQ(player->CurrentContext(), f3);
    // Entering the context that is already current changes nothing, so this inner guard has
    // nothing to undo when the scope ends. The outer guard alone brings a back.
    ScopedMovieContext same(player);
    same.Enter(f3);
    EXPECT_FALSE(same.Entered());
  }
  EXPECT_EQ(player->CurrentContext(), a);
  ScopedMovieContext skip(player);
  // The copy belongs to the same domain as a, so the guard stays out. The second constructor
  // argument of the next guard makes it switch all the same.
  skip.Enter(copy);
  EXPECT_FALSE(skip.Entered());
  ScopedMovieContext keep(player, true);
  keep.Enter(copy);
  EXPECT_EQ(player->CurrentContext(), copy);
  keep.Leave();
  EXPECT_EQ(player->CurrentContext(), a);
  // The one count left is the player's, from making a current. A guard that failed to give back
  // its count would leave 2.
  EXPECT_EQ(a->refCount, 1) << "the saved context is released again";
  f3->Release();
  copy->Release();
}

TEST_F(SecurityTest, OnlyTheConfiguredSettingsPageIsTrusted) {
  const char* page = "http://settings.example.net/page.swf";
  MovieContext* plain = player->Security().GetContextForUrl(page, 1, SecurityManager::kReuse);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(IsTrustedContext(plain)) << "no address is trusted by default";

  ASSERT_EQ(PlyxLib::SetSettingsAddress(page), 0);
  // The page was already looked up above, before the address was set, so an answer cached then
  // must not decide this one.
  MovieContext* trusted = player->Security().GetContextForUrl(page, 1, SecurityManager::kReuse);
  EXPECT_TRUE(IsTrustedContext(trusted));
  EXPECT_EQ(player->Security().GetContextForUrl(page, 1, SecurityManager::kReuse), trusted) << "cached";
  MovieContext* neighbour =
      player->Security().GetContextForUrl("http://settings.example.net/other.swf", 1, SecurityManager::kReuse);
  EXPECT_FALSE(IsTrustedContext(neighbour));
  // Both pages have the same host and would normally share a domain, so the configured page has to
  // be kept apart by its full address.
  EXPECT_NE(neighbour->domain, trusted->domain) << "the trusted domain matches its page only";
  // Undoes the setting, which was made through PlyxLib and not through this test's player.
  ASSERT_EQ(PlyxLib::SetSettingsAddress(""), 0);
}

TEST_F(SecurityTest, VersionCapabilitiesAndSecurityNatives) {
  const HostMediaType types[] = {{1, "image/png"}, {3, "audio/ogg"}, {1, "image/jpeg"}};
  // The host context only points at the local array, so the array has to outlive every call that
  // reads the list.
  host.context.mediaTypes = types;
  host.context.mediaTypeCount = 3;
  host.context.options = HostContext::kFourWayKeys;
  player->SetDeviceCapabilities(0x10 | 0x2);
  EXPECT_TRUE(player->SetSoundFormatBit(0x10, true));
  // 0x3 has two bits set and is refused; 0x10 has one.
  EXPECT_FALSE(player->SetSoundFormatBit(0x3, true)) << "one bit at a time";
  EXPECT_TRUE(player->HasMouse());
  host.port.Reply("GetHostText", 1);

  ScriptValue caps, level0;
  ASSERT_TRUE(player->SetNewObject(&caps, false));
  ASSERT_TRUE(player->SetNewObject(&level0, false));
  NativeCall call;
  ScriptValue result;
  call.player = player;
  call.self = caps.GetObject();
  call.result = &result;
  CapabilitiesNatives(call, 0);
  ScriptObject* c = caps.GetObject();
  EXPECT_EQ(Read(c, "version"), "PLYX 2,5,19,7913");
  // Comparing with a std::string compares the characters; two char pointers would be compared by
  // address.
  EXPECT_EQ(c->GetMemberIterator().Current()->name->Chars(), std::string("version")) << "created first";
  EXPECT_EQ(Read(c, "hasMP3"), "true");
  EXPECT_EQ(Read(c, "hasMIDI"), "false");
  EXPECT_EQ(Read(c, "hasMouse"), "true");
  EXPECT_EQ(Read(c, "hasSMS"), "true");
  EXPECT_EQ(Read(c, "hasEmail"), "false");
  EXPECT_EQ(Read(c, "has4WayKeyAS"), "true");
  EXPECT_EQ(Read(c, "hasQWERTYKeyboard"), "true");
  EXPECT_EQ(Read(c, "isDebugger"), "false");
  EXPECT_EQ(Read(c, "os"), "TestOS");
  ScriptValue images;
  ASSERT_TRUE(player->GetMemberByName(c, "imageMIMETypes", &images));
  // Two of the three registered types have kind 1; the full list below has all three.
  EXPECT_EQ(images.GetObject()->GetLength(), 2);
  images.Clear();
  ASSERT_TRUE(player->GetMemberByName(c, "MIMETypes", &images));
  EXPECT_EQ(images.GetObject()->GetLength(), 3);
  images.Clear();

  DefineStartVariables(player, level0.GetObject());
  EXPECT_EQ(Read(level0.GetObject(), "$version"), "PLYX 2,5,19,7913");
  // The start variables spell flags as "1" and "0", where the capabilities object gives "true" and
  // "false".
  EXPECT_EQ(Read(level0.GetObject(), "_capMouse"), "1");
  EXPECT_EQ(Read(level0.GetObject(), "_capMP3"), "1");
  EXPECT_EQ(Read(level0.GetObject(), "_capStylus"), "0");

  // allowDomain accepts what it can convert and records nothing.
  ScriptValue args[2];
  args[0].SetChars(ctx, "*");
  args[1].SetChars(ctx, "www.example.com");
  call.self = nullptr;
  call.args = args;
  call.argCount = 2;
  SecurityNatives(call, 0);
  EXPECT_TRUE(result.IsTrue());
  // The array stays attached, so a count of zero alone must make function 1 answer false.
  call.argCount = 0;
  SecurityNatives(call, 1);
  EXPECT_EQ(result.word, ScriptValue::kFalse);
  // Otherwise the false from the previous call would still be there if function 2 writes nothing,
  // and the check for undefined would fail.
  result.Clear();
  SecurityNatives(call, 2);
  EXPECT_TRUE(result.IsUndefined()) << "loadPolicyFile does nothing";
  args[0].Clear();
  args[1].Clear();
  caps.Clear();
  level0.Clear();
}

}  // namespace
}  // namespace plyx
