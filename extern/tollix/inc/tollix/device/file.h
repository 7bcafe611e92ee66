#pragma once
// An open file on a device: what a device's OpenFile returns and its
// CloseFile destroys. The public operations check the open mode and then
// call the device's raw operations; failures return false (or 0) with the
// library error set.
#include <cstdint>

#include "tollix/container/dlist.h"

namespace Tollix {

class DeviceInterface;

class File : public DListNode<1> {
 public:
  // Open modes. 0x08 is no mode bit.
  enum Mode : uint32_t {
    READ = 0x01,       // R
    WRITE = 0x02,      // W
    CREATE = 0x04,     // C: create when missing; without APPEND an existing file is emptied
    APPEND = 0x10,     // A: with CREATE keep an existing file and start at its end
    RANDOM = 0x20,     // O: allows Seek and Tell
    SHARED = 0x40,     // S: others may read, write and delete meanwhile
    DELETABLE = 0x80,  // D: reported with WRITE for a file that is not read-only
    FULL = 0xF7,
  };
  static constexpr uint64_t POSITION_END = ~uint64_t{0};

  // Reports success to the device, which clears an error left from before.
  File(DeviceInterface* device, uint32_t mode);
  // The file must already be out of its device's list.
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Read(void* buffer, uint32_t size, uint32_t* bytesRead = nullptr);
  bool Write(const void* buffer, uint32_t size, uint32_t* bytesWritten = nullptr);
  bool GetRemaining(uint64_t* remaining);
  bool Seek(uint64_t position);
  bool Tell(uint64_t* position);
  void Flush();

  // Raw operations a device's file implements; the defaults set Unsupported.
  virtual bool ReadRaw(void* buffer, uint32_t size, uint32_t* bytesRead);
  virtual bool WriteRaw(const void* buffer, uint32_t size, uint32_t* bytesWritten);
  virtual bool GetRemainingRaw(uint64_t* remaining);
  virtual bool SeekRaw(uint64_t position);
  virtual bool TellRaw(uint64_t* position);
  virtual uint64_t GetSize();
  virtual bool SetSize(uint64_t size);
  virtual bool IsEndOfFile();
  virtual void FlushRaw();

  uint32_t GetFileMode() const { return m_Mode; }
  DeviceInterface* GetDevice() const { return m_pDevice; }
  void SetDevice(DeviceInterface* device) { m_pDevice = device; }

  // Writes the letters of the set bits (R, W, C, A, O, S, D) and a zero;
  // returns the number of letters.
  static uint32_t ModeToText(uint32_t mode, char* pOutString);

 protected:
  void ReportSuccess();

  DeviceInterface* m_pDevice;
  uint32_t m_Mode;
};

}  // namespace Tollix
