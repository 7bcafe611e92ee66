#pragma once
// The system's debug-help library, loaded at start-up by name when its file
// version is at least 5.1.2600.2181. Every entry point is null when the
// library is missing or too old; callers check before use.
#include <cstdint>

#include "tollix/core/dynamiclibrary.h"
#include "tollix/core/singleton.h"

namespace Tollix {

class WinDbgHelp : public DynamicLibrary {
 public:
  static constexpr uint32_t VERSION_BLOCK_MAX = 2048;
  static constexpr uint16_t MIN_VERSION[4] = {5, 1, 2600, 2181};
  static constexpr uint32_t FUNCTION_COUNT = 15;

  WinDbgHelp();  // loads the library named by the configuration
  explicit WinDbgHelp(const char* fileName);
  ~WinDbgHelp() override;

  // Entry points, in binding order; null when missing.
  using Fn = void (*)();
  Fn m_SymInitialize = nullptr;
  Fn m_SymGetOptions = nullptr;
  Fn m_SymSetOptions = nullptr;
  Fn m_SymCleanup = nullptr;
  Fn m_SymGetModuleInfo64 = nullptr;
  Fn m_StackWalk64 = nullptr;
  Fn m_SymFunctionTableAccess64 = nullptr;
  Fn m_EnumerateLoadedModules64 = nullptr;
  Fn m_SymSetSearchPath = nullptr;
  Fn m_SymGetSymFromAddr64 = nullptr;
  Fn m_SymGetLineFromAddr64 = nullptr;
  Fn m_SymLoadModule64 = nullptr;
  Fn m_SymUnloadModule64 = nullptr;
  Fn m_SymFindFileInPath = nullptr;
  Fn m_MiniDumpWriteDump = nullptr;

  // The entry point by binding index (0 to 14).
  Fn GetFunction(uint32_t index) const;
  static const char* GetFunctionName(uint32_t index);

  // True when the library's file version is at least the minimum.
  static bool IsVersionSupported(const char* fileName);

 protected:
  bool OnLoaded(const char* fileName) override;

 private:
  void Bind();
};

TOLLIX_SINGLETON_ACCESSOR(WinDbgHelp)

// The symbol handler: builds the symbol search path and initialises symbols
// for the process with it; cleans up at destruction.
class SymbolHandler {
 public:
  static constexpr uint32_t SEARCH_PATH_SIZE = 2048;

  SymbolHandler();
  ~SymbolHandler();
  SymbolHandler(const SymbolHandler&) = delete;
  SymbolHandler& operator=(const SymbolHandler&) = delete;

  const char* GetSearchPath() const { return m_SearchPath; }
  // Current directory; executable directory; _NT_SYMBOL_PATH;
  // _NT_ALTERNATE_SYMBOL_PATH; separated by ";" (no trailing ";").
  static void BuildSearchPath(char* path, uint32_t size);

 private:
  char m_SearchPath[SEARCH_PATH_SIZE];
};

TOLLIX_SINGLETON_ACCESSOR(SymbolHandler)

}  // namespace Tollix
