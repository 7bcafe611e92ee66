/*
 * Connects the game to Steam: overlay state, achievements, language choice and window activity.
 * Init starts the API and registers a callback object, and Update then has to run regularly,
 * because it delivers the callbacks that set m_OverlayActive. IsGameWindowActive combines that
 * flag with the window and the Qel overlay. The game also runs when Steam is absent, so the
 * services are checked before use.
 */
#include "kernel/platform/steamplatform.h"

#include "kernel/mem/new.h"
#include "kernel/services/qelservices.h"
#include "kernel/services/storage.h"
#include "kernel/services/window.h"
#include "steam/steamapi.h"

// Adapts Steam's callback interface to a member function of SteamPlatform. It keeps a plain
// pointer to its owner, which must outlive it; the owner deletes it in Shutdown or in its
// destructor.
class SteamOverlayCallback final : public steam::CallbackBase {
 public:
  using Handler = void (SteamPlatform::*)(const void* data);
  SteamOverlayCallback(SteamPlatform* owner, Handler handler) : m_pOwner(owner), m_Handler(handler) {}
  // Unregisters itself while registered.
  ~SteamOverlayCallback() {
    if (m_nCallbackFlags & kFlagRegistered) steam::SteamAPI_UnregisterCallback(this);
  }

  void Run(void* data) override { (m_pOwner->*m_Handler)(data); }
  void Run(void* data, bool, steam::SteamAPICall_t) override { (m_pOwner->*m_Handler)(data); }
  int GetCallbackSizeBytes() override { return 1; }

 private:
  SteamPlatform* m_pOwner;
  Handler m_Handler;
};

SteamPlatform* g_pSteamPlatform = nullptr;

namespace tarskutils {
com::InterfacePointer<QelServicesInterface> g_pQelServices("tarskutils::QelServicesInterface");
}

// The position is the award number passed to UnlockAchievement, 0 for OUTBREAK and 3 for HEADSHOT,
// so reordering entries would unlock the wrong achievements. The strings are the names handed to
// Steam.
const char* const SteamPlatform::kAchievementNames[kAchievementCount] = {
    "OUTBREAK",          "EPIDEMIC",         "PANDEMIC",         "HEADSHOT",     "BURNINATED",
    "CROSSBOW_KILL",     "SAFEHOUSE",        "BOB_IS_YOUR_BEST_FRIEND",          "LETS_GO_SHOPPING",
    "BUCKINGHAM_PALACE", "TOWER_OF_LONDON",  "THE_NURSERY",      "BETRAYED",     "EXPANDED_BACKPACK",
    "EXPANDED_STORAGE",  "CCTV_IS_WATCHING_YOU",                 "UNBREAKABLE",  "BABY_STEPS",
    "I_SURVIVED",        "UNSTOPPABLE",      "ULTIMATE_SURVIVOR"};

SteamPlatform::~SteamPlatform() { mem::Delete(m_pOverlayCallback); }

void SteamPlatform::Init() {
  m_pOverlayCallback = nullptr;
  if (!steam::SteamAPI_Init()) return;  // no Steam: the game runs without it
  m_pOverlayCallback = mem::New<SteamOverlayCallback>(this, &SteamPlatform::OnOverlayActivated);
  // Registration comes only after a successful SteamAPI_Init. If the object could not be
  // allocated, the overlay is simply not tracked.
  if (m_pOverlayCallback) steam::SteamAPI_RegisterCallback(m_pOverlayCallback, steam::kGameOverlayActivated);
}

void SteamPlatform::Update() {
  steam::SteamAPI_RunCallbacks();
  // If Steam ends while the overlay is open, no closing callback arrives. Without this reset the
  // game window would count as inactive from then on.
  if (m_OverlayActive == 1 && !steam::SteamAPI_IsSteamRunning()) m_OverlayActive = 0;
}

void SteamPlatform::OnOverlayActivated(const void* data) {
  // Only the first byte of the callback data is read; null data counts as closed.
  m_OverlayActive = data && *static_cast<const uint8_t*>(data) != 0 ? 1 : 0;
}

void SteamPlatform::UnlockAchievement(int32_t award) {
  tarskutils::QelServicesInterface* qel = tarskutils::g_pQelServices.Get();
  // The launcher gets every award number, before the range check and whether or not Steam is
  // running.
  if (qel) qel->QueueLauncherAchievement(award);
  // An index outside the table names no achievement.
  if (award < 0 || static_cast<uint32_t>(award) >= kAchievementCount) return;
  steam::UserStats* stats = steam::SteamUserStats();
  if (!steam::SteamAPI_IsSteamRunning() || !stats) return;
  const char* name = kAchievementNames[award];
  bool achieved = false;
  // An achievement that is already unlocked, or whose state cannot be read, ends here, so the
  // event below is sent only for a new unlock.
  if (!stats->GetAchievement(name, &achieved) || achieved) return;
  stats->SetAchievement(name);
  // SetAchievement changes the local state; StoreStats sends it to Steam.
  stats->StoreStats();
  if (qel) qel->SendAchievementEvent(award, 1);
}

bool SteamPlatform::IsGameWindowActive() const {
  app::WindowInterface* window = app::g_pWindowServices.Get();
  if (!window || !window->IsGameWindowActive()) return false;
  tarskutils::QelServicesInterface* qel = tarskutils::g_pQelServices.Get();
  if (qel && qel->IsOverlayShown()) return false;
  return m_OverlayActive == 0;
}

// The installer's recorded language wins; the user's locale is asked only when that is unknown.
int32_t SteamPlatform::GetLanguage() const {
  const int32_t installer = tarskutils::GetInstallerLanguage();
  if (installer != tarskutils::kUnknownLanguage) return installer;
  award::ManagerInterface* awards = award::g_pManager.Get();
  return awards ? awards->LanguageFromUserLocale() : tarskutils::kUnknownLanguage;
}

void SteamPlatform::RequestClose() {
  if (app::WindowInterface* window = app::g_pWindowServices.Get()) window->PostCloseToGameWindow();
}

void SteamPlatform::Shutdown() {
  // The callback's destructor unregisters it through the API, so it must go before
  // SteamAPI_Shutdown. The pointer is then cleared so that the destructor does not delete it
  // again.
  mem::Delete(m_pOverlayCallback);
  m_pOverlayCallback = nullptr;
  steam::SteamAPI_Shutdown();
}
