#pragma once
// A plain bit set over 32-bit words from the engine allocator. Bit n lives in
// word n / 32 at bit n % 32.
#include <cstdint>

class BitArray {
 public:
  BitArray() = default;
  BitArray(const BitArray&) = delete;
  BitArray& operator=(const BitArray&) = delete;
  ~BitArray() { Free(); }

  // Room for n bits plus one spare word, zero-filled; the old bits are
  // dropped. False when the words cannot be allocated (the array is then
  // empty).
  bool Resize(uint32_t bits);
  void Free();
  void ClearAll();
  // Without storage these do nothing and TestBit is false.
  void SetBit(uint32_t n);
  void ClearBit(uint32_t n);
  bool TestBit(uint32_t n) const;

  uint32_t GetByteSize() const { return m_ByteSize; }
  const uint32_t* GetWords() const { return m_pWords; }

 private:
  uint32_t* m_pWords = nullptr;
  uint32_t m_ByteSize = 0;
};
