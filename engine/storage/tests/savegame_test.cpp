#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bfztestsupport.h"
#include "corvix/standin.h"
#include "kernel/com/boot.h"
#include "kernel/mem/new.h"
#include "kernel/task/task.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/savegame/saveimplementation.h"
#include "win32/file.h"
#include "win32/shell.h"

namespace {

namespace fs = std::filesystem;
using savegame::SaveImplementation;

std::vector<uint8_t> SaveBytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A clock that moves only when the code under test sleeps.
class SaveFakeClock final : public savegame::WaitClock {
 public:
  uint32_t NowMs() override { return m_Now.load(); }
  void SleepMs(uint32_t milliseconds) override {
    m_Now += milliseconds;
    ++m_Sleeps;
  }
  std::atomic<uint32_t> m_Now{1000};
  std::atomic<uint32_t> m_Sleeps{0};
};

// Saved Games is a fresh temporary folder reached as drive V:, the
// launcher is absent unless a test installs it, and a task scheduler runs
// for the component's tasks.
class SaveGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/savegameXXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    m_Root = templ;
    fs::create_directories(m_Root + "/home");
    ASSERT_TRUE(win32::SetDriveRoot('V', m_Root.c_str()));
    win32::SetKnownFolderOverride(win32::FOLDERID_SavedGames, (m_Root + "/home").c_str());
    corvix::standin::Reset();
    m_pSavedScheduler = g_pTaskScheduler;
    m_Scheduler = std::make_unique<task::Scheduler>();
    g_pTaskScheduler = m_Scheduler.get();
    m_Save = std::make_unique<SaveImplementation>();
  }
  void TearDown() override {
    m_Save.reset();
    m_Scheduler->Shutdown();
    g_pTaskScheduler = m_pSavedScheduler;
    m_Scheduler.reset();
    savegame::SetWaitClock(nullptr);
    corvix::standin::Reset();
    win32::SetKnownFolderOverride(win32::FOLDERID_SavedGames, nullptr);
    win32::SetDriveRoot('V', nullptr);
    std::error_code ec;
    fs::remove_all(m_Root, ec);
  }

  void StartScheduler() {
    if (m_Started) return;
    ASSERT_TRUE(m_Scheduler->Start());
    m_Started = true;
  }
  void SetGame() { m_Save->SetGameInfo("Morvane", u"Morvane", u"Game 1", u"Here you was", big::InvalidKey, false); }
  // Runs the component's frame step until its task was collected (bounded).
  void Finish() {
    StartScheduler();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_Save->HasCurrentTask() && std::chrono::steady_clock::now() < end) {
      m_Save->Update();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(m_Save->HasCurrentTask()) << "the task did not finish";
  }
  int32_t SaveNow(const char* name, const std::vector<uint8_t>& data, uint32_t player = 0) {
    EXPECT_TRUE(m_Save->Save(player, name, data.data(), static_cast<uint32_t>(data.size()), 0));
    Finish();
    return m_Save->GetLastResult();
  }
  std::string LocalFile(const char* name, uint32_t player = 0) {
    return m_Root + "/home/Qelvara/Morvane/Player_" + std::to_string(player) + "/" + name;
  }
  std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   static_cast<std::streamsize>(bytes.size()));
  }

  std::string m_Root;
  task::Scheduler* m_pSavedScheduler = nullptr;
  std::unique_ptr<task::Scheduler> m_Scheduler;
  std::unique_ptr<SaveImplementation> m_Save;
  bool m_Started = false;
};

TEST(SaveGameFormat, VersionsSlotsSumsAndNames) {
  struct Case {
    const char* name;
    uint32_t version;
    uint32_t slot;
  };
  const Case cases[] = {
      {"Morvane_global", 7, 1}, {"Morvane_info_0", 2, 2}, {"Morvane_data_0", 2, 3}, {"Morvane_info_1", 2, 4},
      {"Morvane_data_1", 2, 5}, {"Morvane_corvix", 0, 6}, {"plain", 0, 0},          {"global_data", 7, 0},
      {"x_data_1_global", 7, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(savegame::GetFormatVersion(c.name), c.version) << c.name;
    EXPECT_EQ(savegame::GetLauncherSlot(c.name), c.slot) << c.name;
  }
  // Only whole words count: the fifth byte is not summed.
  const uint8_t five[] = {1, 0, 0, 0, 0xFF};
  EXPECT_EQ(savegame::ComputeSum(five, 5), 1u);
  const uint8_t wrap[] = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0};
  EXPECT_EQ(savegame::ComputeSum(wrap, 8), 1u);

  uint8_t header[16];
  savegame::WriteHeader(header, "Morvane_global", wrap, 8);
  const uint8_t expected[16] = {'S', 'T', 'M', 'F', 1, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0};
  EXPECT_EQ(std::memcmp(header, expected, 16), 0);
  const savegame::SaveHeader parsed = savegame::ReadHeader(header);
  EXPECT_TRUE(savegame::CheckHeader(parsed, "Morvane_global", wrap, 8));
  // A "global" save read back under an "info" name has the wrong version.
  EXPECT_FALSE(savegame::CheckHeader(parsed, "Morvane_info_0", wrap, 8));
  EXPECT_FALSE(savegame::CheckHeader(parsed, "Morvane_global", wrap, 7));

  for (const char* good : {"Morvane_global", "Game 1_data_0", "a.b", "\xC3\xA9t\xC3\xA9"})
    EXPECT_TRUE(savegame::IsValidSaveName(good)) << good;
  for (const char* bad : {"", "..", "../x_global", "..\\x_global", "a/b", "a\\b", "C:x", "a*", "a?", "x\ny",
                          "a..b", "a|b"})
    EXPECT_FALSE(savegame::IsValidSaveName(bad)) << bad;
  EXPECT_FALSE(savegame::IsValidSaveName(nullptr));
  EXPECT_FALSE(savegame::IsValidSaveName(std::string(300, 'a').c_str()));
}

TEST_F(SaveGameTest, WithoutTheLauncherOnlyTheGlobalSaveIsKeptLocally) {
  SetGame();
  // A load of a save that does not exist leaves nothing behind.
  ASSERT_TRUE(m_Save->Load(0, "Morvane_global", 0));
  Finish();
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultNotFound);
  EXPECT_FALSE(fs::exists(m_Root + "/home/Qelvara"));
  const std::vector<uint8_t> payload = SaveBytes("display settings!");  // 17 bytes
  // The save reaches the disk before it replaces the old one: its bytes and
  // its folder are flushed, and the temporary name is gone.
  const win32::FlushCounts before = win32::GetFlushCountsForTesting();
  ASSERT_EQ(SaveNow("Morvane_global", payload), savegame::kResultOk);
  const win32::FlushCounts after = win32::GetFlushCountsForTesting();
  EXPECT_GE(after.mu64_Files, before.mu64_Files + 1);
  EXPECT_GE(after.mu64_Folders, before.mu64_Folders + 2);  // the new entry, then the rename
  EXPECT_FALSE(fs::exists(LocalFile("Morvane_global.new")));
  const std::vector<uint8_t> file = ReadFile(LocalFile("Morvane_global"));
  ASSERT_EQ(file.size(), payload.size() + 16);
  EXPECT_EQ(std::memcmp(file.data(), "STMF", 4), 0);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), file.begin() + 16));
  EXPECT_FALSE(m_Save->HasPendingWork());

  ASSERT_TRUE(m_Save->Load(0, "Morvane_global", 0));
  Finish();
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultOk);
  uint32_t size = 0;
  auto* loaded = static_cast<const uint8_t*>(m_Save->GetLoadedData(&size));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(size, payload.size() + 16);  // the stored size; the payload starts the buffer
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), loaded));
  m_Save->ReleaseLoadedData();
  EXPECT_EQ(m_Save->GetLoadedData(&size), nullptr);

  // Other slots have no storage without the launcher.
  EXPECT_EQ(SaveNow("Morvane_data_0", payload), savegame::kResultStorageFailed);
  EXPECT_FALSE(fs::exists(LocalFile("Morvane_data_0")));
  ASSERT_TRUE(m_Save->Load(0, "Morvane_data_0", 0));
  Finish();
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultNotFound);
  EXPECT_EQ(m_Save->GetLoadedData(&size), nullptr);
  ASSERT_TRUE(m_Save->Enumerate(0));
  Finish();
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultStorageFailed);
  EXPECT_TRUE(m_Save->GetEntries().empty());

  // Removing deletes the local file; unknown names still give 0.
  ASSERT_TRUE(m_Save->Delete(0, {{"Morvane_global", 0}, {"nothing_here", 0}, {"../x", 0}}));
  Finish();
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultOk);
  EXPECT_FALSE(fs::exists(LocalFile("Morvane_global")));
  // Each player has a folder of its own.
  ASSERT_EQ(SaveNow("Morvane_global", payload, 3), savegame::kResultOk);
  EXPECT_TRUE(fs::exists(LocalFile("Morvane_global", 3)));
}

TEST_F(SaveGameTest, OneTaskAtATimeAndThePendingWorkFlag) {
  const std::vector<uint8_t> payload = SaveBytes("abcd");
  // No game name yet.
  EXPECT_FALSE(m_Save->Save(0, "Morvane_global", payload.data(), 4, 0));
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultNoGameName);
  EXPECT_FALSE(m_Save->HasCurrentTask());
  SetGame();

  // Held in the queue: the scheduler thread has not started.
  ASSERT_TRUE(m_Save->Save(0, "Morvane_global", payload.data(), 4, 0));
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultBusy);
  EXPECT_TRUE(m_Save->HasPendingWork());  // a save that has not executed yet
  EXPECT_FALSE(m_Save->Save(0, "Morvane_global", payload.data(), 4, 0));
  EXPECT_FALSE(m_Save->Load(0, "Morvane_global", 0));
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultBusy);
  // An empty deletion needs no task, even now.
  EXPECT_TRUE(m_Save->Delete(0, {}));
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultOk);
  EXPECT_FALSE(m_Save->HasCompletedTask());
  m_Save->Update();
  EXPECT_TRUE(m_Save->HasCurrentTask());
  EXPECT_TRUE(m_Save->IsBusy());  // the main loop's question
  Finish();
  EXPECT_TRUE(m_Save->HasCompletedTask());
  EXPECT_FALSE(m_Save->HasPendingWork());

  // Begun work keeps the program from quitting until it is committed; a
  // device selection or a failed save also ends it.
  struct Step {
    int op;  // 0 begin, 1 commit, 2 select, 3 failing save, 4 good save
    bool pending;
  };
  const Step steps[] = {{0, true}, {4, true}, {1, false}, {0, true}, {2, false}, {0, true}, {3, false}};
  for (const Step& s : steps) {
    switch (s.op) {
      case 0: ASSERT_TRUE(m_Save->BeginWork()); break;
      case 1: ASSERT_TRUE(m_Save->CommitWork()); break;
      case 2: ASSERT_TRUE(m_Save->SelectDevice(0, 5, 1)); break;
      case 3: ASSERT_TRUE(m_Save->Save(0, "Morvane_data_1", payload.data(), 4, 0)); break;
      default: ASSERT_TRUE(m_Save->Save(0, "Morvane_global", payload.data(), 4, 0)); break;
    }
    Finish();
    EXPECT_EQ(m_Save->GetLastResult(), s.op == 3 ? savegame::kResultStorageFailed : savegame::kResultOk) << s.op;
    EXPECT_EQ(m_Save->HasPendingWork(), s.pending) << s.op;
  }
}

TEST_F(SaveGameTest, DamagedOrTruncatedSavesAreRefusedAndNothingIsLost) {
  SetGame();
  std::vector<uint8_t> payload(64);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(SaveNow("Morvane_global", payload), savegame::kResultOk);
  const std::vector<uint8_t> good = ReadFile(LocalFile("Morvane_global"));
  ASSERT_EQ(good.size(), 80u);
  // Data loaded before stays where it is.
  ASSERT_TRUE(m_Save->Load(0, "Morvane_global", 0));
  Finish();
  uint32_t loadedSize = 0;
  void* earlier = m_Save->GetLoadedData(&loadedSize);
  ASSERT_NE(earlier, nullptr);

  std::mt19937 random(20261214);
  for (int round = 0; round < 120; ++round) {
    std::vector<uint8_t> bad = good;
    switch (round % 3) {
      case 0: bad.resize(random() % good.size()); break;  // truncated, down to nothing
      case 1: bad[random() % bad.size()] ^= static_cast<uint8_t>(1 + random() % 255); break;
      default: bad.insert(bad.end(), 1 + random() % 8, static_cast<uint8_t>(random())); break;
    }
    WriteFile(LocalFile("Morvane_global"), bad);
    SCOPED_TRACE(round);
    const int32_t expected = bad.empty() ? savegame::kResultNotFound : savegame::kResultBadHeader;

    std::vector<uint8_t> caller(256, 0xA5);
    ASSERT_TRUE(m_Save->LoadInPlace(0, "Morvane_global", caller.data(), 256, 0));
    Finish();
    EXPECT_EQ(m_Save->GetLastResult(), expected);
    EXPECT_EQ(caller, std::vector<uint8_t>(256, 0xA5));  // nothing written into it
    m_Save->ReleaseLoadedData();                           // never frees the caller's buffer

    if (round == 0) {
      // The caller's buffer replaced the earlier Load as the loaded data.
      ASSERT_TRUE(m_Save->Load(0, "Morvane_global", 0));
      Finish();
      continue;
    }
    ASSERT_TRUE(m_Save->Load(0, "Morvane_global", 0));
    Finish();
    EXPECT_EQ(m_Save->GetLastResult(), expected);
    EXPECT_EQ(m_Save->GetLoadedData(nullptr), nullptr);
    // The refused file is left as it was.
    EXPECT_EQ(ReadFile(LocalFile("Morvane_global")), bad);
  }
  // A good save after all that loads again.
  ASSERT_EQ(SaveNow("Morvane_global", payload), savegame::kResultOk);
  ASSERT_TRUE(m_Save->Load(0, "Morvane_global", 0));
  Finish();
  ASSERT_EQ(m_Save->GetLastResult(), savegame::kResultOk);
  auto* loaded = static_cast<const uint8_t*>(m_Save->GetLoadedData(&loadedSize));
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), loaded));
  // A second successful load replaces the first without losing it to a
  // leak, and the earlier buffer survives a failed load.
  WriteFile(LocalFile("Morvane_global"), std::vector<uint8_t>(good.begin(), good.begin() + 10));
  ASSERT_TRUE(m_Save->Load(0, "Morvane_global", 0));
  Finish();
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultBadHeader);
  EXPECT_EQ(m_Save->GetLoadedData(&loadedSize), loaded);
  EXPECT_EQ(loadedSize, 80u);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), loaded));
  m_Save->ReleaseLoadedData();
}

TEST_F(SaveGameTest, InPlaceLoadsStayInsideTheCallersCapacity) {
  SetGame();
  const std::vector<uint8_t> payload(100, 0x3C);
  ASSERT_EQ(SaveNow("Morvane_global", payload), savegame::kResultOk);
  struct Case {
    uint32_t capacity;
    int32_t result;
  };
  // 116 stored bytes: the buffer must hold them all.
  for (const Case c : {Case{50, savegame::kResultStorageFailed}, Case{115, savegame::kResultStorageFailed},
                       Case{116, savegame::kResultOk}, Case{200, savegame::kResultOk}}) {
    std::vector<uint8_t> buffer(256, 0xEE);
    ASSERT_TRUE(m_Save->LoadInPlace(0, "Morvane_global", buffer.data(), c.capacity, 0));
    Finish();
    EXPECT_EQ(m_Save->GetLastResult(), c.result) << c.capacity;
    uint32_t size = 0;
    EXPECT_EQ(m_Save->GetLoadedData(&size), buffer.data());
    if (c.result == savegame::kResultOk) {
      EXPECT_EQ(size, 116u);
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 100, [](uint8_t b) { return b == 0x3C; }));
    }
    // Nothing beyond the payload, and nothing at all on failure.
    const size_t untouchedFrom = c.result == savegame::kResultOk ? 100 : 0;
    EXPECT_TRUE(std::all_of(buffer.begin() + untouchedFrom, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    m_Save->ReleaseLoadedData();
    EXPECT_EQ(m_Save->GetLoadedData(&size), nullptr);
  }
}

TEST_F(SaveGameTest, NamesThatWouldLeaveTheFolderAreRefused) {
  SetGame();
  const std::vector<uint8_t> payload = SaveBytes("evil");
  for (const char* name : {"../../escape_global", "..\\..\\escape_global", "sub/escape_global", "V:escape_global"}) {
    EXPECT_EQ(SaveNow(name, payload), savegame::kResultStorageFailed) << name;
    ASSERT_TRUE(m_Save->Load(0, name, 0));
    Finish();
    EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultNotFound) << name;
  }
  // A game name is a folder name too.
  m_Save->SetGameInfo("../../Outside", u"", u"", u"", big::InvalidKey, false);
  EXPECT_EQ(SaveNow("Morvane_global", payload), savegame::kResultStorageFailed);
  for (const auto& entry : fs::recursive_directory_iterator(m_Root))
    EXPECT_EQ(entry.path().string().find("scape"), std::string::npos) << entry.path();
  EXPECT_FALSE(fs::exists(m_Root + "/Outside"));
  EXPECT_FALSE(fs::exists(m_Root + "/home/Outside"));
}

TEST_F(SaveGameTest, WithTheLauncherSlotsAreUsedAndTheGlobalSaveAlsoLocally) {
  corvix::standin::SetLauncherRunning(true);
  SetGame();
  const std::vector<uint8_t> global = SaveBytes("global settings");
  const std::vector<uint8_t> data = SaveBytes("the game's data");
  ASSERT_EQ(SaveNow("Morvane_global", global), savegame::kResultOk);
  ASSERT_EQ(SaveNow("Morvane_data_0", data), savegame::kResultOk);
  const uint8_t* slot = nullptr;
  uint32_t slotSize = 0;
  const char* slotName = nullptr;
  ASSERT_TRUE(corvix::standin::GetSlot(1, &slot, &slotSize, &slotName));
  EXPECT_STREQ(slotName, "Morvane_global");
  EXPECT_EQ(slotSize, global.size() + 16);
  EXPECT_EQ(ReadFile(LocalFile("Morvane_global")), std::vector<uint8_t>(slot, slot + slotSize));
  ASSERT_TRUE(corvix::standin::GetSlot(3, nullptr, &slotSize, nullptr));
  EXPECT_FALSE(fs::exists(LocalFile("Morvane_data_0")));

  // Read from the slot only: a damaged local copy does not matter.
  WriteFile(LocalFile("Morvane_global"), SaveBytes("junk"));
  ASSERT_TRUE(m_Save->Load(0, "Morvane_global", 0));
  Finish();
  ASSERT_EQ(m_Save->GetLastResult(), savegame::kResultOk);
  EXPECT_EQ(std::memcmp(m_Save->GetLoadedData(nullptr), global.data(), global.size()), 0);
  m_Save->ReleaseLoadedData();

  ASSERT_TRUE(m_Save->Enumerate(0));
  Finish();
  ASSERT_EQ(m_Save->GetLastResult(), savegame::kResultOk);
  ASSERT_EQ(m_Save->GetEntries().size(), 2u);
  EXPECT_EQ(m_Save->GetEntries()[0].m_Name, "Morvane_global");
  EXPECT_EQ(m_Save->GetEntries()[1].m_Name, "Morvane_data_0");
  EXPECT_EQ(m_Save->GetEntries()[1].mu32_Size, data.size() + 16);

  // A failing launcher: the local copy still carries the global save, and
  // removal still deletes the local file.
  corvix::standin::SetCompletion(corvix::standin::Completion::kFail);
  EXPECT_EQ(SaveNow("Morvane_global", data), savegame::kResultOk);
  EXPECT_EQ(SaveNow("Morvane_data_0", data), savegame::kResultStorageFailed);
  ASSERT_TRUE(m_Save->Delete(0, {{"Morvane_global", 0}}));
  Finish();
  EXPECT_FALSE(fs::exists(LocalFile("Morvane_global")));
  EXPECT_TRUE(corvix::standin::GetSlot(1, nullptr, nullptr, nullptr));
  EXPECT_EQ(corvix::standin::GetOpenHandleCount(), 0u);
}

TEST_F(SaveGameTest, ALauncherThatNeverAnswersTimesOut) {
  corvix::standin::SetLauncherRunning(true);
  corvix::standin::SetCompletion(corvix::standin::Completion::kNever);
  SaveFakeClock clock;
  savegame::SetWaitClock(&clock);
  SetGame();
  EXPECT_EQ(SaveNow("Morvane_data_0", SaveBytes("data")), savegame::kResultStorageFailed);
  const uint32_t polls = savegame::kLauncherWaitLimitMs / savegame::kLauncherPollMs;
  EXPECT_EQ(clock.m_Sleeps.load(), polls);
  // Each wait of a load gives up the same way.
  ASSERT_TRUE(m_Save->Load(0, "Morvane_data_0", 0));
  Finish();
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultNotFound);
  EXPECT_EQ(clock.m_Sleeps.load(), 2 * polls);
}

TEST_F(SaveGameTest, SynchronousTasksBypassTheQueue) {
  SetGame();
  const std::vector<uint8_t> payload = SaveBytes("DMC_ settings");
  // A queued task (the scheduler has not started) is neither seen nor
  // changed by the synchronous callers.
  ASSERT_TRUE(m_Save->Enumerate(0));
  savegame::FileStateMachine* save = m_Save->CreateSaveTask(0, "Morvane_global", payload.data(), 13);
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->GetLength(), 29u);
  EXPECT_EQ(save->Execute(), 0);
  EXPECT_EQ(save->GetResult(), savegame::kResultOk);
  mem::Delete(save);
  std::vector<uint8_t> buffer(2048, 0);
  EXPECT_TRUE(m_Save->ReadSave("Morvane_global", std::as_writable_bytes(std::span(buffer.data(), 2048))));
  EXPECT_EQ(std::memcmp(buffer.data(), payload.data(), payload.size()), 0);
  EXPECT_FALSE(m_Save->ReadSave("Morvane_global", std::as_writable_bytes(std::span(buffer.data(), 20))));  // too small for it
  EXPECT_FALSE(m_Save->ReadSave("missing_global", std::as_writable_bytes(std::span(buffer.data(), 2048))));
  // The direct write serves small records such as the launcher flags,
  // which live on the launcher only.
  const uint8_t record[16] = {'Q', 'C', 'V', 'X', 1, 0, 1, 0, 0, 1, 0, 0, 9, 8, 7, 6};
  std::vector<uint8_t> back(128, 0);
  EXPECT_FALSE(m_Save->WriteSave("Morvane_corvix", std::as_bytes(std::span(record))));
  EXPECT_FALSE(m_Save->ReadSave("Morvane_corvix", std::as_writable_bytes(std::span(back))));
  corvix::standin::SetLauncherRunning(true);
  EXPECT_TRUE(m_Save->WriteSave("Morvane_corvix", std::as_bytes(std::span(record))));
  EXPECT_TRUE(m_Save->ReadSave("Morvane_corvix", std::as_writable_bytes(std::span(back))));
  EXPECT_EQ(std::memcmp(back.data(), record, sizeof(record)), 0);
  corvix::standin::SetLauncherRunning(false);
  EXPECT_TRUE(m_Save->HasCurrentTask());
  EXPECT_EQ(m_Save->GetLastResult(), savegame::kResultBusy);
  Finish();
}

// A request's task writes into the component (the loaded buffer, the entry
// list, the pending flag): one still queued when the component goes must
// leave the queue with it, never run later on freed memory.
TEST_F(SaveGameTest, ATaskStillQueuedLeavesWithTheComponent) {
  const std::vector<uint8_t> payload = SaveBytes("queued");
  enum Kind { kSave, kLoad, kEnumerate, kDelete, kBegin };
  for (Kind kind : {kSave, kLoad, kEnumerate, kDelete, kBegin}) {
    auto save = std::make_unique<SaveImplementation>();
    save->SetGameInfo("Morvane", u"Morvane", u"Game 1", u"Here you was", big::InvalidKey, false);
    bool queued = false;
    switch (kind) {
      case kSave: queued = save->Save(0, "Morvane_global", payload.data(), 6, 0); break;
      case kLoad: queued = save->Load(0, "Morvane_global", 0); break;
      case kEnumerate: queued = save->Enumerate(0); break;
      case kDelete: queued = save->Delete(0, {{"Morvane_global", 0}}); break;
      case kBegin: queued = save->BeginWork(); break;
    }
    ASSERT_TRUE(queued) << kind;
    EXPECT_EQ(m_Scheduler->GetQueuedCount(), 1u) << kind;
    save.reset();
    EXPECT_EQ(m_Scheduler->GetQueuedCount(), 0u) << kind;
  }
  // The scheduler then runs what is queued after them, and nothing of
  // theirs: no save was written.
  struct Marker : task::Task {
    Marker() : task::Task("marker") {}
    void Run() override {}
  } marker;
  m_Scheduler->Queue(&marker);
  StartScheduler();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (marker.GetState() != task::Task::STATE_DONE && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ASSERT_EQ(marker.GetState(), task::Task::STATE_DONE);
  EXPECT_FALSE(fs::exists(LocalFile("Morvane_global")));
}

}  // namespace

namespace {

// The thumbnail comes from a resource of the mounted data folder when the
// VazIzir service is bound, and is nothing otherwise.
TEST(SaveGameInfo, ThumbnailFromTheDataFolder) {
  bfztest::TempFolder base;
  std::string root = base.Write("probe", {0});
  root.resize(root.size() - 5);
  std::filesystem::create_directories(root + "Data");
  const std::vector<uint8_t> thumbnail = {9, 8, 7, 6, 5, 4, 3};
  base.Write("Data/Gen_Common.lin.bfz", vazizirtest::WriteBfz({{0x70, "thumb", thumbnail}}, {}).m_Bytes);
  base.Write("Data/Video_Common.lin.bfz", vazizirtest::WriteBfz({{0x60, "v", {1}}}, {}).m_Bytes);
  base.Write("Data/SndStream_Common.lin.bfz", vazizirtest::WriteBfz({{0x61, "s", {1}}}, {}).m_Bytes);
  base.Write("Data/data.inf", {'S', '\n'});
  {
    SaveImplementation save;
    save.SetGameInfo("Morvane", u"T", u"N", u"D", 0x70, false);
    EXPECT_EQ(save.GetThumbnailSize(), 0u);  // no VazIzir service yet

    big::ImplementationLinFSZ fs;
    fs.SetBasePath(root.c_str());
    ASSERT_TRUE(fs.Open("Data"));
    big::Interface* saved = big::g_pInterface;
    big::g_pInterface = &fs;
    save.SetGameInfo("Morvane", u"T", u"N", u"D", 0x70, true);
    EXPECT_EQ(save.GetThumbnailSize(), thumbnail.size());
    EXPECT_TRUE(save.IsShareable());
    save.SetGameInfo("Morvane", nullptr, nullptr, nullptr, 0x71, false);  // no such key
    EXPECT_EQ(save.GetThumbnailSize(), 0u);
    EXPECT_FALSE(save.IsShareable());
    save.SetGameInfo("Morvane", u"T", u"N", u"D", 0x70, false);  // freed with the component
    big::g_pInterface = saved;
    fs.Close();
  }
  bfztest::ResetSharedCaches();
}

}  // namespace
