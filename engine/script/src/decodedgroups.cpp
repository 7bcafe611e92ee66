#include "decodedgroups.h"

#include <algorithm>

#include "script/interpreter.h"

namespace AIDecoded {

namespace {

using AIFunctionRegistry::FusionTagAt;

constexpr uint16_t kByAddress = AIVarEntry::kFlagByReference | AIVarEntry::kFlagArrayByReference;

// The plain local an instruction names; null when there is none or it is
// held by reference (the single steps follow the reference). Its room in
// the frame's block is the description's (DescriptionNeed).
const AIVarEntry* PlainLocal(const AICell* instruction) {
  const AIVarEntry* entry = AILocalFetch::Entry(instruction);
  return entry == nullptr || (entry->mu16_Flags & kByAddress) ? nullptr : entry;
}

// Decodes a local's fetch at cells from the group's start, and what the
// fusions run with it, as FetchFound chooses; false when the single steps
// must run.
bool DecodeFetch(Group& g, AICell* cell, uint8_t at) {
  AICell* fetch = cell + at;
  const AIVarEntry* entry = PlainLocal(fetch);
  if (entry == nullptr) return false;
  g.mu8_FetchAt = at;
  g.mu32_First = entry->mu32_Offset;
  g.mu32_Size = entry->mu32_Size;
  g.mu8_Then = kThenFetch;
  const uint32_t size = entry->mu32_Size;
  if (size != 4 && size != 12) return true;
  AICell* second = fetch + 2;
  const uint8_t secondTag = FusionTagAt(second->mu32_Word0);
  AICell* op = second + 2;
  uint32_t operandSize = 4;
  if (secondTag == kAIFuseConstant12 && size == 12) {
    operandSize = 12;
    op = second + 4;
  } else if (secondTag != kAIFuseConstant4 && secondTag != kAIFuseLocal) {
    return true;
  }
  const uint8_t opTag = FusionTagAt(op->mu32_Word0);
  const uint8_t kind = opTag & kAIFuseKindMask;
  uint8_t then = kThenVector;
  AICell* next = op + 1;
  AICell* ifFalse = nullptr;
  if (size == 4) {
    if (kind == kAIFuseIntAffect) {
      then = kThenAffect;
    } else if (kind == kAIFuseIntCompare) {
      const uint8_t jumpTag = FusionTagAt(op[1].mu32_Word0);
      if (jumpTag != kAIFuseJumpTrue && jumpTag != kAIFuseJumpFalse) return true;
      then = kThenCompare;
      g.mu8_JumpOnTrue = jumpTag == kAIFuseJumpTrue;
      AILocalFetch::JumpTargets(op + 1, jumpTag, &next, &ifFalse);
    } else {
      return true;
    }
  } else if (kind != kAIFuseVecAffect) {
    // A vector local goes only with a vector operator; anything else is
    // left to the single steps, which refuse it as they should.
    return true;
  }
  if (secondTag == kAIFuseLocal) {
    const AIVarEntry* operand = PlainLocal(second);
    if (operand == nullptr) {
      // A missing second local leaves the fetch alone; one held by
      // reference is for the single steps.
      return AILocalFetch::Entry(second) == nullptr;
    }
    operandSize = operand->mu32_Size;
    if (size == 4 && operandSize != 4) return true;
    g.mu32_Second = operand->mu32_Offset;
  } else {
    g.mp_Constant = reinterpret_cast<uint8_t*>(&second[1]);
  }
  // A jump of damaged code may lie farther than the entry holds.
  const std::ptrdiff_t toNext = next - cell, toFalse = ifFalse != nullptr ? ifFalse - cell : 0;
  if (toNext != int32_t(toNext) || toFalse != int32_t(toFalse)) return false;
  g.mu32_OperandSize = operandSize;
  g.mu8_OpTag = opTag;
  g.mi32_Next = static_cast<int32_t>(toNext);
  g.mi32_IfFalse = static_cast<int32_t>(toFalse);
  g.mu8_Then = SpecialisedThen(then, opTag);
  return true;
}

// Decodes the group at cell into g; false when the single steps must run.
bool Decode(Group& g, AICell* cell, uint8_t tag) {
  if (tag == kAIFuseLocal) return DecodeFetch(g, cell, 0);
  const AIVarEntry* stepped = PlainLocal(cell);
  if (stepped == nullptr) return false;
  g.mi8_Step = tag == kAIFuseLocalInc ? 1 : -1;
  g.mu32_Stepped = stepped->mu32_Offset;
  if (FusionTagAt(cell[2].mu32_Word0) != kAIFuseLocal) {
    g.mu8_Then = kThenNext;
    g.mi32_Next = 2;
    return true;
  }
  return DecodeFetch(g, cell, 2);
}

}  // namespace

AIResult RunSlow(AICell* cell, uint8_t tag) {
  switch (tag) {
    case kAIFuseLocalInc:
      return AILocalFetch::Step<1>(cell);
    case kAIFuseLocalDec:
      return AILocalFetch::Step<-1>(cell);
    default:
      return AILocalFetch::Fetch(cell);
  }
}

AIResult PushFetch(const Group& g, AICell* cell, uint8_t* block) {
  if (!AIStack::PushReference(block + g.mu32_First, g.mu32_Size)) return kAIExitAbort;
  return AINext(cell, g.mu8_FetchAt + 2);
}

// The room every local of the view's description takes from the frame's
// block, each at least 4 bytes (a step's), a by-reference local its
// address word.
uint64_t DescriptionNeed(const AIInterpreter::detail::CurrentLocals& view) {
  uint64_t need = 0;
  for (uint32_t k = 0; k < view.mu32_Count; ++k) {
    const AIVarEntry& entry = view.mp_Entries[k];
    need = std::max(need, uint64_t{entry.mu32_Offset} + AILocalFetch::StoredBytes<4>(entry));
  }
  return need;
}

AIResult DecodeAndRun(AICell* cell, uint8_t tag) {
  const AIInterpreter::detail::CurrentLocals& view = AIInterpreter::detail::g_CurrentLocals;
  AIDecodedCache& cache = *view.mp_Cache;
  Group& g = SlotOf(cache, cell);
  g = Group{};
  if (!Decode(g, cell, tag)) g = Group{};
  const uint64_t need = DescriptionNeed(view);
  g.mu8_Tag = tag;
  // Cells lie in user space, below the generation's bits.
  if (reinterpret_cast<uintptr_t>(cell) >> kGenerationShift != 0) return RunSlow(cell, tag);
  g.mu64_Key = KeyOf(cache, cell);
  g.mp_Entries = view.mp_Entries;
  g.mu32_Need = need <= UINT32_MAX ? static_cast<uint32_t>(need) : UINT32_MAX;
  // In a frame whose block does not hold every local of the description,
  // the single steps run (and refuse what lies past it).
  if (g.mu32_Need > view.mu32_Room) return RunSlow(cell, tag);
  return Run(cell, tag);
}

namespace {

// The most groups a loop's body may hold to run from one round's path.
constexpr int kLoopGroups = 6;

// Runs a loop's body (path, at: each group and its cell in the order they
// ran; at[count] is the first again) round after round while each group
// goes on to the next of the path; answers where the code went off it.
AIResult Repeat(const Group* const* path, AICell* const* at, int count, uint8_t* block, const HeldMarks marks) {
  for (;;) {
    for (int k = 0; k < count; ++k) {
      const AIResult next = Execute(*path[k], at[k], block, marks);
      if (next != reinterpret_cast<AIResult>(at[k + 1])) return next;
    }
  }
}

// Repeat for the commonest body, a statement's group and the counter's
// step and test, the path held in registers.
AIResult RepeatTwo(const Group& first, AICell* firstAt, const Group& second, AICell* secondAt, uint8_t* block,
                   const HeldMarks marks) {
  for (;;) {
    AIResult next = Execute(first, firstAt, block, marks);
    if (next != reinterpret_cast<AIResult>(secondAt)) return next;
    next = Execute(second, secondAt, block, marks);
    if (next != reinterpret_cast<AIResult>(firstAt)) return next;
  }
}

}  // namespace

AIResult RunLoop(AIDecodedCache& cache, AICell* head, Group& jumper, uint8_t* block, const AIVarEntry* entries,
                 uint64_t generation) {
  // The caller has checked the frame; nothing the groups run changes it,
  // the registry, the code or this table, so a group found current in the
  // first round stays so for the rounds after.
  const HeldMarks marks(*AIInterpreter::detail::g_CurrentLocals.mp_Frame);
  const Group* path[kLoopGroups];
  AICell* at[kLoopGroups + 1];
  AICell* cell = head;
  for (int count = 0; count < kLoopGroups; ++count) {
    const Group* g = &SlotOf(cache, cell);
    if (g->mu64_Key != (reinterpret_cast<uintptr_t>(cell) | generation) || g->mp_Entries != entries) break;
    path[count] = g;
    at[count] = cell;
    const AIResult next = Execute(*g, cell, block, marks);
    if (next == reinterpret_cast<AIResult>(head)) {
      at[count + 1] = head;
      if (count == 1) return RepeatTwo(*path[0], at[0], *path[1], at[1], block, marks);
      return Repeat(path, at, count + 1, block, marks);
    }
    if (AIIsExitCode(next)) return next;
    cell = reinterpret_cast<AICell*>(next);
  }
  jumper.mu8_NoLoop = 1;
  return reinterpret_cast<AIResult>(cell);
}

}  // namespace AIDecoded

void AIDecodedCache::Forget() {
  using namespace AIDecoded;
  NoteChange();
  mu64_GenerationKey += uint64_t{1} << kGenerationShift;
  if (mu64_GenerationKey != 0) return;
  // The generation wrapped: no old entry may match a number used again.
  for (Group& g : ma_Groups) g = Group{};
  for (AIStraightRun::Run& run : ma_Runs) {
    run.mu64_Key = 0;
    run.mp_Entries = nullptr;
    run.mu32_Count = 0;
  }
  mu64_GenerationKey = uint64_t{1} << kGenerationShift;
}

void AIDecodedCache::Join(AIDecodedCache& other) {
  if (InRingOf(other)) return;
  Leave();
  mp_Next = other.mp_Next;
  mp_Previous = &other;
  other.mp_Next->mp_Previous = this;
  other.mp_Next = this;
}

void AIDecodedCache::Leave() {
  mp_Previous->mp_Next = mp_Next;
  mp_Next->mp_Previous = mp_Previous;
  mp_Next = mp_Previous = this;
}

bool AIDecodedCache::InRingOf(const AIDecodedCache& other) const {
  const AIDecodedCache* cache = this;
  do {
    if (cache == &other) return true;
    cache = cache->mp_Next;
  } while (cache != this);
  return false;
}

void AIDecodedCache::ForgetAll() {
  AIDecodedCache* cache = this;
  do {
    cache->Forget();
    cache = cache->mp_Next;
  } while (cache != this);
}

void AIDecodedCache::NoteResolutionChangeAll() {
  AIDecodedCache* cache = this;
  do {
    cache->NoteResolutionChange();
    cache = cache->mp_Next;
  } while (cache != this);
}

namespace AIDecodedCode {

void Forget() {
  if (AIDecodedCache* cache = AIInterpreter::detail::g_CurrentLocals.mp_Cache) cache->ForgetAll();
}

void ResolutionsChanged() {
  if (AIDecodedCache* cache = AIInterpreter::detail::g_CurrentLocals.mp_Cache) cache->NoteResolutionChangeAll();
}

}  // namespace AIDecodedCode
