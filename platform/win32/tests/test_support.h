#pragma once
// Helpers for the win32 layer's tests: lambdas as threads, bounded polling
// and a look at whether a thread sleeps in the kernel.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "win32/win32.h"

namespace win32test {

using Body = std::function<win32::DWORD()>;

inline win32::HANDLE StartThread(Body body, win32::DWORD flags = 0, win32::DWORD* id = nullptr) {
  auto* heapBody = new Body(std::move(body));
  win32::HANDLE h = win32::CreateThread(
      nullptr, 0,
      [](void* p) -> win32::DWORD {
        std::unique_ptr<Body> b(static_cast<Body*>(p));
        return (*b)();
      },
      heapBody, flags, id);
  if (!h) delete heapBody;
  return h;
}

// Polls until pred() holds or the time runs out; true when it held.
template <class Pred>
bool WaitUntil(Pred pred, win32::DWORD milliseconds = 5000) {
  const win32::DWORD start = win32::GetTickCount();
  while (!pred()) {
    if (win32::GetTickCount() - start > milliseconds) return false;
    win32::Sleep(1);
  }
  return true;
}

// The kernel's run state letter of a thread of this process ('S' asleep).
inline char KernelState(win32::DWORD tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return '?';
  char buffer[512] = {};
  const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, f);
  std::fclose(f);
  const std::string stat(buffer, n);
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// True once every thread sleeps, twice in a row some milliseconds apart, so
// that threads about to block in a wait have blocked.
inline bool AllAsleep(const win32::DWORD* ids, int count) {
  return WaitUntil([&] {
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < count; ++i)
        if (KernelState(ids[i]) != 'S') return false;
      if (round == 0) win32::Sleep(10);
    }
    return true;
  });
}

inline bool Join(win32::HANDLE thread, win32::DWORD milliseconds = 10000) {
  const bool ended = win32::WaitForSingleObject(thread, milliseconds) == win32::WAIT_OBJECT_0;
  win32::CloseHandle(thread);
  return ended;
}

}  // namespace win32test
