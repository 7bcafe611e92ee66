#pragma once
// The byte buffer through which the shader cache files are written and
// read. A buffer made with a length slot keeps the payload length in its
// first four bytes when written. Appends grow the buffer as needed (the
// given capacity is only the first room), and every read is checked
// against the length read, so a damaged file cannot make a reader step
// outside its bytes.
#include <cstdint>

#include "win32/types.h"

namespace zev {

class CacheBuffer {
 public:
  CacheBuffer() = default;
  ~CacheBuffer() { Free(); }
  CacheBuffer(const CacheBuffer&) = delete;
  CacheBuffer& operator=(const CacheBuffer&) = delete;

  // Room for capacity payload bytes (none allocated for 0).
  bool Create(uint32_t capacity, bool lengthSlot);
  void Free();
  // Empties the payload (room stays).
  void Clear() { mu32_Length = mu32_Cursor = 0; }

  bool Append(const void* bytes, uint32_t count);
  bool AppendU8(uint8_t value) { return Append(&value, 1); }
  bool AppendU16(uint16_t value, bool bigEndian);
  bool AppendU32(uint32_t value, bool bigEndian);
  // A string as its 32-bit length and its bytes (no terminator).
  bool AppendString(const char* text);

  // "%s%c%s" of folder, '/', name (the name alone without a folder): opens
  // the existing file or creates it (and the folder); writes the slot with
  // the length and the payload from the start. A longer file is not cut.
  bool WriteFile(const char* folder, const char* name, uint32_t platformKind);
  // Appends the payload at the end of an open file; with updateLength the
  // file's leading length word grows by the appended length.
  bool AppendToFile(win32::HANDLE file, uint32_t platformKind, bool updateLength);
  // Reads a whole open file: its first word is the payload length, cut to
  // what the file holds; the cursor starts after it. mu32_FileLength and
  // mb_LengthMismatch tell whether the word and the file agree.
  bool ReadFile(win32::HANDLE file, uint32_t platformKind);
  // Opens "%s%c%s" and reads minimum bytes (the whole file for 0); false
  // when the file is missing or smaller.
  bool ReadNamedFile(const char* folder, const char* name, uint32_t platformKind, uint32_t minimum);

  // ---- reading at the cursor; false (cursor unchanged) past the length
  bool Has(uint32_t count) const { return count <= mu32_Length - mu32_Cursor; }
  bool Read(void* out, uint32_t count);
  bool ReadU8(uint8_t* value) { return Read(value, 1); }
  bool ReadU16(uint16_t* value, bool bigEndian);
  bool ReadU32(uint32_t* value, bool bigEndian);
  uint32_t Remaining() const { return mu32_Length - mu32_Cursor; }

  uint8_t* Payload() { return mp_Buffer ? mp_Buffer + (mb_LengthSlot ? 4 : 0) : nullptr; }
  const uint8_t* Payload() const { return mp_Buffer ? mp_Buffer + (mb_LengthSlot ? 4 : 0) : nullptr; }
  const uint8_t* CursorPointer() const { return Payload() + mu32_Cursor; }

  uint8_t* mp_Buffer = nullptr;
  uint32_t mu32_Capacity = 0;
  uint32_t mu32_Length = 0;
  uint32_t mu32_Cursor = 0;  // offset into the payload
  bool mb_LengthSlot = false;
  // After ReadFile: the payload bytes the file held, and whether its length
  // word said otherwise. Appends write the records before they add their
  // length to the word, so a run killed or a disk filled during an append
  // leaves the two apart.
  uint32_t mu32_FileLength = 0;
  bool mb_LengthMismatch = false;

 private:
  bool Grow(uint32_t needed);
};

}  // namespace zev
