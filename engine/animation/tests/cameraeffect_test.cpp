// Camera effects driving an object: orient-to (aim, blend, roll, straight
// up), rumble (fades, random draws per entry) and shake (attack, flags),
// and spans too short to divide by.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "animation/cameraeffect.h"
#include "animation/eventtrackplayer.h"
#include "kernel/color/colorcurve.h"
#include "kernel/math/tables.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "world/gao.h"

namespace {

using anim::CameraEffect;
using anim::EventTrackState;

// Compares the three axis columns and leaves the fourth alone. A tolerance of 0 demands an exact
// match, used below for poses that must not change at all.
void ExpectRowNear(const mth::Matrix44& m, int row, const mth::Vector3& v, float tolerance = 1e-4f) {
  EXPECT_NEAR(m.m[row][0], v.x, tolerance) << row;
  EXPECT_NEAR(m.m[row][1], v.y, tolerance) << row;
  EXPECT_NEAR(m.m[row][2], v.z, tolerance) << row;
}

// The state points at object_, so an effect evaluated with it moves that object, while target_ is
// only something for orient-to to aim at.
class CameraEffectTest : public ::testing::Test {
 protected:
  CameraEffectTest() {
    mth::InitTables();
    state_.m_pObject = &object_;
  }
  const mth::Matrix44& Rotation() { return object_.GetGlobalMatrix().m_RotationMatrix; }
  template <class Effect>
  std::unique_ptr<Effect> Create(uint32_t kind) {
    // The cast is unchecked, so kind has to match Effect. It must also be a kind the factory
    // knows, since Reset is called through the result and a null pointer would crash.
    std::unique_ptr<Effect> e(static_cast<Effect*>(CameraEffect::Create(kind)));
    e->Reset(false, true);
    return e;
  }

  Gao object_, target_;
  EventTrackState state_;
  anim::EventTrackPlayer player_;
};

TEST_F(CameraEffectTest, FactoryMakesThreeKindsWithTheirDefaults) {
  // Calls the factory directly because the fixture's Create helper would call Reset on the null
  // returned here.
  EXPECT_EQ(CameraEffect::Create(0), nullptr);
  EXPECT_EQ(CameraEffect::Create(4), nullptr);
  auto orient = Create<anim::CameraEffect_OrientTo>(CameraEffect::kOrientTo);
  EXPECT_EQ(orient->t_Params.m_Blend, 50);
  EXPECT_EQ(orient->t_Params.m_Mode, 0u);
  auto rumble = Create<anim::CameraEffect_Rumble>(CameraEffect::kRumble);
  EXPECT_EQ(rumble->t_Params.m_Begin, 20);
  EXPECT_EQ(rumble->t_Params.m_Frequency[2], 7.0f);
  auto shake = Create<anim::CameraEffect_Shake>(CameraEffect::kShake);
  EXPECT_EQ(shake->t_Params.m_Flags, 15u);
  EXPECT_EQ(shake->t_Params.t_Axis, mth::Vector3(0, 0, -1));
  EXPECT_EQ(shake->t_Params.m_Amplitude[2], 3.0f);
}

TEST_F(CameraEffectTest, OrientToAimsAtOnceOrOverTheBlend) {
  target_.SetGlobalPos({10, 0, 0}, true, true);
  auto orient = Create<anim::CameraEffect_OrientTo>(CameraEffect::kOrientTo);
  orient->t_Params.m_pTarget = &target_;
  orient->t_Params.m_Blend = 0;
  // The last two arguments are the time in the span and its length. With a blend of 0 there is no
  // ramp, so the aim is already complete at 0.1 s.
  orient->Evaluate(nullptr, &player_, &state_, 0.1f, 2.0f);
  ExpectRowNear(Rotation(), 1, {1, 0, 0});  // local Y looks at the target

  // Blend 50 over a 2 s span: part of the way at 0.5 s, there at 1 s.
  object_.SetGlobalMatrix(Transform(), true, true);
  // The blend is a percentage of the span. The object went back to its default pose first, because
  // one already aimed would show no partial turn.
  orient->t_Params.m_Blend = 50;
  orient->Evaluate(nullptr, &player_, &state_, 0.5f, 2.0f);
  // Row 1 has x = 0 before the turn and x = 1 when aimed, so these wide bounds prove a partial
  // turn without fixing the shape of the ramp.
  EXPECT_GT(Rotation().m[1][0], 0.1f);
  EXPECT_LT(Rotation().m[1][0], 0.99f);
  orient->Evaluate(nullptr, &player_, &state_, 1.0f, 2.0f);
  ExpectRowNear(Rotation(), 1, {1, 0, 0});
}

TEST_F(CameraEffectTest, OrientToKeepsTheRollAndHandlesAnAimStraightUp) {
  // The object is rolled 30 degrees about its sight axis (local Y).
  mth::Matrix44 rolled;
  mth::Matrix44::FromAxisAngle(rolled, {0, 1, 0}, 0.5235988f);
  object_.SetGlobalRotation(rolled, true, true);
  auto orient = Create<anim::CameraEffect_OrientTo>(CameraEffect::kOrientTo);
  orient->t_Params.m_pTarget = &target_;
  orient->t_Params.m_Blend = 0;
  target_.SetGlobalPos({10, 0, 0}, true, true);
  orient->Evaluate(nullptr, &player_, &state_, 0.0f, 1.0f);
  // Copied, because Rotation() returns a reference and the object is turned again further down.
  const mth::Matrix44 r = Rotation();
  ExpectRowNear(r, 1, {1, 0, 0});
  // Roll is the angle about the sight axis from a level reference h to row 0. A sight of (1, 0, 0)
  // gives h = (0, -1, 0), perpendicular to it and without z. Near plus or minus Y a fixed h is
  // used. An aim along Z would give h no length, so the overhead case below compares rows instead.
  auto roll = [](const mth::Matrix44& m) {
    const mth::Vector3 row1 = m.GetRow3(1);
    mth::Vector3 h(row1.y, -row1.x, 0.0f);
    if (row1.y > 0.9999f) h = {1, 0, 0};
    if (row1.y < -0.9999f) h = {-1, 0, 0};
    return mth::Vector3::SignedAngle(h, m.GetRow3(0), row1);
  };
  EXPECT_NEAR(roll(r), roll(rolled), 1e-4f);

  // Straight above: up becomes (0, -1, 0), so row 2 is (0, -1, 0) unrolled.
  object_.SetGlobalMatrix(Transform(), true, true);
  target_.SetGlobalPos({0, 0, 10}, true, true);
  orient->Evaluate(nullptr, &player_, &state_, 0.0f, 1.0f);
  ExpectRowNear(Rotation(), 1, {0, 0, 1});
  ExpectRowNear(Rotation(), 2, {0, -1, 0});
  // Row 0 crossed with row 1, (1, 0, 0) x (0, 0, 1), gives the (0, -1, 0) of row 2, so the frame
  // stays right-handed.
  ExpectRowNear(Rotation(), 0, {1, 0, 0});
}

// The rumble's angles at progress u from its drawn variations.
mth::Matrix44 ExpectedRumble(const anim::CameraEffect_Rumble& e, float u, float fade) {
  mth::Matrix44 m = mth::Matrix44::Identity();
  for (int i = 0; i < 3; ++i) {
    // The frequency counts cycles over the whole span: 7 at u = 0.5 gives 3.5 cycles.
    const float a = e.m_Runtime.m_Frequency[i] * u * 6.2831855f;
    const float amp = e.m_Runtime.m_Amplitude[i] * 0.017453292f;
    // A main sine plus a ripple at five times its frequency and 0.4 of its amplitude, which
    // ignores the drawn phase. The fade scales the sum, so a fade of 0 means no turn.
    const float angle = (std::sin(e.m_Runtime.m_Phase[i] + a) * amp + std::sin(5 * a) * amp * 0.4f) * fade;
    // A turn about axis i mixes the other two rows: 1 and 2 for X, 2 and 0 for Y, 0 and 1 for Z.
    // Each turn uses the axes as the previous one left them.
    const int r1 = i == 0 ? 1 : (i == 1 ? 2 : 0), r2 = i == 0 ? 2 : (i == 1 ? 0 : 1);
    // Both rows are copied before either is written, as the second write still needs the old p.
    const mth::Vector3 p = m.GetRow3(r1), q = m.GetRow3(r2);
    m.SetRow3(r1, p * std::cos(angle) + q * std::sin(angle));
    m.SetRow3(r2, q * std::cos(angle) - p * std::sin(angle));
  }
  return m;
}

TEST_F(CameraEffectTest, RumbleFadesOverItsBeginAndEnd) {
  // The fades are percentages of the span. 20 % of 2 s is 0.4 s, so 0.2 s is halfway in and gives
  // 0.5. A fade of zero or less is switched off, which keeps the factor at 1 even at the very end.
  struct Case {
    int32_t m_Begin, m_End;
    float m_Time, m_Fade;
  };
  // A 2 s span; the defaults fade in over 20 % and out over the last 20 %.
  const Case cases[] = {{20, 20, 0.2f, 0.5f}, {20, 20, 1.0f, 1.0f}, {20, 20, 2.0f, 0.0f},
                        {0, 0, 0.02f, 1.0f},  {0, 0, 2.0f, 1.0f},   {-5, -5, 0.02f, 1.0f}};
  for (const Case& c : cases) {
    auto rumble = Create<anim::CameraEffect_Rumble>(CameraEffect::kRumble);
    rumble->t_Params.m_Begin = c.m_Begin;
    rumble->t_Params.m_End = c.m_End;
    object_.SetGlobalMatrix(Transform(), true, true);
    rumble->Evaluate(nullptr, &player_, &state_, c.m_Time, 2.0f);
    // Must follow Evaluate, which draws the variations that the expected matrix reads from
    // m_Runtime.
    const mth::Matrix44 expected = ExpectedRumble(*rumble, c.m_Time / 2.0f, c.m_Fade);
    for (int row = 0; row < 3; ++row) ExpectRowNear(Rotation(), row, expected.GetRow3(row), 1e-5f);
  }
}

TEST_F(CameraEffectTest, RumbleDrawsOncePerEntry) {
  auto rumble = Create<anim::CameraEffect_Rumble>(CameraEffect::kRumble);
  rumble->Evaluate(nullptr, &player_, &state_, 0.5f, 2.0f);
  const anim::CameraEffect_Rumble::Runtime first = rumble->m_Runtime;
  const mth::Matrix44 once = Rotation();
  object_.SetGlobalMatrix(Transform(), true, true);
  rumble->Evaluate(nullptr, &player_, &state_, 0.5f, 2.0f);
  // The same time, start pose and draws must repeat the matrix exactly. Drawing on every call
  // would make the motion jump from frame to frame.
  for (int row = 0; row < 3; ++row) ExpectRowNear(Rotation(), row, once.GetRow3(row), 0.0f);
  // Entering the key again draws new variations.
  rumble->Reset(false, true);
  rumble->Evaluate(nullptr, &player_, &state_, 0.5f, 2.0f);
  EXPECT_NE(rumble->m_Runtime.m_Phase[0], first.m_Phase[0]);
  EXPECT_NE(rumble->m_Runtime.m_Frequency[1], first.m_Frequency[1]);
}

TEST_F(CameraEffectTest, ShakeAttackPushesAndTurnsHalfWayAtHalfTheAttack) {
  auto shake = Create<anim::CameraEffect_Shake>(CameraEffect::kShake);
  // Without the random part the results can be worked out by hand.
  shake->t_Params.m_Random = 0;
  shake->Evaluate(nullptr, &player_, &state_, 0.025f, 1.0f);
  const mth::Vector3 p = object_.GetGlobalPos();
  EXPECT_NEAR(p.z, -0.125f, 1e-5f);  // half the push along local -Z
  EXPECT_NEAR(p.x, 0.0f, 1e-6f);
  // 1.25 degrees, about -0.0218 radians, so row 1 tips slightly towards negative z.
  const float half = -2.5f * 0.5f * 0.017453292f;  // half the X amplitude, the other way
  ExpectRowNear(Rotation(), 1, {0, std::cos(half), std::sin(half)}, 1e-5f);

  // Flags 1 only move.
  object_.SetGlobalMatrix(Transform(), true, true);
  shake->t_Params.m_Flags = anim::CameraEffect_Shake::kPush;
  shake->Reset(false, true);
  for (float t : {0.025f, 0.3f, 0.7f}) {
    shake->Evaluate(nullptr, &player_, &state_, t, 1.0f);
    for (int row = 0; row < 3; ++row) ExpectRowNear(Rotation(), row, mth::Matrix44::Identity().GetRow3(row), 0.0f);
  }
  // Proves that the push still ran; an effect doing nothing would also pass the rotation checks.
  EXPECT_NE(object_.GetGlobalPos().z, 0.0f);
}

TEST_F(CameraEffectTest, SpansTooShortToDivideByLeaveTheObjectAlone) {
  target_.SetGlobalPos({10, 0, 0}, true, true);
  object_.SetGlobalPos({1, 2, 3}, true, true);
  auto orient = Create<anim::CameraEffect_OrientTo>(CameraEffect::kOrientTo);
  orient->t_Params.m_pTarget = &target_;
  auto rumble = Create<anim::CameraEffect_Rumble>(CameraEffect::kRumble);
  auto shake = Create<anim::CameraEffect_Shake>(CameraEffect::kShake);
  orient->Evaluate(nullptr, &player_, &state_, 0.0f, 0.0f);
  rumble->Evaluate(nullptr, &player_, &state_, 0.0f, 0.0f);
  // Halfway through the attack was 0.025 s, so this 0.05 s span is used up by the attack and
  // leaves nothing after it to divide by.
  shake->Evaluate(nullptr, &player_, &state_, 0.02f, 0.05f);
  shake->Evaluate(nullptr, &player_, &state_, 0.0f, 0.0f);
  EXPECT_EQ(object_.GetGlobalPos(), mth::Vector3(1, 2, 3));
  // A NaN from a division by zero would fail here too, as it lies within no tolerance.
  for (int row = 0; row < 3; ++row) ExpectRowNear(Rotation(), row, mth::Matrix44::Identity().GetRow3(row), 0.0f);
  // Without a state nothing happens either.
  rumble->Evaluate(nullptr, &player_, nullptr, 0.5f, 1.0f);
}

TEST_F(CameraEffectTest, ClonesOwnTheirCurveAndKeepTheirDraws) {
  testsupport::ResourceFileWriter w;
  w.U32(5).F32(0).F32(0).F32(1).F32(1).U32(0).U32(0).U32(0).U32(0);
  std::vector<uint8_t> bytes = w.Payload();
  MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
  StreamReader reader(&stream, false);
  auto orient = Create<anim::CameraEffect_OrientTo>(CameraEffect::kOrientTo);
  orient->t_Params.m_pCurve = ColorCurve::Read(reader);
  ASSERT_NE(orient->t_Params.m_pCurve, nullptr);
  orient->t_Params.m_Blend = 30;
  std::unique_ptr<CameraEffect> copy(orient->Clone());
  const auto* orientCopy = static_cast<const anim::CameraEffect_OrientTo*>(copy.get());
  EXPECT_EQ(orientCopy->t_Params.m_Blend, 30);
  ASSERT_NE(orientCopy->t_Params.m_pCurve, nullptr);
  // A shared pointer would be freed twice, once by the original and once by the clone.
  EXPECT_NE(orientCopy->t_Params.m_pCurve, orient->t_Params.m_pCurve) << "each effect frees its own";

  auto rumble = Create<anim::CameraEffect_Rumble>(CameraEffect::kRumble);
  rumble->Evaluate(nullptr, &player_, &state_, 0.5f, 2.0f);
  std::unique_ptr<CameraEffect> rumbleCopy(rumble->Clone());
  const auto* r = static_cast<const anim::CameraEffect_Rumble*>(rumbleCopy.get());
  // The clone was made after the draw, so it must carry on with the same motion instead of drawing
  // again.
  EXPECT_EQ(r->m_Runtime.m_NeedsInit, 0u);
  EXPECT_EQ(r->m_Runtime.m_Phase[2], rumble->m_Runtime.m_Phase[2]);
}

}  // namespace
