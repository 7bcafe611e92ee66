/*
 * Runs a thread object through its life: Start creates the system thread suspended, applies the
 * settings and resumes it, and EntryRoutine registers it, calls Run and signals the stop.
 * m_ControlLock serialises Start, Pause and Resume, while m_StateLock guards the state shared with
 * the new thread. Where both are held, the control lock is taken first. LeechThread gives an
 * already running thread the same kind of object without Start or EntryRoutine.
 */
#include "tollix/core/assert.h"
#include "tollix/core/config.h"
#include "tollix/core/system.h"
#include "tollix/string/str.h"
#include "tollix/thread/threadbase.h"
#include "tollix/thread/threadregistry.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "win32/threadquery.h"

namespace Tollix {

bool IsThreadAlive(uint32_t threadId) { return win32::IsThreadAlive(threadId) != win32::FALSE; }

ThreadBase::ThreadBase() : m_StackSize(Config::kDefaultThreadStackSize) {
  m_StartEvent.Create(false, false);
  m_StopEvent.Create(false, false);
}

ThreadBase::~ThreadBase() {
  if (m_WaitInDestructor) {
    {
      ScopedLock<SpinLock> lock(m_StateLock);
      // A thread that has not yet reached the state check in EntryRoutine sees STATE_STOPPING
      // there and skips Run.
      if (m_State != STATE_STOPPED) m_State = STATE_STOPPING;
    }
    Wait(win32::INFINITE);
  }
  CloseHandle();
  m_StartEvent.Destroy();
  m_StopEvent.Destroy();
  TOLLIX_ASSERT_TEXT(!m_Tls.IsLinked(), "!IsLinked()", "");
}

uint32_t ThreadBase::GetState() {
  ScopedLock<SpinLock> lock(m_StateLock);
  return m_State;
}

void ThreadBase::SetState(uint32_t state) {
  ScopedLock<SpinLock> lock(m_StateLock);
  m_State = state;
}

void ThreadBase::SetName(const char* name) {
  Str::CopyN(m_Name, name ? name : "", NAME_MAX_LENGTH, NAME_MAX_LENGTH + 1);
}

uint32_t ThreadBase::GetAllProcessorsMask() {
  const uint32_t count = System::GetSystemInfo().ProcessorCountForMask;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. With 4 processors the
  // result is 0x0000000F.
  return count >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu << count);
}

bool ThreadBase::WaitStarted(uint32_t milliseconds) { return m_StartEvent.Wait(milliseconds); }

bool ThreadBase::Wait(uint32_t milliseconds) {
  // Without a handle there is nothing to wait for, so this counts as finished.
  if (!m_handle) return true;
  return win32::WaitForSingleObject(m_handle, milliseconds) == win32::WAIT_OBJECT_0;
}

bool ThreadBase::Start() {
  ScopedLock<SpinLock> control(m_ControlLock);
  if (GetState() != STATE_STOPPED) return false;
  CloseHandle();  // left from an earlier run
  // A new run must not be seen as started or stopped by the events of the last one.
  m_StartEvent.Reset();
  m_StopEvent.Reset();
  win32::DWORD threadId = 0;
  // Starting suspended leaves time to store the id and apply the settings before EntryRoutine can
  // run.
  m_handle = win32::CreateThread(nullptr, m_StackSize, &EntryRoutine, this,
                                 win32::CREATE_SUSPENDED | win32::STACK_SIZE_PARAM_IS_A_RESERVATION, &threadId);
  if (!m_handle) {
    m_Tls.Clear(0);
    return false;
  }
  // The id must be in the record before the thread runs, because Register refuses a record whose
  // id differs from the calling thread's.
  m_Tls.Clear(threadId);
  SetState(STATE_SUSPENDED);
  ApplyAffinity();
  ApplyPriority();
  ApplyPriorityBoost();
  ApplyName();
  // Resume takes m_ControlLock a second time, which works only because SpinLock is recursive.
  Resume(true);
  return true;
}

void ThreadBase::Pause() {
  // Checked before locking: a thread that suspended itself here would stop while holding
  // m_ControlLock, and Resume needs that lock to wake it.
  if (win32::GetCurrentThreadId() == m_Tls.GetTid()) {
    TOLLIX_ASSERT_FAIL("A thread cannot pause itself");
    return;
  }
  ScopedLock<SpinLock> control(m_ControlLock);
  const uint32_t state = GetState();
  if (state != STATE_RUNNING && state != STATE_SUSPENDED) return;
  if (!TOLLIX_ASSERT_TEXT(m_handle != nullptr, "m_handle != 0", "")) return;
  if (win32::SuspendThread(m_handle) != static_cast<win32::DWORD>(-1)) SetState(STATE_SUSPENDED);
}

bool ThreadBase::Resume(bool force) {
  if (!TOLLIX_ASSERT_TEXT(win32::GetCurrentThreadId() != m_Tls.GetTid(), "GetCurrentThreadId() != m_ThreadId", ""))
    return false;
  ScopedLock<SpinLock> control(m_ControlLock);
  if (GetState() != STATE_SUSPENDED || !m_handle) return false;
  for (;;) {
    const win32::DWORD previous = win32::ResumeThread(m_handle);
    // A failing resume (a dead handle) ends the loop instead of repeating forever.
    if (previous == static_cast<win32::DWORD>(-1)) return false;
    // ResumeThread returns the suspend count before the call, so 1 or less means the thread now
    // runs. After two pauses the count is 2: Resume(false) lowers it to 1 and returns false, and a
    // second call succeeds. With force, one call does both steps.
    if (previous <= 1) break;
    if (!force) return false;
  }
  ScopedLock<SpinLock> lock(m_StateLock);
  // The resumed thread may already have run to its end, and its STATE_STOPPED must not be
  // overwritten.
  if (m_State != STATE_STOPPED) m_State = STATE_RUNNING;
  return true;
}

void ThreadBase::ApplyPriority() {
  if (!m_handle) return;
  const win32::BOOL Ret = win32::SetThreadPriority(m_handle, m_Priority);
  TOLLIX_ASSERT(Ret);
}

void ThreadBase::ApplyPriorityBoost() {
  if (!m_handle) return;
  // The Win32 argument disables the boost, so the member is inverted.
  const win32::BOOL Ret = win32::SetThreadPriorityBoost(m_handle, m_PriorityBoost ? win32::FALSE : win32::TRUE);
  TOLLIX_ASSERT(Ret);
}

bool ThreadBase::ApplyAffinity() {
  if (m_AffinityMask == AFFINITY_SYSTEM) return false;
  // Without a thread the mask is only kept; Start applies it later, so this is no failure.
  if (!m_handle) return true;
  return win32::SetThreadAffinityMask(m_handle, m_AffinityMask) != 0;
}

void ThreadBase::ApplyName() {
  if (Config::kThreadNamingMode != 2 || m_Name[0] == 0 || !m_handle) return;
  // Debuggers read the name the layer keeps (the naming exception's job).
  win32::SetThreadName(m_handle, m_Name);
}

void ThreadBase::CloseHandle() {
  if (!m_handle) return;
  TOLLIX_ASSERT(IsStopped());
  const win32::BOOL Ret = win32::CloseHandle(m_handle);
  TOLLIX_ASSERT(Ret);
  SetState(STATE_STOPPED);
  m_handle = nullptr;
}

win32::DWORD ThreadBase::EntryRoutine(void* parameter) {
  auto* self = static_cast<ThreadBase*>(parameter);
  self->ApplyName();
  TOLLIX_ASSERT_TEXT(System::GetTID() == self->m_Tls.GetTid(), "System::GetTID() == pTls->GetTid()", "");
  // Registration has to happen on the new thread, since it also sets that thread's own Win32 TLS
  // value.
  TOLLIX_GOBJ(ThreadRegistry).Register(self, &self->m_Tls);
  self->m_StartEvent.Set();
  bool run = false;
  {
    ScopedLock<SpinLock> lock(self->m_StateLock);
    if (self->m_State == STATE_STOPPING) {
      TOLLIX_ASSERT_FAIL("Your Thread destructor was called before waiting for StopEvent (using BlockUntilStopped).");
    } else {
      self->m_State = STATE_RUNNING;
      run = true;
    }
  }
  if (run) self->Run();
  const uint32_t threadId = self->m_Tls.GetTid();
  self->SetState(STATE_STOPPED);
  // The registered record is the object's own m_Tls, so it has to leave the tree while the object
  // still exists.
  TOLLIX_GOBJ(ThreadRegistry).Unregister(threadId);
  // The owner may destroy the object as soon as this is set.
  self->m_StopEvent.Set();
  return 0;
}

// --- LeechThread -------------------------------------------------------------

LeechThread::LeechThread() {
  m_Tls.Clear(System::GetTID());
  m_State = STATE_RUNNING;
  // GetCurrentThread returns a pseudo handle that means whichever thread uses it, so a real handle
  // is needed for use from other threads.
  m_handle = win32::DuplicateHandle(win32::GetCurrentThread());
  if (GetAllProcessorsMask() & 1u) {
    m_AffinityMask = 1;
    ApplyAffinity();
  }
  TOLLIX_GOBJ(ThreadRegistry).Register(this, &m_Tls);
  SetName("Tollix::LeechThread");
  ApplyName();
}

LeechThread::~LeechThread() {
  // The base destructor runs next and its CloseHandle asserts a stopped thread, so the state is
  // set here.
  SetState(STATE_STOPPED);
  TOLLIX_GOBJ(ThreadRegistry).Unregister(m_Tls.GetTid());
}

}  // namespace Tollix
