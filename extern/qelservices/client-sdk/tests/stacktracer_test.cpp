// The stack tracer's texts and the exception filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "dbghelp/dbghelp.h"
#include "qelservices/core/helpers/stacktracer.h"

namespace qelservices {
namespace {

// Sets or clears the three variables the search path reads, and restores
// them at the end.
class SymbolPathVariables {
 public:
  // Each value is kept as an optional, so a variable that was unset is told apart from one set to
  // an empty text. All three are then cleared, so a test starts from the same state on every
  // machine.
  SymbolPathVariables() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // The value is copied into a string before the variable is cleared, since the pointer getenv
      // returns need not outlive unsetenv.
      m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~SymbolPathVariables() {
    // m_saved was filled in the order of kNames, so one index serves both. A variable that had no
    // value is removed again rather than set to an empty text.
    for (size_t i = 0; i < 3; ++i) {
      if (m_saved[i])
        setenv(kNames[i], m_saved[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  static constexpr const char* kNames[3] = {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH", "SYSTEMROOT"};

 private:
  std::vector<std::optional<std::string>> m_saved;
};

TEST(StackTracerTexts, SymbolSearchPathFromTheEnvironment) {
  SymbolPathVariables variables;
  // With none of the three set, only the current directory is left.
  EXPECT_EQ(getSymbolSearchPath(), ".");
  setenv("SYSTEMROOT", "C:\\Windows", 1);
  EXPECT_EQ(getSymbolSearchPath(), ".;C:\\Windows;C:\\Windows\\System32");
  setenv("_NT_SYMBOL_PATH", "srv", 1);
  setenv("_NT_ALTERNATE_SYMBOL_PATH", "alt", 1);
  // The order is fixed by the function: current directory, symbol path, alternate path, then the
  // system root and its System32. SYSTEMROOT was set first here and still comes last.
  EXPECT_EQ(getSymbolSearchPath(), ".;srv;alt;C:\\Windows;C:\\Windows\\System32");
}

TEST(StackTracerTexts, FrameTextsNameTheModuleAndTheFunction) {
  // A function of the debug-help library: a shared object with exported
  // symbols and no line information.
  const uint64_t address = reinterpret_cast<uint64_t>(&dbghelp::IsSymbolHandlerInitialized);
  const StdString location = getFrameLocationText(address);
  char expected[64];
  // The address differs from run to run, so the expected text is built here: 16 upper-case hex
  // digits, padded with zeros.
  std::snprintf(expected, sizeof expected, "dbghelp.dll!0x%016llX", static_cast<unsigned long long>(address));
  EXPECT_EQ(location, expected);
  EXPECT_EQ(getFrameSymbolText(address), "dbghelp::IsSymbolHandlerInitialized()");
  // No module holds address 0x10, so the location is the bare address and the symbol is a question
  // mark.
  EXPECT_EQ(getFrameLocationText(0x10), "0x0000000000000010");
  EXPECT_EQ(getFrameSymbolText(0x10), "?");
}

class RecordingTraceOutput : public StackTraceOutput {
 public:
  // Copies the text, so a recorded line stays readable after the tracer reuses or frees its
  // buffer.
  void writeLine(const char* text) override { m_lines.emplace_back(text); }
  std::vector<std::string> m_lines;
};

TEST(StackTracer, FilterHandsCrashesToTheTracerByItsSwitches) {
  // The tracer is one shared instance, so the test needs none left over from before. Without one
  // the filter returns 0.
  ASSERT_EQ(StackTracer::getInstance(), nullptr);
  EXPECT_EQ(exceptionFilter("crash", ExceptionInfo{0xC0000005u, 0x1234}), 0);

  StackTracer* tracer = StackTracer::create(true, false);
  ASSERT_NE(tracer, nullptr);
  RecordingTraceOutput output;
  tracer->setOutput(&output);
  // A breakpoint is passed over even with the tracer in place: the result is 0 and nothing is
  // written.
  EXPECT_EQ(exceptionFilter("crash", ExceptionInfo{kBreakpointExceptionCode, 0}), 0);
  EXPECT_TRUE(output.m_lines.empty());
  EXPECT_EQ(exceptionFilter("crash", ExceptionInfo{0xC0000005u, 0x1234}), 1);
  ASSERT_GE(output.m_lines.size(), 2u);
  EXPECT_EQ(output.m_lines[0], "crash: exception 0xC0000005 at 0x0000000000001234");

  // Drops the crash's lines, so that index 0 is the heading of the assertion report.
  output.m_lines.clear();
  tracer->reportAssertion("x != NULL", "file.cpp", 12);
  ASSERT_GE(output.m_lines.size(), 2u);
  EXPECT_EQ(output.m_lines[0], "Call Stack for assertion failure: x != NULL (file.cpp, line 12)");
  EXPECT_TRUE(std::regex_search(output.m_lines[1], std::regex(R"(0x[0-9A-F]{16} : )"))) << output.m_lines[1];

  // The tracer still exists here, so the 0 comes from the switch alone.
  tracer->m_filterEnabled = false;
  EXPECT_EQ(exceptionFilter("crash", ExceptionInfo{0xC0000005u, 0x1234}), 0);
  // The output lives on this test's stack, so the tracer lets go of it before the test returns.
  tracer->setOutput(nullptr);
  StackTracer::destroy();
  EXPECT_EQ(StackTracer::getInstance(), nullptr);
}

}  // namespace
}  // namespace qelservices
