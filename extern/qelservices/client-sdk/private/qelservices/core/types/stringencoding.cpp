/*
 * Converts UTF-8 bytes to UTF-16 units or to one byte per character. The UTF-16 form stops at the
 * first sequence it cannot take and returns false, with the part already converted left in out.
 * The narrow form reports nothing: it replaces characters that do not fit and drops a cut-off end.
 */
#include "qelservices/core/types/stringencoding.h"

#include "qelservices/core/log/log.h"

namespace qelservices {

namespace {

void warnStop(const char* reason, unsigned char byte) {
  logLine(LogLevel_Warning, LogCategory_Core, [&](LogStream& s) {
    s << "Unexpected multiple byte character while trying to convert from Utf8 to Unicode (" << reason
      << ") = " << std::noshowbase << std::hex << static_cast<unsigned>(byte);
  });
}

// Number of bytes of a sequence by its lead byte, as the one-byte form
// reads it (1 for a byte below 0x80).
size_t narrowSequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (!(lead & 0x20)) return 2;
  if (!(lead & 0x10)) return 3;
  if (!(lead & 0x08)) return 4;
  return (lead & 0x04) ? 6 : 5;
}

}  // namespace

bool convertUtf8ToUtf16(const char* text, size_t length, StdWString& out) {
  out.clear();
  // A sequence gives one unit and takes at least one byte, so room for length units is enough.
  if (length > out.capacity()) out.reserve(length);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (length - i < 2) return false;  // cut short by the end of the text
      // 0xC3 0xA9 gives 3 * 64 + 41 = 233, which is U+00E9.
      out.push_back(static_cast<char16_t>((b - 0xC0) * 64 + (bytes[i + 1] - 0x80)));
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (length - i < 3) return false;
      const unsigned unit = ((b - 0xE0) * 64u + (bytes[i + 1] - 0x80u)) * 64u + (bytes[i + 2] - 0x80u);
      out.push_back(static_cast<char16_t>(unit & 0xFFFF));
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      // Four-byte sequences stand for code points above 0xFFFF, which need a pair of UTF-16 units;
      // this conversion writes no pairs.
      warnStop("char will not be UCS2 if we convert", b);
      return false;
    } else if (b == 0xC0 || b == 0xC1 || b >= 0xF5) {
      warnStop("Not a valid UTF-8 lead byte", b);
      return false;
    } else {
      warnStop("Unexplained", b);
      return false;
    }
  }
  return true;
}

void convertUtf8ToNarrow(const char* text, size_t length, StdString& out) {
  out.clear();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char lead = bytes[i];
    const size_t n = narrowSequenceLength(lead);
    if (n > length - i) break;  // a sequence cut short ends the text
    // The mask keeps the payload bits of the lead byte. For n = 2 it is 0x1F, so 0xC3 0xA9 gives 3
    // << 6 = 192, and the loop adds 41 to make 233.
    uint32_t codePoint = n == 1 ? lead : (lead & (0xFFu >> (n + 1))) << (6 * (n - 1));
    for (size_t k = 1; k < n; ++k) codePoint |= static_cast<uint32_t>(bytes[i + k] - 0x80u) << (6 * (n - 1 - k));
    // A code point up to 0xFF becomes the byte of that value; a larger one becomes a single '#'
    // for its whole sequence.
    out.push_back(codePoint <= 0xFF ? static_cast<char>(codePoint) : '#');
    i += n;
  }
}

}  // namespace qelservices
