// The platform layers keep their records out of global new: the game routes
// global new to the engine allocator, which itself runs on the layers. This
// executable replaces global new and delete with versions that count the
// calls made while armed, and drives every kind of record the layers keep:
// kernel objects and their names, waiters, threads and their state,
// abandoned mutexes, thread-local slots, critical sections, reservations,
// files, listings, drives, name caches, windows and message queues, and the
// other layers' settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dbghelp/dbghelp.h"
#include "net/winsock.h"
#include "win32/file.h"
#include "win32/process.h"
#include "win32/win32.h"
#include "win32/window.h"

namespace {

// These are process-wide because the replaced operators run on every thread, so calls made by a
// layer's worker thread are counted too.
std::atomic<bool> gArmed{false};
std::atomic<int> gCalls{0};
std::atomic<std::size_t> gFirstSize{0};

void Note(std::size_t size) {
  if (!gArmed.load(std::memory_order_relaxed)) return;
  // fetch_add returns the old value, so only the call that moves the count from 0 to 1 records its
  // size, even when threads race. A size of 0 can mean that a delete came first.
  if (gCalls.fetch_add(1) == 0) gFirstSize.store(size);
}

void* Allocate(std::size_t size) {
  Note(size);
  // malloc(0) may return null, which would be mistaken for running out of memory, while operator
  // new must give a non-null pointer even for size 0.
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  return block;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  Note(size);
  const auto align = static_cast<std::size_t>(alignment);
  // The size is rounded up to a multiple of the alignment for aligned_alloc, with one full unit
  // for size 0. With alignment 64, size 100 becomes 163 / 64 * 64 = 128, and size 0 becomes 0 +
  // 64.
  void* block = std::aligned_alloc(align, (size + align - 1) / align * align + (size == 0 ? align : 0));
  if (!block) throw std::bad_alloc();
  return block;
}

void Release(void* block) {
  // Deleting null is legal and touches no allocator, so it is not counted. Real deletes count as
  // well, so a record freed through global delete is noticed even if it was allocated before
  // arming.
  if (block) Note(0);
  std::free(block);
}

// Counts the global-new calls of the code between its construction and Stop().
class NoGlobalNew {
 public:
  // The counters are cleared before arming, so no counted call is wiped. They are shared globals,
  // so two probes must not overlap.
  NoGlobalNew() {
    gCalls.store(0);
    gFirstSize.store(0);
    gArmed.store(true);
  }
  // Disarms when the scope is left without reaching Stop().
  ~NoGlobalNew() { gArmed.store(false); }
  // Call this before any EXPECT or string building, since those may use global new themselves and
  // would be counted. For that reason the tests store results in locals and check them after the
  // probe's scope.
  int Stop() {
    gArmed.store(false);
    return gCalls.load();
  }
};

// Builds strings, which may allocate, so it belongs after Stop().
std::string Describe(int calls) {
  return std::to_string(calls) + " global new/delete calls, the first of " + std::to_string(gFirstSize.load()) +
         " bytes";
}

}  // namespace

// Replacements must be at global scope to take effect, so they stand outside the unnamed
// namespace. Every form is replaced, so that none goes past the counter and no block reaches a
// mismatched delete.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow form must report failure as null, so the bad_alloc from Allocate is caught here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AllocateAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  try {
    return AllocateAligned(size, alignment);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept {
  return operator new(size, alignment, tag);
}
// malloc and aligned_alloc blocks are both returned with free, so all delete forms can share one
// function and ignore size and alignment.
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block); }

namespace {

using namespace win32;

// The counter itself: a plain new while armed is seen.
TEST(LayerRecords, CounterSeesGlobalNew) {
  // One new and one delete make 2. Without this check, a count of 0 in the other tests could just
  // mean that the replacements were not in use.
  NoGlobalNew probe;
  delete new int(1);
  EXPECT_EQ(probe.Stop(), 2);
}

// The main thread fills the first three fields before it resumes the worker. The worker writes the
// last three, which are read only after it has been joined, so no lock is needed.
struct WorkerShared {
  HANDLE go;
  HANDLE abandoned;
  DWORD slot;
  DWORD waitResult;
  void* slotValue;
  BOOL criticalSectionTried;
};

// A thread of the layer: its state, slots, a critical section, a wait that
// queues, and a mutex left owned when it ends.
DWORD Worker(void* p) {
  auto* shared = static_cast<WorkerShared*>(p);
  SetThreadName(GetCurrentThread(), "layer-worker");
  // The main thread has its own pointer in the same slot. Reading this one back after the wait
  // shows that values are kept per thread.
  TlsSetValue(shared->slot, shared);
  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, 100);
  EnterCriticalSection(&cs);
  // The owner may enter again, so the try succeeds and the section is held twice, hence the two
  // leaves.
  shared->criticalSectionTried = TryEnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
  // Holds the worker here until the main thread has seen its own wait time out and then sets the
  // event.
  shared->waitResult = WaitForSingleObject(shared->go, 10000);
  shared->slotValue = TlsGetValue(shared->slot);
  // The mutex is free at this point, so a zero timeout is enough to take it.
  WaitForSingleObject(shared->abandoned, 0);  // owned at exit: abandoned
  return 7;
}

TEST(LayerRecords, KernelObjectsThreadsWaitsAndSlots) {
  WorkerShared shared{};
  HANDLE worker = nullptr;
  HANDLE sameEvent = nullptr;
  DWORD sameEventError = 0;
  DWORD timedOut = 0;
  DWORD resumed = 0;
  DWORD joined = 0;
  DWORD exitCode = 0;
  DWORD abandonedResult = 0;
  DWORD mainSlotValue = 0;
  bool mainSlotRead = false;
  int calls = 0;
  {
    NoGlobalNew probe;
    shared.go = CreateEventA(nullptr, FALSE, FALSE, "layer-records-go");
    // The existing name yields the same object and ERROR_ALREADY_EXISTS. The error is read at
    // once, before another call can replace it.
    sameEvent = CreateEventA(nullptr, FALSE, FALSE, "layer-records-go");
    sameEventError = GetLastError();
    shared.abandoned = CreateMutexA(nullptr, FALSE, "layer-records-mutex");
    HANDLE owned = CreateMutexA(nullptr, TRUE, nullptr);
    shared.slot = TlsAlloc();
    TlsSetValue(shared.slot, &mainSlotValue);
    mainSlotRead = TlsGetValue(shared.slot) == &mainSlotValue;
    SetThreadName(GetCurrentThread(), "layer-main");  // adopts this thread

    // Starting suspended lets the name, priority and processor be set before the worker runs.
    // ResumeThread returns the previous suspend count, which is 1.
    worker = CreateThread(nullptr, 64 * 1024, &Worker, &shared, CREATE_SUSPENDED, nullptr);
    SetThreadName(worker, "layer-worker-handle");
    SetThreadPriority(worker, THREAD_PRIORITY_ABOVE_NORMAL);
    SetThreadIdealProcessor(worker, 0);
    resumed = ResumeThread(worker);
    // A wait that queues on its objects and times out (the worker waits for go).
    HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE idle[2] = {other, worker};
    // Waiting for all needs both objects, yet one event is never set and the worker is still
    // blocked, so the 20 ms run out. Setting the go event earlier would let the worker finish
    // first.
    timedOut = WaitForMultipleObjects(2, idle, TRUE, 20);
    SetEvent(shared.go);
    joined = WaitForSingleObject(worker, 10000);
    GetExitCodeThread(worker, &exitCode);
    // An abandoned result still hands over ownership, so this thread has to release the mutex
    // afterwards.
    abandonedResult = WaitForSingleObject(shared.abandoned, 0);
    ReleaseMutex(shared.abandoned);
    ReleaseMutex(owned);
    TlsFree(shared.slot);
    // Two of these handles are equal because both creates opened one event; each create is matched
    // by its own close.
    for (HANDLE h : {worker, sameEvent, shared.go, shared.abandoned, owned, other}) CloseHandle(h);
    // Stopping after the closes also counts whatever is freed when the objects go away.
    calls = probe.Stop();
  }
  EXPECT_EQ(calls, 0) << Describe(calls);
  // The work was done, not skipped.
  EXPECT_EQ(sameEvent, shared.go);
  EXPECT_EQ(sameEventError, ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(mainSlotRead);
  EXPECT_EQ(resumed, 1u);
  EXPECT_EQ(timedOut, WAIT_TIMEOUT);
  EXPECT_EQ(joined, WAIT_OBJECT_0);
  EXPECT_EQ(exitCode, 7u);
  EXPECT_EQ(shared.waitResult, WAIT_OBJECT_0);
  EXPECT_EQ(shared.slotValue, &shared);
  EXPECT_TRUE(shared.criticalSectionTried);
  EXPECT_EQ(abandonedResult, WAIT_ABANDONED_0);
}

TEST(LayerRecords, ReservationsCommitsAndQueries) {
  MEMORY_BASIC_INFORMATION info{};
  SIZE_T queried = 0;
  bool wrote = false;
  BOOL decommitted = FALSE;
  int released = 0;
  int calls = 0;
  {
    NoGlobalNew probe;
    void* blocks[8] = {};
    for (int i = 0; i < 8; ++i) {
      // Sizes grow from 256 KB to 2 MB, with even blocks from the bottom of the window and odd
      // ones from the top.
      blocks[i] = VirtualAlloc(nullptr, (i + 1) * 256 * 1024, MEM_RESERVE | (i % 2 ? MEM_TOP_DOWN : 0),
                               PAGE_READWRITE);
    }
    char* committed = static_cast<char*>(VirtualAlloc(blocks[3], 64 * 1024, MEM_COMMIT, PAGE_READWRITE));
    if (committed) {
      std::memset(committed, 0x5A, 64 * 1024);
      wrote = committed[64 * 1024 - 1] == 0x5A;
    }
    // Queried before the decommit, so the first page must still report as committed.
    queried = VirtualQuery(blocks[3], &info, sizeof(info));
    decommitted = VirtualFree(blocks[3], 4096, MEM_DECOMMIT);
    // Release every other one first, so free ranges split and merge.
    for (int i = 0; i < 8; i += 2) released += VirtualFree(blocks[i], 0, MEM_RELEASE);
    // Each success adds 1, so the sum reaches 8 only if every block was released.
    for (int i = 1; i < 8; i += 2) released += VirtualFree(blocks[i], 0, MEM_RELEASE);
    calls = probe.Stop();
  }
  EXPECT_EQ(calls, 0) << Describe(calls);
  EXPECT_TRUE(wrote);
  EXPECT_EQ(queried, sizeof(info));
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_TRUE(decommitted);
  EXPECT_EQ(released, 8);
}

TEST(LayerRecords, FilesListingsAndDrives) {
  char folder[] = "/tmp/layerrecordsXXXXXX";
  // mkdtemp writes the final name into its argument, so the folder has to be a writable array.
  ASSERT_NE(mkdtemp(folder), nullptr);
  DWORD written = 0;
  DWORD read = 0;
  // One byte more than the seven read, and zeroed, so the text stays terminated.
  char text[8] = {};
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  int listed = 0;
  BOOL copied = FALSE, moved = FALSE, deleted = FALSE, removed = FALSE;
  char drives[64] = {};
  DWORD drivesLength = 0;
  char current[MAX_PATH] = {};
  DWORD currentLength = 0;
  int calls = 0;
  {
    NoGlobalNew probe;
    // Maps N: to the temporary folder; passing null later removes the mapping, and both steps are
    // inside the counted part.
    SetDriveRoot('N', folder);
    drivesLength = GetLogicalDriveStringsA(sizeof(drives), drives);
    CreateDirectoryA("N:\\Dir", nullptr);
    // The directory was created as "Dir", so this path needs both case-insensitive matching and
    // removal of the "." component.
    HANDLE file = CreateFileA("N:\\dir\\.\\File.TXT", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    WriteFile(file, "records", 7, &written, nullptr);
    // The write left the position at 7; without going back, the read would find nothing.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, text, 7, &read, nullptr);
    CloseHandle(file);
    // Case-insensitive lookups fill the name cache.
    attributes = GetFileAttributesA("n:\\DIR\\file.txt");
    copied = CopyFileA("N:\\DIR\\FILE.txt", "N:\\dir\\copy.txt", TRUE);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("N:\\dir\\*.*", &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        // The find-first call already delivered an entry, so it is counted before the next one is
        // requested.
        ++listed;
      } while (FindNextFileA(find, &data));
      FindClose(find);
    }
    moved = MoveFileA("N:\\dir\\copy.txt", "N:\\dir\\moved.txt");
    // Deleting under the new name works only if the move did, and the directory can be removed
    // only once both files are gone.
    deleted = DeleteFileA("N:\\dir\\moved.txt") && DeleteFileA("N:\\dir\\file.txt");
    removed = RemoveDirectoryA("N:\\dir");
    currentLength = GetCurrentDirectoryA(sizeof(current), current);
    SetDriveRoot('N', nullptr);
    calls = probe.Stop();
  }
  rmdir(folder);
  EXPECT_EQ(calls, 0) << Describe(calls);
  EXPECT_EQ(written, 7u);
  EXPECT_EQ(read, 7u);
  EXPECT_STREQ(text, "records");
  EXPECT_EQ(attributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(copied);
  EXPECT_EQ(listed, 4);  // ".", "..", the file and its copy
  EXPECT_TRUE(moved);
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(removed);
  // The list holds embedded nulls, so the lengths are given explicitly: "C:\" and "N:\" with a
  // null each make 8 characters.
  EXPECT_EQ(std::string(drives, drivesLength), std::string("C:\\\0N:\\\0", 8));
  EXPECT_GT(currentLength, 0u);
}

LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The counter's address is kept in the window's user data. Messages sent during creation arrive
  // before it is set, but only WM_USER follows the pointer.
  if (message == WM_USER) ++*reinterpret_cast<int*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  return DefWindowProcA(window, message, wParam, lParam);
}

TEST(LayerRecords, WindowsClassesAndQueues) {
  ATOM atom = 0;
  HWND window = nullptr;
  int dispatched = 0;
  BOOL threadPosted = FALSE;
  BOOL destroyed = FALSE, unregistered = FALSE;
  int calls = 0;
  {
    NoGlobalNew probe;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &CountingProc;
    windowClass.lpszClassName = "LayerRecordsWindowClass";
    atom = RegisterClassA(&windowClass);
    window = CreateWindowExA(0, "LayerRecordsWindowClass", "records", 0, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                             nullptr);
    // Must come before any WM_USER is dispatched, because the procedure dereferences this value.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&dispatched));
    // Posting only queues the messages; the count rises when the loop below dispatches them.
    for (int i = 0; i < 40; ++i) PostMessageA(window, WM_USER, i, 0);
    // A thread message has no window, so dispatching it reaches no window procedure and the count
    // stays at 40. The null window filter below still takes it off the queue.
    threadPosted = PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    destroyed = DestroyWindow(window);
    unregistered = UnregisterClassA("LayerRecordsWindowClass", nullptr);
    calls = probe.Stop();
  }
  EXPECT_EQ(calls, 0) << Describe(calls);
  EXPECT_NE(atom, 0);
  EXPECT_NE(window, nullptr);
  EXPECT_EQ(dispatched, 40);
  EXPECT_TRUE(threadPosted);
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(unregistered);
}

TEST(LayerRecords, SymbolHandlerAndSockets) {
  BOOL initialised = FALSE, searchSet = FALSE, cleaned = FALSE;
  // Sized before the probe starts, since a string this long may take its storage from global new.
  std::string searchPath(64, '\0');
  int started = -1;
  int named = -1;
  uint32_t address = 0;
  int calls = 0;
  {
    NoGlobalNew probe;
    initialised = dbghelp::SymInitialize(nullptr, "first;symbol;search;path", FALSE);
    searchSet = dbghelp::SymSetSearchPath(nullptr, "second;symbol;search;path");
    // Copied before the cleanup, so the later comparison does not depend on the handler's own
    // storage. It must show the second path, which replaced the one given at initialisation.
    std::snprintf(searchPath.data(), searchPath.size(), "%s", dbghelp::GetSymbolSearchPath());
    cleaned = dbghelp::SymCleanup(nullptr);
    net::WSADATA data;
    started = net::WSAStartup(net::MakeWord(2, 2), &data);
    char host[256];
    named = net::gethostname(host, sizeof(host));
    address = net::inet_addr("127.0.0.1");
    net::WSACleanup();
    calls = probe.Stop();
  }
  EXPECT_EQ(calls, 0) << Describe(calls);
  EXPECT_TRUE(initialised);
  EXPECT_TRUE(searchSet);
  EXPECT_STREQ(searchPath.c_str(), "second;symbol;search;path");
  EXPECT_TRUE(cleaned);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(named, 0);
  // The address is in network order, bytes 7F 00 00 01, which read as a little-endian integer give
  // 0x0100007F.
  EXPECT_EQ(address, 0x0100007Fu);
}

}  // namespace
