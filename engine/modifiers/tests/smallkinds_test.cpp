/*
 * Tests the camera, look-at and other small modifier kinds, from their stored bytes to their
 * effect on an object. A camera's field of view arrives by payload, by SetFloat or from a blended
 * track key, and on each path it must end between 0.05 and 2.8. Files of four kinds are loaded by
 * key and refused at every shorter length. The look-at tests move an owner or its target, call
 * Apply and read the owner's rotation back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "animation/eventkeys.h"
#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "modifiers/modifier_gfx.h"
#include "modifiers/modifier_small.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/effectkindwriters.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "world/gao.h"

namespace {

using modtest::FloatBits;

TEST(SmallKinds, CameraFieldOfViewIsClampedAndTheRecordFilled) {
  struct Case {
    float stored, loaded;
  };
  // 3.5 comes down to 2.8 and 0.01 goes up to 0.05, while 1.0 and the two limits themselves pass
  // unchanged.
  const Case cases[] = {{3.5f, 2.8f}, {0.01f, 0.05f}, {1.0f, 1.0f}, {2.8f, 2.8f}, {0.05f, 0.05f}};
  for (const Case& c : cases)
    for (bool big : {false, true}) {
      Modifier_CAM cam;
      // Four words of 4 bytes make the 16 consumed: flags, field of view, orthographic half height
      // and a last word. Floats go in as bit patterns, so one word writer covers both byte orders.
      // Only the field of view is limited; 4.5 comes back exactly.
      const auto bytes = modtest::WriteWordsPayload({0x1u, FloatBits(c.stored), FloatBits(4.5f), 0xC0FFEEu}, big);
      uint64_t consumed = 0;
      ASSERT_TRUE(modtest::ReadPayload(cam, bytes, 0, big, &consumed));
      EXPECT_EQ(consumed, 16u);
      EXPECT_FLOAT_EQ(cam.GetCamera()->mf_FieldOfView, c.loaded) << c.stored;
      EXPECT_EQ(cam.GetCamera()->mu32_Flags, 1u);
      EXPECT_EQ(cam.GetCamera()->mf_OrthoHalfHeight, 4.5f);
      EXPECT_EQ(cam.mu32_WordC, 0xC0FFEEu);
    }
}

TEST(SmallKinds, CameraParametersAnswerOnlyTheFieldOfView) {
  Modifier_CAM cam;
  cam.GetCamera()->mf_FieldOfView = 1.25f;
  EXPECT_EQ(cam.GetFloat(1), 1.25f);
  // The low 16 bits name the parameter and the bits above them are ignored: (7 << 16) | 1 is
  // 0x70001 and answers as 1 does.
  EXPECT_EQ(cam.GetFloat((uint64_t{7} << 16) | 1), 1.25f);  // any index
  EXPECT_EQ(cam.GetFloat(2), 0.0f);
  cam.SetFloat(1, 9.0f);
  EXPECT_FLOAT_EQ(cam.GetFloat(1), 2.8f);
  cam.SetFloat(1, 0.0f);
  EXPECT_FLOAT_EQ(cam.GetFloat(1), 0.05f);
  // Another parameter reads as 0 and its write is dropped, so the 0.05 set just before must still
  // be there.
  cam.SetFloat(3, 1.0f);
  EXPECT_FLOAT_EQ(cam.GetFloat(1), 0.05f);

  // The camera follows its object: x stays, the object's y is where it
  // looks, its z the camera's negated y.
  Gao* owner = modtest::NewInWindow<Gao>();
  owner->SetPos({1.0f, 2.0f, 3.0f});
  cam.mp_Owner = owner;
  renderer::CameraMatrix* placed = cam.RefreshCamera();
  ASSERT_EQ(placed, cam.GetCamera());
  EXPECT_EQ(placed->m_Matrix.GetRow3(3), mth::Vector3(1.0f, 2.0f, 3.0f));
  EXPECT_EQ(placed->m_Matrix.GetRow3(2), mth::Vector3(0.0f, 1.0f, 0.0f));
  EXPECT_EQ(placed->m_Matrix.GetRow3(1), mth::Vector3(0.0f, 0.0f, -1.0f));
  // The view matrix undoes the placement: with the x axis unchanged, a camera at x = 1 gives a
  // translation of -1.
  EXPECT_EQ(placed->m_View.GetRow3(3).x, -1.0f);
  // The link was set by hand and the camera outlives the owner, so it is cleared before the owner
  // is deleted.
  cam.mp_Owner = nullptr;
  modtest::DeleteInWindow(owner);
}

// A custom transform key between two keys writes the blended camera value
// into the object's first camera modifier, within the camera's limits; the
// second camera, and the object when options 0x06 keep its place, stay. A
// key that starts from the object starts from the camera's view as well.
TEST(SmallKinds, CustomKeysSetTheFirstCamerasFieldOfView) {
  // The track is given back through Release, which unique_ptr's default delete would bypass.
  struct TrackDeleter {
    void operator()(anim::EventTrack* t) const { t->Release(); }
  };
  std::unique_ptr<anim::CustomTrack, TrackDeleter> track(
      static_cast<anim::CustomTrack*>(anim::EventTrack::Create(anim::EventTrack::kCustom, 3)));
  const uint16_t frames[] = {0, 60, 120};
  for (uint16_t i = 0; i < 3; ++i) {
    anim::CustomKey* key = track->KeyAt(i);
    key->m_Time = frames[i];
    key->m_SubKind = anim::CustomKey::kTransform;
    key->m_pPayload = new anim::KeyTransform();
    for (anim::AngleChannel& c : key->GetTransform()->m_Channels) c = {0.0f, 1.0f, 1.0f, 1};
  }
  anim::KeyTransform* x = track->KeyAt(0)->GetTransform();
  anim::KeyTransform* y = track->KeyAt(1)->GetTransform();
  // Halfway from the first key's x of 0 to this 4 is 2; halfway from the object's own 7 it is 5.5.
  // A key that keeps the place leaves 7.
  y->m_translation = {4.0f, 0.0f, 0.0f};

  constexpr uint8_t kKeepPlace = anim::KeyTransform::kKeepPosition | anim::KeyTransform::kKeepRotation;
  constexpr uint8_t kFromObjectOnly = anim::KeyTransform::kFromObject;
  // Differs from every value a key writes in the cases, so a write to the wrong camera, or one
  // that should not happen, is seen.
  constexpr float kUntouched = 1.25f;
  struct Case {
    const char* what;
    uint8_t options;
    bool hold;
    float start, end, expected;
    float movedTo;  // the object's x after the key
  };
  // Values are blended halfway and then limited: 1 and 6 give 3.5, stored as 2.8; 1 and -2 give
  // -0.5, stored as 0.05. A held key ignores the end value. A key from the object ignores its own
  // start value and uses 1.25, so blending towards 2 gives 1.625.
  const Case cases[] = {
      {"halfway", kKeepPlace, false, 1.0f, 2.0f, 1.5f, 7.0f},
      {"3.5 stores 2.8", kKeepPlace, false, 1.0f, 6.0f, 2.8f, 7.0f},
      {"-0.5 stores 0.05", kKeepPlace, false, 1.0f, -2.0f, 0.05f, 7.0f},
      {"the upper limit itself", kKeepPlace, false, 2.8f, 2.8f, 2.8f, 7.0f},
      {"the lower limit itself", kKeepPlace, false, 0.05f, 0.05f, 0.05f, 7.0f},
      {"a held key keeps its own value", kKeepPlace, true, 0.7f, 2.0f, 0.7f, 7.0f},
      {"moving and the camera together", 0, false, 1.0f, 2.0f, 1.5f, 2.0f},
      {"option 0x08 keeps the camera", kKeepPlace | anim::KeyTransform::kKeepCamera, false, 1.0f, 2.0f, kUntouched,
       7.0f},
      {"from the object: held at the camera's own view", kKeepPlace | anim::KeyTransform::kFromObject, true, 1.0f,
       2.0f, kUntouched, 7.0f},
      {"from the object: the camera's own view towards the next", kFromObjectOnly, false, 1.0f, 2.0f,
       (kUntouched + 2.0f) / 2, 5.5f},
  };

  Gao* object = modtest::NewInWindow<Gao>();
  Modifier_CAM first, second;
  // The order of adding decides which camera counts as the first.
  object->AddModifier(&first);
  object->AddModifier(&second);
  anim::EventTrackPlayer player;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may have moved the object, so it is put back. The matrix goes first, as it
    // carries a position too and would overwrite the 7.
    object->SetGlobalMatrix(Transform(), true, true);
    object->SetGlobalPos({7.0f, 0.0f, 0.0f}, true, true);
    first.SetFloat(Modifier_CAM::kParamFieldOfView, kUntouched);
    second.SetFloat(Modifier_CAM::kParamFieldOfView, kUntouched);
    x->m_Options = c.options;
    x->m_translation = {0.0f, 0.0f, 0.0f};
    x->m_Camera = c.start;
    y->m_Camera = c.end;
    track->KeyAt(0)->m_Flags = c.hold ? anim::EventKey::kHold : 0;

    anim::EventTrackState state;
    state.m_pObject = object;
    state.m_KeyIndex = 0;
    state.m_TimeInKey = 0.5f;
    state.m_KeyLength = 1.0f;
    track->ApplyKey(player, state, 0.0f);
    delete state.m_pData;  // the state is not one of the player's

    EXPECT_FLOAT_EQ(first.GetFloat(Modifier_CAM::kParamFieldOfView), c.expected);
    EXPECT_EQ(second.GetFloat(Modifier_CAM::kParamFieldOfView), kUntouched);
    EXPECT_NEAR(object->GetGlobalPos().x, c.movedTo, 1e-5f);
  }
  // Both cameras are local variables, so they must leave the object before it is deleted.
  object->RemoveModifier(&second);
  object->RemoveModifier(&first);
  modtest::DeleteInWindow(object);
}

TEST(SmallKinds, StoredFilesLoadWholeAndRefuseEveryCut) {
  struct File {
    const char* type;
    uint16_t kind;
    std::vector<uint8_t> payload;
  };
  // SLP has an empty payload, so all its cuts fall within what WriteKindFile puts around the
  // payload.
  const File files[] = {
      {"GG", Modifier_GG::kKind, modtest::WriteWordsPayload({7})},
      {"CAM", Modifier_CAM::kKind, modtest::WriteWordsPayload({1, FloatBits(0.5f), 0, 0})},
      {"SLP", Modifier_SLP::kKind, {}},
      {"LOO", Modifier_LOO::kKind, modtest::WriteLooPayload(2, 1, 4, 9, 0x200010)},
  };
  modtest::KindLoading loading;
  // Raised before each file and each cut, so no load can be answered by bytes stored earlier under
  // the same key.
  uint32_t key = 0x5000;
  for (const File& f : files) {
    SCOPED_TRACE(f.type);
    const auto whole = modtest::WriteKindFile(f.type, f.kind, 1, f.payload);
    loading.files.Add(++key, whole);
    Modifier* made = loading.Load(f.kind, key);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetKindWord(), f.kind);
    // As gives null for another kind, so one loop body serves all four files and only the matching
    // checks run.
    if (auto* gg = Modifier::As<Modifier_GG>(made)) {
      EXPECT_EQ(gg->mi32_Gizmo, 7);
    }
    if (auto* cam = Modifier::As<Modifier_CAM>(made)) {
      EXPECT_EQ(cam->GetCamera()->mf_FieldOfView, 0.5f);
    }
    if (auto* loo = Modifier::As<Modifier_LOO>(made)) {
      EXPECT_EQ(loo->mu8_LookAtMode, 2);
      EXPECT_EQ(loo->mu8_UpMode, 1);
      EXPECT_EQ(loo->mu8_Axis, 4);
      EXPECT_EQ(loo->mu8_SpareByte, 9);
      EXPECT_EQ(loo->m_TargetKey, 0x200010u);
    }
    made->Unregister(true);
    // Starts with an empty file and stops one byte short of the whole, which has already been
    // shown to load.
    for (size_t n = 0; n < whole.size(); ++n) {
      loading.files.Add(++key, modtest::Prefix(whole, n));
      EXPECT_EQ(loading.Load(f.kind, key), nullptr) << n;
    }
  }
  // A new gizmo before any file: -1.
  EXPECT_EQ(Modifier_GG().mi32_Gizmo, -1);
}

// Puts the target four units from the owner along z and links both to the modifier directly, so no
// key has to be resolved. gtest builds a new fixture for each test, so a turned owner or a changed
// mode does not carry over.
class LookAt : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = modtest::NewInWindow<Gao>();
    target = modtest::NewInWindow<Gao>();
    owner->SetPos({1.0f, 1.0f, 1.0f});
    target->SetPos({1.0f, 1.0f, 5.0f});
    loo.mp_Owner = owner;
    loo.mp_Target = target;
  }
  void TearDown() override {
    modtest::DeleteInWindow(owner);
    modtest::DeleteInWindow(target);
  }
  // Compares by component with a tolerance, because normalised axes carry rounding errors. A
  // failure is reported here and not at the caller, whose SCOPED_TRACE, where it has one, names
  // the case.
  static void ExpectNear(const mth::Vector3& a, const mth::Vector3& b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
  }
  Modifier_LOO loo;
  Gao* owner = nullptr;
  Gao* target = nullptr;
};

TEST_F(LookAt, TheChosenAxisTurnsToOrAwayFromTheTarget) {
  const float h = 1.0f / std::sqrt(2.0f);
  // From the owner at (1, 1, 1) to the target at (1, 4, 4) is (0, 3, 3), which is (0, h, h) at
  // unit length.
  const mth::Vector3 aim(0.0f, h, h);
  for (uint8_t axis = 0; axis < 6; ++axis) {
    SCOPED_TRACE(int(axis));
    // The previous axis left the owner turned, so each one starts again from the identity.
    owner->SetGlobalRotation(mth::Matrix44::Identity(), true, true);
    // Along no axis of the owner, so every choice has its second axis.
    target->SetPos({1.0f, 4.0f, 4.0f});
    loo.mu8_Axis = axis;
    loo.Apply(1.0f / 60.0f);
    const mth::Matrix44& r = owner->GetRotation();
    // Values 0 to 2 aim that row at the target and 3 to 5 aim the same rows away: axis 4 checks
    // row 1 against -aim. A single Apply completes the turn.
    ExpectNear(r.GetRow3(axis % 3), axis < 3 ? aim : -aim);
    // Still a rotation: unit rows, right-handed.
    ExpectNear(r.GetRow3(0).Cross(r.GetRow3(1)), r.GetRow3(2));
    EXPECT_NEAR(r.GetRow3((axis + 1) % 3).Length(), 1.0f, 1e-5f);
  }
  EXPECT_EQ(owner->GetGlobalPos(), mth::Vector3(1.0f, 1.0f, 1.0f));
}

TEST_F(LookAt, InertCases) {
  owner->SetGlobalRotation(mth::Matrix44::Identity(), true, true);
  struct Case {
    uint8_t mode;
    bool onOwner, noTarget;
  };
  // Modes 2 and 255 do nothing even with a usable target. The other two cases use working modes:
  // with the target on the owner there is no direction to turn to, and the last has no target.
  const Case cases[] = {{2, false, false}, {255, false, false}, {1, true, false}, {0, false, true}};
  for (const Case& c : cases) {
    loo.mu8_LookAtMode = c.mode;
    loo.mu8_Axis = 1;
    // The usual place is offset from the owner by (2, -1, 0), which would turn row 1 if Apply
    // acted, so an unchanged row means something.
    target->SetPos(c.onOwner ? mth::Vector3(1.0f, 1.0f, 1.0f) : mth::Vector3(3.0f, 0.0f, 1.0f));
    loo.mp_Target = c.noTarget ? nullptr : target;
    loo.Apply(1.0f / 60.0f);
    ExpectNear(owner->GetRotation().GetRow3(1), mth::Vector3(0, 1, 0));
  }
  // Mode 0 works as 1 does.
  loo.mu8_LookAtMode = 0;
  // The last case removed the target but left it at (3, 0, 1). The offset (2, -1, 0) has length
  // sqrt(5), which gives row 1 as (2s, -s, 0).
  loo.mp_Target = target;
  loo.Apply(1.0f / 60.0f);
  const float s = 1.0f / std::sqrt(5.0f);
  ExpectNear(owner->GetRotation().GetRow3(1), mth::Vector3(2.0f * s, -1.0f * s, 0.0f));
}

}  // namespace
