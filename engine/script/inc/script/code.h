#pragma once
// Stored code and its cells. Stored code is a run of 32-bit words: each
// instruction is an id word (a value type's id for a constant, else a
// function id) followed by operand words, its length fixed by the id. In
// memory every word becomes an 8-byte cell (constants keep their payload
// packed from cell 1, strings and call names their text), and cell 0 of
// each instruction holds the id's registry index.
#include <cstddef>
#include <cstdint>

#include "script/cell.h"

// Length in words of the instruction that starts at words[0], given the
// words available from there; false when it runs past them.
bool AICode_InstructionLength(const uint32_t* words, size_t available, size_t* length);

// How the operand words of an instruction become cells.
enum class AICellForm {
  kWords,       // each word sign-extended into its own cell
  kRawPayload,  // the payload packed as bytes from cell 1
  kString,      // cell 1 the length n, the text from cell 2
  kNamedCall,   // the first fixed words widened, the name packed after them
};
AICellForm AICode_CellFormOf(uint32_t id, uint32_t* widenedWords);

// Converts count stored words into count cells (engine allocator, so that
// code addresses are script words) and appends an end cell; cell 0 of each
// instruction keeps its id (sign-extended) until the code is linked. Null
// when the words do not split into whole instructions or memory runs out.
AICell* AICode_ConvertCells(const uint32_t* words, size_t count);
// Length in cells of a converted instruction whose id is given (cell 0
// may already hold its index).
size_t AICode_CellInstructionLength(const AICell* instruction, uint32_t id);
// Replaces every id of converted cells by its registry index (0 for an id
// no library registered, which ends the code).
void AICode_IndexIds(AICell* cells);
// Converts and indexes, without resolving constants (code that names no
// resources: tests, native callers).
AICell* AICode_BuildCells(const uint32_t* words, size_t count);
void AICode_FreeCells(AICell* cells);
