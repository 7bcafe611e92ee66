#pragma once
#include <cstdint>

namespace plyx {

// One character of a text field: its UTF-16 unit, the inline-image flag and
// the indices of its paragraph and character formats. Line ends are 10.
struct TextChar {
  uint16_t code;
  uint8_t image;
  uint8_t para;
  uint16_t format;
};
static_assert(sizeof(TextChar) == 6, "the character record stays six bytes");

inline bool IsLineEnd(uint16_t c) { return c == 10 || c == 13; }
// Blanks at a line's end are not measured as text.
inline bool IsBlank(uint16_t c) { return c == 10 || c == 13 || c == 32 || c == 160; }

}  // namespace plyx
