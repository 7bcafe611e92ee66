// JSON: reading, writing, the printer and its buffer, and the client's
// memory hooks for the JSON library.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/JSON/jsonprinter.h"
#include "qelservices/core/JSON/jsonwriter.h"
#include "qelservices/core/JSON/numberformat.h"
#include "qelservices/core/JSON/stringwriter.h"
#include "tests/qelservicestestsupport.h"

namespace qelservices::testing {
namespace {

// Returns a copy, so the text stays valid when the String passed in is a temporary.
std::string text(const String& s) { return std::string(s.view()); }

// The client's hooks for every test of this file, as the host installs
// them; the runtime's allocator comes back at the end.
class JsonTest : public LiveClientTest {
 protected:
  // The base fixture is set up first and torn down last, so the hooks are in place only while it
  // is live.
  void SetUp() override {
    LiveClientTest::SetUp();
    setJsonMemoryHooks();
  }
  void TearDown() override {
    resetJsonMemoryHooks();
    LiveClientTest::TearDown();
  }
};

// Whole numbers print without a fraction, even past the 32-bit range, as 2147483648 and 1e15 show.
// Other values get six decimals, so 9.9999996 rounds up to 10.000000. Very small and very large
// ones switch to an exponent, where 25000000000.5 loses its fraction.
TEST_F(JsonTest, NumbersPrintByTheFirstRuleThatApplies) {
  struct Row {
    const char* parsed;
    const char* printed;
  };
  const Row rows[] = {
      {"3", "3"},
      {"3.0", "3"},
      {"-2147483648", "-2147483648"},
      {"2147483648", "2147483648"},
      {"1e15", "1000000000000000"},
      {"0.5", "0.500000"},
      {"-0.25", "-0.250000"},
      {"1e-7", "1.000000e-07"},
      {"25000000000.5", "2.500000e+10"},
      {"9.9999996", "10.000000"},
      {"123456.0000004", "123456.000000"},
      {"1e300", "1.000000e+300"},
  };
  for (const Row& row : rows) {
    const Json value(String((std::string("[") + row.parsed + "]").c_str()));
    ASSERT_TRUE(value.isValid()) << row.parsed;
    EXPECT_EQ(text(value.getItems()[0].renderText()), row.printed) << row.parsed;
  }
  JsonWriter writer;
  // A number keeps both readings: the integer one cuts 2.9 down to 2, the double one stays exact.
  writer["v"] = 2.9;
  EXPECT_EQ(writer["v"].getJson().getValueInteger(), 2);
  EXPECT_DOUBLE_EQ(writer["v"].getJson().getValueDouble(), 2.9);
}

TEST(NumberFormat, IntegersAndDoublesWithoutLocale) {
  char buffer[64];
  // The smallest int is written as a subtraction because 2147483648 does not fit an int as a
  // literal.
  formatInt(-2147483647 - 1, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "-2147483648");
  // Four bytes hold three digits and the terminator, so 12345 is cut to 123.
  formatInt(12345, buffer, 4);
  EXPECT_STREQ(buffer, "123");
  // The old content serves as a marker: a size of 1 leaves no room for a digit, and the buffer
  // must then stay untouched.
  std::strcpy(buffer, "keep");
  formatInt(7, buffer, 1);
  EXPECT_STREQ(buffer, "keep");

  struct Row {
    double value;
    int digits;
    bool keep;
    const char* text;
  };
  // With keep false the trailing zero goes, so 1.5 at two digits stays 1.5. Rounding carries into
  // the whole part, as -9.9999996 becomes -10.000000. Values that are too large, infinite or not a
  // number give a word instead of digits.
  const Row rows[] = {
      {0.0, 6, true, "0.000000"},     {1.5, 2, false, "1.5"},        {-9.9999996, 6, true, "-10.000000"},
      {0.05, 1, true, "0.1"},         {1.25, 0, true, "1"},          {1e65, 0, true, "toobig"},
      {1.0 / 0.0, 0, true, "+inf"},   {-1.0 / 0.0, 0, true, "-inf"}, {0.0 / 0.0, 0, true, "nan"},
  };
  for (const Row& row : rows) {
    formatDouble(row.value, buffer, sizeof buffer, row.digits, row.keep);
    EXPECT_STREQ(buffer, row.text) << row.value;
  }
  // Unlike formatInt, a double that does not fit is not cut: 123456 in four bytes gives an empty
  // text and not 123, which would be a wrong number.
  formatDouble(123456.0, buffer, 4, 0, true);
  EXPECT_STREQ(buffer, "");  // does not fit: empty
}

TEST_F(JsonTest, StringsEscapeQuotesBackslashesAndControlBytes) {
  JsonWriter writer;
  writer["s"] = "q\"b\\\b\f\n\r\t\x01\xC3\xA9/";
  EXPECT_EQ(text(writer.renderText()), "{\"s\":\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\xC3\xA9/\"}");
  const Json parsed(String("\"\\u00e9\\/\\\"\""));
  EXPECT_EQ(text(parsed.getValueString()), "\xC3\xA9/\"");
}

TEST_F(JsonTest, ObjectsAndArraysPrintCompactOrFormatted) {
  const Json doc(String("{\"a\":1,\"b\":[true,false,null],\"c\":{}}"));
  EXPECT_EQ(text(doc.renderText(false)), "{\"a\":1,\"b\":[true,false,null],\"c\":{}}");
  // Formatted objects put each member on its own tabbed line, and even an empty one breaks the
  // line; arrays stay on one line.
  EXPECT_EQ(text(doc.renderText(true)), "{\n\t\"a\":\t1,\n\t\"b\":\t[true, false, null],\n\t\"c\":\t{\n\t}\n}");
  // Only 1 gives an array root here; 0 and 2 both give an object.
  EXPECT_EQ(text(JsonWriter(1).renderText()), "[]");
  EXPECT_EQ(text(JsonWriter(0).renderText()), "{}");
  EXPECT_EQ(text(JsonWriter(2).renderText()), "{}");
  EXPECT_EQ(text(Json().renderText()), "");
}

TEST_F(JsonTest, LookupsAndValues) {
  const Json doc(String("{\"Name\":\"x\",\"flag\":false,\"n\":7,\"list\":[1,2]}"));
  EXPECT_EQ(doc.getType(), JsonType_Object);
  EXPECT_EQ(text(doc["name"].getValueString()), "x");  // letter case is not compared
  EXPECT_EQ(text(doc["name"].getKeyName()), "Name");
  EXPECT_EQ(doc["n"].getValueInteger(), 7);
  bool flag = true;
  EXPECT_TRUE(doc["flag"].getValueBoolean(flag));
  EXPECT_FALSE(flag);
  // A failed read must leave the argument as it was, so a caller can preset a default. Both a
  // number and a missing member are tried.
  bool untouched = true;
  EXPECT_FALSE(doc["n"].getValueBoolean(untouched));
  EXPECT_FALSE(doc["missing"].getValueBoolean(untouched));
  EXPECT_TRUE(untouched);
  EXPECT_FALSE(doc["missing"].isValid());
  // A missing member yields an invalid Json that can itself be indexed, so chained lookups need no
  // check in between.
  EXPECT_FALSE(doc["missing"]["deeper"].isValid());
  EXPECT_FALSE(Json(String(""))["any"].isValid());
  EXPECT_EQ(doc["list"].getItems().size(), 2u);
  EXPECT_EQ(doc["list"].getType(), JsonType_Array);

  Json copy = doc["list"].copy();
  EXPECT_EQ(text(copy.renderText()), "[1,2]");
  // member first refers to doc and is then pointed at a document whose own handle ends with the
  // inner block.
  Json member = doc["Name"];
  { Json gone(String("{\"k\":1}")); member = gone["k"]; }
  EXPECT_EQ(member.getValueInteger(), 1);  // the document lives while a handle does
  std::ostringstream stream;
  stream << doc["list"] << "|" << Json();
  EXPECT_EQ(stream.str(), "[1,2]|");
}

TEST_F(JsonTest, ParsingFollowsTheGrammar) {
  struct Row {
    const char* text;
    bool requireEnd;
    bool parses;
  };
  // The two nullx rows differ only in requireEnd: text left after the value is an error only when
  // the end is required. Trailing blanks do not count as left-over text.
  const Row rows[] = {
      {"[1,2,]", false, false}, {"{\"a\":1,}", false, false}, {"[]", true, true},    {"{}", true, true},
      {"nullx", true, false},   {"nullx", false, true},       {" 1 ", true, true},   {"[1", false, false},
      {"\"open", false, false}, {"{\"a\" 1}", false, false},  {"-", false, false},   {"[1e5]", true, true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Json::parseWithOpts(String(row.text), row.requireEnd).isValid(), row.parses) << row.text;
  // A parsed null is a valid value of its own type, not the invalid Json that a failed parse
  // returns.
  EXPECT_EQ(Json::parseWithOpts(String("nullx"), false).getType(), JsonType_Null);
}

TEST_F(JsonTest, WriterReplacesMembersAndRefusesMisplacedValues) {
  JsonWriter writer;
  writer["k"] = 1;
  // Keys match without regard to letter case, so this replaces the 1 and keeps its place as the
  // first member.
  writer["K"] = String("two");  // the same member
  writer["list"] = std::vector<int32_t>{3, 4};
  writer["yes"] = true;
  writer["copy"] = Json(String("{\"x\":[1]}"));
  // The replacement carries the key it was assigned under.
  EXPECT_EQ(text(writer.renderText()), "{\"K\":\"two\",\"list\":[3,4],\"yes\":true,\"copy\":{\"x\":[1]}}");
  EXPECT_TRUE(m_engineHook.m_failures.empty());

  writer["more"] = Json();
  ASSERT_EQ(m_engineHook.m_failures.size(), 1u);
  EXPECT_EQ(m_engineHook.m_failures[0].m_message, "Cannot insert empty Json.");

  JsonWriter array(1);
  array = 5;  // the root has no parent object
  // This line fails twice, once for indexing into a string and once for assigning to what that
  // returned. With the empty Json and the array root before it, that makes four failures.
  writer["k"]["sub"] = 1;  // "k" holds a string
  ASSERT_EQ(m_engineHook.m_failures.size(), 4u);
  EXPECT_EQ(m_engineHook.m_failures[1].m_message, "JsonWriter operator= only allowed on sub elements of object.");
  EXPECT_EQ(m_engineHook.m_failures[2].m_message, "JsonWriter operator[] only allowed on object.");
  EXPECT_EQ(m_engineHook.m_failures[3].m_message, "JsonWriter operator= only allowed on sub elements of object.");
  EXPECT_EQ(text(array.renderText()), "[]");
  EXPECT_EQ(text(writer["k"].renderText()), "\"two\"");
}

// Nesting of 999 arrays must survive a round trip, while a tree built deeper than kJsonMaxDepth is
// refused by the printer.
TEST_F(JsonTest, PrinterStopsAtTheParsersDepthLimit) {
  std::string deep;
  for (int i = 0; i < 999; ++i) deep += "[";
  deep += "1";
  for (int i = 0; i < 999; ++i) deep += "]";
  const Json parsed(String(deep.c_str()));
  ASSERT_TRUE(parsed.isValid());
  EXPECT_EQ(text(parsed.renderText()), deep);

  JsonWriter writer;
  JsonWriter at = writer["d"];
  // Assigning a writer moves the handle one level down; the plain number after the loop is what
  // gets stored, at the bottom.
  for (int i = 0; i < kJsonMaxDepth + 5; ++i) at = at["d"];
  at = 1;
  // Lines logged so far are dropped, so the single error counted below comes from the printing.
  m_lines.clear();
  EXPECT_EQ(text(writer.renderText()), "");
  ASSERT_EQ(countLines(LogLevel_Error), 1u);
}

TEST_F(JsonTest, DamagedDocumentsFailOrParseWithoutHarm) {
  const std::string good =
      "{\"id\":\"12345678-1234-1234-1234-1234567890ab\",\"n\":[1,2.5,-3e2,true,null],\"s\":\"a\\u00e9\\ud83d\\ude00\"}";
  const char damages[] = {'\0', '"', '\\', '{', ']', 'u', '9', ','};
  size_t parsedCount = 0;
  for (size_t cut = 0; cut <= good.size(); ++cut) {
    for (char damage : damages) {
      std::string sample = good.substr(0, cut);
      if (!sample.empty()) sample[(cut * 7) % sample.size()] = damage;
      // The length is passed explicitly because one of the damages is a zero byte, which would
      // otherwise end the text early.
      const Json doc(String(sample.data(), sample.size()));
      if (!doc.isValid()) continue;
      ++parsedCount;
      // What parsed prints again and reads back the same.
      const String printed = doc.renderText();
      EXPECT_EQ(text(Json(printed).renderText()), text(printed)) << sample;
    }
  }
  // Guards the round-trip check above: if no sample parsed, that check would never have run and
  // the test would prove nothing.
  EXPECT_GT(parsedCount, 0u);
}

TEST(StringWriterChunks, GrowByDoublingAndJoinInOrder) {
  StringWriter writer;
  std::string expected;
  for (int i = 0; i < 999; ++i) {
    writer.put(static_cast<char>('a' + i % 26));
    expected += static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(writer.getChunkCount(), 1u);
  writer.put('X');
  writer.put('Y');
  expected += "XY";
  ASSERT_EQ(writer.getChunkCount(), 2u);
  // The second chunk is twice the size of the first, which holds 1000 characters.
  EXPECT_EQ(writer.getChunkSize(1), 2000u);
  EXPECT_EQ(std::string(writer.getString().view()), expected);

  StringWriter reserved;
  for (int i = 0; i < 980; ++i) reserved.put('.');
  // 980 characters plus 20 fill the first chunk exactly, so no new one is needed. Committing the
  // unmoved pointer then keeps nothing, and the 20 places stay free for the next call.
  char* at = reserved.reserve(20);
  EXPECT_EQ(reserved.getChunkCount(), 1u);
  reserved.commit(at);
  // One character more than the space left: a reservation has to be contiguous, so a second chunk
  // is opened. The unused tail of the first must not show up in the joined text.
  at = reserved.reserve(21);
  EXPECT_EQ(reserved.getChunkCount(), 2u);
  std::memcpy(at, "0123456789", 10);
  // The pointer goes just past the last character written, so 10 of the 21 reserved places are
  // kept and the next put follows directly.
  reserved.commit(at + 10);
  reserved.put('!');
  EXPECT_EQ(std::string(reserved.getString().view()), std::string(980, '.') + "0123456789!");

  // Doubling again would give 4000, which is too small, so the chunk gets the requested size.
  at = reserved.reserve(5000);
  EXPECT_EQ(reserved.getChunkSize(2), 5000u);
  reserved.commit(at);
}

TEST_F(JsonTest, CommitBeyondTheReservationFailsTheCheckAndMovesNothing) {
  StringWriter writer;
  char* at = writer.reserve(4);
  std::memcpy(at, "abcd", 4);
  // Six characters are claimed where four were reserved. The check fails and the write position
  // stays put, so even the four valid characters are missing from the text.
  writer.commit(at + 6);
  ASSERT_EQ(m_engineHook.m_failures.size(), 1u);
  EXPECT_EQ(m_engineHook.m_failures[0].m_message,
            "The length of the actual written string is above the allocated length. Memory corruption may occur.");
  EXPECT_EQ(text(writer.getString()), "");
}

// A plain test without the fixture, because the fixture installs the hooks itself and this one has
// to start without them.
TEST(JsonMemoryHooks, InstallWarnsWhenRepeatedAndResetRestoresTheRuntime) {
  EXPECT_FALSE(areJsonMemoryHooksInstalled());
  ::testing::internal::CaptureStdout();
  // The first install is silent and the second warns; both run under the capture, so the exact
  // match also proves that the warning came once.
  setJsonMemoryHooks();
  setJsonMemoryHooks();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "!!!!! WARNING: cJSON memory hooks were already set. Overriding cJSON memory hooks with QelServices'. "
            "!!!!!\n");
  EXPECT_TRUE(areJsonMemoryHooksInstalled());
  {
    // Items, keys and texts come from the hook and go back through the
    // engine's free (a mismatch would be reported by the address checker).
    JsonWriter writer;
    writer["key"] = "value";
    EXPECT_EQ(text(Json(writer.renderText())["key"].getValueString()), "value");
  }
  // The writer's block has to be closed before this, so that its items are freed by the same hooks
  // that allocated them.
  resetJsonMemoryHooks();
  EXPECT_FALSE(areJsonMemoryHooksInstalled());
  // Created and deleted after the reset, so both the allocation and the free go through the
  // runtime.
  cJSON* plain = cJSON_CreateString("runtime");
  ASSERT_NE(plain, nullptr);
  cJSON_Delete(plain);
}

}  // namespace
}  // namespace qelservices::testing
