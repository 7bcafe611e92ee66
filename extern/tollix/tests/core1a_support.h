#pragma once
// Records assertion reports for the core-library tests and keeps the
// library started for a test's duration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tollix/core/assert.h"
#include "tollix/core/initializer.h"

namespace core1a {

struct Report {
  std::string expression, explanation, file;
};

inline std::vector<Report>& Reports() {
  static std::vector<Report> reports;
  return reports;
}

inline uint64_t Record(const char* expression, const char* explanation, const char* file, uint32_t, uintptr_t) {
  Reports().push_back({expression ? expression : "", explanation ? explanation : "", file ? file : ""});
  return 0;
}

inline bool Reported(const std::string& text) {
  for (const Report& r : Reports())
    if (r.expression == text || r.explanation == text) return true;
  return false;
}

// Installs the recorder for the test's duration.
class RecordAsserts : public ::testing::Test {
 protected:
  void SetUp() override {
    Reports().clear();
    m_Previous = Tollix::SetAssertHandler(&Record);
  }
  void TearDown() override { Tollix::SetAssertHandler(m_Previous); }

 private:
  Tollix::AssertHandler m_Previous = nullptr;
};

// The library started around each test.
class LibraryTest : public RecordAsserts {
 protected:
  void SetUp() override {
    RecordAsserts::SetUp();
    Tollix::StartUp();
  }
  void TearDown() override {
    Tollix::Shutdown();
    RecordAsserts::TearDown();
  }
};

}  // namespace core1a
