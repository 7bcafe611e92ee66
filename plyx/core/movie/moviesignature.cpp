/*
 * Classifies a buffer by its first bytes and checks the header fields behind them, keeping nothing
 * between calls. The prefix tests share one compare that ignores case, while the engine's own
 * signature is matched byte for byte.
 */
#include "plyx/core/movie/moviesignature.h"

namespace plyx {
namespace {

// Only the input is folded to upper case, so a prefix must be given in upper case: a lower-case
// letter in it would never match.
bool PrefixNoCase(const uint8_t* bytes, size_t length, const char* prefix, size_t n) {
  if (!bytes || length < n) return false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = bytes[i];
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    if (c != static_cast<uint8_t>(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool IsPlainMovie(const uint8_t* bytes, size_t length) { return PrefixNoCase(bytes, length, "FWS", 3); }

bool IsCompressedMovie(const uint8_t* bytes, size_t length) { return PrefixNoCase(bytes, length, "CWS", 3); }

bool IsMovieOrXml(const uint8_t* bytes, size_t length) {
  return length >= 3 && (PrefixNoCase(bytes, length, "FWS", 3) || PrefixNoCase(bytes, length, "<?", 2));
}

bool IsPlainData(const uint8_t* bytes, size_t length) {
  return length >= 4 && !IsMovieOrXml(bytes, length) && !IsCompressedMovie(bytes, length);
}

// Five bits give the width of four fields, rounded up to whole bytes. A first byte of 0x78 means
// 15 bits, so (5 + 60 + 7) / 8 = 9 bytes. Width 0 still takes one byte, which keeps 0 free to mean
// no input.
uint32_t RectByteCount(const uint8_t* bytes, size_t length) {
  if (!bytes || length < 1) return 0;
  const uint32_t bits = bytes[0] >> 3;
  return (5 + 4 * bits + 7) / 8;
}

bool IsHeaderPlausible(const uint8_t* bytes, size_t length) {
  const uint32_t rect = RectByteCount(bytes, length);
  // The rate and the frame count are two 16-bit words right after the rectangle, hence the 4
  // bytes.
  if (rect == 0 || length < rect + 4) return false;
  const uint32_t rate = static_cast<uint32_t>(bytes[rect] | (bytes[rect + 1] << 8));
  const uint32_t frames = static_cast<uint32_t>(bytes[rect + 2] | (bytes[rect + 3] << 8));
  return rate >= 2 && rate <= 0x7800 && frames != 0;
}

uint32_t DeclaredMovieLength(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[4]) | (static_cast<uint32_t>(bytes[5]) << 8) |
         (static_cast<uint32_t>(bytes[6]) << 16) | (static_cast<uint32_t>(bytes[7]) << 24);
}

bool IsEngineMovie(const uint8_t* bytes, size_t length) {
  if (!bytes || length < 8) return false;
  if (bytes[0] != 0x55 || bytes[1] != 0x45 || bytes[2] != 0x46) return false;
  const uint32_t declared = DeclaredMovieLength(bytes);
  if (declared < 8) return false;
  if (length != declared) return true;
  if (declared < 21) return false;
  return IsHeaderPlausible(bytes + 8, length - 8);
}

uint8_t MovieVersionOfBytes(const uint8_t* bytes, size_t length) { return bytes && length >= 4 ? bytes[3] : 0; }

}  // namespace plyx
