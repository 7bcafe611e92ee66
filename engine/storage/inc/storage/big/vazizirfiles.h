#pragma once
// File objects of the compressed VazIzir file system. A whole resource read
// into memory is a MemoryStream that owns its buffer (state 7); a streamed
// resource is a CompressedStreamFile that reads through the VazIzir's
// CompressedVazIzirSys, holding one reference on it so the file system
// outlives an unmount while the file is open.
#include <cstdint>

#include "kernel/stream/memorystream.h"
#include "kernel/stream/resourcestream.h"
#include "storage/big/compressedvazizirsys.h"

namespace big {

class CompressedStreamFile final : public ResourceStream {
 public:
  // Takes a reference on the file system; an absent file or a file of
  // 4 GB or more leaves the object closed.
  CompressedStreamFile(CompressedVazIzirSys* sys, uint32_t file);
  ~CompressedStreamFile() override;

  bool IsOpen() const override { return mp_Sys != nullptr; }
  uint32_t GetAccessMode() const override { return IsOpen() ? 3u : 0u; }
  using ResourceStream::Read;
  using ResourceStream::Write;
  // Reads stop at the file's end; a null buffer moves the position on and
  // answers 0.
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void*, uint32_t) override { return 0; }
  // Skips and seeks move freely; a read beyond the end answers 0.
  bool Skip(int32_t bytes) override;
  bool Seek(uint32_t position) override;
  uint32_t Tell() const override { return mu32_Position; }
  bool IsAtEnd() const override { return mu32_Position == mu32_Size; }
  uint32_t GetSize() const override { return mu32_Size; }
  uint32_t Crc32From(uint32_t) override { return 0; }
  uint64_t Crc64From(uint32_t) override { return 0; }

 private:
  CompressedVazIzirSys* mp_Sys = nullptr;
  uint32_t mu32_File = kInvalidFileHandle;
  uint32_t mu32_Size = 0;
  uint32_t mu32_Position = 0;
};

// A whole resource of a compressed file system in memory (owns its buffer).
// On a run-time set, build data, kReadRunTimeOmitted reads and reads into no
// buffer answer 0 without moving, and skips and seeks answer true without
// moving: the set holds none of the bytes they would pass over.
class CompressedMemoryFile final : public MemoryStream {
 public:
  CompressedMemoryFile(void* data, uint32_t size, bool runTimeData) : MemoryStream(data, size, true) {
    SetRunTimeData(runTimeData);
  }

  uint32_t ReadKind(void* buffer, uint32_t bytes, uint32_t kind) override;
  bool Skip(int32_t bytes) override { return IsRunTimeData() || MemoryStream::Skip(bytes); }
  bool Seek(uint32_t position) override { return IsRunTimeData() || MemoryStream::Seek(position); }
};

// Drops one reference of a compressed file system and deletes it with its
// last one.
void ReleaseCompressedSys(CompressedVazIzirSys* sys);

// The file object of a key in a compressed file system: the preloader's
// staged data when there is some, else the whole file in memory (mode 0)
// or a streaming file; null when it cannot be had. The stream serves
// run-time data when the file system's set was built as such.
ResourceStream* OpenCompressedFile(CompressedVazIzirSys* sys, uint32_t file, Key key, uint32_t mode,
                                   bool runTimeData);
// The size of a file of a compressed file system as the 32-bit stream API
// sees it: 0 for an absent file or one of 4 GiB or more.
uint32_t CompressedFileSize(CompressedVazIzirSys* sys, uint32_t file);
// The display name of a found file, or "0x%08X not found".
void CopyCompressedName(CompressedVazIzirSys* sys, uint32_t file, Key key, char* buffer, uint32_t size);

// The end of every VazIzir file system's OpenFile: the stream goes to the
// caller when it is open and not failed; otherwise it is deleted and the
// answer is false.
bool AcceptOpened(ResourceStream* stream, ResourceStream** out);
// CloseFile of every VazIzir file system: deletes a stream whose state has
// bit 0 set.
bool CloseOpened(ResourceStream* stream);

}  // namespace big
