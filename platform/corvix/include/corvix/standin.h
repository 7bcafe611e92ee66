#pragma once
// Controls of the launcher stand-in for tests that play a machine with the
// launcher: its slots are kept in memory.
#include <cstdint>
#include <string>
#include <vector>

namespace corvix::standin {

enum class Completion : uint32_t {
  kSucceed = 0,  // operations complete at once with result 0
  kFail = 1,     // operations complete at once with a failure result
  kNever = 2,    // operations never complete
};

// Removes the launcher and forgets every slot, handle and counter.
void Reset();
void SetLauncherRunning(bool running);
void SetCompletion(Completion completion);
// The stored bytes of a slot (false when the slot is empty).
bool GetSlot(uint32_t slot, const uint8_t** data, uint32_t* size, const char** name);
void PutSlot(uint32_t slot, const char* name, const void* data, uint32_t size);
// Requests accepted since the last reset, and handles still open.
uint32_t GetRequestCount();
uint32_t GetReadCount();
uint32_t GetOpenHandleCount();

// The game's session. A running launcher starts with a connected online
// user without a ticket, no achievements and no rewards.
void SetUser(bool connected, bool offlineMode);
void SetTicket(const char* ticket);  // null: none
void SetInstallerLanguage(const char* language);
// CORVIX_Update's answer (true by default).
void SetUpdateResult(bool ok);
// Queues an event; rewardValue is the value of the reward of event 40000.
void PushEvent(uint32_t type, uint32_t rewardValue = 0);
// achieved[i] is the state of achievement i + 1.
void SetAchievements(const std::vector<uint8_t>& achieved);
struct RewardEntry {
  std::string m_Id;
  uint32_t m_Value;
  bool m_Unlocked;
};
void SetRewards(const std::vector<RewardEntry>& rewards);
// Completes every request that SetCompletion(kNever) held back, with
// success or a failure result. The records must still be alive.
void CompleteHeldRequests(bool succeed);
// What the game did: earned achievement ids, overlay sections shown,
// completed action ids, the count of lists still unreleased and of Quit
// calls.
std::vector<uint32_t> GetEarnedAchievements();
std::vector<uint32_t> GetOverlaySections();
std::vector<std::string> GetCompletedActions();
uint32_t GetUnreleasedListCount();
uint32_t GetQuitCount();

}  // namespace corvix::standin
