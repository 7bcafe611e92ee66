// Whole scenes stepped with the constraint solver: resting, stacking,
// friction on a slope, restitution, joints holding, energy not growing.
// Positions go through square roots and divisions whose last bits differ
// between processors, so every comparison has a tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/contactpair.h"
#include "runtime/jointkinds.h"
#include "runtime/physicsmaterial.h"
#include "runtime/worldsettings.h"
#include "world_fixture.h"

using namespace motion;
using physics_test::Translation;
using physics_test::WorldTest;

namespace {

constexpr float kDt = 1.0f / 60.0f;

float Speed(const DynamicRigidBody* body) {
  return std::sqrt(PhysVector4::Dot3(body->m_linearVelocity, body->m_linearVelocity).X());
}
float Z(const Collidable* body) { return body->Transform().row[3].Z(); }
PhysVector4 Position(const Collidable* body) { return body->Transform().row[3]; }
float Distance(const PhysVector4& a, const PhysVector4& b) {
  const PhysVector4 d = PhysVector4::Sub(a, b);
  return std::sqrt(PhysVector4::Dot3(d, d).X());
}

// Kinetic plus potential energy of a body of mass 1 under gravity g (z).
float Energy(const DynamicRigidBody* body, float g) {
  const float v2 = PhysVector4::Dot3(body->m_linearVelocity, body->m_linearVelocity).X();
  const PhysVector4 w = body->m_angularVelocity;
  const PhysVector4 iw = PhysVector4::Make(PhysVector4::Dot3(body->m_inertia.row[0], w).X(),
                                           PhysVector4::Dot3(body->m_inertia.row[1], w).X(),
                                           PhysVector4::Dot3(body->m_inertia.row[2], w).X(), 0.0f);
  return 0.5f * v2 + 0.5f * PhysVector4::Dot3(w, iw).X() - g * Z(body);
}

// A slope turned about y by the given angle whose top face passes through
// the origin, and the placement of a box resting on it `height` above that
// face along its normal.
struct Slope {
  PhysTransform ground;
  PhysVector4 up;
  PhysTransform On(float height) const {
    PhysTransform place = ground;
    place.row[3] = PhysVector4::ClearW(PhysVector4::Mul(up, PhysVector4::Splat(height)));
    return place;
  }
};
Slope SlopeOf(float degrees) {
  const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(PhysVector4::Make(0, 1, 0, 0), degrees * 3.14159265f / 180.0f);
  Slope slope;
  for (int i = 0; i < 3; ++i) slope.ground.row[i] = r.row[i];
  slope.up = r.row[2];
  slope.ground.row[3] = PhysVector4::ClearW(PhysVector4::Mul(slope.up, PhysVector4::Splat(-0.5f)));
  return slope;
}

class SolverSceneTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    SetGravity(-10.0f);
  }
  void SetSleeping(bool enabled) {
    WorldSettings settings = world->Settings();
    settings.SetSleepingEnabled(enabled);
    world->SetSettings(settings);
  }
  // A material of its own for every part of the body.
  void SetMaterial(RigidBody* body, float friction, float restitution) {
    auto* material = new PhysicsMaterial(nullptr, friction, -1, restitution);
    for (uint32_t i = 0; i < body->PartCount(); ++i) body->Part(i).shape->SetMaterial(material);
  }
  DynamicRigidBody* Ball(float x, float y, float z, float radius) {
    DynamicRigidBody* body = DynamicRigidBody::Create();
    body->AddPart(new SphereShape(radius), PhysTransform::Identity());
    body->SetMass(1.0f);
    body->SetTransform(Translation(x, y, z));
    body->UpdateBoundingBox();
    objects->AddBody(body);
    return body;
  }
  RigidBody* StaticBox(const PhysTransform& at, float hx, float hy, float hz) {
    RigidBody* body = RigidBody::Create();
    body->AddPart(new BoxShape(hx, hy, hz), PhysTransform::Identity());
    body->SetTransform(at);
    body->UpdateBoundingBox();
    objects->AddBody(body);
    return body;
  }
};

TEST_F(SolverSceneTest, BoxOnGroundComesToRestWithoutSinkingOrJitterAndSleeps) {
  Ground();
  DynamicRigidBody* box = Box(0.2f, -0.3f, 0.52f);
  Attach();
  float deepest = 0.0f;
  for (int i = 0; i < 60; ++i) {
    Step();
    deepest = std::fmin(deepest, Z(box) - 0.5f);
  }
  EXPECT_GE(deepest, -0.011f) << "the box sinks no deeper than the slop";
  EXPECT_LT(Speed(box), 1e-3f) << "at rest within a second";
  const float settled = Z(box);
  float lowest = settled, highest = settled;
  for (int i = 0; i < 20 && !box->IsAsleep(); ++i) {
    Step();
    lowest = std::fmin(lowest, Z(box));
    highest = std::fmax(highest, Z(box));
  }
  EXPECT_LT(highest - lowest, 1e-3f) << "no jitter while resting";
  EXPECT_NEAR(Position(box).X(), 0.2f, 1e-3f);
  EXPECT_NEAR(Position(box).Y(), -0.3f, 1e-3f);
  Step(kDt, 60);
  EXPECT_TRUE(box->IsAsleep());
  EXPECT_NEAR(Z(box), settled, 1e-3f);
}

// Stacked with gaps of nothing to a few millimetres (where exactly a
// stack starts decides how it sways later, so several are tried).
TEST_F(SolverSceneTest, TenBoxStackStandsForTenSeconds) {
  for (const float spacing : {1.0f, 1.0005f, 1.001f, 1.003f}) {
    TearDown();
    SetUp();
    Ground();
    DynamicRigidBody* stack[10];
    for (int i = 0; i < 10; ++i) stack[i] = Box(0.0f, 0.0f, 0.5f + static_cast<float>(i) * spacing);
    Attach();
    SetSleeping(false);  // every box is solved every step for the whole time
    float deepest = 0.0f;
    // From the fifth second on, at every step: a stack that rocks sinks
    // further whenever a box lands back on an edge.
    float worstSink = 0.0f;
    for (int k = 0; k < 600; ++k) {
      Step();
      deepest = std::fmin(deepest, Z(stack[0]) - 0.5f);
      for (int i = 0; k >= 300 && i < 10; ++i) {
        worstSink = std::fmax(worstSink, (0.5f + static_cast<float>(i) - Z(stack[i])) / static_cast<float>(i + 1));
      }
    }
    EXPECT_GT(deepest, -0.05f) << "the bottom box never sinks far into the ground; spacing " << spacing;
    EXPECT_LE(worstSink, 0.003f) << "sinking per layer while standing; spacing " << spacing;
    for (int i = 0; i < 10; ++i) {
      const PhysVector4 p = Position(stack[i]);
      // Each contact keeps up to the slop of penetration; tall stacks sway a
      // little with eight iterations, far from toppling.
      EXPECT_NEAR(p.X(), 0.0f, 0.25f) << "box " << i << ", spacing " << spacing;
      EXPECT_NEAR(p.Y(), 0.0f, 0.25f) << "box " << i << ", spacing " << spacing;
      EXPECT_NEAR(p.Z(), 0.5f + static_cast<float>(i), 0.15f) << "box " << i << ", spacing " << spacing;
      // Resting contacts are lifted back from the slop: each layer below the
      // box (the ground counts) gives up at most 0.003.
      const float sinkPerLayer = (0.5f + static_cast<float>(i) - p.Z()) / static_cast<float>(i + 1);
      EXPECT_LE(sinkPerLayer, 0.003f) << "box " << i << ", spacing " << spacing;
      EXPECT_LT(Speed(stack[i]), 1.0f) << "box " << i << ", spacing " << spacing;
      EXPECT_GT(stack[i]->Transform().row[2].Z(), 0.99f) << "box " << i << " stays upright; spacing " << spacing;
    }
  }
}

// Boxes placed exactly on each other, as level data places them: a stack,
// a pyramid and a lone box whose boxes only touch. Every touching pair holds contact
// points after the first step, and no box drops by more than the slop while
// the scene settles (a layer missed at the start free-falls through it),
// and a lone box placed on the ground does not start to rock.
TEST_F(SolverSceneTest, BoxesPlacedExactlyOnEachOtherHoldFromTheFirstStep) {
  RigidBody* ground = Ground(20.0f);
  struct Placed {
    DynamicRigidBody* body;
    float z;
    std::vector<const Collidable*> below;
  };
  std::vector<Placed> boxes;
  for (int i = 0; i < 8; ++i) {
    const float z = 0.5f + static_cast<float>(i);
    const Collidable* under = i == 0 ? static_cast<const Collidable*>(ground) : boxes.back().body;
    boxes.push_back({Box(-10.0f, 0.0f, z), z, {under}});
  }
  constexpr int kRows = 6;
  std::vector<DynamicRigidBody*> previousRow;
  for (int r = 0; r < kRows; ++r) {
    std::vector<DynamicRigidBody*> row;
    const int across = kRows - r;
    for (int i = 0; i < across; ++i) {
      const float x = 5.0f + static_cast<float>(i) - 0.5f * static_cast<float>(across - 1);
      const float z = 0.5f + static_cast<float>(r);
      std::vector<const Collidable*> under = {ground};
      if (r > 0) under = {previousRow[i], previousRow[i + 1]};
      row.push_back(Box(x, 0.0f, z));
      boxes.push_back({row.back(), z, under});
    }
    previousRow = row;
  }
  DynamicRigidBody* lone = Box(15.0f, 0.0f, 0.5f);
  Attach();
  SetSleeping(false);
  Step();
  for (size_t k = 0; k < boxes.size(); ++k) {
    for (const Collidable* under : boxes[k].below) {
      const ContactPair* pair = PairOf(boxes[k].body, under);
      ASSERT_NE(pair, nullptr) << "box " << k;
      uint32_t points = 0;
      for (uint32_t e = 0; e < pair->ManifoldCount(); ++e) points += pair->ManifoldEntry(e).manifold->pointCount;
      EXPECT_GT(points, 0u) << "box " << k;
    }
  }
  // How far each box came down onto what it rests on: its drop less the
  // smaller drop of its supports (the ground stays).
  const auto drop = [&](const Collidable* c) {
    for (const Placed& b : boxes)
      if (b.body == c) return b.z - Z(b.body);
    return 0.0f;
  };
  const float slop = -world->Settings().solverValueB;
  for (int step = 0; step < 30; ++step) {
    for (size_t k = 0; k < boxes.size(); ++k) {
      float support = drop(boxes[k].below[0]);
      for (const Collidable* under : boxes[k].below) support = std::fmin(support, drop(under));
      EXPECT_LE(drop(boxes[k].body) - support, slop) << "box " << k << " after step " << step + 1;
    }
    // A lone box does not start to rock: a corner lifted by a hair keeps
    // its contact, so the box does not tip over the edge that is left.
    const PhysVector4 w = lone->m_angularVelocity;
    EXPECT_LT(std::sqrt(PhysVector4::Dot3(w, w).X()), 0.01f) << "the lone box after step " << step + 1;
    if (::testing::Test::HasFailure()) break;
    Step();
  }
}

// A pyramid of twelve rows, each box placed exactly on the two below it
// and touching its neighbours, stands for ten seconds: friction alone only
// stops the motion it sees each step, and what an unconverged solve left
// added up until the rows crept over each other.
TEST_F(SolverSceneTest, RowsOfATallPyramidDoNotCreepOverEachOther) {
  Ground(20.0f);
  constexpr int kRows = 12;
  std::vector<DynamicRigidBody*> boxes;
  std::vector<PhysVector4> start;
  for (int r = 0; r < kRows; ++r) {
    const int across = kRows - r;
    for (int i = 0; i < across; ++i) {
      const float x = static_cast<float>(i) - 0.5f * static_cast<float>(across - 1);
      boxes.push_back(Box(x, 0.0f, 0.5f + static_cast<float>(r)));
      start.push_back(Position(boxes.back()));
    }
  }
  Attach();
  SetSleeping(false);
  float farthest = 0.0f;
  for (int k = 0; k < 600; ++k) {
    Step();
    for (size_t i = 0; i < boxes.size(); ++i) farthest = std::fmax(farthest, Distance(Position(boxes[i]), start[i]));
  }
  EXPECT_LT(farthest, 0.025f);
}

// A pyramid of 20 rows with a gap of 0.02 between neighbours and each
// layer a millimetre above the one below, as placed, shifted and built
// from the other end: the layers fall onto each other at the start and
// the whole pyramid rocks while it settles. Friction patches that reach
// their bound for a step while their bodies barely move on them keep
// their anchors, so no box creeps off its supports; the end boxes of the
// middle rows slid out and one tipped within 20 s when every such patch
// let go, and walked out by 0.45 (built from the other end) when a patch
// let go and took hold again at the same slip.
TEST_F(SolverSceneTest, PyramidBuiltWithGapsStandsForTwentySeconds) {
  struct Case {
    float shiftX;
    float shiftY;
    bool fromTheRight;  // each row made from its +x end: the solve meets its rows the other way round
  };
  const Case cases[] = {{0.0f, 0.0f, false}, {0.173f, 0.061f, false}, {0.0f, 2.5f, true}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    Ground(20.0f);
    constexpr int kRows = 20;
    std::vector<DynamicRigidBody*> boxes;
    std::vector<PhysVector4> start;
    for (int r = 0; r < kRows; ++r) {
      const int across = kRows - r;
      for (int k = 0; k < across; ++k) {
        const int i = c.fromTheRight ? across - 1 - k : k;
        const float x = c.shiftX + 1.02f * (static_cast<float>(i) - 0.5f * static_cast<float>(across - 1));
        boxes.push_back(Box(x, c.shiftY, 0.5f + 1.001f * static_cast<float>(r)));
        start.push_back(Position(boxes.back()));
      }
    }
    Attach();
    SetSleeping(false);
    ASSERT_EQ(world->Settings().iterationCount, 8u);
    Step(kDt, 1200);
    for (size_t i = 0; i < boxes.size(); ++i) {
      const PhysVector4 d = PhysVector4::Sub(Position(boxes[i]), start[i]);
      EXPECT_LT(std::hypot(d.X(), d.Y()), 0.25f) << "box " << i << " sideways; shifted by " << c.shiftX;
      EXPECT_GT(boxes[i]->Transform().row[2].Z(), 0.95f) << "box " << i << " upright; shifted by " << c.shiftX;
    }
  }
}

TEST_F(SolverSceneTest, BlockOnASlopeSticksBelowTheFrictionAngleAndSlidesAbove) {
  // μ = √(μ1·μ2) = √(0.8·0.2) = 0.4: the friction angle is atan 0.4 ≈ 21.8°.
  struct Case {
    float degrees;
    bool slides;
  };
  const Case cases[] = {{12.0f, false}, {18.0f, false}, {27.0f, true}, {35.0f, true}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const Slope slope = SlopeOf(c.degrees);
    RigidBody* ground = StaticBox(slope.ground, 10.0f, 10.0f, 0.5f);
    SetMaterial(ground, 0.8f, 0.0f);
    DynamicRigidBody* block = Box(0, 0, 0);
    block->SetTransform(slope.On(0.5f));
    block->UpdateBoundingBox();
    SetMaterial(block, 0.2f, 0.0f);
    Attach();
    SetSleeping(false);
    Step(kDt, 10);  // let the contact settle
    const PhysVector4 start = Position(block);
    Step(kDt, 60);
    const float moved = Distance(Position(block), start);
    if (c.slides) {
      EXPECT_GT(moved, 0.3f) << c.degrees << " degrees";
    } else {
      EXPECT_LT(moved, 0.02f) << c.degrees << " degrees";
    }
  }
}

// Boxes settled on a static slope with the usual iterations, then stepped
// with few or none: the friction carried from step to step holds them where
// they are, never more than the contacts can hold.
TEST_F(SolverSceneTest, BoxesOnASlopeAreHeldByTheFrictionCarriedFromTheLastStep) {
  // Both materials the default: μ = 0.25, a friction angle of about 14°.
  struct Case {
    const char* what;
    float degrees;
    int boxes;  // stacked on each other
    uint16_t iterations;
    uint32_t frictionMode;
    bool warmStart;
    bool holds;
  };
  const Case cases[] = {
      {"no iterations", 10.0f, 1, 0, 0, true, true},
      {"one iteration", 10.0f, 1, 1, 0, true, true},
      {"per-point friction, no iterations", 10.0f, 1, 0, 1, true, true},
      {"three stacked, one iteration", 10.0f, 3, 1, 0, true, true},
      {"steeper than the friction angle", 20.0f, 1, 0, 0, true, false},
      {"warm start off, one iteration", 10.0f, 1, 1, 0, false, false},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const Slope slope = SlopeOf(c.degrees);
    StaticBox(slope.ground, 10.0f, 10.0f, 0.5f);
    std::vector<DynamicRigidBody*> boxes;
    for (int k = 0; k < c.boxes; ++k) {
      boxes.push_back(Box(0, 0, 0));
      boxes.back()->SetTransform(slope.On(0.5f + static_cast<float>(k)));
      boxes.back()->UpdateBoundingBox();
    }
    Attach();
    WorldSettings settings = world->Settings();
    settings.SetSleepingEnabled(false);
    settings.solverMode = c.frictionMode;
    settings.flagD = c.warmStart;
    world->SetSettings(settings);
    Step(kDt, 30);  // settles with the usual iterations
    settings.iterationCount = c.iterations;
    world->SetSettings(settings);
    std::vector<PhysVector4> start;
    for (const DynamicRigidBody* box : boxes) start.push_back(Position(box));
    Step(kDt, 60);
    float moved = 0.0f;
    for (size_t k = 0; k < boxes.size(); ++k) moved = std::fmax(moved, Distance(Position(boxes[k]), start[k]));
    if (c.holds) {
      EXPECT_LT(moved, 1e-3f) << c.what;
    } else {
      EXPECT_GT(moved, 0.01f) << c.what;
    }
  }
}

TEST_F(SolverSceneTest, BallWithRestitutionHalfReboundsToAboutAQuarterOfItsHeight) {
  Ground();
  DynamicRigidBody* ball = Ball(0, 0, 2.5f, 0.5f);  // its bottom 2 above the ground
  SetMaterial(ball, 0.5f, 0.5f);
  Attach();
  bool bounced = false;
  float peak = 0.0f;
  for (int i = 0; i < 180; ++i) {
    Step();
    if (!bounced && ball->m_linearVelocity.Z() > 0.0f) bounced = true;
    if (bounced && ball->m_linearVelocity.Z() < 0.0f && peak == 0.0f) peak = Z(ball) - 0.5f;
  }
  ASSERT_TRUE(bounced);
  EXPECT_NEAR(peak, 0.5f, 0.12f) << "e² · 2 = 0.5";
}

TEST_F(SolverSceneTest, PendulumKeepsItsLengthAndDoesNotGainEnergy) {
  RigidBody* pivot = StaticBox(Translation(0, 0, 5), 0.1f, 0.1f, 0.1f);
  DynamicRigidBody* bob = Box(2.0f, 0.0f, 5.0f);
  PointToPointParams params;
  params.anchor[0] = PhysVector4::Make(0, 0, 0, 0);    // on the pivot
  params.anchor[1] = PhysVector4::Make(-2, 0, 0, 0);   // on the bob
  auto* joint = new PointToPointJoint(nullptr, pivot, bob, params);
  EXPECT_EQ(joint->m_swapped, 1) << "the movable bob is stored first";
  objects->AddJoint(joint);
  Attach();
  SetSleeping(false);
  const PhysVector4 anchor = PhysVector4::Make(0, 0, 5, 0);
  const float start = Energy(bob, -10.0f);
  float worst = 0.0f;
  float most = start;
  float lowest = Z(bob);
  for (int i = 0; i < 180; ++i) {
    Step();
    // The bob's anchor is its centre moved 2 along its own x axis.
    const PhysVector4 hinge = bob->Transform().TransformPoint(params.anchor[1]);
    worst = std::fmax(worst, Distance(hinge, anchor));
    most = std::fmax(most, Energy(bob, -10.0f));
    lowest = std::fmin(lowest, Z(bob));
  }
  EXPECT_LT(worst, 0.02f) << "the anchors stay within 1 % of the length together";
  EXPECT_LT(Distance(Position(bob), anchor), 2.0f * 1.01f + 0.02f);
  EXPECT_LT(most, start + 0.05f * std::fabs(start)) << "energy does not grow";
  EXPECT_LT(lowest, 3.2f) << "it swung down";
}

// Small islands are solved together in one group. Each scene below is one
// island with its own static support, built at its own place; stepped all
// in one world they must come out bit for bit as each stepped alone.
TEST_F(SolverSceneTest, IslandsSolvedTogetherComeOutExactlyAsEachAlone) {
  constexpr int kScenes = 5;
  const auto build = [this](int scene) {
    const float x = 20.0f * static_cast<float>(scene);
    std::vector<DynamicRigidBody*> bodies;
    const auto turned = [](const PhysVector4& axis, float angle, float px, float py, float pz) {
      PhysTransform t = Translation(px, py, pz);
      const PhysMatrix33 r = PhysMatrix33::SetAxisAngle(axis, angle);
      for (int i = 0; i < 3; ++i) t.row[i] = r.row[i];
      return t;
    };
    switch (scene) {
      case 0:  // a stack of three: two-body rows
        StaticBox(Translation(x, 0, -0.5f), 3, 3, 0.5f);
        for (int i = 0; i < 3; ++i) bodies.push_back(Box(x + 0.05f * static_cast<float>(i), 0, 0.5f + i));
        break;
      case 1: {  // a tilted box dropped onto its edge: turning rows
        StaticBox(Translation(x, 0, -0.5f), 3, 3, 0.5f);
        const PhysVector4 axis = PhysVector4::Make(0.6f, 0.8f, 0, 0);
        bodies.push_back(Box(0, 0, 0));
        bodies.back()->SetTransform(turned(axis, 0.5f, x, 0, 1.2f));
        bodies.back()->UpdateBoundingBox();
        break;
      }
      case 2: {  // a box sliding down a 30-degree slope: friction
        const PhysVector4 y = PhysVector4::Make(0, 1, 0, 0);
        SetMaterial(StaticBox(turned(y, 0.52f, x, 0, -0.5f), 5, 5, 0.5f), 0.2f, 0.0f);
        bodies.push_back(Box(0, 0, 0));
        PhysTransform place = turned(y, 0.52f, x, 0, 0);
        place.row[3] = PhysVector4::Add(place.row[3], PhysVector4::Mul(place.row[2], PhysVector4::Splat(0.5f)));
        bodies.back()->SetTransform(place);
        bodies.back()->UpdateBoundingBox();
        SetMaterial(bodies.back(), 0.2f, 0.0f);
        break;
      }
      case 3: {  // a pendulum on a point joint: joint rows
        RigidBody* pivot = StaticBox(Translation(x, 0, 5), 0.1f, 0.1f, 0.1f);
        bodies.push_back(Box(x + 2.0f, 0, 5));
        PointToPointParams params;
        params.anchor[0] = PhysVector4::Make(0, 0, 0, 0);
        params.anchor[1] = PhysVector4::Make(-2, 0, 0, 0);
        objects->AddJoint(new PointToPointJoint(nullptr, pivot, bodies.back(), params));
        break;
      }
      default:  // one box pushed into its neighbour on the ground
        StaticBox(Translation(x, 0, -0.5f), 3, 3, 0.5f);
        bodies.push_back(Box(x - 0.6f, 0, 0.5f));
        bodies.push_back(Box(x + 0.6f, 0, 0.5f));
        bodies.front()->m_linearVelocity = PhysVector4::Make(2.0f, 0.3f, 0, 0);
        break;
    }
    return bodies;
  };
  uint16_t positionIterations = 0;
  const auto run = [this, &positionIterations](std::vector<DynamicRigidBody*>& bodies) {
    Attach();
    SetSleeping(false);
    WorldSettings settings = world->Settings();
    settings.secondCount = positionIterations;
    world->SetSettings(settings);
    Step(kDt, 90);
    std::vector<float> state;
    for (const DynamicRigidBody* b : bodies) {
      for (int r = 0; r < 4; ++r) {
        for (int i = 0; i < 3; ++i) state.push_back(b->Transform().row[r].Lane(i));
      }
      for (int i = 0; i < 3; ++i) state.push_back(b->m_angularVelocity.Lane(i));
    }
    return state;
  };
  // Without and with the turning position pass, which the resting pass
  // then follows from moved bodies.
  for (const uint16_t iterations : {uint16_t{0}, uint16_t{4}}) {
    SCOPED_TRACE(iterations);
    positionIterations = iterations;
    std::vector<float> alone;
    for (int scene = 0; scene < kScenes; ++scene) {
      TearDown();
      SetUp();
      std::vector<DynamicRigidBody*> bodies = build(scene);
      const std::vector<float> state = run(bodies);
      alone.insert(alone.end(), state.begin(), state.end());
    }
    TearDown();
    SetUp();
    std::vector<DynamicRigidBody*> all;
    for (int scene = 0; scene < kScenes; ++scene) {
      const std::vector<DynamicRigidBody*> bodies = build(scene);
      all.insert(all.end(), bodies.begin(), bodies.end());
    }
    const std::vector<float> together = run(all);
    const IslandManager* islands = world->GetIslandManager();
    EXPECT_EQ(islands->ActiveCount(), static_cast<uint32_t>(kScenes)) << "one island per scene";
    EXPECT_LT(islands->LastBatchCount(), islands->ActiveCount()) << "islands were grouped";
    ASSERT_EQ(together.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i) EXPECT_EQ(together[i], alone[i]) << "value " << i;
    // Every scene moved, so a body solved with another's records would show.
    EXPECT_GT(std::fabs(all[3]->Transform().row[3].X() - 40.0f), 1.0f) << "the slope's box slid";
    EXPECT_GT(std::fabs(all[4]->m_linearVelocity.Z()), 0.5f) << "the pendulum swings";
    EXPECT_GT(std::fabs(all[5]->Transform().row[3].X() - 59.4f), 0.3f) << "the pushed box moved";
  }
}

TEST_F(SolverSceneTest, HingeStopsAtItsLimit) {
  RigidBody* pivot = StaticBox(Translation(0, 0, 5), 0.1f, 0.1f, 0.1f);
  DynamicRigidBody* arm = Box(1.0f, 0.0f, 5.0f);
  HingeParams params;
  params.anchor[0] = PhysVector4::Make(0, 0, 0, 0);
  params.anchor[1] = PhysVector4::Make(-1, 0, 0, 0);
  params.rotationAxis[0] = params.rotationAxis[1] = PhysVector4::Make(0, 1, 0, 0);
  params.secondaryAxis[0] = params.secondaryAxis[1] = PhysVector4::Make(1, 0, 0, 0);
  params.minLimit = -0.5f;
  params.maxLimit = 0.5f;
  objects->AddJoint(new HingeJoint(nullptr, pivot, arm, params));
  Attach();
  SetSleeping(false);
  float largest = 0.0f;
  for (int i = 0; i < 120; ++i) {
    Step();
    const PhysVector4 x = arm->Transform().row[0];
    largest = std::fmax(largest, std::fabs(std::atan2(x.Z(), x.X())));
    EXPECT_LT(std::fabs(arm->Transform().row[1].Y() - 1.0f), 1e-3f) << "it turns about the hinge axis only";
  }
  const PhysVector4 x = arm->Transform().row[0];
  EXPECT_NEAR(std::fabs(std::atan2(x.Z(), x.X())), 0.5f, 0.03f) << "it rests at the limit";
  EXPECT_LT(largest, 0.55f) << "it never swings far past it";
  EXPECT_LT(Distance(arm->Transform().TransformPoint(params.anchor[1]), PhysVector4::Make(0, 0, 5, 0)), 0.01f);
}

}  // namespace

namespace {

// A box hanging 1 below a static pivot by a joint at its top face.
class JointSceneTest : public SolverSceneTest {
 protected:
  void SetUp() override {
    SolverSceneTest::SetUp();
    pivot = StaticBox(Translation(0, 0, 5), 0.1f, 0.1f, 0.1f);
    box = Box(0.0f, 0.0f, 4.0f);
  }
  void Run(int steps) {
    Attach();
    SetSleeping(false);
    Step(kDt, steps);
  }
  RigidBody* pivot = nullptr;
  DynamicRigidBody* box = nullptr;
};

TEST_F(JointSceneTest, LockedSixDegreeJointHoldsTheBoxLikeAWeld) {
  SixDofParams params;  // every axis locked and rigid by default
  params.frame[0][0] = PhysVector4::Make(0, 0, -1, 0);
  box->m_angularVelocity = PhysVector4::Make(0, 0, 3, 0);  // a twist it must stop
  box->m_linearVelocity = PhysVector4::Make(1, 0, 0, 0);
  objects->AddJoint(new SixDofJoint(nullptr, pivot, box, params));
  Run(120);
  EXPECT_LT(Distance(Position(box), PhysVector4::Make(0, 0, 4, 0)), 0.02f);
  EXPECT_GT(box->Transform().row[0].X(), 0.99f) << "its rotation is held too";
  EXPECT_LT(Speed(box), 0.01f);
}

TEST_F(JointSceneTest, HingeVelocityMotorTurnsAtItsTargetSpeed) {
  HingeParams params;
  params.anchor[0] = PhysVector4::Make(0, 0, 0, 0);
  params.anchor[1] = PhysVector4::Make(0, 0, 1, 0);
  params.rotationAxis[0] = params.rotationAxis[1] = PhysVector4::Make(0, 0, 1, 0);
  params.secondaryAxis[0] = params.secondaryAxis[1] = PhysVector4::Make(1, 0, 0, 0);
  params.useLimits = 2;  // a velocity motor
  params.targetAngle = 1.5f;
  params.maxMotorSpeed = 10.0f;
  params.maxMotorForce = 1000.0f;
  params.minLimit = -100.0f;
  params.maxLimit = 100.0f;
  objects->AddJoint(new HingeJoint(nullptr, pivot, box, params));
  Run(60);
  EXPECT_NEAR(std::fabs(box->m_angularVelocity.Z()), 1.5f, 0.05f);
  EXPECT_LT(std::fabs(box->m_angularVelocity.X()) + std::fabs(box->m_angularVelocity.Y()), 0.01f);
  EXPECT_LT(Distance(Position(box), PhysVector4::Make(0, 0, 4, 0)), 0.02f);
}

TEST_F(JointSceneTest, ConeTwistJointKeepsTheSwingInsideItsCone) {
  ConeTwistParams params;
  params.anchor[0] = PhysVector4::Make(0, 0, 0, 0);
  params.anchor[1] = PhysVector4::Make(0, 0, 1, 0);
  params.mainAxis[0] = params.mainAxis[1] = PhysVector4::Make(0, 0, -1, 0);
  params.coneLimit1 = params.coneLimit2 = 0.4f;
  box->m_linearVelocity = PhysVector4::Make(4, 0, 0, 0);  // a kick far past the cone
  objects->AddJoint(new ConeTwistJoint(nullptr, pivot, box, params));
  Attach();
  SetSleeping(false);
  float widest = 0.0f;
  for (int i = 0; i < 120; ++i) {
    Step();
    const PhysVector4 hang = PhysVector4::Sub(Position(box), PhysVector4::Make(0, 0, 5, 0));
    const float length = std::sqrt(PhysVector4::Dot3(hang, hang).X());
    widest = std::fmax(widest, std::acos(std::fmin(1.0f, -hang.Z() / length)));
  }
  EXPECT_LT(widest, 0.4f + 0.08f) << "the swing stays within the cone";
  EXPECT_GT(widest, 0.3f) << "the kick reached the cone";
}

}  // namespace
