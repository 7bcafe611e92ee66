// The COB_ library as compiled code calls it: registered for the colmap
// kind through "physics::ColmapScripts", run through its wrappers on the
// script stacks.
#include <gtest/gtest.h>

#include <cstring>

#include "enginephysics/colmapfunctions.h"
#include "enginephysics/colmapscripts.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "kernel/com/registry.h"
#include "kernel/math/transform.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"
#include "testsupport/physicsint/gmatwriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/scriptdata/librarycalls.h"
#include "zev/geometryquery.h"
#include "world/gao.h"

namespace {

using physics::Modifier_COB;
// Joined with a function's number by AIFunctionId to make a registry id; the material type's id
// carries it too.
constexpr uint32_t kCob = Modifier_COB::kKind;

// Two squares side by side in one element (four triangles), so every
// triangle has open edges and shared ones.
Zev_geometric* CobStrip() {
  // Points 0 to 2 run along y = 0 and points 3 to 5 along y = 1, so point i + 3 lies straight
  // above point i.
  const mth::Vector3 points[6] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}};
  // Three corners per triangle: 0 is {0, 1, 4}, 1 is {0, 4, 3}, 2 is {1, 2, 5} and 3 is {1, 5, 4}.
  // The shared edges are 0-4 between triangles 0 and 1, 1-4 between 0 and 3, and 1-5 between 2 and
  // 3. The expected neighbours and corners below depend on this order.
  const uint16_t triangles[] = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};
  zev::CollisionElementDesc element;
  element.mu32_TriangleCount = 4;
  element.mp_Points = triangles;
  zev::CollisionGeometryDesc desc;
  desc.mp_Points = points;
  desc.mu32_PointCount = 6;
  desc.mp_Elements = &element;
  desc.mu32_ElementCount = 1;
  Zev_geometric* g = zev::GeometryQuery::CreateCollisionGeometry(desc);
  // A fatal ASSERT needs a function returning void, so a failure is recorded here and the null
  // still goes back to the caller.
  EXPECT_NE(g, nullptr);
  return g;
}

// Gives each test a colmap with the strip as geometry, two small material libraries and an empty
// script stack. What SetUp registers outlives the fixture object, so TearDown has to take it back
// before the next test registers again.
class CobScripts : public ::testing::Test, protected scriptdata::LibraryCalls {
 protected:
  void SetUp() override {
    restest::EnsureTables();
    // Bound before RegisterAILibrary below, because the library is registered through this class.
    ASSERT_NE(com::BindByName("physics::ColmapScripts", "physics::ColmapScriptInterface"), nullptr);
    ASSERT_TRUE(AIValueTypes_Register());
    // Registration goes through an instance but the records land in the shared registry, so the
    // prototype may die at the end of SetUp while the tests still look the functions up.
    Modifier_COB prototype;
    prototype.RegisterAILibrary();
    AIContext::Get()->BeginInstance(nullptr);
    AIStack::Reset(0, 0);
    // Scripts name the modifier by its word, so it lies in the engine's
    // address window (tests link no engine global new).
    void* block = mem::GetAllocator()->AllocAligned(sizeof(Modifier_COB), 16);
    ASSERT_NE(block, nullptr);
    // Built by placement new, so TearDown must run the destructor by hand and hand the block back
    // to the same allocator.
    colmap = ::new (block) Modifier_COB();
    colmap->Create(&owner, colmap);
    colmap->mp_Geometry = CobStrip();
    // The two libraries share no id: sounds know only material 7, game materials only material 2.
    // A lookup in the wrong library therefore finds nothing instead of passing by chance.
    std::vector<uint8_t> sounds = testsupport::WriteGameMaterials(2, {{.id = 7, .sound = 0x77}});
    MemoryStream stream = restest::StreamOver(sounds);
    colmap->mp_SoundMaterials = physics::GameMaterialLibrary::Read(stream);
    std::vector<uint8_t> games =
        testsupport::WriteGameMaterials(2, {{.id = 2, .param1 = 11, .param2 = 12, .crossable = 0x30}});
    MemoryStream gameStream = restest::StreamOver(games);
    colmap->mp_GameMaterials = physics::GameMaterialLibrary::Read(gameStream);
  }
  void TearDown() override {
    // Unregistering comes first, while the modifier and its owner are both still alive; owner is a
    // fixture member and is destroyed after TearDown.
    colmap->Unregister(false);
    colmap->~Modifier_COB();
    mem::GetAllocator()->FreeAligned(colmap);
    AIStack::Reset(0, 0);
    AIValueTypes_Shutdown();
    if (com::ClassDescriptor* d = com::FindDescriptor("physics::ColmapScripts")) com::Unbind(*d);
    // The ray cast type is static, so the 3 set by one test would otherwise carry over into the
    // next.
    Modifier_COB::SetRayCastType(0);
  }
  // A null modifier is passed on as null, which the tests use for calls made on no colmap.
  static bool Run(uint32_t number, Modifier* on) { return LibraryCalls::Run(number, kCob, on); }
  // A variable of the running script (its bytes on the value buffer,
  // made before the call's arguments), and its address as an argument.
  template <class T>
  static T* Variable(const T& initial) {
    auto* p = static_cast<T*>(AIStack::PushValue(&initial, sizeof(T)));
    EXPECT_NE(p, nullptr);
    return p;
  }
  // Copied out bytewise, so the read does not depend on how the value buffer aligns the variable.
  static int64_t Read(const int64_t* variable) {
    int64_t value;
    std::memcpy(&value, variable, sizeof value);
    return value;
  }
  template <class T>
  static void PushAddress(T* variable) {
    EXPECT_TRUE(AIStack::PushReference(variable, sizeof(T)));
  }

  Gao owner;
  Modifier_COB* colmap = nullptr;
};

TEST_F(CobScripts, TheLibraryRegistersItsFunctionsTheMaterialTypeAndItsFields) {
  const AIFunctionRecord* type = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(0x3E80000u | kCob));
  // The id is compared before the other fields, with an ASSERT, so that the record of some other
  // function is not examined by mistake.
  ASSERT_EQ(type->mu32_Id, 0x3E80000u | kCob);
  EXPECT_EQ(type->mu32_Kind, uint32_t(kAIKindValueType));
  EXPECT_EQ(type->mu32_Size, 44u);
  EXPECT_STREQ(type->mpsz_Name, "SCR_eval_TYPE_gmat");
  for (uint32_t k = 0; k < 5; ++k) {
    // The upper half steps while the lower half stays 0xFFFF: 0x3E9FFFF for k = 0 up to 0x3EDFFFF
    // for k = 4.
    const uint32_t id = 0x3E9FFFFu + k * 0x10000u;
    const AIFunctionRecord* field = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(id));
    ASSERT_EQ(field->mu32_Id, id);
    EXPECT_EQ(field->mu32_Kind, uint32_t(kAIKindFieldKeyword));
  }
  const struct {
    uint32_t number;
    const char* name;
  } functions[] = {{1, "COB_GMATGetCrossable"}, {3, "COB_GMATGetParam1"}, {4, "COB_GMATGetParam2"},
                   {5, "COB_GMATGetSound"}, {6, "COB_TypeGet"}, {10, "COB_RayCastTypeSet"},
                   {11, "COB_CrossableGet"}, {12, "COB_CrossableSet"}, {13, "COB_FlagsSet"},
                   {120, "COB_TriGetVertices"}, {121, "COB_TriGetGlobalVertices"}, {122, "COB_TriProximityGet"},
                   {148, "COB_GeomElemNbGet"}, {149, "COB_GeomElemTriangleNbGet"}, {150, "COB_GeomVertexNbGet"},
                   {151, "COB_GeomVertexGet"}, {152, "COB_GeomTriangleVertexIndexGet"}};
  for (const auto& f : functions) {
    const AIFunctionRecord* r = AIFunctionRegistry::At(AIFunctionRegistry::IndexOf(AIFunctionId(f.number, kCob)));
    ASSERT_EQ(r->mu32_Id, AIFunctionId(f.number, kCob)) << f.name;
    EXPECT_EQ(r->mu32_Kind, uint32_t(kAIKindLibraryFunction));
    EXPECT_STREQ(r->mpsz_Name, f.name);
  }
}

TEST_F(CobScripts, MaterialLookupsAndMasks) {
  struct Case {
    uint32_t number;
    uint32_t id;
    int32_t expected;
  };
  // Functions 1, 3 and 4 read the game materials and 5 the sounds. An id missing from the library
  // asked gives 0, 0xFFFFFFFF included.
  const Case cases[] = {{1, 2, 0x30}, {3, 2, 11}, {4, 2, 12}, {5, 7, 0x77},
                        {5, 2, 0} /* missing from the sound library */, {1, 9, 0}, {3, 0xFFFFFFFFu, 0}};
  for (const Case& c : cases) {
    Push(c.id);
    ASSERT_TRUE(Run(c.number, colmap)) << c.number;
    EXPECT_EQ(Pop<int32_t>(), c.expected) << c.number << " id " << c.id;
  }
  // The bits to set are pushed first, then the bits to clear: (0x0F | 0x30) & ~0x03 = 0x3F & ~0x03
  // = 0x3C.
  colmap->mu32_CrossableMask = 0x0F;
  Push(uint32_t{0x30});
  Push(uint32_t{0x03});
  ASSERT_TRUE(Run(12, colmap));
  EXPECT_EQ(colmap->mu32_CrossableMask, 0x3Cu);
  ASSERT_TRUE(Run(11, colmap));
  EXPECT_EQ(Pop<int32_t>(), 0x3C);
  // The starting flags are saved so the expectation holds whatever Create left in them.
  const uint32_t flags = colmap->mu32_Flags;
  Push(uint32_t{0x40000});
  Push(uint32_t{0x2});
  ASSERT_TRUE(Run(13, colmap));
  EXPECT_EQ(colmap->mu32_Flags, (flags | 0x40000u) & ~0x2u);
  colmap->SetType(3);
  ASSERT_TRUE(Run(6, colmap));
  EXPECT_EQ(Pop<int32_t>(), 3);
  Push(int32_t{3});
  // Runs without a modifier because the value belongs to the class, not to one colmap.
  ASSERT_TRUE(Run(10, nullptr));
  EXPECT_EQ(Modifier_COB::GetRayCastType(), 3);

  // A word naming no colmap answers the neutral values.
  Push(uint32_t{2});
  // Id 2 would give 0x30 on the fixture's colmap, so the 0 comes from the lack of a modifier and
  // not from an unknown id.
  ASSERT_TRUE(Run(1, nullptr));
  EXPECT_EQ(Pop<int32_t>(), 0);
  Modifier other;  // another kind
  EXPECT_EQ(physics::COB_GeomElemNbGet(&other), 0);
  EXPECT_EQ(physics::COB_CrossableGet(&other), 0);
  physics::COB_FlagsSet(&other, 0x1000, 0);
  EXPECT_EQ(other.mu32_Flags & 0x1000u, 0u);
}

TEST_F(CobScripts, TriangleNeighboursAndGeometryQueries) {
  // Triangle 0 {0, 1, 4}: edge 0-1 open, 1-4 shared with 3, 4-0 with 1.
  int64_t* n[3];
  // 123 is not the -1 of an open edge, so finding -1 later shows that the call wrote it.
  for (int64_t*& slot : n) slot = Variable<int64_t>(123);
  Push(physics::TriangleRef(0, 0));
  for (int64_t* slot : n) PushAddress(slot);
  ASSERT_TRUE(Run(122, colmap));
  EXPECT_EQ(Pop<int32_t>(), 2);
  EXPECT_EQ(Read(n[0]), -1);
  EXPECT_EQ(Read(n[1]), physics::TriangleRef(0, 3));
  EXPECT_EQ(Read(n[2]), physics::TriangleRef(0, 1));
  ASSERT_NE(zev::GeometryQuery::GetAdjacency(*colmap->mp_Geometry), nullptr);

  // The strip's triangles: the shared edges counted, the open ones -1.
  int64_t a = 0, b = 0, c = 0;
  // Triangle 0 touches 3 and 1, triangle 1 only 0, triangle 2 only 3, and triangle 3 touches 2 and
  // 0.
  const int32_t expected[4] = {2, 1, 1, 2};
  for (uint32_t t = 0; t < 4; ++t) {
    const int32_t count = physics::COB_TriProximityGet(colmap, physics::TriangleRef(0, t), &a, &b, &c);
    EXPECT_EQ(count, expected[t]) << t;
    // The result must agree with the outputs: a neighbour's reference is not negative, an open
    // edge is -1.
    EXPECT_EQ(count, (a >= 0) + (b >= 0) + (c >= 0)) << t;
  }
  // A reference the geometry lacks: no neighbours, nothing read.
  EXPECT_EQ(physics::COB_TriProximityGet(colmap, physics::TriangleRef(0, 4), &a, &b, &c), 0);
  EXPECT_EQ(physics::COB_TriProximityGet(colmap, physics::TriangleRef(3, 0), &a, &b, &c), 0);
  // The loop ended on triangle 3, whose first edge 1-5 is shared, so a held a valid reference. The
  // -1 was therefore written by the refused calls.
  EXPECT_EQ(a, -1);

  // Corners in the geometry's frame and placed by the owner.
  Transform at;
  // A translation alone: triangle 2 has corners (1, 0, 0), (2, 0, 0) and (2, 1, 0), which move to
  // (6, 0, 1), (7, 0, 1) and (7, 1, 1).
  at.m_Translation = mth::Vector3(5, 0, 1);
  owner.SetGlobalMatrix(at, false, false);
  mth::Vector3* v[3];
  for (mth::Vector3*& slot : v) slot = Variable(mth::Vector3(9, 9, 9));
  Push(physics::TriangleRef(0, 2));
  for (mth::Vector3* slot : v) PushAddress(slot);
  ASSERT_TRUE(Run(121, colmap));
  EXPECT_EQ(*v[0], mth::Vector3(6, 0, 1));
  EXPECT_EQ(*v[1], mth::Vector3(7, 0, 1));
  EXPECT_EQ(*v[2], mth::Vector3(7, 1, 1));
  mth::Vector3 la, lb, lc;
  // The local query ignores the owner's matrix, so the last corner stays (2, 1, 0).
  ASSERT_TRUE(physics::COB_TriGetVertices(colmap, physics::TriangleRef(0, 2), &la, &lb, &lc));
  EXPECT_EQ(lc, mth::Vector3(2, 1, 0));

  ASSERT_TRUE(Run(148, colmap));
  EXPECT_EQ(Pop<int32_t>(), 1);
  Push(uint32_t{0});
  ASSERT_TRUE(Run(149, colmap));
  EXPECT_EQ(Pop<int32_t>(), 4);
  Push(uint32_t{5});
  ASSERT_TRUE(Run(149, colmap));  // no such element
  EXPECT_EQ(Pop<int32_t>(), 0);
  ASSERT_TRUE(Run(150, colmap));
  EXPECT_EQ(Pop<int32_t>(), 6);
  Push(uint32_t{5});
  ASSERT_TRUE(Run(151, colmap));
  EXPECT_EQ(Pop<mth::Vector3>(), mth::Vector3(2, 1, 0));
  // Index 6 is one past the last point. The zero vector it gives is also the position of point 0,
  // so a caller cannot tell failure from the value.
  EXPECT_EQ(physics::COB_GeomVertexGet(colmap, 6), mth::Vector3(0, 0, 0));
  int64_t* idx[3];
  for (int64_t*& slot : idx) slot = Variable<int64_t>(-5);
  // Element first, then triangle: triangle 3 of element 0 has the corners 1, 5 and 4.
  Push(uint32_t{0});
  Push(uint32_t{3});
  for (int64_t* slot : idx) PushAddress(slot);
  ASSERT_TRUE(Run(152, colmap));
  EXPECT_EQ(Read(idx[0]), 1);
  EXPECT_EQ(Read(idx[1]), 5);
  EXPECT_EQ(Read(idx[2]), 4);
}

}  // namespace
