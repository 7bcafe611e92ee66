// The dynamics step: falling, standing, resting, sliding along walls,
// one-step requests, the upward clamp and carrying colmaps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dynfixture.h"
#include "enginephysics/dynfunctions.h"
#include "enginephysics/dyntrajectory.h"
#include "enginephysics/surfacewalk.h"
#include "world/objectfilter.h"

namespace physics_int_test {
namespace {

using physics::DynReport;
using physics::Modifier_DYN;

Mesh Floor(float half = 20.0f) {
  Mesh m;
  AddFloor(m, half);
  return m;
}

class DynStepTest : public DynWorldTest {
 protected:
  // Falls onto whatever is below until the step says it stands.
  void Land(int frames = 120) {
    for (int i = 0; i < frames && !(dyn->mu32_DynFlags & Modifier_DYN::kOnGround); ++i) Step();
    ASSERT_TRUE(dyn->mu32_DynFlags & Modifier_DYN::kOnGround);
  }
  int GroundCount() { return static_cast<int>(dyn->CountAppliedReports(DynReport::kGround)); }
  int WallCount() { return static_cast<int>(dyn->CountAppliedReports(DynReport::kWall)); }
};

TEST_F(DynStepTest, WithoutIterationsTheSpeedChangesButNotThePlace) {
  AddColmap(Floor());
  dyn->mu8_MaxRec = 0;
  Place({1, 2, 3});
  const Transform before = hero.GetGlobalMatrix();
  Step();
  EXPECT_EQ(At(), before.m_Translation);
  EXPECT_TRUE(dyn->mu32_DynFlags & Modifier_DYN::kStuck);
  EXPECT_NEAR(dyn->m_Speed.z, -9.81f / 60.0f, 1e-5f);
  // The next step clears the mark.
  dyn->mu8_MaxRec = 5;
  Step();
  EXPECT_FALSE(dyn->mu32_DynFlags & Modifier_DYN::kStuck);
}

TEST_F(DynStepTest, AFallingSphereStandsOnTheFloorAndThenRests) {
  AddColmap(Floor());
  Place({0, 0, 2});
  // Free fall follows the model's trajectory exactly while nothing is hit.
  Step();
  EXPECT_NEAR(At().z, 2.0f - 0.5f * 9.81f / 3600.0f, 1e-5f);
  Land();
  EXPECT_NEAR(At().z, 0.5f, 0.01f);
  EXPECT_GE(At().z, 0.5f);
  EXPECT_EQ(GroundCount(), 1);
  // Standing still on the ground: exactly where it was, at rest, and the
  // last step's ground report kept.
  const mth::Vector3 stood = At();
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_EQ(At(), stood);
  EXPECT_TRUE(dyn->mu32_DynFlags & Modifier_DYN::kResting);
  EXPECT_EQ(dyn->m_Speed, mth::Vector3());
  EXPECT_EQ(GroundCount(), 1);
  // A sideways speed wakes it: it moves and is no longer at rest.
  dyn->m_Speed = {1, 0, 0};
  Step();
  EXPECT_GT(At().x, stood.x);
  EXPECT_FALSE(dyn->mu32_DynFlags & Modifier_DYN::kResting);
  EXPECT_NEAR(At().z, stood.z, 0.01f);
}

TEST_F(DynStepTest, TinyMovesAreDroppedUnlessAskedFor) {
  AddColmap(Floor());
  dyn->m_Gravity = {};
  Place({0, 0, 3});
  // 0.01 m/s moves 1/6000 m a step, below dt x 0.03.
  dyn->m_Speed = {0.01f, 0, 0};
  Step();
  EXPECT_EQ(At().x, 0.0f);
  EXPECT_EQ(dyn->m_Speed.x, 0.01f);
  dyn->mu32_DynFlags |= Modifier_DYN::kAlwaysResolve;
  Step();
  EXPECT_NEAR(At().x, 0.01f / 60.0f, 1e-7f);
}

// A wall facing -x at x = 2 (its material given by the library below).
Mesh Wall() {
  Mesh m;
  m.Quad({2, -10, -1}, {2, -10, 5}, {2, 10, 5}, {2, 10, -1});
  m.material = 6;
  return m;
}

TEST_F(DynStepTest, AStopOnReverseRequestEndsAtABounce) {
  physics::Modifier_COB* wall = AddColmap(Wall());
  // Tangential factor 0, bounce 1: the speed comes straight back.
  const float one = 1.0f;
  uint32_t bounce = 0;
  std::memcpy(&bounce, &one, 4);
  wall->mp_GameMaterials = Library({{.id = 6, .extraValue1 = 0.0f, .extraValue2 = bounce}});
  dyn->m_Gravity = {};
  const auto hit = [&](bool stopOnReverse) {
    Place({1.2f, 0, 1});
    dyn->m_Speed = {30, 0, 0};
    if (stopOnReverse) dyn->mu32_DynFlags |= Modifier_DYN::kStopOnReverse;
    Step();
    return dyn->m_Speed;
  };
  EXPECT_LT(hit(false).x, -1.0f);
  EXPECT_EQ(hit(true), mth::Vector3());
  EXPECT_FALSE(dyn->mu32_DynFlags & Modifier_DYN::kStopOnReverse);  // one step only
  EXPECT_LE(At().x, 1.5f);
  EXPECT_EQ(WallCount(), 1);
}

TEST_F(DynStepTest, TheUpwardClampKeepsWallsFromLifting) {
  // A 45-degree slope taken as a wall (wall cosine above its 0.707).
  AddColmap([] {
    Mesh m;
    m.Quad({1, -10, 0}, {11, -10, 10}, {11, 10, 10}, {1, 10, 0});
    return m;
  }());
  dyn->m_Gravity = {};
  dyn->mf_WallCosAngle = 0.8f;
  const auto run = [&](uint32_t clamp) {
    dyn->mu32_UpwardClamp = clamp;
    Place({0.5f, 0, 0.6f});
    dyn->m_Speed = {6, 0, 0};
    for (int i = 0; i < 10; ++i) Step();
    return dyn->m_Speed.z;
  };
  EXPECT_GT(run(0), 0.5f);
  EXPECT_LE(run(1), 0.0f);
}

TEST_F(DynStepTest, CarryingColmapsAdoptTheCharacterAndOthersLetItGo) {
  // Platform A carries (modifier flag 0x20000); floor B beside it does not.
  Mesh a, b;
  a.Quad({-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0});
  b.Quad({5, -5, 0}, {15, -5, 0}, {15, 5, 0}, {5, 5, 0});
  physics::Modifier_COB* platform = AddColmap(a);
  platform->mu32_Flags |= Modifier_DYN::kColmapCarries;
  AddColmap(b);
  Gao* carrier = colmaps[0].owner.get();
  Place({0, 0, 1});
  Land();
  EXPECT_EQ(hero.GetFather(), carrier);
  // Standing on its father: the first move ignores the father's colmap,
  // finds nothing, and the move is made again with it.
  dyn->mu32_DynFlags |= Modifier_DYN::kNeverRest;
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_NEAR(At().z, 0.5f, 0.01f);
  EXPECT_EQ(hero.GetFather(), carrier);
  // Walked onto B: detached.
  for (int i = 0; i < 120 && At().x < 7.0f; ++i) {
    dyn->m_Speed.x = 4.0f;
    Step();
  }
  EXPECT_GT(At().x, 7.0f);
  EXPECT_NEAR(At().z, 0.5f, 0.01f);
  EXPECT_EQ(hero.GetFather(), nullptr);
}

TEST_F(DynStepTest, WalkingIntoA45DegreeWallSlidesAlongIt) {
  // The floor, and a vertical wall across the walk at 45 degrees: the
  // plane x + y = 4, facing the origin.
  Mesh m = Floor();
  m.Quad({14, -10, -1}, {14, -10, 4}, {-6, 10, 4}, {-6, 10, -1});
  AddColmap(m);
  Place({0, 0, 0.6f});
  const mth::Vector3 n{-std::sqrt(0.5f), -std::sqrt(0.5f), 0};
  float lowest = 100.0f;
  for (int i = 0; i < 240; ++i) {
    // Walking along +x at 2 m/s, as a script does each frame.
    dyn->m_Speed = {2, 0, dyn->m_Speed.z};
    Step();
    // Signed distance of the sphere's surface in front of the wall.
    lowest = std::min(lowest, (At() - mth::Vector3{4, 0, 0}).Dot(n) - 0.5f);
    EXPECT_GT(At().z, 0.45f) << i;
  }
  EXPECT_GE(lowest, -0.01f);
  // It reached the wall and slid along it (towards -y), staying on it.
  EXPECT_LT(At().y, -1.0f);
  EXPECT_NEAR((At() - mth::Vector3{4, 0, 0}).Dot(n), 0.5f, 0.05f);
  EXPECT_TRUE(dyn->mu32_ContactState & Modifier_DYN::kWallApplied);
}

TEST_F(DynStepTest, ScriptsTurnACharacterWhileItTouchesTheGround) {
  // Each frame a script turns the character a little about z before its
  // step, as it walks or stands: the step keeps the turn, grounded or not,
  // and against a wall too.
  struct Case {
    const char* name;
    mth::Vector3 speed;
    bool wall;
  };
  for (const Case& c : {Case{"standing", {0, 0, 0}, false}, Case{"walking", {1, 0, 0}, false},
                        Case{"pressed against a wall", {3, 0, 0}, true}}) {
    SCOPED_TRACE(c.name);
    for (auto& placed : colmaps) placed.colmap->Unregister(true);
    colmaps.clear();
    Mesh m = Floor();
    if (c.wall) m.Quad({2, -10, -1}, {2, -10, 5}, {2, 10, 5}, {2, 10, -1});
    AddColmap(m);
    hero.SetGlobalRotation(mth::Matrix44::Identity(), true, true);
    Place({0, 0, 0.6f});
    dyn->m_Speed = {};
    dyn->mu32_DynFlags &= ~(Modifier_DYN::kOnGround | Modifier_DYN::kResting);
    Land();
    float asked = 0.0f;
    int grounded = 0;
    for (int i = 0; i < 60; ++i) {
      hero.SetOldMatrix(hero.GetGlobalMatrix());
      asked += 0.05f;
      mth::Matrix44 r;
      mth::Matrix44::FromAxisAngle(r, {0, 0, 1}, asked);
      hero.SetGlobalRotation(r, true, true);
      dyn->m_Speed = {c.speed.x, c.speed.y, dyn->m_Speed.z};
      dyn->Apply(kFrameStep);
      if (dyn->mu32_DynFlags & Modifier_DYN::kOnGround) ++grounded;
      const mth::Vector3 x = hero.GetGlobalMatrix().m_RotationMatrix.GetRow3(0);
      EXPECT_NEAR(std::atan2(x.y, x.x), asked, 1e-4f) << i;  // at most 3 radians
      EXPECT_NEAR(At().z, 0.5f, 0.01f) << i;
    }
    EXPECT_GT(grounded, 50) << "the turns were made on the ground";
    if (c.wall) {
      EXPECT_NEAR(At().x, 1.5f, 0.01f);
    } else {
      EXPECT_NEAR(At().x, c.speed.x, 0.2f) << "walked a second";
    }
  }
}

TEST_F(DynStepTest, ReaperCastsStartFromTheAppliedContactReports) {
  AddColmap(Floor());
  hero.AddModifier(dyn);
  Place({1, 2, 1});
  Land();
  physics::SurfaceWalkParams params;
  params.itemIndex = 0;
  physics::SurfaceWalkResult reaper;
  RayCastResult none{};
  mth::Vector3 end;
  // From the ground report's contact point along +x, across the floor to
  // its border.
  physics::ReaperCast(&hero, none, reaper, {1, 0, 0}, {0, 0, 1}, 1, params, &end);
  EXPECT_EQ(reaper.modifier, colmaps[0].colmap);
  EXPECT_NEAR(end.x, 20.0f, 1e-3f);
  EXPECT_NEAR(end.y, 2.0f, 1e-3f);
  EXPECT_NEAR(end.z, 0.0f, 1e-4f);
  // No wall report, no second ground report: no walk.
  for (int32_t mode : {2, 1}) {
    params.itemIndex = mode == 1 ? 1 : 0;
    physics::SurfaceWalkResult untouched;
    EXPECT_EQ(physics::ReaperCast(&hero, none, untouched, {1, 0, 0}, {0, 0, 1}, mode, params, &end), 0);
    EXPECT_EQ(end, mth::Vector3());
    EXPECT_EQ(untouched.modifier, nullptr);
  }
  hero.RemoveModifier(dyn);
}

TEST_F(DynStepTest, ResizingPushesOutOfOverlapsOrPutsEverythingBack) {
  Mesh m = Floor();
  AddColmap(m);
  // Overlapping the floor by 0.05: the test finds it, a clear place not.
  Place({0, 0, 0.45f});
  EXPECT_EQ(physics::DYN_ZDMTestCol(dyn, 0), 1);
  EXPECT_EQ(physics::DYN_ZDMTestCol(dyn, 7), 0);
  // Growing the sphere to 0.6 pushes the owner up by the growth until the
  // bigger sphere fits.
  EXPECT_EQ(physics::DYN_ZDMCheckAndSet(dyn, 0, {0.6f, 0.6f, 0.6f}, {}), 1);
  EXPECT_FLOAT_EQ(dyn->GetShapeSize(0), 0.6f);
  EXPECT_NEAR(At().z, 0.65f, 1e-4f);
  EXPECT_EQ(physics::DYN_ZDMTestCol(dyn, 0), 0);

  // Between a floor and a ceiling 1.2 apart nothing fits: everything goes
  // back, and a 1 x 2 x 3 box becomes a cube of its largest extent.
  Mesh ceiling;
  ceiling.Quad({-5, -5, 1.2f}, {-5, 5, 1.2f}, {5, 5, 1.2f}, {5, -5, 1.2f});
  AddColmap(ceiling);
  const int32_t box = dyn->AddShape(physics::ZDMShape::kBox, false);
  dyn->GetShape(box)->SetMin({-0.5f, -1, -1.5f});
  dyn->GetShape(box)->SetMax({0.5f, 1, 1.5f});
  dyn->GetShape(box)->mu8_Flags = physics::ZDMShape::kEndOfCollision;
  dyn->SetShapeCentre(box, {0, 0, 0.25f});
  Place({0, 0, 0.6f});
  EXPECT_EQ(physics::DYN_ZDMCheckAndSet(dyn, box, {3, 1, 1}, {1, 1, 1}), 0);
  EXPECT_EQ(At(), (mth::Vector3{0, 0, 0.6f}));
  EXPECT_EQ(dyn->GetShape(box)->Min(), (mth::Vector3{-1.5f, -1.5f, -1.5f}));
  EXPECT_EQ(dyn->GetShape(box)->Max(), (mth::Vector3{1.5f, 1.5f, 1.5f}));
  EXPECT_EQ(dyn->GetShape(box)->m_Centre, (mth::Vector3{0, 0, 0.25f}));
}

}  // namespace
}  // namespace physics_int_test
