#pragma once
// The interface of every resource stream: the VazIzir file objects of the
// storage layer and the memory stream implement it. Positions and sizes are
// 32-bit, as in the resource files.
#include <cstdint>

class ResourceStream {
 public:
  ResourceStream() = default;
  ResourceStream(const ResourceStream&) = delete;
  ResourceStream& operator=(const ResourceStream&) = delete;
  virtual ~ResourceStream() = default;

  virtual bool IsOpen() const = 0;
  virtual uint32_t GetAccessMode() const = 0;
  // The field name is for debugging only; it is not stored.
  virtual uint32_t Read(void* buffer, uint32_t bytes, const char* /*field*/) { return Read(buffer, bytes); }
  // Returns the bytes actually read.
  virtual uint32_t Read(void* buffer, uint32_t bytes) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t bytes, const char* /*field*/) { return Write(buffer, bytes); }
  virtual uint32_t Write(const void* buffer, uint32_t bytes) = 0;
  // False when the new position would be negative or past the end; the
  // position is then unchanged.
  virtual bool Skip(int32_t bytes) = 0;
  virtual bool SkipBytes(int32_t bytes) { return Skip(bytes); }
  // False when past the end.
  virtual bool Seek(uint32_t position) = 0;
  virtual uint32_t Tell() const = 0;
  virtual bool IsAtEnd() const = 0;
  virtual uint32_t GetSize() const = 0;
  // CRC-32 (as zlib computes it) of the bytes from the offset to the end.
  virtual uint32_t Crc32From(uint32_t offset) = 0;
  // CRC-64/WE (ECMA-182 polynomial, most significant bit first, initial value
  // all ones, result complemented) of the bytes from the offset to the end.
  virtual uint64_t Crc64From(uint32_t offset) = 0;
  virtual void Reserved(uintptr_t) {}

  // Bytes from the position to the end.
  uint32_t GetRemaining() const {
    const uint32_t size = GetSize(), position = Tell();
    return position < size ? size - position : 0;
  }
};
