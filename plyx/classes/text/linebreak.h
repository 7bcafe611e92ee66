#pragma once
// Where a line of a text field may break: western text at spaces and
// hyphens, Arabic between words, East Asian text almost anywhere except
// next to its opening, closing, prefix and postfix characters.
#include <cstdint>

namespace plyx::LineBreak {

bool IsWestern(uint16_t c);
bool IsArabic(uint16_t c);
// A break between c and the following d, for a font of the given language
// code (0: a font without language, or none: only after a space or "-").
bool CanBreak(uint16_t c, uint16_t d, int32_t language);
// The first search's rule: also after or before a tab, and U+0600-U+06FF
// counted as western.
bool CanBreakPair(uint16_t c, uint16_t d);

}  // namespace plyx::LineBreak
