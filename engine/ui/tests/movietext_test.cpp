// The movies' text translator (keys, placeholders, missing texts) and call
// handler (the event words, calls queued from other threads and raised on
// the listening objects' script modifiers on the main thread).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/modifiers/tests/modifierstestsupport.h"
#include "kernel/com/registry.h"
#include "kernel/config/configtext.h"
#include "scriptdatafixture.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/plyxservices.h"
#include "ui/modifier_plx.h"
#include "ui/moviemanager.h"
#include "ui/movietext.h"
#include "ui/scriptdataobject.h"
#include "ui/scriptmodels.h"
#include "world/gao.h"
#include "world/text.h"

namespace {

using Plyx::MovieTextTranslator;

struct Sink final : Plyx::TextSink {
  void SetText(const std::u16string& t) override { text = t; }
  // The starting text differs from every expected answer, so a translation that never writes to
  // its sink shows up as "untouched".
  std::u16string text = u"untouched";
};

// Text lists that keep some texts under their hashed keys.
class KeyedTranslator final : public MovieTextTranslator {
 public:
  std::map<uint32_t, std::u16string> texts;

 protected:
  // Stands in for the lookup in the owner's text lists. A miss returns false and leaves the
  // caller's text alone.
  bool FindText(uint32_t hash, std::u16string* text) override {
    auto it = texts.find(hash);
    if (it == texts.end()) return false;
    *text = it->second;
    return true;
  }
};

TEST(MovieText, KeysHashAsTextListsFileThem) {
  EXPECT_EQ(MovieTextTranslator::HashKey(u""), 0u);
  // The first character is multiplied by 65599 before the second is added: 97 * 65599 + 98 =
  // 6363201. The unsigned arithmetic wraps instead of overflowing.
  EXPECT_EQ(MovieTextTranslator::HashKey(u"ab"), uint32_t(u'a') * 65599u + u'b');
}

TEST(MovieText, TranslationsFillPlaceholdersAndReportMismatches) {
  Gao owner;
  Modifier_TXT list;
  KeyedTranslator translator;
  EXPECT_EQ(translator.SetOwner(nullptr), 0u);
  ASSERT_EQ(translator.SetOwner(&owner), 1u);
  // The number between the # signs is the index of an argument. An argument can itself be a key:
  // "sword" is looked up and becomes "the sword", while "3" goes in as it stands.
  translator.texts[MovieTextTranslator::HashKey(u"give")] = u"Take #0# x#1#!";
  translator.texts[MovieTextTranslator::HashKey(u"sword")] = u"the sword";
  translator.texts[MovieTextTranslator::HashKey(u"plain")] = u"no holes";
  translator.texts[MovieTextTranslator::HashKey(u"spaced")] = u"a # b #1# c";

  Sink sink;
  // Without a text list on the owner nothing is found.
  EXPECT_EQ(translator.Translate(u"give", {}, sink), -1);
  EXPECT_EQ(sink.text, u"give NOT FOUND");
  owner.AddModifier(&list);

  struct Case {
    const char16_t* key;
    std::vector<std::u16string> arguments;
    int32_t result;
    const char16_t* text;
  };
  // A result of 0 means every placeholder was filled and every argument used, -1 that the key or
  // an argument has no text, -12 that placeholders and arguments do not match. An empty argument
  // counts as absent, so #1# stays in the text. In "spaced" the lone # is no placeholder and is
  // kept; #1# takes the second argument, 8, and the unused 7 gives the -12.
  const Case cases[] = {
      {u"give", {u"sword", u"3"}, 0, u"Take the sword x3!"},
      {u"give", {u"axe", u"3"}, -1, u"Take axe_NOT_FOUND x3!"},
      {u"give", {u"sword"}, -12, u"Take the sword x#1#!"},
      {u"give", {u"sword", u""}, -12, u"Take the sword x#1#!"},
      {u"plain", {u"sword"}, -12, u"no holes"},
      {u"plain", {}, 0, u"no holes"},
      {u"spaced", {u"7", u"8"}, -12, u"a # b 8 c"},
      {u"missing", {u"1"}, -1, u"missing NOT FOUND"},
  };
  for (const Case& c : cases) {
    Sink out;
    // The failure label is made of the key's first three characters, so a key added to the table
    // needs at least three.
    EXPECT_EQ(translator.Translate(c.key, c.arguments, out), c.result) << std::string(c.key, c.key + 3);
    EXPECT_EQ(out.text, c.text);
  }
  // The engine's own text lists file nothing by hashed key.
  MovieTextTranslator plain;
  plain.SetOwner(&owner);
  EXPECT_EQ(plain.Translate(u"sword", {}, sink), -1);
  EXPECT_EQ(sink.text, u"sword NOT FOUND");
  // Locals are destroyed in reverse order, so the list would go before the owner; it is taken off
  // while both still exist.
  owner.RemoveModifier(&list);
}

// A scripts' localiser: a few texts by key; it keeps what it was asked.
struct LocalizerProbe {
  // Raised by the constructor and lowered by the destructor, which lets the tests follow the
  // lifetime of an object that they never create or delete themselves.
  int live = 0;
  std::u16string key;
  std::vector<std::u16string> arguments;
};
LocalizerProbe g_Localizer;

class TestLocalizer final : public ui::ScriptDataInstance, public ui::ScriptTranslator {
 public:
  TestLocalizer() { ++g_Localizer.live; }
  ~TestLocalizer() override { --g_Localizer.live; }
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  bool Visit(ui::ScriptDataVisitor&) override { return true; }
  // The same object is both the script data instance and its translator, so no second object has
  // to be kept alive.
  ui::ScriptTranslator* GetTranslator() override { return this; }
  // Key and arguments are copied into the probe before the answer is chosen, so a failed lookup is
  // recorded too. A null return means no text; the calling translator turns it into -1 and "NOT
  // FOUND".
  const char16_t* Translate(const char16_t* key, uint32_t count, const char16_t* const* arguments) override {
    g_Localizer.key = key;
    g_Localizer.arguments.assign(arguments, arguments + count);
    const std::u16string asked(key);
    if (asked == u"give") return u"Take #0#!";
    if (asked == u"menu.title") return u"Morvan";
    return nullptr;
  }
};
// The part before the colons is the library name that the tests put into AI_LibrariesList; with
// another library first, this class is not picked.
com::ClassDescriptor g_TestLocalizerClass = com::MakeDescriptor<TestLocalizer>("TestMovies::PlyxLocalizer");
// Has to follow the descriptor: globals of one source file are initialised in the order of their
// definition.
const com::ClassRegistration g_TestLocalizerRegistration(g_TestLocalizerClass);
// Defined outside the class because it returns the descriptor, which can only be made once the
// class is complete.
com::ClassDescriptor* TestLocalizer::GetClassDescriptor() const { return &g_TestLocalizerClass; }

class MovieLocalizerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_Localizer = LocalizerProbe{}; }
  void TearDown() override {
    CFG_Free(0);
    g_Localizer = LocalizerProbe{};
  }
  // As a member of the fixture, the registration is there before SetUp and stays until after
  // TearDown.
  ui::ScriptModelRegistration m_Model{g_TestLocalizerClass};
};

// With a localiser model in the first script library, translations are the
// localiser's: its text is taken as given (no placeholders are filled) and
// it sees the key with every argument.
TEST_F(MovieLocalizerTest, TheFirstLibrarysLocalizerTranslatesWithTheArguments) {
  uitest::LoadConfig("AI_LibrariesList = TestMovies;Other\n");
  Gao owner;
  Modifier_TXT list;
  {
    // The inner scope ends the translator's life before the test does, so that the count of live
    // localisers can be checked afterwards.
    MovieTextTranslator translator;
    EXPECT_EQ(translator.GetScriptData(), nullptr) << "made by the first SetOwner";
    EXPECT_EQ(translator.SetOwner(nullptr), 0u);
    ui::ScriptDataObject* localizer = translator.GetScriptData();
    ASSERT_NE(localizer, nullptr) << "made even for a null owner";
    EXPECT_EQ(localizer->GetModelName(), "TestMovies::PlyxLocalizer");
    ASSERT_EQ(translator.SetOwner(&owner), 1u);
    EXPECT_EQ(translator.GetScriptData(), localizer) << "made once";
    EXPECT_EQ(g_Localizer.live, 1);

    Sink sink;
    EXPECT_EQ(translator.Translate(u"give", {u"sword"}, sink), -1) << "no text list on the owner";
    EXPECT_EQ(sink.text, u"give NOT FOUND");
    EXPECT_TRUE(g_Localizer.key.empty()) << "the localiser is not asked then";

    owner.AddModifier(&list);
    struct Case {
      const char16_t* key;
      std::vector<std::u16string> arguments;
      int32_t result;
      const char16_t* text;
    };
    // Two arguments against the single #0# would be a mismatch, -12, with the text lists. The
    // localiser's text is not checked for placeholders, so the result is 0 and #0# stays visible.
    const Case cases[] = {
        {u"give", {u"sword", u"3"}, 0, u"Take #0#!"},
        {u"menu.title", {}, 0, u"Morvan"},
        {u"missing", {u"1"}, -1, u"missing NOT FOUND"},
    };
    for (const Case& c : cases) {
      Sink out;
      EXPECT_EQ(translator.Translate(c.key, c.arguments, out), c.result);
      EXPECT_EQ(out.text, c.text);
      EXPECT_EQ(g_Localizer.key, c.key);
      EXPECT_EQ(g_Localizer.arguments, c.arguments);
    }
    owner.RemoveModifier(&list);
  }
  EXPECT_EQ(g_Localizer.live, 0) << "the localiser goes with its translator";

  // A first library without the model: no localiser, the text lists are
  // asked by hashed key (and find nothing).
  uitest::LoadConfig("AI_LibrariesList = Other\n");
  // A new translator is needed here, since one that has made its localiser keeps it on later
  // SetOwner calls.
  MovieTextTranslator plain;
  plain.SetOwner(&owner);
  EXPECT_EQ(plain.GetScriptData(), nullptr);
  EXPECT_EQ(g_Localizer.live, 0);
}

// The players the movie manager makes ask its translator for their
// localised texts.
TEST_F(MovieLocalizerTest, PlayersTranslateThroughTheManagersTranslator) {
  uitest::LoadConfig("AI_LibrariesList = TestMovies\n");
  modtest::KindLoading loading;
  Plyx::MovieManager* manager = Plyx::MovieManager::GetOrCreate();
  ASSERT_NE(manager, nullptr);
  Gao owner;
  Modifier_TXT list;
  owner.AddModifier(&list);
  // This first SetOwner makes the localiser from the configured library list, so the configuration
  // has to be loaded before it. The owner needs its text list as well, or the localiser would not
  // be asked.
  ASSERT_EQ(manager->GetTranslator().SetOwner(&owner), 1u);
  const Plyx::PlayerDesc desc{0x01, 1, 0};
  Plyx::Player* player = manager->CreatePlayer(&desc);
  ASSERT_NE(player, nullptr);
  ASSERT_NE(player->Impl(), nullptr);
  struct Kept final : plyx::PlyxTextSink {
    void SetText(const char16_t* t) override { text = t; }
    std::u16string text;
  } sink;
  const char16_t* arguments[] = {u"sword"};
  // Starts at a value that neither call below should return, so a result left unwritten is
  // noticed.
  int32_t result = 1;
  player->Impl()->Translator()->Translate(&result, u"give", 1, arguments, &sink);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(sink.text, u"Take #0#!");
  EXPECT_EQ(g_Localizer.arguments, std::vector<std::u16string>{u"sword"});
  player->Impl()->Translator()->Translate(&result, u"missing", 0, nullptr, &sink);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(sink.text, u"missing NOT FOUND");
  owner.RemoveModifier(&list);
  // Destroyed while the owner still exists, because the manager's translator was given its
  // address. The localiser goes with the manager.
  Plyx::MovieManager::Destroy();
  EXPECT_EQ(g_Localizer.live, 0);
}

TEST(MovieText, CallEventsTakeTenArgumentsAsIntegersThenFloats) {
  // The first five are read as integers and the next five as floats; "99" and "100" are beyond the
  // ten and ignored. Reading stops at the first character that does not fit, so "3x" gives 3, and
  // text without a number gives 0.
  std::vector<std::u16string> arguments = {u"1", u"-2", u"3x", u"", u"2147483647", u"0.5",
                                           u"-1e2", u"abc", u"4", u"7.25", u"99", u"100"};
  const Plyx::MovieCallEvent e = Plyx::MovieCallHandler::BuildEvent(arguments);
  const int32_t ints[5] = {1, -2, 3, 0, 2147483647};
  const float floats[5] = {0.5f, -100.0f, 0.0f, 4.0f, 7.25f};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(e.mai32_Int[i], ints[i]) << i;
    EXPECT_EQ(e.maf_Float[i], floats[i]) << i;
  }
  // Building an event leaves the object empty; it is filled in when the call is raised on an
  // object.
  EXPECT_EQ(e.m_Object, 0u);
  for (uint32_t w : e.mau32_Unused) EXPECT_EQ(w, 0u);
  Sink sink;
  EXPECT_EQ(Plyx::MovieCallHandler::OnQueryValue(sink), 0);
  EXPECT_EQ(sink.text, u"OutputValue");
}

struct Raised {
  std::thread::id thread;
  Plyx::MovieCallEvent event;
};

// The node's first data word holds the address of the test's vector, as passed to AddCallback. The
// event is copied together with the thread that the callback ran on.
void Record(ModifierCallback* node, void* argument) {
  reinterpret_cast<std::vector<Raised>*>(node->m_Data[0])
      ->push_back({std::this_thread::get_id(), *static_cast<Plyx::MovieCallEvent*>(argument)});
}

// Calls made on another thread wait for the next frame update and are
// raised there, on the script modifiers of the object showing the player.
TEST(MovieText, CallsFromOtherThreadsRunOnTheMainThreadAtTheNextFrame) {
  modtest::KindLoading loading;
  Plyx::MovieManager* manager = Plyx::MovieManager::GetOrCreate();
  ASSERT_NE(manager, nullptr);
  auto* owner = modtest::NewInWindow<Gao>();
  Modifier script;
  script.mu32_Kind = 0;  // the object's script modifier
  std::vector<Raised> raised;
  script.AddCallback(&Record, Plyx::MovieCallHandler::kCallEventKey, reinterpret_cast<uintptr_t>(&raised));
  owner->AddModifier(&script);
  Modifier_PLX plx;
  plx.mp_Owner = owner;
  // Flag 0x01 makes a player show the main modifier. A call for player 0 thus leads to plx, from
  // there to its owner, and to the script modifier on that owner.
  const Plyx::PlayerDesc shown{0x01, 1, 0};
  ASSERT_NE(manager->CreatePlayer(&shown), nullptr);
  ASSERT_NE(manager->CreatePlayer(&shown), nullptr);
  manager->SetMainModifier(&plx);

  std::thread render([&] {
    manager->GetCallHandler().OnCall(0, {u"5", u"6"});
    manager->GetCallHandler().OnCall(7, {u"9"});  // no such player: dropped
  });
  // Joining first means that both calls are queued and that nothing else touches the vector when
  // it is read below.
  render.join();
  EXPECT_TRUE(raised.empty());
  // The call for player 7 is counted as well: whether the player exists is only looked up when the
  // queue is emptied.
  EXPECT_EQ(manager->GetCallHandler().QueuedCount(), 2u);
  manager->UpdateFrame(1000, false);
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].thread, std::this_thread::get_id());
  EXPECT_EQ(raised[0].event.mai32_Int[0], 5);
  EXPECT_EQ(raised[0].event.mai32_Int[1], 6);
  EXPECT_EQ(raised[0].event.m_Object, script::ToWord(owner));
  // Without this check the comparison above would also pass if both words were 0.
  EXPECT_NE(raised[0].event.m_Object, 0u);
  // A second update finds the queue empty, so a call is raised only once.
  manager->UpdateFrame(1000, false);
  EXPECT_EQ(raised.size(), 1u);

  // The manager lets go of plx, a local, before it ends, and the script modifier leaves the owner
  // before the owner is deleted.
  manager->SetMainModifier(nullptr);
  owner->RemoveModifier(&script);
  modtest::DeleteInWindow(owner);
  Plyx::MovieManager::Destroy();
}

}  // namespace
