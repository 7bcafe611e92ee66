/*
 * Gives three ways to read one resource as a stream. Two of them read a slice of a larger file,
 * adding the stream position to mu64_VazIzirPosition: one through a shared system handle, the
 * other through a disk scheduler it waits on. The third wraps another stream and serves small
 * reads from a block-aligned buffer. Positions are relative to the resource, and reads are cut at
 * its size.
 */
#include "storage/big/plainfiles.h"

#include <cstring>

#include "win32/file.h"

namespace big {

// ---- handle file ----------------------------------------------------------------

HandleFile::HandleFile(HandleProvider* provider, uint32_t index, uint64_t position, uint32_t size)
    : mp_Provider(provider), mu32_Index(index), mu64_VazIzirPosition(position), mu32_Size(size) {
  // Held for the life of the stream and given back by the destructor, so the provider must outlive
  // the stream.
  mp_Provider->Acquire(mu32_Index);
}

HandleFile::~HandleFile() { mp_Provider->Release(mu32_Index); }

// All or nothing: after a failed or short system read the result is 0 and the position stays. A
// null buffer only moves the position.
uint32_t HandleFile::Read(void* buffer, uint32_t bytes) {
  if (!IsOpen()) return 0;
  if (!buffer) {
    mu32_Position += bytes;
    return 0;
  }
  // Cut at the file's end: the bytes behind it belong to other resources.
  if (mu32_Position >= mu32_Size) return 0;
  // The test above keeps this subtraction from wrapping. With size 100 and position 90, a request
  // for 20 becomes 10.
  if (bytes > mu32_Size - mu32_Position) bytes = mu32_Size - mu32_Position;
  win32::HANDLE handle = mp_Provider->GetHandle(mu32_Index);
  if (handle == win32::INVALID_HANDLE_VALUE) return 0;
  win32::LARGE_INTEGER distance;
  distance.QuadPart = static_cast<int64_t>(mu64_VazIzirPosition + mu32_Position);
  win32::DWORD got = 0;
  // The handle's own file pointer is set before each read, so it does not matter where an earlier
  // user of the handle left it.
  if (!win32::SetFilePointerEx(handle, distance, nullptr, win32::FILE_BEGIN) ||
      !win32::ReadFile(handle, buffer, bytes, &got, nullptr) || got != bytes)
    return 0;
  mu32_Position += bytes;
  return bytes;
}

bool HandleFile::Skip(int32_t bytes) {
  // Unsigned addition also steps back: 10 plus the cast of -4 wraps to 6. Nothing is clamped here;
  // Read returns 0 for a position at or past the end.
  mu32_Position += static_cast<uint32_t>(bytes);
  return true;
}

bool HandleFile::Seek(uint32_t position) {
  mu32_Position = position;
  return true;
}

// ---- disk-access file -----------------------------------------------------------

bool ReadThroughScheduler(DiskAccess::GenericScheduler* scheduler, void* destination, uintptr_t file,
                          uint64_t position, uint64_t size, double budget, int32_t cls) {
  if (!scheduler || !destination) return false;
  DiskAccess::Request request;
  request.mf64_Budget = budget;
  request.m_File = file;
  request.mu64_Position = position;
  request.mu64_Size = size;
  request.mi32_Class = cls;
  // The buffer address serves as the request id, so a buffer can have only one read pending at a
  // time.
  const uintptr_t id = reinterpret_cast<uintptr_t>(destination);
  scheduler->Submit(request, id);
  // Blocks until the read is over, so the caller may use the buffer on return.
  return scheduler->Wait(id);
}

uint32_t DiskAccessFile::Read(void* buffer, uint32_t bytes) {
  if (!IsOpen()) return 0;
  if (!buffer) {
    Skip(static_cast<int32_t>(bytes));
    return 0;
  }
  if (mu32_Position >= mu32_Size) return 0;
  const uint32_t n = bytes < mu32_Size - mu32_Position ? bytes : mu32_Size - mu32_Position;
  if (!ReadThroughScheduler(mp_Scheduler, buffer, m_File, mu64_VazIzirPosition + mu32_Position, n, kBudget, kClass))
    return 0;
  mu32_Position += n;
  return n;
}

bool DiskAccessFile::Skip(int32_t bytes) {
  // The sum is made in 64 bits so that it can go below zero before it is clamped: position 10 and
  // -20 give -10, stored as 0.
  const int64_t target = int64_t{mu32_Position} + bytes;
  mu32_Position = target < 0 ? 0 : (target > mu32_Size ? mu32_Size : static_cast<uint32_t>(target));
  return true;
}

bool DiskAccessFile::Seek(uint32_t position) {
  mu32_Position = position > mu32_Size ? mu32_Size : position;
  return true;
}

// ---- buffered file ----------------------------------------------------------------

BufferedFile::BufferedFile(ResourceStream* inner, uint32_t bufferSize)
    : mp_Inner(inner), m_Buffer(bufferSize ? bufferSize : kDefaultSize) {}

// The wrapper owns the inner stream, which must come from new.
BufferedFile::~BufferedFile() { delete mp_Inner; }

// Copies n bytes block by block; the caller has already cut n to the file's end. With a 16-byte
// buffer, position 37 and n 20, block 32 is loaded with offset 5, 11 bytes are copied, then block
// 48 supplies the other 9.
void BufferedFile::BufferedCopy(uint8_t* destination, uint32_t n) {
  const uint32_t size = static_cast<uint32_t>(m_Buffer.size());
  while (n > 0) {
    const bool valid = mu32_Offset < size && mu32_Start + mu32_Offset == mu32_Position;
    if (!valid) {
      mu32_Offset = mu32_Position % size;
      // If the wanted block is already in the buffer, only the offset was stale and no read is
      // needed.
      if (mu32_Position - mu32_Offset != mu32_Start) {
        mu32_Start = mu32_Position - mu32_Offset;
        // A shorter read near the end is expected: n was cut to the size.
        mp_Inner->Seek(mu32_Start);
        mp_Inner->Read(m_Buffer.data(), size);
      }
    }
    const uint32_t take = n < size - mu32_Offset ? n : size - mu32_Offset;
    std::memcpy(destination, m_Buffer.data() + mu32_Offset, take);
    destination += take;
    n -= take;
    mu32_Position += take;
    mu32_Offset += take;
  }
}

uint32_t BufferedFile::Read(void* buffer, uint32_t bytes) {
  if (!IsOpen()) return 0;
  const uint32_t size = GetSize();
  const uint32_t n = mu32_Position >= size ? 0 : (bytes < size - mu32_Position ? bytes : size - mu32_Position);
  if (!buffer) {
    mu32_Position += n;
    return n;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint32_t b = static_cast<uint32_t>(m_Buffer.size());
  // Up to two buffers' worth goes through the buffer. Larger reads use it only for the ends and
  // send the middle straight to the caller.
  if (uint64_t{n} <= uint64_t{b} * 2) {
    BufferedCopy(out, n);
    return n;
  }
  uint32_t left = n;
  if (mu32_Offset < b && mu32_Start + mu32_Offset == mu32_Position) {
    const uint32_t first = b - mu32_Position % b < left ? b - mu32_Position % b : left;
    BufferedCopy(out, first);
    out += first;
    left -= first;
  }
  // The last block boundary within the request. With b 16, position 5 in a loaded block and n 60,
  // 11 bytes come from the buffer, 48 are read directly from 16 to 64, and the last byte goes
  // through the buffer.
  const uint32_t direct = (mu32_Position + left) / b * b;
  if (direct > mu32_Position) {
    const uint32_t count = direct - mu32_Position;
    mp_Inner->Seek(mu32_Position);
    mp_Inner->Read(out, count);
    out += count;
    left -= count;
    mu32_Position = direct;
  }
  BufferedCopy(out, left);
  return n;
}

bool BufferedFile::Skip(int32_t bytes) {
  const int64_t target = int64_t{mu32_Position} + bytes;
  mu32_Position = target < 0 ? 0 : (target > GetSize() ? GetSize() : static_cast<uint32_t>(target));
  return true;
}

bool BufferedFile::Seek(uint32_t position) {
  // Only the position moves. The buffer keeps its block, and BufferedCopy finds out later whether
  // it still fits.
  mu32_Position = position > GetSize() ? GetSize() : position;
  return true;
}

}  // namespace big
