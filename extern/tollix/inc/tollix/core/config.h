#pragma once
// Build-time configuration of the core library and the limits other parts
// size their tables with. Nothing changes these at run time; a change after
// start-up is reported through ConfigurationHook().
#include <cstdint>

namespace Tollix {

inline constexpr uint32_t TOLLIX_NB_ALLOCATOR_MAX = 127;
inline constexpr uint32_t TOLLIX_CFG_TLS_MAX_SLOTS = 8;
inline constexpr uint32_t TOLLIX_HW_MEM_PAGE_SIZE = 0x10000;

namespace Config {

inline constexpr uint32_t kDlMallocMmapThreshold = 0x40000;
inline constexpr uint32_t kDlMallocGranularity = 0x10000;  // 0 would mean the page size
inline constexpr uint32_t kDlMallocTrimThreshold = 0x200000;
inline constexpr uint32_t kMemTrackerMode = 2;              // 2: hook the tracker into the chain
inline constexpr uint32_t kDefaultThreadStackSize = 0x10000;
inline constexpr uint32_t kThreadNamingMode = 2;            // 2: name threads for the debugger
inline constexpr bool kAssertOutputEnabled = true;
inline constexpr uint32_t kDebuggerOutputMode = 2;          // 2: enabled
inline constexpr uint32_t kConsoleOutputMode = 2;           // 2: enabled
inline constexpr const char* kDebugHelpLibraryName = "dbghelp.dll";

}  // namespace Config

// Armed at the end of start-up, cleared at the first step of shutdown. Code
// that changes a configuration value calls it first when it is not null.
using ConfigurationHookFn = void (*)();
extern ConfigurationHookFn g_ConfigurationHook;

}  // namespace Tollix
