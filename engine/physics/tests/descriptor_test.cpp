// Body and collision shape descriptors: records of every version in both
// byte orders, damaged records refused whole, the settings given to a body
// and read back, and the two drives.
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "enginephysics/bodydescriptor.h"
#include "enginephysics/physicsbody.h"
#include "enginephysics/physicsjoint.h"
#include "enginephysics/physicsobject.h"
#include "enginephysics/physicsshape.h"
#include "enginephysics/physicsworld.h"
#include "enginephysics/shapedesc.h"
#include "kernel/anim/skeleton.h"
#include "kernel/stream/streamreader.h"
#include "physicsfixture.h"
#include "runtime/motionjointaccess.h"
#include "testsupport/physicsint/bodydescwriter.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"

namespace physics_int_test {
namespace {

using physics::BodyDescriptor;
using physics::CollisionShapeDesc;
using testsupport::BodyRecord;
using testsupport::BodyRecordWriter;
using testsupport::ShapeRecord;

// The descriptors read from bytes; false when refused.
bool ReadList(std::vector<uint8_t> bytes, bool bigEndian, uint32_t version, uint32_t count,
              DynamicArray<BodyDescriptor*>& out) {
  // The descriptors put into out belong to the caller, who frees them with DestroyBodyDescriptors
  // or takes them over one by one. The stream and the reader last only for this call.
  MemoryStream stream = restest::StreamOver(bytes);
  StreamReader reader(&stream, bigEndian);
  return physics::ReadBodyDescriptors(reader, version, count, out);
}

// Puts the records one after another without adding a count of its own; the version and count are
// handed to the reader separately, so a test can make them disagree with the bytes.
std::vector<uint8_t> Write(bool bigEndian, uint32_t version, const std::vector<BodyRecord>& records) {
  BodyRecordWriter w(bigEndian);
  for (const BodyRecord& r : records) w.Body(version, r);
  return w.Bytes();
}

// The parameter is the byte order, true for big-endian. It is used for both writing and reading,
// so each test covers the two orders with the same records.
class DescriptorTest : public ComponentTest, public ::testing::WithParamInterface<bool> {};

// One record is written and read at versions on both sides of the points where the layout changes.
// The expectations switch at the version that brought each field in, so a changed limit in the
// reader shows as a wrong value or as a misread later field.
TEST_P(DescriptorTest, RecordsOfEveryVersion) {
  const bool big = GetParam();
  struct Case {
    uint32_t version;
    int32_t kind;
    uint32_t switches;
    int32_t wantKind;
  };
  // Versions 35 and 36 carry the same switch 0x10 and differ only in what it does: kind 2 for the
  // first, kind 1 for the second. Version 12 carries it too, but its switches are not taken over,
  // so the kind stays 1 and the last column is not used for it.
  for (const Case& c : {Case{12, 1, 0x10, 2}, Case{14, 1, 0, 1}, Case{35, 1, 0x10, 2}, Case{36, 1, 0x10, 1},
                        Case{38, 4, 0, 4}, Case{51, 3, 0, 3}, Case{53, 3, 0, 3}, Case{55, 5, 0, 5}}) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << (big ? " big-endian" : ""));
    BodyRecord r{.kind = c.kind, .switches = c.switches};
    // The meaning of a, b and c depends on the shape's kind: for the capsule a is the radius and b
    // the half height, for the second shape they are the three half extents.
    r.shapes.push_back({.kind = 2, .a = 0.3f, .b = 1.2f, .group = 3, .rules = 0x500000003ull, .queryFlags = 0x77});
    r.shapes.push_back({.kind = 1, .a = 1, .b = 2, .c = 3});
    // A list of one record has no other record that a child index could name.
    r.children = {};
    DynamicArray<BodyDescriptor*> list;
    ASSERT_TRUE(ReadList(Write(big, c.version, {r}), big, c.version, 1, list));
    ASSERT_EQ(list.GetCount(), 1u);
    const BodyDescriptor& d = *list[0];
    // Before 15 the mass source switch is set and nothing else; the legacy
    // kinematic marker turns kind 1 into 2 only below 36.
    EXPECT_EQ(d.mu32_Switches, c.version >= 15 ? c.switches : 1u);
    EXPECT_EQ(d.GetKind(), c.version < 15 ? 1 : c.wantKind);
    EXPECT_EQ(d.mf_Limits[0], c.version >= 48 ? 0.7f : 0.5f);
    EXPECT_EQ(d.mf_AngularDamping, 0.25f);
    EXPECT_EQ(d.mf_LinearDamping, 0.125f);
    EXPECT_EQ(d.mf_Mass, c.version >= 24 ? 2.0f : 0.0f);
    // Version 38 falls between two steps: the interaction response is already 0.7, while the
    // buoyancy scale below is still 0.4, as that one changes at 39.
    EXPECT_EQ(d.mf_InteractionResponse, c.version >= 38 ? 0.7f : 1.0f);
    EXPECT_EQ(d.mf_BuoyancyScale, c.version >= 39 ? 0.6f : 0.4f);
    EXPECT_EQ(d.mu32_Reserved, 0u);
    ASSERT_EQ(d.m_Shapes.GetCount(), 2u);
    const CollisionShapeDesc& capsule = *d.m_Shapes[0];
    EXPECT_EQ(capsule.mf_Radius, 0.3f);
    EXPECT_EQ(capsule.mf_HalfHeight, 1.2f);
    EXPECT_EQ(d.m_Shapes[1]->m_halfExtents.z, 3.0f);
    if (c.version <= 16) {
      // Old shapes: both follow-the-group flags, no group and no rules of
      // their own, the query flags of group 0.
      EXPECT_EQ(capsule.mu32_Flags, 0x18u);
      EXPECT_EQ(capsule.mu32_CollisionGroup, 0u);
      EXPECT_EQ(capsule.m_collisionRules, 0u);
      EXPECT_EQ(capsule.m_queryFlags, physics::DefaultFilterMask(0));
    } else {
      EXPECT_EQ(capsule.mu32_CollisionGroup, 3u);
      EXPECT_EQ(capsule.m_collisionRules, 0x500000003ull);
      // Up to 46 the query flags follow from the group, so the 0x77 given to the writer does not
      // show; versions 51 and later keep it.
      EXPECT_EQ(capsule.m_queryFlags, c.version <= 46 ? physics::DefaultFilterMask(3) : 0x77u);
    }
    if (c.kind == 3) {
      EXPECT_EQ(d.m_LinkedObjectKeys[0], 0x11u);
      EXPECT_EQ(d.m_LinkedObjectKeys[1], 0x12u);
      EXPECT_EQ(d.m_SoundKey, 0x21u);
      EXPECT_EQ(d.mu32_SoundKind, 1u);
      // Of the two kind 3 cases only 53 has 0.9 here; 51 gives 0.4, although the next parameter is
      // 0.9 in both.
      EXPECT_EQ(d.mf_VolumeParams[4], c.version >= 53 ? 0.9f : 0.4f);
      EXPECT_EQ(d.mf_VolumeParams[5], 0.9f);
    }
    if (c.kind == 4) {
      EXPECT_EQ(d.mu32_InteractionParams[1], 0x40000001u);
    }
    if (c.kind == 5) {
      EXPECT_EQ(d.mf_RotationParams[1], 3.5f);
    }
    // The array holds plain pointers, so each case has to free its descriptors itself.
    physics::DestroyBodyDescriptors(list);
  }
}

// A descriptor has room for two linked keys and one pair of sound key and kind. The third key,
// 0x33, and the second pair, 0x42 and 3, are dropped, but their bytes still have to be read past,
// or everything after them would be read from the wrong place.
TEST_P(DescriptorTest, LongerKindThreeListsKeepTheirFirstEntriesAndReadOn) {
  const bool big = GetParam();
  BodyRecord r{.kind = 3};
  r.linkedKeys = {0x31, 0x32, 0x33};
  r.soundEntries = {0x41, 2, 0x42, 3};
  // The mass differs from the usual 2, so a second record read from the wrong offset cannot match
  // by chance.
  BodyRecord next{.kind = 1, .mass = 9.0f};
  DynamicArray<BodyDescriptor*> list;
  ASSERT_TRUE(ReadList(Write(big, 53, {r, next}), big, 53, 2, list));
  EXPECT_EQ(list[0]->m_LinkedObjectKeys[0], 0x31u);
  EXPECT_EQ(list[0]->m_LinkedObjectKeys[1], 0x32u);
  EXPECT_EQ(list[0]->m_SoundKey, 0x41u);
  EXPECT_EQ(list[0]->mu32_SoundKind, 2u);
  EXPECT_EQ(list[0]->mf_VolumeParams[10], 0.9f);
  EXPECT_EQ(list[1]->mf_Mass, 9.0f);  // the next record starts where it should
  physics::DestroyBodyDescriptors(list);
}

// One bad record makes the whole list fail: the result is false and the array stays empty, even if
// the other record is sound. The sound pair comes first to show that the links themselves are
// accepted.
TEST_P(DescriptorTest, DamagedListsAreRefusedWhole) {
  const bool big = GetParam();
  const auto twins = [](BodyRecord a, BodyRecord b) { return std::vector<BodyRecord>{a, b}; };
  BodyRecord child{.parentIndex = 0};
  // The link is given from both sides: record 0 names 1 as its child and record 1 names 0 as its
  // parent.
  BodyRecord parent{.children = {1}};
  struct Case {
    const char* what;
    std::vector<BodyRecord> records;
  };
  // Every list has two records, so the valid indices are 0 and 1. Child 2 is the first index past
  // the end, and group 20 the first past the last valid group, 19.
  const Case cases[] = {
      {"sound tree", twins(parent, child)},
      {"parent cycle", twins(BodyRecord{.parentIndex = 1}, BodyRecord{.parentIndex = 0})},
      {"own parent", twins(BodyRecord{.parentIndex = 0}, BodyRecord{})},
      {"child cycle", twins(BodyRecord{.children = {1}}, BodyRecord{.children = {0}})},
      {"child past the count", twins(BodyRecord{.children = {2}}, BodyRecord{})},
      {"parent past the count", twins(BodyRecord{.parentIndex = 5}, BodyRecord{})},
      {"body type 6", twins(BodyRecord{.kind = 6}, BodyRecord{})},
      {"group 20", twins(BodyRecord{.shapes = {ShapeRecord{.group = 20}}}, BodyRecord{})},
  };
  for (const Case& c : cases) {
    DynamicArray<BodyDescriptor*> list;
    const bool read = ReadList(Write(big, 53, c.records), big, 53, 2, list);
    // This compares the addresses of the names, not their text. It works because c refers into the
    // array itself, so the accepted case has to stay first and the others need names of their own.
    EXPECT_EQ(read, c.what == cases[0].what) << c.what;
    EXPECT_EQ(list.GetCount(), read ? 2u : 0u) << c.what;
    physics::DestroyBodyDescriptors(list);
  }

  // Cut at every length, then scrambled: never a read past the end, never
  // a half-made list (the leak checker sees what is not destroyed).
  BodyRecord full{.kind = 3, .children = {1}};
  // Shapes of different kinds, one with a key, so that the cuts fall within several layouts as
  // well as between records.
  full.shapes = {ShapeRecord{.kind = 0}, ShapeRecord{.kind = 1}, ShapeRecord{.kind = 4, .key = 9}};
  const std::vector<uint8_t> bytes = Write(big, 53, {full, child});
  // The full length is left out, since the complete list is valid. Any shorter part lacks at least
  // its last byte and must be refused.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    DynamicArray<BodyDescriptor*> list;
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_FALSE(ReadList(part, big, 53, 2, list)) << "cut at " << cut;
    EXPECT_EQ(list.GetCount(), 0u);
  }
  // Fixed seeds make a failing round repeatable, and each byte order gets its own sequence.
  std::mt19937 random(big ? 7u : 11u);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> scrambled = bytes;
    for (int k = 0; k < 4; ++k) scrambled[random() % scrambled.size()] = static_cast<uint8_t>(random());
    DynamicArray<BodyDescriptor*> list;
    // Scrambling may hit harmless bytes, such as a mass, so a list may still be accepted. What
    // must hold then is that no index leads past the two records.
    if (ReadList(scrambled, big, 53, 2, list)) {
      for (BodyDescriptor* d : list) {
        // Only the upper end is checked: a negative parent index is allowed through.
        EXPECT_LT(d->mi32_ParentIndex, 2);
        for (uint32_t c : d->m_Children) EXPECT_LT(c, 2u);
      }
    }
    // This runs after a refusal too, when the array is empty and there is nothing to free.
    physics::DestroyBodyDescriptors(list);
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, DescriptorTest, ::testing::Values(false, true));

// Fixture for descriptors that make real bodies. All bodies of a test are made on one physics
// object, and the descriptors are kept in a list that frees them at the end.
class DescriptorBodyTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    object = component->CreateObject("descriptors");
  }
  void TearDown() override {
    // The descriptors are deleted while the object and its bodies still exist, and the component
    // goes last.
    for (BodyDescriptor* d : descriptors) delete d;
    component->DestroyObject(object);
    ComponentTest::TearDown();
  }
  // Builds a descriptor by writing and reading a record instead of filling in the fields, so it
  // starts with the values a loaded one would have, such as a mass of 2. Tests then change single
  // fields before or after making the body.
  BodyDescriptor* Make(int32_t kind, std::vector<ShapeRecord> shapes, uint32_t version = 53) {
    BodyRecord r{.kind = kind, .shapes = std::move(shapes)};
    DynamicArray<BodyDescriptor*> list;
    EXPECT_TRUE(ReadList(Write(false, version, {r}), false, version, 1, list));
    BodyDescriptor* d = list[0];
    // The pointer is taken out of the temporary array; from here on the fixture's list owns the
    // descriptor.
    list.Clear();
    descriptors.push_back(d);
    return d;
  }

  physics::PhysicsObject* object = nullptr;
  std::vector<BodyDescriptor*> descriptors;
};

// CreateBody carries the descriptor's settings to the body, and ReadBack fills the descriptor from
// the body again. The two are not mirror images: some switches act on the body but are lost on the
// way back, which the test pins down by setting them all first.
TEST_F(DescriptorBodyTest, ShapesAndSettingsReachTheBodyAndComeBack) {
  BodyDescriptor* d = Make(1, {ShapeRecord{.kind = 2, .a = 0.3f, .b = 1.2f, .group = 4}});
  d->mu32_Switches = BodyDescriptor::kMassSource | BodyDescriptor::kReportA | BodyDescriptor::kCentreOfMassGiven |
                     BodyDescriptor::kLegacyKinematic | BodyDescriptor::kReportC | BodyDescriptor::kSeparateWhenReleased;
  physics::PhysicsBody* body = d->CreateBody(object, nullptr);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->GetDescriptor(), d);
  ASSERT_EQ(body->GetShapeCount(), 1u);
  auto* capsule = static_cast<physics::PhysicsCapsuleShape*>(body->GetShape(0));
  EXPECT_FLOAT_EQ(capsule->GetHalfHeight(), 1.2f);
  EXPECT_FLOAT_EQ(capsule->GetRadius(), 0.3f);
  EXPECT_EQ(capsule->GetCollisionLayer(), 4);
  EXPECT_FLOAT_EQ(body->GetMass(), 2.0f);  // the mass source switch
  EXPECT_FLOAT_EQ(body->GetLimit(2), 0.9f);
  EXPECT_EQ(body->GetImpulseScale(), 0.3f);
  // The third report switch did reach the body, so its absence after ReadBack is due to the
  // reading back alone.
  EXPECT_NE(body->GetFlags() & physics::PhysicsBody::kContactReportC, 0u);
  d->ReadBack();
  // The mass source, centre of mass, legacy marker and third report switch
  // are not read back.
  EXPECT_EQ(d->mu32_Switches, BodyDescriptor::kReportA | BodyDescriptor::kSeparateWhenReleased);
  EXPECT_EQ(d->m_Shapes[0]->mu32_CollisionGroup, 4u);
  EXPECT_FLOAT_EQ(d->m_Shapes[0]->mf_HalfHeight, 1.2f);

  // A body of kind 4 has two switches of its own that survive the round trip, while the mass
  // source is lost here as well.
  BodyDescriptor* pusher = Make(4, {ShapeRecord{.kind = 0}});
  pusher->mu32_Switches = BodyDescriptor::kPushEveryDirection | BodyDescriptor::kFollowsBones | BodyDescriptor::kMassSource;
  ASSERT_NE(pusher->CreateBody(object, nullptr), nullptr);
  pusher->ReadBack();
  EXPECT_EQ(pusher->mu32_Switches, BodyDescriptor::kPushEveryDirection | BodyDescriptor::kFollowsBones);
}

// With the mass source switch the mass is taken from the descriptor; without it, it is the
// relative density times the volume of the shapes. Where there is no density or no volume to work
// with, the body keeps the mass it had.
TEST_F(DescriptorBodyTest, MassIsLeftAloneWithoutDensityOrVolume) {
  BodyDescriptor* d = Make(1, {ShapeRecord{.kind = 1}});
  physics::PhysicsBody* body = d->CreateBody(object, nullptr);
  body->SetMass(3.0f);
  d->mu32_Switches = 0;
  d->mf_RelativeDensity = 0.0f;
  d->ApplyToBody();
  EXPECT_FLOAT_EQ(body->GetMass(), 3.0f);
  // The result is 0.002 times 1000 kg per cubic metre times 1 cubic metre, so a relative density
  // of 1 stands for 1000 kg per cubic metre.
  d->mf_RelativeDensity = 0.002f;  // a cube of 1 m: 2 kg
  d->ApplyToBody();
  EXPECT_NEAR(body->GetMass(), 2.0f, 1e-4f);

  BodyDescriptor* empty = Make(1, {});
  physics::PhysicsBody* bare = empty->CreateBody(object, nullptr);
  const float before = bare->GetMass();
  // Even a mass given outright, 5, is not applied to a body without shapes.
  empty->mu32_Switches = BodyDescriptor::kMassSource;
  empty->mf_Mass = 5.0f;
  empty->ApplyToBody();
  EXPECT_EQ(bare->GetMass(), before);
  empty->ReadBack();
  // Without a volume, mass over volume has no value; after the read-back the density is 0.05.
  EXPECT_EQ(empty->mf_RelativeDensity, 0.05f);
}

// A kinematic body is written back after the step only while it blends
// towards its pose: its object or bone goes where the blend takes it. A
// joint-target drive changes nothing there.
TEST_F(DescriptorBodyTest, AKinematicBodyIsWrittenBackWhileItBlends) {
  // Kind 2 makes the body kinematic. The lists of the world show what happens to its object:
  // kPreStep means it is handled before the step, kPostStep that it is written back afterwards.
  BodyDescriptor* d = Make(2, {ShapeRecord{.kind = 1}});
  ASSERT_NE(d->CreateBody(object, nullptr), nullptr);
  ASSERT_TRUE(d->GetBody()->IsKinematic());
  physics::PhysicsWorld* world = component->GetWorldByIndex(0);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kPreStep, object));
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kPostStep, object));
  d->StartBlend(1.0f);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kPostStep, object));
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kPreStep, object));
  // The blend runs at 1.0 per second, so this half second brings it to 0.5, and the body is still
  // listed.
  d->DriveStep(0.5f);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kPostStep, object));
  d->DriveStep(0.5f);  // reaches 1: the blend is over
  EXPECT_EQ(d->mi32_DriveMode, BodyDescriptor::kNoDrive);
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kPostStep, object));
  d->StartJointTarget(1.0f, 0.5f);
  EXPECT_FALSE(world->IsInList(physics::PhysicsWorld::kPostStep, object));
  // The drive is ended first, so that the listing checked below can come only from the body having
  // become dynamic.
  d->StopDrive();
  // Made dynamic, it is written back whatever its drive.
  d->GetBody()->SetKinematic(false);
  EXPECT_TRUE(world->IsInList(physics::PhysicsWorld::kPostStep, object));
}

// Both drives advance by speed times time and end on reaching their mark, not one step later. The
// blend counts its progress up to 1; the joint target moves from its present value to a given one.
TEST_F(DescriptorBodyTest, DrivesEndOnTheirMark) {
  BodyDescriptor* blend = Make(2, {ShapeRecord{.kind = 1}});
  blend->CreateBody(object, nullptr);
  physics::PhysicsWorld* world = component->GetWorldByIndex(0);
  blend->StartBlend(0.4f);
  EXPECT_TRUE(world->IsDriven(blend));
  // At 0.4 per second the progress goes 0.4, 0.8 and then 1.2, which ends the drive in the third
  // step.
  blend->DriveStep(1.0f);
  blend->DriveStep(1.0f);
  EXPECT_FLOAT_EQ(blend->mf_DriveProgress, 0.8f);
  EXPECT_TRUE(world->IsDriven(blend));
  blend->DriveStep(1.0f);  // passes 1
  EXPECT_EQ(blend->mi32_DriveMode, BodyDescriptor::kNoDrive);
  EXPECT_FALSE(world->IsDriven(blend));

  // A hinge within the object makes the second body's parent joint.
  BodyDescriptor* base = Make(1, {ShapeRecord{.kind = 1}});
  BodyDescriptor* arm = Make(1, {ShapeRecord{.kind = 1}});
  base->CreateBody(object, nullptr);
  arm->CreateBody(object, nullptr);
  physics::HingeJointDescription h{};
  // The hinge turns about z with x as its secondary axis, given alike for both bodies. The limits
  // of -2 and 2 leave room for all the targets used below.
  h.axisOnFirst[2] = h.axisOnSecond[2] = 1.0f;
  h.secondaryAxisOnFirst[0] = h.secondaryAxisOnSecond[0] = 1.0f;
  h.minLimit = -2.0f;
  h.maxLimit = 2.0f;
  physics::PhysicsJoint* joint = component->CreateHingeJoint("hinge", base->GetBody(), arm->GetBody(), h);
  ASSERT_NE(joint, nullptr);
  ASSERT_EQ(arm->GetBody()->GetParentJoint(), joint);
  arm->SetJointTarget(1.0f);
  // The first argument is the speed and the second the target. From 1.0 the steps give 0.6 and
  // 0.2; the next would give -0.2, beyond the target, so it stops at 0.1.
  arm->StartJointTarget(0.4f, 0.1f);
  std::vector<float> seen;
  // The bound of five keeps the test from hanging if the drive does not end by itself; three steps
  // are expected.
  for (int i = 0; i < 5 && arm->mi32_DriveMode == BodyDescriptor::kJointTarget; ++i) {
    arm->DriveStep(1.0f);
    seen.push_back(joint->GetTargetWord());
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FLOAT_EQ(seen[0], 0.6f);
  EXPECT_NEAR(seen[1], 0.2f, 1e-6f);
  // Compared exactly, because the last step takes the target itself and not a sum that comes near
  // it.
  EXPECT_EQ(seen[2], 0.1f);  // not past the target
  EXPECT_FALSE(world->IsDriven(arm));
}

mth::Vector3 PositionOf(const physics::PhysicsBody& body) {
  float p[3];
  body.GetPosition(p);
  return {p[0], p[1], p[2]};
}

// SyncBeforeStep brings a body to its object before the step, by a rule that depends on the kind
// of body. The test looks at the position right after the sync, with no step run, so a body that
// is to travel during the step still stands at its old place.
TEST_F(DescriptorBodyTest, BodiesFollowTheirTargetsBeforeTheStep) {
  struct Case {
    const char* name;
    int32_t kind;
    int32_t followMode;
    float move;
    bool follows;
  };
  // Kinematic bodies move over the frame time and jump only past 100 units
  // a second.
  for (const Case& c : {Case{"dynamic, within the tolerance", 1, 0, 5e-5f, false},
                        Case{"dynamic, moved", 1, 0, 0.5f, true},
                        Case{"dynamic on a bone", 1, 1, 0.5f, false},
                        Case{"kinematic, a jump", 2, 0, 50.0f, true},
                        Case{"kinematic, a move", 2, 0, 5.0f, false}}) {
    SCOPED_TRACE(c.name);
    Gao owner;
    owner.SetPos({1, 2, 3});
    BodyDescriptor* d = Make(c.kind, {ShapeRecord{.kind = 1}});
    d->mi32_FollowMode = c.followMode;
    physics::PhysicsBody* body = d->CreateBody(object, &owner);
    ASSERT_NE(body, nullptr);
    // Making the body already puts it at its owner's place, so any later difference comes from the
    // move below.
    EXPECT_EQ(PositionOf(*body), mth::Vector3(1, 2, 3));
    owner.SetPos({1 + c.move, 2, 3});
    // With a frame of 0.1 seconds the kinematic move of 50 units means 500 a second, above the
    // limit of 100, so the body is placed at once. The move of 5 means 50 a second, and the body
    // is left to travel there in the step.
    d->SyncBeforeStep(0.1f, &owner, nullptr, nullptr);
    EXPECT_EQ(PositionOf(*body).x, c.follows ? 1 + c.move : 1.0f);
    // A teleport brings every body to its object.
    d->TeleportToOwner(&owner);
    EXPECT_EQ(PositionOf(*body).x, 1 + c.move);
  }
}

// SyncAfterStep goes the other way, from body to object or bone. A dynamic body writes its place
// back unless its impulse scale is 0; a kinematic one does so only during a blend.
TEST_F(DescriptorBodyTest, MovingBodiesGiveTheirPlaceBackAfterTheStep) {
  const float turned[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 4, 5, 6};  // a quarter turn about z, at (4, 5, 6)
  struct Case {
    const char* name;
    int32_t kind;
    float impulseScale;
    bool writes;
  };
  for (const Case& c : {Case{"dynamic", 1, 0.4f, true}, Case{"dynamic without impulses", 1, 0.0f, false},
                        Case{"kinematic", 2, 0.4f, false}}) {
    SCOPED_TRACE(c.name);
    Gao owner;
    mth::Matrix44 scale = mth::Matrix44::Identity();
    // The object is scaled by 2 while the body's transform has no scale. Writing the rotation back
    // must not wipe the object's scale out.
    scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = 2.0f;
    owner.SetGlobalScale(scale, true, true);
    BodyDescriptor* d = Make(c.kind, {ShapeRecord{.kind = 1}});
    physics::PhysicsBody* body = d->CreateBody(object, &owner);
    body->SetImpulseScale(c.impulseScale);
    body->SetTransform(turned);
    d->SyncAfterStep(&owner, nullptr);
    EXPECT_EQ(owner.GetGlobalPos(), c.writes ? mth::Vector3(4, 5, 6) : mth::Vector3(0, 0, 0));
    // The second row of the turned transform is (-1, 0, 0), so the object's y axis must point
    // along -x. It comes out with length 1 despite the scale of 2.
    EXPECT_NEAR(owner.GetAxisY().x, c.writes ? -1.0f : 0.0f, 1e-6f);
    EXPECT_TRUE(owner.GetGlobalMatrix().HasScale());  // the object keeps its scale
    // A kinematic body gives its place back while it blends.
    if (c.kind == 2) {
      d->StartBlend(1.0f);
      body->SetTransform(turned);
      d->SyncAfterStep(&owner, nullptr);
      EXPECT_EQ(owner.GetGlobalPos(), mth::Vector3(4, 5, 6));
      d->StopDrive();
    }
  }

  // A body on a bone writes the bone's matrix relative to its father's.
  uint32_t channels[2] = {10, 11};
  // Bone 0 is the root and bone 1 its child; the entries past the bone count are filler.
  int32_t parents[4] = {-1, 0, -1, -1};
  SkeletonDef def{channels, 2};
  alignas(16) mth::Matrix44 local[2] = {mth::Matrix44::Identity(), mth::Matrix44::Identity()};
  alignas(16) mth::Matrix44 model[2] = {mth::Matrix44::Identity(), mth::Matrix44::Identity()};
  // The father bone stands at (0, 0, 1) in the model and the object at (10, 0, 0), which puts the
  // father at (10, 0, 1) in the world.
  model[0].SetRow3(3, {0, 0, 1});
  Skeleton skeleton{};
  skeleton.m_pDef = &def;
  skeleton.m_BoneCount = 2;
  skeleton.m_pLocal = local;
  skeleton.m_pParents = parents;
  // Both outputs point to the same matrices, so the pose does not depend on which of them is read.
  skeleton.m_pOutputs[0] = skeleton.m_pOutputs[1] = model;
  skeleton.m_OutputEntries = 2;
  Gao owner;
  owner.SetPos({10, 0, 0});
  BodyDescriptor* onBone = Make(1, {ShapeRecord{.kind = 1}});
  onBone->mi32_FollowMode = 1;
  onBone->mi32_BoneChannel = 11;
  onBone->CreateBody(object, &owner)->SetTransform(turned);
  onBone->SyncAfterStep(&owner, &skeleton);
  // Orthonormalising goes through the reciprocal square root estimate:
  // compared within its error, not exactly.
  const auto near = [](const mth::Vector3& a, const mth::Vector3& b) {
    return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f && std::fabs(a.z - b.z) < 1e-5f;
  };
  EXPECT_TRUE(near(local[1].GetRow3(3), mth::Vector3(-6, 5, 5)));  // (4, 5, 6) less the father at (10, 0, 1)
  // The father is not turned, so the body's rotation passes to the bone unchanged.
  EXPECT_TRUE(near(local[1].GetRow3(0), mth::Vector3(0, 1, 0)));
  // A body that follows a bone leaves the object itself where it was.
  EXPECT_EQ(owner.GetGlobalPos(), mth::Vector3(10, 0, 0));
  // Its target is the bone in the world: (10, 0, 1) for the father.
  mth::Matrix44 target;
  onBone->mi32_BoneChannel = 10;
  onBone->GetTargetTransform(&owner, &skeleton, target);
  EXPECT_TRUE(near(target.GetRow3(3), mth::Vector3(10, 0, 1)));
  // An unknown channel gives the identity, not the object's own matrix, which would show as 10 in
  // x.
  onBone->mi32_BoneChannel = 12;  // no such bone
  onBone->GetTargetTransform(&owner, &skeleton, target);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(target.m[r][c], r == c ? 1.0f : 0.0f, 1e-5f) << r << c;
}

// A bone's model-space matrix: turned by angle about z, at (x, 0, 1).
mth::Matrix44 TurnedAboutZ(float angle, float x) {
  // The rows are the turned axes, so a positive angle moves the x axis towards y: the first row is
  // (cos, sin, 0). The expected values in the joint test below rely on this layout.
  mth::Matrix44 m = mth::Matrix44::Identity();
  m.m[0][0] = m.m[1][1] = std::cos(angle);
  m.m[0][1] = std::sin(angle);
  m.m[1][0] = -std::sin(angle);
  m.SetRow3(3, {x, 0, 1});
  return m;
}

// When a running motor holds the body to its parent, SyncBeforeStep sets the motor's target and
// leaves the body alone. The hinge is given a signed angle and the cone-twist joint a whole
// rotation, both worked out from the arm's bone relative to the base's.
TEST_F(DescriptorBodyTest, BodiesMovedByTheirJointsMotorTakeTheAnimationPoseAsTarget) {
  // Two bones: the arm's turned about z against the base's. The arm hangs
  // on a hinge about z (secondary axes x) or a cone-twist joint whose motor
  // runs, so the motor moves it: its target is the pose relative to the
  // base.
  uint32_t channels[2] = {10, 11};
  int32_t parents[4] = {-1, 0, -1, -1};
  SkeletonDef def{channels, 2};
  alignas(16) mth::Matrix44 local[2] = {mth::Matrix44::Identity(), mth::Matrix44::Identity()};
  // The base's bone is not turned, so the arm's relative rotation is simply its own angle.
  alignas(16) mth::Matrix44 model[2] = {TurnedAboutZ(0.0f, 0.0f), mth::Matrix44::Identity()};
  Skeleton skeleton{};
  skeleton.m_pDef = &def;
  skeleton.m_BoneCount = 2;
  skeleton.m_pLocal = local;
  skeleton.m_pParents = parents;
  skeleton.m_pOutputs[0] = skeleton.m_pOutputs[1] = model;
  skeleton.m_OutputEntries = 2;
  Gao owner;
  for (const bool cone : {false, true}) {
    SCOPED_TRACE(cone ? "cone-twist" : "hinge");
    BodyDescriptor* base = Make(1, {ShapeRecord{.kind = 1}});
    BodyDescriptor* arm = Make(1, {ShapeRecord{.kind = 1}});
    base->mi32_FollowMode = arm->mi32_FollowMode = 1;
    base->mi32_BoneChannel = 10;
    arm->mi32_BoneChannel = 11;
    base->CreateBody(object, &owner);
    arm->CreateBody(object, &owner);
    physics::PhysicsJoint* joint = nullptr;
    if (cone) {
      physics::ConeTwistJointDescription c{};
      c.mainAxisOnFirst[0] = c.mainAxisOnSecond[0] = 1.0f;
      c.secondaryAxisOnFirst[1] = c.secondaryAxisOnSecond[1] = 1.0f;
      c.coneLimit1 = c.coneLimit2 = 1.0f;
      c.motorOn = 1;
      c.maxDriveSpeed = 1.0f;
      // Entries 0, 4 and 8 are the diagonal of a 3 by 3 matrix, so the target starts as the
      // identity and any other value seen later was set by the sync.
      c.targetRotation[0] = c.targetRotation[4] = c.targetRotation[8] = 1.0f;
      c.stiffness = 0.5f;
      joint = component->CreateConeTwistJoint("shoulder", base->GetBody(), arm->GetBody(), c);
    } else {
      physics::HingeJointDescription h{};
      h.axisOnFirst[2] = h.axisOnSecond[2] = 1.0f;
      h.secondaryAxisOnFirst[0] = h.secondaryAxisOnSecond[0] = 1.0f;
      h.minLimit = -2.0f;
      h.maxLimit = 2.0f;
      h.motorMode = 1;
      h.stiffness = 0.5f;
      joint = component->CreateHingeJoint("elbow", base->GetBody(), arm->GetBody(), h);
    }
    ASSERT_NE(joint, nullptr);
    // Checks that the joint has put the arm into the motor-driven class; without that the sync
    // would treat it as an ordinary body and the checks below would mean nothing.
    ASSERT_EQ(arm->GetBody()->GetMotionClass(), 2u);
    // The negative angle catches a lost sign, as an arc cosine alone would give 0.7 for it. The
    // angle 1.9 lies past a quarter turn, where an arc sine alone would give about 1.24. All of
    // them are within the hinge's limits.
    for (const float angle : {0.5f, -0.7f, 0.0f, 1.9f}) {
      SCOPED_TRACE(angle);
      model[1] = TurnedAboutZ(angle, 1.0f);
      const mth::Vector3 before = PositionOf(*arm->GetBody());
      // The base's descriptor is passed as the parent whose bone the arm's pose is measured
      // against.
      arm->SyncBeforeStep(1.0f / 60.0f, &owner, &skeleton, base);
      if (cone) {
        MotionConeTwistParams p{};
        MotionJointGetConeTwistParams(joint->GetEngineJoint(), &p);
        // Entries 0 and 1 begin the first row and 3 the second, the same order of rows as in
        // TurnedAboutZ; a transposed matrix would swap the signs of the two sines.
        EXPECT_NEAR(p.m_referenceRotation[0], std::cos(angle), 1e-5f);
        EXPECT_NEAR(p.m_referenceRotation[1], std::sin(angle), 1e-5f);
        EXPECT_NEAR(p.m_referenceRotation[3], -std::sin(angle), 1e-5f);
        EXPECT_NEAR(p.m_referenceRotation[8], 1.0f, 1e-5f);
      } else {
        MotionHingeParams p{};
        MotionJointGetHingeParams(joint->GetEngineJoint(), &p);
        EXPECT_NEAR(p.m_targetAngle, angle, 1e-4f) << "signed, about the hinge's axis";
      }
      // The motor moves it; the sync does not place it.
      EXPECT_EQ(PositionOf(*arm->GetBody()), before);
    }
  }
}

TEST_F(DescriptorBodyTest, BonesBetweenABodysBoneAndItsParentsGoBackToRest) {
  // A chain 0 <- 1 <- 2 <- 3 and a lone root 4. The arm's body follows
  // bone 3; with its parent's body on bone 0 the bones 1 and 2 between them
  // return to the definition's matrices, and nothing else does.
  uint32_t channels[5] = {10, 11, 12, 13, 14};
  // Each entry names the bone's father, so the walk upwards from bone 3 goes 2, 1, 0 and ends
  // there; bone 4 is not on the way.
  int32_t parents[8] = {-1, 0, 1, 2, -1, -1, -1, -1};
  alignas(16) mth::Matrix44 rest[5];
  for (int i = 0; i < 5; ++i) {
    rest[i] = mth::Matrix44::Identity();
    // Every bone gets a rest height of its own, so a bone given the wrong matrix would show: bone
    // 1 has z = 2 and bone 2 has z = 3.
    rest[i].SetRow3(3, {0, 0, static_cast<float>(i + 1)});
  }
  alignas(16) mth::Matrix44 model[5];
  for (mth::Matrix44& m : model) m = mth::Matrix44::Identity();
  struct Case {
    const char* name;
    int32_t parentChannel;
    bool withRest;
    bool reset[5];
  };
  // Channel 10 is bone 0, which leaves bones 1 and 2 in between. Channel 12 is bone 2, right
  // above, with nothing in between. Channel 14 is bone 4, which the walk up does not meet; then no
  // bone may be changed, not even those passed on the way.
  for (const Case& c : {Case{"parent on the chain", 10, true, {false, true, true, false, false}},
                        Case{"parent right above", 12, true, {false, false, false, false, false}},
                        Case{"parent off the chain", 14, true, {false, false, false, false, false}},
                        Case{"no rest matrices", 10, false, {false, false, false, false, false}}}) {
    SCOPED_TRACE(c.name);
    SkeletonDef def{channels, 5};
    if (c.withRest) def.m_pDefinitionLocal = rest;
    alignas(16) mth::Matrix44 local[5];
    for (mth::Matrix44& m : local) {
      m = mth::Matrix44::Identity();
      // A mark that equals neither the rest matrices nor the identity, so an untouched bone can be
      // told from one that was written.
      m.SetRow3(3, {7, 7, 7});
    }
    Skeleton skeleton{};
    skeleton.m_pDef = &def;
    skeleton.m_BoneCount = 5;
    skeleton.m_pLocal = local;
    skeleton.m_pParents = parents;
    skeleton.m_pOutputs[0] = skeleton.m_pOutputs[1] = model;
    skeleton.m_OutputEntries = 5;
    // The parent gets no body here; its follow mode and bone channel are enough to find the end of
    // the chain.
    BodyDescriptor* parent = Make(1, {ShapeRecord{.kind = 1}});
    parent->mi32_FollowMode = 1;
    parent->mi32_BoneChannel = c.parentChannel;
    BodyDescriptor* arm = Make(1, {ShapeRecord{.kind = 1}});
    arm->mi32_FollowMode = 1;
    arm->mi32_BoneChannel = 13;
    Gao owner;
    arm->CreateBody(object, &owner);
    arm->SyncAfterStep(&owner, &skeleton, parent);
    // Bone 3 is left out of the loop because the arm's body writes it in every case, whether or
    // not the bones between are reset.
    for (int b : {0, 1, 2, 4})
      EXPECT_EQ(local[b].GetRow3(3), c.reset[b] ? rest[b].GetRow3(3) : mth::Vector3(7, 7, 7)) << "bone " << b;
    EXPECT_NE(local[3].GetRow3(3), mth::Vector3(7, 7, 7)) << "the body's own bone takes its place";
  }
}

// A clone takes over the state of a running drive but has no body yet, so it is not among the
// driven ones. Making its body enters it there, and the blend can go on from where the source
// stood.
TEST_F(DescriptorBodyTest, ACopyKeepsItsSourcesDriveAndJoinsTheDrivesWithItsBody) {
  BodyDescriptor* d = Make(2, {ShapeRecord{.kind = 1}});
  Gao owner;
  owner.SetPos({0, 0, 2});
  d->CreateBody(object, &owner);
  // The body is moved one unit above its object, at z = 3 against 2, so that the blend has an
  // offset to start from.
  d->GetBody()->SetPosition(std::array<float, 3>{0, 0, 3}.data());
  d->StartBlend(0.5f);
  // The blend starts from the body's pose relative to the object.
  EXPECT_EQ(d->m_DriveStart.GetRow3(3), mth::Vector3(0, 0, 1));
  // One second at 0.5 per second leaves the blend half done, which is the progress the copy must
  // show.
  d->DriveStep(1.0f);
  BodyDescriptor* copy = d->Clone();
  ASSERT_NE(copy, nullptr);
  // The copy belongs to the caller, so it joins the list that TearDown frees.
  descriptors.push_back(copy);
  EXPECT_EQ(copy->mi32_DriveMode, BodyDescriptor::kBlend);
  EXPECT_EQ(copy->mf_DriveProgress, 0.5f);
  EXPECT_EQ(copy->m_DriveStart, d->m_DriveStart);
  physics::PhysicsWorld* world = component->GetWorldByIndex(0);
  EXPECT_FALSE(world->IsDriven(copy));
  copy->CreateBody(object, &owner);
  EXPECT_TRUE(world->IsDriven(copy));
}

// Group 14 clears the two follow-the-group flags, 0x18, so a shape in it uses its own rules; the
// other groups tried here set them again. The steps share one shape and build on each other, so
// their order matters: the second 14 shows that flags set by group 3 are cleared again.
TEST(ShapeDescriptorTest, GroupFourteenKeepsItsOwnRules) {
  CollisionShapeDesc* shape = CollisionShapeDesc::Create(CollisionShapeDesc::kBox, nullptr);
  ASSERT_NE(shape, nullptr);
  // A shape kind outside the known ones gives null instead of a descriptor.
  EXPECT_EQ(CollisionShapeDesc::Create(5, nullptr), nullptr);
  struct Step {
    uint32_t group;
    bool accepted;
    uint32_t flags;
  };
  for (const Step& s : {Step{14, true, 0u}, Step{3, true, 0x18u}, Step{14, true, 0u}, Step{19, true, 0x18u},
                        Step{20, false, 0x18u}}) {
    EXPECT_EQ(shape->SetCollisionGroup(s.group), s.accepted) << s.group;
    EXPECT_EQ(shape->mu32_Flags, s.flags) << s.group;
  }
  // The refused group 20 changed nothing: the group is still 19 from the step before, and the
  // flags stayed as they were.
  EXPECT_EQ(shape->mu32_CollisionGroup, 19u);
  delete shape;
}

}  // namespace
}  // namespace physics_int_test
