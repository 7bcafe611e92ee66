#pragma once
// Stack walking and symbol lookup, shaped after the debug-help library the
// engine binds by name ("dbghelp.dll"). Over the system's own facilities:
// frames from backtrace(), symbols and modules from dladdr() and the loaded
// object list. Line numbers and minidumps are not available on this
// platform: those entry points exist and report failure.
#include "win32/types.h"

namespace dbghelp {

using win32::BOOL;
using win32::DWORD;
using win32::HANDLE;
using DWORD64 = uint64_t;
using PCSTR = const char*;

inline constexpr DWORD SYMOPT_UNDNAME = 0x00000002;
inline constexpr DWORD SYMOPT_DEFERRED_LOADS = 0x00000004;
inline constexpr DWORD SYMOPT_LOAD_LINES = 0x00000010;

// One frame of a walk. Set AddrPC.Offset to 0 before the first call: the
// walk then captures the calling thread's stack; each call moves to the next
// frame (the caller of the previous one).
struct ADDRESS64 {
  DWORD64 Offset;
};
struct STACKFRAME64 {
  ADDRESS64 AddrPC;
  ADDRESS64 AddrReturn;
  DWORD64 Reserved[66];  // the captured frames and the position of the walk
};

struct IMAGEHLP_SYMBOL64 {
  DWORD SizeOfStruct;
  DWORD64 Address;
  DWORD Size;
  DWORD Flags;
  DWORD MaxNameLength;  // characters of Name the caller provides
  char Name[1];
};

struct IMAGEHLP_LINE64 {
  DWORD SizeOfStruct;
  void* Key;
  DWORD LineNumber;
  char* FileName;
  DWORD64 Address;
};

struct IMAGEHLP_MODULE64 {
  DWORD SizeOfStruct;
  DWORD64 BaseOfImage;
  DWORD ImageSize;
  char ModuleName[32];
  char ImageName[256];
  char LoadedImageName[256];
};

using PENUMLOADED_MODULES_CALLBACK64 = BOOL (*)(PCSTR moduleName, DWORD64 moduleBase, DWORD moduleSize,
                                               void* userContext);

extern "C" {
BOOL SymInitialize(HANDLE process, PCSTR searchPath, BOOL invadeProcess);
DWORD SymGetOptions();
DWORD SymSetOptions(DWORD options);
BOOL SymCleanup(HANDLE process);
BOOL SymGetModuleInfo64(HANDLE process, DWORD64 address, IMAGEHLP_MODULE64* info);
BOOL StackWalk64(DWORD machineType, HANDLE process, HANDLE thread, STACKFRAME64* frame, void* context,
                 void* readMemory, void* functionTableAccess, void* getModuleBase, void* translateAddress);
void* SymFunctionTableAccess64(HANDLE process, DWORD64 addressBase);
BOOL EnumerateLoadedModules64(HANDLE process, PENUMLOADED_MODULES_CALLBACK64 callback, void* userContext);
BOOL SymSetSearchPath(HANDLE process, PCSTR searchPath);
BOOL SymGetSymFromAddr64(HANDLE process, DWORD64 address, DWORD64* displacement, IMAGEHLP_SYMBOL64* symbol);
BOOL SymGetLineFromAddr64(HANDLE process, DWORD64 address, DWORD* displacement, IMAGEHLP_LINE64* line);
DWORD64 SymLoadModule64(HANDLE process, HANDLE file, PCSTR imageName, PCSTR moduleName, DWORD64 baseOfDll,
                        DWORD sizeOfDll);
BOOL SymUnloadModule64(HANDLE process, DWORD64 baseOfDll);
BOOL SymFindFileInPath(HANDLE process, PCSTR searchPath, PCSTR fileName, void* id, DWORD two, DWORD three,
                       DWORD flags, char* foundFile, void* callback, void* context);
// Writes the readable form of a decorated (mangled) name; the flags choose
// what to leave out and are accepted as given. Returns the length written,
// 0 when the name cannot be read.
DWORD UnDecorateSymbolName(PCSTR name, char* outputString, DWORD maxStringLength, DWORD flags);
BOOL MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, DWORD dumpType, void* exceptionParam,
                       void* userStreamParam, void* callbackParam);
}

// The state SymInitialize and SymSetSearchPath keep, for tests.
bool IsSymbolHandlerInitialized();
const char* GetSymbolSearchPath();

// The library's version resource ("TarskVersionResource"): major.minor and
// build.revision. Tests change it to check both sides of a version check.
void SetFileVersion(DWORD versionMS, DWORD versionLS);
void GetFileVersion(DWORD* versionMS, DWORD* versionLS);

}  // namespace dbghelp
