// Signals, triggers and callbacks (SCR_CB, SCR_Call, SCR_Trigger): script
// procedures called through signal values, through triggers with their own
// stock, and through callbacks hung on a modifier or on the world.
#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "script/instanceexec.h"
#include "kernel/text/hashname.h"
#include "script/interpreter.h"
#include "script/modifier_ai.h"
#include "script/modifier_scr.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/stackargs.h"
#include "world/gao.h"
#include "world/globalcallback.h"
#include "world/modifier.h"
#include "world/worldcallbacks.h"

namespace {

using scriptlib::Next;
using scriptlib::Plain;
using scriptlib::PopArg;
using scriptlib::PushResult;

// Script functions are offered in two forms: an entry taking ordinary arguments and a wrapper that
// pops the same arguments off the script stack, last one first. Wrappers mostly call the entry and
// then push or drop its result. The two that call a signal or trigger go through CallFromCode
// instead, which hands control to the interpreter. Adding a callback stores a heap copy of the
// signal in a node of the current modifier or in a record of the world, and later calls find it
// there by key or kind. The table at the end ties number, name, wrapper and entry together.
constexpr uint32_t kCallbackBuckets = 64;

// The signal and its stock lie in one block, so a call through a trigger uses the stock stored in
// the trigger itself.
struct AITrigger {
  AISignal m_Signal;
  Stock m_Stock;
};
// The wrappers pop sizeof(AITrigger) bytes from the script stack. A change of size would make them
// pop a different amount from what scripts push, so the layout of the signal and the stock is
// pinned here.
static_assert(sizeof(AITrigger) == 228);

// The copy comes from the general allocator and belongs to the caller until a callback node or
// record accepts it. A failed allocation gives null, which both callers turn into a null result.
AISignal* SignalCopy(const AISignal* signal) {
  auto* copy = static_cast<AISignal*>(mem::GetAllocator()->Alloc(sizeof(AISignal)));
  if (copy != nullptr) std::memcpy(copy, signal, sizeof(AISignal));
  return copy;
}

// Gives 0 when there is no script context, so callbacks can also be added from outside running
// script code.
uintptr_t FrameInstanceWord() {
  AIContext* context = AIContext::Get();
  return context != nullptr ? context->CurrentFrame().m_Instance : 0;
}

// --- Plain entries ------------------------------------------------------------------

ModifierCallback* CBAdd(uint32_t key, const AISignal* signal) {
  // A node hangs on the current modifier, so without one there is nothing to attach to and the
  // call gives null. CBGlobalAdd differs: it goes on with a null instance.
  Modifier* instance = SCR_TakeCurrentInstance();
  if (instance == nullptr || signal == nullptr) return nullptr;
  // The caller's signal may lie on the script stack and be gone after this call, while the node
  // stays, so the node gets its own copy.
  AISignal* copy = SignalCopy(signal);
  if (copy == nullptr) return nullptr;
  // The four data words are the frame's instance, the signal copy, the modifier and 0. The
  // ownership flag is shifted by one to match the copy's place as the second word. If the words
  // are reordered, the shift must follow.
  ModifierCallback* node = instance->AddCallback(AIInterpreter::RunNodeCallback, key, FrameInstanceWord(), reinterpret_cast<uintptr_t>(copy),
                                                 reinterpret_cast<uintptr_t>(instance), 0,
                                                 ModifierCallback::kOwnsData1 << 1);
  // No node took the copy over, so it is still owned here and must be freed.
  if (node == nullptr) mem::GetAllocator()->Free(copy);
  return node;
}

int64_t CBDel(script::Word handle) {
  // Only a node of the instance's own list is touched.
  if (Modifier* instance = SCR_TakeCurrentInstance())
    instance->MarkCallbackDeleted(static_cast<ModifierCallback*>(script::FromWord(handle)));
  return 0;
}

// The target comes as an argument, so the current instance is only reset and not used. A null
// target raises nothing, and the result is 0 in either case.
int64_t CBCall(Modifier* target, uint32_t key, Stock* stock) {
  SCR_ResetCurrentInstance();
  if (target != nullptr) target->RaiseCallbacks(key, stock);
  return 0;
}

// Reads the type kept in the script context, and gives 0 when there is no context.
int64_t CBTypeGet() {
  SCR_ResetCurrentInstance();
  const AIContext* context = AIContext::Get();
  return context != nullptr ? context->mu32_CallbackType : 0;
}

GlobalCallback* CBGlobalAdd(int32_t bucket, uint32_t kind, const AISignal* signal) {
  Modifier* instance = SCR_TakeCurrentInstance();
  WorldCallbacks* world = WorldCallbacks::Get();
  // Valid buckets are 0 to 63. The sign is tested before the cast, and 64 is already refused. The
  // world and the signal are checked here too, before anything is allocated.
  if (world == nullptr || signal == nullptr || bucket < 0 || static_cast<uint32_t>(bucket) >= kCallbackBuckets)
    return nullptr;
  AISignal* copy = SignalCopy(signal);
  if (copy == nullptr) return nullptr;
  // Same order of words as in CBAdd: the copy sits at index 1, which is what the shifted ownership
  // flag below refers to.
  const uintptr_t data[4] = {FrameInstanceWord(), reinterpret_cast<uintptr_t>(copy), reinterpret_cast<uintptr_t>(instance), 0};
  GlobalCallback* record = world->AddGlobalCallback(instance, static_cast<uint32_t>(bucket), AIInterpreter::RunGlobalCallback, kind, data,
                                                    GlobalCallback::kOwnsData1 << 1);
  // As in CBAdd, a refused record leaves the copy with this function.
  if (record == nullptr) mem::GetAllocator()->Free(copy);
  return record;
}

int64_t CBGlobalDel(script::Word handle) {
  SCR_ResetCurrentInstance();
  // The world looks the record up before touching it: a stale handle
  // removes nothing.
  if (WorldCallbacks* world = WorldCallbacks::Get()) world->RemoveGlobalCallback(static_cast<GlobalCallback*>(script::FromWord(handle)));
  return 0;
}

int64_t CBGlobalCall(uint32_t kind, Stock* stock) {
  SCR_ResetCurrentInstance();
  if (WorldCallbacks* world = WorldCallbacks::Get()) world->CallGlobalCallbacks(kind, stock);
  return 0;
}

// Gives -3 when there is no current modifier, when it is of another kind, or when it has no native
// library bound. Otherwise the result is whatever the library's call returns.
int64_t CBDllCall(int32_t value, Stock* stock) {
  Modifier* m = SCR_TakeCurrentInstance();
  // The kind test must come before the downcast below, since only a Modifier_SCR has the library
  // field.
  if (m == nullptr || m->mu32_Kind != Modifier_SCR::kKind) return -3;
  auto* binding = static_cast<ScriptNativeBinding*>(static_cast<Modifier_SCR*>(m)->mp_NativeLibrary);
  if (binding == nullptr) return -3;
  return binding->Call(value, static_cast<int32_t>(script::ToWord(stock)));
}

// A signal counts as valid when its procedure word is not 0. The instance word plays no part, and
// a null pointer gives 0.
int64_t IsValidSignal(const AISignal* signal) { return signal != nullptr && signal->mw_Procedure != 0 ? 1 : 0; }
int64_t IsValidTrigger(const AITrigger* trigger) { return trigger != nullptr && trigger->m_Signal.mw_Procedure != 0 ? 1 : 0; }
// Clears the whole signal, the procedure word included, so IsValidSignal gives 0 for it
// afterwards.
int64_t SignalInvalidSet(AISignal* signal) {
  if (signal != nullptr) std::memset(signal, 0, sizeof(AISignal));
  return 0;
}
int64_t ResetStock(Stock* stock) {
  if (stock != nullptr) std::memset(stock, 0, sizeof(Stock));
  return 0;
}
// Replaces only the stock and leaves the trigger's signal alone. memmove allows the source to
// overlap the trigger, for example when it is the trigger's own stock.
int64_t TriggerSetStock(AITrigger* trigger, const Stock* stock) {
  if (trigger != nullptr && stock != nullptr) std::memmove(&trigger->m_Stock, stock, sizeof(Stock));
  return 0;
}
int64_t TriggerSetSignal(AITrigger* trigger, const AISignal* signal) {
  if (trigger != nullptr && signal != nullptr) std::memmove(&trigger->m_Signal, signal, sizeof(AISignal));
  return 0;
}
// Returns the stock by value, so later changes to the trigger do not reach the caller. A null
// trigger gives a zeroed stock.
Stock TriggerGetStock(const AITrigger* trigger) { return trigger != nullptr ? trigger->m_Stock : Stock{}; }
int64_t CallSignalEntry(const AISignal* signal, Stock* stock) {
  if (signal == nullptr || stock == nullptr) return 0;
  // The call works from a local copy, so a procedure that rewrites the original signal does not
  // change the one being called. The stock is passed by address, and what is written through it
  // lands in the caller's stock.
  const AISignal copy = *signal;
  AIInterpreter::CallWithParams(&copy, stock, false);
  return 0;
}
// Passes the address of the trigger's own stock, so values written during the call stay in the
// trigger for the next one.
int64_t CallTriggerEntry(AITrigger* trigger) {
  return trigger != nullptr ? CallSignalEntry(&trigger->m_Signal, &trigger->m_Stock) : 0;
}

// --- Wrappers -----------------------------------------------------------------------

// Calls a signal from running code: the procedure gets the stock's address
// as its argument; an abort or end of the running instance's own code
// goes back to the interpreter.
AIResult CallFromCode(AICell* instruction, const AISignal* signal, Stock* stock) {
  // The signal was popped, so its place on the stack may be reused by the push below. It has to be
  // copied first.
  const AISignal copy = *signal;
  // The order matters: the marks are prepared before the argument is pushed, and if that fails
  // nothing is pushed at all.
  if (!AIInterpreter::PrepareCallMarks(false) || !AIStack::PushReference(stock, sizeof(Stock))) return kAIExitAbort;
  // The interpreter's result is returned as it is, not an advance by one cell, because
  // InvokeSignal decides where execution goes on.
  return AIInterpreter::InvokeSignal(&copy, stock, instruction);
}

AIResult WrapCallSignal(AICell* instruction) {
  auto* stock = static_cast<Stock*>(AIStack::Pop(sizeof(Stock)));
  const auto* signal = static_cast<const AISignal*>(AIStack::Pop(sizeof(AISignal)));
  if (stock == nullptr || signal == nullptr) return kAIExitAbort;
  return CallFromCode(instruction, signal, stock);
}

// Pops the trigger as one block and passes pointers into it, so the procedure works on the
// trigger's stock in place.
AIResult WrapCallTrigger(AICell* instruction) {
  auto* trigger = static_cast<AITrigger*>(AIStack::Pop(sizeof(AITrigger)));
  if (trigger == nullptr) return kAIExitAbort;
  return CallFromCode(instruction, &trigger->m_Signal, &trigger->m_Stock);
}

AIResult WrapCBAdd(AICell* instruction) {
  const auto* signal = static_cast<const AISignal*>(AIStack::Pop(sizeof(AISignal)));
  uint32_t key = 0;
  if (signal == nullptr || !PopArg(&key)) return kAIExitAbort;
  // The node's address becomes the handle that the script can later give to SCR_CBDel.
  return Next(instruction, PushResult(script::ToWord(CBAdd(key, signal))));
}

// Drops the entry's result and pushes nothing, so an expression in a script must not expect a
// value from these functions.
template <int64_t (*Entry)(script::Word)>
AIResult WrapHandle(AICell* instruction) {
  script::Word handle = 0;
  if (!PopArg(&handle)) return kAIExitAbort;
  Entry(handle);
  return AINext(instruction, 1);
}

AIResult WrapCBCall(AICell* instruction) {
  auto* stock = static_cast<Stock*>(AIStack::Pop(sizeof(Stock)));
  uint32_t key = 0;
  if (stock == nullptr || !PopArg(&key)) return kAIExitAbort;
  // The modifier is the first argument and therefore popped last. A null one does not abort the
  // script, because CBCall ignores it.
  CBCall(SCR_PopModifier(), key, stock);
  return AINext(instruction, 1);
}

AIResult WrapCBTypeGet(AICell* instruction) { return Next(instruction, PushResult(static_cast<int32_t>(CBTypeGet()))); }

AIResult WrapCBGlobalAdd(AICell* instruction) {
  const auto* signal = static_cast<const AISignal*>(AIStack::Pop(sizeof(AISignal)));
  uint32_t kind = 0;
  int32_t bucket = 0;
  // The script passes bucket, kind and signal, so kind comes off before bucket. Swapping the two
  // pops would still compile but would mix up the values.
  if (signal == nullptr || !PopArg(&kind) || !PopArg(&bucket)) return kAIExitAbort;
  return Next(instruction, PushResult(script::ToWord(CBGlobalAdd(bucket, kind, signal))));
}

AIResult WrapCBGlobalCall(AICell* instruction) {
  auto* stock = static_cast<Stock*>(AIStack::Pop(sizeof(Stock)));
  uint32_t kind = 0;
  if (stock == nullptr || !PopArg(&kind)) return kAIExitAbort;
  CBGlobalCall(kind, stock);
  return AINext(instruction, 1);
}

AIResult WrapCBDllCall(AICell* instruction) {
  auto* stock = static_cast<Stock*>(AIStack::Pop(sizeof(Stock)));
  int32_t value = 0;
  if (stock == nullptr || !PopArg(&value)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(CBDllCall(value, stock))));
}

// (name, stock) on the current object: the first native script modifier
// whose model has the operation of the name's hash, and an instance, runs
// it with the stock; -1 when none does. Names are read up to 1023
// characters.
int64_t CallAINativeOperation(script::Word name, Stock* stock) {
  Gao* object = SCR_TakeCurrentObject();
  const char* text = script::FromWordAs<const char>(name);
  if (object == nullptr || text == nullptr) return -1;
  // The name is cut to 1023 characters before hashing, so two longer names that agree in the first
  // 1023 select the same operation.
  char bounded[1024];
  size_t n = 0;
  while (n + 1 < sizeof(bounded) && text[n] != 0) bounded[n] = text[n], ++n;
  bounded[n] = 0;
  const uint32_t operation = HashName(bounded, 32);
  // Walks the object's native script modifiers by rank. One without a model, operation or instance
  // is passed over: if rank 0 lacks the operation and rank 1 has it, rank 1 runs it. The loop ends
  // with -1 at the first rank that has no modifier.
  for (uint32_t rank = 0;; ++rank) {
    auto* native = static_cast<script::Modifier_AI*>(object->GetModifier(script::Modifier_AI::kKind, rank));
    if (native == nullptr) return -1;
    script::NativeScriptInstance* instance = native->GetInstance();
    const script::NativeOperation call =
        native->GetModel() != nullptr ? native->GetModel()->FindOperation(operation) : nullptr;
    if (call != nullptr && instance != nullptr)
      return call(instance, reinterpret_cast<const uint8_t*>(stock), stock != nullptr ? sizeof(Stock) : 0);
  }
}

AIResult WrapCallAINativeOperation(AICell* instruction) {
  auto* stock = static_cast<Stock*>(AIStack::Pop(sizeof(Stock)));
  script::Word name = 0;
  if (stock == nullptr || !PopArg(&name)) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(CallAINativeOperation(name, stock))));
}

// Serves read-only tests on a value of type T. The entry's 64-bit result is narrowed to the 32-bit
// integer that scripts get.
template <class T, int64_t (*Entry)(const T*)>
AIResult WrapTest(AICell* instruction) {
  const auto* value = static_cast<const T*>(AIStack::Pop(sizeof(T)));
  if (value == nullptr) return kAIExitAbort;
  return Next(instruction, PushResult(static_cast<int32_t>(Entry(value))));
}

template <class T, int64_t (*Entry)(T*)>
AIResult WrapClear(AICell* instruction) {
  // The entry writes through this pointer, so it is taken with PopWritable and not with the plain
  // Pop used for read-only arguments.
  auto* value = static_cast<T*>(scriptlib::PopWritable(sizeof(T)));
  if (value == nullptr) return kAIExitAbort;
  Entry(value);
  return AINext(instruction, 1);
}

template <class T, int64_t (*Entry)(AITrigger*, const T*)>
AIResult WrapTriggerSet(AICell* instruction) {
  const auto* value = static_cast<const T*>(AIStack::Pop(sizeof(T)));
  if (value == nullptr) return kAIExitAbort;
  // The value is copied before the trigger is popped, so nothing done for the second pop can
  // disturb it.
  const T copy = *value;
  auto* trigger = static_cast<AITrigger*>(scriptlib::PopWritable(sizeof(AITrigger)));
  if (trigger == nullptr) return kAIExitAbort;
  Entry(trigger, &copy);
  return AINext(instruction, 1);
}

AIResult WrapTriggerGetStock(AICell* instruction) {
  const auto* trigger = static_cast<const AITrigger*>(AIStack::Pop(sizeof(AITrigger)));
  if (trigger == nullptr) return kAIExitAbort;
  // Pushes a whole Stock, not a reference to the one in the trigger.
  return Next(instruction, PushResult(TriggerGetStock(trigger)));
}

// A row needs a wrapper and an entry that agree on the arguments and their order, since the same
// function can be reached either way.
const AILibraryEntry kSignalEntries[] = {
    {7112, "SCR_CBAdd", WrapCBAdd, Plain(CBAdd)},
    {7113, "SCR_CBDel", WrapHandle<CBDel>, Plain(CBDel)},
    {7134, "SCR_CallTrigger", WrapCallTrigger, Plain(CallTriggerEntry)},
    {7135, "SCR_IsValidTrigger", WrapTest<AITrigger, IsValidTrigger>, Plain(IsValidTrigger)},
    {7139, "SCR_TriggerSetSignal", WrapTriggerSet<AISignal, TriggerSetSignal>, Plain(TriggerSetSignal)},
    {7140, "SCR_TriggerSetStock", WrapTriggerSet<Stock, TriggerSetStock>, Plain(TriggerSetStock)},
    {7141, "SCR_TriggerGetStock", WrapTriggerGetStock, Plain(TriggerGetStock)},
    {7142, "SCR_CBCall", WrapCBCall, Plain(CBCall)},
    {7143, "SCR_CallSignal", WrapCallSignal, Plain(CallSignalEntry)},
    {7144, "SCR_ResetStock", WrapClear<Stock, ResetStock>, Plain(ResetStock)},
    {7147, "SCR_CBGlobalAdd", WrapCBGlobalAdd, Plain(CBGlobalAdd)},
    {7149, "SCR_CBGlobalDel", WrapHandle<CBGlobalDel>, Plain(CBGlobalDel)},
    {7170, "SCR_IsValidSignal", WrapTest<AISignal, IsValidSignal>, Plain(IsValidSignal)},
    {7171, "SCR_SignalInvalidSet", WrapClear<AISignal, SignalInvalidSet>, Plain(SignalInvalidSet)},
    {7172, "SCR_CBGlobalCall", WrapCBGlobalCall, Plain(CBGlobalCall)},
    {7173, "SCR_CallAINativeOperation", WrapCallAINativeOperation, Plain(CallAINativeOperation)},
    {7198, "SCR_CBTypeGet", WrapCBTypeGet, Plain(CBTypeGet)},
    {7199, "SCR_CBDllCall", WrapCBDllCall, Plain(CBDllCall)},
};

}  // namespace

// count is written without a check and must not be null. The table is static, so the pointer stays
// valid and is not to be freed.
const AILibraryEntry* SCR_SignalFunctions_GetTable(uint32_t* count) {
  *count = sizeof(kSignalEntries) / sizeof(kSignalEntries[0]);
  return kSignalEntries;
}
