#pragma once
// OpenFileRegistry: the open files of the VazIzir file systems that work on
// mounted roots. An open by key gives an open id (1, 2, 3 ... never
// reused) with its own position and access mode; opens of one key share by
// their flags; reads, seeks and queries go to the current FileSys. Every
// operation holds the owner's mutex for its whole run.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "storage/big/filesys.h"
#include "win32/types.h"

namespace big {

// Open flags: bit 0 read, bits 1 and 2 write, 0x10000 a further mode bit.
// Share flags: bit 0 others may read, bit 1 others may write.
inline constexpr uint32_t kOpenRead = 1;
inline constexpr uint32_t kOpenWrite = 2;
inline constexpr uint32_t kShareRead = 1;
inline constexpr uint32_t kShareWrite = 2;

class OpenFileRegistry {
 public:
  // The lock is the owner's mutex handle; the registry takes it, waiting
  // without time-out, around every operation.
  explicit OpenFileRegistry(win32::HANDLE* lock) : mp_Lock(lock) {}

  void SetFileSys(FileSys* fs);
  FileSys* GetFileSys() const { return mp_FileSys; }
  bool Open(Key key, uint32_t* openId, uint32_t openFlags, uint32_t shareFlags);
  void Close(uint32_t openId);
  uint64_t Read(uint32_t openId, void* destination, uint64_t length);
  // Origin 0 start, 1 current, 2 end. A result below 0 stores 0 and
  // answers false.
  bool Seek(uint32_t openId, int64_t offset, uint32_t origin);
  uint64_t Tell(uint32_t openId);
  uint64_t GetFileSize(Key key);
  bool GetFileName(Key key, char* destination);
  bool HasKey(Key key);
  Key* GetRootKey(Key* out);

 private:
  struct OpenRecord {
    uint32_t mu32_File;
    uint64_t mu64_Position;
    uint32_t mu32_Mode;
  };
  struct ShareEntry {
    uint32_t mu32_OpenId;
    uint32_t mu32_Open;
    uint32_t mu32_Share;
  };
  struct ShareRecord {
    uint32_t mu32_Mode = 0;
    uint32_t mu32_Share = 0;
    std::vector<ShareEntry> m_Entries;
    void Recompute();
  };
  class Guard {
   public:
    explicit Guard(win32::HANDLE* lock);
    ~Guard();

   private:
    win32::HANDLE* mp_Lock;
  };
  static bool Passes(const ShareRecord& share, uint32_t openFlags, uint32_t shareFlags);

  win32::HANDLE* mp_Lock;
  uint32_t mu32_NextId = 1;
  std::unordered_map<uint32_t, OpenRecord> m_Opens;
  std::unordered_map<Key, ShareRecord> m_Shares;
  FileSys* mp_FileSys = nullptr;
};

}  // namespace big
