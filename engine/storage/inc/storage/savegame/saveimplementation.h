#pragma once
// The save-game component: every request becomes one state-machine task on
// the task scheduler; Update (once per engine frame) collects the finished
// task and publishes its result. One task at a time: a request while one is
// queued or running is refused with result 1, and one before SetGameInfo
// with result 7.
//
// The kernel's view of it (kernel/services/storage.h) is the boot's game
// information, the main loop's pending-work query and the synchronous read
// of the display settings; the game's save code uses the operations below.
#include <cstdint>
#include <string>

#include "kernel/big/key.h"
#include "kernel/services/storage.h"
#include "storage/savegame/savefiles.h"
#include "storage/savegame/statemachine.h"
#include "win32/types.h"

namespace savegame {

class SaveImplementation final : public SaveInterface {
 public:
  SaveImplementation();
  ~SaveImplementation() override;

  uint32_t GetKind() const override { return 7; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<SaveInterface>(this, id); }

  // The kernel's operations.
  void SetDefaultStrings(const char* gameName, const char16_t* title, const char16_t* defaultName,
                         const char16_t* description, big::Key thumbnail, uint32_t shareable) override;
  // The main loop's question: HasPendingWork.
  bool IsBusy() override { return HasPendingWork(); }
  // Loads the save in place synchronously; true when result 0.
  bool ReadSave(const char* name, std::span<std::byte> buffer) override;
  bool WriteSave(const char* name, std::span<const std::byte> data) override;

  bool TryLock();
  void Unlock();
  bool BeginWork();
  bool CommitWork();
  bool HasPendingWork() const;
  bool Save(uint32_t player, const char* saveName, const void* data, uint32_t size, uint32_t unused);
  bool LoadInPlace(uint32_t player, const char* saveName, void* buffer, uint32_t capacity, uint32_t unused);
  bool Load(uint32_t player, const char* saveName, uint32_t unused);
  bool SelectDevice(uint32_t player, uint32_t word, uint8_t byte);
  bool Enumerate(uint32_t player);
  bool Delete(uint32_t player, const SaveEntryList& names);
  bool HasCompletedTask() const { return m_pPending != nullptr; }
  bool IsStorageAvailable() const { return true; }
  void SetGameInfo(const char* gameName, const char16_t* title, const char16_t* defaultName,
                   const char16_t* description, big::Key thumbnail, bool shareable);
  void* GetLoadedData(uint32_t* size) const;
  // Frees a buffer of Load once; the caller's buffer of LoadInPlace is never
  // freed here. The recorded buffer is cleared either way.
  void ReleaseLoadedData();
  const SaveEntryList& GetEntries() const { return m_Entries; }
  // True while a task is queued or running.
  bool HasCurrentTask() const { return m_pCurrent != nullptr; }
  int32_t GetLastResult() const { return mi32_LastResult; }
  void Update() override;

  // Tasks for synchronous callers, outside the one-task rule: the caller
  // runs Execute, reads the result and deletes the task (mem::Delete).
  FileStateMachine* CreateLoadInPlaceTask(uint32_t player, const char* saveName, void* buffer, uint32_t capacity,
                                          uint32_t* sizeOut);
  FileStateMachine* CreateSaveTask(uint32_t player, const char* saveName, const void* data, uint32_t size);

  const std::string& GetGameName() const { return m_GameName; }
  uint32_t GetThumbnailSize() const { return mu32_ThumbnailSize; }
  bool IsShareable() const { return mu8_Shareable != 0; }

 private:
  // Rules 1 and 2 of every request; true when a task may start.
  bool MayStart();
  bool Start(FileStateMachine* task);
  SaveMetadata Metadata() const;
  void FreeThumbnail();
  void LoadThumbnail(big::Key key);
  // The buffer a Load wrote, taken over once its task is collected.
  void AdoptLoadedBuffer();

  FileStateMachine* m_pCurrent = nullptr;
  int32_t mi32_CurrentKind = 0;
  std::string m_GameName;
  std::u16string m_Title;
  std::u16string m_DefaultName = u"Game 1";
  std::u16string m_Description = u"Here you was";
  void* m_pLoaded = nullptr;
  uint32_t mu32_LoadedSize = 0;
  // Whether m_pLoaded is a buffer of Load (ours to free).
  bool m_LoadedOwned = false;
  // Written by a running Load task; taken over by Update.
  void* m_pTaskBuffer = nullptr;
  uint32_t mu32_TaskSize = 0;
  uint8_t* m_pThumbnail = nullptr;
  uint32_t mu32_ThumbnailSize = 0;
  uint8_t mu8_Shareable = 0;
  int32_t mi32_LastResult = kResultOk;
  uint8_t* m_pPending = nullptr;
  SaveEntryList m_Entries;
  SaveEntryList m_Deletions;
  win32::HANDLE m_Mutex;
};

extern com::ClassDescriptor g_SaveImplementationDescriptor;

}  // namespace savegame
