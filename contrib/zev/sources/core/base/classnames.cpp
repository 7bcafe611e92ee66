/*
 * Compares names byte by byte, folding only A to Z, whatever the locale.
 */
#include "core/base/classnames.h"

namespace zev {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool NamesEqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (LowerAscii(*a) != LowerAscii(*b)) return false;
  return *a == *b;
}

bool StartsWithNoCase(const char* name, const char* prefix) {
  // A name shorter than the prefix fails at its terminator, so nothing past it is read.
  for (; *prefix; ++name, ++prefix)
    if (LowerAscii(*name) != LowerAscii(*prefix)) return false;
  return true;
}

}  // namespace zev
