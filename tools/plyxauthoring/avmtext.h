#pragma once
// Action bytecode from assembler text, for the player's built-in set-up
// sources and for tests. Lines (";" starts a comment, commas separate like
// spaces):
//   .version N                      movie version (default 8)
//   name:                           a label
//   push v ...                      "text", 12 (integer), 1.5 / 1e-13 / 2.0
//                                   (double), null, undefined, true, false,
//                                   r3 (register), c7 (constant pool entry)
//   constants "a" "b" ...           the constant pool
//   jump L / if L                   branches
//   function "name" L "p" ...       DefineFunction; the body runs to label L
//   function2 "name" regs flags L  [reg "p"] ...   DefineFunction2
//   try flags tryEnd catchEnd finallyEnd ("name" | rN)
//   with L
//   store N                         StoreRegister
//   geturl2 flags / settarget "t"
//   Mnemonic                        any other action by its name (Add2, ...)
// An End action closes the code.
#include <cstdint>
#include <string>
#include <vector>

namespace plyx::authoring {

// False with the line and the reason in error when the text does not
// assemble (an unknown action, a bad value, a label never bound, an offset
// that does not fit).
bool AssembleText(const std::string& source, std::vector<uint8_t>* code, uint8_t* version, std::string* error);

}  // namespace plyx::authoring
