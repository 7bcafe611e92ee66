// The subtitle line of event tracks' text keys: the key's text in the
// current language shown for the rest of the key, replaced by the next
// key's, and never freeing a screen-text slot that holds another text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/eventtextdisplay.h"
#include "world/text.h"

namespace {

// Screen-text slots as the renderer keeps them.
class SubtitleRenderer final : public ksvc::Registered<SubtitleRenderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "eventtexttest::Renderer";
  int32_t TextSetLine(int32_t, const uint16_t* text, const float position[3], float lifetime, uint32_t,
                      uint32_t) override {
    lines.push_back({std::u16string(reinterpret_cast<const char16_t*>(text)), lifetime, position[0], position[1]});
    return static_cast<int32_t>(lines.size()) - 1;
  }
  void TextFreeLine(int32_t index) override { freed.push_back(index); }
  const uint16_t* TextGetLine(int32_t index) override {
    return index >= 0 && static_cast<size_t>(index) < lines.size()
               ? reinterpret_cast<const uint16_t*>(lines[index].text.c_str())
               : nullptr;
  }
  struct Line {
    std::u16string text;
    float lifetime, x, y;
  };
  std::vector<Line> lines;
  std::vector<int32_t> freed;
};

class EventTextDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    language_ = languages::GetTextLanguage();
    languages::SetTextLanguage(2);
    for (LocalisedText* e : {&first_, &second_}) e->m_Key = e == &first_ ? kFirst : kSecond;
    first_.ma_Slots[2].m_Text = u"Over here";
    first_.ma_Slots[2].mu32_TextLength = 10;
    first_.ma_Slots[1].m_Text = u"Other language";
    first_.ma_Slots[1].mu32_TextLength = 15;
    second_.ma_Slots[2].m_Text = u"Follow me";
    second_.ma_Slots[2].mu32_TextLength = 10;
    preloader_.Register(kFirst, &first_);
    preloader_.Register(kSecond, &second_);
    preloader_.Register(kSilent, &silent_);
  }
  void TearDown() override { languages::SetTextLanguage(language_); }

  static constexpr big::Key kFirst = 0x3E000001, kSecond = 0x3E000002, kSilent = 0x3E000003;
  restest::KeyedPreloader preloader_;
  LocalisedText first_, second_, silent_;
  ksvc::ScopedService<SubtitleRenderer> renderer_{"renderer::ServicesInterface"};
  world::EventTextDisplay display_;
  int32_t language_ = 0;
};

TEST_F(EventTextDisplayTest, AKeysTextStaysForTheRestOfTheKeyAndTheNextKeyReplacesIt) {
  display_.ShowText(kFirst, false, 0.5f, 2.0f, nullptr);
  ASSERT_EQ(renderer_->lines.size(), 1u);
  EXPECT_EQ(renderer_->lines[0].text, u"Over here") << "the current language's text";
  EXPECT_FLOAT_EQ(renderer_->lines[0].lifetime, 1.5f);
  EXPECT_FLOAT_EQ(renderer_->lines[0].x, world::EventTextDisplay::kLinePosition[0]);
  EXPECT_FLOAT_EQ(renderer_->lines[0].y, world::EventTextDisplay::kLinePosition[1]);
  display_.ShowText(kFirst, true, 0.6f, 2.0f, nullptr);
  EXPECT_EQ(renderer_->lines.size(), 1u) << "the same key applied again keeps its line";
  EXPECT_TRUE(renderer_->freed.empty());

  display_.ShowText(kSecond, false, 0.0f, 1.0f, nullptr);
  ASSERT_EQ(renderer_->lines.size(), 2u);
  EXPECT_EQ(renderer_->freed, std::vector<int32_t>{0});
  EXPECT_EQ(renderer_->lines[1].text, u"Follow me");
  EXPECT_EQ(display_.GetLine(), 1);

  // A key without text, or whose text is not loaded, clears the line.
  for (big::Key none : {big::InvalidKey, kSilent, big::Key{0x3E0000FF}}) {
    display_.ShowText(kSecond, false, 0.0f, 1.0f, nullptr);
    display_.ShowText(none, false, 0.0f, 1.0f, nullptr);
    EXPECT_EQ(display_.GetLine(), -1) << none;
    EXPECT_EQ(renderer_->freed.back(), static_cast<int32_t>(renderer_->lines.size()) - 1) << none;
  }
  // Entered at its very end, a key shows nothing.
  const size_t shown = renderer_->lines.size();
  display_.ShowText(kFirst, false, 2.0f, 2.0f, nullptr);
  EXPECT_EQ(renderer_->lines.size(), shown);
}

TEST_F(EventTextDisplayTest, ASlotThatNoLongerHoldsItsTextIsNotFreed) {
  display_.ShowText(kFirst, false, 0.0f, 1.0f, nullptr);
  // The line expired and a script took its slot for a text of its own.
  renderer_->lines[0].text = u"Score 10";
  display_.ShowText(kSecond, false, 0.0f, 1.0f, nullptr);
  EXPECT_TRUE(renderer_->freed.empty());
  EXPECT_EQ(renderer_->lines[0].text, u"Score 10");
  EXPECT_EQ(renderer_->lines[1].text, u"Follow me");
}

}  // namespace
