#pragma once
// File objects of the plain-VazIzir folder file systems.
//
// HandleFile: a streaming file that reads through the calling thread's own
// handle of its VazIzir (so several threads may each read their own file
// of one VazIzir). Reads stop at the file's end.
// DiskAccessFile: a streaming file whose every read is a request to the
// drive's disk-access scheduler, waited for.
// BufferedFile: wraps either of them with a read buffer of B bytes; reads
// of more than two buffers go straight to the destination.
#include <cstdint>
#include <memory>
#include <vector>

#include "kernel/stream/resourcestream.h"
#include "storage/diskaccess/genericscheduler.h"
#include "win32/types.h"

namespace big {

// The per-VazIzir services a handle file needs from its file system.
class HandleProvider {
 public:
  virtual ~HandleProvider() = default;
  // The calling thread's handle of the VazIzir, or INVALID_HANDLE_VALUE.
  virtual win32::HANDLE GetHandle(uint32_t index) = 0;
  virtual void Acquire(uint32_t index) = 0;
  virtual void Release(uint32_t index) = 0;
};

class HandleFile final : public ResourceStream {
 public:
  HandleFile(HandleProvider* provider, uint32_t index, uint64_t position, uint32_t size);
  ~HandleFile() override;

  bool IsOpen() const override { return mu32_Size != 0xFFFFFFFFu; }
  uint32_t GetAccessMode() const override { return IsOpen() ? 3u : 0u; }
  using ResourceStream::Read;
  using ResourceStream::Write;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }
  bool Skip(int32_t bytes) override;
  bool Seek(uint32_t position) override;
  uint32_t Tell() const override { return mu32_Position; }
  bool IsAtEnd() const override { return mu32_Position >= mu32_Size; }
  uint32_t GetSize() const override { return IsOpen() ? mu32_Size : 0; }
  uint32_t Crc32From(uint32_t) override { return 0; }
  uint64_t Crc64From(uint32_t) override { return 0; }

 private:
  HandleProvider* mp_Provider;
  uint32_t mu32_Index;
  uint64_t mu64_VazIzirPosition;
  uint32_t mu32_Size;
  uint32_t mu32_Position = 0;
};

class DiskAccessFile final : public ResourceStream {
 public:
  static constexpr int32_t kClass = 100;
  static constexpr double kBudget = 0.02;

  DiskAccessFile(DiskAccess::GenericScheduler* scheduler, uintptr_t file, uint64_t position, uint32_t size)
      : mp_Scheduler(scheduler), m_File(file), mu64_VazIzirPosition(position), mu32_Size(size) {}

  bool IsOpen() const override { return mp_Scheduler != nullptr; }
  uint32_t GetAccessMode() const override { return IsOpen() ? 3u : 0u; }
  using ResourceStream::Read;
  using ResourceStream::Write;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }
  // Skips and seeks are clamped to the size.
  bool Skip(int32_t bytes) override;
  bool Seek(uint32_t position) override;
  uint32_t Tell() const override { return mu32_Position; }
  bool IsAtEnd() const override { return mu32_Position >= mu32_Size; }
  uint32_t GetSize() const override { return mu32_Size; }
  uint32_t Crc32From(uint32_t) override { return 0; }
  uint64_t Crc64From(uint32_t) override { return 0; }

 private:
  DiskAccess::GenericScheduler* mp_Scheduler;
  uintptr_t m_File;
  uint64_t mu64_VazIzirPosition;
  uint32_t mu32_Size;
  uint32_t mu32_Position = 0;
};

// Reads a whole range through a scheduler: one request, waited for. False
// when it did not complete.
bool ReadThroughScheduler(DiskAccess::GenericScheduler* scheduler, void* destination, uintptr_t file,
                          uint64_t position, uint64_t size, double budget, int32_t cls);

class BufferedFile final : public ResourceStream {
 public:
  static constexpr uint32_t kDefaultSize = 0x8000;

  // Takes the inner file; a buffer size of 0 gives 0x8000.
  BufferedFile(ResourceStream* inner, uint32_t bufferSize);
  ~BufferedFile() override;

  bool IsOpen() const override { return mp_Inner && mp_Inner->IsOpen(); }
  uint32_t GetAccessMode() const override { return IsOpen() ? 3u : 8u; }
  using ResourceStream::Read;
  using ResourceStream::Write;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }
  // Both set the position, clamped to the size, without touching the buffer.
  bool Skip(int32_t bytes) override;
  bool Seek(uint32_t position) override;
  uint32_t Tell() const override { return mu32_Position; }
  bool IsAtEnd() const override { return mu32_Position >= GetSize(); }
  uint32_t GetSize() const override { return mp_Inner ? mp_Inner->GetSize() : 0; }
  uint32_t Crc32From(uint32_t) override { return 0; }
  uint64_t Crc64From(uint32_t) override { return 0; }

 private:
  // Copies n bytes at the position through the buffer.
  void BufferedCopy(uint8_t* destination, uint32_t n);

  ResourceStream* mp_Inner;
  std::vector<uint8_t> m_Buffer;
  uint32_t mu32_Start = 0xFFFFFFFFu;   // file position of the buffer's first byte
  uint32_t mu32_Offset = 0xFFFFFFFFu;  // position - start, when valid
  uint32_t mu32_Position = 0;
};

}  // namespace big
