#pragma once
// The one way the engine starts its own threads: created suspended, given a
// priority by kind and an ideal processor from the processor table, then
// resumed (unless asked to stay suspended).
#include <atomic>
#include <cstdint>

#include "win32/thread.h"

// Ideal processors by thread role: indices into APP_ThreadProcessorTable.
namespace thread_role {
inline constexpr uint32_t kJobWorker0 = 0;
inline constexpr uint32_t kMain = 12;
inline constexpr uint32_t kRender = 13;
inline constexpr uint32_t kSound = 14;
inline constexpr uint32_t kDiskAccess = 15;
inline constexpr uint32_t kLoading = 17;
inline constexpr uint32_t kBlockLoader = 23;
inline constexpr uint32_t kBlockExpander = 24;
inline constexpr uint32_t kVideo = 25;
inline constexpr uint32_t kVideo2 = 26;
inline constexpr uint32_t kCount = 27;
}  // namespace thread_role

extern uint32_t APP_ThreadProcessorTable[thread_role::kCount];

// Sets the process-wide processor count to the smaller of the machine's
// processor count and the limit.
void OS_SetProcessorCount(uint32_t limit);
uint32_t OS_GetProcessorCount();

class ThreadWrapper {
 public:
  // Win32 priority of a priority kind (0 idle ... 6 time critical; 3 and
  // anything above 6 normal).
  static int PriorityOfKind(uint32_t kind);

  // Allocates the wrapper through the engine allocator and creates the
  // thread with the wrapper as its argument. Null when the wrapper cannot
  // be allocated or the thread cannot be created. The name is given to the
  // thread for debuggers.
  static ThreadWrapper* Create(win32::LPTHREAD_START_ROUTINE entry, const char* name, void* userData,
                               uint32_t idealProcessor, uint32_t priorityKind, uint32_t stackSize,
                               bool staySuspended);
  // Deletes a wrapper whose thread has ended (or never started).
  static void Destroy(ThreadWrapper* wrapper);

  // Waits without time-out for the thread to end; returns its exit code.
  uint32_t Join();
  // Closes the handle once.
  void CloseHandle();
  void Resume();

  bool IsStopRequested() const { return m_StopWord.load(std::memory_order_acquire) != 0; }
  void RequestStop() { m_StopWord.store(1, std::memory_order_release); }

  void* m_UserData = nullptr;
  std::atomic<uint32_t> m_StopWord{0};  // owners use it to ask the thread to end
  win32::HANDLE m_Thread = nullptr;
  win32::DWORD m_ThreadId = 0;
};
