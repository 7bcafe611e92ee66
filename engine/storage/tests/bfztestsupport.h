#pragma once
// Helpers of the compressed-VazIzir tests: a folder of their own for the
// container files, an allocator that counts what the engine asks of it,
// and a test clock for the engine timer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>

#include "kernel/time/timer.h"
#include "storage/big/blockcache.h"
#include "storage/big/blockloader.h"
#include "testsupport/vazizir/vazizirwriter.h"

namespace bfztest {

// A folder under the system's temporary folder, unique to this process and
// test, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    std::random_device device;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_Path = std::filesystem::temp_directory_path() /
             ("tarsk_bfz_" + std::string(info ? info->name() : "x") + "_" + std::to_string(device()));
    std::filesystem::create_directories(m_Path);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = (m_Path / name).string();
    EXPECT_TRUE(vazizirtest::WriteFileBytes(path, bytes));
    return path;
  }

 private:
  std::filesystem::path m_Path;
};

// The engine timer reads this clock while the object lives (1 tick = 1 ms).
class TestClock {
 public:
  TestClock() {
    s_Ticks.store(0);
    TIM_SetCounterSource(&Read, 1000);
    TIM_Init();
  }
  ~TestClock() {
    TIM_SetCounterSource(nullptr, 0);
    TIM_Init();
  }
  void AdvanceSeconds(int64_t seconds) { s_Ticks.fetch_add(seconds * 1000); }

 private:
  static int64_t Read() { return s_Ticks.load(); }
  static inline std::atomic<int64_t> s_Ticks{0};
};

// Every test leaves the shared caches as it found them: gone.
inline void ResetSharedCaches() { big::BlockCacheTable::Reset(); }

// Files of a given total with a few sizes, keys from 0x100 on.
inline std::vector<vazizirtest::FileSpec> SampleFiles(uint32_t count, size_t baseSize, uint32_t seed) {
  std::vector<vazizirtest::FileSpec> files;
  for (uint32_t i = 0; i < count; ++i) {
    vazizirtest::FileSpec f;
    f.m_Key = 0x100 + i;
    f.m_Name = "file" + std::to_string(i) + ".bin";
    f.m_Data = vazizirtest::SampleData(baseSize + i * 977, seed + i);
    files.push_back(f);
  }
  return files;
}

}  // namespace bfztest
