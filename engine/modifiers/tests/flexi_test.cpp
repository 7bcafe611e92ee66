/*
 * Checks the link modifier by writing payloads from a filled spec, reading them back and comparing
 * the typed block that results, then by running its behaviours on small chains of game objects.
 * The reading tests cover byte order, version defaults, cut and scrambled input, and one load of a
 * whole file. The behaviour tests share a chain fixture: the type is set, then the links are
 * counted and given objects, the block's fields are filled in, and a frame is run whose result is
 * compared with values worked out by hand. The rope, inertia and second snake cases call
 * InitBehaviour before their first frame, and the first snake case calls Reinit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_flexi.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "world/gao.h"

namespace {

using mth::Matrix44;
using mth::Vector3;

// One spec of every type, each field with its own value.
modtest::FlexSpec SpecOfType(uint32_t type) {
  modtest::FlexSpec s;
  s.m_Type = type;
  // The values run from 1.5 to 9.5 in steps of one, so a value read back names its slot: 5.5 can
  // only be index 4. A reader that skips or swaps a float is caught by that.
  for (int i = 0; i < 9; ++i) s.m_Snake[i] = 1.5f + float(i);
  s.m_OrientMode = 3;
  s.m_FreeOrient[0] = 0.25f;
  s.m_FreeOrient[1] = 0.5f;
  s.m_FreeOrient[2] = 0.75f;
  s.m_Gravity[2] = -9.5f;
  s.m_Segment = 0.5f;
  s.m_Falloff = 0.25f;
  s.m_Stiffness = 2.0f;
  s.m_Damping = 0.875f;
  s.m_Limit[1] = -4.0f;
  s.m_Friction[2] = 0.5f;
  s.m_Iterations = 4;
  // Two entries, matching the two link keys below. The tests expect one entry per link, so keep
  // both lists the same length when adding any.
  s.m_Blend = {{1, {2.0f, 3.0f, 4.0f}}, {6, {5.0f, 6.0f, 7.0f}}};
  s.m_AimLink = 1;
  s.m_AimMode = 2;
  s.m_Offset[0] = 8.0f;
  s.m_Aim[0] = 1;
  s.m_Aim[1] = 5;
  s.m_Aim[2] = 7;
  s.m_Aim[3] = 9;
  modtest::FlexSpec::Inertia e;
  e.flags = 0x21;
  e.reference = 0;
  e.limits[3] = 2.5f;
  e.stiffness = 0.5f;
  e.follow[1] = 0.25f;
  // The same entry twice: the reading test looks at index 1, which comes out right only if entry 0
  // was read at its exact size.
  s.m_Inertia = {e, e};
  s.m_LinkKeys = {0x1001, 0x1002};
  return s;
}

TEST(FlexiReader, EveryTypeAtEveryVersionInBothByteOrders) {
  for (uint32_t type = 0; type <= 5; ++type) {
    // These versions lie on both sides of the format changes checked below. Versions 2 and 4
    // enclose the change at 3, and 4 and 8 enclose those at 5, 6 and 7.
    for (uint16_t v : {1, 2, 4, 8}) {
      for (bool big : {false, true}) {
        const modtest::FlexSpec spec = SpecOfType(type);
        for (bool snapFlag : {false, true}) {
          // The flag matters to the snap type alone, so the other types run once, with it clear.
          if (type != Modifier_Flexi::kSnap && snapFlag) continue;
          modtest::FlexSpec written = spec;
          // Whether the offset is in the stream is not taken from the stream itself. The writer's
          // m_WithOffset and the modifier's kFlagD must agree, or the consumed size would no
          // longer match.
          written.m_WithOffset = snapFlag;
          std::vector<uint8_t> bytes = modtest::WriteFlexPayload(written, v, big);
          const size_t size = bytes.size();
          // One byte past the payload. A reader that takes too much would still find data here,
          // and the comparison of consumed with size exposes it.
          bytes.push_back(0xEE);
          Modifier_Flexi flexi;
          // The flag has to be set before the read, because it decides during the read whether the
          // offset is expected.
          if (snapFlag) flexi.mu32_Flags |= Modifier_Flexi::kFlagD;
          uint64_t consumed = 0;
          SCOPED_TRACE(testing::Message() << "type " << type << " v" << v << " big " << big);
          ASSERT_TRUE(modtest::ReadPayload(flexi, bytes, v, big, &consumed));
          EXPECT_EQ(consumed, size);
          EXPECT_EQ(flexi.GetType(), type);
          ASSERT_EQ(flexi.GetLinkCount(), 2u);
          EXPECT_EQ(flexi.GetLink(1).m_Key, 0x1002u);
          // Reading the payload fills in the keys only; the object pointers are still null
          // afterwards.
          EXPECT_EQ(flexi.GetLink(0).mp_Object, nullptr);

          // GetBlock gives null when the modifier holds a block of another type, so this chain
          // picks the checks that fit the type just read, and its last branch catches a type that
          // made no block.
          if (FlexiSnake* s = flexi.GetBlock<FlexiSnake>()) {
            // Index 0 of the spec's snake values is speed B and index 1 is speed A. In an old
            // payload both speeds are therefore 1.5, the value of index 0.
            EXPECT_EQ(s->mf_TurnSpeedB, 1.5f);
            // Before version 3 one value stands for both turn speeds and
            // both accelerations.
            EXPECT_EQ(s->mf_TurnSpeedA, v >= 3 ? 2.5f : 1.5f);
            // The same rule for the accelerations: index 4 gives 5.5 from version 3 on, while
            // older payloads reuse index 3, which is 4.5.
            EXPECT_EQ(s->mf_TurnAccelA, v >= 3 ? 5.5f : 4.5f);
            EXPECT_EQ(s->mf_LengthFactor, 6.5f);
            EXPECT_EQ(s->mf_TwistIncrement, v >= 4 ? 9.5f : 0.0f);
            EXPECT_EQ(s->t_FreeOrient, v >= 8 ? Vector3(0.25f, 0.5f, 0.75f) : Vector3());
            // The rest lengths are working data kept per link, so reading two links must also size
            // this array to two.
            EXPECT_EQ(s->m_RestLengths.size(), 2u);
          } else if (FlexiRope* r = flexi.GetBlock<FlexiRope>()) {
            EXPECT_EQ(r->t_Gravity, Vector3(0, 0, -9.5f));
            EXPECT_EQ(r->mf_Stiffness, 2.0f);
            EXPECT_EQ(r->mf_Damping, v >= 5 ? 0.875f : 0.0f);
            EXPECT_EQ(r->mf_Limit[1], -4.0f);
            EXPECT_EQ(r->mf_Friction[2], 0.5f);
            // A field that an old version lacks takes a default that need not be zero: 10
            // iterations here, and (0, 0, 1) for the free orientation below, where the snake falls
            // back to a zero vector.
            EXPECT_EQ(r->mu8_Iterations, v >= 2 ? 4 : 10);
            EXPECT_EQ(r->t_FreeOrient, v >= 6 ? Vector3(0.25f, 0.5f, 0.75f) : Vector3(0, 0, 1));
            EXPECT_EQ(r->m_Transforms.size(), 2u);
          } else if (FlexiBlend* b = flexi.GetBlock<FlexiBlend>()) {
            ASSERT_EQ(b->m_Entries.size(), 2u);
            EXPECT_EQ(b->m_Entries[1].mu8_Flags, 6);
            EXPECT_EQ(b->m_Entries[1].mf_Weight[2], 7.0f);
            EXPECT_EQ(b->mu32_AimLink, 1u);
            EXPECT_EQ(b->mu8_AimMode, 2);
          } else if (FlexiSnap* sn = flexi.GetBlock<FlexiSnap>()) {
            // The spec holds an offset of 8 in both runs. Without the flag it is neither written
            // nor read, so the block keeps its zero vector.
            EXPECT_EQ(sn->t_Offset, snapFlag ? Vector3(8, 0, 0) : Vector3());
          } else if (FlexiAim* a = flexi.GetBlock<FlexiAim>()) {
            EXPECT_EQ(a->mu8_Method, 1);
            EXPECT_EQ(a->mu8_Axis, 5);
            EXPECT_EQ(a->mu8_Spare[1], 9);
          } else if (FlexiInertia* in = flexi.GetBlock<FlexiInertia>()) {
            ASSERT_EQ(in->m_Entries.size(), 2u);
            // Entries before version 7 carry no flags, reference or limits.
            EXPECT_EQ(in->m_Entries[1].mu32_Flags, v >= 7 ? 0x21u : 0u);
            EXPECT_EQ(in->m_Entries[1].mi32_Reference, v >= 7 ? 0 : -1);
            EXPECT_EQ(in->m_Entries[1].mf_Limit[3], v >= 7 ? 2.5f : 0.0f);
            EXPECT_EQ(in->m_Entries[1].mf_LengthStiffness, 0.5f);
            EXPECT_EQ(in->m_Entries[1].mf_Follow[1], 0.25f);
          } else {
            ADD_FAILURE() << "no block";
          }
        }
      }
    }
  }

  // A stored file through the preloader.
  modtest::KindLoading loading;
  // The file goes through the loader by its key instead of a direct ReadPayload. The damping of
  // 0.875 checked below shows that the version reached the reader, since versions before 5 would
  // give 0.
  loading.files.Add(0xF1101, modtest::WriteFlexFile(SpecOfType(Modifier_Flexi::kRope), 8));
  Modifier* loaded = loading.Load(Modifier_Flexi::kKind, 0xF1101);
  auto* rope = Modifier::As<Modifier_Flexi>(loaded);
  ASSERT_NE(rope, nullptr);
  ASSERT_NE(rope->GetBlock<FlexiRope>(), nullptr);
  EXPECT_EQ(rope->GetBlock<FlexiRope>()->mf_Damping, 0.875f);
  loaded->Unregister(true);
}

TEST(FlexiReader, DamagedPayloadsAreRefusedAndChangeNothing) {
  // The fixed seed makes the scrambled rounds repeat exactly from run to run, so a failure can be
  // reproduced.
  std::mt19937 random(11);
  for (uint32_t type = 0; type <= 5; ++type) {
    modtest::FlexSpec spec = SpecOfType(type);
    // Together with kFlagD on the reading side, this makes the snap payload include its offset, so
    // the cuts also fall inside those bytes.
    spec.m_WithOffset = true;
    const std::vector<uint8_t> whole = modtest::WriteFlexPayload(spec, 8);
    // Covers each proper prefix, from no bytes at all to one byte short of the whole payload.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      Modifier_Flexi flexi;
      flexi.mu32_Flags |= Modifier_Flexi::kFlagD;
      EXPECT_FALSE(modtest::ReadPayload(flexi, modtest::Prefix(whole, cut), 8, false)) << type << " cut " << cut;
      // A refused read must leave the modifier as it was made: no links, and the snake block it
      // starts with, even when the payload had already named another type. The new block may
      // therefore only take over once everything has been read.
      EXPECT_EQ(flexi.GetLinkCount(), 0u);
      EXPECT_NE(flexi.GetBlock<FlexiSnake>(), nullptr) << "the block of a new modifier stays";
    }
    // Scrambled bytes: refused or read within the payload, never beyond.
    for (int round = 0; round < 200; ++round) {
      std::vector<uint8_t> bytes = whole;
      // Four draws may hit the same byte, and a changed float can still be valid data. The outcome
      // is therefore left open, and an accepted read only has to stay inside the buffer.
      for (int k = 0; k < 4; ++k) bytes[random() % bytes.size()] = uint8_t(random());
      Modifier_Flexi flexi;
      uint64_t consumed = 0;
      if (modtest::ReadPayload(flexi, bytes, 8, false, &consumed)) {
        EXPECT_LE(consumed, bytes.size());
      }
    }
  }
  // A type without a block format, and counts larger than the file.
  modtest::FlexSpec unknown = SpecOfType(0);
  // The types with a block run from 0 to 5, so 6 is the first value past them.
  unknown.m_Type = 6;
  Modifier_Flexi flexi;
  EXPECT_FALSE(modtest::ReadPayload(flexi, modtest::WriteFlexPayload(unknown, 8), 8, false));
  std::vector<uint8_t> huge = modtest::WriteFlexPayload(SpecOfType(Modifier_Flexi::kBlend), 8);
  // Changes the lowest and highest byte of the little-endian number at bytes 4 to 7. A stored
  // count of 2 becomes 0x7F0000FF, over two billion and still positive as a signed number, so the
  // size must be checked against the data left and not by sign.
  huge[4] = 0xFF;
  huge[7] = 0x7F;
  EXPECT_FALSE(modtest::ReadPayload(flexi, huge, 8, false));
}

TEST(FlexiParameters, SnakeFloatsAndModeInertiaVelocityOthersAnswerNothing) {
  Modifier_Flexi snake;
  snake.SetType(Modifier_Flexi::kSnake);
  Modifier_Flexi rope;
  rope.SetType(Modifier_Flexi::kRope);
  Modifier_Flexi inertia;
  inertia.SetType(Modifier_Flexi::kInertia);
  const uint64_t index = uint64_t(1) << 16;  // the index part of an address is not the code

  for (uint32_t code = 1; code <= 9; ++code) {
    // Written with the bare code and read back with index bits added above bit 16. Both must reach
    // the same field.
    snake.SetFloat(code, float(code) * 2.0f);
    EXPECT_EQ(snake.GetFloat(code | index), float(code) * 2.0f) << code;
  }
  EXPECT_EQ(snake.GetBlock<FlexiSnake>()->mf_LengthBlendRate, 6.0f);
  // Code 10 is the orientation mode, which is an integer; asked for as a float it reads as 0.
  EXPECT_EQ(snake.GetFloat(10), 0.0f);
  snake.SetFloat(0, 5.0f);
  snake.SetInt(10, 0x103, 0);
  EXPECT_EQ(snake.GetInt(10), 3u) << "the low byte";
  EXPECT_EQ(snake.GetBlock<FlexiSnake>()->mu8_OrientMode, 3);

  // The float codes belong to the snake. On a rope the write is dropped and the read gives 0
  // without an error.
  rope.SetFloat(3, 7.0f);
  EXPECT_EQ(rope.GetFloat(3), 0.0f);
  rope.SetInt(10, 2, 0);
  // The rope has an orientation mode of its own, but code 10 does not reach it, so it keeps its
  // initial 0.
  EXPECT_EQ(rope.GetBlock<FlexiRope>()->mu8_OrientMode, 0);
  EXPECT_EQ(rope.GetVector(100), nullptr);

  inertia.SetVector(100, Vector3(1, 2, 3));
  ASSERT_NE(inertia.GetVector(100), nullptr);
  // GetVector returns a pointer, null where the type or the code has no vector, so callers must
  // test it before use.
  EXPECT_EQ(*inertia.GetVector(100), Vector3(1, 2, 3));
  EXPECT_EQ(inertia.GetVector(101), nullptr);
}

TEST(FlexiLinks, CountChangesFollowTheTypeAndCopiesStartTheirStateOver) {
  Modifier_Flexi inertia;
  inertia.SetType(Modifier_Flexi::kInertia);
  inertia.SetLinkCount(1);
  FlexiInertia* block = inertia.GetBlock<FlexiInertia>();
  block->m_Entries[0].mu32_Flags = 0x31;
  block->m_Entries[0].mf_Follow[0] = 0.5f;
  // Grows the entries by hand while the link count stays 1. Entry 2 then exists but lies above the
  // old link count, which is the case where SetLinkCount resets an entry and yet keeps its flags.
  block->m_Entries.resize(3);
  block->m_Entries[2].mu32_Flags = 0x40;
  block->m_Entries[2].mf_LengthStiffness = 9.0f;
  // Going from 1 to 4 links leaves entry 0 alone, puts the stiffness of entry 2 back from 9 to 1,
  // and creates entry 3 with reference -1 and follow factors of 1. The block itself stays in
  // place, so the pointer remains usable, but a reference to an entry might not survive the
  // resize.
  inertia.SetLinkCount(4);
  ASSERT_EQ(block->m_Entries.size(), 4u);
  EXPECT_EQ(block->m_Entries[0].mf_Follow[0], 0.5f) << "entries below the old link count stay";
  EXPECT_EQ(block->m_Entries[2].mu32_Flags, 0x40u) << "an existing entry keeps its flags";
  EXPECT_EQ(block->m_Entries[2].mf_LengthStiffness, 1.0f);
  EXPECT_EQ(block->m_Entries[3].mi32_Reference, -1);
  EXPECT_EQ(block->m_Entries[3].mf_Follow[2], 1.0f);

  Modifier_Flexi rope;
  rope.SetType(Modifier_Flexi::kRope);
  rope.SetLinkCount(2);
  rope.GetBlock<FlexiRope>()->m_Velocities[1] = Vector3(1, 1, 1);
  rope.GetBlock<FlexiRope>()->mf_Damping = 0.5f;
  rope.GetLink(1).m_Key = 0x77;
  // A copy takes over the settings and the link keys, but not the motion: the damping and the key
  // 0x77 must arrive, while the velocity of link 1 must be zero.
  Modifier* made = rope.Duplicate(nullptr, 0, nullptr);
  auto* copy = Modifier::As<Modifier_Flexi>(made);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->GetLinkCount(), 2u);
  EXPECT_EQ(copy->GetLink(1).m_Key, 0x77u);
  EXPECT_EQ(copy->GetBlock<FlexiRope>()->mf_Damping, 0.5f);
  EXPECT_EQ(copy->GetBlock<FlexiRope>()->m_Velocities[1], Vector3()) << "the rope state starts over";
  copy->Unregister(true);

  rope.SetLinkCount(0);
  EXPECT_TRUE(rope.GetBlock<FlexiRope>()->m_Velocities.empty());
}

// A chain of objects for the behaviours: link 0 the owner, links spaced
// one unit apart along x.
struct Chain {
  // The type is set before the links are counted, so that SetLinkCount sizes the arrays of the
  // block under test. At most six links fit, because objects has six slots, and slot 0 stays
  // unused since link 0 stands for the owner. Link 0 gets no object here; the rope test shows
  // InitBehaviour filling it in.
  explicit Chain(uint32_t type, uint32_t links) {
    flexi.SetType(type);
    flexi.mp_Owner = &owner;
    flexi.SetLinkCount(links);
    for (uint32_t i = 1; i < links; ++i) {
      objects[i].SetGlobalPos(Vector3(float(i), 0, 0), true, true);
      flexi.GetLink(i).mp_Object = &objects[i];
    }
  }
  // The modifier holds pointers to these members, so a Chain must not be copied or moved. It is
  // declared last and is thus destroyed first, while the objects it points to still exist.
  Gao owner;
  Gao objects[6];
  Modifier_Flexi flexi;
};

float AngleBetween(const Vector3& a, const Vector3& b) {
  const float c = a.Normalized().Dot(b.Normalized());
  // Rounding can push the cosine of two parallel unit vectors slightly past 1, where acos returns
  // NaN, so it is clamped first. Both vectors need a length.
  return std::acos(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c));
}

TEST(FlexiRope, LimitsFrictionDampingAndOrientation) {
  // Limits with their flags clear hold every link on the non-negative side;
  // a clamped axis stops its velocity and rubs the two others.
  for (float damping : {0.0f, 1.0f}) {
    Chain c(Modifier_Flexi::kRope, 2);
    FlexiRope* rope = c.flexi.GetBlock<FlexiRope>();
    // With no iterations the segment length does not pull on the link, which leaves the movement,
    // the limits and the friction to be checked alone.
    rope->mu8_Iterations = 0;
    rope->mf_Damping = damping;
    rope->mf_Friction[0] = 0.5f;
    rope->mf_Friction[2] = 0.25f;
    c.flexi.InitBehaviour();
    EXPECT_EQ(c.flexi.GetLink(0).mp_Object, &c.owner);
    c.objects[1].SetGlobalPos(Vector3(-1, 2, -3), true, true);
    rope->m_Velocities[1] = Vector3(1, 2, 3);
    // Half a second takes x from -1 to -0.5 and z from -3 to -1.5, both below zero, so both are
    // clamped to 0. Each clamp slows y by its own friction: 2 * 0.5 * 0.25 is 0.25, which moves y
    // from 2 to 2.125.
    c.flexi.RunFrame(0.5f);
    const Vector3 p = c.objects[1].GetGlobalPos();
    EXPECT_FLOAT_EQ(p.x, 0.0f);
    EXPECT_FLOAT_EQ(p.y, 2.0f + 2.0f * 0.5f * 0.25f * 0.5f);
    EXPECT_FLOAT_EQ(p.z, 0.0f);
    // The velocity is the frame's displacement, times the damping.
    const Vector3 v = rope->m_Velocities[1];
    // The damping is the share of the speed that is kept, not the share lost. With 1, y keeps
    // 0.125 / 0.5 = 0.25 and x gets 1 / 0.5 = 2; with 0 both end at rest.
    EXPECT_FLOAT_EQ(v.y, damping * (p.y - 2.0f) / 0.5f);
    EXPECT_FLOAT_EQ(v.x, damping * (0.0f - -1.0f) / 0.5f) << "the clamp's move counts";
  }

  // A hanging rope settles at its segment length below the owner; mode 3
  // leaves every link unrotated.
  Chain c(Modifier_Flexi::kRope, 3);
  c.owner.SetGlobalPos(Vector3(0, 0, 10), true, true);
  FlexiRope* rope = c.flexi.GetBlock<FlexiRope>();
  rope->t_Gravity = Vector3(0, 0, -9.8f);
  rope->mf_SegmentLength = 1.0f;
  rope->mf_Damping = 0.9f;
  // Opens the limits far below zero. At their initial zero they would stop the rope at x = 0 as it
  // swings past the owner.
  rope->mf_Limit[0] = rope->mf_Limit[1] = rope->mf_Limit[2] = -100.0f;
  rope->mu8_OrientMode = 3;
  c.objects[2].SetGlobalMatrix(Transform(), true, true);
  Matrix44 turned;
  Matrix44::FromAxisAngle(turned, Vector3(0, 0, 1), 1.0f);
  // Turns the link by one radian, so that the identity rotation expected at the end must come from
  // mode 3 and not from the starting state.
  c.objects[2].SetGlobalRotation(turned, true, true);
  c.flexi.InitBehaviour();
  // Ten seconds of frames. The damping acts once per frame, so a factor of 0.9 over 300 frames
  // leaves practically nothing of the first swing.
  for (int frame = 0; frame < 300; ++frame) c.flexi.RunFrame(1.0f / 30.0f);
  EXPECT_NEAR(c.objects[1].GetGlobalPos().z, 9.0f, 0.05f);
  EXPECT_NEAR(c.objects[2].GetGlobalPos().z, 8.0f, 0.1f);
  EXPECT_NEAR(c.objects[2].GetGlobalPos().x, 0.0f, 0.05f);
  EXPECT_TRUE(c.objects[2].GetRotation() == Matrix44::Identity());

  // No step, no owner: nothing moves.
  const Vector3 before = c.objects[1].GetGlobalPos();
  c.flexi.RunFrame(1e-8f);
  // Link 0 is what the rope hangs from. Without its object the frame must leave the other links
  // alone, even with a step of normal length.
  c.flexi.GetLink(0).mp_Object = nullptr;
  c.flexi.RunFrame(0.1f);
  EXPECT_EQ(c.objects[1].GetGlobalPos(), before);
}

TEST(FlexiSnake, TurnAccelerationStopsAtZeroAndTwistGrowsPerLink) {
  // The owner is turned about x; links follow its z axis at a rate that
  // the acceleration brings down to zero after the first link.
  {
    Chain c(Modifier_Flexi::kSnake, 3);
    FlexiSnake* s = c.flexi.GetBlock<FlexiSnake>();
    s->mf_TurnSpeedA = 0.5f;
    // The acceleration is added per link and not per second: link 1 turns at 0.5, which is 0.05
    // radians in 0.1 s, and link 2 would turn at 0.5 - 1 = -0.5, which is held at 0.
    s->mf_TurnAccelA = -1.0f;
    s->mf_LengthFactor = 1.0f;
    // Reinit measures the chain as it stands, so the rest length of link 2 is the one unit between
    // objects 1 and 2. It has to run after the objects are placed.
    c.flexi.Reinit();
    EXPECT_FLOAT_EQ(s->m_RestLengths[2], 1.0f);
    Matrix44 turned;
    Matrix44::FromAxisAngle(turned, Vector3(1, 0, 0), 1.0f);
    c.owner.SetGlobalRotation(turned, true, true);
    c.flexi.RunFrame(0.1f);
    EXPECT_NEAR(AngleBetween(c.objects[1].GetAxisZ(), Vector3(0, 0, 1)), 0.05f, 1e-4f);
    EXPECT_NEAR(AngleBetween(c.objects[2].GetAxisZ(), Vector3(0, 0, 1)), 0.0f, 1e-4f);
    EXPECT_NEAR(c.objects[2].GetGlobalPos().x, 2.0f, 1e-5f) << "no turn speed B: the offsets stay";
  }
  // Twist: link 1 takes weight 1, link 2 none, then the increment adds up.
  Chain c(Modifier_Flexi::kSnake, 5);
  FlexiSnake* s = c.flexi.GetBlock<FlexiSnake>();
  // At these rates a step of 0.1 s allows 10 radians, more than any turn needs, so the links reach
  // their final pose in a single frame and the angles can be compared directly.
  s->mf_TurnSpeedB = 100.0f;
  s->mf_LengthBlendRate = 100.0f;
  s->mf_LengthFactor = 1.0f;
  s->mf_TwistWeight = 1.0f;
  s->mf_TwistIncrement = 0.1f;
  c.flexi.InitBehaviour();
  c.flexi.RunFrame(0.1f);
  Vector3 pos[5];
  pos[0] = c.owner.GetGlobalPos();
  for (int i = 1; i < 5; ++i) pos[i] = c.objects[i].GetGlobalPos();
  EXPECT_NEAR(AngleBetween(pos[1] - pos[0], Vector3(1, 0, 0)), std::atan(1.0f), 1e-4f);
  // A twist weight w bends a segment by atan(w) against the one before it. Link 1 has weight 1, or
  // 45 degrees, and links 2, 3 and 4 have 0, 0.1 and 0.2.
  const float expected[] = {0.0f, std::atan(0.1f), std::atan(0.2f)};
  for (int i = 2; i < 5; ++i) {
    EXPECT_NEAR(AngleBetween(pos[i] - pos[i - 1], pos[i - 1] - pos[i - 2]), expected[i - 2], 1e-4f) << i;
    // Bending must not stretch the chain: each segment keeps its rest length of 1.
    EXPECT_NEAR((pos[i] - pos[i - 1]).Length(), 1.0f, 1e-5f);
  }
}

TEST(FlexiSnapAndAim, FlagsPickThePartsAndAnAimAtItselfDoesNothing) {
  struct Case {
    uint32_t flags;
    Vector3 position;
    bool targetRotation;
  };
  // kFlagA takes the position, kFlagB the rotation, and kFlagD adds the offset to the position.
  // The offset is (0, 0, 4) in each case, so the first one also shows that it is ignored without
  // kFlagD. In the last one z is 3 + 4 = 7; the target's scale of 2 does not enlarge the offset.
  const Case cases[] = {
      {Modifier_Flexi::kFlagA, Vector3(1, 2, 3), false},
      {Modifier_Flexi::kFlagB, Vector3(5, 5, 5), true},
      {Modifier_Flexi::kFlagA | Modifier_Flexi::kFlagD, Vector3(1, 2, 7), false},
  };
  Matrix44 targetRotation, ownerRotation;
  Matrix44::FromAxisAngle(targetRotation, Vector3(0, 0, 1), 0.5f);
  Matrix44::FromAxisAngle(ownerRotation, Vector3(1, 0, 0), 0.25f);
  for (const Case& k : cases) {
    Chain c(Modifier_Flexi::kSnap, 1);
    Gao target;
    Transform t;
    t.SetRotationKeepScale(targetRotation);
    t.m_Translation = Vector3(1, 2, 3);
    Matrix44 scale;
    Matrix44::SetScale(scale, Vector3(2, 2, 2));
    t.ApplyScaleMatrix(scale);
    target.SetGlobalMatrix(t, true, true);
    c.owner.SetGlobalPos(Vector3(5, 5, 5), true, true);
    c.owner.SetGlobalRotation(ownerRotation, true, true);
    // For a snap, link 0 is the object to copy from, and the owner is the one that moves.
    c.flexi.GetLink(0).mp_Object = &target;
    c.flexi.GetBlock<FlexiSnap>()->t_Offset = Vector3(0, 0, 4);
    c.flexi.mu32_Flags |= k.flags;
    c.flexi.RunFrame(0.1f);
    EXPECT_EQ(c.owner.GetGlobalPos(), k.position) << k.flags;
    EXPECT_TRUE(c.owner.GetRotation() == (k.targetRotation ? targetRotation : ownerRotation)) << k.flags;
    EXPECT_FALSE(c.owner.GetGlobalMatrix().HasScale()) << "the scale needs its own flag";
  }

  Chain c(Modifier_Flexi::kAim, 1);
  FlexiAim* aim = c.flexi.GetBlock<FlexiAim>();
  aim->mu8_Method = 1;
  c.owner.SetGlobalRotation(ownerRotation, true, true);
  // With the owner as its own target the direction has no length, so there is nothing to aim along
  // and the rotation must stay.
  c.flexi.GetLink(0).mp_Object = &c.owner;
  c.flexi.RunFrame(0.1f);
  EXPECT_TRUE(c.owner.GetRotation() == ownerRotation);
  // Method 1, axis 0 and its negation 3: x on the target, or away from it.
  for (uint8_t axis : {0, 3}) {
    Gao target;
    // The target lies straight along y from the owner, so the owner's x axis must become (0, 1, 0)
    // for axis 0 and (0, -1, 0) for axis 3. The second pass starts from the rotation that the
    // first one left.
    target.SetGlobalPos(Vector3(0, 3, 0), true, true);
    c.flexi.GetLink(0).mp_Object = &target;
    aim->mu8_Axis = axis;
    c.flexi.RunFrame(0.1f);
    const Vector3 x = c.owner.GetRotation().GetRow3(0);
    EXPECT_NEAR(x.y, axis == 0 ? 1.0f : -1.0f, 1e-5f);
  }
}

TEST(FlexiBlendAndInertia, WeightedPositionsAndLaggingLinks) {
  // Position weights 1 and 3 put the owner three quarters of the way.
  Chain b(Modifier_Flexi::kBlend, 2);
  Gao first;
  first.SetGlobalPos(Vector3(0, 0, 0), true, true);
  b.objects[1].SetGlobalPos(Vector3(4, 0, 0), true, true);
  // The blend reads its sources from the links, so link 0 gets an object of its own. The owner
  // starts at (9, 9, 9) to show that its old position has no part in the result: (0 * 1 + 4 * 3) /
  // 4 = 3.
  b.flexi.GetLink(0).mp_Object = &first;
  FlexiBlend* blend = b.flexi.GetBlock<FlexiBlend>();
  blend->m_Entries[0].mu8_Flags = FlexiBlendEntry::kPosition;
  blend->m_Entries[1].mu8_Flags = FlexiBlendEntry::kPosition;
  blend->m_Entries[1].mf_Weight[0] = 3.0f;
  b.owner.SetGlobalPos(Vector3(9, 9, 9), true, true);
  b.flexi.RunFrame(0.1f);
  EXPECT_EQ(b.owner.GetGlobalPos(), Vector3(3, 0, 0));

  // A link under a moved father follows by its follow factor and keeps its
  // distance by its stiffness; "no lag" keeps the object where it is.
  struct Case {
    uint32_t flags;
    float follow, stiffness;
    Vector3 expected;
  };
  // Half following leaves the child at (0.5, -1), which is (-0.5, -1) from the father and
  // sqrt(1.25) long. Full stiffness scales that back to the distance of 1, giving about (0.553,
  // -0.894).
  const float r = 1.0f / std::sqrt(1.25f);
  const Case cases[] = {
      {0, 1.0f, 0.0f, Vector3(1, -1, 0)},
      {0, 0.5f, 0.0f, Vector3(0.5f, -1, 0)},
      {0, 0.5f, 1.0f, Vector3(1 - 0.5f * r, -r, 0)},
      {FlexiInertiaEntry::kNoLag, 1.0f, 1.0f, Vector3(1, -1, 0)},
  };
  for (const Case& k : cases) {
    Modifier_Flexi flexi;
    flexi.SetType(Modifier_Flexi::kInertia);
    Gao owner, father, child;
    flexi.mp_Owner = &owner;
    child.SetGlobalPos(Vector3(0, -1, 0), true, true);
    // Linked after the child is placed, so the child hangs one unit below the father and is
    // carried along when the father moves.
    ASSERT_TRUE(child.CreateHierarchyLink(&father, &father));
    flexi.SetLinkCount(1);
    flexi.GetLink(0).mp_Object = &child;
    FlexiInertiaEntry& e = flexi.GetBlock<FlexiInertia>()->m_Entries[0];
    e.mu32_Flags = k.flags;
    e.mf_Follow[0] = k.follow;
    e.mf_LengthStiffness = k.stiffness;
    // Must run before the father moves, because it records where the link starts. The lag is
    // measured from that position; recorded later, there would be no movement to lag behind.
    flexi.InitBehaviour();
    father.SetGlobalPos(Vector3(1, 0, 0), true, true);
    flexi.RunFrame(1.0f / 60.0f);
    const Vector3 p = child.GetGlobalPos();
    EXPECT_NEAR(p.x, k.expected.x, 1e-5f) << k.follow << " " << k.stiffness;
    EXPECT_NEAR(p.y, k.expected.y, 1e-5f);
    // The position reached is stored in the link, where the next frame takes it as its starting
    // point.
    EXPECT_EQ(flexi.GetLink(0).m_Transform.m_Translation, p);
  }
}

}  // namespace
