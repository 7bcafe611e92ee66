// Text batches: device-font sizes scaled by the list, glyphs gathered into
// runs per texture, quads built and clipped, and drawing per run from
// memory or from buffers, a run going on across a buffer's end.
#include <gtest/gtest.h>

#include <vector>

#include "plyx/host/fontcache.h"
#include "plyx/host/fontdata.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/refcounted.h"
#include "plyx/host/textbatch.h"
#include "testsupport/plyx/fontdatawriter.h"
#include "testsupport/plyx/glyphfonts.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordinghost.h"

namespace {

using namespace plyx;
using testsupport::RecordingHost;

class AtlasEntry final : public RefCounted {
 public:
  void Destroy() override { delete this; }
};

class Atlases final : public PlyxTextureSource {
 public:
  RefCounted* JoinTexture(const PlyxByteString&) override {
    auto* t = new AtlasEntry;
    t->AddRef();
    made.push_back(t);
    return t;
  }
  std::vector<RefCounted*> made;
};

// Keeps what each draw was given.
class DrawHost final : public RecordingHost {
 public:
  int32_t DrawVertexBuffer(zev::PlyxVertexHandle* h, uint32_t first, uint32_t count, uint32_t f, uint32_t m) override {
    ranges.push_back({first, count});
    return RecordingHost::DrawVertexBuffer(h, first, count, f, m);
  }
  int32_t DrawPrimitives(const void* v, uint32_t count, uint32_t f, uint32_t m) override {
    const auto* floats = static_cast<const float*>(v);
    firstX.push_back(floats[0]);
    return RecordingHost::DrawPrimitives(v, count, f, m);
  }
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  std::vector<float> firstX;
};

class TextBatches : public ::testing::Test {
 protected:
  void SetUp() override {
    target.host = &host;
    target.bufferBytes = &bufferBytes;
    context = new PlyxRenderContext(&memory, &target);
    // A glyph table of id 80 (its design size) with two atlases: glyphs
    // 65 and 67 on the first, 66 on the second.
    testsupport::FontRecordFields fields;
    fields.id = 80;
    fields.textures = {"a", "b"};
    fields.glyphs = {testsupport::GlyphFields{65, 0}, testsupport::GlyphFields{66, 1}, testsupport::GlyphFields{67, 0}};
    bytes = testsupport::WriteFontRecord(fields);
    font = new PlyxFontRecord(&memory);
    PlyxBlockStream stream(bytes.data(), bytes.size());
    ASSERT_EQ(PlyxFontRecord::Read(font, stream, &atlases), 0);
  }
  void TearDown() override {
    delete font;
    delete context;
    EXPECT_EQ(bufferBytes, 0u);
    EXPECT_EQ(host.LiveBuffers(), 0u);
    EXPECT_EQ(testsupport::Counts().LiveHeapBlocks(), 0);
  }
  void AddText(PlyxTextBatch* batch) {
    batch->AddGlyphRun(65, 0, 0);
    batch->AddGlyphRun(66, 100, 0);
    batch->AddGlyphRun(67, 200, 0);
    batch->AddGlyphRun(90, 300, 0);  // no such glyph: nothing added
  }

  testsupport::ScopedPlyxMemHost mem{0};
  MemContext memory;
  DrawHost host;
  uint32_t bufferBytes = 0;
  PlyxRenderTarget target;
  PlyxRenderContext* context = nullptr;
  Atlases atlases;
  std::vector<uint8_t> bytes;
  PlyxFontRecord* font = nullptr;
  const uint8_t white[4] = {255, 255, 255, 255};
};

TEST_F(TextBatches, GlyphsGatherIntoOneRunPerTextureAndDrawFromMemory) {
  PlyxTextBatchList list(context, 1.0f);
  PlyxTextBatch* batch = list.CreateTextBatch(font, 240, white, 4);
  ASSERT_NE(batch, nullptr);
  AddText(batch);
  ASSERT_EQ(batch->RunCount(), 2u);
  EXPECT_EQ(batch->RunAt(0).count, 2u);
  EXPECT_EQ(batch->RunAt(0).texture, atlases.made[0]);
  EXPECT_EQ(batch->RunAt(1).count, 1u);
  batch->Build(0, 1000, 0);
  list.DrawTextBatches();
  // Two draws of 6 vertices per glyph, run by run.
  std::vector<uintptr_t> counts;
  for (const auto& c : host.calls) {
    if (c.slot == RecordingHost::kDrawPrimitives) counts.push_back(c.argument);
  }
  EXPECT_EQ(counts, (std::vector<uintptr_t>{12, 6}));
  // Glyph 65 at x 0: its box starts at (2 - 2) x scale.
  EXPECT_FLOAT_EQ(host.firstX[0], 0.0f);
  EXPECT_FLOAT_EQ(host.firstX[1], 100.0f);
}

TEST_F(TextBatches, ClippingCutsQuadsToTheRange) {
  PlyxTextBatchList list(context, 1.0f);
  PlyxTextBatch* batch = list.CreateTextBatch(font, 240, white, 1);
  // A glyph 8 units wide at scale 240 x 4 / 80 = 12: 96 wide from x 10.
  batch->AddGlyphRun(65, 10, 0);
  batch->Build(50, 60, PlyxTextBatch::kClip);
  const float* v = batch->Vertices();
  ASSERT_NE(v, nullptr);
  EXPECT_FLOAT_EQ(v[0], 46.0f);  // left cut to 50 - 4
  EXPECT_FLOAT_EQ(v[4], 64.0f);  // right cut to 60 + 4
  EXPECT_FLOAT_EQ(v[2], 36.0f / 96.0f);
  EXPECT_FLOAT_EQ(v[6], 1.0f - 42.0f / 96.0f);
}

TEST_F(TextBatches, RunsGoOnAcrossBufferEnds) {
  target.vertexBuffers = true;
  target.minVertices = 6;
  target.maxVertices = 10;  // 9 vertices per buffer
  PlyxTextBatchList list(context, 1.0f);
  PlyxTextBatch* batch = list.CreateTextBatch(font, 240, white, 3);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->VerticesPerBuffer(), 9u);
  EXPECT_EQ(batch->BufferCount(), 2u);
  EXPECT_EQ(bufferBytes, 18u * 16u);
  AddText(batch);
  batch->Build(0, 1000, 0);
  EXPECT_EQ(batch->Vertices(), nullptr) << "the built quads live in the buffers";
  list.DrawTextBatches();
  // Run one (12 vertices) fills buffer 0 and goes on in buffer 1.
  EXPECT_EQ(host.ranges,
            (std::vector<std::pair<uint32_t, uint32_t>>{{0, 9}, {0, 3}, {3, 6}}));
}

TEST_F(TextBatches, BufferMaximumBelowThreeKeepsTheBatchInMemory) {
  target.vertexBuffers = true;
  target.minVertices = 1;
  target.maxVertices = 2;
  PlyxTextBatchList list(context, 1.0f);
  PlyxTextBatch* batch = list.CreateTextBatch(font, 240, white, 3);
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->BufferCount(), 0u);
  EXPECT_EQ(host.CountOf(RecordingHost::kCreateVertexBuffer), 0u);
}

TEST_F(TextBatches, DeviceFontSizesScaleAndGlyphsAreRequestedOnce) {
  testsupport::SquareGlyphFonts services;
  ASSERT_EQ(PlyxLib::SetHostServices(&services), 0);
  testsupport::FontRecordFields fields;
  fields.id = 0;
  fields.family = "Arial";
  const std::vector<uint8_t> deviceBytes = testsupport::WriteFontRecord(fields);
  PlyxFontRecord device(&memory);
  PlyxBlockStream stream(deviceBytes.data(), deviceBytes.size());
  ASSERT_EQ(PlyxFontRecord::Read(&device, stream, nullptr), 0);
  {
    PlyxTextBatchList small(context, 0.04f);
    // 12 pixels x 0.04 rounds to 0: no batch.
    EXPECT_EQ(small.CreateTextBatch(&device, 240, white, 1), nullptr);
    EXPECT_EQ(small.Count(), 0u);
    PlyxTextBatchList list(context, 1.5f);
    PlyxTextBatch* batch = list.CreateTextBatch(&device, 240, white, 3);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->SizeTwips(), 360);
    batch->AddGlyphRun(65, 0, 0);
    batch->AddGlyphRun(65, 10, 0);
    batch->AddGlyphRun(1, 20, 0);  // the host cannot render it
    EXPECT_EQ(services.font.renders, 2);
    EXPECT_EQ(services.sizes, (std::vector<int32_t>{18}));
    ASSERT_EQ(batch->RunCount(), 1u);
    EXPECT_EQ(batch->RunAt(0).count, 2u);
  }
  // The batch's glyph went back to the cache when the batch went.
  EXPECT_EQ(services.font.releases, 1);
  EXPECT_EQ(PlyxLib::SetHostServices(nullptr), 0);
}

}  // namespace
