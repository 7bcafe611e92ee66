/*
 * Lets scripts post, read, search and remove messages held in a mailbox modifier. A script call
 * enters a wrapper, which pops its arguments from the script stack, calls an MSSG_ function and
 * pushes any result. Functions that work on a mailbox look it up through a checked cast first, so
 * a missing one, or a modifier of another kind, yields zeros, -1 or no effect. MssgTable ties
 * numbers and names to functions and wrappers, and MSSG_RegisterLibrary registers the message
 * type, the table and the field keywords.
 */
#include "modifiers/mssglibrary.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "mdfscript.h"
#include "script/aistack.h"
#include "script/dataopcodes.h"
#include "script/expressionopcodes.h"
#include "script/interpreter.h"
#include "world/gao.h"

namespace mssglib {
namespace {

Modifier_MSSG* Mailbox(Modifier* box) { return Modifier::As<Modifier_MSSG>(box); }

const ScriptMessage* MessageAt(Modifier* box, int32_t index) {
  Modifier_MSSG* m = Mailbox(box);
  return m != nullptr ? m->At(index) : nullptr;
}

// Negative ranks are refused before the cast, as -1 would turn into 4294967295.
Modifier_MSSG* MailboxOn(Gao* object, int32_t rank) {
  if (object == nullptr || rank < 0) return nullptr;
  return Modifier::As<Modifier_MSSG>(object->GetModifier(Modifier_MSSG::kKind, uint32_t(rank)));
}

}  // namespace

int32_t MSSG_GetCount(Modifier* box) {
  Modifier_MSSG* m = Mailbox(box);
  return m != nullptr ? int32_t(m->GetCount()) : 0;
}

void MSSG_Clear(Modifier* box) {
  if (Modifier_MSSG* m = Mailbox(box)) m->ClearAll();
}

void MSSG_CurFrameClear(Modifier* box) {
  if (Modifier_MSSG* m = Mailbox(box)) m->ClearMessages();
}

// The current object is taken before the mailbox test, so it is taken even when nothing is posted.
// It fills an empty sender, and since message is passed by value the caller's own copy keeps its
// 0. Bit 0 of flags goes to Post and the other bits are ignored.
void MSSG_Push(Modifier* box, ScriptMessage message, int32_t flags) {
  Gao* current = SCR_TakeCurrentObject();
  Modifier_MSSG* m = Mailbox(box);
  if (m == nullptr) return;
  if (message.po_Sender == 0) message.po_Sender = script::ToWord(current);
  m->Post(message, (flags & 1) != 0);
}

// Takes the last message: with 3 in the mailbox, index 2 goes. It is copied out before the
// removal, as At points into the mailbox. An empty or missing mailbox gives a zeroed message.
void MSSG_Pop(Modifier* box, ScriptMessage* out) {
  Modifier_MSSG* m = Mailbox(box);
  *out = ScriptMessage{};
  if (m == nullptr || m->GetCount() == 0) return;
  const uint32_t last = m->GetCount() - 1;
  *out = *m->At(int32_t(last));
  m->RemoveKeepingOrder(last);
}

// Works like MSSG_Pop from the other end; the rest keep their order, so repeated calls walk the
// list from front to back.
void MSSG_PopFirst(Modifier* box, ScriptMessage* out) {
  Modifier_MSSG* m = Mailbox(box);
  *out = ScriptMessage{};
  if (m == nullptr || m->GetCount() == 0) return;
  *out = *m->At(0);
  m->RemoveKeepingOrder(0);
}

void MSSG_Read(Modifier* box, int32_t index, ScriptMessage* out) {
  const ScriptMessage* at = MessageAt(box, index);
  *out = at != nullptr ? *at : ScriptMessage{};
}

// Does the same work as MSSG_Read; the two differ in their wrappers, which push the message as a
// value for MSSG_Read and fill a script variable for MSSG_ReadTo.
void MSSG_ReadTo(Modifier* box, int32_t index, ScriptMessage* out) { MSSG_Read(box, index, out); }

// Returns the index of the first match, so with duplicate ids the later ones stay hidden until
// that one is gone. A missing mailbox also gives -1.
int32_t MSSG_SearchId(Modifier* box, int32_t id) {
  Modifier_MSSG* m = Mailbox(box);
  if (m == nullptr) return -1;
  for (uint32_t i = 0; i < m->GetCount(); ++i)
    if (m->At(int32_t(i))->i_Id == id) return int32_t(i);
  return -1;
}

void MSSG_SetNull(ScriptMessage* message) { std::memset(static_cast<void*>(message), 0, sizeof(ScriptMessage)); }

// At screens the index first, because a negative one would become huge in the cast. The last
// message moves into the gap: deleting index 1 of 4 puts message 3 there, so a loop that deletes
// on its way up must look at the same index again.
void MSSG_Delete(Modifier* box, int32_t index) {
  Modifier_MSSG* m = Mailbox(box);
  if (m != nullptr && m->At(index) != nullptr) m->RemoveSwappingLast(uint32_t(index));
}

// Overwrites a message that exists; an index without one is ignored and the list does not grow.
void MSSG_Write(Modifier* box, int32_t index, const ScriptMessage* message) {
  Modifier_MSSG* m = Mailbox(box);
  if (ScriptMessage* at = m != nullptr ? m->At(index) : nullptr) *at = *message;
}

// Posts to the mailbox of the object found by key, provided target is -1. An empty sender is
// filled in through the pointer, so the script's own variable changes too. The last parameter is
// ignored.
void MSSG_NetPushStatic(int32_t target, uint32_t key, int32_t rank, ScriptMessage* message, int32_t) {
  Gao* current = SCR_TakeCurrentObject();
  if (target != -1) return;
  loa::Interface* preloader = loa::g_pInterface;
  Gao* object = preloader != nullptr ? static_cast<Gao*>(preloader->GetObject(key)) : nullptr;
  Modifier_MSSG* m = MailboxOn(object, rank);
  if (m == nullptr) return;
  if (message->po_Sender == 0) message->po_Sender = script::ToWord(current);
  m->Post(*message, false);
}

// Here the current object is the receiver, and the script context's home object fills an empty
// sender. Work is done on a copy, so unlike in MSSG_NetPushStatic the caller's message stays as it
// was.
void MSSG_NetPush(int32_t target, int32_t rank, ScriptMessage* message, int32_t) {
  Gao* current = SCR_TakeCurrentObject();
  ScriptMessage copy = *message;
  if (copy.po_Sender == 0) {
    AIContext* context = AIContext::Get();
    copy.po_Sender = script::ToWord(context != nullptr ? context->mp_HomeObject : nullptr);
  }
  if (target != -1) return;
  if (Modifier_MSSG* m = MailboxOn(current, rank)) m->Post(copy, false);
}

// An index without a message gives 0, which a script cannot tell from a message whose sender is 0;
// the two readers below work alike.
script::Word MSSG_ReadSender(Modifier* box, int32_t index) {
  const ScriptMessage* at = MessageAt(box, index);
  return at != nullptr ? at->po_Sender : 0;
}
int32_t MSSG_ReadId(Modifier* box, int32_t index) {
  const ScriptMessage* at = MessageAt(box, index);
  return at != nullptr ? at->i_Id : 0;
}
int32_t MSSG_ReadIdStationSource(Modifier* box, int32_t index) {
  const ScriptMessage* at = MessageAt(box, index);
  return at != nullptr ? at->i_IdStationSource : 0;
}

namespace {

// The slot readers: one per group and slot.
template <int Slot>
void MssgReadVec(Modifier* box, int32_t index, mth::Vector3* out) {
  const ScriptMessage* at = MessageAt(box, index);
  const float* v = at != nullptr ? at->t_Stock.maf_Vector[Slot] : nullptr;
  *out = v != nullptr ? mth::Vector3(v[0], v[1], v[2]) : mth::Vector3();
}
// Slot counts from 0 while the script names count from 1, so slot 0 serves MSSG_ReadFloat1.
template <int Slot>
float MssgReadFloat(Modifier* box, int32_t index) {
  const ScriptMessage* at = MessageAt(box, index);
  return at != nullptr ? at->t_Stock.maf_Float[Slot] : 0.0f;
}
template <int Slot>
int32_t MssgReadInt(Modifier* box, int32_t index) {
  const ScriptMessage* at = MessageAt(box, index);
  return at != nullptr ? at->t_Stock.mai32_Int[Slot] : 0;
}
template <int Slot>
script::Word MssgReadObj(Modifier* box, int32_t index) {
  const ScriptMessage* at = MessageAt(box, index);
  return at != nullptr ? at->t_Stock.maw_Object[Slot] : 0;
}
template <int Slot>
script::Word MssgReadMdf(Modifier* box, int32_t index) {
  const ScriptMessage* at = MessageAt(box, index);
  return at != nullptr ? at->t_Stock.maw_Modifier[Slot] : 0;
}

// --- Wrappers ---------------------------------------------------------------------

// A message variable passed by reference: null unless it lies wholly in
// the running script's memory.
ScriptMessage* PopMessageVariable() {
  return static_cast<ScriptMessage*>(scriptlib::PopWritable(sizeof(ScriptMessage)));
}

// R f(Modifier*, int index).
template <auto F>
AIResult MssgIndexGet(AICell* instruction) {
  // The mailbox comes from the current instance, not the stack, so the index is the one argument
  // to pop. A failed pop aborts before F runs.
  Modifier* box = SCR_TakeCurrentInstance();
  int32_t index = 0;
  if (!scriptlib::PopArg(&index)) return kAIExitAbort;
  return scriptlib::Next(instruction, scriptlib::PushResult(F(box, index)));
}

// void f(Modifier*, int index, T* out): the value pushed.
template <auto F, class T>
AIResult MssgIndexOut(AICell* instruction) {
  Modifier* box = SCR_TakeCurrentInstance();
  int32_t index = 0;
  if (!scriptlib::PopArg(&index)) return kAIExitAbort;
  T value{};
  F(box, index, &value);
  return scriptlib::Next(instruction, scriptlib::PushResult(value));
}

AIResult MssgPushRun(AICell* instruction) {
  Modifier* box = SCR_TakeCurrentInstance();
  int32_t flags = 0;
  ScriptMessage message{};
  // Arguments come off the stack last first, so flags is popped before message.
  if (!scriptlib::PopArg(&flags) || !scriptlib::PopArg(&message)) return kAIExitAbort;
  MSSG_Push(box, message, flags);
  return AINext(instruction, 1);
}

AIResult MssgSetNullRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  ScriptMessage* message = PopMessageVariable();
  if (message == nullptr) return kAIExitAbort;
  MSSG_SetNull(message);
  // The result is a reference to the cleared variable itself, not a copy of it.
  return scriptlib::Next(instruction, AIStack::PushReference(message, sizeof(ScriptMessage)));
}

AIResult MssgDeleteRun(AICell* instruction) {
  Modifier* box = SCR_TakeCurrentInstance();
  int32_t index = 0;
  if (!scriptlib::PopArg(&index)) return kAIExitAbort;
  MSSG_Delete(box, index);
  return AINext(instruction, 1);
}

// void f(Modifier*, int index, message variable).
template <void (*F)(Modifier*, int32_t, ScriptMessage*)>
AIResult MssgIndexVariable(AICell* instruction) {
  Modifier* box = SCR_TakeCurrentInstance();
  ScriptMessage* message = PopMessageVariable();
  int32_t index = 0;
  if (message == nullptr || !scriptlib::PopArg(&index)) return kAIExitAbort;
  F(box, index, message);
  return AINext(instruction, 1);
}
// Adapter for MssgIndexVariable, whose template parameter demands a non-const message pointer;
// MSSG_Write takes a const one and would not match.
void MssgWriteFromVariable(Modifier* box, int32_t index, ScriptMessage* message) { MSSG_Write(box, index, message); }

AIResult MssgNetPushStaticRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  // Popped in reverse of the parameter order: unused, message, rank, key, target. A failure on the
  // way aborts before anything is posted.
  int32_t unused = 0, rank = 0, target = 0;
  uint32_t key = 0;
  if (!scriptlib::PopArg(&unused)) return kAIExitAbort;
  ScriptMessage* message = PopMessageVariable();
  if (message == nullptr || !scriptlib::PopArg(&rank) || !scriptlib::PopArg(&key) || !scriptlib::PopArg(&target))
    return kAIExitAbort;
  MSSG_NetPushStatic(target, key, rank, message, unused);
  return AINext(instruction, 1);
}

AIResult MssgNetPushRun(AICell* instruction) {
  SCR_ResetCurrentInstance();
  int32_t unused = 0, rank = 0, target = 0;
  if (!scriptlib::PopArg(&unused)) return kAIExitAbort;
  ScriptMessage* message = PopMessageVariable();
  if (message == nullptr || !scriptlib::PopArg(&rank) || !scriptlib::PopArg(&target)) return kAIExitAbort;
  MSSG_NetPush(target, rank, message, unused);
  return AINext(instruction, 1);
}

// A message literal: 156 bytes behind the instruction's head, pushed by
// address; the code goes on behind the literal and its spare copy.
AIResult MssgLiteral(AICell* instruction) {
  // The reference points into the code itself, so the message is not copied here. The step covers
  // the head and two messages, 8 + 2 * 156 = 320 bytes, converted to cells.
  if (!AIStack::PushReference(instruction + 1, sizeof(ScriptMessage))) return kAIExitAbort;
  return AINext(instruction, (8 + 2 * sizeof(ScriptMessage)) / sizeof(AICell));
}
// With a remainder the division above would round down and execution would go on inside the spare
// copy.
static_assert((8 + 2 * sizeof(ScriptMessage)) % sizeof(AICell) == 0);

struct MssgRow {
  FunctionEntry m_Entry;
  AIHandler mp_Wrapper;
};

template <int Slot>
void MssgAppendSlotRows(MssgRow* rows, uint32_t* n) {
  // The first index is the group, the second the slot; the groups must stay in the order of the
  // rows below.
  static constexpr const char* kNames[5][5] = {
      {"MSSG_ReadVec1", "MSSG_ReadVec2", "MSSG_ReadVec3", "MSSG_ReadVec4", "MSSG_ReadVec5"},
      {"MSSG_ReadFloat1", "MSSG_ReadFloat2", "MSSG_ReadFloat3", "MSSG_ReadFloat4", "MSSG_ReadFloat5"},
      {"MSSG_ReadInt1", "MSSG_ReadInt2", "MSSG_ReadInt3", "MSSG_ReadInt4", "MSSG_ReadInt5"},
      {"MSSG_ReadObj1", "MSSG_ReadObj2", "MSSG_ReadObj3", "MSSG_ReadObj4", "MSSG_ReadObj5"},
      {"MSSG_ReadMdf1", "MSSG_ReadMdf2", "MSSG_ReadMdf3", "MSSG_ReadMdf4", "MSSG_ReadMdf5"},
  };
  using mdfscript::Native;
  // Each group has a base number five above the one before, so slot 2 takes 122, 127, 132, 137 and
  // 142. The shared counter n places the rows one after another.
  rows[(*n)++] = {{120 + Slot, kNames[0][Slot], Native(&MssgReadVec<Slot>)}, &MssgIndexOut<&MssgReadVec<Slot>, mth::Vector3>};
  rows[(*n)++] = {{125 + Slot, kNames[1][Slot], Native(&MssgReadFloat<Slot>)}, &MssgIndexGet<&MssgReadFloat<Slot>>};
  rows[(*n)++] = {{130 + Slot, kNames[2][Slot], Native(&MssgReadInt<Slot>)}, &MssgIndexGet<&MssgReadInt<Slot>>};
  rows[(*n)++] = {{135 + Slot, kNames[3][Slot], Native(&MssgReadObj<Slot>)}, &MssgIndexGet<&MssgReadObj<Slot>>};
  rows[(*n)++] = {{140 + Slot, kNames[4][Slot], Native(&MssgReadMdf<Slot>)}, &MssgIndexGet<&MssgReadMdf<Slot>>};
}

// The constructor adds 14 rows, 5 for each of 5 slots and 3 more, 42 in total. kFunctionCount
// sizes both arrays and must cover that, so it has to keep up when a row is added.
struct MssgTable {
  MssgRow rows[kFunctionCount];
  FunctionEntry entries[kFunctionCount];
  uint32_t count = 0;
  MssgTable() {
    using mdfscript::Native;
    auto add = [this](uint32_t number, const char* name, void* native, AIHandler wrapper) {
      rows[count++] = {{number, name, native}, wrapper};
    };
    add(100, "MSSG_GetCount", Native(&MSSG_GetCount), &mdfscript::GetWrapper<&MSSG_GetCount>::Run);
    add(101, "MSSG_Clear", Native(&MSSG_Clear), &mdfscript::ActWrapper<&MSSG_Clear>::Run);
    add(102, "MSSG_Push", Native(&MSSG_Push), &MssgPushRun);
    add(103, "MSSG_Pop", Native(&MSSG_Pop), &mdfscript::OutWrapper<&MSSG_Pop, ScriptMessage>::Run);
    add(104, "MSSG_Read", Native(&MSSG_Read), &MssgIndexOut<&MSSG_Read, ScriptMessage>);
    add(105, "MSSG_SearchId", Native(&MSSG_SearchId), &MssgIndexGet<&MSSG_SearchId>);
    add(106, "MSSG_SetNull", Native(&MSSG_SetNull), &MssgSetNullRun);
    add(107, "MSSG_Delete", Native(&MSSG_Delete), &MssgDeleteRun);
    add(108, "MSSG_Write", Native(&MSSG_Write), &MssgIndexVariable<&MssgWriteFromVariable>);
    add(109, "MSSG_ReadTo", Native(&MSSG_ReadTo), &MssgIndexVariable<&MSSG_ReadTo>);
    add(110, "MSSG_NetPushStatic", Native(&MSSG_NetPushStatic), &MssgNetPushStaticRun);
    add(112, "MSSG_NetPush", Native(&MSSG_NetPush), &MssgNetPushRun);
    add(113, "MSSG_CurFrameClear", Native(&MSSG_CurFrameClear), &mdfscript::ActWrapper<&MSSG_CurFrameClear>::Run);
    add(114, "MSSG_PopFirst", Native(&MSSG_PopFirst), &mdfscript::OutWrapper<&MSSG_PopFirst, ScriptMessage>::Run);
    MssgAppendSlotRows<0>(rows, &count);
    MssgAppendSlotRows<1>(rows, &count);
    MssgAppendSlotRows<2>(rows, &count);
    MssgAppendSlotRows<3>(rows, &count);
    MssgAppendSlotRows<4>(rows, &count);
    add(145, "MSSG_ReadSender", Native(&MSSG_ReadSender), &MssgIndexGet<&MSSG_ReadSender>);
    add(146, "MSSG_ReadId", Native(&MSSG_ReadId), &MssgIndexGet<&MSSG_ReadId>);
    add(147, "MSSG_ReadIdStationSource", Native(&MSSG_ReadIdStationSource), &MssgIndexGet<&MSSG_ReadIdStationSource>);
    // Copied once count is final, giving GetFunctions a plain run of entries without the wrappers.
    for (uint32_t i = 0; i < count; ++i) entries[i] = rows[i].m_Entry;
  }
};

// The table is built on the first call and lives until the program ends, so the pointer
// GetFunctions hands out stays valid.
const MssgTable& MssgTableInstance() {
  static const MssgTable table;
  return table;
}

}  // namespace

const FunctionEntry* GetFunctions(uint32_t* count) {
  *count = MssgTableInstance().count;
  return MssgTableInstance().entries;
}

}  // namespace mssglib

void MSSG_RegisterLibrary(uint32_t kind) {
  // The message type takes number 1 under this kind, and its handler is MssgLiteral, which pushes
  // a literal found in the code.
  AIFunctionRecord type{};
  type.mp_Wrapper = &mssglib::MssgLiteral;
  type.mu32_Id = AIFunctionId(1, kind);
  type.mu32_Flags = 0x10;
  type.mu32_Kind = kAIKindValueType;
  type.mpsz_Name = "TYPE_message";
  type.mu32_Size = sizeof(ScriptMessage);
  AIFunctionRegistry::Register(type);

  const mssglib::MssgTable& table = mssglib::MssgTableInstance();
  for (uint32_t i = 0; i < table.count; ++i) {
    const mssglib::MssgRow& row = table.rows[i];
    mdfscript::Register(row.m_Entry.mu32_Number, row.m_Entry.mpsz_Name, row.m_Entry.mp_Native, row.mp_Wrapper, kind);
  }

  // These five numbers lie above the function numbers, which end at 147, so the two ranges stay
  // apart.
  for (uint32_t k = 200; k <= 204; ++k) mdfscript::RegisterFieldKeyword(AIFunctionId(k, kind));
}
