// Object references and the rotation scale event tracks give objects.
#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/resource/resourcetestutil.h"
#include "world/eventtrackcontrol.h"
#include "world/gao.h"
#include "world/objref.h"
#include "worldtestsupport.h"

namespace {

// A preloader whose registry answers one object by key.
class OneObjectPreloader : public restest::FakePreloader {
 public:
  // A key other than m_Key is answered as not loaded.
  void* GetObject(big::Key key) override { return key == m_Key ? m_pObject : nullptr; }
  big::Key m_Key = 0;
  void* m_pObject = nullptr;
};

TEST(ObjRef, ResolvesItsKeyOnceAndOnlyFromTheKeyState) {
  OneObjectPreloader preloader;
  Gao loaded, given, other;
  loaded.m_Key = 0x01000010;
  preloader.m_Key = loaded.m_Key;
  preloader.m_pObject = &loaded;

  ObjRef ref;
  ref.Init();
  EXPECT_EQ(ref.m_Key, big::InvalidKey);
  // Stores the key alone. Get gives null until Resolve has run, although the object can already be
  // found.
  ref.SetKey(&loaded);
  EXPECT_EQ(ref.Get(), nullptr);
  ref.Resolve();
  EXPECT_EQ(ref.m_State, ObjRef::kResolved);
  EXPECT_EQ(ref.Get(), &loaded);

  // Given a pointer, or already resolved: Resolve changes nothing.
  preloader.m_pObject = &other;
  ObjRef pointer;
  pointer.SetPointer(&given);
  ObjRef copies[2];
  copies[0].Copy(pointer);
  copies[1].Copy(ref);
  // The preloader now answers the same key with another object, so a repeated lookup would show as
  // a changed mp_Resolved.
  for (ObjRef& r : copies) {
    const ObjRef before = r;
    r.Resolve();
    EXPECT_EQ(r.m_State, before.m_State);
    EXPECT_EQ(r.mp_Pointer, before.mp_Pointer);
    EXPECT_EQ(r.mp_Resolved, before.mp_Resolved);
    EXPECT_EQ(r.m_Key, before.m_Key);
  }
  EXPECT_EQ(copies[0].Get(), &given);
  EXPECT_EQ(copies[0].m_Key, big::InvalidKey);
  EXPECT_EQ(copies[1].Get(), &loaded);

  // Key 0 resolves to nothing.
  ObjRef none;
  // A null result still counts as resolved, so the state alone does not tell whether there is an
  // object.
  none.m_Key = 0;
  none.Resolve();
  EXPECT_EQ(none.m_State, ObjRef::kResolved);
  EXPECT_EQ(none.Get(), nullptr);
}

TEST(EventTrackControl, RotationsTurnByTheKeyProgressWhileTracksRun) {
  RecordingHost host;
  ScopedHost scoped(&host);
  for (bool running : {false, true}) {
    Gao object;
    world::EventTrackControl::SetKeyProgress(0.25f);
    // Returns the former setting, which is put back right after the rotation so that the flag
    // covers that one call.
    const bool previous = world::EventTrackControl::SetTracksRunning(running);
    object.Rotate({0, 0, 1}, 2.0f);
    world::EventTrackControl::SetTracksRunning(previous);
    // With tracks running the turn is scaled by the progress: 2.0 x 0.25 = 0.5 radians. About the
    // z axis, m[0][0] is the cosine of the angle.
    const float angle = running ? 0.5f : 2.0f;
    EXPECT_NEAR(object.GetRotation().m[0][0], std::cos(angle), 1e-5f) << running;
  }
  // The key progress is static and would otherwise stay at 0.25 for later tests.
  world::EventTrackControl::Reset();
}

}  // namespace
