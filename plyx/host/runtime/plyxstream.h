#pragma once
// Byte-string comparison, CRC-32, the string array and the chunked stream
// reader shared by the player's loaders and registries.
#include <cstddef>
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxstrings.h"

namespace plyx {

// Bytes compare as signed 8-bit values; a shorter text that is a prefix
// sorts first.
int32_t CompareCountedStrings(const char* a, uint32_t lengthA, const char* b, uint32_t lengthB);

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, preset and inverted).
uint32_t PlyxCrc32(const void* data, size_t length);

struct PlyxLoadKey {
  // Missing and empty strings are equal; otherwise equal texts.
  static bool Equals(const PlyxByteString& a, const PlyxByteString& b);
};

class PlyxStringArray {
 public:
  explicit PlyxStringArray(MemContext* context = nullptr) : context_(context) {}
  ~PlyxStringArray();
  PlyxStringArray(const PlyxStringArray&) = delete;
  PlyxStringArray& operator=(const PlyxStringArray&) = delete;

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  const PlyxByteString& operator[](uint32_t i) const { return elements_[i]; }
  PlyxByteString& operator[](uint32_t i) { return elements_[i]; }

  bool Assign(const PlyxStringArray& other);
  void Clear();
  // Room for needed elements: the elements after the first keepFront move
  // to the end of the needed count, leaving a gap of unconstructed slots
  // that the caller fills before it raises the count (see Insert).
  bool MakeRoom(uint32_t needed, uint32_t keepFront, bool exact);
  bool Push(const PlyxByteString& element);
  // A copy of element at index (at most Count()); the element may be one of
  // this array's own.
  bool Insert(uint32_t index, const PlyxByteString& element);
  void Swap(PlyxStringArray& other);

 private:
  PlyxByteString* NewBlock(uint32_t capacity);
  void FreeBlock(PlyxByteString* block, uint32_t live);

  MemContext* context_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  PlyxByteString* elements_ = nullptr;
};

// Reads bytes from chunks that Refill supplies; a refill with a count of 0
// means the end of data, reported by short counts.
class PlyxStreamReader {
 public:
  using CopyFn = size_t (*)(void* destination, const uint8_t* source, size_t n);

  PlyxStreamReader() = default;
  virtual ~PlyxStreamReader() = default;
  // Readers implement it as doing nothing.
  virtual void Idle() = 0;
  // Sets a new cursor and count (SetChunk).
  virtual void Refill() = 0;

  size_t Read1(void* destination) { return ReadSmall(destination, 1); }
  size_t Read2(void* destination) { return ReadSmall(destination, 2); }
  size_t Read4(void* destination) { return ReadSmall(destination, 4); }
  size_t ReadN(void* destination, size_t n);
  size_t Skip(size_t n);
  size_t Read(void* destination, size_t n, CopyFn copy);

  const uint8_t* Cursor() const { return cursor_; }
  size_t Available() const { return available_; }

 protected:
  void SetChunk(const uint8_t* cursor, size_t available) {
    cursor_ = cursor;
    available_ = cursor ? available : 0;
  }

 private:
  size_t ReadSmall(void* destination, size_t n);

  const uint8_t* cursor_ = nullptr;
  size_t available_ = 0;
};

}  // namespace plyx
