#include "tollix/core/initializer.h"

#include <new>

#include "tollix/core/assert.h"
#include "tollix/core/config.h"
#include "tollix/core/debugoutput.h"
#include "tollix/core/error.h"
#include "tollix/dbghelp/windbghelp.h"
#include "tollix/device/devicemanager.h"
#include "tollix/device/diskdevice.h"
#include "tollix/input/controllerscheme.h"
#include "tollix/input/interactivedevicemanager.h"
#include "tollix/logging/genericloggermanager.h"
#include "tollix/logging/genericloggerwriter.h"
#include "tollix/math/random.h"
#include "tollix/memory/memdefaultallocator.h"
#include "tollix/memory/memhook.h"
#include "tollix/memory/mempagemarker.h"
#include "tollix/memory/memsyspage.h"
#include "tollix/memory/memtracker.h"
#include "tollix/network/network.h"
#include "tollix/pattern/classfactory.h"
#include "tollix/thread/threadregistry.h"
#include "tollix/thread/tls.h"

namespace Tollix {

ConfigurationHookFn g_ConfigurationHook = nullptr;

namespace {

constexpr uint32_t kStartedMagic = 12985;

void ReportLateConfiguration() {
  AssertFailed("", "Tollix: Configuration modified after Tollix is started", __FILE__, __LINE__);
}

// Holds one singleton by value: its global pointer is set as soon as it is
// built (so later singletons can reach it) and becomes all ones when it is
// destroyed, never 0 again, so a late call is told from an early one.
template <class T>
class Owned {
 public:
  Owned() {
    T* object = new (m_Storage) T();
    SingletonPtr<T>::s_pRef = object;
  }
  ~Owned() {
    SingletonPtr<T>::s_pRef->~T();
    SingletonPtr<T>::s_pRef = DestroyedSingleton<T>();
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

 private:
  alignas(T) unsigned char m_Storage[sizeof(T)];
};

// The singletons, in construction order; members are destroyed in reverse,
// which is the shutdown order. Services of later parts of the library take
// their places where the comments stand.
class Initializer {
 public:
  Initializer();
  ~Initializer();

  uint32_t m_StartUpMemory = 0;

 private:
  struct Marker {
    explicit Marker(const char* text) { TOLLIX_GOBJ(MemHook).GetTopHook()->HookMarker(text); }
  };
  struct ConfigurationGuard {
    ConfigurationGuard() = default;
    ~ConfigurationGuard() { g_ConfigurationHook = nullptr; }
  };

  Owned<Error> m_Error;                              // 1
  Owned<GenericLoggerManager> m_GenericLoggerManager;  // 2
  Owned<Random> m_Random;                            // 3
  Owned<MemHook> m_MemHook;                          // 4
  Owned<WinDbgHelp> m_WinDbgHelp;                    // 5
  Owned<SymbolHandler> m_SymbolHandler;              // 6
  Owned<Tls> m_Tls;                                  // 7
  Owned<MemSysPage> m_MemSysPage;                    // 8
  Owned<MemPageMarker> m_MemPageMarker;              // 9
  Owned<MemTracker> m_MemTracker;                    // 10
  Owned<MemDefaultAllocator> m_MemDefaultAllocator;  // 11
  Owned<Network> m_Network;                          // 12
  Owned<ThreadRegistry> m_ThreadRegistry;            // 13
  Owned<DeviceManager> m_DeviceManager;              // 14
  Owned<ClassFactory> m_ClassFactory;                // 15
  Owned<ControllerSchemeRepository> m_ControllerSchemeRepository;  // 16
  Owned<StandardDiskDevice> m_DiskDevice;            // 17 (registers itself and its aliases)
  Owned<GenericLoggerWriter> m_LoggerWriter;         // 18
  Owned<InteractiveDeviceManager> m_InteractiveDeviceManager;  // 19
  ConfigurationGuard m_ConfigurationGuard;  // cleared on the way down, before the services above go
  // Shutdown 2: GenericLoggerManager closes its loggers.
  struct LoggerShutdown {
    LoggerShutdown() = default;
    ~LoggerShutdown() { TOLLIX_GOBJ(GenericLoggerManager).UnregisterAll(); }
  } m_LoggerShutdown;
};

Initializer::Initializer() {
  // 20. The library's own handler replaces the built-in one only.
  SetAssertHandler(&LibraryAssertHandler, true);
  // 21. Serialised debug output.
  DebugOutput::EnableSerialisation();
  // 22. The configuration hook is armed.
  g_ConfigurationHook = &ReportLateConfiguration;
  // 23. The memory total at the end of start-up.
  m_StartUpMemory = TOLLIX_GOBJ(MemPageMarker).GetTotalSystemMemory();
  // 24.
  Marker("TollixStartUp-End");
}

Initializer::~Initializer() {
  // Shutdown 1; 3 follows through m_ConfigurationGuard.
  Marker("TollixShutdown");
}

uint32_t g_StartCount = 0;
Initializer* g_pInitializer = nullptr;
alignas(Initializer) unsigned char g_InitializerStorage[sizeof(Initializer)];

}  // namespace

BaseNotifier<8>& GetLifecycleNotifier() {
  // Built on first use in static storage, never destroyed: sinks may be
  // added before start-up and after shutdown.
  alignas(BaseNotifier<8>) static unsigned char storage[sizeof(BaseNotifier<8>)];
  static BaseNotifier<8>* notifier = [] {
    auto* n = new (storage) BaseNotifier<8>();
    n->AddEvent(LIFECYCLE_STARTED);
    n->AddEvent(LIFECYCLE_SHUTDOWN);
    return n;
  }();
  return *notifier;
}

void StartUp() {
  if (++g_StartCount != 1) return;
  g_pInitializer = new (g_InitializerStorage) Initializer();
  GetLifecycleNotifier().Notify(LIFECYCLE_STARTED, nullptr);
}

void Shutdown() {
  if (g_StartCount == 0) return;  // unbalanced: nothing is running
  if (--g_StartCount != 0) return;
  GetLifecycleNotifier().Notify(LIFECYCLE_SHUTDOWN, nullptr);
  g_pInitializer->~Initializer();
  g_pInitializer = nullptr;
}

bool IsStarted() { return g_pInitializer != nullptr; }
uint32_t GetStartedMagic() { return g_pInitializer ? kStartedMagic : 0; }
uint32_t GetStartUpMemory() { return g_pInitializer ? g_pInitializer->m_StartUpMemory : 0; }

}  // namespace Tollix
