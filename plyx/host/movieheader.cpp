/*
 * Decides from the first bytes whether a buffer holds a movie. CheckHeader tests the signature,
 * version and declared length in turn, then walks the bit-packed rectangle with BitReader to find
 * the frame count behind it. The first test that fails names the result, and the rectangle and
 * frame count reach info only when the result is valid.
 */
#include "plyx/host/movieheader.h"

#include <cstring>

namespace plyx {
namespace PlayerCoreApi {
namespace {

// Reads bit fields most significant bit first; reading past the end fails.
class BitReader {
 public:
  BitReader(const uint8_t* bytes, uint32_t length) : bytes_(bytes), bits_(uint64_t{length} * 8) {}
  bool ReadUnsigned(uint32_t count, uint32_t* out) {
    if (position_ + count > bits_) return false;
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i, ++position_) {
      value = value << 1 | ((bytes_[position_ >> 3] >> (7 - (position_ & 7))) & 1u);
    }
    *out = value;
    return true;
  }
  bool ReadSigned(uint32_t count, int32_t* out) {
    uint32_t value = 0;
    if (!ReadUnsigned(count, &value)) return false;
    // Extends the sign: 5 bits 11110 read as 30, the top bit is set, and filling the bits above
    // gives -2. Counts of 0 and 32 are kept out because their shifts would be undefined.
    if (count > 0 && count < 32 && (value & (1u << (count - 1)))) value |= ~0u << count;
    *out = static_cast<int32_t>(value);
    return true;
  }
  uint64_t BytePosition() const { return (position_ + 7) / 8; }

 private:
  const uint8_t* bytes_;
  uint64_t bits_;
  uint64_t position_ = 0;
};

}  // namespace

int32_t CheckHeader(const uint8_t* bytes, uint32_t length, MovieHeaderInfo* info) {
  if (!bytes || length < 8) return kHeaderTooShort;
  const uint8_t version = bytes[3];
  const bool compressed = std::memcmp(bytes, "CWS", 3) == 0;
  if (std::memcmp(bytes, "UEF", 3) == 0) {
    if (version < 1 || version > 8) return kHeaderBadVersion;
  } else if (compressed || std::memcmp(bytes, "FWS", 3) == 0) {
    if (info) info->version = version;
    if (version == 0 || version > 9) return kHeaderBadVersion;
  } else {
    return kHeaderNotAMovie;
  }
  const uint32_t declared = static_cast<uint32_t>(bytes[4]) | static_cast<uint32_t>(bytes[5]) << 8 |
                            static_cast<uint32_t>(bytes[6]) << 16 | static_cast<uint32_t>(bytes[7]) << 24;
  if (declared < 8) return kHeaderTooShort;
  if (declared < 21) return kHeaderNotAMovie;
  if (compressed) return kHeaderCompressed;
  // The rectangle: a 5-bit field width, then xmin, xmax, ymin, ymax.
  BitReader reader(bytes + 8, length - 8);
  uint32_t bits = 0;
  int32_t rect[4] = {};
  if (!reader.ReadUnsigned(5, &bits)) return kHeaderTooShort;
  for (int32_t& v : rect) {
    if (!reader.ReadSigned(bits, &v)) return kHeaderTooShort;
  }
  // The rectangle is padded to a whole byte. With 15-bit fields it takes 5 + 60 = 65 bits, so 9
  // bytes; rest is 17, and 21 bytes are needed to read the frame count.
  const uint64_t rest = 8 + reader.BytePosition();
  if (rest + 4 > length) return kHeaderTooShort;
  if (info) {
    info->xmin = rect[0];
    info->xmax = rect[1];
    info->ymin = rect[2];
    info->ymax = rect[3];
    info->frameCount = static_cast<uint16_t>(bytes[rest + 2] | bytes[rest + 3] << 8);
  }
  return kHeaderValid;
}

}  // namespace PlayerCoreApi
}  // namespace plyx
