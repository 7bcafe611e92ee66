// The sounds of localised text entries: a slot's sound key loads as a sound
// item descriptor of the started engine, and the world's text refresh
// unloads it again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "itemfixtures.h"
#include "loadingpreloader.h"
#include "slib/engine.h"
#include "slib/sounditemdescriptor.h"
#include "sound/textsounds.h"
#include "startedengine.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/text.h"

namespace {

// A text entry of version 2 with no pair and one slot per sound key.
std::vector<uint8_t> TextSoundsEntry(const std::vector<big::Key>& sounds) {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("TXE"), 2);
  auto wide = [&w](const std::u16string& s) {
    w.U32(static_cast<uint32_t>((s.size() + 1) * 2));
    w.Bytes(s.data(), s.size() * 2);
    w.U16(0);
  };
  const uint8_t count = static_cast<uint8_t>(sounds.size());
  w.Bytes(&count, 1).U32(1).U32(3).U32(2);
  wide(u"name");
  const uint8_t flags = 0, pairs = 0;
  w.Bytes(&flags, 1).Bytes(&pairs, 1);
  for (big::Key sound : sounds) {
    wide(u"line");
    w.U32(sound).U32(0).U32(0);
  }
  return w.Build();
}

std::vector<uint8_t> TextSoundsItem() {
  slibtest::BankWriter w = slibtest::NewBankRecord(false);
  w.U32(22);
  slibtest::EndItem(w, 22);
  return w.Build();
}

class TextSoundsTest : public slibtest::StartedEngineTest {
 protected:
  void SetUp() override {
    StartedEngineTest::SetUp();
    mp_Saved = world::g_pTextSounds.Get();
    world::g_pTextSounds.Set(&m_Sounds);
    m_SavedLanguage = languages::GetTextLanguage();
  }
  void TearDown() override {
    languages::SetTextLanguage(m_SavedLanguage);
    world::g_pTextSounds.Set(mp_Saved);
    StartedEngineTest::TearDown();
  }
  std::unique_ptr<LocalisedText> Load(big::Key key) {
    return std::unique_ptr<LocalisedText>(static_cast<LocalisedText*>(LocalisedText::Load(&key)));
  }

  sound::TextSounds m_Sounds;
  restest::FakeFileSystem m_Files;
  slibtest::LoadingPreloader m_Preloader;

 private:
  world::TextSoundInterface* mp_Saved = nullptr;
  int32_t m_SavedLanguage = 0;
};

TEST_F(TextSoundsTest, SlotSoundsLoadAsItemDescriptorsAndTheRefreshUnloadsTheCurrentOne) {
  constexpr big::Key kEntry = 0x7100, kFirst = 0x7101, kSecond = 0x7102, kMissing = 0x7103;
  m_Files.Add(kFirst, TextSoundsItem());
  m_Files.Add(kSecond, TextSoundsItem());
  m_Files.Add(kEntry, TextSoundsEntry({kFirst, 0, kSecond, kMissing}));
  languages::SetTextLanguage(2);
  std::unique_ptr<LocalisedText> entry = Load(kEntry);
  ASSERT_NE(entry, nullptr);
  auto* first = static_cast<slib::SoundDescriptor*>(entry->ma_Slots[0].mp_Sound);
  auto* second = static_cast<slib::SoundDescriptor*>(entry->ma_Slots[2].mp_Sound);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetKind(), slib::SoundItemDescriptor::kKind);
  EXPECT_EQ(Engine()->FindDescriptor(kFirst), first);
  EXPECT_EQ(Engine()->FindDescriptor(kSecond), second);
  // No key: the marker -1; a key that cannot be read: nothing.
  EXPECT_EQ(entry->ma_Slots[1].mp_Sound, reinterpret_cast<void*>(~uintptr_t{0}));
  EXPECT_EQ(entry->ma_Slots[3].mp_Sound, nullptr);

  // The refresh releases the sound of the current language (2) only.
  auto* bank = new KeyedTextResource;
  bank->m_Entries.push_back(entry.release());
  Modifier_TXT text;
  text.m_Banks.push_back(bank);
  text.ReleaseLanguageObjects();
  EXPECT_EQ(Engine()->FindDescriptor(kSecond), nullptr);
  EXPECT_EQ(bank->m_Entries[0]->ma_Slots[2].mp_Sound, nullptr);
  EXPECT_EQ(Engine()->FindDescriptor(kFirst), first);
  text.m_Banks.clear();
  // The entry gives back the sounds it still holds when it goes.
  KeyedResource_Release(bank);
  EXPECT_EQ(Engine()->FindDescriptor(kFirst), nullptr);
}

}  // namespace
