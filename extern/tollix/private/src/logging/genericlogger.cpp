/*
 * Collects log data in the two halves of one buffer and hands each half to an attached writer, so
 * that logging can go on in one half while the other is being written. Swap waits for the previous
 * hand-over, posts the current half and changes to the other one; Flush and OnBufferEnd both go
 * through it. Writing needs LockForWriting first. GenericLoggerManager keeps the list of loggers
 * and calls its added and removed callbacks, through which a writer can attach itself. With no
 * writer attached the callbacks are empty and Swap just changes halves.
 */
#include "tollix/logging/genericlogger.h"

#include "tollix/core/assert.h"
#include "tollix/core/error.h"
#include "tollix/core/system.h"
#include "tollix/logging/genericloggermanager.h"
#include "tollix/string/str.h"

namespace Tollix {

GenericLogger::GenericLogger() { TOLLIX_GOBJ(GenericLoggerManager).Register(this); }

GenericLogger::GenericLogger(void* buffer, uint32_t size) {
  SetBuffer(buffer, size);
  TOLLIX_GOBJ(GenericLoggerManager).Register(this);
}

GenericLogger::~GenericLogger() {
  TOLLIX_ASSERT(m_IsLockedForWriting == 0);
  // Unregistering comes before the lock is destroyed, because the removed callback may still flush
  // this logger and detach its writer.
  TOLLIX_GOBJ(GenericLoggerManager).Unregister(this);
  m_WriteLock.Destroy();
}

void* GenericLogger::SetBuffer(void* buffer, uint32_t size) {
  void* previous = m_Buffers[0];
  // An odd size is rounded down: 1001 bytes give two halves of 500 and the last byte stays unused.
  // A null buffer gives halves of size 0.
  m_HalfSize = buffer ? size / 2 : 0;
  m_Buffers[0] = static_cast<uint8_t*>(buffer);
  m_Buffers[1] = buffer ? static_cast<uint8_t*>(buffer) + m_HalfSize : nullptr;
  // With no current half, the next Swap starts at the first one without posting. Data still in the
  // old buffer is not handed over, so a caller who wants it must Flush first.
  m_pCurrent = nullptr;
  m_pData = nullptr;
  m_WindowCount = 0;
  return previous;
}

void GenericLogger::SetFileName(const char* path) {
  if (!path) path = "";
  if (!TOLLIX_ASSERT_MSG(Str::StringLength(path) <= TOLLIX_CFG_FILENAME_MAXLENGTH,
                         "TOLLIX_CFG_FILENAME_MAXLENGTH value too small for path set\n"))
    return;
  // Passing the logger's own path skips the copy and just runs m_Reopen, which is how a writer
  // asks for a reopen.
  if (path != m_Path) Str::Copy(m_Path, path, sizeof(m_Path));
  if (!m_Reopen.IsEmpty()) m_Reopen(this);
}

bool GenericLogger::LockForWriting() {
  // The writer's own thread is turned away: it could end up waiting for a hand-over that only it
  // can complete.
  if (m_WriterThreadId != NO_WRITER && System::GetTID() == m_WriterThreadId) return false;
  m_WriteLock.Lock();
  ++m_IsLockedForWriting;
  return true;
}

void GenericLogger::UnlockForWriting() {
  if (!TOLLIX_ASSERT(m_IsLockedForWriting)) return;
  --m_IsLockedForWriting;
  m_WriteLock.Unlock();
}

// Stops at the first part that does not fit whole and sets Overflow; the parts before it stay in
// the buffer.
bool GenericLogger::WriteParts(const void* const* pData, const uint32_t* SizeTbl, uint32_t count) {
  if (!TOLLIX_ASSERT(pData) || !TOLLIX_ASSERT(SizeTbl) || !TOLLIX_ASSERT(m_IsLockedForWriting)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!TOLLIX_ASSERT(pData[i])) return false;
    if (WriteBytes(pData[i], SizeTbl[i]) != SizeTbl[i]) {
      TOLLIX_GOBJ(Error).Set(Error::Overflow);
      return false;
    }
  }
  return true;
}

void GenericLogger::AttachWriter(const PostCallback& post, const LoggerCallback& wait, const LoggerCallback& reopen,
                                 uint32_t writerThreadId) {
  m_Post = post;
  m_Wait = wait;
  m_Reopen = reopen;
  m_WriterThreadId = writerThreadId;
}

void GenericLogger::DetachWriter() {
  m_Post.Clear();
  m_Wait.Clear();
  m_Reopen.Clear();
  m_WriterThreadId = NO_WRITER;
}

void GenericLogger::Swap(uint32_t size) {
  if (!TOLLIX_ASSERT_MSG(m_Buffers[0] != 0, "Please use a buffer in the constructor or call SetBuffer afterwards."))
    return;
  // The other half may still be in the writer's hands; it must be finished before that half is
  // filled again.
  if (!m_Wait.IsEmpty()) m_Wait(this);
  if (m_pCurrent && m_pData > m_pCurrent) {
    m_LastRequest.logger = this;
    m_LastRequest.data = m_pCurrent;
    m_LastRequest.size = size;
    if (!m_Post.IsEmpty()) m_Post(m_LastRequest);
    m_pCurrent = m_pCurrent == m_Buffers[0] ? m_Buffers[1] : m_Buffers[0];
  } else if (m_pCurrent) {
    return;  // nothing written since the last hand-over
  } else {
    // First use, or first use after SetBuffer: there is nothing to post yet.
    m_pCurrent = m_Buffers[0];
  }
  m_pData = m_pCurrent;
  m_WindowCount = m_HalfSize;
}

void GenericLogger::Flush() {
  // m_WindowCount is the room left, so the difference is what was written: a half of 512 bytes
  // with 200 left posts 312.
  if (m_Buffers[0]) Swap(m_pCurrent ? m_HalfSize - m_WindowCount : 0);
  // The second wait covers the half just posted, so Flush returns only when the writer is done
  // with it.
  if (!m_Wait.IsEmpty()) m_Wait(this);
}

void GenericLogger::OnBufferEnd() {
  TOLLIX_ASSERT(m_IsLockedForWriting);
  Swap(m_HalfSize);
}

// --- GenericLoggerManager ----------------------------------------------------------------

GenericLoggerManager::~GenericLoggerManager() { UnregisterAll(); }

bool GenericLoggerManager::Register(GenericLogger* logger) {
  if (!TOLLIX_ASSERT(logger) || logger->IsRegistered()) return false;
  m_Loggers.PushBack(*logger);
  logger->SetRegistered(true);
  if (!m_Added.IsEmpty()) m_Added(logger);
  return true;
}

void GenericLoggerManager::Unregister(GenericLogger* logger) {
  if (!logger || !logger->IsRegistered()) return;
  m_Loggers.Remove(*logger);
  logger->SetRegistered(false);
  if (!m_Removed.IsEmpty()) m_Removed(logger);
}

// Unregister takes the first logger off the list, which is what moves this loop on.
void GenericLoggerManager::UnregisterAll() {
  while (GenericLogger* logger = m_Loggers.GetFirst()) Unregister(logger);
}

// The new callback is also run for loggers registered earlier, so a writer that starts late still
// gets them all. An empty callback only ends the reports.
void GenericLoggerManager::SetAddedCallback(const Callback& callback) {
  m_Added = callback;
  if (m_Added.IsEmpty()) return;
  for (GenericLogger* logger = m_Loggers.GetFirst(); logger; logger = m_Loggers.GetNext(*logger)) m_Added(logger);
}

void GenericLoggerManager::SetRemovedCallback(const Callback& callback) { m_Removed = callback; }

}  // namespace Tollix
