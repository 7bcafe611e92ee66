// A material's command stream: normal commands stay ahead of late ones,
// setting a present kind overwrites it in place, and nothing is written past
// the stream's capacity.
#include "device/drawcommands.h"

#include <gtest/gtest.h>

#include <vector>

namespace zevtest {
namespace {

using zev::DrawCommandStream;

// A command of kind with payload words; size from the word count.
std::vector<uint32_t> Command(uint32_t kind, bool late, std::vector<uint32_t> payload) {
  std::vector<uint32_t> words{DrawCommandStream::MakeHeader(kind, static_cast<uint32_t>(4 * (payload.size() + 1)), late)};
  words.insert(words.end(), payload.begin(), payload.end());
  return words;
}

// The (kind, first payload word) of each command in stream order.
std::vector<std::pair<uint32_t, uint32_t>> Walk(const DrawCommandStream& stream) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t at = 0; at < stream.UsedBytes(); at += DrawCommandStream::SizeOf(stream.mp_Bytes + at)) {
    const uint32_t* words = reinterpret_cast<const uint32_t*>(stream.mp_Bytes + at);
    out.emplace_back(DrawCommandStream::KindOf(words), words[1]);
  }
  return out;
}

struct StreamFixture {
  explicit StreamFixture(uint16_t capacity) : bytes(capacity + 16, 0xCD) {
    stream.mp_Bytes = bytes.data();
    stream.mu16_Capacity = capacity;
  }
  bool GuardIntact() const {
    for (size_t i = stream.mu16_Capacity; i < bytes.size(); ++i) {
      if (bytes[i] != 0xCD) return false;
    }
    return true;
  }
  std::vector<uint8_t> bytes;
  DrawCommandStream stream;
};

using Order = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(DrawCommandStream, NormalCommandsStayAheadOfLateOnes) {
  StreamFixture f(64);
  ASSERT_TRUE(f.stream.Add(Command(3, false, {30}).data()));
  ASSERT_TRUE(f.stream.Add(Command(7, true, {70, 71}).data()));
  ASSERT_TRUE(f.stream.Add(Command(4, false, {40}).data()));
  EXPECT_EQ(Walk(f.stream), (Order{{3, 30}, {4, 40}, {7, 70}}));
  EXPECT_EQ(f.stream.mu16_NormalSize, 16u);
  EXPECT_EQ(f.stream.mu16_LateSize, 12u);
  // The late command moved whole: its second payload word came along.
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(f.stream.Find(7))[2], 71u);
  EXPECT_EQ(f.stream.Find(5), nullptr);
  EXPECT_TRUE(f.GuardIntact());
}

TEST(DrawCommandStream, SettingAPresentKindOverwritesInPlace) {
  StreamFixture f(64);
  ASSERT_TRUE(f.stream.Add(Command(3, false, {30}).data()));
  ASSERT_TRUE(f.stream.Add(Command(7, true, {70, 71}).data()));
  struct Case {
    const char* what;
    std::vector<uint32_t> command;
    bool accepted;
    Order order;
    uint16_t normal, late;
  };
  const Case cases[] = {
      {"normal kind present", Command(3, false, {31}), true, {{3, 31}, {7, 70}}, 8, 12},
      {"late kind present, keeps its part", Command(7, false, {72, 73}), true, {{3, 31}, {7, 72}}, 8, 12},
      {"absent kind is added", Command(9, false, {90}), true, {{3, 31}, {9, 90}, {7, 72}}, 16, 12},
      {"present kind of another size is refused", Command(3, false, {1, 2}), false, {{3, 31}, {9, 90}, {7, 72}}, 16,
       12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.stream.Set(c.command.data()), c.accepted) << c.what;
    EXPECT_EQ(Walk(f.stream), c.order) << c.what;
    EXPECT_EQ(f.stream.mu16_NormalSize, c.normal) << c.what;
    EXPECT_EQ(f.stream.mu16_LateSize, c.late) << c.what;
  }
  EXPECT_TRUE(DrawCommandStream::IsLate(f.stream.Find(7)));
  EXPECT_TRUE(f.GuardIntact());
}

TEST(DrawCommandStream, CommandsThatDoNotFitOrAreDamagedAreRefused) {
  StreamFixture f(20);
  ASSERT_TRUE(f.stream.Add(Command(1, true, {10, 11}).data()));
  ASSERT_TRUE(f.stream.Add(Command(2, false, {20}).data()));
  // 12 + 8 bytes used: nothing more fits, normal or late, added or set.
  EXPECT_FALSE(f.stream.Add(Command(3, false, {}).data()));
  EXPECT_FALSE(f.stream.Add(Command(3, true, {}).data()));
  EXPECT_FALSE(f.stream.Set(Command(3, false, {}).data()));
  const uint32_t headerless = DrawCommandStream::MakeHeader(4, 2, false);
  f.stream.Clear();
  EXPECT_FALSE(f.stream.Add(&headerless));
  EXPECT_EQ(f.stream.UsedBytes(), 0u);
  ASSERT_TRUE(f.stream.Add(Command(2, false, {20}).data()));
  EXPECT_EQ(Walk(f.stream), (Order{{2, 20}}));
  EXPECT_TRUE(f.GuardIntact());
}

}  // namespace
}  // namespace zevtest
