#include "dbghelp/dbghelp.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <cxxabi.h>
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "win32/version.h"

// The version resource the win32 layer reads from the loaded library.
extern "C" {
__attribute__((visibility("default"))) win32::VS_FIXEDFILEINFO TarskVersionResource = {
    win32::VS_FFI_SIGNATURE, 0x00010000u, (6u << 16) | 1u, (7601u << 16) | 17514u, (6u << 16) | 1u,
    (7601u << 16) | 17514u, 0x3Fu, 0, 0x00040004u, 2, 0, 0, 0};
}

namespace dbghelp {
namespace {

std::mutex g_Lock;
bool g_Initialized = false;
DWORD g_Options = SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS;
// From malloc, not global new: the game routes new to the engine allocator,
// which is torn down at exit while the symbol handler still serves.
char* g_SearchPath = nullptr;

constexpr int kMaxFrames = 64;
constexpr int kCountSlot = 64;     // Reserved[64]: frames captured
constexpr int kPositionSlot = 65;  // Reserved[65]: next frame to report

void CopyName(char* target, size_t size, const char* source) {
  if (size == 0) return;
  std::strncpy(target, source ? source : "", size - 1);
  target[size - 1] = 0;
}

// Keeps a malloc copy; when memory runs out the path reads empty.
void SetSearchPathLocked(PCSTR searchPath) {
  std::free(g_SearchPath);
  g_SearchPath = searchPath && *searchPath ? strdup(searchPath) : nullptr;
}

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

extern "C" {

BOOL SymInitialize(HANDLE, PCSTR searchPath, BOOL) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g_Initialized = true;
  SetSearchPathLocked(searchPath);
  return win32::TRUE;
}

DWORD SymGetOptions() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g_Options;
}

DWORD SymSetOptions(DWORD options) {
  std::lock_guard<std::mutex> lock(g_Lock);
  g_Options = options;
  return g_Options;
}

BOOL SymCleanup(HANDLE) {
  std::lock_guard<std::mutex> lock(g_Lock);
  const bool was = g_Initialized;
  g_Initialized = false;
  SetSearchPathLocked(nullptr);
  return was ? win32::TRUE : win32::FALSE;
}

BOOL SymSetSearchPath(HANDLE, PCSTR searchPath) {
  std::lock_guard<std::mutex> lock(g_Lock);
  if (!g_Initialized) return win32::FALSE;
  SetSearchPathLocked(searchPath);
  return win32::TRUE;
}

// The first call captures the calling thread's frames (this function's own
// frame is skipped); each call then reports one frame, the program counter
// and the return address (the next frame), until the frames run out.
BOOL StackWalk64(DWORD, HANDLE, HANDLE, STACKFRAME64* frame, void*, void*, void*, void*, void*) {
  if (!frame) return win32::FALSE;
  if (frame->AddrPC.Offset == 0) {
    void* frames[kMaxFrames + 1];
    const int count = backtrace(frames, kMaxFrames + 1);
    const int kept = count > 1 ? count - 1 : 0;
    for (int i = 0; i < kept; ++i) frame->Reserved[i] = reinterpret_cast<DWORD64>(frames[i + 1]);
    frame->Reserved[kCountSlot] = static_cast<DWORD64>(kept);
    frame->Reserved[kPositionSlot] = 0;
  }
  const DWORD64 count = frame->Reserved[kCountSlot];
  const DWORD64 position = frame->Reserved[kPositionSlot];
  if (position >= count || count > kMaxFrames) return win32::FALSE;
  frame->AddrPC.Offset = frame->Reserved[position];
  frame->AddrReturn.Offset = position + 1 < count ? frame->Reserved[position + 1] : 0;
  frame->Reserved[kPositionSlot] = position + 1;
  return win32::TRUE;
}

void* SymFunctionTableAccess64(HANDLE, DWORD64) {
  // Unwinding uses the frames captured by StackWalk64; there is no table.
  return nullptr;
}

BOOL SymGetModuleInfo64(HANDLE, DWORD64 address, IMAGEHLP_MODULE64* info) {
  Dl_info dl{};
  if (!info || !dladdr(reinterpret_cast<void*>(address), &dl) || !dl.dli_fname) {
    return win32::FALSE;
  }
  info->BaseOfImage = reinterpret_cast<DWORD64>(dl.dli_fbase);
  info->ImageSize = 0;
  CopyName(info->ModuleName, sizeof info->ModuleName, BaseName(dl.dli_fname));
  CopyName(info->ImageName, sizeof info->ImageName, dl.dli_fname);
  CopyName(info->LoadedImageName, sizeof info->LoadedImageName, dl.dli_fname);
  return win32::TRUE;
}

namespace {
struct EnumContext {
  PENUMLOADED_MODULES_CALLBACK64 callback;
  void* user;
  bool stopped;
};
int EnumPhdr(dl_phdr_info* phdr, size_t, void* data) {
  auto* ctx = static_cast<EnumContext*>(data);
  DWORD size = 0;
  for (int i = 0; i < phdr->dlpi_phnum; ++i) {
    const ElfW(Phdr)& h = phdr->dlpi_phdr[i];
    if (h.p_type == PT_LOAD && h.p_vaddr + h.p_memsz > size) size = static_cast<DWORD>(h.p_vaddr + h.p_memsz);
  }
  const char* name = phdr->dlpi_name && phdr->dlpi_name[0] ? phdr->dlpi_name : "<main>";
  if (!ctx->callback(name, static_cast<DWORD64>(phdr->dlpi_addr), size, ctx->user)) {
    ctx->stopped = true;
    return 1;
  }
  return 0;
}
}  // namespace

BOOL EnumerateLoadedModules64(HANDLE, PENUMLOADED_MODULES_CALLBACK64 callback, void* userContext) {
  if (!callback) return win32::FALSE;
  EnumContext ctx{callback, userContext, false};
  dl_iterate_phdr(&EnumPhdr, &ctx);
  return win32::TRUE;
}

BOOL SymGetSymFromAddr64(HANDLE, DWORD64 address, DWORD64* displacement, IMAGEHLP_SYMBOL64* symbol) {
  Dl_info dl{};
  if (!symbol || !dladdr(reinterpret_cast<void*>(address), &dl) || !dl.dli_sname) {
    return win32::FALSE;
  }
  symbol->Address = reinterpret_cast<DWORD64>(dl.dli_saddr);
  symbol->Size = 0;
  symbol->Flags = 0;
  CopyName(symbol->Name, symbol->MaxNameLength, dl.dli_sname);
  if (displacement) *displacement = address - symbol->Address;
  return win32::TRUE;
}

BOOL SymGetLineFromAddr64(HANDLE, DWORD64, DWORD*, IMAGEHLP_LINE64*) {
  return win32::FALSE;  // no line information on this platform
}

DWORD64 SymLoadModule64(HANDLE, HANDLE, PCSTR, PCSTR, DWORD64 baseOfDll, DWORD) {
  // Symbols of every loaded object are always available through dladdr.
  return baseOfDll;
}

BOOL SymUnloadModule64(HANDLE, DWORD64) { return win32::TRUE; }

BOOL SymFindFileInPath(HANDLE, PCSTR, PCSTR, void*, DWORD, DWORD, DWORD, char*, void*, void*) {
  return win32::FALSE;
}

DWORD UnDecorateSymbolName(PCSTR name, char* outputString, DWORD maxStringLength, DWORD) {
  if (!name || !outputString || maxStringLength == 0) return 0;
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // A name that is not decorated reads as itself.
  CopyName(outputString, maxStringLength, status == 0 && readable ? readable : name);
  std::free(readable);
  return static_cast<DWORD>(std::strlen(outputString));
}

BOOL MiniDumpWriteDump(HANDLE, DWORD, HANDLE, DWORD, void*, void*, void*) {
  return win32::FALSE;  // no minidump format on this platform
}

}  // extern "C"

bool IsSymbolHandlerInitialized() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g_Initialized;
}

const char* GetSymbolSearchPath() {
  std::lock_guard<std::mutex> lock(g_Lock);
  return g_SearchPath ? g_SearchPath : "";
}

void SetFileVersion(DWORD versionMS, DWORD versionLS) {
  TarskVersionResource.dwFileVersionMS = versionMS;
  TarskVersionResource.dwFileVersionLS = versionLS;
}

void GetFileVersion(DWORD* versionMS, DWORD* versionLS) {
  if (versionMS) *versionMS = TarskVersionResource.dwFileVersionMS;
  if (versionLS) *versionLS = TarskVersionResource.dwFileVersionLS;
}

}  // namespace dbghelp
