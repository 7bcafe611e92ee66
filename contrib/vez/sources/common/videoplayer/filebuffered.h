#pragma once
// A file over a raw source that is read in aligned blocks: one block buffer
// serves reads, and every miss costs one aligned raw read (and a raw seek
// only when the source is not already at the block's offset). Subclasses
// supply the raw source through the Imp_ hooks.
#include <cstdint>

#include "videoplayer/interfaces.h"

namespace videoplayer {

struct BufferRecord {
  int32_t alignment = 0;  // a power of two
  int32_t capacity = 0;
  void* memory = nullptr;
};

class File_Buffered : public File {
 public:
  bool Open() override;
  void Close() override;
  uint64_t GetSize() override { return m_Size; }
  uint64_t GetPosition() override { return m_Position; }
  bool Read(void* buffer, int64_t length, int64_t* count) override;
  bool Seek(uint64_t position) override;
  bool IsOpen() override { return m_Open; }
  bool HasError() override { return m_Error; }

 protected:
  virtual bool Imp_Open(uint64_t* size) = 0;
  virtual void Imp_Close() = 0;
  virtual bool Imp_Seek(uint64_t offset) = 0;
  virtual bool Imp_Read(void* memory, int64_t length, int64_t* count) = 0;
  virtual bool Imp_CreateBuffer(BufferRecord* buffer) = 0;
  virtual void Imp_DestroyBuffer(BufferRecord* buffer) = 0;

  uint64_t m_Size = 0;
  uint64_t m_Position = 0;
  uint64_t m_RawPosition = 0;
  BufferRecord m_Buffer;
  int32_t m_ValidBytes = 0;
  uint64_t m_BlockOffset = 0;
  bool m_Open = false;
  bool m_Error = false;
};

}  // namespace videoplayer
