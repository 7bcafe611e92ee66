#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/platform/folders.h"
#include "kernel/text/hashname.h"
#include "kernel/text/textroutines.h"

namespace {

TEST(HashName, KnownIdsAndTheSignedFold) {
  struct Case {
    const char* text;
    uint32_t id;
  } const cases[] = {
      {"", 0u}, {"a", 0x41u}, {"abc", 0x3A240u},
      {"\t", 0x16u},  // d = -23: the high word of ones folds into the low word
  };
  for (const Case& c : cases) EXPECT_EQ(HashName(c.text, 32), c.id) << c.text;
  // The same name always gives the same id; different names differ here.
  EXPECT_EQ(HashName("GameObject", 32), HashName("GameObject", 32));
  EXPECT_NE(HashName("GameObject", 32), HashName("GameObjecT", 32));
  // Fewer bits keep the value inside the mask; 64 bits keep the unfolded low word.
  EXPECT_LT(HashName("GameObject", 12), 1u << 12);
  EXPECT_EQ(HashName("\t", 64), 0xFFFFFFE9u);
}

TEST(TextRoutines, FindNoCaseFindsTheFirstMixedCasePosition) {
  const char* text = "a Path to the pAtH";
  EXPECT_EQ(Str_FindNoCase(text, "PATH"), text + 2);
  EXPECT_EQ(Str_FindNoCase(text, "paths"), nullptr);
  EXPECT_EQ(Str_FindNoCase(text, ""), text);
  EXPECT_EQ(Str_FindNoCase("", ""), nullptr);
  EXPECT_EQ(Str_FindNoCase("ab", "abc"), nullptr);
}

TEST(TextRoutines, WideNarrowComparisons) {
  EXPECT_EQ(Str_CompareWideNarrow(u"Morvan", "Morvan"), 0);
  EXPECT_LT(Str_CompareWideNarrow(u"Mor", "Morvan"), 0);
  EXPECT_EQ(Str_CompareWideNarrow(u"b", "a"), 1);
  // A narrow byte above 0x7F is a negative character: 0xE9 reads as 0xFFE9.
  EXPECT_EQ(Str_CompareWideNarrow(u"\u00e9", "\xe9"), 0xE9 - 0xFFE9);
  EXPECT_EQ(Str_CompareWideNarrowNoCase(u"MorVAN", "morvan"), 0);
  EXPECT_NE(Str_CompareWideNarrowNoCase(u"Morvan", "morvane"), 0);
}

TEST(TextRoutines, DupSlashesAndEquality) {
  char* copy = Str_Dup("Data/World");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "Data/World");
  char* end = Str_SlashesToBackslashes(copy);
  EXPECT_STREQ(copy, "Data\\World");
  EXPECT_EQ(end, copy + std::strlen(copy));
  mem::FreeAndNull(&copy);
  EXPECT_EQ(copy, nullptr);
  mem::FreeAndNull(&copy);  // a null variable stays null
  EXPECT_EQ(Str_Dup(nullptr), nullptr);

  EXPECT_TRUE(Str_EqualOrEmpty(nullptr, ""));
  EXPECT_TRUE(Str_EqualOrEmpty("x", "x"));
  EXPECT_FALSE(Str_EqualOrEmpty(nullptr, "x"));
}

TEST(TextRoutines, MakeExePathNeedsRoomForSeparatorAndTerminator) {
  const std::string folder = APP_GetExeFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.find('\\'), std::string::npos);
  const std::string expected = folder + "/shaders.bin";
  char buffer[512];
  std::memset(buffer, 'x', sizeof(buffer));
  const uint32_t tooSmall = static_cast<uint32_t>(folder.size() + std::strlen("shaders.bin") + 1);
  EXPECT_EQ(APP_MakeExePath("shaders.bin", buffer, tooSmall), 0);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(APP_MakeExePath("shaders.bin", buffer, tooSmall + 1), 1);
  EXPECT_EQ(expected, buffer);
}

}  // namespace
