#pragma once
// Handlers that several registrations share.
#include <cstdint>

#include "script/cell.h"

// Placeholder ids (types and keywords without behaviour): abort.
AIResult AIEval_Void(AICell* instruction);
// Stores the 4-byte value on top into the variable below it, then ends the
// statement (also the dynamic array's granularity setter).
AIResult AIEval_Affect4(AICell* instruction);

// What a handler does, as far as the local-variable fetch may run it at
// once with the fetch: a whole integer comparison that a popping
// conditional jump takes, an integer assignment, or a vector assignment.
// Low four bits of the integer kinds: the operator's number.
inline constexpr uint8_t kAIFuseNone = 0;
inline constexpr uint8_t kAIFuseLocal = 1;      // a local variable's fetch
inline constexpr uint8_t kAIFuseConstant4 = 2;  // a 4-byte constant
inline constexpr uint8_t kAIFuseJumpTrue = 3;   // jump when true, popping the value
inline constexpr uint8_t kAIFuseJumpFalse = 4;  // jump when false, popping the value
inline constexpr uint8_t kAIFuseLocalInc = 5;   // a 4-byte local's ++
inline constexpr uint8_t kAIFuseLocalDec = 6;   // a 4-byte local's --
inline constexpr uint8_t kAIFuseConstant12 = 7; // a vector constant
inline constexpr uint8_t kAIFuseIntCompare = 0x10;
inline constexpr uint8_t kAIFuseIntAffect = 0x20;
// A vector assignment to the variable below the operand; low bits one of
// the kAIFuseVec values.
inline constexpr uint8_t kAIFuseVecAffect = 0x30;
inline constexpr uint8_t kAIFuseKindMask = 0xF0;
inline constexpr uint8_t kAIFuseVecSet = 0;            // = vector, ends the statement
inline constexpr uint8_t kAIFuseVecPlus = 1;           // += vector, ends the statement
inline constexpr uint8_t kAIFuseVecMinus = 2;          // -= vector, ends the statement
inline constexpr uint8_t kAIFuseVecScale = 3;          // *= float, pops both, goes on
inline constexpr uint8_t kAIFuseVecScaleInverse = 4;   // *= 1 / float, pops both, goes on

// The tag of a handler (kAIFuseNone for every other); the registry keeps
// one per index beside its handler mirror.
uint8_t AIFusionTagOf(AIHandler handler);
// What the dispatch loop runs itself for a handler: its local or constant
// fusion tag, else an inline kind of the operators, assignments and jumps
// it runs without calling the handler (src/inlineops.h), else 0.
uint8_t AIDispatchKindOf(AIHandler handler);
uint8_t AIExpressionOpcodes_InlineKind(AIHandler handler);
// The integer operator (its AIIntOps index) of a keyword that carries its
// right operand in the code (the _cst keywords: intmul_cst, xoraffect_cst,
// ...); assigns is set for the ones that apply it to the variable on top
// and end the statement. False for any other handler.
bool AIExpressionOpcodes_ConstantOperator(AIHandler handler, uint8_t* op, bool* assigns);
uint8_t AIControlOpcodes_InlineKind(AIHandler handler);
uint8_t AIExpressionOpcodes_FusionTag(AIHandler handler);
uint8_t AIControlOpcodes_FusionTag(AIHandler handler);
uint8_t AIValueTypes_FusionTag(AIHandler handler);
