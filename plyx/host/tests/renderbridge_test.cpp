// The render context between the core's drawing calls and the host:
// batching of single quads, matrix stacks, the colour transform and blend
// modes, and the flushes before host steps that must see every vertex.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "plyx/host/renderbridge.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordinghost.h"

namespace {

using namespace plyx;
using testsupport::RecordingHost;

// Keeps the colour transform's vectors, which the recording host drops.
class TransformHost : public RecordingHost {
 public:
  // Still passes the call on, so it also lands in the recorded calls, where a test reads the blend
  // mode.
  int32_t SetColorTransform(const float a[4], const float m[4], uint32_t mode) override {
    for (int i = 0; i < 4; ++i) {
      add[i] = a[i];
      multiply[i] = m[i];
    }
    return RecordingHost::SetColorTransform(a, m, mode);
  }
  float add[4] = {};
  float multiply[4] = {};
};

class RenderBridge : public ::testing::Test {
 protected:
  // The target is shared: the context reaches the host through it and counts vertex buffer bytes
  // in bufferBytes. Tests change the target's fields before they draw or allocate.
  void SetUp() override {
    target.host = &host;
    target.bufferBytes = &bufferBytes;
    context = new RenderContextBox{&memory, &target};
  }
  void TearDown() override {
    // The context must go before the count, since it lives on the heap. Storage a test allocated
    // has to be freed by that test, or the count is not 0.
    delete context;
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }
  PlyxRenderContext& rc() { return context->rc; }
  // A quad of two triangles in host memory, positions only.
  PlyxVertexStorage* Quad() {
    // The caller owns the storage and must hand it to FreeVertices before the test ends.
    PlyxVertexStorage* s = rc().AllocVertices(6, false);
    const float xy[12] = {0, 0, 4, 0, 0, 4, 4, 0, 4, 4, 0, 4};
    EXPECT_TRUE(rc().FillVertices(s, xy, 6));
    return s;
  }
  uint32_t DrawsOf(uint32_t slot) const { return host.CountOf(slot); }

  struct RenderContextBox {
    RenderContextBox(MemContext* m, PlyxRenderTarget* t) : rc(m, t) {}
    PlyxRenderContext rc;
  };

  testsupport::ScopedPlyxMemHost mem{0};
  MemContext memory;
  TransformHost host;
  uint32_t bufferBytes = 0;
  PlyxRenderTarget target;
  RenderContextBox* context = nullptr;
};

TEST_F(RenderBridge, SingleQuadsWithOneTextureAreOneHostDrawPerScratchBuffer) {
  // 768 scratch vertices hold 128 quads: 300 quads fill two buffers and
  // part of a third.
  ASSERT_EQ(rc().BeginRender(), 0);
  zev::PlyxBitmap* texture = nullptr;
  // The bitmap is null, but the last argument marks the drawing as textured, and that is what
  // allows batching.
  rc().SetTexture(texture, 1, true);
  PlyxVertexStorage* quad = Quad();
  // 300 quads are 1800 vertices. Two full buffers take 1536 and are drawn inside the loop; the
  // other 264 wait until EndRender flushes them.
  for (int i = 0; i < 300; ++i) rc().DrawVertices(quad, 6, false, true);
  EXPECT_EQ(DrawsOf(RecordingHost::kDrawScratchVertices), 2u);
  EXPECT_EQ(DrawsOf(RecordingHost::kDrawPrimitives), 0u);
  rc().EndRender();
  EXPECT_EQ(DrawsOf(RecordingHost::kDrawScratchVertices), 3u);
  std::vector<uintptr_t> counts;
  for (const auto& call : host.calls) {
    // For a scratch draw the recorded argument is the number of vertices.
    if (call.slot == RecordingHost::kDrawScratchVertices) counts.push_back(call.argument);
  }
  EXPECT_EQ(counts, (std::vector<uintptr_t>{768, 768, 264}));
  rc().FreeVertices(quad);
}

TEST_F(RenderBridge, BatchedQuadTakesTheMatrixColourAndTextureCoordinates) {
  ASSERT_EQ(rc().BeginRender(), 0);
  rc().SetTexture(nullptr, 0, true);
  rc().SetColor(1, 2, 3, 4);
  // The fill maps x, y to u = x / 4, v = y / 4.
  rc().SelectMatrixStack(1);
  // Stack 1 shapes the texture coordinates. Stack 0 must be selected again before Translate, which
  // works on whichever stack is current.
  rc().SetMatrix2D(0.25f, 0, 0, 0.25f, 0, 0);
  rc().SelectMatrixStack(0);
  rc().Translate(40, 80, 0);  // in quarter pixels after BeginRender's scale
  PlyxVertexStorage* quad = Quad();
  EXPECT_EQ(rc().DrawVertices(quad, 6, false, true), 6);
  // Mirrors the 20-byte scratch vertex, four floats and four colour bytes, so its layout must stay
  // as it is for the cast below to read the right values.
  struct V {
    float x, y, u, v;
    uint8_t rgba[4];
  };
  // Batched vertices are written straight into the host's scratch memory, so they can be read
  // before anything has been drawn.
  const V* v = reinterpret_cast<const V*>(host.scratch.data());
  // Vertex 4 is (4, 4): pixel (10 + 1, 20 + 1), texture (1, 1).
  EXPECT_FLOAT_EQ(v[4].x, 11.0f);
  EXPECT_FLOAT_EQ(v[4].y, 21.0f);
  EXPECT_FLOAT_EQ(v[4].u, 1.0f);
  EXPECT_FLOAT_EQ(v[4].v, 1.0f);
  EXPECT_EQ(v[4].rgba[0], 1);
  EXPECT_EQ(v[4].rgba[3], 4);
  rc().EndRender();
  rc().FreeVertices(quad);
}

TEST_F(RenderBridge, PendingVerticesAreDrawnBeforeMaskClipAndEndSteps) {
  using Step = void (*)(PlyxRenderContext&);
  // Each entry pairs a step with the call it must produce at the host. The lambdas capture
  // nothing, so they convert to plain function pointers.
  const struct {
    Step step;
    uint32_t slot;
  } kSteps[] = {
      {[](PlyxRenderContext& r) { r.PushMask(); }, RecordingHost::kPushMask},
      {[](PlyxRenderContext& r) { r.PopMask(); }, RecordingHost::kPopMask},
      {[](PlyxRenderContext& r) { r.RestoreMaskState(); }, RecordingHost::kRestoreMaskState},
      {[](PlyxRenderContext& r) { r.BeginClipRender(nullptr); }, RecordingHost::kBeginClipRender},
      {[](PlyxRenderContext& r) { r.EndClipRender(nullptr); }, RecordingHost::kEndClipRender},
      {[](PlyxRenderContext& r) { r.EndRender(); }, RecordingHost::kEndMovieRender},
  };
  PlyxVertexStorage* quad = Quad();
  for (const auto& s : kSteps) {
    // Cleared on each pass, or the searches below would find calls from an earlier step.
    host.calls.clear();
    rc().BeginRender();
    rc().SetTexture(nullptr, 0, true);
    rc().DrawVertices(quad, 6, false, true);
    s.step(rc());
    const std::vector<uint32_t> slots = host.Slots();
    const auto draw = std::find(slots.begin(), slots.end(), RecordingHost::kDrawScratchVertices);
    const auto step = std::find(slots.begin(), slots.end(), s.slot);
    ASSERT_NE(draw, slots.end()) << s.slot;
    ASSERT_NE(step, slots.end()) << s.slot;
    // Had the step reached the host first, the waiting quad would be drawn under the new mask or
    // clip state instead of the one it was issued in.
    EXPECT_LT(draw - slots.begin(), step - slots.begin()) << s.slot;
    EXPECT_EQ(rc().PendingVertices(), 0u);
    // The last step is EndRender itself, so only the others still have a render to close.
    if (s.slot != RecordingHost::kEndMovieRender) rc().EndRender();
  }
  // ApplyMaskLevel does not flush.
  rc().BeginRender();
  rc().DrawVertices(quad, 6, false, true);
  rc().ApplyMaskLevel();
  EXPECT_EQ(rc().PendingVertices(), 6u);
  rc().EndRender();
  rc().FreeVertices(quad);
}

TEST_F(RenderBridge, QuadsThatCannotBeBatchedAreDrawnAtOnce) {
  PlyxVertexStorage* quad = Quad();
  rc().BeginRender();
  // No texture: positions give no texture coordinates, so no batching.
  rc().SetTexture(nullptr, 0, false);
  // The quad goes to the host at once as its own draw, and the scratch count stays 0 to the end of
  // the test.
  rc().DrawVertices(quad, 6, true, true);
  EXPECT_EQ(DrawsOf(RecordingHost::kDrawPrimitives), 1u);
  // A host without 20-byte vertices never batches.
  rc().SetTexture(nullptr, 0, true);
  // Changed in the middle of a render, so the formats must be looked at again for this draw.
  host.supportedFormats = 0x3;
  rc().DrawVertices(quad, 6, false, true);
  EXPECT_EQ(DrawsOf(RecordingHost::kDrawPrimitives), 2u);
  EXPECT_EQ(DrawsOf(RecordingHost::kDrawScratchVertices), 0u);
  rc().EndRender();
  rc().FreeVertices(quad);
}

TEST_F(RenderBridge, MatrixStacks) {
  // An empty stack pops to 0 and stays there.
  EXPECT_EQ(rc().PopMatrix(), 0u);
  EXPECT_EQ(rc().Current().Count(), 0u);
  // On an empty stack this creates the first entry, which is why the push after it gives a count
  // of 2.
  rc().SetMatrix2D(2, 0, 0, 3, 5, 7);
  rc().PushMatrix();
  EXPECT_EQ(rc().Current().Count(), 2u);
  // The scale applies before the existing matrix: 2 * 10 is 20, while the translation stays 5 and
  // is not scaled to 50.
  rc().Scale(10, 10, 1);
  EXPECT_FLOAT_EQ(rc().Current().Top().m[0][0], 20.0f);
  EXPECT_FLOAT_EQ(rc().Current().Top().m[0][3], 5.0f);
  // Returns how many matrices are left, and the unscaled one is on top again.
  EXPECT_EQ(rc().PopMatrix(), 1u);
  EXPECT_FLOAT_EQ(rc().Current().Top().m[0][0], 2.0f);
  rc().RotateZ(static_cast<float>(M_PI / 2));
  // A quarter turn: x axis onto y.
  const PlyxMatrix top = rc().Current().Top();
  // The matrix scales y by 3, so the x axis turned onto y comes out as 3; dividing by 3 leaves the
  // sine of the angle. The float angle is not exactly a quarter turn, hence the tolerance.
  EXPECT_NEAR(top.m[1][0] / 3.0f, 1.0f, 1e-6);
  EXPECT_NEAR(top.m[0][0], 0.0f, 1e-6);
  // Stack kinds other than 0 select the second stack.
  rc().SelectMatrixStack(7);
  EXPECT_EQ(&rc().Current(), &rc().StackB());
  rc().SetScale(4, 5, 6);
  EXPECT_FLOAT_EQ(rc().StackB().Top().m[2][2], 6.0f);
  float out[4][4];
  // Reads stack 0 although the second one is selected: the argument decides, not the current
  // choice.
  EXPECT_TRUE(rc().GetTopMatrix(0, out));
  EXPECT_FLOAT_EQ(out[0][3], 5.0f);
}

TEST_F(RenderBridge, BeginRenderOffsetsByTheViewportInQuarterPixels) {
  target.viewportLeft = 10;
  target.viewportTop = 20;
  rc().BeginRender();
  // The offsets are whole pixels: 10 and 20 are not multiplied by the 0.25 scale next to them.
  const PlyxMatrix top = rc().StackA().Top();
  EXPECT_FLOAT_EQ(top.m[0][0], 0.25f);
  EXPECT_FLOAT_EQ(top.m[0][3], 10.0f);
  EXPECT_FLOAT_EQ(top.m[1][3], 20.0f);
  rc().EndRender();
  // EndRender takes off the matrix that BeginRender put on, so renders leave nothing behind on the
  // stack.
  EXPECT_EQ(rc().StackA().Count(), 0u);
}

TEST_F(RenderBridge, ColourTransformSendsOffsetsThenMultipliers) {
  // alpha, red, green, blue: multiplier then offset each.
  const int16_t values[8] = {128, 255, 256, -51, 512, 102, 0, 0};
  // Multipliers count in 256ths and offsets in 255ths: alpha 128 gives 0.5 and its offset 255
  // gives 1. The host wants red, green, blue, alpha, so alpha moves from first to index 3.
  rc().SetColorTransform(values, 12);
  EXPECT_FLOAT_EQ(host.add[0], -51.0f / 255.0f);
  EXPECT_FLOAT_EQ(host.add[1], 102.0f / 255.0f);
  EXPECT_FLOAT_EQ(host.add[3], 1.0f);
  EXPECT_FLOAT_EQ(host.multiply[0], 1.0f);
  EXPECT_FLOAT_EQ(host.multiply[1], 2.0f);
  EXPECT_FLOAT_EQ(host.multiply[2], 0.0f);
  EXPECT_FLOAT_EQ(host.multiply[3], 0.5f);
  // Mode 12 reaches the host as 6, through the same table as MapBlendMode.
  EXPECT_EQ(host.calls.back().argument, 6u);
}

TEST(RenderBridgeBlend, ModesMapToTheHostsAndUnknownIsFourteen) {
  const int32_t kHost[] = {0, 1, 3, 5, 4, 2, 8, 9, 10, 11, 12, 13, 6, 7};
  for (int32_t mode = 0; mode < 14; ++mode) EXPECT_EQ(PlyxRenderContext::MapBlendMode(mode), uint32_t(kHost[mode]));
  // 1 << 20 has zeros in its low bits, so it would pass for mode 0 if the value were cut to 8 or
  // 16 bits before the range check.
  for (int32_t mode : {-1, 14, 255, 1 << 20}) EXPECT_EQ(PlyxRenderContext::MapBlendMode(mode), 14u) << mode;
}

TEST_F(RenderBridge, LargeArraysGoToCountedVertexBuffers) {
  target.vertexBuffers = true;
  target.minVertices = 8;
  target.maxVertices = 300;
  // 121 bytes, one more than the first buffer's 10 * 12, so that buffer stays below the limit and
  // the next one goes over it.
  target.bufferLimit = 12 * 10 + 1;
  std::vector<float> source(30);
  // Ten coloured vertices exceed the threshold: a buffer of 12-byte
  // vertices filled straight from the source.
  PlyxVertexStorage* big = rc().AllocVertices(10, true);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->format, 2u);
  // No copy is kept in memory, so the fill has to go to the buffer, which the update count below
  // confirms.
  EXPECT_EQ(big->data, nullptr);
  EXPECT_EQ(bufferBytes, 120u);
  bool buffersBelow = false, hostBelow = false;
  rc().GetMemoryStatus(&buffersBelow, &hostBelow);
  EXPECT_TRUE(buffersBelow);
  EXPECT_TRUE(rc().FillVertices(big, source.data(), 10));
  EXPECT_EQ(host.CountOf(RecordingHost::kUpdateVertexBuffer), 1u);
  rc().DrawVertices(big, 10, true, true);
  EXPECT_EQ(host.CountOf(RecordingHost::kDrawVertexBuffer), 1u);
  // Exactly the threshold: textured format with a memory copy and a buffer.
  PlyxVertexStorage* edge = rc().AllocVertices(8, false);
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge->format, 1u);
  EXPECT_NE(edge->data, nullptr);
  EXPECT_NE(edge->buffer, nullptr);
  // The second buffer adds to the 120 bytes and passes 121. The allocation itself still succeeded:
  // the limit is reported, not enforced, in this case.
  rc().GetMemoryStatus(&buffersBelow, &hostBelow);
  EXPECT_FALSE(buffersBelow);
  rc().FreeVertices(big);
  rc().FreeVertices(edge);
  // Freeing must take the same sizes off both counters that allocating added, or they would drift
  // over time.
  EXPECT_EQ(bufferBytes, 0u);
  EXPECT_EQ(target.hostBytes, 0u);
  EXPECT_EQ(host.LiveBuffers(), 0u);
}

TEST_F(RenderBridge, BufferMaximumBelowThreeTurnsVertexBuffersOff) {
  target.vertexBuffers = true;
  target.minVertices = 1;
  // Two vertices cannot hold a triangle. Ten are above the minimum of 1 and would otherwise get a
  // buffer, but the storage stays in host memory and no buffer is ever asked for.
  target.maxVertices = 2;
  PlyxVertexStorage* s = rc().AllocVertices(10, false);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->hostOnly);
  EXPECT_EQ(host.CountOf(RecordingHost::kCreateVertexBuffer), 0u);
  rc().FreeVertices(s);
}

}  // namespace
