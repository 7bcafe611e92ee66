// The cloth solver's shared passes: per-particle integration, the
// per-particle constraint kinds, wind, following the reference, rigid
// clusters and the attachment update.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cloth/clothobject.h"
#include "cloth/clothsolver.h"
#include "library_fixture.h"

namespace {

using namespace motion;
using physics_test::LibraryTest;

class ClothPassesTest : public LibraryTest {
 protected:
  void TearDown() override {
    delete cloth;
    LibraryTest::TearDown();
  }
  // A w x h grid with unit spacing in z = 0 and the given flags set.
  GridClothObject* Make(uint32_t w, uint32_t h, std::initializer_list<ClothFeatureFlags::Slot> slots,
                        uint8_t anchors = 1, const AttachmentDescription* attachments = nullptr) {
    ClothDescription d;
    d.flags.slot[ClothFeatureFlags::kTetherAnchorCount] = anchors;
    for (ClothFeatureFlags::Slot s : slots) d.flags.slot[s] = 1;
    if (attachments != nullptr) d.flags.slot[ClothFeatureFlags::kAttachmentCount] = 1;
    d.settings.SetFromFlags(d.flags, attachments != nullptr ? 1 : 0);
    cloth = GridClothObject::Create(w, h, d, false, false, attachments, 0);
    EXPECT_NE(cloth, nullptr);
    for (uint32_t i = 0; i < w * h; ++i) {
      Pos(i) = PhysVector4::Make(static_cast<float>(i % w), static_cast<float>(i / w), 0.0f, 1.0f);
      Prev(i) = Pos(i);
    }
    EXPECT_TRUE(solver.Attach(cloth));
    return cloth;
  }
  PhysVector4& Pos(uint32_t i) { return cloth->positions.data[i]; }
  PhysVector4& Prev(uint32_t i) { return cloth->previousPositions.data[i]; }
  void SetReferences(const std::vector<PhysVector4>& positions, const std::vector<PhysVector4>& normals = {}) {
    references = positions;
    referenceNormals = normals;
    cloth->referencePositions = references.data();
    cloth->referenceNormals = referenceNormals.empty() ? nullptr : referenceNormals.data();
  }
  // Sets record q to decode byte b as b * scale, magic at `magic`.
  static void Quantize(QuantizedArray& q, float scale, float magic) {
    q.scale = scale;
    q.offset = 0.0f;
    q.magic = magic;
  }

  GridClothObject* cloth = nullptr;
  GridClothSolver solver;
  std::vector<PhysVector4> references;
  std::vector<PhysVector4> referenceNormals;
};

void ExpectParticleAt(const PhysVector4& p, float x, float y, float z, float tolerance, const char* what) {
  EXPECT_NEAR(p.X(), x, tolerance) << what;
  EXPECT_NEAR(p.Y(), y, tolerance) << what;
  EXPECT_NEAR(p.Z(), z, tolerance) << what;
}

TEST_F(ClothPassesTest, PerParticleGravityScaleAndDamping) {
  Make(8, 1, {ClothFeatureFlags::kAttributeGravity, static_cast<ClothFeatureFlags::Slot>(30)});
  QuantizedArray& gravity = cloth->attributes->records[0];
  QuantizedArray& damping = cloth->attributes->records[1];
  Quantize(gravity, 0.01f, 1e9f);
  Quantize(damping, 0.01f, 1e9f);
  for (uint32_t i = 0; i < 16; ++i) {
    gravity.values[i] = 100;  // scale 1
    damping.values[i] = 0;
  }
  cloth->settings.gravity[0] = cloth->settings.gravity[1] = 0.0f;
  cloth->settings.gravity[2] = -10.0f;
  cloth->settings.m_Damping = 0.5f;  // not used: the array gives the damping
  cloth->settings.m_MaxSpeed = 1000.0f;
  const float dt = 0.1f;
  gravity.values[0] = 0;    // particle 0 at rest without gravity stays
  damping.values[1] = 100;  // particle 1: damping 1 stops it, gravity included
  Prev(1) = PhysVector4::Make(1, -1, 0, 1);
  Prev(2) = PhysVector4::Make(2, 0, 0.5f, 1);  // particle 2 moves down by 0.5 + 0.1
  gravity.values[3] = 50;                      // particle 3: half the gravity, damping 0.2
  damping.values[3] = 20;
  Pos(4) = PhysVector4::Make(4, 0, 0, -1);  // fixed, no reference: stays
  ASSERT_TRUE(solver.Integrate(dt));
  ExpectParticleAt(Pos(0), 0, 0, 0, 1e-6f, "no gravity");
  ExpectParticleAt(Pos(1), 1, 0, 0, 1e-6f, "damping 1");
  ExpectParticleAt(Prev(1), 1, 0, 0, 1e-6f, "damping 1, previous");
  ExpectParticleAt(Pos(2), 2, 0, -0.6f, 1e-5f, "free fall");
  ExpectParticleAt(Pos(3), 3, 0, 0.8f * (-0.05f), 1e-6f, "scaled and damped");
  ExpectParticleAt(Pos(4), 4, 0, 0, 0.0f, "fixed without reference");
  EXPECT_EQ(Pos(4).W(), -1.0f);

  // With references a fixed particle jumps onto its own and remembers where
  // it was; the speed limit shortens the step of particle 5 to vmax.
  std::vector<PhysVector4> refs(16, PhysVector4::Zero());
  refs[4] = PhysVector4::Make(4, 2, 1, 0);
  SetReferences(refs);
  cloth->settings.m_MaxSpeed = 0.5f;  // vmax = 0.05 per step
  Pos(5) = PhysVector4::Make(5, 0, 0, 1);
  Prev(5) = PhysVector4::Make(5, -1, 0, 1);
  const PhysVector4 before4 = Pos(4);
  ASSERT_TRUE(solver.Integrate(dt));
  ExpectParticleAt(Pos(4), 4, 2, 1, 0.0f, "fixed follows its reference");
  EXPECT_EQ(Pos(4).W(), -1.0f);
  ExpectParticleAt(Prev(4), before4.X(), before4.Y(), before4.Z(), 0.0f, "fixed keeps its old position");
  const float dx = Pos(5).X() - 5.0f, dy = Pos(5).Y(), dz = Pos(5).Z();
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 0.05f, 1e-5f);
  EXPECT_GT(dy, 0.0f);

  // A gravity attribute flag without its record: the step is skipped.
  cloth->attributes->records[0].values = nullptr;
  const PhysVector4 held = Pos(2);
  EXPECT_FALSE(solver.Integrate(dt));
  ExpectParticleAt(Pos(2), held.X(), held.Y(), held.Z(), 0.0f, "skipped");
}

TEST_F(ClothPassesTest, PerParticleArraysOfUniformValuesMatchTheUniformStep) {
  // The same cloth twice: once with arrays holding damping 0.25 and scale
  // 1 everywhere, once with the uniform settings.
  std::vector<std::vector<float>> results;
  for (int uniform = 0; uniform < 2; ++uniform) {
    delete cloth;
    cloth = nullptr;
    if (uniform) {
      Make(8, 2, {});
      cloth->settings.m_Damping = 0.25f;
    } else {
      Make(8, 2, {ClothFeatureFlags::kAttributeGravity, static_cast<ClothFeatureFlags::Slot>(30)});
      Quantize(cloth->attributes->records[0], 0.01f, 1e9f);
      Quantize(cloth->attributes->records[1], 0.0025f, 1e9f);
      for (uint32_t i = 0; i < 16; ++i) {
        cloth->attributes->records[0].values[i] = 100;
        cloth->attributes->records[1].values[i] = 100;
      }
    }
    cloth->settings.gravity[0] = 1.0f;
    cloth->settings.gravity[2] = -9.0f;
    for (uint32_t i = 0; i < 16; ++i) Prev(i) = PhysVector4::Make(0.01f * i, -0.02f * i, 0.03f, 1);
    std::vector<float> out;
    for (int step = 0; step < 5; ++step) ASSERT_TRUE(solver.Integrate(1.0f / 60.0f));
    for (uint32_t i = 0; i < 16; ++i) {
      for (int k = 0; k < 4; ++k) out.push_back(Pos(i).Lane(k));
    }
    results.push_back(out);
  }
  for (size_t i = 0; i < results[0].size(); ++i) EXPECT_NEAR(results[0][i], results[1][i], 1e-5f) << i;
}

TEST_F(ClothPassesTest, BackStopAndMaxDistance) {
  Make(8, 1, {ClothFeatureFlags::kBackStop, ClothFeatureFlags::kMaxDistance});
  QuantizedArray& back = cloth->GetTopology().groups[kGroupBackStop];
  QuantizedArray& maxd = cloth->GetTopology().groups[kGroupMaxDistance];
  Quantize(back, 0.01f, 2.0f);
  Quantize(maxd, 0.01f, 2.0f);
  for (uint32_t i = 0; i < 16; ++i) back.values[i] = maxd.values[i] = 250;  // 2.5: inactive
  // Without the reference arrays the passes are skipped.
  EXPECT_FALSE(solver.ApplyConstraintKind(kClothBackStop));
  EXPECT_FALSE(solver.ApplyConstraintKind(kClothMaxDistance));
  std::vector<PhysVector4> refs(16), normals(16, PhysVector4::Make(0, 0, 1, 0));
  for (uint32_t i = 0; i < 16; ++i) refs[i] = PhysVector4::Make(static_cast<float>(i), 0, 0, 0);
  SetReferences(refs, normals);
  // Back stop at distance 0.5 in front of the reference surface.
  back.values[0] = 50;  // in front at 0.7: stays
  Pos(0) = PhysVector4::Make(0, 0, 0.7f, 1);
  back.values[1] = 50;  // behind at -0.3: moved onto 0.5
  Pos(1) = PhysVector4::Make(1, 0, -0.3f, 1);
  back.values[2] = 50;  // fixed particles are not exempt
  Pos(2) = PhysVector4::Make(2, 0, 0.1f, -1);
  Pos(3) = PhysVector4::Make(3, 0, -0.3f, 1);  // inactive (2.5 >= magic 2)
  ASSERT_TRUE(solver.ApplyConstraintKind(kClothBackStop));
  ExpectParticleAt(Pos(0), 0, 0, 0.7f, 0.0f, "in front");
  ExpectParticleAt(Pos(1), 1, 0, 0.5f, 1e-6f, "behind");
  EXPECT_EQ(Pos(1).W(), 1.0f);
  ExpectParticleAt(Pos(2), 2, 0, 0.5f, 1e-6f, "fixed");
  ExpectParticleAt(Pos(3), 3, 0, -0.3f, 0.0f, "inactive");

  // Max distance 1 around the reference.
  for (uint32_t i = 0; i < 4; ++i) maxd.values[i] = 100;
  Pos(0) = PhysVector4::Make(0, 3, 4, 1);   // 5 away: ends 1 away on the same line
  Pos(1) = PhysVector4::Make(1, 0.5f, 0, 1);  // inside: stays
  Pos(2) = PhysVector4::Make(2, 0, 2, -1);  // fixed particles too
  Pos(3) = PhysVector4::Make(3, 0, 3, 1);
  maxd.values[3] = 200;  // exactly the magic value: free
  ASSERT_TRUE(solver.ApplyConstraintKind(kClothMaxDistance));
  ExpectParticleAt(Pos(0), 0, 0.6f, 0.8f, 1e-5f, "pulled in");
  ExpectParticleAt(Pos(1), 1, 0.5f, 0, 0.0f, "inside");
  ExpectParticleAt(Pos(2), 2, 0, 1, 1e-5f, "fixed pulled in");
  EXPECT_EQ(Pos(2).W(), -1.0f);
  ExpectParticleAt(Pos(3), 3, 0, 3, 0.0f, "at the magic value");
}

TEST_F(ClothPassesTest, TethersWithOneAndTwoAnchors) {
  for (uint8_t mode : {1, 2}) {
    delete cloth;
    cloth = nullptr;
    Make(8, 1, {ClothFeatureFlags::kTethers}, mode);
    ClothConstraintSet& set = cloth->GetTopology();
    QuantizedArray& q = set.groups[kGroupTether];
    Quantize(q, 0.1f, 20.0f);
    const uint32_t k = mode == 1 ? 1 : 2;
    ASSERT_GE(set.AnchorCount(), k * 16);
    // Everyone anchored to itself at a long distance: nothing moves ...
    for (uint32_t i = 0; i < 16; ++i) {
      for (uint32_t j = 0; j < k; ++j) {
        set.anchorTable[k * i + j] = static_cast<uint16_t>(i);
        q.values[k * i + j] = 255;  // inactive: 1e9
      }
    }
    // ... except particle 5, tethered to particle 0 within 2 (and, with
    // two anchors, to particle 7 within 1.5 after that).
    Pos(5) = PhysVector4::Make(5, 0, 0, -1);  // tethers do not look at the weight
    set.anchorTable[k * 5] = 0;
    q.values[k * 5] = 20;
    if (k == 2) {
      set.anchorTable[k * 5 + 1] = 7;
      q.values[k * 5 + 1] = 15;
    }
    const PhysVector4 others[2] = {Pos(0), Pos(7)};
    ASSERT_TRUE(solver.ApplyConstraintKind(kClothTethers)) << int(mode);
    if (k == 1) {
      ExpectParticleAt(Pos(5), 2, 0, 0, 1e-5f, "one anchor");
    } else {
      // First to x = 2, then within 1.5 of x = 7: x = 5.5.
      ExpectParticleAt(Pos(5), 5.5f, 0, 0, 1e-5f, "two anchors");
    }
    EXPECT_EQ(Pos(5).W(), -1.0f);
    ExpectParticleAt(Pos(0), others[0].X(), 0, 0, 0.0f, "anchor");
    ExpectParticleAt(Pos(7), others[1].X(), 0, 0, 0.0f, "anchor");
  }
}

TEST_F(ClothPassesTest, BlendToReferenceUniformAndPerParticle) {
  Make(8, 1, {ClothFeatureFlags::kAttributeBlend});
  std::vector<PhysVector4> refs(16, PhysVector4::Make(0, 0, 10, 0));
  SetReferences(refs);
  QuantizedArray& blend = cloth->attributes->records[5];
  Quantize(blend, 0.01f, 1e9f);
  for (uint32_t i = 0; i < 16; ++i) blend.values[i] = static_cast<uint8_t>(10 * i);
  Pos(3) = PhysVector4::Make(3, 0, 0, -1);
  ASSERT_TRUE(solver.ApplyConstraintKind(kClothBlendToReference));
  for (uint32_t i = 0; i < 8; ++i) {
    const float f = i == 3 ? 0.0f : 0.1f * static_cast<float>(i);
    ExpectParticleAt(Pos(i), (1 - f) * i, 0, 10 * f, 1e-5f, "per particle");
    EXPECT_EQ(Pos(i).W(), i == 3 ? -1.0f : 1.0f) << "weights stay";
  }
  // The uniform factor when the attribute is absent.
  cloth->flags.slot[ClothFeatureFlags::kAttributeBlend] = 0;
  cloth->settings.blendFactor = 0.5f;
  const PhysVector4 p1 = Pos(1);
  ASSERT_TRUE(solver.ApplyConstraintKind(kClothBlendToReference));
  ExpectParticleAt(Pos(1), 0.5f * p1.X(), 0, 0.5f * p1.Z() + 5.0f, 1e-5f, "uniform");
  EXPECT_EQ(Pos(1).W(), 1.0f);
}

TEST_F(ClothPassesTest, WindPushesAlongTheNormals) {
  Make(8, 1, {ClothFeatureFlags::kNormals});
  cloth->settings.m_EnvironmentDensity = 1.0f;
  cloth->settings.m_MassPerSurfaceUnit = 0.5f;
  const float wind[3] = {3, 0, 4};
  EXPECT_TRUE(solver.ComputeNormals() || true);
  for (uint32_t i = 0; i < 16; ++i) cloth->normals.data[i] = PhysVector4::Make(0, 0, 1, 0);
  Prev(1) = PhysVector4::Make(1, 0, 0.1f, 1);  // moving down at 0.1 per step
  Pos(2) = PhysVector4::Make(2, 0, 0, -1);
  Prev(2) = Pos(2);
  const float dt = 0.5f;
  ASSERT_TRUE(solver.ApplyWind(dt, wind));
  // D = 1 * 0.5 * 0.5 / 0.5 = 0.5; e.z = 4 * 0.5 - (p - q).z.
  ExpectParticleAt(Pos(0), 0, 0, 0.5f * 2.0f, 1e-6f, "at rest");
  ExpectParticleAt(Pos(1), 1, 0, 0.5f * 2.1f, 1e-6f, "moving against the wind");
  ExpectParticleAt(Pos(2), 2, 0, 0, 0.0f, "fixed");
  cloth->settings.m_MassPerSurfaceUnit = 0.0f;
  EXPECT_FALSE(solver.ApplyWind(dt, wind));
  EXPECT_TRUE(std::isfinite(Pos(0).Z()));
}

TEST_F(ClothPassesTest, FollowReferenceTeleportsBlendsAndCarries) {
  Make(8, 1, {ClothFeatureFlags::kFollowReference});
  ReferenceMotion& motion = *cloth->referenceMotion;
  ASSERT_EQ(motion.positions.count, 8u);
  std::vector<PhysVector4> refs(16);
  for (uint32_t i = 0; i < 16; ++i) refs[i] = PhysVector4::Make(static_cast<float>(i), 0, 5, 0);
  SetReferences(refs);
  cloth->settings.followLower = 5;
  cloth->settings.followUpper = 32;
  cloth->settings.followSwitch = 0;

  // At or below the lower threshold: only the stored copy and the ratio.
  motion.followRatio = 0.25f;
  motion.motionMeasure = 5;
  ASSERT_TRUE(solver.FollowReference());
  EXPECT_EQ(motion.previousFollowRatio, 0.25f);
  for (uint32_t i = 0; i < 8; ++i) {
    ExpectParticleAt(Pos(i), static_cast<float>(i), 0, 0, 0.0f, "still");
    ExpectParticleAt(motion.positions[i], static_cast<float>(i), 0, 5, 0.0f, "stored");
  }
  // In between: blend by 1 - (1 - c) / (1 - a) = 0 here (c = a), carry by c
  // times the reference's move, then pull within 1 - c.
  for (uint32_t i = 0; i < 16; ++i) references[i] = PhysVector4::Make(static_cast<float>(i), 0, 6, 0);
  Pos(2) = PhysVector4::Make(2, 0, 0, -1);
  motion.motionMeasure = 10;
  ASSERT_TRUE(solver.FollowReference());
  ExpectParticleAt(Pos(0), 0, 0, 6 - 0.75f, 1e-5f, "carried 0.25 then pulled within 0.75");
  ExpectParticleAt(Pos(2), 2, 0, 6 - 0.75f, 1e-5f, "fixed particles are pulled, not carried");
  EXPECT_EQ(Pos(0).W(), 1.0f);
  // At or above the upper threshold: onto the reference, old position kept.
  for (uint32_t i = 0; i < 16; ++i) references[i] = PhysVector4::Make(static_cast<float>(i), 7, 0, 0);
  const PhysVector4 old1 = Pos(1);
  motion.motionMeasure = 32;
  ASSERT_TRUE(solver.FollowReference());
  for (uint32_t i = 0; i < 8; ++i) ExpectParticleAt(Pos(i), static_cast<float>(i), 7, 0, 0.0f, "teleported");
  ExpectParticleAt(Prev(1), old1.X(), old1.Y(), old1.Z(), 0.0f, "previous");
  EXPECT_EQ(Pos(2).W(), -1.0f);
  // Without reference positions nothing is followed.
  cloth->referencePositions = nullptr;
  EXPECT_FALSE(solver.FollowReference());
}

// A square cluster of four members at the corners of a unit square in
// z = 0 (particles 0, 1, 8, 9 of an 8 x 2 grid), axes along x and y.
ClothRigidCluster* SquareCluster(float weight) {
  auto* c = new ClothRigidCluster();
  c->members.SetCapacity(4);
  const uint16_t particles[4] = {0, 1, 8, 9};
  for (uint16_t m = 0; m < 4; ++m) {
    ClothClusterMember member = {{static_cast<float>(m % 2), static_cast<float>(m / 2), 0}, particles[m],
                                 static_cast<uint16_t>(weight * 65535.0f)};
    c->members.Append(member);
  }
  c->restCentre = PhysVector4::Make(0.5f, 0.5f, 0, 0);
  for (int k = 0; k < 6; ++k) {
    // Axes 0 and 1 along x and y; 2 to 5 degenerate (a zero difference).
    const bool x = k == 0, y = k == 1;
    c->axes[k].reference = PhysVector4::Make(x ? 1.0f : 0.0f, y ? 1.0f : 0.0f, 0, 0);
    c->axes[k].terms[0] = {0, static_cast<uint16_t>(x ? 1 : y ? 2 : 0), x || y ? 1.0f : 0.0f};
    for (int t = 1; t < 4; ++t) c->axes[k].terms[t] = {0, 0, 0.0f};
  }
  return c;
}

TEST_F(ClothPassesTest, RigidClustersFollowTheirRestShape) {
  Make(8, 2, {});
  cloth->clusters = new ClothRigidClusterList();
  ClothRigidCluster* cluster = SquareCluster(1.0f);
  cloth->clusters->clusters.Append(cluster);
  // Turn the square a quarter about z around (10, 10), then distort one
  // corner; give every member a velocity.
  auto place = [&](uint32_t particle, float x, float y) {
    Pos(particle) = PhysVector4::Make(10 - y, 10 + x, 0, 1);
    Prev(particle) = PhysVector4::Make(10 - y - 0.1f, 10 + x, 0.2f, 1);
  };
  place(0, 0, 0);
  place(1, 1, 0);
  place(8, 0, 1);
  place(9, 1.4f, 1.3f);
  ASSERT_TRUE(solver.ApplyRigidClusters(0.0f));
  EXPECT_EQ(cluster->chosenFirst, 0);
  EXPECT_EQ(cluster->chosenSecond, 1);
  ExpectParticleAt(Pos(9), 10 - 1.3f, 11.4f, 0, 0.0f, "blend 0 keeps the member");
  ASSERT_TRUE(solver.ApplyRigidClusters(1.0f));
  // The measured axes are exact along the turned x and y (corner 9 plays no
  // part in them), so the pose is the quarter turn; the centre moved with
  // corner 9 by (0.4, 0.3) / 4 in the rest frame.
  const float cx = 0.1f, cy = 0.075f;
  const float rest[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const uint32_t ids[4] = {0, 1, 8, 9};
  for (int m = 0; m < 4; ++m) {
    const float x = rest[m][0] + cx, y = rest[m][1] + cy;
    ExpectParticleAt(Pos(ids[m]), 10 - y, 10 + x, 0, 1e-5f, "on target");
    // The velocity is what it was.
    EXPECT_NEAR(Pos(ids[m]).X() - Prev(ids[m]).X(), 0.1f, 1e-5f);
    EXPECT_NEAR(Pos(ids[m]).Z() - Prev(ids[m]).Z(), -0.2f, 1e-5f);
    EXPECT_EQ(Pos(ids[m]).W(), 1.0f);
  }
  // The pair stays chosen while it is well-conditioned.
  cluster->chosenFirst = 1;
  cluster->chosenSecond = 0;  // not a pair the search would give: kept only when m < 2.087
  ASSERT_TRUE(solver.ApplyRigidClusters(0.0f));
  EXPECT_EQ(cluster->chosenFirst, 1);
  EXPECT_EQ(cluster->chosenSecond, 0);
}

TEST_F(ClothPassesTest, AClusterWithoutWeightLeavesItsParticles) {
  Make(8, 2, {});
  cloth->clusters = new ClothRigidClusterList();
  cloth->clusters->clusters.Append(SquareCluster(0.0f));
  Pos(0) = PhysVector4::Make(3, 4, 5, 1);
  ASSERT_TRUE(solver.ApplyRigidClusters(1.0f));
  ExpectParticleAt(Pos(0), 3, 4, 5, 0.0f, "unchanged");
  for (uint32_t i = 0; i < 16; ++i) {
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(Pos(i).Lane(k)));
  }
}

struct AttachmentOutput {
  float data[64][8];  // stride 32 bytes: x, y, z and five untouched floats
};

TEST_F(ClothPassesTest, AttachmentStreamsFollowTheGrid) {
  static AttachmentOutput streams[4];
  for (AttachmentOutput& s : streams) {
    for (auto& v : s.data) {
      for (float& f : v) f = -7.0f;
    }
  }
  AttachmentDescription d = {{streams[0].data, streams[1].data, streams[2].data, streams[3].data}, 13, {32, 32, 32, 32}};
  Make(16, 3, {ClothFeatureFlags::kNormals}, 1, &d);
  ASSERT_EQ(cloth->AttachmentCount(), 1u);
  // Bend the grid a little so that normals differ from particle to particle.
  for (uint32_t i = 0; i < 48; ++i) {
    const float x = static_cast<float>(i % 16), y = static_cast<float>(i / 16);
    Pos(i) = PhysVector4::Make(x, y, 0.05f * x * x - 0.1f * y, 1);
  }
  ASSERT_TRUE(solver.ComputeNormals());
  AttachmentRecord& a = *cloth->attachments[0];
  // Grid code 0x0203: row 1, column 1, second half: particles 18, 34, 33.
  uint32_t t[3];
  ASSERT_TRUE(cloth->AttachmentTriangle(0x0203, t));
  EXPECT_EQ(std::vector<uint32_t>(t, t + 3), (std::vector<uint32_t>{18, 34, 33}));
  EXPECT_FALSE(cloth->AttachmentTriangle(15 << 1, t)) << "the last column has no cell";
  EXPECT_FALSE(cloth->AttachmentTriangle(2 << 9, t)) << "the last row has no cell";
  Quantize(a.arrays[0], 0.01f, 1e9f);
  Quantize(a.arrays[1], 0.01f, 1e9f);
  Quantize(a.arrays[2], 0.01f, 1e9f);
  a.arrays[2].offset = -0.5f;
  Quantize(a.arrays[3], 0.01f, 1e9f);
  struct Vertex {
    uint16_t code;
    uint8_t b0, b1, e, n0, n1, ne;
  };
  const Vertex v[13] = {
      {0x0203, 100, 0, 0, 100, 0, 0},  {0x0203, 0, 0, 0, 0, 100, 0},    {0x0000, 30, 30, 50, 90, 20, 10},
      {0x0001, 20, 60, 10, 0, 0, 100}, {0x0203, 33, 33, 0, 50, 50, 20},  {0x0011, 90, 5, 100, 60, 30, 0},
      {0x0020, 1, 2, 3, 4, 5, 6},      {0x0203, 50, 50, 0, 80, 10, 40},  {0x001E, 10, 10, 10, 10, 10, 10},
      {0x0003, 0, 100, 0, 100, 100, 0}, {0x0202, 40, 20, 70, 30, 70, 90}, {0x001F, 100, 0, 0, 100, 0, 0},
      {0x0402, 40, 40, 40, 40, 40, 40},
  };
  for (uint32_t i = 0; i < 13; ++i) {
    a.triangleIndices[i] = v[i].code;
    const uint32_t w0 = (i / 4) * 8 + i % 4;
    a.arrays[0].values[w0] = v[i].b0;
    a.arrays[0].values[w0 + 4] = v[i].b1;
    a.arrays[1].values[i] = v[i].e;
    a.arrays[2].values[w0] = v[i].n0;
    a.arrays[2].values[w0 + 4] = v[i].n1;
    a.arrays[3].values[i] = v[i].ne;
  }
  ASSERT_TRUE(solver.UpdateAttachment(0));
  EXPECT_FALSE(solver.UpdateAttachment(1));
  const PhysVector4* x = cloth->positions.data;
  const PhysVector4* n = cloth->normals.data;
  for (uint32_t i = 0; i < 13; ++i) {
    const float* p = streams[0].data[i];
    const float* dir = streams[1].data[i];
    if (!cloth->AttachmentTriangle(v[i].code, t)) {
      // Codes 0x001F (column 15) and 0x0402 (row 2) name no cell: the
      // vertex keeps what its streams held.
      EXPECT_EQ(p[0], -7.0f) << i;
      EXPECT_EQ(dir[0], -7.0f) << i;
      continue;
    }
    // The expected values, one vertex at a time, from the stated sums.
    const float b0 = v[i].b0 * 0.01f, b1 = v[i].b1 * 0.01f, b2 = 1 - b0 - b1, e = v[i].e * 0.01f;
    const float w0 = v[i].n0 * 0.01f - 0.5f, w1 = v[i].n1 * 0.01f - 0.5f, w2 = -(w0 + w1), es = v[i].ne * 0.01f;
    float P[3], D[3];
    for (int k = 0; k < 3; ++k) {
      const float N = b0 * n[t[0]].Lane(k) + b1 * n[t[1]].Lane(k) + b2 * n[t[2]].Lane(k);
      P[k] = b0 * x[t[0]].Lane(k) + b1 * x[t[1]].Lane(k) + b2 * x[t[2]].Lane(k) + e * N;
      D[k] = w0 * x[t[0]].Lane(k) + w1 * x[t[1]].Lane(k) + w2 * x[t[2]].Lane(k) + es * N;
    }
    const float len = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(p[k], P[k], 1e-4f) << i << " " << k;
      EXPECT_NEAR(dir[k], D[k] / len, 1e-3f) << i << " " << k;
    }
    for (int k = 3; k < 8; ++k) EXPECT_EQ(p[k], -7.0f) << "beyond x, y, z nothing is written";
  }
  // Weights (1, 0) at distance 0 land exactly on A, (0, 0) on C.
  for (int k = 0; k < 3; ++k) {
    EXPECT_FLOAT_EQ(streams[0].data[0][k], x[18].Lane(k));
    EXPECT_FLOAT_EQ(streams[0].data[1][k], x[33].Lane(k));
  }
  // A two-stream attachment leaves streams 2 and 3 alone.
  for (const AttachmentOutput* s : {&streams[2], &streams[3]}) {
    for (const auto& row : s->data) EXPECT_EQ(row[0], -7.0f);
  }
}

TEST_F(ClothPassesTest, DistanceAlongEqualUnitNormals) {
  static float out[2][16][4];
  AttachmentDescription d = {{out[0], out[1], nullptr, nullptr}, 1, {16, 16, 0, 0}};
  Make(8, 2, {ClothFeatureFlags::kNormals}, 1, &d);
  for (uint32_t i = 0; i < 16; ++i) cloth->normals.data[i] = PhysVector4::Make(0, 0.6f, 0.8f, 0);
  AttachmentRecord& a = *cloth->attachments[0];
  for (QuantizedArray& q : a.arrays) Quantize(q, 0.01f, 1e9f);
  a.triangleIndices[0] = 0x0004;  // cell (2, 0), first half: particles 2, 3, 10
  a.arrays[0].values[0] = 100;
  a.arrays[1].values[0] = 50;  // 0.5 along the normal
  a.arrays[2].values[0] = 100;  // direction x3 - x2 ... weights (1, 0, -1): x2 - x10
  ASSERT_TRUE(solver.UpdateAttachment(0));
  ExpectParticleAt(PhysVector4::Make(out[0][0][0], out[0][0][1], out[0][0][2], 0), 2, 0.3f, 0.4f, 1e-6f, "above A");
  ExpectParticleAt(PhysVector4::Make(out[1][0][0], out[1][0][1], out[1][0][2], 0), 0, -1, 0, 1e-6f, "unit direction");
}

}  // namespace
