#include "storage/big/vazizirfiles.h"

namespace big {

void ReleaseCompressedSys(CompressedVazIzirSys* sys) {
  if (sys && sys->DropRef()) delete sys;
}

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
  if (!buffer) {
    mu32_Position += bytes;
    return 0;
  }
  const uint64_t got = mp_Sys->Read(mu32_File, mu32_Position, buffer, bytes);
  mu32_Position += static_cast<uint32_t>(got);
  return static_cast<uint32_t>(got);
}

bool CompressedStreamFile::Skip(int32_t bytes) {
  mu32_Position += static_cast<uint32_t>(bytes);
  return true;
}

bool CompressedStreamFile::Seek(uint32_t position) {
  mu32_Position = position;
  return true;
}

}  // namespace big
