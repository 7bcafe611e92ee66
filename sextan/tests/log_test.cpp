/*
 * Exercises the logging and formatting calls from two sides: a recording handler collects code and
 * formatted text in a global list, and gtest's stdout capture shows what is printed when no
 * handler is set. The handlers are global state, so the fixture empties the list before a test and
 * removes the log handler after it. The remaining tests check how message codes are packed and how
 * temporary format buffers are reused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sextan/core/log.h"

namespace Sextan {
namespace {

struct Captured {
  uint32_t code;
  // Holds a copy, so the checks don't depend on how long the handler's text pointer stays valid.
  std::string text;
};
std::vector<Captured> g_Captured;

void CaptureHandler(uint32_t code, const char* text) { g_Captured.push_back({code, text}); }
void IgnoreHandler(uint32_t, const char*) {}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { g_Captured.clear(); }
  // The stdout test sets no handler and relies on none being left over.
  void TearDown() override { SetLogHandler(nullptr); }
};

TEST_F(LogTest, HookReceivesCodeAndText) {
  SetLogHandler(CaptureHandler);
  Log(0x4A000007, "Start and End don't have the same layer type");
  Log(0x5C000000, "Actor already registered : %d", 12);
  ASSERT_EQ(g_Captured.size(), 2u);
  EXPECT_EQ(g_Captured[0].code, 0x4A000007u);
  EXPECT_EQ(g_Captured[0].text, "Start and End don't have the same layer type");
  EXPECT_EQ(g_Captured[1].code, 0x5C000000u);
  EXPECT_EQ(g_Captured[1].text, "Actor already registered : 12");
}

TEST_F(LogTest, LongMessageIsCutAt511AndTerminated) {
  SetLogHandler(CaptureHandler);
  const std::string longText(600, 'a');
  // The full text would be 601 characters; the cut keeps the 'b' and 510 of the 600 'a's.
  Log(0x2E000014, "%s%s", "b", longText.c_str());
  ASSERT_EQ(g_Captured.size(), 1u);
  EXPECT_EQ(g_Captured[0].text.size(), 511u);
  EXPECT_EQ(g_Captured[0].text[0], 'b');
  EXPECT_EQ(g_Captured[0].text.substr(1), std::string(510, 'a'));
}

TEST_F(LogTest, WithoutHookTextGoesToStandardOutputUnchanged) {
  ::testing::internal::CaptureStdout();
  // The argument holds a % sequence of its own, which must be printed as it is and not formatted a
  // second time.
  Log(0x46000001, "%s", "100% of %d done");
  // The two texts join directly, so no prefix or line break is added per message.
  Log(0x06000000, " and more");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "100% of %d done and more");
}

TEST_F(LogTest, HookThatIgnoresItsInputKeepsStandardOutputEmpty) {
  SetLogHandler(IgnoreHandler);
  ::testing::internal::CaptureStdout();
  Log(0x4A000001, "Error: Calling ComputeAStarPath with a NULL NavMeshManager! %d", 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(LogTest, MessageCodeFields) {
  // The level starts at bit 29 and the category at bit 25: 2 << 29 is 0x40000000, 5 << 25 is
  // 0x0A000000, and the number 7 fills the low bits.
  EXPECT_EQ(MakeMessageCode(2, 5, 7), 0x4A000007u);
  EXPECT_EQ(MakeMessageCode(3, 7, 0), 0x6E000000u);
  EXPECT_EQ(MessageLevel(0x2800000Cu), 1u);
  EXPECT_EQ(MessageCategory(0x2800000Cu), 4u);
  EXPECT_EQ(MessageNumber(0x2800000Cu), 12u);
}

TEST_F(LogTest, FormatTempCyclesThroughEightBuffers) {
  const char* first = FormatTemp("Actor already registered : %d", 1);
  EXPECT_STREQ(first, "Actor already registered : 1");
  for (int i = 2; i <= 8; ++i) {
    const char* text = FormatTemp("%d", i);
    EXPECT_NE(text, first);
  }
  // The first call and the seven in the loop use up eight buffers, so the ninth overwrites the
  // first. A returned pointer keeps its text for seven further calls.
  const char* ninth = FormatTemp("%d", 9);
  EXPECT_EQ(ninth, first);
  EXPECT_STREQ(first, "9");
}

TEST_F(LogTest, FormatTempCutsLongTextAndTerminates) {
  const std::string longText(700, 'x');
  const char* text = FormatTemp("%s", longText.c_str());
  EXPECT_EQ(std::strlen(text), 511u);
}

int32_t TestAssertHandler(const char*, const char*, const char*, int32_t) { return 1; }

TEST_F(LogTest, AssertHookIsKeptUntilReplaced) {
  SetAssertHandler(TestAssertHandler);
  EXPECT_EQ(GetAssertHandler(), &TestAssertHandler);
  // The fixture resets just the log handler, so the assert handler has to be cleared here.
  SetAssertHandler(nullptr);
  EXPECT_EQ(GetAssertHandler(), nullptr);
}

}  // namespace
}  // namespace Sextan
