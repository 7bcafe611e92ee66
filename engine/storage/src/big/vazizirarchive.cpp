/*
 * Reads the file and directory tables of an archive and answers lookups on them. Both readers
 * parse the header and follow a chain of pages, whose headers give a record count and the offset
 * of the next page; the counts are checked against the file length before records are read.
 * ReadPlainFileTable fills a caller's key table from an open handle, while Open keeps the records
 * in the object for the Find and Get methods. m_FileLock guards the file handle and not the
 * tables, so lookups must not run while Open or the destructor replaces them.
 */
#include "storage/big/vazizirarchive.h"

#include <cstdint>
#include <cstring>

#include "kernel/platform/sysfile.h"
#include "tollix/string/textconvert.h"
#include "win32/sync.h"

namespace big {

namespace {

// Records fetched per read in Open: it bounds the scratch buffer and saves a read call for each
// record.
constexpr uint32_t kScratchEntries = 512;

// Counts the shifts until the value is gone: 1000 gives 9. Both 0 and 1 give 0.
uint32_t Log2Floor(uint32_t v) {
  uint32_t r = 0;
  while (v >>= 1) ++r;
  return r;
}

// True when [offset, offset + count x size) lies inside a file of the
// given length, without overflow.
bool ReadAtHandle(win32::HANDLE file, uint64_t offset, void* destination, uint32_t length) {
  // The high half is passed on as a signed number, so a larger offset would arrive as a negative
  // one.
  if (offset > uint64_t{INT64_MAX}) return false;
  // The offset travels in halves: 0x100000010 becomes 1 and 0x10. This moves the handle's file
  // position, which VazIzirArchive::ReadAt does not, so no other thread may seek on the handle
  // meanwhile.
  if (SYS_SeekFile(file, static_cast<int32_t>(offset >> 32), static_cast<uint32_t>(offset), 1) < 0) return false;
  return SYS_ReadFile(file, destination, length);
}

}  // namespace

// With size set, the table is reset to fit this file; without it, entries are added to what the
// table holds, and vazizirIndex tells which file they came from. A rejected header leaves an
// emptied table if size is set. A failure in the pages leaves the entries inserted so far, so the
// result must be checked before the table is used.
bool ReadPlainFileTable(uint32_t vazizirIndex, win32::HANDLE file, FileKeyTable* table, Key* rootKey, bool size,
                        PlainNameList* names) {
  auto reject = [&] {
    if (size) table->Reset(2, InvalidKey);
    return false;
  };
  if (file == win32::INVALID_HANDLE_VALUE || !file) return reject();
  // Mode 2 with a distance of zero yields the file length, which the range checks below need.
  const int64_t end = SYS_SeekFile(file, 0, 0, 2);
  if (end < 0) return reject();
  const uint64_t length = static_cast<uint64_t>(end);
  uint8_t headerBytes[PlainVazIzirHeader::kStoredSize];
  if (!ReadAtHandle(file, 0, headerBytes, sizeof(headerBytes))) return reject();
  PlainVazIzirHeader header;
  header.Parse(headerBytes);
  if (header.mu32_Magic != kVazIzirMagic) return reject();
  // Every counted entry must be in the file before the table is sized for it.
  if (!InsideFile(0, header.mu32_FileCount, PlainFileEntry::kStoredSize, length)) return reject();
  if (rootKey) *rootKey = header.mu32_RootKey;
  // For 1000 files Log2Floor gives 9, so Reset gets 13.
  if (size && !table->Reset(Log2Floor(header.mu32_FileCount) + 4, InvalidKey)) return false;
  // The name indexes stored below count from 0 for this call, so earlier names have to go.
  if (names) names->clear();

  uint32_t remaining = header.mu32_FileCount;
  uint64_t page = header.mu64_FirstFilePage;
  uint8_t entryBytes[PlainFileEntry::kStoredSize * 16];
  // The page count bounds the loop, so a chain of pages that leads back to itself ends too.
  for (uint32_t p = 0; p < header.mu32_FilePages && remaining > 0; ++p) {
    uint8_t pageBytes[PlainPageHeader::kStoredSize];
    if (!InsideFile(page, 1, PlainPageHeader::kStoredSize, length) || !ReadAtHandle(file, page, pageBytes, 12))
      return false;
    PlainPageHeader pageHeader;
    pageHeader.Parse(pageBytes);
    // The header's total limits the page counts: a total of 100 over two pages of 64 takes 64 and
    // then 36.
    const uint32_t n = pageHeader.mu32_Count < remaining ? pageHeader.mu32_Count : remaining;
    if (!InsideFile(page + PlainPageHeader::kStoredSize, n, PlainFileEntry::kStoredSize, length)) return false;
    for (uint32_t done = 0; done < n;) {
      // Reads as many entries as the stack buffer holds: 40 entries go as 16, 16 and 8.
      const uint32_t chunk = n - done < 16 ? n - done : 16;
      if (!ReadAtHandle(file, page + 12 + uint64_t{done} * PlainFileEntry::kStoredSize, entryBytes,
                        chunk * PlainFileEntry::kStoredSize))
        return false;
      for (uint32_t i = 0; i < chunk; ++i) {
        PlainFileEntry entry;
        entry.Parse(entryBytes + i * PlainFileEntry::kStoredSize);
        if (entry.IsFree() || entry.mu32_Key == InvalidKey) continue;
        uint32_t nameIndex = kNoNameIndex;
        // The stored name need not end in a null, so the search stops one short of the field size.
        const size_t nameLength = strnlen(entry.mac_Name, sizeof(entry.mac_Name) - 1);
        // The size test keeps a real index from equalling the kNoNameIndex marker. An entry that
        // gets no name index is still inserted.
        if (names && nameLength != 0 && names->size() < kNoNameIndex) {
          nameIndex = static_cast<uint32_t>(names->size());
          names->emplace_back(entry.mac_Name, nameLength);
        }
        if (!table->Insert(entry.mu32_Key,
                           FileKeyValue{entry.mu32_Size, entry.mu32_PositionLow,
                                        PackFileKeyValue(entry.mu32_PositionHigh, vazizirIndex, nameIndex)}))
          return false;
      }
      done += chunk;
    }
    remaining -= n;
    page = pageHeader.mu64_Next;
  }
  return true;
}

VazIzirArchive::VazIzirArchive() : m_File(win32::INVALID_HANDLE_VALUE) {}

VazIzirArchive::~VazIzirArchive() {
  CloseFile();
  FreePlainTables();
}

// One thread cannot take an SRW lock twice. Code between these two calls may use Seek and
// IsFileOpen, which do not lock, but not CloseFile, ReadAt or GetFileLength.
void VazIzirArchive::LockFile() { win32::AcquireSRWLockExclusive(&m_FileLock); }
void VazIzirArchive::UnlockFile() { win32::ReleaseSRWLockExclusive(&m_FileLock); }

// Cuts the path to kPathSize - 1 characters and turns null into an empty path; the terminator is
// written in both cases.
void VazIzirArchive::SetPath(const char* path) {
  size_t n = path ? std::strlen(path) : 0;
  if (n > kPathSize - 1) n = kPathSize - 1;
  if (n) std::memcpy(mac_Path, path, n);
  mac_Path[n] = 0;
}

bool VazIzirArchive::OpenFileRead() {
  LockFile();
  if (m_File != win32::INVALID_HANDLE_VALUE) win32::CloseHandle(m_File);
  m_File = SYS_OpenFileRead(mac_Path);
  // Taken before unlocking, while no other thread can change m_File.
  const bool open = IsFileOpen();
  UnlockFile();
  return open;
}

// Null counts as closed as well as INVALID_HANDLE_VALUE, so either outcome of a failed open is
// caught.
bool VazIzirArchive::IsFileOpen() const { return m_File != win32::INVALID_HANDLE_VALUE && m_File != nullptr; }

bool VazIzirArchive::CloseFile() {
  LockFile();
  if (IsFileOpen()) win32::CloseHandle(m_File);
  m_File = win32::INVALID_HANDLE_VALUE;
  UnlockFile();
  return true;
}

// Takes no lock itself. The file position is shared by the users of the handle, so a caller that
// moves it holds the exclusive lock, as GetFileLength does.
int64_t VazIzirArchive::Seek(int64_t position, uint32_t mode) {
  if (!IsFileOpen()) return -1;
  const uint64_t p = static_cast<uint64_t>(position);
  return SYS_SeekFile(m_File, static_cast<int32_t>(p >> 32), static_cast<uint32_t>(p), mode);
}

bool VazIzirArchive::ReadAt(uint64_t offset, void* destination, uint64_t length) {
  // Written as a subtraction because offset + length could wrap around and pass the test.
  if (offset > uint64_t{INT64_MAX} || length > uint64_t{INT64_MAX} - offset) return false;
  // Shared: positioned reads of several threads go on side by side, never
  // while the file is closed or opened again.
  win32::AcquireSRWLockShared(&m_FileLock);
  bool ok = IsFileOpen();
  uint8_t* out = static_cast<uint8_t*>(destination);
  // Positioned reads: one call each, and the file position stays as it was.
  while (ok && length > 0) {
    // A length of 0x50000000 goes as 0x40000000 and 0x10000000. A length of 0 reads nothing and
    // succeeds if the file is open.
    const uint32_t piece = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
    ok = SYS_ReadFileAt(m_File, offset, out, piece);
    offset += piece;
    out += piece;
    length -= piece;
  }
  win32::ReleaseSRWLockShared(&m_FileLock);
  return ok;
}

// Seeks to the end and then back to the position noted first. An empty file and a closed one both
// give 0.
uint64_t VazIzirArchive::GetFileLength() {
  LockFile();
  const int64_t current = Seek(0, 0);
  const int64_t end = Seek(0, 2);
  if (current >= 0) Seek(current, 1);
  UnlockFile();
  return end > 0 ? static_cast<uint64_t>(end) : 0;
}

// With the counts at zero, the getters that take an index return their defaults until Open fills
// the tables again. Pointers to entry or directory names handed out earlier dangle from here on.
void VazIzirArchive::FreePlainTables() {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  allocator->Free(mp_Entries);
  allocator->Free(mp_Dirs);
  mp_Entries = nullptr;
  mp_Dirs = nullptr;
  mu32_EntryCount = mu32_DirCount = mu32_FileCount = 0;
  m_EntryMap.Free();
  m_PositionMap.Free();
}

// Drops the archive held before. On failure the file is closed and the tables are freed, so no
// partly read table remains; on success the file stays open for ReadAt.
bool VazIzirArchive::Open(const char* path) {
  FreePlainTables();
  SetPath(path);
  if (!OpenFileRead()) return false;
  auto fail = [this] {
    CloseFile();
    FreePlainTables();
    return false;
  };
  const uint64_t length = GetFileLength();
  uint8_t* headerBytes = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(PlainVazIzirHeader::kStoredSize));
  if (!headerBytes) return fail();
  const bool headerRead = ReadAt(0, headerBytes, PlainVazIzirHeader::kStoredSize);
  if (headerRead) m_PlainHeader.Parse(headerBytes);
  mem::GetAllocator()->Free(headerBytes);
  if (!headerRead || m_PlainHeader.mu32_Magic != kVazIzirMagic) return fail();
  const PlainVazIzirHeader& h = m_PlainHeader;
  // Every table lies in the file: a capacity that the file cannot hold is
  // damage, not a reason to allocate.
  if (h.mu32_FileCount > h.mu32_FileCapacity || !InsideFile(0, h.mu32_FileCapacity, PlainFileEntry::kStoredSize, length) ||
      !InsideFile(0, h.mu32_DirCapacity, DirectoryRecord::kStoredSize, length))
    return fail();
  if (!m_EntryMap.Reset(12, InvalidKey) || !m_PositionMap.Reset(12, InvalidKey)) return fail();
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  // A capacity of zero leaves mp_Entries null. The file count is then zero as well, so the page
  // loop does not run.
  if (h.mu32_FileCapacity) {
    // Raw memory sized by capacity; Parse fills it, and mu32_EntryCount tells how many leading
    // entries are valid.
    mp_Entries = static_cast<PlainFileEntry*>(allocator->Alloc(sizeof(PlainFileEntry) * size_t{h.mu32_FileCapacity}));
    if (!mp_Entries) return fail();
  }
  if (h.mu32_DirCapacity) {
    mp_Dirs = static_cast<DirectoryRecord*>(allocator->Alloc(sizeof(DirectoryRecord) * size_t{h.mu32_DirCapacity}));
    if (!mp_Dirs) return fail();
  }
  uint8_t* scratch = static_cast<uint8_t*>(allocator->Alloc(size_t{kScratchEntries} * PlainFileEntry::kStoredSize));
  if (!scratch) return fail();
  bool ok = true;
  uint64_t page = h.mu64_FirstFilePage;
  for (uint32_t p = 0; ok && p < h.mu32_FilePages && mu32_EntryCount < h.mu32_FileCount; ++p) {
    uint8_t pageBytes[PlainPageHeader::kStoredSize];
    ok = ReadAt(page, pageBytes, sizeof(pageBytes));
    if (!ok) break;
    PlainPageHeader pageHeader;
    pageHeader.Parse(pageBytes);
    const uint32_t remaining = h.mu32_FileCount - mu32_EntryCount;
    // Taking no more than what is left keeps mu32_EntryCount within the file count, and so within
    // the array, whatever the pages claim.
    const uint32_t n = pageHeader.mu32_Count < remaining ? pageHeader.mu32_Count : remaining;
    ok = InsideFile(page + PlainPageHeader::kStoredSize, n, PlainFileEntry::kStoredSize, length);
    const uint32_t first = mu32_EntryCount;
    for (uint32_t done = 0; ok && done < n;) {
      const uint32_t chunk = n - done < kScratchEntries ? n - done : kScratchEntries;
      ok = ReadAt(page + PlainPageHeader::kStoredSize + uint64_t{done} * PlainFileEntry::kStoredSize, scratch,
                  uint64_t{chunk} * PlainFileEntry::kStoredSize);
      for (uint32_t i = 0; ok && i < chunk; ++i) mp_Entries[mu32_EntryCount++].Parse(scratch + i * PlainFileEntry::kStoredSize);
      done += chunk;
    }
    for (uint32_t i = first; ok && i < mu32_EntryCount; ++i) {
      const PlainFileEntry& e = mp_Entries[i];
      // Free entries keep their slots, so an index still matches the order in the file, but their
      // position is not checked.
      if (e.IsFree()) continue;
      // Every entry's bytes lie in the archive, so that no read of it seeks
      // outside.
      ok = InsideFile(e.Position(), e.mu32_Size, 1, length);
      // An entry without a key stays reachable by index and goes into neither map.
      if (!ok || e.mu32_Key == InvalidKey) continue;
      ok = m_EntryMap.Insert(e.mu32_Key, i) && m_PositionMap.Insert(e.mu32_Key, e.Position());
    }
    page = pageHeader.mu64_Next;
  }
  // The loop has no early return, so failures pass here too; fail() does not know this buffer.
  allocator->Free(scratch);
  mu32_FileCount = mu32_EntryCount;
  page = h.mu64_FirstDirPage;
  // The page count and the capacity bound these loops. With a capacity of zero mp_Dirs stays null
  // and no record is read.
  for (uint32_t p = 0; ok && p < h.mu32_DirPages; ++p) {
    uint8_t pageBytes[PlainPageHeader::kStoredSize];
    ok = ReadAt(page, pageBytes, sizeof(pageBytes));
    if (!ok) break;
    PlainPageHeader pageHeader;
    pageHeader.Parse(pageBytes);
    ok = InsideFile(page + PlainPageHeader::kStoredSize, pageHeader.mu32_Count, DirectoryRecord::kStoredSize, length);
    // Records beyond the capacity are dropped.
    for (uint32_t i = 0; ok && i < pageHeader.mu32_Count && mu32_DirCount < h.mu32_DirCapacity; ++i) {
      uint8_t record[DirectoryRecord::kStoredSize];
      ok = ReadAt(page + PlainPageHeader::kStoredSize + uint64_t{i} * DirectoryRecord::kStoredSize, record,
                  sizeof(record));
      if (ok) mp_Dirs[mu32_DirCount++].Parse(record);
    }
    page = pageHeader.mu64_Next;
  }
  return ok ? true : fail();
}

uint32_t VazIzirArchive::FindEntry(Key key) const {
  const uint32_t* index = m_EntryMap.Find(key);
  return index ? *index : kInvalidIndex;
}

// Gives the position straight from the key, without a visit to the entry array; kEmptyPosition
// means the key is absent.
uint64_t VazIzirArchive::FindPosition(Key key) const {
  const uint64_t* position = m_PositionMap.Find(key);
  return position ? *position : kEmptyPosition;
}

uint64_t VazIzirArchive::GetEntryPosition(uint32_t index) const {
  return index < mu32_EntryCount ? mp_Entries[index].Position() : kEmptyPosition;
}
uint32_t VazIzirArchive::GetEntrySize(uint32_t index) const {
  return index < mu32_EntryCount ? mp_Entries[index].mu32_Size : 0;
}
uint32_t VazIzirArchive::GetEntryWord84(uint32_t index) const {
  return index < mu32_EntryCount ? mp_Entries[index].mu32_Word84 : 0;
}
// An index past the end counts as free, so a caller that skips free entries skips it too.
bool VazIzirArchive::IsFreeEntry(uint32_t index) const {
  return index >= mu32_EntryCount || mp_Entries[index].IsFree();
}
Key VazIzirArchive::GetEntryKey(uint32_t index) const {
  return index < mu32_EntryCount ? mp_Entries[index].mu32_Key : InvalidKey;
}

uint32_t VazIzirArchive::GetEntryDir(uint32_t index) const {
  // kInvalidDirId serves as both mask and marker: the bits outside it are dropped, and a result
  // with all its bits set means no directory.
  return index < mu32_EntryCount ? mp_Entries[index].mu32_DirIndex & kInvalidDirId : kInvalidDirId;
}

// Gives a placeholder text instead of null, so the result can be printed unchecked. A real name
// points into the table and lasts until the tables are freed.
const char* VazIzirArchive::GetEntryName(uint32_t index) const {
  if (index == kInvalidIndex) return "???";
  if (!mp_Entries || index >= mu32_EntryCount) return "No FAT";
  return mp_Entries[index].mac_Name;
}

bool VazIzirArchive::HasExtension(uint32_t index, const char* extension) const {
  if (index == kInvalidIndex || !extension || !mp_Entries || index >= mu32_EntryCount) return false;
  const char* name = mp_Entries[index].mac_Name;
  // An unnamed entry matches nothing, while a name without a dot matches an empty extension below.
  if (!*name) return false;
  const char* dot = std::strrchr(name, '.');
  if (*extension == '.') ++extension;
  return Tollix::Str::CompareNoCase(dot ? dot + 1 : "", extension) == 0;
}

// Common check of the directory getters. It masks the id as GetEntryDir does, so that method's
// result can be passed in directly, and gives null for the marker, a missing table or an index
// past the end.
const DirectoryRecord* VazIzirArchive::Dir(uint32_t dir) const {
  const uint32_t index = dir & kInvalidDirId;
  if (index == kInvalidDirId || !mp_Dirs || index >= mu32_DirCount) return nullptr;
  return &mp_Dirs[index];
}

const char* VazIzirArchive::GetDirName(uint32_t dir) const {
  // Dir returns null for the marker too; testing it first tells "no directory" apart from an index
  // that is not in the table.
  if ((dir & kInvalidDirId) == kInvalidDirId) return "???";
  const DirectoryRecord* r = Dir(dir);
  return r ? r->mac_Name : "No FAT";
}
// kInvalidIndex is the answer when Dir finds no record. Other values come from the file unchecked,
// so pass them to another getter, which checks the range, rather than index with them.
uint32_t VazIzirArchive::GetFirstSubDir(uint32_t dir) const {
  const DirectoryRecord* r = Dir(dir);
  return r ? r->mu32_FirstSubDir : kInvalidIndex;
}
uint32_t VazIzirArchive::GetNextDir(uint32_t dir) const {
  const DirectoryRecord* r = Dir(dir);
  return r ? r->mu32_NextDir : kInvalidIndex;
}
uint32_t VazIzirArchive::GetDirIndex(uint32_t dir) const {
  const DirectoryRecord* r = Dir(dir);
  return r ? r->mu32_Index : kInvalidIndex;
}
uint32_t VazIzirArchive::GetDirFileIndex(uint32_t dir) const {
  const DirectoryRecord* r = Dir(dir);
  return r ? r->mu32_FileIndex : kInvalidIndex;
}

}  // namespace big
