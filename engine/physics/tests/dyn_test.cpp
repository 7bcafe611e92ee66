// The dynamics modifier's data: shapes, bounds, reports, the objects it
// leaves out, and its ".dyn" reader.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "colmapfixture.h"
#include "enginephysics/modifier_dyn.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/physicsint/dynwriter.h"

namespace physics_int_test {
namespace {

using physics::DynReport;
using physics::Modifier_DYN;
using physics::ZDMShape;
using testsupport::DynFile;

// Tests get a modifier either straight from Create through Make or from a stored file through
// ReadDyn. Both take a caller-owned Gao, which the tests keep alive until they have called
// Unregister(true).
class DynTest : public ColmapTest {
 protected:
  // ReadFile is handed only the address of the key inside a Request, with the owner travelling
  // beside it as an integer. The request is a local, so it is valid only during the call. A
  // refused file comes back as nullptr.
  Modifier_DYN* ReadDyn(big::Key key, Gao* owner) {
    loa::Request request{key, reinterpret_cast<uintptr_t>(owner), nullptr, nullptr};
    return static_cast<Modifier_DYN*>(Modifier_DYN::ReadFile(&request.m_Key));
  }
  static Modifier_DYN* Make(Gao* owner) { return static_cast<Modifier_DYN*>(Modifier_DYN().Create(owner, nullptr)); }
};

void ExpectVec(const mth::Vector3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

TEST_F(DynTest, ShapesSizesAndBounds) {
  Gao owner;
  Modifier_DYN* dyn = Make(&owner);
  ASSERT_NE(dyn, nullptr);
  ASSERT_NE(dyn->mp_SpatialEntry, nullptr);
  mth::Vector3 lo, hi;
  // With no shapes there is nothing to unite, so the bounds are a fixed cube of 100 either way.
  dyn->ComputeBounds(lo, hi);
  ExpectVec(lo, -100, -100, -100);
  ExpectVec(hi, 100, 100, 100);

  const int32_t box = dyn->AddShape(ZDMShape::kBox, false);
  dyn->GetShape(box)->SetMin({-1, -2, -3});
  dyn->GetShape(box)->SetMax({1, 2, 3});
  const int32_t ellipse = dyn->AddShape(ZDMShape::kEllipse, false);
  // An ellipse keeps its three radii in the slot a box uses for its minimum corner.
  dyn->GetShape(ellipse)->SetMin({0.5f, 2, 1});
  const int32_t sphere = dyn->AddShape(ZDMShape::kSphere, true);
  const int32_t odd = dyn->AddShape(7, false);
  // A box's size is its longest side, here z: 3 - (-3) = 6. An ellipse gives its largest radius,
  // 2, and a new sphere has radius 1. An unknown type and an index past the end both give -1.
  EXPECT_FLOAT_EQ(dyn->GetShapeSize(box), 6.0f);
  EXPECT_FLOAT_EQ(dyn->GetShapeSize(ellipse), 2.0f);
  EXPECT_FLOAT_EQ(dyn->GetShapeSize(sphere), 1.0f);
  EXPECT_FLOAT_EQ(dyn->GetShapeSize(odd), -1.0f);
  EXPECT_FLOAT_EQ(dyn->GetShapeSize(99), -1.0f);

  // The union of the shapes' boxes about the owner (the ellipse grows by
  // its largest radius on every axis, the odd record adds the origin); the
  // owner's translation is not part of it.
  Transform at;
  at.m_Translation = {50, 0, 0};
  owner.SetGlobalMatrix(at, true, true);
  dyn->SetShapeCentre(sphere, {0, 0, 4});
  dyn->ComputeBounds(lo, hi);
  // The sphere spans z 3 to 5 and sets the top, the box sets the bottom at -3, and the ellipse
  // widens x to 2 either way. Had the owner's translation counted, x would run from 48 to 52.
  ExpectVec(lo, -2, -2, -3);
  ExpectVec(hi, 2, 2, 5);
  dyn->Unregister(true);
}

TEST_F(DynTest, ReportsGrowByTenAndObjectListsKeepDuplicates) {
  Gao owner, other, absent;
  Modifier_DYN* dyn = Make(&owner);
  // Ten reports fill the first block exactly, so the capacity is still 10; the eleventh, at index
  // 10, forces the growth to 20.
  for (int i = 0; i < 10; ++i) ASSERT_NE(dyn->AddReport(DynReport{}), nullptr);
  EXPECT_EQ(dyn->GetReportCapacity(), 10u);
  DynReport marked;
  marked.mu32_Triangle = 77;
  ASSERT_NE(dyn->AddReport(marked), nullptr);
  EXPECT_EQ(dyn->GetReportCapacity(), 20u);
  EXPECT_EQ(dyn->GetReport(10)->mu32_Triangle, 77u);

  dyn->AddUnCollidable(&other);
  dyn->AddUnCollidable(&other);
  EXPECT_EQ(dyn->GetUnCollidableCount(), 2u);
  dyn->RemoveUnCollidable(&absent);
  EXPECT_EQ(dyn->GetUnCollidableCount(), 2u);
  // Removal takes out one entry, not every match, so an object added twice stays excluded until it
  // is removed twice.
  dyn->RemoveUnCollidable(&other);
  EXPECT_EQ(dyn->GetUnCollidableCount(), 1u);
  EXPECT_TRUE(dyn->IsUnCollidable(&other));

  // The keyed accessors lower layers use: speed (30) and flags (5, 6).
  Modifier* base = dyn;
  base->SetVector(30, {1, 2, 3});
  ExpectVec(dyn->m_Speed, 1, 2, 3);
  // The second argument holds bits to set and the third bits to clear: 0x48 goes in, 0x40 is taken
  // out, and key 6 reads back 0x8.
  base->SetInt(5, 0x48, 0);
  base->SetInt(5, 0, 0x40);
  EXPECT_EQ(base->GetInt(6), 0x8u);
  dyn->Unregister(true);
}

// What a file gave, shape by shape.
struct Expected {
  uint8_t type, flags;
  mth::Vector3 centre;
  float size;
};

void ExpectShapes(Modifier_DYN* dyn, const std::vector<Expected>& shapes) {
  // A fatal failure here leaves only this helper, not the calling test, but it keeps the loop from
  // indexing shapes that do not exist.
  ASSERT_EQ(dyn->GetShapeCount(), shapes.size());
  for (uint32_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(dyn->GetShape(i)->mu8_Type, shapes[i].type);
    EXPECT_EQ(dyn->GetShape(i)->mu8_Flags, shapes[i].flags);
    if (shapes[i].type <= 2) ExpectVec(dyn->GetShape(i)->m_Centre, shapes[i].centre.x, shapes[i].centre.y, shapes[i].centre.z);
    EXPECT_FLOAT_EQ(dyn->GetShapeSize(i), shapes[i].size);
  }
}

TEST_F(DynTest, FilesOfEveryVersion) {
  const auto sphere = testsupport::DynSphere(0.5f, {1, 2, 3}, 0x5);
  const auto box = testsupport::DynBox({-1, -2, -3}, {1, 2, 3}, {0, 0, 1});
  const auto ellipse = testsupport::DynEllipse({0.5f, 2, 1}, {4, 5, 6});
  const testsupport::DynShapeRecord unknown{9, 0x3, {}, {}};
  // The expected step and clamp stand apart from the file's own values because older versions do
  // not deliver them. Version 0 is given a step of 9 and a clamp of 1, yet both must read as 0;
  // the step arrives from version 2 and the clamp only with version 4.
  struct Case {
    DynFile file;
    std::vector<Expected> shapes;
    float maxStep;
    uint32_t clamp;
  };
  const Case cases[] = {
      {{.version = 0, .maxRec = 3, .wallCos = 0.25f, .maxStep = 9, .shapes = {sphere}, .upwardClamp = 1},
       {{0, 0x5, {1, 2, 3}, 0.5f}}, 0.0f, 0},
      {{.version = 2, .maxStep = 0.3f, .shapes = {box}}, {{1, 0, {0, 0, 1}, 6.0f}}, 0.3f, 0},
      {{.version = 3, .shapes = {}, .upwardClamp = 1}, {}, 0.0f, 0},
      {{.version = 3, .maxStep = 0.2f, .shapes = {sphere, box, ellipse}},
       {{0, 0x5, {1, 2, 3}, 0.5f}, {1, 0, {0, 0, 1}, 6.0f}, {2, 0, {4, 5, 6}, 2.0f}}, 0.2f, 0},
      // An unknown type has no body: the next shape is read after its two bytes.
      {{.version = 4, .shapes = {unknown, ellipse}, .upwardClamp = 1},
       {{9, 0x3, {}, -1.0f}, {2, 0, {4, 5, 6}, 2.0f}}, 0.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.version);
    files.Add(0x90, testsupport::WriteDyn(c.file));
    Gao owner;
    Modifier_DYN* dyn = ReadDyn(0x90, &owner);
    ASSERT_NE(dyn, nullptr);
    EXPECT_EQ(dyn->mp_Owner, &owner);
    EXPECT_TRUE(dyn->mu32_Flags & Modifier::kFixedStep);
    EXPECT_EQ(dyn->mu8_MaxRec, c.file.maxRec);
    EXPECT_FLOAT_EQ(dyn->mf_WallCosAngle, c.file.wallCos);
    EXPECT_FLOAT_EQ(dyn->mf_MaxStep, c.maxStep);
    EXPECT_EQ(dyn->mu32_UpwardClamp, c.clamp);
    ExpectShapes(dyn, c.shapes);
    // What files do not carry keeps its construction value.
    EXPECT_FLOAT_EQ(dyn->mf_Mass, 1.0f);
    ExpectVec(dyn->m_Gravity, 0, 0, -9.81f);
    dyn->Unregister(true);
  }
  EXPECT_EQ(files.OpenCount(), 0);
  EXPECT_EQ(Registry()->GetMarkerCount(), 0u);
}

TEST_F(DynTest, BodyBytesInBothOrders) {
  // The clamp's four bytes all differ, so reading it in the wrong byte order cannot give the right
  // value.
  DynFile f{.version = 4, .maxRec = 7, .wallCos = 0.75f, .maxStep = 0.125f, .shapes = {}, .upwardClamp = 0x01020304};
  f.shapes = {testsupport::DynSphere(0.5f, {1, 2, 3}, 0x81), testsupport::DynBox({-1, -1, -1}, {1, 2, 1}, {0, 0, 2}),
              testsupport::DynEllipse({0.5f, 2, 1}, {-4, 5, -6})};
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    testsupport::ByteSink body(big);
    testsupport::WriteDynBody(body, f);
    // 4 + 1 + 16 + 4 + 4 + 8 + 4 + (2 + 20) + (2 + 40) + (2 + 28) + 4
    ASSERT_EQ(body.Size(), 139u);
    std::vector<uint8_t> bytes = body.Bytes();
    MemoryStream stream = restest::StreamOver(bytes);
    StreamReader reader(&stream, big);
    Gao owner;
    Modifier_DYN* dyn = static_cast<Modifier_DYN*>(Modifier_DYN().Create(&owner, nullptr));
    ASSERT_TRUE(dyn->ReadBody(reader, 4, static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(dyn->mu8_MaxRec, 7);
    EXPECT_FLOAT_EQ(dyn->mf_WallCosAngle, 0.75f);
    EXPECT_FLOAT_EQ(dyn->mf_MaxStep, 0.125f);
    EXPECT_EQ(dyn->mu32_UpwardClamp, 0x01020304u);
    ExpectShapes(dyn, {{0, 0x81, {1, 2, 3}, 0.5f}, {1, 0, {0, 0, 2}, 3.0f}, {2, 0, {-4, 5, -6}, 2.0f}});
    ExpectVec(dyn->GetShape(1)->Min(), -1, -1, -1);
    ExpectVec(dyn->GetShape(1)->Max(), 1, 2, 1);
    dyn->Unregister(true);
  }
}

TEST_F(DynTest, DamagedFilesAreRefusedAndKeepNothing) {
  DynFile f{.version = 4, .shapes = {}};
  f.shapes = {testsupport::DynSphere(0.5f, {0, 0, 0.5f}), testsupport::DynBox({-1, -1, -1}, {1, 1, 1}, {}),
              testsupport::DynEllipse({1, 1, 2}, {})};
  const std::vector<uint8_t> whole = testsupport::WriteDyn(f);
  Gao owner;
  // Every proper prefix is tried, from the empty file to one byte short, so a cut inside any field
  // must be refused.
  for (size_t length = 0; length < whole.size(); ++length) {
    files.Add(0x91, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
    ASSERT_EQ(ReadDyn(0x91, &owner), nullptr) << "length " << length;
  }
  // A shape count the rest of the file cannot hold is refused before any
  // record is made.
  DynFile many{.version = 3, .shapes = {}};
  std::vector<uint8_t> counted = testsupport::WriteDyn(many);
  // A version 3 file has no clamp after its shapes, so with none written the count is its last
  // four bytes.
  const size_t countAt = counted.size() - 4;
  const uint32_t huge = 0x40000000u;
  std::memcpy(&counted[countAt], &huge, 4);
  files.Add(0x92, counted);
  EXPECT_EQ(ReadDyn(0x92, &owner), nullptr);

  // The fixed seed repeats the same damage on each run. Up to three bytes change, none of them
  // among the first 32.
  std::mt19937 random(21);
  for (int run = 0; run < 300; ++run) {
    std::vector<uint8_t> bytes = whole;
    for (int k = 0; k < 3; ++k) bytes[32 + random() % (bytes.size() - 32)] = static_cast<uint8_t>(random());
    files.Add(0x91, bytes);
    // Damage may still leave a readable file, so either outcome is accepted. A shape takes at
    // least two bytes, type and flags, which caps the count at half the file's size.
    if (Modifier_DYN* dyn = ReadDyn(0x91, &owner)) {
      EXPECT_LE(dyn->GetShapeCount(), bytes.size() / 2);
      dyn->Unregister(true);
    }
  }
  // Refused reads must also have closed their file and left no marker behind, since no modifier
  // was returned to unregister.
  EXPECT_EQ(files.OpenCount(), 0);
  EXPECT_EQ(Registry()->GetMarkerCount(), 0u);
}

}  // namespace
}  // namespace physics_int_test
