/*
 * Serves archive files as streams, either from a memory buffer that holds the whole file or by
 * reading the archive on each call. OpenCompressedFile picks the kind: data staged for the key
 * wins, a non-zero mode gives a direct stream, and otherwise the file is read whole first. A
 * direct stream counts as a user of its archive object from construction to destruction, so that
 * object must not be deleted except through ReleaseCompressedSys.
 */
#include "storage/big/vazizirfiles.h"

#include <cstdio>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/stream/memorystream.h"
#include "storage/big/stagingpreloader.h"

namespace big {

void ReleaseCompressedSys(CompressedVazIzirSys* sys) {
  if (sys && sys->DropRef()) delete sys;
}

ResourceStream* OpenCompressedFile(CompressedVazIzirSys* sys, uint32_t file, Key key, uint32_t mode,
                                   bool runTimeData) {
  uint32_t stagedSize = 0;
  // Read ahead by the preloader: served from memory, no disk read.
  if (void* staged = loa::TakeStaged(key, &stagedSize)) return new CompressedMemoryFile(staged, stagedSize, runTimeData);
  if (mode != 0) {
    ResourceStream* stream = new CompressedStreamFile(sys, file);
    stream->SetRunTimeData(runTimeData);
    return stream;
  }
  const uint64_t size = sys->GetFileSize(file);
  // The stream API is 32-bit: a resource of 4 GB or more cannot be served.
  if (file == kInvalidFileHandle || size >= 0x100000000ull) return nullptr;
  // An empty file still asks for one byte, so a null buffer can be taken as a failed allocation.
  void* buffer = mem::GetAllocator()->Alloc(size ? size : 1, __FILE__, __LINE__, 0);
  if (buffer && sys->Read(file, 0, buffer, size) == size)
    return new CompressedMemoryFile(buffer, static_cast<uint32_t>(size), runTimeData);
  mem::GetAllocator()->Free(buffer);
  return nullptr;
}

// A result of 0 covers an empty file, an invalid handle and a size of 4 GB or more alike.
uint32_t CompressedFileSize(CompressedVazIzirSys* sys, uint32_t file) {
  const uint64_t size = file == kInvalidFileHandle ? 0 : sys->GetFileSize(file);
  return size < 0x100000000ull ? static_cast<uint32_t>(size) : 0;
}

// Without a name the key itself is written: key 0x1A2B gives "0x00001A2B not found". Text longer
// than the buffer is cut to fit.
void CopyCompressedName(CompressedVazIzirSys* sys, uint32_t file, Key key, char* buffer, uint32_t size) {
  char name[kNameBufferSize];
  if (sys && key != InvalidKey && sys->GetFileName(file, name))
    std::snprintf(buffer, size, "%s", name);
  else
    std::snprintf(buffer, size, "0x%08X not found", key);
}

// Takes over the stream: a refused one is deleted here and *out stays as it was.
bool AcceptOpened(ResourceStream* stream, ResourceStream** out) {
  if (!stream || !stream->IsOpen() || (stream->GetAccessMode() & 8u)) {
    delete stream;
    return false;
  }
  *out = stream;
  return true;
}

bool CloseOpened(ResourceStream* stream) {
  if (!stream || !(stream->GetAccessMode() & 1u)) return false;
  delete stream;
  return true;
}

uint32_t CompressedMemoryFile::ReadKind(void* buffer, uint32_t bytes, uint32_t kind) {
  if (IsRunTimeData() && (kind == kReadBuildData || kind == kReadRunTimeOmitted || !buffer)) return 0;
  // Build data of a full set is read like any other data.
  return Read(buffer, bytes);
}

// An early return leaves mp_Sys unset, which makes Read return 0 and the destructor release
// nothing.
CompressedStreamFile::CompressedStreamFile(CompressedVazIzirSys* sys, uint32_t file) {
  if (!sys || file == kInvalidFileHandle) return;
  const uint64_t size = sys->GetFileSize(file);
  if (size > 0xFFFFFFFFull) return;  // the stream API has 32-bit positions
  sys->AddRef();
  mp_Sys = sys;
  mu32_File = file;
  mu32_Size = static_cast<uint32_t>(size);
}

CompressedStreamFile::~CompressedStreamFile() { ReleaseCompressedSys(mp_Sys); }

uint32_t CompressedStreamFile::Read(void* buffer, uint32_t bytes) {
  if (!mp_Sys) return 0;
  // A null buffer moves the position on without reading, and the result is still 0.
  if (!buffer) {
    mu32_Position += bytes;
    return 0;
  }
  const uint64_t got = mp_Sys->Read(mu32_File, mu32_Position, buffer, bytes);
  mu32_Position += static_cast<uint32_t>(got);
  return static_cast<uint32_t>(got);
}

bool CompressedStreamFile::Skip(int32_t bytes) {
  // The unsigned sum wraps, so a negative count moves back: position 100 with -16 gives 84.
  mu32_Position += static_cast<uint32_t>(bytes);
  return true;
}

bool CompressedStreamFile::Seek(uint32_t position) {
  mu32_Position = position;
  return true;
}

}  // namespace big
