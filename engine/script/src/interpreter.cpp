#include "script/interpreter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/handlers.h"
#include "script/modifier_scr.h"
#include "world/globalcallback.h"
#include "world/modifier.h"
#include "callframes.h"
#include "decodedcache.h"
#include "decodedgroups.h"
#include "inlineops.h"
#include "localfetch.h"
#include "straightruns.h"

namespace AIInterpreter::detail {
AIContext* g_pContext = nullptr;
uint8_t* g_pLocals = nullptr;
CurrentLocals g_CurrentLocals;
}  // namespace AIInterpreter::detail

namespace {

using AIInterpreter::detail::g_pContext;
using AIInterpreter::detail::g_pLocals;

using AICallFrames::LocalSizeOf;

Gao* OwnerObjectOf(const Modifier* instance) {
  return instance != nullptr ? instance->GetOwnerGao() : nullptr;
}

bool IsScriptInstance(const Modifier* modifier) { return modifier != nullptr && modifier->mu32_Kind == 0; }

// The instructions that stopped their script, each reported once: a call
// that stops (arguments it cannot take, a receiver of another kind, an
// assignment left without its target by one) would otherwise end the
// script's work every frame without a word. A call whose callee stopped
// is not reported again.
constexpr uint32_t kReportedStopsKept = 64;
const AICell* g_ReportedStops[kReportedStopsKept] = {};
uint32_t g_ReportedStopCount = 0;

const char* CodeNameOf(const AIFrame& frame) {
  if (frame.mp_Function != nullptr && frame.mp_Function->mac_Name[0] != '\0') return frame.mp_Function->mac_Name;
  if (frame.mp_Procedure != nullptr && frame.mp_Procedure->mpsz_Name != nullptr) return frame.mp_Procedure->mpsz_Name;
  if (frame.mp_Rule != nullptr && frame.mp_Rule->mpsz_Name != nullptr) return frame.mp_Rule->mpsz_Name;
  return "(unnamed code)";
}

// Depth of the runs under way, and the depth whose stop was reported last.
uint32_t g_RunDepth = 0;
uint32_t g_ReportedDepth = 0;

[[gnu::cold]] void ReportStop(const AICell* cell) {
  const bool calleeReported = g_ReportedDepth > g_RunDepth;
  g_ReportedDepth = g_RunDepth;
  if (calleeReported) return;
  const AIFunctionRecord* record = AIFunctionRegistry::At(cell->mu32_Word0);
  if (record == nullptr) return;
  for (uint32_t i = 0; i < g_ReportedStopCount; ++i)
    if (g_ReportedStops[i] == cell) return;
  if (g_ReportedStopCount == kReportedStopsKept) return;
  g_ReportedStops[g_ReportedStopCount++] = cell;
  // The frame's instance is named by the object it is on: the instance
  // may be of any class that runs code, only its base is read.
  const char* code = "(unnamed code)";
  const Gao* object = nullptr;
  if (g_pContext != nullptr) {
    const AIFrame& frame = g_pContext->CurrentFrame();
    code = CodeNameOf(frame);
    object = OwnerObjectOf(reinterpret_cast<const Modifier*>(frame.m_Instance));
  }
  const char* what = record->mpsz_Name != nullptr ? record->mpsz_Name : "an instruction";
  if (object != nullptr)
    APP_Log("Script %s (object %08X): %s stopped the script (an argument or the receiver does not fit it)", code,
            object->m_Key, what);
  else
    APP_Log("Script %s: %s stopped the script (an argument or the receiver does not fit it)", code, what);
}

}  // namespace

void AICallFrames::SelectListBuffer(AIFrame& frame, const Modifier_SCR* script, const AIProcList* list) {
  uint32_t index = 0;
  if (script->GetListBuffer(list, &index) != nullptr) {
    frame.mp_MemberTable = script->mpp_ListCurrent;
    frame.mu32_MemberIndex = index;
  }
}

// --- Context --------------------------------------------------------------------

namespace {

// A zeroed context in the engine allocator with its decoded code; null
// when either cannot be had.
AIContext* NewContext() {
  auto* decoded = new (std::nothrow) AIDecodedCache;
  if (decoded == nullptr) return nullptr;
  void* memory = mem::GetAllocator()->AllocAligned(sizeof(AIContext), 16);
  if (memory == nullptr) {
    delete decoded;
    return nullptr;
  }
  std::memset(memory, 0, sizeof(AIContext));
  auto* context = static_cast<AIContext*>(memory);
  context->mp_Decoded = decoded;
  return context;
}

void DeleteContext(AIContext* context) {
  if (context == nullptr) return;
  delete context->mp_Decoded;
  mem::GetAllocator()->FreeAligned(context);
}

}  // namespace

bool AIContext::Create() {
  if (g_pContext == nullptr) {
    g_pContext = NewContext();
    if (g_pContext == nullptr) return false;
  } else {
    // Zeroed again; what it decoded stays its own.
    AIDecodedCache* decoded = g_pContext->mp_Decoded;
    std::memset(static_cast<void*>(g_pContext), 0, sizeof(AIContext));
    g_pContext->mp_Decoded = decoded;
  }
  AIInterpreter::SyncCurrentLocals();
  return true;
}

void AIContext::Destroy() {
  DeleteContext(g_pContext);
  g_pContext = nullptr;
  AIInterpreter::SyncCurrentLocals();
}

AIContext* AIContext::Make() {
  AIContext* context = NewContext();
  // Beside the current context: changes of the code reach both.
  if (context != nullptr && g_pContext != nullptr) context->mp_Decoded->Join(*g_pContext->mp_Decoded);
  return context;
}

void AIContext::Free(AIContext* context) {
  if (context != g_pContext) DeleteContext(context);
}

AIContext* AIContext::Exchange(AIContext* context) {
  AIContext* const previous = g_pContext;
  // A run of the context left behind that called out here leaves after the
  // call: its frame and view are no longer the current ones.
  if (previous != nullptr) previous->mp_Decoded->NoteChange();
  g_pContext = context;
  // A context that no change could reach while it was not current forgets
  // what it decoded, and joins the ring of the one it follows.
  if (context != nullptr && (previous == nullptr || !context->mp_Decoded->InRingOf(*previous->mp_Decoded))) {
    context->mp_Decoded->Forget();
    context->mp_Decoded->NoteResolutionChange();
    if (previous != nullptr) context->mp_Decoded->Join(*previous->mp_Decoded);
  }
  AIInterpreter::SyncCurrentLocals();
  return previous;
}

void AIContext::PrepareBaseFrame(int32_t slot, int32_t ruleState, uint32_t startMode, bool previous) {
  AIFrame& frame = ma_Frames[0];
  frame.mi32_TrackSlot = slot;
  frame.mi32_RuleState = ruleState;
  frame.mu32_StartMode = startMode;
  frame.mu32_RunsPreviousTrack = previous ? 1 : 0;
  frame.mu32_SavedCount = 0;
  frame.mu32_StatementTop = 0;
  frame.mu32_StatementDepth = 0;
  AIStack::Reset(0, 0);
  // Frame 0's marks are set again under code that may still run: the view
  // is set again, as after any change of the frames.
  AIInterpreter::SyncCurrentLocals();
}

void AIContext::SetCurrentCode(const AIFunction* function, const AIProcedure* procedure, const AIRule* rule) {
  CurrentFrame().SetCode(function, procedure, rule);
  AIInterpreter::SyncCurrentLocals();
}

void AIContext::BeginInstance(Modifier* instance) {
  AIStack::Reset(0, 0);
  mu32_FrameIndex = 0;
  mu32_Reserved = 0;
  mu32_Reserved2 = 0;
  AIFrame& frame = ma_Frames[0];
  frame.m_Instance = reinterpret_cast<uintptr_t>(instance);
  frame.mu32_LocalBase = 0;
  frame.mu32_StatementTop = 0;
  frame.mu32_StatementDepth = 0;
  frame.mu32_SavedCount = 0;
  frame.mu32_Result = 0;
  // No code runs in the frame yet: the code of the last run, and its locals
  // description, may have been unloaded since.
  frame.SetCode(nullptr, nullptr, nullptr);
  mp_CurrentObject = mp_HomeObject = OwnerObjectOf(instance);
  m_CurrentInstance = m_HomeInstance = reinterpret_cast<uintptr_t>(instance);
  AIInterpreter::SyncCurrentLocals();
}

Modifier* AIContext::TakeCurrentInstance() {
  const uintptr_t value = m_CurrentInstance;
  m_CurrentInstance = m_HomeInstance;
  if (value & 1) return AIStack::DecodeModifier(static_cast<uint32_t>(value));
  return reinterpret_cast<Modifier*>(value);
}

Gao* AIContext::TakeCurrentObject() {
  Gao* object = mp_CurrentObject;
  mp_CurrentObject = mp_HomeObject;
  return object;
}

void AIContext::SetCurrentInstanceWord(uint32_t word) {
  m_CurrentInstance = (word & 1) ? uintptr_t{word} : reinterpret_cast<uintptr_t>(script::FromWord(word));
}

void AIContext::Switch(AIContextSave* saved, Modifier* target) {
  AIFrame& frame = CurrentFrame();
  saved->mp_HomeObject = mp_HomeObject;
  saved->m_HomeInstance = m_HomeInstance;
  saved->m_FrameInstance = frame.m_Instance;
  const auto word = reinterpret_cast<uintptr_t>(target);
  if (word == m_HomeInstance || word == frame.m_Instance) return;
  frame.m_Instance = IsScriptInstance(target) ? word : 0;
  mp_CurrentObject = mp_HomeObject = OwnerObjectOf(target);
  m_CurrentInstance = m_HomeInstance = word;
}

// --- Interpreter ----------------------------------------------------------------

namespace AIInterpreter {

namespace {

using AICallFrames::FillView;


// Where a jump leads to a keyword or function of one cell (the head of a
// loop over engine variables), a straight run may start there (a run that
// leaves by a jump enters it itself).
[[gnu::always_inline]] inline AIResult AfterJump(AIResult ip) {
  if (AIIsExitCode(ip) || !AIStraightRun::HeadedByFunction(reinterpret_cast<AICell*>(ip))) return ip;
  const AIResult run = AIStraightRun::TryRun(reinterpret_cast<AICell*>(ip));
  return run != AIStraightRun::kNoRun ? run : ip;
}

}  // namespace

void SyncCurrentLocals() {
  detail::CurrentLocals& view = detail::g_CurrentLocals;
  if (g_pContext == nullptr) {
    view = {};
    return;
  }
  view.mp_Cache = g_pContext->mp_Decoded;
  view.mp_Cache->NoteChange();
  FillView(view, g_pContext->CurrentFrame());
}

bool InitBuffers() {
  const bool stacks = AIStack::InitBuffers();
  if (stacks && g_pLocals == nullptr)
    g_pLocals = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(kLocalBytes, 16));
  SyncCurrentLocals();
  return stacks && g_pLocals != nullptr;
}

void FreeBuffers() {
  AIStack::FreeBuffers();
  if (g_pLocals != nullptr) mem::GetAllocator()->FreeAligned(g_pLocals);
  g_pLocals = nullptr;
  SyncCurrentLocals();
}

void ForgetReportedStops() { g_ReportedStopCount = 0; }

AIResult RunCells(AICell* start) {
  namespace registry = AIFunctionRegistry::detail;
  AIResult ip = reinterpret_cast<AIResult>(start);
  AICell* cell = nullptr;
  ++g_RunDepth;
  while (!AIIsExitCode(ip)) {
    cell = reinterpret_cast<AICell*>(ip);
    if (cell->IsEnd()) break;
    const uint32_t index = cell->mu32_Word0;
    AIHandler handler;
    if (index < registry::g_HandlerCount) {
      // The local keywords, small constants, operators, assignments and
      // jumps are most of what compiled code runs: their handlers' work is
      // done here, without a call.
      const uint8_t kind = registry::g_pDispatchKinds[index];
      switch (kind) {
        case kAIFuseNone:
          break;
        case kAIFuseLocal:
          if (!AIDecoded::FusedAt(cell) && (ip = AIStraightRun::TryRun(cell)) != AIStraightRun::kNoRun) continue;
          ip = AIDecoded::Run(cell, kind);
          continue;
        case kAIFuseLocalInc:
        case kAIFuseLocalDec: {
          // A step followed by a local's fetch is a decoded group (a
          // counter's step and test); followed by anything else (a loop's
          // jump back to its test) it may start a straight run.
          const uint32_t after = cell[2].mu32_Word0;
          const uint8_t second = after < registry::g_HandlerCount ? registry::g_pDispatchKinds[after] : kAIFuseNone;
          if (second != kAIFuseLocal && (ip = AIStraightRun::TryRun(cell)) != AIStraightRun::kNoRun) continue;
          ip = AIDecoded::Run(cell, kind);
          continue;
        }
        case kAIFuseConstant4: {
          // A constant starts a run only when a second value follows it
          // (else an operator after it takes a value stacked before).
          const uint32_t after = cell[2].mu32_Word0;
          const uint8_t second = after < registry::g_HandlerCount ? registry::g_pDispatchKinds[after] : kAIFuseNone;
          if ((second == kAIFuseLocal || second == kAIFuseConstant4) &&
              (ip = AIStraightRun::TryRun(cell)) != AIStraightRun::kNoRun)
            continue;
          ip = AIStack::PushReference(cell + 1, 4) ? AINext(cell, 2) : kAIExitAbort;
          continue;
        }
        case kAIFuseConstant12:
          ip = AIStack::PushReference(cell + 1, 12) ? AINext(cell, 4) : kAIExitAbort;
          continue;
        case AIInlineOps::kJump:
        case AIInlineOps::kJumpTruePop:
        case AIInlineOps::kJumpFalsePop:
          ip = AfterJump(AIInlineOps::Run(cell, kind));
          continue;
        default:
          ip = AIInlineOps::Run(cell, kind);
          continue;
      }
      handler = registry::g_pHandlers[index];
    } else {
      handler = AIFunctionRegistry::RefreshHandlers(index);
    }
    // Loaded code holds valid indexes; anything else is damaged code.
    if (handler == nullptr) {
      ip = kAIExitAbort;
      break;
    }
    ip = handler(cell);
  }
  if (ip == kAIExitAbort && cell != nullptr) [[unlikely]]
    ReportStop(cell);
  else if (g_ReportedDepth > g_RunDepth)
    g_ReportedDepth = 0;
  --g_RunDepth;
  return ip;
}

AIResult Run(const AIFunction* function, const AIProcedure* procedure, const AIRule* rule, uint32_t kind,
             AICell* start) {
  AIContext* context = AIContext::Get();
  if (context == nullptr || start == nullptr) return kAIExitAbort;
  context->SetCurrentCode(function, procedure, rule);
  context->CurrentFrame().mu32_Kind = kind;
  return RunCells(start);
}

AIResult CallCode(const AIFunction* function, const AIProcedure* procedure) {
  AIContext* const context = g_pContext;
  const AICodeRecord* code = function != nullptr ? static_cast<const AICodeRecord*>(function) : procedure;
  if (context == nullptr || code == nullptr) return kAIExitAbort;
  const uint32_t index = context->mu32_FrameIndex;
  AIFrame* const frames = context->ma_Frames;
  if (code->mp_NativeEntry != nullptr) [[unlikely]]
    return code->mp_NativeEntry(reinterpret_cast<Modifier*>(frames[index].m_Instance));
  // A native procedure called from code has no parameter block of its own.
  if (function == nullptr && procedure->mp_NativeProcedure != nullptr) [[unlikely]]
    return procedure->mp_NativeProcedure(reinterpret_cast<Modifier*>(frames[index].m_Instance), nullptr);
  AICell* const cells = code->mp_Cells;
  uint32_t localBase = 0;
  if (cells == nullptr || index + 1 >= AIContext::kFrameCount ||
      !AICallFrames::LocalBaseAfter(frames[index], code->mu16_LocalSize, &localBase))
    return kAIExitAbort;

  AIFrame& frame = frames[index + 1];
  context->mu32_FrameIndex = index + 1;
  AICallFrames::FillCalled(frame, frames[index], function, procedure);
  frame.mu32_LocalBase = localBase;
  FillView(detail::g_CurrentLocals, frame);
  const AIResult result = AICallFrames::RunCalledCells(cells);
  AICallFrames::GiveBackMarks(frame);
  --context->mu32_FrameIndex;
  // The caller's view, filled again from its frame (the code run may have
  // made the locals stack again).
  if (g_pContext == context)
    FillView(detail::g_CurrentLocals, context->CurrentFrame());
  else
    SyncCurrentLocals();
  return result;
}

namespace {

const AIProcedure* SignalProcedure(const AISignal* signal) {
  return signal != nullptr ? script::FromWordAs<const AIProcedure>(signal->mw_Procedure) : nullptr;
}

bool IsNativeSignal(const AISignal* signal) {
  const AIProcedure* procedure = SignalProcedure(signal);
  return procedure != nullptr && procedure->mp_NativeProcedure != nullptr;
}

}  // namespace

AIResult InvokeSignal(const AISignal* signal, Stock* block, AICell* caller) {
  AIContext* context = AIContext::Get();
  if (context == nullptr || signal == nullptr) return kAIExitAbort;
  Modifier* instance = script::FromWordAs<Modifier>(signal->mw_Instance);
  AIContextSave saved{};
  if (instance != nullptr) context->Switch(&saved, instance);
  // A signal that resolved to nothing runs nothing. A native procedure
  // gets the instance and the parameter block, and its answer is the
  // result as it is.
  const AIProcedure* procedure = SignalProcedure(signal);
  const bool native = IsNativeSignal(signal);
  AIResult result = kAIExitDone;
  if (native)
    result = procedure->mp_NativeProcedure(instance, block);
  else if (procedure != nullptr)
    result = CallCode(nullptr, procedure);
  if (instance != nullptr) context->Restore(saved);
  if (native) return result;
  const bool sameInstance = instance == nullptr || reinterpret_cast<uintptr_t>(instance) == saved.m_HomeInstance;
  if (sameInstance && (result == kAIExitAbort || result == kAIExitEndTrack)) return result;
  return caller != nullptr ? AINext(caller, 1) : kAIExitDone;
}

int32_t CallWithParams(const AISignal* signal, Stock* block, bool reset) {
  if (reset) ResetStatement();
  if (IsNativeSignal(signal)) return static_cast<int32_t>(InvokeSignal(signal, block, nullptr));
  if (!PrepareCallMarks(true) || !AIStack::PushReference(block, sizeof(Stock))) return 0;
  const AIResult result = InvokeSignal(signal, block, nullptr);
  if (result == kAIExitAbort || result == kAIExitEndTrack) return 0;
  const auto* value = static_cast<const int32_t*>(AIStack::Pop(4));
  return value != nullptr ? *value : 0;
}

void RunCallback(ModifierCallback* node, Stock* block) {
  AIContext* context = AIContext::Get();
  if (context == nullptr || node == nullptr) return;
  context->mu32_CallbackType = node->mu32_Key;
  const auto* signal = reinterpret_cast<const AISignal*>(node->m_Data[1]);
  if (block != nullptr) {
    CallWithParams(signal, block, false);
  } else {
    // The procedure may read its parameters and take their address: give it
    // a zeroed block inside the address window.
    auto* empty = static_cast<Stock*>(mem::GetAllocator()->AllocTemp(sizeof(Stock)));
    if (empty != nullptr) {
      std::memset(empty, 0, sizeof(Stock));
      if (IsNativeSignal(signal)) {
        InvokeSignal(signal, empty, nullptr);
      } else if (PrepareCallMarks(true) && AIStack::PushReference(empty, sizeof(Stock))) {
        const AIResult result = InvokeSignal(signal, empty, nullptr);
        if (result != kAIExitAbort && result != kAIExitEndTrack) AIStack::Pop(4);
      }
      mem::GetAllocator()->FreeTemp(empty);
    }
  }
  context->mu32_Reserved = 0;
  context->mu32_CallbackType = 0;
}

AIResult RunFromEngine(const AIFunction* function, Modifier* instance, Gao* object) {
  AIContext* context = AIContext::Get();
  if (context == nullptr || function == nullptr || (function->mp_Cells == nullptr && function->mp_NativeEntry == nullptr))
    return kAIExitAbort;
  // The code's locals start where the interrupted script's end.
  const AIFrame& current = context->CurrentFrame();
  const uint32_t localBase = current.mu32_LocalBase + LocalSizeOf(current);
  if (localBase > kLocalBytes || function->mu16_LocalSize > kLocalBytes - localBase) return kAIExitAbort;
  // The frames in use, and the next one: the argument marks of a call
  // being prepared live there.
  const uint32_t savedFrames = std::min(context->mu32_FrameIndex + 2, AIContext::kFrameCount);
  auto* frames = static_cast<AIFrame*>(mem::GetAllocator()->AllocTemp(savedFrames * sizeof(AIFrame)));
  if (frames == nullptr) return kAIExitAbort;
  std::memcpy(static_cast<void*>(frames), context->ma_Frames, savedFrames * sizeof(AIFrame));
  struct {
    uint32_t frameIndex;
    Gao *currentObject, *homeObject;
    uintptr_t currentInstance, homeInstance;
    uint32_t reserved, callbackType, reserved2;
  } const words = {context->mu32_FrameIndex, context->mp_CurrentObject, context->mp_HomeObject,
                   context->m_CurrentInstance, context->m_HomeInstance, context->mu32_Reserved,
                   context->mu32_CallbackType, context->mu32_Reserved2};
  const uint32_t top = AIStack::GetTop(), depth = AIStack::GetDepth();

  context->mu32_FrameIndex = 0;
  AIFrame& frame = context->ma_Frames[0];
  std::memset(static_cast<void*>(&frame), 0, sizeof(AIFrame));
  frame.m_Instance = IsScriptInstance(instance) ? reinterpret_cast<uintptr_t>(instance) : 0;
  frame.mi32_TrackSlot = -1;
  frame.mi32_RuleState = -1;
  frame.mu32_LocalBase = localBase;
  // Statements of the code reset the stacks to here, not below the values
  // the interrupted script still holds.
  frame.mu32_StatementTop = top;
  frame.mu32_StatementDepth = depth;
  context->mp_CurrentObject = context->mp_HomeObject = object;
  context->m_CurrentInstance = context->m_HomeInstance = reinterpret_cast<uintptr_t>(instance);
  context->mu32_Reserved = 0;
  context->mu32_CallbackType = 0;
  context->mu32_Reserved2 = 0;
  SyncCurrentLocals();

  const AIResult result = function->mp_NativeEntry != nullptr ? function->mp_NativeEntry(instance)
                                                              : Run(function, nullptr, nullptr, 0, function->mp_Cells);

  std::memcpy(static_cast<void*>(context->ma_Frames), frames, savedFrames * sizeof(AIFrame));
  mem::GetAllocator()->FreeTemp(frames);
  context->mu32_FrameIndex = words.frameIndex;
  context->mp_CurrentObject = words.currentObject;
  context->mp_HomeObject = words.homeObject;
  context->m_CurrentInstance = words.currentInstance;
  context->m_HomeInstance = words.homeInstance;
  context->mu32_Reserved = words.reserved;
  context->mu32_CallbackType = words.callbackType;
  context->mu32_Reserved2 = words.reserved2;
  SyncCurrentLocals();
  AIStack::Reset(top, depth);
  return result;
}

void RunNodeCallback(ModifierCallback* node, void* argument) { RunCallback(node, static_cast<Stock*>(argument)); }

void RunGlobalCallback(GlobalCallback* record, void* argument) {
  if (record == nullptr) return;
  ModifierCallback node{};
  node.mu32_Key = record->mu32_Kind;
  std::memcpy(node.m_Data, record->m_Data, sizeof(node.m_Data));
  RunCallback(&node, static_cast<Stock*>(argument));
}

}  // namespace AIInterpreter

AIResult AICallFrames::RunCalledCells(AICell* start) {
  namespace registry = AIFunctionRegistry::detail;
  const uint32_t index = start->mu32_Word0;
  if (start->IsEnd() || index >= registry::g_HandlerCount ||
      registry::g_pDispatchKinds[index] != AIInlineOps::kPopParameter) {
    // Code without parameters that starts with a keyword or function of
    // one cell (an engine variable's fetch) starts a run there, as the
    // head of a loop does; the dispatch would not look for one.
    if (!start->IsEnd() && AIStraightRun::HeadedByFunction(start)) {
      const AIResult run = AIStraightRun::TryRun(start);
      if (run != AIStraightRun::kNoRun)
        return AIIsExitCode(run) ? run : AIInterpreter::RunCells(reinterpret_cast<AICell*>(run));
    }
    return AIInterpreter::RunCells(start);
  }
  AIResult next = AIStraightRun::TryRun(start);
  if (next == AIStraightRun::kNoRun) next = AIInlineOps::PopParameter(start);
  return AIIsExitCode(next) ? next : AIInterpreter::RunCells(reinterpret_cast<AICell*>(next));
}

AIResult AIInlineOps::RunParameters(AICell* cell) {
  const AIResult next = AIStraightRun::TryRun(cell);
  if (next != AIStraightRun::kNoRun) return next;
  return PopParameter(cell);
}
