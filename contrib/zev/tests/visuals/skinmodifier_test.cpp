// The skin vertex modifier: stored skins of every version in both byte
// orders (cut and damaged ones refused without reading past the end), the
// format, palette kind and defines it selects, the bone map's lookup, the
// bone palette inline and on a palette job, and the skin kind reaching the
// kind table through the skinning service.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../core/coresupport.h"
#include "core/base/palettestore.h"
#include "core/frame/renderer.h"
#include "core/base/shaderkeys.h"
#include "kernel/com/registry.h"
#include "kernel/job/jobscheduler.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/thread/threadwrapper.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "lighting/settingsreader.h"
#include "visuals/skinmodifier.h"
#include "visuals/skinningservice.h"
#include "testsupport/zev/geometrywriter.h"
#include "visuals/instancebonemap.h"
#include "visuals/visualinstance.h"
#include "visuals/vertexmodifierkinds.h"

namespace {

namespace gt = geotest;
using zev::SkinModifier;

// Reads one skin through its registry object from exactly its bytes (a
// copy of that size, so a read past the end shows under the sanitizer).
struct SkinRead {
  // The deleter is a plain function pointer, so the pointer starts out null and a SkinRead can be
  // returned by value. It stays null when the load is refused.
  std::unique_ptr<SkinModifier, void (*)(SkinModifier*)> skin{nullptr, [](SkinModifier* s) { delete s; }};
  bool ok = false;
  uint32_t left = 0;
};

// The skin is used long after the byte copy, the stream and both readers are gone, so whatever
// Load returns must hold its own data and no pointer into them.
SkinRead ReadSkin(const std::vector<uint8_t>& bytes, bool swap) {
  std::vector<uint8_t> copy = bytes;
  MemoryStream stream(copy.data(), static_cast<uint32_t>(copy.size()));
  StreamReader reader(&stream, swap);
  SettingsReader in(reader);
  // This object only serves to call Load on. The skin that was read comes back as a separate heap
  // object, or null, and the result takes ownership of it.
  SkinModifier kindObject;
  SkinRead out;
  out.skin.reset(static_cast<SkinModifier*>(kindObject.Load(reader, in)));
  out.ok = in.Ok();
  // Taken after Load, so zero means the skin consumed its bytes to the last one.
  out.left = stream.GetRemaining();
  return out;
}

gt::Skin ThreeBoneSkin(uint32_t version) {
  gt::Skin s;
  s.version = version;
  // Each bone is its id followed by {point, weight} pairs, with 65535 standing for a weight of 1.0
  // and 32768 for about 0.5. The ids are stored as 0x30, 0x20, 0x10 and the loaded table runs the
  // other way, so stored bone i becomes entry 2 - i. The last bone has no influences, which covers
  // an empty list.
  s.bones = {{0x30, {{8, 65535}, {9, 32768}}, {}}, {0x20, {{4, 65535}}, {}}, {0x10, {}, {}}};
  return s;
}

TEST(SkinModifierLoad, EveryVersionInBothByteOrdersFillsTheTableFromItsLastEntry) {
  for (uint32_t version = 0; version <= 10; ++version)
    for (bool swap : {false, true}) {
      SCOPED_TRACE(testing::Message() << "version " << version << (swap ? " swapped" : ""));
      const gt::Skin spec = ThreeBoneSkin(version);
      SkinRead r = ReadSkin(gt::SkinBytes(spec, swap), swap);
      ASSERT_TRUE(r.ok);
      ASSERT_NE(r.skin, nullptr);
      EXPECT_EQ(r.left, 0u) << "bind blocks, influences and matrix tables all consumed";
      const uint32_t* bones = nullptr;
      ASSERT_EQ(r.skin->GetBoneTable(&bones), 3u);
      EXPECT_EQ(bones[0], 0x10u);
      EXPECT_EQ(bones[1], 0x20u);
      EXPECT_EQ(bones[2], 0x30u);
      // Versions 0 to 8 carry the old file flag; 9 and 10 do not.
      EXPECT_EQ((r.skin->mu32_Flags & SkinModifier::kFlagOldFile) != 0, version < 9);
      EXPECT_NE(r.skin->mu32_Flags & SkinModifier::kFlagAlways, 0u);
      // Points 8 and 9 bind to entry 2, point 4 to entry 1; version 1
      // stores no weights (weight 1).
      float w[4];
      uint32_t word = 0;
      // The second argument is the owner's point count, so with 12 the valid points are 0 to 11.
      // The low byte of the word is the table entry of the first influence.
      ASSERT_TRUE(r.skin->GetPointSkin(4, 12, w, &word));
      EXPECT_EQ(word & 0xFF, 1u);
      EXPECT_FLOAT_EQ(w[0] + w[1] + w[2] + w[3], 1.0f);
      ASSERT_TRUE(r.skin->GetPointSkin(9, 12, w, &word));
      EXPECT_EQ(word & 0xFF, 2u);
      EXPECT_FALSE(r.skin->GetPointSkin(0, 12, w, &word)) << "no influence";
      // Point 9 does have an influence, but with a count of 9 the last valid point is 8, so the
      // range check has to refuse it.
      EXPECT_FALSE(r.skin->GetPointSkin(9, 9, w, &word)) << "past the owner's points";
    }
}

TEST(SkinModifierLoad, IndexWidthAndBindBlocksFollowTheVersion) {
  // Version 8 reads 16-bit indices and skips no bind matrix: a bone id
  // above 16 bits cannot be stored, and its records are 64 bytes shorter
  // than version 7's.
  gt::Skin v7 = ThreeBoneSkin(7), v8 = ThreeBoneSkin(8), v9 = ThreeBoneSkin(9);
  // One bind matrix is 16 floats, 64 bytes, so three bones make a difference of 192 bytes.
  EXPECT_EQ(gt::SkinBytes(v7, false).size() - gt::SkinBytes(v8, false).size(), 3u * 64);
  // The id needs all 32 bits and has four different bytes, so both a 16-bit read and a missed byte
  // swap would change it. It is set on the first stored bone and therefore comes back in the last
  // entry.
  v9.bones[0].id = 0x12345678u;
  SkinRead r = ReadSkin(gt::SkinBytes(v9, true), true);
  ASSERT_NE(r.skin, nullptr);
  const uint32_t* bones = nullptr;
  r.skin->GetBoneTable(&bones);
  EXPECT_EQ(bones[2], 0x12345678u) << "version 9 reads 32-bit indices";
}

TEST(SkinModifierLoad, InfluencesFormatAndPaletteKind) {
  // Stored counts from 1 to 4 are kept, while 0 and anything above 4 load as 4, the number of
  // weights GetPointSkin fills.
  const struct {
    uint8_t stored;
    uint8_t loaded;
  } influences[] = {{0, 4}, {7, 4}, {1, 1}, {3, 3}, {4, 4}};
  for (const auto& c : influences) {
    gt::Skin s = ThreeBoneSkin(9);
    s.maxInfluences = c.stored;
    SkinRead r = ReadSkin(gt::SkinBytes(s, false), false);
    ASSERT_NE(r.skin, nullptr);
    EXPECT_EQ(r.skin->mu8_MaxInfluences, c.loaded) << int{c.stored};
  }
  // The wide format with kind 6 needs version 9 and neither flag 1 nor flag 0x10. Flag 2 changes
  // nothing, and version 8 gets format 64 with kind 2 even with no flags set.
  const struct {
    uint32_t version, flags, format, kind;
  } formats[] = {
      {9, 0, 0x40000000u, 6}, {9, 2, 0x40000000u, 6}, {9, 0x10, 64, 2}, {8, 0, 64, 2}, {9, 1, 64, 2},
  };
  for (const auto& c : formats) {
    gt::Skin s = ThreeBoneSkin(c.version);
    s.flags = c.flags;
    SkinRead r = ReadSkin(gt::SkinBytes(s, false), false);
    ASSERT_NE(r.skin, nullptr);
    EXPECT_EQ(r.skin->GetVertexFormatBits(), c.format) << c.version << " " << c.flags;
    EXPECT_EQ(r.skin->GetPaletteKind(), c.kind);
    EXPECT_EQ(r.skin->GetDefineFlags(), c.kind) << "kind 6: USE_GEOM1 and USE_GEOM2, kind 2: USE_GEOM1";
    // Flag 1 in the stored skin is what disables the modifier, whatever the version.
    EXPECT_EQ(r.skin->IsEnabled(), (c.flags & 1) == 0);
  }
  // A point keeps its heaviest influences, as many as the skin allows.
  gt::Skin s = ThreeBoneSkin(9);
  s.maxInfluences = 1;
  // bones[1] is the middle one of three, so it is entry 1 in stored and in loaded order alike.
  s.bones[1].influences.push_back({9, 65535});  // point 9: 0.5 to entry 2, 1.0 to entry 1
  SkinRead r = ReadSkin(gt::SkinBytes(s, false), false);
  float w[4];
  uint32_t word = 0;
  ASSERT_TRUE(r.skin->GetPointSkin(9, 12, w, &word));
  // The whole word is compared: entry 1 in the low byte and zeros in the three bytes above it, so
  // the dropped influence to entry 2 leaves no trace.
  EXPECT_EQ(word, 1u);
  EXPECT_FLOAT_EQ(w[0], 1.0f);
}

TEST(SkinModifierLoad, CutAndDamagedSkinsAreRefusedWithinTheirBytes) {
  for (uint32_t version : {0u, 1u, 3u, 5u, 8u, 9u})
    for (bool swap : {false, true}) {
      const std::vector<uint8_t> whole = gt::SkinBytes(ThreeBoneSkin(version), swap);
      // Tries each length from empty to one byte short, so a cut falls inside every field, count
      // and table of the skin.
      for (size_t cut = 0; cut < whole.size(); ++cut) {
        SkinRead r = ReadSkin(std::vector<uint8_t>(whole.begin(), whole.begin() + cut), swap);
        EXPECT_EQ(r.skin, nullptr) << "version " << version << " cut at " << cut;
        EXPECT_FALSE(r.ok);
      }
    }
  // Counts far beyond the data are refused before anything is allocated.
  gt::Skin many = ThreeBoneSkin(9);
  // Only the declared count is raised; the bytes still hold three bones.
  many.declaredBones = 0xFFFF;
  EXPECT_EQ(ReadSkin(gt::SkinBytes(many, false), false).skin, nullptr);
  gt::Skin heavy = ThreeBoneSkin(2);
  heavy.bones[1].declaredInfluences = 0xFFFF;
  EXPECT_EQ(ReadSkin(gt::SkinBytes(heavy, false), false).skin, nullptr);
  gt::Skin table = ThreeBoneSkin(4);
  // 0x10000000 is 2^28, so multiplied by any matrix size that is a multiple of 16 bytes it gives a
  // multiple of 2^32. A byte count kept in 32 bits would wrap to 0 and look as if it fitted.
  table.matrixCount = 0x10000000u;
  EXPECT_EQ(ReadSkin(gt::SkinBytes(table, false), false).skin, nullptr);
}

TEST(SkinModifierLoad, ACloneOwnsItsOwnTables) {
  SkinRead r = ReadSkin(gt::SkinBytes(ThreeBoneSkin(9), false), false);
  ASSERT_NE(r.skin, nullptr);
  r.skin->mu32_Identifier = 77;
  // The clone is held by its base type and given back through Destroy, not by deleting the base
  // pointer.
  std::unique_ptr<VertexModifier, void (*)(VertexModifier*)> copy(r.skin->Clone(),
                                                                  [](VertexModifier* m) { m->Destroy(); });
  ASSERT_NE(copy, nullptr);
  auto* skin = static_cast<SkinModifier*>(copy.get());
  EXPECT_EQ(skin->mu32_Identifier, 77u);
  EXPECT_EQ(skin->mu32_Flags, r.skin->mu32_Flags);
  const uint32_t *a = nullptr, *b = nullptr;
  ASSERT_EQ(skin->GetBoneTable(&a), 3u);
  r.skin->GetBoneTable(&b);
  EXPECT_NE(a, b);
  // Twelve bytes are the three 32-bit ids: equal contents at different addresses.
  EXPECT_EQ(std::memcmp(a, b, 12), 0);
  // From here on b points into freed memory; only the copy may be asked.
  r.skin.reset();  // the copy keeps working without its source
  float w[4];
  uint32_t word = 0;
  EXPECT_TRUE(skin->GetPointSkin(8, 12, w, &word));
}

// ---- bone maps and palettes

mth::Matrix44 Affine(float angle, float tx, float ty, float tz) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  // A rotation about z for row vectors, with the angle in radians: (1, 0, 0) goes to (cos, sin,
  // 0). The translation therefore sits in row 3, not in column 3.
  m.m[0][0] = std::cos(angle), m.m[0][1] = std::sin(angle);
  m.m[1][0] = -std::sin(angle), m.m[1][1] = std::cos(angle);
  m.m[3][0] = tx, m.m[3][1] = ty, m.m[3][2] = tz;
  return m;
}

// The rows entry i should hold: (first x second) transposed, three rows.
void ExpectEntry(const float* entry, const mth::Matrix44& first, const mth::Matrix44& second, const char* what) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      // The sum is element [c][r] of the product, so row r of the entry is column r of the
      // product. The translation ends up in the fourth float of each row: entry[3] is element
      // [3][0], the x offset. The product's last column is not stored.
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += first.m[c][k] * second.m[k][r];
      EXPECT_NEAR(entry[4 * r + c], sum, 1e-5f) << what << " row " << r << " column " << c;
    }
}

void ExpectIdentity(const float* entry, const char* what) {
  const float rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // Compared exactly, without a tolerance, because the identity is expected as written constants
  // and not as the result of a product.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(entry[i], rows[i]) << what << " " << i;
}

TEST(InstanceBoneMapBuild, IdsFoundAtPositionJSelectByteJMinusOneAndTheFirstOrMissingOnes255) {
  SkinRead r = ReadSkin(gt::SkinBytes(ThreeBoneSkin(9), false), false);
  ASSERT_NE(r.skin, nullptr);
  InstanceBoneMap map;
  // 0x77 is not a bone of the skin, yet it still takes up a position, so the bones after it keep
  // their own indices into the matrices. The stored byte is the position less one because the
  // palette reads from the second matrix on; position 0 cannot be expressed that way and gets the
  // same 255 as a missing bone.
  const uint32_t ids[] = {0x10, 0x77, 0x30, 0x20};
  ASSERT_TRUE(map.Build(*r.skin, ids, 4));
  ASSERT_NE(map.mp_BoneLookup, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(map.mp_BoneLookup) % 16, 0u);
  EXPECT_EQ(map.mp_BoneLookup[0], 255u) << "0x10 at position 0";
  EXPECT_EQ(map.mp_BoneLookup[1], 2u) << "0x20 at position 3";
  EXPECT_EQ(map.mp_BoneLookup[2], 1u) << "0x30 at position 2";
  EXPECT_EQ(map.mu32_MatrixCount, 4u);
  EXPECT_EQ(map.mu32_Active, 0u) << "no matrices yet";
  const uint32_t none[] = {0x99};
  // Building again on the same map has to replace the earlier lookup entirely, so the 2 and the 1
  // from the first build may not survive.
  ASSERT_TRUE(map.Build(*r.skin, none, 1));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(map.mp_BoneLookup[i], 255u);
  mth::Matrix44 out;
  EXPECT_EQ(map.GetMatrix(0, &out), 0u) << "no matrices";
  // One matrix is enough because the map was last built over one id. Index 1 is then out of range
  // and must return 0.
  const mth::Matrix44 matrices[1] = {Affine(0.5f, 1, 2, 3)};
  map.SetMatrices(matrices, matrices);
  EXPECT_EQ(map.mu32_Active, 1u);
  EXPECT_EQ(map.GetMatrix(0, &out), 1u);
  EXPECT_EQ(out.m[3][1], 2.0f);
  EXPECT_EQ(map.GetMatrix(1, &out), 0u);
}

TEST(SkinPalette, EntriesAreTheTransposedProductsReadFromTheSecondMatrixOnAnd255IsTheIdentity) {
  // Matrix 0 of both arrays is a value no entry may use, so indexing by the lookup byte without
  // adding one would show up in the products.
  const mth::Matrix44 first[4] = {Affine(9, 9, 9, 9), Affine(0.3f, 1, 0, 0), Affine(-0.7f, 0, 2, 0),
                                  Affine(1.1f, 0, 0, 3)};
  const mth::Matrix44 second[4] = {Affine(9, 9, 9, 9), Affine(0.2f, 0, 1, 0), Affine(0.4f, 5, 0, 1),
                                   Affine(-0.9f, 2, 2, 2)};
  // Odd and even counts: entries go two at a time, the last one alone.
  const uint8_t lookup[16] = {2, 255, 0, 1, 2};
  for (uint32_t count : {1u, 4u, 5u}) {
    // One spare entry filled with -7 follows the palette. With a count of 5, floats 0 to 59 are
    // written and float 60 must still be -7.
    std::vector<float> palette(12 * count + 12, -7.0f);
    SkinModifier::ComputeBonePalette(count, palette.data(), first, lookup, second);
    for (uint32_t i = 0; i < count; ++i) {
      if (lookup[i] == 255) {
        ExpectIdentity(&palette[12 * i], "no bone");
      } else {
        ExpectEntry(&palette[12 * i], first[1 + lookup[i]], second[1 + lookup[i]], "entry");
      }
    }
    EXPECT_EQ(palette[12 * count], -7.0f) << "nothing past the entries";
  }
}

class SkinJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    mem::GetAllocator();
    // Set before the scheduler is created, so that the count is already in place when Create runs.
    OS_SetProcessorCount(8);
    m_Scheduler = JobScheduler::Create();
    ASSERT_NE(m_Scheduler, nullptr);
  }
  void TearDown() override {
    // A test that stops at a failed assertion can leave a palette job pending, so the store is
    // flushed while the scheduler still exists.
    m_Store.Flush();
    JobScheduler::Shutdown();
    OS_SetProcessorCount(m_SavedProcessors);
  }

  zev::PaletteStore m_Store;
  JobScheduler* m_Scheduler = nullptr;
  // Initialised when the fixture is constructed, before SetUp overrides the count, so it holds the
  // value TearDown has to restore.
  const uint32_t m_SavedProcessors = OS_GetProcessorCount();
};

TEST_F(SkinJobs, ThreeBonesAreComputedInlineAndFourGoToAPaletteJob) {
  for (uint32_t bones : {3u, 4u}) {
    gt::Skin spec;
    // No bone of the skin has id 0x1. It fills position 0, which a lookup cannot select, so that
    // every real bone is found.
    std::vector<uint32_t> ids = {0x1};
    for (uint32_t b = 0; b < bones; ++b) {
      spec.bones.push_back({0x100 + b, {}, {}});
      // The ids go in falling order, like the loaded table. For three bones they are 0x1, 0x102,
      // 0x101, 0x100, so entry 0 is 0x102 at position 1 and its lookup byte is 0. No entry is 255,
      // which the check at the end relies on.
      ids.push_back(0x100 + bones - 1 - b);
    }
    SkinRead r = ReadSkin(gt::SkinBytes(spec, false), false);
    ASSERT_NE(r.skin, nullptr);
    InstanceBoneMap map;
    ASSERT_TRUE(map.Build(*r.skin, ids.data(), static_cast<uint32_t>(ids.size())));
    std::vector<mth::Matrix44> pose, inverse;
    for (uint32_t i = 0; i <= bones; ++i) {
      pose.push_back(Affine(0.1f * static_cast<float>(i), 0, static_cast<float>(i), 0));
      inverse.push_back(Affine(0, 0, -static_cast<float>(i), 0.5f));
    }
    // The pose is handed over first, but the entry is the product inverse x pose, as the check
    // below has it.
    map.SetMatrices(pose.data(), inverse.data());
    m_Scheduler->OpenFrame();
    zev::PaletteRecord record;
    // The rows point into the store's own memory and are read below after End and Flush, so they
    // have to stay valid past both.
    float* rows = m_Store.Begin(&record, bones);
    ASSERT_NE(rows, nullptr);
    r.skin->ComputePalette(m_Store, map, rows, bones);
    m_Store.End();
    if (bones == 3) {
      EXPECT_EQ(r.skin->GetPendingJob(), nullptr) << "three bones inline";
      EXPECT_EQ(m_Store.GetPendingJobCount(), 0u);
    } else {
      EXPECT_NE(r.skin->GetPendingJob(), nullptr) << "four bones on a job";
      EXPECT_EQ(m_Store.GetPendingJobCount(), 1u) << "the store waits for it before the texture";
      m_Store.Flush();
    }
    // The rows may be read only once a job has finished writing them. In the inline case there is
    // no job and this must simply return.
    r.skin->SyncPendingJob();
    m_Scheduler->CloseFrame();
    for (uint32_t i = 0; i < bones; ++i) {
      const uint32_t object = 1 + map.mp_BoneLookup[i];
      ExpectEntry(rows + 12 * i, inverse[object], pose[object], bones == 3 ? "inline" : "job");
    }
  }
}

TEST(SkinPalette, AnInstanceWithoutAnActiveBoneMapGetsIdentityEntries) {
  zev::PaletteStore store;
  SkinRead r = ReadSkin(gt::SkinBytes(ThreeBoneSkin(9), false), false);
  ASSERT_NE(r.skin, nullptr);
  int fallback = 0;
  // The int only lends its address: with no instance there is no bone map to pass on, so the
  // pointer that came in must come back unchanged.
  EXPECT_EQ(r.skin->Prepare(&store, nullptr, &fallback, nullptr, 5), &fallback);
  const zev::PaletteRecord& record = r.skin->GetPaletteRecord();
  EXPECT_EQ(record.mu32_Bytes, 3u * 48);
  EXPECT_EQ(record.mu8_Kind, 6u);
  // The record holds the centre of the first texel, half a texel in, so scaling by the width and
  // cutting off the fraction gives its index: 0.5 becomes 0. The row works the same way.
  const auto first = static_cast<uint32_t>(record.mf_U * zev::PaletteStore::kWidth);
  const auto row = static_cast<uint32_t>(record.mf_V * zev::PaletteStore::kRows);
  for (uint32_t i = 0; i < 3; ++i) {
    float entry[12];
    // A texel is four floats, 16 bytes, and an entry is three of them, so entry i starts 3 * i
    // texels after the first.
    for (uint32_t t = 0; t < 3; ++t) std::memcpy(&entry[4 * t], store.GetTexel(first + 3 * i + t, row), 16);
    ExpectIdentity(entry, "identity");
  }
  // A map over a single object bone has no matrices to read: identity, no
  // job with an empty block.
  InstanceBoneMap map;
  // 0x10 is at position 0 and the other two bones are missing, so all three lookup bytes are 255.
  const uint32_t ids[] = {0x10};
  ASSERT_TRUE(map.Build(*r.skin, ids, 1));
  const mth::Matrix44 one[1] = {Affine(1, 1, 1, 1)};
  map.SetMatrices(one, one);
  // Filled with -1 so that an entry left unwritten cannot pass for the identity.
  std::vector<float> rows(36, -1.0f);
  r.skin->ComputePalette(store, map, rows.data(), 3);
  for (uint32_t i = 0; i < 3; ++i) ExpectIdentity(&rows[12 * i], "single bone");
}

// The skinned draw is set up on the renderer the modifier is handed: the
// palette goes into that renderer's store, and without one nothing is set
// up while the bone map still goes on to the next modifier.
class SkinOnRenderer : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
  }
};

TEST_F(SkinOnRenderer, AnUpdateSetsUpTheSkinnedDrawOnTheRendererHandedOver) {
  const zevcoretest::WithoutProcessRenderer cleared;
  SkinRead r = ReadSkin(gt::SkinBytes(ThreeBoneSkin(9), false), false);
  ASSERT_NE(r.skin, nullptr);
  InstanceBoneMap map;
  const uint32_t ids[] = {0x1, 0x10, 0x20, 0x30};
  ASSERT_TRUE(map.Build(*r.skin, ids, 4));
  const mth::Matrix44 pose[4] = {Affine(0, 0, 0, 0), Affine(0.1f, 1, 0, 0), Affine(0.2f, 0, 1, 0), Affine(0.3f, 0, 0, 1)};
  map.SetMatrices(pose, pose);
  VisualInstance instance;
  ASSERT_TRUE(instance.CopyBoneMap(map));
  int fallback = 0;
  // The instance has a bone map, so that map is returned and not the fallback, with or without a
  // renderer.
  EXPECT_EQ(r.skin->Update(&instance, &fallback, nullptr), instance.GetBoneMap());
  EXPECT_EQ(r.skin->GetPaletteRecord().mu32_Bytes, 0u) << "no renderer: no palette";
  EXPECT_EQ(r.skin->Update(&instance, &fallback, &m_Renderer->GetContext()), instance.GetBoneMap());
  const zev::PaletteRecord& record = r.skin->GetPaletteRecord();
  EXPECT_EQ(record.mu32_Bytes, 3u * 48) << "three bones in the handed renderer's store";
  EXPECT_EQ(record.mu8_Kind, r.skin->GetPaletteKind());
}

TEST(PaletteStoreRows, ARunThatDoesNotFitMovesToTheNextRowAndTheLastRowWrapsToRowZero) {
  zev::PaletteStore store;
  zev::PaletteRecord record;
  const uint32_t perRow = zev::PaletteStore::kEntriesPerRow;
  // Leaves exactly one free entry in row 0, so the next run of two cannot fit.
  ASSERT_NE(store.Begin(&record, perRow - 1), nullptr);
  EXPECT_EQ(store.GetRow(), 0u);
  ASSERT_NE(store.Reserve(&record, 2), nullptr);
  EXPECT_EQ(store.GetRow(), 1u) << "two entries do not fit the one left";
  EXPECT_FLOAT_EQ(record.mf_U, 0.5f / zev::PaletteStore::kWidth);
  EXPECT_FLOAT_EQ(record.mf_V, 1.5f / zev::PaletteStore::kRows);
  // Two entries of 48 bytes; the record now describes the new run alone.
  EXPECT_EQ(record.mu32_Bytes, 96u);
  EXPECT_EQ(store.Reserve(&record, perRow + 1), nullptr) << "longer than a row";
  // Row 1 already holds two entries, so the first full run has to move to row 2, and each one
  // after it fills a row of its own up to the last.
  for (uint32_t row = 2; row < zev::PaletteStore::kRows; ++row) {
    ASSERT_NE(store.Reserve(&record, perRow), nullptr);
  }
  EXPECT_EQ(store.GetRow(), zev::PaletteStore::kRows - 1);
  // The last row is full, so a single entry is enough to wrap. It gets the same memory as the
  // first run, so entries written before the wrap are overwritten by those after it.
  float* wrapped = store.Reserve(&record, 1);
  EXPECT_EQ(store.GetRow(), 0u);
  EXPECT_EQ(wrapped, store.GetTexel(0, 0)) << "row 0 again";
  store.End();
  EXPECT_EQ(zev::PaletteStore::GetKind(0x40000000u), 6u);
  EXPECT_EQ(zev::PaletteStore::GetKind(64), 2u);
}

TEST(SkinKind, TheKindTableTakesTheSkinKindFromTheSkinningLibrary) {
  using zev::VertexModifierKindTable;
  // The second round shows that Shutdown leaves nothing behind that would stop Init from
  // installing the skin kind again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(zev::g_SkinningServiceDescriptor.m_Instance, nullptr);
    ASSERT_TRUE(VertexModifierKindTable::Init());
    EXPECT_EQ(zev::g_SkinningServiceDescriptor.m_Instance, nullptr) << "nothing is left bound";
    VertexModifier* kind = VertexModifierKindTable::GetObject(2);
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->GetKind(), 2u);
    // The service handle is a temporary that ends with this statement, while the object it made is
    // used and destroyed afterwards.
    VertexModifier* second = zev::SkinningService().CreateSkinKind();
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(VertexModifierKindTable::InstallSkin(second)) << "one skin object";
    // A refused object still belongs to the caller, who has to destroy it.
    second->Destroy();
    // The table reads skins through it.
    std::vector<uint8_t> bytes = {2, 0, 0, 0};
    const std::vector<uint8_t> skin = gt::SkinBytes(ThreeBoneSkin(9), false);
    bytes.insert(bytes.end(), skin.begin(), skin.end());
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, false);
    SettingsReader in(reader);
    bool known = false;
    // The kind is read as an argument, so the stream already stands at the skin's first byte when
    // Load begins.
    VertexModifier* loaded = VertexModifierKindTable::Load(reader, in, in.U32("kind"), &known);
    EXPECT_TRUE(known);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetKind(), 2u);
    loaded->Destroy();
    VertexModifierKindTable::Shutdown();
  }
}

}  // namespace
