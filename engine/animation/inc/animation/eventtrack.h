#pragma once
// Event tracks: time lines of keys of one kind (move an object, set a
// value, play a sound or an animation, ...). A track holds its keys by
// value in one array, sorted by frame; it holds no playback state, so one
// loaded track list can be played by several players at once.
//
// Times are frame numbers (16 bits) from the start of the track. Key i
// spans from its own time to the time of key i + 1, so a track's length
// is the time of its last key.
#include <cstdint>

#include "animation/eventkeys.h"
#include "kernel/math/transform.h"
#include "kernel/container/dynamicarray.h"

class StreamReader;
class Transform;
namespace big {
class FileHeader;
}
namespace ai {
class SerializedData;
}
namespace vip {
class TrackVideo;
class TrackClock;
}

namespace anim {

class EventTrackPlayer;
struct EventTrackState;

class EventTrack {
 public:
  // Track flags.
  static constexpr uint16_t kAutoStart = 0x0100;
  static constexpr uint16_t kLoop = 0x0200;
  static constexpr uint16_t kReferenceFromObject = 0x0400;
  static constexpr uint16_t kReferenceFromOwner = 0x8000;
  static constexpr uint16_t kDisabled = 0x1000;
  static constexpr uint16_t kTargetById = 0x0020;
  static constexpr uint16_t kTargetInWorld = 0x0040;

  static constexpr uint16_t kNoKey = 0xFFFF;
  static constexpr uint32_t kOwnObject = 0xFFFF;

  // Track kinds that have a class.
  enum Kind : uint32_t {
    kScript = 1,
    kPosition = 2,
    kRotation = 3,
    kMatrix = 4,
    kMotionCurve = 5,
    kFloatValue = 7,
    kColorValue = 8,
    kVectorValue = 9,
    kSound = 10,
    kComment = 11,
    kCustom = 12,
    kAction = 13,
    kEulerRotation = 14,
    kMarker = 16,
    kAnimation = 17,
    kSubPlayer = 19,
    kTransform = 20,
    kText = 21,
    kTrigger = 22,
    kTrackList = 23,
    kVideo = 24,
  };

  // A new track of the kind with count default keys; null for a kind
  // without a class or when it cannot be allocated.
  static EventTrack* Create(uint32_t kind, uint16_t count);

  virtual ~EventTrack() = default;
  EventTrack(const EventTrack&) = delete;
  EventTrack& operator=(const EventTrack&) = delete;

  // Every stored field but the keys and the lead byte.
  virtual void CopyProperties(const EventTrack& other);
  // Binds references to other resources once the list is loaded; nothing
  // for kinds that hold none.
  virtual void ResolveReferences() {}
  // Reads the track record that follows a track entry: the stored fields,
  // every key (into the keys Create made) and the reserved run. listFlags
  // are the flags of the list being read. False when the record does not
  // fit the stream or a key cannot be read; the track is then released by
  // the caller.
  virtual bool Read(StreamReader& reader, const big::FileHeader& header, uint32_t listFlags);
  // Releases what every key holds, then deletes the track.
  virtual void Release() = 0;

  uint16_t GetLength() const;
  // The key whose span holds the frame and the frames since its start:
  // kNoKey (offset kNoKey) before the first key, after the last one or on
  // an empty track. Among keys of equal time the first is found.
  uint16_t FindKey(uint16_t time, uint16_t* offset) const;
  uint16_t GetKeyLength(uint16_t index) const;
  uint16_t IndexOfKey(const EventKey* key) const;
  virtual bool IsMotionTrack() const { return false; }

  // Playback. A track holds no state: these position, advance and stop
  // one player's state of it.
  // The state enters key index with the list's frame duration d.
  void EnterKey(EventTrackState& state, uint16_t index, float d) const;
  // Positions the state at a time in seconds (wrapped or clamped to the
  // track).
  void SetTime(EventTrackPlayer& player, EventTrackState& state, float seconds);
  // Consumes a time step (negative: backwards), applying the keys passed
  // through; returns what is left of the step when the track stopped at
  // one of its ends, 0 otherwise.
  float Advance(EventTrackPlayer& player, EventTrackState& state, float step);
  // The track reached an end or is stopped.
  virtual void Stop(EventTrackState& state);
  // Applies the state's current key to its object or target.
  virtual void ApplyKey(EventTrackPlayer& /*player*/, EventTrackState& /*state*/, float /*step*/) {}
  // The transform key values of key index are expressed in.
  virtual void GetReferenceMatrix(EventTrackPlayer& player, const EventTrackState& state, uint16_t index,
                                  Transform& out) const;

  virtual EventKey* GetKey(uint16_t index) = 0;
  const EventKey* GetKey(uint16_t index) const { return const_cast<EventTrack*>(this)->GetKey(index); }
  // Inserts a default key at index with the time of the key it displaces
  // (the last key's time at the end). An empty track gets two keys at
  // frame 0 and null is returned; null also when the index is past the
  // end or the track is full.
  virtual EventKey* InsertKey(uint16_t index) = 0;
  // Releases the key, then closes the gap.
  virtual void RemoveKey(uint16_t index) = 0;
  virtual uint16_t GetKeyCount() const = 0;

  uint16_t m_Flags = kAutoStart;
  uint32_t m_Kind = 0xFF;
  uint32_t m_SpareIndex = 0xFF;
  uint8_t m_SpareByte = 0;
  // Packed modifier reference: bit 0 present, bits 1-15 index or id, bits
  // 17-31 the modifier kind.
  uint32_t m_TargetModifier = 0;
  uint32_t m_TargetParam = 0;
  uint32_t m_SpareWord = 0;
  uint8_t m_LeadByte = 0;
  uint32_t m_ObjectIndex = kOwnObject;

 protected:
  EventTrack() = default;
  // The fields of the record before the keys.
  bool ReadFields(StreamReader& reader, uint32_t version);
  // Reads key index of the track; the frame counter runs over the track.
  virtual bool ReadKey(uint16_t index, StreamReader& reader, const big::FileHeader& header, uint16_t* frame,
                       uint32_t version) = 0;
  // Ends the keys: the 32 reserved bytes.
  static bool SkipReserved(StreamReader& reader);
  // The fields and every key, without the reserved run.
  bool ReadFieldsAndKeys(StreamReader& reader, const big::FileHeader& header);
};

// The storage and key operations of a track whose keys are of class Key.
template <class Key>
class KeyedTrack : public EventTrack {
 public:
  EventKey* GetKey(uint16_t index) override { return index < m_Keys.GetCount() ? &m_Keys[index] : nullptr; }
  uint16_t GetKeyCount() const override { return static_cast<uint16_t>(m_Keys.GetCount()); }
  Key* KeyAt(uint16_t index) { return index < m_Keys.GetCount() ? &m_Keys[index] : nullptr; }

  EventKey* InsertKey(uint16_t index) override {
    const uint32_t count = m_Keys.GetCount();
    if (count == 0) {
      m_Keys.Resize(2, Key());
      return nullptr;
    }
    if (index > count || count >= 0xFFFF) return nullptr;
    const uint16_t time = m_Keys[index == count ? count - 1 : index].m_Time;
    if (!m_Keys.InsertN(m_Keys.begin() + index, 1, Key())) return nullptr;
    m_Keys[index].m_Time = time;
    return &m_Keys[index];
  }

  void RemoveKey(uint16_t index) override {
    if (index >= m_Keys.GetCount()) return;
    m_Keys[index].Release();
    m_Keys.EraseAt(m_Keys.begin() + index);
  }

  void Release() override {
    // A key's release may not change the count, but read it again anyway.
    for (uint32_t i = 0; i < m_Keys.GetCount(); ++i) m_Keys[i].Release();
    delete this;
  }

  bool ResizeKeys(uint16_t count) { return m_Keys.Resize(count, Key()); }

 protected:
  bool ReadKey(uint16_t index, StreamReader& reader, const big::FileHeader& header, uint16_t* frame,
               uint32_t version) override {
    return m_Keys[index].Read(reader, header, frame, version);
  }

  DynamicArray<Key> m_Keys;
};

// Position, rotation and matrix tracks. Lists of version 32 and below
// whose flags have bit 3 store the last key's header only.
template <class Key>
class CurveTrack : public KeyedTrack<Key> {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint32_t listFlags) override;
};

// Runs the key's script code with the state's object as "me", around
// whatever script the engine is running.
class ScriptTrack final : public KeyedTrack<ScriptKey> {
 public:
  void ResolveReferences() override;
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
};
class PositionTrack final : public CurveTrack<PositionKey> {
 public:
  bool IsMotionTrack() const override { return true; }
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
};
class RotationTrack final : public CurveTrack<RotationKey> {
 public:
  bool IsMotionTrack() const override { return true; }
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
};
class MatrixTrack final : public CurveTrack<MatrixKey> {
 public:
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
};
class MotionCurveTrack final : public KeyedTrack<MotionCurveKey> {};
// Kinds 7 (float), 8 (colour) and 9 (vector).
class ValueTrack final : public KeyedTrack<ValueKey> {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint32_t listFlags) override;
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
};
// Plays the key's sound on the state's object, once per key; the track
// follows the sound's play position when the frame time is fixed.
class SoundTrack final : public KeyedTrack<SoundKey> {
 public:
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
  void Stop(EventTrackState& state) override;
};
class CommentTrack final : public KeyedTrack<CommentKey> {};
class CustomTrack final : public KeyedTrack<CustomKey> {
 public:
  void ResolveReferences() override;
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
  void GetReferenceMatrix(EventTrackPlayer& player, const EventTrackState& state, uint16_t index,
                          Transform& out) const override;

 private:
  void ApplyTransform(EventTrackPlayer& player, EventTrackState& state);
};
// Switches the current action of the object's Actions modifier.
class ActionTrack final : public KeyedTrack<ActionKey> {
 public:
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
};
class EulerRotationTrack final : public KeyedTrack<EulerRotationKey> {
 public:
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
};
class MarkerTrack final : public KeyedTrack<MarkerKey> {};
// Poses the object's skeleton with the key's animation, played from its
// start frame at its speed and blended in from the previous key's; with
// root motion the object moves by the animation's root bone.
class AnimationTrack final : public KeyedTrack<AnimationKey> {
 public:
  static constexpr uint16_t kRootMotion = 0x4;
  static constexpr uint16_t kRaiseSignals = 0x8;
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
};
class SubPlayerTrack final : public KeyedTrack<AnimationKey> {};
class TransformTrack final : public KeyedTrack<TransformKey> {
 public:
  void ResolveReferences() override;
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
  // Puts the state's object back at its initial transform.
  void Start(EventTrackState& state);

 private:
  // The transform key index attaches the state's object to; false when
  // the key's object or bone is missing.
  bool Attach(uint16_t index, Gao* object, Transform& out);
};
// Shows the key's text, with its speaker from the player's object table,
// on the engine's text display, and posts it as an event to the handler
// the track's script data holds: a stock with the text key in its first
// integer and the display time in its first float.
class TextTrack final : public KeyedTrack<TextKey> {
 public:
  // Option: the event's display time is kFixedDisplaySeconds, not the
  // key's length.
  static constexpr uint32_t kFixedDisplayTime = 0x2;
  static constexpr float kFixedDisplaySeconds = 10000.0f;
  TextTrack();
  ~TextTrack() override;
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
  bool Read(StreamReader& reader, const big::FileHeader& header, uint32_t listFlags) override;
  uint32_t m_Variant = 0;
  uint32_t m_TextOptions = 0;
  ai::SerializedData* m_pScriptData = nullptr;
};
// Calls the key's script callable on the native modifier of its class on
// the object its key names, each time the key is applied.
class TriggerTrack final : public KeyedTrack<TriggerKey> {
 public:
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
};
// Plays the key's list in a nested player of the state, at most
// EventTrackPlayer::kMaxNesting deep.
class TrackListTrack final : public KeyedTrack<TrackListKey> {
 public:
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
};
// Plays videos in step with the track: the video of a screen object it is
// bound to, or, with LoadVideos, each key's own video shown in a screen
// slot of the video manager; the video's clock follows the time in key.
class VideoTrack final : public KeyedTrack<VideoKey> {
 public:
  bool Read(StreamReader& reader, const big::FileHeader& header, uint32_t listFlags) override;
  // Binds the screen object of the key (unbinding first).
  void ResolveReferences() override { BindScreen(m_ScreenObjectKey); }
  void BindScreen(big::Key key);
  void ApplyKey(EventTrackPlayer& player, EventTrackState& state, float step) override;
  void Stop(EventTrackState& state) override;
  void Release() override;

  big::Key m_ScreenObjectKey = big::InvalidKey;
  uint32_t m_LoadVideos = 0;
  uint32_t m_DisplaySlot = 0;
  Gao* m_pScreen = nullptr;
  vip::TrackClock* m_pClock = nullptr;
  vip::TrackVideo* m_pVideo = nullptr;

 private:
  // Detaches and frees the clock; the video goes back to the manager
  // unless a screen is bound.
  void DropVideo();
};

}  // namespace anim
