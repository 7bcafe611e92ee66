/*
 * Builds, compares and edits the plain format records of a text field. Make clears a whole record
 * and sets the defaults, the setters change one value and drop the cached metrics, and SameAs
 * compares without that cache.
 */
#include "plyx/classes/text/charformat.h"

#include <cstring>

#include "plyx/host/runtime/plyxstr.h"

namespace plyx {

// A null text gives an empty string, and a size of 0 or less writes nothing. With size 3 and the
// bytes 61 C3 A9, n stops at 2, steps back to 1 because A9 is a continuation byte, and "a" is
// stored.
void CopyBounded(char* buffer, int32_t size, const char* text) {
  if (size <= 0) return;
  int32_t n = 0;
  if (text) {
    while (n < size - 1 && text[n]) ++n;
    // Not in the middle of a multi-byte character.
    if (text[n]) while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, text, static_cast<size_t>(n));
  }
  buffer[n] = 0;
}

CharFormat CharFormat::Make() {
  CharFormat f;
  std::memset(&f, 0, sizeof(f));
  f.size = -1;
  f.color = 0xFF000000u;
  f.ascent = f.descent = f.halfHeight = -1;
  return f;
}

bool CharFormat::SameAs(const CharFormat& o) const {
  return PlyxStr::CompareNoCase(face, o.face) == 0 && PlyxStr::CompareNoCase(target, o.target) == 0 &&
         PlyxStr::Compare(url, o.url) == 0 && size == o.size && leading == o.leading &&
         letterSpacing == o.letterSpacing && color == o.color && image == o.image && (style & ~kMetricsValid) == (o.style & ~kMetricsValid);
}

void CharFormat::ForgetMetrics() {
  style &= ~kMetricsValid;
  ascent = descent = halfHeight = -1;
  font = nullptr;
}
void CharFormat::SetFace(const char* text) {
  CopyBounded(face, kFaceSize, text);
  ForgetMetrics();
}
void CharFormat::SetTarget(const char* text) {
  CopyBounded(target, kTargetSize, text);
  ForgetMetrics();
}
void CharFormat::SetUrl(const char* text) {
  CopyBounded(url, kUrlSize, text);
  ForgetMetrics();
}
void CharFormat::SetSize(int32_t twips) {
  size = twips;
  ForgetMetrics();
}

ParaFormat ParaFormat::Make() {
  ParaFormat p;
  std::memset(&p, 0, sizeof(p));
  return p;
}

bool ParaFormat::SameAs(const ParaFormat& o) const {
  if (leftMargin != o.leftMargin || rightMargin != o.rightMargin || indent != o.indent || leading != o.leading ||
      blockIndent != o.blockIndent || align != o.align || bullet != o.bullet || tabCount != o.tabCount)
    return false;
  // Both counts are equal by now, so one bound serves both arrays. Stops past tabCount take no
  // part in the comparison.
  for (int32_t i = 0; i < tabCount; ++i)
    if (tabs[i] != o.tabs[i]) return false;
  return true;
}

}  // namespace plyx
