#pragma once
// Signals of animations: timed marks grouped under 32-bit group ids, each
// with a payload that acts when the signal starts or ends. A tracker turns
// each signal that an advance of the animation touches into a live
// instance in a signal table, where scripts read it; the table's owner
// purges the finished ones once a frame. Main thread only.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "animation/signalpayload.h"
#include "kernel/anim/animplayer.h"

namespace anim {

// Group ids reserved for other per-animation blocks: never raised.
inline constexpr uint32_t kFirstReservedSignalGroup = 60000;
inline constexpr uint32_t kLastReservedSignalGroup = 65535;
inline bool IsReservedSignalGroup(uint32_t id) { return id >= kFirstReservedSignalGroup && id <= kLastReservedSignalGroup; }

// One signal: start and length in seconds, the state bits its payload may
// act on, the payload type and the payload (shared between copies).
class SignalDefinition {
 public:
  SignalDefinition() = default;
  SignalDefinition(const SignalDefinition& other);
  SignalDefinition& operator=(const SignalDefinition& other);
  ~SignalDefinition();

  // Takes over one reference of payload (may be null).
  void SetPayload(SignalPayload* payload);
  SignalPayload* GetPayload() const { return m_pPayload; }

  float m_Time = 0.0f;
  float m_Length = 0.0f;
  uint32_t m_SignalFlags = 0;
  int32_t m_Type = 0;

 private:
  SignalPayload* m_pPayload = nullptr;
};

struct SignalGroup {
  uint32_t m_Id = 0;
  std::vector<SignalDefinition> m_Signals;
};

struct SignalList {
  std::vector<SignalGroup> m_Groups;
  // What the animation player raises: one event per group (its id and its
  // signals), made when the list is read.
  std::vector<AnimEvent> m_Events;
  // Reads a stored list; false (with a message) when a count does not fit
  // the stream or a payload type is unknown. The list is left empty then.
  bool Read(StreamReader& reader, const big::FileHeader& header);
};

struct SignalInstance {
  static constexpr uint32_t kStarted = 1;
  static constexpr uint32_t kEnded = 2;
  static constexpr uint32_t kCutOff = 6;

  SignalDefinition m_Definition;
  Gao* m_pOwner = nullptr;
  uint32_t m_State = 0;
  float m_CurrentTime = 0.0f;
  float m_Weight = 1.0f;
  uint16_t m_InvokingAction = 0xFFFF;
  int32_t m_AnimHandle = -1;

  // The payload acts for state AND the definition's flags.
  void Apply(uint32_t state, Gao* owner) const;
};

// Weight, invoking action and animation handle of the playing animation.
struct SignalWeights {
  float m_Weight = 1.0f;
  uint16_t m_InvokingAction = 0xFFFF;
  int32_t m_AnimHandle = -1;
};

class SignalTracker;

class SignalTable {
 public:
  struct Entry {
    uint32_t m_Key;
    std::vector<SignalInstance*> m_Instances;
  };

  SignalTable() = default;
  SignalTable(const SignalTable&) = delete;
  SignalTable& operator=(const SignalTable&) = delete;
  ~SignalTable();

  SignalInstance* Add(uint32_t key, const SignalDefinition& definition, Gao* owner);
  // The entry of the key, or null.
  Entry* Find(uint32_t key);
  // Frees the instances that ended (clearing every weight); entries left
  // empty go. Removals move the last instance or entry into the gap.
  void Purge();
  // A tracker bound to this table; the caller owns it.
  SignalTracker* CreateTracker(Gao* owner);
  // Every instance's payload acts for its state, in table order, on owner
  // (null: each instance's own owner).
  void ApplyAll(Gao* owner) const;

  const std::vector<Entry>& GetEntries() const { return m_Entries; }

 private:
  std::vector<Entry> m_Entries;
};

// Also the sink of the kernel's animation player: each raised group's data
// is the group's signal definitions (a SignalGroup's m_Signals).
class SignalTracker final : public PlaySignalSink {
 public:
  SignalTracker(SignalTable* table, Gao* owner) : m_pTable(table), m_pOwner(owner) {}
  ~SignalTracker() = default;

  // Raises the group's signals touched by an advance from a to b. Groups
  // with reserved ids raise nothing.
  void Update(uint32_t key, const std::vector<SignalDefinition>& signals, const SignalWeights& weights, float a, float b);
  // Marks every live instance cut off and forgets them.
  void ReleaseAll();

  size_t GetLiveCount() const { return m_Live.size(); }
  // The weights instances raised through the player's sink receive.
  void SetWeights(const SignalWeights& weights) { m_Weights = weights; }

  void RaiseSignals(PlayState* state, uint32_t group, const void* signals, float speed, float oldTime,
                    float newTime) override;

 private:
  SignalWeights m_Weights;
  SignalTable* m_pTable;
  Gao* m_pOwner;
  std::map<std::pair<uint32_t, uint32_t>, SignalInstance*> m_Live;
};

}  // namespace anim
