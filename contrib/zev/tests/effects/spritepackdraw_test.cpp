// A sprite pack's frame: the packet's two ranges over the ring (a wrap
// draws through range 1 with the material's bindings), an empty ring, the
// packet rebuilt only when its stamp is stale, retiring at the lifetime's
// edge, and the age handed to the draw instance.
#include <gtest/gtest.h>

#include <vector>

#include "../materials/materialprobe.h"
#include "core/base/rendercontext.h"
#include "device/drawrecords.h"
#include "effects/spritepack.h"
#include "materials/multimaterial.h"

namespace {

using zev::DrawPacket;
using zev::SpritePackInstance;
using zev::SpritePackManager;
using zev::SpritePackMaterial;
using zev::SpriteRecord;

struct StampScope {
  uint32_t saved = zev::GetDrawStamp();
  ~StampScope() { zev::SetDrawStamp(saved); }
};

class SpritePackDraw : public testing::Test {
 protected:
  void SetUp() override {
    entry = new MultiMaterial;
    ASSERT_TRUE(entry->AppendLayer(zevmattest::g_ProbeTemplate.Create()));
    entry->EnsurePrograms(zev::FrameOf(&context));
    material.lifetime = 10.0f;
    material.entry = entry;
    ASSERT_TRUE(instance.Create(&manager, 8));
    instance.SetMaterial(&material);
  }
  void TearDown() override {
    // The draw records let go of the material's programs before it goes.
    if (zev::DrawInstance* draw = instance.GetDrawInstance(0)) draw->Free();
    instance.SetExtraInstance(nullptr, 0);
    if (instance.pack->drawPacket) instance.pack->drawPacket->Free();
    instance.pack->drawPacket = nullptr;
    MultiMaterial::Release(entry);
  }
  // A ring of count sprites starting at slot start.
  void Ring(uint32_t start, uint32_t count) {
    zev::Zev_SpritePack& p = *instance.pack;
    p.head = start;
    p.count = count;
  }
  const zev::DrawRange& Range(uint32_t i) { return instance.pack->drawPacket->Ranges()[i]; }

  StampScope stamp;
  zev::RenderContext context;  // the pack's frame and its records' pools
  SpritePackManager manager{&context};
  SpritePackInstance instance;
  SpritePackMaterial material;
  MultiMaterial* entry = nullptr;
};

TEST_F(SpritePackDraw, RangesFollowTheRingAndItsWrap) {
  struct Case {
    uint32_t start, count;
    uint32_t first, firstTriangles, wrapTriangles;
  };
  const Case cases[] = {
      {6, 4, 36, 4, 4},  // slots 6, 7 then 0, 1
      {0, 0, 0, 0, 0},
      {2, 3, 12, 6, 0},
      {0, 8, 0, 16, 0},
      {7, 8, 42, 2, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
    const zev::SpriteRingRanges r = zev::RingRanges(c.start, c.count, 8);
    EXPECT_EQ(r.firstIndex, c.first);
    EXPECT_EQ(r.firstTriangles, c.firstTriangles);
    EXPECT_EQ(r.wrapTriangles, c.wrapTriangles);
    // The same through the pack's frame, built fresh and then updated in
    // place under the same stamp.
    for (bool rebuild : {true, false}) {
      if (rebuild) zev::AdvanceDrawStamp();
      Ring(c.start, c.count);
      instance.pack->PrepareDraw(&instance);
      ASSERT_NE(instance.pack->drawPacket, nullptr);
      ASSERT_EQ(instance.pack->drawPacket->mu8_RangeCount, 2);
      EXPECT_EQ(Range(0).mu32_First, c.first);
      EXPECT_EQ(Range(0).mu32_Count, c.firstTriangles);
      EXPECT_EQ(Range(1).mu32_First, 0u);
      EXPECT_EQ(Range(1).mu32_Count, c.wrapTriangles);
      EXPECT_GT(Range(0).mu8_BindingCount, 0);
      EXPECT_EQ(Range(1).mu8_BindingCount, c.wrapTriangles ? Range(0).mu8_BindingCount : 0);
      EXPECT_FLOAT_EQ(Range(0).mf_Sort, 1.0f);
    }
  }
}

TEST_F(SpritePackDraw, PacketAndStreamsAndTheAgeOfThePack) {
  zev::AdvanceDrawStamp();
  manager.time = 2.5;
  instance.pack->PrepareDraw(&instance);
  DrawPacket* packet = instance.pack->drawPacket;
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->mu8_StreamCount, 2);
  EXPECT_EQ(packet->Streams()[0].mu32_Stride, 84u);
  EXPECT_EQ(packet->Streams()[1].mu32_Stride, 4u);
  EXPECT_EQ(packet->mu32_VertexCount, 32u);
  EXPECT_GE(manager.spriteIndices.indexCount, 6u * SpritePackManager::kPackCapacity);
  EXPECT_EQ(manager.spriteIndices.indices[6], 4);  // second quad starts at vertex 4
  zev::DrawInstance* draw = instance.GetDrawInstance(0);
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->mp_Packet, packet);
  EXPECT_FLOAT_EQ(draw->mf_Point[0], 2.5f);
  EXPECT_EQ(draw->mf_Point[1], 0.0f);
  // Same stamp: the packet is kept, the instance too, the age moves on.
  manager.time = 3.0;
  instance.pack->PrepareDraw(&instance);
  EXPECT_EQ(instance.pack->drawPacket, packet);
  EXPECT_EQ(instance.GetDrawInstance(0), draw);
  EXPECT_FLOAT_EQ(draw->mf_Point[0], 3.0f);
}

TEST_F(SpritePackDraw, ASpriteAtExactlyItsLifetimeStaysForTheFrame) {
  // Ages in whole binary fractions so the difference is exact.
  SpriteRecord sprite{};
  sprite.words[7] = 10.0f;
  manager.time = 0.5;
  ASSERT_EQ(instance.AddSprites(&sprite, 1), 1u);
  manager.time = 10.5;  // age of the pack minus the sprite's = the lifetime
  zev::AdvanceDrawStamp();
  instance.pack->PrepareDraw(&instance);
  EXPECT_EQ(instance.pack->count, 1u);
  EXPECT_EQ(Range(0).mu32_Count, 2u);
  manager.time = 10.5078125;
  instance.pack->PrepareDraw(&instance);
  EXPECT_EQ(instance.pack->count, 0u);
  EXPECT_EQ(Range(0).mu32_Count, 0u);
  EXPECT_EQ(Range(1).mu8_BindingCount, 0);
}

}  // namespace
