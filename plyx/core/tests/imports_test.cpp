// Library movies and imports: the wait for a library, resolution into
// import links, init actions once per importer, the library numbers apart
// from the levels, damaged import tags; fonts the host supplies by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plyx/core/display/displaynode.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/targetpath.h"
#include "testsupport/plyx/evalfixture.h"

namespace plyx {
namespace {

using authoring::AssembleText;
using testsupport::Get;
using testsupport::Lit;
using testsupport::Method;
using authoring::SwfHostFont;
using authoring::SwfRect;
using authoring::SwfWriter;
using Bytes = std::vector<uint8_t>;

// A text that does not assemble is reported with EXPECT, since the fatal assertions of googletest
// cannot be used in a function that returns a value.
Bytes Code(const std::string& text) {
  Bytes code;
  std::string error;
  EXPECT_TRUE(AssembleText(text, &code, nullptr, &error)) << error;
  return code;
}

// Appends the letter to the target's "order".
Bytes AppendOrder(const std::string& letter) {
  // The name is pushed twice: GetVariable uses up the upper one, and the lower one waits for
  // SetVariable. With order at "i", appending "a" stores "ia".
  return Code("push \"order\"\npush \"order\"\nGetVariable\npush \"" + letter + "\"\nAdd2\nSetVariable\n");
}

// Plays the host's side of loading. A request made by a script or an import tag is only queued;
// NextFrame turns it into a transfer, Feed delivers its bytes, and GotoFrame then lets the movie
// read them. Actions queued on the way do nothing until RunQueued.
class ImportsTest : public testsupport::EvalFixture {
 protected:
  testsupport::RecordingPort& Port() { return host.port; }
  void NextFrame() {
    player->ResetRequestCounts();
    player->ProcessRequests(false);
  }
  void Event(uint32_t kind, uint32_t serial, const Bytes& bytes = {}) {
    player->HandleTransferEvent(kind, serial, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // Starts the transfer most recently opened and feeds it whole.
  void Feed(const Bytes& movie, bool complete = true) {
    ASSERT_FALSE(Port().transfers.empty());
    // Read once before the events, so all of them go to the same transfer even if handling one
    // should open another.
    const uint32_t serial = Port().transfers.back().serial;
    // The order matters: 0xF001 starts the transfer, 0xF003 carries the bytes and 0xF006 ends it.
    // The tests use 0xF007 for one that failed.
    Event(0xF001, serial);
    Event(0xF003, serial, movie);
    if (complete) Event(0xF006, serial);
  }
  // Loads a movie into a level through a transfer.
  SpriteInstance* LoadLevel(int32_t level, const Bytes& movie) {
    // Level 1 loads "m1.swf" into "_level1", so each level has an address of its own.
    player->DoGetURL(("m" + std::to_string(level) + ".swf").c_str(), ("_level" + std::to_string(level)).c_str(), root);
    NextFrame();
    Feed(movie);
    // Null when the bytes made no movie, so callers check the result before using it.
    return player->FindLevelRoot(level);
  }
  std::string Text(SpriteInstance* clip, const char* name) {
    testsupport::HeldValue v;
    if (!player->GetMemberByName(clip->Object(), name, &v)) return "<none>";
    char* t = player->ValueToString(v);
    std::string s = t ? t : "?";
    if (t) PlyxMem::FreeEntry(t);
    return s;
  }
  // Moves the timelines' queued actions to the interpreter and runs them.
  void RunQueued() {
    // Collecting has to come first, because only collected actions are there to be executed.
    player->CollectTimelineActions();
    player->ExecuteActions(false);
  }

  // The library: sprites 5 ("sym") and 6 ("other"), each with init
  // actions that append "i" to the importer's order.
  static Bytes Library() {
    SwfWriter w("FWS", 8, SwfRect{}, 12 << 8, 1);
    w.DefineSprite(5, 1, SwfWriter::Tags().ShowFrame().End().Bytes());
    w.DefineSprite(6, 1, SwfWriter::Tags().ShowFrame().End().Bytes());
    w.ExportAssets({{5, "sym"}, {6, "other"}});
    // The init actions belong to sprite 5, so an importer of "sym" gains one "i".
    w.DoInitAction(5, AppendOrder("i"));
    w.ShowFrame().End();
    return w.Finish();
  }
};

TEST_F(ImportsTest, AnImporterWaitsForItsLibraryThenLinksItsSymbolsWithInitActionsOncePerImporter) {
  // Importer 1 runs a frame action queued before its import, imports twice
  // from the library, keeps its own shape 4 over the import of that id and
  // asks to be told of resolved imports (exporter mode 2).
  SwfWriter one("FWS", 8, SwfRect{}, 12 << 8, 1);
  // Tag 249 with the value 2 sets the exporter mode that has resolved imports reported.
  one.Tag(249, {2, 0, 0, 0});
  one.DefineShape(4, SwfRect{0, 100, 0, 100});
  // Written before the import tags although it has to run after the library's init actions; the
  // final "ia" proves that order.
  one.DoAction(AppendOrder("a"));
  one.ImportAssets2("lib.swf", {{3, "sym"}, {4, "other"}});
  one.ImportAssets2("lib.swf", {{7, "other"}});
  one.ShowFrame().End();
  SpriteInstance* imp1 = LoadLevel(1, one.Finish());
  ASSERT_NE(imp1, nullptr);
  // The variable has to exist as an empty text before any script runs, since the appending actions
  // read it first.
  imp1->Object()->SetMemberString("order", "", true);
  // The only transfer so far is the importer's own.
  ASSERT_EQ(Port().transfers.size(), 1u);
  imp1->GotoFrame(0, false);
  EXPECT_FALSE(imp1->IsReadyToRead()) << "the importer waits for its library";
  NextFrame();
  ASSERT_EQ(Port().transfers.size(), 2u) << "the library is requested";
  EXPECT_NE(Port().transfers.back().url.find("lib.swf"), std::string::npos);
  RunQueued();
  EXPECT_EQ(Text(imp1, "order"), "") << "the waiting movie's scripts are held";
  // -1 means that no frame has been entered yet.
  EXPECT_EQ(imp1->CurrentFrame(), -1);

  Feed(Library());
  // Library numbers start at kLibraryBase, so the first library is found at exactly that number.
  SpriteInstance* lib = player->FindRootByNumber(PlayerCore::kLibraryBase);
  ASSERT_NE(lib, nullptr);
  EXPECT_TRUE(lib->IsLibrary());
  EXPECT_EQ(lib->Node(), nullptr) << "a library is never shown";

  // The importer does not move on by itself here: the frame is asked for again now that the
  // library is there.
  imp1->GotoFrame(0, false);
  EXPECT_EQ(imp1->CurrentFrame(), 0);
  RunQueued();
  EXPECT_EQ(Text(imp1, "order"), "ia") << "init actions run once, before the held frame action";
  // The pointers are equal because an import is a link to the library's definition, not a copy of
  // it.
  EXPECT_EQ(imp1->FindCharacter(3), lib->FindCharacter(5));
  EXPECT_EQ(imp1->FindCharacter(7), lib->FindCharacter(6)) << "the second import of the library resolves at once";
  ASSERT_NE(imp1->FindCharacter(4), nullptr);
  EXPECT_EQ(imp1->FindCharacter(4)->kind, kCharShape) << "the movie's own definition wins";
  ASSERT_EQ(Port().resolvedImports.size(), 2u);
  // A report pairs the importer with the library it was resolved from.
  EXPECT_EQ(Port().resolvedImports[0], std::make_pair(imp1, lib));

  // A second movie importing from the same url gets the same library and
  // its init actions once more, for itself.
  SwfWriter two("FWS", 8, SwfRect{}, 12 << 8, 1);
  two.ImportAssets2("lib.swf", {{9, "sym"}});
  two.ShowFrame().End();
  SpriteInstance* imp2 = LoadLevel(2, two.Finish());
  ASSERT_NE(imp2, nullptr);
  imp2->Object()->SetMemberString("order", "", true);
  imp2->GotoFrame(0, false);
  NextFrame();
  // The three are importer 1, the library and importer 2. NextFrame ran just before, so a second
  // request for the library would have shown up by now.
  EXPECT_EQ(Port().transfers.size(), 3u) << "no second request of the library";
  RunQueued();
  EXPECT_EQ(Text(imp2, "order"), "i");
  // The init actions ran for the second importer alone and left the first one's text as it was.
  EXPECT_EQ(Text(imp1, "order"), "ia");
  EXPECT_EQ(imp2->FindCharacter(9), lib->FindCharacter(5));
  EXPECT_EQ(Port().resolvedImports.size(), 2u) << "only a movie of exporter mode 2 is reported";

  // The imported symbol is attached by its name; its timeline reads the
  // library's dictionary.
  Run(Method(Get("_level1"), "attachMovie", {Lit("\"sym\""), Lit("\"s\""), Lit("1")}) + "Pop\n");
  // Depths given by scripts are offset by 16384 in the display list, so depth 1 is found at 16385.
  const DisplayNode* attached = player->GetStage().FindChild(imp1->Node(), 16384 + 1);
  ASSERT_NE(attached, nullptr);
  EXPECT_EQ(attached->character, lib->FindCharacter(5));
  ASSERT_NE(attached->sprite, nullptr);
  // The attached sprite sits in the importer's display list, but its root is the library.
  EXPECT_EQ(attached->sprite->Root(), lib);
  EXPECT_EQ(SpriteInstance::FindExportFrom(attached->sprite, "other"), lib->FindCharacter(6))
      << "lookups from a library symbol start at the library";
}

// Libraries share the player's list of roots with the levels, so these checks make sure that a
// level name built from a library's number finds nothing to replace or remove.
TEST_F(ImportsTest, LibrariesAreNumberedApartFromLevelsAndScriptsCannotReachThem) {
  SwfWriter one("FWS", 8, SwfRect{}, 12 << 8, 1);
  one.ImportAssets2("lib.swf", {{3, "sym"}});
  one.ShowFrame().End();
  SpriteInstance* imp = LoadLevel(1, one.Finish());
  ASSERT_NE(imp, nullptr);
  imp->GotoFrame(0, false);
  NextFrame();
  Feed(Library());
  SpriteInstance* lib = player->FindRootByNumber(PlayerCore::kLibraryBase);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(player->FindLevelRoot(0), root);
  EXPECT_EQ(FindChildByPath(player, root, "_level0"), root) << "_level0 is the main movie";
  EXPECT_EQ(player->FindRootByNumber(0), root);

  // Neither a load nor an unload by script reaches the library's number.
  const size_t opened = Port().transfers.size();
  const std::string number = std::to_string(PlayerCore::kLibraryBase);
  player->DoGetURL("evil.swf", ("_level" + number).c_str(), root);
  // An empty address is the unload of a level, so this line tries to remove what the line before
  // it tried to replace.
  player->DoGetURL("", ("_level" + number).c_str(), root);
  NextFrame();
  EXPECT_EQ(Port().transfers.size(), opened);
  EXPECT_EQ(player->FindRootByNumber(PlayerCore::kLibraryBase), lib);
  // Reading the dictionary shows that the library still has its contents and did not merely keep
  // its number.
  EXPECT_EQ(lib->FindCharacter(5)->kind, kCharSprite);
}

TEST_F(ImportsTest, WaitsEndAsTheLibraryAllows) {
  // A reserved byte of 0 requests nothing: the movie is ready at once and
  // imports nothing.
  SwfWriter none("FWS", 8, SwfRect{}, 12 << 8, 1);
  none.ImportAssets2("nowhere.swf", {{3, "sym"}}, 0);
  none.ShowFrame().End();
  SpriteInstance* a = LoadLevel(1, none.Finish());
  ASSERT_NE(a, nullptr);
  a->GotoFrame(0, false);
  EXPECT_EQ(a->CurrentFrame(), 0);
  EXPECT_EQ(a->FindCharacter(3), nullptr);
  NextFrame();
  // The one transfer is the movie's own; NextFrame had no library to request.
  EXPECT_EQ(Port().transfers.size(), 1u);

  // A library that fails keeps its importer waiting.
  SwfWriter lost("FWS", 8, SwfRect{}, 12 << 8, 1);
  lost.ImportAssets2("lost.swf", {{3, "sym"}});
  lost.ShowFrame().End();
  SpriteInstance* b = LoadLevel(2, lost.Finish());
  ASSERT_NE(b, nullptr);
  b->GotoFrame(0, false);
  NextFrame();
  // The transfer opened last is the library's, because NextFrame has just requested it.
  Event(0xF007, Port().transfers.back().serial);
  // Asking for the frame again does not end the wait: without its library the importer stays
  // before its first frame.
  b->GotoFrame(0, false);
  EXPECT_EQ(b->CurrentFrame(), -1);
  EXPECT_FALSE(b->IsReadyToRead());

  // A library whose init-action scan meets a damaged tag aborts the
  // scripts; what it linked stays.
  SwfWriter damaged("FWS", 8, SwfRect{}, 12 << 8, 1);
  damaged.DefineSprite(5, 1, SwfWriter::Tags().ShowFrame().End().Bytes());
  damaged.ExportAssets({{5, "sym"}});
  damaged.ShowFrame();
  // The tag claims 400 bytes but only three follow. It stands after the exports, so "sym" can be
  // linked before the scan reaches the damage.
  damaged.TagWithLength(59, 400, {5, 0, 0});
  SwfWriter three("FWS", 8, SwfRect{}, 12 << 8, 1);
  three.ImportAssets2("damaged.swf", {{3, "sym"}});
  three.ShowFrame().End();
  SpriteInstance* c = LoadLevel(3, three.Finish());
  ASSERT_NE(c, nullptr);
  c->GotoFrame(0, false);
  NextFrame();
  Feed(damaged.Finish());
  c->GotoFrame(0, false);
  EXPECT_TRUE(player->ScriptsAborted());
  // The abort is a state of the player and lasts until it is cleared.
  player->ClearAbort();
  EXPECT_NE(c->FindCharacter(3), nullptr);
}

// Cut, scrambled and over-counted import tags read nothing outside the
// tag: damage defines at most what fits and never crashes.
TEST_F(ImportsTest, DamagedImportTagsStayInsideTheirBytes) {
  // Kept beyond the block below, because each case compares what it linked with this library's
  // sprite.
  SpriteInstance* lib = nullptr;
  {
    SwfWriter one("FWS", 8, SwfRect{}, 12 << 8, 1);
    one.ImportAssets2("lib.swf", {{3, "sym"}});
    one.ShowFrame().End();
    SpriteInstance* imp = LoadLevel(1, one.Finish());
    ASSERT_NE(imp, nullptr);
    imp->GotoFrame(0, false);
    NextFrame();
    Feed(Library());
    imp->GotoFrame(0, false);
    lib = player->FindRootByNumber(PlayerCore::kLibraryBase);
    ASSERT_NE(lib, nullptr);
  }
  // The body is the address with its zero, two bytes 1 and 0, the pair count low byte first, then
  // a pair of id 3 and the name "sym".
  Bytes body = {'l', 'i', 'b', '.', 's', 'w', 'f', 0, 1, 0, 40, 0, 3, 0, 's', 'y', 'm', 0};  // 40 pairs, one written
  struct Case {
    const char* what;
    Bytes body;
  };
  // The third case drops the last three bytes, which leaves the name as a single s without its
  // end.
  std::vector<Case> cases = {
      {"count beyond the body", body},
      {"url without its end", {'l', 'i', 'b'}},
      {"cut in a pair", Bytes(body.begin(), body.end() - 3)},
      {"empty", {}},
  };
  // The fixed seed gives the same 24 scrambled bodies in each run, so a failure can be repeated.
  // The arithmetic is unsigned, so its overflow wraps as defined.
  uint32_t seed = 12345;
  for (int i = 0; i < 24; ++i) {
    Bytes scrambled = body;
    for (uint8_t& b : scrambled) {
      seed = seed * 1103515245u + 12345u;
      // About one byte in three is replaced, which leaves enough of the tag standing for the
      // reader to get past its start.
      if ((seed >> 16) % 3 == 0) b = static_cast<uint8_t>(seed >> 24);
    }
    cases.push_back({"scrambled", scrambled});
  }
  // Each case gets a level of its own, 10 to 37 for the 28 cases. The first case lands on level
  // 10, which the last check relies on.
  int32_t level = 10;
  for (const Case& c : cases) {
    SwfWriter w("FWS", 8, SwfRect{}, 12 << 8, 1);
    w.Tag(71, c.body);
    w.ShowFrame().End();
    SpriteInstance* imp = LoadLevel(level++, w.Finish());
    ASSERT_NE(imp, nullptr) << c.what;
    imp->GotoFrame(0, false);
    NextFrame();
    // Libraries requested from damaged urls never come.
    for (const auto& t : Port().transfers) Event(0xF007, t.serial);
    // Damage may change the id a symbol is linked under, so a range of ids is searched, but
    // whatever is found has to be the library's sprite 5.
    for (uint16_t id = 0; id < 16; ++id) {
      const CharacterDef* d = imp->FindCharacter(id);
      if (d) {
        EXPECT_EQ(d, lib->FindCharacter(5)) << c.what << " id " << id;
      }
    }
  }
  EXPECT_NE(player->FindLevelRoot(10)->FindCharacter(3), nullptr) << "the pair that fits is imported";
}

// Adds fonts to the loading helpers of the import tests. The port's font table stands for the
// host's fonts and has to be filled before LoadFonts, which makes the movie read its font tags.
class HostFontsTest : public ImportsTest {
 protected:
  static SwfHostFont Named(uint16_t tag, uint16_t id, const std::string& name) {
    SwfHostFont f;
    f.tag = tag;
    f.id = id;
    f.name = name;
    return f;
  }
  // The glyph data a host would supply: a font of one letter in the form of a tag 75 body.
  static Bytes FontData(const std::string& name) {
    authoring::SwfFont font;
    font.tag = 75;
    font.name = name;
    font.codes = {'A'};
    return SwfWriter::FontBody(font);
  }
  SpriteInstance* LoadFonts(const std::vector<SwfHostFont>& tags) {
    SwfWriter w("FWS", 8, SwfRect{}, 12 << 8, 1);
    for (const SwfHostFont& t : tags) w.HostFont(t);
    w.ShowFrame().End();
    // Each movie takes the next level, so a later one does not replace an earlier one that a test
    // still looks at.
    SpriteInstance* movie = LoadLevel(next_++, w.Finish());
    // Reading the frame is what makes the font tags ask the host.
    if (movie) movie->GotoFrame(0, false);
    return movie;
  }
  int32_t next_ = 1;
};

TEST_F(HostFontsTest, TheHostFontIsDefinedWhenReadyQueuedWhileLoadingAndReleasedWhenFailed) {
  // An entry is the host's handle, its status and its glyph data. The status is 2 for a ready
  // font, 1 for one still loading and 0 for a failed one.
  Port().fonts["Ready"] = {0x100, 2, FontData("Ready")};
  Port().fonts["Loading"] = {0x200, 1, FontData("Loading")};
  Port().fonts["Failed"] = {0x300, 0, FontData("Failed")};
  Port().fonts["NoData"] = {0x400, 2, {}};
  const Bytes cut = FontData("Cut");
  // Five bytes are too few for the font, so it is ready by its status and still cannot be defined.
  Port().fonts["Cut"] = {0x500, 2, Bytes(cut.begin(), cut.begin() + 5)};
  Port().fonts["Bold"] = {0x600, 2, FontData("Bold")};
  SwfHostFont bold;
  bold.tag = 251;
  bold.id = 6;
  bold.name = "Bold";
  bold.style = "Heavy";
  bold.styleBits = 0x80;
  // The last two tags are special: "Unknown" has no entry in the port's table, and the second tag
  // for id 1 meets a character that is already defined.
  SpriteInstance* movie = LoadFonts({
      Named(252, 1, "Ready"), Named(252, 2, "Loading"), Named(252, 3, "Failed"), Named(252, 4, "NoData"), Named(253, 5, "Cut"), bold,
      Named(252, 7, "Unknown"), Named(252, 1, "Failed")});
  ASSERT_NE(movie, nullptr);
  ASSERT_NE(movie->FindCharacter(1), nullptr);
  EXPECT_EQ(movie->FindCharacter(1)->kind, kCharFont);
  EXPECT_EQ(movie->HostFont(1), reinterpret_cast<void*>(0x100));
  // The first character of the key stands for the style: a space for this plain font, an
  // exclamation mark for the bold one below.
  EXPECT_NE(movie->FindFont(" Ready"), nullptr) << "the host's glyph data defines the font";
  EXPECT_EQ(movie->FindCharacter(2), nullptr) << "a loading font waits";
  EXPECT_EQ(movie->PendingFontCount(), 1u);
  for (uint16_t id : {3, 4, 5, 7}) EXPECT_EQ(movie->FindCharacter(id), nullptr) << id;
  EXPECT_NE(movie->FindFont("!Bold"), nullptr) << "251's bold byte sets the font's style";
  // Failed, without data and with cut data: each released once; the
  // second tag for id 1 is ignored (no request at all).
  EXPECT_EQ(Port().releasedFonts, (std::vector<uintptr_t>{0x300, 0x400, 0x500}));
  EXPECT_EQ(std::count(Port().fontNames.begin(), Port().fontNames.end(), "Failed"), 1);

  // Finishing a font takes both steps: the host's status has to change, and the movie has to be
  // told to look at its waiting fonts again.
  Port().fonts["Loading"].status = 2;
  movie->CompletePendingFonts();
  EXPECT_EQ(movie->PendingFontCount(), 0u);
  ASSERT_NE(movie->FindCharacter(2), nullptr);
  EXPECT_EQ(movie->HostFont(2), reinterpret_cast<void*>(0x200));

  // Every host font goes back with the movie.
  Port().releasedFonts.clear();
  SpriteInstance::Destroy(movie);
  // Sorted in a copy, because the order of release is not something the player promises.
  std::vector<uintptr_t> released = Port().releasedFonts;
  std::sort(released.begin(), released.end());
  // Only the three fonts in use come back here; the failed, empty and cut ones were returned while
  // loading.
  EXPECT_EQ(released, (std::vector<uintptr_t>{0x100, 0x200, 0x600}));
}

TEST_F(HostFontsTest, LanguagePairsChooseTheFontAndDamagedTagsDefineNothing) {
  Port().fonts["Sans"] = {0x100, 2, FontData("Sans")};
  Port().fonts["Serif"] = {0x200, 2, FontData("Serif")};
  Port().fonts["Own"] = {0x300, 2, FontData("Own")};
  ASSERT_TRUE(player->SetLanguageCode("fr"));
  // Builds a tag with language pairs. The count is given only where it should be wrong: 500 for a
  // tag that holds one pair.
  auto withPairs = [](uint16_t tag, uint16_t id, std::vector<std::pair<std::string, std::string>> pairs,
                      int32_t count = -1) {
    SwfHostFont f;
    f.tag = tag;
    f.id = id;
    // The tag's own name is "Sans" throughout, so a request for "Serif" can only come from a
    // language pair.
    f.name = "Sans";
    f.withLanguages = true;
    f.languages = std::move(pairs);
    f.pairCount = count;
    return f;
  };
  SpriteInstance* movie = LoadFonts({
      withPairs(252, 1, {{"en", "Sans"}, {"FR", "Serif"}}),
      withPairs(252, 2, {{"en", "Sans"}, {"de", "Sans"}}),
      withPairs(252, 3, {{"fr", "Serif"}}, 500),
      withPairs(251, 4, {}),
  });
  SwfWriter cut("FWS", 8, SwfRect{}, 12 << 8, 1);
  // The body ends inside the name, with no zero after "Sa".
  cut.Tag(252, {5, 0, 'S', 'a'});
  cut.ShowFrame().End();
  SpriteInstance* cutMovie = LoadLevel(8, cut.Finish());
  ASSERT_NE(cutMovie, nullptr);
  EXPECT_EQ(cutMovie->FindCharacter(5), nullptr) << "a name without its end";
  ASSERT_NE(movie, nullptr);
  ASSERT_NE(movie->FindCharacter(1), nullptr);
  EXPECT_EQ(movie->HostFont(1), reinterpret_cast<void*>(0x200)) << "the pair of the language, case ignored";
  EXPECT_EQ(movie->FindCharacter(2), nullptr) << "no pair of the language: no font";
  EXPECT_EQ(movie->FindCharacter(3), nullptr) << "a count beyond the tag";
  EXPECT_EQ(movie->FindCharacter(4), nullptr) << "no pairs at all";
  // One request for four tags: neither the pairs of other languages nor the tags' own name were
  // asked for.
  EXPECT_EQ(Port().fontNames, std::vector<std::string>{"Serif"});
  ASSERT_TRUE(player->SetLanguageCode(nullptr));

  // 253 gives a movie's own font its host font and defines nothing new.
  SwfWriter w("FWS", 8, SwfRect{}, 12 << 8, 1);
  authoring::SwfFont own;
  own.tag = 75;
  own.id = 8;
  own.name = "Mine";
  w.DefineFont(own);
  // The tag comes after the definition of font 8 and uses the same id, so it finds a font to
  // attach to.
  w.HostFont(Named(253, 8, "Own"));
  w.ShowFrame().End();
  SpriteInstance* mine = LoadLevel(9, w.Finish());
  ASSERT_NE(mine, nullptr);
  mine->GotoFrame(0, false);
  EXPECT_EQ(mine->HostFont(8), reinterpret_cast<void*>(0x300));
  EXPECT_NE(mine->FindFont(" Mine"), nullptr);
  // The host font is reached through the movie's font and does not become findable under its own
  // name.
  EXPECT_EQ(mine->FindFont(" Own"), nullptr);
}

}  // namespace
}  // namespace plyx
