#pragma once
// Decoded actions of one block of code, by position. A Push of registers
// and integers with the actions that use it at once, and a Jump, are
// decoded the first time the loop reaches them; later passes read the
// decoded form instead of the bytes. What the form holds depends only on
// the block's bytes, which never change while the block can run, so an
// entry stays true for as long as its block lives; the values it works
// on are checked each time it runs.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

struct DecodedAction {
  enum Kind : uint8_t {
    kGeneral,      // the loop's general path
    kStep,         // Push reg; Increment/Decrement [StoreRegister r; Pop]
    kArithmetic,   // Push a, b; operator [StoreRegister r; Pop]
    kOnTop,        // Push b; operator on the number under it
    kCompare,      // Push a, b; comparison [Not [Not]] [If]
    kJump,         // Jump
    kCallSite,     // Push args..., count, name; CallFunction
    kMemberSite,   // Push values..., reg, constant; GetMember
    kStorePop,     // StoreRegister reg[0]; Pop
    kReturn,       // Return
    kVariableSite, // Push values..., name; GetVariable
    kGetVariable,  // GetVariable
    kSetVariable,  // SetVariable
  };
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

  uint32_t pc = kEmpty;  // the action's position: the entry's tag
  uint8_t kind = kGeneral;
  uint8_t op = 0;        // the operator's action code
  uint8_t count = 0;     // operands of the Push (1 or 2)
  uint8_t fromRegister = 0;  // bit i: operand i is a register, else imm[i]
  uint8_t reg[2] = {0, 0};
  uint8_t storeRegister = 0;
  uint8_t hasStore = 0;  // a StoreRegister and Pop follow the operator
  uint8_t branches = 0;  // a comparison feeds an If
  uint8_t negate = 0;    // one Not between the comparison and its use
  // Register runs the dispatch does itself on numbers: a comparison
  // feeding an If, or an add, subtract or multiply (steps included,
  // imm[1] then 1) stored into a register; 0 for the rest. regLimit is
  // one more than the highest register the run uses.
  // A member site may also be an update of the member it reads (o.x = o.x
  // + k: Push reg, name, reg, name; GetMember; Push k; operator;
  // SetMember), done at once on numbers: k is register reg[1] (bit 1 of
  // fromRegister) or imm[0], the operator op, and after the position
  // after the SetMember.
  enum Fast : uint8_t { kNoFast, kFastCompare, kFastAdd, kFastSubtract, kFastMultiply, kFastMemberUpdate };
  uint8_t fast = kNoFast;
  uint8_t regLimit = 0;
  int32_t imm[2] = {0, 0};
  // Call, member and variable sites: imm[0] the argument count, imm[1] the name's
  // constant (fromRegister 1) or its inline text's position; reg[0] the
  // object's register; count the values of the Push, target the bytes of
  // those pushed as written, useNext the Push's length. A call site whose
  // call a StoreRegister and Pop follow has hasStore and storeRegister
  // set, one a Return follows has returns set, and after is the position
  // after them: a callee evaluated at the site leaves its result there.
  uint32_t useNext = 0;  // after the operator
  uint32_t next = 0;     // after the whole run (store and Pop, Not, If)
  uint32_t target = 0;   // a taken branch's or jump's position
  // A fast store run followed by a Jump: where the Jump leads (else next),
  // and the actions the fast form counts.
  uint32_t after = 0;
  uint8_t actions = 0;
  uint8_t returns = 0;
  // The number loop's handler: 0 none, 1 a Jump, else a fast register run
  // by its kind and where its operands come from (FormOf).
  uint8_t form = 0;
  static constexpr uint8_t kFormJump = 1;
  static constexpr uint8_t FormOf(uint8_t fast, bool firstRegister, bool secondRegister) {
    return static_cast<uint8_t>(2 + (fast - 1) * 4 + (firstRegister ? 2 : 0) + (secondRegister ? 1 : 0));
  }
  // Call sites whose arguments are all registers pushed as written (one
  // or two): their count, the registers in reg[] in the order pushed; 0
  // for the rest.
  uint8_t registerArgs = 0;
  // Where the entries of next, target and after lie in the block's table,
  // in bytes from its first entry: the number loop goes from entry to
  // entry without working out the place from the position first.
  uint32_t nextSlot = 0, targetSlot = 0, afterSlot = 0;
};

// A direct-mapped table of decoded actions, shared by the frames that run
// its block (each holds a count).
struct ActionCache {
  static constexpr uint32_t kMaxEntries = 128;
  uint32_t refs = 1;
  uint32_t mask = 0;
  DecodedAction entries[1];

  // A table sized for a block of length bytes; null when out of memory.
  static ActionCache* Create(MemContext* context, uint32_t length);
  // The mask of that table, and where a position's entry lies in it.
  static uint32_t MaskFor(uint32_t length) {
    uint32_t entries = 8;
    while (entries < length && entries < kMaxEntries) entries *= 2;
    return entries - 1;
  }
  static uint32_t SlotOf(uint32_t pc, uint32_t length) {
    return (pc & MaskFor(length)) * static_cast<uint32_t>(sizeof(DecodedAction));
  }
  DecodedAction& At(uint32_t pc) { return entries[pc & mask]; }
  void Retain() { ++refs; }
  void Release();
};

}  // namespace plyx
