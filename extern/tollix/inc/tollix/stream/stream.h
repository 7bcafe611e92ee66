#pragma once
// Streams bound to a caller's buffer and to a File opened through the
// DeviceManager. An InStream refills its buffer from the file, an OutStream
// writes its buffer out when it is full, on Flush and before it closes.
//
//   uint8_t buffer[4096];
//   OutStream out("game:save.bin", buffer, sizeof(buffer));
//   out.WriteU32(&value);   // written when the buffer fills or the stream closes
#include <cstdint>

#include "tollix/device/file.h"
#include "tollix/stream/streaminterface.h"

namespace Tollix {

class Stream : public StreamInterface {
 public:
  // A null buffer is allowed only with size 0.
  Stream(void* pBuffer, uint32_t BufferSize, uint32_t defaultMode);
  ~Stream() override;

  // Flushes and closes a file already open; a null path ends there. The path
  // is opened with the mode (CREATE added for a WRITE mode when the path
  // does not exist yet); then OnBufferEnd runs once.
  bool Open(const char* path, uint32_t mode);
  // Takes a file opened elsewhere; refused (the current file stays) when the
  // mode has a bit the file's mode lacks. 0 takes the default mode.
  bool Attach(File* file, bool owned, uint32_t mode = 0);
  // Closes an owned file; forgets the file in any case.
  void Close();

  File* GetFile() const { return m_File.file; }
  void* GetBuffer() const { return m_pBuffer; }
  uint32_t GetBufferSize() const { return m_BufferSize; }

 protected:
  // Opens the path as the stream's own file (no buffer work).
  bool OpenFile(const char* path, uint32_t mode);
  void SetBuffer(void* pBuffer, uint32_t BufferSize);
  // Flush and close, for the destructors of the kinds.
  void Finish();

  uint8_t* m_pBuffer;
  uint32_t m_BufferSize;
  struct StreamFile {
    File* file = nullptr;
    bool owned = false;
    uint32_t defaultMode = 0;
  } m_File;
};

class InStream : public Stream {
 public:
  // Opens the path (null: no file yet); the window starts empty.
  explicit InStream(const char* path = nullptr);
  ~InStream() override;

  void Flush() override { ResetBuffer(); }
  void OnBufferEnd() override;
  void ResetBuffer() override;

  bool Open(const char* path);
  bool IsEndOfStream();
  // The file offset of the next byte to read (the file needs RANDOM); 0 without a file.
  uint64_t GetPosition();

 protected:
  InStream(const char* path, void* pBuffer, uint32_t BufferSize);
};

class OutStream : public Stream {
 public:
  // The window covers the whole buffer; a path is opened WRITE | CREATE.
  OutStream(const char* path, void* pBuffer, uint32_t BufferSize);
  ~OutStream() override;

  void Flush() override { OnBufferEnd(); }
  void OnBufferEnd() override;
  void ResetBuffer() override;

  // WRITE and CREATE are added to the extra mode when a path is given.
  bool Open(const char* path, uint32_t extraMode = 0);
};

}  // namespace Tollix
