/*
 * Checks how a generator draws its particles as meshes. For each visual of its model it keeps a
 * pair, a mesh list and a visual instance, and links the instance into the chain behind the
 * particle visual's own instance. SetModel and the refresh make or drop pairs to fit the model,
 * and BuildMeshInstances then turns the live particles into matrix and colour records in the list
 * their visualIndex names. The particle visual drives this from its step and passes its bounds and
 * visibility mask on to the pairs. MeshModel holds the meshes, model and visual, and has to
 * outlive the generator that uses them.
 */
#include <gtest/gtest.h>

#include "effects/particlegenerator.h"
#include "effects/particlevisual.h"
#include "testsupport/zev/particlemodelbuilder.h"
#include "visuals/geometricvisual.h"
#include "visuals/meshlistvisual.h"
#include "visuals/visualinstance.h"
#include "contrib/zev/tests/vectornear.h"

namespace {

using zev::ParticleGenerator;
using zev::Zev_PARticule;

// Where a mesh list record puts a point of the mesh's own space.
mth::Vector3 Place(const MeshListInstance& r, const mth::Vector3& local) {
  // The translation sits in the fourth column, so the local origin gives the particle's position
  // and a local axis gives that position plus the turned and scaled axis.
  float out[3];
  for (int i = 0; i < 3; ++i)
    out[i] = r.t_Matrix[i][0] * local.x + r.t_Matrix[i][1] * local.y + r.t_Matrix[i][2] * local.z + r.t_Matrix[i][3];
  return {out[0], out[1], out[2]};
}

using zevtest::ExpectNear;

// The walk starts behind the head, so the head itself is not found by it; an empty chain answers
// false.
bool InChain(const ViewOwner& head, const ViewOwner* owner) {
  for (const ViewOwner* o = head.mp_Next; o; o = o->mp_Next)
    if (o == owner) return true;
  return false;
}

TEST(ParticleMeshes, OrientFromDirectionSendsTheChosenAxisAlongTheDirection) {
  struct Case {
    uint32_t mode;
    mth::Vector3 direction;
    int axis;  // the local axis that follows the direction
  };
  // Mode 12 sends local x along the direction, 11 local y and 13 local z. The lengths differ from
  // 1 on purpose: {2, 0, 2} has to come out as about {0.707, 0, 0.707}.
  const Case cases[] = {{12, {0.0f, 0.0f, 3.0f}, 0}, {11, {0.0f, 0.0f, 3.0f}, 1}, {13, {2.0f, 0.0f, 2.0f}, 2},
                        {13, {0.0f, 0.0f, -1.0f}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const mth::Matrix44 m = ParticleGenerator::OrientFromDirection(c.mode, c.direction);
    ExpectNear(m.GetRow3(c.axis), c.direction.Normalized());
    // An orthonormal frame.
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(m.GetRow3(i).Length(), 1.0f, 1e-5f);
      EXPECT_NEAR(m.GetRow3(i).Dot(m.GetRow3((i + 1) % 3)), 0.0f, 1e-5f);
    }
  }
  // (0, 0, 1) along x: the other rows are the normalised crosses.
  const mth::Matrix44 x = ParticleGenerator::OrientFromDirection(12, {0.0f, 0.0f, 1.0f});
  // The direction crossed with up, (0, 0, 1) x (0, 1, 0), is (-1, 0, 0) and makes row 2; the
  // direction crossed with that is (0, -1, 0) and makes row 1.
  ExpectNear(x.GetRow3(1), {0.0f, -1.0f, 0.0f});
  ExpectNear(x.GetRow3(2), {-1.0f, 0.0f, 0.0f});
  // A vertical or zero direction leaves the crossed axes zero, not NaN.
  const mth::Matrix44 up = ParticleGenerator::OrientFromDirection(13, {0.0f, 5.0f, 0.0f});
  // The direction normalises to (0, 1, 0), whose cross with up is zero, so there is no length to
  // divide by. The axis along the direction is still kept.
  ExpectNear(up.GetRow3(0), {});
  ExpectNear(up.GetRow3(2), {0.0f, 1.0f, 0.0f});
  const mth::Matrix44 zero = ParticleGenerator::OrientFromDirection(11, {});
  for (int i = 0; i < 3; ++i) ExpectNear(zero.GetRow3(i), {});
}

// A model with two meshes and the visual that draws it. Tests declare the generator after this
// object, so it is destroyed first and can still unlink itself from v and let the model go.
struct MeshModel {
  MeshModel() {
    b.Types(1).Bursts(10, 1, 1.0f);
    b.model.Settings().mu32_RenderKind = zev::ParticleSystem::kMeshes;
    b.model.Settings().mu32_VisualCount = 2;
    b.model.SetVisual(0, &meshA);
    b.model.SetVisual(1, &meshB);
    b.model.Settings().mu32_DisplayFlags = 0x14E4231u | 0x100u;
    // Bit 0 of the owner's render flags has to be set before a generator takes the model, since
    // mesh instances are linked only behind an owner that has it.
    v.particleInstance.mu32_RenderFlags |= 0x1;
  }
  // The meshes live here, not in a loader: the model must not release them.
  ~MeshModel() {
    b.model.SetVisual(0, nullptr);
    b.model.SetVisual(1, nullptr);
  }
  Zev_geometric meshA, meshB;
  Visual* meshes[2] = {&meshA, &meshB};
  testsupport::ParticleModelBuilder b;
  Zev_PARticule v;
};

TEST(ParticleMeshes, PairsFollowTheModelAndTheOwnerChain) {
  testsupport::ScopedRandom random;
  MeshModel f;
  ParticleGenerator g(&f.v);
  ASSERT_TRUE(g.SetModel(&f.b.model));
  ASSERT_EQ(g.meshCount, 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The list has room for as many records as the generator can have particles, so even all of
    // them using one mesh would fit.
    EXPECT_EQ(g.meshLists[i]->GetCapacity(), g.ComputeCapacity());
    EXPECT_EQ(g.meshLists[i]->GetInstanceCount(), 0u);
    EXPECT_EQ(g.meshLists[i]->GetMesh(), f.meshes[i]);
    EXPECT_EQ(g.meshInstances[i]->m_Visual, g.meshLists[i]);
    EXPECT_EQ(g.meshInstances[i]->mu32_DisplayFlags & 0x100u, 0x100u);
    EXPECT_TRUE(InChain(f.v.particleInstance, g.meshInstances[i]));
  }
  // A model with one mesh fewer: the dropped pair leaves the chain.
  VisualInstance* kept = g.meshInstances[0];
  // Changing the setting does nothing by itself; the refresh compares it with the pairs held. Pair
  // 0 has to survive as the same object, since only the surplus is dropped.
  f.b.model.Settings().mu32_VisualCount = 1;
  g.RefreshMeshInstances();
  ASSERT_EQ(g.meshCount, 1u);
  EXPECT_EQ(g.meshInstances[0], kept);
  // Only the kept pair remains linked.
  uint32_t linked = 0;
  for (const ViewOwner* o = f.v.particleInstance.mp_Next; o; o = o->mp_Next) ++linked;
  EXPECT_EQ(linked, 1u);
  // An owner not drawn gets no links.
  g.AttachMeshPlacement(0);
  f.v.particleInstance.mu32_RenderFlags &= ~0x1u;
  g.AttachMeshPlacement(1);
  EXPECT_EQ(f.v.particleInstance.mp_Next, nullptr);
  f.v.particleInstance.mu32_RenderFlags |= 0x1;
  g.AttachMeshPlacement(1);
  EXPECT_TRUE(InChain(f.v.particleInstance, kept));
  // Sprites again through the refresh command: no pairs, nothing linked.
  f.b.model.Settings().mu32_RenderKind = zev::ParticleSystem::kSprites;
  zev::ParticleCommand refresh = ParticleGenerator::MakeCommand(&g, ParticleGenerator::kCmdRefresh, nullptr, 0);
  EXPECT_EQ(g.Execute(&refresh.header), 0u);
  EXPECT_EQ(g.meshCount, 0u);
  EXPECT_EQ(f.v.particleInstance.mp_Next, nullptr);
  // Released with pairs (the sanitizer sees anything left behind).
  f.b.model.Settings().mu32_RenderKind = zev::ParticleSystem::kMeshes;
  // The visual count is still 1 from above, so the rebuild makes one pair, not two.
  g.Rebuild();
  EXPECT_EQ(g.meshCount, 1u);
  // The destructor of g runs after this as well, so a release has to leave nothing that would be
  // let go a second time.
  g.Release();
  EXPECT_EQ(g.meshCount, 0u);
  EXPECT_EQ(f.v.particleInstance.mp_Next, nullptr);
}

TEST(ParticleMeshes, RecordsPlaceEachLiveParticleInItsMeshList) {
  testsupport::ScopedRandom random;
  struct Case {
    const char* name;
    uint32_t parFlags, orientation;
    float angleZ;
    // Where the mesh's local x and z axes go, relative to the particle.
    mth::Vector3 localX, localZ;
  };
  // Sizes 2, 3, 4 times the scale 0.5; a particle heading along +x.
  const Case cases[] = {
      {"scaled", 0, 0, 0.0f, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}},
      {"along the direction, unscaled", 0, 13, 0.0f, {0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
      {"angle flags with zero angles: scaled", 0x800, 0, 0.0f, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}},
      {"scaled, then along the direction", 0x800, 13, 0.0f, {0.0f, 0.0f, 1.0f}, {2.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeshModel f;
    f.b.model.Settings().mu32_PARFlags = c.parFlags;
    f.b.model.Settings().mu32_RenderOrientation = c.orientation;
    ParticleGenerator g(&f.v);
    ASSERT_TRUE(g.SetModel(&f.b.model));
    // The sizes 2, 3 and 4 become 1, 1.5 and 2. Local z therefore reaches (0, 0, 2) when scaled,
    // and (2, 0, 0) when it is also turned along the +x heading.
    g.sizeScale = 0.5f;
    const mth::Vector3 at[4] = {{1.0f, 2.0f, 3.0f}, {9.0f, 9.0f, 9.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 5.0f, 0.0f}};
    const uint8_t mesh[4] = {0, 0, 1, 0};
    for (uint32_t i = 0; i < 4; ++i) {
      g.particles[i] = testsupport::PlacedParticle(at[i]);
      g.particles[i].look.sizeX = 2.0f;
      g.particles[i].look.sizeY = 3.0f;
      g.particles[i].look.sizeZ = 4.0f;
      // The low byte carries the slot number, so the colour of a record tells which particle it
      // came from.
      g.particles[i].look.color = Color32(0x11223300u + i);
      g.particles[i].direction = {5.0f, 0.0f, 0.0f};
      g.particles[i].angleZ = c.angleZ;
      g.particles[i].visualIndex = mesh[i];
    }
    g.particles[1].typeIndex = -1;  // a free slot is skipped
    // Particles are placed by hand here, so the number of slots to scan has to be set by hand too.
    g.slotCount = 4;
    g.BuildMeshInstances();
    ASSERT_EQ(g.meshLists[0]->GetInstanceCount(), 2u);
    ASSERT_EQ(g.meshLists[1]->GetInstanceCount(), 1u);
    const MeshListInstance* r0 = g.meshLists[0]->GetInstances();
    const MeshListInstance* r1 = g.meshLists[1]->GetInstances();
    EXPECT_EQ(r0[0].mu32_Color, 0x11223300u);
    // Slot 3 follows slot 0 directly: slot 1 is free and slot 2 belongs to the other mesh, and
    // neither leaves a gap in the list.
    EXPECT_EQ(r0[1].mu32_Color, 0x11223303u);
    EXPECT_EQ(r1[0].mu32_Color, 0x11223302u);
    ExpectNear(Place(r0[0], {}), at[0]);
    ExpectNear(Place(r0[1], {}), at[3]);
    ExpectNear(Place(r1[0], {}), at[2]);
    ExpectNear(Place(r0[0], {1.0f, 0.0f, 0.0f}), at[0] + c.localX);
    ExpectNear(Place(r0[0], {0.0f, 0.0f, 1.0f}), at[0] + c.localZ);
  }
}

TEST(ParticleMeshes, EulerAnglesTurnTheMeshAndLocalPositionsPlaceTheInstances) {
  testsupport::ScopedRandom random;
  MeshModel f;
  f.b.model.Settings().mu32_PARFlags = 0x800;
  ParticleGenerator g(&f.v);
  ASSERT_TRUE(g.SetModel(&f.b.model));
  g.particles[0] = testsupport::PlacedParticle({0.0f, 0.0f, 0.0f}, 2.0f);
  g.particles[0].angleZ = 1.5707964f;
  g.slotCount = 1;
  g.flags |= ParticleGenerator::kLocalPositions;
  // With local positions the generator's transform goes into the mesh instance's matrix, where the
  // 7 is found below, and not into the records. Adding it to both would move the mesh twice.
  g.worldTransform.SetIdentity();
  g.worldTransform.m_Translation = {7.0f, 0.0f, 0.0f};
  g.BuildMeshInstances();
  ASSERT_EQ(g.meshLists[0]->GetInstanceCount(), 1u);
  const MeshListInstance& r = g.meshLists[0]->GetInstances()[0];
  // A quarter turn about z, twice the size.
  ExpectNear(Place(r, {1.0f, 0.0f, 0.0f}), {0.0f, 2.0f, 0.0f});
  // Size 2 and a quarter turn take (0, 1, 0) to (-2, 0, 0), which also fixes the sense of the
  // turn.
  ExpectNear(Place(r, {0.0f, 1.0f, 0.0f}), {-2.0f, 0.0f, 0.0f});
  ExpectNear(Place(r, {0.0f, 0.0f, 1.0f}), {0.0f, 0.0f, 2.0f});
  EXPECT_FLOAT_EQ(g.meshInstances[0]->m_Matrix.m[3][0], 7.0f);
  // No slots in use: the lists draw nothing.
  g.slotCount = 0;
  // Particle 0 still holds its data, so the zero counts come from the slot count alone, and the
  // records of the last build must not linger.
  g.BuildMeshInstances();
  EXPECT_EQ(g.meshLists[0]->GetInstanceCount(), 0u);
  EXPECT_EQ(g.meshLists[1]->GetInstanceCount(), 0u);
}

TEST(ParticleMeshes, TheVisualStepFillsTheMeshLists) {
  testsupport::ScopedRandom random;
  MeshModel f;
  f.b.model.Settings().mu32_VisualCount = 1;
  ParticleGenerator g(&f.v);
  ASSERT_TRUE(g.SetModel(&f.b.model));
  ASSERT_TRUE(f.v.ResizeEmitters(1));
  f.v.emitters[0] = &g;
  f.v.Step(0.1f);
  // Without a live particle the comparison below would pass as 0 against 0. The model has a single
  // mesh, so its list has to hold every live particle.
  ASSERT_GT(g.liveCount, 0u);
  EXPECT_EQ(g.meshLists[0]->GetInstanceCount(), g.liveCount);
}

TEST(ParticleMeshes, TheVisualsBoxReachesEveryMeshListAndInstance) {
  testsupport::ScopedRandom random;
  MeshModel f;
  ParticleGenerator g(&f.v);
  ASSERT_TRUE(g.SetModel(&f.b.model));
  ASSERT_TRUE(f.v.ResizeEmitters(1));
  f.v.emitters[0] = &g;
  // Twice, so that a box already there is reshaped as well as made.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const float x = pass ? 20.0f : 10.0f;
    // The extents are relative to the centre: x = 10 gives a box from 9 to 11, and the second pass
    // one from 19 to 21.
    f.v.particleBounds = {{x, 0.0f, 0.0f}, {-1.0f, -2.0f, -3.0f}, {1.0f, 2.0f, 3.0f}};
    f.v.moved = 1;
    f.v.PushParticleBounds();
    for (uint32_t j = 0; j < g.meshCount; ++j) {
      const BoundingVolume* volumes[2] = {g.meshInstances[j]->mp_Volume, g.meshLists[j]->bounds};
      for (const BoundingVolume* volume : volumes) {
        ASSERT_NE(volume, nullptr);
        BoxBounds box;
        // The identity matrix returns the box as it is stored, so the centre has to be in the
        // volume itself.
        volume->GetTransformedBounds(mth::Matrix44::Identity(), box);
        ExpectNear(box.t_Min, {x - 1.0f, -2.0f, -3.0f});
        ExpectNear(box.t_Max, {x + 1.0f, 2.0f, 3.0f});
      }
    }
  }
}

TEST(ParticleMeshes, TheVisibilityMaskReachesTheMeshInstances) {
  testsupport::ScopedRandom random;
  MeshModel f;
  ParticleGenerator g(&f.v);
  ASSERT_TRUE(g.SetModel(&f.b.model));
  ASSERT_TRUE(f.v.ResizeEmitters(2));  // one entry stays empty
  f.v.emitters[1] = &g;
  // Without a renderer's command list the request applies at once; value
  // bits outside the mask are not set.
  ASSERT_TRUE(f.v.SetVisibilityMask(0x0F01, 0x00FF));
  EXPECT_EQ(f.v.particleInstance.mu32_VisibilityMask, 0xFF01u);
  for (uint32_t j = 0; j < g.meshCount; ++j) EXPECT_EQ(g.meshInstances[j]->mu32_VisibilityMask, 0xFF01u);
}

}  // namespace
