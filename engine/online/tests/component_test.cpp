/*
 * Checks the component in test mode, where no thread or client session exists, together with the
 * free functions that encode its completion flags and map language numbers to codes. The component
 * tests build it through the fixture, change its records, and then read them back directly, after
 * a tick, or after destroying and rebuilding it over an in-memory save. The last two tests need no
 * component and call the record and language functions alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "onlinetestsupport.h"
#include "qelservices/services/corvixWin/corvixwinclient.h"

namespace {

using tarskutils::ActionRecord;

class OnlineComponentModes : public onlinetest::OnlineComponentTest {};

TEST_F(OnlineComponentModes, TestModeStartsNoThreadDropsEventsAndQueuesTasks) {
  auto* q = Make(2);
  EXPECT_FALSE(q->HasThread());
  EXPECT_FALSE(q->IsLoggedIn());
  q->SendStatEvent("kills", 2.5);
  q->SendContextStartEvent("menu", "main");
  EXPECT_EQ(q->GetPendingEventCount(), 0u);
  EXPECT_TRUE(q->IsIdle());
  q->RequestActions();
  EXPECT_FALSE(q->IsIdle());  // the task waits for a thread that never runs
  q->RequestLogout();         // not logged in: nothing queued
  EXPECT_EQ(q->GetStatus(), 0u);
}

TEST_F(OnlineComponentModes, RecordIndexesOutsideTheTablesChangeNothing) {
  auto* q = Make();
  // Covers both sides of the four-entry tables: -1 and 4 are the nearest misses. The last value is
  // the smallest int32_t, written as a subtraction because its positive counterpart does not fit
  // in an int.
  for (int32_t i : {-1, 4, 1000, -2147483647 - 1}) {
    q->SetRewardUnlocked(i);
    q->SetActionCompleted(i);
    EXPECT_FALSE(q->IsRewardUnlocked(i));
    EXPECT_FALSE(q->IsActionCompleted(i));
    EXPECT_EQ(q->GetAction(i).m_Value, 0u);
  }
  for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(q->IsRewardUnlocked(i) || q->IsActionCompleted(i));
}

TEST_F(OnlineComponentModes, FetchedActionsAreStoredByValue) {
  auto* q = Make();
  // Marks index 2 before the fetch, so that the fetched entry with value 30, which is not
  // completed, has a stored flag to contradict.
  q->SetActionCompleted(2);
  auto action = [](const char* id, int32_t value, bool completed) {
    qelservices::ActionInfo a;
    a.m_id = id;
    a.m_name = "N\xC3\xA9";  // UTF-8 e acute
    a.m_description = "D";
    a.m_value = value;
    a.m_completed = completed;
    return a;
  };
  // Five entries: only the first four count; 0 and 50 name no slot, 15
  // lands in index 0, 30 in index 2 (stored completed, fetched not: the
  // completion is reported to the launcher again).
  const qelservices::ActionInfo list[5] = {action("a", 15, true), action("b", 0, true), action("c", 30, false),
                                           action("d", 50, true), action("e", 40, true)};
  q->StoreActions(list, 5);
  const ActionRecord first = q->GetAction(0);
  EXPECT_STREQ(first.m_Id, "a");
  EXPECT_EQ(first.m_Value, 15u);
  EXPECT_EQ(first.m_Name[1], u'\u00e9');
  // The two UTF-8 bytes of the accented letter become one 16-bit unit, so the terminator sits at
  // index 2 and not at 3.
  EXPECT_EQ(first.m_Name[2], 0);
  EXPECT_TRUE(q->IsActionCompleted(0));
  EXPECT_STREQ(q->GetAction(2).m_Id, "c");
  EXPECT_FALSE(q->IsActionCompleted(2));
  EXPECT_EQ(q->GetAction(3).m_Value, 0u);  // the fifth entry was not taken
  q->Tick();
  // The launcher names actions by index plus one, so index 2 is reported as "3". Index 0 arrived
  // completed and causes no report.
  EXPECT_EQ(corvix::standin::GetCompletedActions(), std::vector<std::string>{"3"});
}

TEST_F(OnlineComponentModes, LauncherFlagsRoundTripThroughTheSaveEntry) {
  ksvc::ScopedService<onlinetest::MemorySaves> saves("savegame::SaveInterface");
  ASSERT_NE(saves.Get(), nullptr);
  auto* q = Make();
  q->SetActionCompleted(1);
  q->SetActionCompleted(3);
  q->SetRewardUnlocked(0);
  // The saved entry is examined only once the component is gone, and the next Make must restore
  // the flags from that entry alone.
  Destroy();
  ASSERT_EQ(saves->m_Entries.count("Morvane_corvix"), 1u);
  const std::vector<uint8_t> record = saves->m_Entries["Morvane_corvix"];
  ASSERT_EQ(record.size(), 16u);
  // Bytes 4 to 7 hold the action flags and bytes 8 to 11 the reward flags, one byte per index:
  // actions 1 and 3 and reward 0 give 0,1,0,1 and 1,0,0,0.
  EXPECT_EQ((std::vector<uint8_t>(record.begin() + 4, record.begin() + 12)),
            (std::vector<uint8_t>{0, 1, 0, 1, 1, 0, 0, 0}));
  q = Make();
  EXPECT_TRUE(q->IsActionCompleted(1) && q->IsActionCompleted(3) && q->IsRewardUnlocked(0));
  EXPECT_FALSE(q->IsActionCompleted(0) || q->IsRewardUnlocked(1));
  Destroy();

  // A damaged check word (or any damaged byte) leaves every flag clear.
  for (size_t damaged : {size_t{0}, size_t{5}, size_t{8}, size_t{15}}) {
    // Starts again from the intact record each round, so exactly one bit is wrong. The four
    // offsets fall in the tag, action, reward and check words in turn.
    saves->m_Entries["Morvane_corvix"] = record;
    saves->m_Entries["Morvane_corvix"][damaged] ^= 0x10;
    q = Make();
    for (int32_t i = 0; i < 4; ++i) EXPECT_FALSE(q->IsActionCompleted(i) || q->IsRewardUnlocked(i)) << damaged;
    Destroy();
  }
}

TEST(OnlineFlagsRecord, LayoutIsLittleEndianWithTagAndCheckWords) {
  const uint8_t actions[4] = {1, 0, 0, 1};
  const uint8_t rewards[4] = {0, 0, 1, 0};
  uint8_t record[16];
  tarskutils::EncodeFlagsRecord(actions, rewards, record);
  EXPECT_EQ(std::memcmp(record, "QCVX", 4), 0);
  // Folds the four words together, read as little-endian. If the check word were the plain xor of
  // the other three, the result would be zero; the last expectation rules that out.
  uint32_t x = 0;
  for (int w = 0; w < 4; ++w)
    x ^= static_cast<uint32_t>(record[w * 4]) | static_cast<uint32_t>(record[w * 4 + 1]) << 8 |
         static_cast<uint32_t>(record[w * 4 + 2]) << 16 | static_cast<uint32_t>(record[w * 4 + 3]) << 24;
  uint8_t a[4] = {}, r[4] = {};
  ASSERT_TRUE(tarskutils::DecodeFlagsRecord(record, a, r));
  EXPECT_EQ(std::memcmp(a, actions, 4), 0);
  EXPECT_EQ(std::memcmp(r, rewards, 4), 0);
  // Every all-zero record and the record xor'ed out of its constant fail.
  const uint8_t zero[16] = {};
  EXPECT_FALSE(tarskutils::DecodeFlagsRecord(zero, a, r));
  EXPECT_NE(x, 0u);
}

TEST(OnlineLanguageCodes, LanguageAndLocaleTables) {
  // Numbers 33, 40 and -1 fall back to English. Number 31 keeps its own language code but takes
  // the en-US locale, so the two lookups must be checked separately. The separators are compared
  // exactly, including the underscore in hu_HU.
  const struct {
    int32_t m_Language;
    const char* m_Code;
    const char* m_Locale;
  } cases[] = {{0, "en", "en-US"},  {1, "us", "en-US"},  {2, "fr", "fr-FR"},  {14, "hu", "hu_HU"},
               {18, "ko", "ko-KO"}, {20, "no", "nb-NO"}, {31, "vi", "en-US"}, {33, "en", "en-US"},
               {40, "en", "en-US"}, {-1, "en", "en-US"}, {26, "ru", "ru-RU"}, {28, "sv", "sv-SE"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(tarskutils::LanguageCode(c.m_Language), c.m_Code) << c.m_Language;
    EXPECT_STREQ(tarskutils::LocaleCode(c.m_Language), c.m_Locale) << c.m_Language;
  }
}

}  // namespace
