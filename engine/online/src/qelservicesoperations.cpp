// What the component's tasks and operations do against the client: login,
// logout, fetching the launcher actions, the telemetry events, the locale
// codes and the persisted launcher flags.
#include <cstdio>
#include <cstring>

#include "kernel/app/quitflag.h"
#include "kernel/services/storage.h"
#include "kernel/thread/mutexhold.h"
#include "online/launcherplatform.h"
#include "online/qelservicesimplementation.h"
#include "online/waitforasyncresult.h"
#include "qelservices/core/JSON/json.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/authentication/playercredentials.h"
#include "qelservices/services/corvixWin/corvixwinclient.h"
#include "qelservices/services/event/eventfacadeclient.h"
#include "qelservices/services/event/types/eventinfo.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace tarskutils {

namespace {

// The position is the game's language number, which LocaleCode uses as well: 2 is "fr" here and
// "fr-FR" there. Reordering the table would change the codes sent with localization events.
constexpr const char* kLanguageCodes[32] = {"en", "us", "fr", "it", "es", "de", "nl", "ja", "da", "fi", "ar",
                                            "pt", "el", "hi", "hu", "bg", "bn", "jv", "ko", "zh", "no", "fa",
                                            "pl", "cs", "pa", "ro", "ru", "cn", "sv", "tr", "uk", "vi"};

// Achievement services by number; callers pass 0 to 3, anything else
// reads as the launcher.
constexpr const char* kServiceData[4] = {"{ \"service\": \"corvix\" }", "{ \"service\": \"steam\" }",
                                         "{ \"service\": \"psn\" }", "{ \"service\": \"xboxlive\" }"};

constexpr uint32_t kFlagsTag = 0x58564351;    // "QCVX"
constexpr uint32_t kFlagsCheck = 0x6d1f3ac5;  // mixed into the check word
constexpr const char* kFlagsEntry = "Morvane_corvix";
// Room for more than the 16 bytes of the record; LoadFlags decodes just the start of the buffer.
constexpr uint32_t kFlagsReadSize = 128;
constexpr uint32_t kLogoutIdleMs = 400;

// Puts the lowest byte first whatever the machine's own byte order, so the saved record reads the
// same everywhere. Bytes 1, 0, 0, 0 give the value 1.
uint32_t ReadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The client's UTF-16 form of a text, cut to the record's room.
void CopyWide(const qelservices::String& text, char16_t* out, size_t capacity) {
  qelservices::String copy = text;
  const char16_t* wide = copy.getUtf16();
  size_t n = 0;
  // Stops one unit short of the capacity to leave room for the terminator: a capacity of 4 takes
  // at most three units. A null text gives an empty one, and the capacity must be at least 1.
  for (; wide && wide[n] && n + 1 < capacity; ++n) out[n] = wide[n];
  out[n] = 0;
}

// A null text becomes an empty one. snprintf cuts a long text to fit and still ends it with a zero
// byte.
void CopyNarrow(const char* text, char* out, size_t capacity) { std::snprintf(out, capacity, "%s", text ? text : ""); }

}  // namespace

// A number outside 0 to 31 falls back to entry 0, "en", so callers need not check it.
const char* LanguageCode(int32_t language) {
  return language >= 0 && language < 32 ? kLanguageCodes[language] : kLanguageCodes[0];
}

// Takes the same language numbers as LanguageCode but knows fewer of them. Those without a case,
// such as 10 ("ar"), get "en-US", as do numbers out of range.
const char* LocaleCode(int32_t language) {
  switch (language) {
    case 2: return "fr-FR";
    case 3: return "it-IT";
    case 4: return "es-ES";
    case 5: return "de-DE";
    case 6: return "nl-NL";
    case 7: return "ja-JP";
    case 8: return "da-DK";
    case 9: return "fi-FI";
    case 11: return "pt-PT";
    case 14: return "hu_HU";
    case 18: return "ko-KO";
    case 20: return "nb-NO";
    case 22: return "pl-PL";
    case 23: return "cs-CZ";
    case 26: return "ru-RU";
    case 28: return "sv-SE";
    default: return "en-US";
  }
}

// Layout of the record: the tag in bytes 0 to 3, one byte per action in 4 to 7, one per reward in
// 8 to 11 and the check word in 12 to 15. Flags are stored as 0 or 1, whatever non-zero value came
// in.
void EncodeFlagsRecord(const uint8_t actions[kRecordCount], const uint8_t rewards[kRecordCount],
                       uint8_t out[kFlagsRecordSize]) {
  WriteWord(out, kFlagsTag);
  for (uint32_t i = 0; i < kRecordCount; ++i) {
    out[4 + i] = actions[i] ? 1 : 0;
    out[8 + i] = rewards[i] ? 1 : 0;
  }
  // Chosen so that the XOR of the four words equals kFlagsCheck. With no flag set the word is
  // 0x58564351 ^ 0x6d1f3ac5 = 0x35497994; setting action 0 alone makes it 0x35497995.
  WriteWord(out + 12, ReadWord(out) ^ ReadWord(out + 4) ^ ReadWord(out + 8) ^ kFlagsCheck);
}

bool DecodeFlagsRecord(const uint8_t in[kFlagsRecordSize], uint8_t actions[kRecordCount],
                       uint8_t rewards[kRecordCount]) {
  // The counterpart of the check word in EncodeFlagsRecord. A buffer of zeros gives 0 and is
  // refused. The output arrays are left unwritten on failure, so callers must test the result
  // first.
  if ((ReadWord(in) ^ ReadWord(in + 4) ^ ReadWord(in + 8) ^ ReadWord(in + 12)) != kFlagsCheck) return false;
  for (uint32_t i = 0; i < kRecordCount; ++i) {
    actions[i] = in[4 + i] != 0;
    rewards[i] = in[8 + i] != 0;
  }
  return true;
}

// Called by Start before the client exists. A missing save interface, a failed read or a bad
// record leaves the flags as they are.
void QelServicesImplementation::LoadFlags() {
  savegame::SaveInterface* save = savegame::g_pSaveInterface.Get();
  if (!save) return;
  // Zeroed so that bytes the read does not fill have a known value when the check is made.
  uint8_t buffer[kFlagsReadSize] = {};
  if (!save->ReadSave(kFlagsEntry, std::as_writable_bytes(std::span(buffer)))) return;
  uint8_t actions[kRecordCount], rewards[kRecordCount];
  if (!DecodeFlagsRecord(buffer, actions, rewards)) return;
  for (int32_t i = 0; i < static_cast<int32_t>(kRecordCount); ++i) {
    // Saved flags can only switch a record on, so a flag that is already set is not lost by
    // loading. Texts and values are not saved; they come with StoreActions and StoreReward.
    if (rewards[i]) SetRewardUnlocked(i);
    if (actions[i]) SetActionCompleted(i);
  }
}

void QelServicesImplementation::SaveFlags() {
  savegame::SaveInterface* save = savegame::g_pSaveInterface.Get();
  if (!save) return;
  uint8_t actions[kRecordCount], rewards[kRecordCount];
  {
    // The flags are copied in one hold, and the mutex is free again before the save is written, so
    // slow storage does not block readers of the tables.
    MutexHold hold(m_TableMutex);
    for (uint32_t i = 0; i < kRecordCount; ++i) {
      actions[i] = m_Actions[i].m_Flag;
      rewards[i] = m_Rewards[i].m_Flag;
    }
  }
  uint8_t record[kFlagsRecordSize];
  EncodeFlagsRecord(actions, rewards, record);
  save->WriteSave(kFlagsEntry, std::as_bytes(std::span(record)));
}

// Uses the clock set on the component if there is one, which lets a test drive the waits, and
// otherwise the system clock.
void QelServicesImplementation::ComponentWait::Sleep(uint32_t milliseconds) {
  (m_Owner.mp_WaitClock ? *m_Owner.mp_WaitClock : GetSystemWaitClock()).Sleep(milliseconds);
}

bool QelServicesImplementation::ComponentWait::ShouldAbandon(bool giveUpOnQuit) {
  // A shutdown ends the job thread's waits at once and bounds its own.
  if (m_Owner.ShouldGiveUp()) return true;
  // The stop flag counts only while the job thread exists. The destructor clears m_pThread after
  // the join, so its own logout is ended by the deadline above and not by the stop it requested
  // itself.
  return giveUpOnQuit && m_Owner.mu8_Stop.load(std::memory_order_acquire) && m_Owner.m_pThread;
}

// Gets the launcher's ticket, opens a session with it and waits for the answer. On failure the
// reason is in mu32_Status and no facade is left; the task's Run then sets the retry time.
bool QelServicesImplementation::RunLogin() {
  if (!m_pLauncher || !m_pLauncher->IsConnected()) {
    mu32_Status.store(kStatusNoLauncherUser);
    return false;
  }
  const char* ticket = m_pLauncher->GetTicket();
  // A connected launcher can still lack a ticket. That has its own status, to tell it from a
  // request the service refused.
  if (!ticket || !ticket[0]) {
    mu32_Status.store(kStatusEmptyTicket);
    return false;
  }
  const qelservices::PlayerCredentialsPtr credentials(
      new qelservices::PlayerCredentials(qelservices::String(ticket), qelservices::CredentialsType_CorvixPC));
  if (!credentials) {
    mu32_Status.store(kStatusRequestFailed);
    return false;
  }
  qelservices::SessionResult result;
  {
    // Held while the facade is created and the request started, but not during the wait below.
    // PushEvent can thus go on queueing events while the login is under way.
    MutexHold hold(m_ClientMutex);
    m_pFacade = new qelservices::Facade();
    if (m_pFacade)
      result = m_pFacade->getAuthenticationClient()
                   ? m_pFacade->getAuthenticationClient()->createSession(
                         *credentials, qelservices::Json(qelservices::String("{}")), qelservices::String())
                   : qelservices::SessionResult();
  }
  if (m_pFacade && WaitAsyncResult(result, 1, m_Wait)) {
    mu8_LoggedIn.store(1);
    MutexHold hold(m_ClientMutex);
    // ThreadLoop polls this listener to learn that the session could not be extended. The flag is
    // set with the id under one hold, since the id means nothing without it.
    mu32_ListenerId = m_pFacade->getAuthenticationClient()->createNotificationListener();
    mu8_HasListener = 1;
    return true;
  }
  mu32_Status.store(kStatusRequestFailed);
  MutexHold hold(m_ClientMutex);
  // A facade without a session is of no use to PushEvent or Tick, so it is removed before the
  // retry.
  delete m_pFacade;
  m_pFacade = nullptr;
  return false;
}

// Runs as a task on the job thread and, during shutdown, on the thread that destroys the
// component. Unsent events are taken out first, then the session is deleted, and the facade goes
// last because both requests are made through it.
void QelServicesImplementation::RunLogout() {
  bool hasFacade = false;
  {
    MutexHold hold(m_ClientMutex);
    hasFacade = m_pFacade != nullptr;
  }
  if (!hasFacade) {
    // With no facade there is nothing to close; the pause is left out when the shutdown budget is
    // already spent.
    if (!ShouldGiveUp()) win32::Sleep(kLogoutIdleMs);
    return;
  }
  qelservices::AsyncResult<qelservices::String> unsent;
  {
    MutexHold hold(m_ClientMutex);
    unsent = m_pFacade->getEventClient()->popUnsentEvents(qelservices::String());
  }
  // The 0 means that a quit request does not cut this wait short; the shutdown deadline still
  // does. The result is not tested, because the session is to be deleted in either case.
  WaitAsyncResult(unsent, 0, m_Wait);
  qelservices::AsyncResult<qelservices::NoValue> deleted;
  {
    MutexHold hold(m_ClientMutex);
    deleted = m_pFacade->deleteSession();
  }
  // A failure is noted in the status but does not stop the logout: the facade is deleted and the
  // login flag cleared all the same.
  if (!WaitAsyncResult(deleted, 1, m_Wait)) mu32_Status.store(kStatusRequestFailed);
  {
    MutexHold hold(m_ClientMutex);
    delete m_pFacade;
    m_pFacade = nullptr;
    mu8_HasListener = 0;
  }
  // Cleared last. Until then PushEvent may see the flag set with the facade gone, which is why it
  // tests both and queues the event instead.
  mu8_LoggedIn.store(0);
}

void QelServicesImplementation::RunFetchActions() {
  qelservices::AsyncResult<qelservices::ActionInfoList> result;
  {
    MutexHold hold(m_ClientMutex);
    // Tested under the same hold that starts the request, so the facade cannot be removed in
    // between.
    if (!m_pFacade || !m_pFacade->getCorvixWinClient()) return;
    result = m_pFacade->getCorvixWinClient()->requestActions(qelservices::String());
  }
  // The list belongs to the result, which stays alive until StoreActions has copied the texts. An
  // empty list counts as a failed request.
  if (WaitAsyncResult(result, 1, m_Wait) && result.getValue()) {
    const qelservices::ActionInfoList& list = *result.getValue();
    if (list.empty())
      mu32_Status.store(kStatusRequestFailed);
    else
      StoreActions(list.data(), list.size());
  } else {
    mu32_Status.store(kStatusRequestFailed);
  }
  // Set after a failed request as well: it says that the fetch has ended, and mu32_Status tells
  // how. Code that waits for it would otherwise hang on an error.
  mu8_ActionsReady.store(1);
}

void QelServicesImplementation::StoreActions(const qelservices::ActionInfo* actions, size_t count) {
  // Held for the whole list, so readers do not see it half stored. The repeated report through
  // CompleteAction takes this mutex again on the same thread, which a Win32 mutex allows.
  MutexHold hold(m_TableMutex);
  // Looks at no more than the first kRecordCount entries, even if the service sends a longer list.
  for (size_t n = 0; n < count && n < kRecordCount; ++n) {
    const qelservices::ActionInfo& action = actions[n];
    // The action's value decides its record, not its place in the list: 10 gives 0 and 30 gives 2.
    // A value of 5 gives -1 and one of 50 gives 4, and both are skipped.
    const int32_t i = action.m_value / 10 - 1;
    if (i < 0 || i >= static_cast<int32_t>(kRecordCount)) continue;
    // The service has not seen this completion yet: report it again.
    if (m_Actions[i].m_Flag && !action.m_completed) CompleteAction(i);
    ActionRecord& record = m_Actions[i];
    CopyNarrow(action.m_id.getUtf8(), record.m_Id, sizeof(record.m_Id));
    CopyWide(action.m_name, record.m_Name, sizeof(record.m_Name) / sizeof(char16_t));
    CopyWide(action.m_description, record.m_Description, sizeof(record.m_Description) / sizeof(char16_t));
    record.m_Value = static_cast<uint32_t>(action.m_value);
    record.m_Flag = action.m_completed ? 1 : 0;
  }
}

// Called from CollectOverlapped for each reward in the launcher's answer. The value picks the
// record as in StoreActions, so 20 goes to record 1.
void QelServicesImplementation::StoreReward(const char* id, uint32_t value, bool unlocked) {
  const int32_t i = static_cast<int32_t>(value / 10) - 1;
  if (i < 0 || i >= static_cast<int32_t>(kRecordCount)) return;
  MutexHold hold(m_TableMutex);
  ActionRecord& record = m_Rewards[i];
  // Emptied first, since a reward brings just an id, a value and its flag; the texts are left
  // blank.
  record = ActionRecord{};
  CopyNarrow(id, record.m_Id, sizeof(record.m_Id));
  record.m_Value = value;
  record.m_Flag = unlocked ? 1 : 0;
}

void QelServicesImplementation::SendLocalizationEvent(int32_t gameLanguage, int32_t subtitles,
                                                      int32_t subtitlesLanguage) {
  const char* subtitlesCode = LanguageCode(subtitlesLanguage);
  // The subtitles' code fills the first and the fourth argument. The third is 0 for a non-zero
  // subtitles value and 1 for zero. PushEvent takes the new event and sees to its release.
  PushEvent(new qelservices::EventInfoGameLocalization(subtitlesCode, LanguageCode(gameLanguage), subtitles ? 0 : 1,
                                                       subtitlesCode, qelservices::Json(qelservices::String("{}"))));
}

// The number is passed on as it comes, so EarnPending reports index 0 here although the launcher
// library knows that achievement as id 1.
void QelServicesImplementation::SendAchievementEvent(int32_t achievement, int32_t service) {
  const char* data = kServiceData[service >= 0 && service < 4 ? service : 0];
  PushEvent(new qelservices::EventInfoPlayerAchievement(achievement, qelservices::Json(qelservices::String(data))));
}

// Null texts are sent as empty ones, here and in the events below, so callers may pass null.
// Before a login the event waits in the component's queue.
void QelServicesImplementation::SendProgressionEvent(const char* type, const char* value) {
  PushEvent(new qelservices::EventInfoPlayerProgression(type ? type : "", value ? value : "",
                                                        qelservices::Json(qelservices::String("{}"))));
}

void QelServicesImplementation::SendStatEvent(const char* name, double value) {
  PushEvent(new qelservices::EventInfoPlayerStat(name ? name : "", value, qelservices::Json(qelservices::String("{}"))));
}

// Sent in order with its stop event: Tick hands over queued events oldest first, so a start and a
// stop queued before the login arrive in that order.
void QelServicesImplementation::SendContextStartEvent(const char* type, const char* name) {
  PushEvent(new qelservices::EventInfoContextStart(type ? type : "", name ? name : "",
                                                   qelservices::Json(qelservices::String("{}"))));
}

void QelServicesImplementation::SendContextStopEvent(const char* type, const char* name) {
  PushEvent(new qelservices::EventInfoContextStop(type ? type : "", name ? name : "",
                                                  qelservices::Json(qelservices::String("{}"))));
}

}  // namespace tarskutils
