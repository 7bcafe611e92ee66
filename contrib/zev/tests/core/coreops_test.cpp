// Matrix helpers, shader keys and global defines, level-of-detail metrics,
// the tick list, array resizing and the visual manager.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/matrixhelpers.h"
#include "core/base/shaderkeys.h"
#include "core/frame/supportops.h"
#include "core/frame/visualmanager.h"
#include "kernel/math/transform.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"

namespace {

// Fills the matrix row by row, so a list reads as it is laid out on the page, with the translation
// in the last four values. The list must hold at least sixteen values, as the iterator is advanced
// sixteen times with no check against its end.
mth::Matrix44 CoreOpsMatrix(std::initializer_list<float> values) {
  mth::Matrix44 m;
  auto it = values.begin();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m.m[i][j] = *it++;
  return m;
}

void ExpectIdentityNear(const mth::Matrix44& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(m.m[i][j], i == j ? 1.0f : 0.0f, 1e-5f) << i << "," << j;
}

// Multiplying in both orders checks the result as a left and a right inverse. The matrix has
// determinant 2 * 12 + 1 * 1 = 25, so it is well away from singular, and its nonzero last row
// brings the translation into the check.
TEST(CoreMatrix, GeneralInverseTransposesAndTheSingularCase) {
  const mth::Matrix44 m = CoreOpsMatrix({2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, 6, 7, 1});
  mth::Matrix44 inverse;
  zev::MatrixInvert(inverse, m);
  mth::Matrix44 product;
  product.Multiply(m, inverse);
  ExpectIdentityNear(product);
  product.Multiply(inverse, m);
  ExpectIdentityNear(product);
  // In place gives the same.
  mth::Matrix44 inPlace = m;
  // Source and destination are the same object here, so the inverse must not overwrite elements it
  // has yet to read.
  zev::MatrixInvert(inPlace, inPlace);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(inPlace.m[i][j], inverse.m[i][j]);
  // A zero row: the identity.
  mth::Matrix44 singular = m;
  // With row 1 zero the determinant is 0 and no inverse exists; callers get the identity instead,
  // even when inverting in place.
  for (int j = 0; j < 4; ++j) singular.m[1][j] = 0.0f;
  zev::MatrixInvert(singular, singular);
  ExpectIdentityNear(singular);

  mth::Matrix44 transposed;
  zev::MatrixSetTransposed(transposed, m);
  EXPECT_EQ(transposed.m[0][3], 5.0f);
  EXPECT_EQ(transposed.m[3][0], 0.0f);
  // Each region starts with its own marker: 9 in the 3x3 block, 8 in column 3, 7 in row 3. A write
  // outside the block, or a missed element among those checked inside it, therefore shows up.
  mth::Matrix44 block = CoreOpsMatrix({9, 9, 9, 8, 9, 9, 9, 8, 9, 9, 9, 8, 7, 7, 7, 7});
  zev::MatrixSetTransposed3x3(block, m);
  EXPECT_EQ(block.m[0][1], 1.0f);
  EXPECT_EQ(block.m[1][0], 0.0f);
  EXPECT_EQ(block.m[2][0], 1.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(block.m[i][3], 8.0f) << "column 3 kept";
  for (int j = 0; j < 4; ++j) EXPECT_EQ(block.m[3][j], 7.0f) << "row 3 kept";

  // Through the plane helper: y = 1 moved up by 2 becomes y = 3.
  mth::Matrix44 translate;
  translate.SetIdentity();
  translate.m[3][1] = 2.0f;
  mth::Matrix44 inverseTransposed;
  zev::MatrixInvert(inverseTransposed, translate);
  // Planes move by the inverse transpose, not by the matrix that moves points. The inverse holds
  // -2 at [3][1] and the transpose puts it at [1][3], so the new w is 1 * -2 + -1 * 1 = -3, which
  // is the plane y = 3.
  zev::MatrixSetTransposed(inverseTransposed, inverseTransposed);
  const float plane[4] = {0, 1, 0, -1};
  float moved[4];
  zev::PlaneTransform(moved, plane, inverseTransposed);
  EXPECT_NEAR(moved[1], 1.0f, 1e-6f);
  EXPECT_NEAR(moved[3], -3.0f, 1e-6f);
  // Infinity has to stay infinity in half precision: all exponent bits set and a zero mantissa,
  // 0x7C00.
  const float floats[3] = {1.0f, -2.0f, std::numeric_limits<float>::infinity()};
  uint16_t halves[3];
  zev::Float32To16Array(halves, floats, 3);
  EXPECT_EQ(halves[0], 0x3C00);
  EXPECT_EQ(halves[1], 0xC000);
  EXPECT_EQ(halves[2], 0x7C00);
}

// Each case builds one key from oversized inputs and one from the values expected to survive, then
// requires the two to be equal. The widths are 7 bits for the effect, 4 for the technique, 52 for
// each define mask and 12 for the value; with the clear bit 11 that makes 128 bits, or four words.
// For example, technique 19 is binary 10011 and keeps 0011, which is 3.
TEST(CoreShaderKey, KeyKeepsOnlyItsFieldWidths) {
  const uint64_t high = uint64_t{0xFFF} << 52;
  const struct {
    uint32_t effect, technique;
    uint64_t first, second;
    uint32_t value;
    uint32_t sameEffect, sameTechnique;
    uint64_t sameFirst, sameSecond;
    uint32_t sameValue;
  } cases[] = {
      {5, 3, 0x5 | high, 0x9 | high, 7, 5, 3, 0x5, 0x9, 7},  // define bits above 51 dropped
      {5, 3, 1, 2, 0x1ABC, 5, 3, 1, 2, 0xABC},                // value keeps its low 12 bits
      {5, 19, 1, 2, 0, 5, 3, 1, 2, 0},                        // technique keeps 4 bits
      {255, 143, 0, 0, 0, 127, 15, 0, 0, 0},                  // the not-found indices
  };
  for (const auto& c : cases) {
    zev::ShaderKey key, same;
    key.Set(c.effect, c.technique, static_cast<uint32_t>(c.first), static_cast<uint32_t>(c.first >> 32),
            static_cast<uint32_t>(c.second), static_cast<uint32_t>(c.second >> 32), c.value);
    same.Set(c.sameEffect, c.sameTechnique, static_cast<uint32_t>(c.sameFirst),
             static_cast<uint32_t>(c.sameFirst >> 32), static_cast<uint32_t>(c.sameSecond),
             static_cast<uint32_t>(c.sameSecond >> 32), c.sameValue);
    EXPECT_TRUE(key == same) << c.effect << " " << c.technique << " " << c.value;
    EXPECT_EQ(key.mu32_Words[0] & 0x800u, 0u) << "bit 11 stays clear";
    EXPECT_EQ(key.VertexMask(), c.sameFirst);
    EXPECT_EQ(key.PixelMask(), c.sameSecond);
    EXPECT_EQ(key.mu32_Words[3] >> 20, c.sameValue);
  }
}

TEST(CoreShaderKey, WithoutAShaderManagerEveryLookupIsNotFound) {
  zev::GlobalDefineMasks masks;
  // Every mask starts with all bits set, so the zeros checked below can only come from the lookup
  // writing each entry.
  for (uint32_t i = 0; i < zev::kGlobalDefineCount; ++i) masks.Set(i, ~0ull);
  zev::LookUpGlobalDefines(nullptr, &masks);
  for (uint32_t i = 0; i < zev::kGlobalDefineCount; ++i) EXPECT_EQ(masks[i], 0u) << i;
  EXPECT_STREQ(zev::GlobalDefineName(zev::kDefineCompressedPos), "USE_COMPRESSED_POS");
  EXPECT_EQ(zev::GlobalDefineName(zev::kDefineGeomAny), nullptr);
  zev::UtilityShaders utility;
  utility.LookUp(nullptr);
  EXPECT_EQ(utility.mu8_Effect, zev::ShaderKey::kNoEffect);
  for (uint8_t technique : utility.mu8_Techniques) EXPECT_EQ(technique, zev::ShaderKey::kNoTechnique);
  for (uint64_t define : utility.mu64_Defines) EXPECT_EQ(define, 0u);
}

TEST(CoreLod, DistancesAndScreenSizes) {
  renderer::CameraMatrix camera;
  mth::Matrix44 placed;
  placed.SetIdentity();
  camera.m_Matrix = placed;
  Transform at;  // at the origin, where the camera is
  EXPECT_EQ(zev::LodScreenSize({0, 0, 0}, {1, 1, 1}, at, camera, 1.0f), 255) << "at the camera: the largest";
  EXPECT_EQ(zev::LodScreenSize({0, 0, 0}, {0, 0, 0}, at, camera, 1.0f), 255) << "no extent at the camera";
  Transform far;
  far.m_Translation = {0, 0, 1e6f};
  // The ratio of extent to distance is about 1e-9, which would round to 0; the result is held at
  // 1.
  EXPECT_EQ(zev::LodScreenSize({0, 0, 0}, {1e-3f, 0, 0}, far, camera, 1.0f), 1) << "vanishing, never 0";
  Transform ten;
  ten.m_Translation = {0, 0, 10};
  // Extent 1 at distance 10 gives 0.1 * 255 / tan(0.5), about 46.7, which rounds to 47. The 0.5 is
  // half of the 1.0 passed as the last argument.
  const float expected = std::sqrt(1.0f / 100.0f) * 255.0f / std::tan(0.5f);
  EXPECT_EQ(zev::LodScreenSize({0, 0, 0}, {1, 0, 0}, ten, camera, 1.0f), static_cast<uint8_t>(expected + 0.5f));
  // The extent lies along x while the object is 10 away along z, yet its full length 2 is
  // subtracted: the extent counts as a radius, whatever its direction.
  EXPECT_FLOAT_EQ(zev::LodDistanceToTransform({0, 0, 0}, {2, 0, 0}, ten, camera, 3.0f), (10.0f - 2.0f) * 3.0f);

  renderer::CameraParams params;
  params.m_Camera.mf_FieldOfView = 2.0f;
  mth::Matrix44 identity;
  identity.SetIdentity();
  EXPECT_EQ(zev::LodDistanceToBox(params, {-10, -10, -10}, {10, 10, 10}, identity), 0.0f) << "inside the box";
  mth::Matrix44 moved = identity;
  moved.m[3][2] = 20.0f;
  // The box is again reduced to a radius, here 1, and the distance is scaled by the field of view:
  // 19 * 2 = 38.
  EXPECT_NEAR(zev::LodDistanceToBox(params, {-1, 0, 0}, {1, 0, 0}, moved), (20.0f - 1.0f) * 2.0f, 1e-4f);
}

// A visual that animates for a set number of updates.
class TickedVisual final : public Visual {
 public:
  explicit TickedVisual(int updates) : m_Left(updates) {}
  VisualClass* GetClass() override { return nullptr; }
  uint32_t UpdateVertexFormat() override { return 0; }
  uint32_t GetMaterialFlags(MaterialList*, VisualInstance*) override { return kNoMaterialFlags; }
  // Neither the instance nor the flags are used, which lets the tick list test pass made-up
  // instance pointers.
  void Update(VisualInstance*, float time, uint32_t) override {
    --m_Left;
    m_Time += time;
  }
  uint32_t IsAnimated() override { return m_Left > 0 ? 1 : 0; }
  int m_Left;
  float m_Time = 0.0f;
};

TEST(CoreTickList, FinishedVisualsLeaveInOnePass) {
  zev::VisualTickList list;
  TickedVisual once(1), twice(2), alsoOnce(1);
  // These addresses serve only as identities to compare; nothing may dereference them.
  auto* a = reinterpret_cast<VisualInstance*>(0x10);
  auto* b = reinterpret_cast<VisualInstance*>(0x20);
  auto* c = reinterpret_cast<VisualInstance*>(0x30);
  EXPECT_EQ(list.Add(a, &once), 0);
  EXPECT_EQ(list.Add(b, &twice), 1);
  EXPECT_EQ(list.Add(c, &alsoOnce), 2);
  EXPECT_EQ(list.Add(a, &once), 0) << "listed once";
  EXPECT_EQ(list.Count(), 3u);
  // Removing an entry can move another into its slot. That one must still be updated in this pass,
  // and only once, hence the exact time of 0.5 checked on the third visual.
  list.Tick(0.5f, 0);
  EXPECT_EQ(list.Count(), 1u) << "both finished visuals leave in the same pass";
  EXPECT_EQ(list.At(0).mp_Instance, b);
  EXPECT_EQ(list.mu32_Kept, 1u);
  EXPECT_EQ(list.mu32_Left, 1u);
  EXPECT_FLOAT_EQ(alsoOnce.m_Time, 0.5f) << "the moved entry was visited";
  list.Tick(0.25f, 0);
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_FLOAT_EQ(twice.m_Time, 0.75f);
  // A visual with no updates left can still be added, and removing an instance that is not listed
  // changes nothing.
  list.Add(a, &once);
  list.Remove(b);
  EXPECT_EQ(list.Count(), 1u);
  list.Remove(a);
  EXPECT_EQ(list.Count(), 0u);
}

TEST(CoreArrays, ResizeGrowsByHalfAndFills) {
  zev::GrowArray<int32_t> array;
  ASSERT_TRUE(zev::ResizeArray(array, 10, int32_t{7}));
  EXPECT_EQ(array.Count(), 10u);
  // Growth reserves half as much again: 10 + 10 / 2 = 15.
  EXPECT_EQ(array.mu32_Capacity, 15u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(array[i], 7);
  ASSERT_TRUE(zev::ResizeArray(array, 4, int32_t{1}));
  EXPECT_EQ(array.Count(), 4u);
  EXPECT_EQ(array.mu32_Capacity, 15u);
  // Twelve fits the capacity of 15, so the storage does not grow. Slots 4 to 9 held 7 before the
  // shrink and must be filled again with 3, while slots 0 to 3 keep their values.
  ASSERT_TRUE(zev::ResizeArray(array, 12, int32_t{3}));
  EXPECT_EQ(array[3], 7);
  EXPECT_EQ(array[4], 3);
  EXPECT_EQ(array[11], 3);
  EXPECT_EQ(array.mu32_Capacity, 15u);
  array.Free();
}

// Counts the calls a manager makes when it takes a class in and when it goes away. The name
// pointer is stored without a copy, so the string must outlive the object.
class CoreNamedClass final : public VisualClass {
 public:
  explicit CoreNamedClass(const char* name) : m_Name(name) {}
  const char* GetName() const override { return m_Name; }
  const char* GetDisplayName() const override { return m_Name; }
  Visual* Create() const override { return new TickedVisual(0); }
  void OnRegister() override { ++m_Initialised; }
  void ReservedHook() override { ++m_ShutDown; }
  const char* m_Name;
  int m_Initialised = 0;
  int m_ShutDown = 0;
};

TEST(CoreVisualManager, FindsClassesByNameWithOrWithoutThePrefix) {
  CoreNamedClass geometric("Zev_probekind");
  CoreNamedClass bare("plainKind");
  auto* manager = new zev::Zev_VisualManager();
  EXPECT_EQ(geometric.m_Initialised, 0) << "a class joins only when added";
  manager->AddVisualClass(&geometric);
  manager->AddVisualClass(&bare);
  EXPECT_EQ(geometric.m_Initialised, 1);
  // The count is read rather than assumed to be 2, so the test holds even if the manager has
  // classes of its own; the next class added must get this number as its index.
  const uint32_t count = manager->GetVisualClassCount();
  EXPECT_EQ(manager->GetVisualClass(static_cast<uint32_t>(geometric.index)), &geometric);
  for (const char* name : {"probekind", "Zev_probekind", "ZEV_PROBEKIND", "zev_Probekind", "PROBEKIND"})
    EXPECT_EQ(manager->FindVisualClass(name), &geometric) << name;
  EXPECT_EQ(manager->FindVisualClass("PLAINKIND"), &bare) << "a class without the prefix is found by its name";
  EXPECT_EQ(manager->FindVisualClass("nothing"), nullptr);
  EXPECT_EQ(manager->CreateVisual("nothing"), nullptr);
  const std::string longName(300, 'g');
  EXPECT_EQ(manager->FindVisualClass(longName.c_str()), nullptr);
  // The caller owns the visual that is made and deletes it.
  Visual* made = manager->CreateVisual("probekind");
  ASSERT_NE(made, nullptr);
  delete made;

  // A class made after the manager is only known once added.
  auto* late = new CoreNamedClass("Zev_late");
  EXPECT_EQ(manager->FindVisualClass("late"), nullptr);
  manager->AddVisualClass(late);
  EXPECT_EQ(manager->FindVisualClass("late"), late);
  EXPECT_EQ(late->index, static_cast<int32_t>(count));
  EXPECT_EQ(manager->GetVisualClassCount(), count + 1);
  // After the late class joins, the last valid index is count, so count + 1 is the first one out
  // of range.
  EXPECT_EQ(manager->GetVisualClass(count + 1), nullptr);

  // The manager calls into its classes and resets their index to -1 as it is destroyed, but does
  // not delete them. They must outlive it, so the late class is deleted last.
  delete manager;
  EXPECT_EQ(geometric.m_ShutDown, 1) << "each class is shut down with the manager";
  EXPECT_EQ(late->m_ShutDown, 1);
  EXPECT_EQ(geometric.index, -1);
  delete late;
}

}  // namespace
