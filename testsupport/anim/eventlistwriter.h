#pragma once
// Writes event-track list files in memory, in either byte order: the list
// header, track entries with the base track record, key headers, the
// reserved run and the trailing name and word table of older versions.
//
//   animtest::EventListWriter w(36, false);
//   w.Header(1, 0, 1.0f / 60).Entry(0xFFFF, 2, 16).Key(0, 30).Key(0, 0).Reserved();
//   std::vector<uint8_t> file = w.Tail(0).Build();
#include <cstdint>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace animtest {

class EventListWriter {
 public:
  EventListWriter(uint32_t version, bool bigEndian) : m_Writer(0, version, bigEndian), m_Version(version) {}

  testsupport::ResourceFileWriter& W() { return m_Writer; }
  uint32_t Version() const { return m_Version; }

  EventListWriter& Header(uint32_t tracks, uint32_t flags, float frameDuration) {
    m_Writer.U32(tracks).U32(flags).F32(frameDuration);
    return *this;
  }
  // A track entry and the base record's fields before the keys; the
  // spare index is one byte in version 30 files.
  EventListWriter& Entry(uint32_t object, uint16_t keys, uint8_t kind, uint16_t trackFlags = 0x0100,
                         uint32_t spareIndex = 0x21, uint32_t targetModifier = 0, uint32_t targetParam = 0) {
    const uint8_t lead = 0x5A, spareByte = 0x33;
    m_Writer.U32(object).U16(keys).Bytes(&kind, 1);
    m_Writer.Bytes(&lead, 1).U16(trackFlags);
    if (m_Version == 30) {
      const uint8_t spare = static_cast<uint8_t>(spareIndex);
      m_Writer.Bytes(&spare, 1);
    } else {
      m_Writer.U32(spareIndex);
    }
    m_Writer.Bytes(&spareByte, 1).U32(targetModifier).U32(targetParam).U32(0xABCD);
    return *this;
  }
  // A key header: flags and the frames to the next key.
  EventListWriter& Key(uint16_t flags, uint16_t delta) {
    m_Writer.U16(flags).U16(delta);
    return *this;
  }
  EventListWriter& Byte(uint8_t b) {
    m_Writer.Bytes(&b, 1);
    return *this;
  }
  // ---- key payloads (after Key()) ----
  // A sound key: the sound's key and its load hint.
  EventListWriter& SoundPayload(uint32_t sound, uint32_t loadHint = 10) {
    m_Writer.U32(sound).U32(loadHint);
    return *this;
  }
  // A text key: the text entry's key and the speaker's index in the
  // player's object table (0xFFFF: nobody).
  EventListWriter& TextPayload(uint32_t text, uint32_t speaker = 0xFFFF) {
    m_Writer.U32(text).U32(speaker);
    return *this;
  }
  // A script key: the stored code words behind their count word (the
  // count includes itself; no code stores 0).
  EventListWriter& ScriptPayload(const std::vector<uint32_t>& words) {
    m_Writer.U32(words.empty() ? 0u : static_cast<uint32_t>(words.size() + 1));
    for (uint32_t word : words) m_Writer.U32(word);
    return *this;
  }
  // An animation key (list version 32 and later): options (bit 3 raises
  // the animation's signals), blend frames, the animation's key, frames,
  // start frame and speed.
  EventListWriter& AnimationPayload(uint32_t animation, uint16_t options, uint16_t blendFrames = 0,
                                    uint16_t frames = 0, uint16_t startFrame = 0, float speed = 1.0f) {
    const uint8_t spare = 0;
    m_Writer.U16(options).Bytes(&spare, 1).U16(blendFrames).U32(animation);
    m_Writer.U16(frames).U16(startFrame).F32(speed);
    return *this;
  }
  // A custom key of the current format without a payload (sub-kind 0).
  EventListWriter& CustomNonePayload() {
    const uint8_t spare = 0;
    m_Writer.U16(0).Bytes(&spare, 1);
    return *this;
  }
  // A custom key that shakes its object: the effect's switches (1 push, 2,
  // 4, 8 turns about local x, y, z), push axis, frequencies and amplitudes
  // (push, x, y, z) and random variation in percent.
  struct Shake {
    uint32_t flags = 15;
    float axis[3] = {0.0f, 0.0f, -1.0f};
    float frequency[4] = {3.0f, 2.0f, 2.0f, 2.0f};
    float amplitude[4] = {0.25f, 2.5f, 3.0f, 2.5f};
    uint32_t random = 20;
  };
  EventListWriter& ShakePayload(const Shake& s) {
    const uint8_t spare = 0;
    constexpr uint16_t kCameraEffect = 2;
    constexpr uint32_t kShakeKind = 3;
    m_Writer.U16(kCameraEffect).Bytes(&spare, 1);
    m_Writer.U32(0).U32(1).U32(kShakeKind);  // unused word, record version, effect kind
    m_Writer.U32(1).U32(s.flags).Vec3(s.axis[0], s.axis[1], s.axis[2]);
    for (float f : s.frequency) m_Writer.F32(f);
    for (float a : s.amplitude) m_Writer.F32(a);
    m_Writer.U32(s.random);
    return *this;
  }
  // What a text track stores after its keys: the variant (0), the text
  // options, empty script data, then the reserved run.
  EventListWriter& TextTrackEnd(uint32_t options = 0) {
    m_Writer.U32(0).U32(options);
    EmptyScriptData();
    return Reserved();
  }
  // Script data holding nothing: a chunk of id 0 and no payload.
  EventListWriter& EmptyScriptData() {
    m_Writer.U32(0).U32(0).U32(0);
    return *this;
  }
  EventListWriter& Reserved() {
    const uint8_t zeros[32] = {};
    m_Writer.Bytes(zeros, 32);
    return *this;
  }
  // An empty signal block (for list flag 0x2).
  EventListWriter& EmptySignals() {
    m_Writer.U16(0).U32(0);
    return *this;
  }
  // What follows the tracks: the name of versions below 36, and the word
  // table when the flags ask for it.
  EventListWriter& Tail(uint32_t listFlags, uint32_t words = 2) {
    if (m_Version < 36) m_Writer.U32(3).Bytes("abc", 3).U32(0);
    if ((listFlags & 0x20) && !(listFlags & 0x18)) {
      m_Writer.U32(words);
      for (uint32_t i = 0; i < words; ++i) m_Writer.U32(i);
    }
    return *this;
  }
  std::vector<uint8_t> Build() { return m_Writer.Build(); }

 private:
  testsupport::ResourceFileWriter m_Writer;
  uint32_t m_Version;
};

}  // namespace animtest
