/*
 * Tests the script-facing dialog and text functions on valid, missing and null input. The fixture
 * puts one file with two entries behind a text modifier, and the dialog tests query it by rank, by
 * local key and by value, or open contexts on it. The sound test stands apart: it uses its own
 * preloader and text record, and changes the global voice language, which it puts back at the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "dialogfixture.h"
#include "testsupport/resource/resourcetestutil.h"
#include "ui/diallibrary.h"
#include "world/text.h"

namespace {

using testsupport::TxdEntry;
using testsupport::TxdFile;

// File 0xF1 holds entry 20 under local key 5 and entry 21 under local key 6. The expected numbers
// in the tests come from these two.
class DialLibraryTest : public uitest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    TxdFile f;
    TxdEntry quiet = uitest::Entry(20, DialogEntry::kEnabledByDefault);
    // A zero text key makes this the entry without text. The other keeps the key it was built
    // with, whose text is not loaded, so the two lead to different fallback strings.
    quiet.texts[0] = 0;
    quiet.localKey = 5;
    quiet.category = 9;
    quiet.user0 = 300;
    TxdEntry spoken = uitest::Entry(21, DialogEntry::kEnabledByDefault);
    spoken.localKey = 6;
    f.entries = {quiet, spoken};
    Add(f, 0xF1);
    Resolve();
    m_Text.m_Dialogs = m_List;
  }
  void TearDown() override {
    // The modifier lets go of the list before the base class tears down what it was built from.
    m_Text.m_Dialogs = DialogTextList();
    DialogTest::TearDown();
  }
  Modifier_TXT m_Text;
};

TEST_F(DialLibraryTest, ValuesAndTheirKeys) {
  // The braces take the entry id first and the file key second, whereas DIAL_Construct takes the
  // file key first. Null depends on the file key alone: id 5 in file 0 is null, id 0 in file 7 is
  // not.
  DialogValue a{5, 0};
  DialogValue b{0, 7};
  EXPECT_EQ(DIAL_IsNull(&a), 1);
  EXPECT_EQ(DIAL_IsNull(&b), 0);
  DialogValue c = DIAL_Construct(7, 5);
  EXPECT_EQ(DIAL_TxdKeyGet(&c), 7u);
  EXPECT_EQ(DIAL_ItemKeyGet(&c), 5u);
  DIAL_SetNull(&c);
  EXPECT_EQ(DIAL_IsNull(&c), 1);
  // Setting null clears the file key but keeps the entry id.
  EXPECT_EQ(DIAL_ItemKeyGet(&c), 5u);
  big::Key text = TXT_Construct(0x44);
  EXPECT_EQ(TXT_IsNull(&text), 0);
  EXPECT_EQ(TXT_ItemKeyGet(&text), 0x44u);
  EXPECT_EQ(TXT_TxgKeyGet(&text), 0u);
  TXT_SetNull(&text);
  EXPECT_EQ(TXT_IsNull(&text), 1);
}

TEST_F(DialLibraryTest, UnknownTextsAndEntriesGiveTheNeutralAnswers) {
  const big::Key unloaded = 0x4444;
  EXPECT_EQ(std::u16string(TXT_cwstr(&unloaded)), u"INVALID TEXT");
  EXPECT_EQ(TXT_StrLenGet(&unloaded), 0);
  EXPECT_EQ(TXT_OwnerGet(&unloaded), nullptr);
  // One dialog file is listed, so ranks 3 and -1 are both out of range; the next check has a valid
  // rank and a negative local key.
  EXPECT_EQ(std::u16string(GetLocalizedText_wstr(&m_Text, 3, 5)), u"INVALID DIALOG");
  EXPECT_EQ(std::u16string(GetLocalizedText_wstr(&m_Text, -1, 5)), u"INVALID DIALOG");
  EXPECT_EQ(std::u16string(GetLocalizedText_wstr(&m_Text, 0, -1)), u"INVALID DIALOG");
  EXPECT_EQ(std::u16string(GetLocalizedText_wstr(&m_Text, 0, 5)), u"NO TEXT FOUND");
  // Texts named but not loaded.
  EXPECT_EQ(std::u16string(GetLocalizedText_wstr(&m_Text, 0, 6)), u"NO LOCALIZED TEXT");
  DialogValue quiet{20, 0xF1};
  DialogValue missing{404, 0xF1};
  EXPECT_EQ(DIAL_CategoryGet(&m_Text, &quiet), 9);
  EXPECT_EQ(DIAL_User0Get(&m_Text, &quiet), 300);
  EXPECT_EQ(DIAL_User1Get(&m_Text, &missing), -1);
  EXPECT_EQ(DIAL_CategoryGet(nullptr, &quiet), -1);
  EXPECT_EQ(DIAL_DialogsCountGet(&m_Text), 1);
  DialogValue first = DIAL_GetByRank(&m_Text, 0);
  EXPECT_EQ(first.mu32_Id, 20u);
  EXPECT_EQ(first.m_FileKey, 0xF1u);
  DialogValue none = DIAL_GetByRank(&m_Text, 1);
  EXPECT_EQ(none.m_FileKey, 0u);
  EXPECT_EQ(DIAL_EntryGetByRank(&m_Text, 0, 6, -1).mu32_Id, 21u);
  // The last argument selects an alternative, with -1 standing for the entry itself.
  EXPECT_EQ(DIAL_EntryGetByRank(&m_Text, 0, 6, 0).mu32_Id, 0u);  // no alternatives
  // An unknown local key still yields the file's key, unlike a rank past the end, which gives file
  // key 0.
  EXPECT_EQ(DIAL_EntryGetByRank(&m_Text, 0, 99, -1).m_FileKey, 0xF1u);
}

TEST_F(DialLibraryTest, AContextWithoutOwnerListsNothingAndScriptsHoldContextsAsWords) {
  DialogEngine& engine = DialogEngine::Get();
  const script::Word defaultContext = script::ToWord(engine.GetContext(0));
  ASSERT_NE(defaultContext, 0u) << "contexts live in the engine's address window";
  // Four distinct values, so that a write into the caller's array would show even though the count
  // returned is 0.
  DialogValue untouched[2] = {{1, 2}, {3, 4}};
  EXPECT_EQ(DIAL_GetValidableList(defaultContext, -1, untouched, 2), 0);
  EXPECT_EQ(untouched[0].mu32_Id, 1u);
  EXPECT_EQ(untouched[1].m_FileKey, 4u);
  EXPECT_EQ(DIAL_GetValidableList(0, -1, untouched, 2), 0);
  EXPECT_EQ(DIAL_DestroyCtxt(defaultContext), 0);
  // The helper works in the default context, which has no owner.
  DialogValue any{21, 0xF1};
  DialogValue helped = DIAL_GetHelper(&any);
  EXPECT_EQ(helped.mu32_Id, 0u);
  EXPECT_EQ(helped.m_FileKey, big::InvalidKey);

  const script::Word context = DIAL_CreateCtxt(&m_Text);
  ASSERT_NE(context, 0u);
  EXPECT_EQ(engine.GetContextCount(), 2u);
  // Without a modifier no context is made; the default one comes back, and so the count drops to 1
  // after the single destroy below.
  EXPECT_EQ(DIAL_CreateCtxt(nullptr), defaultContext);
  EXPECT_EQ(DIAL_DestroyCtxt(context), 1);
  EXPECT_EQ(DIAL_DestroyCtxt(context), 0) << "a destroyed context is no longer a context";
  EXPECT_EQ(engine.GetContextCount(), 1u);
}

// A preloader that holds objects by key, both ways.
class KeyedPreloader final : public restest::FakePreloader {
 public:
  std::map<big::Key, void*> m_Objects;
  void* GetObject(big::Key key) override {
    auto it = m_Objects.find(key);
    return it == m_Objects.end() ? nullptr : it->second;
  }
  // An object that is not held leaves the output as the caller set it. One held under several keys
  // gets the highest, since the map runs in ascending order and the loop does not stop at a match.
  big::Key* GetKey(big::Key* out, void* object) override {
    for (const auto& [key, held] : m_Objects)
      if (held == object) *out = key;
    return out;
  }
};

TEST(TextSounds, ASoundIsNamedByTheKeyThePreloaderHoldsItUnder) {
  KeyedPreloader preloader;
  const int32_t savedVoice = languages::GetVoiceLanguage();
  int sound = 0;
  LocalisedText record;
  record.ma_Slots[0].mp_Sound = &sound;
  record.ma_Slots[4].mp_Sound = reinterpret_cast<void*>(~uintptr_t{0});  // the file named none
  record.ma_Slots[3].mp_Sound = &sound;
  // For voice 3 the lookup goes from text 0x51 to the record, from its slot 3 to the sound's
  // address, and from that back to key 0x77. Slot 2 was given no sound, so voice 2 yields the
  // invalid key.
  preloader.m_Objects = {{0x51, &record}, {0x77, &sound}};
  const big::Key text = 0x51, unloaded = 0x52;
  struct Case {
    int32_t voice;
    big::Key text;
    big::Key expected;
  } cases[] = {{0, text, 0x77}, {4, text, big::InvalidKey}, {2, text, big::InvalidKey}, {3, text, 0x77},
               {0, unloaded, big::InvalidKey}};
  for (const Case& c : cases) {
    languages::SetVoiceLanguage(c.voice);
    ASSERT_EQ(languages::GetVoiceLanguage(), c.voice);
    EXPECT_EQ(TXT_SoundGet(&c.text), c.expected) << "voice language " << c.voice << ", text " << c.text;
  }
  // Here the slot is passed in directly, so the answer does not depend on the voice language left
  // by the loop, which was 0.
  EXPECT_EQ(ui::TextSoundKey(text, 3), 0x77u);
  EXPECT_EQ(ui::TextSoundKey(text, 16), big::InvalidKey) << "past the record's slots";
  EXPECT_EQ(TXT_SoundGet(nullptr), big::InvalidKey);
  languages::SetVoiceLanguage(savedVoice);
}

}  // namespace
