// The launcher stand-in: without a launcher nothing is accepted; with the
// test launcher the slots live in memory and operations complete at once
// (or fail, or never complete) as the test chose.
#include "corvix/corvix.h"

#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "corvix/standin.h"

namespace corvix {

struct SaveHandle {
  uint32_t m_Slot;
  uint32_t m_Mode;
  std::string m_Name;
};

namespace {

constexpr uint32_t kRecordMark = 0x31585643;  // "CVX1"

struct Slot {
  std::string m_Name;
  std::vector<uint8_t> m_Bytes;
};

struct Launcher {
  std::mutex m_Mutex;
  bool m_Running = false;
  standin::Completion m_Completion = standin::Completion::kSucceed;
  std::map<uint32_t, Slot> m_Slots;
  std::set<SaveHandle*> m_Handles;
  uint32_t m_Requests = 0;
  uint32_t m_Reads = 0;
  // The last listing handed out.
  std::vector<std::string> m_ListNames;
  std::vector<SaveEntry> m_ListEntries;
  std::vector<SaveEntry*> m_ListPointers;
  SaveList m_List{};
  // The game's session.
  bool m_Connected = true;
  bool m_OfflineMode = false;
  bool m_HasTicket = false;
  std::string m_Ticket;
  std::string m_Language = "English";
  bool m_UpdateResult = true;
  std::deque<std::pair<uint32_t, uint32_t>> m_Events;  // type, reward value
  std::string m_EventRewardId;
  Reward m_EventReward{};
  Reward* m_pEventReward = nullptr;
  std::vector<uint8_t> m_Achieved;
  std::vector<standin::RewardEntry> m_Rewards;
  std::set<Overlapped*> m_Held;
  std::vector<uint32_t> m_Earned;
  std::vector<uint32_t> m_Sections;
  std::vector<std::string> m_CompletedActions;
  uint32_t m_Unreleased = 0;
  uint32_t m_Quits = 0;
};

// A list handed to the game, with the storage its pointers refer to.
struct AchievementBlock {
  AchievementList m_List;
  std::vector<Achievement> m_Items;
  std::vector<Achievement*> m_Pointers;
};
struct RewardBlock {
  RewardList m_List;
  std::vector<std::string> m_Ids;
  std::vector<Reward> m_Items;
  std::vector<Reward*> m_Pointers;
};
static_assert(offsetof(AchievementBlock, m_List) == 0 && offsetof(RewardBlock, m_List) == 0);

Launcher& TheLauncher() {
  static Launcher* launcher = new Launcher();  // lives to the process's end
  return *launcher;
}

// Accepts a request (the caller holds the mutex): false without a launcher
// or without a record. Otherwise the record says whether and how it ended;
// true is returned with `succeeds` telling whether the work is to be done.
bool Accept(Launcher& l, Overlapped* overlapped, bool* succeeds) {
  *succeeds = false;
  if (!l.m_Running || overlapped == nullptr) return false;
  ++l.m_Requests;
  overlapped->m_Words[0] = kRecordMark;
  overlapped->m_Words[1] = l.m_Completion == standin::Completion::kNever ? 0 : 1;
  overlapped->m_Words[2] = l.m_Completion == standin::Completion::kSucceed ? 0 : 1;
  overlapped->m_Words[3] = 0;
  *succeeds = l.m_Completion == standin::Completion::kSucceed;
  return true;
}

// A session request: as Accept with a launcher; without one the request is
// taken and completes at once with a failure, as an offline launcher does.
bool AcceptSession(Launcher& l, Overlapped* overlapped, bool* succeeds) {
  if (overlapped == nullptr) return false;
  if (l.m_Running) {
    Accept(l, overlapped, succeeds);
    // A held request does its work now; only its completion waits.
    if (l.m_Completion == standin::Completion::kNever) {
      l.m_Held.insert(overlapped);
      *succeeds = true;
    }
    return true;
  }
  *succeeds = false;
  overlapped->m_Words[0] = kRecordMark;
  overlapped->m_Words[1] = 1;
  overlapped->m_Words[2] = 1;
  overlapped->m_Words[3] = 0;
  return true;
}

}  // namespace

bool HasLauncherClient() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Running;
}

int CORVIX_SAVE_GetSavegames(SaveList** list, Overlapped* overlapped) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  bool succeeds = false;
  if (list == nullptr || !Accept(l, overlapped, &succeeds)) return 0;
  if (!succeeds) return 1;
  l.m_ListNames.clear();
  l.m_ListEntries.clear();
  l.m_ListPointers.clear();
  l.m_ListNames.reserve(l.m_Slots.size());
  for (const auto& [slot, content] : l.m_Slots) {
    l.m_ListNames.push_back(content.m_Name);
    l.m_ListEntries.push_back(SaveEntry{slot, nullptr, static_cast<uint32_t>(content.m_Bytes.size())});
  }
  for (size_t i = 0; i < l.m_ListEntries.size(); ++i) {
    l.m_ListEntries[i].m_pName = l.m_ListNames[i].c_str();
    l.m_ListPointers.push_back(&l.m_ListEntries[i]);
  }
  l.m_List.m_Count = static_cast<uint32_t>(l.m_ListPointers.size());
  l.m_List.m_pEntries = l.m_ListPointers.data();
  *list = &l.m_List;
  return 1;
}

int CORVIX_SAVE_Open(uint32_t slot, uint32_t mode, SaveHandle** handle, Overlapped* overlapped) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  bool succeeds = false;
  if (handle == nullptr || !Accept(l, overlapped, &succeeds)) return 0;
  *handle = nullptr;
  if (!succeeds) return 1;
  auto* h = new SaveHandle{slot, mode, std::string()};
  l.m_Handles.insert(h);
  *handle = h;
  return 1;
}

int CORVIX_SAVE_Read(SaveHandle* handle, uint32_t bytes, uint32_t offset, void* const* buffer, uint32_t* read,
                     Overlapped* overlapped) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  if (handle == nullptr || l.m_Handles.count(handle) == 0 || handle->m_Mode != kModeRead || buffer == nullptr ||
      read == nullptr)
    return 0;
  bool succeeds = false;
  if (!Accept(l, overlapped, &succeeds)) return 0;
  ++l.m_Reads;
  *read = 0;
  if (!succeeds) return 1;
  auto it = l.m_Slots.find(handle->m_Slot);
  const size_t stored = it == l.m_Slots.end() ? 0 : it->second.m_Bytes.size();
  const size_t count = offset >= stored ? 0 : std::min<size_t>(bytes, stored - offset);
  if (count > 0) std::memcpy(*buffer, it->second.m_Bytes.data() + offset, count);
  *read = static_cast<uint32_t>(count);
  return 1;
}

int CORVIX_SAVE_SetName(SaveHandle* handle, const char* name) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  if (handle == nullptr || l.m_Handles.count(handle) == 0 || name == nullptr) return 0;
  handle->m_Name = name;
  return 1;
}

int CORVIX_SAVE_Write(SaveHandle* handle, uint32_t bytes, const void* const* data, Overlapped* overlapped) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  if (handle == nullptr || l.m_Handles.count(handle) == 0 || handle->m_Mode != kModeWrite || data == nullptr ||
      (bytes > 0 && *data == nullptr))
    return 0;
  bool succeeds = false;
  if (!Accept(l, overlapped, &succeeds)) return 0;
  if (!succeeds) return 1;
  const auto* first = static_cast<const uint8_t*>(*data);
  Slot& slot = l.m_Slots[handle->m_Slot];
  slot.m_Name = handle->m_Name;
  slot.m_Bytes.assign(first, first + bytes);
  return 1;
}

int CORVIX_SAVE_Close(SaveHandle* handle) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  if (handle == nullptr || l.m_Handles.erase(handle) == 0) return 0;
  delete handle;
  return 1;
}

int CORVIX_SAVE_Remove(uint32_t slot, Overlapped* overlapped) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  bool succeeds = false;
  if (!Accept(l, overlapped, &succeeds)) return 0;
  if (succeeds) l.m_Slots.erase(slot);
  return 1;
}

int CORVIX_HasOverlappedOperationCompleted(const Overlapped* overlapped) {
  if (overlapped == nullptr || overlapped->m_Words[0] != kRecordMark) return 1;
  return overlapped->m_Words[1] != 0 ? 1 : 0;
}

int CORVIX_GetOverlappedOperationResult(const Overlapped* overlapped, uint32_t* result) {
  if (result == nullptr) return 0;
  if (overlapped == nullptr || overlapped->m_Words[0] != kRecordMark || overlapped->m_Words[1] == 0) {
    *result = 1;
    return 0;
  }
  *result = overlapped->m_Words[2];
  return 1;
}

int CORVIX_Init() { return 1; }

int CORVIX_Quit() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  ++l.m_Quits;
  return 1;
}

int CORVIX_Update() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Running && l.m_UpdateResult ? 1 : 0;
}

int CORVIX_GetNextEvent(Event* event) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  if (event == nullptr || !l.m_Running || l.m_Events.empty()) return 0;
  const auto [type, value] = l.m_Events.front();
  l.m_Events.pop_front();
  event->m_Type = type;
  event->m_pData = nullptr;
  if (type == kEventRewardUnlocked) {
    l.m_EventRewardId = std::to_string(value);
    l.m_EventReward = Reward{l.m_EventRewardId.c_str(), value, 1};
    l.m_pEventReward = &l.m_EventReward;
    event->m_pData = &l.m_pEventReward;
  }
  return 1;
}

int CORVIX_USER_IsConnected() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Running && l.m_Connected ? 1 : 0;
}

int CORVIX_USER_IsInOfflineMode() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return !l.m_Running || l.m_OfflineMode ? 1 : 0;
}

const char* CORVIX_USER_GetTicketUtf8() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Running && l.m_Connected && l.m_HasTicket ? l.m_Ticket.c_str() : nullptr;
}

const char* CORVIX_INSTALLER_GetLanguageUtf8() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Language.c_str();
}

int CORVIX_OVERLAY_Show(uint32_t section, Overlapped* overlapped) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  bool succeeds = false;
  if (!AcceptSession(l, overlapped, &succeeds)) return 0;
  if (succeeds) l.m_Sections.push_back(section);
  return 1;
}

int CORVIX_ACH_GetAchievements(uint32_t /*first*/, uint32_t /*count*/, AchievementList** list,
                               Overlapped* overlapped) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  bool succeeds = false;
  if (list == nullptr || !AcceptSession(l, overlapped, &succeeds)) return 0;
  *list = nullptr;
  if (!succeeds) return 1;
  auto* block = new AchievementBlock();
  for (size_t i = 0; i < l.m_Achieved.size(); ++i)
    block->m_Items.push_back(Achievement{static_cast<uint32_t>(i + 1), l.m_Achieved[i]});
  for (Achievement& a : block->m_Items) block->m_Pointers.push_back(&a);
  block->m_List = AchievementList{static_cast<uint32_t>(block->m_Items.size()), block->m_Pointers.data()};
  ++l.m_Unreleased;
  *list = &block->m_List;
  return 1;
}

int CORVIX_ACH_EarnAchievement(uint32_t id, Overlapped* overlapped) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  bool succeeds = false;
  if (!AcceptSession(l, overlapped, &succeeds)) return 0;
  if (succeeds) l.m_Earned.push_back(id);
  return 1;
}

int CORVIX_ACH_ReleaseAchievementList(AchievementList* list) {
  if (list == nullptr) return 0;
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  delete reinterpret_cast<AchievementBlock*>(list);
  --l.m_Unreleased;
  return 1;
}

int CORVIX_WIN_GetRewards(RewardList** list, Overlapped* overlapped) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  bool succeeds = false;
  if (list == nullptr || !AcceptSession(l, overlapped, &succeeds)) return 0;
  *list = nullptr;
  if (!succeeds) return 1;
  auto* block = new RewardBlock();
  block->m_Ids.reserve(l.m_Rewards.size());
  for (const standin::RewardEntry& r : l.m_Rewards) block->m_Ids.push_back(r.m_Id);
  for (size_t i = 0; i < l.m_Rewards.size(); ++i)
    block->m_Items.push_back(
        Reward{block->m_Ids[i].c_str(), l.m_Rewards[i].m_Value, static_cast<uint8_t>(l.m_Rewards[i].m_Unlocked)});
  for (Reward& r : block->m_Items) block->m_Pointers.push_back(&r);
  block->m_List = RewardList{static_cast<uint32_t>(block->m_Items.size()), block->m_Pointers.data()};
  ++l.m_Unreleased;
  *list = &block->m_List;
  return 1;
}

int CORVIX_WIN_ReleaseRewardList(RewardList* list) {
  if (list == nullptr) return 0;
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  delete reinterpret_cast<RewardBlock*>(list);
  --l.m_Unreleased;
  return 1;
}

int CORVIX_WIN_SetActionsCompleted(const char* const* ids, uint32_t count, Overlapped* overlapped) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  bool succeeds = false;
  if ((ids == nullptr && count > 0) || !AcceptSession(l, overlapped, &succeeds)) return 0;
  if (succeeds)
    for (uint32_t i = 0; i < count; ++i) l.m_CompletedActions.push_back(ids[i] ? ids[i] : "");
  return 1;
}

namespace standin {

void Reset() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  l.m_Running = false;
  l.m_Completion = Completion::kSucceed;
  l.m_Slots.clear();
  for (SaveHandle* h : l.m_Handles) delete h;
  l.m_Handles.clear();
  l.m_Requests = 0;
  l.m_Reads = 0;
  l.m_Connected = true;
  l.m_OfflineMode = false;
  l.m_HasTicket = false;
  l.m_Ticket.clear();
  l.m_Language = "English";
  l.m_UpdateResult = true;
  l.m_Events.clear();
  l.m_Achieved.clear();
  l.m_Rewards.clear();
  l.m_Held.clear();
  l.m_Earned.clear();
  l.m_Sections.clear();
  l.m_CompletedActions.clear();
  l.m_Unreleased = 0;
  l.m_Quits = 0;
}

void SetLauncherRunning(bool running) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  l.m_Running = running;
}

void SetCompletion(Completion completion) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  l.m_Completion = completion;
}

bool GetSlot(uint32_t slot, const uint8_t** data, uint32_t* size, const char** name) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  auto it = l.m_Slots.find(slot);
  if (it == l.m_Slots.end()) return false;
  if (data) *data = it->second.m_Bytes.data();
  if (size) *size = static_cast<uint32_t>(it->second.m_Bytes.size());
  if (name) *name = it->second.m_Name.c_str();
  return true;
}

void PutSlot(uint32_t slot, const char* name, const void* data, uint32_t size) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  const auto* first = static_cast<const uint8_t*>(data);
  l.m_Slots[slot] = Slot{name ? name : "", std::vector<uint8_t>(first, first + size)};
}

uint32_t GetRequestCount() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Requests;
}

uint32_t GetReadCount() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Reads;
}

uint32_t GetOpenHandleCount() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return static_cast<uint32_t>(l.m_Handles.size());
}

void SetUser(bool connected, bool offlineMode) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  l.m_Connected = connected;
  l.m_OfflineMode = offlineMode;
}

void SetTicket(const char* ticket) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  l.m_HasTicket = ticket != nullptr;
  l.m_Ticket = ticket ? ticket : "";
}

void SetInstallerLanguage(const char* language) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  l.m_Language = language ? language : "";
}

void SetUpdateResult(bool ok) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  l.m_UpdateResult = ok;
}

void PushEvent(uint32_t type, uint32_t rewardValue) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  l.m_Events.emplace_back(type, rewardValue);
}

void SetAchievements(const std::vector<uint8_t>& achieved) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  l.m_Achieved = achieved;
}

void SetRewards(const std::vector<RewardEntry>& rewards) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  l.m_Rewards = rewards;
}

void CompleteHeldRequests(bool succeed) {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  for (Overlapped* o : l.m_Held) {
    o->m_Words[1] = 1;
    o->m_Words[2] = succeed ? 0 : 1;
  }
  l.m_Held.clear();
}

std::vector<uint32_t> GetEarnedAchievements() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Earned;
}

std::vector<uint32_t> GetOverlaySections() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Sections;
}

std::vector<std::string> GetCompletedActions() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_CompletedActions;
}

uint32_t GetUnreleasedListCount() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Unreleased;
}

uint32_t GetQuitCount() {
  Launcher& l = TheLauncher();
  std::lock_guard<std::mutex> lock(l.m_Mutex);
  return l.m_Quits;
}

}  // namespace standin

}  // namespace corvix
