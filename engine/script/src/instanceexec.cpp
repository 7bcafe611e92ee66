/*
 * Runs the script work of one instance per frame and looks after the state scripts share: global
 * libraries, the universe instance, flags and main actors. A frame goes through the tracks, then
 * the rules' conditions, then the choice of rules, then their bodies, and an abort in any of these
 * ends it before the task pass. Every step relies on the current context, which must have been
 * given the instance first. Yielding code keeps its place in the track slot or rule record, while
 * any other ending sends it back to its start.
 */
#include "script/instanceexec.h"

#include <cstring>
#include <string>

#include "kernel/app/options.h"
#include "kernel/big/preloader.h"
#include "kernel/config/configtext.h"
#include "kernel/container/bitarray.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/services/renderer/screen.h"
#include "kernel/time/timer.h"
#include "script/comchannels.h"
#include "script/photoalbum.h"
#include "script/aistack.h"
#include "script/compiledlibrary.h"
#include "script/controlopcodes.h"
#include "script/corelibrary.h"
#include "script/dataopcodes.h"
#include "script/expressionopcodes.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"
#include "script/nativecode.h"
#include "script/scriptdata.h"
#include "script/scriptmodel.h"
#include "script/varsdesc.h"
#include "script/worldlink.h"
#include "world/gao.h"

namespace {

using RuleRecord = Modifier_SCR::RuleRecord;

// Holds no bits until ScriptGlobals::Init sizes it.
BitArray g_Flags;
Gao* g_MainActors[ScriptGlobals::kMainActorCount] = {};

// The timer rule of track slots: a positive timer sleeps until the frame
// times reach it, a negative one (a "during" block) counts up to 0 while
// the code runs every frame.
bool TimerLetsRun(float* timer, float dt) {
  // A timer of 0.05 with steps of 0.02 goes to 0.03, then 0.01, then 0, and the code runs in that
  // third frame. A timer of -0.05 takes as many frames to reach 0 but lets the code run in each of
  // them.
  if (*timer > 0.0f) {
    *timer -= dt;
    // Without the clamp a sleep that overshoots would turn negative and be taken for a "during"
    // block.
    if (*timer < 0.0f) *timer = 0.0f;
    return *timer == 0.0f;
  }
  if (*timer < 0.0f) {
    *timer += dt;
    if (*timer > 0.0f) *timer = 0.0f;
  }
  return true;
}

AIFrame& BaseFrame() { return AIContext::Get()->ma_Frames[0]; }

// Tracks pass their slot and -1 as rule state; rules pass -1 as slot and their state index, with
// start mode 0.
void PrepareFrame(int32_t slot, int32_t ruleState, uint32_t startMode, bool previous) {
  AIContext::Get()->PrepareBaseFrame(slot, ruleState, startMode, previous);
}

AICell* StartOf(const AIFunction* track) { return track != nullptr ? track->mp_Cells : nullptr; }

// A part whose first cell is the end mark counts as missing, so the caller's default answer holds.
bool HasPart(const AICell* cells) { return cells != nullptr && !cells->IsEnd(); }
bool HasRulePart(const AIRule* rule, uint32_t part) {
  return rule->map_NativeParts[part] != nullptr || HasPart(rule->map_PartCells[part]);
}

Modifier* FrameInstance() { return reinterpret_cast<Modifier*>(AIContext::Get()->CurrentFrame().m_Instance); }

// Runs a condition part into its integer result; false when the part
// ended the instance's work (exit code 3). A native part's answer is the
// result itself.
bool RunCondition(const AIRule* rule, uint32_t part, uint32_t stateIndex, int32_t* value) {
  PrepareFrame(-1, static_cast<int32_t>(stateIndex), 0, false);
  if (rule->map_NativeParts[part] != nullptr) {
    AIContext* context = AIContext::Get();
    AIFrame& frame = context->CurrentFrame();
    context->SetCurrentCode(frame.mp_Function, frame.mp_Procedure, rule);
    // The kind is the one the interpreter gets for the same part: 2 for part 0, 3 for part 1. Rule
    // bodies use 1 and tracks 0.
    frame.mu32_Kind = part == 0 ? 2 : 3;
    *value = static_cast<int32_t>(rule->map_NativeParts[part](FrameInstance()));
    return true;
  }
  const AIResult result = AIInterpreter::Run(nullptr, nullptr, rule, part == 0 ? 2 : 3, rule->map_PartCells[part]);
  *value = 0;
  if (result == kAIExitAbort) return false;
  // A part that leaves nothing on the stack answers 0.
  if (const void* top = AIStack::GetDepth() != 0 ? AIStack::Pop(4) : nullptr) std::memcpy(value, top, 4);
  return true;
}

// Runs one track of a slot from its resume address; a track of native
// code runs its entry (it keeps its own place when it yields).
AIResult RunTrack(AIFunction* track, AICell* resume) {
  if (track != nullptr && track->mp_NativeEntry != nullptr) return track->mp_NativeEntry(FrameInstance());
  if (resume == nullptr) return kAIExitDone;
  return AIInterpreter::Run(track, nullptr, nullptr, 0, resume);
}

// kNext moves on to the following slot, kAgain runs this one again, and kStop ends the instance's
// work for the frame.
enum class SlotOutcome { kNext, kAgain, kStop };

SlotOutcome RunSlot(Modifier_SCR* instance, uint32_t n, float dt) {
  Modifier_SCR::Track& slot = instance->ma_Tracks[n];
  // The current track is what the track functions set (mp_Requested...);
  // the previous track is the one that ran last (mp_Current...).
  bool finishing = false;
  // A replaced track with this flag goes on running beside its successor until it stops yielding.
  // Without the flag it is dropped at once.
  if (slot.mp_Current != nullptr && slot.mp_Current != slot.mp_Requested &&
      (slot.mp_Current->mu16_Flags & AIFunction::kFlagFinishWhenReplaced)) {
    PrepareFrame(static_cast<int32_t>(n), -1, 2, true);
    if (TimerLetsRun(&slot.mf_CurrentTimer, dt)) {
      const AIResult result = RunTrack(slot.mp_Current, slot.mp_CurrentResume);
      if (result != kAIExitYield) slot.mp_CurrentResume = StartOf(slot.mp_Current);
      if (result == kAIExitAbort) return SlotOutcome::kStop;
      if (result == kAIExitRestartSlot) return SlotOutcome::kAgain;
      finishing = result == kAIExitYield;
    } else {
      // A sleeping track has not finished either, so it keeps its claim on the slot.
      finishing = true;
    }
  }
  // The start mode tells the new track how it begins: 2 while the replaced track is still
  // finishing, 4 when the same track goes on, 1 when it has just taken the slot over.
  uint32_t startMode = 2;
  if (!finishing) {
    // The replaced track stopped yielding (or there is none): the current
    // track takes the slot over.
    startMode = slot.mp_Current == slot.mp_Requested ? 4 : 1;
    slot.mp_Current = slot.mp_Requested;
    slot.mf_CurrentTimer = 0.0f;
    if (startMode == 1) slot.mf_Value = 0.0f;
    slot.mp_CurrentResume = StartOf(slot.mp_Requested);
  }
  // This test comes after the takeover, so a slot that was emptied still lets its last track
  // finish and then forgets it.
  if (slot.mp_Requested == nullptr) return SlotOutcome::kNext;
  PrepareFrame(static_cast<int32_t>(n), -1, startMode, false);
  // Starting from a yield means that a track whose timer still sleeps keeps its resume address.
  AIResult result = kAIExitYield;
  if (TimerLetsRun(&slot.mf_RequestedTimer, dt)) {
    result = RunTrack(slot.mp_Requested, slot.mp_RequestedResume);
    // The requested track is read again here, since the code that just ran may have put another
    // one in the slot; the rewind then applies to the new one.
    if (result != kAIExitYield) slot.mp_RequestedResume = StartOf(slot.mp_Requested);
  }
  // The previous-track fields follow the running track, so that a track
  // replaced later finishes from where it stopped.
  if (!finishing && slot.mp_Current == slot.mp_Requested) {
    slot.mp_CurrentResume = slot.mp_RequestedResume;
    slot.mf_CurrentTimer = slot.mf_RequestedTimer;
  }
  if (result == kAIExitAbort) return SlotOutcome::kStop;
  if (result == kAIExitRestartSlot) return SlotOutcome::kAgain;
  return SlotOutcome::kNext;
}

bool RunTracks(Modifier_SCR* instance, float dt) {
  for (uint32_t n = 0; n < Modifier_SCR::kTrackCount; ++n) {
    // A track that keeps changing its slot with exit code 5 would hold the
    // frame for ever: a slot restarts at most this many times per frame.
    for (uint32_t restarts = 0;; ++restarts) {
      const SlotOutcome outcome = RunSlot(instance, n, dt);
      if (outcome == SlotOutcome::kStop) return false;
      // The first run is not a restart, so a slot runs at most 65 times before the loop moves on.
      if (outcome == SlotOutcome::kNext || restarts == 64) break;
      Modifier_SCR::Track& slot = instance->ma_Tracks[n];
      // The base frame still describes the run that asked for the restart, so only that one of the
      // slot's two tracks is rewound.
      if (BaseFrame().mu32_RunsPreviousTrack)
        slot.mp_CurrentResume = StartOf(slot.mp_Current);
      else
        slot.mp_RequestedResume = StartOf(slot.mp_Requested);
    }
  }
  return true;
}

// Null when the rule is missing or its index lies beyond this instance's records, so callers must
// test the result.
RuleRecord* StateOf(Modifier_SCR* instance, const AIRule* rule) {
  return rule != nullptr && rule->mu32_StateIndex < instance->mu32_RuleCount ? &instance->mp_Rules[rule->mu32_StateIndex]
                                                                            : nullptr;
}

// Null means that the rule stands alone, and AIRules_Select then runs it whenever it is active.
AIRuleGroup* GroupOf(const AIRule* rule) {
  const AIRuleList* list = rule->mp_Owner;
  if (list == nullptr || rule->mu16_Group >= list->mu32_GroupCount) return nullptr;
  return &list->mp_Groups[rule->mu16_Group];
}

bool IsActive(const RuleRecord* state) { return state != nullptr && (state->mu32_Flags & RuleRecord::kActive); }

void ClearChosen(Modifier_SCR* instance, const AIRuleGroup* group) {
  for (uint32_t i = 0; i < group->mu32_Count; ++i)
    if (RuleRecord* state = StateOf(instance, group->mpp_Rules[i])) state->mu32_Flags &= ~RuleRecord::kChosen;
}

// Order modes: the smallest order value wins. Mode 1 skips states that
// already ran since the last reset, keeps the first of equal values and
// deactivates only states that led and were beaten; mode 0 keeps the last
// of equal values and deactivates every other active state.
RuleRecord* SelectByOrder(Modifier_SCR* instance, const AIRuleGroup* group, bool noRepeat) {
  // The second pass serves only the no-repeat mode: when every active state has had its turn, the
  // marks are cleared and the choice is made afresh.
  for (int pass = 0; pass < 2; ++pass) {
    RuleRecord* winner = nullptr;
    for (uint32_t i = 0; i < group->mu32_Count; ++i) {
      RuleRecord* state = StateOf(instance, group->mpp_Rules[i]);
      if (!IsActive(state) || (noRepeat && (state->mu32_Flags & RuleRecord::kChosen))) continue;
      const uint16_t order = state->mp_Rule->Order();
      // With active orders 5, 3, 3, mode 0 ends on the last 3 and deactivates the other two. Mode
      // 1 ends on the first 3 and deactivates only the 5.
      if (winner == nullptr) {
        winner = state;
      } else if (noRepeat ? order < winner->mp_Rule->Order() : order <= winner->mp_Rule->Order()) {
        AIRules_Deactivate(instance, winner->mu32_Index);
        winner = state;
      } else if (!noRepeat) {
        AIRules_Deactivate(instance, state->mu32_Index);
      }
    }
    if (winner != nullptr || !noRepeat) return winner;
    ClearChosen(instance, group);
  }
  return nullptr;
}

// Unlike the order modes, this leaves the states that were not picked active, so they can be drawn
// in a later frame.
RuleRecord* SelectAtRandom(Modifier_SCR* instance, const AIRuleGroup* group, bool noRepeat) {
  auto eligible = [&](const RuleRecord* state) {
    return IsActive(state) && !(noRepeat && (state->mu32_Flags & RuleRecord::kChosen));
  };
  uint32_t count = 0;
  for (uint32_t i = 0; i < group->mu32_Count; ++i) count += eligible(StateOf(instance, group->mpp_Rules[i])) ? 1 : 0;
  if (count == 0 && noRepeat) {
    ClearChosen(instance, group);
    for (uint32_t i = 0; i < group->mu32_Count; ++i) count += eligible(StateOf(instance, group->mpp_Rules[i])) ? 1 : 0;
  }
  // Dividing by at least 1 avoids a modulo by zero when nothing is eligible; the loop below then
  // finds no state and null is returned. With 3 eligible states and a draw of 7, pick is 1, the
  // second of them.
  const uint32_t pick = mth::FastRandom::Next() % (count != 0 ? count : 1);
  for (uint32_t i = 0, seen = 0; i < group->mu32_Count; ++i) {
    RuleRecord* state = StateOf(instance, group->mpp_Rules[i]);
    if (eligible(state) && seen++ == pick) return state;
  }
  return nullptr;
}

bool RunRules(Modifier_SCR* instance, float dt) {
  for (RuleRecord* state = instance->mp_TimedRules != nullptr ? static_cast<RuleRecord*>(instance->mp_TimedRules)
                                                               : nullptr;
       state != nullptr; state = state->mp_Link) {
    PrepareFrame(-1, static_cast<int32_t>(state->mu32_Index), 0, false);
    // Marked before the timer is looked at, so a rule that is still sleeping also counts as having
    // had its turn in the no-repeat modes.
    state->mu32_Flags |= RuleRecord::kChosen;
    if (state->mf_Timer > 0.0f) {
      state->mf_Timer -= dt;
      if (state->mf_Timer < 0.0f) state->mf_Timer = 0.0f;
      // The rule runs in the very frame its timer reaches 0, as a track does.
      if (state->mf_Timer > 0.0f) continue;
    }
    const AIRule* rule = state->mp_Rule;
    AIResult result = kAIExitDone;
    if (rule->map_NativeParts[2] != nullptr) {
      // Native code keeps its own place when it yields.
      AIContext* context = AIContext::Get();
      AIFrame& frame = context->CurrentFrame();
      context->SetCurrentCode(frame.mp_Function, frame.mp_Procedure, rule);
      frame.mu32_Kind = 1;
      result = rule->map_NativeParts[2](FrameInstance());
    } else {
      if (state->mp_ExecPosition == nullptr) continue;
      result = AIInterpreter::Run(nullptr, nullptr, rule, 1, state->mp_ExecPosition);
    }
    // Part 2 is the rule's body. Only a yield keeps the position, so a body that finished starts
    // from the top in the next frame it is chosen.
    if (result != kAIExitYield) state->mp_ExecPosition = rule->map_PartCells[2];
    if (result == kAIExitAbort) return false;
  }
  return true;
}

}  // namespace

// --- Yield slot ---------------------------------------------------------------------


// --- Rules --------------------------------------------------------------------------

void AIRules_Deactivate(Modifier_SCR* instance, uint32_t stateIndex) {
  if (stateIndex >= instance->mu32_RuleCount) return;
  RuleRecord& state = instance->mp_Rules[stateIndex];
  state.mu32_Flags &= ~RuleRecord::kActive;
  // The position is rewound here, so a rule stopped in the middle of a yield starts from the top
  // when it becomes active again.
  state.mp_ExecPosition = state.mp_Rule->map_PartCells[2];
  if (state.mp_Rule->Flags() & AIRule::kFlagPauseWhenStopped) state.mu32_Flags |= RuleRecord::kPaused;
}

bool AIRules_Evaluate(Modifier_SCR* instance) {
  RuleRecord* candidates = nullptr;
  const bool sectorsApply = app::g_Options.m_NoSectorApply == 0;
  for (uint32_t i = 0; i < instance->mu32_RuleCount; ++i) {
    RuleRecord& state = instance->mp_Rules[i];
    const AIRule* rule = state.mp_Rule;
    // The marks of the last frame must go before anything is listed again. kListed sits on the
    // group in the rule list, not in the instance's records, and a stale one would make
    // AIRules_Select pass the group over.
    state.mu32_Flags &= ~RuleRecord::kCandidate;
    if (AIRuleGroup* group = GroupOf(rule)) group->mu32_Word &= ~AIRuleGroup::kListed;
    // A paused rule has neither of its conditions run, and evaluation does not lift the pause.
    if (state.mu32_Flags & RuleRecord::kPaused) {
      AIRules_Deactivate(instance, i);
      continue;
    }
    const uint16_t sector = rule->Sector();
    // Only sectors 1 to 255 are tested; a rule with any other number runs regardless of sectors.
    if (sectorsApply && sector >= 1 && sector <= 255 && script::g_pWorldLink &&
        script::g_pWorldLink->IsSectorInactive(sector)) {
      AIRules_Deactivate(instance, i);
      continue;
    }
    // Without a part 1 the answer stays 0: an active rule is not stopped by it, and an inactive
    // one may start.
    int32_t out = 0;
    const bool hasOut = HasRulePart(rule, 1);
    if (hasOut && !RunCondition(rule, 1, i, &out)) return false;
    // An active rule stops when part 1 answers non-zero and is not considered for a start until
    // the next frame. An inactive rule becomes a candidate only when it answers 0.
    if (state.mu32_Flags & RuleRecord::kActive) {
      if (out != 0) AIRules_Deactivate(instance, i);
    } else if (out == 0) {
      state.mu32_Flags |= RuleRecord::kCandidate;
      state.mp_Link = candidates;
      candidates = &state;
    }
  }
  // Part 0 runs in a loop of its own, so every part 1 has been answered before any rule starts.
  // Candidates were added at the front, so they are tested from the highest index down.
  for (RuleRecord* state = candidates; state != nullptr; state = state->mp_Link) {
    // Without a part 0 a candidate starts straight away.
    int32_t in = 1;
    if (HasRulePart(state->mp_Rule, 0) && !RunCondition(state->mp_Rule, 0, state->mu32_Index, &in))
      return false;
    if (in != 0) state->mu32_Flags |= RuleRecord::kActive;
  }
  return true;
}

void AIRules_Select(Modifier_SCR* instance) {
  RuleRecord* running = nullptr;
  AIRuleGroup* groups = nullptr;
  for (uint32_t i = 0; i < instance->mu32_RuleCount; ++i) {
    RuleRecord& state = instance->mp_Rules[i];
    if (!(state.mu32_Flags & RuleRecord::kActive)) continue;
    AIRuleGroup* group = GroupOf(state.mp_Rule);
    if (group == nullptr) {
      // mp_Link also chained the candidates during evaluation, so selection may only begin once
      // evaluation is over.
      state.mp_Link = running;
      running = &state;
    } else if (!(group->mu32_Word & AIRuleGroup::kListed)) {
      // The mark lists a group once, however many of its rules are active.
      group->mu32_Word |= AIRuleGroup::kListed;
      group->mp_Link = groups;
      groups = group;
    }
  }
  for (AIRuleGroup* group = groups; group != nullptr; group = group->mp_Link) {
    Modifier_SCR::GroupRecord* record =
        group->mu32_RecordIndex < instance->mu32_GroupCount ? &instance->mp_Groups[group->mu32_RecordIndex] : nullptr;
    // -1 stands for no choice and remains when the group has no winner.
    if (record != nullptr) record->mi32_Choice = -1;
    RuleRecord* winner = nullptr;
    switch (group->mu32_Word & AIRuleGroup::kModeMask) {
      case 1:
        winner = SelectByOrder(instance, group, true);
        break;
      case 2:
        winner = SelectAtRandom(instance, group, false);
        break;
      case 3:
        winner = SelectAtRandom(instance, group, true);
        break;
      default:
        winner = SelectByOrder(instance, group, false);
        break;
    }
    if (winner == nullptr) continue;
    if (record != nullptr) record->mi32_Choice = winner->mp_Rule->Order();
    // Winners go to the front of the list, so they run before the rules without a group.
    winner->mp_Link = running;
    running = winner;
  }
  instance->mp_TimedRules = running;
}

// --- Frame work ---------------------------------------------------------------------

// The instance's script work runs in the world's pass its flags choose.
void Modifier_SCR::Apply(float step) {
  // PrepareFrame makes the opposite test, so an instance runs its scripts in only one of the two
  // passes.
  if (mu32_Flags & kFlagPreparePass) return;
  PublishPathGraphs();
  AIInstance_RunFrame(this, step);
}

void Modifier_SCR::PrepareFrame(float step) {
  if (!(mu32_Flags & kFlagPreparePass)) return;
  PublishPathGraphs();
  AIInstance_RunFrame(this, step);
}

// The script engine's own keywords, then the core library's functions.
void Modifier_SCR::RegisterAILibrary() {
  AIExpressionOpcodes_Register(kKind);
  AIDataOpcodes_Register(kKind);
  AIControlOpcodes_Register(kKind);
  AIVoidKeywords_Register(kKind);
  // The library functions live above the script engine, in the core
  // script library, which binds itself by name.
  if (script::g_pCoreLibrary) script::g_pCoreLibrary->RegisterFunctions(kKind);
}

void AIInstance_RunFrame(Modifier_SCR* instance, float step) {
  AIContext* context = AIContext::Get();
  if (instance == nullptr || instance->mp_Model == nullptr || context == nullptr) return;
  // This must come first: the frames prepared later and the instance handed to native code are
  // both taken from the context.
  context->BeginInstance(instance);
  // What the instance's functions turn into speeds or rates use the step
  // it is run with.
  context->mf_FrameStep = step;
  if (auto* binding = static_cast<ScriptNativeBinding*>(instance->mp_NativeLibrary)) {
    binding->Update(step);
    // The update may have queued the owner for destruction, and then no tracks or rules run for
    // it. World modifiers are exempt from this test.
    const Gao* owner = instance->GetOwnerGao();
    if (!(instance->mu32_Flags & Modifier::kWorldModifier) && owner != nullptr &&
        (owner->mu32_StateFlags & Gao::kStateDestroyQueued))
      return;
  }
  const float dt = step;
  // The order matters: tracks can change what the conditions read, and selection needs the flags
  // that evaluation leaves behind.
  if (!RunTracks(instance, dt)) return;
  if (!AIRules_Evaluate(instance)) return;
  AIRules_Select(instance);
  if (!RunRules(instance, dt)) return;
  instance->RunTaskPass(step);
}


// --- Global script state ------------------------------------------------------------

bool AIGlobalLibraries_Load() {
  uint32_t count = 0;
  AIProcList** lists = ScriptGlobalLists_Request(CFG_GetKey("SCR_GlobalLibrary"), &count);
  // Having no global library is not a failure.
  if (lists == nullptr) return true;
  // The requests must be carried out before the loop, which uses the loaded lists.
  loa::g_pInterface->ProcessRequests();
  for (uint32_t i = 0; i < count; ++i) ScriptProcList_InstantiateGlobal(lists[i]);
  ScriptGlobalLists_Set(lists, count);
  return true;
}

void AIGlobalLibraries_Init() {
  // The old lists are released first, so loading again replaces them.
  ScriptGlobalLists_Release();
  AIGlobalLibraries_Load();
}

void AIGlobalLibraries_OnWorldSwitch() {
  ScriptProcList_NewGeneration();
  ScriptGlobals::ClearFlags();
  ComChannels::Reset();
  PhotoAlbum::Reset();
  if (renderer::ScreenInterface* r = renderer::g_pScreen.Get()) r->TextReset();
  for (Gao*& actor : g_MainActors) actor = nullptr;
  if (Modifier_SCR* universe = AIUniverse_GetInstance()) universe->ResetVariables(true);
  // Global variables outlive a world switch, except the entries flagged for a partial reset, which
  // get their initial bytes back.
  for (uint32_t i = 0; i < ScriptGlobalLists_Count(); ++i) {
    const AIProcList* list = ScriptGlobalLists_At(i);
    if (list == nullptr || list->mpp_Current == nullptr || list->mp_Members == nullptr) continue;
    uint8_t* current = *list->mpp_Current;
    const uint8_t* initial = *list->mpp_Initial;
    const AIVarsDesc* members = list->mp_Members;
    if (current == nullptr || initial == nullptr) continue;
    for (uint32_t e = 0; e < members->mu32_Count; ++e) {
      const AIVarEntry& entry = members->mp_Entries[e];
      const uint32_t base = VarsDesc_BaseOf(members);
      if (entry.mu32_Offset < base) continue;
      // Offsets count from the base: with base 16, an entry at offset 24 of size 4 restores bytes
      // 8 to 11 of the buffer. The 64-bit sum cannot wrap, so the check against the buffer size
      // holds for large values too.
      const uint64_t at = uint64_t{entry.mu32_Offset} - base;
      if ((entry.mu16_Flags & AIVarEntry::kFlagPartialReset) && at + entry.mu32_Size <= members->mu32_BufferSize)
        std::memcpy(current + at, initial + at, entry.mu32_Size);
    }
  }
}

bool AIUniverse_LoadKey(big::Key key) {
  loa::Interface* loader = loa::g_pInterface;
  if (key == big::InvalidKey || loader == nullptr) return false;
  AIModel* model = nullptr;
  // The loader writes through the address of a local variable, so the requests have to be
  // processed before this function returns.
  loader->RequestLoad(key, reinterpret_cast<void**>(&model), ScriptModel_Read, 0, 0, true, big::InvalidKey);
  loader->ProcessRequests();
  // A failed load leaves the existing universe as it was.
  if (model == nullptr) return false;
  Modifier_SCR* universe = AIUniverse_GetInstance();
  const bool created = universe == nullptr;
  if (created) universe = new (std::nothrow) Modifier_SCR;
  if (universe == nullptr) {
    ScriptModel_Release(&model);
    return false;
  }
  // An existing instance is reused, so pointers to it stay valid; its old data is released before
  // the new model overwrites the field.
  if (!created) universe->ReleaseData();
  universe->mu32_Flags |= Modifier::kWorldModifier;
  universe->mp_Model = model;
  universe->m_InstanceKey = key;
  universe->ResolveReferences();
  universe->Reinit();
  // Published last, so a new universe can be found only after it has been set up.
  AIUniverse_SetInstance(universe);
  return true;
}

bool AIUniverse_Load() {
  // The result is ignored, so the engine starts even when no universe can be loaded.
  AIUniverse_LoadKey(CFG_GetKey("SCR_Universe"));
  return true;
}

void AIUniverse_Release() {
  Modifier_SCR* universe = AIUniverse_GetInstance();
  if (universe == nullptr) return;
  // Unpublished first, so nothing called during the release can find an instance that is being
  // taken apart.
  AIUniverse_SetInstance(nullptr);
  universe->ReleaseData();
  delete universe;
}

// --- Script flags and main actors ---------------------------------------------------

namespace ScriptGlobals {

bool Init() {
  // A restarted script engine names no main actor of the previous run.
  for (Gao*& actor : g_MainActors) actor = nullptr;
  return g_Flags.Resize(kFlagCount);
}
void Shutdown() {
  g_Flags.Free();
  for (Gao*& actor : g_MainActors) actor = nullptr;
}
Gao** MainActors() { return g_MainActors; }
void ClearFlags() { g_Flags.ClearAll(); }

bool SetFlag(uint32_t n, int mode) {
  if (n >= kFlagCount) return false;
  // Mode 1 sets the flag, mode 2 flips it, and any other mode clears it.
  if (mode == 1 || (mode == 2 && !g_Flags.TestBit(n)))
    g_Flags.SetBit(n);
  else
    g_Flags.ClearBit(n);
  return true;
}

// A number out of range reads as a cleared flag.
bool TestFlag(uint32_t n) { return n < kFlagCount && g_Flags.TestBit(n); }

}  // namespace ScriptGlobals
