// Font letter tables in both byte orders and script images, with cut and
// randomly damaged payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../bytewriter.h"
#include "core/base/fonttable.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"

namespace {

// Checks two loaders with payloads built in memory: font letter tables in both byte orders, and
// uncompressed images with an 18-byte header. FontBytes and Tga make the payloads, Read and
// ReadImage run them through a memory stream, and the tests compare the result or expect null.
// Damage comes as cuts at each length, header fields that do not fit, and random byte changes from
// a fixed seed.
struct FontBytes : zevtest::PayloadWriter {
  explicit FontBytes(bool s) : PayloadWriter(s) {}
  void Letter(uint16_t index, float base) {
    U16(index);
    for (int i = 0; i < 4; ++i) F32(base + static_cast<float>(i));
  }
};

// The payload and its stream are gone when this returns, so the table must hold its own values.
std::unique_ptr<FontTable> Read(const std::vector<uint8_t>& bytes, bool swap) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() + 1]);
  // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  MemoryStream stream(block.get(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, swap);
  return std::unique_ptr<FontTable>(FontTable::Load(reader, static_cast<uint32_t>(bytes.size())));
}

TEST(FontTable, FormsInBothByteOrdersAndDamage) {
  // An empty payload is valid and gives a table with both scales at 1 and blank letters, unlike a
  // cut one, which gives null.
  const std::unique_ptr<FontTable> empty = Read({}, false);
  ASSERT_NE(empty, nullptr);
  EXPECT_FLOAT_EQ(empty->f32_SX, 1.0f);
  EXPECT_FLOAT_EQ(empty->f32_SY, 1.0f);
  for (const FontLetter& l : empty->at_Letters) EXPECT_EQ(l.u[0] + l.u[1] + l.v[0] + l.v[1], 0.0f);

  for (const bool swap : {false, true}) {
    FontBytes plain(swap);
    plain.Letter(65, 0.1f);
    plain.Letter(66, 1.0f);
    plain.Letter(300, 9.0f);  // outside the table: read over
    plain.Letter(67, 5.0f);
    // A letter takes 18 bytes, a 16-bit index and four floats. Letter 67 follows the one outside
    // the table, so it comes out right only if all 18 bytes of that one were consumed.
    const std::unique_ptr<FontTable> letters = Read(plain.bytes, swap);
    ASSERT_NE(letters, nullptr);
    EXPECT_FLOAT_EQ(letters->f32_SX, 1.0f);
    EXPECT_FLOAT_EQ(letters->at_Letters[65].u[0], 0.1f);
    // The four floats go to u[0], u[1], v[0] and v[1] in that order, so the last one of letter 66
    // is 1 + 3 = 4.
    EXPECT_FLOAT_EQ(letters->at_Letters[66].v[1], 4.0f);
    EXPECT_FLOAT_EQ(letters->at_Letters[67].u[1], 6.0f);
    // 300 cut to eight bits is 44, so this slot would be filled if the index were narrowed before
    // its range check.
    EXPECT_EQ(letters->at_Letters[44].u[0], 0.0f);

    FontBytes scaled(swap);
    scaled.U16(FontTable::kScaledForm);
    scaled.U16(1);
    scaled.F32(0.5f);
    scaled.F32(2.0f);
    scaled.Letter(255, 3.0f);
    const std::unique_ptr<FontTable> withScales = Read(scaled.bytes, swap);
    ASSERT_NE(withScales, nullptr);
    EXPECT_FLOAT_EQ(withScales->f32_SX, 0.5f);
    EXPECT_FLOAT_EQ(withScales->f32_SY, 2.0f);
    EXPECT_FLOAT_EQ(withScales->at_Letters[255].v[0], 5.0f);

    // Ending inside any field loads nothing.
    for (const auto* full : {&plain.bytes, &scaled.bytes}) {
      // Starts at 1 because the empty payload is valid.
      for (size_t cut = 1; cut < full->size(); ++cut) {
        // Whole letters after the first word's part are a complete payload.
        const size_t head = full == &plain.bytes ? 18 : 12;
        // The scaled form's head is 2 + 2 + 4 + 4 = 12 bytes. So cuts at 18, 36 and 54 of the
        // plain payload and at 12 of the scaled one are whole and skipped.
        if (cut >= head && (cut - head) % 18 == 0) continue;
        EXPECT_EQ(Read(std::vector<uint8_t>(full->begin(), full->begin() + cut), swap), nullptr) << cut;
      }
    }
  }
  std::mt19937 random(99);
  for (int round = 0; round < 200; ++round) {
    FontBytes b(false);
    for (int i = 0; i < 4; ++i) b.Letter(static_cast<uint16_t>(random() % 400), 1.0f);
    // Takes 0 to 19 bytes off 72, which can end inside the last letter or the one before and never
    // empties the payload.
    b.bytes.resize(b.bytes.size() - random() % 20);
    b.bytes[random() % b.bytes.size()] = static_cast<uint8_t>(random());
    Read(b.bytes, round % 2 == 1);  // never reads past the payload
  }
}

// Sizes go into the header low byte first. Four bytes per pixel are stored whatever the depth
// says, so a refused image is refused for its header and not for missing data.
std::vector<uint8_t> Tga(uint8_t type, uint8_t depth, uint16_t width, uint16_t height, uint8_t idLength = 0,
                         uint16_t mapLength = 0) {
  std::vector<uint8_t> b(18, 0);
  b[0] = idLength;
  b[2] = type;
  b[5] = static_cast<uint8_t>(mapLength);
  b[6] = static_cast<uint8_t>(mapLength >> 8);
  b[12] = static_cast<uint8_t>(width);
  b[13] = static_cast<uint8_t>(width >> 8);
  b[14] = static_cast<uint8_t>(height);
  b[15] = static_cast<uint8_t>(height >> 8);
  b[16] = depth;
  b.insert(b.end(), idLength, 0xAA);
  for (uint32_t i = 0; i < uint32_t{width} * height * 4; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

// The block is exactly as long as the payload, so a memory checker can catch a read past its end.
// The caller gives a non-null result back through ScriptImage::Free.
uint8_t* ReadImage(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size()]);
  std::memcpy(block.get(), bytes.data(), bytes.size());
  MemoryStream stream(block.get(), static_cast<uint32_t>(bytes.size()));
  return ScriptImage::Load(stream);
}

TEST(ScriptImage, AcceptsOnlyUncompressed32BitImagesItCanRead) {
  uint8_t* image = ReadImage(Tga(2, 32, 2, 2));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(ScriptImage::Width(image), 2);
  EXPECT_EQ(ScriptImage::Height(image), 2);
  EXPECT_EQ(ScriptImage::Pixels(image)[15], 15);
  EXPECT_EQ(image[18 + 16 + 31], 0);  // spare bytes
  ScriptImage::Free(image);
  uint8_t* withId = ReadImage(Tga(2, 32, 1, 1, 3));
  ASSERT_NE(withId, nullptr);
  EXPECT_EQ(ScriptImage::Pixels(withId)[0], 0);  // the ID bytes are not pixels
  ScriptImage::Free(withId);

  const struct {
    uint8_t type, depth;
    uint16_t mapLength;
  } refused[] = {{2, 24, 0}, {3, 32, 0}, {9, 32, 0}, {10, 32, 0}, {2, 32, 256}};
  for (const auto& r : refused) EXPECT_EQ(ReadImage(Tga(r.type, r.depth, 2, 2, 0, r.mapLength)), nullptr);

  // A header naming more pixels than stored loads nothing.
  std::vector<uint8_t> lying = Tga(2, 32, 2, 2);
  // Sets the high byte of the width: 0x4002 is 16386 pixels, and two rows would need 131088 bytes
  // where 16 are stored.
  lying[13] = 0x40;
  EXPECT_EQ(ReadImage(lying), nullptr);
  const std::vector<uint8_t> full = Tga(2, 32, 3, 2);
  for (size_t cut = 1; cut < full.size(); ++cut)
    EXPECT_EQ(ReadImage(std::vector<uint8_t>(full.begin(), full.begin() + cut)), nullptr) << cut;
}

}  // namespace
