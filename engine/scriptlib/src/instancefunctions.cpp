// Script functions on the running instance and its object, its model
// chain, its track slots and rules, its four integer, float and vector
// values, the main actors, objects by key and world references, and the
// world's default ray filter.
//
// Slot, value and main-actor indexes come from scripts: an index outside
// its table reads as none and writes nothing.
#include <strings.h>

#include <cstring>
#include <type_traits>

#include "kernel/big/preloader.h"
#include "script/controlopcodes.h"
#include "script/instanceexec.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"
#include "script/scriptmodel.h"
#include "script/worldlink.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"

namespace {

using scriptlib::Next;
using scriptlib::PopArg;
using scriptlib::Plain;
using scriptlib::PushResult;

// The static_cast checks nothing at run time, so the kind tag is compared first. Null and
// modifiers of another kind both answer null, which lets callers test one result for both cases.
Modifier_SCR* AsScript(Modifier* modifier) {
  return modifier != nullptr && modifier->mu32_Kind == Modifier_SCR::kKind ? static_cast<Modifier_SCR*>(modifier)
                                                                            : nullptr;
}

// This is more than a read: taking the instance also ends the call's object prefix. An entry
// therefore calls it once and keeps the result, which may be null.
Modifier_SCR* TakeInstance() { return SCR_TakeCurrentScript(); }

// Null means that no context exists, and the helpers built on this pass that on as a null instance
// or as slot -1.
AIFrame* RunningFrame() {
  AIContext* context = AIContext::Get();
  return context != nullptr ? &context->CurrentFrame() : nullptr;
}

// The instance whose track slots and rules the running frame runs.
Modifier_SCR* FrameInstance() {
  // The frame holds its instance in a form that needs a cast back to Modifier, and the kind check
  // in AsScript then decides whether it may be used as a script instance.
  AIFrame* frame = RunningFrame();
  return frame != nullptr ? AsScript(reinterpret_cast<Modifier*>(frame->m_Instance)) : nullptr;
}

// This is the one gate to the track table: a null instance, a negative slot and a slot of
// kTrackCount or more all give null, so callers only test the pointer.
Modifier_SCR::Track* SlotOf(Modifier_SCR* instance, int32_t slot) {
  if (instance == nullptr || slot < 0 || static_cast<uint32_t>(slot) >= Modifier_SCR::kTrackCount) return nullptr;
  return &instance->ma_Tracks[slot];
}

// The -1 for no frame is a slot that SlotOf refuses, so the result can be handed on without a
// test.
int32_t RunningSlot() {
  AIFrame* frame = RunningFrame();
  return frame != nullptr ? frame->mi32_TrackSlot : -1;
}

// The sign is tested before the cast to unsigned. With a size of 4, index 3 is inside while 4 and
// -1 are outside.
bool InTable(int32_t index, uint32_t size) { return index >= 0 && static_cast<uint32_t>(index) < size; }

// Objects, modifiers and tracks all travel on the script stack in this form, and FromWordAs turns
// them back into pointers. A null pointer stands for none.
script::Word Word(const void* p) { return script::ToWord(p); }

// --- Plain entries ------------------------------------------------------------------

int64_t ModelKeyGet(Modifier_SCR* instance) {
  // Having no instance or no model answers big::InvalidKey, not 0.
  return instance != nullptr && instance->mp_Model != nullptr ? instance->mp_Model->m_Key : big::InvalidKey;
}

// The instance's own model is compared first, then its father, and so on. For a model A whose
// father is B, the keys of both A and B answer 1.
int64_t IsModel(Modifier_SCR* instance, uint32_t key) {
  // The depth limit ends the walk even if the father links form a loop, which would otherwise hang
  // the script.
  uint32_t depth = 0;
  for (const AIModel* m = instance != nullptr ? instance->mp_Model : nullptr; m != nullptr && depth < kAIMaxModelChain;
       m = m->mp_Father, ++depth)
    if (m->m_Key == key) return 1;
  return 0;
}

// The walk is that of IsModel, but each model's procedure lists are searched, so a library
// attached to a father counts for the instance too. Empty list entries are skipped before their
// key is read.
int64_t HasLib(Modifier_SCR* instance, uint32_t key) {
  uint32_t depth = 0;
  for (const AIModel* m = instance != nullptr ? instance->mp_Model : nullptr; m != nullptr && depth < kAIMaxModelChain;
       m = m->mp_Father, ++depth)
    for (uint32_t i = 0; i < m->mu32_ProcListCount; ++i)
      if (m->mpp_ProcLists[i] != nullptr && m->mpp_ProcLists[i]->m_Key == key) return 1;
  return 0;
}

// Only the requested side of the slot is written, and its record, code and resume point must be
// set together so that they describe the same track. A bad slot changes nothing.
void TrackChange(Modifier_SCR* instance, int32_t slot, AIFunction* track) {
  Modifier_SCR::Track* t = SlotOf(instance, slot);
  if (t == nullptr) return;
  // The track is resolved against this instance, so the stored pointer may differ from the one
  // passed in. If it resolves to null, the two fields below become null as well, as after
  // TrackStop.
  t->mp_Requested = ScriptModel_ResolveTrack(instance, track, big::InvalidKey);
  t->mp_RequestedCode = t->mp_Requested != nullptr ? &t->mp_Requested->m_Code : nullptr;
  // The resume point is the start of the function's cells, so the new track begins at its
  // beginning.
  t->mp_RequestedResume = t->mp_Requested != nullptr ? t->mp_Requested->mp_Cells : nullptr;
  // Timer and value are cleared so that the new track does not inherit those of the one before it.
  t->mf_RequestedTimer = 0.0f;
  t->mf_Value = 0.0f;
}

// The timer and value stay as they are, since TrackChange clears them when it sets the next track.
void TrackStop(Modifier_SCR* instance, int32_t slot) {
  if (Modifier_SCR::Track* t = SlotOf(instance, slot)) {
    t->mp_Requested = nullptr;
    t->mp_RequestedCode = nullptr;
    t->mp_RequestedResume = nullptr;
  }
}

// A rule value: the rule's name and a 1-based index cached on first use
// (re-checked: the value may come from another instance or be damaged).
struct RuleValue {
  // The name may fill all 64 characters and then has no closing zero, so it must not be handed to
  // a function that expects a terminated string.
  char mac_Name[64];
  // 0 means that no index is known. Otherwise the record is at index minus 1, so 3 names
  // mp_Rules[2].
  uint32_t mu32_Index;
};
// The value is popped off the script stack as one raw block of this size, 64 bytes of name and 4
// of index, so a new field would break the pop.
static_assert(sizeof(RuleValue) == 68);

// The cached index is used if it still fits this instance; otherwise the rule is searched by name
// and the cache rewritten. The result points into the instance's own rule table, and null means no
// such rule.
Modifier_SCR::RuleRecord* FindRuleState(Modifier_SCR* instance, RuleValue* rule) {
  if (instance == nullptr || rule == nullptr) return nullptr;
  uint32_t index = rule->mu32_Index;
  // The order of the tests matters. Zero is ruled out before 1 is subtracted, the count is checked
  // before the table is read, and the name is compared last, without regard to case, to prove that
  // the index belongs to this rule.
  const bool cached = index != 0 && index <= instance->mu32_RuleCount &&
                      instance->mp_Rules[index - 1].mp_Rule->mpsz_Name != nullptr &&
                      strncasecmp(instance->mp_Rules[index - 1].mp_Rule->mpsz_Name, rule->mac_Name, 64) == 0;
  if (!cached) {
    // The extra byte holds the closing zero that a name of full 64 characters lacks.
    char name[65];
    std::memcpy(name, rule->mac_Name, 64);
    name[64] = '\0';
    index = instance->FindRule(name);
    // The index is stored even when the search finds nothing. A stored 0 fails the cached test, so
    // the next use searches again.
    rule->mu32_Index = index;
  }
  // The range is tested once more because the index may now come from the search instead of the
  // cache.
  return index != 0 && index <= instance->mu32_RuleCount ? &instance->mp_Rules[index - 1] : nullptr;
}

// Null is accepted, so the result of FindRuleState can be passed straight in. A rule that is
// already paused is left untouched.
void PauseState(Modifier_SCR::RuleRecord* state) {
  if (state == nullptr || (state->mu32_Flags & Modifier_SCR::RuleRecord::kPaused)) return;
  // Pausing also clears the active flag, and unpausing clears only the paused flag. A rule that
  // was active has neither flag after a pause and an unpause.
  state->mu32_Flags = (state->mu32_Flags | Modifier_SCR::RuleRecord::kPaused) & ~Modifier_SCR::RuleRecord::kActive;
}

// The type chooses the table, so T must be int32_t, float or mth::Vector3. Each of the three has
// its own array, and index 2 of one does not overlap index 2 of another.
template <class T>
T* ValueSlot(Modifier_SCR* instance, int32_t i) {
  if (instance == nullptr || !InTable(i, Modifier_SCR::kValueCount)) return nullptr;
  if constexpr (std::is_same_v<T, int32_t>) return &instance->mai32_Values[i];
  if constexpr (std::is_same_v<T, float>) return &instance->maf_Values[i];
  if constexpr (std::is_same_v<T, mth::Vector3>) return &instance->ma_Vectors[i];
}

// Plain entries with the arguments in call order.
int64_t ObjMeEntry() { return Word(AIContext::Get()->mp_HomeObject); }
// This is the context's home instance, not the running frame's, and a context must exist when it
// is called.
int64_t MdfMeEntry() { return Word(reinterpret_cast<void*>(AIContext::Get()->m_HomeInstance)); }
int64_t ModelKeyGetEntry() { return ModelKeyGet(TakeInstance()); }
int64_t IsModelEntry(uint32_t key) { return IsModel(TakeInstance(), key); }
int64_t HasLibEntry(uint32_t key) { return HasLib(TakeInstance(), key); }
// The track entries act on the running frame's instance and do not take the current script, so
// they change the slots of the code that is running.
int64_t TrackChangeEntry(int32_t slot, AIFunction* track) {
  TrackChange(FrameInstance(), slot, track);
  return 0;
}
int64_t TrackStopEntry(int32_t slot) {
  TrackStop(FrameInstance(), slot);
  return 0;
}
// Here the instance is the one the call addresses, so a script can pause a rule of another
// instance; RulePauseMeEntry works on the running rule instead.
int64_t RulePauseEntry(RuleValue* rule) {
  PauseState(FindRuleState(TakeInstance(), rule));
  return 0;
}
int64_t RuleUnPauseEntry(RuleValue* rule) {
  if (Modifier_SCR::RuleRecord* state = FindRuleState(TakeInstance(), rule))
    state->mu32_Flags &= ~Modifier_SCR::RuleRecord::kPaused;
  return 0;
}
// An index outside the table answers 0, the same as a main actor that is not set.
int64_t MainActorGetEntry(int32_t i) {
  return InTable(i, ScriptGlobals::kMainActorCount) ? Word(ScriptGlobals::MainActors()[i]) : 0;
}
// The table keeps the bare pointer and does nothing to the object it replaces; clearing is the
// same write with null.
int64_t MainActorSetEntry(int32_t i, Gao* object) {
  if (InTable(i, ScriptGlobals::kMainActorCount)) ScriptGlobals::MainActors()[i] = object;
  return 0;
}

int64_t TrackCurChangeEntry(AIFunction* track) { return TrackChangeEntry(RunningSlot(), track); }
// Unlike TrackChange this leaves the slot's timer and value alone. The request is recorded first,
// and then the exit code asks for the slot to be restarted.
int64_t TrackCurChangeNowEntry(AIFunction* track) {
  Modifier_SCR* instance = FrameInstance();
  if (Modifier_SCR::Track* t = SlotOf(instance, RunningSlot())) {
    t->mp_Requested = ScriptModel_ResolveTrack(instance, track, big::InvalidKey);
    t->mp_RequestedCode = t->mp_Requested != nullptr ? &t->mp_Requested->m_Code : nullptr;
    t->mp_RequestedResume = t->mp_Requested != nullptr ? t->mp_Requested->mp_Cells : nullptr;
  }
  // The code is returned even if no slot was found. The wrapper hands it to the interpreter in
  // place of a next instruction.
  return kAIExitRestartSlot;
}
int64_t TrackCurStopEntry() { return TrackStopEntry(RunningSlot()); }
// The answer is the requested track, so it already names the new one right after a TrackChange.
int64_t TrackGetEntry(int32_t slot) {
  const Modifier_SCR::Track* t = SlotOf(FrameInstance(), slot);
  return Word(t != nullptr ? t->mp_Requested : nullptr);
}
int64_t TrackCurGetEntry() { return TrackGetEntry(RunningSlot()); }
// The common bits are returned as they are, not reduced to 0 or 1: mask 6 against start mode 3
// gives 2.
int64_t TrackTestTransitionEntry(int32_t mask) {
  const AIFrame* frame = RunningFrame();
  return frame != nullptr ? mask & static_cast<int32_t>(frame->mu32_StartMode) : 0;
}
int64_t MainActorClearEntry(int32_t i) { return MainActorSetEntry(i, nullptr); }
// Despite the name, the values belong to the instance the call addresses, so two instances do not
// share them.
int64_t GlobalIntSetEntry(int32_t i, int32_t value) {
  if (int32_t* slot = ValueSlot<int32_t>(TakeInstance(), i)) *slot = value;
  return 0;
}
// An index outside the table reads 0, which a script cannot tell from a stored 0.
int64_t GlobalIntGetEntry(int32_t i) {
  const int32_t* slot = ValueSlot<int32_t>(TakeInstance(), i);
  return slot != nullptr ? *slot : 0;
}
int64_t GlobalFloatSetEntry(int32_t i, float value) {
  if (float* slot = ValueSlot<float>(TakeInstance(), i)) *slot = value;
  return 0;
}
float GlobalFloatGetEntry(int32_t i) {
  const float* slot = ValueSlot<float>(TakeInstance(), i);
  return slot != nullptr ? *slot : 0.0f;
}
int64_t GlobalVectorSetEntry(int32_t i, const mth::Vector3* value) {
  if (mth::Vector3* slot = ValueSlot<mth::Vector3>(TakeInstance(), i); slot != nullptr && value != nullptr)
    *slot = *value;
  return 0;
}
// Native callers receive the vector through the pointer, while the script wrapper pushes it. A bad
// index still writes a default vector, so out does not keep an old value.
int64_t GlobalVectorGetEntry(int32_t i, mth::Vector3* out) {
  const mth::Vector3* slot = ValueSlot<mth::Vector3>(TakeInstance(), i);
  if (out != nullptr) *out = slot != nullptr ? *slot : mth::Vector3{};
  return 0;
}
// Groups 0 to 4 are accepted and a larger one is dropped without an error. As the group is
// unsigned, a script's -1 is dropped as well.
int64_t AddFilterEntry(uint32_t group, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (group <= 4 && script::g_pWorldLink) script::g_pWorldLink->AddRayFilterEntry(group, a, b, c, d);
  return 0;
}
int64_t ClearFilterEntry() {
  if (script::g_pWorldLink) script::g_pWorldLink->ClearRayFilter();
  return 0;
}
// big::InvalidKey is refused before the lookup, so it answers none just as a missing interface
// does.
int64_t ObjByKeyGetEntry(uint32_t key) {
  return Word(loa::g_pInterface != nullptr && key != big::InvalidKey ? loa::g_pInterface->GetObject(key) : nullptr);
}
int64_t ObjRefResolveEntry(uint32_t reference) {
  return Word(script::g_pWorldLink ? script::g_pWorldLink->ResolveObjRef(reference) : nullptr);
}
int64_t MdfRefResolveEntry(uint32_t reference) {
  return Word(script::g_pWorldLink ? script::g_pWorldLink->ResolveMdfRef(reference) : nullptr);
}
int64_t ReinitByFlagEntry() {
  if (Modifier_SCR* instance = TakeInstance()) instance->ResetVariables(true);
  return 0;
}
// The instance is taken before the source is tested, so the call's prefix ends even when the
// source is null.
int64_t MdfSetValuesFromEntry(Modifier* source) {
  Modifier_SCR* instance = TakeInstance();
  if (instance != nullptr && source != nullptr) instance->CopyVariablesFrom(source);
  return 0;
}
// The current instance is reset first because the rule to pause is found through the running
// frame, whatever the call addressed.
int64_t RulePauseMeEntry() {
  SCR_ResetCurrentInstance();
  Modifier_SCR* instance = FrameInstance();
  const AIFrame* frame = RunningFrame();
  // The frame's rule number counts from 0 and is used directly, unlike the index in a RuleValue. A
  // frame that runs no rule in the table pauses nothing.
  if (instance != nullptr && frame != nullptr && InTable(frame->mi32_RuleState, instance->mu32_RuleCount))
    PauseState(&instance->mp_Rules[frame->mi32_RuleState]);
  // The track ends whether or not a rule was paused.
  return kAIExitEndTrack;
}


// --- Wrappers -----------------------------------------------------------------------

AIResult ObjMe(AICell* instruction) { return Next(instruction, PushResult(Word(AIContext::Get()->mp_HomeObject))); }

AIResult MdfMe(AICell* instruction) {
  return Next(instruction, PushResult(Word(reinterpret_cast<void*>(AIContext::Get()->m_HomeInstance))));
}

AIResult IsUnivActive(AICell* instruction) { return Next(instruction, PushResult(int32_t{1})); }

AIResult ModelKeyGetWrapper(AICell* instruction) {
  return Next(instruction, PushResult(static_cast<uint32_t>(ModelKeyGet(TakeInstance()))));
}

// The test is a template argument, so IsModel and HasLib share one wrapper and must keep the same
// signature.
template <int64_t (*Test)(Modifier_SCR*, uint32_t)>
AIResult KeyTest(AICell* instruction) {
  // The instance is taken before the pop, so the prefix has ended even if the missing argument
  // aborts the call.
  Modifier_SCR* instance = TakeInstance();
  uint32_t key = 0;
  if (!PopArg(&key)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(Test(instance, key))));
}

AIResult ReinitByFlag(AICell* instruction) {
  ReinitByFlagEntry();
  return AINext(instruction, 1);
}

AIResult MdfSetValuesFrom(AICell* instruction) {
  Modifier* source = SCR_PopModifier();
  MdfSetValuesFromEntry(source);
  return AINext(instruction, 1);
}

template <class T>
AIResult GlobalGet(AICell* instruction) {
  Modifier_SCR* instance = TakeInstance();
  int32_t i = 0;
  if (!PopArg(&i)) return kAIExitAbort;
  const T* value = ValueSlot<T>(instance, i);
  // A bad index still pushes a value of the same type, so the script finds the one result it
  // expects on the stack.
  return Next(instruction, PushResult(value != nullptr ? *value : T{}));
}

template <class T>
AIResult GlobalSet(AICell* instruction) {
  Modifier_SCR* instance = TakeInstance();
  T value{};
  int32_t i = 0;
  // Arguments come off in reverse: the value was pushed last and is popped first, then the index.
  // The || keeps that order and stops at the first failure.
  if (!PopArg(&value) || !PopArg(&i)) return kAIExitAbort;
  if (T* slot = ValueSlot<T>(instance, i)) *slot = value;
  return AINext(instruction, 1);
}

AIResult MainActorSet(AICell* instruction) {
  script::Word object = 0;
  int32_t i = 0;
  // The object lies above the index on the stack, so it has to be popped first.
  if (!PopArg(&object) || !PopArg(&i)) return kAIExitAbort;
  MainActorSetEntry(i, script::FromWordAs<Gao>(object));
  return AINext(instruction, 1);
}

AIResult MainActorGet(AICell* instruction) {
  int32_t i = 0;
  if (!PopArg(&i)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<script::Word>(MainActorGetEntry(i))));
}

AIResult MainActorClear(AICell* instruction) {
  int32_t i = 0;
  if (!PopArg(&i)) return kAIExitAbort;
  MainActorClearEntry(i);
  return AINext(instruction, 1);
}

AIResult ObjByKeyGet(AICell* instruction) {
  uint32_t key = 0;
  if (!PopArg(&key)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<script::Word>(ObjByKeyGetEntry(key))));
}

// The flag chooses between an object and a modifier reference; both arrive as 32 bits and leave as
// a word.
template <bool Object>
AIResult RefResolve(AICell* instruction) {
  uint32_t reference = 0;
  if (!PopArg(&reference)) return kAIExitAbort;
  const int64_t found = Object ? ObjRefResolveEntry(reference) : MdfRefResolveEntry(reference);
  return Next(instruction, PushResult(static_cast<script::Word>(found)));
}

AIResult AddFilter(AICell* instruction) {
  uint32_t words[5];
  // Counting down puts the top of the stack, the last argument, into words[4] and the group into
  // words[0], so the array reads in call order.
  for (int i = 4; i >= 0; --i)
    if (!PopArg(&words[i])) return kAIExitAbort;
  AddFilterEntry(words[0], words[1], words[2], words[3], words[4]);
  return AINext(instruction, 1);
}

AIResult ClearFilter(AICell* instruction) {
  ClearFilterEntry();
  return AINext(instruction, 1);
}

// The caller's pointer is written only when the pop succeeds.
bool PopTrack(AIFunction** track) {
  script::Word word = 0;
  if (!PopArg(&word)) return false;
  *track = script::FromWordAs<AIFunction>(word);
  return true;
}

AIResult TrackChangeWrapper(AICell* instruction) {
  AIFunction* track = nullptr;
  int32_t slot = 0;
  if (!PopTrack(&track) || !PopArg(&slot)) return kAIExitAbort;
  TrackChange(FrameInstance(), slot, track);
  return AINext(instruction, 1);
}

AIResult TrackCurChange(AICell* instruction) {
  AIFunction* track = nullptr;
  if (!PopTrack(&track)) return kAIExitAbort;
  TrackChange(FrameInstance(), RunningSlot(), track);
  return AINext(instruction, 1);
}

// The instruction is not needed, because this wrapper answers with an exit code in either case and
// does not step on.
AIResult TrackCurChangeNow(AICell*) {
  AIFunction* track = nullptr;
  if (!PopTrack(&track)) return kAIExitAbort;
  return TrackCurChangeNowEntry(track);
}

AIResult TrackGet(AICell* instruction) {
  int32_t slot = 0;
  if (!PopArg(&slot)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<script::Word>(TrackGetEntry(slot))));
}

AIResult TrackCurGet(AICell* instruction) {
  return Next(instruction, PushResult(static_cast<script::Word>(TrackCurGetEntry())));
}

AIResult TrackStopWrapper(AICell* instruction) {
  int32_t slot = 0;
  if (!PopArg(&slot)) return kAIExitAbort;
  TrackStop(FrameInstance(), slot);
  return AINext(instruction, 1);
}

AIResult TrackCurStop(AICell* instruction) {
  TrackCurStopEntry();
  return AINext(instruction, 1);
}

AIResult TrackTestTransition(AICell* instruction) {
  int32_t mask = 0;
  if (!PopArg(&mask)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(TrackTestTransitionEntry(mask))));
}

template <bool Pause>
AIResult RulePauseWrapper(AICell* instruction) {
  // The instance is taken (the prefix ends) before the argument goes.
  Modifier_SCR* instance = TakeInstance();
  // Name and index come off as a single entry, not as two arguments. Null means that the stack
  // could not supply it.
  auto* rule = static_cast<RuleValue*>(AIStack::Pop(sizeof(RuleValue)));
  if (rule == nullptr) return kAIExitAbort;
  Modifier_SCR::RuleRecord* state = FindRuleState(instance, rule);
  if (Pause)
    PauseState(state);
  else if (state != nullptr)
    state->mu32_Flags &= ~Modifier_SCR::RuleRecord::kPaused;
  return AINext(instruction, 1);
}

AIResult RulePauseMe(AICell*) { return RulePauseMeEntry(); }

// Each row carries two forms of a function: the wrapper that works on the script stack and the
// plain entry with its arguments in call order. Some wrappers repeat the entry's work instead of
// calling it, such as GlobalSet and RulePauseWrapper, so a change in behaviour must be made in
// both.
const AILibraryEntry kInstanceFunctionEntries[] = {
    {7100, "SCR_TrackChange", TrackChangeWrapper, Plain(TrackChangeEntry)},
    {7101, "SCR_TrackCurChange", TrackCurChange, Plain(TrackCurChangeEntry)},
    {7102, "SCR_TrackCurChangeNow", TrackCurChangeNow, Plain(TrackCurChangeNowEntry)},
    {7103, "SCR_TrackStop", TrackStopWrapper, Plain(TrackStopEntry)},
    {7104, "SCR_TrackCurStop", TrackCurStop, Plain(TrackCurStopEntry)},
    {7105, "SCR_ObjMe", ObjMe, Plain(ObjMeEntry)},
    {7106, "SCR_MdfMe", MdfMe, Plain(MdfMeEntry)},
    {7109, "SCR_MainActorSet", MainActorSet, Plain(MainActorSetEntry)},
    {7110, "SCR_MainActorClear", MainActorClear, Plain(MainActorClearEntry)},
    {7111, "SCR_MainActorGet", MainActorGet, Plain(MainActorGetEntry)},
    {7114, "SCR_GlobalIntSet", GlobalSet<int32_t>, Plain(GlobalIntSetEntry)},
    {7115, "SCR_GlobalFloatSet", GlobalSet<float>, Plain(GlobalFloatSetEntry)},
    {7116, "SCR_GlobalVectorSet", GlobalSet<mth::Vector3>, Plain(GlobalVectorSetEntry)},
    {7117, "SCR_GlobalIntGet", GlobalGet<int32_t>, Plain(GlobalIntGetEntry)},
    {7118, "SCR_GlobalFloatGet", GlobalGet<float>, Plain(GlobalFloatGetEntry)},
    {7119, "SCR_GlobalVectorGet", GlobalGet<mth::Vector3>, Plain(GlobalVectorGetEntry)},
    {7120, "SCR_AddFilter", AddFilter, Plain(AddFilterEntry)},
    {7121, "SCR_ObjByKeyGet", ObjByKeyGet, Plain(ObjByKeyGetEntry)},
    {7122, "SCR_ClearFilter", ClearFilter, Plain(ClearFilterEntry)},
    {7130, "SCR_RuleUnPause", RulePauseWrapper<false>, Plain(RuleUnPauseEntry)},
    {7131, "SCR_RulePause", RulePauseWrapper<true>, Plain(RulePauseEntry)},
    {7132, "SCR_IsModel", KeyTest<IsModel>, Plain(IsModelEntry)},
    {7133, "SCR_HasLib", KeyTest<HasLib>, Plain(HasLibEntry)},
    {7136, "SCR_TrackCurGet", TrackCurGet, Plain(TrackCurGetEntry)},
    {7137, "SCR_RulePauseMe", RulePauseMe, Plain(RulePauseMeEntry)},
    {7138, "SCR_ReinitByFlag", ReinitByFlag, Plain(ReinitByFlagEntry)},
    {7146, "SCR_ModelKeyGet", ModelKeyGetWrapper, Plain(ModelKeyGetEntry)},
    {7148, "SCR_TrackGet", TrackGet, Plain(TrackGetEntry)},
    {7196, "SCR_TrackTestTransition", TrackTestTransition, Plain(TrackTestTransitionEntry)},
    {7197, "SCR_IsUnivActive", IsUnivActive, scriptlib::AnswerOneEntry()},
    {8750, "SCR_ObjRefResolve", RefResolve<true>, Plain(ObjRefResolveEntry)},
    {8751, "SCR_MdfRefResolve", RefResolve<false>, Plain(MdfRefResolveEntry)},
    {8753, "SCR_MdfSetValuesFrom", MdfSetValuesFrom, Plain(MdfSetValuesFromEntry)},
};

}  // namespace

// As the table is static, the returned pointer stays valid and belongs to this code, not to the
// caller.
const AILibraryEntry* SCR_InstanceFunctions_GetTable(uint32_t* count) {
  *count = sizeof(kInstanceFunctionEntries) / sizeof(kInstanceFunctionEntries[0]);
  return kInstanceFunctionEntries;
}
