#pragma once
// The block check of compressed VazIzirs: a CRC-32 (reflected polynomial
// 0xEDB88320, complemented on entry and exit) over the stored bytes in
// which every 4-byte group of the leading 8 x floor(n / 8) bytes is taken
// in reversed order; the tail goes in unchanged. The seed is a running
// check (0 to start), so a stream split at whole groups can be checked in
// pieces.
#include <cstddef>
#include <cstdint>

namespace big {

uint32_t BlockCrc32(const void* data, size_t length, uint32_t seed);
// The same check without the processor's carry-less multiplication (what
// BlockCrc32 computes on a processor that lacks it).
uint32_t BlockCrc32Portable(const void* data, size_t length, uint32_t seed);

}  // namespace big
