#pragma once
// Bounded reading of compiled script data: every count and length is
// checked against the bytes the resource still holds before anything is
// allocated for it, and the first short read or refused value marks the
// reader failed with a reason, which the loader logs with the key.
#include <cstddef>
#include <cstdint>
#include <new>

#include "kernel/big/key.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/streamreader.h"

namespace scriptio {

class Reader {
 public:
  Reader(StreamReader& reader, big::Key key) : m_Reader(reader), m_Key(key) {}

  bool U32(uint32_t* out, const char* field);
  bool U16(uint16_t* out, const char* field);
  bool Bytes(void* out, uint32_t count, const char* field);
  bool Skip(uint32_t count);
  uint32_t Remaining() const;
  uint32_t Position() const;
  // True when count items of itemBytes each can still be in the resource.
  bool Fits(uint64_t count, uint64_t itemBytes, const char* what);
  // A stored string: u32 length and its characters, read into a new
  // engine-allocated text with a terminator.
  char* String(const char* field);
  bool Fail(const char* reason);
  bool Failed() const { return mb_Failed; }
  const char* Reason() const { return mpsz_Reason; }
  big::Key GetKey() const { return m_Key; }
  StreamReader& Stream() { return m_Reader; }

 private:
  StreamReader& m_Reader;
  big::Key m_Key;
  bool mb_Failed = false;
  const char* mpsz_Reason = "";
};

// Engine-allocated arrays of records (constructed, zeroed by their
// initialisers); null for 0 items or when memory runs out.
template <class T>
T* NewArray(size_t count) {
  if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
  void* block = mem::GetAllocator()->Alloc(count * sizeof(T));
  if (block == nullptr) return nullptr;
  T* items = static_cast<T*>(block);
  for (size_t i = 0; i < count; ++i) new (&items[i]) T();
  return items;
}

template <class T>
void FreeBlock(T*& block) {
  if (block != nullptr) mem::GetAllocator()->Free(const_cast<void*>(static_cast<const void*>(block)));
  block = nullptr;
}

// Zeroed engine memory.
uint8_t* NewBytes(size_t size);
char* DupText(const char* text);
// Text equality ignoring ASCII letter case (script names are ASCII).
bool EqualNoCase(const char* a, const char* b);

}  // namespace scriptio
