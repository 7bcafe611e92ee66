#pragma once
// COM apartment entry points. Nothing here creates objects: a layer that
// stands in for a COM server (platform/xaudio2) offers its own creation
// call. The apartment is only counted, per thread, so that the pairing of
// initialise and uninitialise calls behaves as the engine expects.
#include "win32/types.h"

namespace win32 {

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK for the first initialisation of the calling thread, S_FALSE for a
// nested one; each successful call needs one CoUninitialize.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
// Ends one initialisation of the calling thread; does nothing when the
// thread has none left.
void CoUninitialize();
// The calling thread's count of initialisations not yet ended (for tests).
DWORD CoGetInitializeCount();

}  // namespace win32
