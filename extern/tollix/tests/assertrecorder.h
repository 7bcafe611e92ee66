/*
 * Installs its own assertion handler on construction and puts the previous one back on
 * destruction, so that a test can check which assertions were reported in between. The handler is
 * a plain function without a user pointer, so the records live in a static list that all recorders
 * share. Constructing a recorder empties that list.
 */
#pragma once
// Records the assertions reported while it lives (single-threaded tests).
#include <cstdint>
#include <string>
#include <vector>

#include "tollix/core/assert.h"

namespace tollix_test {

class AssertRecorder {
 public:
  struct Record {
    std::string expression;
    std::string explanation;
  };

  AssertRecorder() {
    Records().clear();
    m_previous = Tollix::SetAssertHandler(&Handler);
  }
  ~AssertRecorder() { Tollix::SetAssertHandler(m_previous); }
  AssertRecorder(const AssertRecorder&) = delete;
  AssertRecorder& operator=(const AssertRecorder&) = delete;

  size_t Count() const { return Records().size(); }
  const std::vector<Record>& All() const { return Records(); }
  // True when an assertion with this expression (and explanation, when
  // given) was reported.
  bool Saw(const std::string& expression, const char* explanation = nullptr) const {
    for (const Record& r : Records()) {
      if (r.expression == expression && (explanation == nullptr || r.explanation == explanation)) return true;
    }
    return false;
  }
  void Clear() { Records().clear(); }

 private:
  static std::vector<Record>& Records() {
    static std::vector<Record> records;
    return records;
  }
  static uint64_t Handler(const char* expression, const char* explanation, const char*, uint32_t, uintptr_t) {
    // Null texts are stored as empty strings, because a std::string must not be built from a null
    // pointer.
    Records().push_back({expression ? expression : "", explanation ? explanation : ""});
    return 0;
  }

  Tollix::AssertHandler m_previous;
};

}  // namespace tollix_test
