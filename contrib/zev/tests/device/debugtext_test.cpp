// Debug text: queueing, the swap at the frame hand-over, layout of the
// queued lines into vertices and their draw at the end of each scene.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "createdsupport.h"
#include "device/debugtext.h"

namespace zevtest {
namespace {

using namespace d3d9;
using zev::DebugText;
using zev::DebugTextVertex;

class TextFixture : public CreatedDevice {
 protected:
  void SetUp() override {
    CreatedDevice::SetUp();
    m_Device = Create(Params(1280, 720));
    ASSERT_NE(m_Device, nullptr);
    ASSERT_TRUE(m_Device->CreateDebugText());
    m_Text = m_Device->GetDebugText();
    ASSERT_NE(m_Text, nullptr);
  }
  // One scene; returns the primitive counts of the text draws in it.
  std::vector<DWORD> Scene() {
    dt::ClearCalls(m_D3D);
    m_Device->BeginScene();
    m_Device->EndScene();
    std::vector<DWORD> draws;
    for (const dt::CallRecord& call : CallsOf(dt::Call::DrawPrimitive)) draws.push_back(call.b);
    return draws;
  }
  const DebugTextVertex* Vertices() const {
    return reinterpret_cast<const DebugTextVertex*>(dt::BufferMemory(m_Text->mp_Vertices->m_pD3DObject).bytes);
  }
  zev::GraphicsDevice* m_Device = nullptr;
  DebugText* m_Text = nullptr;
};

TEST_F(TextFixture, LongTextIsCutAndEmptyTextIgnored) {
  const std::string text(1500, 'x');
  m_Text->Print(0.1f, 0.2f, 0xFFFFFFFFu, 0xFF000000u, text.c_str(), 0);
  m_Text->Print(0.1f, 0.2f, 0, 0, "", 0);
  m_Text->Print(0.1f, 0.2f, 0, 0, nullptr, 0);
  m_Text->Printf(0.5f, 0.5f, 0, 1, 2, "%d apples", 12);
  m_Text->SwapLists();
  const auto& list = m_Text->m_Lists[m_Text->mu32_DrawList];
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[0].mu16_Length, 1009u);
  EXPECT_EQ(std::strlen(list[0].m_Text), 1009u);
  EXPECT_STREQ(list[1].m_Text, "12 apples");
  EXPECT_EQ(list[1].mu32_Color1, 2u);
}

TEST_F(TextFixture, TextIsDrawnOnceAfterTheSwap) {
  m_Text->Print(0.0f, 0.0f, 0xFFFFFFFFu, 0, "abc", 0);
  EXPECT_TRUE(Scene().empty());  // still in the list being filled
  m_Text->SwapLists();
  EXPECT_EQ(Scene(), std::vector<DWORD>{6});
  EXPECT_TRUE(Scene().empty());  // each line once, however many scenes
  m_Text->Print(0.0f, 0.0f, 0xFFFFFFFFu, 0, "de", 0);
  m_Text->SwapLists();
  EXPECT_EQ(Scene(), std::vector<DWORD>{4});
  m_Text->SwapLists();
  EXPECT_TRUE(Scene().empty());
}

TEST_F(TextFixture, TabsNewlinesAndUndrawableCodes) {
  // "a", a tab, "b": b starts at the first tab stop, 56 pixels from the
  // target's left edge.
  m_Text->Print(0.0f, 0.0f, 0xFFFFFFFFu, 0, "a\tb", 0);
  m_Text->SwapLists();
  ASSERT_EQ(Scene(), std::vector<DWORD>{4});
  const DebugTextVertex* v = Vertices();
  EXPECT_FLOAT_EQ(v[0].mf_X, -0.5f);
  EXPECT_FLOAT_EQ(v[6].mf_X, 55.5f);
  EXPECT_FLOAT_EQ(v[8].mf_X, 63.5f);  // glyphs are 8 pixels wide
  const float* glyph = m_Text->Glyph('b');
  EXPECT_EQ(v[6].ms16_U, static_cast<int16_t>(static_cast<int32_t>(glyph[0] * 32767.0f)));
  EXPECT_EQ(v[6].ms16_V, static_cast<int16_t>(static_cast<int32_t>(glyph[1] * 32767.0f)));  // top first
  // Pen y: (1 - (0 + 0.025)) x 720 = 702; the glyph spans 12 pixels up.
  EXPECT_FLOAT_EQ(v[1].mf_Y, 701.5f);
  EXPECT_FLOAT_EQ(v[0].mf_Y, 713.5f);
  // Character 200 and other control codes draw nothing; a newline goes back
  // to the start x one line lower.
  m_Text->Print(0.5f, 0.0f, 0xFFFFFFFFu, 0, "a\xC8\x01" "b\nc", 0);
  m_Text->SwapLists();
  ASSERT_EQ(Scene(), std::vector<DWORD>{6});
  v = Vertices();
  EXPECT_FLOAT_EQ(v[0].mf_X, 639.5f);
  EXPECT_FLOAT_EQ(v[6].mf_X, 647.5f);
  EXPECT_FLOAT_EQ(v[12].mf_X, 639.5f);
  EXPECT_FLOAT_EQ(v[13].mf_Y, 701.5f - 12.0f);
}

TEST_F(TextFixture, ScissorLimitsTheLayoutTarget) {
  const uint16_t scissor[4] = {0, 0, 640, 360};
  m_Device->SetScissor(1, scissor);
  m_Text->Print(0.5f, 0.5f, 0xFFFFFFFFu, 0, "x", 0);
  m_Text->SwapLists();
  dt::ClearDraws(m_D3D);
  ASSERT_EQ(Scene(), std::vector<DWORD>{2});
  size_t count = 0;
  const dt::DrawRecord* draws = dt::Draws(m_D3D, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_FLOAT_EQ(draws[0].state.vertexF[0][0], 2.0f / 640.0f);
  EXPECT_FLOAT_EQ(draws[0].state.vertexF[1][1], 2.0f / 360.0f);
  EXPECT_EQ(draws[0].state.viewport.Width, 640u);
  EXPECT_EQ(draws[0].state.viewport.Height, 360u);
  EXPECT_EQ(draws[0].state.samplers[0].texture, m_Text->mp_Font->Texture());
  EXPECT_EQ(draws[0].state.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(draws[0].state.renderStates[D3DRS_SRCBLEND], D3DBLEND_SRCALPHA);
  EXPECT_EQ(draws[0].state.renderStates[D3DRS_DESTBLEND], D3DBLEND_INVSRCALPHA);
  EXPECT_EQ(draws[0].state.streams[0].stride, 20u);
  EXPECT_FLOAT_EQ(Vertices()[0].mf_X, 319.5f);
  // Line height: 12 texels of the font over the 360 pixels of the target.
  EXPECT_FLOAT_EQ(m_Text->GetLineHeight(), 12.0f / 360.0f);
}

TEST_F(TextFixture, RelativeLinesCountInLineHeights) {
  m_Text->Print(0.0f, 2.0f, 0xFFFFFFFFu, 0, "r", 1);
  m_Text->SwapLists();
  ASSERT_EQ(Scene(), std::vector<DWORD>{2});
  // y = 2 lines of 12/720 each; pen y = (1 - (2 x 12/720 + 0.025)) x 720.
  const float y = static_cast<float>(static_cast<int32_t>((1.0f - (2.0f * 12.0f / 720.0f + 0.025f)) * 720.0f));
  EXPECT_FLOAT_EQ(Vertices()[1].mf_Y, y - 0.5f);
}

TEST_F(TextFixture, ThreadsPrintTogether) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) m_Text->Printf(0.0f, static_cast<float>(i), 1, 0, 0, "thread %d line %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  m_Text->SwapLists();
  EXPECT_EQ(m_Text->m_Lists[m_Text->mu32_DrawList].Count(), 200u);
}

}  // namespace
}  // namespace zevtest
