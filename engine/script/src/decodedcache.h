#pragma once
// What an interpreter context decodes beside the code it runs: the decoded
// instruction groups (decodedgroups.h), the straight runs with the calls
// they took in and the pops they learned (straightsteps.h), and what the
// calls that remember their resolution found (callsites.h).
//
// The context owns one (AIContext::Create makes it, Destroy frees it), so
// two contexts decode side by side without touching each other's code.
// Its validity rests on what it owns:
//   - the generation in every key: Forget advances it when code, a locals
//     description or the registry changed, so no entry decoded before
//     matches again;
//   - the change count, advanced by the interpreter whenever the current
//     frame's view of its locals is set (every frame pushed, popped, set
//     up or restored, the buffers made or freed) and by the cache itself
//     whenever it decodes a run again or forgets; a run that called out
//     compares it with the count it started with;
//   - the resolution count, advanced when a model's buckets or the
//     procedure lists change: a remembered call or a call taken in holds
//     only while it stands.
// Code, descriptions, the registry and models are the process's, so a
// change of them reaches every context's decoded code: the caches of the
// contexts made beside one another (AIContext::Make) form a ring, and
// AIDecodedCode::Forget and ResolutionsChanged go round the ring of the
// current context. A context that becomes current while none was (or from
// another ring) forgets what it decoded, as a change may have reached no
// one.
#include <cstdint>

#include "decodedgroup.h"
#include "straightsteps.h"

namespace AICallSites {

// What a call that remembers its resolution in the model found the last
// time it ran: while the model's resolutions have not changed since, the
// model's bucket answers the same procedure and the tag the same bits.
struct RememberedCall {
  const AICell* mp_Record = nullptr;
  const AIModel* mp_Model = nullptr;
  const AIProcedure* mp_Procedure = nullptr;
  uint32_t mu32_Changes = 0;
  uint32_t mu32_TagBits = 0;  // the tag cell's high half
};
inline constexpr uint32_t kRememberedCalls = 64;

}  // namespace AICallSites

struct AIDecodedCache {
  static constexpr uint32_t kRuns = AIStraightRun::kRuns;

  AIDecoded::Group ma_Groups[AIDecoded::kGroups];
  // The generation, shifted into place in the keys of groups and runs.
  uint64_t mu64_GenerationKey = uint64_t{1} << AIDecoded::kGenerationShift;
  uint32_t mu32_Changes = 0;
  uint32_t mu32_ResolutionChanges = 0;
  AIStraightRun::Run ma_Runs[kRuns];
  // Beside the runs, by a run's slot: a run's size stays what the lookup's
  // address arithmetic is cheapest for.
  // The calls each run took in.
  AIStraightRun::TakenCall ma_Taken[kRuns][AIStraightRun::kMaxTaken];
  // The pops each run's calls taught it.
  AIStraightRun::LearnedPops ma_Learned[kRuns][AIStraightRun::kMaxRelinks];
  // For each run, the step a step that leaves the run (a jump, a popping
  // jump's way out) goes on at instead, when that way leads to a later
  // statement inside the run (a callee's branch taken in); 0 otherwise.
  uint8_t ma_Targets[kRuns][AIStraightRun::kMaxSteps] = {};
  AICallSites::RememberedCall ma_RememberedCalls[AICallSites::kRememberedCalls];
  // The ring of the caches that share the process's code (this one alone
  // until it joins one).
  AIDecodedCache* mp_Next = this;
  AIDecodedCache* mp_Previous = this;

  uint32_t SlotIndex(const AIStraightRun::Run& run) const { return static_cast<uint32_t>(&run - ma_Runs); }
  void NoteChange() { ++mu32_Changes; }
  void NoteResolutionChange() { ++mu32_ResolutionChanges; }
  // Drops every decoded group and run: the next run decodes again.
  void Forget();

  // Joins the ring of other (leaving its own first); leaves its ring.
  void Join(AIDecodedCache& other);
  void Leave();
  bool InRingOf(const AIDecodedCache& other) const;
  // Forget or NoteResolutionChange on every cache of the ring.
  void ForgetAll();
  void NoteResolutionChangeAll();
  ~AIDecodedCache() { Leave(); }
};
