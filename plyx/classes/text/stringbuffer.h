#pragma once
// A growable byte string in which the player assembles its text output.
// A buffer without a memory context is inert: nothing is allocated, freed
// or stored.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

class StringBuffer {
 public:
  static constexpr int32_t kDefaultGrowth = 5;

  explicit StringBuffer(MemContext* context = nullptr, int32_t growthExponent = kDefaultGrowth);
  StringBuffer(MemContext* context, int32_t capacity, int32_t growthExponent);
  StringBuffer(MemContext* context, const char* text, int32_t growthExponent = kDefaultGrowth);
  StringBuffer(const StringBuffer& other);
  StringBuffer& operator=(const StringBuffer& other);
  ~StringBuffer() { Release(); }

  const char* Data() const { return data_; }
  int32_t Length() const { return length_; }
  int32_t Capacity() const { return capacity_; }
  int32_t GrowMask() const { return growMask_; }
  MemContext* Context() const { return context_; }

  void Release();
  void AssignCString(const char* text);
  StringBuffer& AssignCStringReturn(const char* text);
  void AssignN(const char* text, int32_t n);
  void Assign(const StringBuffer& other);
  // Takes ownership of an allocated zero-terminated block.
  void Adopt(char* block, int32_t length);
  void MoveFrom(StringBuffer& other);
  char* Detach(int32_t* length);
  bool Equals(const StringBuffer& other) const;
  bool EqualsCString(const char* text) const;
  void Append(const char* text);
  void AppendCString(const char* text) { Append(text); }
  void AppendBuffer(const StringBuffer& other) { Append(other.data_); }
  void AppendChar(char c);
  void AppendHexByte(uint32_t value);
  void AppendThreeChars(const char* text);
  // Radix 2 to 36, digits 0-9 then a-z; another radix appends nothing.
  void AppendInt(int32_t value, int32_t radix);
  // Characters start to end inclusive (end -1: the last one).
  StringBuffer Substring(int32_t start, int32_t end) const;
  void Truncate(int32_t n);
  bool Reserve(int32_t n);
  // A copy from the context ("" when empty).
  char* CopyOut() const;
  // The byte at index as a signed value; NaN outside the text.
  double CharCodeAt(int32_t index) const;

 private:
  void AppendBytes(const char* text, int32_t k);
  void FreeData();

  char* data_ = nullptr;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
  int32_t growMask_ = 31;
  MemContext* context_ = nullptr;
};

}  // namespace plyx
