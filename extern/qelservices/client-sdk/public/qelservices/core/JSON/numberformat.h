#pragma once
// The JSON printer's number formatters: no locale, the decimal separator
// is always '.'.
#include <cstddef>
#include <cstdint>

namespace qelservices {

// '-' and the decimal digits, cut to size - 1 characters and zero-ended; a
// size of 1 or less leaves the buffer as it is.
void formatInt(int32_t value, char* buffer, size_t size);

// "nan", "+inf", "-inf", "toobig" (above 1e64); otherwise the sign, the
// integer digits and, when asked, '.' and that many fraction digits, cut
// and then rounded up from one half (carries run into the integer part).
// Trailing fraction zeros are dropped unless kept. A text that does not fit
// the buffer leaves it empty.
void formatDouble(double value, char* buffer, size_t size, int fractionDigits, bool keepTrailingZeros);

}  // namespace qelservices
