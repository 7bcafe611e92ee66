// The serializer interface through the text and XML formats: round trips of
// every value type, the exact file text, reading older and hand-written
// files, and malformed input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "serial_support.h"
#include "tollix/core/error.h"
#include "tollix/memory/memalloc.h"
#include "tollix/serialization/textserializer.h"
#include "tollix/serialization/xmlserializer.h"

namespace {

using Tollix::SerializerInterface;
using Tollix::TextFormatReader;
using Tollix::TextFormatWriter;
using Tollix::XmlFormatReader;
using Tollix::XmlFormatWriter;

// Compares memory instead of values: a NaN must match itself and -0.0 must differ from 0.0, and ==
// gets both wrong.
template <class T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The parameters are references to arrays, so sizeof covers the whole array, 80 bytes for
// double[10], and not a pointer.
template <class T, size_t N>
bool SameBits(const T (&a)[N], const T (&b)[N]) {
  return std::memcmp(a, b, sizeof(a)) == 0;
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One value of every type, arrays of every type, strings and sub-objects.
struct AllTypes {
  // The members start at zero and Fill gives each of them something else, so a value that a reader
  // skipped shows up in ExpectEqual.
  bool b = false;
  double f64 = 0;
  float f32 = 0;
  int64_t s64 = 0;
  uint64_t u64 = 0;
  int32_t s32 = 0;
  uint32_t u32 = 0;
  int16_t s16 = 0;
  uint16_t u16 = 0;
  int8_t s8 = 0;
  uint8_t u8 = 0;
  bool ab[3] = {};
  double af64[10] = {};
  float af32[8] = {};
  int64_t as64[3] = {};
  uint64_t au64[3] = {};
  int32_t as32[30] = {};
  uint32_t au32[3] = {};
  int16_t as16[3] = {};
  uint16_t au16[3] = {};
  int8_t as8[3] = {};
  uint8_t au8[3] = {};
  uint8_t bytes[5] = {};
  char name[64] = {};
  char16_t wide[64] = {};
  // Holds a single character and its terminator, well under its capacity of 4.
  char16_t shortWide[4] = {};
  // Comes after the closed groups in the file, so it reads back right only if the reader has
  // returned to the top level.
  uint32_t tail = 0;

  // Picks values at the edges of each type and texts that clash with the syntax of the two
  // formats.
  void Fill() {
    b = true;
    f64 = 1.0 / 3.0;
    f32 = 0.1f;
    s64 = std::numeric_limits<int64_t>::min();
    u64 = std::numeric_limits<uint64_t>::max();
    s32 = -123456789;
    u32 = 4000000000u;
    s16 = -32768;
    u16 = 65535;
    s8 = -128;
    u8 = 255;
    ab[0] = true;
    ab[2] = true;
    // Covers what a short decimal text loses or cannot express: NaN, the sign of zero, the
    // smallest subnormal 5e-324, infinity, and fractions such as 0.1. memcpy carries them over bit
    // for bit.
    const double d[10] = {kNan, -0.0, 1e300, -1e-300, 5e-324, std::numeric_limits<double>::max(), -kInf,
                          0.1, 123456.789, 2.0};
    std::memcpy(af64, d, sizeof(d));
    const float f[8] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 1e-30f, std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::infinity(), 1e-45f, 0.5f, -3.75f};
    std::memcpy(af32, f, sizeof(f));
    as64[0] = -1;
    as64[1] = std::numeric_limits<int64_t>::max();
    // Above the largest int64_t, so it does not survive being parsed as a signed number.
    au64[2] = 12345678901234567890ull;
    // Seven-digit numbers make the array long enough to wrap over several lines. Even entries are
    // negative and all different, such as -1000002 at index 2, so an element lost or doubled at a
    // line break is noticed.
    for (int i = 0; i < 30; ++i) as32[i] = i % 2 ? 1000000 : -1000000 - i;
    au32[1] = 0xFFFFFFFFu;
    as16[0] = 32767;
    au16[2] = 1;
    as8[1] = 127;
    au8[0] = 200;
    const uint8_t raw[5] = {0, 1, 127, 128, 255};
    std::memcpy(bytes, raw, sizeof(raw));
    // Quotes, markup characters and line breaks have to be escaped or counted by the formats. The
    // space after \xE9 ends the hex escape; the byte itself lies outside ASCII.
    std::strcpy(name, "say \"hi\" <b> & 'x' \xE9 line1\nline2\r\nend");
    // U+1F600 takes two char16_t units, a surrogate pair, and both must come back. The others
    // range from Latin-1 to U+4E00, so low and high bytes both matter.
    const std::u16string w = u"A\u00E9\u20AC\U0001F600\u0100\u4E00\"<&\n\u0141";
    // The extra unit copies the terminator along with the text.
    std::memcpy(wide, w.c_str(), (w.size() + 1) * sizeof(char16_t));
    shortWide[0] = u'Z';
    tail = 77;
  }

  // One routine serves both directions: the serializer passed in decides whether the members are
  // written or filled. The sequence of calls is the file layout, so a change of order or of a type
  // here makes older files unreadable. A label applies to the next element; elements without one
  // are named after their type.
  void Serialize(SerializerInterface& s) {
    s.SetLabel("Settings");
    s.BeginSubObject();
    s.SetLabel("Flag");
    s.Serialize(b);
    // Labels may be given as wide strings too, and mix with narrow ones in the same group.
    s.SetLabel(u"Third");
    s.Serialize(f64);
    s.SetLabel("Tenth");
    s.Serialize(f32);
    s.Serialize(s64);
    s.Serialize(u64);
    s.Serialize(s32);
    s.Serialize(u32);
    s.Serialize(s16);
    s.Serialize(u16);
    s.Serialize(s8);
    s.Serialize(u8);
    s.SetLabel("Arrays");
    s.BeginSubObject();
    s.SerializeArray(ab, 3);
    s.SerializeArray(af64, 10);
    s.SerializeArray(af32, 8);
    s.SerializeArray(as64, 3);
    s.SerializeArray(au64, 3);
    s.SetLabel("Wrapped");
    s.SerializeArray(as32, 30);
    s.SerializeArray(au32, 3);
    s.SerializeArray(as16, 3);
    s.SerializeArray(au16, 3);
    s.SerializeArray(as8, 3);
    s.SerializeArray(au8, 3);
    s.SerializeBytes(bytes, 5);
    s.EndSubObject();
    // Opened without a label, directly after a closed group, to test two groups side by side at
    // the same level.
    s.BeginSubObject();
    s.SetLabel("Name");
    // The 64 is the capacity of the buffer in characters, which a reader needs to know where to
    // cut.
    s.Serialize(name, 64);
    s.SetLabel("Wide");
    s.Serialize(wide, 64);
    s.Serialize(shortWide, 4);
    s.EndSubObject();
    s.EndSubObject();
    s.SetLabel("Tail");
    s.Serialize(tail);
  }

  // The object it is called on holds the written values and o the ones read back. Floating-point
  // members are compared by bits, strings up to their terminator.
  void ExpectEqual(const AllTypes& o) const {
    EXPECT_EQ(b, o.b);
    EXPECT_TRUE(SameBits(f64, o.f64)) << o.f64;
    EXPECT_TRUE(SameBits(f32, o.f32)) << o.f32;
    EXPECT_EQ(s64, o.s64);
    EXPECT_EQ(u64, o.u64);
    EXPECT_EQ(s32, o.s32);
    EXPECT_EQ(u32, o.u32);
    EXPECT_EQ(s16, o.s16);
    EXPECT_EQ(u16, o.u16);
    EXPECT_EQ(s8, o.s8);
    EXPECT_EQ(u8, o.u8);
    EXPECT_TRUE(SameBits(ab, o.ab));
    // Goes element by element, so that a failure names the index and the value read.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(SameBits(af64[i], o.af64[i])) << i << ": " << o.af64[i];
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(SameBits(af32[i], o.af32[i])) << i << ": " << o.af32[i];
    EXPECT_TRUE(SameBits(as64, o.as64));
    EXPECT_TRUE(SameBits(au64, o.au64));
    EXPECT_TRUE(SameBits(as32, o.as32));
    EXPECT_TRUE(SameBits(au32, o.au32));
    EXPECT_TRUE(SameBits(as16, o.as16));
    EXPECT_TRUE(SameBits(au16, o.au16));
    EXPECT_TRUE(SameBits(as8, o.as8));
    EXPECT_TRUE(SameBits(au8, o.au8));
    EXPECT_TRUE(SameBits(bytes, o.bytes));
    EXPECT_STREQ(name, o.name);
    EXPECT_EQ(std::u16string(wide), std::u16string(o.wide));
    EXPECT_EQ(std::u16string(shortWide), std::u16string(o.shortWide));
    EXPECT_EQ(tail, o.tail);
  }
};

class SerializationTest : public serial_test::LibraryFixture {
 protected:
  // Writes a filled object, reads the file into an empty one and compares them. It also requires
  // that no library assertion was recorded on the way. A failed ASSERT leaves just this function
  // and not the test that called it.
  template <class Writer, class Reader>
  void RoundTrip(const char* file) {
    AllTypes written;
    written.Fill();
    {
      // The block ends the writer's life before the reader opens the same file.
      Writer writer;
      ASSERT_TRUE(writer.Open(Path(file).c_str(), 0));
      EXPECT_TRUE(writer.IsWriting());
      written.Serialize(writer);
      writer.Close();
    }
    AllTypes read;
    {
      Reader reader;
      ASSERT_TRUE(reader.Open(Path(file).c_str(), 0));
      EXPECT_FALSE(reader.IsWriting());
      EXPECT_EQ(reader.GetMajorVersion(), 3);
      EXPECT_EQ(reader.GetMinorVersion(), 0u);
      read.Serialize(reader);
      reader.Close();
    }
    written.ExpectEqual(read);
    // The condition keeps All()[0] from being evaluated when the list is empty.
    EXPECT_EQ(m_Asserts.Count(), 0u) << (m_Asserts.Count() ? m_Asserts.All()[0].expression : "");
  }

  // Writes with the routine and returns the file's text.
  template <class Writer, class Routine>
  std::string Written(Routine routine) {
    {
      Writer writer;
      // Must be an EXPECT: the ASSERT macros return without a value, which a function returning a
      // string does not allow.
      EXPECT_TRUE(writer.Open(Path("out.txt").c_str(), 0));
      routine(writer);
      writer.Close();
    }
    return ReadFile("out.txt");
  }

  // Wraps the body in the header and root element that the XML writer produces, without a line end
  // after the closing tag. Another version can be given to imitate older files.
  static std::string XmlFile(const std::string& body, const std::string& version = "3.0") {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- Version " + version +
           " DO NOT DELETE -->\n<tollix_xmlserializer>\n" + body + "</tollix_xmlserializer>";
  }
  static std::string TextFile(const std::string& body, const std::string& version = "3.0") {
    return "// This file has been generated with the TOLLIX Text Serializer\n// Version " + version + "\n" + body;
  }
  // Builds a string entry as the text format stores it: label, equals sign, length as four bytes,
  // the characters, line end. The length lets the characters include line breaks. "ab" becomes the
  // bytes 2, 0, 0, 0, then a, b and the line end.
  static std::string TextString(const std::string& label, const std::string& value) {
    const uint32_t n = static_cast<uint32_t>(value.size());
    std::string out = label + " = ";
    // Lowest byte first: a length of 300 is 0x12C and gives 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    return out + value + "\n";
  }
};

TEST_F(SerializationTest, EveryTypeRoundTripsThroughXml) { RoundTrip<XmlFormatWriter, XmlFormatReader>("all.xml"); }

TEST_F(SerializationTest, EveryTypeRoundTripsThroughText) {
  RoundTrip<TextFormatWriter, TextFormatReader>("all.txt");
}

TEST_F(SerializationTest, XmlFileText) {
  const std::string text = Written<XmlFormatWriter>([](SerializerInterface& s) {
    uint32_t count = 2, vendor = 1;
    float axis[3] = {0.5f, 1.0f, 2.0f};
    s.SetLabel("ControllerSchemes");
    s.BeginSubObject();
    s.SetLabel("Count");
    s.Serialize(count);
    s.SetLabel("Scheme");
    s.BeginSubObject();
    s.SetLabel("VendorID");
    s.Serialize(vendor);
    s.SetLabel("Axis");
    s.SerializeArray(axis, 3);
    s.EndSubObject();
    s.EndSubObject();
  });
  // The two group levels both start at column 0; the values inside the second one are indented by
  // two spaces. The comparison covers the complete file, including the missing line end after the
  // root.
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
            "<!-- Version 3.0 DO NOT DELETE -->\n"
            "<tollix_xmlserializer>\n"
            "<ControllerSchemes>\n"
            "<Count Data = \"2\" />\n"
            "<Scheme>\n"
            "  <VendorID Data = \"1\" />\n"
            "  <Axis Data = \"{0.5, 1.0, 2.0}\" />\n"
            "</Scheme>\n"
            "</ControllerSchemes>\n"
            "</tollix_xmlserializer>");

  // A writer that was opened and closed without any call still has to leave a complete root
  // element.
  EXPECT_EQ(Written<XmlFormatWriter>([](SerializerInterface&) {}),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- Version 3.0 DO NOT DELETE -->\n"
            "<tollix_xmlserializer>\n</tollix_xmlserializer>");

  // Unlabelled groups, type names and the value texts.
  const std::string values = Written<XmlFormatWriter>([](SerializerInterface& s) {
    uint32_t u32 = 7;
    uint8_t u8 = 255;
    int8_t s8 = -128;
    int64_t s64 = -1;
    // A NaN has no usable decimal form, so the writer adds the bit pattern after BIN. For a float
    // it is that of the value widened to double, hence the 64-bit number expected below.
    float f = 1.5f, nan = std::numeric_limits<float>::quiet_NaN();
    // 1/3 cannot be given exactly in the short decimal form and gets the BIN part as well, while
    // 1.5 is exact and goes without.
    double third = 1.0 / 3.0;
    bool t = true;
    s.Serialize(u32);
    s.BeginSubObject();
    s.BeginSubObject();
    s.Serialize(u8);
    s.Serialize(s8);
    s.Serialize(s64);
    s.Serialize(f);
    s.Serialize(nan);
    s.Serialize(third);
    s.Serialize(t);
    s.Serialize(u"Z");
    s.Serialize("a\"<>&b");
    s.EndSubObject();
    s.EndSubObject();
    s.SetLabel("Outer");
    s.BeginSubObject();
    s.BeginSubObject();
    s.EndSubObject();
    s.EndSubObject();
  });
  // Without labels the outer group is called Object and a nested one SubObject, and a value takes
  // the name of its type.
  EXPECT_NE(values.find("\n<U32 Data = \"7\" />\n<Object>\n<SubObject>\n"), std::string::npos) << values;
  EXPECT_NE(values.find("\n  <U8 Data = \"255\" />\n  <S8 Data = \"-128\" />\n  <S64 Data = \"-1\" />\n"
                        "  <F32 Data = \"1.5\" />\n  <F32 Data = \"nan (BIN=9221120237041090560)\" />\n"
                        "  <F64 Data = \"0.33333333 (BIN=4599676419421066581)\" />\n  <Bool Data = \"TRUE\" />\n"
                        "  <String Data = \"Z {9C#}\" />\n  <String Data = \"a&quot;&lt;&gt;&amp;b\" />\n"
                        "</SubObject>\n</Object>\n<Outer>\n<SubObject>\n</SubObject>\n</Outer>\n"),
            std::string::npos)
      << values;
}

TEST_F(SerializationTest, TextFileText) {
  const std::string text = Written<TextFormatWriter>([](SerializerInterface& s) {
    uint32_t count = 2, vendor = 1;
    float axis[3] = {0.5f, 1.0f, 2.0f};
    bool flags[2] = {true, false};
    s.SetLabel("ControllerSchemes");
    s.BeginSubObject();
    s.SetLabel("Count");
    s.Serialize(count);
    s.SetLabel("Scheme");
    s.BeginSubObject();
    s.SetLabel("VendorID");
    s.Serialize(vendor);
    s.SetLabel("Axis");
    s.SerializeArray(axis, 3);
    // An unlabelled array is named after its element type with _Array added. An unlabelled string
    // is called Value in this format, but String in XML.
    s.SerializeArray(flags, 2);
    s.SetLabel("Name");
    s.Serialize("ab");
    s.Serialize(u"Z");
    s.EndSubObject();
    s.EndSubObject();
  });
  // The outermost group leaves no trace in the text format: ControllerSchemes is missing, and just
  // the nested group gets a line in brackets. The end of a group is not written either.
  EXPECT_EQ(text, TextFile("Count = 2\n[Scheme]\n  VendorID = 1\n  Axis = {0.5, 1.0, 2.0}\n"
                           "  Bool_Array = {TRUE, FALSE}\n  " + TextString("Name", "ab") + "  " +
                           TextString("Value", "Z {7A!}")));
}

// Long arrays wrap at column 70: each line ends with ", " and the next
// element starts under the first one.
TEST_F(SerializationTest, LongArraysWrapAndReadBack) {
  int32_t values[30];
  // Each element takes nine characters with its comma and space. The first starts at column 15, so
  // six elements end at 69 and a seventh is still added before the line breaks, at 78.
  for (int32_t& v : values) v = 1000000;
  // Two levels of groups are needed to get the array indented, and the labels stay out of the way
  // of the search below.
  const auto routine = [&values](SerializerInterface& s) {
    s.SetLabel("G");
    s.BeginSubObject();
    s.SetLabel("H");
    s.BeginSubObject();
    s.SerializeArray(values, 30);
    s.EndSubObject();
    s.EndSubObject();
  };
  struct Format {
    std::string text;
    std::string first;  // the start of the array's first line
  };
  const Format formats[] = {{Written<TextFormatWriter>(routine), "  S32_Array = {"},
                            {Written<XmlFormatWriter>(routine), "  <S32_Array Data = \"{"}};
  for (const Format& f : formats) {
    std::istringstream lines(f.text);
    std::string line;
    std::vector<std::string> array;
    while (std::getline(lines, line)) {
      // Takes the line that starts the array, then each line whose predecessor ends in a comma and
      // a space. The array's last line ends differently, so collecting stops by itself.
      if (line.rfind(f.first, 0) == 0 || (!array.empty() && array.back().size() >= 2 &&
                                          array.back().compare(array.back().size() - 2, 2, ", ") == 0))
        array.push_back(line);
    }
    ASSERT_EQ(array.size(), 5u) << f.text;  // 7 + 7 + 7 + 7 + 2 elements
    // The column counts the indentation, the label, " = " and "{" (the XML
    // text before the first element is 7 characters longer).
    const size_t column = 2 + 9 + 3 + 1;
    for (size_t i = 1; i < array.size(); ++i) {
      EXPECT_EQ(array[i].find_first_not_of(' '), column) << array[i];
      EXPECT_EQ(array[i - 1].substr(array[i - 1].size() - 2), ", ");
    }
  }
  for (int format = 0; format < 2; ++format) {
    // The same file name is used for both formats in turn; each pass writes it anew.
    WriteFile("wrap.txt", format ? formats[1].text : formats[0].text);
    int32_t read[30] = {};
    // The two new expressions have unrelated pointer types, so one is cast to the shared interface
    // for the conditional to compile.
    std::unique_ptr<SerializerInterface> reader(format ? static_cast<SerializerInterface*>(new XmlFormatReader)
                                                       : new TextFormatReader);
    ASSERT_TRUE(reader->Open(Path("wrap.txt").c_str(), 0));
    // No labels are set for reading: the calls follow the order of the groups in the file.
    reader->BeginSubObject();
    reader->BeginSubObject();
    reader->SerializeArray(read, 30);
    EXPECT_TRUE(SameBits(values, read));
  }
}

TEST_F(SerializationTest, XmlReaderVersionLine) {
  struct Case {
    std::string text;
    bool ok;
    uint8_t major;
    uint32_t minor;
  };
  const std::string body = "<tollix_xmlserializer><V Data = \"5\" /></tollix_xmlserializer>";
  // The first comment in the file has to carry the version, so a remark in front of it is fatal
  // even if a correct line follows. The spacing and the case of the word are free, and the number
  // is not limited: 9.9 opens. The root element must have the expected name and contain something,
  // and attribute values need quotes.
  const Case cases[] = {
      {"<!-- Version 3.0 DO NOT DELETE -->" + body, true, 3, 0},
      {"<!--Version 3.0-->" + body, true, 3, 0},
      {"<!-- version 3.1 -->" + body, true, 3, 1},
      {"<!-- Version 9.9 -->" + body, true, 9, 9},
      {"<!-- Version 2.0 -->" + body, true, 2, 0},
      {"<!-- written by hand -->\n<!-- Version 3.0 -->" + body, false, 0, 0},
      {body + "<!-- Version 3", false, 0, 0},  // no minor version
      {"<!-- Version 3 -->" + body, true, 3, 0},  // "-->" is the minor version's token
      {body, false, 0, 0},
      {body + "<!--", false, 0, 0},
      {"<!-- Version 3.0 --><other><V Data = \"5\" /></other>", false, 0, 0},
      {"<!-- Version 3.0 --><tollix_xmlserializer></tollix_xmlserializer>", false, 0, 0},
      {"<!-- Version 3.0 --><tollix_xmlserializer><V Data = 5 /></tollix_xmlserializer>", false, 0, 0},
  };
  for (const Case& c : cases) {
    WriteFile("v.xml", c.text);
    XmlFormatReader reader;
    EXPECT_EQ(reader.Open(Path("v.xml").c_str(), 0), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(reader.GetMajorVersion(), c.major);
    EXPECT_EQ(reader.GetMinorVersion(), c.minor);
    uint32_t v = 0;
    // Shows that Open leaves the reader on the first element inside the root.
    reader.Serialize(v);
    EXPECT_EQ(v, 5u);
  }
  XmlFormatReader reader;
  EXPECT_FALSE(reader.Open(Path("missing.xml").c_str(), 0));
}

TEST_F(SerializationTest, TextReaderVersionLine) {
  struct Case {
    std::string version;
    bool ok;
    uint32_t error;
    uint8_t major;
    uint32_t minor;
  };
  // Older minor and major versions open, a newer major one is refused with WrongVersion, unlike in
  // the XML reader. A number without its minor part counts as damage and not as a wrong version.
  const Case cases[] = {
      {"3.0", true, 0, 3, 0},    {"2.7", true, 0, 2, 7},
      {"4.0", false, Tollix::Error::WrongVersion, 0, 0},
      {"3", false, Tollix::Error::Corrupted, 0, 0},
  };
  for (const Case& c : cases) {
    WriteFile("v.txt", TextFile("V = 5\n", c.version));
    // The error object outlives the readers, so an error from the previous row would otherwise
    // hide a missing one.
    TOLLIX_GOBJ(Error).Clear();
    TextFormatReader reader;
    EXPECT_EQ(reader.Open(Path("v.txt").c_str(), 0), c.ok) << c.version;
    if (!c.ok) {
      EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), c.error) << c.version;
      continue;
    }
    EXPECT_EQ(reader.GetMajorVersion(), c.major);
    EXPECT_EQ(reader.GetMinorVersion(), c.minor);
    uint32_t v = 0;
    reader.Serialize(v);
    EXPECT_EQ(v, 5u);
  }
  WriteFile("v.txt", "// comment\n// version 3.0\n");
  TextFormatReader reader;
  EXPECT_FALSE(reader.Open(Path("v.txt").c_str(), 0));
  EXPECT_EQ(TOLLIX_GOBJ(Error).Get(), static_cast<uint32_t>(Tollix::Error::Corrupted));
}

// Files of major version 2 enclose each string in a sub-object of its own;
// a routine branches on the file's version and reads both forms.
TEST_F(SerializationTest, RoutinesBranchOnTheFileVersion) {
  const auto routine = [](SerializerInterface& s, char* name, uint32_t* after) {
    s.SetLabel("Name");
    // A writer is ruled out first and thus always produces the current form; the file's version
    // matters for reading alone.
    if (!s.IsWriting() && s.GetMajorVersion() < 3) {
      s.BeginSubObject();
      s.Serialize(name, 16);
      s.EndSubObject();
    } else {
      s.Serialize(name, 16);
    }
    s.SetLabel("After");
    s.Serialize(*after);
  };
  const std::string files[] = {
      XmlFile("<Name>\n<String Data = \"old\" />\n</Name>\n<After Data = \"4\" />\n", "2.0"),
      XmlFile("<Name Data = \"old\" />\n<After Data = \"4\" />\n", "3.0"),
  };
  for (const std::string& file : files) {
    WriteFile("ver.xml", file);
    XmlFormatReader reader;
    ASSERT_TRUE(reader.Open(Path("ver.xml").c_str(), 0));
    char name[16] = {};
    uint32_t after = 0;
    routine(reader, name, &after);
    EXPECT_STREQ(name, "old");
    // The value behind the string proves that both branches leave the reader at the same place.
    EXPECT_EQ(after, 4u);
  }
  EXPECT_EQ(m_Asserts.Count(), 0u);
}

// Files of the earlier writer store the last 4 or 2 bits of a wide string
// as a number of that many bits; characters of U+0100 and above read back.
TEST_F(SerializationTest, WideStringsOfTheStoredFormRead) {
  WriteFile("w.xml", XmlFile("<String Data = \"A {33$}\" />\n<String Data = \"Z {9C#}\" />\n"));
  XmlFormatReader xml;
  ASSERT_TRUE(xml.Open(Path("w.xml").c_str(), 0));
  char16_t buffer[8];
  xml.Serialize(buffer, 8);
  EXPECT_EQ(std::u16string(buffer), u"\u0141");
  // A null buffer asks the reader to allocate one of fitting size. The caller owns it and gives it
  // back with MemFree.
  char16_t* allocated = xml.Serialize(static_cast<char16_t*>(nullptr), 0);
  ASSERT_NE(allocated, nullptr);
  EXPECT_EQ(std::u16string(allocated), u"Z");
  Tollix::MemFree(Tollix::MEM_RAW_FREE, allocated);

  // The text format has its own braces suffix for the same characters: Z carries 9C# in XML and
  // 7A! here.
  WriteFile("w.txt", TextFile(TextString("Value", "A {11\"}") + TextString("Value", "Z {7A!}")));
  TextFormatReader text;
  ASSERT_TRUE(text.Open(Path("w.txt").c_str(), 0));
  text.Serialize(buffer, 8);
  EXPECT_EQ(std::u16string(buffer), u"\u0141");
  text.Serialize(buffer, 8);
  EXPECT_EQ(std::u16string(buffer), u"Z");
}

TEST_F(SerializationTest, BoolReadersDiffer) {
  const char* texts[] = {"yes", "TRUE", "true", "False", "1", "maybe"};
  // The XML reader takes true in either case as true and everything else in the list as false.
  const bool xmlExpected[] = {false, true, true, false, false, false};
  // The text reader works the other way round: a word is true unless it spells false, so 1 and
  // maybe are true here.
  const bool textExpected[] = {true, true, true, false, true, true};
  std::string xmlBody, textBody;
  for (const char* t : texts) {
    xmlBody += std::string("<Flag Data = \"") + t + "\" />\n";
    textBody += std::string("Flag = ") + t + "\n";
  }
  WriteFile("b.xml", XmlFile(xmlBody));
  WriteFile("b.txt", TextFile(textBody + "Arr = {FALSE, TRUE, false, x}\n"));
  XmlFormatReader xml;
  TextFormatReader text;
  ASSERT_TRUE(xml.Open(Path("b.xml").c_str(), 0));
  ASSERT_TRUE(text.Open(Path("b.txt").c_str(), 0));
  for (size_t i = 0; i < std::size(texts); ++i) {
    // Starts from the opposite of the expected value, so a reader that leaves the variable alone
    // fails. The array below is preset in the same way.
    bool x = !xmlExpected[i], t = !textExpected[i];
    xml.Serialize(x);
    text.Serialize(t);
    EXPECT_EQ(x, xmlExpected[i]) << texts[i];
    EXPECT_EQ(t, textExpected[i]) << texts[i];
  }
  bool arr[4] = {true, false, true, false};
  text.SerializeArray(arr, 4);
  EXPECT_FALSE(arr[0]);
  EXPECT_TRUE(arr[1]);
  EXPECT_FALSE(arr[2]);
  EXPECT_TRUE(arr[3]);
}

// Reading is positional: reads past the last element of a level read it
// again, EndSubObject goes on with the group's next sibling, a label only
// checks the element's name.
TEST_F(SerializationTest, XmlReaderWalksTheTreeByPosition) {
  // Each element serves one of the steps below, in this order. The list mixes tabs, line breaks
  // and extra spaces between its numbers, which the reader has to skip.
  WriteFile("p.xml", XmlFile("<Group>\n<A Data = \"1\" />\n<B Data = \"2\" />\n</Group>\n"
                             "<List Data = \"{1,\t2, \n 3, 4}\" />\n<Short Data = \"{7}\" />\n"
                             "<S Data = \"0123456789abcdefghij\" />\n<NoData />\n<Next Data = \"9\" />\n"));
  XmlFormatReader reader;
  ASSERT_TRUE(reader.Open(Path("p.xml").c_str(), 0));
  reader.BeginSubObject();
  uint32_t v[3];
  // The group has two elements, so the third read returns B again.
  for (uint32_t& x : v) reader.Serialize(x);
  EXPECT_EQ(v[0], 1u);
  EXPECT_EQ(v[1], 2u);
  EXPECT_EQ(v[2], 2u);
  reader.EndSubObject();
  EXPECT_STREQ(reader.GetCurrentNode()->GetName(), "List");

  int16_t list[3];
  // A label that does not match raises an assertion, but the element at the current position is
  // read all the same.
  reader.SetLabel("Wrong");
  reader.SerializeArray(list, 3);  // more stored than asked: the first ones
  EXPECT_TRUE(m_Asserts.Saw("m_StringTag.Empty() || m_currentXmlNode->GetName() == m_StringTag"));
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1], 2);
  EXPECT_EQ(list[2], 3);
  // Drops the expected report, so the count at the end covers the remaining reads.
  m_Asserts.Clear();

  // Preset to 5, so the zeros further down must have been written by the reader.
  uint64_t shortList[3] = {5, 5, 5};
  reader.SetLabel("Short");
  reader.SerializeArray(shortList, 3);  // fewer stored than asked: the rest are 0
  EXPECT_EQ(shortList[0], 7u);
  EXPECT_EQ(shortList[1], 0u);
  EXPECT_EQ(shortList[2], 0u);

  char small[8];
  // The filling contains no zero, so the terminator has to come from the reader.
  std::memset(small, 'x', sizeof(small));
  reader.Serialize(small, 8);  // cut, never copied past the buffer
  EXPECT_STREQ(small, "0123456");

  int32_t none = 5;
  // An element without a Data attribute reads as 0 and still uses up its position; the next read
  // gets Next.
  reader.Serialize(none);
  EXPECT_EQ(none, 0);
  reader.Serialize(none);
  EXPECT_EQ(none, 9);
  reader.Serialize(none);  // past the last element: read again
  EXPECT_EQ(none, 9);
  EXPECT_EQ(m_Asserts.Count(), 0u);
}

TEST_F(SerializationTest, TextReaderValueLinesAndStrings) {
  // Two spellings of one value: blanks around the name and the number are ignored, and none are
  // needed.
  std::string body = "  Speed =   12 \nSpeed=12\n" + TextString("Long", "0123456789abcdefghij");
  // Length bytes that are line ends, a space or "=", and text with line breaks.
  const std::vector<std::string> strings = {std::string(10, 'a'), std::string(13, 'b'), std::string(32, 'c'),
                                            std::string(61, 'd'), "one\ntwo\r\nthree\r", std::string(300, 'e')};
  for (const std::string& s : strings) body += TextString("S", s);
  body += "After = 3\n";
  WriteFile("t.txt", TextFile(body));
  TextFormatReader reader;
  ASSERT_TRUE(reader.Open(Path("t.txt").c_str(), 0));
  int32_t speed = 0;
  reader.Serialize(speed);
  EXPECT_EQ(speed, 12);
  speed = 0;
  reader.Serialize(speed);
  EXPECT_EQ(speed, 12);
  char small[8];
  reader.Serialize(small, 8);
  EXPECT_STREQ(small, "0123456");
  // Cutting a string raises an assertion in the text reader, whereas the XML reader cuts silently.
  // The strings read next are intact, so the rest of the cut one was skipped.
  EXPECT_TRUE(m_Asserts.Saw("CumulativeSize < NbMaxElement"));
  for (const std::string& s : strings) {
    // Here too a null buffer makes the reader allocate, which is how the 300 characters fit
    // without a size being given.
    char* read = reader.Serialize(static_cast<char*>(nullptr), 0);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::string(read), s);
    Tollix::MemFree(Tollix::MEM_RAW_FREE, read);
  }
  uint8_t after = 0;
  reader.Serialize(after);
  EXPECT_EQ(after, 3);
  reader.Serialize(after);  // past the end: an empty line reads 0
  EXPECT_EQ(after, 0);
}

TEST_F(SerializationTest, LabelsAreChecked) {
  const std::string text = Written<XmlFormatWriter>([](SerializerInterface& s) {
    uint8_t v = 1;
    // Raises an assertion because the equals sign separates label and value. The label does not
    // reach the file, as the next ones replace it.
    s.SetLabel("a=b");
    s.SetLabel(u"wide");
    s.SetLabel("narrow");  // replaces the wide one
    s.Serialize(v);
    // A wide label is narrowed to one byte per character: U+0141 keeps its low byte 0x41, which is
    // A, and the tag becomes WAde.
    s.SetLabel(u"W\u0141de");
    s.Serialize(v);
    // The space is reported, yet the label is written unchanged.
    s.SetLabel("My Value");
    s.Serialize(v);
  });
  // The texts are the library's assertion expressions as recorded, so rewording a condition there
  // breaks these checks.
  EXPECT_TRUE(m_Asserts.Saw("Str::Find(pLabel, '=') == 0"));
  EXPECT_TRUE(m_Asserts.Saw("Str::Find(label, ' ') == nullptr", "Spaces not allowed in XML tags\n"));
  EXPECT_NE(text.find("\n<narrow Data = \"1\" />\n<WAde Data = \"1\" />\n<My Value Data = \"1\" />\n"),
            std::string::npos)
      << text;
}

TEST_F(SerializationTest, WriterLifetime) {
  {
    XmlFormatWriter writer;
    ASSERT_TRUE(writer.Open(Path("a.xml").c_str(), 0));
  }  // destroyed open: the root is closed
  // 24 is the closing tag's 23 characters and the line end in front of it.
  EXPECT_EQ(ReadFile("a.xml").substr(ReadFile("a.xml").size() - 24), "\n</tollix_xmlserializer>");
  {
    XmlFormatWriter writer;
    ASSERT_TRUE(writer.Open(Path("b.xml").c_str(), 0));
    writer.Close();
  }
  const std::string b = ReadFile("b.xml");
  // First and last occurrence coincide, so the destructor did not write the closing tag a second
  // time after Close.
  EXPECT_EQ(b.find("</tollix_xmlserializer>"), b.rfind("</tollix_xmlserializer>"));
  XmlFormatWriter writer;
  EXPECT_FALSE(writer.Open("nosuchdevice:c.xml", 0));
}

TEST_F(SerializationTest, ObjectTable) {
  // Neither object is opened: the table works without a file.
  XmlFormatWriter writer;
  XmlFormatReader reader;
  EXPECT_FALSE(writer.HasObject(5));
  EXPECT_EQ(writer.GetObject(5), 0u);
  // The result tells whether the key was known before: false for the first call, true for the
  // second. Registering alone leaves the value at 0 in a writer.
  EXPECT_FALSE(writer.RegisterObject(5));
  EXPECT_TRUE(writer.HasObject(5));
  EXPECT_EQ(writer.GetObject(5), 0u);
  EXPECT_TRUE(writer.RegisterObject(5));
  writer.SetObject(5, 50);
  EXPECT_EQ(writer.GetObject(5), 50u);
  // A hundred keys from 0 to 693 make the table grow well past its first entry; the last one, 99 *
  // 7, must still be found.
  for (uint32_t k = 0; k < 100; ++k) writer.SetObject(k * 7, k);
  EXPECT_EQ(writer.GetObject(693), 99u);
  EXPECT_FALSE(reader.RegisterObject(8));
  // A reader registers a key with itself as the value, where a writer starts from 0.
  EXPECT_EQ(reader.GetObject(8), 8u);
  EXPECT_EQ(writer.GetAllocatorId(), Tollix::GetDefaultAllocator()->GetId());
}

}  // namespace
