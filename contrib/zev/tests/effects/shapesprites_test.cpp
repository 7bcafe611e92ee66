// The shape-sprite generator: its stored layers and shape in every
// version, parameter requests, and the spawn over the camera zones with the
// engine's shared random source (rates, the frame-time cap, the inner
// radius, the atlas, batches into the sprite packs), and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "kernel/container/deferredcall.h"
#include "kernel/math/tables.h"
#include "shapespritesupport.h"

namespace {

using fxtest::StoredSpriteLayer;
using fxtest::WriteShapeSprites;
using zev::ShapeSpriteCamera;
using zev::SpriteEmitterParams;
using zev::Zev_ShapeSpriteGen;
using shapespritetest::Gen;
using shapespritetest::LoadInto;
using shapespritetest::ShapeSpriteSpawn;

TEST(ShapeSprites, EveryVersionInBothByteOrders) {
  const std::vector<StoredSpriteLayer> layers(2);
  const std::vector<fxtest::StoredSubShape> shape = {fxtest::FlatSquare(4.0f), fxtest::FlatSquare(2.0f)};
  for (uint32_t V = 0; V <= 7; ++V) {
    for (bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << V << (big ? " big-endian" : ""));
      restest::FakePreloader preloader;
      Gen g;
      const auto [ok, atEnd] = LoadInto(*g.g, WriteShapeSprites(V, layers, shape, big), big);
      ASSERT_TRUE(ok);
      EXPECT_TRUE(atEnd);
      ASSERT_EQ(g->GetLayerCount(), V >= 4 ? 2u : 1u);
      const SpriteEmitterParams& l = *g->GetLayer(0);
      EXPECT_EQ(l.materialIndex, 2);
      EXPECT_EQ(l.density, V >= 1 ? 3.0f : 1.0f);
      EXPECT_EQ(l.currentDensity, l.density);
      EXPECT_EQ(l.outerRadius, 12.0f);
      EXPECT_EQ(l.distanceAhead, V >= 3 ? 4.0f : 0.0f);
      EXPECT_EQ(l.m_initSpeedMax.z, V >= 2 ? 2.0f : 0.0f);
      EXPECT_EQ(l.m_scaleMax[1], V >= 2 ? 4.0f : 1.0f);
      EXPECT_EQ(l.color.mu32_Value, V >= 2 ? 0x80FF0000u : 0xFFFFFFFFu);
      EXPECT_EQ(l.innerRadius, V >= 5 ? 2.0f : 0.0f);
      EXPECT_EQ(l.extraValue, V >= 7 ? 0x1234u : 0u);
      // Before version 6 a layer is enabled by default.
      const uint32_t storedFlags = V >= 2 ? 0x14u : 24u;
      EXPECT_EQ(l.flags, V < 6 ? (storedFlags | 0x8u) : storedFlags);
      ASSERT_EQ(g->shape.count, V >= 1 ? 2u : 0u);
      if (V >= 1) {
        EXPECT_EQ(g->shape.subShapes[0].count, 2u);
        EXPECT_EQ(g->shape.subShapes[0].triangles[1].corners[2].y, 4.0f);
        EXPECT_EQ(g->shape.subShapes[0].totalWeight, 2.0f);
        EXPECT_EQ(g->shape.subShapes[1].boxMax.x, 2.0f);
        EXPECT_EQ(g->shape.boxMax.y, 4.0f);
      }
    }
  }
}

TEST(ShapeSprites, CutScrambledOrOverCountedDataIsRefused) {
  const std::vector<StoredSpriteLayer> layers(2);
  const std::vector<uint8_t> whole = WriteShapeSprites(7, layers, {fxtest::FlatSquare(4.0f)});
  for (uint32_t cut = 0; cut + 32 < whole.size(); ++cut) {
    std::vector<uint8_t> file(whole.begin(), whole.begin() + 32 + cut);
    std::memcpy(&file[4], &cut, 4);
    Gen g;
    EXPECT_FALSE(LoadInto(*g.g, file, false).first) << "cut at " << cut;
  }
  // Counts beyond the data: layers, sub-shapes, triangles. A huge
  // allocation would stop the sanitizer build.
  const size_t layerCountAt = 32 + 8, subShapeCountAt = whole.size() - 24 - (4 + 2 * 44 + 28) - 4;
  const size_t triangleCountAt = subShapeCountAt + 4;
  for (size_t at : {layerCountAt, subShapeCountAt, triangleCountAt}) {
    for (uint32_t count : {0xFFFFFFFFu, 0x40000000u}) {
      std::vector<uint8_t> file = whole;
      std::memcpy(&file[at], &count, 4);
      Gen g;
      EXPECT_FALSE(LoadInto(*g.g, file, false).first) << "offset " << at << " count " << count;
    }
  }
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> file = whole;
    for (int k = 0; k < 4; ++k) file[32 + random() % (file.size() - 32)] = static_cast<uint8_t>(random());
    Gen g;
    LoadInto(*g.g, file, round & 1);
    EXPECT_LE(g->shape.count, 1u + 0xFFu);
  }
}

TEST(ShapeSprites, ParameterRequests) {
  Gen g;
  ASSERT_TRUE(g->SetLayerCount(2));
  const uint32_t layer1 = 1u << 24;
  float f = 2.0f;
  EXPECT_EQ(g->Parameter(layer1 | 4, 1, &f), 1u);
  f = 0.25f;
  EXPECT_EQ(g->Parameter(layer1 | 5, 1, &f), 1u);
  EXPECT_EQ(g->GetCurrentDensity(1), 0.5f);
  EXPECT_EQ(g->Parameter(layer1 | 5, 2, &f), 0u) << "set only";
  uint32_t on = 0;
  EXPECT_EQ(g->Parameter(layer1 | 26, 1, &on), 1u);
  EXPECT_EQ(g->IsLayerEnabled(1), 0u);
  EXPECT_EQ(g->IsLayerEnabled(0), 1u);
  on = 1;
  EXPECT_EQ(g->Parameter(layer1 | 11, 1, &on), 1u);
  EXPECT_EQ(g->GetLayer(1)->flags & 1, 1u);
  uint32_t got = 7;
  EXPECT_EQ(g->Parameter(layer1 | 12, 2, &got), 1u);
  EXPECT_EQ(got, 0u);
  float offset[3] = {1, 2, 3};
  EXPECT_EQ(g->Parameter(7, 1, offset), 1u);
  EXPECT_EQ(g->GetLayer(0)->m_positionOffsetMin.z, 3.0f);
  EXPECT_EQ(g->Parameter((2u << 24) | 4, 1, &f), 0u) << "no layer 2";
  EXPECT_EQ(g->Parameter(99, 1, &f), 0u);
  uint32_t n = 3;
  EXPECT_EQ(g->Parameter(23, 1, &n), 1u);
  EXPECT_EQ(g->GetLayerCount(), 3u);
  EXPECT_EQ(g->GetDensity(2), 1.0f);
  EXPECT_EQ(g->GetDensity(5), 0.0f);
  // Reset brings back the stored density and the default enabled state.
  g->Reset();
  EXPECT_EQ(g->GetCurrentDensity(1), 2.0f);
  EXPECT_EQ(g->IsLayerEnabled(1), 1u);
  // Commands queued for the render thread land through Execute.
  struct {
    DeferredCall header;
    float value;
  } command{{g.g, (1u << 24) | 3, 1, sizeof(DeferredCall), sizeof(command)}, 0.125f};
  EXPECT_EQ(g->Execute(&command.header), 1u);
  EXPECT_EQ(g->GetCurrentDensity(1), 0.125f);
  EXPECT_FALSE(g->PostEnabled(1, false)) << "no renderer";
  // The attached object is kept only when its type word is 1.
  uint32_t objectOfType2[2] = {2, 0}, objectOfType1[2] = {1, 0};
  void* p = objectOfType2;
  g->Parameter(2, 1, &p);
  EXPECT_EQ(g->attached, nullptr);
  p = objectOfType1;
  g->Parameter(2, 1, &p);
  EXPECT_EQ(g->attached, objectOfType1);
}

TEST_F(ShapeSpriteSpawn, RatesAndTheFrameTimeCap) {
  zev::SpriteEmitterParams& l = *g->GetLayer(0);
  // Weight 2 x density 100 x 0.05 = 10 per frame, whole.
  l.currentDensity = 100.0f;
  EXPECT_EQ(Run(1, 0.05f, above), 10u);
  EXPECT_EQ(l.spawnRate, 200u);
  EXPECT_EQ(Run(1, 0.1f, above), 10u) << "dt 0.1 counts as 0.05";
  // Density 0: nothing, rate 0.
  l.currentDensity = 0.0f;
  EXPECT_EQ(Run(1, 0.05f, above), 0u);
  EXPECT_EQ(l.spawnRate, 0u);
  // 0.4 per frame: a sprite in about 40 % of frames.
  l.currentDensity = 4.0f;
  const uint64_t spawned = Run(1000, 0.05f, above);
  EXPECT_GT(spawned, 340u);
  EXPECT_LT(spawned, 460u);
  // At most 1000 a frame.
  l.currentDensity = 1e6f;
  EXPECT_EQ(Run(1, 0.05f, above), 1000u);
  // Disabled or without a GPU sprite material: nothing.
  l.flags = 0;
  EXPECT_EQ(Run(1, 0.05f, above), 0u);
}

TEST_F(ShapeSpriteSpawn, TheInnerRadiusKeepsSpritesOffTheCamera) {
  zev::SpriteEmitterParams& l = *g->GetLayer(0);
  l.currentDensity = 1000.0f;
  l.innerRadius = 2.0f;
  l.outerRadius = 6.0f;
  const mth::Vector3 A[1] = {{5, 5, 0}}, B[1] = {{5, 5, 0}};
  std::vector<mth::Vector3> out(1000);
  const uint32_t n = g->SpawnPoints(l.currentDensity, l.outerRadius, l.innerRadius, 0.05f, A, B, 1, out.data());
  ASSERT_GT(n, 20u);
  for (uint32_t i = 0; i < n; ++i) {
    const float d = (out[i] - A[0]).Length();
    EXPECT_GE(d, 2.0f);
    EXPECT_LT(d, 6.0f);
  }
  // Outside every zone's reach: nothing is drawn at all.
  const mth::Vector3 far[1] = {{500, 500, 0}};
  const uint32_t index = mth::GetRandomIndex(), state = mth::FastRandom::GetState();
  EXPECT_EQ(g->SpawnPoints(1000.0f, 6.0f, 0.0f, 0.05f, far, far, 1, out.data()), 0u);
  EXPECT_EQ(mth::FastRandom::GetState(), state);
  EXPECT_EQ(mth::GetRandomIndex(), index);
}

TEST_F(ShapeSpriteSpawn, RecordsAtlasAndBatches) {
  zev::SpriteEmitterParams& l = *g->GetLayer(0);
  l.currentDensity = 2500.0f;  // 250 sprites: batches of 100, 100, 50
  const uint32_t batchesBefore = g->batches;
  EXPECT_EQ(Run(1, 0.05f, above), 250u);
  EXPECT_EQ(g->batches - batchesBefore, 3u);
  ASSERT_EQ(packs.GetGroupCount(), 1u);
  const zev::SpritePackManager::Group* group = packs.GetGroup(0);
  ASSERT_GE(group->count, 1u);
  EXPECT_EQ(group->material, &l.pack);
  EXPECT_EQ(l.pack.entry, g->materials->entries[0]);
  // The records: positions on the square moved by the layer's offsets of
  // -1 to 1 in x and y, colour with the faded alpha, the world matrix's
  // axes, signs of +1 without the sign flags.
  for (uint32_t i = 0; i < g->batchCount; ++i) {
    const zev::ShapeSpriteRecord& r = g->batch[i];
    EXPECT_GE(r.position[0], -1.0f);
    EXPECT_LE(r.position[0], 11.0f);
    EXPECT_EQ(r.position[2], 0.0f);
    EXPECT_EQ(r.color & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(r.signs[0], 1);
    EXPECT_EQ(r.axis1[0], 1.0f);
    EXPECT_EQ(r.axis2[1], 1.0f);
  }
  // The atlas: a 1 x 1 grid (or none) gives column and row 0, a 4 x 2 one
  // spreads them.
  auto Cells = [&](uint32_t flags, int32_t columns, int32_t rows) {
    sprite->m_Flags = flags;
    sprite->m_SubSpriteColumns = columns;
    sprite->m_SubSpriteRows = rows;
    l.currentDensity = 1000.0f;  // 100 sprites
    Run(1, 0.05f, above);
    uint32_t maxColumn = 0, maxRow = 0;
    for (uint32_t i = 0; i < g->batchCount; ++i) {
      maxColumn = std::max<uint32_t>(maxColumn, g->batch[i].column);
      maxRow = std::max<uint32_t>(maxRow, g->batch[i].row);
    }
    return std::pair<uint32_t, uint32_t>(maxColumn, maxRow);
  };
  EXPECT_EQ(Cells(GpuSprite::kFlagSubSprites, 1, 1), (std::pair<uint32_t, uint32_t>(0, 0)));
  EXPECT_EQ(Cells(0, 4, 2), (std::pair<uint32_t, uint32_t>(0, 0)));
  EXPECT_EQ(Cells(GpuSprite::kFlagSubSprites, 4, 2), (std::pair<uint32_t, uint32_t>(3, 1)));
  // Layers that move or go take their pack groups with them.
  ASSERT_TRUE(g->SetLayerCount(2));
  EXPECT_EQ(packs.GetGroupCount(), 0u);
}

}  // namespace
