// The ray-cast library RAY_ through its registered wrappers (bound by name
// as the engine binds it), over a world holding two collision-map floors
// built in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "familytestsupport.h"
#include "kernel/com/registry.h"
#include "kernel/stream/memorystream.h"
#include "script/scriptword.h"
#include "scriptlib/raycasts.h"
#include "testsupport/physicsint/gmatwriter.h"
#include "zev/geometryquery.h"
#include "world/gao.h"
#include "world/globalcallback.h"
#include "world/worldmanager.h"

namespace {

using mth::Vector3;
using physics::Modifier_COB;

template <class R, class... A>
R Ray(uint32_t number, const A&... args) {
  return familytest::CallEngine<R>(number, args...);
}

template <class... A>
void RayVoid(uint32_t number, const A&... args) {
  familytest::CallEngineVoid(number, args...);
}

constexpr uint32_t kRayCastWorld = 0x6A4, kRayCastObject = 0x6A5, kRayPosGet = 0x6A6, kRayNormalGet = 0x6A7,
                   kRayElementGet = 0x6A8, kRayGMatGetf = 0x6A9, kRayGMatGeti = 0x6AA, kRayTriangleGet = 0x6AB,
                   kRayNodeGet = 0x6AD, kRayMeshReaperCast = 0x6AF, kRayMeshParamF = 0x6B0, kRayMeshParamI = 0x6B1,
                   kRayReaperCast = 0x6B2, kRayParamF = 0x6B3, kRayParamI = 0x6B4, kRayMatIdGet = 0x6B5,
                   kRayAsyncCast = 0x6BD, kRayAsyncUpdate = 0x6BE, kRayAsyncCancel = 0x6BF, kRayAsyncState = 0x6C0,
                   kRayAsyncPos = 0x6C1, kRayAsyncElement = 0x6C3, kRayAsyncGMatGetf = 0x6C4, kRayAsyncGMatGeti = 0x6C5,
                   kRayAsyncTriangle = 0x6C6, kRayAsyncMdf = 0x6C9, kRayReaperPos = 0x6D6, kRayReaperNormal = 0x6D7,
                   kRayReaperNext = 0x6D8;

struct RaySignalValue {
  uint8_t bytes[88];
};

// A strip of unit squares along x at height z, two triangles each, one
// element whose material id is tag; every triangle's game material is
// material, its sound material 30.
Zev_geometric* Strip(float z, uint32_t squares, uint16_t tag, uint16_t material) {
  std::vector<mth::Vector3> points;
  for (uint32_t x = 0; x <= squares; ++x) {
    points.emplace_back(static_cast<float>(x), 0.0f, z);
    points.emplace_back(static_cast<float>(x), 1.0f, z);
  }
  std::vector<uint16_t> indices, words;
  for (uint32_t x = 0; x < squares; ++x) {
    const uint16_t a = static_cast<uint16_t>(2 * x), b = a + 2, c = a + 3, d = a + 1;
    indices.insert(indices.end(), {a, b, c, a, c, d});
    words.insert(words.end(), {material, 30, material, 30});
  }
  zev::CollisionElementDesc element;
  element.mu32_TriangleCount = 2 * squares;
  element.mp_Points = indices.data();
  element.mp_SurfaceWords = words.data();
  element.mu16_Material = tag;
  zev::CollisionGeometryDesc desc;
  desc.mp_Points = points.data();
  desc.mu32_PointCount = static_cast<uint32_t>(points.size());
  desc.mp_Elements = &element;
  desc.mu32_ElementCount = 1;
  desc.mu32_Flags = zev::CollisionGeometryDesc::kBounds;
  Zev_geometric* g = zev::GeometryQuery::CreateCollisionGeometry(desc);
  EXPECT_NE(g, nullptr);
  return g;
}

physics::GameMaterialLibrary* Library(std::vector<testsupport::GameMaterialRecord> records) {
  std::vector<uint8_t> bytes = testsupport::WriteGameMaterials(2, records);
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return physics::GameMaterialLibrary::Read(stream);
}

class RayLibraryTest : public familytest::FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    ASSERT_NE(com::BindByName("script::RayLibrary", "scriptlib::RayLibraryInterface"), nullptr);
    library_.RegisterEngineLibraries();
    ASSERT_TRUE(world.AllocRecordTable(WorldManager::kRayCastRecords));
    savedType = Modifier_COB::GetRayCastType();
    Modifier_COB::SetRayCastType(0);
    // A floor at z 0 and, 4 above it over the same squares, a roof of
    // another ray-cast type.
    floor = AddColmap(0.0f, 7, 3, 0);
    roof = AddColmap(4.0f, 9, 4, 2);
    scriptlib::RAY_Reset();
  }
  void TearDown() override {
    scriptlib::RAY_Reset();
    Modifier_COB::SetRayCastType(savedType);
    for (Modifier_COB* colmap : {floor, roof}) {
      colmap->GetOwnerGao()->RemoveModifier(colmap);
      colmap->Unregister(false);
      familytest::DeleteInWindow(colmap);
    }
    while (world.GetObjectCount() != 0)
      static_cast<Gao*>(world.GetObject(world.GetObjectCount() - 1))->Destroy(false, false);
    if (com::ClassDescriptor* d = com::FindDescriptor("script::RayLibrary")) com::Unbind(*d);
    FamilyTest::TearDown();
  }
  Modifier_COB* AddColmap(float z, uint16_t tag, uint16_t material, uint16_t type) {
    Gao* o = new Gao();
    o->mu32_ControlFlags |= Gao::kCtrlApplied;
    // Scripts name the modifier by its word: it lies in the engine's
    // address window.
    auto* colmap = familytest::NewInWindow<Modifier_COB>();
    o->AddModifier(colmap);
    colmap->mp_Owner = o;
    EXPECT_NE(Word(colmap), 0u);
    colmap->mu32_Flags |= Modifier_COB::kRayCastFlags;
    colmap->mp_Geometry = Strip(z, 4, tag, material);
    colmap->mp_GameMaterials = Library({{.id = 3, .param1 = 31, .param2 = 32, .crossable = 0x33,
                                         .physicsValue1 = 0.25f, .physicsValue2 = 0.75f, .physicsFlags = 5},
                                        {.id = 4, .param1 = 41}});
    colmap->mp_SoundMaterials = Library({{.id = 30, .sound = 0x5A, .param1 = 0x5B, .param2 = 0x5C}});
    colmap->SetType(type);
    EXPECT_TRUE(world.AddObject(o));
    return colmap;
  }
  static script::Word Word(const void* p) { return script::ToWord(p); }
  void NextFrame() { world.CallGlobalCallbacks(GlobalCallbackKind::kAfterScriptPass, nullptr); }

  WorldManager world;
  Modifier_COB* floor = nullptr;
  Modifier_COB* roof = nullptr;
  uint16_t savedType = 0;
};

TEST_F(RayLibraryTest, CastsAnswerTheHitItsDetailsAndItsGameMaterial) {
  // Straight down from 2 above the floor reaches it (length 3) and the
  // roof of another type is not tested.
  EXPECT_EQ(Ray<script::Word>(kRayCastWorld, Vector3(2.75f, 0.25f, 2.0f), Vector3(0, 0, -3.0f), int32_t{0}), Word(floor));
  familytest::ExpectNear(Ray<Vector3>(kRayPosGet), Vector3(2.75f, 0.25f, 0.0f), 1e-4f);
  familytest::ExpectNear(Ray<Vector3>(kRayNormalGet), Vector3(0, 0, 1), 1e-4f);
  EXPECT_EQ(Ray<int32_t>(kRayElementGet), 0);
  EXPECT_EQ(Ray<int32_t>(kRayTriangleGet), 4);  // the first triangle of the third square
  EXPECT_EQ(Ray<int32_t>(kRayMatIdGet), 7);
  const struct {
    int32_t which, asInt;
    float asFloat;
  } materials[] = {{-1, 0, 0.0f}, {0, 3, 0.0f},     {1, 5, 0.25f},  {2, 0x5A, 0.75f}, {3, 31, 0.0f}, {4, 32, 0.0f},
                   {5, 0x33, 0.0f}, {6, 7, 0.0f},   {7, 30, 0.0f},  {8, 0x5B, 0.0f},  {9, 0x5C, 0.0f},
                   {10, 0, 0.0f}};
  for (const auto& m : materials) {
    EXPECT_EQ(Ray<int32_t>(kRayGMatGeti, m.which), m.asInt) << m.which;
    EXPECT_EQ(Ray<float>(kRayGMatGetf, m.which), m.asFloat) << m.which;
  }
  // Too short: nothing is hit and the getters have nothing to read.
  EXPECT_EQ(Ray<script::Word>(kRayCastWorld, Vector3(2.75f, 0.25f, 2.0f), Vector3(0, 0, -1.0f), int32_t{0}), 0u);
  EXPECT_EQ(scriptlib::RAY_Result().mf_Length, 1.0f);
  EXPECT_EQ(Ray<int32_t>(kRayGMatGeti, 3), 0);
  EXPECT_EQ(Ray<int32_t>(kRayElementGet), -1);
  // A zero direction casts with length 0 and hits nothing.
  EXPECT_EQ(Ray<script::Word>(kRayCastWorld, Vector3(2.75f, 0.25f, 0.0f), Vector3(0, 0, 0), int32_t{0}), 0u);
  EXPECT_EQ(scriptlib::RAY_Result().mf_Length, 0.0f);
  // With the roof's type current, the roof answers from above.
  Modifier_COB::SetRayCastType(2);
  EXPECT_EQ(Ray<script::Word>(kRayCastWorld, Vector3(1.5f, 0.5f, 9.0f), Vector3(0, 0, -20.0f), int32_t{1}), Word(roof));
  EXPECT_EQ(Ray<int32_t>(kRayGMatGeti, 3), 41);
  // The object cast tests only the object the call is made on.
  Modifier_COB::SetRayCastType(0);
  AIContext::Get()->mp_CurrentObject = roof->GetOwnerGao();
  EXPECT_EQ(Ray<script::Word>(kRayCastObject, Vector3(1.5f, 0.5f, 9.0f), Vector3(0, 0, -20.0f), int32_t{0}), 0u);
  AIContext::Get()->mp_CurrentObject = floor->GetOwnerGao();
  EXPECT_EQ(Ray<script::Word>(kRayCastObject, Vector3(1.5f, 0.5f, 9.0f), Vector3(0, 0, -20.0f), int32_t{0}),
            Word(floor));
  // A hit modifier of another kind has no game material to read, only its
  // material id.
  Modifier other;
  scriptlib::RAY_Result().mp_HitModifier = &other;
  EXPECT_EQ(Ray<int32_t>(kRayGMatGeti, 3), 0);
  EXPECT_EQ(Ray<float>(kRayGMatGetf, 1), 0.0f);
  EXPECT_EQ(Ray<int32_t>(kRayGMatGeti, 6), 7);
  // Only the element's low 8 bits go beside the triangle.
  scriptlib::RAY_Result().mai32_HitIndex[0] = 300;
  scriptlib::RAY_Result().mai32_HitIndex[1] = 5;
  EXPECT_EQ(Ray<int32_t>(kRayNodeGet), 44 + 5 * 256);
}

TEST_F(RayLibraryTest, WalksStartAtTheLastHitAndTheirParametersLastOneWalk) {
  ReaperCastParams& block = *world.GetReaperCastParams();
  WorldManager::InitReaperCastParams(&block);
  // which 0 changes only maxNormalZ.
  ReaperCastParams before = block;
  RayVoid(kRayMeshParamF, int32_t{0}, 0.25f);
  EXPECT_EQ(block.mf_Scale, 0.25f);
  block.mf_Scale = before.mf_Scale;
  EXPECT_EQ(std::memcmp(&before, &block, sizeof block), 0);
  // The crease, distance and height setters switch their result on (the
  // mesh setter) or as asked; the stop setters likewise.
  RayVoid(kRayMeshParamF, int32_t{2}, 1.5f);
  EXPECT_EQ(physics::SurfaceWalkParams::FromReaperParams(block).maxDistance, 1.5f);
  EXPECT_TRUE(physics::SurfaceWalkParams::FromReaperParams(block).distanceResult);
  RayVoid(kRayParamF, int32_t{3}, 2.5f, int32_t{0});
  RayVoid(kRayParamI, int32_t{2}, int32_t{1}, int32_t{1});
  RayVoid(kRayMeshParamI, int32_t{4}, int32_t{7});
  physics::SurfaceWalkParams p = physics::SurfaceWalkParams::FromReaperParams(block);
  EXPECT_EQ(p.maxHeight, 2.5f);
  EXPECT_FALSE(p.heightResult);
  EXPECT_TRUE(p.stopOutOfRange && p.outOfRangeResult);
  EXPECT_EQ(p.maxSteps, 7);

  // Hit the floor's first square at x 0.75, then walk along +x: the
  // distance limit of 2 (success) lets the crossing at x 3 complete.
  ASSERT_EQ(Ray<script::Word>(kRayCastWorld, Vector3(0.75f, 0.25f, 1.0f), Vector3(0, 0, -2.0f), int32_t{0}), Word(floor));
  WorldManager::InitReaperCastParams(&block);
  RayVoid(kRayMeshParamF, int32_t{2}, 2.0f);
  const Vector3 end = Ray<Vector3>(kRayMeshReaperCast, Vector3(1, 0, 0), Vector3(0, 0, 1), int32_t{0});
  EXPECT_NEAR(end.x, 3.0f, 1e-4f);
  EXPECT_EQ(scriptlib::RAY_ReaperResult().element, 0);
  EXPECT_EQ(scriptlib::RAY_ReaperResult().modifier, floor);
  familytest::ExpectNear(Ray<Vector3>(kRayReaperPos), end, 0.0f);
  familytest::ExpectNear(Ray<Vector3>(kRayReaperNormal), Vector3(0, 0, 1), 1e-4f);
  familytest::ExpectNear(Ray<Vector3>(kRayReaperNext), Vector3(0, 0, 0), 0.0f);
  // The parameters are back at their defaults after the walk.
  ReaperCastParams defaults;
  WorldManager::InitReaperCastParams(&defaults);
  EXPECT_EQ(std::memcmp(&defaults, &block, sizeof block), 0);
  // Mode 4 goes on from there to the strip's end (the border: result 0,
  // on the last edge).
  EXPECT_EQ(Ray<int32_t>(kRayReaperCast, Vector3(1, 0, 0), Vector3(0, 0, 1), int32_t{4}), 0);
  EXPECT_NEAR(scriptlib::RAY_ReaperResult().position.x, 4.0f, 1e-4f);
  EXPECT_EQ(scriptlib::RAY_ReaperResult().element, -1);
  // A triangle the map lacks, or a hit on another kind: nothing walked.
  scriptlib::RAY_Result().mai32_HitIndex[1] = 99;
  EXPECT_EQ(Ray<int32_t>(kRayReaperCast, Vector3(1, 0, 0), Vector3(0, 0, 1), int32_t{0}), 0);
  EXPECT_NEAR(scriptlib::RAY_ReaperResult().position.x, 4.0f, 1e-4f);
  Modifier other;
  scriptlib::RAY_Result().mai32_HitIndex[1] = 0;
  scriptlib::RAY_Result().mp_HitModifier = &other;
  EXPECT_EQ(Ray<int32_t>(kRayReaperCast, Vector3(1, 0, 0), Vector3(0, 0, 1), int32_t{0}), 0);
  // Modes without a source: 0.
  for (int32_t mode : {1, 2, 3, 5, 9}) EXPECT_EQ(Ray<int32_t>(kRayReaperCast, Vector3(1, 0, 0), Vector3(0, 0, 1), mode), 0);
}

TEST_F(RayLibraryTest, AsynchronousRequestsRunAfterTheScriptPassByHandle) {
  RaySignalValue signal{};
  signal.bytes[0] = 0xAB;
  // Two requests: the first cast down onto the floor, the second updated
  // to start below it (a miss); the material filter set before the first
  // goes with it.
  const int32_t first = Ray<int32_t>(kRayAsyncCast, Vector3(3.25f, 0.75f, 2.0f), Vector3(0, 0, -3.0f), int32_t{0},
                                     signal, 1.0f);
  const int32_t second = Ray<int32_t>(kRayAsyncCast, Vector3(3.25f, 0.75f, 2.0f), Vector3(0, 0, -3.0f), int32_t{0},
                                      signal, 2.0f);
  ASSERT_GE(first, 0);
  ASSERT_NE(first, second);
  EXPECT_EQ(Ray<int32_t>(kRayAsyncState, first), 1);
  EXPECT_EQ(Ray<int32_t>(kRayAsyncUpdate, second, Vector3(3.25f, 0.75f, -1.0f), Vector3(0, 0, -3.0f)), 1);
  // Nothing to read while pending.
  familytest::ExpectNear(Ray<Vector3>(kRayAsyncPos, first), Vector3(0, 0, 0), 0.0f);
  EXPECT_EQ(Ray<float>(kRayAsyncGMatGetf, first, int32_t{1}), -1.0f);
  EXPECT_EQ(Ray<int32_t>(kRayAsyncGMatGeti, first, int32_t{3}), -1);

  NextFrame();
  EXPECT_EQ(Ray<int32_t>(kRayAsyncState, first), 3);
  EXPECT_EQ(Ray<int32_t>(kRayAsyncState, second), 3);
  EXPECT_EQ(Ray<script::Word>(kRayAsyncMdf, second), 0u);
  // The same hit a direct cast gives.
  ASSERT_EQ(Ray<script::Word>(kRayCastWorld, Vector3(3.25f, 0.75f, 2.0f), Vector3(0, 0, -3.0f), int32_t{0}), Word(floor));
  EXPECT_EQ(Ray<script::Word>(kRayAsyncMdf, first), Word(floor));
  familytest::ExpectNear(Ray<Vector3>(kRayAsyncPos, first), Ray<Vector3>(kRayPosGet), 0.0f);
  EXPECT_EQ(Ray<int32_t>(kRayAsyncElement, first), Ray<int32_t>(kRayElementGet));
  EXPECT_EQ(Ray<int32_t>(kRayAsyncTriangle, first), Ray<int32_t>(kRayTriangleGet));
  EXPECT_EQ(Ray<int32_t>(kRayAsyncGMatGeti, first, int32_t{3}), 31);
  EXPECT_EQ(Ray<float>(kRayAsyncGMatGetf, first, int32_t{2}), 0.75f);
  EXPECT_EQ(Ray<float>(kRayAsyncGMatGetf, first, int32_t{5}), -1.0f);
  // Cancelling a done request leaves it done.
  EXPECT_EQ(Ray<int32_t>(kRayAsyncCancel, first), 3);

  // Invalid handles: an index past the table, a stale generation.
  EXPECT_EQ(Ray<int32_t>(kRayAsyncState, int32_t{128}), 5);
  EXPECT_EQ(Ray<int32_t>(kRayAsyncState, first + (1 << 12)), 5);
  EXPECT_EQ(Ray<int32_t>(kRayAsyncCancel, int32_t{200}), 5);
  EXPECT_EQ(Ray<int32_t>(kRayAsyncElement, int32_t{200}), -1);
  // A pending request cancelled is free; its record is taken next.
  const int32_t third = Ray<int32_t>(kRayAsyncCast, Vector3(0, 0, 1), Vector3(0, 0, -2), int32_t{0}, signal, 3.0f);
  EXPECT_EQ(Ray<int32_t>(kRayAsyncCancel, third), 0);
  const int32_t fourth = Ray<int32_t>(kRayAsyncCast, Vector3(0, 0, 1), Vector3(0, 0, -2), int32_t{0}, signal, 3.0f);
  EXPECT_EQ(fourth & 0xFFF, third & 0xFFF);
  EXPECT_EQ(Ray<int32_t>(kRayAsyncState, third), 5);

  // A full table: the done request of least priority below 100 is reused,
  // pending ones never.
  AsyncRayCast* table = world.GetAsyncRayCasts();
  for (uint32_t i = 0; i < WorldManager::kRayCastRecords; ++i) {
    table[i].mi32_State = AsyncRayCast::kStatePending;
  }
  table[7].mi32_State = table[9].mi32_State = AsyncRayCast::kStateDone;
  table[7].mf_Priority = 50.0f;
  table[9].mf_Priority = 20.0f;
  const int32_t reused = Ray<int32_t>(kRayAsyncCast, Vector3(0, 0, 1), Vector3(0, 0, -2), int32_t{0}, signal, 1.0f);
  EXPECT_EQ(reused & 0xFFF, 9);
  table[7].mf_Priority = 100.0f;
  EXPECT_EQ(Ray<int32_t>(kRayAsyncCast, Vector3(0, 0, 1), Vector3(0, 0, -2), int32_t{0}, signal, 1.0f), -1);
  // Generations wrap: the 0xFFFFF-th reuse of a record gives 0 again.
  table[7].mf_Priority = 1.0f;
  table[7].mu32_Generation = 0xFFFFE;
  const int32_t wrapped = Ray<int32_t>(kRayAsyncCast, Vector3(0, 0, 1), Vector3(0, 0, -2), int32_t{0}, signal, 1.0f);
  EXPECT_EQ(wrapped, 7);
  EXPECT_EQ(std::memcmp(table[7].mau8_Signal, signal.bytes, sizeof signal.bytes), 0);
  for (uint32_t i = 0; i < WorldManager::kRayCastRecords; ++i) table[i].mi32_State = AsyncRayCast::kStateFree;
}

// Records the origins of the casts it is asked, in order; never hit.
class OrderModifier : public Modifier {
 public:
  bool RayCast(const Vector3& from, const Vector3&, void*, void*) override {
    order.push_back(from.x);
    return false;
  }
  std::vector<float> order;
};

TEST_F(RayLibraryTest, PendingRequestsRunByPriorityWithTheirOwnTypeAndFilter) {
  Gao* watcher = new Gao();
  auto* order = new OrderModifier();
  watcher->AddModifier(order);
  order->mp_Owner = watcher;
  ASSERT_TRUE(world.AddObject(watcher));
  RaySignalValue signal{};
  // From above the roof: with type 2 the roof is hit, with type 0 the
  // roof is passed and the floor hit. A filter on the floor's material
  // (crossable 0x33) excludes it from the last request only.
  Modifier_COB::SetRayCastType(2);
  const int32_t onRoof = Ray<int32_t>(kRayAsyncCast, Vector3(1.25f, 0.5f, 9.0f), Vector3(0, 0, -20.0f), int32_t{0},
                                      signal, 1.0f);
  Modifier_COB::SetRayCastType(0);
  const int32_t onFloor = Ray<int32_t>(kRayAsyncCast, Vector3(1.5f, 0.5f, 9.0f), Vector3(0, 0, -20.0f), int32_t{0},
                                       signal, 5.0f);
  const uint32_t words[4] = {0xFFFFFFFFu, 0x33, 0, 0};
  ASSERT_TRUE(world.AddFilterEntry(Modifier_COB::kFilterMaterial, words, nullptr));
  const int32_t filtered = Ray<int32_t>(kRayAsyncCast, Vector3(1.75f, 0.5f, 9.0f), Vector3(0, 0, -20.0f), int32_t{0},
                                        signal, 3.0f);
  // The world's filter was handed to the request and cleared.
  EXPECT_EQ(world.GetDefaultFilter()->mau32_Counts[ObjectFilter::kSectionMask32], 0u);
  Modifier_COB::SetRayCastType(1);
  NextFrame();
  EXPECT_EQ(Modifier_COB::GetRayCastType(), 1);  // put back after the run
  // Highest priority first: 5, 3, 1.
  EXPECT_EQ(order->order, (std::vector<float>{1.5f, 1.75f, 1.25f}));
  EXPECT_EQ(Ray<script::Word>(kRayAsyncMdf, onRoof), Word(roof));
  EXPECT_EQ(Ray<script::Word>(kRayAsyncMdf, onFloor), Word(floor));
  EXPECT_EQ(Ray<script::Word>(kRayAsyncMdf, filtered), 0u);
  // A world switch unlinks the frame's run; a new request links it again.
  world.FreeGlobalCallbacks();
  const int32_t again = Ray<int32_t>(kRayAsyncCast, Vector3(1.5f, 0.5f, 9.0f), Vector3(0, 0, -20.0f), int32_t{0},
                                     signal, 1.0f);
  NextFrame();
  EXPECT_EQ(Ray<int32_t>(kRayAsyncState, again), 3);
}

}  // namespace
