#pragma once
// Right-to-left text: Arabic letters take their presentation forms from
// their neighbours (lam and alef become one ligature), and runs of
// left-to-right characters are stored reversed, so that a line laid out
// from the right shows them left to right.
#include <cstdint>

#include "plyx/classes/text/textchar.h"

namespace plyx::RtlShaping {

// Shapes a line in place from its logical order; the new count (one less
// for every lam-alef ligature).
int32_t ShapeLine(TextChar* chars, int32_t count);
// Reverses every left-to-right run of a shaped line.
void ReorderRuns(TextChar* chars, int32_t count);
// The presentation form of a letter: 0 isolated, 1 final, 2 initial,
// 3 medial; the letter itself when it has no such form.
uint16_t FormOf(uint16_t letter, int32_t form);

}  // namespace plyx::RtlShaping
