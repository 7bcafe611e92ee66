// The physics modifier: its stored form in every layout, the joint links
// and actions it loads, the body built from an object's bounds, and a box
// falling onto a floor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/jointlink.h"
#include "enginephysics/modifier_phy.h"
#include "enginephysics/motionscripts.h"
#include "enginephysics/physicsaction.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsjoint.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsworld.h"
#include "enginephysics/shapedesc.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/surfacewalk.h"
#include "colmapfixture.h"
#include "physicsfixture.h"
#include "enginephysics/gamematerial.h"
#include "testsupport/physicsint/gmatwriter.h"
#include "testsupport/physicsint/mtnwriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/resource/recordchecks.h"
#include "world/gao.h"
#include "world/mdflibrary.h"
#include "world/objectfilter.h"
#include "world/text.h"
#include "kernel/math/tables.h"
#include "kernel/anim/skeleton.h"

namespace {

using physics::BodyDescriptor;
using physics::CollisionShapeDesc;
using physics::JointDescriptor;
using physics::JointLink;
using physics::Modifier_PHY;
using physics::PhysicsAction;
using testsupport::BodyRecord;
using testsupport::MtnFile;

struct PhyDeleter {
  void operator()(Modifier_PHY* m) const { delete m; }
};
using PhyPtr = std::unique_ptr<Modifier_PHY, PhyDeleter>;

// Reads a body into a fresh modifier of the owner; null when refused.
PhyPtr Read(std::vector<uint8_t>& bytes, bool swap, uint32_t version, Gao* owner = nullptr, size_t length = SIZE_MAX) {
  restest::Reading r(bytes, swap, std::min(length, bytes.size()));
  PhyPtr phy(new Modifier_PHY);
  phy->mp_Owner = owner;
  const uint32_t end = static_cast<uint32_t>(std::min(length, bytes.size()));
  if (!phy->ReadBody(r.reader, version, version, end)) return nullptr;
  EXPECT_EQ(r.Consumed(), end) << "version " << version << ": the whole body is read";
  return phy;
}

BodyRecord Box(int32_t kind = 1) {
  BodyRecord b{.kind = kind};
  b.shapes = {{.kind = 1, .a = 0.5f, .b = 0.5f, .c = 0.5f}};
  return b;
}

// One of every part a layout can hold.
MtnFile FullFile(uint32_t v, bool big) {
  MtnFile f{.version = v, .bigEndian = big};
  f.gameMaterialsKey = 0;
  f.wordA = 1;
  f.indexList = {0, 1};
  f.values[0] = 2.0f, f.values[1] = 0.7f, f.values[2] = 0.1f, f.values[3] = 0.9f;
  f.value5 = 1;
  f.soundKeys[1] = 0x55;
  f.soundKinds[1] = 3;
  f.wordB = 1;
  f.wordC = 4.5f;
  f.bodies = {Box(), Box()};
  f.legacyCount = 2;
  // A point-to-point link from body 0 to body 1 of another object.
  f.joints = {{.type = 2, .attachedKey = 0x77, .attachedIndex = 3, .attachedPart = 1, .basePart = 0,
               .data = {1, 2, 3, 4, 5, 6}}};
  f.actions = {{.id = 9, .selectable = 1, .timed = 1, .parts = {1}, .settings = {{.parts = {0, 1}, .mass = 3.0f}}}};
  f.wordD = 7;
  return f;
}

TEST(PhysicsModifierFile, EveryLayoutReadsWhatItHolds) {
  const uint32_t versions[] = {10, 13, 15, 21, 28, 35, 36, 38, 48, 54, 56};
  for (bool big : restest::kByteOrders) {
    for (uint32_t v : versions) {
      SCOPED_TRACE(testing::Message() << "version " << v << (big ? " big-endian" : ""));
      MtnFile f = FullFile(v, big);
      std::vector<uint8_t> bytes = testsupport::WriteMtnBody(f);
      PhyPtr phy = Read(bytes, big, v);
      ASSERT_NE(phy, nullptr);
      ASSERT_EQ(phy->GetDescriptorCount(), 2u);
      EXPECT_EQ(phy->GetDescriptor(1)->m_Shapes.GetCount(), 1u);
      EXPECT_EQ(phy->mu32_ContactStateEnabled, v > 34 ? 1u : 0u) << "word A";
      EXPECT_EQ(phy->m_TrackedBodies.GetCount(), v > 34 ? 2u : 0u);
      EXPECT_FLOAT_EQ(phy->mf_VelocityChangeThreshold, v > 40 ? 2.0f : 1.0f);
      EXPECT_FLOAT_EQ(phy->mf_MovingThreshold, v > 34 ? 0.7f : 0.3f);
      EXPECT_EQ(phy->m_SoundKeys[1], v > 34 ? 0x55u : big::InvalidKey);
      EXPECT_EQ(phy->mu32_WaitForImpactSound, v > 41 ? 1u : 0u) << "word B";
      EXPECT_FLOAT_EQ(phy->mf_UnstickPeriod, v > 55 ? 4.5f : -1.0f) << "word C";
      EXPECT_EQ(phy->mu32_Reserved, v >= 23 ? 7u : 1u) << "word D";
      ASSERT_EQ(phy->GetJointCount(), 1u);
      const JointLink* link = phy->GetJoint(0);
      EXPECT_EQ(link->mp_BaseModifier, phy.get());
      EXPECT_EQ(link->mi32_BasePart, 0);
      EXPECT_EQ(link->mi32_AttachedPart, 1);
      EXPECT_EQ(link->m_AttachedKey, 0x77u);
      EXPECT_EQ(link->mi32_AttachedIndex, v >= 22 ? 3 : 0) << "no attached index before 22";
      EXPECT_EQ(link->mp_Descriptor->m_anchorPointOnAttached.x, 1.0f);
      EXPECT_EQ(link->mp_Descriptor->m_anchorPointOnBase.z, 6.0f);
      ASSERT_EQ(phy->GetActionCount(), v > 25 ? 1u : 0u);
      if (v > 25) {
        PhysicsAction* a = phy->GetAction(0);
        EXPECT_EQ(a->mi32_Id, 9);
        EXPECT_EQ(a->mu32_Timed, v > 32 ? 1u : 0u);
        ASSERT_EQ(a->GetSettings().GetCount(), 1u);
        EXPECT_FLOAT_EQ(a->GetSettings()[0]->mf_Mass, v > 26 ? 3.0f : 0.0f);
        // Version 28 settings skip two words where later ones keep the
        // transition.
        EXPECT_EQ(a->GetSettings()[0]->mi32_TransitionMode, -1);
      }
    }
  }
}

TEST(PhysicsModifierFile, OldLayoutsSkipWhatTheyNoLongerUse) {
  // Version 10: 4 bytes after the header, only the material key, no word
  // A, 72 bytes before each body, the legacy data without a fresh count.
  MtnFile v10 = FullFile(10, false);
  std::vector<uint8_t> bytes = testsupport::WriteMtnBody(v10);
  PhyPtr phy = Read(bytes, false, 10);
  ASSERT_NE(phy, nullptr);
  EXPECT_EQ(phy->m_VisualKey, big::InvalidKey) << "no visual key before 13";
  // Version 9 stores the legacy count: three entries for two bodies.
  MtnFile v9 = FullFile(9, true);
  v9.legacyCount = 3;
  bytes = testsupport::WriteMtnBody(v9);
  EXPECT_NE(Read(bytes, true, 9), nullptr);
}

TEST(PhysicsModifierFile, JointRecordsByTypeAndVersion) {
  struct Case {
    uint32_t version, type;
    std::vector<float> data;
  };
  std::vector<float> six13(5 * 3 + 19, 0.0f);
  // Freedoms, then linear min/max pairs, then angular min/max pairs, then
  // the one stiffness.
  for (int i = 0; i < 6; ++i) six13[15 + i] = 2.0f;
  for (int i = 0; i < 3; ++i) six13[21 + 6 + 2 * i] = -0.1f * (i + 1), six13[21 + 6 + 2 * i + 1] = 0.1f * (i + 1);
  six13.back() = 50.0f;
  std::vector<float> sph15(6 * 3 + 3, 0.0f);
  sph15[18] = 0.3f;  // cone limit 1, then the twist limit
  sph15[19] = 0.6f;
  const Case cases[] = {{13, 0, six13}, {15, 3, sph15}, {28, 7, {}}};
  for (bool big : restest::kByteOrders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "type " << c.type << " version " << c.version);
      MtnFile f{.version = c.version, .bigEndian = big};
      f.bodies = {Box()};
      f.joints = {{.type = c.type, .data = c.data}};
      // Freedom words of the old six-dof layout are integers.
      if (c.type == 0)
        for (int i = 0; i < 6; ++i) {
          uint32_t two = 2;
          std::memcpy(&f.joints[0].data[15 + i], &two, 4);
        }
      std::vector<uint8_t> bytes = testsupport::WriteMtnBody(f);
      PhyPtr phy = Read(bytes, big, c.version);
      ASSERT_NE(phy, nullptr);
      ASSERT_EQ(phy->GetJointCount(), 1u);
      const JointDescriptor* d = phy->GetJoint(0)->mp_Descriptor;
      if (c.type == 7) {
        EXPECT_EQ(d, nullptr) << "no descriptor, no data";
        continue;
      }
      ASSERT_NE(d, nullptr);
      if (c.type == 0) {
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(d->m_Linear[i].stiffness, 50.0f) << "one stiffness on every linear axis";
          EXPECT_EQ(d->m_Linear[i].freedom, 2u);
          EXPECT_FLOAT_EQ(d->m_Angular[i].limitMin, -0.1f * (i + 1));
          EXPECT_FLOAT_EQ(d->m_Angular[i].limitMax, 0.1f * (i + 1));
          EXPECT_EQ(d->m_Linear[i].damping, 0.0f);
        }
        EXPECT_EQ(d->m_AxesOnAttached[0].x, 1.0f);
        EXPECT_EQ(d->m_AxesOnAttached[1].y, 1.0f);
        EXPECT_EQ(d->m_AxesOnAttached[2].z, 1.0f);
      } else {
        EXPECT_FLOAT_EQ(d->m_coneLimit1, 0.3f);
        EXPECT_FLOAT_EQ(d->m_coneLimit2, 0.3f) << "before 16 the second cone limit is the first";
        EXPECT_FLOAT_EQ(d->m_twistLimit, 0.6f);
      }
    }
  }
}

// Counts the loads a reader asks for.
class CountingPreloader : public restest::FakePreloader {
 public:
  void RequestLoad(big::Key, void**, loa::LoadCallback, uint32_t, uintptr_t, bool, big::Key) override { ++requests; }
  int requests = 0;
};

TEST(PhysicsModifierFile, DamagedFilesAreRefusedWhole) {
  CountingPreloader preloader;
  for (bool big : restest::kByteOrders) {
    MtnFile f = FullFile(56, big);
    f.gameMaterialsKey = 0x99;
    // A visual mesh and a convex resource by key, and a mesh without one.
    f.bodies[1].shapes.push_back({.kind = 3, .key = 0x71});
    f.bodies[1].shapes.push_back({.kind = 4, .key = 0x72});
    f.bodies[1].shapes.push_back({.kind = 3, .key = 0});
    std::vector<uint8_t> bytes = testsupport::WriteMtnBody(f);
    preloader.requests = 0;
    for (size_t length = 0; length < bytes.size(); ++length)
      EXPECT_EQ(Read(bytes, big, 56, nullptr, length), nullptr) << "cut after " << length;
    EXPECT_EQ(preloader.requests, 0) << "a refused file asks for nothing";
    EXPECT_NE(Read(bytes, big, 56), nullptr);
    EXPECT_EQ(preloader.requests, 3) << "the whole file asks for its material library and both shape resources";
    restest::ReadDamagedVariants(bytes, big, [&](StreamReader& reader) {
      Modifier_PHY phy;
      phy.ReadBody(reader, 56, 56, static_cast<uint32_t>(bytes.size()));
    });
  }
  // Counts past the end and an unknown body kind.
  struct Twin {
    const char* what;
    void (*damage)(MtnFile&);
  };
  const Twin twins[] = {
      {"body kind 6", [](MtnFile& f) { f.bodies[0].kind = 6; }},
      {"a parent cycle", [](MtnFile& f) { f.bodies[0].parentIndex = 1, f.bodies[1].parentIndex = 0,
                                          f.bodies[0].children = {1}, f.bodies[1].children = {0}; }},
  };
  for (const Twin& t : twins) {
    MtnFile f = FullFile(56, false);
    t.damage(f);
    std::vector<uint8_t> bytes = testsupport::WriteMtnBody(f);
    EXPECT_EQ(Read(bytes, false, 56), nullptr) << t.what;
  }
  // Each count raised past what the bytes can hold.
  MtnFile f = FullFile(56, false);
  std::vector<uint8_t> good = testsupport::WriteMtnBody(f);
  const auto countAt = [&](const char* what, size_t offset) {
    std::vector<uint8_t> bytes = good;
    bytes[offset + 3] = 0x40;
    EXPECT_EQ(Read(bytes, false, 56), nullptr) << what;
  };
  countAt("index list", 12);
  const size_t bodyCountOffset = 12 + 4 + 8 + 4 + 16 + 24 + 8;
  countAt("bodies", bodyCountOffset);
  const size_t actionsOffset = good.size() - 4 - (4 + 4 + 4 + 4 * 4 + 4 + 4 + 4 * 2 + 4 * 2 * 4 + 4 + 4 + 4 + 4);
  countAt("actions", actionsOffset);
  const size_t jointsOffset = actionsOffset - (4 + 4 + 4 + 4 + 4 + 24);
  countAt("joints", jointsOffset);
}

TEST(PhysicsModifierScripts, EveryMotionNameIsOneOfTheKindsNumbers) {
  uint32_t count = 0;
  const physics::MotionName* names = physics::GetMotionNames(&count);
  ASSERT_EQ(count, 108u);
  for (uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(std::strncmp(names[i].mpsz_Name, "MOTION_", 7), 0);
    EXPECT_NE(names[i].mu32_Number, 1030u);
    if (i) {
      EXPECT_LT(names[i - 1].mu32_Number, names[i].mu32_Number) << names[i].mpsz_Name;
    }
  }
  EXPECT_STREQ(names[0].mpsz_Name, "MOTION_WorldIndexGet");
  EXPECT_EQ(names[46].mu32_Number, 1031u);
  EXPECT_STREQ(names[count - 1].mpsz_Name, "MOTION_RayCastHasBeenExecuted");
}

TEST(PhysicsModifierShapes, CapsulesFillTheBoxAlongItsLongestSide) {
  struct Case {
    float half[3];
    int axis;
    float radius, halfLength;
  };
  const Case cases[] = {{{1, 3, 2}, 1, 2, 1.001f}, {{3, 1, 1}, 0, 1, 2.001f}, {{1, 1, 1}, 2, 1, 0.001f},
                        {{2, 2, 1}, 1, 2, 0.001f}};
  for (const Case& c : cases) {
    const physics::CapsuleFit fit = physics::FitCapsule(c.half);
    EXPECT_EQ(fit.axis, c.axis);
    EXPECT_FLOAT_EQ(fit.radius, c.radius);
    EXPECT_FLOAT_EQ(fit.halfLength, c.halfLength);
  }
}

class PhysicsModifierTest : public physics_int_test::ComponentTest {
 protected:
  // The file's modifier on the owner with its physics object made.
  PhyPtr Built(Gao& owner, const MtnFile& f) {
    std::vector<uint8_t> bytes = testsupport::WriteMtnBody(f);
    PhyPtr phy = Read(bytes, false, f.version, &owner);
    if (!phy) return nullptr;
    owner.AddModifier(phy.get());
    phy->CreatePhysicsObject(false);
    return phy;
  }
  PhyPtr Make(Gao& owner) {
    PhyPtr phy(new Modifier_PHY);
    phy->Create(&owner, phy.get());
    owner.AddModifier(phy.get());
    return phy;
  }
};

TEST_F(PhysicsModifierTest, ScriptCreationBuildsOneBoxFromMissingBounds) {
  Gao owner;
  PhyPtr phy = Make(owner);
  ASSERT_EQ(phy->GetDescriptorCount(), 1u);
  BodyDescriptor* d = phy->GetDescriptor(0);
  EXPECT_EQ(d->GetKind(), BodyDescriptor::kDynamic);
  ASSERT_EQ(d->m_Shapes.GetCount(), 1u);
  EXPECT_EQ(d->m_Shapes[0]->GetKind(), CollisionShapeDesc::kBox);
  EXPECT_EQ(d->m_Shapes[0]->m_halfExtents.x, 0.5f);
  EXPECT_EQ(d->m_Shapes[0]->m_halfExtents.z, 0.5f);
  mth::Vector3 relMin, relMax, lo, hi;
  ASSERT_TRUE(phy->GetWorldExtents(&relMin, &relMax, &lo, &hi));
  EXPECT_NEAR(lo.x, -0.5f, 0.05f);
  EXPECT_NEAR(hi.z, 0.5f, 0.05f);
  EXPECT_NEAR(relMax.x, -relMin.x, 1e-5f);
  // Without a body there are no bounds (and no read of a missing one).
  Modifier_PHY empty;
  EXPECT_FALSE(empty.GetWorldExtents(&relMin, &relMax, &lo, &hi));
  // Rays answer only on visual-mesh shapes: a box never hits.
  EXPECT_FALSE(phy->RayCast({0, 0, 5}, {0, 0, -10}, nullptr, nullptr));
  // A mesh asked of an object with neither collision map nor visual.
  EXPECT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoMesh, true, false), Modifier_PHY::kNoMeshSource);
  EXPECT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoBox, true, true), Modifier_PHY::kNoMeshSource);
  EXPECT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoCapsule, true, false), Modifier_PHY::kBuilt);
  const CollisionShapeDesc* capsule = phy->GetDescriptor(0)->m_Shapes[0];
  EXPECT_EQ(capsule->GetKind(), CollisionShapeDesc::kCapsule);
  EXPECT_FLOAT_EQ(capsule->mf_Radius, 0.5f);
  EXPECT_EQ(capsule->m_transformInBody.m[1][2], 1.0f) << "a z capsule is turned about x";
  owner.RemoveModifier(phy.get());
}

TEST_F(PhysicsModifierTest, SwitchesClearAndDuplicate) {
  Gao owner, other;
  PhyPtr phy = Make(owner);
  physics::PhysicsBody* body = phy->GetDescriptor(0)->GetBody();
  ASSERT_NE(body, nullptr);
  // From the owner without its 0x400 flag: nothing changes.
  phy->SetApplied(false, 1);
  EXPECT_TRUE(body->GetFlags() & Modifier_PHY::kBodyApplied);
  EXPECT_TRUE(phy->GetPhysicsObject()->IsActive());
  phy->SetApplied(false, 0);
  EXPECT_FALSE(body->GetFlags() & Modifier_PHY::kBodyApplied);
  EXPECT_FALSE(MotionBodyIsEnabled(body->GetEngineBody())) << "the body stops, not its object";
  phy->SetApplied(true, 0);
  EXPECT_TRUE(phy->GetPhysicsObject()->IsActive());

  // A self-attached link follows the copy onto its new object.
  phy->BuildAutomatic(Modifier_PHY::kAutoBox, false, false);
  JointLink* link = JointLink::Create(JointDescriptor::kPointToPoint);
  link->SetBase(phy.get(), 0, false);
  link->SetAttached(phy.get(), 0, false);
  phy->mf_UnstickPeriod = 2.0f;
  PhyPtr copy(static_cast<Modifier_PHY*>(phy->Duplicate(&other, 0, nullptr)));
  other.AddModifier(copy.get());
  ASSERT_EQ(copy->GetJointCount(), 1u);
  EXPECT_EQ(copy->GetJoint(0)->mp_AttachedModifier, copy.get());
  EXPECT_EQ(copy->GetJoint(0)->mp_BaseModifier, copy.get());
  EXPECT_EQ(copy->GetDescriptorCount(), phy->GetDescriptorCount());
  EXPECT_NE(copy->GetPhysicsObject(), phy->GetPhysicsObject());
  EXPECT_NE(copy->GetDescriptor(0)->GetBody(), nullptr);

  // Clearing drops bodies, links stay with their modifier, the unstick
  // period stays.
  phy->Clear();
  EXPECT_EQ(phy->GetDescriptorCount(), 0u);
  EXPECT_EQ(phy->mf_UnstickPeriod, 2.0f);
  EXPECT_EQ(phy->GetPhysicsObject(), nullptr);
  owner.RemoveModifier(phy.get());
  other.RemoveModifier(copy.get());
}

// Activation starts the modifier over from its requested flags: script
// callbacks go, the applied switch follows the requested one (reaching the
// bodies and the physics object), and the bodies jump back onto the object
// at rest.
TEST_F(PhysicsModifierTest, ActivationFollowsTheRequestedFlagsAndPutsTheBodyBackAtRest) {
  Gao owner;
  owner.mu32_ControlFlags |= Gao::kCtrlApplied;
  owner.SetGlobalPos({1, 2, 3}, true, true);
  PhyPtr phy = Make(owner);
  physics::PhysicsBody* body = phy->GetDescriptor(0)->GetBody();
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(phy->mu32_Flags & Modifier::kApplied);
  phy->AddCallback(+[](ModifierCallback*, void*) {}, 7);

  phy->mu32_Flags &= ~Modifier::kApplyDefault;
  phy->Reinit();
  EXPECT_FALSE(phy->HasCallbacks());
  EXPECT_FALSE(phy->mu32_Flags & Modifier::kApplied);
  EXPECT_FALSE(body->GetFlags() & Modifier_PHY::kBodyApplied);
  EXPECT_FALSE(MotionBodyIsEnabled(body->GetEngineBody())) << "the body stops, not its object";

  // Knocked away from its object with some speed, then asked for again.
  const float away[3] = {7, 8, 9}, speed[3] = {0, 0, -5};
  body->SetPosition(away);
  body->SetLinearVelocity(speed, true);
  body->SetAngularVelocity(speed, true);
  phy->mu32_Flags |= Modifier::kApplyDefault;
  phy->Reinit();
  EXPECT_TRUE(phy->mu32_Flags & Modifier::kApplied);
  EXPECT_TRUE(body->GetFlags() & Modifier_PHY::kBodyApplied);
  EXPECT_TRUE(body->GetFlags() & Modifier_PHY::kBodyEnabled);
  EXPECT_TRUE(phy->GetPhysicsObject()->IsActive());
  float at[3], linear[3], angular[3];
  body->GetPosition(at);
  body->GetLinearVelocity(linear);
  body->GetAngularVelocity(angular);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(at[k], 1.0f + static_cast<float>(k), 1e-5f) << k;
    EXPECT_EQ(linear[k], 0.0f) << k;
    EXPECT_EQ(angular[k], 0.0f) << k;
  }
  owner.RemoveModifier(phy.get());
}

// Reset takes the owner's first skeleton modifier while it has bones (a
// copy starts without one), and a body following a bone jumps to that
// bone's place on the object, at rest; without the bone it stays.
TEST_F(PhysicsModifierTest, ResetTakesTheOwnersSkeletonAndPutsBoneBodiesOnTheirBones) {
  Gao owner, other;
  owner.SetGlobalPos({1, 2, 3}, true, true);
  PhyPtr phy = Make(owner);
  BodyDescriptor* d = phy->GetDescriptor(0);
  physics::PhysicsBody* body = d->GetBody();
  ASSERT_NE(body, nullptr);
  d->mi32_FollowMode = 1;
  d->mi32_BoneChannel = 11;
  // Two bones on channels 10 and 11, the second 4 units along x.
  uint32_t channels[2] = {10, 11};
  SkeletonDef def{channels, 2};
  int32_t parents[4] = {-1, 0, -1, -1};
  alignas(16) mth::Matrix44 locals[2] = {mth::Matrix44::Identity(), mth::Matrix44::Identity()};
  alignas(16) mth::Matrix44 pose[2] = {mth::Matrix44::Identity(), mth::Matrix44::Identity()};
  pose[1].m[3][0] = 4.0f;
  Skeleton skeleton{&def, 2, locals, parents, {pose, pose}, 2, 0, 0, nullptr, nullptr};
  physics_int_test::PoseSkeletonStub boneless(nullptr), bones(&skeleton);

  const float away[3] = {7, 8, 9}, speed[3] = {0, 0, -5};
  const auto knock = [&] {
    body->SetPosition(away);
    body->SetLinearVelocity(speed, true);
  };
  const auto expectAt = [&](float x, float y, float z, const char* what) {
    SCOPED_TRACE(what);
    float at[3], linear[3];
    body->GetPosition(at);
    EXPECT_NEAR(at[0], x, 1e-5f);
    EXPECT_NEAR(at[1], y, 1e-5f);
    EXPECT_NEAR(at[2], z, 1e-5f);
    body->GetLinearVelocity(linear);
    EXPECT_EQ(linear[2], z == away[2] ? speed[2] : 0.0f);
  };

  // The first skeleton modifier has no bones: none is held, the body stays.
  owner.AddModifier(&boneless);
  owner.AddModifier(&bones);
  knock();
  phy->Reset();
  EXPECT_EQ(phy->GetSkeletonModifier(), nullptr);
  EXPECT_EQ(phy->GetSkeleton(), nullptr);
  expectAt(away[0], away[1], away[2], "no bones");

  owner.RemoveModifier(&boneless);
  phy->Reset();
  EXPECT_EQ(phy->GetSkeletonModifier(), &bones);
  EXPECT_EQ(phy->GetSkeleton(), &skeleton);
  expectAt(5, 2, 3, "on its bone");
  // A bone the skeleton lacks leaves the body where it is.
  d->mi32_BoneChannel = 12;
  knock();
  phy->Reset();
  expectAt(away[0], away[1], away[2], "missing bone");

  PhyPtr copy(static_cast<Modifier_PHY*>(phy->Duplicate(&other, 0, nullptr)));
  EXPECT_EQ(copy->GetSkeletonModifier(), nullptr);
  // Clearing looks again: the skeleton modifier has gone.
  owner.RemoveModifier(&bones);
  phy->Clear();
  EXPECT_EQ(phy->GetSkeletonModifier(), nullptr);
  owner.RemoveModifier(phy.get());
}

// Reaper casts from a body of the physics modifier: the body's position is
// pushed onto the nearest face of its box (the shape's place in the body
// and the body's turn both count), then the walk climbs to the first edge.
TEST_F(PhysicsModifierTest, ReaperCastsStartOnTheNearestFaceOfABodysBox) {
  Gao owner, bare;
  PhyPtr phy = Make(owner);
  physics::PhysicsBody* body = phy->GetDescriptor(0)->GetBody();
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body->GetShapeCount(), 1u);
  physics::PhysicsShape* shape = body->GetShape(0);
  ASSERT_EQ(shape->GetType(), physics::PhysicsShape::kBox);
  physics::SurfaceWalkParams params;
  params.minCreaseCos = 0.5f;  // stop at the first edge, as a success
  params.creaseResult = true;
  RayCastResult none{};
  struct Case {
    const char* what;
    float bodyRows[12];
    float shapeRows[12];
    mth::Vector3 a, b, start, end, endNormal, nextNormal;
  };
  const Case cases[] = {
      {"centred: ties go to the first axis, on +x",
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
       {0, 0, 1}, {1, 0, 0}, {10.5f, 0, 0}, {10.5f, 0, 0.5f}, {1, 0, 0}, {0, 0, 1}},
      {"shape raised in the body: onto its bottom face",
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0.4f},
       {1, 0, 0}, {0, 0, 1}, {10, 0, -0.1f}, {10.5f, 0, -0.1f}, {0, 0, -1}, {1, 0, 0}},
      {"body turned a quarter about z, shape along its x",
       {0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, 0},
       {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.4f, 0, 0},
       {0, 0, 1}, {0, 1, 0}, {10, -0.1f, 0}, {10, -0.1f, 0.5f}, {0, -1, 0}, {0, 0, 1}},
  };
  auto near = [](const mth::Vector3& x, const mth::Vector3& y) { return (x - y).Length() < 1e-4f; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    body->SetTransform(c.bodyRows);
    shape->SetLocalTransform(c.shapeRows);
    mth::Vector3 end;
    physics::SurfaceWalkResult reaper;
    params.itemIndex = 0;
    ASSERT_EQ(physics::ReaperCast(&owner, none, reaper, c.a, c.b, 5, params, &end), 1);
    EXPECT_TRUE(near(end, c.end)) << end.x << " " << end.y << " " << end.z;
    EXPECT_TRUE(near(reaper.endNormal, c.endNormal));
    EXPECT_TRUE(near(reaper.nextNormal, c.nextNormal));
    EXPECT_EQ(reaper.modifier, phy.get());
    EXPECT_EQ(reaper.shape, 0);
    EXPECT_EQ(reaper.element, -1);
    // The start itself: an out-of-range slope stop answers on the start face.
    physics::SurfaceWalkParams atStart;
    atStart.itemIndex = 0;
    atStart.stopOutOfRange = atStart.outOfRangeResult = true;
    atStart.maxNormalZ = 2.0f;
    atStart.minNormalZ = 2.0f;
    ASSERT_EQ(physics::ReaperCast(&owner, none, reaper, c.a, c.b, 5, atStart, &end), 1);
    EXPECT_TRUE(near(end, c.start)) << end.x << " " << end.y << " " << end.z;
  }

  // Misses: a part index past the bodies or negative, an object without the
  // modifier, no object, mode 3; the reaper result stays as it was.
  struct Miss {
    const char* what;
    Gao* object;
    int32_t item;
    int32_t mode;
  };
  const Miss misses[] = {{"index past the bodies", &owner, 1, 5},
                         {"negative index", &owner, -1, 5},
                         {"no physics modifier", &bare, 0, 5},
                         {"no object", nullptr, 0, 5},
                         {"mode 3", &owner, 0, 3}};
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.what);
    params.itemIndex = m.item;
    physics::SurfaceWalkResult untouched;
    mth::Vector3 end(7, 7, 7);
    EXPECT_EQ(physics::ReaperCast(m.object, none, untouched, {0, 0, 1}, {1, 0, 0}, m.mode, params, &end), 0);
    EXPECT_EQ(end, mth::Vector3());
    EXPECT_EQ(untouched.modifier, nullptr);
  }
  // A capsule body is no walk start.
  ASSERT_EQ(phy->BuildAutomatic(Modifier_PHY::kAutoCapsule, true, false), Modifier_PHY::kBuilt);
  params.itemIndex = 0;
  physics::SurfaceWalkResult untouched;
  EXPECT_EQ(physics::ReaperCast(&owner, none, untouched, {0, 0, 1}, {1, 0, 0}, 5, params, nullptr), 0);
  EXPECT_EQ(untouched.modifier, nullptr);
  owner.RemoveModifier(phy.get());
}

TEST_F(PhysicsModifierTest, ACopySharesTheMaterialLibraryPastTheSourcesRelease) {
  restest::FakePreloader preloader;
  std::vector<uint8_t> bytes = testsupport::WriteGameMaterials(2, {});
  MemoryStream stream = restest::StreamOver(bytes);
  physics::GameMaterialLibrary* library = physics::GameMaterialLibrary::Read(stream);
  ASSERT_NE(library, nullptr);
  preloader.Register(0x42, library);  // the loader's reference
  Gao owner, other;
  auto* phy = new Modifier_PHY;
  phy->Create(&owner, phy);
  phy->SetGameMaterials(library);
  PhyPtr copy(static_cast<Modifier_PHY*>(phy->Duplicate(&other, 0, nullptr)));
  EXPECT_EQ(copy->GetGameMaterials(), library);
  EXPECT_EQ(preloader.GetRefCount(library), 3);
  delete phy;
  physics::GameMaterialLibrary::Release(library);  // the loader lets go
  EXPECT_EQ(preloader.GetRefCount(library), 1) << "the copy's reference keeps it";
  EXPECT_EQ(copy->GetGameMaterials(), library);
  copy.reset();  // the last reference frees it
  EXPECT_EQ(preloader.GetRefCount(library), 0);
}

TEST_F(PhysicsModifierTest, LinksBuildJointsOnlyBetweenReadyMovingBodies) {
  struct Case {
    int32_t kinds[2];
    bool resolved;
    bool joint;
  };
  const Case cases[] = {{{1, 1}, true, true}, {{0, 0}, true, false}, {{1, 0}, true, true}, {{1, 1}, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kinds[0] << "/" << c.kinds[1] << (c.resolved ? "" : " unresolved"));
    Gao owner;
    MtnFile f{.version = 56};
    f.bodies = {Box(c.kinds[0]), Box(c.kinds[1])};
    f.joints = {{.type = 2, .attachedKey = 0x1234, .attachedPart = 1, .basePart = 0, .data = {0, 0, 0, 0, 0, 0}}};
    std::vector<uint8_t> bytes = testsupport::WriteMtnBody(f);
    PhyPtr phy = Read(bytes, false, 56, &owner);
    ASSERT_NE(phy, nullptr);
    owner.AddModifier(phy.get());
    // No loader runs here: the key names no object, so the link stays open.
    phy->ResolveReferences();
    JointLink* link = phy->GetJoint(0);
    EXPECT_EQ(link->mp_AttachedModifier, nullptr);
    EXPECT_EQ(link->mp_EngineJoint, nullptr);
    if (c.resolved) link->SetAttached(phy.get(), 1, true);
    EXPECT_EQ(link->mp_EngineJoint != nullptr, c.joint);
    EXPECT_EQ(phy->GetAttachedJointCount(), c.resolved ? 1u : 0u);
    owner.RemoveModifier(phy.get());
  }
}

// Applied and enabled are each body's own: one body of two switched off
// holds still while the other falls; deactivating the modifier stops both
// and enabling it lets both go again.
TEST_F(PhysicsModifierTest, EachBodyFollowsItsOwnAppliedAndEnabledFlags) {
  Gao owner;
  owner.SetGlobalPos({0, 0, 50}, true, true);
  MtnFile f{.version = 56};
  f.bodies = {Box(), Box()};
  PhyPtr phy = Built(owner, f);
  ASSERT_NE(phy, nullptr);
  physics::PhysicsBody* held = phy->GetDescriptor(0)->GetBody();
  physics::PhysicsBody* free = phy->GetDescriptor(1)->GetBody();
  ASSERT_TRUE(phy->GetPhysicsObject()->IsActive());
  auto height = [](physics::PhysicsBody* b) {
    float p[3];
    b->GetPosition(p);
    return p[2];
  };
  SetFrameStep(1.0f / 30.0f);
  for (uint32_t flag : {Modifier_PHY::kBodyApplied, Modifier_PHY::kBodyEnabled}) {
    SCOPED_TRACE(flag);
    const float top[3] = {0, 0, 50}, aside[3] = {5, 0, 50};
    held->SetPosition(top);
    free->SetPosition(aside);
    held->SetBodyFlag(flag, false);
    for (int i = 0; i < 5; ++i) component->FrameStep(true, frameStep);
    EXPECT_EQ(height(held), 50.0f);
    EXPECT_LT(height(free), 50.0f);
    EXPECT_TRUE(phy->GetPhysicsObject()->IsActive());
    held->SetBodyFlag(flag, true);
  }

  phy->Deactivate();
  for (physics::PhysicsBody* b : {held, free}) {
    EXPECT_FALSE(b->GetFlags() & Modifier_PHY::kBodyEnabled);
    EXPECT_FALSE(MotionBodyIsEnabled(b->GetEngineBody()));
  }
  phy->Enable();
  for (physics::PhysicsBody* b : {held, free}) {
    EXPECT_TRUE(b->GetFlags() & Modifier_PHY::kBodyEnabled);
    EXPECT_TRUE(MotionBodyIsEnabled(b->GetEngineBody()));
  }
  owner.RemoveModifier(phy.get());
}

// A body moves its descriptor in the modifier's tree; cycles and indices
// outside the list are refused.
TEST_F(PhysicsModifierTest, BodiesMoveTheirDescriptorInTheTree) {
  Gao owner;
  MtnFile f{.version = 56};
  f.bodies = {Box(), Box(), Box()};
  PhyPtr phy = Built(owner, f);
  ASSERT_NE(phy, nullptr);
  physics::PhysicsBody* b[3];
  for (uint32_t i = 0; i < 3; ++i) b[i] = phy->GetDescriptor(i)->GetBody();
  b[2]->SetDescriptorParent(0);
  b[1]->SetDescriptorParent(2);
  EXPECT_EQ(b[2]->GetDescriptorParentIndex(), 0);
  EXPECT_EQ(b[1]->GetDescriptorParentIndex(), 2);
  ASSERT_EQ(b[0]->GetDescriptorChildCount(), 1u);
  EXPECT_EQ(b[0]->GetDescriptorChild(0), 2);
  EXPECT_EQ(b[0]->GetDescriptorChild(1), -1);
  b[0]->SetDescriptorParent(1);  // 1 hangs below 0: a cycle
  b[0]->SetDescriptorParent(3);
  EXPECT_EQ(b[0]->GetDescriptorParentIndex(), -1);
  b[1]->SetDescriptorParent(0);  // moved: 2 no longer holds it
  EXPECT_EQ(b[2]->GetDescriptorChildCount(), 0u);
  EXPECT_EQ(b[0]->GetDescriptorChildCount(), 2u);
  b[1]->SetDescriptorParent(-1);
  EXPECT_EQ(b[0]->GetDescriptorChildCount(), 1u);

  physics::PhysicsBody* loose = component->CreateBody("loose", phy->GetPhysicsObject());
  loose->SetDescriptorParent(0);
  EXPECT_EQ(loose->GetDescriptorParentIndex(), -1);
  EXPECT_EQ(loose->GetDescriptorChildCount(), 0u);
  EXPECT_EQ(loose->GetDescriptorChild(0), -1);
  owner.RemoveModifier(phy.get());
}

// Transitions: mode 0 blends the part from where its body is, mode 1 heads
// its joint value for the target from either side, at 1 / |time| per
// second; other modes start nothing. Only an action that asks to be heard
// tells the physics object.
TEST_F(PhysicsModifierTest, ActionTransitionsStartTheirDriveAndNotifyTheObject) {
  Gao owner;
  MtnFile f{.version = 56};
  f.bodies = {Box(), Box(), Box()};
  f.actions = {{.id = 4, .notify = 1, .settings = {{.parts = {0}, .transitionMode = 0, .transitionTime = -0.5f}}},
               {.id = 5, .settings = {{.parts = {1}, .transitionMode = 1, .transitionTarget = 0.3f,
                                       .transitionTime = 0.25f}}},
               {.id = 6, .notify = 1, .settings = {{.parts = {2}, .transitionMode = 1, .transitionTarget = -0.3f,
                                                    .transitionTime = 0.25f}}},
               {.id = 7, .settings = {{.parts = {0, 1, 2}, .transitionMode = 2, .transitionTime = 1.0f}}}};
  PhyPtr phy = Built(owner, f);
  ASSERT_NE(phy, nullptr);
  physics::PhysicsObject* object = phy->GetPhysicsObject();
  BodyDescriptor* d[3];
  for (uint32_t i = 0; i < 3; ++i) d[i] = phy->GetDescriptor(i);

  phy->GetAction(3)->Start(0.0f);
  for (BodyDescriptor* part : d) EXPECT_EQ(part->mi32_DriveMode, BodyDescriptor::kNoDrive);
  EXPECT_EQ(object->GetAppliedActionCount(), 0u);

  phy->GetAction(0)->Start(0.0f);
  EXPECT_EQ(d[0]->mi32_DriveMode, BodyDescriptor::kBlend);
  EXPECT_FLOAT_EQ(d[0]->mf_DriveSpeed, 2.0f);
  EXPECT_EQ(object->GetLastAppliedAction(), 4);
  phy->GetAction(1)->Start(0.0f);
  phy->GetAction(2)->Start(0.0f);
  EXPECT_EQ(object->GetAppliedActionCount(), 2u) << "action 5 does not notify";
  EXPECT_EQ(object->GetLastAppliedAction(), 6);
  struct Case {
    BodyDescriptor* part;
    float target;
  };
  for (const Case& c : {Case{d[1], 0.3f}, Case{d[2], -0.3f}}) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(c.part->mi32_DriveMode, BodyDescriptor::kJointTarget);
    EXPECT_FLOAT_EQ(c.part->mf_DriveTarget, c.target);
    EXPECT_FLOAT_EQ(std::fabs(c.part->mf_DriveSpeed), 4.0f);
  }
  // Every drive ends on its mark within its time.
  for (int step = 0; step < 6; ++step)
    for (BodyDescriptor* part : d) part->DriveStep(0.1f);
  for (BodyDescriptor* part : d) EXPECT_EQ(part->mi32_DriveMode, BodyDescriptor::kNoDrive);
  owner.RemoveModifier(phy.get());
}

TEST_F(PhysicsModifierTest, ActionsApplyAtOnceOrWait) {
  Gao owner;
  MtnFile f{.version = 56};
  f.bodies = {Box(), Box()};
  physics::PhysicsWorld* world = component->GetWorldByIndex(0);
  // 0: neither timed nor suspending; 1: timed; 2: suspending, no timer;
  // 3: settings that leave everything alone, and motion class 2 on a body
  // without a parent link.
  f.actions = {{.id = 0, .settings = {{.parts = {0}, .mass = 4.0f}}},
               {.id = 1, .timed = 1, .settings = {{.parts = {1}, .mass = 5.0f}}},
               {.id = 2, .suspendParts = 1, .parts = {1}, .settings = {{.parts = {1}, .mass = 6.0f}}},
               {.id = 3, .settings = {{.parts = {0, 7}, .motionMode = 2, .jointStrength = -1, .mass = 0}}}};
  PhyPtr phy = Built(owner, f);
  ASSERT_NE(phy, nullptr);
  physics::PhysicsBody* a = phy->GetDescriptor(0)->GetBody();
  physics::PhysicsBody* b = phy->GetDescriptor(1)->GetBody();
  const float massB = b->GetMass();

  phy->GetAction(0)->Start(1.0f);
  EXPECT_FLOAT_EQ(a->GetMass(), 4.0f);
  EXPECT_EQ(world->GetRunningActionCount(), 0u) << "applied at once, never listed";

  phy->GetAction(1)->Start(0.0f);
  EXPECT_FLOAT_EQ(b->GetMass(), 5.0f) << "a timer of 0 applies at once";
  phy->GetAction(1)->Start(0.1f);
  EXPECT_TRUE(world->IsRunningAction(phy->GetAction(1)));
  phy->GetAction(2)->Start(0.0f);
  EXPECT_FALSE(world->IsRunningAction(phy->GetAction(1))) << "starting cancels the owner's waiting actions";
  EXPECT_TRUE(world->IsRunningAction(phy->GetAction(2)));
  EXPECT_FALSE(b->IsAwake()) << "held asleep";
  SetFrameStep(1.0f / 30.0f);
  component->FrameStep(true, frameStep);
  EXPECT_TRUE(world->IsRunningAction(phy->GetAction(2))) << "waits while nothing disturbs it";
  const float push[3] = {0, 0, 1};
  b->SetLinearVelocity(push, true);
  component->FrameStep(true, frameStep);
  EXPECT_FALSE(world->IsRunningAction(phy->GetAction(2)));
  EXPECT_FLOAT_EQ(b->GetMass(), 6.0f);
  EXPECT_NE(massB, 6.0f);

  const float before = a->GetMass();
  phy->GetAction(3)->Start(0.0f);
  EXPECT_FLOAT_EQ(a->GetMass(), before) << "mass 0 leaves the mass";
  EXPECT_FALSE(a->IsStatic());
  // Timed actions run down with the steps.
  phy->GetAction(1)->Start(0.05f);
  for (int i = 0; i < 3; ++i) component->FrameStep(true, frameStep);
  EXPECT_FALSE(world->IsRunningAction(phy->GetAction(1)));
  EXPECT_FLOAT_EQ(b->GetMass(), 5.0f);
  owner.RemoveModifier(phy.get());
}

TEST_F(PhysicsModifierTest, ABoxFallsOntoTheFloorRestsAndSleeps) {
  Gao floorOwner, crateOwner;
  MtnFile floor{.version = 56};
  floor.bodies = {Box(0)};
  floor.bodies[0].shapes[0].a = floor.bodies[0].shapes[0].b = 5.0f;
  floor.bodies[0].shapes[0].c = 0.25f;
  // World geometry and a movable object: layers that collide.
  floor.bodies[0].shapes[0].group = 12;
  MtnFile crate{.version = 56};
  crate.bodies = {Box(1)};
  crate.bodies[0].relativeDensity = 0.05f;
  crate.bodies[0].mass = 0.0f;
  crate.bodies[0].shapes[0].group = 1;
  std::vector<uint8_t> floorBytes = testsupport::WriteMtnBody(floor);
  std::vector<uint8_t> crateBytes = testsupport::WriteMtnBody(crate);
  crateOwner.SetGlobalPos({0, 0, 3.25f}, true, true);
  PhyPtr floorPhy = Read(floorBytes, false, 56, &floorOwner);
  PhyPtr cratePhy = Read(crateBytes, false, 56, &crateOwner);
  ASSERT_NE(floorPhy, nullptr);
  ASSERT_NE(cratePhy, nullptr);
  floorOwner.AddModifier(floorPhy.get());
  crateOwner.AddModifier(cratePhy.get());
  floorPhy->ResolveReferences();
  cratePhy->ResolveReferences();
  SetFrameStep(1.0f / 30.0f);
  physics::PhysicsBody* body = cratePhy->GetDescriptor(0)->GetBody();
  bool slept = false;
  float lowest = 10.0f;
  for (int frame = 0; frame < 300 && !slept; ++frame) {
    component->FrameStep(true, frameStep);
    lowest = std::min(lowest, crateOwner.GetGlobalPos().z);
    slept = !body->IsAwake();
  }
  EXPECT_TRUE(slept) << "asleep within ten seconds";
  EXPECT_NEAR(crateOwner.GetGlobalPos().z, 0.75f, 0.05f) << "resting on the floor's top";
  EXPECT_GT(lowest, 0.6f) << "never through the floor";
  floorOwner.RemoveModifier(floorPhy.get());
  crateOwner.RemoveModifier(cratePhy.get());
}

}  // namespace

namespace {

// The sound engine's side of the sound slots: a loader to name in requests
// and the sounds given back.
void* FakeSoundLoader(const big::Key*) { return nullptr; }

class FakeSounds final : public world::TextSoundInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::TextSoundInterface>(this, id); }
  loa::LoadCallback GetSoundLoader() override { return &FakeSoundLoader; }
  void ReleaseSound(void* sound) override { released.push_back(sound); }
  std::vector<void*> released;
};

}  // namespace

TEST_F(PhysicsModifierTest, SoundSlotsAskForKeyedSoundsOfAKindAndGiveThemBack) {
  physics_int_test::RecordingPreloader preloader;
  FakeSounds sounds;
  world::TextSoundInterface* saved = world::g_pTextSounds.Get();
  Gao owner, other;
  MtnFile f{.version = 56};
  f.bodies = {Box()};
  // Slot 0 is asked for; slot 1 has no kind and slot 2 no key.
  f.soundKeys[0] = 0x51, f.soundKinds[0] = 3;
  f.soundKeys[1] = 0x52, f.soundKinds[1] = 0;
  f.soundKeys[2] = 0, f.soundKinds[2] = 4;
  std::vector<uint8_t> bytes = testsupport::WriteMtnBody(f);

  world::g_pTextSounds.Set(nullptr);
  EXPECT_NE(Read(bytes, false, 56, &owner), nullptr);
  EXPECT_TRUE(preloader.requests.empty()) << "no sound engine, nothing asked";

  world::g_pTextSounds.Set(&sounds);
  PhyPtr phy = Read(bytes, false, 56, &owner);
  ASSERT_NE(phy, nullptr);
  ASSERT_EQ(preloader.requests.size(), 1u);
  EXPECT_EQ(preloader.requests[0].key, 0x51u);
  EXPECT_EQ(preloader.requests[0].argument, 3u) << "the kind goes with the request";
  EXPECT_EQ(preloader.requests[0].callback, &FakeSoundLoader);
  EXPECT_EQ(preloader.processed, 0);
  int loaded = 0;
  *preloader.requests[0].out = &loaded;
  EXPECT_EQ(phy->GetSound(0), &loaded);
  owner.AddModifier(phy.get());
  phy->CreatePhysicsObject(false);

  // A copy asks again at once for the same sound.
  auto* copy = static_cast<Modifier_PHY*>(phy->Duplicate(&other, 0, nullptr));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(preloader.requests.size(), 2u);
  EXPECT_EQ(preloader.requests[1].key, 0x51u);
  EXPECT_EQ(preloader.processed, 1);
  delete copy;

  // Clearing gives the sound back and asks for nothing more.
  phy->Clear();
  EXPECT_EQ(phy->GetSound(0), nullptr);
  ASSERT_EQ(sounds.released.size(), 1u);
  EXPECT_EQ(sounds.released[0], &loaded);
  EXPECT_EQ(preloader.requests.size(), 2u);
  owner.RemoveModifier(phy.get());
  world::g_pTextSounds.Set(saved);
}

TEST_F(PhysicsModifierTest, AVolumeBodyAsksForItsSplashSoundOnlyFromAWholeFile) {
  physics_int_test::RecordingPreloader preloader;
  FakeSounds sounds;
  world::TextSoundInterface* saved = world::g_pTextSounds.Get();
  world::g_pTextSounds.Set(&sounds);
  Gao owner;
  MtnFile f{.version = 56};
  BodyRecord water = Box(3);
  water.soundEntries = {0x61, 5};
  f.bodies = {water};
  std::vector<uint8_t> bytes = testsupport::WriteMtnBody(f);
  for (size_t length = 0; length < bytes.size(); ++length)
    EXPECT_EQ(Read(bytes, false, 56, &owner, length), nullptr) << length;
  EXPECT_TRUE(preloader.requests.empty()) << "a refused file asks for nothing";
  PhyPtr phy = Read(bytes, false, 56, &owner);
  ASSERT_NE(phy, nullptr);
  ASSERT_EQ(preloader.requests.size(), 1u);
  EXPECT_EQ(preloader.requests[0].key, 0x61u);
  EXPECT_EQ(preloader.requests[0].argument, 5u);
  int loaded = 0;
  *preloader.requests[0].out = &loaded;
  EXPECT_EQ(phy->GetDescriptor(0)->GetSound(), &loaded);
  phy.reset();  // the descriptor gives its sound back with itself
  ASSERT_EQ(sounds.released.size(), 1u);
  EXPECT_EQ(sounds.released[0], &loaded);
  world::g_pTextSounds.Set(saved);
}

TEST_F(PhysicsModifierTest, NotificationsStartTheActionOfTheirIdOrARandomSelectableOne) {
  Gao owner;
  MtnFile f{.version = 56};
  f.bodies = {Box()};
  // Timed actions wait in the world's running list once started.
  f.actions = {{.id = 5, .timed = 1, .settings = {{.parts = {0}}}},
               {.id = 7, .selectable = 1, .timed = 1, .settings = {{.parts = {0}}}},
               {.id = 9, .selectable = 1, .timed = 1, .settings = {{.parts = {0}}}}};
  PhyPtr phy = Built(owner, f);
  ASSERT_NE(phy, nullptr);
  physics::PhysicsWorld* world = phy->GetWorld();
  ASSERT_NE(world, nullptr);
  const auto running = [&](uint32_t i) { return world->IsRunningAction(phy->GetAction(i)); };

  phy->GetPhysicsObject()->NotifyOwnerItems(5, 0.5f);
  EXPECT_TRUE(running(0)) << "the action whose id is the selector";
  phy->NotifyItems(4, 0.5f);
  EXPECT_TRUE(running(0)) << "no action of that id: nothing changes";

  // Selector 14: the engine's random draw picks among the two selectable
  // ones, by the draw's value modulo their number.
  const uint32_t savedState = mth::FastRandom::GetState();
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    mth::FastRandom::SetState(seed);
    const uint32_t next = (seed * 3877u + 29573u) & 0x1FFFFu;
    const uint32_t pick = ((next >> 8) ^ next) % 2;
    phy->NotifyItems(Modifier_PHY::kNotifyRandomSelectable, 0.5f);
    EXPECT_FALSE(running(0)) << seed;
    EXPECT_EQ(running(1), pick == 0) << seed;
    EXPECT_EQ(running(2), pick == 1) << seed;
  }
  mth::FastRandom::SetState(savedState);
  owner.RemoveModifier(phy.get());
}

// Scripts start actions through the modifier's typed float set: the key
// names the action, the value is its start time.
TEST_F(PhysicsModifierTest, AScriptsFloatSetStartsTheActionItsKeyNames) {
  Gao owner;
  MtnFile f{.version = 56};
  f.bodies = {Box()};
  f.actions = {{.id = 3, .timed = 1, .settings = {{.parts = {0}}}},
               {.id = 6, .timed = 1, .settings = {{.parts = {0}}}},
               {.id = 8, .settings = {{.parts = {0}, .mass = 7.0f}}}};
  std::vector<uint8_t> bytes = testsupport::WriteMtnBody(f);
  PhyPtr unbuilt = Read(bytes, false, f.version, &owner);
  ASSERT_NE(unbuilt, nullptr);
  mdf::MDF_Setf(unbuilt.get(), 6, 0, 0.75f);  // no physics object yet: nothing starts
  EXPECT_EQ(unbuilt->GetAction(1)->mf_Timer, -1.0f);
  unbuilt.reset();

  PhyPtr phy = Built(owner, f);
  ASSERT_NE(phy, nullptr);
  physics::PhysicsWorld* world = phy->GetWorld();
  ASSERT_NE(world, nullptr);
  mdf::MDF_Setf(phy.get(), 6, 0, 0.75f);
  EXPECT_FALSE(world->IsRunningAction(phy->GetAction(0)));
  EXPECT_TRUE(world->IsRunningAction(phy->GetAction(1)));
  EXPECT_FLOAT_EQ(phy->GetAction(1)->mf_Timer, 0.75f);
  // The second key word is part of the selector: no action has id 0x10003.
  mdf::MDF_Setf(phy.get(), 3, 1, 0.5f);
  EXPECT_FALSE(world->IsRunningAction(phy->GetAction(0)));
  EXPECT_TRUE(world->IsRunningAction(phy->GetAction(1)));
  // An action that does not wait applies at once.
  mdf::MDF_Setf(phy.get(), 8, 0, 0.0f);
  EXPECT_NEAR(phy->GetDescriptor(0)->GetBody()->GetMass(), 7.0f, 1e-4f);
  owner.RemoveModifier(phy.get());
}

TEST_F(PhysicsModifierTest, JointDescriptorsCarryAnchorsAndAxesBetweenParts) {
  Gao owner;
  MtnFile f{.version = 56};
  f.bodies = {Box(), Box()};
  PhyPtr phy = Built(owner, f);
  ASSERT_NE(phy, nullptr);
  // Base part at (10, 0, 0); attached part at (10, 0, 2), turned a quarter
  // about z (its x axis is the world's y).
  const float baseRows[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0};
  const float attachedRows[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, 2};
  phy->GetDescriptor(0)->GetBody()->SetTransform(baseRows);
  phy->GetDescriptor(1)->GetBody()->SetTransform(attachedRows);

  JointLink* hinge = JointLink::Create(JointDescriptor::kHinge);
  ASSERT_NE(hinge, nullptr);
  hinge->SetBase(phy.get(), 0, false);
  hinge->SetAttached(phy.get(), 1, false);
  JointDescriptor& d = *hinge->mp_Descriptor;
  const auto near = [](const mth::Vector3& v, float x, float y, float z) {
    return std::fabs(v.x - x) < 1e-5f && std::fabs(v.y - y) < 1e-5f && std::fabs(v.z - z) < 1e-5f;
  };

  // A reset puts the anchor at the base's origin and carries it over.
  hinge->ResetDescriptor();
  EXPECT_TRUE(near(d.m_anchorPointOnBase, 0, 0, 0));
  EXPECT_TRUE(near(d.m_anchorPointOnAttached, 0, 0, -2));
  EXPECT_TRUE(near(d.m_AxesOnAttached[0], 0, -1, 0)) << "the rotation axis, world x";
  EXPECT_TRUE(near(d.m_AxesOnAttached[1], 1, 0, 0)) << "the secondary axis, world y";

  d.m_anchorPointOnBase = {1, 0, 0};
  hinge->AnchorBaseToAttached();
  EXPECT_TRUE(near(d.m_anchorPointOnAttached, 0, -1, -2)) << "world (11, 0, 0)";
  d.m_anchorPointOnAttached = {1, 0, 0};  // world (10, 1, 2)
  hinge->AnchorAttachedToBase();
  EXPECT_TRUE(near(d.m_anchorPointOnBase, 0, 1, 2));
  d.m_AxesOnAttached[0] = {0, 0, 1};
  hinge->AxesAttachedToBase();
  EXPECT_TRUE(near(d.m_AxesOnBase[0], 0, 0, 1));
  EXPECT_TRUE(near(d.m_AxesOnBase[1], 0, 1, 0));

  // Without an attached modifier the vector is copied as it is.
  hinge->SetAttached(nullptr, 1, false);
  d.m_anchorPointOnBase = {1, 2, 3};
  hinge->AnchorBaseToAttached();
  EXPECT_TRUE(near(d.m_anchorPointOnAttached, 1, 2, 3));
  owner.RemoveModifier(phy.get());
}
