// Event-track list files: the header, entries and trailing data by
// version, the payloads of every kind of key, refusals that keep what was
// loaded, and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "animation/cameraeffect.h"
#include "animation/eventtrack.h"
#include "animation/eventtracklist.h"
#include "kernel/big/fileheader.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "script/serializeddata.h"
#include "testsupport/anim/eventlistwriter.h"
#include "testsupport/resource/resourcetestutil.h"

namespace {

using anim::EventKey;
using anim::EventTrack;
using anim::EventTrackList;
using animtest::EventListWriter;

struct ListRead {
  bool m_Ok;
  uint32_t m_Left;  // bytes not read
};

ListRead ReadListInto(EventTrackList& list, std::vector<uint8_t> file, bool swap) {
  MemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  StreamReader reader(&stream, swap);
  big::FileHeader header(false);
  if (header.Read(reader) == 0) return {false, 0};
  const bool ok = EventTrackList::Read(&list, reader, header);
  return {ok, stream.GetRemaining()};
}

// One track of kind with one key whose payload the caller writes, then the
// reserved run and the tail.
template <class WritePayload>
std::vector<uint8_t> OneKeyList(uint32_t version, bool big, uint8_t kind, uint16_t keyFlags,
                                WritePayload payload) {
  EventListWriter w(version, big);
  w.Header(1, 0, 1.0f / 60).Entry(0xFFFF, 1, kind).Key(keyFlags, 0);
  payload(w.W());
  return w.Reserved().Tail(0).Build();
}

template <class Key>
const Key* ListKeyOf(const EventTrackList& list, uint16_t track = 0, uint16_t key = 0) {
  return static_cast<const Key*>(static_cast<const EventTrack*>(list.m_Tracks.at(track))->GetKey(key));
}

TEST(EventTrackListFile, HeaderEntriesAndTailByVersionInBothByteOrders) {
  for (bool big : {false, true}) {
    for (uint32_t version : {29u, 30u, 31u, 36u}) {
      // A marker track (its kind sets list flag 8) on object 5 with keys
      // at frames 0, 30, 90, and an empty comment track; list flags 3 ask
      // for a signal block and are cleared.
      EventListWriter w(version, big);
      w.Header(2, 0x3, 0.02f);
      w.Entry(5, 3, EventTrack::kMarker, EventTrack::kLoop, 0x21).Key(0, 30).Key(0, 60).Key(0, 7).Reserved();
      w.Entry(0xFFFF, 0, EventTrack::kComment).Reserved();
      std::vector<uint8_t> file = w.EmptySignals().Tail(0x3).Build();
      EventTrackList list;
      const ListRead r = ReadListInto(list, file, big);
      ASSERT_TRUE(r.m_Ok) << version << big;
      EXPECT_EQ(r.m_Left, 0u) << version;
      EXPECT_EQ(list.m_Version, version);
      EXPECT_EQ(list.m_Flags, EventTrackList::kHasMarkers) << "prepared and signal bits cleared";
      EXPECT_FLOAT_EQ(list.m_FrameDuration, 0.02f);
      EXPECT_FLOAT_EQ(list.m_Duration, 90 * 0.02f) << "the longest track; an empty one adds 0";
      ASSERT_EQ(list.m_Tracks.size(), 2u);
      const EventTrack* markers = list.m_Tracks[0];
      EXPECT_EQ(markers->m_ObjectIndex, 5u);
      EXPECT_EQ(markers->m_SpareIndex, 0x21u) << "one byte at version 30, four otherwise";
      EXPECT_EQ(markers->m_Flags, EventTrack::kLoop);
      EXPECT_EQ(markers->GetKey(2)->m_Time, 90) << "the last delta adds nothing";
      EXPECT_EQ(list.m_Tracks[1]->GetLength(), 0);
    }
  }
}

TEST(EventTrackListFile, TrailingWordTableOnlyForFlag0x20Alone) {
  // Flags 0x28, 0x30 and 0x38 have no table: reading one would fail on
  // the missing bytes; 0x20 has one: not reading it would leave bytes.
  for (uint32_t flags : {0x20u, 0x28u, 0x30u, 0x38u}) {
    EventListWriter w(36, false);
    std::vector<uint8_t> file = w.Header(0, flags, 1.0f / 60).Tail(flags, 3).Build();
    EventTrackList list;
    const ListRead r = ReadListInto(list, file, false);
    EXPECT_TRUE(r.m_Ok) << flags;
    EXPECT_EQ(r.m_Left, 0u) << flags;
    EXPECT_EQ(list.m_Duration, 0.0f);
  }
}

TEST(EventTrackListFile, EventKeyPayloads) {
  for (bool big : {false, true}) {
    EventTrackList list;
    // Sound: load hint 0 becomes 10.
    ASSERT_TRUE(ReadListInto(list, OneKeyList(36, big, EventTrack::kSound, 0, [](auto& w) { w.U32(0x1234).U32(0); }), big).m_Ok);
    EXPECT_EQ(ListKeyOf<anim::SoundKey>(list)->m_SoundKey, 0x1234u);
    EXPECT_EQ(ListKeyOf<anim::SoundKey>(list)->m_LoadHint, 10u);
    // Script: n words stored as {n, n - 1 words}.
    ASSERT_TRUE(ReadListInto(list, OneKeyList(36, big, EventTrack::kScript, 0, [](auto& w) { w.U32(3).U32(7).U32(8); }), big).m_Ok);
    const uint32_t* words = ListKeyOf<anim::ScriptKey>(list)->m_pNodeWords;
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words[0], 3u);
    EXPECT_EQ(words[2], 8u);
    // Text: a speaker above 0xFFFF becomes 0xFFFF.
    EventListWriter text(36, big);
    text.Header(1, 0, 1.0f / 60).Entry(0xFFFF, 1, EventTrack::kText).Key(0, 0);
    text.W().U32(0x99).U32(0x12345).U32(0).U32(0x5);  // key; variant 0, options
    text.W().U32(1).U32(2).U32(4).U32(0xDEADBEEF);    // the script data chunk
    ASSERT_TRUE(ReadListInto(list, text.Reserved().Tail(0).Build(), big).m_Ok);
    EXPECT_EQ(ListKeyOf<anim::TextKey>(list)->m_Speaker, 0xFFFFu);
    EXPECT_EQ(static_cast<const anim::TextTrack*>(list.m_Tracks[0])->m_TextOptions, 0x4u);
    ASSERT_NE(static_cast<const anim::TextTrack*>(list.m_Tracks[0])->m_pScriptData->GetBlob(), nullptr);
    // Variant 1: an instance flag, the embedded script instance record
    // when it is set (read past and dropped), a resource key.
    for (uint32_t instance : {0u, 1u, 2u}) {
      EventListWriter v1(36, big);
      v1.Header(1, 0, 1.0f / 60).Entry(0xFFFF, 1, EventTrack::kText).Key(0, 0);
      v1.W().U32(0x99).U32(4).U32(1).U32(0x6).U32(instance == 0 ? 0 : 1);
      if (instance != 0) {
        const char name[64] = "OnLine";
        v1.W().U32(0x5100).Bytes(name, sizeof name).U32(0x200010).U32(0);
        // The stock: 15 words, then 15 more; instance 2 ends inside it.
        for (int i = 0; i < (instance == 1 ? 30 : 12); ++i) v1.W().U32(static_cast<uint32_t>(i));
      }
      const bool whole = instance != 2;
      if (whole) v1.W().U32(0x7000).U32(1).U32(2).U32(4).U32(0xDEADBEEF);
      const auto result = ReadListInto(list, (whole ? v1.Reserved() : v1).Tail(0).Build(), big);
      EXPECT_EQ(result.m_Ok, whole) << instance;
      if (!whole) continue;
      const auto* track = static_cast<const anim::TextTrack*>(list.m_Tracks[0]);
      EXPECT_EQ(track->m_TextOptions, 0x6u) << instance;
      ASSERT_NE(track->m_pScriptData->GetBlob(), nullptr) << instance;
      EXPECT_EQ(track->m_pScriptData->GetBlob()->size(), 4u) << instance;
    }
    // Trigger: a word, then the call's script data.
    ASSERT_TRUE(ReadListInto(list, OneKeyList(36, big, EventTrack::kTrigger, 0, [](auto& w) { w.U32(0).U32(1).U32(2).U32(4).U32(9); }), big).m_Ok);
    ASSERT_NE(ListKeyOf<anim::TriggerKey>(list)->m_pCall, nullptr);
    EXPECT_EQ(ListKeyOf<anim::TriggerKey>(list)->m_pCall->GetBlob()->size(), 4u);

    // Animation keys: blend frames from version 32 (two bytes more).
    for (uint32_t version : {31u, 32u}) {
      auto anim = [version](auto& w) {
        const uint8_t b = 0;
        w.U16(0x11).Bytes(&b, 1);
        if (version >= 32) w.U16(6);
        w.U32(0x77).U16(40).U16(2).F32(0.5f);
      };
      ASSERT_TRUE(ReadListInto(list, OneKeyList(version, big, EventTrack::kAnimation, 0, anim), big).m_Ok) << version;
      const auto* key = ListKeyOf<anim::AnimationKey>(list);
      EXPECT_EQ(key->m_BlendFrames, version >= 32 ? 6 : 0);
      EXPECT_EQ(key->m_AnimFrames, 40);
      EXPECT_EQ(key->m_AnimSpeed, 0.5f);
      EXPECT_EQ(key->m_pAnimation, nullptr) << "asked for once the list is loaded";
    }
    // Nested lists: start frame and speed from version 35.
    for (uint32_t version : {34u, 35u}) {
      auto nested = [version](auto& w) {
        w.U32(0x55);
        if (version >= 35) w.U32(12).F32(2.0f);
      };
      ASSERT_TRUE(ReadListInto(list, OneKeyList(version, big, EventTrack::kTrackList, 0, nested), big).m_Ok);
      EXPECT_EQ(ListKeyOf<anim::TrackListKey>(list)->m_StartFrame, version >= 35 ? 12u : 0u);
      EXPECT_EQ(ListKeyOf<anim::TrackListKey>(list)->m_Speed, version >= 35 ? 2.0f : 1.0f);
    }
    // Attach keys: a 16-bit bone below version 31; the offset with option 1.
    ASSERT_TRUE(ReadListInto(list, OneKeyList(30, big, EventTrack::kTransform, 0, [](auto& w) { w.U32(0x66).U16(3).U16(0).U32(0x1C); }), big).m_Ok);
    EXPECT_EQ(ListKeyOf<anim::TransformKey>(list)->m_Bone, 3u);
    EXPECT_EQ(ListKeyOf<anim::TransformKey>(list)->m_ObjectKey, 0x66u);
    auto offset = [](auto& w) {
      w.U32(0x66).U32(255).U32(0x1D);
      for (int m = 0; m < 2; ++m)
        for (int i = 0; i < 16; ++i) w.F32(i % 5 == 0 ? 1.0f : 0.0f);
      w.Vec3(1, 2, 3).U32(0);
    };
    ASSERT_TRUE(ReadListInto(list, OneKeyList(31, big, EventTrack::kTransform, 0, offset), big).m_Ok);
    EXPECT_EQ(ListKeyOf<anim::TransformKey>(list)->m_Offset.m_Translation, mth::Vector3(1, 2, 3));
  }
}

// The writer's key payloads (sound, text, script, a custom key that shakes
// its object, an animation) read back field for field, in both byte orders.
TEST(EventTrackListFile, WrittenKeyPayloadsReadBack) {
  for (bool big : {false, true}) {
    EventListWriter w(36, big);
    w.Header(5, 0, 1.0f / 60);
    w.Entry(0xFFFF, 2, EventTrack::kSound).Key(0x8, 30).SoundPayload(0x1234, 3).Key(0, 0).SoundPayload(0xFFFFFFFF);
    w.Reserved();
    w.Entry(0xFFFF, 2, EventTrack::kText).Key(0x8, 60).TextPayload(0x99, 2).Key(0, 0).TextPayload(0xFFFFFFFF);
    w.TextTrackEnd(0x2);
    w.Entry(0xFFFF, 2, EventTrack::kScript, 0x0100, 0x21, 0x3).Key(0, 10).ScriptPayload({7, 8, 9});
    w.Key(0, 0).ScriptPayload({});
    w.Reserved();
    EventListWriter::Shake shake;
    shake.flags = 0x9;
    shake.axis[0] = 1.0f;
    shake.axis[2] = 0.5f;
    shake.frequency[3] = 4.0f;
    shake.amplitude[0] = 0.125f;
    shake.random = 7;
    w.Entry(1, 3, EventTrack::kCustom).Key(0, 12).CustomNonePayload().Key(0, 36).ShakePayload(shake);
    w.Key(0, 0).CustomNonePayload();
    w.Reserved();
    w.Entry(0xFFFF, 1, EventTrack::kAnimation).Key(0, 0).AnimationPayload(0x4321, 0x8, 15, 40, 2, 0.5f);
    w.Reserved();
    EventTrackList list;
    const ListRead r = ReadListInto(list, w.Tail(0).Build(), big);
    ASSERT_TRUE(r.m_Ok) << big;
    EXPECT_EQ(r.m_Left, 0u) << "every byte written is read";
    ASSERT_EQ(list.m_Tracks.size(), 5u);

    const auto* sound = ListKeyOf<anim::SoundKey>(list, 0, 0);
    EXPECT_EQ(sound->m_SoundKey, 0x1234u);
    EXPECT_EQ(sound->m_LoadHint, 3u);
    EXPECT_EQ(sound->m_Flags, 0x8);
    EXPECT_EQ(ListKeyOf<anim::SoundKey>(list, 0, 1)->m_Time, 30);

    const auto* text = ListKeyOf<anim::TextKey>(list, 1, 0);
    EXPECT_EQ(text->m_TextKey, 0x99u);
    EXPECT_EQ(text->m_Speaker, 2u);
    EXPECT_EQ(ListKeyOf<anim::TextKey>(list, 1, 1)->m_Time, 60);
    const auto* textTrack = static_cast<const anim::TextTrack*>(list.m_Tracks[1]);
    EXPECT_EQ(textTrack->m_TextOptions, 0x2u);
    EXPECT_EQ(textTrack->m_pScriptData->GetBlob(), nullptr) << "empty script data";

    const auto* script = ListKeyOf<anim::ScriptKey>(list, 2, 0);
    ASSERT_NE(script->m_pNodeWords, nullptr);
    EXPECT_EQ(script->m_pNodeWords[0], 4u) << "the count counts itself";
    EXPECT_EQ(script->m_pNodeWords[1], 7u);
    EXPECT_EQ(script->m_pNodeWords[3], 9u);
    EXPECT_EQ(ListKeyOf<anim::ScriptKey>(list, 2, 1)->m_pNodeWords, nullptr) << "no code stores a count of 0";
    EXPECT_EQ(list.m_Tracks[2]->m_TargetModifier, 0x3u);

    const auto* none = ListKeyOf<anim::CustomKey>(list, 3, 0);
    EXPECT_EQ(none->m_SubKind, 0u);
    EXPECT_EQ(none->m_pPayload, nullptr);
    const auto* custom = ListKeyOf<anim::CustomKey>(list, 3, 1);
    EXPECT_EQ(custom->m_Time, 12);
    ASSERT_NE(custom->GetEffect(), nullptr);
    ASSERT_EQ(custom->GetEffect()->GetKind(), anim::CameraEffect::kShake);
    const auto& read = static_cast<const anim::CameraEffect_Shake*>(custom->GetEffect())->t_Params;
    EXPECT_EQ(read.m_Flags, 0x9u);
    EXPECT_EQ(read.t_Axis, mth::Vector3(1.0f, 0.0f, 0.5f));
    EXPECT_EQ(read.m_Frequency[0], 3.0f);
    EXPECT_EQ(read.m_Frequency[3], 4.0f);
    EXPECT_EQ(read.m_Amplitude[0], 0.125f);
    EXPECT_EQ(read.m_Amplitude[2], 3.0f);
    EXPECT_EQ(read.m_Random, 7);
    EXPECT_EQ(list.m_Tracks[3]->m_ObjectIndex, 1u);
    EXPECT_FLOAT_EQ(list.m_Duration, 1.0f) << "the text track's 60 frames are the longest";

    const auto* animation = ListKeyOf<anim::AnimationKey>(list, 4, 0);
    EXPECT_EQ(animation->m_AnimOptions, 0x8);
    EXPECT_EQ(animation->m_BlendFrames, 15);
    EXPECT_EQ(animation->m_AnimFrames, 40);
    EXPECT_EQ(animation->m_AnimStartFrame, 2);
    EXPECT_EQ(animation->m_AnimSpeed, 0.5f);
  }
}

TEST(EventTrackListFile, InterpolatedKeyRecords) {
  EventTrackList list;
  // Value keys: control points stored from version 33; a float track
  // keeps its first word only.
  for (uint32_t version : {32u, 33u}) {
    auto value = [version](auto& w) {
      w.F32(2.5f).U32(7).U32(8);
      if (version >= 33) w.Vec3(4, 5, 6).Vec3(7, 8, 9);
    };
    ASSERT_TRUE(ReadListInto(list, OneKeyList(version, false, EventTrack::kFloatValue, 0, value), false).m_Ok);
    const auto* key = ListKeyOf<anim::ValueKey>(list);
    EXPECT_EQ(key->m_ControlPoints[0], version >= 33 ? mth::Vector3(4, 5, 6) : mth::Vector3(1, 1, 1));
    EXPECT_EQ(key->m_Value[1], 0u);
  }
  // A version-33 custom transform stores a quaternion: a quarter turn about
  // Z becomes 90 degrees on one channel, mode 1, controls 1. The hold flag
  // makes every channel hold.
  for (uint16_t flags : {uint16_t{0}, EventKey::kHold}) {
    auto transform = [](auto& w) {
      const uint8_t zero = 0, options = 0x3;
      w.U16(1).Bytes(&zero, 1);  // sub-kind 1, a byte
      w.U32(0).U32(1).Bytes(&options, 1);
      w.F32(0).F32(0).F32(std::sin(0.7853982f)).F32(std::cos(0.7853982f));
      w.Vec3(1, 2, 3).F32(0.8f).U32(0).U32(0);
    };
    ASSERT_TRUE(ReadListInto(list, OneKeyList(33, false, EventTrack::kCustom, flags, transform), false).m_Ok);
    const anim::KeyTransform* x = ListKeyOf<anim::CustomKey>(list)->GetTransform();
    ASSERT_NE(x, nullptr);
    EXPECT_NEAR(x->m_Channels[2].m_Value, 90.0f, 1e-3f);
    EXPECT_NEAR(x->m_Channels[0].m_Value, 0.0f, 1e-3f);
    EXPECT_EQ(x->m_Channels[2].m_ControlA, 1.0f);
    for (const anim::AngleChannel& c : x->m_Channels) EXPECT_EQ(c.m_Mode, flags ? 2u : 1u);
    EXPECT_EQ(x->m_Options, 0x3);
    EXPECT_EQ(x->m_CurveMode, 1u);
    EXPECT_EQ(x->m_translation, mth::Vector3(1, 2, 3));
  }
  // Camera effects of the three kinds, version 36.
  auto effect = [](uint32_t kind) {
    return [kind](auto& w) {
      const uint8_t zero = 0, blend = 25;
      w.U16(2).Bytes(&zero, 1).U32(0).U32(1).U32(kind);
      if (kind == 1) w.U32(2).U32(0x44).U32(0x80000003).U32(2).Vec3(0, 1, 0).Bytes(&blend, 1).U32(0);
      if (kind == 2) w.U32(2).U32(10).U32(30).Vec3(1, 2, 3).Vec3(4, 5, 6).U32(5).U32(50).U32(0);
      if (kind == 3) w.U32(1).U32(3).Vec3(1, 0, 0).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).F32(7).F32(8).U32(0);
    };
  };
  ASSERT_TRUE(ReadListInto(list, OneKeyList(36, false, EventTrack::kCustom, 0, effect(1)), false).m_Ok);
  const auto* orient = static_cast<const anim::CameraEffect_OrientTo*>(ListKeyOf<anim::CustomKey>(list)->GetEffect());
  ASSERT_NE(orient, nullptr);
  EXPECT_EQ(orient->t_Params.m_TargetKey, 0x44u);
  EXPECT_EQ(orient->t_Params.m_Channel, 0x80000003u);
  EXPECT_EQ(orient->t_Params.t_Offset, mth::Vector3(0, 1, 0));
  EXPECT_EQ(orient->t_Params.m_Blend, 25);
  ASSERT_TRUE(ReadListInto(list, OneKeyList(36, false, EventTrack::kCustom, 0, effect(2)), false).m_Ok);
  const auto* rumble = static_cast<const anim::CameraEffect_Rumble*>(ListKeyOf<anim::CustomKey>(list)->GetEffect());
  ASSERT_NE(rumble, nullptr);
  EXPECT_EQ(rumble->t_Params.m_End, 30);
  EXPECT_EQ(rumble->t_Params.m_Amplitude[2], 6.0f);
  EXPECT_EQ(rumble->t_Params.m_Noise, 50);
  ASSERT_TRUE(ReadListInto(list, OneKeyList(36, false, EventTrack::kCustom, 0, effect(3)), false).m_Ok);
  const auto* shake = static_cast<const anim::CameraEffect_Shake*>(ListKeyOf<anim::CustomKey>(list)->GetEffect());
  ASSERT_NE(shake, nullptr);
  EXPECT_EQ(shake->t_Params.m_Flags, 3u);
  EXPECT_EQ(shake->t_Params.m_Amplitude[3], 8.0f);
}

// Key records that stop where a newer format begins: nothing after them
// can be placed, so the whole list is refused and keeps what it had.
TEST(EventTrackListFile, RecordsThatCannotBeReadWholeRefuseTheList) {
  const uint8_t ff = 0xFF, zero = 0;
  struct Case {
    const char* name;
    uint8_t kind;
    uint16_t flags;
    std::function<void(testsupport::ResourceFileWriter&)> payload;
  };
  const Case cases[] = {
      {"action key format 5", EventTrack::kAction, 0, [&](auto& w) { w.Bytes(&ff, 1).U32(5).U16(1); }},
      {"custom key format 2", EventTrack::kCustom, 0, [&](auto& w) { w.U16(0xFFFF).U32(2).U16(1); }},
      {"transform record 3", EventTrack::kCustom, 0, [&](auto& w) { w.U16(1).Bytes(&zero, 1).U32(0).U32(3); }},
      {"effect record 2", EventTrack::kCustom, 0, [&](auto& w) { w.U16(2).Bytes(&zero, 1).U32(0).U32(2).U32(1); }},
      {"effect kind 4", EventTrack::kCustom, 0, [&](auto& w) { w.U16(2).Bytes(&zero, 1).U32(0).U32(1).U32(4); }},
      {"old path bits 3", EventTrack::kPosition, EventKey::kCurved, [&](auto& w) { w.U32(3).U32(0).Vec3(0, 0, 0); }},
      {"script words past the end", EventTrack::kScript, 0, [&](auto& w) { w.U32(0x10000); }},
  };
  for (const Case& c : cases) {
    EventTrackList list;
    ASSERT_TRUE(ReadListInto(list, OneKeyList(32, false, EventTrack::kMarker, 0, [](auto&) {}), false).m_Ok);
    EventTrack* kept = list.m_Tracks.at(0);
    const ListRead r = ReadListInto(list, OneKeyList(32, false, c.kind, c.flags, c.payload), false);
    EXPECT_FALSE(r.m_Ok) << c.name;
    EXPECT_EQ(list.m_Version, EventTrackList::kRefused) << c.name;
    ASSERT_EQ(list.m_Tracks.size(), 1u) << c.name;
    EXPECT_EQ(list.m_Tracks[0], kept) << c.name;
  }
  // Unknown track kinds and version 37.
  EventListWriter unknown(36, false);
  unknown.Header(1, 0, 1.0f / 60).Entry(0xFFFF, 0, 6).Reserved();
  EventTrackList list;
  EXPECT_FALSE(ReadListInto(list, unknown.Tail(0).Build(), false).m_Ok);
  EXPECT_TRUE(list.m_Tracks.empty());
  EventListWriter newer(37, false);
  EXPECT_FALSE(ReadListInto(list, newer.Header(0, 0, 1.0f / 60).Build(), false).m_Ok);
  EXPECT_EQ(list.m_Version, EventTrackList::kRefused);
}

std::vector<uint8_t> RichList(bool big) {
  EventListWriter w(33, big);
  w.Header(4, 0x2, 1.0f / 60);
  w.Entry(0xFFFF, 3, EventTrack::kPosition).Key(EventKey::kCurved | EventKey::kEased, 10);
  w.W().U32(3).U32(5).Vec3(1, 0, 0).Vec3(2, 0, 0).Vec3(3, 0, 0).Vec3(4, 0, 0).Vec3(5, 0, 0).F32(0.5f);
  w.W().U32(5).F32(0).F32(0).F32(1).F32(1).U32(0).U32(0).U32(0).U32(0);
  w.W().Vec3(1, 2, 3);
  w.Key(0, 10).W().Vec3(4, 5, 6);
  w.Key(0, 0).W().Vec3(7, 8, 9);
  w.Reserved();
  w.Entry(2, 1, EventTrack::kSound).Key(0, 5).W().U32(0x10).U32(0);
  w.Reserved();
  w.Entry(3, 1, EventTrack::kColorValue).Key(0, 0).W().U32(0xFF00FF00).U32(0).U32(0).Vec3(1, 1, 1).Vec3(1, 1, 1);
  w.Reserved();
  const uint8_t ff = 0xFF, zero = 0;
  w.Entry(4, 1, EventTrack::kAction).Key(0, 0).Byte(ff).W().U32(1).Bytes(&zero, 1).U16(3);
  w.W().Bytes(&zero, 1).U32(0).Bytes(&zero, 1).Bytes(&zero, 1);
  for (int i = 0; i < 8; ++i) w.W().U32(0);
  w.Reserved();
  w.EmptySignals();
  return w.Tail(0x2).Build();
}

TEST(EventTrackListFile, CutAndScrambledListsAreRefusedAndChangeNothing) {
  for (bool big : {false, true}) {
    const std::vector<uint8_t> file = RichList(big);
    {
      EventTrackList whole;
      const ListRead r = ReadListInto(whole, file, big);
      ASSERT_TRUE(r.m_Ok);
      EXPECT_EQ(r.m_Left, 0u);
      ASSERT_EQ(whole.m_Tracks.size(), 4u);
      const auto* path = whole.m_Tracks[0]->GetKey(0)->GetControlPoints();
      ASSERT_NE(path, nullptr);
      EXPECT_EQ(path->mp_TimeKeys[0], 0.5f);
    }
    for (size_t len = 32; len < file.size(); ++len) {
      std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(len));
      EventTrackList list;
      EXPECT_FALSE(ReadListInto(list, cut, big).m_Ok) << len;
      EXPECT_TRUE(list.m_Tracks.empty()) << len;
      EXPECT_EQ(list.m_Duration, 0.0f) << len;
    }
    uint32_t seed = 0x9E3779B9u;
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> scrambled = file;
      for (int n = 0; n < 3; ++n) {
        seed = seed * 1664525u + 1013904223u;
        scrambled[32 + (seed >> 8) % (file.size() - 32)] = static_cast<uint8_t>(seed >> 24);
      }
      EventTrackList list;
      if (!ReadListInto(list, scrambled, big).m_Ok) {
        EXPECT_TRUE(list.m_Tracks.empty());
      }
    }
  }
}

// The loader asks for the resources keys name only once the list is whole.
class RequestRecordingPreloader : public restest::FakePreloader {
 public:
  void RequestLoad(big::Key key, void**, loa::LoadCallback callback, uint32_t, uintptr_t, bool, big::Key requester) override {
    m_Requests.push_back({key, callback, requester});
  }
  struct Request {
    big::Key m_Key;
    loa::LoadCallback m_Callback;
    big::Key m_Requester;
  };
  std::vector<Request> m_Requests;
};

TEST(EventTrackListFile, LoaderAsksForNestedListsOnlyFromWholeLists) {
  restest::FakeFileSystem files;
  RequestRecordingPreloader preloader;
  auto nested = [](auto& w) { w.U32(0x55).U32(0).F32(1.0f); };
  files.Add(0x100, OneKeyList(36, false, EventTrack::kTrackList, 0, nested));
  // A nested-list key, then an action key of a newer format.
  EventListWriter damaged(36, false);
  damaged.Header(2, 0, 1.0f / 60).Entry(0xFFFF, 1, EventTrack::kTrackList).Key(0, 0).W().U32(0x56).U32(0).F32(1);
  damaged.Reserved().Entry(0xFFFF, 1, EventTrack::kAction).Key(0, 0).Byte(0xFF).W().U32(5);
  files.Add(0x200, damaged.Reserved().Tail(0).Build());

  const big::Key good = 0x100, bad = 0x200, missing = 0x300;
  std::unique_ptr<EventTrackList> list(static_cast<EventTrackList*>(EventTrackList::LoadCallback(&good)));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(preloader.m_Requests.size(), 1u);
  EXPECT_EQ(preloader.m_Requests[0].m_Key, 0x55u);
  EXPECT_EQ(preloader.m_Requests[0].m_Callback, &EventTrackList::LoadCallback);
  EXPECT_EQ(preloader.m_Requests[0].m_Requester, 0x100u);

  std::unique_ptr<EventTrackList> refused(static_cast<EventTrackList*>(EventTrackList::LoadCallback(&bad)));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->m_Version, EventTrackList::kRefused);
  EXPECT_EQ(preloader.m_Requests.size(), 1u);
  EXPECT_EQ(EventTrackList::LoadCallback(&missing), nullptr);
  EXPECT_EQ(files.OpenCount(), 0);
}

}  // namespace
