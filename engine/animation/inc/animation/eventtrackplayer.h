#pragma once
// The core of the event-track player: one loaded track list played on one
// object, with a state per track (the position in the track, its target,
// and a run-time block some kinds need). This is what owners keep and
// restart; applying the keys over time is the tracks' own playback.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "animation/animationcursor.h"
#include "animation/eventtracklist.h"
#include "kernel/math/vector.h"

class Gao;
class Modifier;

namespace anim {

class EventTrack;
class EventTrackPlayer;

// Objects a player's tracks name by index, in file order: held directly,
// or by a world reference resolved when asked. An object entry holds its
// object's key in m_Reference until the keys are resolved.
class EventObjectTable {
 public:
  static constexpr uint32_t kNoKey = 0xFFFF;
  enum Type : uint8_t { kNone = 0, kObject = 1, kReference = 2 };
  struct Entry {
    uint32_t m_Key = kNoKey;
    uint8_t m_Type = kNone;
    Gao* m_pObject = nullptr;
    uint32_t m_Reference = 0;
  };
  // Appends an entry; the next free index moves past its index.
  void Add(const Entry& entry) {
    m_Entries.push_back(entry);
    NoteIndex(entry.m_Key);
  }
  // An index read (stored or not) moves the next free index past it.
  void NoteIndex(uint32_t index) {
    if (index >= m_NextIndex) m_NextIndex = index + 1;
  }
  // The first entry of the key: its object, or the object its reference
  // resolves to; null for kNoKey or an unknown key.
  Gao* Find(uint32_t key) const;
  // Object entries still holding a key take the loaded object of that key.
  void ResolveKeys();
  std::vector<Entry>& GetEntries() { return m_Entries; }
  const std::vector<Entry>& GetEntries() const { return m_Entries; }
  uint32_t GetNextIndex() const { return m_NextIndex; }
  void SetNextIndex(uint32_t index) { m_NextIndex = index; }

 private:
  std::vector<Entry> m_Entries;
  uint32_t m_NextIndex = 0;
};

// The run-time block of a state, by track kind.
struct EventStateData {
  enum Kind : uint8_t { kEmpty, kSound, kAnimation, kNested };
  Kind m_Kind = kEmpty;
  // Sound tracks: the playing instance and its key.
  uint32_t m_SoundInstance = 0;
  uint32_t m_SoundKey = 0;
  // Animation tracks: the cursor and the signal table it fills.
  AnimationCursor* m_pCursor = nullptr;
  SignalTable* m_pSignals = nullptr;
  // Sub-player and nested list tracks.
  EventTrackPlayer* m_pNested = nullptr;
  // Custom tracks that start from the object: its transform as the key
  // was entered, and the camera value.
  mth::Vector3 m_StartTranslation;
  mth::Vector4 m_StartRotation{0, 0, 0, 1};
  float m_StartCamera = 0.0f;
};

struct EventTrackState {
  // State flags.
  static constexpr uint16_t kRunning = 0x1;
  static constexpr uint16_t kTimeSet = 0x2;
  static constexpr uint16_t kKeyApplied = 0x4;
  static constexpr uint16_t kHasData = 0x8;

  float m_TimeInKey = 0.0f;
  uint16_t m_KeyIndex = 0;
  uint16_t m_StateFlags = 0;
  Gao* m_pObject = nullptr;
  Modifier* m_pTarget = nullptr;
  int32_t m_PlayerWord = -1;
  float m_KeyLength = 0.0f;
  EventStateData* m_pData = nullptr;
};

class EventTrackPlayer {
 public:
  // More states than this are refused.
  static constexpr size_t kMaxStates = 153391689;
  // Players nested in players (track-list tracks) deeper than this make no
  // further player: a list that names itself stops there.
  static constexpr uint32_t kMaxNesting = 8;

  EventTrackPlayer() = default;
  ~EventTrackPlayer() { StopAll(); }
  EventTrackPlayer(const EventTrackPlayer&) = delete;
  EventTrackPlayer& operator=(const EventTrackPlayer&) = delete;

  // Plays a list on an owner (the list it already plays restarts): takes a
  // reference on the new list, one state per track, targets resolved.
  void SetTrackList(Gao* owner, EventTrackList* list, uint32_t unused, EventObjectTable* objects);
  const EventObjectTable* GetObjects() const { return m_pObjects; }
  void Restart();
  // Puts one track's state back to its initial state.
  void ReinitTrack(size_t track) {
    ResolveTarget(track);
    ResetState(track);
  }
  void ResolveTarget(size_t track);
  void ResetState(size_t track);
  void ResetAll();
  // Frees every state's block (nested players stopped first), forgets the
  // owner and the table, and drops the list (released on its last
  // reference).
  void StopAll();
  // A zeroed block for the state unless it has one.
  EventStateData* AllocStateData(EventTrackState& state);
  // Seconds into the track: the current key's frame times the frame
  // duration, plus the time within the key; 0 without list, track, frame
  // duration or keys.
  float TrackTime(size_t track) const;
  // TrackTime in frames, to the nearest (a hair below halves rounds down).
  int32_t TrackFrame(size_t track) const;
  // The new object takes the old one's place as owner, as target of every
  // state and in the object table's direct entries of those tracks' keys.
  void ReplaceObject(Gao* oldObject, Gao* newObject);

  // Advances every track that runs (or is a motion-curve track), is
  // enabled and has an object, with the tracks-running flag set for the
  // duration; returns what the last advanced track left of the step (the
  // whole step when none was advanced, 0 without tracks).
  float Advance(float step);
  // Positions the tracks at a time: the first running sound track is the
  // label track, advanced by the time; every other track is advanced to
  // the label track's time (restarted first when it already passed its
  // end). Without a label track every track is advanced by the time.
  void JumpToLabel(float seconds);
  // Sets every track of the list to the time.
  void SetTime(float seconds);
  // The part of the step the track being advanced has not consumed.
  float GetRemainingTime() const { return m_RemainingTime; }
  void SetRemainingTime(float seconds) { m_RemainingTime = seconds; }
  int32_t GetLabelIndex() const { return m_LabelIndex; }

  Gao* GetOwner() const { return m_pOwner; }
  EventTrackList* GetTrackList() const { return m_pList; }
  // The list slot a stored modifier's loader fills: the player owns the
  // reference that lands there and drops it in StopAll.
  EventTrackList** GetListSlot() { return &m_pList; }
  float GetTime() const { return m_Time; }
  void SetPlayerTime(float seconds) { m_Time = seconds; }
  size_t GetStateCount() const { return m_States.size(); }
  EventTrackState& GetState(size_t i) { return m_States[i]; }
  uint32_t GetStartWord() const { return m_Words[3]; }
  // How deep the player sits in other players' track-list tracks (0: a
  // player of its own).
  uint32_t GetNesting() const { return m_Nesting; }
  // Player flag: animation tracks measure root motion from their key's
  // start frame at every application instead of from where the last one
  // left the animation. Set by the player's owner; Reinit clears it.
  static constexpr uint32_t kRootFromStart = 0x4;
  uint32_t GetPlayerFlags() const { return m_PlayerFlags; }
  void SetPlayerFlag(uint32_t flag, bool on) { m_PlayerFlags = on ? m_PlayerFlags | flag : m_PlayerFlags & ~flag; }
  void SetNesting(uint32_t depth) { m_Nesting = depth; }

 private:
  bool ResizeStates(size_t count);
  void FreeStateData(EventTrackState& state);
  const EventTrack* TrackAt(size_t track) const;

  Gao* m_pOwner = nullptr;
  std::vector<EventTrackState> m_States;
  EventTrackList* m_pList = nullptr;
  float m_Time = 0.0f;
  int32_t m_Word = -1;
  EventObjectTable* m_pObjects = nullptr;
  uint32_t m_Words[4] = {0, 0, 0, 0};
  float m_RemainingTime = 0.0f;
  int32_t m_LabelIndex = -1;
  // Bit 2: kRootFromStart; bit 4: the player is being set.
  uint32_t m_PlayerFlags = 0;
  uint32_t m_Nesting = 0;
};

}  // namespace anim
