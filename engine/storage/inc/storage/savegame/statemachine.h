#pragma once
// One save-game operation as a task of the task scheduler. Each named
// constructor gives the task its name and kind; Execute runs the step once
// (on the scheduler's thread, or on a synchronous caller's thread) and
// leaves a result code and the pending-work byte for the component.
//
// Loads read the whole stored save into a buffer of their own, check its
// header and only then hand the payload over (Load: the new buffer's
// address; LoadInPlace: a copy into the caller's buffer, which must hold
// the whole stored save). A damaged, truncated or missing save therefore
// leaves the caller's buffer and earlier loaded data as they were.
#include <cstdint>
#include <string>

#include "kernel/task/task.h"
#include "storage/savegame/savefiles.h"

namespace savegame {

// Result codes of tasks and of the component.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultBusy = 1;
inline constexpr int32_t kResultBadHeader = 2;
inline constexpr int32_t kResultNotFound = 3;
inline constexpr int32_t kResultNoGameName = 7;
inline constexpr int32_t kResultStorageFailed = 11;

enum Kind : int32_t {
  kKindSaving = 1,
  kKindLoading = 2,
  kKindLoadingInPlace = 3,
  kKindSelectingDevice = 4,
  kKindEnumerating = 5,
  kKindDeleting = 6,
  kKindSetPending = 7,
  kKindClearPending = 8,
  kKindExecuted = 9,
};

class StateMachine : public task::Task {
 public:
  using task::Task::Task;
  void Run() override { Execute(); }
  void Cancel() override {}
  virtual uint8_t* GetPendingFlag() = 0;
  // 0 when the step succeeded, 1 otherwise; the result code says why.
  virtual int32_t Execute() = 0;
};

// The metadata a save carries (recorded; the stored form has no room for
// it on this platform).
struct SaveMetadata {
  std::u16string m_Title;
  std::u16string m_DefaultName;
  std::u16string m_Description;
  const uint8_t* m_pThumbnail = nullptr;
  uint32_t mu32_ThumbnailSize = 0;
  uint8_t mu8_Shareable = 0;
};

class FileStateMachine final : public StateMachine {
 public:
  // Each returns null when the task (or the framed copy of a save) cannot
  // be allocated. The pending byte is the component's (null: none yet).
  static FileStateMachine* Saving(uint32_t player, const char* gameName, const char* saveName, const void* data,
                                  uint32_t size, const SaveMetadata& metadata, const uint8_t* pendingByte);
  static FileStateMachine* Loading(uint32_t player, const char* gameName, const char* saveName, uint32_t* sizeOut,
                                   void** bufferOut, const uint8_t* pendingByte);
  static FileStateMachine* LoadingInPlace(uint32_t player, const char* gameName, const char* saveName, void* buffer,
                                          uint32_t capacity, uint32_t* sizeOut, const uint8_t* pendingByte);
  static FileStateMachine* SelectingDevice(uint32_t player, const char* gameName, uint32_t deviceWord,
                                           uint32_t thumbnailSize, uint8_t deviceByte);
  static FileStateMachine* Enumerating(uint32_t player, const char* gameName, SaveEntryList* entries,
                                       const uint8_t* pendingByte);
  static FileStateMachine* Deleting(uint32_t player, const char* gameName, const SaveEntryList* names,
                                    const uint8_t* pendingByte);
  static FileStateMachine* CommittingWork(const char* gameName, bool commit, const uint8_t* pendingByte);

  // Through the named constructors above.
  FileStateMachine(const char* name, int32_t kind, const char* gameName, const uint8_t* pendingByte);
  ~FileStateMachine() override;

  uint8_t* GetPendingFlag() override { return &mu8_Pending; }
  int32_t Execute() override;

  int32_t GetKind() const { return mi32_Kind; }
  int32_t GetResult() const { return mi32_Result; }
  const std::string& GetFolder() const { return m_Folder; }
  // Saving: the framed length (payload + 16).
  uint32_t GetLength() const { return mu32_Length; }

 private:
  void BuildFolder(uint32_t player);
  // Reads and checks the whole stored save into a new engine buffer; the
  // result code, and on success the buffer and stored size.
  int32_t LoadChecked(uint8_t** buffer, uint32_t* stored);

  std::string m_GameName;
  std::string m_SaveName;
  SaveMetadata m_Metadata;
  uint32_t mu32_Player = 0;
  uint32_t mu32_Length = 0;
  uint32_t* m_pSizeOut = nullptr;
  void** m_pBufferOut = nullptr;
  void* m_pCallerBuffer = nullptr;
  uint32_t mu32_Capacity = 0;
  uint32_t mu32_DeviceWord = 0;
  uint8_t mu8_DeviceByte = 0;
  int32_t mi32_Kind;
  int32_t mi32_Result = kResultOk;
  SaveEntryList* m_pEntries = nullptr;
  const SaveEntryList* m_pDeletions = nullptr;
  std::string m_Folder;
  uint8_t mu8_Pending = 0;
  uint8_t* m_pFramed = nullptr;
};

}  // namespace savegame
