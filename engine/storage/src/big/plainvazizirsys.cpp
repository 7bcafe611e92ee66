/*
 * Presents one archive as a file system of numbered files and directories. The constructor opens
 * the archive and keeps it only if its version is above 3; without it the lookups here report an
 * invalid handle, key or directory, and reads return 0. Files of a directory are found by scanning
 * the entry indices, subdirectories by following a first-child and next-sibling chain.
 */
#include "storage/big/plainvazizirsys.h"

#include "tollix/string/textconvert.h"

namespace big {

PlainVazIzirSys::PlainVazIzirSys(const char* path) : m_Path(path ? path : "") {
  mp_Archive = new VazIzirArchive();
  // The version is asked only after a successful open. Dropping the archive here leaves a null
  // pointer, which the methods below test for.
  if (!mp_Archive->Open(m_Path.c_str()) || mp_Archive->GetVersion() <= 3) {
    delete mp_Archive;
    mp_Archive = nullptr;
  }
}

PlainVazIzirSys::~PlainVazIzirSys() { delete mp_Archive; }

Key* PlainVazIzirSys::GetKey(Key* out, uint32_t file) {
  *out = mp_Archive ? mp_Archive->GetEntryKey(file) : InvalidKey;
  return out;
}

uint32_t PlainVazIzirSys::FindFile(Key key) { return mp_Archive ? mp_Archive->FindEntry(key) : kInvalidFileHandle; }

uint64_t PlainVazIzirSys::Read(uint32_t file, uint64_t offset, void* destination, uint64_t length) {
  if (!mp_Archive || !destination) return 0;
  const uint64_t size = GetFileSize(file);
  const uint64_t start = offset < size ? offset : size;
  // The range is cut to the file without adding first, so a huge length cannot overflow. Size 100,
  // offset 90 and length 20 give 90 to 100; an offset past the end gives an empty range.
  const uint64_t end = length < size - start ? start + length : size;
  if (start >= end) return 0;
  const uint64_t position = mp_Archive->FindPosition(mp_Archive->GetEntryKey(file));
  // Tested before start is added, since the sum would no longer equal the marker.
  if (position == kEmptyPosition) return 0;
  return mp_Archive->ReadAt(position + start, destination, end - start) ? end - start : 0;
}

bool PlainVazIzirSys::GetFileName(uint32_t file, char* destination) {
  if (!mp_Archive) return false;
  CopyName(mp_Archive->GetEntryName(file), destination);
  return true;
}

bool PlainVazIzirSys::GetExtension(uint32_t file, char* destination) {
  char name[kNameBufferSize];
  // GetFileName succeeds for an entry with an empty name as well, so the name itself is tested
  // too.
  if (!GetFileName(file, name) || !*name) return false;
  CopyExtension(name, destination);
  return true;
}

// Scans upward from the given index. If entry 5 is in directory 2, 6 in directory 3, 7 is free and
// 8 is in directory 2, the file after 5 is 8.
uint32_t PlainVazIzirSys::GetNextFile(uint32_t file) {
  if (!mp_Archive || file == kInvalidFileHandle) return kInvalidFileHandle;
  const uint32_t dir = mp_Archive->GetEntryDir(file);
  for (uint32_t next = file + 1; next < mp_Archive->GetFileCount(); ++next)
    if (!mp_Archive->IsFreeEntry(next) && mp_Archive->GetEntryDir(next) == dir) return next;
  return kInvalidFileHandle;
}

uint32_t PlainVazIzirSys::GetFirstFile(uint32_t dir) {
  if (!mp_Archive) return kInvalidFileHandle;
  const uint32_t first = mp_Archive->GetDirFileIndex(dir);
  if (first == kInvalidIndex || first >= mp_Archive->GetFileCount()) return kInvalidFileHandle;
  // The directory's first index may name a free entry; the search then goes on from there.
  return mp_Archive->IsFreeEntry(first) ? GetNextFile(first) : first;
}

bool PlainVazIzirSys::GetDirName(uint32_t dir, char* destination) {
  if (!mp_Archive) return false;
  CopyName(mp_Archive->GetDirName(dir), destination);
  return true;
}

uint32_t PlainVazIzirSys::GetParentDir(uint32_t dir) {
  // The mask turns an all-ones index into kInvalidDirectory, as in the two methods below.
  return mp_Archive ? mp_Archive->GetDirIndex(dir) & kInvalidDirectory : kInvalidDirectory;
}
uint32_t PlainVazIzirSys::GetFirstSubDir(uint32_t dir) {
  return mp_Archive ? mp_Archive->GetFirstSubDir(dir) & kInvalidDirectory : kInvalidDirectory;
}
uint32_t PlainVazIzirSys::GetNextSubDir(uint32_t dir) {
  return mp_Archive ? mp_Archive->GetNextDir(dir) & kInvalidDirectory : kInvalidDirectory;
}

// Counts direct children only, not what lies beneath them.
uint32_t PlainVazIzirSys::CountSubDirs(uint32_t dir) {
  uint32_t count = 0;
  // A damaged sibling chain cannot loop for ever.
  for (uint32_t sub = GetFirstSubDir(dir); IsValidDir(sub) && count < 0x00FFFFFF; sub = GetNextSubDir(sub)) ++count;
  return count;
}

// Compares without regard to case and returns the first match in chain order. The step limit is
// the same as in CountSubDirs.
uint32_t PlainVazIzirSys::FindSubDir(uint32_t dir, const char* name) {
  if (!mp_Archive || !name) return kInvalidDirectory;
  uint32_t steps = 0;
  for (uint32_t sub = GetFirstSubDir(dir); IsValidDir(sub) && steps++ < 0x00FFFFFF; sub = GetNextSubDir(sub))
    if (Tollix::Str::CompareNoCase(mp_Archive->GetDirName(sub), name) == 0) return sub;
  return kInvalidDirectory;
}

}  // namespace big
