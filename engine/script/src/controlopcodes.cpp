/*
 * Implements the control flow of the script interpreter: jumps, switches, yields, calls and
 * returns. A handler takes operands from the cells behind its instruction and from AIStack, and
 * returns the cell to run next or an exit code; a failed stack operation gives kAIExitAbort.
 * Waiting code leaves its timer and resume cell in the slot that AIInstance_YieldSlot finds for
 * the running rule or track. Calls resolve a procedure by name and keep the result with the call
 * record, so that later runs can skip the lookup.
 */
#include "script/controlopcodes.h"

#include <cmath>
#include <cstring>

#include "kernel/app/log.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/handlers.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"
#include "script/scriptmodel.h"
#include "world/gao.h"
#include "callsites.h"
#include "inlineops.h"

namespace {

AIFrame* Frame() {
  AIContext* context = AIContext::Get();
  return context != nullptr ? &context->CurrentFrame() : nullptr;
}

// Jump offsets count cells from cell 1 and may be negative (loops).
AIResult Target(AICell* instruction, int32_t offset) { return AINext(instruction, 1 + std::ptrdiff_t{offset}); }

[[gnu::always_inline]] inline bool PopInt(int32_t* value) {
  const void* p = AIStack::Pop(4);
  if (p == nullptr) return false;
  std::memcpy(value, p, 4);
  return true;
}

[[gnu::always_inline]] inline bool PeekInt(int32_t* value) {
  const void* p = AIStack::PeekValue(4);
  if (p == nullptr) return false;
  std::memcpy(value, p, 4);
  return true;
}

bool PushInt(int32_t value) { return AIStack::PushCopy(value) != nullptr; }

// --- Branches ---------------------------------------------------------------------

AIResult EvalJump(AICell* instruction) { return Target(instruction, instruction[1].AsInt()); }

template <bool JumpWhenTrue, bool Pop>
AIResult EvalConditionalJump(AICell* instruction) {
  int32_t value = 0;
  // The peeking forms leave the tested value on the stack on both paths, so the code that follows
  // can still use it.
  if (!(Pop ? PopInt(&value) : PeekInt(&value))) return kAIExitAbort;
  // Taken with offset 3, this goes to cell 4 (1 + 3); not taken, it goes to cell 2, behind the
  // offset. An offset of -1 leads back to the instruction itself.
  return ((value != 0) == JumpWhenTrue) ? Target(instruction, instruction[1].AsInt()) : AINext(instruction, 2);
}

AIResult EvalJumpFF(AICell* instruction) {
  return PushInt(0) ? Target(instruction, instruction[1].AsInt()) : kAIExitAbort;
}

// Short-circuit "and" / "or": the tested value decides when it equals
// Decisive's truth, which is then pushed as the whole expression's value.
template <int32_t Decisive>
AIResult EvalShortCircuit(AICell* instruction) {
  int32_t value = 0;
  if (!PopInt(&value)) return kAIExitAbort;
  // For jumpand 0 decides: it is pushed and the jump is taken. Any other value is dropped, and the
  // code that follows has to supply the result. For jumpor the roles swap, and a tested 7 is
  // pushed as 1.
  if ((value != 0) != (Decisive != 0)) return AINext(instruction, 2);
  return PushInt(Decisive) ? Target(instruction, instruction[1].AsInt()) : kAIExitAbort;
}

AIResult EvalJumpTestEnd(AICell* instruction) {
  int32_t value = 0;
  if (!PopInt(&value)) return kAIExitAbort;
  // Brings the value to 0 or 1, to match what the short-circuit jumps push: 7 becomes 1.
  return PushInt(value != 0 ? 1 : 0) ? AINext(instruction, 1) : kAIExitAbort;
}

// Cell 1 counts the two-cell entries from cell 2; entry 0 holds the default
// offset, entries 1 to n-1 a 64-bit case value and its offset. The highest
// equal entry wins.
AIResult EvalSwitch(AICell* instruction) {
  int32_t key = 0;
  if (!PopInt(&key)) return kAIExitAbort;
  const uint32_t entries = instruction[1].mu32_Word0;
  AICell* table = instruction + 2;
  // Without this test entries - 1 would wrap around and the loop would read far outside the table.
  if (entries == 0) return AINext(instruction, 2);
  // Case and default offsets count cells from cell 2, in either direction.
  for (uint32_t i = entries - 1; i >= 1; --i) {
    int64_t value;
    std::memcpy(&value, &table[2 * i], 8);
    // The key is widened with its sign, so -1 matches a case stored as the 64-bit -1 and not one
    // stored as 4294967295.
    if (value == int64_t{key}) return AINext(table, table[2 * i + 1].AsInt());
  }
  const int32_t defaultOffset = table[1].AsInt();
  // A zero offset means there is no default, and execution goes on behind the table: with 3
  // entries that is table cell 6, or cell 8 of the instruction.
  if (defaultOffset != 0) return AINext(table, defaultOffset);
  return AINext(table, 2 * std::ptrdiff_t{entries});
}

// --- Yields -------------------------------------------------------------------------

AIResult EvalWait(AICell* instruction) {
  const void* p = AIStack::Pop(4);
  if (p == nullptr) return kAIExitAbort;
  float seconds;
  std::memcpy(&seconds, p, 4);
  // Resuming at the next cell keeps the wait from running twice. Without a slot the code still
  // yields, but nothing is stored.
  if (AIYieldSlot slot = AIInstance_YieldSlot(); slot.mpf_Timer != nullptr) {
    *slot.mpf_Timer = seconds;
    *slot.mpp_Resume = instruction + 1;
  }
  return kAIExitYield;
}

AIResult EvalMeta(AICell* instruction) {
  // The offset counts from cell 0 here and not from cell 1 as for jumps: 3 means cell 3. The timer
  // keeps its value.
  if (AIYieldSlot slot = AIInstance_YieldSlot(); slot.mpp_Resume != nullptr)
    *slot.mpp_Resume = instruction + std::ptrdiff_t{instruction[1].AsInt()};
  return kAIExitYield;
}

AIResult EvalDuringInit(AICell* instruction) {
  const void* p = AIStack::Pop(4);
  if (p == nullptr) return kAIExitAbort;
  float seconds;
  std::memcpy(&seconds, p, 4);
  // The duration is stored negative, and EvalDuring stays inside while the timer is below zero.
  // 2.5 seconds become -2.5, and a duration of 0 ends the block at its first test.
  if (AIYieldSlot slot = AIInstance_YieldSlot(); slot.mpf_Timer != nullptr) *slot.mpf_Timer = -seconds;
  return AINext(instruction, 1);
}

AIResult EvalDuring(AICell* instruction) {
  AIYieldSlot slot = AIInstance_YieldSlot();
  int32_t inside = 0;
  if (slot.mpf_Timer != nullptr) {
    // Not "timer >= 0": a timer that is not a number keeps the block going.
    if (*slot.mpf_Timer >= 0.0f) {
      *slot.mpf_Timer = 0.0f;
    } else {
      inside = 1;
    }
  }
  return PushInt(inside) ? AINext(instruction, 1) : kAIExitAbort;
}

// --- Calls --------------------------------------------------------------------------

// The current instance of a call: a script instance, also through an
// encoded reference (decoded as the variable keywords do).
Modifier* CallingInstance() {
  AIContext* context = AIContext::Get();
  const uintptr_t value = context->m_CurrentInstance;
  // Modifier pointers are aligned, so their low bit is 0; a set bit marks an encoded reference.
  if (value & 1) return AIStack::DecodeModifier(static_cast<uint32_t>(value));
  return reinterpret_cast<Modifier*>(value);
}

using AICallSites::AfterCall;
using AICallSites::ModelOf;
using AICallSites::StoreResolution;

// The name starts at cell 3 of the record, and cells are 8 bytes: 2 cells hold at most 15
// characters and the terminator.
const char* NameOf(const AICell* record, uint32_t cells) {
  const char* name = reinterpret_cast<const char*>(record + 3);
  // The stored name must end inside its cells.
  return cells != 0 && std::memchr(name, 0, size_t{cells} * 8) != nullptr ? name : nullptr;
}

template <uint32_t RecordCell, bool Remember>
AIResult EvalCall(AICell* instruction) {
  // RecordCell is the number of key cells before the call record: none, a model key, or a model
  // key and a list key. Cell 2 of the record holds the count of name cells in its low 16 bits and
  // the tag above them.
  AIContext* context = AIContext::Get();
  AICell* record = instruction + RecordCell;
  if constexpr (Remember) {
    // The home instance calls what it called before: no lookup, and its
    // instance is not switched.
    if (const AIProcedure* procedure = AICallSites::Remembered(context, record)) {
      const AIResult next = AICallSites::After(record);
      const AIContextSave saved{context->mp_HomeObject, context->m_HomeInstance, context->CurrentFrame().m_Instance};
      const AIResult result = AIInterpreter::CallCode(nullptr, procedure);
      context->Restore(saved);
      return AfterCall(result, true, next);
    }
  }
  const uint32_t modelKey = RecordCell >= 1 ? instruction[1].mu32_Word0 : big::InvalidKey;
  const uint32_t listKey = RecordCell >= 2 ? instruction[2].mu32_Word0 : big::InvalidKey;
  const uint32_t nameCells = record[2].mu32_Word0 & 0xFFFF;
  const AIResult next = AINext(record, 3 + nameCells);
  // Has to be read before m_CurrentInstance goes back to the home instance below, which makes a
  // chosen instance count for this one call.
  Modifier* instance = CallingInstance();
  const uintptr_t home = context->m_HomeInstance;
  context->m_CurrentInstance = home;
  AIContextSave saved{};
  // From here on each way out has to restore saved, or the caller would go on with the wrong
  // instance.
  context->Switch(&saved, instance);
  AIModel* model = ModelOf(instance);
  const auto modelBits = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(model) >> 4) & 0xFF);
  // The tag puts the generation at bit 16 and bits 4 to 11 of the model's address at bit 24.
  // Generation 3 and a model address ending in 0x1230 give 0x23030000.
  const uint32_t tagBits = (uint32_t{ScriptProcList_Generation()} << 16) | (modelBits << 24);
  // A tag written for another generation or model: what the bucket holds
  // for the record was found before, the name is resolved again.
  const bool tagMatches = (record[2].mu32_Word0 & 0xFFFF0000u) == tagBits;
  // Written only after the comparison above, which needs the old tag. The low half keeps the count
  // of name cells.
  record[2].mu32_Word0 = (record[2].mu32_Word0 & 0xFFFF) | tagBits;
  const auto recordKey = reinterpret_cast<uintptr_t>(record);
  const AIProcedure* procedure = model != nullptr && tagMatches ? ScriptModel_BucketFind(model, recordKey) : nullptr;
  if (procedure == nullptr) {
    AISignalLookup lookup;
    lookup.mpsz_Name = NameOf(record, nameCells);
    lookup.mp_Model = model;
    lookup.m_ModelKey = modelKey;
    lookup.m_ListKey = listKey;
    lookup.m_BucketKey = (Remember && model != nullptr) ? recordKey : 0;
    lookup.mp_Instance = instance;
    procedure = ScriptSignal_Resolve(lookup);
  }
  StoreResolution(record, procedure);
  // Comes after the lookup, since a procedure is remembered only if the model's bucket already
  // holds it for this record.
  if constexpr (Remember) AICallSites::RememberResolution(record, model, procedure);
  if (procedure == nullptr) {
    // Nothing to call: skip the call instead of running through an
    // unresolved cell. Logged once per instruction (the tag's spare bit).
    context->Restore(saved);
    if ((record[2].mu32_Word1 & 1) == 0) {
      record[2].mu32_Word1 |= 1;
      const char* name = NameOf(record, nameCells);
      APP_Log("Script call: no procedure \"%s\"", name != nullptr ? name : "?");
    }
    return next;
  }
  const AIResult result = AIInterpreter::CallCode(nullptr, procedure);
  context->Restore(saved);
  return AfterCall(result, reinterpret_cast<uintptr_t>(instance) == home, next);
}

AIResult EvalCSignal(AICell* instruction) {
  AIContext* context = AIContext::Get();
  const uint32_t nameCells = instruction[2].mu32_Word0 & 0xFFFF;
  Modifier* instance = CallingInstance();
  context->m_CurrentInstance = context->m_HomeInstance;
  // Starts as a signal that names nothing. It is pushed in this form when the lookup fails, so the
  // script finds a value of the same size on the stack either way.
  AISignal signal{};
  signal.mu32_ListKey = big::InvalidKey;
  signal.mu32_ObjectKey = big::InvalidKey;
  AICallRecord call;
  AISignalLookup lookup;
  lookup.mpsz_Name = NameOf(instruction, nameCells);
  lookup.mp_Model = ModelOf(instance);
  lookup.mp_Instance = instance;
  lookup.mp_Record = &call;
  if (ScriptSignal_Resolve(lookup) != nullptr) {
    signal.mu32_ListKey = call.m_ListKey;
    std::memcpy(signal.mac_ProcedureName, call.mac_Name, sizeof(signal.mac_ProcedureName));
    signal.mu32_ObjectKey = call.mp_Owner != nullptr ? call.mp_Owner->m_Key : big::InvalidKey;
    signal.mu32_ModifierIndex = call.mu32_Rank;
    signal.mw_Instance = script::ToWord(call.mp_Instance);
    signal.mw_Procedure = script::ToWord(call.mp_Procedure);
  }
  if (AIStack::PushValue(&signal, sizeof(signal)) == nullptr) return kAIExitAbort;
  return AINext(instruction, 3 + nameCells);
}

// --- Tracks run from code -------------------------------------------------------------

AIResult RunTrackFromCode(AICell* instruction, uint32_t cells, uint32_t modelKey) {
  const void* p = AIStack::Pop(4);
  if (p == nullptr) return kAIExitAbort;
  script::Word word;
  std::memcpy(&word, p, 4);
  auto* track = script::FromWordAs<AIFunction>(word);
  if (track == nullptr) return AINext(instruction, cells);
  const AIFrame* frame = Frame();
  const auto* instance = reinterpret_cast<const Modifier*>(frame->m_Instance);
  if (instance != nullptr && instance->mu32_Kind == Modifier_SCR::kKind)
    track = ScriptModel_ResolveTrack(static_cast<const Modifier_SCR*>(instance), track, modelKey);
  const AIResult result = AIInterpreter::CallCode(track, nullptr);
  // These three results also end the calling code. Another result, such as a plain return, ends
  // just the track, and the caller goes on behind the instruction.
  if (result == kAIExitAbort || result == kAIExitEndTrack || result == kAIExitRestartSlot) return result;
  return AINext(instruction, cells);
}

AIResult EvalExecTrack(AICell* instruction) { return RunTrackFromCode(instruction, 1, big::InvalidKey); }
// Cell 1 names the model at which the search for an override starts.
AIResult EvalExecTrackSuper(AICell* instruction) { return RunTrackFromCode(instruction, 2, instruction[1].mu32_Word0); }

// --- Arguments and returns ------------------------------------------------------------

AIResult EvalInProcStack(AICell* instruction) {
  return AIInterpreter::PrepareCallMarks(false) ? AINext(instruction, 1) : kAIExitAbort;
}

AIResult EvalOutProcStack(AICell* instruction) {
  AIInterpreter::ResetStatement();
  return AINext(instruction, 1);
}

// The local at the frame's base + cell 2, checked against the stack of
// locals.
uint8_t* LocalAt(const AICell* instruction, uint32_t size) {
  const AIFrame* frame = Frame();
  // Added in 64 bits, because base plus offset could wrap in 32 bits and then pass the check.
  const uint64_t at = uint64_t{frame->mu32_LocalBase} + instruction[2].mu32_Word0;
  if (at + size > AIInterpreter::kLocalBytes) return nullptr;
  return AIInterpreter::GetLocals() + at;
}

AIResult EvalPopProc(AICell* instruction) { return AIInlineOps::PopParameter(instruction); }

AIResult EvalPopPProc(AICell* instruction) {
  // Looked up before popping, so a bad offset aborts with the stack untouched. The local receives
  // the address of the popped value as a 32-bit word, not the value itself.
  uint8_t* local = LocalAt(instruction, 4);
  void* value = local != nullptr ? AIStack::Pop(instruction[1].mu32_Word0) : nullptr;
  script::Word word = 0;
  // A reference to a value outside the window cannot be held by a script.
  if (value == nullptr || !script::PointerToWord(value, &word)) return kAIExitAbort;
  std::memcpy(local, &word, 4);
  return AINext(instruction, 3);
}

AIResult EvalReturn(AICell*) { return kAIExitReturn; }
AIResult EvalReturnTrack(AICell*) { return kAIExitEndTrack; }

AIResult EvalReturnPP(AICell* instruction) { return AIInlineOps::ReturnValue(instruction); }

// The three remembering calls take their numbers from AICallSites, so the numbers are kept in one
// place. returninstance has no handler of its own here and uses AIEval_Void.
constexpr AIKeywordEntry kControlKeywords[] = {
    {2003, "SCR_eval_KEYWORD_switch", EvalSwitch},
    {2070, "SCR_eval_KEYWORD_return", EvalReturn},
    {2071, "SCR_eval_KEYWORD_returntrack", EvalReturnTrack},
    {2072, "SCR_eval_KEYWORD_returninstance", AIEval_Void},
    {2073, "SCR_eval_KEYWORD_meta", EvalMeta},
    {2074, "SCR_eval_KEYWORD_duringinit", EvalDuringInit},
    {2075, "SCR_eval_KEYWORD_during", EvalDuring},
    {2076, "SCR_eval_KEYWORD_wait", EvalWait},
    {2079, "SCR_eval_KEYWORD_exectrack", EvalExecTrack},
    {2081, "SCR_eval_KEYWORD_popproc", EvalPopProc},
    {2082, "SCR_eval_KEYWORD_call", EvalCall<0, false>},
    {2083, "SCR_eval_KEYWORD_inprocstack", EvalInProcStack},
    {2084, "SCR_eval_KEYWORD_outprocstack", EvalOutProcStack},
    {2092, "SCR_eval_KEYWORD_poppproc", EvalPopPProc},
    {AICallSites::kRememberingCallNumbers[0], "SCR_eval_KEYWORD_vcall", EvalCall<0, true>},
    {AICallSites::kRememberingCallNumbers[1], "SCR_eval_KEYWORD_mcall", EvalCall<1, true>},
    {2100, "SCR_eval_KEYWORD_jumpfalsesp", EvalConditionalJump<false, true>},
    {2101, "SCR_eval_KEYWORD_jump", EvalJump},
    {2102, "SCR_eval_KEYWORD_jumpfalse", EvalConditionalJump<false, false>},
    {2103, "SCR_eval_KEYWORD_jumptrue", EvalConditionalJump<true, false>},
    {2104, "SCR_eval_KEYWORD_jumpff", EvalJumpFF},
    {2105, "SCR_eval_KEYWORD_jumptruesp", EvalConditionalJump<true, true>},
    {AICallSites::kRememberingCallNumbers[2], "SCR_eval_KEYWORD_mmcall", EvalCall<2, true>},
    {3118, "SCR_eval_KEYWORD_csignal", EvalCSignal},
    {3120, "SCR_eval_KEYWORD_returnpp", EvalReturnPP},
    {3155, "SCR_eval_KEYWORD_exectracksuper", EvalExecTrackSuper},
    {3163, "SCR_eval_KEYWORD_jumpand", EvalShortCircuit<0>},
    {3164, "SCR_eval_KEYWORD_jumpor", EvalShortCircuit<1>},
    {3165, "SCR_eval_KEYWORD_jumptestend", EvalJumpTestEnd},
};

}  // namespace

// Keeps a resolution for the shortcut at the top of EvalCall, but only when the model's bucket
// holds the same procedure for this record. The change count and the tag are stored as they are
// now, so EvalCall must have renewed the tag before.
void AICallSites::RememberResolution(const AICell* record, const AIModel* model, const AIProcedure* procedure) {
  if (model == nullptr || procedure == nullptr ||
      ScriptModel_BucketFind(model, reinterpret_cast<uintptr_t>(record)) != procedure)
    return;
  AIDecodedCache* const cache = AIInterpreter::detail::g_CurrentLocals.mp_Cache;
  if (cache == nullptr) return;
  RememberedAt(*cache, record) = RememberedCall{record, model, procedure, cache->mu32_ResolutionChanges,
                                        record[2].mu32_Word0 & 0xFFFF0000u};
}

// Finds where the running code keeps its timer and resume cell. Both pointers are set together, so
// callers need to test only one. The slot stays empty without a context or when the frame's
// instance is not a script instance.
AIYieldSlot AIInstance_YieldSlot() {
  AIYieldSlot slot;
  AIContext* context = AIContext::Get();
  if (context == nullptr) return slot;
  const AIFrame& frame = context->CurrentFrame();
  auto* modifier = reinterpret_cast<Modifier*>(frame.m_Instance);
  if (modifier == nullptr || modifier->mu32_Kind != Modifier_SCR::kKind) return slot;
  auto* instance = static_cast<Modifier_SCR*>(modifier);
  // Indexes come from the frame, which called code may share with another
  // instance: both are checked against this instance's records.
  if (frame.mi32_RuleState >= 0) {
    // A rule index out of range leaves the slot empty and does not fall back to the track.
    if (static_cast<uint32_t>(frame.mi32_RuleState) < instance->mu32_RuleCount) {
      Modifier_SCR::RuleRecord& state = instance->mp_Rules[frame.mi32_RuleState];
      slot.mpf_Timer = &state.mf_Timer;
      slot.mpp_Resume = &state.mp_ExecPosition;
    }
  } else if (frame.mi32_TrackSlot >= 0 && static_cast<uint32_t>(frame.mi32_TrackSlot) < Modifier_SCR::kTrackCount) {
    Modifier_SCR::Track& track = instance->ma_Tracks[frame.mi32_TrackSlot];
    // A frame that runs the previous track uses the current pair, any other the requested pair.
    // Timer and resume cell must come from the same pair, or one track would resume on the other's
    // time.
    slot.mpf_Timer = frame.mu32_RunsPreviousTrack ? &track.mf_CurrentTimer : &track.mf_RequestedTimer;
    slot.mpp_Resume = frame.mu32_RunsPreviousTrack ? &track.mp_CurrentResume : &track.mp_RequestedResume;
  }
  return slot;
}

uint8_t AIControlOpcodes_FusionTag(AIHandler handler) {
  if (handler == EvalConditionalJump<true, true>) return kAIFuseJumpTrue;
  if (handler == EvalConditionalJump<false, true>) return kAIFuseJumpFalse;
  return kAIFuseNone;
}

bool AIControlOpcodes_IsReturn(AIHandler handler) { return handler == EvalReturn; }

// Handlers are recognised by address. A kind must stand for the same work as its handler, which is
// why EvalPopProc and EvalReturnPP only forward to AIInlineOps.
uint8_t AIControlOpcodes_InlineKind(AIHandler handler) {
  if (handler == EvalJump) return AIInlineOps::kJump;
  if (handler == EvalConditionalJump<true, true>) return AIInlineOps::kJumpTruePop;
  if (handler == EvalConditionalJump<false, true>) return AIInlineOps::kJumpFalsePop;
  if (handler == EvalPopProc) return AIInlineOps::kPopParameter;
  if (handler == EvalReturnPP) return AIInlineOps::kReturnValue;
  if (handler == EvalInProcStack) return AIInlineOps::kCallMarks;
  return AIInlineOps::kNone;
}

const AIKeywordEntry* AIControlOpcodes_GetTable(uint32_t* count) {
  *count = sizeof(kControlKeywords) / sizeof(kControlKeywords[0]);
  return kControlKeywords;
}

void AIControlOpcodes_Register(uint32_t owner) {
  AIKeywordTable_Register(kControlKeywords, sizeof(kControlKeywords) / sizeof(kControlKeywords[0]), owner);
}

void AIVoidKeywords_Register(uint32_t owner) {
  // Both ends belong to a range, and a single keyword repeats its number. The gap at 2003 leaves
  // out switch, which has its handler in kControlKeywords.
  constexpr AIKeywordRange kVoid[] = {{2000, 2002}, {2004, 2007}, {2049, 2056}, {2059, 2059},
                                      {2066, 2066}, {2095, 2096}, {3116, 3117}, {3154, 3154},
                                      {3156, 3156}, {3166, 3166}, {3200, 3200}};
  AIKeywordRanges_Register(kVoid, sizeof(kVoid) / sizeof(kVoid[0]), kAIKindKeyword, "SCR_eval_Void", AIEval_Void,
                           owner);
}

// Finds the version of an overridable track that applies to the instance: its model is searched
// first, then the fathers, and the first function of the same name wins. In a chain C, B, A a
// modelKey of B starts at B, so C's version is passed over. Without a match the given track is
// returned.
AIFunction* ScriptModel_ResolveTrack(const Modifier_SCR* instance, AIFunction* track, uint32_t modelKey) {
  if (track == nullptr || !(track->mu16_Flags & AIFunction::kFlagOverridable) || instance == nullptr) return track;
  const AIModel* model = instance->mp_Model;
  uint32_t depth = 0;
  if (modelKey != big::InvalidKey) {
    while (model != nullptr && model->m_Key != modelKey && ++depth < kAIMaxModelChain) model = model->mp_Father;
    if (model == nullptr || depth >= kAIMaxModelChain) return track;
  }
  // depth goes on counting from the search above, so kAIMaxModelChain bounds both walks together,
  // even if the chain loops.
  for (; model != nullptr && depth < kAIMaxModelChain; ++depth, model = model->mp_Father)
    for (uint32_t i = 0; i < model->mu32_FunctionCount; ++i) {
      AIFunction* candidate = model->mpp_Functions[i];
      if (candidate != nullptr && std::strncmp(candidate->mac_Name, track->mac_Name, AIFunction::kNameSize) == 0)
        return candidate;
    }
  return track;
}
