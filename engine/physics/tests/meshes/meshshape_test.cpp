// Mesh shapes of body descriptors: a visual's collision mesh with one
// palette entry per triangle for its game materials, the convex hull of a
// stored physics mesh, and the physics modifier's rays and surface walks on
// its visual-mesh shapes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "../physicsfixture.h"
#include "enginephysics/bodydescriptor.h"
#include "enginephysics/gamematerial.h"
#include "enginephysics/modifier_cob.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/shapedesc.h"
#include "enginephysics/surfacewalk.h"
#include "physics/tests/mesh_blob.h"
#include "runtime/meshhandle.h"
#include "runtime/trianglemesh.h"
#include "testsupport/physicsint/gmatwriter.h"
#include "testsupport/physicsint/physicsblobwriter.h"
#include "engine/kernel/tests/servicestubs.h"
#include "testsupport/resource/resourcetestutil.h"
#include "zev/geometryquery.h"
#include "zev/visualhooks.h"
#include "world/gao.h"
#include "world/objectfilter.h"

namespace physics_int_test {
namespace {

using physics::BodyDescriptor;
using physics::CollisionShapeDesc;
using physics::Modifier_PHY;
using physics::PhysicsShape;

// A 2 x 1 strip at z 0 cut into triangles: element 0 holds `first`
// triangles, element 1 the next `second`; each triangle's first surface
// value is its game material.
Zev_geometric* MakeStrip(uint32_t first, uint32_t second, const std::vector<uint16_t>& materials) {
  const uint32_t triangles = first + second;
  // Columns of two points along x, one unit apart for every two triangles.
  const uint32_t columns = triangles / 2 + 1 + 1;
  std::vector<mth::Vector3> points;
  for (uint32_t c = 0; c < columns; ++c) {
    points.emplace_back(static_cast<float>(c), 0.0f, 0.0f);
    points.emplace_back(static_cast<float>(c), 1.0f, 0.0f);
  }
  std::vector<uint16_t> indices[2], words[2];
  zev::CollisionElementDesc elements[2];
  uint32_t t = 0;
  for (uint32_t e = 0; e < 2; ++e) {
    const uint32_t count = e == 0 ? first : second;
    for (uint32_t i = 0; i < count; ++i, ++t) {
      const uint32_t c = t / 2;
      const uint16_t a = static_cast<uint16_t>(2 * c), b = static_cast<uint16_t>(2 * c + 2),
                     up = static_cast<uint16_t>(2 * c + 1), upNext = static_cast<uint16_t>(2 * c + 3);
      if (t % 2 == 0)
        indices[e].insert(indices[e].end(), {a, b, upNext});
      else
        indices[e].insert(indices[e].end(), {a, upNext, up});
      words[e].push_back(materials[t]);
      words[e].push_back(0);
    }
    elements[e].mu32_TriangleCount = count;
    elements[e].mp_Points = indices[e].data();
    elements[e].mp_SurfaceWords = words[e].data();
    elements[e].mu16_Material = static_cast<uint16_t>(3 * count);
  }
  zev::CollisionGeometryDesc desc;
  desc.mp_Points = points.data();
  desc.mu32_PointCount = static_cast<uint32_t>(points.size());
  desc.mp_Elements = elements;
  desc.mu32_ElementCount = 2;
  desc.mu32_Flags = zev::CollisionGeometryDesc::kBounds;
  Zev_geometric* g = zev::GeometryQuery::CreateCollisionGeometry(desc);
  EXPECT_NE(g, nullptr);
  return g;
}

using zev::GeometryPtr;

class MeshShapeTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    ASSERT_NE(com::BindByName("physics::MeshService", "zev::PhysicsMeshInterface"), nullptr);
  }
  void TearDown() override {
    if (com::ClassDescriptor* d = com::FindDescriptor("physics::MeshService")) com::Unbind(*d);
    ComponentTest::TearDown();
  }
  static physics::GameMaterialLibrary* Library(std::vector<testsupport::GameMaterialRecord> records) {
    std::vector<uint8_t> bytes = testsupport::WriteGameMaterials(2, records);
    MemoryStream stream = restest::StreamOver(bytes);
    return physics::GameMaterialLibrary::Read(stream);
  }
  // A body of the kind holding one shape of the kind, made in a new
  // physics object.
  std::unique_ptr<BodyDescriptor> Body(int32_t bodyKind, uint32_t shapeKind, CollisionShapeDesc** shape) {
    std::unique_ptr<BodyDescriptor> d(BodyDescriptor::Create(bodyKind));
    *shape = CollisionShapeDesc::Create(shapeKind, d.get());
    d->m_Shapes.PushBack(*shape);
    return d;
  }
};

TEST_F(MeshShapeTest, VisualMeshTrianglesGetTheirGameMaterialsInOrderOfFirstUse) {
  // Element 0: materials 7, 8, 7 and one the library lacks; element 1: 8, 9.
  const std::vector<uint16_t> materials = {7, 8, 7, 50, 8, 9};
  GeometryPtr strip(MakeStrip(4, 2, materials));
  physics::GameMaterialLibrary* library =
      Library({{.id = 7, .sound = 0x70}, {.id = 8, .sound = 0x10080, .physicsValue1 = 0.9f}, {.id = 9, .sound = 0x90}});
  ASSERT_NE(library, nullptr);
  physics::PhysicsObject* object = physics::PhysicsObject::Create("", 0);
  ASSERT_NE(object, nullptr);
  CollisionShapeDesc* shape = nullptr;
  std::unique_ptr<BodyDescriptor> d = Body(BodyDescriptor::kPhantom, CollisionShapeDesc::kVisualMesh, &shape);
  shape->SetGameMaterials(library);
  // Without its visual a visual-mesh descriptor makes no shape.
  ASSERT_NE(d->CreateBody(object, nullptr), nullptr);
  EXPECT_EQ(shape->GetPhysicsShape(), nullptr);

  shape->SetResource(strip.get(), true);  // no preloader counts it: borrowed
  PhysicsShape* part = shape->CreatePhysicsShape();
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetType(), PhysicsShape::kMesh);
  EXPECT_EQ(part->GetDescriptor(), shape);

  // Palette: 7, 8, the default material (for 50), 9.
  const uint32_t expectedIds[] = {7, 8, 0xFFFFFFFFu, 9};
  ASSERT_EQ(shape->GetMeshMaterialCount(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(shape->GetMeshMaterial(i)->id, expectedIds[i]) << i;
  const int32_t paletteOf[] = {0, 1, 0, 2, 1, 3};  // by source triangle
  const motion::TriangleMesh* mesh =
      static_cast<physics::MeshHandle*>(zev::GeometryQuery::GetCollisionMesh(*strip, false))->GetMesh();
  ASSERT_EQ(mesh->TriangleCount(), 6u);
  for (uint32_t t = 0; t < 6; ++t) {
    const uint32_t source = mesh->m_sourceIndex.count ? mesh->m_sourceIndex[t] : t;
    const int32_t expected = paletteOf[source];
    EXPECT_EQ(component->GetTriangleMaterialGroup(part, static_cast<int32_t>(t)), expected) << t;
    // The material of a triangle is its game material's id (none for the
    // fallback).
    const int32_t id = expected == 2 ? 0 : static_cast<int32_t>(expectedIds[expected]);
    EXPECT_EQ(component->GetShapeMaterial(object, part, static_cast<int32_t>(t)), id) << t;
    // Its surface is that material's sound value, cut to 16 bits.
    const uint32_t surfaces[] = {0x70, 0x80, 0, 0x90};
    EXPECT_EQ(component->GetTriangleSurface(part, static_cast<int32_t>(t)), surfaces[expected]) << t;
  }
  EXPECT_EQ(component->GetTriangleMaterialGroup(part, 6), 0) << "past the mesh";
  EXPECT_EQ(component->GetShapeMaterial(object, part, -1), 0);

  d.reset();
  physics::PhysicsObject::Destroy(object);
  physics::GameMaterialLibrary::Release(library);
}

TEST_F(MeshShapeTest, ConvexResourceIsTheHullOfAStoredMeshSharedByReference) {
  restest::FakePreloader preloader;
  restest::FakeFileSystem files;
  // A unit cube's stored mesh.
  const float points[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
  const uint16_t indices[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                              1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  physics::MeshHandle* built = physics::MeshHandle::CreateFromTriangles("cube", points, 8, indices, 12, 0, 0);
  ASSERT_NE(built, nullptr);
  ASSERT_NE(built->GetMesh(), nullptr);
  const std::vector<uint8_t> payload = [&] {
    const testsupport::MotionBlobWriter blob = physics_test::WriteMesh(*built->GetMesh(), false, false);
    return std::vector<uint8_t>(blob.Data(), blob.Data() + blob.Size());
  }();
  physics::MeshHandle::Destroy(built);
  const std::vector<uint8_t> file = testsupport::WritePhysicsBlob(payload);
  files.Add(0x4401, file);

  const big::Key key = 0x4401;
  auto* resource = static_cast<physics::MeshHandle*>(CollisionShapeDesc::LoadMeshResource(&key));
  ASSERT_NE(resource, nullptr);
  preloader.Register(key, resource);

  physics::PhysicsObject* object = physics::PhysicsObject::Create("", 0);
  CollisionShapeDesc* shape = nullptr;
  std::unique_ptr<BodyDescriptor> d = Body(BodyDescriptor::kDynamic, CollisionShapeDesc::kConvexResource, &shape);
  shape->SetResource(resource, true);
  EXPECT_EQ(preloader.GetRefCount(resource), 2);
  ASSERT_NE(d->CreateBody(object, nullptr), nullptr);
  PhysicsShape* part = shape->GetPhysicsShape();
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->GetType(), PhysicsShape::kConvex);
  // Mass from the hull's volume (a unit cube, within the hull's margin).
  EXPECT_NEAR(part->GetMass(), 1000.0f * d->mf_RelativeDensity, 0.15f * 1000.0f * d->mf_RelativeDensity);

  // A copy shares the resource; each descriptor gives its reference back.
  CollisionShapeDesc* copy = CollisionShapeDesc::Create(CollisionShapeDesc::kConvexResource, nullptr);
  ASSERT_TRUE(copy->CopyFrom(*shape));
  EXPECT_EQ(copy->GetMeshResource(), resource);
  EXPECT_EQ(preloader.GetRefCount(resource), 3);
  delete copy;
  d.reset();
  EXPECT_EQ(preloader.GetRefCount(resource), 1);
  physics::PhysicsObject::Destroy(object);
  EXPECT_TRUE(preloader.Release(resource)) << "the loader's reference is the last";
  physics::MeshHandle::Destroy(resource);

  // Damaged stored meshes make no resource (cut at every length, scrambled).
  for (size_t n = 0; n < file.size(); ++n) {
    files.Add(0x4402, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
    const big::Key cut = 0x4402;
    void* made = CollisionShapeDesc::LoadMeshResource(&cut);
    EXPECT_EQ(made, nullptr) << "cut at " << n;
    physics::MeshHandle::Destroy(static_cast<physics::MeshHandle*>(made));
  }
  std::mt19937 random(77);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bad = file;
    for (int f = 0; f < 6; ++f) bad[random() % bad.size()] = static_cast<uint8_t>(random());
    files.Add(0x4403, bad);
    const big::Key scrambled = 0x4403;
    // Either refused or a mesh with points; never a handle without a mesh.
    auto* made = static_cast<physics::MeshHandle*>(CollisionShapeDesc::LoadMeshResource(&scrambled));
    if (made) {
      EXPECT_NE(made->GetMesh(), nullptr);
    }
    physics::MeshHandle::Destroy(made);
  }
  const big::Key none = 0;
  EXPECT_EQ(CollisionShapeDesc::LoadMeshResource(&none), nullptr);
}

class PhysicsMeshModifierTest : public MeshShapeTest {
 protected:
  void SetUp() override {
    MeshShapeTest::SetUp();
    owner.mu32_StateFlags |= 0x400;  // rays test the object
    floor.reset(MakeStrip(4, 2, {1, 1, 1, 1, 1, 1}));
    cob = new physics::Modifier_COB;
    cob->mp_Geometry = floor.get();
    owner.AddModifier(cob);
    phy = new Modifier_PHY;
    phy->Create(&owner, phy);
    owner.AddModifier(phy);
  }
  void TearDown() override {
    owner.RemoveModifier(phy);
    delete phy;
    owner.RemoveModifier(cob);
    cob->mp_Geometry = nullptr;
    delete cob;
    floor.reset();
    MeshShapeTest::TearDown();
  }
  static RayCastResult FreshResult() {
    RayCastResult r{};
    r.mi32_LastElement = r.mi32_LastTriangle = r.mi32_PartIndex = -1;
    return r;
  }

  Gao owner;
  GeometryPtr floor;
  physics::Modifier_COB* cob = nullptr;
  Modifier_PHY* phy = nullptr;
};

TEST_F(PhysicsMeshModifierTest, RaysHitTheVisualMeshShapesOfAnAppliedModifier) {
  // Script creation made a box; a box never answers a ray.
  RayCastResult result = FreshResult();
  EXPECT_FALSE(phy->RayCast({1.75f, 0.25f, 5}, {1.75f, 0.25f, -5}, &result, nullptr));

  ASSERT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoMesh, true, false), Modifier_PHY::kBuilt);
  ASSERT_EQ(phy->GetDescriptorCount(), 1u);
  CollisionShapeDesc* mesh = phy->GetShapeByIndex(0);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetKind(), CollisionShapeDesc::kVisualMesh);
  EXPECT_EQ(mesh->GetGeometry(), floor.get()) << "the collision map's geometry";
  ASSERT_NE(mesh->GetPhysicsShape(), nullptr);
  EXPECT_EQ(phy->GetShapeByIndex(1), nullptr);

  struct Case {
    const char* what;
    uint32_t ownerFlags;
    bool applied;
    mth::Vector3 from, to;
    bool hit;
  };
  const Case cases[] = {
      {"down onto the strip", 0x400, true, {1.75f, 0.25f, 5}, {1.75f, 0.25f, -5}, true},
      {"beside the strip", 0x400, true, {7, 0.5f, 5}, {7, 0.5f, -5}, false},
      {"short of the strip", 0x400, true, {1.75f, 0.25f, 5}, {1.75f, 0.25f, 1}, false},
      {"an object rays do not test", 0, true, {1.75f, 0.25f, 5}, {1.75f, 0.25f, -5}, false},
      {"a modifier not applied", 0x400, false, {1.75f, 0.25f, 5}, {1.75f, 0.25f, -5}, false},
  };
  for (const Case& c : cases) {
    owner.mu32_StateFlags = c.ownerFlags;
    if (c.applied)
      phy->mu32_Flags |= Modifier::kApplied;
    else
      phy->mu32_Flags &= ~Modifier::kApplied;
    RayCastResult r = FreshResult();
    EXPECT_EQ(phy->RayCast(c.from, c.to, &r, nullptr), c.hit) << c.what;
    if (!c.hit) {
      EXPECT_EQ(r.mp_HitModifier, nullptr) << c.what;
      continue;
    }
    EXPECT_EQ(r.mp_HitModifier, phy) << c.what;
    EXPECT_EQ(r.mi32_PartIndex, 0) << c.what;
    EXPECT_EQ(r.mp_HitPart, mesh->GetPhysicsShape()) << c.what;
    EXPECT_NEAR(r.m_HitPoint.z, 0.0f, 1e-5f) << c.what;
    EXPECT_NEAR(r.mf_HitDistance, 5.0f, 1e-4f) << c.what;
    // x 1.75, y 0.25 lies in the third triangle: element 0, triangle 2.
    EXPECT_EQ(r.mai32_HitIndex[0], 0) << c.what;
    EXPECT_EQ(r.mai32_HitIndex[1], 2) << c.what;
    EXPECT_EQ(r.mp_GameMaterial, nullptr) << c.what;
    EXPECT_EQ(r.mp_LastColmap, phy) << c.what;
  }
  owner.mu32_StateFlags = 0x400;
  phy->mu32_Flags |= Modifier::kApplied;

  // A nearer hit of another modifier stands; a hint of another modifier is
  // dropped before the cast.
  RayCastResult nearer = FreshResult();
  nearer.mp_HitModifier = cob;
  nearer.mf_HitDistance = 2.0f;
  nearer.mp_LastColmap = cob;
  nearer.mi32_LastElement = 1;
  nearer.mi32_LastTriangle = 1;
  EXPECT_FALSE(phy->RayCast({1.75f, 0.25f, 5}, {1.75f, 0.25f, -5}, &nearer, nullptr));
  EXPECT_EQ(nearer.mp_HitModifier, cob);
  EXPECT_EQ(nearer.mp_LastColmap, nullptr);
  EXPECT_EQ(nearer.mi32_LastElement, -1);

  // A surface walk starts from the hit (mode 0) and goes on from where it
  // stopped (mode 4), naming the modifier and its shape.
  RayCastResult hit = FreshResult();
  ASSERT_TRUE(phy->RayCast({1.75f, 0.25f, 5}, {1.75f, 0.25f, -5}, &hit, nullptr));
  physics::SurfaceWalkParams params;
  params.maxDistance = 0.3f;  // stop at the first crossing past 0.3, as a success
  params.distanceResult = true;
  physics::SurfaceWalkResult reaper;
  mth::Vector3 end;
  const int32_t walked = physics::ReaperCast(&owner, hit, reaper, {1, 0, 0}, {0, 0, 1}, 0, params, &end);
  EXPECT_NE(walked, 0);
  EXPECT_EQ(reaper.modifier, phy);
  EXPECT_EQ(reaper.shape, 0);
  EXPECT_GT(end.x, 2.0f) << "walked along +x";
  EXPECT_LT(end.x, 2.9f) << "and stopped before the border";
  const float firstEnd = end.x;
  EXPECT_NEAR(end.z, 0.0f, 1e-4f);
  EXPECT_NE(physics::ReaperCast(&owner, hit, reaper, {-1, 0, 0}, {0, 0, 1}, 4, params, &end), 0);
  EXPECT_EQ(reaper.modifier, phy);
  EXPECT_LT(end.x, firstEnd) << "and back from where it stopped";

  // From the body (mode 5): its position brought onto the nearest triangle
  // of the mesh, here (1.6, 0.2, 0) on element 0's third triangle.
  const float rows[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1.6f, 0.2f, 3.0f};
  phy->GetDescriptor(0)->GetBody()->SetTransform(rows);
  params.itemIndex = 0;
  physics::SurfaceWalkResult fromBody;
  EXPECT_NE(physics::ReaperCast(&owner, FreshResult(), fromBody, {1, 0, 0}, {0, 0, 1}, 5, params, &end), 0);
  EXPECT_EQ(fromBody.modifier, phy);
  EXPECT_EQ(fromBody.shape, 0);
  EXPECT_NEAR(end.x, 2.0f, 1e-4f) << "the first crossing, 0.4 from the start, is past 0.3";
  EXPECT_NEAR(end.y, 0.2f, 1e-4f);
  EXPECT_NEAR(end.z, 0.0f, 1e-4f);
  params.itemIndex = 1;
  EXPECT_EQ(physics::ReaperCast(&owner, FreshResult(), fromBody, {1, 0, 0}, {0, 0, 1}, 5, params, &end), 0)
      << "no second body";
  params.itemIndex = -1;

  // A hit naming a shape the modifier lacks, or a box, starts no walk.
  RayCastResult stale = hit;
  stale.mi32_PartIndex = 3;
  physics::SurfaceWalkResult untouched;
  EXPECT_EQ(physics::ReaperCast(&owner, stale, untouched, {1, 0, 0}, {0, 0, 1}, 0, params, &end), 0);
  EXPECT_EQ(untouched.modifier, nullptr);
  ASSERT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoBox, true, false), Modifier_PHY::kBuilt);
  stale.mi32_PartIndex = 0;
  EXPECT_EQ(physics::ReaperCast(&owner, stale, untouched, {1, 0, 0}, {0, 0, 1}, 0, params, &end), 0);
}

TEST_F(PhysicsMeshModifierTest, ASecondMeshTakesTheVisualFirstAndItsOwnLayer) {
  // Only a collision map: it serves both meshes.
  ASSERT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoBox, true, true), Modifier_PHY::kBuilt);
  CollisionShapeDesc* box = phy->GetShapeByIndex(0);
  CollisionShapeDesc* second = phy->GetShapeByIndex(1);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(box->GetKind(), CollisionShapeDesc::kBox);
  EXPECT_EQ(second->GetKind(), CollisionShapeDesc::kVisualMesh);
  EXPECT_EQ(second->GetGeometry(), floor.get());
  EXPECT_EQ(box->mu32_CollisionGroup, 12u);
  EXPECT_EQ(second->mu32_CollisionGroup, 13u);
  ASSERT_NE(second->GetPhysicsShape(), nullptr);
  EXPECT_EQ(second->GetPhysicsShape()->GetCollisionLayer(), 13);

  // A duplicate borrows the same geometry and makes its own mesh shape.
  Gao other;
  auto* copy = static_cast<Modifier_PHY*>(phy->Duplicate(&other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetShapeByIndex(1), nullptr);
  EXPECT_EQ(copy->GetShapeByIndex(1)->GetGeometry(), floor.get());
  EXPECT_NE(copy->GetShapeByIndex(1)->GetPhysicsShape(), nullptr);
  EXPECT_NE(copy->GetShapeByIndex(1)->GetPhysicsShape(), second->GetPhysicsShape());
  delete copy;
}

// The renderer's answer for the visual modifier's instance, and a
// materials service that counts what comes back to it.
class MeshListRenderer final : public ksvc::Registered<MeshListRenderer, ksvc::RendererStub> {
 public:
  static constexpr const char* kImplementationName = "physicstest::MeshListRenderer";
  renderer::MaterialListHandle* GetInstanceMaterialList(renderer::InstanceHandle* asked) override { return static_cast<void*>(asked) == instance ? static_cast<renderer::MaterialListHandle*>(list) : nullptr; }
  void* instance = nullptr;
  void* list = nullptr;
};

class CountingLists final : public ksvc::Registered<CountingLists, ksvc::MaterialsStub> {
 public:
  static constexpr const char* kImplementationName = "physicstest::CountingLists";
  void ReleaseMaterialList(renderer::MaterialListHandle* list) override {
    released.push_back(list);
    loa::g_pInterface->Release(list);
  }
  std::vector<void*> released;
};

// Stands in for the visual kind: shows one instance.
class VisualStandIn final : public Modifier {
 public:
  explicit VisualStandIn(void* shown) : instance(shown) { mu32_Kind = 3; }
  renderer::InstanceHandle* GetVisual() override { return static_cast<renderer::InstanceHandle*>(instance); }
  void* instance;
};

TEST_F(PhysicsMeshModifierTest, AMeshHoldsTheVisualModifiersMaterialListUntilCleared) {
  restest::FakePreloader preloader;
  ksvc::ScopedService<MeshListRenderer> render("renderer::ServicesInterface");
  ksvc::ScopedService<CountingLists> lists("materials::ServicesInterface");
  ASSERT_NE(render.Get(), nullptr);
  ASSERT_NE(lists.Get(), nullptr);
  int shown = 0, listA = 0, listB = 0;
  preloader.Register(0, &listA);
  preloader.Register(0, &listB);
  VisualStandIn visual(&shown);
  owner.AddModifier(&visual);
  render->instance = &shown;
  render->list = &listA;

  ASSERT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoMesh, true, false), Modifier_PHY::kBuilt);
  EXPECT_EQ(static_cast<void*>(phy->GetMeshMaterials()), &listA);
  EXPECT_EQ(preloader.GetRefCount(&listA), 2);
  // A copy shares it with a reference of its own, given back when it goes.
  Gao other;
  auto* copy = static_cast<Modifier_PHY*>(phy->Duplicate(&other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(static_cast<void*>(copy->GetMeshMaterials()), &listA);
  EXPECT_EQ(preloader.GetRefCount(&listA), 3);
  delete copy;
  EXPECT_EQ(preloader.GetRefCount(&listA), 2);

  // The visual shows another list: a rebuild gives the old one back.
  render->list = &listB;
  ASSERT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoMesh, true, false), Modifier_PHY::kBuilt);
  EXPECT_EQ(static_cast<void*>(phy->GetMeshMaterials()), &listB);
  EXPECT_EQ(preloader.GetRefCount(&listA), 1);
  EXPECT_EQ(preloader.GetRefCount(&listB), 2);
  // A mesh of the second form takes the list as well; without a visual
  // modifier there is none.
  ASSERT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoBox, false, true), Modifier_PHY::kBuilt);
  EXPECT_EQ(static_cast<void*>(phy->GetMeshMaterials()), &listB);
  owner.RemoveModifier(&visual);
  ASSERT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoMesh, true, false), Modifier_PHY::kBuilt);
  EXPECT_EQ(static_cast<void*>(phy->GetMeshMaterials()), nullptr);
  EXPECT_EQ(preloader.GetRefCount(&listB), 1);
  EXPECT_EQ(lists->released, (std::vector<void*>{&listA, &listA, &listB}));
}

}  // namespace
}  // namespace physics_int_test
