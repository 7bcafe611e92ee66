#pragma once
// A logger moves the bytes its callers write to a log file without making
// them wait for the disk: it is a stream over a buffer split in two halves;
// the logging thread fills one half while the log writer thread writes the
// other one to the file. Writers hold the write lock:
//
//   static uint8_t buffer[8192];
//   GenericLogger log(buffer, sizeof(buffer));
//   log.SetFileName("game:log.txt");
//   { GenericLogger::ScopedWriteLock lock(log); log.WriteString("started\n"); }
//   log.Flush();
#include <cstdint>

#include "tollix/container/dlist.h"
#include "tollix/device/deviceinterface.h"
#include "tollix/pattern/callbackrecord.h"
#include "tollix/stream/streaminterface.h"
#include "tollix/thread/criticalsection.h"

namespace Tollix {

class GenericLogger;
struct LogData;

// A half buffer handed to the writer.
struct LogRequest {
  GenericLogger* logger = nullptr;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

class GenericLogger : public StreamInterface, public DListNode<1> {
 public:
  static constexpr uint32_t NO_WRITER = 0xFFFFFFFFu;
  using PostCallback = CallbackRecord<void(const LogRequest& request)>;
  using LoggerCallback = CallbackRecord<void(GenericLogger* logger)>;

  // Registers with the GenericLoggerManager.
  GenericLogger();
  GenericLogger(void* buffer, uint32_t size);
  ~GenericLogger() override;

  // Hands the used part of the current half to the writer, then waits
  // until the logger's pending write has completed.
  void Flush() override;
  void OnBufferEnd() override;
  void ResetBuffer() override {}

  // The halves become buffer and buffer + size / 2. Returns the previous buffer.
  void* SetBuffer(void* buffer, uint32_t size);
  // At most TOLLIX_CFG_FILENAME_MAXLENGTH characters; the writer reopens
  // the log file.
  void SetFileName(const char* path);
  const char* GetFileName() const { return m_Path; }

  // False (and nothing locked) on the writer's own thread.
  bool LockForWriting();
  void UnlockForWriting();
  class ScopedWriteLock {
   public:
    explicit ScopedWriteLock(GenericLogger& logger) : m_Logger(logger), m_Locked(logger.LockForWriting()) {}
    ~ScopedWriteLock() {
      if (m_Locked) m_Logger.UnlockForWriting();
    }
    ScopedWriteLock(const ScopedWriteLock&) = delete;
    ScopedWriteLock& operator=(const ScopedWriteLock&) = delete;

   private:
    GenericLogger& m_Logger;
    bool m_Locked;
  };

  // Writes the pieces in order under the write lock; a piece that is not
  // written whole sets Overflow and ends with false.
  bool WriteParts(const void* const* pData, const uint32_t* SizeTbl, uint32_t count);

  // Set by the log writer.
  void AttachWriter(const PostCallback& post, const LoggerCallback& wait, const LoggerCallback& reopen,
                    uint32_t writerThreadId);
  void DetachWriter();
  LogData* GetLogData() const { return m_pLogData; }
  void SetLogData(LogData* data) { m_pLogData = data; }
  bool IsRegistered() const { return m_Registered != 0; }
  void SetRegistered(bool registered) { m_Registered = registered ? 1 : 0; }
  uint32_t GetHalfSize() const { return m_HalfSize; }

 private:
  void Swap(uint32_t size);

  CriticalSection m_WriteLock;
  uint32_t m_IsLockedForWriting = 0;
  uint8_t* m_Buffers[2] = {nullptr, nullptr};
  uint8_t* m_pCurrent = nullptr;
  uint32_t m_HalfSize = 0;
  uint32_t m_WriterThreadId = NO_WRITER;
  PostCallback m_Post;
  LoggerCallback m_Wait;
  LoggerCallback m_Reopen;
  char m_Path[TOLLIX_CFG_FILENAME_MAXLENGTH + 1] = {};
  uint8_t m_Registered = 0;
  LogRequest m_LastRequest;
  LogData* m_pLogData = nullptr;
};

}  // namespace Tollix
