/*
 * Checks the length-limited string compare without letter case against a table of pairs, by the
 * sign of its result.
 */
#include "win32/crtstring.h"

#include <gtest/gtest.h>

namespace {

TEST(CrtString, StrnicmpComparesAPrefixWithoutLetterCase) {
  struct Case {
    const char* a;
    const char* b;
    size_t count;
    int sign;
  };
  const Case cases[] = {
      {"SndStream_Common", "sndstream_", 10, 0}, {"Mip1_x", "MIP0_", 5, 1}, {"abc", "abd", 2, 0},
      {"abc", "abd", 3, -1},                     {"ab", "abc", 5, -1},      {"", "", 4, 0},
      {"x", "y", 0, 0},                          {"[", "{", 1, -1},  // not letters: compared by value
  };
  for (const Case& c : cases) {
    const int r = win32::_strnicmp(c.a, c.b, c.count);
    // Gives 1, 0 or -1: r = 32 becomes 1 - 0 = 1, matching the table's signs.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b << " " << c.count;
  }
}

}  // namespace
