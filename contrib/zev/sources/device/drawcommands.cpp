// A draw material's parameter-command stream.
#include "device/drawcommands.h"

#include <cstring>

namespace zev {

// Edits a packed byte buffer of variable-sized commands in which the normal part is followed
// directly by the late part. Add and Set place commands, and Find walks from header to header by
// their sizes. Headers are copied out with memcpy, so commands need no alignment.
uint32_t DrawCommandStream::HeaderOf(const void* command) {
  uint32_t header;
  std::memcpy(&header, command, sizeof(header));
  return header;
}

bool DrawCommandStream::Add(const void* command) {
  const uint32_t size = SizeOf(command);
  if (size < sizeof(uint32_t) || UsedBytes() + size > mu16_Capacity) return false;
  if (IsLate(command)) {
    std::memcpy(mp_Bytes + UsedBytes(), command, size);
    mu16_LateSize = static_cast<uint16_t>(mu16_LateSize + size);
    return true;
  }
  // The late part shifts up to open a gap: with 8 normal and 12 late bytes, adding 8 moves the
  // late ones from offset 8 to 16. The ranges can overlap, hence memmove.
  std::memmove(mp_Bytes + mu16_NormalSize + size, mp_Bytes + mu16_NormalSize, mu16_LateSize);
  std::memcpy(mp_Bytes + mu16_NormalSize, command, size);
  mu16_NormalSize = static_cast<uint16_t>(mu16_NormalSize + size);
  return true;
}

uint8_t* DrawCommandStream::Find(uint32_t kind) const {
  const uint32_t used = UsedBytes();
  for (uint32_t at = 0; at + sizeof(uint32_t) <= used;) {
    uint8_t* command = mp_Bytes + at;
    const uint32_t size = SizeOf(command);
    if (size < sizeof(uint32_t)) return nullptr;  // a damaged stream ends the walk
    if (KindOf(command) == (kind & kKindMask)) return command;
    at += size;
  }
  return nullptr;
}

bool DrawCommandStream::Set(const void* command) {
  uint8_t* existing = Find(KindOf(command));
  if (!existing) return Add(command);
  const uint32_t size = SizeOf(command);
  if (SizeOf(existing) != size) return false;
  // The stored command keeps its place (and with it its part).
  const uint32_t keptLate = HeaderOf(existing) & kLateBit;
  std::memcpy(existing, command, size);
  // The incoming late bit is dropped, because a flag that disagreed with the command's position
  // would break the split between the parts.
  const uint32_t header = (HeaderOf(existing) & ~kLateBit) | keptLate;
  std::memcpy(existing, &header, sizeof(header));
  return true;
}

}  // namespace zev
