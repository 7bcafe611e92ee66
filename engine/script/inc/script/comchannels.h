#pragma once
// Communication channels: script instances that offer something (emitters)
// and script instances that look for it (receivers) register on one of 128
// channels every frame. Once a frame the channels weigh every receiver
// against the emitters of its channel by distance, let both sides' script
// callbacks accept, refuse or re-weigh each pairing, and, when a channel has
// settled, link the pairs best-first so that each end holds one link at
// most. Scripts keep a link id and ask through it who they are linked with.
#include <cstdint>

class Modifier;

// The "comlinkid" value a script keeps (8 bytes).
struct ComLinkId {
  uint16_t mu16_Channel;  // low byte: channel 1 to 127; high byte 0 in ids scripts hold
  uint16_t mu16_Index;    // slot in the channel side's entry table
  int32_t mi32_Serial;    // bit 31 set for emitters
};
static_assert(sizeof(ComLinkId) == 8);

// A candidate pairing; after a decision the link itself, shared by both ends.
struct ComLink {
  // The receiver id's channel word is or'ed with this when the pairing was
  // refused or its emitter went away.
  static constexpr uint16_t kRefused = 0xFF00;
  static constexpr uint32_t kReaskWeight = 0xFFFFFFFF;

  ComLinkId m_Receiver;
  ComLinkId m_Emitter;
  ComLink* mp_Next;  // next candidate of the same emitter
  float mf_Timer;    // seconds before the receiver re-evaluates
  float mf_Weight;   // the re-ask bit pattern marks a pairing to ask again
  uint32_t mu32_Decision;  // the decision that made it a link (0: none)
};

struct ComEntry {
  static constexpr uint16_t kStale = 0x1;
  static constexpr uint16_t kReleased = 0x2;

  ComLinkId m_Id;
  Modifier* mp_Owner;
  Modifier* mp_Target;      // receivers: the only emitter owner they pair with
  Modifier* mp_Concurrent;  // receivers: holder of the last busy emitter met
  ComLink* mp_Link;
  ComLink* mp_Candidates;   // emitters: pairings evaluated since the last decision
  ComEntry* mp_Next;        // live list or free list
  uint16_t mu16_MaxCandidates;
  uint16_t mu16_Flags;
  float mf_Period;
  int32_t mi32_Param;
};

struct ComCandidate {
  float mf_Key;
  ComLink* mp_Link;
};

struct ComChannel {
  static constexpr uint16_t kNothingEvaluated = 0x1;

  uint16_t mu16_Count;     // entries handed out (used or free)
  uint16_t mu16_Capacity;
  uint16_t mu16_Growth;
  uint16_t mu16_Flags;     // emitter side only
  ComEntry* mp_Entries;
  ComEntry* mp_Head;
  ComEntry* mp_Free;
  int32_t mi32_Serial;
  // Emitter side only: the channel's candidates, appended unsorted and
  // sorted once per decision.
  ComCandidate* mp_Candidates;
  uint32_t mu32_CandidateCount;
  uint32_t mu32_CandidateCapacity;
  int32_t mi32_DecideMax;  // candidate count that forces a decision (0: none)
};

namespace ComChannels {

inline constexpr uint32_t kChannelCount = 128;
inline constexpr uint16_t kEntriesPerSide = 200;
// Callback keys on the owners' callback lists.
inline constexpr uint32_t kKeyEmitterAsked = 1000u << 16;
inline constexpr uint32_t kKeyReceiverAsked = 1001u << 16;

enum Side : uint32_t { kEmitters = 0, kReceivers = 1 };

// The tables zeroed, then Reset (value-type registration).
void Init();
// Every link, candidate and table freed; both sides empty (world switch,
// script engine shutdown).
void Reset();
// Reset, and the callbacks' block freed (script engine shutdown).
void Shutdown();
// The per-frame pass over every channel, for a frame step seconds long.
void Update(float step);
void Decide(uint32_t channel);

// The live entry an id names, or null.
ComEntry* Resolve(const ComLinkId* id);
// Registers (or refreshes, when id names a live entry of that side) an
// entry; null when the side of the channel is full or the channel is not
// 0 to 127 (id unchanged then).
ComEntry* Register(Modifier* owner, Side side, ComLinkId* id, uint32_t channel, uint16_t maxCandidates,
                   float period, int32_t param);
void ReleaseLink(ComEntry* entry);
// Removes every entry an owner registered and forgets it as a target or
// concurrent owner: a script instance that goes must not be asked or
// named by the next pass.
void ReleaseOwner(const Modifier* owner);
bool IsLocked(const ComEntry* entry);
// Sets a channel's decide max; false for a channel outside 0 to 127.
bool SetDecideMax(uint32_t channel, int32_t max);
// The side table of a channel (tests and the script functions).
ComChannel* GetChannel(Side side, uint32_t channel);

}  // namespace ComChannels
