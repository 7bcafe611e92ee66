#pragma once
// Cutting a working text into pieces from the left: each cut returns one
// piece and leaves the rest in the working text.
#include <cstddef>

#include "qelservices/core/types/string.h"

namespace qelservices::stringcut {

// Returns W[0, pos) and leaves W[pos + skip, end). A cut beyond the text
// fails the check "Invalid parameters" and returns the empty text with W
// unchanged.
String takeBefore(String& working, size_t pos, size_t skip);
// Returns W[pos + skip, end) and leaves W[0, pos); same check.
String takeAfter(String& working, size_t pos, size_t skip);
// Returns the text before the first delimiter and leaves the text after it;
// without the delimiter (or with an empty one) returns the whole text and
// leaves W empty.
String splitFront(String& working, const String& delimiter);

}  // namespace qelservices::stringcut
