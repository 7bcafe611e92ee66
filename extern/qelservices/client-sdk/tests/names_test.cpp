// GUID texts, environments and the services' enumeration names.
#include <gtest/gtest.h>

#include <sstream>

#include "qelservices/core/configs/environment.h"
#include "qelservices/core/helpers/enumnames.h"
#include "qelservices/core/types/guid.h"
#include "tests/qelservicestestsupport.h"

namespace qelservices::testing {
namespace {

// Checks the text forms of identifiers and enumerations: which strings count as valid GUIDs, how
// an environment value becomes a name and a URL prefix, and what the name tables return outside
// their range. The NamesTest cases need the live client because they also check the Error lines
// that a lookup writes. The EnumNames cases compare returned names and one stream dump without it.
class NamesTest : public LiveClientTest {};

TEST_F(NamesTest, GuidValidity) {
  struct Row {
    const char* text;
    bool valid;
    const char* error;
  };
  // Length and hyphens are checked, but the characters between them need not be hexadecimal, as
  // the second row shows. A null error means the row must write no line, even where the text is
  // rejected.
  const Row rows[] = {
      {"00000000-0000-0000-0000-000000000000", false, nullptr},
      {"zzzzzzzz-qqqq-wwww-eeee-rrrrrrrrrrrr", true, nullptr},
      {"12345678-1234-1234-1234-1234567890ab", true, nullptr},
      {"1234", false, "GUID length does not comply: 1234 (expected length is 36 vs 4)"},
      {"12345678_1234-1234-1234-1234567890ab", false, "GUID hyphens do not comply: 12345678_1234"},
  };
  for (const Row& row : rows) {
    m_lines.clear();
    EXPECT_EQ(Guid::isValid(String(row.text), true), row.valid) << row.text;
    // Without the second argument the answer is the same but nothing is logged, which is why a bad
    // row ends with exactly one line after two calls.
    EXPECT_EQ(Guid::isValid(String(row.text)), row.valid);
    if (row.error) {
      ASSERT_EQ(m_lines.size(), 1u);
      EXPECT_EQ(m_lines[0].m_level, LogLevel_Error);
      EXPECT_NE(m_lines[0].m_line.find(row.error), std::string::npos) << m_lines[0].m_line;
    } else {
      EXPECT_TRUE(m_lines.empty());
    }
  }
  EXPECT_EQ(Guid().getText(), String(Guid::kNil));
  EXPECT_FALSE(Guid(String("")).isValid());
}

TEST_F(NamesTest, EnvironmentsNameAndPrefixByTheLowByte) {
  struct Row {
    uint32_t value;
    const char* name;
    const char* prefix;
    size_t errors;  // Error lines for the two lookups
  };
  // The low byte selects the row: 265 is 0x109, so it reads as 9, prod, and 0x10F reads as 15,
  // prod-cn. 16 matches no environment, so each lookup falls back to prod's values and writes an
  // Error line, 2 in all.
  const Row rows[] = {
      {0, "lt", "lt-", 0},           {2, "automatic", "", 0},    {3, "automatic-cn", "cn-", 0},
      {9, "prod", "", 0},            {10, "dev-cn", "dev-cn-", 0}, {15, "prod-cn", "cn-", 0},
      {16, "prod", "", 2},           {265, "prod", "", 0},       {0x10F, "prod-cn", "cn-", 0},
  };
  for (const Row& row : rows) {
    m_lines.clear();
    EXPECT_EQ(std::string(getEnvironmentName(row.value).view()), row.name) << row.value;
    EXPECT_EQ(std::string(getEnvironmentUrlPrefix(row.value).view()), row.prefix) << row.value;
    EXPECT_EQ(countLines(LogLevel_Error), row.errors) << row.value;
  }
}

TEST(EnumNames, TablesAndTheirDefaults) {
  EXPECT_STREQ(getCredentialsTypeName(1), "CorvixPC");
  EXPECT_STREQ(getCredentialsTypeName(7), "RememberMe");
  EXPECT_STREQ(getCredentialsTypeName(8), "Unknown");
  EXPECT_STREQ(getCredentialsTypeName(-1), "Unknown");
  EXPECT_EQ(getAgeGroupName(0), String("Unknown"));
  EXPECT_EQ(getAgeGroupName(2), String("Teen"));
  EXPECT_EQ(getAgeGroupName(4), String("Unknown"));
  EXPECT_STREQ(getFeatureSwitchName(0), "ApplicationUsed");
  EXPECT_STREQ(getFeatureSwitchName(16), "SendPopulationsInPlayerStart");
  EXPECT_STREQ(getFeatureSwitchName(25), "Everything");
  // Unlike the two tables above, this one answers an empty string past its last name, not
  // "Unknown".
  EXPECT_STREQ(getFeatureSwitchName(26), "");
}

TEST(EnumNames, AccountIssueDump) {
  AccountIssue issue;
  issue.m_type = AccountIssueType_MissingRequiredInfo;
  issue.m_isBlocking = true;
  issue.m_localeCode = String("fr-FR");
  issue.m_title = String("T");
  std::ostringstream dump;
  dump << issue;
  // Fields that were left empty still get their label and line, so the dump has the same rows for
  // each named type.
  EXPECT_EQ(dump.str(),
            "\n>>>> AccountIssue [BEGIN] <<<<\ntype: MissingRequiredInfo (3)\nisBlocking: True\nlocaleCode: fr-FR\n"
            "title: T\ncontent: \nlinkUrl: \nlinkText: \n\n>>>> AccountIssue [END] <<<<\n");
  issue.m_type = 0;
  issue.m_isBlocking = false;
  std::ostringstream unknown;
  unknown << issue;
  // Type 0 has no name, so neither a name, a number nor a line end follows its label, and
  // isBlocking continues on the same line.
  EXPECT_NE(unknown.str().find("type: isBlocking: False\n"), std::string::npos);
}

}  // namespace
}  // namespace qelservices::testing
