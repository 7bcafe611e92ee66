#pragma once
// The log writer thread "Tollix::GenericLoggerWriter": writes the half
// buffers that loggers hand it to their log files. It waits idle while no
// logger posts anything.
#include <atomic>
#include <cstdint>

#include "tollix/container/dlist.h"
#include "tollix/core/basenotifier.h"
#include "tollix/logging/genericlogger.h"
#include "tollix/memory/meminterface.h"
#include "tollix/thread/criticalsection.h"
#include "tollix/thread/event.h"
#include "tollix/thread/threadbase.h"

namespace Tollix {

class File;

// The writer's record of one logger. List 0: the writer's records; list 1:
// the request queue.
struct LogData : public DListNode<2> {
  GenericLogger* m_Logger = nullptr;
  Event m_Completed;  // manual reset: set while no write is pending
  CriticalSection m_FileLock;
  File* m_File = nullptr;
  uint8_t m_FailedOpen = 0;
  LogRequest m_Request;
};

class GenericLoggerWriter : public ThreadBase, public NotifyListener {
 public:
  static constexpr uint32_t STACK_SIZE = 16384;

  // Starts the thread.
  explicit GenericLoggerWriter(MemInterface* allocator = nullptr);
  // Stop().
  ~GenericLoggerWriter() override;

  // Names the thread, starts it and yields until it runs.
  bool Start() override;
  // Detaches every logger, ends the thread and leaves the managers.
  void Stop();
  void Run() override;

  uint32_t GetWriterThreadId() const { return m_ThreadId.load(); }

 private:
  // Logger callbacks.
  void Post(const LogRequest& request);
  void WaitPending(GenericLogger* logger);
  void Reopen(GenericLogger* logger);
  // Manager callbacks.
  void Attach(GenericLogger* logger);
  void Detach(GenericLogger* logger);
  // DeviceAdded and AliasAdded: records without a file try again.
  uint32_t OnNotify(uint32_t event, void* data) override;
  void OpenLogFile(LogData* record);

  MemInterface* m_Allocator;
  DList<LogData, 0> m_Records;
  CriticalSection m_RecordsLock;
  DList<LogData, 1> m_Queue;
  CriticalSection m_QueueLock;
  Event m_RequestEvent;
  std::atomic<bool> m_Quit{false};
  std::atomic<uint32_t> m_ThreadId{0xFFFFFFFFu};
  bool m_Stopped = false;
};

}  // namespace Tollix
