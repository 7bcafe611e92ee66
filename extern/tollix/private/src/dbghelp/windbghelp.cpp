/*
 * Loads the debug help library at run time, looks up its functions by name and runs a symbol
 * session for the current process on top of them. WinDbgHelp loads the library and fills one
 * pointer per function; with no library loaded the pointers are null, so callers test them before
 * use. SymbolHandler borrows those pointers from the WinDbgHelp singleton: its constructor builds
 * a search path, sets the symbol options and starts the session, and its destructor ends it. If
 * the singleton is absent or already destroyed, neither makes a symbol call.
 */
#include "tollix/dbghelp/windbghelp.h"

#include <cstring>

#include "tollix/core/config.h"
#include "tollix/string/str.h"
#include "win32/file.h"
#include "win32/process.h"
#include "win32/thread.h"
#include "win32/version.h"

namespace Tollix {
namespace {

// Bind and GetFunction list the members in this same order, and only the index ties the three
// lists together. A new name must take the same place in each, or a pointer would be cast to
// another function's signature.
constexpr const char* kFunctionNames[WinDbgHelp::FUNCTION_COUNT] = {
    "SymInitialize",        "SymGetOptions",        "SymSetOptions",           "SymCleanup",
    "SymGetModuleInfo64",   "StackWalk64",          "SymFunctionTableAccess64", "EnumerateLoadedModules64",
    "SymSetSearchPath",     "SymGetSymFromAddr64",  "SymGetLineFromAddr64",    "SymLoadModule64",
    "SymUnloadModule64",    "SymFindFileInPath",    "MiniDumpWriteDump"};

constexpr uint32_t SYMOPT_UNDNAME = 0x00000002;
constexpr uint32_t SYMOPT_DEFERRED_LOADS = 0x00000004;
constexpr uint32_t SYMOPT_LOAD_LINES = 0x00000010;

using SymInitializeFn = win32::BOOL (*)(win32::HANDLE, const char*, win32::BOOL);
using SymGetOptionsFn = win32::DWORD (*)();
using SymSetOptionsFn = win32::DWORD (*)(win32::DWORD);
using SymCleanupFn = win32::BOOL (*)(win32::HANDLE);

// Stands for the current process in the symbol calls.
win32::HANDLE CurrentProcess() { return reinterpret_cast<win32::HANDLE>(~uintptr_t{0}); }

}  // namespace

WinDbgHelp::WinDbgHelp() : WinDbgHelp(Config::kDebugHelpLibraryName) {}

// Bind must follow Load, since it looks the names up in the library that Load brought in.
WinDbgHelp::WinDbgHelp(const char* fileName) {
  Load(fileName);
  Bind();
}

WinDbgHelp::~WinDbgHelp() { Unload(); }

bool WinDbgHelp::IsVersionSupported(const char* fileName) {
  win32::DWORD handle = 0;
  // A size of 0 means there is no version data to read. A block larger than the fixed stack buffer
  // is refused as a whole.
  const win32::DWORD size = win32::GetFileVersionInfoSizeA(fileName, &handle);
  if (size == 0 || size > VERSION_BLOCK_MAX) return false;
  alignas(8) unsigned char block[VERSION_BLOCK_MAX];
  if (!win32::GetFileVersionInfoA(fileName, handle, size, block)) return false;
  void* value = nullptr;
  win32::UINT length = 0;
  if (!win32::VerQueryValueA(block, "\\", &value, &length) || length < sizeof(win32::VS_FIXEDFILEINFO)) return false;
  const auto* info = static_cast<const win32::VS_FIXEDFILEINFO*>(value);
  // Each 32-bit half packs two numbers, high word first: a dwFileVersionMS of 0x00060001 gives 6
  // and 1.
  const uint16_t version[4] = {static_cast<uint16_t>(info->dwFileVersionMS >> 16),
                               static_cast<uint16_t>(info->dwFileVersionMS & 0xFFFF),
                               static_cast<uint16_t>(info->dwFileVersionLS >> 16),
                               static_cast<uint16_t>(info->dwFileVersionLS & 0xFFFF)};
  for (int i = 0; i < 4; ++i)
    if (version[i] != MIN_VERSION[i]) return version[i] > MIN_VERSION[i];
  return true;
}

bool WinDbgHelp::OnLoaded(const char* fileName) { return IsVersionSupported(fileName); }

void WinDbgHelp::Bind() {
  Fn* slots[FUNCTION_COUNT] = {&m_SymInitialize,        &m_SymGetOptions,        &m_SymSetOptions,
                               &m_SymCleanup,           &m_SymGetModuleInfo64,   &m_StackWalk64,
                               &m_SymFunctionTableAccess64, &m_EnumerateLoadedModules64, &m_SymSetSearchPath,
                               &m_SymGetSymFromAddr64,  &m_SymGetLineFromAddr64, &m_SymLoadModule64,
                               &m_SymUnloadModule64,    &m_SymFindFileInPath,    &m_MiniDumpWriteDump};
  // Each slot is written even without a library, so no member keeps an unset or stale pointer.
  for (uint32_t i = 0; i < FUNCTION_COUNT; ++i) *slots[i] = IsLoaded() ? GetProcAddress(kFunctionNames[i]) : nullptr;
}

WinDbgHelp::Fn WinDbgHelp::GetFunction(uint32_t index) const {
  const Fn fns[FUNCTION_COUNT] = {m_SymInitialize,        m_SymGetOptions,        m_SymSetOptions,
                                  m_SymCleanup,           m_SymGetModuleInfo64,   m_StackWalk64,
                                  m_SymFunctionTableAccess64, m_EnumerateLoadedModules64, m_SymSetSearchPath,
                                  m_SymGetSymFromAddr64,  m_SymGetLineFromAddr64, m_SymLoadModule64,
                                  m_SymUnloadModule64,    m_SymFindFileInPath,    m_MiniDumpWriteDump};
  return index < FUNCTION_COUNT ? fns[index] : nullptr;
}

const char* WinDbgHelp::GetFunctionName(uint32_t index) {
  return index < FUNCTION_COUNT ? kFunctionNames[index] : nullptr;
}

void SymbolHandler::BuildSearchPath(char* path, uint32_t size) {
  if (!path || size == 0) return;
  path[0] = 0;
  char part[513];
  if (win32::GetCurrentDirectoryA(sizeof part - 1, part) < sizeof part - 1) {
    Str::Concat(path, part, size);
    Str::Concat(path, ";", size);
  }
  char module[1024];
  // A result equal to the buffer size means the name was cut off, so the module directory is then
  // left out.
  const win32::DWORD n = win32::GetModuleFileNameA(nullptr, module, sizeof module);
  if (n > 0 && n < sizeof module) {
    // Cut before the last separator, keeping a drive's ":".
    char* cut = nullptr;
    for (char* c = module; *c; ++c)
      if (*c == '\\' || *c == '/' || *c == ':') cut = c;
    if (cut) {
      // "C:\bin\app.exe" becomes "C:\bin", while "C:app.exe" is cut one character later and
      // becomes "C:".
      cut[*cut == ':' ? 1 : 0] = 0;
      Str::Concat(path, module, size);
      Str::Concat(path, ";", size);
    }
  }
  for (const char* name : {"_NT_SYMBOL_PATH", "_NT_ALTERNATE_SYMBOL_PATH"}) {
    // For a value that does not fit, the call returns the size it needs, so 512 or more means that
    // part holds no usable text.
    const win32::DWORD length = win32::GetEnvironmentVariableA(name, part, 512);
    if (length > 0 && length < 512) {
      Str::Concat(path, part, size);
      Str::Concat(path, ";", size);
    }
  }
  const uint32_t length = Str::StringLength(path);
  // Each entry adds its own ';', which leaves one too many at the end.
  if (length > 0 && path[length - 1] == ';') path[length - 1] = 0;
}

SymbolHandler::SymbolHandler() {
  BuildSearchPath(m_SearchPath, sizeof m_SearchPath);
  WinDbgHelp* help = SingletonPtr<WinDbgHelp>::s_pRef;
  if (!help || help == DestroyedSingleton<WinDbgHelp>()) return;
  if (help->m_SymGetOptions && help->m_SymSetOptions) {
    win32::DWORD options = reinterpret_cast<SymGetOptionsFn>(help->m_SymGetOptions)();
    // The options go in before SymInitialize, because its TRUE argument loads symbols for the
    // modules already in the process, and that load follows the options in force. Bits not named
    // here keep their value.
    options &= ~(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    options |= SYMOPT_LOAD_LINES;
    reinterpret_cast<SymSetOptionsFn>(help->m_SymSetOptions)(options);
  }
  if (help->m_SymInitialize)
    reinterpret_cast<SymInitializeFn>(help->m_SymInitialize)(CurrentProcess(), m_SearchPath, win32::TRUE);
}

SymbolHandler::~SymbolHandler() {
  WinDbgHelp* help = SingletonPtr<WinDbgHelp>::s_pRef;
  if (help && help != DestroyedSingleton<WinDbgHelp>() && help->m_SymCleanup)
    reinterpret_cast<SymCleanupFn>(help->m_SymCleanup)(CurrentProcess());
}

}  // namespace Tollix
