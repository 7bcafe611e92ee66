/*
 * Carries out one save-game operation per object. A factory such as Saving or Loading copies the
 * game and save names, notes where results go and picks the kind; Execute later switches on that
 * kind and leaves the outcome in mi32_Result and mu8_Pending. Output locations and name lists are
 * kept as bare pointers, so what they point at must outlive the task. A stored save is a header
 * followed by the payload: Saving builds that frame, LoadChecked verifies it and strips the
 * header.
 */
#include "storage/savegame/statemachine.h"

#include <cstring>

#include "kernel/mem/new.h"

namespace savegame {

namespace {

// A request for 0 bytes asks for 1, so that null means failure and not an empty block.
uint8_t* AllocBytes(uint32_t size) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  return allocator ? static_cast<uint8_t*>(allocator->Alloc(size == 0 ? 1 : size)) : nullptr;
}

void FreeBytes(void* block) {
  if (block)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(block);
}

}  // namespace

// The pending byte is copied, not referenced: the task changes its own flag, which is read back
// once it is done.
FileStateMachine::FileStateMachine(const char* name, int32_t kind, const char* gameName, const uint8_t* pendingByte)
    : StateMachine(name), m_GameName(gameName ? gameName : ""), mi32_Kind(kind),
      mu8_Pending(pendingByte ? *pendingByte : 0) {}

FileStateMachine::~FileStateMachine() { FreeBytes(m_pFramed); }

void FileStateMachine::BuildFolder(uint32_t player) {
  mu32_Player = player;
  // A refused game name or an unknown folder leaves no folder: the local
  // file operations of this task then fail.
  BuildFolderPath(m_GameName.c_str(), player, &m_Folder);
}

// Builds the whole file image now, so Execute only has to write it and the caller may reuse data
// once this returns. Null means bad input or no memory.
FileStateMachine* FileStateMachine::Saving(uint32_t player, const char* gameName, const char* saveName,
                                           const void* data, uint32_t size, const SaveMetadata& metadata,
                                           const uint8_t* pendingByte) {
  // Keeps size + kSaveHeaderSize from wrapping: UINT32_MAX would become kSaveHeaderSize - 1 and
  // the copy would run past the block. Null data is accepted only with size 0.
  if ((!data && size > 0) || size > UINT32_MAX - kSaveHeaderSize) return nullptr;
  FileStateMachine* task = mem::New<FileStateMachine>("savegame::SM_Saving", kKindSaving, gameName, pendingByte);
  if (!task) return nullptr;
  task->m_pFramed = AllocBytes(size + kSaveHeaderSize);
  if (!task->m_pFramed) {
    mem::Delete(task);
    return nullptr;
  }
  task->m_SaveName = saveName ? saveName : "";
  task->m_Metadata = metadata;
  const auto* payload = static_cast<const uint8_t*>(data);
  WriteHeader(task->m_pFramed, task->m_SaveName.c_str(), payload, size);
  if (size > 0) std::memcpy(task->m_pFramed + kSaveHeaderSize, payload, size);
  task->mu32_Length = size + kSaveHeaderSize;
  task->BuildFolder(player);
  return task;
}

// Both outputs are written only by a successful Execute; the block stored in bufferOut then
// belongs to whoever passed the pointer.
FileStateMachine* FileStateMachine::Loading(uint32_t player, const char* gameName, const char* saveName,
                                            uint32_t* sizeOut, void** bufferOut, const uint8_t* pendingByte) {
  FileStateMachine* task = mem::New<FileStateMachine>("savegame::SM_Loading", kKindLoading, gameName, pendingByte);
  if (!task) return nullptr;
  task->m_SaveName = saveName ? saveName : "";
  task->m_pSizeOut = sizeOut;
  task->m_pBufferOut = bufferOut;
  task->BuildFolder(player);
  return task;
}

FileStateMachine* FileStateMachine::LoadingInPlace(uint32_t player, const char* gameName, const char* saveName,
                                                   void* buffer, uint32_t capacity, uint32_t* sizeOut,
                                                   const uint8_t* pendingByte) {
  FileStateMachine* task =
      mem::New<FileStateMachine>("savegame::SM_LoadingInPlace", kKindLoadingInPlace, gameName, pendingByte);
  if (!task) return nullptr;
  task->m_SaveName = saveName ? saveName : "";
  task->m_pCallerBuffer = buffer;
  // With capacity 0 LoadChecked refuses every save that has bytes, so a null buffer never reaches
  // the copy in Execute.
  task->mu32_Capacity = buffer ? capacity : 0;
  task->m_pSizeOut = sizeOut;
  task->BuildFolder(player);
  return task;
}

FileStateMachine* FileStateMachine::SelectingDevice(uint32_t player, const char* gameName, uint32_t deviceWord,
                                                    uint32_t thumbnailSize, uint8_t deviceByte) {
  FileStateMachine* task =
      mem::New<FileStateMachine>("savegame::SM_SelectingDevice", kKindSelectingDevice, gameName, nullptr);
  if (!task) return nullptr;
  task->mu32_DeviceWord = deviceWord;
  task->m_Metadata.mu32_ThumbnailSize = thumbnailSize;
  task->mu8_DeviceByte = deviceByte;
  task->BuildFolder(player);
  return task;
}

FileStateMachine* FileStateMachine::Enumerating(uint32_t player, const char* gameName, SaveEntryList* entries,
                                                const uint8_t* pendingByte) {
  FileStateMachine* task =
      mem::New<FileStateMachine>("savegame::SM_Enumerating", kKindEnumerating, gameName, pendingByte);
  if (!task) return nullptr;
  task->m_pEntries = entries;
  task->BuildFolder(player);
  return task;
}

FileStateMachine* FileStateMachine::Deleting(uint32_t player, const char* gameName, const SaveEntryList* names,
                                             const uint8_t* pendingByte) {
  FileStateMachine* task = mem::New<FileStateMachine>("savegame::SM_Deleting", kKindDeleting, gameName, pendingByte);
  if (!task) return nullptr;
  task->m_pDeletions = names;
  task->BuildFolder(player);
  return task;
}

FileStateMachine* FileStateMachine::CommittingWork(const char* gameName, bool commit, const uint8_t* pendingByte) {
  return mem::New<FileStateMachine>("savegame::SM_CommittingWork", commit ? kKindClearPending : kKindSetPending,
                                    gameName, pendingByte);
}

// Reads the save into a block of its own and hands it out only if every check passes; on failure
// both outputs stay untouched. On success the caller owns the block, with the payload at its
// start, while stored counts the header too: a payload of 100 gives 100 + kSaveHeaderSize.
int32_t FileStateMachine::LoadChecked(uint8_t** buffer, uint32_t* stored) {
  const SaveStorage storage(m_SaveName.c_str(), m_Folder.c_str());
  const uint32_t size = storage.GetSize();
  if (size == 0) return kResultNotFound;
  // The caller's buffer must hold the whole stored save, as it would if the
  // save were read into it directly.
  if (mi32_Kind == kKindLoadingInPlace && size > mu32_Capacity) return kResultStorageFailed;
  uint8_t* bytes = AllocBytes(size);
  if (!bytes) return kResultStorageFailed;
  const uint32_t read = storage.Read(bytes, size);
  int32_t result = kResultOk;
  if (read != size) {
    result = kResultStorageFailed;
  } else if (size < kSaveHeaderSize) {
    // Tested before the header is read, so ReadHeader gets a full header and size -
    // kSaveHeaderSize cannot wrap below.
    result = kResultBadHeader;
  } else {
    const SaveHeader header = ReadHeader(bytes);
    // The header has to be read out first, because the payload slides over it. The two ranges
    // overlap when the payload is longer than the header, hence memmove.
    std::memmove(bytes, bytes + kSaveHeaderSize, size - kSaveHeaderSize);
    if (!CheckHeader(header, m_SaveName.c_str(), bytes, size - kSaveHeaderSize)) result = kResultBadHeader;
  }
  if (result != kResultOk) {
    FreeBytes(bytes);
    return result;
  }
  *buffer = bytes;
  *stored = size;
  return kResultOk;
}

int32_t FileStateMachine::Execute() {
  bool succeeded = true;
  switch (mi32_Kind) {
    case kKindSaving:
      if (!SaveStorage(m_SaveName.c_str(), m_Folder.c_str()).Write(m_pFramed, mu32_Length)) {
        mi32_Result = kResultStorageFailed;
        // A failed write lowers the flag; a good one keeps the value the task was made with.
        mu8_Pending = 0;
      }
      break;
    case kKindLoading:
    case kKindLoadingInPlace: {
      uint8_t* bytes = nullptr;
      uint32_t stored = 0;
      mi32_Result = LoadChecked(&bytes, &stored);
      if (mi32_Result != kResultOk) break;
      mu32_Length = stored;
      if (m_pSizeOut) *m_pSizeOut = stored;
      if (mi32_Kind == kKindLoading) {
        if (m_pBufferOut)
          *m_pBufferOut = bytes;
        else
          FreeBytes(bytes);
      } else {
        // LoadChecked has refused files shorter than the header or larger than mu32_Capacity, so
        // this neither wraps nor overruns. Copying only now leaves the caller's buffer unchanged
        // when a check fails.
        std::memcpy(m_pCallerBuffer, bytes, stored - kSaveHeaderSize);
        FreeBytes(bytes);
      }
      break;
    }
    case kKindEnumerating:
      if (!m_pEntries || !EnumerateLauncherSaves(m_pEntries)) mi32_Result = kResultStorageFailed;
      break;
    case kKindDeleting:
      // Individual failures are not reported.
      if (m_pDeletions)
        for (const SaveEntry& entry : *m_pDeletions) SaveStorage(entry.m_Name.c_str(), m_Folder.c_str()).Remove();
      break;
    case kKindSetPending:
      mu8_Pending = 1;
      break;
    case kKindClearPending:
      mu8_Pending = 0;
      break;
    default:
      succeeded = false;
      break;
  }
  // A second Execute finds no case for this kind, so it returns 1 without repeating the file work.
  mi32_Kind = kKindExecuted;
  return succeeded && mi32_Result == kResultOk ? 0 : 1;
}

}  // namespace savegame
