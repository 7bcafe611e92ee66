/*
 * Pairs receivers with emitters on numbered channels, letting both owners' scripts accept, refuse
 * or weigh each pairing. Owners repeat Register between calls of Update, which drops entries that
 * were not renewed. Update matches receivers whose link is missing or has run out, collects the
 * answers as candidates in the emitter side's array and calls Decide, which links the best weights
 * first. A link belongs to that array until Decide hands it to its two ends, and ReleaseLink frees
 * it later. Init has to come first, since Update does nothing without the event block allocated in
 * Reset.
 */
#include "script/comchannels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/time/timer.h"
#include "script/valuetypes.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace ComChannels {

namespace {

ComChannel g_ComSides[2][kChannelCount];
// The block both callbacks of an evaluation receive; kept in the address
// window because scripts take its address.
Stock* g_pComEvent = nullptr;
uint32_t g_ComDecision = 0;

ComChannel& ComSide(Side side, uint32_t channel) { return g_ComSides[side][channel]; }

void ComFreeLink(ComLink* link) { mem::GetAllocator()->Free(link); }

float ComWeight(Modifier* a, Modifier* b) {
  Gao* ga = a != nullptr ? a->GetOwnerGao() : nullptr;
  Gao* gb = b != nullptr ? b->GetOwnerGao() : nullptr;
  const mth::Vector3 pa = ga != nullptr ? ga->GetGlobalPos() : mth::Vector3{};
  const mth::Vector3 pb = gb != nullptr ? gb->GetGlobalPos() : mth::Vector3{};
  const float dx = pa.x - pb.x, dy = pa.y - pb.y, dz = pa.z - pb.z;
  return 1.0f / (dx * dx + dy * dy + dz * dz + 0.01f);
}

// The bits are compared because the marker is a NaN, which as a float is unequal even to itself. A
// NaN with other bits does not count as the marker.
bool ComIsReask(float weight) {
  uint32_t bits;
  std::memcpy(&bits, &weight, 4);
  return bits == ComLink::kReaskWeight;
}

float ComReaskWeight() {
  float weight;
  const uint32_t bits = ComLink::kReaskWeight;
  std::memcpy(&weight, &bits, 4);
  return weight;
}

// A link is held while its timer runs or while its receiver keeps links
// for good (period 0).
bool ComLinkHeld(const ComLink* link) {
  if (link == nullptr) return false;
  if (link->mf_Timer > 0.0f) return true;
  const ComEntry* receiver = Resolve(&link->m_Receiver);
  return receiver != nullptr && receiver->mf_Period == 0.0f;
}

// False means the link was not stored and still belongs to the caller, who has to free it.
bool ComPushCandidate(ComChannel& channel, ComLink* link) {
  if (channel.mu32_CandidateCount == channel.mu32_CandidateCapacity) {
    const uint32_t capacity = channel.mu32_CandidateCapacity + 100;
    void* grown = mem::GetAllocator()->Realloc(channel.mp_Candidates, capacity * sizeof(ComCandidate),
                                               mem::kUnknownFile, 0, 0);
    if (grown == nullptr) return false;
    channel.mp_Candidates = static_cast<ComCandidate*>(grown);
    channel.mu32_CandidateCapacity = capacity;
  }
  channel.mp_Candidates[channel.mu32_CandidateCount++] = {link->mf_Weight, link};
  return true;
}

// Takes an entry off the live list, drops its link and puts it on the
// free list.
void ComRemoveEntry(ComChannel& side, ComEntry** link) {
  ComEntry* entry = *link;
  ReleaseLink(entry);
  *link = entry->mp_Next;
  entry->mu16_Flags |= ComEntry::kReleased;
  // mp_Next threads the free list from here on, so the live list must be closed over the entry
  // first.
  entry->mp_Next = side.mp_Free;
  side.mp_Free = entry;
}

// An emitter goes with the pairings evaluated for it.
void ComRemoveEmitter(ComChannel& side, ComEntry** link) {
  // The candidates stay in the channel's array, which owns them; the mark makes Decide free them
  // instead of linking them.
  for (ComLink* candidate = (*link)->mp_Candidates; candidate != nullptr; candidate = candidate->mp_Next)
    candidate->m_Receiver.mu16_Channel |= ComLink::kRefused;
  (*link)->mp_Candidates = nullptr;
  ComRemoveEntry(side, link);
}

// Int 1 starts as 1, so a callback that writes nothing accepts the pairing at the weight it was
// given.
void ComFillEvent(int32_t param, uint32_t channel, float weight, Modifier* other) {
  g_pComEvent->mai32_Int[0] = 1;
  g_pComEvent->mai32_Int[1] = param;
  g_pComEvent->mai32_Int[2] = static_cast<int32_t>(channel);
  g_pComEvent->maf_Float[0] = weight;
  g_pComEvent->maw_Modifier[0] = script::ToWord(other);
}

// One evaluation of a receiver against an emitter: both owners' callbacks
// answer in int 1 (0 refuses, 2 asks again later) and may change the
// weight in float 1.
void ComEvaluate(ComChannel& emitters, ComEntry* receiver, ComEntry* emitter, ComLink* candidate, bool isNew) {
  candidate->mf_Timer = receiver->mf_Period;
  const float weight = ComWeight(receiver->mp_Owner, emitter->mp_Owner);
  const uint32_t channel = emitter->m_Id.mu16_Channel;
  ComFillEvent(emitter->mi32_Param, channel, weight, receiver->mp_Owner);
  if (emitter->mp_Owner != nullptr) emitter->mp_Owner->RaiseCallbacks(kKeyEmitterAsked, g_pComEvent);
  if (g_pComEvent->mai32_Int[0] != 0) {
    // The receiver's owner is asked only if the emitter's did not refuse, and gets the weight as
    // the emitter's callback left it. Refilling sets int 1 back to 1, so the answer read below is
    // then the receiver's.
    ComFillEvent(receiver->mi32_Param, receiver->m_Id.mu16_Channel, g_pComEvent->maf_Float[0], emitter->mp_Owner);
    if (receiver->mp_Owner != nullptr) receiver->mp_Owner->RaiseCallbacks(kKeyReceiverAsked, g_pComEvent);
  }
  const int32_t answer = g_pComEvent->mai32_Int[0];
  const bool refused = answer == 0;
  if (refused)
    candidate->m_Receiver.mu16_Channel |= ComLink::kRefused;
  else
    candidate->mf_Weight = answer == 2 ? ComReaskWeight() : g_pComEvent->maf_Float[0];
  emitters.mu16_Flags &= static_cast<uint16_t>(~ComChannel::kNothingEvaluated);
  // A new pairing is stored even when refused: while it waits in the emitter's list,
  // ComMatchReceiver finds it and does not ask the owners again.
  if (isNew) {
    candidate->mp_Next = emitter->mp_Candidates;
    emitter->mp_Candidates = candidate;
    if (!ComPushCandidate(emitters, candidate)) {
      // Without room in the array the candidate cannot be decided on.
      emitter->mp_Candidates = candidate->mp_Next;
      ComFreeLink(candidate);
    }
  }
  if (refused) {
    ReleaseLink(emitter);
    ReleaseLink(receiver);
  }
}

// Evaluates at most mu16_MaxCandidates pairings per call; those already answered do not count.
// Work thus spreads over updates: a lone receiver with a limit of 2 and 5 fresh emitters evaluates
// 2, 2 and 1 in three updates, and the fourth evaluates nothing, which lets Decide run.
void ComMatchReceiver(ComChannel& emitters, ComEntry* receiver) {
  uint32_t evaluations = 0;
  for (ComEntry* emitter = emitters.mp_Head; emitter != nullptr; emitter = emitter->mp_Next) {
    if (receiver->mp_Target != nullptr && receiver->mp_Target != emitter->mp_Owner) continue;
    if (emitter->mp_Link != nullptr) {
      ComEntry* holder = Resolve(&emitter->mp_Link->m_Receiver);
      if (holder != nullptr && holder->mp_Link != nullptr &&
          (holder->mp_Link->mf_Timer > 0.0f || holder->mf_Period == 0.0f)) {
        receiver->mp_Concurrent = holder->mp_Owner;
        continue;
      }
    }
    ComLink* candidate = emitter->mp_Candidates;
    while (candidate != nullptr && Resolve(&candidate->m_Receiver) != receiver) candidate = candidate->mp_Next;
    const bool isNew = candidate == nullptr;
    if (!isNew && !ComIsReask(candidate->mf_Weight)) continue;
    if (isNew) {
      candidate = static_cast<ComLink*>(mem::GetAllocator()->Alloc(sizeof(ComLink)));
      if (candidate == nullptr) return;
      *candidate = ComLink{receiver->m_Id, emitter->m_Id, nullptr, 0.0f, 0.0f, 0};
    }
    ++evaluations;
    ComEvaluate(emitters, receiver, emitter, candidate, isNew);
    // Tested after the evaluation, so a limit of 0 still allows one, the same as 1.
    if (evaluations >= receiver->mu16_MaxCandidates) return;
  }
}

// Walks the array and not the emitters' lists, because a removed emitter has dropped its list
// while its candidates still wait in the array.
void ComFreeCandidates(ComChannel& emitters) {
  for (uint32_t i = 0; i < emitters.mu32_CandidateCount; ++i) ComFreeLink(emitters.mp_Candidates[i].mp_Link);
  emitters.mu32_CandidateCount = 0;
  for (ComEntry* e = emitters.mp_Head; e != nullptr; e = e->mp_Next) e->mp_Candidates = nullptr;
}

}  // namespace

ComChannel* GetChannel(Side side, uint32_t channel) {
  return channel < kChannelCount ? &ComSide(side, channel) : nullptr;
}

ComEntry* Resolve(const ComLinkId* id) {
  if (id == nullptr || id->mu16_Channel == 0) return nullptr;
  // Only the low byte names the channel. Marks set above it do not change the lookup, which is why
  // Decide tests kRefused separately.
  const uint32_t channel = id->mu16_Channel & 0xFF;
  if (channel >= kChannelCount) return nullptr;
  const ComChannel& side = ComSide(id->mi32_Serial < 0 ? kEmitters : kReceivers, channel);
  if (id->mu16_Index >= side.mu16_Count || side.mp_Entries == nullptr) return nullptr;
  ComEntry* entry = &side.mp_Entries[id->mu16_Index];
  if (entry->m_Id.mi32_Serial != id->mi32_Serial || (entry->mu16_Flags & ComEntry::kReleased)) return nullptr;
  return entry;
}

// Creates an entry or renews the one the id names. Renewing clears the stale mark and takes the
// new param, but owner, maxCandidates and period keep their values from the first call. Null means
// a missing id, a bad channel, a full table or no memory.
ComEntry* Register(Modifier* owner, Side side, ComLinkId* id, uint32_t channel, uint16_t maxCandidates, float period,
                   int32_t param) {
  if (id == nullptr || channel >= kChannelCount) return nullptr;
  if (ComEntry* existing = Resolve(id); existing != nullptr && (existing->m_Id.mi32_Serial < 0) == (side == kEmitters)) {
    existing->mu16_Flags &= static_cast<uint16_t>(~ComEntry::kStale);
    existing->mi32_Param = param;
    return existing;
  }
  ComChannel& table = ComSide(side, channel);
  ComEntry* entry = table.mp_Free;
  if (entry != nullptr) {
    table.mp_Free = entry->mp_Next;
  } else {
    if (table.mu16_Count == 0 && table.mp_Entries == nullptr) {
      const size_t bytes = size_t{table.mu16_Growth} * sizeof(ComEntry);
      table.mp_Entries = static_cast<ComEntry*>(mem::GetAllocator()->Alloc(bytes));
      if (table.mp_Entries == nullptr) return nullptr;
      std::memset(table.mp_Entries, 0, bytes);
      table.mu16_Capacity = table.mu16_Growth;
    }
    // The table is allocated once and does not grow, so entry pointers hold until Reset, and a
    // full table refuses new entries until a slot is released.
    if (table.mu16_Count >= table.mu16_Capacity) return nullptr;
    entry = &table.mp_Entries[table.mu16_Count];
    *entry = ComEntry{};
    entry->m_Id.mu16_Index = table.mu16_Count++;
  }
  const uint16_t index = entry->m_Id.mu16_Index;
  *entry = ComEntry{};
  entry->m_Id.mu16_Channel = static_cast<uint16_t>(channel);
  entry->m_Id.mu16_Index = index;
  entry->m_Id.mi32_Serial = table.mi32_Serial++;
  // The top bit makes emitter serials negative, which is how Resolve picks the table: serial 5
  // becomes 0x80000005.
  if (side == kEmitters) entry->m_Id.mi32_Serial = static_cast<int32_t>(static_cast<uint32_t>(entry->m_Id.mi32_Serial) | 0x80000000u);
  entry->mp_Owner = owner;
  entry->mu16_MaxCandidates = maxCandidates;
  entry->mf_Period = period;
  entry->mi32_Param = param;
  entry->mp_Next = table.mp_Head;
  table.mp_Head = entry;
  *id = entry->m_Id;
  return entry;
}

// Detaches both ends before freeing the link, so a later release of the other end finds null and
// does not free it twice. An end that already points at another link is left alone.
void ReleaseLink(ComEntry* entry) {
  if (entry == nullptr || entry->mp_Link == nullptr) return;
  ComLink* link = entry->mp_Link;
  if (ComEntry* receiver = Resolve(&link->m_Receiver); receiver != nullptr && receiver->mp_Link == link)
    receiver->mp_Link = nullptr;
  if (ComEntry* emitter = Resolve(&link->m_Emitter); emitter != nullptr && emitter->mp_Link == link)
    emitter->mp_Link = nullptr;
  entry->mp_Link = nullptr;
  ComFreeLink(link);
}

bool IsLocked(const ComEntry* entry) { return entry != nullptr && ComLinkHeld(entry->mp_Link); }

// Update decides early once this many candidates wait; 0 turns that trigger off. Reset replaces
// the channel record, so the limit has to be set after Init.
bool SetDecideMax(uint32_t channel, int32_t max) {
  if (channel >= kChannelCount) return false;
  ComSide(kEmitters, channel).mi32_DecideMax = max;
  return true;
}

void ReleaseOwner(const Modifier* owner) {
  // Entries may lack an owner or a target, and a null owner would match all of those.
  if (owner == nullptr) return;
  for (uint32_t c = 0; c < kChannelCount; ++c) {
    for (Side side : {kReceivers, kEmitters}) {
      ComChannel& table = ComSide(side, c);
      for (ComEntry** link = &table.mp_Head; *link != nullptr;) {
        ComEntry* entry = *link;
        if (entry->mp_Target == owner) entry->mp_Target = nullptr;
        if (entry->mp_Concurrent == owner) entry->mp_Concurrent = nullptr;
        if (entry->mp_Owner != owner) {
          link = &entry->mp_Next;
        } else if (side == kEmitters) {
          ComRemoveEmitter(table, link);
        } else {
          ComRemoveEntry(table, link);
        }
      }
    }
  }
}

void Update(float step) {
  if (g_pComEvent == nullptr) return;
  std::memset(g_pComEvent, 0, sizeof(Stock));
  const float dt = step;
  for (uint32_t c = 0; c < kChannelCount; ++c) {
    ComChannel& emitters = ComSide(kEmitters, c);
    ComChannel& receivers = ComSide(kReceivers, c);
    for (ComEntry** link = &receivers.mp_Head; *link != nullptr;) {
      ComEntry* receiver = *link;
      if (receiver->mu16_Flags & ComEntry::kStale) {
        ComRemoveEntry(receivers, link);
        continue;
      }
      // Set at each update and cleared by Register; an entry that still carries it at the next
      // update is removed.
      receiver->mu16_Flags |= ComEntry::kStale;
      link = &receiver->mp_Next;
      if (receiver->mp_Link != nullptr) {
        if (receiver->mf_Period <= 0.0f) continue;
        if (receiver->mp_Link->mf_Timer > 0.0f) {
          // With a period of 1.0 and steps of 0.4 the timer goes to 0.6, 0.2 and -0.2. The third
          // update then matches the receiver again, while the old link stays in place until it is
          // refused or replaced.
          receiver->mp_Link->mf_Timer -= dt;
          if (receiver->mp_Link->mf_Timer > 0.0f) continue;
        }
      }
      ComMatchReceiver(emitters, receiver);
    }
    for (ComEntry** link = &emitters.mp_Head; *link != nullptr;) {
      ComEntry* emitter = *link;
      if (emitter->mu16_Flags & ComEntry::kStale) {
        ComRemoveEmitter(emitters, link);
        continue;
      }
      emitter->mu16_Flags |= ComEntry::kStale;
      link = &emitter->mp_Next;
    }
    // Decides once an update brings no further evaluation, so that the candidates gathered over
    // several updates compete together.
    if ((emitters.mu16_Flags & ComChannel::kNothingEvaluated) ||
        (emitters.mi32_DecideMax != 0 &&
         emitters.mu32_CandidateCount >= static_cast<uint32_t>(emitters.mi32_DecideMax)))
      Decide(c);
    emitters.mu16_Flags |= ComChannel::kNothingEvaluated;
  }
}

// Greedy choice: the heaviest pairing whose two ends are free is linked, and the rest is freed.
// Among unlinked ends with A-R1 at 0.9, A-R2 at 0.8, B-R1 at 0.7 and B-R2 at 0.1, it links A-R1,
// frees the next two because A or R1 is taken, and links B-R2.
void Decide(uint32_t c) {
  if (c >= kChannelCount) return;
  ComChannel& emitters = ComSide(kEmitters, c);
  if (emitters.mu32_CandidateCount == 0) return;
  // Ascending weights; pairings to be asked again (a NaN weight) rank below
  // every weighed one, so they are linked only when nothing better is left.
  std::stable_sort(emitters.mp_Candidates, emitters.mp_Candidates + emitters.mu32_CandidateCount,
                   [](const ComCandidate& a, const ComCandidate& b) {
                     // A plain comparison with NaN would break the strict ordering that
                     // stable_sort requires.
                     const bool an = std::isnan(a.mf_Key), bn = std::isnan(b.mf_Key);
                     if (an != bn) return an;
                     return !an && a.mf_Key < b.mf_Key;
                   });
  const uint32_t decision = ++g_ComDecision == 0 ? ++g_ComDecision : g_ComDecision;
  for (uint32_t i = emitters.mu32_CandidateCount; i-- > 0;) {
    ComLink* candidate = emitters.mp_Candidates[i].mp_Link;
    ComEntry* emitter = Resolve(&candidate->m_Emitter);
    ComEntry* receiver = (candidate->m_Receiver.mu16_Channel & ComLink::kRefused) ? nullptr : Resolve(&candidate->m_Receiver);
    // An end linked earlier in this same decision keeps its better link,
    // whatever its period.
    const bool taken = (emitter != nullptr && emitter->mp_Link != nullptr && emitter->mp_Link->mu32_Decision == decision) ||
                       (receiver != nullptr && receiver->mp_Link != nullptr && receiver->mp_Link->mu32_Decision == decision);
    if (emitter == nullptr || emitter->mp_Candidates == nullptr || receiver == nullptr ||
        ComLinkHeld(receiver->mp_Link) || IsLocked(emitter) || taken) {
      ComFreeLink(candidate);
      continue;
    }
    ReleaseLink(emitter);
    ReleaseLink(receiver);
    emitter->mp_Link = receiver->mp_Link = candidate;
    candidate->mp_Next = nullptr;
    candidate->mf_Timer = receiver->mf_Period;
    candidate->mu32_Decision = decision;
  }
  emitters.mu32_CandidateCount = 0;
  for (ComEntry* e = emitters.mp_Head; e != nullptr; e = e->mp_Next) e->mp_Candidates = nullptr;
}

// Links go first, because ReleaseLink resolves both ends in the entry tables that are freed below.
// Releasing from the receivers' side clears the emitters' ends too.
void Reset() {
  for (uint32_t c = 0; c < kChannelCount; ++c) {
    ComChannel& receivers = ComSide(kReceivers, c);
    ComChannel& emitters = ComSide(kEmitters, c);
    for (ComEntry* r = receivers.mp_Head; r != nullptr; r = r->mp_Next) ReleaseLink(r);
    ComFreeCandidates(emitters);
    mem::GetAllocator()->Free(receivers.mp_Entries);
    mem::GetAllocator()->Free(emitters.mp_Entries);
    mem::GetAllocator()->Free(emitters.mp_Candidates);
    receivers = ComChannel{};
    emitters = ComChannel{};
    receivers.mu16_Growth = emitters.mu16_Growth = kEntriesPerSide;
  }
  if (g_pComEvent == nullptr) g_pComEvent = static_cast<Stock*>(mem::GetAllocator()->Alloc(sizeof(Stock)));
  if (g_pComEvent != nullptr) std::memset(g_pComEvent, 0, sizeof(Stock));
}

// Reset may allocate the event block again, so the block is freed after it; the null pointer then
// stops Update.
void Shutdown() {
  Reset();
  mem::GetAllocator()->Free(g_pComEvent);
  g_pComEvent = nullptr;
}

void Init() {
  // A second start frees what the first one left instead of forgetting it.
  if (g_pComEvent == nullptr) std::memset(static_cast<void*>(g_ComSides), 0, sizeof(g_ComSides));
  Reset();
}

}  // namespace ComChannels
