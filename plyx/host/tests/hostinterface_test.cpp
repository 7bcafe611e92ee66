// The drawing host's base answers and its transform reads.
#include <gtest/gtest.h>

#include "zev/plyxhost.h"

namespace {

// The least a host must provide; everything else keeps the base answers.
class MinimalHost final : public zev::PlyxHost {
 public:
  // Both overrides answer 0 and record nothing, so whatever the tests see beyond that comes from
  // the base class.
  int32_t DrawPrimitives(const void*, uint32_t, uint32_t, uint32_t) override { return 0; }
  int32_t SetColor(const uint8_t*) override { return 0; }
};

class StackContext final : public zev::PlyxDrawContext {
 public:
  // Each entry spells out where it is stored, as stack * 100 + row * 10 + column, so a single
  // number read back names both the stack and the cell.
  bool GetTopMatrix(uint32_t stack, float out[4][4]) const override {
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) out[r][c] = static_cast<float>(stack * 100 + r * 10 + c);
    }
    return true;
  }
};

TEST(PlyxHostBase, AnswersUnsupportedOrNeutralByOperation) {
  MinimalHost host;
  uint32_t size = 77;
  EXPECT_EQ(host.CreateVertexBuffer(10, 1, &size), nullptr);
  uint32_t capacity = 0;
  EXPECT_EQ(host.GetScratchVertices(&capacity), nullptr);
  // The capacity is written even though no buffer is given, so a caller has to test the pointer
  // and not the count.
  EXPECT_EQ(capacity, 180u);
  EXPECT_EQ(host.DrawScratchVertices(nullptr, 3), -1);
  // Brackets and render flags succeed without effect.
  EXPECT_EQ(host.BeginMovieRender(nullptr), 0);
  EXPECT_EQ(host.EndMovieRender(), 0);
  EXPECT_EQ(host.SetRenderFlag(0xFF), 0);
  EXPECT_EQ(host.BeginClipRender(&host), 0);
  EXPECT_EQ(host.EndClipRender(&host), 0);
  // Unbinding is fine; binding something the base cannot draw is not.
  const auto* bitmap = reinterpret_cast<const zev::PlyxBitmap*>(&host);
  // Both pointers are the host's own address under another type and serve only as non-null values;
  // reading through them would touch the wrong object.
  auto* video = reinterpret_cast<plyx::PlyxVideo*>(&host);
  EXPECT_EQ(host.SetTexture(nullptr, 1), 0);
  EXPECT_EQ(host.SetTexture(bitmap, 1), -1);
  EXPECT_EQ(host.SetMaskTexture(nullptr), 0);
  EXPECT_EQ(host.SetMaskTexture(bitmap), -1);
  EXPECT_EQ(host.BindVideo(nullptr), 0);
  EXPECT_EQ(host.BindVideo(video), -1);
  // These fail even for a neutral argument, such as releasing a null buffer, unlike the null
  // unbinding above.
  for (int32_t r : {host.PushMask(), host.ApplyMaskLevel(), host.PopMask(), host.BeginMasking(),
                    host.RestoreMaskState(), host.SetTextureAddressing(0, 0), host.ReleaseVertexBuffer(nullptr)}) {
    EXPECT_EQ(r, -1);
  }
  for (uint32_t kind = 0; kind < 5; ++kind) EXPECT_EQ(host.IsVertexFormatSupported(kind), kind == 1) << kind;
  EXPECT_EQ(host.GetMaxTextureStages(), 8u);
}

TEST(PlyxHostBase, DrawsOnlyTheIdentityColorTransform) {
  MinimalHost host;
  const struct {
    float add;
    float multiply;
    uint32_t blend;
    int32_t expected;
  } cases[] = {
      {0.0f, 1.0f, 0, 0},       {0.0f, 1.000001f, 0, 0},  {0.0f, 0.999999f, 0, 0}, {0.0f, 1.00001f, 0, -1},
      {1e-6f, 1.0f, 0, 0},      {-1e-6f, 1.0f, 0, 0},     {1e-5f, 1.0f, 0, -1},    {0.0f, 1.0f, 1, -1},
  };
  // The tolerance lies between 1e-6 and 1e-5 on either side of the identity's values. Blend 1 is
  // refused even when add and multiply are the identity.
  for (const auto& c : cases) {
    const float add[4] = {0.0f, c.add, 0.0f, 0.0f};
    const float multiply[4] = {1.0f, 1.0f, 1.0f, c.multiply};
    EXPECT_EQ(host.SetColorTransform(add, multiply, c.blend), c.expected) << c.add << " " << c.multiply;
  }
}

TEST(PlyxHostBase, TransformsReadTheDrawingContextTransposed) {
  MinimalHost host;
  float m[4][4];
  host.GetTransform(m);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m[r][c], r == c ? 1.0f : 0.0f);
  }
  StackContext context;
  host.SetDrawContext(&context);
  float t[4][4];
  host.GetTransform(m);
  host.GetTextureTransform(t);
  EXPECT_EQ(m[1][3], 31.0f) << "row 1, column 3 is the stored row 3, column 1";
  EXPECT_EQ(m[3][1], 13.0f);
  // Cell [0][2] is stored row 2, column 0, so stack 1 gives 100 + 20 + 0 = 120. The 31 above has
  // no hundreds and so came from stack 0.
  EXPECT_EQ(t[0][2], 120.0f) << "the texture stack";
  // The cell held 120 a moment ago, so a 0 shows that nothing of the old context is kept.
  host.SetDrawContext(nullptr);
  host.GetTextureTransform(t);
  EXPECT_EQ(t[0][2], 0.0f);
}

}  // namespace
