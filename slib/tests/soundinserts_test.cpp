// The simple sound inserts: reading their payloads by version, copies,
// the random pitch draw, the fades over a hand-made curve, the level
// inserts and the active marker.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "enginefixture.h"
#include "itemfixtures.h"
#include "mixingtestobject.h"
#include "testcurves.h"
#include "kernel/color/colorcurve.h"
#include "slib/activeinserts.h"
#include "slib/mixingsoundobject.h"
#include "slib/soundinserts.h"
#include "slib/soundrandom.h"

namespace {

using InsertTestCurve = slibtest::LinearTestCurve;

// A container stand-in that records what the fade-out asks of its
// children.
using InsertTestObject = slibtest::MixingTestObject;

// The payloads lie back to back in one stream, so a Read that took one word too many or too few
// would shift the fields of the insert after it and fail there.
TEST(SoundInserts, PayloadsByVersionAndCopies) {
  for (bool bigEndian : {false, true}) {
    slibtest::BankWriter w = slibtest::NewBankRecord(bigEndian);
    // In order: a zero curve key and 2.0 for the fade, -700 for the level, -800, flags 1 and a
    // zero curve key for the output level, then 0x30 and 9 for the marker.
    w.U32(0).F32(2.0f).I32(-700).I32(-800).U32(1).U32(0).U32(0x30).U32(9);
    std::vector<uint8_t> bytes = w.Payload();
    MemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader reader(&stream, bigEndian);
    slib::FadeInsertDescriptor fade(3);
    ASSERT_TRUE(fade.Read(reader, 1));  // curve key 0, duration
    EXPECT_EQ(fade.m_Duration, 2.0f);
    slib::LevelInsertDescriptor level;
    ASSERT_TRUE(level.Read(reader, 5));
    EXPECT_EQ(level.m_Level, -700);
    slib::OutputLevelInsertDescriptor output;
    ASSERT_TRUE(output.Read(reader, 1));  // level, flags, curve key
    EXPECT_EQ(output.m_Level, -800);
    EXPECT_EQ(output.m_OutputFlags, 1u);
    slib::ActiveMarkerInsertDescriptor marker;
    ASSERT_TRUE(marker.Read(reader, 0));
    EXPECT_EQ(marker.m_GroupMask, 0x30u);
    EXPECT_EQ(marker.m_Value, 9u);
    // The marker took the last two words, so this read meets the end of the stream and has to
    // report failure instead of leaving a made-up level.
    EXPECT_FALSE(level.Read(reader, 0)) << "nothing left";

    // Version 0 of a fade has no duration; of an output level no flags.
    slibtest::BankWriter old = slibtest::NewBankRecord(bigEndian);
    // The fade's version 0 takes just the zero curve key. Had it also read a duration, it would
    // have eaten the -5 that the output level expects next.
    old.U32(0).I32(-5);
    bytes = old.Payload();
    MemoryStream oldStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    StreamReader oldReader(&oldStream, bigEndian);
    slib::FadeInsertDescriptor fadeOut(4);
    ASSERT_TRUE(fadeOut.Read(oldReader, 0));
    EXPECT_EQ(fadeOut.m_Duration, 0.0f);
    slib::OutputLevelInsertDescriptor oldOutput;
    ASSERT_TRUE(oldOutput.Read(oldReader, 0));
    EXPECT_EQ(oldOutput.m_Level, -5);

    // The clone comes from the library, so the pointer carries the library's own delete function
    // and the copy is freed on leaving the scope, even when an assertion ends the test early.
    std::unique_ptr<slib::SoundInsertDescriptor, void (*)(slib::SoundInsertDescriptor*)> copy(
        slib::CloneInsertDescriptor(output), slib::DeleteInsertDescriptor);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetKind(), 25u);
    EXPECT_EQ(static_cast<slib::OutputLevelInsertDescriptor&>(*copy).m_Level, -800);
    // The level insert holds -700 here, so an unchanged -800 shows that a source of another kind
    // is turned away before a field is copied.
    copy->CopyFrom(level);  // another kind: ignored
    EXPECT_EQ(static_cast<slib::OutputLevelInsertDescriptor&>(*copy).m_Level, -800);
    EXPECT_EQ(copy->GetFootprint(true), sizeof(slib::OutputLevelInsertDescriptor));
  }
  // The factory's rows: every kind from 1 to 29 has a descriptor and a
  // run-time insert.
  for (uint32_t kind = 0; kind < 40; ++kind) {
    // Kind 0 and kinds 30 to 39 give null. That null still reaches DeleteInsertDescriptor at the
    // end of the loop, so the function has to accept it.
    slib::SoundInsertDescriptor* d = slib::CreateInsertDescriptor(kind);
    const bool known = kind >= 1 && kind <= 29;
    EXPECT_EQ(d != nullptr, known) << kind;
    if (d) {
      EXPECT_EQ(d->GetKind(), kind);
      slib::SoundInsert* insert = slib::CreateInsert(d);
      EXPECT_NE(insert, nullptr) << kind;
      slib::DeleteInsert(insert);
    }
    slib::DeleteInsertDescriptor(d);
  }
}

TEST(SoundInserts, RandomPitchNeverRepeatsTheLastDrawClosely) {
  // The random cursor is shared state. It is put back on the last line, and the checks in between
  // are EXPECTs, which do not leave the test, so that line is reached.
  const uint32_t cursor = slib::GetSoundRandomCursor();
  slibtest::ScopedRandomTable random;
  slib::RandomPitchInsertDescriptor d;
  d.m_BaseFactor = 2.0f;
  // Starting from the descriptor's own m_Last holds the first draw to the same minimum distance as
  // the later ones.
  float last = d.m_Last;
  for (int i = 0; i < 2048; ++i) {
    // DrawRandomPitch returns the draw times m_BaseFactor. Dividing by 2.0 gives back the bare
    // draw, which is what m_Min, m_Max and the 0.02 distance apply to.
    const float f = slib::DrawRandomPitch(&d) / 2.0f;
    EXPECT_GE(std::fabs(f - last), 0.02f - 1e-6f) << i;
    EXPECT_GE(f, d.m_Min - 1e-6f);
    EXPECT_LE(f, d.m_Max + 1e-6f);
    last = f;
  }
  // An empty range leaves no second value to move to, so the distance rule has to give way: both
  // draws return 0.5 * 2.0 = 1.0. A draw that retried until it differed would not return.
  d.m_Min = d.m_Max = 0.5f;
  EXPECT_EQ(slib::DrawRandomPitch(&d), 1.0f);
  EXPECT_EQ(slib::DrawRandomPitch(&d), 1.0f);

  // The factor is clamped only after multiplication into the object.
  InsertTestObject object;
  slib::RandomPitchInsertDescriptor big;
  // 30 lies above the limit of 20 on purpose. Unclamped, it gives 0.5 * 30 = 15; clamped before
  // the multiplication, it would give 0.5 * 20 = 10.
  big.m_Min = big.m_Max = 30.0f;
  slib::SoundInsert* insert = slib::CreateInsert(&big);
  insert->HandleEvent(0, &object);
  object.m_PitchFactor = 0.5f;
  insert->HandleEvent(1, &object);
  EXPECT_EQ(object.m_PitchFactor, 15.0f);
  insert->HandleEvent(1, &object);
  // 15 * 30 = 450 is cut to the limit of 20.
  EXPECT_EQ(object.m_PitchFactor, 20.0f);
  slib::DeleteInsert(insert);
  slib::SetSoundRandomCursor(cursor);
}

class FadeInsertTest : public slibtest::EngineTest {
 protected:
  // The fades take their step from the engine's frame time and the marker reports to the engine's
  // list, so an engine must exist first. A failed assertion here keeps the test body from running.
  void SetUp() override {
    EngineTest::SetUp();
    slib::CreateEngine(2);
    ASSERT_TRUE(Engine());
  }
  // Frames of the fade; the object's volume offset is reset before each.
  int32_t Frame(slib::SoundInsert* insert, InsertTestObject& object) {
    object.m_VolumeOffset = 0;
    insert->HandleEvent(1, &object);
    return object.m_VolumeOffset;
  }
};

TEST_F(FadeInsertTest, FadeInStepsByFrameTimeOrByDuration) {
  const float dt = Engine()->GetFrameTime();
  InsertTestCurve rising(true);
  // 0 and 0.01 lie at or below the limit where the duration stops counting, so they step by the
  // plain frame time; 0.5 lies above it and divides the frame time.
  for (float duration : {0.0f, 0.01f, 0.5f}) {
    slib::FadeInsertDescriptor d(3);
    d.m_pCurve = &rising.curve;
    d.m_Duration = duration;
    slib::SoundInsert* insert = slib::CreateInsert(&d);
    InsertTestObject object;
    insert->HandleEvent(0, &object);
    EXPECT_EQ(object.m_VolumeOffset, -10000);
    object.m_State = slib::SoundObject::kPlaying;
    EXPECT_EQ(Frame(insert, object), -10000) << "the first playing frame starts the fade";
    const float step = duration > 0.01f ? dt / duration : dt;
    // With a frame time of 0.02 and a duration of 0.5 the step would be 0.04, and the level (0.04
    // - 1) * 10000 = -9600.
    const int32_t expected = static_cast<int32_t>(std::lround((step - 1.0f) * 10000.0f));
    EXPECT_NEAR(Frame(insert, object), expected, 1) << duration;
    object.m_State = slib::SoundObject::kStopped;
    const int32_t kept = Frame(insert, object);
    EXPECT_NEAR(kept, expected, 1) << "the level is kept while stopped";
    // The curve is a member of the test's own object and the descriptor merely borrows it, so the
    // pointer is cleared before the descriptor goes.
    d.m_pCurve = nullptr;
    slib::DeleteInsert(insert);
  }
}

TEST_F(FadeInsertTest, FadeOutFadesTheChildrenAndReleasesThemAtTheEnd) {
  const float dt = Engine()->GetFrameTime();
  // A falling curve: a fade of 0.005 s takes steps of (1 / 0.005) dt.
  InsertTestCurve falling(false);
  slib::FadeInsertDescriptor d(4);
  d.m_pCurve = &falling.curve;
  d.m_Duration = 0.005f;
  slib::SoundInsert* insert = slib::CreateInsert(&d);
  InsertTestObject object;
  insert->HandleEvent(0, &object);
  EXPECT_EQ(object.m_VolumeOffset, 0);
  object.m_State = slib::SoundObject::kPlaying;
  EXPECT_EQ(Frame(insert, object), 0);
  object.m_VolumeOffset = 0;
  // Event 2 is the stop request. It passes a request on to the children, which the test object
  // records, and leaves the volume to the frames that follow.
  insert->HandleEvent(2, &object);
  EXPECT_EQ(object.m_VolumeOffset, 0) << "no level at the stop request";
  EXPECT_EQ(object.lastChildRequest, 3u);
  object.m_State = slib::SoundObject::kStopping;
  const int32_t step = Frame(insert, object);
  // 1 / 0.005 = 200, so one frame moves the level by 200 * dt * 10000 downwards, and a frame of 5
  // ms or more ends at -10000.
  EXPECT_EQ(step, dt / 0.005f >= 1.0f ? -10000 : static_cast<int32_t>(std::lround(-dt / 0.005f * 10000.0f)));
  EXPECT_EQ(object.releases, 1) << "a 5 ms fade is over in one frame";
  slib::DeleteInsert(insert);

  // A rising curve ends on the first running frame.
  InsertTestCurve rising(true);
  d.m_pCurve = &rising.curve;
  d.m_Duration = 10.0f;
  insert = slib::CreateInsert(&d);
  InsertTestObject second;
  insert->HandleEvent(0, &second);
  // No event 2 is sent to this object, so its first stopping frame merely starts the fade at the
  // low end of the rising curve. The frame after it ends the fade at 0 and releases, although the
  // duration is 10 s.
  second.m_State = slib::SoundObject::kStopping;
  EXPECT_EQ(Frame(insert, second), -10000) << "the fade begins";
  EXPECT_EQ(second.releases, 0);
  EXPECT_EQ(Frame(insert, second), 0);
  EXPECT_EQ(second.releases, 1);
  d.m_pCurve = nullptr;
  slib::DeleteInsert(insert);
}

TEST_F(FadeInsertTest, LevelOutputLevelAndActiveMarker) {
  InsertTestObject object;
  slib::LevelInsertDescriptor level;
  level.m_Level = -300;
  slib::SoundInsert* l = slib::CreateInsert(&level);
  l->HandleEvent(0, &object);
  // Both events are sent, yet the offset ends at -300 and not -600: the level counts once.
  l->HandleEvent(1, &object);
  EXPECT_EQ(object.m_VolumeOffset, -300);
  slib::DeleteInsert(l);

  InsertTestCurve falling(false);
  slib::OutputLevelInsertDescriptor output;
  output.m_Level = -400;
  slib::SoundInsert* o = slib::CreateInsert(&output);
  object.m_VolumeOffset = 0;
  const int32_t before = object.m_Outputs[1].level;
  o->HandleEvent(0, &object);
  EXPECT_EQ(object.m_Outputs[1].level, before - 400);
  output.m_OutputFlags = 1;
  output.m_pCurve = &falling.curve;
  // Event 1 adds the curve's -10000 on top of the -400 from event 0 and does not apply the -400
  // again, which makes -10400 in total.
  o->HandleEvent(1, &object);
  EXPECT_EQ(object.m_Outputs[1].level, before - 400 - 10000) << "the curve's end";
  output.m_pCurve = nullptr;
  o->HandleEvent(1, &object);
  EXPECT_EQ(object.m_Outputs[1].level, before - 10400) << "bit 0 without a curve adds 0";
  slib::DeleteInsert(o);

  slib::ActiveMarkerInsertDescriptor marker;
  marker.m_GroupMask = 0x2;
  marker.m_Value = 7;
  slib::SoundInsert* m = slib::CreateInsert(&marker);
  ASSERT_NE(Engine()->GetActiveInserts(), nullptr);
  // The frame event leaves the marker inactive. Event 4 makes the pair of mask 0x2 and value 7
  // active, and event 5 takes it back.
  m->HandleEvent(1, &object);
  EXPECT_FALSE(Engine()->GetActiveInserts()->IsActive(0x2, 7));
  m->HandleEvent(4, &object);
  EXPECT_TRUE(Engine()->GetActiveInserts()->IsActive(0x2, 7));
  m->HandleEvent(5, &object);
  EXPECT_FALSE(Engine()->GetActiveInserts()->IsActive(0x2, 7));
  slib::DeleteInsert(m);
}

}  // namespace
