// UV modifiers: their transforms on points, once-per-frame advance, tile
// animation timing, stored forms and GPU parameter records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../bytewriter.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "materials/uvmodifier.h"

namespace {

constexpr float kTol = 1e-5f;

// Applies the modifier to a fresh transform and maps one point through it. The default frame 0 and
// zero dt suit modifiers that do not depend on time; timed ones must pass a new frame number
// whenever an advance is expected. The third element of both rows must stay 0 whatever the
// modifier does.
void ExpectMaps(UVModifier& m, float u, float v, float eu, float ev, int32_t frame = 0, float dt = 0.0f) {
  UVTransform uv;
  m.Apply(dt, frame, &uv);
  float ou, ov;
  uv.Apply(u, v, &ou, &ov);
  EXPECT_NEAR(ou, eu, kTol) << m.GetClassName();
  EXPECT_NEAR(ov, ev, kTol) << m.GetClassName();
  EXPECT_EQ(uv.row[0][2], 0.0f);
  EXPECT_EQ(uv.row[1][2], 0.0f);
}

TEST(UVModifier, TransformsOfEachKind) {
  UVModifierRotation rotation;
  rotation.angle = 90.0f;
  rotation.centerU = rotation.centerV = 0.5f;
  rotation.Refresh();
  // The point lies (0.5, 0) from the centre; a quarter turn makes that (0, 0.5), and adding the
  // centre back gives (0.5, 1).
  ExpectMaps(rotation, 1.0f, 0.5f, 0.5f, 1.0f);
  ExpectMaps(rotation, 0.5f, 0.5f, 0.5f, 0.5f);  // the centre stays

  // The sinus rotation does not add its centre back.
  UVModifierSinusRotation sinusRotation;
  // One second at a frequency of pi/2 gives sin(pi/2) = 1, so the angle is the full 90 degrees.
  // The offset (0.5, 0) from the default centre turns into (0, 0.5), which is the result as it
  // stands.
  sinusRotation.amplitude = 90.0f;
  sinusRotation.frequency = 1.5707964f;
  sinusRotation.Refresh();
  ExpectMaps(sinusRotation, 1.0f, 0.5f, 0.0f, 0.5f, 1, 1.0f);

  UVModifierScale scale;
  scale.scaleU = 2.0f;
  scale.scaleV = 0.5f;
  scale.centerU = scale.centerV = 0.5f;
  // Scaling works on the distance from the centre: 0.5 * 2 + 0.5 = 1.5 for u and 0.5 * 0.5 + 0.5 =
  // 0.75 for v.
  ExpectMaps(scale, 1.0f, 1.0f, 1.5f, 0.75f);

  UVModifierTranslation scroll;
  scroll.offsetU = 0.5f;
  scroll.offsetV = 3.0f;
  scroll.translateFlags = 1;  // U scrolls, V is a fixed offset
  scroll.Refresh();
  EXPECT_EQ(scroll.GetUpdateFlags(), UVModifier::kChangesWithTime);
  // U moves by 0.5 per second, so half a second gives 0.25, while V has its full 3 from the first
  // frame.
  ExpectMaps(scroll, 0.0f, 0.0f, 0.25f, 3.0f, 1, 0.5f);
  ExpectMaps(scroll, 0.0f, 0.0f, 0.25f, 3.0f, 1, 0.5f);  // same frame: no second advance
  ExpectMaps(scroll, 0.0f, 0.0f, 0.5f, 3.0f, 2, 0.5f);

  // Modifiers compose in list order onto one transform.
  UVTransform uv;
  UVModifierScale twice;
  twice.scaleU = twice.scaleV = 2.0f;
  UVModifierTranslation shift;
  shift.offsetU = 1.0f;
  shift.Refresh();
  // Scaling first gives u = 1 * 2 + 1 = 3; the other order would give (1 + 1) * 2 = 4, so the
  // check on u pins the order.
  twice.Apply(0, 0, &uv);
  shift.Apply(0, 0, &uv);
  float u, v;
  uv.Apply(1.0f, 1.0f, &u, &v);
  EXPECT_NEAR(u, 3.0f, kTol);
  EXPECT_NEAR(v, 2.0f, kTol);

  for (const char* name : {"Zev_UVModifier_Translation", "Zev_UVModifier_Scale", "Zev_UVModifier_Rotation",
                           "Zev_UVModifier_TileAnimation", "Zev_UVModifier_Sinus", "Zev_UVModifier_SinusRotation",
                           "Zev_UVModifier_SinusScale"}) {
    // Create and Clone both hand over an object the caller must delete, hence the unique_ptrs.
    std::unique_ptr<UVModifier> m(UVModifier::Create(name));
    ASSERT_NE(m, nullptr) << name;
    EXPECT_STREQ(m->GetClassName(), name);
    std::unique_ptr<UVModifier> copy(m->Clone());
    EXPECT_EQ(copy->kind, m->kind);
  }
  EXPECT_EQ(UVModifier::Create("Zev_UVModifier_TileAnimationFixedDT"), nullptr);
}

TEST(UVModifier, TileAnimationStepsOneTileEverySecondFrame) {
  UVModifierTileAnimation tiles;
  tiles.columns = 4;
  tiles.rows = 2;
  tiles.frameRate = 10.0f;
  tiles.Refresh();
  // (frame, tileU, tileV) after each 0.05 s frame.
  const struct {
    // At 10 tiles per second a 0.05 s frame is worth half a tile, so u gains 1/4 on every second
    // frame. V starts at 1 and drops by 1/2 once the four columns are used up.
    float u, v;
  } expected[] = {{0, 1},     {0.25f, 1}, {0.25f, 1}, {0.5f, 1},   {0.5f, 1},   {0.75f, 1},
                  {0.75f, 1}, {0, 0.5f},  {0, 0.5f},  {0.25f, 0.5f}};
  UVTransform uv;
  for (int frame = 0; frame < 10; ++frame) {
    tiles.Apply(0.05f, frame + 1, &uv);
    tiles.Apply(0.05f, frame + 1, &uv);  // drawn twice in the frame
    EXPECT_NEAR(tiles.tileU, expected[frame].u, kTol) << frame;
    EXPECT_NEAR(tiles.tileV, expected[frame].v, kTol) << frame;
  }
  // After the last row the animation starts again at the top.
  for (int frame = 10; frame < 16; ++frame) tiles.Apply(0.05f, frame + 1, &uv);
  EXPECT_NEAR(tiles.tileU, 0.0f, kTol);
  EXPECT_NEAR(tiles.tileV, 1.0f, kTol);

  UVModifierTileAnimation backwards;
  backwards.columns = 2;
  backwards.rows = 2;
  backwards.frameRate = -1.0f;
  backwards.Refresh();
  // One second at a rate of -1 is a single step back from the start at (0, 1).
  backwards.Apply(1.0f, 1, &uv);
  EXPECT_NEAR(backwards.tileU, 1.0f, kTol);  // 0 - 0.5 wraps to 1 and moves a row
  EXPECT_NEAR(backwards.tileV, 0.0f, kTol);  // 1 + 0.5 wraps to 0
}

using zevtest::PutFloat;
using zevtest::PutWord;

TEST(UVModifier, StoredFormsAndParameterRecords) {
  for (const bool swap : {false, true}) {
    // A version-1 tile animation stores the frame duration.
    std::vector<uint8_t> bytes;
    PutWord(bytes, 1, swap);
    PutWord(bytes, 0, swap);  // disabled
    PutWord(bytes, 1, swap);
    // The two counts are 16 bits wide, so they are swapped here by hand; PutWord and PutFloat take
    // the swap flag themselves.
    uint16_t c = 8, r = 2;
    if (swap) {
      c = __builtin_bswap16(c);
      r = __builtin_bswap16(r);
    }
    bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + 2);
    bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&r), reinterpret_cast<uint8_t*>(&r) + 2);
    PutFloat(bytes, 0.25f, swap);
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, swap);
    UVModifierTileAnimation tiles;
    ASSERT_TRUE(tiles.Load(reader));
    EXPECT_EQ(tiles.enabled, 0u);
    EXPECT_EQ(tiles.columns, 8);
    // The stored 0.25 s per frame is turned into its reciprocal, 4 frames per second.
    EXPECT_FLOAT_EQ(tiles.frameRate, 4.0f);
    EXPECT_FLOAT_EQ(tiles.columnStep, 0.125f);
    float record[8];
    tiles.ExportParams(record);
    // The record carries values derived from the 8 x 2 sheet: 16 tiles in all, the reciprocal of
    // that, and 1/2 for one row.
    EXPECT_FLOAT_EQ(record[1], 16.0f);
    EXPECT_FLOAT_EQ(record[2], 1.0f / 16.0f);
    EXPECT_FLOAT_EQ(record[4], 0.5f);

    // A version-1 scale has no centre or flags; a cut form changes nothing.
    std::vector<uint8_t> scaleBytes;
    for (uint32_t w : {1u, 1u, 1u}) PutWord(scaleBytes, w, swap);
    PutFloat(scaleBytes, 3.0f, swap);
    PutFloat(scaleBytes, 4.0f, swap);
    // The form is 20 bytes long, three words and two floats, and only the cut at 20 may load. A
    // cut at 16 already holds a whole scaleU of 3, yet the field must stay at its default 1, so no
    // field may change before the full read has succeeded.
    for (size_t cut = 0; cut <= scaleBytes.size(); ++cut) {
      MemoryStream s(scaleBytes.data(), static_cast<uint32_t>(cut));
      StreamReader rd(&s, swap);
      UVModifierScale scale;
      EXPECT_EQ(scale.Load(rd), cut == scaleBytes.size()) << cut;
      EXPECT_FLOAT_EQ(scale.scaleU, cut == scaleBytes.size() ? 3.0f : 1.0f);
      scale.ExportParams(record);
      EXPECT_FLOAT_EQ(record[1], cut == scaleBytes.size() ? 4.0f : 1.0f);
    }
  }
  UVModifierSinusScale sinusScale;
  sinusScale.centerU = 0.3f;
  sinusScale.frequencyV = 2.0f;
  float record[8];
  sinusScale.ExportParams(record);
  EXPECT_FLOAT_EQ(record[0], 0.3f);
  EXPECT_FLOAT_EQ(record[7], 2.0f);
  EXPECT_FLOAT_EQ(record[2], 0.0f);
}

}  // namespace
