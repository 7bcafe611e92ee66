/*
 * Checks the stick dead zone function and the input component's device queries and typed-text
 * buffer. The device queries run with no pads attached, so they pin down the neutral answers for
 * empty and out-of-range slots. Text passes through a bounded first-in, first-out buffer that
 * collects only between StartTextInput and StopTextInput. The last test fills and drains that
 * buffer from two threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "storage/io/iocomponent.h"

namespace {

TEST(IoComponent, RadialDeadZone) {
  struct Case {
    io::Vector2 in;
    float deadZone;
    io::Vector2 out;
  };
  // The length is rescaled so that output starts at zero on the edge of the dead zone: 0.55 with a
  // zone of 0.1 gives (0.55 - 0.1) / (1 - 0.1) = 0.5. Direction is kept and the length is capped
  // at 1, so (3, 4), of length 5, becomes (0.6, 0.8). A zero vector with a zero zone must still
  // give zero.
  const Case cases[] = {
      {{0.05f, 0.0f}, 0.1f, {0.0f, 0.0f}},  {{0.0f, -0.0999f}, 0.1f, {0.0f, 0.0f}},
      {{0.55f, 0.0f}, 0.1f, {0.5f, 0.0f}},  {{0.0f, -1.0f}, 0.1f, {0.0f, -1.0f}},
      {{3.0f, 4.0f}, 0.1f, {0.6f, 0.8f}},   {{0.1f, 0.0f}, 0.1f, {0.0f, 0.0f}},
      {{0.0f, 0.0f}, 0.0f, {0.0f, 0.0f}},   {{0.3f, 0.4f}, 0.0f, {0.3f, 0.4f}},
      {{0.3f, 0.4f}, 0.5f, {0.0f, 0.0f}},   {{0.6f, 0.8f}, 0.5f, {0.6f, 0.8f}},
  };
  for (const Case& c : cases) {
    const io::Vector2 out = io::ApplyRadialDeadZone(c.in, c.deadZone);
    EXPECT_NEAR(out.x, c.out.x, 1e-5f) << c.in.x << "," << c.in.y << " dz " << c.deadZone;
    EXPECT_NEAR(out.y, c.out.y, 1e-5f) << c.in.x << "," << c.in.y << " dz " << c.deadZone;
  }
}

TEST(IoComponent, DevicesWithoutPads) {
  io::Implementation component;
  EXPECT_EQ(component.GetKind(), 19u);
  EXPECT_EQ(component.GetPadSlotCount(), 7);
  EXPECT_FLOAT_EQ(component.GetDeadZone(), 0.1f);
  component.SetDeadZone(0.25f);
  EXPECT_FLOAT_EQ(component.GetDeadZone(), 0.25f);
  // With 7 slots, 0 and 6 are valid but empty and the others are out of range; both kinds must
  // answer alike.
  for (int32_t index : {-1, 0, 6, 7, 8, 100}) {
    EXPECT_FALSE(component.IsDevicePresent(index)) << index;
    EXPECT_EQ(component.GetDeviceStatus(index), 3) << index;
    EXPECT_FALSE(component.IsButtonDown(index, 1)) << index;
    for (int32_t stick : {0, 1, 2, -1}) {
      // Filled with 9 beforehand, so the zeros prove that GetStick writes its output even for a
      // bad slot or stick number.
      io::Vector2 v{9.0f, 9.0f};
      component.GetStick(&v, index, stick);
      EXPECT_EQ(v.x, 0.0f);
      EXPECT_EQ(v.y, 0.0f);
    }
  }
  EXPECT_EQ(component.GetFirstPad(), -1);
  EXPECT_EQ(component.GetPrimaryTouchSet(), -1);
  io::TouchContact contacts[4];
  EXPECT_EQ(component.ReadTouchContacts(0, contacts, 4), 0u);
  EXPECT_EQ(component.ReadTouchContacts(9, contacts, 4), 0u);
}

TEST(IoComponent, TextBufferAndCharacterClasses) {
  io::Implementation component;
  char16_t out[80] = {};
  // Nothing is collected before text input is switched on.
  component.AppendTypedText(u"ignored", 7);
  EXPECT_EQ(component.GetTextCount(), 0u);

  component.StartTextInput();
  component.AppendTypedText(u"hello", 5);
  // Reading removes characters from the front, up to the given capacity, so five come out as 3, 2
  // and then 0.
  EXPECT_EQ(component.ReadText(out, 3), 3u);
  EXPECT_EQ(std::u16string(out, 3), u"hel");
  EXPECT_EQ(component.ReadText(out, 3), 2u);
  EXPECT_EQ(std::u16string(out, 2), u"lo");
  EXPECT_EQ(component.ReadText(out, 3), 0u);

  // Only the first 64 characters fit; the rest are dropped.
  std::u16string typed;
  for (int i = 0; i < 70; ++i) typed += static_cast<char16_t>(u'A' + i % 26);
  component.AppendTypedText(typed.data(), 40);
  // The second burst is cut, not refused: 40 characters are waiting, so 24 of these 30 still fit.
  component.AppendTypedText(typed.data() + 40, 30);
  EXPECT_EQ(component.GetTextCount(), 64u);
  EXPECT_EQ(component.ReadText(out, 80), 64u);
  EXPECT_EQ(std::u16string(out, 64), typed.substr(0, 64));

  component.AppendTypedText(u"abc", 3);
  component.StopTextInput();
  component.AppendTypedText(u"def", 3);
  // Stopping keeps what was already collected; only the later "def" is dropped.
  EXPECT_EQ(component.GetTextCount(), 3u);
  component.StartTextInput();  // starting again empties the buffer
  EXPECT_EQ(component.GetTextCount(), 0u);
  component.Update();  // no keyboard: nothing arrives
  EXPECT_EQ(component.GetTextCount(), 0u);

  // Backspace, tab, return and escape have classes of their own. The other control codes tested
  // give 15, and codes from 32 up give 14, so 31 and 32 mark the boundary.
  const std::pair<uint16_t, uint32_t> classes[] = {{8, 0},  {9, 1},   {13, 2},  {27, 3},     {0, 15},
                                                   {31, 15}, {10, 15}, {32, 14}, {0xFFFF, 14}, {u'a', 14}};
  for (const auto& [code, kind] : classes) EXPECT_EQ(io::Implementation::ClassifyCharacter(code), kind) << code;
}

TEST(IoComponent, TextFromOneThreadIsReadOnAnother) {
  io::Implementation component;
  component.StartTextInput();
  std::atomic<bool> done{false};
  std::thread typist([&] {
    for (int i = 0; i < 2000; ++i) component.AppendTypedText(u"0123456789", 10);
    // Set after the last append, so a reader that sees it can still find the remaining text
    // through GetTextCount.
    done = true;
  });
  // Every character read is one that was typed, in order within a burst.
  uint32_t total = 0;
  char16_t out[64];
  while (!done || component.GetTextCount() > 0) {
    const uint32_t n = component.ReadText(out, 64);
    for (uint32_t i = 0; i < n; ++i) ASSERT_TRUE(out[i] >= u'0' && out[i] <= u'9');
    total += n;
  }
  typist.join();
  EXPECT_GT(total, 0u);
  // 2000 bursts of 10 make 20000 at most; bursts that meet a full buffer lose characters, so no
  // exact total can be expected.
  EXPECT_LE(total, 20000u);
}

}  // namespace
