/*
 * Runs the script instructions that find, read, write and step through data: locals,
 * procedure-list members, instance members, struct fields and integer addresses. An access handler
 * works out where the bytes lie, checks them and leaves a reference on AIStack; later field
 * handlers shift that reference and an assignment finally writes through it. Prefix handlers run
 * before an access and set the current object or current instance in AIContext, which the next
 * member access takes. Operands sit in the cells after the opcode, so the cell count passed to
 * AINext must match the layout the handler reads. A failed check ends in kAIExitAbort. The tables
 * near the end tie keyword ids to handlers, and the last functions classify handlers and answer
 * whether an address belongs to the running script.
 */
#include "script/dataopcodes.h"

#include <cstring>

#include "script/aistack.h"
#include "script/functionregistry.h"
#include "script/handlers.h"
#include "script/interpreter.h"
#include "script/modifier_scr.h"
#include "script/scriptmodel.h"
#include "script/varsdesc.h"
#include "world/gao.h"
#include "localfetch.h"

namespace {

// Null until AIUniverse_SetInstance is called; EvalUltraUniv puts whatever is here into the
// current-instance register.
Modifier_SCR* g_pUniverse = nullptr;

AIContext* Context() { return AIContext::Get(); }

// A null pointer and a modifier of another kind both come back as null, so callers need a single
// test before they use script members. The kind must be compared before the cast, since
// static_cast checks nothing at run time.
Modifier_SCR* AsScript(Modifier* modifier) {
  return modifier != nullptr && modifier->mu32_Kind == Modifier_SCR::kKind ? static_cast<Modifier_SCR*>(modifier)
                                                                            : nullptr;
}

// The cell is copied as raw bytes, so an operand can be read as a 64-bit integer whatever its
// declared member types are.
int64_t CellValue(const AICell& cell) {
  int64_t value;
  std::memcpy(&value, &cell, sizeof(value));
  return value;
}

// A negative operand turns into a huge number here, so a plain upper-bound test also refuses it:
// -1 becomes 2^64 - 1, which fails the index test in MemberEntry.
uint64_t CellUnsigned(const AICell& cell) { return static_cast<uint64_t>(CellValue(cell)); }

// Pops n 4-byte indexes; false when the stack holds too few.
bool PopIndexes(uint32_t n, int32_t* indexes) {
  // The last index was pushed last and comes off first, so the array is filled from the back and
  // ends up in source order. With n = 0 nothing is popped and the result is true, which
  // EvalGlobalVarEX<0> depends on.
  for (uint32_t k = n; k-- > 0;) {
    const auto* value = static_cast<const int32_t*>(AIStack::Pop(4));
    if (value == nullptr) return false;
    indexes[k] = *value;
  }
  return true;
}

// Element offset of (i, j, k) in an array of dims; false for an index
// outside its dimension or a dimension of 0.
bool ElementIndex(uint32_t n, const int32_t* indexes, const uint64_t* dims, uint64_t* index, uint64_t* count) {
  *index = 0;
  *count = 1;
  // Row-major order, the last index moving fastest. For dims {3, 4} and indexes {1, 2} the index
  // goes 0, 1, then 1 * 4 + 2 = 6, and count ends at 12. On a refusal the outputs hold partial
  // values and must not be used.
  for (uint32_t d = 0; d < n; ++d) {
    if (dims[d] == 0 || indexes[d] < 0 || static_cast<uint64_t>(indexes[d]) >= dims[d]) return false;
    *index = *index * dims[d] + static_cast<uint64_t>(indexes[d]);
    *count *= dims[d];
  }
  return true;
}

// Pushes element (indexes) of an array of total bytes at base.
AIResult PushElement(AICell* instruction, uint32_t cells, uint8_t* base, uint64_t total, uint32_t n,
                     const uint64_t* dims, const int32_t* indexes) {
  uint64_t index = 0, count = 1;
  if (base == nullptr || !ElementIndex(n, indexes, dims, &index, &count)) return kAIExitAbort;
  // The element size is not stored anywhere but derived from the whole array: 48 bytes with dims
  // {3, 4} give 4 bytes per element, so index 6 is pushed as a 4-byte reference at base + 24.
  const uint64_t element = total / count;
  if (element > UINT32_MAX || !AIStack::PushReference(base + element * index, static_cast<uint32_t>(element)))
    return kAIExitAbort;
  return AINext(instruction, cells);
}

// Declared ahead because EvalLocalVarArray needs it for arrays of unknown length, while the
// definition sits with the integer-address handlers.
uint8_t* ScriptAddress(script::Word p, int32_t i, uint32_t scale, uint32_t size);

// --- Locals ---------------------------------------------------------------------

AIResult EvalLocalVar(AICell* instruction) { return AILocalFetch::Fetch(instruction); }

template <uint32_t N>
AIResult EvalLocalVarArray(AICell* instruction) {
  // Room for three indexes, the largest N in the keyword table; the dims arrays share that limit.
  int32_t indexes[3];
  const AIVarEntry* entry = AILocalFetch::Entry(instruction);
  // The local's storage is found before the indexes are taken: a refusal
  // leaves the stacks as they were.
  uint8_t* base = entry != nullptr ? AILocalFetch::Address(entry) : nullptr;
  if (base == nullptr || !PopIndexes(N, indexes)) return kAIExitAbort;
  uint64_t dims[3] = {entry->mau32_Dims[0], entry->mau32_Dims[1], entry->mau32_Dims[2]};
  if (N == 1 && (entry->mu16_Flags & AIVarEntry::kFlagArrayByReference)) {
    // The local holds the first element's address; its size is one element.
    script::Word word;
    std::memcpy(&word, base, 4);
    if (dims[0] == 0) {
      // A caller's array of unknown length: the element must lie in the
      // script's own memory.
      uint8_t* element = ScriptAddress(word, indexes[0], entry->mu32_Size, entry->mu32_Size);
      // No dimension is known here, so ElementIndex cannot judge the index. The address range
      // decides instead: even a negative index is accepted as long as the element still lies
      // inside one block of the script.
      return element != nullptr && AIStack::PushReference(element, entry->mu32_Size) ? AINext(instruction, 2)
                                                                                       : kAIExitAbort;
    }
    // PushElement expects the size of the whole array and divides it again, so the element size is
    // multiplied up first: 12 bytes with 5 elements give 60, and 60 / 5 returns 12. Widening to 64
    // bits keeps the product from wrapping.
    const uint64_t total = uint64_t{entry->mu32_Size} * dims[0];
    return PushElement(instruction, 2, script::FromWordAs<uint8_t>(word), total, 1, dims, indexes);
  }
  // For an array stored in the local itself, mu32_Size already covers all elements and is passed
  // on unchanged.
  return PushElement(instruction, 2, base, entry->mu32_Size, N, dims, indexes);
}

// The step is a template argument so that increment and decrement are separate functions;
// AIFusionTagOf tells them apart by address.
template <int32_t Delta>
AIResult EvalLocalIntStep(AICell* instruction) {
  return AILocalFetch::Step<Delta>(instruction);
}

// --- Procedure-list members -----------------------------------------------------

const AIVarEntry* MemberEntry(const AICell* instruction, uint8_t** block) {
  // Finds a member of the procedure list that owns the running procedure. Cell 1 holds an index
  // into the list's descriptors, and the frame's table and member index select the buffer. The
  // block pointer is written only on success, so callers must test the returned entry first.
  const AIFrame& frame = Context()->CurrentFrame();
  const AIProcList* list = frame.mp_Procedure != nullptr ? frame.mp_Procedure->mp_Owner : nullptr;
  const AIVarsDesc* members = list != nullptr ? list->mp_Members : nullptr;
  const uint64_t index = CellUnsigned(instruction[1]);
  auto* const* table = static_cast<uint8_t* const*>(frame.mp_MemberTable);
  if (members == nullptr || table == nullptr || index >= members->mu32_Count || table[frame.mu32_MemberIndex] == nullptr)
    return nullptr;
  const AIVarEntry* entry = &members->mp_Entries[index];
  // Descriptor offsets count from the list's base, not from the start of the buffer. With base 16,
  // offset 24 and size 4, the member starts at byte 8 and the buffer must hold at least 12 bytes.
  const uint64_t at = uint64_t{entry->mu32_Offset} - VarsDesc_BaseOf(members);
  // The first test is needed because an offset below the base would have wrapped the subtraction
  // above to a huge value.
  if (entry->mu32_Offset < VarsDesc_BaseOf(members) || at + entry->mu32_Size > members->mu32_BufferSize) return nullptr;
  *block = table[frame.mu32_MemberIndex] + at;
  return entry;
}

AIResult EvalFctVar(AICell* instruction) {
  uint8_t* address = nullptr;
  const AIVarEntry* entry = MemberEntry(instruction, &address);
  if (entry == nullptr || !AIStack::PushReference(address, entry->mu32_Size)) return kAIExitAbort;
  return AINext(instruction, 2);
}

// The indexes leave the stack before the member is looked up, so unlike EvalLocalVarArray a
// refusal here has already consumed them.
template <uint32_t N>
AIResult EvalFctVarArray(AICell* instruction) {
  int32_t indexes[3];
  if (!PopIndexes(N, indexes)) return kAIExitAbort;
  uint8_t* address = nullptr;
  const AIVarEntry* entry = MemberEntry(instruction, &address);
  if (entry == nullptr) return kAIExitAbort;
  const uint64_t dims[3] = {entry->mau32_Dims[0], entry->mau32_Dims[1], entry->mau32_Dims[2]};
  return PushElement(instruction, 2, address, entry->mu32_Size, N, dims, indexes);
}

// --- Instance members -----------------------------------------------------------

// The instance an access uses (the register is back at the home instance
// afterwards); null when it is no script instance.
Modifier_SCR* TakeInstance() { return AsScript(Context()->TakeCurrentInstance()); }

// Cell 1 is the byte offset and cell 2 the size. The instance is taken before any check, so the
// register is used up even when the access is refused.
AIResult EvalGlobalVar(AICell* instruction) {
  Modifier_SCR* instance = TakeInstance();
  const uint64_t offset = CellUnsigned(instruction[1]), size = CellUnsigned(instruction[2]);
  // The size is compared with UINT32_MAX before it is narrowed; otherwise 2^32 + 4 would be pushed
  // as a 4-byte reference.
  if (instance == nullptr || size > UINT32_MAX || !instance->HoldsMembers(offset, size) ||
      !AIStack::PushReference(instance->mp_Current + offset, static_cast<uint32_t>(size)))
    return kAIExitAbort;
  return AINext(instruction, 3);
}

// Cells 1 and 2 hold the offset and the size of the whole array, followed by one cell per
// dimension, so the two-dimensional form spans 5 cells. The instance is taken first and the
// indexes are popped before it is tested for null.
template <uint32_t N>
AIResult EvalGlobalVarArray(AICell* instruction) {
  int32_t indexes[3];
  Modifier_SCR* instance = TakeInstance();
  if (!PopIndexes(N, indexes) || instance == nullptr) return kAIExitAbort;
  const uint64_t offset = CellUnsigned(instruction[1]), total = CellUnsigned(instruction[2]);
  uint64_t dims[3] = {};
  for (uint32_t d = 0; d < N; ++d) dims[d] = CellUnsigned(instruction[3 + d]);
  if (!instance->HoldsMembers(offset, total)) return kAIExitAbort;
  return PushElement(instruction, 3 + N, instance->mp_Current + offset, total, N, dims, indexes);
}

// The member an EX instruction names, looked up once and kept in cell 1.
const AIVarEntry* CachedMember(AICell* instruction, const Modifier_SCR* instance) {
  // Cell 1 starts at -1, meaning not resolved yet, and afterwards holds the raw entry pointer. The
  // descriptor must therefore stay in place for as long as this instruction can run.
  if (CellValue(instruction[1]) != -1) {
    const AIVarEntry* entry;
    std::memcpy(&entry, &instruction[1], sizeof(entry));
    return entry;
  }
  const uint64_t words = CellUnsigned(instruction[2]);
  char name[260] = {};
  // Cell 2 counts the name in 4-byte words, so 3 words copy 12 bytes starting at cell 3. The copy
  // stops at 259 bytes, which leaves at least one zero of the cleared buffer as terminator.
  std::memcpy(name, &instruction[3], words * 4 < sizeof(name) - 1 ? words * 4 : sizeof(name) - 1);
  const AIVarEntry* entry = ScriptModel_FindMember(instance->mp_Model, name);
  // Only a successful lookup is stored. After a failure the cell keeps -1 and the next execution
  // searches again.
  if (entry != nullptr) std::memcpy(&instruction[1], &entry, sizeof(entry));
  return entry;
}

// Serves plain members (N = 0) and arrays alike, with offset, size and dimensions coming from the
// descriptor instead of from cells. The bounds are checked on each run against the instance at
// hand, also when the entry came from the cache.
template <uint32_t N>
AIResult EvalGlobalVarEX(AICell* instruction) {
  int32_t indexes[3];
  Modifier_SCR* instance = TakeInstance();
  if (!PopIndexes(N, indexes) || instance == nullptr) return kAIExitAbort;
  const AIVarEntry* entry = CachedMember(instruction, instance);
  // The instruction's length depends on the name: opcode, cache and count take 3 cells, then one
  // more per name word, so a name of 5 words advances by 8.
  const uint32_t cells = 3 + instruction[2].mu32_Word0;
  if (entry == nullptr || !instance->HoldsMembers(entry->mu32_Offset, entry->mu32_Size)) return kAIExitAbort;
  uint8_t* base = instance->mp_Current + entry->mu32_Offset;
  if (N == 0) return AIStack::PushReference(base, entry->mu32_Size) ? AINext(instruction, cells) : kAIExitAbort;
  const uint64_t dims[3] = {entry->mau32_Dims[0], entry->mau32_Dims[1], entry->mau32_Dims[2]};
  return PushElement(instruction, cells, base, entry->mu32_Size, N, dims, indexes);
}

// --- Fields ---------------------------------------------------------------------

AIResult EvalField(AICell* instruction) {
  // The reference on top is moved in place by the signed byte offset in cell 1, so the stack depth
  // stays the same and fields of nested structs can be chained.
  auto* top = static_cast<uint8_t*>(AIStack::Peek());
  if (top == nullptr || !AIStack::ReplaceTop(top + CellValue(instruction[1]))) return kAIExitAbort;
  return AINext(instruction, 2);
}

// Cell 1 is the field's offset, cell 2 the byte size of the whole array field, and the dimensions
// follow. With offset 8, size 24, dims {2, 3} and indexes {1, 0}, the element size is 4 and the
// index 3, so the reference moves by 12 + 8 = 20 bytes.
template <uint32_t N>
AIResult EvalFieldArray(AICell* instruction) {
  int32_t indexes[3];
  // The indexes lie above the struct's reference and must come off before Peek can see it.
  if (!PopIndexes(N, indexes)) return kAIExitAbort;
  uint64_t dims[3] = {};
  for (uint32_t d = 0; d < N; ++d) dims[d] = CellUnsigned(instruction[3 + d]);
  uint64_t index = 0, count = 1;
  auto* top = static_cast<uint8_t*>(AIStack::Peek());
  if (top == nullptr || !ElementIndex(N, indexes, dims, &index, &count)) return kAIExitAbort;
  const uint64_t element = CellUnsigned(instruction[2]) / count;
  AIStack::ReplaceTop(top + element * index + CellValue(instruction[1]));
  return AINext(instruction, 3 + N);
}

// --- Addressing prefixes --------------------------------------------------------

AIResult EvalUltraObj(AICell* instruction) {
  const auto* word = static_cast<const script::Word*>(AIStack::Pop(4));
  if (word == nullptr) return kAIExitAbort;
  Context()->mp_CurrentObject = script::FromWordAs<Gao>(*word);
  return AINext(instruction, 1);
}

// Whether the modifier is a script instance is not tested here; TakeInstance does that when a
// member is accessed.
AIResult EvalUltraMdf(AICell* instruction) {
  Modifier* modifier = AIStack::PopModifier();
  Context()->m_CurrentInstance = reinterpret_cast<uintptr_t>(modifier);
  return AINext(instruction, 1);
}

AIResult EvalUltraUniv(AICell* instruction) {
  // The register holds a Modifier address, so the pointer is converted to the base class first;
  // the two addresses need not be equal.
  Context()->m_CurrentInstance = reinterpret_cast<uintptr_t>(static_cast<Modifier*>(g_pUniverse));
  return AINext(instruction, 1);
}

// Selects the object and its script modifier of the given Rank in one step. A null object gives a
// null modifier, and execution still continues with both registers set.
template <uint32_t Rank>
AIResult EvalUltraS(AICell* instruction) {
  const auto* word = static_cast<const script::Word*>(AIStack::Pop(4));
  if (word == nullptr) return kAIExitAbort;
  Gao* object = script::FromWordAs<Gao>(*word);
  Modifier* modifier = object != nullptr ? object->GetModifier(Modifier_SCR::kKind, Rank) : nullptr;
  // The search is repeated on every execution; cell 1 receives the latest result and is not read
  // back here.
  std::memcpy(&instruction[1], &modifier, sizeof(modifier));
  Context()->mp_CurrentObject = object;
  Context()->m_CurrentInstance = reinterpret_cast<uintptr_t>(modifier);
  return AINext(instruction, 2);
}

// The 4-byte member at cell 1 of the addressed instance.
bool ReadMemberWord(AICell* instruction, script::Word* word) {
  // Taking the instance first means the word is read from the instance addressed so far, and only
  // then may the caller set a new one. This order lets one prefix follow another through a chain
  // of members.
  Modifier_SCR* instance = TakeInstance();
  const uint64_t offset = CellUnsigned(instruction[1]);
  if (instance == nullptr || !instance->HoldsMembers(offset, 4)) return false;
  std::memcpy(word, instance->mp_Current + offset, 4);
  return true;
}

// Combines a member read with the prefix that uses its value, without going through the stack.
// Three cells are skipped as for EvalGlobalVar, although cell 2 is not read because the width is
// fixed at 4 bytes.
template <bool Object>
AIResult EvalUltraGlobal(AICell* instruction) {
  script::Word word = 0;
  if (!ReadMemberWord(instruction, &word)) return kAIExitAbort;
  if (Object) {
    Context()->mp_CurrentObject = script::FromWordAs<Gao>(word);
  } else {
    Context()->SetCurrentInstanceWord(word);
  }
  return AINext(instruction, 3);
}

// The same prefix for a 4-byte local. The value is copied out of the local's storage, so nothing
// is pushed or popped.
template <bool Object>
AIResult EvalUltraLocal(AICell* instruction) {
  const AIVarEntry* entry;
  uint8_t* address;
  if (!AILocalFetch::Find<4>(instruction, &entry, &address)) return kAIExitAbort;
  script::Word word;
  std::memcpy(&word, address, 4);
  if (Object) {
    Context()->mp_CurrentObject = script::FromWordAs<Gao>(word);
  } else {
    Context()->SetCurrentInstanceWord(word);
  }
  return AINext(instruction, 2);
}

// --- Assignments ----------------------------------------------------------------

AIResult AssignPopped(AICell* instruction, uint64_t size, uint32_t cells) {
  // The value lies on top and the target's reference below it. The value is popped but its bytes
  // are still used, so nothing may be pushed before the copy.
  if (size > UINT32_MAX) return kAIExitAbort;
  const void* value = AIStack::Pop(static_cast<uint32_t>(size));
  void* target = AIStack::PeekValue(static_cast<uint32_t>(size));
  if (value == nullptr || target == nullptr) return kAIExitAbort;
  // Source and target may be the same variable or overlap, which memmove allows and memcpy does
  // not.
  std::memmove(target, value, size);
  // The reset comes after the copy because both pointers were obtained from the stack that belongs
  // to this statement.
  AIInterpreter::ResetStatement();
  return AINext(instruction, cells);
}

AIResult EvalAffectX(AICell* instruction) { return AssignPopped(instruction, CellUnsigned(instruction[1]), 2); }
// The size is fixed at 64 bytes, so this form has no operand cell and is one cell long, while
// EvalAffectX reads its size from cell 1.
AIResult EvalM44Affect(AICell* instruction) { return AssignPopped(instruction, 64, 1); }

AIResult EvalAffect44(AICell* instruction) {
  // The value is a constant inside the instruction, so only the target is on the stack. Its 4
  // bytes are copied without conversion, whatever type they represent.
  void* target = AIStack::PeekValue(4);
  if (target == nullptr) return kAIExitAbort;
  std::memcpy(target, &instruction[1].mu32_Word0, 4);
  AIInterpreter::ResetStatement();
  return AINext(instruction, 2);
}

// --- Integer addresses ----------------------------------------------------------

bool Inside(uintptr_t p, uint64_t size, const uint8_t* block, uint64_t blockSize) {
  // Written with subtractions so that no sum can overflow. For a 16-byte block at 1000, p = 1012
  // with size 4 passes because 4 <= 16 - 12, while p = 1013 fails because only 3 bytes remain. A
  // size of 0 is accepted even right at the end.
  const auto start = reinterpret_cast<uintptr_t>(block);
  return block != nullptr && p >= start && p - start <= blockSize && size <= blockSize - (p - start);
}

// An instance's memory is spread over its member buffer, one buffer per entry of its list index,
// and the storage of its linked dynamic arrays. They are tried in that order, and the range must
// fit entirely in one of them.
bool InsideInstance(uintptr_t p, uint64_t size, const Modifier_SCR* instance) {
  if (instance == nullptr) return false;
  if (Inside(p, size, instance->mp_Current, instance->mu32_BufferSize)) return true;
  for (uint32_t i = 0; i < instance->mu32_ListCount; ++i) {
    const Modifier_SCR::ListIndexEntry& entry = instance->mp_ListIndex[i];
    if (Inside(p, size, instance->mpp_ListCurrent[entry.mu32_Index], entry.mp_List->mp_Members->mu32_BufferSize))
      return true;
  }
  uint32_t guard = 0;
  // The chain ends at a zero link; the guard stops after 2^20 arrays so that a chain that loops
  // back on itself cannot hang the interpreter.
  for (script::Word link = instance->mw_DynArrays; link != 0 && guard < 1u << 20; ++guard) {
    const auto* array = script::FromWordAs<const AIDynArray>(link);
    if (array == nullptr) break;
    if (Inside(p, size, script::FromWordAs<const uint8_t>(array->mw_Storage), array->mu32_Capacity)) return true;
    link = array->mw_Link;
  }
  return false;
}

// The address p + scale x i when its size bytes lie in a block of the
// running script; null otherwise.
uint8_t* ScriptAddress(script::Word p, int32_t i, uint32_t scale, uint32_t size) {
  uint8_t* base = script::FromWordAs<uint8_t>(p);
  if (base == nullptr) return nullptr;
  // The index is widened before scaling so the product cannot overflow 32 bits, and a negative
  // offset works through unsigned wraparound: i = -2 with scale 4 lowers the address by 8. Integer
  // arithmetic is used because the result may lie outside any block until it is checked.
  const uintptr_t address = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(static_cast<int64_t>(i) * scale);
  auto* target = reinterpret_cast<uint8_t*>(address);
  return AIIsScriptMemory(target, size) ? target : nullptr;
}

// Turns the reference on top into a plain 4-byte value holding its address, the form the
// integer-address keywords take as operand.
AIResult EvalMakeAddress(AICell* instruction) {
  // The reference's own size stays counted until the statement ends.
  void* reference = AIStack::Pop(0);
  const script::Word word = script::ToWord(reference);
  if (reference == nullptr || AIStack::PushValue(&word, 4) == nullptr) return kAIExitAbort;
  return AINext(instruction, 1);
}

// The index is on top with the address beneath it. Both are read only after the two pops, so no
// push may come in between.
bool PopAddressAndIndex(script::Word* p, int32_t* i) {
  const auto* index = static_cast<const int32_t*>(AIStack::Pop(4));
  const auto* address = static_cast<const script::Word*>(AIStack::Pop(4));
  if (index == nullptr || address == nullptr) return false;
  *p = *address;
  *i = *index;
  return true;
}

// Always yields a 4-byte value. A 2-byte element is sign-extended through int16_t, so the bytes FF
// FF read as -1; a 4-byte element is copied bit for bit, which lets integers and floats share one
// instantiation.
template <uint32_t Scale>
AIResult EvalPGet(AICell* instruction) {
  script::Word p;
  int32_t i;
  if (!PopAddressAndIndex(&p, &i)) return kAIExitAbort;
  const uint8_t* address = ScriptAddress(p, i, Scale, Scale);
  if (address == nullptr) return kAIExitAbort;
  int32_t value = 0;
  if (Scale == 2) {
    int16_t half;
    std::memcpy(&half, address, 2);
    value = half;
  } else {
    std::memcpy(&value, address, 4);
  }
  return AIStack::PushValue(&value, 4) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}

// The value is on top, above the index and address. With Scale 2 just the lower half is stored:
// 0x12345678 writes 0x5678.
template <uint32_t Scale>
AIResult EvalPSet(AICell* instruction) {
  const auto* value = static_cast<const int32_t*>(AIStack::Pop(4));
  script::Word p;
  int32_t i;
  if (value == nullptr || !PopAddressAndIndex(&p, &i)) return kAIExitAbort;
  uint8_t* address = ScriptAddress(p, i, Scale, Scale);
  if (address == nullptr) return kAIExitAbort;
  std::memcpy(address, value, Scale);  // little-endian: the low bytes
  AIInterpreter::ResetStatement();
  return AINext(instruction, 1);
}

// The offset is reduced to 32 bits and added with wraparound, so i = -1 with Scale 2 adds
// 0xFFFFFFFE, which moves the address back by 2.
template <uint32_t Scale>
AIResult EvalPAdd(AICell* instruction) {
  script::Word p;
  int32_t i;
  if (!PopAddressAndIndex(&p, &i)) return kAIExitAbort;
  // Only arithmetic: the keywords that read or write check the address.
  const script::Word sum = p + static_cast<uint32_t>(static_cast<int64_t>(i) * Scale);
  return AIStack::PushValue(&sum, 4) != nullptr ? AINext(instruction, 1) : kAIExitAbort;
}

// Entries are told apart by id, as several share a name or a handler. The template argument has to
// agree with the instruction's layout: it sets how many indexes are popped and, for globalvar and
// field arrays, how many dimension cells are skipped.
constexpr AIKeywordEntry kDataKeywords[] = {
    {2060, "SCR_eval_KEYWORD_ultraobj", EvalUltraObj},
    {2061, "SCR_eval_KEYWORD_ultramdf", EvalUltraMdf},
    {2062, "SCR_eval_KEYWORD_ultramdf", EvalUltraMdf},
    {2063, "SCR_eval_KEYWORD_ultrauniv", EvalUltraUniv},
    {2064, "SCR_eval_KEYWORD_ultras", EvalUltraS<0>},
    {2065, "SCR_eval_KEYWORD_ultras", EvalUltraS<0>},
    {2088, "SCR_eval_KEYWORD_field", EvalField},
    {2089, "SCR_eval_KEYWORD_field_a1", EvalFieldArray<1>},
    {2090, "SCR_eval_KEYWORD_field_a2", EvalFieldArray<2>},
    {2091, "SCR_eval_KEYWORD_field_a3", EvalFieldArray<3>},
    {2551, "SCR_eval_KEYWORD_affectX", EvalAffectX},
    {3002, "SCR_eval_KEYWORD_localvar", EvalLocalVar},
    {3003, "SCR_eval_KEYWORD_localvar_a1", EvalLocalVarArray<1>},
    {3004, "SCR_eval_KEYWORD_localvar_a2", EvalLocalVarArray<2>},
    {3005, "SCR_eval_KEYWORD_localvar_a3", EvalLocalVarArray<3>},
    {3052, "SCR_eval_KEYWORD_fctvar", EvalFctVar},
    {3053, "SCR_eval_KEYWORD_fctvar_a1", EvalFctVarArray<1>},
    {3054, "SCR_eval_KEYWORD_fctvar_a2", EvalFctVarArray<2>},
    {3055, "SCR_eval_KEYWORD_fctvar_a3", EvalFctVarArray<3>},
    {3102, "SCR_eval_KEYWORD_globalvar", EvalGlobalVar},
    {3103, "SCR_eval_KEYWORD_globalvar_a1", EvalGlobalVarArray<1>},
    {3104, "SCR_eval_KEYWORD_globalvar_a2", EvalGlobalVarArray<2>},
    {3105, "SCR_eval_KEYWORD_globalvar_a3", EvalGlobalVarArray<3>},
    {3112, "SCR_eval_KEYWORD_globalvarEX", EvalGlobalVarEX<0>},
    {3113, "SCR_eval_KEYWORD_globalvar_a1EX", EvalGlobalVarEX<1>},
    {3114, "SCR_eval_KEYWORD_globalvar_a2EX", EvalGlobalVarEX<2>},
    {3115, "SCR_eval_KEYWORD_globalvar_a3EX", EvalGlobalVarEX<3>},
    {3119, "SCR_eval_KEYWORD_m44affect", EvalM44Affect},
    {3123, "SCR_eval_KEYWORD_affect44", EvalAffect44},
    {3148, "SCR_eval_KEYWORD_localvar_intincaffect", EvalLocalIntStep<1>},
    {3149, "SCR_eval_KEYWORD_localvar_intdecaffect", EvalLocalIntStep<-1>},
    {3150, "SCR_eval_KEYWORD_ultramdflocal", EvalUltraLocal<false>},
    {3151, "SCR_eval_KEYWORD_ultramdfglobal", EvalUltraGlobal<false>},
    {3152, "SCR_eval_KEYWORD_ultraobjlocal", EvalUltraLocal<true>},
    {3153, "SCR_eval_KEYWORD_ultraobjglobal", EvalUltraGlobal<true>},
    {3160, "SCR_eval_KEYWORD_ultras1", EvalUltraS<1>},
    {3161, "SCR_eval_KEYWORD_ultras2", EvalUltraS<2>},
    {3162, "SCR_eval_KEYWORD_ultras3", EvalUltraS<3>},
    {3249, "SCR_eval_KEYWORD_makeaddress", EvalMakeAddress},
    {3250, "SCR_eval_KEYWORD_pint_set", EvalPSet<4>},
    {3251, "SCR_eval_KEYWORD_pint_get", EvalPGet<4>},
    {3252, "SCR_eval_KEYWORD_pint_add", EvalPAdd<4>},
    {3260, "SCR_eval_KEYWORD_pfloat_set", EvalPSet<4>},
    {3261, "SCR_eval_KEYWORD_pfloat_get", EvalPGet<4>},
    {3262, "SCR_eval_KEYWORD_pfloat_add", EvalPAdd<4>},
    {3263, "SCR_eval_KEYWORD_pint16_set", EvalPSet<2>},
    {3264, "SCR_eval_KEYWORD_pint16_get", EvalPGet<2>},
    {3265, "SCR_eval_KEYWORD_pint16_add", EvalPAdd<2>},
};

// Field keywords (kind 3) that select a field like "field".
constexpr AIKeywordRange kFieldKeywords[] = {{4050, 4064}, {4070, 4079}, {4100, 4106}, {4110, 4112}, {4120, 4124}};

}  // namespace

// Recognises a handler by its function address. The handlers of this unit are compared first, then
// the other units are asked in turn; a tag of 0 means no match and passes the question on, so the
// first nonzero tag wins.
uint8_t AIFusionTagOf(AIHandler handler) {
  if (handler == nullptr) return kAIFuseNone;
  if (handler == EvalLocalVar) return kAIFuseLocal;
  if (handler == EvalLocalIntStep<1>) return kAIFuseLocalInc;
  if (handler == EvalLocalIntStep<-1>) return kAIFuseLocalDec;
  if (const uint8_t tag = AIValueTypes_FusionTag(handler)) return tag;
  if (const uint8_t tag = AIControlOpcodes_FusionTag(handler)) return tag;
  return AIExpressionOpcodes_FusionTag(handler);
}

// Only the five tags listed are used directly as dispatch kinds. A handler with any other tag is
// classified by its inline kind instead, control opcodes before expression opcodes, and null is
// filtered out before either is asked.
uint8_t AIDispatchKindOf(AIHandler handler) {
  switch (const uint8_t tag = AIFusionTagOf(handler)) {
    case kAIFuseLocal:
    case kAIFuseLocalInc:
    case kAIFuseLocalDec:
    case kAIFuseConstant4:
    case kAIFuseConstant12:
      return tag;
    default:
      break;
  }
  if (handler == nullptr) return kAIFuseNone;
  if (const uint8_t kind = AIControlOpcodes_InlineKind(handler)) return kind;
  return AIExpressionOpcodes_InlineKind(handler);
}

// Only the forms without indexes qualify. The two kinds must stay distinct because cell 1 means
// different things: a byte offset for EvalGlobalVar, a cached descriptor or -1 for
// EvalGlobalVarEX.
AIMemberFetch AIDataOpcodes_MemberFetchOf(AIHandler handler) {
  if (handler == EvalGlobalVar) return AIMemberFetch::kByOffset;
  if (handler == EvalGlobalVarEX<0>) return AIMemberFetch::kByName;
  return AIMemberFetch::kNone;
}

// The table has static storage, so the returned pointer stays valid and the caller must not free
// it.
const AIKeywordEntry* AIDataOpcodes_GetTable(uint32_t* count) {
  *count = sizeof(kDataKeywords) / sizeof(kDataKeywords[0]);
  return kDataKeywords;
}

// Besides the single ids, whole ranges of field keywords are bound to EvalField, so their
// instructions must also carry the byte offset in cell 1 and be two cells long.
void AIDataOpcodes_Register(uint32_t owner) {
  AIKeywordTable_Register(kDataKeywords, sizeof(kDataKeywords) / sizeof(kDataKeywords[0]), owner);
  AIKeywordRanges_Register(kFieldKeywords, sizeof(kFieldKeywords) / sizeof(kFieldKeywords[0]), kAIKindFieldKeyword,
                           "SCR_eval_KEYWORD_field", EvalField, owner);
}

// Accepts a range that lies wholly within one block: the locals, the value stack, the frame's
// instance, the home instance, or the current member buffer of the running procedure's list. A
// range that runs from one block into a neighbouring one is refused.
bool AIIsScriptMemory(const void* p, uint64_t size) {
  AIContext* context = Context();
  if (p == nullptr || context == nullptr) return false;
  const auto address = reinterpret_cast<uintptr_t>(p);
  const AIFrame& frame = context->CurrentFrame();
  if (Inside(address, size, AIInterpreter::GetLocals(), AIInterpreter::kLocalBytes) ||
      Inside(address, size, AIStack::GetValueBuffer(), AIStack::kValueBytes) ||
      InsideInstance(address, size, AsScript(reinterpret_cast<Modifier*>(frame.m_Instance))) ||
      InsideInstance(address, size, AsScript(reinterpret_cast<Modifier*>(context->m_HomeInstance))))
    return true;
  // A frame may have no procedure, and a procedure no owning list; in both cases the blocks tested
  // above are all there is.
  const AIProcList* list = frame.mp_Procedure != nullptr ? frame.mp_Procedure->mp_Owner : nullptr;
  return list != nullptr && list->mpp_Current != nullptr && list->mp_Members != nullptr &&
         Inside(address, size, *list->mpp_Current, list->mp_Members->mu32_BufferSize);
}

// Stores the bare pointer without taking ownership, so it has to be replaced or set to null before
// the instance is destroyed.
void AIUniverse_SetInstance(Modifier_SCR* instance) { g_pUniverse = instance; }
Modifier_SCR* AIUniverse_GetInstance() { return g_pUniverse; }
