/*
 * Checks the event zone modifier in isolation and inside a physics zone world: reading its
 * payload, converting between shapes, switching it on and off, placing points and answering script
 * calls. Sample supplies one known payload for the reader tests, which damage or vary it before
 * handing it to a fresh zone. The geometry test runs on a fixture with a physics world, because
 * containment is answered by the zone's volume there and that volume changes only when activity is
 * applied. Tests that attach an owner do it through mp_Owner and clear the pointer by hand before
 * the zone goes away.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel/com/registry.h"
#include "kernel/services/zones.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_zde.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "world/gao.h"
#include "zoneworldfixture.h"

namespace {

using mth::Vector3;

modtest::ZdeSpec Sample(uint8_t type) {
  modtest::ZdeSpec s;
  s.m_Type = type;
  s.m_Flags = 0x3;
  s.m_InitialFlags = 0x1;
  s.m_Custom = 0xC0FFEE;
  s.m_Radius = 2.5f;
  s.m_Center[1] = 1.0f;
  s.m_Min[0] = -1.0f;
  s.m_Min[1] = -3.0f;
  s.m_Min[2] = -2.0f;
  s.m_Max[0] = 1.0f;
  s.m_Max[1] = 3.0f;
  s.m_Max[2] = 2.0f;
  s.m_Disable = 4;
  return s;
}

TEST(EventZoneReader, ShapesLayersAndVersionsInBothByteOrders) {
  // Version 1 lacks the initial flags and the hold value, 4 has only the flags, 7 has both.
  for (uint16_t v : {1, 4, 7}) {
    for (uint8_t type : {0, 1, 2, 3, 4, 255}) {
      for (bool big : {false, true}) {
        SCOPED_TRACE(testing::Message() << "v" << v << " type " << int(type) << " big " << big);
        std::vector<uint8_t> bytes = modtest::WriteZdePayload(Sample(type), v, big);
        const size_t size = bytes.size();
        // One extra byte follows the payload, so a reader that takes whatever is left, instead of
        // stopping at its own end, reports size + 1 and fails.
        bytes.push_back(0xEE);
        Modifier_ZDE zone;
        uint64_t consumed = 0;
        ASSERT_TRUE(modtest::ReadPayload(zone, bytes, v, big, &consumed));
        EXPECT_EQ(consumed, size);
        // Types above 3 become 255 in each version. Version 1 folds 2 and 3 into the plain box, so
        // type 3 reads as 1 from version 1 but stays 3 from version 4.
        const uint8_t expected = type > 3 ? 255 : (v == 1 && type >= 2 ? 1 : type);
        EXPECT_EQ(zone.mu8_ShapeType, expected) << "types without a shape leave the zone empty";
        EXPECT_EQ(zone.mu8_Layer, 1);
        EXPECT_EQ(zone.mu32_Mask, 0xC0FFEEu);
        EXPECT_EQ(zone.mu32_DefaultMask, 0xC0FFEEu);
        EXPECT_EQ(zone.mu8_Flags, 0x3);
        EXPECT_EQ(zone.mu8_DefaultFlags, v >= 4 ? 0x1 : 0x0);
        // Of the versions tried here only 7 reaches the threshold, so the 4 from the sample must
        // not leak out of versions 1 and 4.
        EXPECT_EQ(zone.mu32_Hold, v >= 6 ? 4u : 0u);
        Vector3 min, max, centre;
        zone.GetMinimum(&min);
        zone.GetMaximum(&max);
        zone.GetCenter(&centre);
        if (expected == 0) {
          EXPECT_EQ(min, Vector3(2.5f, 0, 0)) << "a sphere answers its radius";
          EXPECT_EQ(max, Vector3(2.5f, 0, 0));
          EXPECT_EQ(centre, Vector3(0, 1, 0));
        } else if (expected <= 3) {
          EXPECT_EQ(min, Vector3(-1, -3, -2));
          EXPECT_EQ(max, Vector3(1, 3, 2));
          // The sample's y edge, 3 - (-3) = 6, is its longest; x gives 2 and z gives 4.
          EXPECT_EQ(zone.GetSize(), 6.0f);
        } else {
          EXPECT_EQ(min, Vector3());
          EXPECT_EQ(zone.GetSize(), 0.0f);
        }
      }
    }
  }
  // The layer is the lowest set bit of the mask's low byte; bits 5-7 give 1.
  const std::pair<uint32_t, uint8_t> masks[] = {{0, 0}, {0x4, 2}, {0x30, 4}, {0x20, 1}, {0xC0, 1}, {0x100, 0}};
  // With 0x30 bits 4 and 5 are set and the lower one wins, giving 4. With 0x100 the low byte is
  // empty, so the layer is 0 although the mask is not.
  for (const auto& [mask, layer] : masks) {
    modtest::ZdeSpec s = Sample(1);
    s.m_LayerMask = mask;
    Modifier_ZDE zone;
    uint64_t consumed = 0;
    ASSERT_TRUE(modtest::ReadPayload(zone, modtest::WriteZdePayload(s, 7), 7, false, &consumed));
    EXPECT_EQ(zone.mu8_Layer, layer) << std::hex << mask;
  }
}

TEST(EventZoneReader, DamagedPayloadsAreRefused) {
  // A fixed seed makes the damaged bytes the same on each run, so a failure can be repeated.
  std::mt19937 random(19);
  for (uint8_t type : {0, 1}) {
    const std::vector<uint8_t> whole = modtest::WriteZdePayload(Sample(type), 7);
    // Cuts run from the empty payload to one byte short of the whole. A refused read must leave
    // the zone as constructed, with no shape and an empty mask, not half filled.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      Modifier_ZDE zone;
      uint64_t consumed = 0;
      EXPECT_FALSE(modtest::ReadPayload(zone, modtest::Prefix(whole, cut), 7, false, &consumed)) << cut;
      EXPECT_EQ(zone.mu8_ShapeType, 255);
      EXPECT_EQ(zone.mu32_Mask, 0u);
    }
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> bytes = whole;
      // The three positions may coincide, so a round damages between one and three places, and a
      // new byte may equal the old one. Some rounds therefore read successfully, and only the
      // limits on the result are checked.
      for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = uint8_t(random());
      Modifier_ZDE zone;
      uint64_t consumed = 0;
      if (modtest::ReadPayload(zone, bytes, 7, false, &consumed)) {
        EXPECT_LE(consumed, bytes.size());
        EXPECT_TRUE(Modifier_ZDE::IsShape(zone.mu8_ShapeType) || zone.mu8_ShapeType == 255);
      }
    }
  }
  // The same payload, now wrapped as a file and loaded by key and kind, has to arrive as the right
  // modifier class with its shape intact.
  modtest::KindLoading loading;
  loading.files.Add(0xF1901, modtest::WriteZdeFile(Sample(2), 7));
  auto* zone = Modifier::As<Modifier_ZDE>(loading.Load(Modifier_ZDE::kKind, 0xF1901));
  ASSERT_NE(zone, nullptr);
  EXPECT_EQ(zone->mu8_ShapeType, 2);
  zone->Unregister(true);
}

TEST(EventZone, ShapeConversionsLayersAndActivity) {
  Modifier_ZDE zone;
  zone.SetShapeType(Modifier_ZDE::kSphere);
  EXPECT_EQ(zone.mu8_ShapeType, 0);
  EXPECT_EQ(zone.m_Shape.t_Min.x, 0.5f) << "fitted to the unit box of an owner without volume";
  // For a sphere only x counts, as the radius. The two nines are dropped, which the conversion to
  // a box shows by giving a cube from -2 to 2.
  zone.SetMinimum(Vector3(2, 9, 9));
  zone.SetShapeType(Modifier_ZDE::kBox);
  EXPECT_EQ(zone.m_Shape.t_Min, Vector3(-2, -2, -2));
  EXPECT_EQ(zone.m_Shape.t_Max, Vector3(2, 2, 2));
  // Counting builds catches a type change that rebuilds the volume twice, or resets the box on its
  // way to the new type.
  const uint32_t builds = zone.mu32_ShapeBuilds;
  zone.SetShapeType(Modifier_ZDE::kWorldBox);
  EXPECT_EQ(zone.mu32_ShapeBuilds, builds + 1) << "one rebuild, the box kept";
  EXPECT_EQ(zone.m_Shape.t_Max, Vector3(2, 2, 2));
  zone.SetShapeType(Modifier_ZDE::kSphere);
  EXPECT_EQ(zone.m_Shape.t_Min.x, 2.0f);

  struct LayerCase {
    uint8_t layer;
    uint32_t group, mask;
  };
  // Layer 7 has no group of its own and falls back to 8. Groups 8 and 9 go with the mask bit of
  // the same number, while group 17 goes with bit 15 (0x8000).
  for (const LayerCase& c : {LayerCase{2, 9, 0x200}, LayerCase{4, 17, 0x8000}, LayerCase{7, 8, 0x100}}) {
    zone.mu8_Layer = c.layer;
    zone.ApplyLayer();
    EXPECT_EQ(zone.mu32_CollisionGroup, c.group) << int(c.layer);
    EXPECT_EQ(zone.mu32_CollisionMask, c.mask) << int(c.layer);
  }

  // An asleep owner ignores a switch without flag; with the flag its
  // applied state decides.
  Gao owner;
  zone.mp_Owner = &owner;
  zone.mu8_Flags = 0;
  owner.mu32_StateFlags |= Gao::kStateAsleep;
  zone.SetApplied(true, 0);
  EXPECT_EQ(zone.mu8_Flags & Modifier_ZDE::kActive, 0);
  owner.mu32_StateFlags &= ~Gao::kStateAsleep;
  zone.SetApplied(true, 0);
  EXPECT_NE(zone.mu8_Flags & Modifier_ZDE::kActive, 0);
  EXPECT_TRUE(zone.MatchesFilter(0x10, 0x1, 0) == false);
  // The first argument names bits the mask must have, the second bits it must not have. 0x11
  // contains 0x10 and lacks 0x2, so it passes; rejecting 0x1 fails it.
  zone.mu32_Mask = 0x11;
  EXPECT_TRUE(zone.MatchesFilter(0x10, 0x2, 0));
  EXPECT_FALSE(zone.MatchesFilter(0x10, 0x1, 0));
  // Locals are destroyed in reverse order, so the owner goes before the zone. Clearing the pointer
  // keeps the zone from holding a dead owner in its destructor.
  zone.mp_Owner = nullptr;
}

// Only a free box hands its zone transform on: its own rotation with the
// owner's position; every other shape leaves the matrix as it was.
TEST(EventZone, OnlyAFreeBoxCopiesItsZoneTransform) {
  Gao owner;
  owner.SetGlobalPos(Vector3(10, 20, 30), true, true);
  mth::Matrix44 quarter;
  mth::Matrix44::FromAxisAngle(quarter, Vector3(0, 0, 1), 1.5707964f);
  for (uint8_t type : {Modifier_ZDE::kSphere, Modifier_ZDE::kBox, Modifier_ZDE::kWorldBox, Modifier_ZDE::kFreeBox,
                       Modifier_ZDE::kNoShape}) {
    SCOPED_TRACE(int(type));
    Modifier_ZDE zone;
    zone.mp_Owner = &owner;
    zone.SetShapeType(type);
    zone.m_ZoneTransform.m_RotationMatrix = quarter;
    zone.m_ZoneTransform.m_ScaledMatrix = quarter;
    zone.GetTransform();
    Transform out;
    // A marker unlike both zero and the owner's position shows whether the translation was written
    // at all.
    out.m_Translation = Vector3(7, 7, 7);
    zone.CopyTransformTo(&out);
    const bool copied = type == Modifier_ZDE::kFreeBox;
    EXPECT_EQ(out.m_Translation, copied ? Vector3(10, 20, 30) : Vector3(7, 7, 7));
    for (int row = 0; row < 3; ++row) {
      const Vector3 expected = copied ? quarter.GetRow3(row) : Transform().m_RotationMatrix.GetRow3(row);
      EXPECT_EQ(out.m_RotationMatrix.GetRow3(row), expected) << row;
      EXPECT_EQ(out.m_ScaledMatrix.GetRow3(row), expected) << row;
    }
    // A null target has to be tolerated for all five types.
    zone.CopyTransformTo(nullptr);
    zone.mp_Owner = nullptr;
  }
}

using EventZoneGeometry = modtest::ZoneWorldTest;

TEST_F(EventZoneGeometry, PointsCornersAndContainment) {
  Gao owner;
  owner.SetGlobalPos(Vector3(10, 20, 30), true, true);
  Modifier_ZDE zone;
  zone.mp_Owner = &owner;
  zone.mu8_Flags = Modifier_ZDE::kRigidFrame | Modifier_ZDE::kActive;
  zone.ApplyActivity();
  zone.SetShapeType(Modifier_ZDE::kSphere);
  zone.SetCenter(Vector3(1, 0, 0));
  // The x of the size is the radius itself, not a diameter: the sphere reaches from 11 to 13 along
  // x, which the probes at 12.9 and 13.1 straddle.
  zone.SetSize(Vector3(2, 0, 0));
  const Vector3 centre(11, 20, 30);
  struct PointCase {
    float f[3];
    Vector3 expected;
  };
  // The third fraction scales the distance from the centre. At 1 the point lies on the surface, 2
  // away; at 0 it is the centre whatever the first two say.
  for (const PointCase& c : {PointCase{{0, 0, 1}, centre + Vector3(0, 2, 0)}, PointCase{{0.3f, 0.7f, 0}, centre}}) {
    Vector3 p;
    ASSERT_TRUE(zone.GetPointAt(&p, c.f[0], c.f[1], c.f[2]));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], c.expected[i], 1e-5f);
  }
  EXPECT_TRUE(zone.OverlapBvPos(Vector3(12.9f, 20, 30)));
  EXPECT_FALSE(zone.OverlapBvPos(Vector3(13.1f, 20, 30)));

  // A world box: fractions 0 pick the second corner, 1 the first.
  zone.SetShapeType(Modifier_ZDE::kWorldBox);
  zone.SetMinimum(Vector3(-1, -2, -3));
  zone.SetMaximum(Vector3(4, 5, 6));
  Vector3 p;
  ASSERT_TRUE(zone.GetPointAt(&p, 0, 0, 0));
  // The offset (1, 0, 0) set on the sphere survives the change of shape, so the point is (15, 25,
  // 36).
  EXPECT_EQ(p, Vector3(1, 0, 0) + Vector3(4, 5, 6) + Vector3(10, 20, 30));
  ASSERT_TRUE(zone.GetPointAt(&p, 1, 1, 1));
  EXPECT_EQ(p, Vector3(1, 0, 0) + Vector3(-1, -2, -3) + Vector3(10, 20, 30));
  // The owner turned a quarter about z moves an owner-frame box with it.
  mth::Matrix44 quarter;
  mth::Matrix44::FromAxisAngle(quarter, Vector3(0, 0, 1), 1.5707964f);
  owner.SetGlobalRotation(quarter, true, true);
  zone.SetShapeType(Modifier_ZDE::kBox);
  zone.SetCenter(Vector3());
  zone.SetMinimum(Vector3(0, -0.5f, -0.5f));
  zone.SetMaximum(Vector3(3, 0.5f, 0.5f));
  // The probe goes through the same matrix as the owner, so the test does not depend on the
  // direction of the turn. Its local x of 2 lies within the box's 0 to 3.
  const Vector3 alongX = quarter.TransformVector(Vector3(2, 0, 0)) + Vector3(10, 20, 30);
  EXPECT_TRUE(zone.OverlapBvPos(alongX));
  EXPECT_FALSE(zone.OverlapBvPos(Vector3(12, 20, 30))) << "the box turned with its owner";
  // Switched off or held, the volume leaves the world at the next
  // activity change.
  zone.mu8_Flags |= Modifier_ZDE::kDisabled;
  EXPECT_TRUE(zone.OverlapBvPos(alongX)) << "the flags alone change nothing";
  zone.ApplyActivity();
  EXPECT_FALSE(zone.OverlapBvPos(alongX)) << "a switched-off zone holds nothing";
  zone.mu8_Flags &= ~Modifier_ZDE::kDisabled;
  // The disabled flag is cleared first, so it is the hold count alone that takes the volume out.
  zone.mu32_Hold = 1;
  zone.ApplyActivity();
  EXPECT_FALSE(zone.OverlapBvPos(alongX));
  zone.mu32_Hold = 0;
  zone.ApplyActivity();

  // Through the interface the sound kits use.
  ASSERT_EQ(world::g_pZones.Get(), nullptr);
  ASSERT_NE(com::BindByName("modifiers::Zones", "world::ZoneInterface"), nullptr);
  const float position[3] = {alongX.x, alongX.y, alongX.z};
  EXPECT_TRUE(world::g_pZones.Get()->OverlapBvPos(&zone, position));
  // Without a shape there is no point to give, and the caller's array must keep its sevens.
  float out[3] = {7, 7, 7};
  zone.SetShapeType(Modifier_ZDE::kNoShape);
  EXPECT_FALSE(world::g_pZones.Get()->GetPointAt(&zone, out, 0, 0, 0));
  EXPECT_EQ(out[0], 7.0f);
  // The interface pointer is global; unbinding leaves it empty again, as the assertion before the
  // binding requires.
  com::Unbind(g_ZonesDescriptor);
  zone.mp_Owner = nullptr;
}

TEST(EventZoneLibrary, SizesCornersFlagsLayersAndFreeBoxes) {
  Modifier_ZDE prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_ZDE::kKind;
  auto* zone = modtest::NewInWindow<Modifier_ZDE>();
  zone->SetShapeType(Modifier_ZDE::kBox);

  // Arguments go onto the script stack and functions are called by number. The size is centred, so
  // (2, 6, 4) yields the minimum (-1, -3, -2).
  C::Push(Vector3(2, 6, 4));
  ASSERT_TRUE(C::Run(4, kKind, zone));
  ASSERT_TRUE(C::Run(5, kKind, zone));
  EXPECT_EQ(C::Pop<float>(), 6.0f);
  ASSERT_TRUE(C::Run(12, kKind, zone));
  EXPECT_EQ(C::Pop<Vector3>(), Vector3(-1, -3, -2));

  // A sphere takes its radius from the first vector of a min-max pair.
  zone->SetShapeType(Modifier_ZDE::kSphere);
  C::Push(Vector3(5, 1, 1));
  C::Push(Vector3(9, 9, 9));
  ASSERT_TRUE(C::Run(11, kKind, zone));
  for (uint32_t number : {12u, 13u}) {
    ASSERT_TRUE(C::Run(number, kKind, zone));
    EXPECT_EQ(C::Pop<Vector3>(), Vector3(5, 0, 0)) << number;
  }

  C::Push(int32_t(0x30));
  C::Push(int32_t(0x1));
  ASSERT_TRUE(C::Run(6, kKind, zone));
  ASSERT_TRUE(C::Run(7, kKind, zone));
  EXPECT_EQ(C::Pop<int32_t>(), 0x30);
  C::Push(int32_t(3));
  ASSERT_TRUE(C::Run(62, kKind, zone));
  EXPECT_EQ(zone->mu8_Layer, 3);
  // The group shows that the call also applies the layer instead of merely storing it: layer 3
  // gives group 10.
  EXPECT_EQ(zone->mu32_CollisionGroup, 10u);

  // Free-box rotations only on type 3.
  zone->SetShapeType(Modifier_ZDE::kBox);
  const mth::Matrix44 before = zone->m_ZoneTransform.m_RotationMatrix;
  for (uint8_t type : {Modifier_ZDE::kBox, Modifier_ZDE::kFreeBox}) {
    zone->SetShapeType(type);
    C::Push(Vector3(1, 0, 0));
    C::Push(Vector3(0, 0, 1));
    // The call succeeds for both types, so only the matrix tells them apart. The first vector
    // pushed becomes row 1 on a free box; a plain box keeps its old row.
    ASSERT_TRUE(C::Run(90, kKind, zone));
    const Vector3 y = zone->m_ZoneTransform.m_RotationMatrix.GetRow3(1);
    EXPECT_EQ(y, type == Modifier_ZDE::kFreeBox ? Vector3(1, 0, 0) : before.GetRow3(1)) << int(type);
  }
  // Any argument left behind or result not popped would show up here as a depth above 0.
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  modtest::DeleteInWindow(zone);
}

}  // namespace
