// Windows, classes and per-thread message queues.
#include "win32/window.h"

#include <atomic>
#include <mutex>

#include "internal.h"
#include "nativewindow.h"

namespace win32 {

// Windows, queues and tables come from malloc (see sysalloc.h).
struct Window : detail::SysObject {
  detail::SysString className;
  WNDPROC proc = nullptr;
  LONG_PTR userData = 0;
  // The creating thread; messages posted to the window go to this thread's queue.
  DWORD threadId = 0;
  HWND parent = nullptr;
  POINT origin{0, 0};
};

namespace {

using detail::LayerLock;

struct Queue : detail::SysObject {
  detail::SysDeque<MSG> messages;
  std::atomic<uint32_t> sequence{0};  // bumped on every post, the word waiters sleep on
  // A flag rather than a queued message, so that TakeLocked can hold WM_QUIT back until no posted
  // message matches.
  bool quit = false;
  int quitCode = 0;
};

// Guards the tables, the queues, the window fields and the focus and foreground handles. It is not
// recursive, and window procedures call back into these functions, so it must be released before a
// procedure is called.
std::mutex gLock;
// Built on first use and never destroyed: the core library starts (and its
// threads make windows) during static initialisation, and stops at exit.
struct Tables : detail::SysObject {
  detail::SysMap<detail::SysString, WNDPROC> classes;
  // The live windows. A handle is the Window pointer itself, and membership here is what makes it
  // valid.
  detail::SysUnorderedSet<Window*> windows;
  detail::SysUnorderedMap<DWORD, Queue*> queues;
};
Tables& GetTables() {
  static Tables* tables = new Tables();
  return *tables;
}
HWND gFocus = nullptr;
HWND gForeground = nullptr;

// Milliseconds cut to 32 bits, so the value wraps to zero after about 49.7 days.
DWORD MessageTime() { return static_cast<DWORD>(detail::MonotonicNs() / 1000000); }

// Compares the pointer value only, so a handle whose window was deleted can be tested without
// reading freed memory. The caller holds gLock.
bool AliveLocked(HWND window) { return window != nullptr && GetTables().windows.count(window) != 0; }

// Removes the calling thread's queue when the thread ends, so a new thread
// that reuses the id starts without one.
struct QueueOwner {
  DWORD threadId = 0;
  ~QueueOwner() {
    if (threadId == 0) return;
    // Posters find and use a queue under this same lock, so none can still be holding the pointer
    // when it is deleted.
    LayerLock lock(gLock);
    auto it = GetTables().queues.find(threadId);
    if (it == GetTables().queues.end()) return;
    delete it->second;
    GetTables().queues.erase(it);
  }
};
thread_local QueueOwner tQueueOwner;

Queue* QueueOfCurrentThreadLocked() {
  const DWORD id = GetCurrentThreadId();
  auto it = GetTables().queues.find(id);
  if (it != GetTables().queues.end()) return it->second;
  Queue* queue = new Queue();
  GetTables().queues.emplace(id, queue);
  // Touching the thread-local also constructs it, which is what arranges for its destructor to run
  // at thread end; without this the queue would stay in the table.
  tQueueOwner.threadId = id;
  return queue;
}

void PostLocked(Queue* queue, const MSG& message) {
  queue->messages.push_back(message);
  // Bumped after the message is in place. A reader that noted the old number and is about to sleep
  // finds the word changed and searches again instead of missing the post.
  queue->sequence.fetch_add(1, std::memory_order_release);
  detail::FutexWake(&queue->sequence, 1 << 30);
}

bool PostToWindowLocked(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto it = GetTables().queues.find(window->threadId);
  if (it == GetTables().queues.end()) return false;  // the owner thread has ended
  PostLocked(it->second, MSG{window, message, wParam, lParam, MessageTime(), {0, 0}});
  return true;
}

bool Matches(const MSG& message, HWND window, UINT minMessage, UINT maxMessage) {
  // The handle with all bits set selects thread messages only, those without a window; a null
  // handle accepts both kinds.
  if (window == reinterpret_cast<HWND>(~uintptr_t{0})) {
    if (message.hwnd != nullptr) return false;
  } else if (window != nullptr && message.hwnd != window) {
    return false;
  }
  // Two zeros mean no range at all. Otherwise both ends are inclusive, so a minimum of 5 with a
  // maximum of 0 matches nothing.
  if (minMessage == 0 && maxMessage == 0) return true;
  return message.message >= minMessage && message.message <= maxMessage;
}

// 1: a message was taken, 0: none waiting, -1: bad filter.
int TakeLocked(Queue* queue, MSG* out, HWND window, UINT minMessage, UINT maxMessage, bool remove) {
  if (window != nullptr && window != reinterpret_cast<HWND>(~uintptr_t{0}) && !AliveLocked(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  for (auto it = queue->messages.begin(); it != queue->messages.end(); ++it) {
    if (!Matches(*it, window, minMessage, maxMessage)) continue;
    *out = *it;
    if (remove) queue->messages.erase(it);
    return 1;
  }
  // Reached only when no queued message matched, so posted messages are delivered before the quit.
  // The range applies to WM_QUIT, but the window filter does not.
  if (queue->quit && ((minMessage == 0 && maxMessage == 0) || (WM_QUIT >= minMessage && WM_QUIT <= maxMessage))) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, MessageTime(), {0, 0}};
    // A peek that does not remove leaves the flag set, and the next call reports the quit again.
    if (remove) queue->quit = false;
    return 1;
  }
  return 0;
}

// Unlinks the window from the shared state but does not free it; the caller holds gLock and
// deletes it afterwards. The window must still be readable, since its threadId leads to the queue.
void ForgetWindowLocked(HWND window) {
  GetTables().windows.erase(window);
  auto it = GetTables().queues.find(window->threadId);
  if (it != GetTables().queues.end()) {
    auto& messages = it->second->messages;
    // Erasing from a deque invalidates its iterators, so the walk goes on from the one that erase
    // returns.
    for (auto m = messages.begin(); m != messages.end();) m = (m->hwnd == window) ? messages.erase(m) : m + 1;
  }
  if (gFocus == window) gFocus = nullptr;
  if (gForeground == window) gForeground = nullptr;
}

// Fetches the procedure under the lock so that the caller can run it with the lock released; null
// stands for a dead or null handle.
WNDPROC ProcOf(HWND window) {
  LayerLock lock(gLock);
  return AliveLocked(window) ? window->proc : nullptr;
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* windowClass) {
  if (windowClass == nullptr || windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LayerLock lock(gLock);
  // emplace leaves an existing entry alone, so a second registration of a name fails and the first
  // procedure stays.
  if (!GetTables().classes.emplace(windowClass->lpszClassName, windowClass->lpfnWndProc).second) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The count includes the class just added: the first one registered gets 0xC001.
  return static_cast<ATOM>(0xC000 + GetTables().classes.size());
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  LayerLock lock(gLock);
  // Windows already made from the class keep working, because each took its own copy of the
  // procedure at creation.
  if (className == nullptr || GetTables().classes.erase(className) == 0) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, void* menu, HINSTANCE instance, void* param) {
  Window* window = nullptr;
  {
    LayerLock lock(gLock);
    auto it = className ? GetTables().classes.find(className) : GetTables().classes.end();
    if (it == GetTables().classes.end()) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    if (parent != nullptr && !AliveLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // Makes sure the owner thread has a queue before the window exists; PostToWindowLocked fails
    // for a window whose thread has none.
    QueueOfCurrentThreadLocked();
    window = new Window();
    window->className = className;
    window->proc = it->second;
    window->threadId = GetCurrentThreadId();
    window->parent = parent;
    window->origin = POINT{x, y};
    // Entered before the first message is sent, so the procedure can already use the handle in
    // calls that check it, such as SetWindowLongPtrA.
    GetTables().windows.insert(window);
  }
  CREATESTRUCTA create{param,  instance, menu,  parent,    height, width,
                       y,      x,        static_cast<LONG>(style), windowName, className, exStyle};
  // Points at a local structure: the procedure may read it during the two creation messages but
  // must not keep the address.
  const LPARAM lParam = reinterpret_cast<LPARAM>(&create);
  detail::OnWindowCreated(window, create);
  // Zero refuses the window. It is then taken down with WM_NCDESTROY alone, as WM_CREATE was never
  // sent.
  if (window->proc(window, WM_NCCREATE, 0, lParam) == 0) {
    window->proc(window, WM_NCDESTROY, 0, 0);
    detail::OnWindowDestroyed(window);
    LayerLock lock(gLock);
    ForgetWindowLocked(window);
    delete window;
    return nullptr;
  }
  // From here on a refusal takes the full route through DestroyWindow, so the procedure sees
  // WM_DESTROY and WM_NCDESTROY.
  if (window->proc(window, WM_CREATE, 0, lParam) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

BOOL DestroyWindow(HWND window) {
  WNDPROC proc = ProcOf(window);
  if (proc == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  proc(window, WM_DESTROY, 0, 0);
  proc = ProcOf(window);  // the procedure may have been replaced meanwhile
  if (proc) proc(window, WM_NCDESTROY, 0, 0);
  detail::OnWindowDestroyed(window);
  LayerLock lock(gLock);
  // The procedure may itself have called DestroyWindow during the messages above; the window is
  // then already deleted, and a second delete must not follow.
  if (!AliveLocked(window)) return TRUE;
  ForgetWindowLocked(window);
  delete window;
  return TRUE;
}

BOOL IsWindow(HWND window) {
  LayerLock lock(gLock);
  return AliveLocked(window) ? TRUE : FALSE;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  LayerLock lock(gLock);
  if (!AliveLocked(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(window->proc);
  if (index == GWLP_USERDATA) return window->userData;
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  LayerLock lock(gLock);
  if (!AliveLocked(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous = 0;
  if (index == GWLP_WNDPROC) {
    // A null procedure is refused because creation and dispatch call the stored pointer, and
    // ProcOf uses null to mean a dead window.
    if (value == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    previous = reinterpret_cast<LONG_PTR>(window->proc);
    // Takes effect with the next message, as DispatchMessageA looks the procedure up each time.
    // The returned old one can be chained to through CallWindowProcA.
    window->proc = reinterpret_cast<WNDPROC>(value);
  } else if (index == GWLP_USERDATA) {
    previous = window->userData;
    window->userData = value;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  return previous;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (detail::DefaultSystemCommand(window, message, wParam, lParam)) return 0;
  // WM_NCCREATE needs a nonzero answer, or CreateWindowExA would abandon a window whose procedure
  // passes the message on to here.
  return message == WM_NCCREATE ? TRUE : 0;
}

LRESULT CallWindowProcA(WNDPROC previous, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return previous ? previous(window, message, wParam, lParam) : 0;
}

BOOL GetMessageA(MSG* message, HWND window, UINT minMessage, UINT maxMessage) {
  for (;;) {
    detail::PumpSystemEvents();
    Queue* queue;
    uint32_t seen;
    {
      LayerLock lock(gLock);
      queue = QueueOfCurrentThreadLocked();
      // Read under the same lock as the search. A post that comes after the lock is released
      // changes the number, so the wait below does not sleep through it.
      seen = queue->sequence.load(std::memory_order_acquire);
      const int taken = TakeLocked(queue, message, window, minMessage, maxMessage, true);
      if (taken < 0) return -1;
      // FALSE ends the usual message loop; a bad filter gives -1 instead, which a plain truth test
      // would take for a message.
      if (taken > 0) return message->message == WM_QUIT ? FALSE : TRUE;
    }
    // Only this thread removes its queue, so it outlives the wait.
    detail::BeginLayerSleep();
    detail::FutexWait(&queue->sequence, seen);
    detail::EndLayerSleep();
  }
}

BOOL PeekMessageA(MSG* message, HWND window, UINT minMessage, UINT maxMessage, UINT removeMessage) {
  detail::PumpSystemEvents();
  LayerLock lock(gLock);
  Queue* queue = QueueOfCurrentThreadLocked();
  // No message and a bad filter both come out as FALSE; only the last error set by TakeLocked
  // marks the second.
  return TakeLocked(queue, message, window, minMessage, maxMessage, (removeMessage & PM_REMOVE) != 0) > 0 ? TRUE
                                                                                                           : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* message) {
  // Thread messages have no window and so no procedure to receive them; the loop that took them
  // must handle them itself.
  if (message == nullptr || message->hwnd == nullptr) return 0;
  WNDPROC proc = ProcOf(message->hwnd);
  return proc ? proc(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LayerLock lock(gLock);
  if (window == HWND_BROADCAST) {
    // A broadcast reaches top-level windows only, and reports success even if some owner thread
    // has ended.
    for (Window* w : GetTables().windows)
      if (w->parent == nullptr) PostToWindowLocked(w, message, wParam, lParam);
    return TRUE;
  }
  if (window == nullptr) {  // a thread message to the caller, as on Windows
    PostLocked(QueueOfCurrentThreadLocked(), MSG{nullptr, message, wParam, lParam, MessageTime(), {0, 0}});
    return TRUE;
  }
  if (!AliveLocked(window) || !PostToWindowLocked(window, message, wParam, lParam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  LayerLock lock(gLock);
  auto it = GetTables().queues.find(threadId);
  // The target must already have a queue, which a thread gets by creating a window, reading
  // messages, posting a thread message to itself or calling PostQuitMessage.
  if (it == GetTables().queues.end()) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  PostLocked(it->second, MSG{nullptr, message, wParam, lParam, MessageTime(), {0, 0}});
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  LayerLock lock(gLock);
  Queue* queue = QueueOfCurrentThreadLocked();
  queue->quit = true;
  // A second call before the quit is taken replaces the exit code; only one WM_QUIT results.
  queue->quitCode = exitCode;
  queue->sequence.fetch_add(1, std::memory_order_release);
  detail::FutexWake(&queue->sequence, 1 << 30);
}

HWND SetFocus(HWND window) {
  LayerLock lock(gLock);
  // Null is allowed and clears the focus, unlike in SetForegroundWindow, which refuses it.
  if (window != nullptr && !AliveLocked(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND previous = gFocus;
  gFocus = window;
  return previous;
}

HWND GetFocus() {
  LayerLock lock(gLock);
  return gFocus;
}

BOOL SetForegroundWindow(HWND window) {
  LayerLock lock(gLock);
  if (!AliveLocked(window)) return FALSE;
  gForeground = window;
  return TRUE;
}

HWND GetForegroundWindow() {
  LayerLock lock(gLock);
  return gForeground;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  LayerLock lock(gLock);
  if (!AliveLocked(window) || point == nullptr) return FALSE;
  // With the origin at (100, 50), the screen point (130, 70) becomes (30, 20); ClientToScreen adds
  // the same origin back.
  point->x -= window->origin.x;
  point->y -= window->origin.y;
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  LayerLock lock(gLock);
  if (!AliveLocked(window) || point == nullptr) return FALSE;
  point->x += window->origin.x;
  point->y += window->origin.y;
  return TRUE;
}

}  // namespace win32
