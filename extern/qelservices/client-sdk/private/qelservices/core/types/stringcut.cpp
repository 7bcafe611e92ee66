/*
 * Cuts a String in two at a position and drops skip bytes in between: one part is returned and the
 * other stays in working. A cut past the end fails the check, returns an empty String and leaves
 * working as it was.
 */
#include "qelservices/core/types/stringcut.h"

#include "qelservices/core/helpers/check.h"

namespace qelservices::stringcut {

namespace {

bool cutFits(const String& working, size_t pos, size_t skip) {
  return check(working.getLength() >= pos + skip, "str.getLength() >= pos + skip", "Invalid parameters");
}

}  // namespace

String takeBefore(String& working, size_t pos, size_t skip) {
  if (!cutFits(working, pos, skip)) return String();
  const String piece = working.left(pos);
  working = working.from(pos + skip);
  return piece;
}

String takeAfter(String& working, size_t pos, size_t skip) {
  if (!cutFits(working, pos, skip)) return String();
  const String piece = working.from(pos + skip);
  working = working.left(pos);
  return piece;
}

String splitFront(String& working, const String& delimiter) {
  // "a=b" with "=" returns "a" and leaves "b"; without the delimiter the whole text is returned
  // and working is emptied.
  const int32_t at = working.find(delimiter);
  if (at >= 0) return takeBefore(working, static_cast<size_t>(at), delimiter.getLength());
  const String whole = working;
  working = String();
  return whole;
}

}  // namespace qelservices::stringcut
