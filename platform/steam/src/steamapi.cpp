// The Steam stand-in. Its state plays one machine: by default no client is
// installed, so nothing starts and nothing is ever delivered.
#include "steam/steamapi.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "steam/standin.h"

namespace steam {
namespace {

struct Achievement {
  std::string name;
  bool achieved;
};

// One posted callback, held by value so the poster's buffer may go away before delivery.
struct QueuedCallback {
  int id;
  uint32_t size;
  uint8_t data[64];
};

class StandInStats final : public UserStats {
 public:
  bool GetAchievement(const char* name, bool* achieved) override;
  bool SetAchievement(const char* name) override;
  bool StoreStats() override;
};

struct Machine {
  bool installed = false;
  bool running = false;
  // Set by SteamAPI_Init and cleared by SteamAPI_Shutdown or Reset; a client that closes leaves it
  // set, which is why ClientUp tests running as well.
  bool started = false;
  uint32_t storeCount = 0;
  std::vector<Achievement> achievements;
  // Borrowed pointers: a record has to be unregistered before it is destroyed.
  std::vector<CallbackBase*> registered;
  std::vector<QueuedCallback> queue;
  StandInStats stats;
};

Machine& State() {
  static Machine machine;
  return machine;
}

// The result points into the achievements vector, so it holds only until DefineAchievement adds an
// entry or Reset clears them.
Achievement* FindAchievement(const char* name) {
  if (!name) return nullptr;
  for (Achievement& a : State().achievements)
    if (a.name == name) return &a;
  return nullptr;
}

bool ClientUp() { return State().started && State().running; }

bool StandInStats::GetAchievement(const char* name, bool* achieved) {
  Achievement* a = ClientUp() ? FindAchievement(name) : nullptr;
  if (!a) return false;
  if (achieved) *achieved = a->achieved;
  return true;
}

bool StandInStats::SetAchievement(const char* name) {
  Achievement* a = ClientUp() ? FindAchievement(name) : nullptr;
  if (!a) return false;
  a->achieved = true;
  return true;
}

bool StandInStats::StoreStats() {
  if (!ClientUp()) return false;
  ++State().storeCount;
  return true;
}

}  // namespace

bool SteamAPI_Init() {
  Machine& m = State();
  // Computed afresh on each call, so a repeated call after the client has closed also ends the
  // started state.
  m.started = m.installed && m.running;
  return m.started;
}

void SteamAPI_Shutdown() { State().started = false; }

bool SteamAPI_IsSteamRunning() { return ClientUp(); }

void SteamAPI_RunCallbacks() {
  Machine& m = State();
  // Posted callbacks stay queued here and go out once a later SteamAPI_Init succeeds.
  if (!m.started) return;
  std::vector<QueuedCallback> due;
  // Taking the whole queue first means a callback posted by a handler waits for the next call, and
  // the loop below never walks a vector that is growing.
  due.swap(m.queue);
  for (QueuedCallback& c : due) {
    // A handler may unregister records: look each one up again.
    for (size_t i = 0; i < m.registered.size(); ++i) {
      CallbackBase* record = m.registered[i];
      if (record->m_iCallback == c.id) record->Run(c.data);
    }
  }
}

void SteamAPI_RegisterCallback(CallbackBase* callback, int id) {
  if (!callback) return;
  Machine& m = State();
  callback->m_iCallback = id;
  callback->m_nCallbackFlags |= CallbackBase::kFlagRegistered;
  // Registering a record again replaces its id but adds no second entry, so one callback does not
  // reach it twice.
  if (std::find(m.registered.begin(), m.registered.end(), callback) == m.registered.end())
    m.registered.push_back(callback);
}

void SteamAPI_UnregisterCallback(CallbackBase* callback) {
  if (!callback) return;
  Machine& m = State();
  callback->m_nCallbackFlags &= static_cast<uint8_t>(~CallbackBase::kFlagRegistered);
  m.registered.erase(std::remove(m.registered.begin(), m.registered.end(), callback), m.registered.end());
}

UserStats* SteamUserStats() { return ClientUp() ? &State().stats : nullptr; }

namespace standin {

void Reset() {
  Machine& m = State();
  m.installed = m.running = m.started = false;
  m.storeCount = 0;
  m.achievements.clear();
  m.queue.clear();
  // The flags are cleared through the stored pointers, so every record still registered must be
  // alive here.
  for (CallbackBase* record : m.registered)
    record->m_nCallbackFlags &= static_cast<uint8_t>(~CallbackBase::kFlagRegistered);
  m.registered.clear();
}

void SetClientInstalled(bool installed) {
  State().installed = installed;
  // Installing also starts the client, but SteamUserStats stays null until SteamAPI_Init is
  // called.
  State().running = installed;
}

void SetClientRunning(bool running) { State().running = running && State().installed; }

void DefineAchievement(const char* name, bool achieved) {
  if (Achievement* a = FindAchievement(name))
    a->achieved = achieved;
  else if (name)
    State().achievements.push_back({name, achieved});
}

bool IsAchieved(const char* name) {
  const Achievement* a = FindAchievement(name);
  return a && a->achieved;
}

void PostCallback(int id, const void* data, uint32_t size) {
  // The braces zero the buffer: a size of 100 is kept as 64, and a size of 1 leaves the other 63
  // bytes zero.
  QueuedCallback c{id, std::min<uint32_t>(size, sizeof(c.data)), {}};
  if (data) std::memcpy(c.data, data, c.size);
  State().queue.push_back(c);
}

uint32_t GetStoreCount() { return State().storeCount; }
uint32_t GetRegisteredCount() { return static_cast<uint32_t>(State().registered.size()); }

}  // namespace standin
}  // namespace steam
