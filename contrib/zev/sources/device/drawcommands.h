#pragma once
// The parameter-command stream of a draw material: commands of fixed
// layout per kind, each opening with a 32-bit word (bits 0-14 kind, bit 15
// late, bits 16-31 size in bytes with the word itself). Normal commands are
// kept ahead of late ones, so a material's late commands always run last.
#include <cstdint>

namespace zev {

struct DrawCommandStream {
  static constexpr uint32_t kLateBit = 0x8000;
  static constexpr uint32_t kKindMask = 0x7FFF;

  static uint32_t MakeHeader(uint32_t kind, uint32_t size, bool late) {
    return (kind & kKindMask) | (late ? kLateBit : 0u) | (size << 16);
  }
  static uint32_t HeaderOf(const void* command);
  static uint32_t KindOf(const void* command) { return HeaderOf(command) & kKindMask; }
  static uint32_t SizeOf(const void* command) { return HeaderOf(command) >> 16; }
  static bool IsLate(const void* command) { return (HeaderOf(command) & kLateBit) != 0; }

  // Appends a command: a late one behind both parts, a normal one behind
  // the normal part (the late part moves up). False, stream unchanged, when
  // it does not fit or its size is below the header word.
  bool Add(const void* command);
  // Overwrites the command of the same kind in place, or adds it when there
  // is none. False, stream unchanged, when the stored command of that kind
  // has another size (an overwrite would break the stream) or it does not fit.
  bool Set(const void* command);
  // The first command of kind, or null.
  uint8_t* Find(uint32_t kind) const;
  uint32_t UsedBytes() const { return static_cast<uint32_t>(mu16_NormalSize) + mu16_LateSize; }
  void Clear() { mu16_NormalSize = mu16_LateSize = 0; }

  uint8_t* mp_Bytes = nullptr;
  uint16_t mu16_Capacity = 0;
  uint16_t mu16_NormalSize = 0;
  uint16_t mu16_LateSize = 0;
};

}  // namespace zev
