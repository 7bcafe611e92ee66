/*
 * Writes small movies with SwfWriter and checks what the edit-text, font and static-text readers
 * get back from them. Three tests load a movie, look up its character and run the reader over the
 * entry's bytes or over the same body made again. They then load the tag at each shorter length
 * and expect no character at all. The last test leaves the movie out and runs the readers on heap
 * buffers. The fixture's movie reads from a buffer the fixture holds, so the two are replaced
 * together and in a fixed order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "plyx/classes/shapes/shapereader.h"
#include "plyx/classes/text/textrecords.h"
#include "plyx/core/movie/spriteinstance.h"
#include "testsupport/plyx/playerfixture.h"
#include "tools/plyxauthoring/swfwriter.h"

namespace plyx {
namespace {

using authoring::SwfEditText;
using authoring::SwfFont;
using authoring::SwfShapeRecord;
using authoring::SwfTextRecord;
using authoring::SwfWriter;
using Bytes = std::vector<uint8_t>;

class TextRecordsTest : public testsupport::PlayerFixture {
 protected:
  void TearDown() override {
    // The movie was created from the fixture's player, so it goes before PlayerFixture::TearDown
    // runs.
    SpriteInstance::Destroy(movie);
    PlayerFixture::TearDown();
  }
  // Loads a movie of the given tags and reads its first frame.
  void Load(const SwfWriter& tags) {
    // The old movie goes before kept is assigned below, since it was loaded from those bytes.
    // Starting from a new movie on each call also means that a character found later can only come
    // from the newest tags.
    SpriteInstance::Destroy(movie);
    movie = SpriteInstance::Create(player, 0);
    ASSERT_NE(movie, nullptr);
    kept = tags.Finish();
    ASSERT_TRUE(movie->LoadFromMemory(kept.data(), kept.size(), SpriteInstance::kBorrow));
    movie->ReadUntilFrame(1);
  }
  SpriteInstance* movie = nullptr;
  // Holds the bytes behind movie. They are passed with kBorrow, so they stay here unchanged for as
  // long as that movie is in use.
  Bytes kept;
};

// Puts the character id, low byte first, in front of a body cut to at most keep bytes. The id
// itself is never cut: id 7 with keep 0 gives the two bytes 07 00. The default keep is clamped to
// the body's size and so takes all of it.
Bytes WithId(uint16_t id, const Bytes& body, size_t keep = SIZE_MAX) {
  Bytes out = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
  out.insert(out.end(), body.begin(), body.begin() + static_cast<long>(std::min(keep, body.size())));
  return out;
}

// Runs each reader over an exact-size heap copy, so that a read past the
// bytes given is caught by the address checker.
struct Exact {
  // An empty body still gets one byte of storage while size stays 0, so there is a real block to
  // point at. The copy is skipped then, because an empty vector's data() may be null.
  explicit Exact(const Bytes& b) : size(static_cast<int32_t>(b.size())), data(new uint8_t[b.size() + (b.empty() ? 1 : 0)]) {
    if (!b.empty()) std::memcpy(data.get(), b.data(), b.size());
  }
  int32_t size;
  std::unique_ptr<uint8_t[]> data;
};

// The fields below get nonzero values whatever the flags say, so a value reported without its flag
// bit would show up against the expected 0 or default.
TEST_F(TextRecordsTest, EditTextRecordsReadEveryFlagBranchAndRefuseEveryCut) {
  struct Case {
    uint16_t flags;
    const char* variable;
    const char* text;
  };
  const Case cases[] = {
      {0x0000, "", ""},
      {0x0001, "v", ""},                      // font
      {0x0004 | 0x0002, "", ""},              // colour, max length
      {0x2000 | 0x0080, "a.b", "<p>hi</p>"},  // layout, initial text
      {0xFFFF, "_root.title", "x"},           // everything
  };
  for (const Case& c : cases) {
    SwfEditText f;
    f.id = 7;
    f.flags = c.flags;
    f.fontId = 3;
    f.fontHeight = 360;
    f.r = 0x11;
    f.g = 0x22;
    f.b = 0x33;
    f.a = 0x44;
    f.maxLength = 9;
    f.align = 2;
    f.leftMargin = 40;
    f.rightMargin = 60;
    f.indent = 80;
    f.leading = -20;
    f.variable = c.variable;
    f.initialText = c.text;
    Load(SwfWriter().DefineEditText(f).ShowFrame().End());
    const CharacterDef* def = movie->FindCharacter(7);
    ASSERT_NE(def, nullptr) << c.flags;
    EXPECT_EQ(def->kind, kCharEditText);
    // The test sets no bounds on f, so the 2000 comes from the writer's side and shows that the
    // rectangle ahead of the record was parsed too.
    EXPECT_EQ(def->bounds.xmax, 2000);
    EditTextRecord r;
    ASSERT_TRUE(ReadEditTextRecord(def->data, def->dataLength, &r));
    EXPECT_EQ(r.flags, c.flags);
    EXPECT_EQ(r.fontId, (c.flags & 1) ? 3 : 0);
    EXPECT_EQ(r.fontHeight, (c.flags & 1) ? 360 : 0);
    // Red is the lowest byte and alpha the highest: 11, 22, 33, 44 become 0x44332211. Without the
    // colour bit the reader gives opaque black, not zero.
    EXPECT_EQ(r.color, (c.flags & 4) ? 0x44332211u : 0xFF000000u);
    EXPECT_EQ(r.maxLength, (c.flags & 2) ? 9 : 0);
    EXPECT_EQ(r.indent, (c.flags & 0x2000) ? 80 : 0);
    EXPECT_EQ(r.leading, (c.flags & 0x2000) ? -20 : 0);
    EXPECT_STREQ(r.variable, c.variable);
    // An absent initial text is a null pointer, whereas an absent variable name reads as an empty
    // string. Callers have to tell the two apart.
    if (c.flags & 0x80) EXPECT_STREQ(r.initialText, c.text);
    else EXPECT_EQ(r.initialText, nullptr);

    // Every cut of the tag's body defines nothing.
    const Bytes body = SwfWriter::EditTextBody(f);
    // Stops one short of the full size, since the whole body does define the character. The id
    // stays intact in front of each cut, so a null lookup means that the tag was refused and not
    // that the id changed.
    for (size_t keep = 0; keep < body.size(); ++keep) {
      Load(SwfWriter().Tag(37, WithId(7, body, keep)).ShowFrame().End());
      EXPECT_EQ(movie->FindCharacter(7), nullptr) << c.flags << " cut at " << keep;
    }
  }
}

// Builds n closed outlines, each of a different width so that glyphs can be told apart. For i = 1
// the width is 220, and the steps (220, 0), (-220, 400) and (0, -400) add up to zero, which brings
// the pen back to its start.
std::vector<std::vector<SwfShapeRecord>> Triangles(size_t n) {
  std::vector<std::vector<SwfShapeRecord>> glyphs;
  for (size_t i = 0; i < n; ++i) {
    SwfShapeRecord move = SwfShapeRecord::Move(0, 0);
    move.fill0 = 1;
    const int32_t w = 200 + static_cast<int32_t>(i) * 20;
    glyphs.push_back({move, SwfShapeRecord::Line(w, 0), SwfShapeRecord::Line(-w, 400), SwfShapeRecord::Line(0, -400)});
  }
  return glyphs;
}

TEST_F(TextRecordsTest, FontsReadTheirTablesInEveryLayoutAndRefuseEveryCut) {
  struct Case {
    uint16_t tag;
    uint8_t flags;
  };
  const Case cases[] = {
      {48, 0x80},                      // layout, 8-bit codes, 16-bit offsets
      {48, 0x80 | 0x04 | 0x08 | 0x01},  // wide codes and offsets, bold
      {48, 0x40 | 0x02},               // shift-JIS, italic, no layout
      {75, 0x80 | 0x04 | 0x08},        // DefineFont3: outlines at 20 times
      {75, 0x80 | 0x04},
  };
  for (const Case& c : cases) {
    SwfFont f;
    f.tag = c.tag;
    f.id = 4;
    f.flags = c.flags;
    f.language = 2;
    f.name = "Serif Sans";
    f.codes = {'A', 'B', 'Z'};
    f.glyphs = Triangles(3);
    f.ascent = 900;
    f.descent = 200;
    f.leading = 40;
    f.advances = {500, 600, 700};
    f.kerning = {{'A', 'B', -30}};
    Load(SwfWriter().DefineFont(f).ShowFrame().End());
    const CharacterDef* def = movie->FindCharacter(4);
    ASSERT_NE(def, nullptr) << c.tag << " " << int(c.flags);
    EXPECT_EQ(def->kind, kCharFont);
    // The entry's words hold figures taken from the tag: the first equals the number of glyphs,
    // here 3.
    EXPECT_EQ(def->words[0], 3u);
    EXPECT_EQ(def->words[2], 2u) << "language";
    const Bytes body = SwfWriter::FontBody(f);
    FontView v;
    ASSERT_TRUE(ReadFontView(static_cast<uint8_t>(c.tag), body.data(), static_cast<int32_t>(body.size()), &v));
    // The name is compared by pointer and length, so no terminator is counted on.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.name), v.nameLength), "Serif Sans");
    EXPECT_EQ(v.flags, c.flags);
    EXPECT_EQ(v.defineFont3, c.tag == 75);
    EXPECT_EQ(v.GlyphOf('A'), 0);
    EXPECT_EQ(v.GlyphOf('Z'), 2);
    // C lies between the codes B and Z but is not in the table, so it has to give -1 and not a
    // neighbour's index.
    EXPECT_EQ(v.GlyphOf('C'), -1);
    // The font carries advances and metrics in every case, but without the layout bit the view
    // must answer 0. The case with flags 0x42 takes that branch.
    const bool layout = c.flags & 0x80;
    EXPECT_EQ(v.Advance(1), layout ? 600 : 0);
    EXPECT_EQ(v.Ascent(), layout ? 900 : 0);
    EXPECT_EQ(v.Descent(), layout ? 200 : 0);
    EXPECT_EQ(v.Leading(), layout ? 40 : 0);
    // The outlines are reachable through the dictionary entry.
    const uint8_t* outline = nullptr;
    int32_t length = 0;
    // Asks for the last glyph, index 2, whose outline is found through the third entry of the
    // offset table.
    EXPECT_TRUE(FontGlyphOutline(*def, 2, &outline, &length));
    EXPECT_GT(length, 0);

    for (size_t keep = 0; keep < body.size(); ++keep) {
      Load(SwfWriter().Tag(c.tag, WithId(4, body, keep), true).ShowFrame().End());
      EXPECT_EQ(movie->FindCharacter(4), nullptr) << c.tag << " cut at " << keep;
    }
  }
}

TEST_F(TextRecordsTest, FontsWithCountsOrCodeTableBeyondTheTagAreRefused) {
  SwfFont f;
  f.codes = {'a', 'b'};
  f.flags = 0x80;
  f.advances = {1, 2};
  Bytes body = SwfWriter::FontBody(f);
  // Flags, language and name length take the three bytes before the name, so the two-byte glyph
  // count starts right after it. With two glyphs and 16-bit offsets, 4 bytes of glyph offsets
  // follow the count, and then the two-byte offset of the code table.
  const size_t countAt = 3 + f.name.size();
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // Each case overwrites one byte. A high count byte of 0x40 turns 2 glyphs into 0x4002, or 16386.
  // A high offset byte of 0x7F points at least 32512 bytes ahead. An offset of 2 falls inside the
  // six bytes of the offset table itself.
  const Case cases[] = {
      {"glyph count", countAt + 1, 0x40},
      {"code table offset beyond the tag", countAt + 2 + 4 + 1, 0x7F},
      {"code table offset inside the offset table", countAt + 2 + 4, 2},
  };
  for (const Case& c : cases) {
    Bytes damaged = body;
    damaged[c.at] = c.value;
    Load(SwfWriter().Tag(48, WithId(4, damaged), true).ShowFrame().End());
    EXPECT_EQ(movie->FindCharacter(4), nullptr) << c.what;
  }
}

TEST_F(TextRecordsTest, StaticTextWalksItsGlyphsAndSkipsThoseItsFontLacks) {
  SwfFont font;
  font.id = 2;
  font.codes = {'a', 'b'};
  std::vector<SwfTextRecord> records(3);
  records[0].fontId = 2;
  records[0].height = 240;
  records[0].hasColor = true;
  records[0].r = 0x10;
  records[0].a = 0x80;
  records[0].hasX = records[0].hasY = true;
  records[0].x = 100;
  records[0].y = 300;
  records[0].glyphs = {{0, 120}, {5, 130}, {1, 140}};  // glyph 5 is beyond the font
  // Sets no font, height, colour or position, so this run goes on with those of the record before
  // it.
  records[1].glyphs = {{1, 50}};
  records[2].fontId = 9;  // no such font
  records[2].height = 200;
  records[2].glyphs = {{0, 10}};
  // The same records are written under both tags, which differ in the colour: tag 33 keeps the
  // alpha 0x80, while tag 11 reads as opaque.
  for (uint16_t tag : {11, 33}) {
    Load(SwfWriter().DefineFont(font).DefineText(tag, 3, {0, 100, 0, 100}, authoring::SwfMatrix{}, records)
             .ShowFrame()
             .End());
    const CharacterDef* def = movie->FindCharacter(3);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->kind, kCharStaticText);
    StaticTextReader reader;
    ASSERT_TRUE(reader.Begin(static_cast<uint8_t>(tag), def->data, def->dataLength, movie));
    std::vector<StaticGlyph> seen;
    StaticGlyph g;
    while (reader.Next(&g)) seen.push_back(g);
    // Glyphs passed over for want of a font or an outline do not count as damage.
    EXPECT_FALSE(reader.Damaged());
    // Four glyphs name font 2 and one names font 9. Glyph 5 and the font 9 glyph are dropped,
    // which leaves three.
    ASSERT_EQ(seen.size(), 3u) << tag;
    EXPECT_EQ(seen[0].glyph, 0u);
    EXPECT_EQ(seen[0].x, 100);
    EXPECT_EQ(seen[0].y, 300);
    EXPECT_EQ(seen[0].height, 240);
    EXPECT_EQ(seen[0].color, tag == 33 ? 0x80000010u : 0xFF000010u);
    EXPECT_EQ(seen[1].glyph, 1u);
    EXPECT_EQ(seen[1].x, 100 + 120 + 130) << "a skipped glyph still advances the pen";
    // The second record has no x of its own, so its pen continues at 100 + 120 + 130 + 140 = 490.
    EXPECT_EQ(seen[2].x, 100 + 120 + 130 + 140);

    const Bytes body = SwfWriter::TextBody(tag, {0, 100, 0, 100}, authoring::SwfMatrix{}, records);
    for (size_t keep = 0; keep < body.size(); ++keep) {
      Load(SwfWriter().Tag(tag, WithId(3, body, keep), true).ShowFrame().End());
      EXPECT_EQ(movie->FindCharacter(3), nullptr) << tag << " cut at " << keep;
    }
  }
}

// Scrambled and cut bodies over exact-size buffers: the readers stay
// inside the bytes given, whatever they answer.
TEST(TextRecordsFuzz, DamagedBodiesAreNeverReadPastTheirEnd) {
  SwfEditText field;
  // With all flag bits set the body holds each optional field, so cuts and scrambled bytes can
  // land in any of them.
  field.flags = 0xFFFF;
  field.variable = "v";
  field.initialText = "text";
  SwfFont font;
  font.flags = 0x80 | 0x04;
  font.codes = {'a', 'b', 'c'};
  font.glyphs = Triangles(3);
  font.advances = {1, 2, 3};
  font.kerning = {{'a', 'b', 1}};
  std::vector<SwfTextRecord> records(2);
  records[0].fontId = 1;
  records[0].hasColor = true;
  records[0].glyphs = {{1, 2}, {2, 300}};
  records[1].hasX = true;
  records[1].glyphs = {{0, -5}};
  Bytes editBody = SwfWriter::EditTextBody(field);
  editBody.erase(editBody.begin(), editBody.begin() + 1);  // the bounds' one byte
  Bytes textBody = SwfWriter::TextBody(33, {0, 0, 0, 0}, authoring::SwfMatrix{}, records);
  // An all-zero rectangle is just its five-bit width field padded to one byte. Dropping that byte
  // leaves the part that the body check is given.
  textBody.erase(textBody.begin(), textBody.begin() + 1);
  const Bytes fontBody = SwfWriter::FontBody(font);
  // The fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 random(77);
  auto run = [](const Bytes& b, int which) {
    Exact e(b);
    if (which == 0) {
      EditTextRecord r;
      ReadEditTextRecord(e.data.get(), e.size, &r);
    } else if (which == 1) {
      FontView v;
      // A view that was accepted is also used. Asking for each glyph up to the count it claims
      // would expose a count let through although the tables behind it are too short.
      if (ReadFontView(75, e.data.get(), e.size, &v)) {
        for (uint32_t g = 0; g < v.glyphCount; ++g) {
          (void)v.Advance(g);
          (void)v.GlyphOf(v.CodeOf(g));
        }
      }
    } else {
      CheckStaticTextBody(33, e.data.get(), e.size);
    }
  };
  // The order has to match the numbers that run tests for: 0 edit text, 1 font, 2 static text.
  const Bytes* bodies[] = {&editBody, &fontBody, &textBody};
  for (int which = 0; which < 3; ++which) {
    const Bytes& good = *bodies[which];
    Exact whole(good);
    if (which == 0) {
      EditTextRecord r;
      EXPECT_TRUE(ReadEditTextRecord(whole.data.get(), whole.size, &r));
    }
    for (size_t keep = 0; keep <= good.size(); ++keep) run(Bytes(good.begin(), good.begin() + static_cast<long>(keep)), which);
    for (int round = 0; round < 2000; ++round) {
      Bytes damaged = good;
      // Writes 1 to 4 random bytes into a new copy of the good body. This comes before the cut
      // below, because the cut may leave nothing and the remainder by the size would then divide
      // by zero.
      for (int f = 0; f < 1 + round % 4; ++f) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
      if (round % 3 == 0) damaged.resize(random() % damaged.size());
      run(damaged, which);
    }
  }
}

}  // namespace
}  // namespace plyx
