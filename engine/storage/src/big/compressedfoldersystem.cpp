/*
 * Serves files that are named by key out of compressed archives. Each lookup has FindKey turn the
 * key into an archive and a file handle, uses that pair for one operation, then passes the archive
 * to ReleaseCompressedSys. A new exit path after a successful FindKey needs that release too.
 */
#include "storage/big/compressedfoldersystem.h"

#include <cstdio>

#include "storage/big/filesys.h"
#include "storage/big/vazizirfiles.h"

namespace big {

bool CompressedFolderSystem::OpenFile(Key key, ResourceStream** out, uint32_t mode) {
  *out = nullptr;
  CompressedVazIzirSys* sys = nullptr;
  uint32_t file = kInvalidFileHandle;
  if (key == InvalidKey || !FindKey(key, &sys, &file)) return false;
  ResourceStream* stream = OpenCompressedFile(sys, file, key, mode, IsRunTimeData());
  // Comes after the open, which still needs the archive, and runs whether or not a stream was
  // produced.
  ReleaseCompressedSys(sys);
  return AcceptOpened(stream, out);
}

bool CompressedFolderSystem::CloseFile(ResourceStream* stream) { return CloseOpened(stream); }

uint32_t CompressedFolderSystem::GetFileSize(const Key* key) {
  CompressedVazIzirSys* sys = nullptr;
  uint32_t file = kInvalidFileHandle;
  // Failure returns 0, which a caller cannot tell from an empty file.
  if (!key || *key == InvalidKey || !FindKey(*key, &sys, &file)) return 0;
  const uint32_t size = CompressedFileSize(sys, file);
  ReleaseCompressedSys(sys);
  return size;
}

Tollix::String& CompressedFolderSystem::GetFileName(const Key* key, Tollix::String& name) {
  const Key k = key ? *key : InvalidKey;
  char buffer[kNameBufferSize];
  CompressedVazIzirSys* sys = nullptr;
  uint32_t file = kInvalidFileHandle;
  const bool found = k != InvalidKey && FindKey(k, &sys, &file);
  // A valid key that is not found gives text such as "FileNotFound 0x00001A2B"; InvalidKey takes
  // the other branch with a null archive.
  if (k != InvalidKey && !found) {
    std::snprintf(buffer, sizeof(buffer), "FileNotFound 0x%08X", k);
  } else {
    CopyCompressedName(found ? sys : nullptr, file, k, buffer, sizeof(buffer));
  }
  ReleaseCompressedSys(sys);
  name.Assign(buffer);
  return name;
}

void CompressedFolderSystem::CopyFileName(const Key* key, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return;
  const Key k = key ? *key : InvalidKey;
  CompressedVazIzirSys* sys = nullptr;
  uint32_t file = kInvalidFileHandle;
  const bool found = k != InvalidKey && FindKey(k, &sys, &file);
  // Unlike GetFileName, a key that is not found gets no "FileNotFound" text here.
  CopyCompressedName(found ? sys : nullptr, file, k, buffer, size);
  ReleaseCompressedSys(sys);
}

}  // namespace big
