#include "tollix/stream/stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "corefiles_support.h"
#include "tollix/device/devicemanager.h"
#include "tollix/device/diskdevice.h"
#include "tollix/stream/stdstream.h"

namespace {

using corefiles::TempDrive;
using Tollix::File;

class StreamTest : public core1a::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    m_T = std::make_unique<TempDrive>('T');
    m_Disk = std::make_unique<Tollix::DiskDevice>("T:\\\0");
    ASSERT_TRUE(TOLLIX_GOBJ(DeviceManager).RegisterDevice(m_Disk.get()));
  }
  void TearDown() override {
    m_Disk.reset();
    m_T.reset();
    LibraryTest::TearDown();
  }
  std::unique_ptr<TempDrive> m_T;
  std::unique_ptr<Tollix::DiskDevice> m_Disk;
};

TEST_F(StreamTest, InputWindowRefillsAtOnceAndShortReads) {
  m_T->Write("five.bin", "ABCDE");
  uint8_t buffer[4];
  struct SmallIn : Tollix::InStream {
    SmallIn(const char* path, void* b, uint32_t n) : InStream(path, b, n) {}
  };
  SmallIn in("T:\\five.bin", buffer, sizeof(buffer));
  EXPECT_EQ(in.GetWindowCount(), 4u);
  uint8_t two[2];
  EXPECT_EQ(in.ReadBytes(two, 2), 2u);
  // Two left in the window, one more in the file: 3 of 4.
  uint32_t value = 0;
  EXPECT_EQ(in.ReadU32(&value), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&value), 3), "CDE");
  EXPECT_TRUE(in.IsEndOfStream());

  m_T->Write("six.bin", "012345");
  SmallIn six("T:\\six.bin", buffer, sizeof(buffer));
  EXPECT_EQ(six.ReadU32(&value), 4u);
  EXPECT_EQ(six.GetWindowCount(), 2u);  // refilled before the read returned
  EXPECT_FALSE(six.IsEndOfStream());
  EXPECT_EQ(six.Skip(2), 2u);
  EXPECT_TRUE(six.IsEndOfStream());

  // Position with RANDOM: the file offset of the next byte, any buffer size.
  m_T->Write("pos.bin", std::string(64, 'p'));
  for (uint32_t size : {4u, 16u}) {
    uint8_t b[16];
    SmallIn positioned(nullptr, b, size);
    File* f = TOLLIX_GOBJ(DeviceManager).OpenFile("T:\\pos.bin", File::READ | File::RANDOM);
    ASSERT_TRUE(positioned.Attach(f, true, File::READ));
    uint8_t ten[10];
    EXPECT_EQ(positioned.ReadBytes(ten, 10), 10u);
    EXPECT_EQ(positioned.GetPosition(), 10u) << size;
  }
  Tollix::InStream noFile;
  EXPECT_TRUE(noFile.IsEndOfStream());
  EXPECT_EQ(noFile.ReadU8(two), 0u);
  EXPECT_FALSE(noFile.Open("T:\\missing.bin"));
}

TEST_F(StreamTest, TypedValuesRoundTripThroughPageStreams) {
  {
    Tollix::OutStdStream out("T:\\typed.bin");
    const uint8_t u8 = 0x12;
    const uint16_t u16 = 0x3456;
    const uint32_t u32 = 0x789ABCDE;
    const uint64_t u64 = 0x0102030405060708ull;
    const uint8_t fill = 0xEE;
    EXPECT_EQ(out.WriteU8(&u8), 1u);
    EXPECT_EQ(out.WriteU16(&u16), 2u);
    EXPECT_EQ(out.WriteU32(&u32), 4u);
    EXPECT_EQ(out.WriteU64(&u64), 8u);
    EXPECT_EQ(out.WriteString(""), 0u);
    EXPECT_EQ(out.WriteString("hi"), 2u);
    EXPECT_EQ(out.WriteWideString(u"ab"), 4u);
    EXPECT_EQ(out.WriteFill(&fill, 3), 3u);
    // Nothing reaches the file before the stream flushes or ends.
    EXPECT_EQ(m_T->Read("typed.bin"), "");
  }
  EXPECT_EQ(m_T->Read("typed.bin").size(), 1u + 2 + 4 + 8 + 2 + 4 + 3);

  Tollix::InStdStream in("T:\\typed.bin");
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  EXPECT_EQ(in.ReadU8(&u8), 1u);
  EXPECT_EQ(in.ReadU16(&u16), 2u);
  EXPECT_EQ(in.ReadU32(&u32), 4u);
  EXPECT_EQ(in.ReadU64(&u64), 8u);
  EXPECT_EQ(u8, 0x12);
  EXPECT_EQ(u16, 0x3456);
  EXPECT_EQ(u32, 0x789ABCDEu);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  char text[2];
  EXPECT_EQ(in.ReadBytes(text, 2), 2u);
  EXPECT_EQ(std::string(text, 2), "hi");
  char16_t wide[2];
  EXPECT_EQ(in.ReadBytes(wide, 4), 4u);
  EXPECT_EQ(wide[1], u'b');
  uint8_t fill[4] = {};
  EXPECT_EQ(in.ReadBytes(fill, 4), 3u);  // one byte short: end of input
  EXPECT_EQ(fill[2], 0xEE);
}

TEST_F(StreamTest, OutputBufferWithoutAndWithAFile) {
  uint8_t buffer[4];
  Tollix::OutStream out(nullptr, buffer, sizeof(buffer));
  // Without a file the buffer collects until it is full.
  EXPECT_EQ(out.WriteBytes("abcdef", 6), 4u);
  EXPECT_EQ(out.WriteBytes("x", 1), 0u);
  // Opening writes what was collected first.
  ASSERT_TRUE(out.Open("T:\\out.bin"));
  EXPECT_EQ(m_T->Read("out.bin"), "abcd");
  EXPECT_EQ(out.WriteBytes("efghij", 6), 6u);  // one window written out on the way
  EXPECT_EQ(m_T->Read("out.bin"), "abcdefgh");
  out.Flush();
  EXPECT_EQ(m_T->Read("out.bin"), "abcdefghij");

  // Attach refuses a file that lacks a bit of the mode; the old one stays.
  m_T->Write("other.bin", "o");
  File* readOnly = TOLLIX_GOBJ(DeviceManager).OpenFile("T:\\other.bin", File::READ);
  ASSERT_NE(readOnly, nullptr);
  File* previous = out.GetFile();
  EXPECT_FALSE(out.Attach(readOnly, true, File::WRITE));
  EXPECT_EQ(out.GetFile(), previous);
  TOLLIX_GOBJ(DeviceManager).CloseFile(readOnly);

  {
    // Pending bytes are written before the file is closed.
    Tollix::OutStream pending("T:\\pending.bin", buffer, sizeof(buffer));
    EXPECT_EQ(pending.WriteBytes("xy", 2), 2u);
  }
  EXPECT_EQ(m_T->Read("pending.bin"), "xy");
}

}  // namespace
