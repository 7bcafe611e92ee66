#pragma once
// A video file read from the VazIzir by resource key, through the video
// library's block buffer. The stream stays open from the first open until
// the key changes or the file goes, so reopening the same video costs no
// file-system open.
#include <cstdint>

#include "kernel/big/key.h"
#include "videoplayer/filebuffered.h"

class ResourceStream;

namespace vip {

class File_VazIzir final : public videoplayer::File_Buffered {
 public:
  // Made through the video library's allocator and released through its
  // release function; null when the allocator gives nothing. option is the
  // VazIzir open option of the stream (1 for screen videos).
  static File_VazIzir* Create(uint8_t option);

  explicit File_VazIzir(uint8_t option) : mu8_Option(option) {}
  ~File_VazIzir() override;

  // Closes the stream of another key and opens the new key's stream; the
  // same key keeps its stream. False when the new stream cannot be opened.
  bool SetKey(big::Key key);
  big::Key GetKey() const { return m_Key; }
  ResourceStream* GetStream() const { return mp_Stream; }

  const char* GetName() override { return ma_Name; }
  const void* GetOpenName() override { return this; }
  void GetIOMode(videoplayer::IOMode& mode) override;

 protected:
  bool Imp_Open(uint64_t* size) override;
  void Imp_Close() override {}
  bool Imp_Seek(uint64_t offset) override;
  bool Imp_Read(void* memory, int64_t length, int64_t* count) override;
  bool Imp_CreateBuffer(videoplayer::BufferRecord* buffer) override;
  void Imp_DestroyBuffer(videoplayer::BufferRecord* buffer) override;

 private:
  static void DestroyAndFree(videoplayer::File* file);
  void CloseStream();

  big::Key m_Key = big::InvalidKey;
  ResourceStream* mp_Stream = nullptr;
  char ma_Name[128] = {};
  uint8_t mu8_Option = 0;
};

}  // namespace vip
