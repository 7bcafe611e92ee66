#pragma once
// The shape-sprite generator under test: a generator loaded from stored
// data, and a spawn fixture over a flat square with one GPU-sprite layer
// emitting into a pack manager, the random source reset.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "effects/shapesprites.h"
#include "kernel/big/fileheader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "materials/gpusprite.h"
#include "materials/materiallist.h"
#include "materials/multimaterial.h"
#include "testsupport/fx/shapespritewriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/zev/particlemodelbuilder.h"

namespace shapespritetest {

using fxtest::StoredSpriteLayer;
using fxtest::WriteShapeSprites;
using zev::ShapeSpriteCamera;
using zev::Zev_ShapeSpriteGen;

struct Gen {
  Zev_ShapeSpriteGen* g = static_cast<Zev_ShapeSpriteGen*>(zev::ShapeSpriteGenClass::s_Class.Create());
  ~Gen() { g->Release(); }
  Zev_ShapeSpriteGen* operator->() { return g; }
};

// Loads the payload through the generator; whether it was accepted, and
// whether the stream ended at the payload's end.
inline std::pair<bool, bool> LoadInto(Zev_ShapeSpriteGen& g, std::vector<uint8_t> file, bool swap) {
  MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  StreamReader reader(&stream, swap);
  big::FileHeader header(true);
  if (!header.Read(reader)) return {false, false};
  const bool ok = g.LoadData(reader);
  return {ok, stream.Tell() == big::FileHeader::kSize + header.GetPayloadSize()};
}

// A generator over a flat square with one enabled layer whose material is a
// GPU sprite, emitting into a pack manager; the random source reset.
class ShapeSpriteSpawn : public testing::Test {
 protected:
  void SetUp() override {
    restest::EnsureTables();
    auto* list = new MaterialList;
    ASSERT_TRUE(list->Resize(1));
    sprite = static_cast<GpuSprite*>(g_GpuSpriteTemplate.Create());
    ASSERT_TRUE(list->entries[0]->AppendLayer(sprite));
    g->materials = list;
    std::vector<StoredSpriteLayer> layers(1);
    layers[0].material = 0;
    layers[0].innerRadius = 0.0f;
    layers[0].distanceAhead = 0.0f;
    layers[0].outerRadius = 1000.0f;
    layers[0].flags = 0x10;
    ASSERT_TRUE(LoadInto(*g.g, WriteShapeSprites(7, layers, {fxtest::FlatSquare(10.0f)}), false).first);
    g->packs = &packs;
  }
  // Sprites handed out over frames of dt.
  uint64_t Run(uint32_t frames, float dt, const ShapeSpriteCamera& camera) {
    const uint64_t before = g->emitted;
    for (uint32_t i = 0; i < frames; ++i) g->Spawn(mth::Matrix44::Identity(), &camera, 1, dt, 1);
    return g->emitted - before;
  }

  testsupport::ScopedRandom random;
  zev::SpritePackManager packs;
  Gen g;
  GpuSprite* sprite = nullptr;
  const ShapeSpriteCamera above{{5, 5, 1}, {0, 0, -1}};
};

}  // namespace shapespritetest
