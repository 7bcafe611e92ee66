#include "slib/soundheaders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kernel/app/options.h"
#include "win32/file.h"

namespace {

namespace fs = std::filesystem;

struct Record {
  uint32_t key;
  std::vector<uint8_t> bytes;
};

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Image(const std::vector<Record>& records, uint32_t count) {
  std::vector<uint8_t> out;
  Put32(out, count);
  for (const Record& r : records) {
    Put32(out, r.key);
    Put32(out, static_cast<uint32_t>(r.bytes.size()));
    out.insert(out.end(), r.bytes.begin(), r.bytes.end());
  }
  return out;
}

// Drive T: is a fresh folder for each test; the options' VazIzir folder is
// restored.
class SoundHeadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of this run's own: overlapping runs never share it.
    std::random_device random;
    fs::path root;
    do {
      root = fs::temp_directory_path() / ("slibheaders" + std::to_string(random()) + std::to_string(random()));
    } while (!fs::create_directory(root));
    m_Root = root.string();
    ASSERT_TRUE(win32::SetDriveRoot('T', m_Root.c_str()));
    std::memcpy(m_SavedBigName, app::g_Options.m_BigName, sizeof(m_SavedBigName));
  }
  void TearDown() override {
    std::memcpy(app::g_Options.m_BigName, m_SavedBigName, sizeof(m_SavedBigName));
    win32::SetDriveRoot('T', nullptr);
    std::error_code ec;
    fs::remove_all(m_Root, ec);
  }
  void Write(const std::vector<uint8_t>& bytes) {
    std::ofstream(m_Root + "/SoundHeaders.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Every answer lies inside the loaded image.
  static void ExpectInside(const slib::SoundHeaders& h, const uint8_t* bytes, uint32_t size) {
    ASSERT_NE(h.GetImage(), nullptr);
    EXPECT_GE(bytes, h.GetImage());
    EXPECT_LE(static_cast<size_t>(bytes - h.GetImage()) + size, h.GetImageSize());
  }

  std::string m_Root;
  char m_SavedBigName[sizeof(app::g_Options.m_BigName)];
};

TEST_F(SoundHeadersTest, LaterRecordWinsAndEmptyRecordsAreNeverFound) {
  Write(Image({{0x100, {1, 2, 3}}, {0x200, {}}, {0x100, {7, 8, 9, 10}}, {0x300, {5}}}, 4));
  slib::SoundHeaders h;
  h.Load("T:");
  ASSERT_TRUE(h.IsLoaded());
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(h.Find(0x100, &bytes, &size));
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + size), (std::vector<uint8_t>{7, 8, 9, 10}));
  EXPECT_FALSE(h.Find(0x200, &bytes, &size));
  ASSERT_TRUE(h.Find(0x300, &bytes, &size));
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(bytes[0], 5);
  EXPECT_FALSE(h.Find(0x400, &bytes, &size));
}

// Counts beyond the file and records past its end stop the walk at the
// end of the image: what lies before stays findable.
TEST_F(SoundHeadersTest, DamagedFilesStopAtTheEndOfTheImage) {
  std::vector<uint8_t> image = Image({{0x10, {1, 2}}, {0x20, {3, 4, 5}}}, 0x7FFFFFFF);
  Write(image);
  {
    slib::SoundHeaders h;
    h.Load("T:");
    EXPECT_EQ(h.GetEntryCount(), 2u);
    const uint8_t* bytes;
    uint32_t size;
    EXPECT_TRUE(h.Find(0x10, &bytes, &size));
    EXPECT_TRUE(h.Find(0x20, &bytes, &size));
  }
  // The second record claims more bytes than remain.
  image = Image({{0x10, {1, 2}}, {0x20, {3, 4, 5}}}, 2);
  image[4 + 8 + 2 + 4] = 0xFF;  // its size: 0xFF + ...
  Write(image);
  {
    slib::SoundHeaders h;
    h.Load("T:");
    const uint8_t* bytes;
    uint32_t size;
    EXPECT_TRUE(h.Find(0x10, &bytes, &size));
    EXPECT_FALSE(h.Find(0x20, &bytes, &size));
  }
  // Too short for a count.
  Write({1, 0});
  {
    slib::SoundHeaders h;
    h.Load("T:");
    const uint8_t* bytes;
    uint32_t size;
    EXPECT_FALSE(h.Find(0x10, &bytes, &size));
    EXPECT_EQ(h.GetEntryCount(), 0u);
  }
}

// Seeded damage of a valid file: whatever is found lies inside the image,
// and nothing is read or allocated beyond it.
TEST_F(SoundHeadersTest, DamagedInputFuzz) {
  std::vector<Record> records;
  for (uint32_t i = 0; i < 12; ++i) records.push_back({0x1000 + i, std::vector<uint8_t>(i * 5 % 17, uint8_t(i))});
  const std::vector<uint8_t> valid = Image(records, static_cast<uint32_t>(records.size()));
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::vector<uint8_t> damaged = valid;
    switch (seed % 3) {
      case 0:
        damaged.resize(random() % damaged.size());
        break;
      case 1:
        for (int n = 0; n < 4; ++n) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        break;
      default: {
        const size_t at = (random() % (damaged.size() / 4)) * 4;
        const uint32_t v = random() % 2 ? 0xFFFFFFFFu : static_cast<uint32_t>(random());
        std::memcpy(&damaged[at], &v, 4);
      }
    }
    Write(damaged);
    slib::SoundHeaders h;
    h.Load("T:");
    if (damaged.empty()) {
      EXPECT_FALSE(h.IsLoaded());
      continue;
    }
    for (uint32_t key = 0x0FF0; key < 0x1020; ++key) {
      const uint8_t* bytes = nullptr;
      uint32_t size = 0;
      if (h.Find(key, &bytes, &size)) ExpectInside(h, bytes, size);
    }
    uint32_t any;
    std::memcpy(&any, damaged.data() + (damaged.size() >= 8 ? 4 : 0), damaged.size() >= 8 ? 4 : 0);
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (damaged.size() >= 8 && h.Find(any, &bytes, &size)) ExpectInside(h, bytes, size);
  }
}

// The first lookup loads from the options' folder, once: a file that
// appears later is not read, and a missing one finds nothing.
TEST_F(SoundHeadersTest, LoadsOnFirstUseFromTheVazIzirFolderOnce) {
  std::strcpy(app::g_Options.m_BigName, "T:");
  slib::SoundHeaders h;
  const uint8_t* bytes;
  uint32_t size;
  EXPECT_FALSE(h.Find(0x10, &bytes, &size));
  Write(Image({{0x10, {1}}}, 1));
  EXPECT_FALSE(h.Find(0x10, &bytes, &size));

  slib::SoundHeaders fresh;
  EXPECT_TRUE(fresh.Find(0x10, &bytes, &size));
  EXPECT_EQ(size, 1u);
}

// A file of 4 GiB or more does not fit the format's 32-bit sizes: it is
// refused before anything is allocated (a sparse file costs no disk).
TEST_F(SoundHeadersTest, RefusesFilesOfFourGigabytesOrMore) {
  const std::string path = m_Root + "/SoundHeaders.bin";
  Write(Image({{0x10, {1}}}, 1));
  std::error_code ec;
  fs::resize_file(path, (uintmax_t{1} << 32) + 16, ec);
  ASSERT_FALSE(ec) << ec.message();
  slib::SoundHeaders h;
  h.Load("T:");
  EXPECT_FALSE(h.IsLoaded());
  const uint8_t* bytes;
  uint32_t size;
  EXPECT_FALSE(h.Find(0x10, &bytes, &size));
}

}  // namespace
