// Event tracks: the factory, key search and key storage, and reading track
// records in both byte orders, with damaged records refused.
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>
#include <vector>

#include "animation/eventtrack.h"
#include "kernel/big/fileheader.h"
#include "kernel/color/colorcurve.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace {

using anim::EventKey;
using anim::EventTrack;

struct TrackDeleter {
  void operator()(EventTrack* track) const {
    if (track) track->Release();
  }
};
using TrackPtr = std::unique_ptr<EventTrack, TrackDeleter>;

TrackPtr TrackWithTimes(std::initializer_list<uint16_t> times) {
  TrackPtr track(EventTrack::Create(EventTrack::kMarker, static_cast<uint16_t>(times.size())));
  uint16_t i = 0;
  for (uint16_t t : times) track->GetKey(i++)->m_Time = t;
  return track;
}

TEST(EventTrack, FactoryMakesOneClassPerKind) {
  for (uint32_t kind = 0; kind <= 30; ++kind) {
    TrackPtr track(EventTrack::Create(kind, 3));
    const bool hasClass = kind >= 1 && kind <= 24 && kind != 6 && kind != 15 && kind != 18;
    ASSERT_EQ(track != nullptr, hasClass) << kind;
    if (!track) continue;
    EXPECT_EQ(track->m_Kind, kind);
    EXPECT_EQ(track->m_Flags, EventTrack::kAutoStart);
    EXPECT_EQ(track->m_SpareIndex, 0xFFu);
    EXPECT_EQ(track->m_ObjectIndex, 0xFFFFu);
    EXPECT_EQ(track->m_TargetModifier, 0u);
    EXPECT_EQ(track->GetKeyCount(), 3);
    EXPECT_EQ(track->GetKey(3), nullptr);
    EXPECT_EQ(track->IsMotionTrack(), kind == 2 || kind == 3) << kind;
  }
  TrackPtr a(EventTrack::Create(7, 0)), b(EventTrack::Create(8, 0)), c(EventTrack::Create(9, 0));
  EXPECT_EQ(typeid(*a), typeid(*b));
  EXPECT_EQ(typeid(*a), typeid(*c));
  // Default keys of a kind carry that kind's defaults.
  TrackPtr comments(EventTrack::Create(EventTrack::kComment, 1));
  const auto* comment = static_cast<const anim::CommentKey*>(comments->GetKey(0));
  EXPECT_STREQ(comment->m_Text, "Comment");
  EXPECT_EQ(comment->m_Color, 0x00AAAAFFu);
}

TEST(EventTrack, FindKeyLengthsAndIndexes) {
  TrackPtr track = TrackWithTimes({0, 10, 10, 20});
  struct Case {
    uint16_t time, index, offset;
  };
  const Case cases[] = {{0, 0, 0}, {5, 0, 5}, {10, 1, 0}, {15, 2, 5}, {20, 3, 0}, {25, 0xFFFF, 0xFFFF}};
  for (const Case& c : cases) {
    uint16_t offset = 1234;
    EXPECT_EQ(track->FindKey(c.time, &offset), c.index) << c.time;
    EXPECT_EQ(offset, c.offset) << c.time;
  }
  EXPECT_EQ(track->GetLength(), 20);
  EXPECT_EQ(track->GetKeyLength(0), 10);
  EXPECT_EQ(track->GetKeyLength(1), 0);
  EXPECT_EQ(track->GetKeyLength(3), 0);
  EXPECT_EQ(track->IndexOfKey(track->GetKey(2)), 2);
  EXPECT_EQ(TrackWithTimes({5, 10})->IndexOfKey(track->GetKey(0)), 0xFFFF);

  // A track starting late finds nothing before its first key.
  uint16_t offset = 0;
  EXPECT_EQ(TrackWithTimes({4, 8})->FindKey(2, &offset), 0xFFFF);
  EXPECT_EQ(offset, 0xFFFF);
  // One key: its time is the length, its own length 0.
  TrackPtr one = TrackWithTimes({7});
  EXPECT_EQ(one->GetLength(), 7);
  EXPECT_EQ(one->GetKeyLength(0), 0);
  // Decreasing times wrap as 16-bit differences.
  EXPECT_EQ(TrackWithTimes({10, 4})->GetKeyLength(0), 0xFFFA);
  // Empty.
  TrackPtr empty = TrackWithTimes({});
  EXPECT_EQ(empty->GetLength(), 0);
  EXPECT_EQ(empty->FindKey(0, &offset), 0xFFFF);
  EXPECT_EQ(empty->IndexOfKey(track->GetKey(0)), 0xFFFF);
}

TEST(EventTrack, InsertKeyTakesTheDisplacedTime) {
  TrackPtr track = TrackWithTimes({});
  EXPECT_EQ(track->InsertKey(0), nullptr);
  ASSERT_EQ(track->GetKeyCount(), 2);
  EXPECT_EQ(track->GetKey(0)->m_Time, 0);
  EXPECT_EQ(track->GetKey(1)->m_Time, 0);

  track = TrackWithTimes({0, 10, 30});
  track->GetKey(1)->m_Flags = EventKey::kSkip;
  EventKey* inserted = track->InsertKey(1);
  ASSERT_NE(inserted, nullptr);
  EXPECT_EQ(track->IndexOfKey(inserted), 1);
  EXPECT_EQ(inserted->m_Time, 10);
  EXPECT_EQ(inserted->m_Flags, 0);                        // a default key
  EXPECT_EQ(track->GetKey(2)->m_Flags, EventKey::kSkip);  // the old key moved up
  EventKey* last = track->InsertKey(4);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->m_Time, 30);
  EXPECT_EQ(track->GetKeyCount(), 5);
  EXPECT_EQ(track->InsertKey(6), nullptr);
  EXPECT_EQ(track->GetKeyCount(), 5);
}

TEST(EventTrack, RemovedKeyFreesItsControlPointsOnce) {
  TrackPtr track(EventTrack::Create(EventTrack::kPosition, 3));
  auto* positions = static_cast<anim::PositionTrack*>(track.get());
  KeyPathCurve* paths[3];
  for (uint16_t i = 0; i < 3; ++i) {
    paths[i] = new KeyPathCurve();
    paths[i]->Init(KeyPathCurve::kCubic);
    anim::PositionKey* key = positions->KeyAt(i);
    key->m_Time = static_cast<uint16_t>(10 * i);
    key->m_Flags = EventKey::kCurved;
    key->m_pControlPoints = paths[i];
  }
  // Under the address sanitizer a second free or a lost path fails.
  track->RemoveKey(1);
  ASSERT_EQ(track->GetKeyCount(), 2);
  EXPECT_EQ(track->GetKey(0)->GetControlPoints(), paths[0]);
  EXPECT_EQ(track->GetKey(1)->GetControlPoints(), paths[2]);
  EXPECT_EQ(track->GetKey(1)->m_Time, 20);
  track->RemoveKey(2);  // past the end: nothing
  EXPECT_EQ(track->GetKeyCount(), 2);
}

TEST(EventTrack, CopyPropertiesLeavesKeysAndLeadByte) {
  TrackPtr from(EventTrack::Create(EventTrack::kSound, 2)), to(EventTrack::Create(EventTrack::kSound, 1));
  from->m_Flags = EventTrack::kLoop;
  from->m_SpareIndex = 3;
  from->m_SpareByte = 4;
  from->m_TargetModifier = 5;
  from->m_TargetParam = 6;
  from->m_SpareWord = 7;
  from->m_ObjectIndex = 8;
  from->m_LeadByte = 9;
  to->CopyProperties(*from);
  EXPECT_EQ(to->m_Flags, EventTrack::kLoop);
  EXPECT_EQ(to->m_SpareIndex, 3u);
  EXPECT_EQ(to->m_SpareByte, 4);
  EXPECT_EQ(to->m_TargetModifier, 5u);
  EXPECT_EQ(to->m_TargetParam, 6u);
  EXPECT_EQ(to->m_SpareWord, 7u);
  EXPECT_EQ(to->m_ObjectIndex, 8u);
  EXPECT_EQ(to->m_LeadByte, 0);
  EXPECT_EQ(to->GetKeyCount(), 1);
}

// --- Reading ---------------------------------------------------------------

using Writer = testsupport::ResourceFileWriter;

void TrackFields(Writer& w, uint32_t version, uint16_t flags) {
  const uint8_t lead = 0x5A, spareIndex = 0x21, spareByte = 0x33;
  w.Bytes(&lead, 1).U16(flags);
  if (version == 30) w.Bytes(&spareIndex, 1);
  else w.U32(0x21);
  w.Bytes(&spareByte, 1).U32(0x00020003).U32(17).U32(0xABCD);
}

void Reserved(Writer& w) {
  const uint8_t zeros[32] = {};
  w.Bytes(zeros, 32);
}

void EaseCurve(Writer& w) { w.U32(5).F32(0).F32(0).F32(1).F32(1).U32(0).U32(0).U32(0).U32(0); }

struct ReadResult {
  bool m_Ok;  // read, and every byte used
  TrackPtr m_Track;
};

ReadResult ReadTrack(std::vector<uint8_t> file, uint32_t kind, uint16_t keys, bool swap,
                     uint32_t listFlags = 0) {
  MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  StreamReader reader(&stream, swap);
  big::FileHeader header(false);
  TrackPtr track(EventTrack::Create(kind, keys));
  if (header.Read(reader) == 0) return {false, std::move(track)};
  const bool ok = track->Read(reader, header, listFlags);

  // A record read in full leaves nothing behind.
  return {ok && stream.GetRemaining() == 0, std::move(track)};
}

// A position track of three keys: a curved key with a cubic path and an
// ease curve, a plain key, a last key.
std::vector<uint8_t> PositionTrackFile(bool big) {
  Writer w(0, 34, big);
  TrackFields(w, 34, EventTrack::kLoop);
  w.U16(EventKey::kCurved | EventKey::kEased).U16(12).U32(2).U32(2).Vec3(1, 2, 3).Vec3(4, 5, 6);
  EaseCurve(w);
  w.Vec3(10, 20, 30);
  w.U16(0).U16(8).Vec3(-1, -2, -3);
  w.U16(0).U16(0).Vec3(7, 7, 7);
  Reserved(w);
  return w.Build();
}

TEST(EventTrackReading, BaseRecordAndCurveKeysInBothByteOrders) {
  for (bool big : {false, true}) {
    ReadResult r = ReadTrack(PositionTrackFile(big), EventTrack::kPosition, 3, big);
    ASSERT_TRUE(r.m_Ok) << big;
    auto* track = static_cast<anim::PositionTrack*>(r.m_Track.get());
    EXPECT_EQ(track->m_LeadByte, 0x5A);
    EXPECT_EQ(track->m_Flags, EventTrack::kLoop);
    EXPECT_EQ(track->m_SpareIndex, 0x21u);
    EXPECT_EQ(track->m_SpareByte, 0x33);
    EXPECT_EQ(track->m_TargetModifier, 0x00020003u);
    EXPECT_EQ(track->m_TargetParam, 17u);
    EXPECT_EQ(track->m_SpareWord, 0xABCDu);
    EXPECT_EQ(track->KeyAt(0)->m_Time, 0);
    EXPECT_EQ(track->KeyAt(1)->m_Time, 12);
    EXPECT_EQ(track->KeyAt(2)->m_Time, 20);
    EXPECT_EQ(track->GetLength(), 20);
    const KeyPathCurve* path = track->KeyAt(0)->GetControlPoints();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->controlPointsType, 2u);
    ASSERT_EQ(path->mu32_PointCount, 2u);
    EXPECT_EQ(path->mp_Points[1], mth::Vector3(4, 5, 6));
    EXPECT_NE(track->KeyAt(0)->GetEaseCurve(), nullptr);
    EXPECT_EQ(track->KeyAt(0)->m_Value, mth::Vector3(10, 20, 30));
    EXPECT_EQ(track->KeyAt(1)->GetControlPoints(), nullptr);
    EXPECT_EQ(track->KeyAt(2)->m_Value, mth::Vector3(7, 7, 7));
  }
}

TEST(EventTrackReading, OldCurveKeysAndBareLastKeys) {
  // Version 32: the extended word gives the path type (4: type 3, with
  // 7 points and one time key); a bone-relative key reads the word only;
  // list flag 8 leaves the last key as a bare skipped header.
  Writer w(0, 32, false);
  TrackFields(w, 32, 0);
  w.U16(EventKey::kCurved).U16(5).U32(0x4).U32(7);
  for (int p = 0; p < 7; ++p) w.Vec3(static_cast<float>(p), 0, 0);
  w.F32(0.5f).F32(0).F32(0).F32(0).F32(1);
  w.U16(EventKey::kBoneRelative).U16(5).U32(0).F32(0).F32(0).F32(1).F32(0);
  w.U16(EventKey::kApplyOnce).U16(0);
  Reserved(w);
  ReadResult r = ReadTrack(w.Build(), EventTrack::kRotation, 3, false, 0x8);
  ASSERT_TRUE(r.m_Ok);
  auto* track = static_cast<anim::RotationTrack*>(r.m_Track.get());
  const KeyPathCurve* path = track->KeyAt(0)->GetControlPoints();
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->controlPointsType, 3u);
  EXPECT_EQ(path->mp_TimeKeys[0], 0.5f);
  EXPECT_EQ(track->KeyAt(1)->GetControlPoints(), nullptr);
  EXPECT_EQ(track->KeyAt(1)->m_Value.z, 1.0f);
  EXPECT_EQ(track->KeyAt(2)->m_Flags, EventKey::kSkip);
  EXPECT_EQ(track->KeyAt(2)->m_Time, 10);

  // Version 30: one-byte spare index; a bone-relative key skips four more
  // bytes; version 31 does not.
  for (uint32_t version : {30u, 31u}) {
    Writer old(0, version, false);
    TrackFields(old, version, 0);
    old.U16(EventKey::kBoneRelative).U16(1).U32(0);
    if (version == 30) old.U32(0xDEAD);
    old.Vec3(1, 1, 1);
    Reserved(old);
    ReadResult o = ReadTrack(old.Build(), EventTrack::kPosition, 1, false);
    ASSERT_TRUE(o.m_Ok) << version;
    EXPECT_EQ(o.m_Track->m_SpareIndex, 0x21u);
    EXPECT_EQ(static_cast<anim::PositionTrack*>(o.m_Track.get())->KeyAt(0)->m_Value, mth::Vector3(1, 1, 1));
  }
  // An old curved key without a path type cannot be placed.
  Writer bad(0, 32, false);
  TrackFields(bad, 32, 0);
  bad.U16(EventKey::kCurved).U16(1).U32(0x3).U32(0).Vec3(1, 1, 1);
  Reserved(bad);
  EXPECT_FALSE(ReadTrack(bad.Build(), EventTrack::kPosition, 1, false).m_Ok);
}

TEST(EventTrackReading, EventKindsWithPayloads) {
  for (bool big : {false, true}) {
    // Comment, Euler rotation with the hold flag, actions of several key
    // formats, markers.
    Writer w(0, 36, big);
    TrackFields(w, 36, 0);
    char text[128] = "note";
    w.U16(0).U16(3).Bytes(text, 128).U32(0x11223344).U32(0);
    Reserved(w);
    ReadResult c = ReadTrack(w.Build(), EventTrack::kComment, 1, big);
    ASSERT_TRUE(c.m_Ok);
    const auto* comment = static_cast<const anim::CommentKey*>(c.m_Track->GetKey(0));
    EXPECT_STREQ(comment->m_Text, "note");
    EXPECT_EQ(comment->m_Color, 0x11223344u);

    Writer e(0, 36, big);
    TrackFields(e, 36, 0);
    e.U16(EventKey::kHold).U16(1);
    for (float v : {10.0f, 20.0f, 30.0f}) e.U32(3).F32(v).F32(0.5f).F32(0.25f);
    Reserved(e);
    ReadResult er = ReadTrack(e.Build(), EventTrack::kEulerRotation, 1, big);
    ASSERT_TRUE(er.m_Ok);
    const auto* euler = static_cast<const anim::EulerRotationKey*>(er.m_Track->GetKey(0));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(euler->m_Channels[i].m_Mode, 2u);
    EXPECT_EQ(euler->m_Channels[2].m_Value, 30.0f);
    EXPECT_EQ(euler->m_Channels[1].m_ControlB, 0.25f);

    const uint8_t formatFF = 0xFF, format0 = 0, byte = 0;
    Writer a(0, 36, big);
    TrackFields(a, 36, 0);
    // Key format 4: index, a word, factor (negative: 1.0), frames.
    a.U16(0).U16(2).Bytes(&formatFF, 1).U32(4).U16(6).U32(0).F32(-2.0f).U16(40);
    // Key format 3: an extra byte first, then the legacy data.
    a.U16(0).U16(2).Bytes(&formatFF, 1).U32(3).Bytes(&byte, 1).U16(7).U32(0).F32(0.5f).U16(12);
    a.Bytes(&byte, 1).U32(0).Bytes(&byte, 1).Bytes(&byte, 1);
    for (int i = 0; i < 8; ++i) a.U32(0);
    // No format byte of 0xFF: the oldest form.
    a.U16(0).U16(0).Bytes(&format0, 1).U16(8);
    a.Bytes(&byte, 1).Bytes(&byte, 1).Bytes(&byte, 1).Bytes(&byte, 1);
    for (int i = 0; i < 8; ++i) a.U32(0);
    Reserved(a);
    ReadResult ar = ReadTrack(a.Build(), EventTrack::kAction, 3, big);
    ASSERT_TRUE(ar.m_Ok);
    const auto* action = static_cast<const anim::ActionKey*>(ar.m_Track->GetKey(0));
    EXPECT_EQ(action->m_ActionIndex, 6);
    EXPECT_EQ(action->m_ActionFactor, 1.0f);
    EXPECT_EQ(action->m_ActionFrames, 40);
    action = static_cast<const anim::ActionKey*>(ar.m_Track->GetKey(1));
    EXPECT_EQ(action->m_ActionIndex, 7);
    EXPECT_EQ(action->m_ActionFactor, 0.5f);
    action = static_cast<const anim::ActionKey*>(ar.m_Track->GetKey(2));
    EXPECT_EQ(action->m_ActionIndex, 8);
    EXPECT_EQ(action->m_ActionFrames, 0xFFFF);
    EXPECT_EQ(action->m_Time, 4);
  }
  // Video keys name their video and keep a stored word; the track's screen
  // key, load switch and display slot follow the keys.
  for (bool big : {false, true}) {
    Writer s(0, 36, big);
    TrackFields(s, 36, 0);
    s.U16(0).U16(4).U32(0x7D0).U32(0x51);
    s.U16(0).U16(0).U32(0x7D1).U32(0);
    s.U32(0x5C2).U32(1).U32(1);
    Reserved(s);
    ReadResult vr = ReadTrack(s.Build(), EventTrack::kVideo, 2, big);
    ASSERT_TRUE(vr.m_Ok) << big;
    auto* video = static_cast<anim::VideoTrack*>(vr.m_Track.get());
    EXPECT_EQ(video->KeyAt(0)->m_VideoKey, 0x7D0u);
    EXPECT_EQ(video->KeyAt(0)->m_Stored, 0x51u);
    EXPECT_EQ(video->KeyAt(1)->m_VideoKey, 0x7D1u);
    EXPECT_EQ(video->KeyAt(1)->m_Time, 4);
    EXPECT_EQ(video->m_ScreenObjectKey, 0x5C2u);
    EXPECT_EQ(video->m_LoadVideos, 1u);
    EXPECT_EQ(video->m_DisplaySlot, 1u);
    const std::vector<uint8_t> whole = s.Build();
    for (size_t len = 32; len < whole.size(); ++len)
      EXPECT_FALSE(ReadTrack(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len)),
                             EventTrack::kVideo, 2, big)
                       .m_Ok)
          << len;
  }
}

TEST(EventTrackReading, DamagedRecordsAreRefused) {
  const std::vector<uint8_t> file = PositionTrackFile(false);
  // Every cut ends in a refusal, with nothing read past the data and
  // nothing leaked.
  for (size_t len = 32; len < file.size(); ++len) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len));
    EXPECT_FALSE(ReadTrack(cut, EventTrack::kPosition, 3, false).m_Ok) << len;
  }
  // A point count the data cannot hold is refused before anything is made.
  Writer w(0, 34, false);
  TrackFields(w, 34, 0);
  w.U16(EventKey::kCurved).U16(1).U32(2).U32(0x40000000).Vec3(0, 0, 0);
  Reserved(w);
  EXPECT_FALSE(ReadTrack(w.Build(), EventTrack::kPosition, 1, false).m_Ok);
  // Scrambled bytes: whatever is read stays inside the data.
  std::vector<uint8_t> scrambled = file;
  uint32_t seed = 0x1234567;
  for (int round = 0; round < 300; ++round) {
    scrambled = file;
    for (int n = 0; n < 4; ++n) {
      seed = seed * 1664525u + 1013904223u;
      const size_t at = 32 + (seed >> 8) % (file.size() - 32);
      scrambled[at] = static_cast<uint8_t>(seed >> 24);
    }
    ReadTrack(scrambled, EventTrack::kPosition, 3, false);
  }
}

}  // namespace
