// Localised text entries (only the current language's text is kept), the
// language settings, displayed text items and the text modifier's loading.
#include <gtest/gtest.h>

#include <string>

#include "kernel/big/resourcetypetable.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "world/text.h"
#include "world/world.h"
#include "world/worldmanager.h"

namespace {

using testsupport::ResourceFileWriter;

// Keeps the languages of the process as they were.
class TextScopedLanguages {
 public:
  TextScopedLanguages()
      : text_(languages::GetTextLanguage()), voice_(languages::GetVoiceLanguage()) {}
  ~TextScopedLanguages() {
    languages::SetTextLanguage(text_);
    languages::SetVoiceLanguage(voice_);
  }

 private:
  int32_t text_, voice_;
};

void TextWide(ResourceFileWriter& w, const std::u16string& s, bool terminate = true) {
  const uint32_t bytes = static_cast<uint32_t>((s.size() + (terminate ? 1 : 0)) * 2);
  w.U32(bytes);
  w.Bytes(s.data(), s.size() * 2);
  if (terminate) w.U16(0);
}

struct TextSlotSpec {
  std::u16string text;
  uint32_t sound, key2, key3;
};

std::vector<uint8_t> TextEntryFile(const std::vector<TextSlotSpec>& slots, uint32_t version = 2,
                                   const std::u16string& longPair = u"") {
  ResourceFileWriter w(MakeTypeKey("TXE"), version);
  w.Bytes("", 0);
  const uint8_t count = static_cast<uint8_t>(slots.size());
  w.Bytes(&count, 1);
  w.U32(11);
  if (version > 1) w.U32(33);
  w.U32(22);
  TextWide(w, u"entry name");
  const uint8_t flag = 5, pairs = 2;
  w.Bytes(&flag, 1).Bytes(&pairs, 1);
  TextWide(w, longPair.empty() ? u"Hello" : longPair);
  TextWide(w, u"World");
  TextWide(w, u"Alone");
  TextWide(w, u"");
  for (const TextSlotSpec& s : slots) {
    TextWide(w, s.text);
    w.U32(s.sound).U32(s.key2).U32(s.key3);
  }
  return w.Build();
}

// Records the requests of the slots' resources.
class TextRecordingPreloader final : public restest::FakePreloader {
 public:
  void* GetObject(big::Key key) override { return key == loadedKey ? loaded : nullptr; }
  big::Key loadedKey = big::InvalidKey;
  void* loaded = nullptr;
  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t user, bool,
                   big::Key) override {
    requests.push_back({key, out, callback, user});
  }
  struct Request {
    big::Key key;
    void** out;
    loa::LoadCallback callback;
    uintptr_t user;
  };
  std::vector<Request> requests;
};

void* TextSoundLoader(const big::Key*) { return nullptr; }
void* TextDialogLoader(const big::Key*) { return nullptr; }

// The dialog library's and the sound engine's halves, recording what they
// are asked to release or resolve.
class TextServices final : public world::TextResourceInterface {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::TextResourceInterface>(this, id); }
  loa::LoadCallback GetDialogResourceLoader() override { return TextDialogLoader; }
  void ReleaseLanguageHandle(void* handle) override { released.push_back(handle); }
  void ResolveBank(KeyedTextResource* bank) override { resolved.push_back(bank); }
  void ResolveBanks(DialogTextList* banks) override { resolvedLists.push_back(banks); }
  std::vector<void*> released;
  std::vector<KeyedTextResource*> resolved;
  std::vector<DialogTextList*> resolvedLists;
};

class TextSoundServices final : public world::TextSoundInterface {
 public:
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::TextSoundInterface>(this, id); }
  loa::LoadCallback GetSoundLoader() override { return TextSoundLoader; }
  void ReleaseSound(void* sound) override { released.push_back(sound); }
  std::vector<void*> released;
};

class TextTest : public ::testing::Test {
 protected:
  TextTest()
      : slot_(com::InterfaceSlot::Find("world::TextResourceInterface")),
        soundSlot_(com::InterfaceSlot::Find("world::TextSoundInterface")) {
    previous_ = slot_->GetComponent();
    previousSounds_ = soundSlot_->GetComponent();
    slot_->Set(&services);
    soundSlot_->Set(&sounds);
  }
  ~TextTest() override {
    slot_->Set(previous_);
    soundSlot_->Set(previousSounds_);
  }

  std::unique_ptr<LocalisedText> LoadEntry(big::Key key) {
    return std::unique_ptr<LocalisedText>(static_cast<LocalisedText*>(LocalisedText::Load(&key)));
  }

  TextScopedLanguages languages_;
  restest::FakeFileSystem files;
  TextRecordingPreloader preloader;
  TextServices services;
  TextSoundServices sounds;

 private:
  com::InterfaceSlot* slot_;
  com::InterfaceSlot* soundSlot_;
  com::Component* previous_;
  com::Component* previousSounds_;
};

const std::vector<TextSlotSpec> kTextSlots = {
    {u"Zero", 0, 0, 0},
    {u"NOT LOCALIZED", 0x51, 0x52, 0},
    {u"Deux", 0x61, 0x62, 0x63},
};

TEST_F(TextTest, OnlyTheCurrentLanguageKeepsItsTextAndSwitchingReloads) {
  files.Add(0x700, TextEntryFile(kTextSlots));
  languages::SetTextLanguage(0);
  auto entry = LoadEntry(0x700);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mu32_State, LocalisedText::kStateLoaded);
  EXPECT_EQ(entry->mu32_Value1, 11u);
  EXPECT_EQ(entry->mu32_Value2, 22u);
  EXPECT_EQ(entry->mu32_Value3, 33u);
  EXPECT_EQ(entry->mu8_Flags, 5u);
  EXPECT_EQ(entry->ma_Slots[0].m_Text, u"Zero");
  EXPECT_EQ(entry->ma_Slots[0].mu32_TextLength, 5u);
  EXPECT_TRUE(entry->ma_Slots[2].m_Text.empty());
  // Pairs: the second text of a pair may be empty (null).
  EXPECT_EQ(std::u16string(entry->GetFirst(0)), u"Hello");
  EXPECT_EQ(std::u16string(entry->GetSecond(0)), u"World");
  EXPECT_EQ(entry->GetSecond(1), nullptr);
  // A sound key of 0 leaves the marker -1; the others are requested.
  EXPECT_EQ(entry->ma_Slots[0].mp_Sound, reinterpret_cast<void*>(~uintptr_t{0}));
  ASSERT_EQ(preloader.requests.size(), 5u);
  EXPECT_EQ(preloader.requests[0].key, 0x51u);
  EXPECT_EQ(preloader.requests[0].callback, &TextSoundLoader);
  EXPECT_EQ(preloader.requests[0].user, 3u);
  EXPECT_EQ(preloader.requests[0].out, &entry->ma_Slots[1].mp_Sound);
  EXPECT_EQ(preloader.requests[1].callback, &TextDialogLoader);
  EXPECT_EQ(preloader.requests[4].out, &entry->ma_Slots[2].mp_Resource3);

  // After a switch the entry read again keeps the new language only.
  languages::SetTextLanguage(2);
  auto again = LoadEntry(0x700);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->ma_Slots[0].m_Text.empty());
  EXPECT_EQ(again->ma_Slots[2].m_Text, u"Deux");
  // "NOT LOCALIZED" is never kept (language 1 is no valid text language,
  // so the slot is read as language 1 by index only).
  EXPECT_TRUE(again->ma_Slots[1].m_Text.empty());
  EXPECT_EQ(files.OpenCount(), 0);
}

// An entry holds one reference on each sound its slots were served and
// gives each back exactly once: the language switch's release first, the
// rest when the entry goes with its bank. Slots without sound (-1) and
// requests never served are left alone.
TEST_F(TextTest, AnEntryGivesBackEverySoundItHoldsOnce) {
  files.Add(0x704,
            TextEntryFile({{u"Zero", 0x50, 0, 0}, {u"Un", 0, 0, 0}, {u"Deux", 0x61, 0, 0}, {u"Trois", 0x71, 0, 0}}));
  languages::SetTextLanguage(2);
  std::unique_ptr<LocalisedText> entry = LoadEntry(0x704);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(preloader.requests.size(), 3u);
  int current = 0, other = 0;
  *preloader.requests[0].out = &other;    // slot 0
  *preloader.requests[1].out = &current;  // slot 2; slot 3's request is never served
  EXPECT_EQ(entry->ma_Slots[3].mp_Sound, nullptr);

  auto* bank = new KeyedTextResource;
  bank->m_Entries.push_back(entry.release());
  Modifier_TXT modifier;
  modifier.m_Banks.push_back(bank);
  modifier.ReleaseLanguageObjects();
  EXPECT_EQ(sounds.released, (std::vector<void*>{&current}));
  modifier.m_Banks.clear();
  KeyedResource_Release(bank);
  EXPECT_EQ(sounds.released, (std::vector<void*>{&current, &other}));

  // Without the sound engine nothing is released (and nothing crashes).
  com::InterfaceSlot* soundSlot = com::InterfaceSlot::Find("world::TextSoundInterface");
  soundSlot->Set(nullptr);
  entry = LoadEntry(0x704);
  ASSERT_NE(entry, nullptr);
  entry->ma_Slots[0].mp_Sound = &other;
  entry.reset();
  soundSlot->Set(&sounds);
  EXPECT_EQ(sounds.released.size(), 2u);
}

TEST_F(TextTest, OldVersionsLongTextsAndDamagedEntries) {
  languages::SetTextLanguage(0);
  files.Add(0x701, TextEntryFile(kTextSlots, 1, std::u16string(5000, u'x')));
  auto entry = LoadEntry(0x701);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->mu32_Value3, 0xFFFFFFFFu);
  // The long text keeps its first 4096 characters; the stream continues.
  EXPECT_EQ(std::u16string(entry->GetFirst(0)), std::u16string(4096, u'x'));
  EXPECT_EQ(std::u16string(entry->GetSecond(0)), u"World");
  EXPECT_EQ(entry->ma_Slots[0].m_Text, u"Zero");

  std::vector<TextSlotSpec> many(17, TextSlotSpec{u"t", 0, 0, 0});
  files.Add(0x702, TextEntryFile(many));
  EXPECT_EQ(LoadEntry(0x702), nullptr);
  EXPECT_EQ(LoadEntry(0x7FF), nullptr);  // no such file
  // Every truncation of the payload is refused.
  const std::vector<uint8_t> whole = TextEntryFile(kTextSlots);
  for (size_t cut = 32; cut < whole.size(); ++cut) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    // The header's payload size is cut with it.
    const uint32_t payload = static_cast<uint32_t>(cut - 32);
    std::memcpy(part.data() + 4, &payload, 4);
    files.Add(0x703, part);
    EXPECT_EQ(LoadEntry(0x703), nullptr) << cut;
  }
  EXPECT_EQ(files.OpenCount(), 0);
}

TEST(TextWideStringTest, SwappedUnitsAndLengthsBeyondTheStream) {
  std::vector<uint8_t> bytes = {0, 0, 0, 6, 0, 'A', 0, 'B', 0, 0};
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, true);
  char16_t buffer[8];
  EXPECT_EQ(reader.ReadWideString(buffer, 8, "t"), 10u);
  EXPECT_EQ(std::u16string(buffer), u"AB");
  std::vector<uint8_t> shortText = {200, 0, 0, 0, 'A', 0};
  MemoryStream shortStream(shortText.data(), static_cast<uint32_t>(shortText.size()));
  StreamReader shortReader(&shortStream, false);
  EXPECT_EQ(shortReader.ReadWideString(buffer, 8, "t"), 0u);
}

TEST(TextLanguagesTest, InvalidIdsBecomeZero) {
  TextScopedLanguages keep;
  languages::SetLanguages(6);
  EXPECT_EQ(languages::GetTextLanguage(), 6);
  EXPECT_EQ(languages::GetVoiceLanguage(), 0);
  EXPECT_EQ(languages::GetVoiceLanguageCopy(), 0);
  languages::SetTextLanguage(1);
  EXPECT_EQ(languages::GetTextLanguage(), 0);
  languages::SetVoiceLanguage(26);
  EXPECT_EQ(languages::GetVoiceLanguageCopy(), 26);
  // Configured languages above 31 are not chosen: the install one stays.
  languages::InitLanguages(3, 33, 33);
  EXPECT_EQ(languages::GetTextLanguage(), 3);
  EXPECT_EQ(languages::GetVoiceLanguage(), 3);
  languages::InitLanguages(3, 11, 2);
  EXPECT_EQ(languages::GetTextLanguage(), 11);
  EXPECT_EQ(languages::GetVoiceLanguage(), 2);
}

TEST_F(TextTest, TextModifierLifetimeItemsAndBanks) {
  TextItems::Init();
  auto* a = new Modifier_TXT;
  auto* b = new Modifier_TXT;
  TextItems::Add({a, 1});
  TextItems::Add({b, 2});
  TextItems::Add({a, 3});
  TextItems::Add({b, 4});
  TextItems::Timers().push_back({7, 1.0f});
  TextItems::Timers().push_back({8, 0.0f});
  TextItems::UpdateTimers(0.25f);
  EXPECT_FLOAT_EQ(TextItems::Timers()[0].mf_Remaining, 0.75f);
  TextItems::UpdateTimers(5.0f);
  EXPECT_FLOAT_EQ(TextItems::Timers()[0].mf_Remaining, 0.0f);
  EXPECT_FLOAT_EQ(TextItems::Timers()[1].mf_Remaining, 0.0f);

  // Banks: the duplicate holds one more reference on each.
  auto* bank = new KeyedTextResource;
  // The current language's sound handles are released by the refresh; a
  // slot without sound (-1) is left alone.
  languages::SetTextLanguage(0);
  int sound = 0;
  bank->m_Entries.push_back(new LocalisedText);
  bank->m_Entries.push_back(new LocalisedText);
  bank->m_Entries[0]->ma_Slots[0].mp_Sound = &sound;
  bank->m_Entries[1]->ma_Slots[0].mp_Sound = reinterpret_cast<void*>(~uintptr_t{0});
  a->m_Banks.push_back(bank);
  a->ReleaseLanguageObjects();
  ASSERT_EQ(sounds.released, (std::vector<void*>{&sound}));
  EXPECT_TRUE(services.released.empty());
  EXPECT_EQ(bank->m_Entries[0]->ma_Slots[0].mp_Sound, nullptr);
  a->m_Banks.clear();
  bank->map_Handles[0] = &services;
  preloader.SetRefCount(bank, 1);
  a->m_Banks.push_back(bank);
  Gao owner;
  Modifier* copy = a->Duplicate(&owner, 0, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(preloader.GetRefCount(bank), 2);
  // Unregistering removes exactly its own items, keeping the others' order.
  a->Unregister(true);
  ASSERT_EQ(TextItems::Items().size(), 3u);
  EXPECT_EQ(TextItems::Items()[1].mu32_Word, 2u);
  EXPECT_EQ(TextItems::Items()[2].mu32_Word, 4u);
  EXPECT_EQ(preloader.GetRefCount(bank), 1);
  EXPECT_TRUE(services.released.empty());
  copy->Unregister(true);  // the last reference destroys the bank
  ASSERT_EQ(services.released.size(), 1u);
  // The current language's slot of a loaded resource.
  KeyedTextResource shown;
  int slotFor2 = 0;
  shown.map_Handles[2] = &slotFor2;
  preloader.loadedKey = 0x4242;
  preloader.loaded = &shown;
  languages::SetTextLanguage(2);
  const big::Key shownKey = 0x4242, otherKey = 0x4343;
  EXPECT_EQ(GetLocalizedTextEntry(&shownKey), &slotFor2);
  EXPECT_EQ(GetLocalizedTextEntry(&otherKey), nullptr);
  EXPECT_EQ(GetLocalizedTextEntry(nullptr), nullptr);
  // A reinit clears every item and timer.
  b->Reinit();
  EXPECT_TRUE(TextItems::Items().empty());
  EXPECT_TRUE(TextItems::Timers().empty());
  b->Unregister(true);
  TextItems::Shutdown();
}

TEST_F(TextTest, TextModifierFileNamesItsBanksInTheReferenceTable) {
  const ResourceTypeRow& row = ResourceTypeTable::GetRows()[ModifierKindRegistry::GetResourceType(8)];
  auto file = [&row](uint32_t first, uint32_t count) {
    ResourceFileWriter w(row.mu32_Key, row.mu32_Version);
    // The old header form without kind and id: the body carries the id.
    w.U32(0x5).U16(0).U16(0);
    w.U32(0x12345).U32(first).U32(count);
    w.AddRef(0xA0).AddRef(0xB1).AddRef(0xB2);
    return w.Build();
  };
  files.Add(0x800, file(1, 2));
  files.Add(0x801, file(2, 2));  // past the table
  Gao owner;
  loa::Request request = {};
  request.m_Key = 0x800;
  request.m_UserArgument = reinterpret_cast<uintptr_t>(&owner);
  std::unique_ptr<Modifier_TXT> m(static_cast<Modifier_TXT*>(Modifier_TXT::ReadFile(&request.m_Key)));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mp_Owner, &owner);
  EXPECT_EQ(m->mu16_Id, 0x2345u);
  // The banks are dialog files, loaded only through the dialog library,
  // which these tests leave unbound.
  EXPECT_EQ(m->mu32_FirstBankRef, 1u);
  EXPECT_EQ(m->mu32_BankCount, 2u);
  EXPECT_TRUE(m->m_Dialogs.m_Files.empty());
  EXPECT_TRUE(preloader.requests.empty());
  request.m_Key = 0x801;
  EXPECT_EQ(Modifier_TXT::ReadFile(&request.m_Key), nullptr);
  EXPECT_EQ(files.OpenCount(), 0);
}

TEST_F(TextTest, ResolvedTextModifiersJoinTheirWorldsTextListUntilTheRefresh) {
  World world;
  Gao owner;
  owner.mp_World = &world;
  auto* onObject = new Modifier_TXT;
  onObject->mp_Owner = &owner;
  auto* onWorld = new Modifier_TXT;
  onWorld->mp_Owner = &world;
  onWorld->mu32_Flags |= Modifier::kWorldModifier;
  auto* bank = new KeyedTextResource;
  onObject->m_Banks = {bank, nullptr};

  // Each resolve hands the banks to the dialog library; a modifier is
  // listed once, an object's in its world, a world modifier in its owner.
  onObject->ResolveReferences();
  onObject->ResolveReferences();
  onWorld->ResolveReferences();
  EXPECT_EQ(world.GetTextModifiers(), (std::vector<Modifier_TXT*>{onObject, onWorld}));
  EXPECT_EQ(services.resolved, (std::vector<KeyedTextResource*>{bank, bank}));
  EXPECT_EQ(services.resolvedLists,
            (std::vector<DialogTextList*>{&onObject->m_Dialogs, &onObject->m_Dialogs, &onWorld->m_Dialogs}));
  onWorld->mp_Owner = nullptr;
  onWorld->Unregister(true);
  EXPECT_EQ(world.GetTextModifiers(), (std::vector<Modifier_TXT*>{onObject}));

  // The refresh releases the current language's sounds and empties the
  // table.
  languages::SetTextLanguage(0);
  int sound = 0;
  bank->m_Entries.push_back(new LocalisedText);
  bank->m_Entries[0]->ma_Slots[0].mp_Sound = &sound;
  WorldManager::RefreshWorldTextLists({&world});
  EXPECT_TRUE(world.GetTextModifiers().empty());
  EXPECT_EQ(sounds.released, (std::vector<void*>{&sound}));

  // Listed in a world that is deleted before the modifier is released:
  // the release must not reach the deleted world.
  auto* gone = new World;
  owner.mp_World = gone;
  onObject->ResolveReferences();
  EXPECT_EQ(gone->GetTextModifiers(), (std::vector<Modifier_TXT*>{onObject}));
  delete gone;
  EXPECT_EQ(onObject->mp_TextListWorld, nullptr);
  // Moving to another world takes the modifier out of the first one.
  World second;
  owner.mp_World = &world;
  onObject->ResolveReferences();
  owner.mp_World = &second;
  onObject->ResolveReferences();
  EXPECT_TRUE(world.GetTextModifiers().empty());
  EXPECT_EQ(second.GetTextModifiers(), (std::vector<Modifier_TXT*>{onObject}));
  onObject->mp_Owner = nullptr;
  onObject->Unregister(true);
  EXPECT_TRUE(second.GetTextModifiers().empty());
  // One deleted while listed leaves the table too.
  auto* deleted = new Modifier_TXT;
  deleted->mp_Owner = &owner;
  deleted->ResolveReferences();
  ASSERT_EQ(second.GetTextModifiers().size(), 1u);
  delete deleted;
  EXPECT_TRUE(second.GetTextModifiers().empty());
}

TEST(TextOutputVariableTest, OnlyASetVariableNamedTarskOutputGivesItsValue) {
  const struct {
    const char16_t* name;
    uint32_t value, expected;
  } cases[] = {
      {u"TARSK_Output", 7, 7}, {u"TARSK_Output2", 7, 0}, {u"TARSK_Outpu", 7, 0},
      {u"tarsk_output", 7, 0}, {u"", 7, 0},              {nullptr, 7, 0},
  };
  for (const auto& c : cases) {
    const DialogVariable variable{c.name, c.value};
    EXPECT_EQ(IsTarskOutput(&variable), c.expected) << (c.name ? "named" : "unset");
  }
  EXPECT_EQ(IsTarskOutput(nullptr), 0u);
}

}  // namespace
