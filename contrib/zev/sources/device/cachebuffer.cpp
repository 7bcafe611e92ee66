/*
 * Gathers shader cache bytes in memory and moves them to and from files, with an optional
 * four-byte length word ahead of the payload. Appending and reading share one cursor, which never
 * passes the payload length; the reading checks subtract the two and rely on that. Growth goes
 * through Grow, which leaves the old contents in place when it fails. The file readers empty the
 * buffer first and leave it empty on failure.
 */
#include "device/cachebuffer.h"

#include <cstring>
#include <new>

#include "device/shaderfiles.h"
#include "device/shaderkey.h"
#include "kernel/platform/sysfile.h"

namespace zev {

namespace {

constexpr std::align_val_t kAlign{64};

}  // namespace

bool CacheBuffer::Create(uint32_t capacity, bool lengthSlot) {
  Free();
  mb_LengthSlot = lengthSlot;
  if (capacity == 0) return true;
  return Grow(capacity);
}

void CacheBuffer::Free() {
  if (mp_Buffer) ::operator delete(mp_Buffer, kAlign);
  mp_Buffer = nullptr;
  mu32_Capacity = mu32_Length = mu32_Cursor = mu32_FileLength = 0;
  mb_LengthMismatch = false;
}

bool CacheBuffer::Grow(uint32_t needed) {
  // Testing the pointer as well means that a need of 0 still allocates when there is no buffer
  // yet.
  if (needed <= mu32_Capacity && mp_Buffer) return true;
  // Room doubles from 256 or from the present capacity: a need of 1000 goes 256, 512, 1024. The
  // 64-bit type keeps the doubling from wrapping.
  uint64_t capacity = mu32_Capacity ? mu32_Capacity : 256;
  while (capacity < needed) capacity *= 2;
  // Four bytes for the length slot are always added, used or not. A need above 2147483648 doubles
  // to 2^32 and is refused here.
  if (capacity + 4 > 0xFFFFFFFFull) return false;
  auto* buffer = static_cast<uint8_t*>(::operator new(static_cast<size_t>(capacity) + 4, kAlign, std::nothrow));
  if (!buffer) return false;
  if (mp_Buffer) {
    // Only the slot and the bytes up to the length are carried over; the rest of the new room is
    // uninitialised.
    std::memcpy(buffer, mp_Buffer, mu32_Length + (mb_LengthSlot ? 4 : 0));
    ::operator delete(mp_Buffer, kAlign);
  } else {
    std::memset(buffer, 0, 4);  // the length slot starts zeroed
  }
  mp_Buffer = buffer;
  mu32_Capacity = static_cast<uint32_t>(capacity);
  return true;
}

bool CacheBuffer::Append(const void* bytes, uint32_t count) {
  if (count == 0) return true;
  // The sum is checked before it is formed, so it cannot wrap and pass for a small need.
  if (mu32_Cursor > 0xFFFFFFFFu - count || !Grow(mu32_Cursor + count)) return false;
  std::memcpy(Payload() + mu32_Cursor, bytes, count);
  mu32_Cursor += count;
  // Writing inside the payload overwrites it without lengthening it: with length 10 and cursor 4,
  // three bytes move the cursor to 7 and the length stays 10.
  if (mu32_Cursor > mu32_Length) mu32_Length = mu32_Cursor;
  return true;
}

bool CacheBuffer::AppendU16(uint16_t value, bool bigEndian) {
  uint8_t bytes[2];
  StoreU16(bytes, value, bigEndian);
  return Append(bytes, 2);
}

bool CacheBuffer::AppendU32(uint32_t value, bool bigEndian) {
  uint8_t bytes[4];
  StoreU32(bytes, value, bigEndian);
  return Append(bytes, 4);
}

bool CacheBuffer::AppendString(const char* text) {
  // A null text is stored like an empty one, as a zero length with no bytes after it.
  const uint32_t length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
  return AppendU32(length, false) && Append(text, length);
}

bool CacheBuffer::WriteFile(const char* folder, const char* name, uint32_t platformKind) {
  char path[kShaderPathSize];
  if (!JoinPath(path, sizeof(path), folder, '/', name)) return false;
  win32::HANDLE file = SYS_OpenFileReadWrite(path, false);
  if (file == win32::INVALID_HANDLE_VALUE) {
    if (folder) SYS_CreateDirectory(folder);
    file = SYS_CreateFile(path, false);
  }
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  // For an empty payload this makes sure that a buffer exists, so the length slot can still be
  // written.
  if (!Grow(mu32_Length)) {
    win32::CloseHandle(file);
    return false;
  }
  bool ok;
  if (mb_LengthSlot) {
    // The platform kind sets the byte order of this word only; the payload goes out as it was
    // appended.
    StoreU32(mp_Buffer, mu32_Length, IsBigEndianPlatform(platformKind));
    ok = SYS_WriteFile(file, mp_Buffer, mu32_Length + 4);
  } else {
    ok = SYS_WriteFile(file, mp_Buffer, mu32_Length);
  }
  win32::CloseHandle(file);
  return ok;
}

bool CacheBuffer::AppendToFile(win32::HANDLE file, uint32_t platformKind, bool updateLength) {
  if (SYS_SeekFile(file, 0, 0, 2) < 0) return false;
  if (mu32_Length && !SYS_WriteFile(file, Payload(), mu32_Length)) return false;
  if (!updateLength) return true;
  const bool big = IsBigEndianPlatform(platformKind);
  uint8_t word[4];
  if (SYS_SeekFile(file, 0, 0, 1) != 0 || !SYS_ReadFile(file, word, 4)) return false;
  // The word is read, raised and stored in the file's own byte order: 100 with 20 bytes appended
  // becomes 120.
  StoreU32(word, LoadU32(word, big) + mu32_Length, big);
  return SYS_SeekFile(file, 0, 0, 1) == 0 && SYS_WriteFile(file, word, 4);
}

bool CacheBuffer::ReadFile(win32::HANDLE file, uint32_t platformKind) {
  Free();
  mb_LengthSlot = true;
  const int64_t size = SYS_SeekFile(file, 0, 0, 2);
  if (size < 4 || size > kMaxShaderFileSize || SYS_SeekFile(file, 0, 0, 1) != 0) return false;
  const uint32_t payload = static_cast<uint32_t>(size) - 4;
  // The whole file is read to the start of the buffer, so its length word falls into the slot and
  // Payload() points just behind it.
  if (!Grow(payload ? payload : 1) || !SYS_ReadFile(file, mp_Buffer, static_cast<uint32_t>(size))) {
    Free();
    return false;
  }
  const uint32_t stored = LoadU32(mp_Buffer, IsBigEndianPlatform(platformKind));
  // A length word larger than the file is cut to what the file holds.
  mu32_Length = stored < payload ? stored : payload;
  mu32_FileLength = payload;
  // A 104-byte file holds 100 payload bytes. A word of 120 gives length 100, a word of 80 gives
  // length 80, and both count as a mismatch.
  mb_LengthMismatch = stored != payload;
  mu32_Cursor = 0;
  return true;
}

bool CacheBuffer::ReadNamedFile(const char* folder, const char* name, uint32_t platformKind, uint32_t minimum) {
  Free();
  char path[kShaderPathSize];
  if (!JoinPath(path, sizeof(path), folder, '/', name)) return false;
  win32::HANDLE file = SYS_OpenFileRead(path);
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  const int64_t size = SYS_SeekFile(file, 0, 0, 2);
  bool ok = size >= 4 && size >= minimum;
  if (ok && minimum) {
    // The minimum includes the length word, so 36 reads the word and 32 payload bytes. The file
    // length and mismatch fields stay cleared on this path.
    ok = SYS_SeekFile(file, 0, 0, 1) == 0 && Grow(minimum) && SYS_ReadFile(file, mp_Buffer, minimum);
    mb_LengthSlot = true;
    if (ok) {
      const uint32_t stored = LoadU32(mp_Buffer, IsBigEndianPlatform(platformKind));
      mu32_Length = stored < minimum - 4 ? stored : minimum - 4;
    }
  } else if (ok) {
    ok = ReadFile(file, platformKind);
  }
  win32::CloseHandle(file);
  if (!ok) Free();
  return ok;
}

bool CacheBuffer::Read(void* out, uint32_t count) {
  if (!Has(count)) return false;
  std::memcpy(out, Payload() + mu32_Cursor, count);
  mu32_Cursor += count;
  return true;
}

bool CacheBuffer::ReadU16(uint16_t* value, bool bigEndian) {
  uint8_t bytes[2];
  // The bytes go through a local array, so the caller's value is untouched when too few are left.
  if (!Read(bytes, 2)) return false;
  *value = LoadU16(bytes, bigEndian);
  return true;
}

bool CacheBuffer::ReadU32(uint32_t* value, bool bigEndian) {
  uint8_t bytes[4];
  if (!Read(bytes, 4)) return false;
  *value = LoadU32(bytes, bigEndian);
  return true;
}

}  // namespace zev
