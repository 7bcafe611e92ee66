/*
 * Exercises the ring of sprites in a pack, from box growth and expiry up to the manager that sorts
 * emitted batches into packs by material, distance and frame stamp. Records made by SpriteAt and
 * Batch go in through AddSprites or Emit, and the results are read from the public fields of the
 * instance, its pack and the groups. The clock is moved by hand, through the manager's time or
 * Advance, so each expected birth time and age is exact. The last test needs a device, because it
 * locks the vertex buffer and reads the vertices back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/frame/visualmanager.h"
#include "../device/support.h"
#include "device/gfxbuffers.h"
#include "effects/spritepack.h"

namespace {

using mth::Vector3;
using zev::SpritePackInstance;
using zev::SpritePackManager;
using zev::SpriteRecord;

// Words 0 to 2 carry the position and word 7 the lifetime in seconds. The value in tail[6] is a
// marker that the vertex test looks for; the remaining fields stay zero.
SpriteRecord SpriteAt(const Vector3& at, float life = 2.0f) {
  SpriteRecord s{};
  s.words[0] = at.x;
  s.words[1] = at.y;
  s.words[2] = at.z;
  s.words[7] = life;
  s.tail[6] = 0xABCDu;
  return s;
}

std::vector<SpriteRecord> Batch(uint32_t n, const Vector3& at) { return std::vector<SpriteRecord>(n, SpriteAt(at)); }

TEST(SpritePack, ClassAndDefaults) {
  zev::Zev_VisualManager visuals;
  VisualClass* cls = visuals.FindVisualClass("Zev_SpritePack");
  ASSERT_NE(cls, nullptr);
  EXPECT_STREQ(cls->GetDisplayName(), "Sprite pack visual");
  Visual* made = cls->Create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->kind, Visual::kKindSpritePack);
  EXPECT_EQ(made->GetMaterialFlags(nullptr, nullptr), 0u) << "no material";
  made->UpdateVertexFormat();
  EXPECT_EQ(made->vertexFormat, 132233u);
  made->Release();
}

TEST(SpritePack, TheBoxGrowsWithSlackOneSidePerAxis) {
  SpritePackManager manager;
  SpritePackInstance instance;
  ASSERT_TRUE(instance.Create(&manager, 8));
  instance.SetMaterial(nullptr);
  // With no material the radius is 1, so a sprite at (0, -5, 0) puts the lower corner of the box
  // at (-1, -6, -1).
  EXPECT_EQ(instance.spriteRadius, 1.0f);
  const SpriteRecord first = SpriteAt({0, -5, 0});
  ASSERT_EQ(instance.AddSprites(&first, 1), 1u);
  EXPECT_EQ(instance.boxMin, (Vector3{-1, -6, -1}));
  // The box now spans -6 to 4.5 in y, a height of 10.5. A sprite at y 4 reaches 5, so the top
  // moves to 5 plus a tenth of the old height, 6.05.
  instance.boxMax.y = 4.5f;
  const SpriteRecord high = SpriteAt({0, 4, 0}), low = SpriteAt({0, 3, 0});
  instance.AddSprites(&high, 1);
  EXPECT_FLOAT_EQ(instance.boxMax.y, 5.0f + 0.1f * 10.5f);
  EXPECT_EQ(instance.boxMin.y, -6.0f);
  EXPECT_EQ(instance.boxMax.x, 1.0f) << "no growth where the sprite fits";
  const Vector3 before = instance.boxMax;
  // This one reaches only y 4, below the 6.05 already there, so nothing moves.
  instance.AddSprites(&low, 1);
  EXPECT_EQ(instance.boxMax, before);
  // Below min and above max at once: only min moves.
  SpritePackManager big;
  zev::SpritePackMaterial wide;
  wide.spriteRadius = 50.0f;
  SpritePackInstance other;
  ASSERT_TRUE(other.Create(&big, 8));
  other.SetMaterial(&wide);
  other.AddSprites(&first, 1);
  other.boxMin.y = -10.0f;
  other.boxMax.y = 10.0f;
  const SpriteRecord centre = SpriteAt({0, 0, 0});
  // The sprite spans -50 to 50 against a box of -10 to 10. The lower side goes to -50 minus a
  // tenth of 20, which is -52.
  other.AddSprites(&centre, 1);
  EXPECT_FLOAT_EQ(other.boxMin.y, -52.0f);
  EXPECT_EQ(other.boxMax.y, 10.0f);
}

TEST(SpritePack, TheRingWrapsTakesNoMoreThanItsRoomAndExpires) {
  SpritePackManager manager;
  SpritePackInstance instance;
  ASSERT_TRUE(instance.Create(&manager, 8));
  instance.SetMaterial(nullptr);
  zev::Zev_SpritePack& p = *instance.pack;
  const std::vector<SpriteRecord> ten = Batch(10, {0, 0, 0});
  EXPECT_EQ(instance.AddSprites(ten.data(), 10), 8u) << "8 slots take 8 sprites";
  EXPECT_EQ(p.count, 8u);
  EXPECT_EQ(instance.AddSprites(ten.data(), 1), 0u) << "full";
  // Wrapping: three sprites from slot 5, born at 0, 0.5 and 1.
  p.head = 5;
  p.count = 0;
  for (int i = 0; i < 3; ++i) {
    manager.time = 0.5 * i;
    instance.AddSprites(ten.data(), 1);
  }
  EXPECT_EQ(p.birthTimes[7], 1.0f);
  EXPECT_EQ(p.birthTimes[5], 0.0f);
  // ExpireOld returns how many sprites are left, not how many it dropped: slots 5 and 6 go, slot 7
  // stays.
  EXPECT_EQ(p.ExpireOld(1.6f), 1u) << "ages 1.6 and 1.1 are past the 1 s lifetime";
  EXPECT_EQ(p.head, 7u);
  EXPECT_EQ(p.ExpireOld(10.0f), 0u);
  EXPECT_EQ(p.head, 0u) << "just past the last dropped sprite";
  EXPECT_EQ(p.ExpireOld(20.0f), 0u);
  EXPECT_EQ(p.head, 0u);
  p.head = 6;
  // The ring is empty and the time is still 1, so slot 1 can hold 1.0 only if the batch went on
  // past slot 7.
  instance.AddSprites(ten.data(), 4);
  EXPECT_EQ(p.birthTimes[1], 1.0f) << "slots 6, 7, 0 and 1";
}

TEST(SpritePack, ManagerGroupsSpillsAndReusesPacks) {
  SpritePackManager manager;
  zev::SpritePackMaterial fire, smoke;
  fire.lifetime = smoke.lifetime = 1.0f;
  // A batch larger than a pack spills into a second one placed at the
  // first sprite it took.
  std::vector<SpriteRecord> batch = Batch(1500, {0, 0, 0});
  for (uint32_t i = 1000; i < 1500; ++i) batch[i] = SpriteAt({3, 0, 0});
  // The first pack takes 1000 sprites and the second the other 500, which is also the number
  // returned.
  EXPECT_EQ(manager.Emit(batch.data(), 1500, &fire, 1), 500u);
  ASSERT_EQ(manager.GetGroupCount(), 1u);
  SpritePackManager::Group* group = manager.GetGroup(0);
  ASSERT_EQ(group->count, 2u);
  EXPECT_EQ(group->packs[0]->pack->count, 1000u);
  EXPECT_EQ(group->packs[1]->centre, (Vector3{3, 0, 0}));
  EXPECT_EQ(manager.Emit(batch.data(), 0, &fire, 1), 0u);
  // Distance from every centre decides: 25 or more starts a pack.
  const SpriteRecord near = SpriteAt({3, 24.9f, 0}), far = SpriteAt({3, 25.0f, 0});
  // The first pack is full, and the second has its centre 24.9 away, just inside the limit.
  manager.Emit(&near, 1, &fire, 1);
  EXPECT_EQ(group->count, 2u);
  EXPECT_EQ(group->packs[1]->pack->count, 501u);
  manager.Emit(&far, 1, &fire, 1);
  EXPECT_EQ(group->count, 3u);
  // Another frame stamp never fills these packs, however close.
  manager.Emit(&near, 1, &fire, 2);
  // The third pack's centre is only 0.1 away, so the stamp alone accounts for the fourth pack.
  EXPECT_EQ(group->count, 4u);
  EXPECT_EQ(group->packs[3]->frameStamp[0], 2u);
  // Once everything expired, a pack is reused for another material.
  SpritePackInstance* reused = group->packs[0];
  manager.Advance(5.0f);
  manager.Emit(&near, 1, &smoke, 3);
  ASSERT_EQ(manager.GetGroupCount(), 2u);
  EXPECT_EQ(manager.GetGroup(1)->packs[0], reused);
  // The reused pack has left its old group, which drops from four packs to three.
  EXPECT_EQ(group->count, 3u);
  EXPECT_EQ(reused->pack->count, 1u);
  EXPECT_EQ(reused->pack->timeBase, 5.0);
  // A pack older than 256 s takes no sprites even with room left.
  manager.Advance(300.0f);
  // The long lifetime rules out expiry, so with one sprite in the pack only its age can make it
  // full.
  reused->pack->lifetime = 1000.0f;
  EXPECT_TRUE(reused->pack->IsFull());
  manager.DropMaterial(&fire);
  EXPECT_EQ(manager.GetGroupCount(), 1u);
  EXPECT_EQ(manager.GetGroup(0)->material, &smoke);
  manager.Clear();
  EXPECT_EQ(manager.GetGroupCount(), 0u);
}

class SpritePackVertices : public zevtest::DeviceFixture {};

TEST_F(SpritePackVertices, EachSpriteIsWrittenFourTimesWithItsBirthTime) {
  SpritePackManager manager(m_device);
  {
    SpritePackInstance instance;
    ASSERT_TRUE(instance.Create(&manager, 4));
    instance.SetMaterial(nullptr);
    manager.time = 0.25;
    const SpriteRecord s = SpriteAt({1, 2, 3}, 4.0f);
    instance.AddSprites(&s, 1);
    void* data = nullptr;
    ASSERT_TRUE(instance.pack->vertexBuffer->Lock(&data, 0, 4 * 84, 0));
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (int k = 0; k < 4; ++k) {
      SpriteRecord v;
      std::memcpy(&v, bytes + 84 * k, 84);
      EXPECT_EQ(v.words[2], 3.0f) << k;
      EXPECT_EQ(v.words[7], 0.25f) << "the reciprocal of the lifetime";
      float born;
      std::memcpy(&born, bytes + 84 * k + 68, 4);
      EXPECT_EQ(born, 0.25f);
      EXPECT_EQ(v.tail[6], 0xABCDu) << "the rest passes through";
    }
    instance.pack->vertexBuffer->Unlock();
  }
}

}  // namespace
