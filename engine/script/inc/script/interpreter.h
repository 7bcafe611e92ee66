#pragma once
// The threaded-code interpreter: runs cells by calling the handler of each
// instruction through the registry until a handler returns an exit code or
// the end cell is reached. It owns the call frames and the context words
// that tell library functions which object and script instance "me" is,
// and it offers the entry points through which native code calls scripts
// (signals, parameter blocks, callbacks).
//
// Every bound is checked: more than 256 frames, 64 saved argument marks per
// frame, or locals past the local-variable stack stop the code with the
// abort exit code.
#include <cstdint>

#include "script/aistack.h"
#include "script/cell.h"
#include "script/coderecords.h"
#include "script/valuetypes.h"

class Gao;
class Modifier;
struct AIDecodedCache;
struct ModifierCallback;
struct GlobalCallback;

struct AIFrame {
  uintptr_t m_Instance;  // script modifier whose variables are used
  const AIFunction* mp_Function;
  const AIProcedure* mp_Procedure;
  const AIRule* mp_Rule;
  void* mp_MemberTable;
  uint32_t mu32_Kind;  // 0 code, 1 rule exec, 2 rule in, 3 rule out
  // 1 while the track slot's replaced track finishes: its yields and waits
  // go to the slot's previous-track fields.
  uint32_t mu32_RunsPreviousTrack;
  uint32_t mu32_LocalBase;
  int32_t mi32_TrackSlot;   // -1 when no track slot runs
  uint32_t mu32_StartMode;  // 1 started this frame, 4 resumed, 2 a replaced track finishes
  int32_t mi32_RuleState;   // -1 when no rule runs
  uint32_t mu32_StatementTop;
  uint32_t mu32_StatementDepth;
  uint32_t mau32_SavedTops[64];
  uint32_t mau32_SavedDepths[64];
  uint32_t mu32_SavedCount;
  uint32_t mu32_MemberIndex;
  uint32_t mu32_MemberWord;
  // The result of the call the frame runs, as native code reads and sets
  // it through the script host: an integer or a float's bits. 0 when the
  // frame is set up for a call or an instance's work.
  uint32_t mu32_Result;
  // The locals description of the running code (the function's, else the
  // rule's, else the procedure's), kept by SetCode: every local access
  // reads it, and the walk through the code records was the interpreter's
  // main cost. Copies of a frame carry it along.
  const AIVarsDesc* mp_Locals;

  void SetCode(const AIFunction* function, const AIProcedure* procedure, const AIRule* rule) {
    mp_Function = function;
    mp_Procedure = procedure;
    mp_Rule = rule;
    mp_Locals = function != nullptr ? function->mp_Locals
                : rule != nullptr   ? rule->mp_Locals
                : procedure != nullptr ? procedure->mp_Locals
                                       : nullptr;
  }
};

struct AIContextSave {
  Gao* mp_HomeObject;
  uintptr_t m_HomeInstance;
  uintptr_t m_FrameInstance;
};

// The one interpreter context (engine allocator, so in the address window).
struct AIContext {
  static constexpr uint32_t kFrameCount = 256;

  uint32_t mu32_FrameIndex;
  uint32_t mu32_Spare;
  AIFrame ma_Frames[kFrameCount];
  Gao* mp_CurrentObject;
  Gao* mp_HomeObject;
  // A script modifier, or for one access an encoded modifier reference
  // (bit 0 set) placed by the addressing keywords.
  uintptr_t m_CurrentInstance;
  uintptr_t m_HomeInstance;
  uint32_t mu32_Reserved;
  uint32_t mu32_CallbackType;
  uint32_t mu32_Reserved2;
  uint32_t mu32_Spare2;
  // The step, in seconds, of the frame work the context runs: an instance's
  // frame run sets it to the step its instance is applied with; 0 before
  // any frame ran.
  float mf_FrameStep;
  // What this context decoded beside the code it runs (made and freed with
  // the context): no other context reads or drops it.
  AIDecodedCache* mp_Decoded;

  static AIContext* Get();
  // Allocates and zeroes the context once; false when that fails.
  static bool Create();
  static void Destroy();
  // A context of its own beside the current one, with its own decoded
  // code (null when memory ran out), and its end. Free refuses the current
  // context. Changes of the code reach the decoded code of every context
  // made beside one another.
  static AIContext* Make();
  static void Free(AIContext* context);
  // Makes context the current one and answers the one that was; what it
  // decoded stays its own (forgotten only when no change could reach it:
  // no context was current, or it was made beside no other).
  static AIContext* Exchange(AIContext* context);

  AIFrame& CurrentFrame() { return ma_Frames[mu32_FrameIndex]; }
  uint32_t& CurrentResult() { return CurrentFrame().mu32_Result; }
  // Sets the code of the current frame (AIFrame::SetCode) and keeps the
  // interpreter's view of its locals in step.
  void SetCurrentCode(const AIFunction* function, const AIProcedure* procedure, const AIRule* rule);
  // The modifier the current instance register names (an encoded
  // reference decoded against the current object), the register set back
  // to the home instance: an addressing prefix serves one access only.
  Modifier* TakeCurrentInstance();
  // The current object, the register set back to the home object.
  Gao* TakeCurrentObject();
  // Sets the current instance from a script word (plain or encoded).
  void SetCurrentInstanceWord(uint32_t word);
  // Clean stacks and frame 0 for the instance's work of this frame.
  void BeginInstance(Modifier* instance);
  // Frame 0 set up for a track slot's or a rule's run (slot -1 for rules),
  // its marks and the stacks clean, under code that may still run.
  void PrepareBaseFrame(int32_t slot, int32_t ruleState, uint32_t startMode, bool previous);
  void Switch(AIContextSave* saved, Modifier* target);
  void Restore(const AIContextSave& saved);
};

namespace AIInterpreter {

inline constexpr uint32_t kLocalBytes = 0x20000;  // 131,072

// The context and the local-variable stack; set only in interpreter.cpp.
// Read inline because every local access of every handler goes through
// them: a call per access cost more than the access.
namespace detail {
extern AIContext* g_pContext;
extern uint8_t* g_pLocals;
// The current frame, its locals description and where its locals lie,
// copied wherever the current frame or its code changes (a frame pushed,
// popped, set up or restored) or the locals stack is made or freed: the
// local keywords and statement ends read them without walking from the
// context to the frame.
struct CurrentLocals {
  // The description's entries and count (0 without a description or
  // without a block).
  const AIVarEntry* mp_Entries = nullptr;
  uint32_t mu32_Count = 0;
  AIFrame* mp_Frame = nullptr;
  // The frame's first local byte, and the bytes from it to the end of the
  // locals stack (null and 0 without the stack or past its end).
  uint8_t* mp_Block = nullptr;
  uint32_t mu32_Room = 0;
  // The current context's decoded code (null without a context).
  AIDecodedCache* mp_Cache = nullptr;
};
extern CurrentLocals g_CurrentLocals;
}  // namespace detail

// Copies the current frame and its locals into the view above (empty
// without a context). Every change that code running below a decoded run
// may leave behind and that the run relies on sets the view again: the
// current frame's code or view, frame 0's marks set up anew, the stacks or
// the locals stack made or freed. Setting it advances the context's
// decoded-code change count, which a run that called out checks instead
// of each of those states; a call that comes back leaves its frame, the
// caller's marks and the view as they were and does not set it.
void SyncCurrentLocals();

// The stacks and the local-variable stack; false when they cannot be made.
bool InitBuffers();
void FreeBuffers();
inline uint8_t* GetLocals() { return detail::g_pLocals; }

// Runs cells from start: the final address (the end cell) or an exit code.
AIResult RunCells(AICell* start);
// Forgets which instructions were reported as having stopped their script
// (code was freed: new code may come to lie where it was).
void ForgetReportedStops();
// Fills the current frame and runs the code from start.
AIResult Run(const AIFunction* function, const AIProcedure* procedure, const AIRule* rule, uint32_t kind,
             AICell* start);
// Pushes a frame, runs the function (else the procedure), pops the frame.
AIResult CallCode(const AIFunction* function, const AIProcedure* procedure);
// Resets the stacks to the current frame's statement marks (every
// statement ends with it).
inline void ResetStatement();
// Fresh argument marks for the next frame, as native code prepares a call;
// false when the frames or saved marks are exhausted.
inline bool PrepareCallMarks(bool fromNative);
// The same from code, with the stacks' top and depth given (a straight run
// holds them while it runs).
inline bool PrepareCallMarksAt(uint32_t top, uint32_t depth);
// Calls the procedure of a signal; caller is the instruction of a handler
// that called in (null from native code).
AIResult InvokeSignal(const AISignal* signal, Stock* block, AICell* caller);
// Calls a signal with a parameter block: the procedure's 4-byte result, or
// 0 when it aborted.
int32_t CallWithParams(const AISignal* signal, Stock* block, bool reset);
// Runs a script callback of a modifier's callback list: data word 2 holds
// the signal. A null block passes a zeroed one.
void RunCallback(ModifierCallback* node, Stock* block);
// The script callback routines as the callback lists and the world's
// global callbacks call them: data word 2 is the signal, the argument the
// parameter block (or null). A global record runs as a node of its kind.
void RunNodeCallback(ModifierCallback* node, void* argument);
void RunGlobalCallback(GlobalCallback* record, void* argument);
// Runs script code on behalf of engine code that may be called while a
// script is running (an event-track key that evaluates code): the context
// words and the frames in use are saved, the code runs in frame 0 with the
// given instance (its variables when it is a script modifier) and object
// as "me", and everything is restored afterwards. The code works above
// what the interrupted script has on the stacks and in its locals, so
// neither is overwritten. The function gives the cells and the locals; its
// native entry, when native scripts gave it one, runs instead. The code's
// result, or the abort exit code when there is no context or code.
AIResult RunFromEngine(const AIFunction* function, Modifier* instance, Gao* object);

}  // namespace AIInterpreter

inline AIContext* AIContext::Get() { return AIInterpreter::detail::g_pContext; }

// Inline: every call by name restores the context after it.
inline void AIContext::Restore(const AIContextSave& saved) {
  mp_CurrentObject = mp_HomeObject = saved.mp_HomeObject;
  m_CurrentInstance = m_HomeInstance = saved.m_HomeInstance;
  CurrentFrame().m_Instance = saved.m_FrameInstance;
}

// Inline: every call of a script procedure from code prepares its marks.
inline bool AIInterpreter::PrepareCallMarks(bool fromNative) {
  AIContext* context = AIContext::Get();
  if (context == nullptr || context->mu32_FrameIndex + 1 >= AIContext::kFrameCount) return false;
  AIFrame& next = context->ma_Frames[context->mu32_FrameIndex + 1];
  if (fromNative) next.mu32_SavedCount = 0;
  if (next.mu32_SavedCount >= 64) return false;
  next.mau32_SavedTops[next.mu32_SavedCount] = next.mu32_StatementTop;
  next.mau32_SavedDepths[next.mu32_SavedCount] = next.mu32_StatementDepth;
  ++next.mu32_SavedCount;
  next.mu32_StatementTop = AIStack::GetTop();
  next.mu32_StatementDepth = AIStack::GetDepth();
  return true;
}

inline bool AIInterpreter::PrepareCallMarksAt(uint32_t top, uint32_t depth) {
  AIContext* context = AIContext::Get();
  if (context == nullptr || context->mu32_FrameIndex + 1 >= AIContext::kFrameCount) return false;
  AIFrame& next = context->ma_Frames[context->mu32_FrameIndex + 1];
  const uint32_t count = next.mu32_SavedCount;
  if (count >= 64) return false;
  next.mau32_SavedTops[count] = next.mu32_StatementTop;
  next.mau32_SavedDepths[count] = next.mu32_StatementDepth;
  next.mu32_SavedCount = count + 1;
  next.mu32_StatementTop = top;
  next.mu32_StatementDepth = depth;
  return true;
}

inline void AIInterpreter::ResetStatement() {
  const AIFrame* frame = detail::g_CurrentLocals.mp_Frame;
  if (frame == nullptr) return;
  AIStack::Reset(frame->mu32_StatementTop, frame->mu32_StatementDepth);
}

// The end of a statement: the statement's state is reset and the code goes
// on after the instruction's cells.
inline AIResult AIEndStatement(AICell* instruction, uint32_t cells) {
  AIInterpreter::ResetStatement();
  return AINext(instruction, cells);
}
