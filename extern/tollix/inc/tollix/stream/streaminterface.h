#pragma once
// The core library's byte stream: a window into a memory buffer that typed
// reads and writes copy from or into. When the window is used up the stream's
// OnBufferEnd refills it (input) or writes it out (output). Values are copied
// in memory order, without byte swapping; a short count is the only sign of
// a failed transfer (the library error holds the reason).
#include <cstdint>
#include <cstring>

namespace Tollix {

class StreamInterface {
 public:
  StreamInterface() = default;
  virtual ~StreamInterface() = default;
  StreamInterface(const StreamInterface&) = delete;
  StreamInterface& operator=(const StreamInterface&) = delete;

  virtual void Flush() = 0;
  // Called when the window count reaches 0.
  virtual void OnBufferEnd() = 0;
  // Puts the window back on the buffer.
  virtual void ResetBuffer() = 0;

  uint32_t ReadU8(uint8_t* value) { return Read(value, 1); }
  uint32_t ReadU16(uint16_t* value) { return Read(value, 2); }
  uint32_t ReadU32(uint32_t* value) { return Read(value, 4); }
  uint32_t ReadU64(uint64_t* value) { return Read(value, 8); }
  uint32_t ReadBytes(void* destination, uint32_t n) { return n ? Read(destination, n) : 0; }
  uint32_t Skip(uint32_t n);

  uint32_t WriteU8(const uint8_t* value) { return Write(value, 1); }
  uint32_t WriteU16(const uint16_t* value) { return Write(value, 2); }
  uint32_t WriteU32(const uint32_t* value) { return Write(value, 4); }
  uint32_t WriteU64(const uint64_t* value) { return Write(value, 8); }
  uint32_t WriteBytes(const void* source, uint32_t n) { return n ? Write(source, n) : 0; }
  // Without the terminator.
  uint32_t WriteString(const char* pString);
  uint32_t WriteWideString(const char16_t* pString);
  // n copies of the byte.
  uint32_t WriteFill(const uint8_t* value, uint32_t n);

  uint8_t* GetWindow() const { return m_pData; }
  uint32_t GetWindowCount() const { return m_WindowCount; }

 protected:
  // Fast path inline: the window holds all n bytes.
  uint32_t Read(void* destination, uint32_t n) {
    if (m_WindowCount >= n && m_pData) {
      std::memcpy(destination, m_pData, n);
      Advance(n);
      return n;
    }
    return ReadSlow(static_cast<uint8_t*>(destination), n);
  }
  uint32_t Write(const void* source, uint32_t n) {
    if (m_WindowCount >= n && m_pData) {
      std::memcpy(m_pData, source, n);
      Advance(n);
      return n;
    }
    return WriteSlow(static_cast<const uint8_t*>(source), n);
  }
  void Advance(uint32_t n) {
    m_pData += n;
    m_WindowCount -= n;
    if (m_WindowCount == 0) OnBufferEnd();
  }

  uint8_t* m_pData = nullptr;
  uint32_t m_WindowCount = 0;

 private:
  enum class Op { Read, Write, Fill, Skip };
  uint32_t ReadSlow(uint8_t* destination, uint32_t n) { return Transfer(Op::Read, destination, nullptr, n); }
  uint32_t WriteSlow(const uint8_t* source, uint32_t n) { return Transfer(Op::Write, nullptr, source, n); }
  uint32_t Transfer(Op op, uint8_t* destination, const uint8_t* source, uint32_t n);
};

}  // namespace Tollix
