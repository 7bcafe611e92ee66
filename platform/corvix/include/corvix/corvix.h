#pragma once
// The launcher library's save-slot calls. Asynchronous calls take a 16-byte
// overlapped record owned by the caller; a non-zero return means the
// request was accepted, and the record then tells when it completed and
// with which result (0 is success). The library owns the save list it
// hands out (valid until the next listing) and the handles.
//
// Without a launcher (the default here), no request is accepted: every
// asynchronous call returns 0, and HasLauncherClient is false. The game's
// session calls (user, overlay, achievements, rewards, actions, events)
// answer as an offline launcher: no user, no ticket, no events, and the
// lists' requests complete with an error.
#include <cstdint>

namespace corvix {

struct Overlapped {
  uint32_t m_Words[4];
};
static_assert(sizeof(Overlapped) == 16);

struct SaveEntry {
  uint32_t m_Slot;
  const char* m_pName;
  uint32_t m_Size;
};

struct SaveList {
  uint32_t m_Count;
  SaveEntry** m_pEntries;
};

struct SaveHandle;

inline constexpr uint32_t kModeRead = 0;
inline constexpr uint32_t kModeWrite = 1;

// Whether the launcher runs on this machine.
bool HasLauncherClient();

int CORVIX_SAVE_GetSavegames(SaveList** list, Overlapped* overlapped);
int CORVIX_SAVE_Open(uint32_t slot, uint32_t mode, SaveHandle** handle, Overlapped* overlapped);
// Reads bytes from offset into *buffer; *read receives the count on
// completion.
int CORVIX_SAVE_Read(SaveHandle* handle, uint32_t bytes, uint32_t offset, void* const* buffer, uint32_t* read,
                     Overlapped* overlapped);
int CORVIX_SAVE_SetName(SaveHandle* handle, const char* name);
int CORVIX_SAVE_Write(SaveHandle* handle, uint32_t bytes, const void* const* data, Overlapped* overlapped);
int CORVIX_SAVE_Close(SaveHandle* handle);
int CORVIX_SAVE_Remove(uint32_t slot, Overlapped* overlapped);
int CORVIX_HasOverlappedOperationCompleted(const Overlapped* overlapped);
// Writes the operation's result (0 success); returns non-zero when the
// record holds a completed operation.
int CORVIX_GetOverlappedOperationResult(const Overlapped* overlapped, uint32_t* result);


// The game's session with the launcher.
struct Reward {
  const char* m_pId;
  uint32_t m_Value;  // 10, 20, 30 or 40
  uint8_t m_Unlocked;
};
struct RewardList {
  uint32_t m_Count;
  Reward** m_pRewards;
};
struct Achievement {
  uint32_t m_Id;  // 1 to the list's count
  uint8_t m_Achieved;
};
struct AchievementList {
  uint32_t m_Count;
  Achievement** m_pAchievements;
};

inline constexpr uint32_t kEventOverlayShown = 30000;
inline constexpr uint32_t kEventOverlayHidden = 30001;
// Data: a pointer to a pointer to the Reward.
inline constexpr uint32_t kEventRewardUnlocked = 40000;
inline constexpr uint32_t kEventConnectionLost = 50000;
inline constexpr uint32_t kEventSignedOut = 50001;
inline constexpr uint32_t kEventConnectionBack = 50002;

struct Event {
  uint32_t m_Type;
  const void* m_pData;  // valid until the next event is read
};

// Starts the library for the game; non-zero on success.
int CORVIX_Init();
int CORVIX_Quit();
// The per-frame pump; zero when the library lost its launcher.
int CORVIX_Update();
// The oldest unread event; zero when none is left.
int CORVIX_GetNextEvent(Event* event);
int CORVIX_USER_IsConnected();
int CORVIX_USER_IsInOfflineMode();
// The user's ticket (owned by the library), null without a user.
const char* CORVIX_USER_GetTicketUtf8();
// The installer's language name (owned by the library).
const char* CORVIX_INSTALLER_GetLanguageUtf8();
int CORVIX_OVERLAY_Show(uint32_t section, Overlapped* overlapped);
int CORVIX_ACH_GetAchievements(uint32_t first, uint32_t count, AchievementList** list, Overlapped* overlapped);
int CORVIX_ACH_EarnAchievement(uint32_t id, Overlapped* overlapped);
int CORVIX_ACH_ReleaseAchievementList(AchievementList* list);
int CORVIX_WIN_GetRewards(RewardList** list, Overlapped* overlapped);
int CORVIX_WIN_ReleaseRewardList(RewardList* list);
int CORVIX_WIN_SetActionsCompleted(const char* const* ids, uint32_t count, Overlapped* overlapped);

}  // namespace corvix
