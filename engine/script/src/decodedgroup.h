#pragma once
// One decoded instruction group (decodedgroups.h runs them): what a local's
// fetch or step and what follows it were decoded to, keyed by the group's
// cell and the generation of decoded code it was decoded in.
#include <cstdint>

#include "intoperators.h"
#include "script/coderecords.h"
#include "script/handlers.h"

namespace AIDecoded {

// What runs after the optional step.
enum Then : uint8_t {
  kThenSlow,     // not decodable: the single steps' own code runs
  kThenNext,     // a step followed by no local's fetch
  kThenFetch,    // the fetch pushes the local
  kThenCompare,  // the fetch runs the fused integer comparison and jump
  kThenAffect,   // the fetch runs the fused integer assignment
  kThenVector,   // the fetch runs the fused vector assignment or scaling
  // The commonest operators of loops, each with its own code: a
  // comparison's operator no longer goes through the operator switch.
  kThenLess,
  kThenLessEq,
  kThenGreater,
  kThenGreaterEq,
  kThenEqual,
  kThenDifferent,
  kThenPlus,
  kThenMinus,
};

// The kind that runs a comparison or assignment with the operator of the
// tag: its own where there is one.
inline uint8_t SpecialisedThen(uint8_t then, uint8_t opTag) {
  switch (opTag) {
    case kAIFuseIntCompare | AIIntOps::kLess: return kThenLess;
    case kAIFuseIntCompare | AIIntOps::kLessEq: return kThenLessEq;
    case kAIFuseIntCompare | AIIntOps::kGreater: return kThenGreater;
    case kAIFuseIntCompare | AIIntOps::kGreaterEq: return kThenGreaterEq;
    case kAIFuseIntCompare | AIIntOps::kEqual: return kThenEqual;
    case kAIFuseIntCompare | AIIntOps::kDifferent: return kThenDifferent;
    case kAIFuseIntAffect | AIIntOps::kPlus: return kThenPlus;
    case kAIFuseIntAffect | AIIntOps::kMinus: return kThenMinus;
    default: return then;
  }
}

struct alignas(64) Group {
  // The group's cell with the generation it was decoded in (bits 48-63),
  // so one comparison finds both.
  uint64_t mu64_Key = 0;
  // The description's entries it was decoded against.
  const AIVarEntry* mp_Entries = nullptr;
  // The constant operand in the code, or null: the operand is then the
  // local at mu32_Second in the frame's block.
  uint8_t* mp_Constant = nullptr;
  // Bytes the description's locals take from the frame's block (each at
  // least 4, as a step takes): the same for every entry decoded against
  // it, so a run of groups checks it once.
  uint32_t mu32_Need = 0;
  uint32_t mu32_Stepped = 0;  // the stepped local's offset
  uint32_t mu32_First = 0;    // the fetched local's offset
  uint32_t mu32_Size = 0;     // and size
  uint32_t mu32_Second = 0;   // the second operand's offset (0 for a constant)
  uint32_t mu32_OperandSize = 0;
  // Where the code goes on, in cells from the group's start: after a
  // fused step (a comparison: when it holds), and when a comparison fails.
  int32_t mi32_Next = 0;
  int32_t mi32_IfFalse = 0;
  // The jump after a comparison jumps when the result is true (else when
  // it is false).
  uint8_t mu8_JumpOnTrue = 0;
  uint8_t mu8_Then = kThenSlow;
  uint8_t mu8_OpTag = 0;
  int8_t mi8_Step = 0;      // +1, -1, or 0 without a step
  uint8_t mu8_FetchAt = 0;  // cells from the group's start to the fetch
  uint8_t mu8_Tag = 0;      // the first instruction's fusion tag
  // Set once a round from where this group jumped back did not come round
  // to that head as at most six decoded groups (the head no group, a
  // longer body, a step off the path): its jumps back then go on as any
  // other until the group is decoded again.
  uint8_t mu8_NoLoop = 0;
};
static_assert(sizeof(Group) == 64);

inline constexpr uint32_t kGroups = 1024;
// Generations are 16 bits wide in the key; Forget clears the table when
// they wrap.
inline constexpr uint32_t kGenerationShift = 48;

}  // namespace AIDecoded
