#pragma once
// Compiled code in memory: an array of 8-byte cells. Cell 0 of an
// instruction holds its handler's registry index in the first word and 0 in
// the second; operand cells follow. A cell whose two words are 0 ends the
// code. A handler returns the address of the next instruction or one of the
// exit codes 0 to 6.
#include <cstddef>
#include <cstdint>

struct alignas(8) AICell {
  uint32_t mu32_Word0;
  uint32_t mu32_Word1;

  int32_t AsInt() const { return static_cast<int32_t>(mu32_Word0); }
  bool IsEnd() const { return mu32_Word0 == 0 && mu32_Word1 == 0; }
};
static_assert(sizeof(AICell) == 8);

// An address of the next instruction, or an exit code (0 to 6).
using AIResult = intptr_t;
using AIHandler = AIResult (*)(AICell* instruction);

enum AIExitCode : AIResult {
  kAIExitDone = 0,        // finished without result
  kAIExitYield = 1,       // resume at the stored address next frame
  kAIExitReturn = 2,      // return from the running procedure or function
  kAIExitAbort = 3,       // stop the instance's script work for this frame
  kAIExitEndTrack = 4,    // end the running track or rule part
  kAIExitRestartSlot = 5, // the track slot changed: restart it now
  kAIExitStop = 6,        // only stops the loop
};

inline bool AIIsExitCode(AIResult result) { return result >= 0 && result <= kAIExitStop; }
// The address `cells` cells from the instruction. Signed: jump targets lie
// before the instruction as often as after it.
inline AIResult AINext(AICell* instruction, std::ptrdiff_t cells) {
  return reinterpret_cast<AIResult>(instruction + cells);
}
