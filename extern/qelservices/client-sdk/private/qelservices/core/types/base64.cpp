/*
 * Turns bytes into Base64 text with the usual alphabet and '=' padding: three bytes become four
 * characters, and a last part of one or two bytes is padded to four. Empty input gives an empty
 * String.
 */
#include "qelservices/core/types/base64.h"

#include <string>

namespace qelservices {

String base64Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = (uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                           (uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const size_t left = bytes.size() - i;
  if (left != 0) {
    // For the single byte 'M' (0x4D) the group is 0x4D0000: the top six bits give 19 ('T'), the
    // next six 16 ('Q'), and the result is "TQ==".
    uint32_t group = uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (left == 2) group |= uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return String(std::string_view(out));
}

}  // namespace qelservices
