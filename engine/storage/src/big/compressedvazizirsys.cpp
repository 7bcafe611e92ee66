/*
 * Wraps one compressed archive behind file and directory queries that take numeric handles. The
 * constructor either leaves an opened archive in mp_Archive or leaves no archive at all, and the
 * queries test that pointer and fall back to an invalid handle, zero, false or placeholder text.
 * File enumeration steps through the archive's entry table and passes over empty entries, while
 * directories are followed through first-child and next-sibling links.
 */
#include "storage/big/compressedvazizirsys.h"

#include <cstring>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "tollix/string/textconvert.h"

namespace big {

// The destination must hold kNameBufferSize bytes. Longer names are cut to leave room for the
// terminator, and a null name gives an empty string.
void CopyName(const char* name, char* destination) {
  size_t n = name ? std::strlen(name) : 0;
  if (n > kNameBufferSize - 1) n = kNameBufferSize - 1;
  if (n) std::memcpy(destination, name, n);
  destination[n] = 0;
}

// Keeps the dot and looks for the last one: "a.tar.gz" gives ".gz", and a name without a dot gives
// an empty string.
void CopyExtension(const char* name, char* destination) {
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  CopyName(dot ? dot : "", destination);
}

CompressedVazIzirSys::CompressedVazIzirSys(const char* path, int32_t cacheIndex, uint32_t priority,
                                           uint32_t cacheSizeMb, uint32_t readAhead, uint32_t blockSize, bool withNames) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  const size_t length = path ? std::strlen(path) : 0;
  mp_Path = static_cast<char*>(allocator->Alloc(length + 1));
  if (mp_Path) {
    if (length) std::memcpy(mp_Path, path, length);
    mp_Path[length] = 0;
  }
  void* block = allocator->Alloc(sizeof(CompressedVazIzirArchive));
  if (!block) return;
  // Built in place in allocator memory, so teardown has to call the destructor by hand and then
  // Free, here and in the destructor below.
  mp_Archive = new (block) CompressedVazIzirArchive(cacheIndex, cacheSizeMb, blockSize, priority, readAhead);
  // The version is only looked at once Open has succeeded. Archives below version 4 are dropped
  // just like ones that fail to open.
  if (mp_Archive->Open(path ? path : "", withNames) == 0 || mp_Archive->GetVersion() < 4) {
    mp_Archive->Close();
    mp_Archive->~CompressedVazIzirArchive();
    allocator->Free(block);
    mp_Archive = nullptr;
  }
}

CompressedVazIzirSys::~CompressedVazIzirSys() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (mp_Archive) {
    mp_Archive->Close();
    mp_Archive->~CompressedVazIzirArchive();
    allocator->Free(mp_Archive);
  }
  allocator->Free(mp_Path);
}

Key* CompressedVazIzirSys::GetKey(Key* out, uint32_t file) {
  *out = mp_Archive ? mp_Archive->GetKey(file) : InvalidKey;
  return out;
}

uint32_t CompressedVazIzirSys::FindFile(Key key) {
  return mp_Archive ? mp_Archive->FindFile(key) : kInvalidFileHandle;
}

// Clamps the request to the entry and returns the bytes delivered. With size 100, offset 90 and
// length 20, start is 90, only 10 bytes remain, so end is 100 and 10 is returned. If the archive
// read fails, the result is 0.
uint64_t CompressedVazIzirSys::Read(uint32_t file, uint64_t offset, void* destination, uint64_t length) {
  if (!mp_Archive || mp_Archive->IsEmptyEntry(file)) return 0;
  const uint64_t size = mp_Archive->GetFileSize(file);
  const uint64_t start = offset < size ? offset : size;
  // Compares against the remaining bytes instead of testing start + length, which could overflow
  // for a huge length.
  const uint64_t end = length < size - start ? start + length : size;
  if (start >= end) return 0;
  // The entry's own position: with two entries of one key, each handle
  // reads its own bytes (the key would find the later entry for both).
  const uint64_t position = mp_Archive->GetEntryStreamPosition(file);
  if (position == kEmptyPosition) return 0;
  return mp_Archive->Read(position + start, destination, end - start, CompressedVazIzirArchive::kReadStream) ? end - start
                                                                                                             : 0;
}

bool CompressedVazIzirSys::GetFileName(uint32_t file, char* destination) {
  if (!mp_Archive) return false;
  CopyName(mp_Archive->GetFileName(file), destination);
  return true;
}

bool CompressedVazIzirSys::HasExtension(uint32_t file, const char* extension) {
  // The name records of the compressed container, not the plain table of
  // the base archive (which a compressed container never fills).
  if (!mp_Archive || !extension || mp_Archive->IsEmptyEntry(file)) return false;
  const char* name = mp_Archive->GetFileName(file);
  const char* dot = std::strrchr(name, '.');
  // Accepts the extension with or without its leading dot. A file name without a dot matches only
  // an empty extension.
  if (*extension == '.') ++extension;
  return Tollix::Str::CompareNoCase(dot ? dot + 1 : "", extension) == 0;
}

bool CompressedVazIzirSys::GetExtension(uint32_t file, char* destination) {
  char name[kNameBufferSize];
  if (!GetFileName(file, name)) return false;
  CopyExtension(name, destination);
  return true;
}

// Reports success even without an archive, with a placeholder text in the destination.
bool CompressedVazIzirSys::GetDirName(uint32_t dir, char* destination) {
  if (!mp_Archive) {
    CopyName((dir & kInvalidDirectory) == kInvalidDirectory ? "???" : "No FAT", destination);
    return true;
  }
  CopyName(mp_Archive->GetDirName(dir), destination);
  return true;
}

uint32_t CompressedVazIzirSys::CountSubDirs(uint32_t dir) {
  if (!mp_Archive) return 0;
  uint32_t count = 0;
  // Only the bits covered by kInvalidDirectory decide whether the chain has ended. The limit on
  // count stops the walk if damaged sibling links form a loop.
  for (uint32_t sub = mp_Archive->GetFirstSubDir(dir); (sub & kInvalidDirectory) != kInvalidDirectory && count < 0x00FFFFFF;
       sub = mp_Archive->GetNextDir(sub))
    ++count;
  return count;
}

uint32_t CompressedVazIzirSys::GetParentDir(uint32_t dir) {
  return mp_Archive ? mp_Archive->GetDirIndex(dir) & kInvalidDirectory : kInvalidDirectory;
}
uint32_t CompressedVazIzirSys::GetFirstSubDir(uint32_t dir) {
  return mp_Archive ? mp_Archive->GetFirstSubDir(dir) & kInvalidDirectory : kInvalidDirectory;
}
uint32_t CompressedVazIzirSys::GetNextSubDir(uint32_t dir) {
  return mp_Archive ? mp_Archive->GetNextDir(dir) & kInvalidDirectory : kInvalidDirectory;
}
// Only directory 0 lists files, and its list is the whole entry table. If entry 0 is empty, the
// search continues from entry 1.
uint32_t CompressedVazIzirSys::GetFirstFile(uint32_t dir) {
  if (!mp_Archive || (dir & kInvalidDirectory) != 0) return kInvalidFileHandle;
  return mp_Archive->IsEmptyEntry(0) ? GetNextFile(0) : 0;
}

// Returns the next entry in use: with entries 1 and 2 empty and 3 filled, handle 0 leads to 3.
// Running off the table gives kInvalidFileHandle, which ends a caller's loop.
uint32_t CompressedVazIzirSys::GetNextFile(uint32_t file) {
  if (!mp_Archive || file == kInvalidFileHandle) return kInvalidFileHandle;
  const uint32_t count = mp_Archive->GetHeader().mau32_EntryCount[kTableFiles];
  for (uint32_t next = file + 1; next < count; ++next)
    if (!mp_Archive->IsEmptyEntry(next)) return next;
  return kInvalidFileHandle;
}

// Looks at direct children only and ignores case; the step count bounds looping sibling links.
uint32_t CompressedVazIzirSys::FindSubDir(uint32_t dir, const char* name) {
  if (!mp_Archive || !name) return kInvalidDirectory;
  uint32_t steps = 0;
  for (uint32_t sub = GetFirstSubDir(dir); sub != kInvalidDirectory && steps++ < 0x00FFFFFF; sub = GetNextSubDir(sub))
    if (Tollix::Str::CompareNoCase(mp_Archive->GetDirName(sub), name) == 0) return sub;
  return kInvalidDirectory;
}

Key* CompressedVazIzirSys::GetRootKey(Key* out) {
  *out = mp_Archive ? mp_Archive->GetRootKey() : InvalidKey;
  return out;
}

}  // namespace big
