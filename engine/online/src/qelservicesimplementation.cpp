// The online services component: its slots, start-up, the per-frame tick,
// the "qelservices" job thread and shutdown.
#include "online/qelservicesimplementation.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "kernel/app/options.h"
#include "kernel/app/quitflag.h"
#include "kernel/math/tables.h"
#include "kernel/mem/new.h"
#include "kernel/thread/mutexhold.h"
#include "kernel/thread/threadwrapper.h"
#include "kernel/time/timer.h"
#include "online/launcherplatform.h"
#include "qelservices/core/JSON/json.h"
#include "qelservices/core/instances/facade.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/instances/qelservices.h"
#include "qelservices/services/authentication/authenticationclient.h"
#include "qelservices/services/event/eventfacadeclient.h"
#include "qelservices/services/event/types/eventinfo.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace tarskutils {

com::ClassDescriptor g_QelServicesDescriptor =
    com::MakeDescriptor<QelServicesImplementation>("tarskutils::QelServicesImplementation");

namespace {

// The application id the services know the game by.
constexpr const char* kApplicationId = "5d6f1c2e-8a3b-4c7d-9e0f-a1b2c3d4e5f6";
constexpr const char* kBuildId = "13943";
constexpr uint32_t kThreadStackSize = 16 * 1024;
// The pause between two rounds of the job thread. It adds up to 100 ms before a queued task is
// noticed or a stop request is seen.
constexpr uint32_t kLoopSleepMs = 100;

bool InRange(int32_t index) { return index >= 0 && index < static_cast<int32_t>(kRecordCount); }

}  // namespace

// The component's three tasks: each runs one body on the job thread.
class QelServicesTask final : public task::Task {
 public:
  enum Kind { kLogin, kLogout, kFetchActions };
  QelServicesTask(QelServicesImplementation& owner, Kind kind)
      : task::Task(kind == kLogin    ? "Logging in to CorVix"
                   : kind == kLogout ? "Logging out of CorVix"
                                     : "Fetching actions from CorVix"),
        m_Owner(owner),
        m_Kind(kind) {}
  // Called by ThreadLoop on the job thread with no mutex held, since a body may wait a long time
  // for the service. Each body takes the mutexes it needs for short stretches.
  void Run() override {
    switch (m_Kind) {
      case kLogin: {
        {
          MutexHold hold(m_Owner.m_ClientMutex);
          // A facade can be left from a session whose extension failed, because ThreadLoop then
          // clears the flags but keeps the object. It goes before RunLogin creates the next one.
          delete m_Owner.m_pFacade;
          m_Owner.m_pFacade = nullptr;
          m_Owner.mu8_HasListener = 0;
        }
        // What was fetched in an earlier session no longer counts as ready; it has to be requested
        // again after this login.
        m_Owner.mu8_ActionsReady.store(0);
        m_Owner.mu8_RewardsReady.store(0);
        if (m_Owner.RunLogin()) {
          m_Owner.m_RetryTime.store(0.0);
          m_Owner.mu8_LoginFailed.store(0);
        } else {
          // The stored time lies ahead of now by a random part of the spread. ThreadLoop adds
          // kLoginRetrySeconds to it, so clients that failed together do not all retry together.
          m_Owner.m_RetryTime.store(TIM_GetTimeDouble() + kLoginRetrySpreadSeconds * mth::RandomFraction());
          m_Owner.mu8_LoginFailed.store(1);
        }
        break;
      }
      case kLogout:
        m_Owner.RunLogout();
        break;
      case kFetchActions:
        m_Owner.RunFetchActions();
        break;
    }
  }

 private:
  QelServicesImplementation& m_Owner;
  Kind m_Kind;
};

QelServicesImplementation::QelServicesImplementation() {
  // Guards m_pFacade, its listener fields and m_PendingEvents. Long waits are done without it, so
  // that PushEvent and Tick are not held up by a slow service.
  m_ClientMutex = win32::CreateMutexA(nullptr, 0, nullptr);
  // Guards m_Actions and m_Rewards. StoreActions reaches SetActionCompleted while holding it,
  // which works because a Win32 mutex can be taken again by the thread that owns it.
  m_TableMutex = win32::CreateMutexA(nullptr, 0, nullptr);
  // Guards m_JobList and m_pCurrentTask together, so that IsIdle cannot look between a task
  // leaving the list and becoming the current one.
  m_JobListMutex = win32::CreateMutexA(nullptr, 0, nullptr);
}

com::ClassDescriptor* QelServicesImplementation::GetClassDescriptor() const { return &g_QelServicesDescriptor; }

bool QelServicesImplementation::IsLauncherConnected() { return m_pLauncher && m_pLauncher->IsConnected(); }

bool QelServicesImplementation::IsLauncherOnline() {
  return m_pLauncher && m_pLauncher->IsConnected() && m_pLauncher->IsOnline();
}

// Takes over the task: ThreadLoop deletes it after its run, or the destructor if it has not run by
// then. A null task, as from a failed allocation, is dropped.
void QelServicesImplementation::AddTask(task::Task* task) {
  if (!task) return;
  MutexHold hold(m_JobListMutex);
  m_JobList.push_back(task);
}

void QelServicesImplementation::RequestActions() {
  AddTask(mem::New<QelServicesTask>(*this, QelServicesTask::kFetchActions));
}

void QelServicesImplementation::RequestRewards() {
  if (m_pLauncher) m_pLauncher->RequestRewards();
}

bool QelServicesImplementation::IsRewardUnlocked(int32_t index) {
  if (!InRange(index)) return false;
  MutexHold hold(m_TableMutex);
  return m_Rewards[index].m_Flag != 0;
}

bool QelServicesImplementation::IsActionCompleted(int32_t index) {
  if (!InRange(index)) return false;
  MutexHold hold(m_TableMutex);
  return m_Actions[index].m_Flag != 0;
}

// Returns a copy made under the mutex, so the caller can read the texts while the job thread
// stores new ones. A bad index gives an empty record.
ActionRecord QelServicesImplementation::GetAction(int32_t index) {
  if (!InRange(index)) return ActionRecord{};
  MutexHold hold(m_TableMutex);
  return m_Actions[index];
}

void QelServicesImplementation::QueueLauncherAchievement(int32_t index) {
  if (m_pLauncher) m_pLauncher->QueueAchievement(index);
}

// Indexes come from launcher events and saves: only 0 to 3 name a record.
void QelServicesImplementation::SetRewardUnlocked(int32_t index) {
  if (!InRange(index)) return;
  MutexHold hold(m_TableMutex);
  m_Rewards[index].m_Flag = 1;
}

void QelServicesImplementation::SetActionCompleted(int32_t index) {
  if (!InRange(index)) return;
  MutexHold hold(m_TableMutex);
  m_Actions[index].m_Flag = 1;
}

void QelServicesImplementation::ShowOverlay(int32_t page) {
  if (m_pLauncher) m_pLauncher->ShowOverlay(page);
}

bool QelServicesImplementation::IsOverlayShown() { return m_pLauncher && m_pLauncher->IsOverlayShown(); }

// Without a session nothing is queued, because ThreadLoop takes tasks from the list only while
// logged in and the logout would stay there until the next login.
void QelServicesImplementation::RequestLogout() {
  if (IsLoggedIn()) AddTask(mem::New<QelServicesTask>(*this, QelServicesTask::kLogout));
}

// A running task still counts as work, since m_pCurrentTask is cleared only after its run. A login
// started by ThreadLoop itself therefore also makes this false.
bool QelServicesImplementation::IsIdle() {
  MutexHold hold(m_JobListMutex);
  return m_pCurrentTask == nullptr && m_JobList.empty();
}

// Sets the local flag first, so the completion is kept by SaveFlags even when there is no launcher
// to tell. StoreActions calls this again if the service turns out not to know of it.
void QelServicesImplementation::CompleteAction(int32_t index) {
  SetActionCompleted(index);
  if (!m_pLauncher || !InRange(index)) return;
  char id[16];
  // The launcher names actions by a decimal number counted from 1: index 0 becomes "1" and index 3
  // becomes "4".
  std::snprintf(id, sizeof(id), "%u", static_cast<uint32_t>(index + 1));
  m_pLauncher->SetActionsCompleted(id);
}

bool QelServicesImplementation::HasLauncherStateChange() { return m_pLauncher && m_pLauncher->HasStateChanged(); }

void QelServicesImplementation::SetLauncherStateChange(bool value) {
  if (m_pLauncher) m_pLauncher->SetStateChanged(value);
}

uint32_t QelServicesImplementation::GetLauncherStateTextId() {
  return m_pLauncher ? LauncherPlatform::StateTextId(m_pLauncher->GetState()) : 0;
}

// RunLogin takes its ticket from this object. While it does not exist, login attempts fail with
// kStatusNoLauncherUser and are repeated after the retry delay.
void QelServicesImplementation::CreateLauncher() {
  if (m_pLauncher) return;
  m_pLauncher = mem::New<LauncherPlatform>(*this);
  if (m_pLauncher) m_pLauncher->Start();
}

void QelServicesImplementation::Start(int32_t language) {
  if (mu8_Initialised) return;
  mu8_TestMode = app::g_Options.m_CorvixDummy;
  // Loaded before the test mode branch, so saved flags are there in both modes. Test mode then
  // stops short of the client and the job thread.
  LoadFlags();
  if (mu8_TestMode) {
    mu8_Initialised = 1;
    return;
  }
  // The hooks go with the first reference only: texts already parsed by a
  // live client must be freed the way they were allocated.
  if (!qelservices::InstancesManager::getInstanceNoCheck()) qelservices::setJsonMemoryHooks();
  qelservices::GameConfig game;
  game.m_applicationId = kApplicationId;
  game.m_applicationBuildId = kBuildId;
  game.m_gameStartText = "";
  game.m_gameStartJson = "{}";
  game.m_environment = 2;
  qelservices::SystemConfig system;
  system.m_threadConfig.m_affinity = -1;
  system.m_threadConfig.m_priority = 1;
  system.m_threadConfig.m_stackSize = 65536;
  system.m_caBundlePath = m_Connection.m_CaBundlePath;
  system.m_servicesHost = m_Connection.m_ServicesHost;
  system.m_channelLog = mp_ChannelLog;
  // A failed initialisation shows later as failed logins (status 4).
  qelservices::QelServices::initialize(game, system);
  qelservices::QelServices::setLocaleCode(LocaleCode(language));
  mu8_Initialised = 1;
  // Started last, because its first round may already create a login task that uses the client set
  // up above. The component travels as the wrapper's user data, from which ThreadMain gets it
  // back.
  m_pThread = ThreadWrapper::Create(&ThreadMain, "qelservices", this, 0, 3, kThreadStackSize, false);
}

win32::DWORD QelServicesImplementation::ThreadMain(void* parameter) {
  auto* wrapper = static_cast<ThreadWrapper*>(parameter);
  static_cast<QelServicesImplementation*>(wrapper->m_UserData)->ThreadLoop();
  return 0;
}

void QelServicesImplementation::ThreadLoop() {
  // Each round runs the task chosen in the round before, then chooses the next. The choice depends
  // on the session: queued tasks while logged in, a login task otherwise.
  while (!mu8_Stop.load(std::memory_order_acquire)) {
    task::Task* current = nullptr;
    {
      MutexHold hold(m_JobListMutex);
      // The pointer is read under the mutex but Run is called without it, so AddTask and IsIdle
      // stay usable during a long task.
      current = m_pCurrentTask;
    }
    if (current) {
      current->Run();
      MutexHold hold(m_JobListMutex);
      // Deleted and cleared in one hold, so no other thread sees a pointer to a deleted task.
      mem::Delete(m_pCurrentTask);
      m_pCurrentTask = nullptr;
    }
    if (IsLoggedIn()) {
      {
        MutexHold hold(m_JobListMutex);
        if (!m_JobList.empty()) {
          // The newest task is taken first. If a fetch and then a logout are queued, the logout
          // runs before the fetch, and the fetch waits for the next login.
          m_pCurrentTask = m_JobList.back();
          m_JobList.pop_back();
        }
      }
      int32_t notification = 0;
      {
        MutexHold hold(m_ClientMutex);
        if (m_pFacade && mu8_HasListener)
          notification = m_pFacade->getAuthenticationClient()->popNotification(mu32_ListenerId);
      }
      // The service could not prolong the session, so it is over here too. With the login flag
      // cleared, the next round takes the branch below and creates a login task.
      if (notification == qelservices::AuthenticationNotification_SessionExtensionFailed) {
        mu8_LoggedIn.store(0);
        mu8_ActionsReady.store(0);
        mu8_RewardsReady.store(0);
        mu32_ListenerId = 0;
        mu8_HasListener = 0;
      }
    } else {
      const double retry = m_RetryTime.load(std::memory_order_acquire);
      const bool failed = mu8_LoginFailed.load(std::memory_order_acquire) != 0;
      MutexHold hold(m_JobListMutex);
      // A first login, or one after a session has ended, starts without delay because the failed
      // flag is clear. After a failure it waits: with a stored time of 100.0, it starts once the
      // clock reaches 100.0 plus kLoginRetrySeconds.
      if (!m_pCurrentTask && (!failed || TIM_GetTimeDouble() - retry >= kLoginRetrySeconds))
        m_pCurrentTask = mem::New<QelServicesTask>(*this, QelServicesTask::kLogin);
    }
    // Tested again so that a stop that arrived during the round does not cost another sleep.
    if (mu8_Stop.load(std::memory_order_acquire)) break;
    win32::Sleep(kLoopSleepMs);
  }
}

// The launcher is updated even without a session, since a login needs it to be connected. Events
// wait in m_PendingEvents until there is a session and a facade.
void QelServicesImplementation::Tick() {
  if (m_pLauncher) m_pLauncher->Update();
  if (!IsLoggedIn()) return;
  MutexHold hold(m_ClientMutex);
  if (!m_pFacade) return;
  // Oldest first: a context's stop must not reach the queue before its
  // start.
  for (qelservices::EventInfo* event : m_PendingEvents) {
    if (!mu8_TestMode) m_pFacade->getEventClient()->pushEvent(*event);
    event->release();
  }
  m_PendingEvents.clear();
}

void QelServicesImplementation::PushEvent(qelservices::EventInfo* event) {
  if (!event) return;
  // Holds one reference for the stay in this component. It is given back at once in test mode,
  // after a direct push, or for a queued event by Tick or the destructor.
  event->addRef();
  if (mu8_TestMode) {
    event->release();
    return;
  }
  MutexHold hold(m_ClientMutex);
  if (m_pFacade && IsLoggedIn()) {
    m_pFacade->getEventClient()->pushEvent(*event);
    event->release();
    return;
  }
  m_PendingEvents.push_back(event);
}

namespace {

// The whole shutdown shares one budget on the real clock (the engine clock
// may be held still by tests or a debugger).
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class SleepWaiter final : public qelservices::QelServices::UninitializeWaiter {
 public:
  void wait() override { win32::Sleep(50); }
};

}  // namespace

// A deadline of 0.0 means that no shutdown has begun; the destructor stores the real one.
bool QelServicesImplementation::ShouldGiveUp() const {
  const double deadline = m_ShutdownDeadline.load(std::memory_order_acquire);
  return deadline != 0.0 && SteadySeconds() >= deadline;
}

QelServicesImplementation::~QelServicesImplementation() {
  // Set before anything that can wait. Waits on the job thread end once the budget is spent, and
  // what joining uses up is missing from the logout and the client's shutdown.
  m_ShutdownDeadline.store(SteadySeconds() + kShutdownBudgetMs / 1000.0);
  SaveFlags();
  if (m_pThread) {
    // Must be set before the join: it ends the loop and, through ComponentWait, those waits that
    // may give up on a quit.
    mu8_Stop.store(1, std::memory_order_release);
    m_pThread->Join();
    m_pThread->CloseHandle();
    ThreadWrapper::Destroy(m_pThread);
    // Clearing the pointer also changes ComponentWait: the stop flag no longer ends its waits, so
    // the logout below can use the remaining budget.
    m_pThread = nullptr;
  }
  // With the job thread joined, its body can run on this thread without two users of the facade.
  if (mu8_Initialised && !mu8_TestMode) RunLogout();
  for (qelservices::EventInfo* event : m_PendingEvents) event->release();
  m_PendingEvents.clear();
  // The loop may have chosen a task and left before running it. Such a task is no longer in
  // m_JobList and has to be deleted on its own.
  mem::Delete(m_pCurrentTask);
  m_pCurrentTask = nullptr;
  for (task::Task* t : m_JobList) mem::Delete(t);
  m_JobList.clear();
  if (mu8_Initialised && !mu8_TestMode) {
    {
      MutexHold hold(m_ClientMutex);
      // The facade goes before the client library is shut down, as it is an object of that
      // library.
      delete m_pFacade;
      m_pFacade = nullptr;
    }
    // Bounded: what is left of the budget, in 50 ms steps.
    const double left = std::max(0.0, m_ShutdownDeadline.load() - SteadySeconds());
    SleepWaiter waiter;
    // One second holds twenty steps of 50 ms: 1.5 seconds left gives 1 + 30 = 31. The extra 1
    // keeps the count above zero when the budget is spent.
    qelservices::QelServices::uninitializeBounded(1 + static_cast<uint32_t>(left * 20.0), waiter);
  }
  // Deleted after the join and the logout, since RunLogin reads the launcher on the job thread.
  if (m_pLauncher) {
    m_pLauncher->Quit();
    mem::Delete(m_pLauncher);
    m_pLauncher = nullptr;
  }
  // Closed last, because the logout and the facade's deletion above still take the client mutex.
  if (m_ClientMutex) win32::CloseHandle(m_ClientMutex);
  if (m_TableMutex) win32::CloseHandle(m_TableMutex);
  if (m_JobListMutex) win32::CloseHandle(m_JobListMutex);
}

}  // namespace tarskutils
