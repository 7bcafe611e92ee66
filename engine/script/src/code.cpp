#include "script/code.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "script/decodedcode.h"
#include "script/functionregistry.h"
#include "script/interpreter.h"

namespace {

constexpr uint32_t Keyword(uint32_t number) { return number << 16; }
constexpr uint32_t Type(uint32_t number) { return number << 16; }

struct FixedLength {
  uint32_t mu32_Id;
  uint32_t mu32_Words;
};

// Instructions longer than one word whose length the id alone gives.
constexpr FixedLength kFixedLengths[] = {
    {Type(0x14), 2}, {Type(0x15), 2}, {Type(0x1C), 2},
    // Every other 4-byte constant carries its value in one word too: its
    // handler reads cell 1 and the linker resolves references there.
    {Type(0x0A), 2}, {Type(0x18), 2}, {Type(0x19), 2}, {Type(0x1A), 2}, {Type(0x1B), 2}, {Type(0x1E), 2},
    {Type(0x1F), 2}, {Type(0x20), 2}, {Type(0x21), 2}, {Type(0x37), 2}, {Type(0x3D), 2}, {Type(0x4A), 2},
    {Type(0x4C), 2}, {Type(0x56), 2}, {Type(0x57), 2}, {Type(0x58), 2}, {Type(0x5A), 2}, {Type(0x5B), 2},
    {Type(0x68), 2}, {Type(0xC8), 2}, {Type(0xCC), 2},
    {Keyword(2064), 2}, {Keyword(2065), 2},  // ultras
    {Keyword(2073), 2},                      // meta
    {Keyword(2088), 2},                      // field
    {Keyword(2100), 2}, {Keyword(2101), 2}, {Keyword(2102), 2}, {Keyword(2103), 2}, {Keyword(2104), 2},
    {Keyword(2105), 2}, {Keyword(3163), 2}, {Keyword(3164), 2},  // jumps
    {Keyword(2551), 2},                                          // affectX
    {Keyword(3123), 2},                                          // affect44
    {Keyword(3002), 2}, {Keyword(3003), 2}, {Keyword(3004), 2}, {Keyword(3005), 2},  // localvar
    {Keyword(3052), 2}, {Keyword(3053), 2}, {Keyword(3054), 2}, {Keyword(3055), 2},  // fctvar
    {Keyword(3120), 2},                                                              // returnpp
    {Keyword(3148), 2}, {Keyword(3149), 2},  // localvar_intincaffect, localvar_intdecaffect
    {Keyword(3150), 2}, {Keyword(3152), 2},  // ultramdflocal, ultraobjlocal
    {Keyword(3155), 2},                      // exectracksuper
    {Keyword(3160), 2}, {Keyword(3161), 2}, {Keyword(3162), 2},  // ultras1 to ultras3
    {Keyword(3170), 2}, {Keyword(3172), 2}, {Keyword(3174), 2}, {Keyword(3175), 2}, {Keyword(3176), 2},
    {Keyword(3177), 2},  // dynamic arrays
    {Type(0x3B), 3}, {Type(0x43), 3}, {Type(0x65), 3},
    {Keyword(2081), 3}, {Keyword(2092), 3},  // popproc, poppproc
    {Keyword(3102), 3},                      // globalvar
    {Keyword(3151), 3}, {Keyword(3153), 3},  // ultramdfglobal, ultraobjglobal
    {Type(0x16), 4}, {Type(0x44), 4}, {Keyword(2089), 4}, {Keyword(3103), 4},
    {Type(0x45), 5}, {Type(0x46), 5}, {Keyword(2090), 5}, {Keyword(3104), 5},
    {Type(0x4D), 6}, {Keyword(2091), 6}, {Keyword(3105), 6},
    {0x2AF8FFFF, 11},
    {0x3E80014, 12},
    {Type(0x3E), 17}, {Type(0x55), 17},
    {Type(0x34), 18},
    // The buffer descriptor is 8 bytes, stored like the link id.
    {Type(0x64), 3},
    {Type(0x3C), 23},
    {Type(0x69), 35},
    {Type(0x1D), 36},
    {0x2AF9FFFF, 47},
    {Type(0x31), 58},
};

constexpr uint32_t kRawPayloadIds[] = {Type(0x16), Type(0x1D), Type(0x31), Type(0x34), Type(0x3B),
                                       Type(0x3C), Type(0x3E), Type(0x46), Type(0x4D), Type(0x55),
                                       Type(0x64), Type(0x69), 0x3E80014,  0x2AF8FFFF, 0x2AF9FFFF};

// Named calls: words before the name's length word n, then n name words.
uint32_t NamedCallPrefix(uint32_t id) {
  switch (id) {
    case Keyword(2082):  // call
    case Keyword(2097):  // vcall
    case Keyword(3112):  // globalvarEX and its forms
    case Keyword(3113):
    case Keyword(3114):
    case Keyword(3115):
    case Keyword(3118):  // csignal
      return 2;
    case Keyword(2098):  // mcall
      return 3;
    case Keyword(2813):  // mmcall
      return 4;
    default:
      return 0;
  }
}

constexpr uint32_t kSwitch = Keyword(2003);

bool IsString(uint32_t id) { return id == Type(0x17) || id == Type(0x5F); }

// The field keywords of built-in structures (of any owner).
bool IsFieldKeyword(uint32_t id) {
  const uint32_t number = id >> 16;
  return (number >= 4050 && number <= 4064) || (number >= 4070 && number <= 4079) ||
         (number >= 4100 && number <= 4106) || (number >= 4110 && number <= 4112) ||
         (number >= 4120 && number <= 4124);
}

constexpr uint32_t kMetaKeyword = Keyword(2073);

bool IsJumpKeyword(uint32_t id) {
  return (id >= Keyword(2100) && id <= Keyword(2105) && (id & 0xFFFF) == 0) || id == Keyword(3163) ||
         id == Keyword(3164);
}

// Every offset of a jump, a switch or a meta must land on the start of an
// instruction of the same code or on its end cell: the interpreter follows
// them without looking, so damaged code would otherwise run cells outside
// its block or the middle of an operand.
bool BranchesLandOnInstructions(const uint32_t* words, size_t count) {
  auto* starts = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(count + 1, 8));
  if (starts == nullptr) return false;
  std::memset(starts, 0, count + 1);
  starts[count] = 1;
  size_t at = 0;
  while (at < count) {
    size_t length = 0;
    AICode_InstructionLength(words + at, count - at, &length);
    starts[at] = 1;
    at += length;
  }
  auto lands = [&](size_t origin, uint32_t word) {
    const int64_t target = static_cast<int64_t>(origin) + int64_t{static_cast<int32_t>(word)};
    return target >= 0 && target <= static_cast<int64_t>(count) && starts[target] != 0;
  };
  bool valid = true;
  for (at = 0; at < count && valid;) {
    size_t length = 0;
    AICode_InstructionLength(words + at, count - at, &length);
    const uint32_t id = words[at];
    if (IsJumpKeyword(id)) {
      valid = lands(at + 1, words[at + 1]);
    } else if (id == kMetaKeyword) {
      valid = lands(at, words[at + 1]);
    } else if (id == kSwitch) {
      // Entry 0 holds the default (0: none), entries 1 to n-1 a case each.
      const size_t entries = (length - 2) / 2;
      for (size_t e = 0; e < entries && valid; ++e) {
        const uint32_t offset = words[at + 3 + 2 * e];
        if (e == 0 && offset == 0) continue;
        valid = lands(at + 2, offset);
      }
    }
    at += length;
  }
  mem::GetAllocator()->FreeAligned(starts);
  return valid;
}

}  // namespace

bool AICode_InstructionLength(const uint32_t* words, size_t available, size_t* length) {
  *length = 0;
  if (available == 0) return false;
  const uint32_t id = words[0];
  uint64_t total = 1;
  if (IsString(id) || id == kSwitch) {
    if (available < 2) return false;
    total = IsString(id) ? 2 + uint64_t{words[1]} : 2 + 2 * uint64_t{words[1]};
  } else if (const uint32_t prefix = NamedCallPrefix(id)) {
    if (available <= prefix) return false;
    total = prefix + 1 + uint64_t{words[prefix]};
  } else if (id >= Keyword(3124) && id <= Keyword(3147) && (id & 0xFFFF) == 0) {
    total = 2;  // the constant-operand arithmetic forms
  } else if (IsFieldKeyword(id)) {
    total = 2;  // selects a field like "field": its offset follows
  } else {
    for (const FixedLength& entry : kFixedLengths)
      if (entry.mu32_Id == id) total = entry.mu32_Words;
  }
  if (total > available) return false;
  *length = static_cast<size_t>(total);
  return true;
}

AICellForm AICode_CellFormOf(uint32_t id, uint32_t* widenedWords) {
  *widenedWords = 0;
  if (IsString(id)) return AICellForm::kString;
  if (const uint32_t prefix = NamedCallPrefix(id)) {
    *widenedWords = prefix + 1;
    return AICellForm::kNamedCall;
  }
  for (uint32_t raw : kRawPayloadIds)
    if (raw == id) return AICellForm::kRawPayload;
  return AICellForm::kWords;
}

size_t AICode_CellInstructionLength(const AICell* instruction, uint32_t id) {
  uint32_t words[6] = {id};
  if (IsString(id) || id == kSwitch) {
    words[1] = instruction[1].mu32_Word0;
  } else if (const uint32_t prefix = NamedCallPrefix(id)) {
    // The name's cell count is the low half: a call keeps its resolution
    // tag in the high one once it ran.
    words[prefix] = instruction[prefix].mu32_Word0 & 0xFFFF;
  }
  size_t length = 1;
  AICode_InstructionLength(words, SIZE_MAX, &length);
  return length;
}

AICell* AICode_ConvertCells(const uint32_t* words, size_t count) {
  if (count > (SIZE_MAX / sizeof(AICell)) - 1) return nullptr;
  auto* cells = static_cast<AICell*>(mem::GetAllocator()->AllocAligned((count + 1) * sizeof(AICell), 8));
  if (cells == nullptr) return nullptr;
  std::memset(cells, 0, (count + 1) * sizeof(AICell));
  size_t at = 0;
  while (at < count) {
    size_t length = 0;
    if (!AICode_InstructionLength(words + at, count - at, &length)) {
      AICode_FreeCells(cells);
      return nullptr;
    }
    AICell* out = cells + at;
    const uint32_t id = words[at];
    uint32_t widened = 0;
    const AICellForm form = AICode_CellFormOf(id, &widened);
    auto widen = [&](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) {
        const int64_t value = static_cast<int32_t>(words[at + i]);
        std::memcpy(&out[i], &value, sizeof(AICell));
      }
    };
    // Cell 0 holds the id until the code is linked.
    widen(0, 1);
    switch (form) {
      case AICellForm::kWords:
        widen(1, length);
        break;
      case AICellForm::kRawPayload:
        std::memcpy(&out[1], words + at + 1, (length - 1) * 4);
        break;
      case AICellForm::kString:
        widen(1, 2);
        std::memcpy(&out[2], words + at + 2, (length - 2) * 4);
        break;
      case AICellForm::kNamedCall:
        widen(1, widened);
        std::memcpy(&out[widened], words + at + widened, (length - widened) * 4);
        break;
    }
    at += length;
  }
  if (!BranchesLandOnInstructions(words, count)) {
    AICode_FreeCells(cells);
    return nullptr;
  }
  AIDecodedCode::Forget();
  return cells;
}

void AICode_IndexIds(AICell* cells) {
  AIDecodedCode::Forget();
  for (AICell* cell = cells; cell != nullptr && !cell->IsEnd();) {
    const uint32_t id = cell->mu32_Word0;
    const size_t length = AICode_CellInstructionLength(cell, id);
    cell->mu32_Word0 = AIFunctionRegistry::IndexOf(id);
    cell->mu32_Word1 = 0;
    cell += length;
  }
}

AICell* AICode_BuildCells(const uint32_t* words, size_t count) {
  AICell* cells = AICode_ConvertCells(words, count);
  AICode_IndexIds(cells);
  return cells;
}

void AICode_FreeCells(AICell* cells) {
  // New code may come to lie where this was.
  AIDecodedCode::Forget();
  AIInterpreter::ForgetReportedStops();
  if (cells != nullptr) mem::GetAllocator()->FreeAligned(cells);
}
