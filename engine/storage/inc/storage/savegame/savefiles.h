#pragma once
// Where save games live and in which form. Every stored save is a 16-byte
// header (magic "STMF", the payload's word sum, the format version of the
// save name, the payload size) followed by the payload. The save name's
// suffix chooses the launcher slot; only the global save ("_global", slot
// 1) also has a local file, in "<Saved Games>\Qelvara\<game>\Player_<n>\".
// Without the launcher only that local file can be read and written.
//
// Save and game names become parts of file paths: a name with a path
// separator, a drive colon, a ".." or a control character is refused.
#include <cstdint>
#include <string>
#include <vector>

namespace corvix {
struct Overlapped;
}

namespace savegame {

inline constexpr uint32_t kSaveMagic = 0x464D5453;  // "STMF"
inline constexpr uint32_t kSaveHeaderSize = 16;
inline constexpr uint32_t kFolderCapacity = 260;

struct SaveHeader {
  uint32_t mu32_Magic;
  uint32_t mu32_Sum;
  uint32_t mu32_Version;
  uint32_t mu32_PayloadSize;
};

// The version by the first of "global", "info", "data" in the name (from
// the resource type table), 0 for none.
uint32_t GetFormatVersion(const char* saveName);
// The slot by the first of "_global", "_info_0", "_data_0", "_info_1",
// "_data_1", "_corvix" in the name, 0 for none.
uint32_t GetLauncherSlot(const char* saveName);
// Wrapping sum of the payload's whole little-endian words; trailing bytes
// are not summed.
uint32_t ComputeSum(const uint8_t* payload, uint32_t size);
// Writes the 16 header bytes (little-endian) for the save name and payload.
void WriteHeader(uint8_t* out, const char* saveName, const uint8_t* payload, uint32_t size);
SaveHeader ReadHeader(const uint8_t* in);
// Magic, version of the save name, payload size and sum all match.
bool CheckHeader(const SaveHeader& header, const char* saveName, const uint8_t* payload, uint32_t payloadSize);
// A name that may become a file or folder name (see above); not empty.
bool IsValidSaveName(const char* name);

// "<Saved Games>\Qelvara\<game>\Player_<player>\", or the documents
// folder's "Saved Games" when the known folder is missing. The folder is
// created (with its parents) by the first local write, not here. False,
// and no folder, when neither is known, the game name is refused or the
// path would not fit kFolderCapacity characters.
bool BuildFolderPath(const char* gameName, uint32_t player, std::string* folder);

// Launcher waits poll every 50 ms through a replaceable clock and give up
// after kLauncherWaitLimitMs: a launcher that never answers fails the
// operation instead of blocking the task thread for ever.
inline constexpr uint32_t kLauncherPollMs = 50;
inline constexpr uint32_t kLauncherWaitLimitMs = 30000;

class WaitClock {
 public:
  virtual uint32_t NowMs() = 0;
  virtual void SleepMs(uint32_t milliseconds) = 0;

 protected:
  ~WaitClock() = default;
};
// Tests: null goes back to the system clock. Returns the previous clock.
WaitClock* SetWaitClock(WaitClock* clock);
// True when the operation completed with result 0 within the limit.
bool WaitOverlapped(corvix::Overlapped* overlapped);

// Whether the launcher's slots are used.
bool IsLauncherAvailable();

// The storage operations on one save of one folder.
class SaveStorage {
 public:
  SaveStorage(const char* saveName, const char* folder);

  // The stored size, 0 when there is none.
  uint32_t GetSize() const;
  // Reads the whole stored save into buffer (at most length bytes); the
  // bytes read, 0 on failure or when the save does not fit.
  uint32_t Read(uint8_t* buffer, uint32_t length) const;
  bool Write(const uint8_t* data, uint32_t length) const;
  bool Remove() const;

  // The local file (folder and save name): written to a temporary file
  // first and then put in place, so a failed write leaves the old save.
  uint32_t ReadLocalFile(uint8_t* buffer, uint32_t length) const;
  bool WriteLocalFile(const uint8_t* data, uint32_t length) const;
  uint32_t GetLocalFileSize() const;
  void DeleteLocalFile() const;

 private:
  bool HasLocalPath() const { return !m_Path.empty(); }

  const char* m_pName;
  uint32_t m_Slot;
  // Empty when the folder or the name is refused.
  std::string m_Path;
};

// An element of the save lists: a save's name and stored size.
struct SaveEntry {
  std::string m_Name;
  uint32_t mu32_Size = 0;
};
using SaveEntryList = std::vector<SaveEntry>;

// Appends one entry per launcher slot in list order; false without the
// launcher or when the listing fails.
bool EnumerateLauncherSaves(SaveEntryList* entries);

}  // namespace savegame
