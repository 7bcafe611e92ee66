#pragma once
// Calls by name (the call keywords) as the keywords and the straight runs
// make them: where a call's resolution is kept, what a call that
// remembers its resolution in the model found the last time it ran, and
// how a call's result ends it.
#include <cstdint>
#include <cstring>

#include "decodedcache.h"
#include "script/cell.h"
#include "script/coderecords.h"
#include "script/functionregistry.h"
#include "script/handlers.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"
#include "script/scriptmodel.h"

namespace AICallSites {

inline AIModel* ModelOf(const Modifier* instance) {
  return instance != nullptr && instance->mu32_Kind == Modifier_SCR::kKind
             ? static_cast<const Modifier_SCR*>(instance)->mp_Model
             : nullptr;
}

// Cell 1 of the record keeps the resolution; both words -1 mean none.
inline void StoreResolution(AICell* record, const AIProcedure* procedure) {
  if (procedure == nullptr) {
    record[1].mu32_Word0 = record[1].mu32_Word1 = 0xFFFFFFFF;
  } else {
    const auto address = reinterpret_cast<uintptr_t>(procedure);
    std::memcpy(&record[1], &address, sizeof(address));
  }
}

// What the call at record remembers in a context's decoded code.
inline RememberedCall& RememberedAt(AIDecodedCache& cache, const AICell* record) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(record) >> 3;
  return cache.ma_RememberedCalls[(at ^ (at >> 6) ^ (at >> 12)) & (kRememberedCalls - 1)];
}

// The tag and resolution cells of the call at record as its lookup writes
// them when it finds procedure (tagBits the tag cell's high half).
[[gnu::always_inline]] inline void WriteResolution(AICell* record, uint32_t tagBits, const AIProcedure* procedure) {
  record[2].mu32_Word0 = (record[2].mu32_Word0 & 0xFFFF) | tagBits;
  StoreResolution(record, procedure);
}

// WriteResolution where the cells do not hold it already (as a call that
// ran before leaves them): a call made again writes nothing.
[[gnu::always_inline]] inline void KeepResolution(AICell* record, uint32_t tagBits, const AIProcedure* procedure) {
  const auto address = reinterpret_cast<uintptr_t>(procedure);
  uintptr_t held;
  std::memcpy(&held, &record[1], sizeof(held));
  if (held != address || record[2].mu32_Word0 != ((record[2].mu32_Word0 & 0xFFFF) | tagBits)) [[unlikely]]
    WriteResolution(record, tagBits, procedure);
}

// The procedure the call at record resolved to the last time it ran, its
// tag and resolution cells written as the lookup writes them, when the
// call runs for the home instance (no addressing prefix) and nothing that
// resolution depends on changed; null otherwise.
[[gnu::always_inline]] inline const AIProcedure* Remembered(const AIContext* context, AICell* record) {
  const uintptr_t home = context->m_HomeInstance;
  if (context->m_CurrentInstance != home) return nullptr;
  const AIModel* model = ModelOf(reinterpret_cast<const Modifier*>(home));
  AIDecodedCache& cache = *context->mp_Decoded;
  const RememberedCall& call = RememberedAt(cache, record);
  if (call.mp_Record != record || call.mp_Model != model || model == nullptr ||
      call.mu32_Changes != cache.mu32_ResolutionChanges)
    return nullptr;
  WriteResolution(record, call.mu32_TagBits, call.mp_Procedure);
  return call.mp_Procedure;
}

// Remembers in the current context's decoded code what the lookup found,
// when the model's bucket holds it.
void RememberResolution(const AICell* record, const AIModel* model, const AIProcedure* procedure);

// The cell after a call by name (its record's name cells follow it).
inline AIResult After(AICell* record) { return AINext(record, 3 + (record[2].mu32_Word0 & 0xFFFF)); }

// The end of a call: its result where it stops the caller, else the cell
// after the call.
inline AIResult AfterCall(AIResult result, bool sameInstance, AIResult next) {
  if (sameInstance && (result == kAIExitAbort || result == kAIExitEndTrack || result == kAIExitRestartSlot))
    return result;
  return next;
}

// The keyword numbers of the calls that remember their resolution in the
// model, by their record's cell in the instruction: vcall 0, mcall 1,
// mmcall 2.
inline constexpr uint32_t kRememberingCallNumbers[3] = {2097, 2098, 2813};

// The record's cell in the instruction of such a call keyword; -1 for any
// other function.
inline int32_t RememberingRecordCell(const AIFunctionRecord& record) {
  if (record.mu32_Kind != kAIKindKeyword) return -1;
  for (int32_t k = 0; k < 3; ++k)
    if (record.mu32_Id >> 16 == kRememberingCallNumbers[k]) return k;
  return -1;
}

}  // namespace AICallSites
