#pragma once
// Temporary buffers: a 16-byte header whose first word tags where the buffer
// lives, then the payload. Payloads up to 2048 bytes stay on the caller's
// stack; larger ones come from the library allocator (alignment 16).
#include <cstddef>
#include <cstdint>

namespace motion {

class PhysicsTempBuffer {
 public:
  static constexpr uint32_t kStackTag = 0x79CB0723;
  static constexpr uint32_t kHeapTag = 0x79CB0724;
  static constexpr size_t kHeaderSize = 16;
  static constexpr size_t kMaxStackPayload = 2048;

  explicit PhysicsTempBuffer(size_t payloadSize);
  ~PhysicsTempBuffer() { Release(); }
  PhysicsTempBuffer(const PhysicsTempBuffer&) = delete;
  PhysicsTempBuffer& operator=(const PhysicsTempBuffer&) = delete;

  // Payload, 16-byte aligned; null when the allocator refused a large one.
  void* Data() const { return m_header == nullptr ? nullptr : m_header + kHeaderSize; }
  // Tag in the header of a live buffer's payload.
  static uint32_t TagOf(const void* payload);
  // Frees the buffer as its tag says. A tag that does not match where the
  // buffer lives is left alone and reported by false, so an overwritten
  // header never frees a bogus block.
  bool Release();

 private:
  alignas(16) unsigned char m_stack[kHeaderSize + kMaxStackPayload];
  unsigned char* m_header;
};

}  // namespace motion
