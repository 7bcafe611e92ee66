#pragma once
// Conversions of UTF-8 text. Both read only the bytes they are given: a
// sequence cut short by the end of the text ends the conversion there.
#include <cstddef>

#include "qelservices/core/memory/containerallocator.h"

namespace qelservices {

// UTF-8 to UTF-16 units (characters of the basic plane only). True when
// all of the source was converted; a lead byte that cannot start a basic
// plane character stops with a Warning line, and the units made so far stay.
bool convertUtf8ToUtf16(const char* text, size_t length, StdWString& out);

// One byte per character: code points up to 0xFF as themselves, '#' for
// any larger one (ISO 8859-1 text).
void convertUtf8ToNarrow(const char* text, size_t length, StdString& out);

}  // namespace qelservices
