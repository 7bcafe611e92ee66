#pragma once
// The engine's platform object for the Steam client: starts the client
// library, follows the overlay, unlocks achievements, and carries the
// region code and the game window's close request. Without a Steam client
// the game runs on: no overlay tracking, and achievements only reach the
// online-services wrapper. Main thread only.
#include <cstdint>

// The overlay callback record (the client library's callback base, its
// owner and the owner's handler).
class SteamOverlayCallback;

class SteamPlatform {
 public:
  static constexpr uint32_t kAchievementCount = 21;
  static const char* const kAchievementNames[kAchievementCount];

  SteamPlatform() = default;
  ~SteamPlatform();
  SteamPlatform(const SteamPlatform&) = delete;
  SteamPlatform& operator=(const SteamPlatform&) = delete;

  // Starts Steam and registers the overlay callback; without Steam nothing
  // is registered.
  void Init();
  // Once per engine frame.
  void Update();
  void OnOverlayActivated(const void* data);
  void UnlockAchievement(int32_t award);
  bool IsGameWindowActive() const;
  int32_t GetLanguage() const;
  void SetRegion(int32_t code) { m_Region = code; }
  // 1 when no region was ever set.
  int32_t GetRegion() const { return m_Region == -1 ? 1 : m_Region; }
  void RequestClose();
  void Shutdown();

  bool IsOverlayActive() const { return m_OverlayActive != 0; }
  // The object's second word (the script facade hands it out).
  uint32_t GetSpareWord() const { return m_Spare; }
  bool HasOverlayCallback() const { return m_pOverlayCallback != nullptr; }

 private:
  int32_t m_Region = -1;
  uint32_t m_Spare = 0;
  uint8_t m_OverlayActive = 0;
  SteamOverlayCallback* m_pOverlayCallback = nullptr;
};

// Made by the core boot, deleted at shutdown.
extern SteamPlatform* g_pSteamPlatform;
