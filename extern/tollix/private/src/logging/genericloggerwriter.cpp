/*
 * Runs a thread that writes the buffer halves of many loggers to their files. Run installs Attach
 * and Detach as the manager's callbacks; Attach gives a logger a LogData record and connects Post,
 * WaitPending and Reopen to it. Post stores a request in the record and queues it, the thread pops
 * it, writes under the record's file lock and sets m_Completed, on which the logger waits before
 * it reuses memory. m_RecordsLock guards the list of records, m_QueueLock the queue and m_FileLock
 * one record's file. Device notifications retry files that are not open.
 */
#include "tollix/logging/genericloggerwriter.h"

#include "tollix/core/assert.h"
#include "tollix/core/system.h"
#include "tollix/device/devicemanager.h"
#include "tollix/logging/genericloggermanager.h"
#include "tollix/memory/memalloc.h"
#include "win32/thread.h"

namespace Tollix {

GenericLoggerWriter::GenericLoggerWriter(MemInterface* allocator)
    : m_Allocator(allocator ? allocator : GetDefaultAllocator()) {
  m_RequestEvent.Create(false, true);
  Start();
}

GenericLoggerWriter::~GenericLoggerWriter() { Stop(); }

bool GenericLoggerWriter::Start() {
  SetName("Tollix::GenericLoggerWriter");
  SetStackSize(STACK_SIZE);
  m_Quit.store(false);
  m_Stopped = false;
  // After the thread has started, the loop below waits until Run has stored its thread id. By then
  // the callbacks and subscriptions are in place, so a logger registered after Start returns is
  // attached.
  if (!ThreadBase::Start()) return false;
  while (m_ThreadId.load() == 0xFFFFFFFFu) win32::SwitchToThread();
  return true;
}

void GenericLoggerWriter::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (m_Stopped) return;
  m_Stopped = true;
  // Every logger leaves the writer as the removed callback would do it.
  for (;;) {
    LogData* record;
    {
      // The lock covers only the look at the list head; Detach takes it again and removes the
      // record, so the loop ends.
      ScopedLock<CriticalSection> lock(m_RecordsLock);
      record = m_Records.GetFirst();
    }
    if (!record) break;
    Detach(record->m_Logger);
  }
  // The thread is told to quit only after the loggers are detached, since Detach waits for it to
  // write their last data. The flag is set before the event so that the woken thread sees it.
  m_Quit.store(true);
  m_RequestEvent.Set();
  Wait(win32::INFINITE);
  GenericLoggerManager& manager = TOLLIX_GOBJ(GenericLoggerManager);
  manager.SetAddedCallback(GenericLoggerManager::Callback());
  manager.SetRemovedCallback(GenericLoggerManager::Callback());
  DeviceManager& devices = TOLLIX_GOBJ(DeviceManager);
  devices.Unsubscribe(DeviceManager::DeviceAdded, static_cast<NotifyListener*>(this));
  devices.Unsubscribe(DeviceManager::AliasAdded, static_cast<NotifyListener*>(this));
  // Back to the value Start waits on, so that a later Start waits for the new thread.
  m_ThreadId.store(0xFFFFFFFFu);
}

void GenericLoggerWriter::Run() {
  GenericLoggerManager& manager = TOLLIX_GOBJ(GenericLoggerManager);
  // Installing this callback also attaches the loggers that are already registered.
  manager.SetAddedCallback(GenericLoggerManager::Callback::FromMethod<GenericLoggerWriter, &GenericLoggerWriter::Attach>(this));
  manager.SetRemovedCallback(GenericLoggerManager::Callback::FromMethod<GenericLoggerWriter, &GenericLoggerWriter::Detach>(this));
  DeviceManager& devices = TOLLIX_GOBJ(DeviceManager);
  devices.Subscribe(DeviceManager::DeviceAdded, static_cast<NotifyListener*>(this));
  devices.Subscribe(DeviceManager::AliasAdded, static_cast<NotifyListener*>(this));
  m_ThreadId.store(System::GetTID());

  while (!m_Quit.load()) {
    m_RequestEvent.Wait();
    // One wake-up may stand for several posts, so the queue is emptied before the thread waits
    // again.
    for (;;) {
      LogData* record;
      {
        // The lock is dropped before the file is touched; loggers can post while a slow write is
        // running.
        ScopedLock<CriticalSection> lock(m_QueueLock);
        record = m_Queue.PopFront();
      }
      if (!record) break;
      const LogRequest request = record->m_Request;
      TOLLIX_ASSERT(request.logger == record->m_Logger);
      {
        ScopedLock<CriticalSection> lock(record->m_FileLock);
        if (!record->m_File) {
          // This ends in Reopen, which takes m_FileLock again on this thread, so the lock must
          // allow nested locking.
          request.logger->SetFileName(request.logger->GetFileName());  // reopens
        } else if (request.data && request.size) {
          record->m_File->Write(request.data, request.size);
        }
      }
      // Set whether or not anything was written; otherwise the logger would wait for ever.
      record->m_Completed.Set();
    }
  }
}

void GenericLoggerWriter::Post(const LogRequest& request) {
  if (!request.data || !request.logger) return;
  LogData* record = request.logger->GetLogData();
  if (!TOLLIX_ASSERT_TEXT(record != 0, "desc != 0", "")) return;
  {
    ScopedLock<CriticalSection> lock(m_QueueLock);
    // Reset must come before the record is queued. The other way round it could wipe out the
    // completion the thread has just set, and WaitPending would hang.
    record->m_Completed.Reset();
    record->m_Request = request;
    // Link 1 is the queue, link 0 the list of records. A record that is already queued is not
    // added twice; its request is just replaced.
    if (!record->IsLinked(1)) m_Queue.PushBack(*record);
  }
  m_RequestEvent.Set();
}

void GenericLoggerWriter::WaitPending(GenericLogger* logger) {
  LogData* record = logger ? logger->GetLogData() : nullptr;
  // Attach leaves m_Completed set, so a wait before the first post returns at once.
  if (record) record->m_Completed.Wait();
}

// Callers hold the record's m_FileLock and have made sure that no file is open. An empty path
// leaves the record without a file.
void GenericLoggerWriter::OpenLogFile(LogData* record) {
  TOLLIX_ASSERT(record->m_File == 0);
  const char* path = record->m_Logger->GetFileName();
  if (!path[0]) return;
  uint32_t mode = File::WRITE | File::CREATE;
  // Starts as the full mode, so that nothing is masked out if GetAccessMode leaves it alone.
  uint32_t answer = mode;
  DeviceManager& devices = TOLLIX_GOBJ(DeviceManager);
  devices.GetAccessMode(path, &answer);
  mode &= answer;
  // No attempt is made where the path allows neither writing nor creating.
  if (!(mode & (File::WRITE | File::CREATE))) return;
  record->m_File = devices.OpenFile(path, mode);
  record->m_FailedOpen = record->m_File ? 0 : 1;
}

void GenericLoggerWriter::Reopen(GenericLogger* logger) {
  LogData* record = logger ? logger->GetLogData() : nullptr;
  if (!record) return;
  ScopedLock<CriticalSection> lock(record->m_FileLock);
  if (record->m_File) {
    TOLLIX_GOBJ(DeviceManager).CloseFile(record->m_File);
    record->m_File = nullptr;
  }
  OpenLogFile(record);
}

void GenericLoggerWriter::Attach(GenericLogger* logger) {
  ScopedLock<CriticalSection> lock(m_RecordsLock);
  LogData* record = logger->GetLogData();
  // A logger that already has a record keeps it, so attaching twice makes no second record.
  if (!record) {
    record = MemNew<LogData>(m_Allocator);
    if (!TOLLIX_ASSERT(record)) return;
    record->m_Logger = logger;
    record->m_Completed.Create(false, false);
    logger->SetLogData(record);
    logger->AttachWriter(
        GenericLogger::PostCallback::FromMethod<GenericLoggerWriter, &GenericLoggerWriter::Post>(this),
        GenericLogger::LoggerCallback::FromMethod<GenericLoggerWriter, &GenericLoggerWriter::WaitPending>(this),
        GenericLogger::LoggerCallback::FromMethod<GenericLoggerWriter, &GenericLoggerWriter::Reopen>(this),
        m_ThreadId.load());
  } else {
    TOLLIX_ASSERT(record->m_Logger == logger);
  }
  if (!record->IsLinked(0)) m_Records.PushBack(*record);
  record->m_Completed.Set();
}

// The order matters. Flush needs the writer callbacks, so they are cleared only after the last
// data is written, and the record is freed last. m_RecordsLock is held while waiting for the
// thread, so the thread must not take that lock while it serves a request.
void GenericLoggerWriter::Detach(GenericLogger* logger) {
  ScopedLock<CriticalSection> lock(m_RecordsLock);
  LogData* record = logger ? logger->GetLogData() : nullptr;
  if (!record) return;
  logger->Flush();
  record->m_Completed.Wait();
  m_Records.Remove(*record);
  {
    // The record must be out of the queue before it is freed, or the thread would pop dead memory.
    ScopedLock<CriticalSection> queue(m_QueueLock);
    if (record->IsLinked(1)) m_Queue.Remove(*record);
  }
  logger->DetachWriter();
  logger->SetLogData(nullptr);
  {
    ScopedLock<CriticalSection> file(record->m_FileLock);
    if (record->m_File) TOLLIX_GOBJ(DeviceManager).CloseFile(record->m_File);
    record->m_File = nullptr;
  }
  record->m_Completed.Destroy();
  MemDelete(record, m_Allocator);
}

uint32_t GenericLoggerWriter::OnNotify(uint32_t event, void* data) {
  TOLLIX_ASSERT_TEXT(data, "EventData", "");
  if (event != DeviceManager::DeviceAdded && event != DeviceManager::AliasAdded) return 0;
  // The records lock is taken before a file lock here and in Detach; keep this order to avoid a
  // deadlock.
  ScopedLock<CriticalSection> lock(m_RecordsLock);
  for (LogData* record = m_Records.GetFirst(); record; record = m_Records.GetNext(*record)) {
    ScopedLock<CriticalSection> file(record->m_FileLock);
    // A new device or alias may make a path reachable that could not be opened before; open files
    // are left alone.
    if (!record->m_File) OpenLogFile(record);
  }
  return 0;
}

}  // namespace Tollix
