#pragma once
// Settings of the player library as a whole: host services, heap callbacks
// and the page size with the page callbacks of the memory pools. The
// setters refuse (-1) while the library is initialised.
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"

namespace plyx {

class PlyxLoader;
class PlyxDataProvider;
class PlyxFont;
class PlyxVideo;
class PlyxPlayerOwner;
struct PlyxVideoDescriptor;

// The embedding's factory of loaders, fonts, videos and data providers.
// The base answers "none" everywhere: every URL load fails at once and no
// device font, video or data provider exists.
class PlyxHostServices {
 public:
  virtual ~PlyxHostServices() = default;
  virtual PlyxLoader* CreateByteLoader() { return nullptr; }
  virtual PlyxLoader* CreateResourceLoader() { return nullptr; }
  virtual PlyxLoader* CreateEngineLoader() { return nullptr; }
  virtual PlyxLoader* CreatePortLoader() { return nullptr; }
  virtual PlyxLoader* CreateVideoPreloader() { return nullptr; }
  // A provider of the name for the player; none by default.
  virtual PlyxDataProvider* CreateDataProvider(PlyxPlayerOwner* /*player*/, const char16_t* /*name*/) {
    return nullptr;
  }
  virtual PlyxFont* CreateFont(const char* /*family*/, uint32_t /*styleFlags*/, int32_t /*pixelSize*/) { return nullptr; }
  // A video for the player (preload: the shared load's loader or null).
  virtual PlyxVideo* CreateVideo(PlyxPlayerOwner* /*player*/, const PlyxVideoDescriptor& /*video*/,
                                 PlyxLoader* /*preload*/) {
    return nullptr;
  }
  virtual void DestroyVideo(PlyxVideo* /*video*/) {}
  virtual void ReleaseFont(PlyxFont* /*font*/) {}
  virtual void DestroyDataProvider(PlyxDataProvider* /*provider*/) {}
  virtual void ReleaseVideoPreloader(PlyxLoader* /*loader*/) {}
  virtual void ReleasePortLoader(PlyxLoader* /*loader*/) {}
  virtual void ReleaseResourceLoader(PlyxLoader* /*loader*/) {}
  virtual void Unused15() {}
  virtual void ReleaseByteLoader(PlyxLoader* /*loader*/) {}
};

namespace PlyxLib {

inline constexpr int32_t kNotSupported = -20;

int32_t SetHostServices(PlyxHostServices* services);
int32_t SetMemoryCallbacks(PlyxHeapAllocFn alloc, PlyxHeapFreeFn free);
int32_t SetPageCallbacks(uint32_t pageSize, PlyxPageAllocFn allocPage, PlyxPageFreeFn freePage);
int32_t SetLogCallback(void* callback);
bool PagesConfigured();
// The address of the one settings page whose movies are trusted; empty (the
// default) trusts no movie. Refused (-1) while initialised or too long.
inline constexpr size_t kSettingsAddressMax = 256;
int32_t SetSettingsAddress(const char* address);
const char* SettingsAddress();

PlyxHostServices* HostServices();
PlyxHostServices* DefaultHostServices();
PlyxHeapAllocFn HeapAlloc();
PlyxHeapFreeFn HeapFree();
uint32_t PageSize();
PlyxPageAllocFn PageAlloc();
PlyxPageFreeFn PageFree();

// The library's initialisation count, raised by the library's start-up and
// lowered by its shut-down. Entering refuses (-1) without memory callbacks.
int32_t EnterInitialized();
void LeaveInitialized();
bool IsInitialized();

// Back to the state at process start (no callbacks, default services, not
// initialised).
void ResetSettingsForTesting();

}  // namespace PlyxLib
}  // namespace plyx
