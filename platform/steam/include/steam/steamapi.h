#pragma once
// The Steam client library's flat interface, as far as the engine calls it.
//
// This build has no Steam client: SteamAPI_Init fails, Steam is never
// running, SteamUserStats gives null and no callback is ever delivered, so
// the game runs on without overlay tracking or achievements. Tests can play
// a machine with a client through steam/standin.h.
//
// All calls belong to the main thread, as with the real library.
#include <cstdint>

namespace steam {

using SteamAPICall_t = uint64_t;

// Base of a callback record. The library sets bit 0 of the flags while the
// record is registered and calls Run with the callback's data from
// SteamAPI_RunCallbacks.
class CallbackBase {
 public:
  static constexpr uint8_t kFlagRegistered = 0x01;

  CallbackBase() = default;
  CallbackBase(const CallbackBase&) = delete;
  CallbackBase& operator=(const CallbackBase&) = delete;

  virtual void Run(void* data) = 0;
  virtual void Run(void* data, bool ioFailure, SteamAPICall_t call) = 0;
  virtual int GetCallbackSizeBytes() = 0;

  uint8_t m_nCallbackFlags = 0;
  int m_iCallback = 0;

 protected:
  ~CallbackBase() = default;
};

// Achievements and statistics of the signed-in user.
class UserStats {
 public:
  // False when the name is not an achievement of the game; otherwise
  // *achieved tells whether it is unlocked.
  virtual bool GetAchievement(const char* name, bool* achieved) = 0;
  virtual bool SetAchievement(const char* name) = 0;
  // Sends the changed statistics and achievements to the servers.
  virtual bool StoreStats() = 0;

 protected:
  ~UserStats() = default;
};

// Callback id of the overlay notification; its data is one byte, non-zero
// while the overlay is shown.
inline constexpr int kGameOverlayActivated = 331;

bool SteamAPI_Init();
void SteamAPI_Shutdown();
bool SteamAPI_IsSteamRunning();
// Delivers the callbacks that arrived since the last call.
void SteamAPI_RunCallbacks();
void SteamAPI_RegisterCallback(CallbackBase* callback, int id);
void SteamAPI_UnregisterCallback(CallbackBase* callback);
// Null unless the library was started with a running client.
UserStats* SteamUserStats();

}  // namespace steam
