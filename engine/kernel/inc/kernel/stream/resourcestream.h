#pragma once
// The interface of every resource stream: the VazIzir file objects of the
// storage layer and the memory stream implement it. Positions and sizes are
// 32-bit, as in the resource files.
#include <cstdint>

// What a read is for. Build data is left out of a VazIzir set built as
// run-time data (the file system's "RunTimeData" flag); a loader reads it
// with kReadBuildData so that the stream can pass over what the set does not
// hold. kReadRunTimeOmitted is a second such kind, honoured by the in-memory
// files of the compressed file systems only.
enum ResourceReadKind : uint32_t {
  kReadPlain = 0,
  kReadRunTimeOmitted = 1,
  kReadBuildData = 3,
};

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
  // A read of a given kind. Build data on a run-time set answers the count
  // and moves nothing (the bytes are not in the set); elsewhere it is passed
  // over as a read into no buffer. Every other kind is a plain read. Streams
  // whose run-time layout differs override this.
  virtual uint32_t ReadKind(void* buffer, uint32_t bytes, uint32_t kind) {
    if (kind != kReadBuildData) return Read(buffer, bytes);
    return m_RunTimeData ? bytes : Read(nullptr, bytes);
  }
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

  // Set by the file system that opens the stream when its VazIzir set was
  // built as run-time data.
  void SetRunTimeData(bool runTimeData) { m_RunTimeData = runTimeData; }
  bool IsRunTimeData() const { return m_RunTimeData; }

  // Bytes from the position to the end.
  uint32_t GetRemaining() const {
    const uint32_t size = GetSize(), position = Tell();
    return position < size ? size - position : 0;
  }

 private:
  bool m_RunTimeData = false;
};
