/*
 * Names, checks, stores and lists save files, which live in numbered launcher slots and, for slot
 * 1, also in a local folder. Substrings of a save's name decide its slot and format version.
 * BuildFolderPath makes the folder text that a SaveStorage can be constructed with; SaveStorage
 * then moves raw bytes, so callers add and check the 16-byte header themselves with WriteHeader,
 * ReadHeader and CheckHeader. Launcher operations are asynchronous, and each is waited for in
 * WaitOverlapped, by a shared clock that SetWaitClock can replace.
 */
#include "storage/savegame/savefiles.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "corvix/corvix.h"
#include "kernel/big/resourcetypetable.h"
#include "win32/file.h"
#include "win32/shell.h"
#include "win32/sync.h"
#include "win32/system.h"
#include "win32/thread.h"

namespace savegame {

namespace {

uint32_t LoadWord(const uint8_t* p) {
  // Assembled lowest byte first, so the stored form does not depend on the host: 78 56 34 12 gives
  // 0x12345678. Each byte is widened before its shift, as a promoted int shifted by 24 could reach
  // its sign bit.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The known folder's UTF-16 path as UTF-8; unpaired surrogates become
// U+FFFD.
std::string ToUtf8(const char16_t* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t c = text[i];
    // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. Looking at i + 1 stays inside the text, since at worst it is the
    // terminator, which fails the range test.
    if (c >= 0xD800 && c < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

class SystemClock final : public WaitClock {
 public:
  uint32_t NowMs() override { return win32::GetTickCount(); }
  void SleepMs(uint32_t milliseconds) override { win32::Sleep(milliseconds); }
};

SystemClock g_SystemClock;
std::atomic<WaitClock*> g_pWaitClock{nullptr};

WaitClock* Clock() {
  // Loaded once, so that a SetWaitClock on another thread cannot make the pointer null between the
  // test and the return.
  WaitClock* clock = g_pWaitClock.load();
  return clock ? clock : &g_SystemClock;
}

// The size of the launcher slot's save; 0 when there is none or the
// listing fails.
uint32_t LauncherSlotSize(uint32_t slot) {
  corvix::Overlapped overlapped{};
  corvix::SaveList* list = nullptr;
  if (!corvix::CORVIX_SAVE_GetSavegames(&list, &overlapped) || !WaitOverlapped(&overlapped) || !list) return 0;
  if (list->m_Count > 0 && !list->m_pEntries) return 0;
  for (uint32_t i = 0; i < list->m_Count; ++i) {
    const corvix::SaveEntry* entry = list->m_pEntries[i];
    if (entry && entry->m_Slot == slot) return entry->m_Size;
  }
  return 0;
}

}  // namespace

uint32_t GetFormatVersion(const char* saveName) {
  if (!saveName) return 0;
  // Substrings are tried in this order and the first hit decides, so a name with both info and
  // data gets the info row's version.
  if (std::strstr(saveName, "global")) return ResourceTypeTable::GetVersion(ResourceTypeTable::kSaveGlobalRow);
  if (std::strstr(saveName, "info")) return ResourceTypeTable::GetVersion(ResourceTypeTable::kSaveInfoRow);
  if (std::strstr(saveName, "data")) return ResourceTypeTable::GetVersion(ResourceTypeTable::kSaveDataRow);
  return 0;
}

uint32_t GetLauncherSlot(const char* saveName) {
  static const char* const kSuffixes[] = {"_global", "_info_0", "_data_0", "_info_1", "_data_1", "_corvix"};
  if (!saveName) return 0;
  // Slots count from 1 so that 0 can mean no slot: _global is 1 and _data_1 is 5. The text may
  // stand anywhere in the name.
  for (uint32_t i = 0; i < 6; ++i)
    if (std::strstr(saveName, kSuffixes[i])) return i + 1;
  return 0;
}

uint32_t ComputeSum(const uint8_t* payload, uint32_t size) {
  uint32_t sum = 0;
  // Whole words are added modulo 2^32; a remainder of 1 to 3 bytes is not counted, so a payload of
  // 10 bytes sums two words.
  for (uint32_t i = 0; i + 4 <= size; i += 4) sum += LoadWord(payload + i);
  return sum;
}

void WriteHeader(uint8_t* out, const char* saveName, const uint8_t* payload, uint32_t size) {
  StoreWord(out, kSaveMagic);
  StoreWord(out + 4, ComputeSum(payload, size));
  StoreWord(out + 8, GetFormatVersion(saveName));
  StoreWord(out + 12, size);
}

SaveHeader ReadHeader(const uint8_t* in) {
  return SaveHeader{LoadWord(in), LoadWord(in + 4), LoadWord(in + 8), LoadWord(in + 12)};
}

bool CheckHeader(const SaveHeader& header, const char* saveName, const uint8_t* payload, uint32_t payloadSize) {
  // payloadSize is the length the caller has in hand, and it is compared before the sum is
  // computed. The version must match exactly, so older and newer formats are both refused.
  return header.mu32_Magic == kSaveMagic && header.mu32_Version == GetFormatVersion(saveName) &&
         header.mu32_PayloadSize == payloadSize && header.mu32_Sum == ComputeSum(payload, payloadSize);
}

bool IsValidSaveName(const char* name) {
  if (!name || !name[0] || std::strstr(name, "..")) return false;
  for (const char* p = name; *p; ++p) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not taken for control
    // characters below 0x20.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || std::strchr("\\/:*?\"<>|", c)) return false;
  }
  return std::strlen(name) < kFolderCapacity;
}

bool BuildFolderPath(const char* gameName, uint32_t player, std::string* folder) {
  folder->clear();
  if (!IsValidSaveName(gameName)) return false;
  char path[kFolderCapacity];
  // Stays negative when neither folder lookup succeeds. Otherwise snprintf gives the length the
  // full text needs, even when it cuts, and the test at the end relies on both.
  int length = -1;
  win32::PWSTR known = nullptr;
  if (win32::SUCCEEDED(win32::SHGetKnownFolderPath(win32::FOLDERID_SavedGames, 0, nullptr, &known)) && known) {
    const std::string savedGames = ToUtf8(known);
    // The closing backslash matters: SaveStorage joins folder and save name with nothing between
    // them.
    length = std::snprintf(path, sizeof(path), "%s\\Qelvara\\%s\\Player_%u\\", savedGames.c_str(), gameName, player);
  } else {
    char documents[win32::MAX_PATH];
    if (win32::SUCCEEDED(win32::SHGetFolderPathA(nullptr, win32::CSIDL_PERSONAL, nullptr, win32::SHGFP_TYPE_CURRENT,
                                                 documents)))
      length = std::snprintf(path, sizeof(path), "%s\\Saved Games\\Qelvara\\%s\\Player_%u\\", documents, gameName,
                             player);
  }
  if (known) win32::CoTaskMemFree(known);
  // A path that does not fit is refused rather than cut.
  if (length < 0 || static_cast<uint32_t>(length) >= kFolderCapacity) return false;
  *folder = path;
  return true;
}

// Returns the clock set before, so a caller can put it back; null brings back the system clock.
// The pointer is not owned and must stay valid while it is set.
WaitClock* SetWaitClock(WaitClock* clock) { return g_pWaitClock.exchange(clock); }

bool WaitOverlapped(corvix::Overlapped* overlapped) {
  WaitClock* clock = Clock();
  const uint32_t start = clock->NowMs();
  while (!corvix::CORVIX_HasOverlappedOperationCompleted(overlapped)) {
    // Unsigned subtraction stays right when the counter wraps: from 4294967290 to 10 gives 16 ms.
    if (clock->NowMs() - start >= kLauncherWaitLimitMs) return false;
    clock->SleepMs(kLauncherPollMs);
  }
  // Starts as a failure, so a result the call leaves unset is not taken for success.
  uint32_t result = 1;
  corvix::CORVIX_GetOverlappedOperationResult(overlapped, &result);
  return result == 0;
}

bool IsLauncherAvailable() { return corvix::HasLauncherClient(); }

// The name is kept as a pointer and must outlive the object. A missing folder or a refused name
// leaves m_Path empty, which does not affect the slot.
SaveStorage::SaveStorage(const char* saveName, const char* folder)
    : m_pName(saveName ? saveName : ""), m_Slot(GetLauncherSlot(saveName)) {
  if (folder && folder[0] && IsValidSaveName(saveName)) m_Path = std::string(folder) + m_pName;
}

uint32_t SaveStorage::GetSize() const {
  // While the launcher is available its slot alone answers; a local file is not consulted even if
  // the slot is empty.
  if (IsLauncherAvailable()) return m_Slot == 0 ? 0 : LauncherSlotSize(m_Slot);
  return m_Slot == 1 ? GetLocalFileSize() : 0;
}

uint32_t SaveStorage::Read(uint8_t* buffer, uint32_t length) const {
  if (!IsLauncherAvailable()) return m_Slot == 1 ? ReadLocalFile(buffer, length) : 0;
  if (m_Slot == 0) return 0;
  const uint32_t size = GetSize();
  // A save larger than the buffer is not read in part.
  if (size > length) return 0;
  corvix::Overlapped overlapped{};
  corvix::SaveHandle* handle = nullptr;
  if (!corvix::CORVIX_SAVE_Open(m_Slot, corvix::kModeRead, &handle, &overlapped) || !WaitOverlapped(&overlapped))
    return 0;
  uint32_t read = 0;
  void* target = buffer;
  overlapped = corvix::Overlapped{};
  if (!corvix::CORVIX_SAVE_Read(handle, size, 0, &target, &read, &overlapped) || !WaitOverlapped(&overlapped))
    read = 0;
  corvix::CORVIX_SAVE_Close(handle);
  return read > size ? 0 : read;
}

bool SaveStorage::Write(const uint8_t* data, uint32_t length) const {
  bool launcherWritten = false;
  if (IsLauncherAvailable()) {
    corvix::Overlapped overlapped{};
    corvix::SaveHandle* handle = nullptr;
    if (corvix::CORVIX_SAVE_Open(m_Slot, corvix::kModeWrite, &handle, &overlapped) && WaitOverlapped(&overlapped)) {
      corvix::CORVIX_SAVE_SetName(handle, m_pName);
      const void* source = data;
      overlapped = corvix::Overlapped{};
      launcherWritten =
          corvix::CORVIX_SAVE_Write(handle, length, &source, &overlapped) && WaitOverlapped(&overlapped);
      corvix::CORVIX_SAVE_Close(handle);
    }
  }
  // Slot 1 has a local copy too, written even after the launcher has succeeded; one of the two is
  // enough for true.
  if (m_Slot != 1) return launcherWritten;
  const bool localWritten = WriteLocalFile(data, length);
  return launcherWritten || localWritten;
}

bool SaveStorage::Remove() const {
  bool removed = false;
  if (IsLauncherAvailable()) {
    corvix::Overlapped overlapped{};
    removed = corvix::CORVIX_SAVE_Remove(m_Slot, &overlapped) && WaitOverlapped(&overlapped);
  }
  // The outcome is not reported: the result tells of the launcher's copy alone and is false
  // without a launcher.
  DeleteLocalFile();
  return removed;
}

uint32_t SaveStorage::ReadLocalFile(uint8_t* buffer, uint32_t length) const {
  if (!HasLocalPath() || !buffer || length == 0) return 0;
  std::FILE* file = win32::fopen(m_Path.c_str(), "rb");
  if (!file) return 0;
  // Read as one item of the full length: a shorter file counts as 0 items, so the result is length
  // or 0, with no partial count.
  const bool whole = std::fread(buffer, length, 1, file) == 1;
  std::fclose(file);
  return whole ? length : 0;
}

bool SaveStorage::WriteLocalFile(const uint8_t* data, uint32_t length) const {
  if (!HasLocalPath() || (!data && length > 0)) return false;
  // The new save goes to a file of its own and replaces the old one only
  // once it is whole on disk: its bytes and then its folder entry are
  // flushed before the rename, and the folder again after it, so that a
  // power loss leaves either the old save or the new one under the name.
  // The folder is made when a save is first written there (an existing
  // folder is fine), so reads leave nothing behind.
  const std::string folder = m_Path.substr(0, m_Path.size() - std::strlen(m_pName));
  win32::SHCreateDirectoryExA(nullptr, folder.c_str(), nullptr);
  const std::string temporary = m_Path + ".new";
  win32::HANDLE file = win32::CreateFileA(temporary.c_str(), win32::GENERIC_WRITE, 0, nullptr, win32::CREATE_ALWAYS,
                                          win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == win32::INVALID_HANDLE_VALUE) return false;
  win32::DWORD done = 0;
  bool written = length == 0 || (win32::WriteFile(file, data, length, &done, nullptr) && done == length);
  written = written && win32::FlushFileBuffers(file);
  // CloseHandle stands on the left so that it runs after a failed write too; the file has to be
  // closed before it is renamed.
  written = win32::CloseHandle(file) && written;
  const char* folderName = folder.empty() ? "." : folder.c_str();
  written = written && win32::FlushFolderBuffers(folderName);
  if (written) written = win32::MoveFileExA(temporary.c_str(), m_Path.c_str(), win32::MOVEFILE_REPLACE_EXISTING) != 0;
  if (!written) {
    win32::_unlink(temporary.c_str());
    return false;
  }
  win32::FlushFolderBuffers(folderName);  // the rename itself; the save is whole either way
  return true;
}

uint32_t SaveStorage::GetLocalFileSize() const {
  if (!HasLocalPath()) return 0;
  win32::WIN32_FIND_DATAA data;
  // Takes the size from the folder entry, without opening the file. IsValidSaveName has refused *
  // and ?, so the save name cannot act as a search pattern.
  win32::HANDLE find = win32::FindFirstFileA(m_Path.c_str(), &data);
  if (find == win32::INVALID_HANDLE_VALUE) return 0;
  win32::FindClose(find);
  return (data.dwFileAttributes & win32::FILE_ATTRIBUTE_DIRECTORY) ? 0 : data.nFileSizeLow;
}

void SaveStorage::DeleteLocalFile() const {
  if (HasLocalPath()) win32::_unlink(m_Path.c_str());
}

bool EnumerateLauncherSaves(SaveEntryList* entries) {
  if (!IsLauncherAvailable()) return false;
  corvix::Overlapped overlapped{};
  corvix::SaveList* list = nullptr;
  if (!corvix::CORVIX_SAVE_GetSavegames(&list, &overlapped) || !WaitOverlapped(&overlapped) || !list) return false;
  if (list->m_Count > 0 && !list->m_pEntries) return false;
  for (uint32_t i = 0; i < list->m_Count; ++i) {
    const corvix::SaveEntry* entry = list->m_pEntries[i];
    if (!entry) continue;
    // Appends without clearing, so entries already in the list stay.
    entries->push_back(SaveEntry{entry->m_pName ? entry->m_pName : "", entry->m_Size});
  }
  return true;
}

}  // namespace savegame
