#pragma once
// VazIzirArchive: the open form of a plain ".lin.bf" VazIzir and the base of
// the compressed archive. It owns the operating-system file, its path and
// a mutex that serialises the raw reads; a plain archive also reads its
// header, its whole file table with names and its directory table, and
// answers the directory and name queries.
//
// ReadPlainFileTable is the other reader of the plain format: the one the
// VazIzir file systems use to fill their key tables.
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/big/key.h"
#include "storage/big/hashmapu32.h"
#include "storage/big/vazizirformat.h"
#include "win32/sync.h"
#include "win32/types.h"

namespace big {

// A key-table slot value of the VazIzir file systems: size, position low
// and packed {bits 0-3 position high, bits 4-13 VazIzir index, bits 14-31
// name index (all ones: none)}.
struct FileKeyValue {
  uint32_t mu32_Size;
  uint32_t mu32_PositionLow;
  uint32_t mu32_Packed;
};
using FileKeyTable = HashMapU32<FileKeyValue>;

inline constexpr uint32_t kNoNameIndex = 0x3FFFF;
inline uint32_t PackFileKeyValue(uint32_t positionHigh, uint32_t vazizirIndex, uint32_t nameIndex = kNoNameIndex) {
  return (positionHigh & 0xF) | (vazizirIndex & 0x3FF) << 4 | (nameIndex & kNoNameIndex) << 14;
}
inline uint32_t FileKeyNameIndex(const FileKeyValue& value) { return value.mu32_Packed >> 14; }
inline uint32_t FileKeyVazIzirIndex(const FileKeyValue& value) { return (value.mu32_Packed >> 4) & 0x3FF; }

// The names of one VazIzir's files, indexed by the name field of its key
// table's values.
using PlainNameList = std::vector<std::string>;

// Reads the file table of a plain VazIzir into a key table. With size set,
// the table is first reset to 2^(floor(log2(file count)) + 4) slots (2^2
// when the VazIzir is rejected). With a name list, each entry's name (at
// most 63 characters) is appended to it and its place stored in the
// entry's value; beyond 2^18 - 1 names, or for an empty name, the value
// says "no name". False for an invalid handle, a wrong magic, a short read
// or a table that does not lie inside the file.
bool ReadPlainFileTable(uint32_t vazizirIndex, win32::HANDLE file, FileKeyTable* table, Key* rootKey, bool size,
                        PlainNameList* names = nullptr);

class VazIzirArchive {
 public:
  static constexpr uint32_t kPathSize = 1024;

  VazIzirArchive();
  virtual ~VazIzirArchive();
  VazIzirArchive(const VazIzirArchive&) = delete;
  VazIzirArchive& operator=(const VazIzirArchive&) = delete;

  // Opens a plain VazIzir and reads its tables; false when it cannot be
  // opened, its magic is wrong or its tables are damaged (the file is then
  // closed and nothing is kept).
  bool Open(const char* path);

  // Raw access to the file. Seek modes: 1 from the start, 2 from the end,
  // others from the current position.
  void SetPath(const char* path);
  const char* GetPath() const { return mac_Path; }
  bool OpenFileRead();
  bool CloseFile();
  bool IsFileOpen() const;
  int64_t Seek(int64_t position, uint32_t mode);
  // Reads length bytes at offset without moving the file position; true
  // only when all of them were read.
  bool ReadAt(uint64_t offset, void* destination, uint64_t length);
  // The size of the open file; 0 when it cannot be had.
  uint64_t GetFileLength();

  // Queries of a plain archive.
  uint32_t GetFileCount() const { return mu32_FileCount; }
  uint32_t GetVersion() const { return m_PlainHeader.mu32_Version; }
  Key GetPlainRootKey() const { return m_PlainHeader.mu32_RootKey; }
  uint32_t FindEntry(Key key) const;             // kInvalidIndex when absent
  uint64_t FindPosition(Key key) const;          // kEmptyPosition when absent
  uint64_t GetEntryPosition(uint32_t index) const;
  uint32_t GetEntrySize(uint32_t index) const;
  uint32_t GetEntryWord84(uint32_t index) const;
  bool IsFreeEntry(uint32_t index) const;
  Key GetEntryKey(uint32_t index) const;
  // The entry's directory index (low 24 bits), kInvalidDirId when absent.
  uint32_t GetEntryDir(uint32_t index) const;
  const char* GetEntryName(uint32_t index) const;  // "???" for -1, "No FAT" without a table
  bool HasExtension(uint32_t index, const char* extension) const;

  // Directory queries; the compressed archive has no directory table and
  // answers "none" and "No FAT".
  const char* GetDirName(uint32_t dir) const;
  uint32_t GetFirstSubDir(uint32_t dir) const;
  uint32_t GetNextDir(uint32_t dir) const;
  uint32_t GetDirIndex(uint32_t dir) const;
  uint32_t GetDirFileIndex(uint32_t dir) const;

 protected:
  void FreePlainTables();
  void LockFile();
  void UnlockFile();

  win32::HANDLE m_File;
  // Taken shared by positioned reads, whole by opening, closing and seeking.
  win32::SRWLOCK m_FileLock{};
  char mac_Path[kPathSize] = {};

 private:
  const DirectoryRecord* Dir(uint32_t dir) const;

  PlainVazIzirHeader m_PlainHeader{};
  uint32_t mu32_FileCount = 0;
  PlainFileEntry* mp_Entries = nullptr;
  uint32_t mu32_EntryCount = 0;
  DirectoryRecord* mp_Dirs = nullptr;
  uint32_t mu32_DirCount = 0;
  HashMapU32<uint32_t> m_EntryMap;
  HashMapU32<uint64_t> m_PositionMap;
};

}  // namespace big
