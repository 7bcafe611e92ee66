// Motion tracks applying their keys: position, rotation, matrix, value,
// Euler-rotation, custom transform and attach keys, with the progress
// thresholds, held keys, missing references, the origin offset of the
// owner's world and the bones that moved objects stand for.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "animation/cameraeffect.h"
#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "world/gao.h"
#include "kernel/services/renderer/types.h"
#include "script/modifier_skl.h"
#include "script/modifier_tbl.h"
#include "script/skeletondef.h"
#include "world/modifier.h"
#include "world/world.h"

namespace {

using anim::EventKey;
using anim::EventTrack;
using anim::EventTrackPlayer;
using anim::EventTrackState;

// A modifier that keeps what value tracks write.
class ValueSink final : public Modifier {
 public:
  // Stores the value already masked, so a test sees only the bits the track meant to write.
  void SetInt(uint64_t id, uint32_t value, uint32_t mask) override { m_Ints.push_back({id, value & mask}); }
  void SetFloat(uint64_t id, float value) override { m_Floats.push_back({id, value}); }
  void SetVector(uint64_t id, const mth::Vector3& value) override { m_Vectors.push_back({id, value}); }
  std::vector<std::pair<uint64_t, uint32_t>> m_Ints;
  std::vector<std::pair<uint64_t, float>> m_Floats;
  std::vector<std::pair<uint64_t, mth::Vector3>> m_Vectors;
};

// Tracks come from EventTrack::Create and go back through Release, so a plain delete by the smart
// pointer would be the wrong way to end them.
struct MotionTrackDeleter {
  void operator()(EventTrack* t) const { t->Release(); }
};
template <class T>
using OwnedTrack = std::unique_ptr<T, MotionTrackDeleter>;

// Creates a track with one key per frame number and leaves the rest of each key as Create set it.
// The cast is unchecked, so the kind must be the one that creates a T.
template <class T>
OwnedTrack<T> MakeMotion(uint32_t kind, std::initializer_list<uint16_t> frames) {
  OwnedTrack<T> t(static_cast<T*>(EventTrack::Create(kind, static_cast<uint16_t>(frames.size()))));
  uint16_t i = 0;
  for (uint16_t f : frames) t->GetKey(i++)->m_Time = f;
  return t;
}

// Builds by hand the state a player would otherwise maintain, so a single key can be applied at a
// chosen moment. Progress is inKey divided by length: 0.25 in a key of length 0.5 is half way.
EventTrackState StateAt(Gao* object, uint16_t key, float inKey, float length) {
  EventTrackState s;
  s.m_pObject = object;
  s.m_KeyIndex = key;
  s.m_TimeInKey = inKey;
  s.m_KeyLength = length;
  return s;
}

// Compares the 3x3 rotation part only; the translation row is left out.
void ExpectRotationNear(const mth::Matrix44& a, const mth::Matrix44& b) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-5f) << r << c;
}

TEST(MotionTracks, PositionKeysReachTheNextValueExactlyAtTheEnd) {
  EventTrackPlayer player;
  Gao object;
  auto track = MakeMotion<anim::PositionTrack>(EventTrack::kPosition, {0, 60, 120});
  track->KeyAt(0)->m_Value = {0.1f, 0.2f, 0.3f};
  track->KeyAt(1)->m_Value = {10.7f, -3.3f, 1.9f};
  struct Case {
    float m_Progress;
    mth::Vector3 m_Expected;
  };
  // The first progress is just below 1 and the second just above 0. The comparison is exact, so
  // near the ends the key must give the stored value itself and not a blend with rounding in it.
  const Case cases[] = {{0.99999995f, {10.7f, -3.3f, 1.9f}}, {5e-8f, {0.1f, 0.2f, 0.3f}}};
  for (const Case& c : cases) {
    EventTrackState state = StateAt(&object, 0, c.m_Progress, 1.0f);
    track->ApplyKey(player, state, 0.0f);
    EXPECT_EQ(object.GetGlobalPos(), c.m_Expected) << c.m_Progress;
  }
  // Half way: the blend; a held key keeps its own value; the last key and
  // a skipped key move nothing.
  EventTrackState half = StateAt(&object, 0, 0.5f, 1.0f);
  track->ApplyKey(player, half, 0.0f);
  // From 0.1 to 10.7, half way is 0.1 + 10.6 * 0.5 = 5.4.
  EXPECT_NEAR(object.GetGlobalPos().x, 5.4f, 1e-5f);
  track->KeyAt(0)->m_Flags = EventKey::kHold;
  track->ApplyKey(player, half, 0.0f);
  EXPECT_EQ(object.GetGlobalPos(), mth::Vector3(0.1f, 0.2f, 0.3f));
  // A marker position that no key holds: if either of the next two applies moved the object, the
  // final comparison would show it.
  object.SetGlobalPos({9, 9, 9}, true, true);
  // Key 2 has no following key to move towards, and its length is zero.
  EventTrackState last = StateAt(&object, 2, 0.0f, 0.0f);
  track->ApplyKey(player, last, 0.0f);
  // Assigning replaces the hold flag, so without the skip this key would blend again and put x at
  // 5.4.
  track->KeyAt(0)->m_Flags = EventKey::kSkip;
  track->ApplyKey(player, half, 0.0f);
  EXPECT_EQ(object.GetGlobalPos(), mth::Vector3(9, 9, 9));
}

TEST(MotionTracks, RotationOfTheSecondToLastKeyTurnsBackToTheFirst) {
  EventTrackPlayer player;
  Gao object;
  auto track = MakeMotion<anim::RotationTrack>(EventTrack::kRotation, {0, 30, 60});
  // A quaternion holds the sine and cosine of half the angle, so 0.5 here makes turns of 1 radian.
  const float s = std::sin(0.5f), c = std::cos(0.5f);
  track->KeyAt(0)->m_Value = {0, 0, s, c};  // A: a turn of 1 radian about Z
  track->KeyAt(1)->m_Value = {s, 0, 0, c};  // B: about X
  track->KeyAt(2)->m_Value = {0, s, 0, c};  // C closes the track
  mth::Matrix44 a;
  mth::Matrix44::FromQuaternion(a, track->KeyAt(0)->m_Value);
  // Key 1 is the second to last, and 0.49999 of 0.5 is a progress of 0.99998. The result must be
  // A's turn about Z; a blend towards the next key in the array would end at C's turn about Y.
  EventTrackState state = StateAt(&object, 1, 0.49999f, 0.5f);
  track->ApplyKey(player, state, 0.0f);
  ExpectRotationNear(object.GetGlobalMatrix().m_RotationMatrix, a);
  // Half way through span A the slerp towards B.
  mth::Vector4 q;
  mth::Quaternion::Slerp(q, track->KeyAt(0)->m_Value, track->KeyAt(1)->m_Value, 0.5f);
  mth::Matrix44 halfway;
  mth::Matrix44::FromQuaternion(halfway, q);
  EventTrackState mid = StateAt(&object, 0, 0.25f, 0.5f);
  track->ApplyKey(player, mid, 0.0f);
  ExpectRotationNear(object.GetGlobalMatrix().m_RotationMatrix, halfway);
}

TEST(MotionTracks, ValueTracksWriteTheirTarget) {
  EventTrackPlayer player;
  ValueSink sink;
  auto colors = MakeMotion<anim::ValueTrack>(EventTrack::kColorValue, {0, 60, 120});
  colors->m_TargetParam = 3;
  colors->KeyAt(0)->m_Value[0] = 0xFF000000u;
  colors->KeyAt(1)->m_Value[0] = 0x00FF00FFu;
  // Colours switch to an end value well before the end is reached. A true blend at 0.99 would
  // still leave about 255 * 0.01 = 2.55 in the top byte, but key 1's colour is expected exactly,
  // and key 0's at 0.01.
  for (float t : {0.99f, 0.01f}) {
    // Value tracks write to the state's target and need no object, so the object is null here.
    EventTrackState state = StateAt(nullptr, 0, t, 1.0f);
    state.m_pTarget = &sink;
    colors->ApplyKey(player, state, 0.0f);
  }
  ASSERT_EQ(sink.m_Ints.size(), 2u);
  EXPECT_EQ(sink.m_Ints[0], std::make_pair(uint64_t{3}, 0x00FF00FFu)) << "0.99 gives the next colour";
  EXPECT_EQ(sink.m_Ints[1].second, 0xFF000000u);
  // Floats: the cubic through the control points' first components.
  auto floats = MakeMotion<anim::ValueTrack>(EventTrack::kFloatValue, {0, 60, 120});
  const float one = 1.0f, three = 3.0f;
  // Key values are raw 32-bit words. The float's bits are copied in, because an assignment would
  // convert 1.0 to the integer 1.
  std::memcpy(&floats->KeyAt(0)->m_Value[0], &one, 4);
  std::memcpy(&floats->KeyAt(1)->m_Value[0], &three, 4);
  floats->KeyAt(0)->m_ControlPoints[0] = {0, 0, 0};
  floats->KeyAt(0)->m_ControlPoints[1] = {4, 0, 0};
  EventTrackState state = StateAt(nullptr, 0, 0.5f, 1.0f);
  state.m_pTarget = &sink;
  // Not curved yet, so this is the straight blend: half way from 1 to 3 is 2.
  floats->ApplyKey(player, state, 0.0f);
  floats->KeyAt(0)->m_Flags = EventKey::kCurved;
  floats->ApplyKey(player, state, 0.0f);
  ASSERT_EQ(sink.m_Floats.size(), 2u);
  EXPECT_FLOAT_EQ(sink.m_Floats[0].second, 2.0f);
  EXPECT_FLOAT_EQ(sink.m_Floats[1].second, 0.125f + 0 + 3 * 0.25f * 0.5f * 4 + 0.125f * 3);
  // Without a target nothing is written.
  state.m_pTarget = nullptr;
  floats->ApplyKey(player, state, 0.0f);
  EXPECT_EQ(sink.m_Floats.size(), 2u);
}

TEST(MotionTracks, AngleChannelModes) {
  struct Case {
    uint32_t m_Mode;
    float m_Expected;
  };
  // Each channel starts at 0 and is evaluated half way towards 1. Mode 3 follows the cubic, and
  // with its start and both middle values 0 only the end term remains: 0.5 cubed, or 0.125. Mode 1
  // is the straight blend, 0.5. Modes 2 and 7 do not move towards the next value and give 0.
  const Case cases[] = {{3, 0.125f}, {1, 0.5f}, {2, 0.0f}, {7, 0.0f}};
  for (const Case& c : cases) {
    const anim::AngleChannel channel{0.0f, 0.0f, 0.0f, c.m_Mode};
    EXPECT_FLOAT_EQ(channel.Evaluate(1.0f, 0.5f), c.m_Expected) << c.m_Mode;
  }
}

TEST(MotionTracks, EulerKeysTurnThroughTheirChannels) {
  EventTrackPlayer player;
  Gao object;
  auto track = MakeMotion<anim::EulerRotationTrack>(EventTrack::kEulerRotation, {0, 60, 120});
  // Only the third channel of key 1 differs from zero. The angles are blended before they become a
  // rotation, so half way gives 45 degrees about Z.
  track->KeyAt(1)->m_Channels[2].m_Value = 90.0f;
  EventTrackState state = StateAt(&object, 0, 0.5f, 1.0f);
  track->ApplyKey(player, state, 0.0f);
  mth::Vector4 q;
  mth::Quaternion::FromEulerDegrees(q, {0, 0, 45});
  mth::Matrix44 expected;
  mth::Matrix44::FromQuaternion(expected, q);
  ExpectRotationNear(object.GetGlobalMatrix().m_RotationMatrix, expected);
}

// A camera modifier as the object's first of kind 52.
class CameraDouble final : public Modifier {
 public:
  // The kind is what the track looks for when it searches the object's modifiers for a camera.
  CameraDouble() { mu32_Kind = 52; }
  renderer::CameraMatrix* GetCamera() override { return &m_Camera; }
  renderer::CameraMatrix m_Camera;
};

TEST(MotionTracks, CustomTransformKeys) {
  EventTrackPlayer player;
  Gao object;
  auto track = MakeMotion<anim::CustomTrack>(EventTrack::kCustom, {0, 60, 120});
  for (uint16_t i = 0; i < 3; ++i) {
    track->KeyAt(i)->m_SubKind = anim::CustomKey::kTransform;
    // Each key needs a payload of its own, since the test gives the keys different values. The
    // test does not delete the payloads; they stay with the track's keys.
    track->KeyAt(i)->m_pPayload = new anim::KeyTransform();
  }
  anim::KeyTransform* x = track->KeyAt(0)->GetTransform();
  anim::KeyTransform* y = track->KeyAt(1)->GetTransform();
  // Puts all six channels in mode 1, the straight blend, so the angles expected below are simple
  // halves.
  for (anim::AngleChannel* c : {x->m_Channels, y->m_Channels})
    for (int i = 0; i < 3; ++i) c[i] = {0.0f, 1.0f, 1.0f, 1};
  x->m_translation = {0, 0, 0};
  y->m_translation = {4, 0, 0};
  y->m_Channels[2].m_Value = 90.0f;
  EventTrackState state = StateAt(&object, 0, 0.5f, 1.0f);
  track->ApplyKey(player, state, 0.0f);
  EXPECT_NEAR(object.GetGlobalPos().x, 2.0f, 1e-5f);
  mth::Matrix44 expected;
  // FromEuler takes radians, hence the factor; 45 degrees is half of key 1's 90.
  mth::Matrix44::FromEuler(expected, {0, 0, 45 * 0.017453292f});
  ExpectRotationNear(object.GetGlobalMatrix().m_RotationMatrix, expected);

  // Options 0x06 set neither the position nor the rotation; only the
  // object's camera takes the camera value (within its limits), unless
  // option 0x08 keeps it.
  object.SetGlobalMatrix(Transform(), true, true);
  x->m_Options = anim::KeyTransform::kKeepPosition | anim::KeyTransform::kKeepRotation;
  track->ApplyKey(player, state, 0.0f);
  EXPECT_EQ(object.GetGlobalPos(), mth::Vector3(0, 0, 0));
  ExpectRotationNear(object.GetGlobalMatrix().m_RotationMatrix, mth::Matrix44::Identity());
  CameraDouble* camera = new CameraDouble;
  // The key was just applied with no camera on the object and had to pass over the camera value.
  // From here on there is one to write to.
  object.AddModifier(camera);
  x->m_Camera = 1.0f;
  // (1 + 6) / 2 = 3.5 is above the upper limit, so the camera gets 2.8.
  y->m_Camera = 6.0f;  // halfway: 3.5
  track->ApplyKey(player, state, 0.0f);
  EXPECT_FLOAT_EQ(camera->m_Camera.mf_FieldOfView, 2.8f);
  y->m_Camera = -2.0f;  // halfway: -0.5
  // The value now blends to -0.5, but with this option set the camera must still show the 2.8 from
  // before.
  x->m_Options |= anim::KeyTransform::kKeepCamera;
  track->ApplyKey(player, state, 0.0f);
  EXPECT_FLOAT_EQ(camera->m_Camera.mf_FieldOfView, 2.8f) << "kept";
  // Assigned anew without the keep-camera option, so -0.5 now reaches the camera and is raised to
  // the lower limit, 0.05.
  x->m_Options = anim::KeyTransform::kKeepPosition | anim::KeyTransform::kKeepRotation;
  track->ApplyKey(player, state, 0.0f);
  EXPECT_FLOAT_EQ(camera->m_Camera.mf_FieldOfView, 0.05f);
  EXPECT_EQ(object.GetGlobalPos(), mth::Vector3(0, 0, 0));
  // Taken off the object before it is deleted, so the object is not left with a pointer to a dead
  // modifier for the steps below.
  object.RemoveModifier(camera);
  delete camera;

  // Starting from the object: its position when the key is entered is
  // the start, kept in the key.
  x->m_Options = anim::KeyTransform::kFromObject;
  object.SetGlobalPos({2, 0, 0}, true, true);
  EventTrackState fromObject = StateAt(&object, 0, 0.5f, 1.0f);
  track->ApplyKey(player, fromObject, 0.0f);
  EXPECT_NEAR(object.GetGlobalPos().x, 3.0f, 1e-5f);
  EXPECT_EQ(x->m_translation, mth::Vector3(2, 0, 0));
  // Set by hand, as the player does once a key has been applied. Without the flag the start would
  // be captured again from the moved object, and half way from 3 to 4 would give 3.5.
  fromObject.m_StateFlags |= EventTrackState::kKeyApplied;
  track->ApplyKey(player, fromObject, 0.0f);
  EXPECT_NEAR(object.GetGlobalPos().x, 3.0f, 1e-5f) << "the start stays the captured one";
  delete fromObject.m_pData;  // the state is not one of the player's
}

// Global positions of keys carry the origin offset of the world the
// player's owner was loaded into; local ones do not, and a key that starts
// from the object does not move it on entry.
TEST(MotionTracks, GlobalPositionsCarryTheOwnersWorldOrigin) {
  World world;
  world.m_Origin = {10, 0, -4};
  Gao owner, object, father, child;
  owner.mp_World = &world;
  EventTrackPlayer player;
  // No track list is bound; the call only gives the player its owner, through which the world's
  // origin is found.
  player.SetTrackList(&owner, nullptr, 0, nullptr);
  ASSERT_TRUE(child.CreateHierarchyLink(nullptr, &father));

  auto positions = MakeMotion<anim::PositionTrack>(EventTrack::kPosition, {0, 60, 120});
  positions->KeyAt(0)->m_Value = {1, 2, 3};
  // A held key gives its own value whatever the progress, so the expected positions involve
  // nothing but the origin offset.
  positions->KeyAt(0)->m_Flags |= EventKey::kHold;
  auto custom = MakeMotion<anim::CustomTrack>(EventTrack::kCustom, {0, 60, 120});
  for (uint16_t i = 0; i < 3; ++i) {
    custom->KeyAt(i)->m_SubKind = anim::CustomKey::kTransform;
    custom->KeyAt(i)->m_pPayload = new anim::KeyTransform();
  }
  anim::KeyTransform* x = custom->KeyAt(0)->GetTransform();
  x->m_translation = {1, 2, 3};
  custom->KeyAt(0)->m_Flags |= EventKey::kHold;

  struct Case {
    const char* what;
    EventTrack* track;
    Gao* object;
    mth::Vector3 expected;
    bool local;
  };
  // For the object without a father, {1, 2, 3} plus the origin {10, 0, -4} is {11, 2, -1}. Under a
  // father the key is a local position, so it is stored as it stands and read back from the local
  // matrix.
  const Case cases[] = {
      {"position key", positions.get(), &object, {11, 2, -1}, false},
      {"position key under a father", positions.get(), &child, {1, 2, 3}, true},
      {"custom key", custom.get(), &object, {11, 2, -1}, false},
      {"custom key under a father", custom.get(), &child, {1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    c.object->SetGlobalMatrix(Transform(), true, true);
    EventTrackState state = StateAt(c.object, 0, 0.5f, 1.0f);
    c.track->ApplyKey(player, state, 0.0f);
    EXPECT_EQ(c.local ? c.object->GetLocalMatrix()->m_Translation : c.object->GetGlobalPos(), c.expected) << c.what;
  }

  x->m_Options = anim::KeyTransform::kFromObject;
  // The captured start is a global position that already includes the origin. Adding the origin to
  // it once more would move the object to {25, 1, -3}.
  object.SetGlobalPos({15, 1, 1}, true, true);
  EventTrackState fromObject = StateAt(&object, 0, 0.5f, 1.0f);
  custom->ApplyKey(player, fromObject, 0.0f);
  EXPECT_EQ(object.GetGlobalPos(), mth::Vector3(15, 1, 1)) << "a held key from the object stays where it is";
  delete fromObject.m_pData;  // the state is not one of the player's
  child.RemoveHierarchyLink(false, true);
}

// Rows 0 to 2 are the rotation and row 3 the translation, so rows chooses between the rotation
// alone (3) and the whole transform (4).
void ExpectMatrixNear(const mth::Matrix44& a, const mth::Matrix44& b, int rows, const char* what) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-4f) << what << " " << r << c;
}

// An object that stands for a bone moves the bone with it: a position key
// its translation, a rotation key its rotation, an orient-to effect both;
// the bone's other part stays as it was.
TEST(MotionTracks, KeysMoveTheBoneTheirObjectStandsFor) {
  Gao owner, tipObject, rootObject, stranger, target;
  owner.SetGlobalPos({5, 0, 0}, true, true);
  mth::Matrix44 root = mth::Matrix44::Identity(), tip, tipInOwner;
  root.SetRow3(3, {0, 1, 0});
  mth::Matrix44::FromEuler(tip, {0, 0, 1.5707964f});
  tip.SetRow3(3, {0, 0, 2});
  // Bind poses are relative to the father bone, object bind poses to the owner. The root has no
  // father, so its pose serves for both, while the tip's has to be combined with the root's.
  tipInOwner.MultiplyAffine(tip, root);
  auto* definition = new script::SkeletonDef;
  definition->m_Bones.resize(2);
  // Rank -1 means no father: bone 0 is the root and bone 1, the tip, hangs from it.
  definition->m_FatherRanks = {-1, 0};
  definition->m_BindPoses = {root, tip};
  definition->m_ObjectBindPoses = {root, tipInOwner};
  // Maps a channel to a bone's rank: channel 7 plays the tip (1) and channel 8 the root (0).
  // Objects are linked by channel below, so 7 gives the tip although the root comes first in the
  // skeleton.
  definition->m_ChannelMap = {{7, 1}, {8, 0}};
  auto* skeleton = new script::Modifier_SKL;
  skeleton->InitFromSkeleton(definition);
  skeleton->mp_Owner = &owner;
  owner.AddModifier(skeleton);
  auto* table = new script::Modifier_TBL;
  // The table links objects to channels, and the skeleton set here is what turns those channels
  // into bones.
  table->SetBoneSource(skeleton);
  owner.AddModifier(table);
  ASSERT_GE(table->LinkObject(7, &tipObject), 0);
  ASSERT_GE(table->LinkObject(8, &rootObject), 0);
  ASSERT_GE(table->LinkObject(9, &stranger), 0);  // no bone plays channel 9

  EventTrackPlayer player;
  auto positions = MakeMotion<anim::PositionTrack>(EventTrack::kPosition, {0, 60, 120});
  // A global position. The player has no owner here, so no origin is added, and the object and its
  // bone must both end up at {6, 1, 3} even though the skeleton's owner stands at {5, 0, 0}.
  positions->KeyAt(0)->m_Value = {6, 1, 3};
  positions->KeyAt(0)->m_Flags |= EventKey::kHold;
  auto rotations = MakeMotion<anim::RotationTrack>(EventTrack::kRotation, {0, 60, 120});
  mth::Quaternion::FromEulerDegrees(rotations->KeyAt(0)->m_Value, {90, 0, 0});
  rotations->KeyAt(0)->m_Flags |= EventKey::kHold;
  target.SetGlobalPos({5, 10, 7}, true, true);
  auto orient = std::unique_ptr<anim::CameraEffect_OrientTo>(
      static_cast<anim::CameraEffect_OrientTo*>(anim::CameraEffect::Create(anim::CameraEffect::kOrientTo)));
  ASSERT_TRUE(orient);
  orient->t_Params.m_pTarget = &target;
  orient->t_Params.m_Blend = 0;

  enum Moved { kTranslation, kRotation, kBoth, kNothing };
  struct Case {
    const char* what;
    EventTrack* track;
    Gao* object;
    uint32_t rank;
    // Says which part of the bone must follow the object; the other part must keep its bind pose.
    // With kNothing, rank only names the bone that is checked for staying still.
    Moved moved;
  };
  const Case cases[] = {
      {"position key on the tip", positions.get(), &tipObject, 1, kTranslation},
      {"position key on the root", positions.get(), &rootObject, 0, kTranslation},
      {"rotation key on the tip", rotations.get(), &tipObject, 1, kRotation},
      {"orient-to on the tip", nullptr, &tipObject, 1, kBoth},
      {"position key on an object of no bone", positions.get(), &stranger, 1, kNothing},
  };
  for (const Case& c : cases) {
    // Each case moves bones of the same skeleton, so without this reset the comparisons with the
    // bind pose would see the previous case's changes.
    skeleton->InitFromSkeleton(definition);  // back to the bind pose
    c.object->SetGlobalMatrix(Transform(), true, true);
    EventTrackState state = StateAt(c.object, 0, 0.5f, 1.0f);
    // A null track selects the orient-to effect, which is evaluated on the same kind of state but
    // is not a track.
    if (c.track)
      c.track->ApplyKey(player, state, 0.0f);
    else
      orient->Evaluate(nullptr, nullptr, &state, 0.0f, 1.0f);
    mth::Matrix44 bone, object;
    ASSERT_TRUE(skeleton->GetBoneGlobalMatrix(c.rank, &bone));
    c.object->GetGlobalMatrix().GetMatrix(object);
    // What stays is checked on the local matrix, which is what the bind pose describes. What moved
    // is checked on global matrices, where bone and object can be compared directly.
    const mth::Matrix44& local = skeleton->GetLocals()[c.rank];
    const mth::Matrix44& bind = definition->m_BindPoses[c.rank];
    if (c.moved == kNothing) {
      ExpectMatrixNear(local, bind, 4, c.what);
      continue;
    }
    if (c.moved != kRotation) {
      EXPECT_LT((bone.GetTranslation() - object.GetTranslation()).Length(), 1e-4f) << c.what;
    }
    // Holds for the rotation and orient-to cases: the bone's global rotation must equal the
    // object's.
    if (c.moved != kTranslation) ExpectMatrixNear(bone, object, 3, c.what);
    if (c.moved == kTranslation) ExpectMatrixNear(local, bind, 3, c.what);
    if (c.moved == kRotation) {
      // Compared exactly, because a rotation key must leave the bone's translation alone and not
      // work it out again.
      EXPECT_EQ(local.GetTranslation(), bind.GetTranslation()) << c.what;
    }
  }
  owner.DestroyAllModifiers();
}

TEST(MotionTracks, AttachKeysNeedTheirObjectAndBone) {
  EventTrackPlayer player;
  Gao object, anchor;
  anchor.SetGlobalPos({1, 2, 3}, true, true);
  auto track = MakeMotion<anim::TransformTrack>(EventTrack::kTransform, {0, 60});
  track->KeyAt(0)->m_pObject = &anchor;
  track->KeyAt(0)->m_AttachOptions = 0x4;  // translation only
  EventTrackState state = StateAt(&object, 0, 0.0f, 1.0f);
  track->ApplyKey(player, state, 0.0f);
  EXPECT_EQ(object.GetGlobalPos(), mth::Vector3(1, 2, 3));
  // A bone the anchor has no skeleton for leaves the object where it is.
  object.SetGlobalPos({7, 7, 7}, true, true);
  // The anchor itself is still there, but the key must not fall back to it when the bone cannot be
  // found: that would put the object at {1, 2, 3} again.
  track->KeyAt(0)->m_Bone = 4;
  track->ApplyKey(player, state, 0.0f);
  EXPECT_EQ(object.GetGlobalPos(), mth::Vector3(7, 7, 7));
  // The start puts the object back at its initial transform.
  track->Start(state);
  EXPECT_EQ(object.GetGlobalPos(), object.GetInitPos());
}

TEST(MotionTracks, InterpolatedAttachBlendsEachPartBetweenTheKeysThatCarryIt) {
  EventTrackPlayer player;
  Gao object, a, b, c;
  mth::Matrix44 turned;
  mth::Matrix44::FromAxisAngle(turned, {0, 0, 1}, 1.0f);
  a.SetGlobalPos({0, 0, 0}, true, true);
  b.SetGlobalPos({10, 0, 0}, true, true);
  c.SetGlobalPos({0, 0, 0}, true, true);
  // Key 2's anchor carries the only turn, 1 radian about Z. Its position at the origin must not
  // pull the object back, since that key does not attach the translation.
  c.SetGlobalRotation(turned, true, true);
  // Keys at frames 0, 30, 60, closing at 90: the rotation is attached by
  // keys 0 and 2 only, the translation by keys 0 and 1.
  auto track = MakeMotion<anim::TransformTrack>(EventTrack::kTransform, {0, 30, 60, 90});
  Gao* anchors[3] = {&a, &b, &c};
  // Going by the keys named above, 0x4 attaches the translation and 0x8 the rotation: key 0 has
  // both, key 1 only the translation and key 2 only the rotation.
  const uint32_t options[3] = {0x20 | 0x4 | 0x8, 0x20 | 0x4, 0x20 | 0x8};
  // Fills the first three keys only; the fourth, at frame 90, just closes the track and gets no
  // anchor.
  for (uint16_t k = 0; k < 3; ++k) {
    track->KeyAt(k)->m_pObject = anchors[k];
    track->KeyAt(k)->m_AttachOptions = options[k];
  }
  // The state is half way through the 30 frames to key 1, so the translation goes half of 10, to x
  // = 5. The rotation skips key 1 and runs over the 60 frames to key 2, which makes it a quarter
  // of 1 radian, 0.25. If key 1 were not skipped, its unturned anchor would leave no turn at all.
  EventTrackState state = StateAt(&object, 0, 0.25f, 0.5f);  // a quarter of the way to key 2
  track->ApplyKey(player, state, 0.0f);
  mth::Matrix44 expected;
  mth::Matrix44::FromAxisAngle(expected, {0, 0, 1}, 0.25f);
  ExpectRotationNear(object.GetGlobalMatrix().m_RotationMatrix, expected);
  EXPECT_NEAR(object.GetGlobalPos().x, 5.0f, 1e-4f) << "half way to key 1's anchor";
}

}  // namespace
