// The worked examples of the client's core, one row each: what a caller
// sees for the input named in the row. A line written at a log site ends
// with the site's own line end turned into a blank, then the one line end.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/JSON/jsonwriter.h"
#include "qelservices/core/chrono/datetime.h"
#include "qelservices/core/configs/environment.h"
#include "qelservices/core/types/stringencoding.h"
#include "tests/qelservicestestsupport.h"

namespace qelservices::testing {
namespace {

class CoreExamples : public LiveClientTest {
 protected:
  // Gives the outcome followed by the units in hex, for example "ok 00E9" for the bytes C3 A9.
  // Units converted before a stop are still listed.
  std::string utf16Of(const char* bytes) {
    StdWString units;
    // The length is counted up to the first zero byte, so an input with a zero inside would be cut
    // there.
    const bool complete = convertUtf8ToUtf16(bytes, std::char_traits<char>::length(bytes), units);
    std::string text = complete ? "ok" : "stopped";
    char unit[16];
    for (char16_t u : units) {
      // A 16-bit unit prints as a blank and four digits, so with its end mark it needs six of the
      // sixteen chars.
      std::snprintf(unit, sizeof unit, " %04X", static_cast<unsigned>(u));
      text += unit;
    }
    return text;
  }
  // The marker keeps a row that logged nothing from reading an empty vector, and shows up plainly
  // in the failed comparison.
  std::string lastLine() const { return m_lines.empty() ? std::string("<none>") : m_lines.back().m_line; }
  std::string printed(double value) {
    JsonWriter writer;
    writer["v"] = value;
    return std::string(writer["v"].renderText().view());
  }
};

TEST_F(CoreExamples, EachExampleGivesItsValue) {
  struct Row {
    const char* name;
    // A function and not a value, so that a row runs when the loop reaches it. Rows clear and read
    // the shared m_lines and would disturb each other if they were worked out while the table is
    // built.
    std::function<std::string()> actual;
    std::string expected;
  };
  const Row rows[] = {
      {"UTF-8 C3 A9", [&] { return utf16Of("\xC3\xA9"); }, "ok 00E9"},
      {"UTF-8 E2 82 AC", [&] { return utf16Of("\xE2\x82\xAC"); }, "ok 20AC"},
      {"lone F0 stops with the warning",
       [&] {
         m_lines.clear();
         // Stored first because the operands of + have no fixed order: lastLine() must run after
         // the conversion has logged its warning.
         const std::string units = utf16Of("a\xF0");
         return units + " | " + lastLine();
       },
       "stopped 0061 | (14h05m09s) [QelServices - Warning| Core]: Unexpected multiple byte character while trying "
       "to convert from Utf8 to Unicode (char will not be UCS2 if we convert) = f0 \n"},
      // H0 E1 L2 L3 O4: "LO" starts at byte 3, "LL" at byte 2.
      {"LO in Hello, ignoring case",
       [] {
         return std::to_string(String("Hello").findNoCase(String("LO"))) + " " +
                std::to_string(String("Hello").findNoCase(String("ll")));
       },
       "3 2"},
      {"Debug line at level 3 is not built",
       [&] {
         m_lines.clear();
         bool built = false;
         // The message is built by a callback, so a level that is filtered out costs no
         // formatting. The flag shows that the callback was not run at all.
         logLine(LogLevel_Debug, LogCategory_Core, [&](LogStream& s) {
           built = true;
           s << "x";
         });
         return std::string(built ? "built" : "not built") + " " + std::to_string(m_lines.size());
       },
       "not built 0"},
      {"line breaks become blanks",
       [&] {
         m_lines.clear();
         m_log->log(LogLevel_Warning, LogCategory_Core, String("[QelServices - Warning| Core]: a\nb\n"),
                    String("site.cpp"), 1);
         return lastLine();
       },
       "(14h05m09s) [QelServices - Warning| Core]: a b \n"},
      {"fromText of month 13 warns",
       [&] {
         m_lines.clear();
         // The reader warns but still hands back the month as written, 13, so a caller cannot take
         // a returned date for a valid one.
         const DateTime read = DateTimeHelper::fromText(String("2013-13-01T00:00:00"));
         return std::to_string(read.m_date.m_month) + " | " + lastLine();
       },
       "13 | (14h05m09s) [QelServices - Warning| Core]: Invalid Date (ISO 8601): 2013-13-01T00:00:00 \n"},
      {"environment 16",
       [&] {
         m_lines.clear();
         // An unknown value is answered with "prod" and one Error line, not with an empty name.
         const String name = getEnvironmentName(16);
         return std::string(name.view()) + " " + std::to_string(countLines(LogLevel_Error)) + " | " + lastLine();
       },
       "prod 1 | (14h05m09s) [QelServices - Error| Core]: Environment value '16' is not managed. Using prod by "
       "default \n"},
      {"3.0 parsed", [] { return std::string(Json(String("[3.0]")).getItems()[0].renderText().view()); }, "3"},
      {"2147483648", [&] { return printed(2147483648.0); }, "2147483648"},
      {"0.5", [&] { return printed(0.5); }, "0.500000"},
      {"1e-7", [&] { return printed(1e-7); }, "1.000000e-07"},
      {"chained writer",
       [] {
         JsonWriter writer;
         // Indexing a missing member creates it, so "a" becomes an object as soon as "b" is asked
         // for inside it.
         writer["a"]["b"] = 5;
         return std::string(writer.renderText().view());
       },
       "{\"a\":{\"b\":5}}"},
      {"trailing comma", [] { return std::to_string(Json(String("[1,2,]")).isValid()); }, "0"},
      {"surrogate pair",
       [] {
         // The doubled backslashes leave the escapes to the JSON reader. D83D and DE00 join as
         // 10000 + (3D << 10) + 200 = 1F600 in hex, which takes four bytes in UTF-8.
         const String text = Json(String("\"\\ud83d\\ude00\"")).getValueString();
         return std::to_string(text.getLength()) + (text.view() == "\xF0\x9F\x98\x80" ? " F09F9880" : " other");
       },
       "4 F09F9880"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row's name tells which example
  // failed.
  for (const Row& row : rows) EXPECT_EQ(row.actual(), row.expected) << row.name;
}

}  // namespace
}  // namespace qelservices::testing
