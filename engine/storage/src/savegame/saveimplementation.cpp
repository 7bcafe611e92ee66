/*
 * Runs a game's save, load, list and delete requests one at a time as FileStateMachine tasks. A
 * request passes MayStart, builds its task and hands it to Start, which queues it on
 * g_pTaskScheduler. Update must then be called until the task is done, because only there are the
 * result, the pending flag and the loaded data taken over and the next request let in. SetGameInfo
 * has to come first, since without a game name no task is queued. ReadSave and WriteSave bypass
 * the queue and finish before returning.
 */
#include "storage/savegame/saveimplementation.h"

#include "kernel/app/options.h"
#include "kernel/big/interface.h"
#include "kernel/com/boot.h"
#include "kernel/mem/new.h"
#include "kernel/stream/resourcestream.h"
#include "win32/sync.h"

namespace savegame {

com::ClassDescriptor g_SaveImplementationDescriptor =
    com::MakeDescriptor<SaveImplementation>("savegame::SaveImplementation");

namespace {

void FreeBlock(void* block) {
  if (block)
    if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->Free(block);
}

}  // namespace

SaveImplementation::SaveImplementation() : m_Mutex(win32::CreateMutexA(nullptr, win32::FALSE, nullptr)) {}

SaveImplementation::~SaveImplementation() {
  // The task points into this object: one still queued leaves the queue
  // (a running one is waited for) before both go.
  if (m_pCurrent) {
    if (m_pCurrent->GetState() != task::Task::STATE_DONE && g_pTaskScheduler) g_pTaskScheduler->Withdraw(m_pCurrent);
    mem::Delete(m_pCurrent);
    m_pCurrent = nullptr;
  }
  if (m_LoadedOwned) FreeBlock(m_pLoaded);
  // Still set when a Load finished but no Update came to adopt its block.
  FreeBlock(m_pTaskBuffer);
  FreeThumbnail();
  FreeBlock(m_pPending);
  if (m_Mutex) win32::CloseHandle(m_Mutex);
}

com::ClassDescriptor* SaveImplementation::GetClassDescriptor() const { return &g_SaveImplementationDescriptor; }

void SaveImplementation::SetDefaultStrings(const char* gameName, const char16_t* title, const char16_t* defaultName,
                                           const char16_t* description, big::Key thumbnail, uint32_t shareable) {
  SetGameInfo(gameName, title, defaultName, description, thumbnail, shareable != 0);
}

// Needs no scheduler and leaves m_pCurrent and mi32_LastResult alone. The buffer needs room for
// the stored file with its header, although only the payload is copied into it: a payload of 100
// bytes needs 100 + kSaveHeaderSize.
bool SaveImplementation::ReadSave(const char* name, std::span<std::byte> buffer) {
  // The cast below would cut a larger size to its low 32 bits: 0x100000010 would pass as 0x10.
  if (buffer.size() > UINT32_MAX) return false;
  uint32_t stored = 0;
  FileStateMachine* task =
      CreateLoadInPlaceTask(0, name, buffer.data(), static_cast<uint32_t>(buffer.size()), &stored);
  if (!task) return false;
  task->Execute();
  const bool read = task->GetResult() == kResultOk;
  mem::Delete(task);
  return read;
}

bool SaveImplementation::WriteSave(const char* name, std::span<const std::byte> data) {
  if (data.size() > UINT32_MAX) return false;
  FileStateMachine* task = CreateSaveTask(0, name, data.data(), static_cast<uint32_t>(data.size()));
  if (!task) return false;
  task->Execute();
  const bool written = task->GetResult() == kResultOk;
  mem::Delete(task);
  return written;
}

bool SaveImplementation::TryLock() {
  return m_Mutex && win32::WaitForSingleObject(m_Mutex, 0) == win32::WAIT_OBJECT_0;
}

void SaveImplementation::Unlock() {
  if (m_Mutex) win32::ReleaseMutex(m_Mutex);
}

// A finished task still counts as busy until Update has collected it: a second Save made after the
// first one's task is done, but before Update, is refused with kResultBusy.
bool SaveImplementation::MayStart() {
  if (m_pCurrent) {
    mi32_LastResult = kResultBusy;
    return false;
  }
  if (m_GameName.empty()) {
    mi32_LastResult = kResultNoGameName;
    return false;
  }
  return true;
}

// Takes ownership of the task, also on failure, so callers never delete it.
bool SaveImplementation::Start(FileStateMachine* task) {
  // Nothing is queued when the task cannot be made or no scheduler runs.
  if (!task || !g_pTaskScheduler) {
    mem::Delete(task);
    mi32_LastResult = kResultStorageFailed;
    return false;
  }
  mi32_LastResult = kResultBusy;
  // Copied before queueing because Execute overwrites the task's own kind with kKindExecuted, and
  // Update needs the kind to place the result.
  mi32_CurrentKind = task->GetKind();
  m_pCurrent = task;
  g_pTaskScheduler->Queue(task);
  return true;
}

SaveMetadata SaveImplementation::Metadata() const {
  SaveMetadata metadata;
  metadata.m_Title = m_Title;
  metadata.m_DefaultName = m_DefaultName;
  metadata.m_Description = m_Description;
  metadata.m_pThumbnail = m_pThumbnail;
  metadata.mu32_ThumbnailSize = mu32_ThumbnailSize;
  metadata.mu8_Shareable = mu8_Shareable;
  return metadata;
}

bool SaveImplementation::BeginWork() {
  return MayStart() && Start(FileStateMachine::CommittingWork(m_GameName.c_str(), false, m_pPending));
}

bool SaveImplementation::CommitWork() {
  return MayStart() && Start(FileStateMachine::CommittingWork(m_GameName.c_str(), true, m_pPending));
}

// A save counts as pending work from Start until its task is done, whatever the flag says. A
// queued BeginWork does not count before Update stores its flag.
bool SaveImplementation::HasPendingWork() const {
  if (m_pPending && *m_pPending) return true;
  return m_pCurrent && mi32_CurrentKind == kKindSaving && m_pCurrent->GetState() != task::Task::STATE_DONE;
}

bool SaveImplementation::Save(uint32_t player, const char* saveName, const void* data, uint32_t size, uint32_t) {
  return MayStart() &&
         Start(FileStateMachine::Saving(player, m_GameName.c_str(), saveName, data, size, Metadata(), m_pPending));
}

// The task writes into the caller's buffer, which therefore has to stay alive until the task is
// done, and for as long as GetLoadedData is used afterwards.
bool SaveImplementation::LoadInPlace(uint32_t player, const char* saveName, void* buffer, uint32_t capacity,
                                     uint32_t) {
  if (!MayStart()) return false;
  FileStateMachine* task = FileStateMachine::LoadingInPlace(player, m_GameName.c_str(), saveName, buffer, capacity,
                                                            &mu32_TaskSize, m_pPending);
  if (!Start(task)) return false;
  // The caller's buffer becomes the loaded data; a buffer of an earlier
  // Load that was never released is freed, not lost.
  if (m_LoadedOwned) FreeBlock(m_pLoaded);
  m_pLoaded = buffer;
  // Stays 0 until Update sees a successful end, so an unfinished or failed load reports no bytes.
  mu32_LoadedSize = 0;
  m_LoadedOwned = false;
  return true;
}

// The task stores its block in m_pTaskBuffer, not m_pLoaded, so GetLoadedData keeps giving the
// earlier data until Update adopts the new block, and a failed load leaves the earlier data in
// place.
bool SaveImplementation::Load(uint32_t player, const char* saveName, uint32_t) {
  return MayStart() && Start(FileStateMachine::Loading(player, m_GameName.c_str(), saveName, &mu32_TaskSize,
                                                       &m_pTaskBuffer, m_pPending));
}

bool SaveImplementation::SelectDevice(uint32_t player, uint32_t word, uint8_t byte) {
  return MayStart() &&
         Start(FileStateMachine::SelectingDevice(player, m_GameName.c_str(), word, mu32_ThumbnailSize, byte));
}

bool SaveImplementation::Enumerate(uint32_t player) {
  if (!MayStart()) return false;
  // The task fills this list through a pointer, so it is cleared only after MayStart has ruled out
  // a task still using it.
  m_Entries.clear();
  return Start(FileStateMachine::Enumerating(player, m_GameName.c_str(), &m_Entries, m_pPending));
}

bool SaveImplementation::Delete(uint32_t player, const SaveEntryList& names) {
  if (names.empty()) {
    mi32_LastResult = kResultOk;
    return true;
  }
  if (!MayStart()) return false;
  // The task keeps only a pointer to its list, so the names are copied to a member and the
  // caller's list may go away.
  m_Deletions = names;
  return Start(FileStateMachine::Deleting(player, m_GameName.c_str(), &m_Deletions, m_pPending));
}

void SaveImplementation::SetGameInfo(const char* gameName, const char16_t* title, const char16_t* defaultName,
                                     const char16_t* description, big::Key thumbnail, bool shareable) {
  m_GameName = gameName ? gameName : "";
  m_Title = title ? title : u"";
  m_DefaultName = defaultName ? defaultName : u"";
  m_Description = description ? description : u"";
  mu8_Shareable = (app::g_Options.m_ShareableSaveGame != 0 || shareable) ? 1 : 0;
  LoadThumbnail(thumbnail);
}

void SaveImplementation::FreeThumbnail() {
  FreeBlock(m_pThumbnail);
  m_pThumbnail = nullptr;
  mu32_ThumbnailSize = 0;
}

void SaveImplementation::LoadThumbnail(big::Key key) {
  ResourceStream* file = nullptr;
  if (!big::g_pInterface || !big::g_pInterface->OpenFile(key, &file, 0) || !file) {
    FreeThumbnail();
    return;
  }
  const uint32_t size = file->GetSize();
  FreeThumbnail();
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  m_pThumbnail = size > 0 && allocator ? static_cast<uint8_t*>(allocator->Alloc(size)) : nullptr;
  // The size is set only after a full read; an empty file or a short read leaves no thumbnail, not
  // even the old one.
  if (m_pThumbnail && file->Read(m_pThumbnail, size) == size)
    mu32_ThumbnailSize = size;
  else
    FreeThumbnail();
  big::g_pInterface->CloseFile(file);
}

void* SaveImplementation::GetLoadedData(uint32_t* size) const {
  if (size) *size = mu32_LoadedSize;
  return m_pLoaded;
}

void SaveImplementation::ReleaseLoadedData() {
  if (m_LoadedOwned) FreeBlock(m_pLoaded);
  m_pLoaded = nullptr;
  mu32_LoadedSize = 0;
  m_LoadedOwned = false;
}

void SaveImplementation::AdoptLoadedBuffer() {
  if (!m_pTaskBuffer) return;
  if (m_LoadedOwned) FreeBlock(m_pLoaded);
  m_pLoaded = m_pTaskBuffer;
  mu32_LoadedSize = mu32_TaskSize;
  m_LoadedOwned = true;
  // Keeps the destructor from freeing the same block twice.
  m_pTaskBuffer = nullptr;
}

void SaveImplementation::Update() {
  if (!m_pCurrent || m_pCurrent->GetState() != task::Task::STATE_DONE) return;
  mi32_LastResult = m_pCurrent->GetResult();
  // The flag's byte is allocated when the first task finishes; until then tasks are given a null
  // pointer and start with the flag at 0.
  if (!m_pPending) {
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    m_pPending = allocator ? static_cast<uint8_t*>(allocator->Alloc(1)) : nullptr;
    if (m_pPending) *m_pPending = 0;
  }
  // Copied whatever the result was, since a failed save lowers the flag. For example, BeginWork
  // leaves 1, a Save starts with that 1 and gives it back if written, and CommitWork brings it to
  // 0.
  if (m_pPending) *m_pPending = *m_pCurrent->GetPendingFlag();
  if (mi32_LastResult == kResultOk) {
    if (mi32_CurrentKind == kKindLoading) AdoptLoadedBuffer();
    if (mi32_CurrentKind == kKindLoadingInPlace) mu32_LoadedSize = mu32_TaskSize;
  }
  mem::Delete(m_pCurrent);
  m_pCurrent = nullptr;
  mi32_CurrentKind = 0;
}

// This task is neither checked by MayStart nor queued: the caller runs and deletes it.
FileStateMachine* SaveImplementation::CreateLoadInPlaceTask(uint32_t player, const char* saveName, void* buffer,
                                                            uint32_t capacity, uint32_t* sizeOut) {
  return FileStateMachine::LoadingInPlace(player, m_GameName.c_str(), saveName, buffer, capacity, sizeOut,
                                          m_pPending);
}

FileStateMachine* SaveImplementation::CreateSaveTask(uint32_t player, const char* saveName, const void* data,
                                                     uint32_t size) {
  return FileStateMachine::Saving(player, m_GameName.c_str(), saveName, data, size, Metadata(), m_pPending);
}

}  // namespace savegame
