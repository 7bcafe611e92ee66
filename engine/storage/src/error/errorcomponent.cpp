/*
 * Shows queued error records one at a time and lets each thread install handlers for errors raised
 * on it. Push may be called from other threads, as the queue has its own mutex; Update then moves
 * the current record through a state machine, one state per call, running its show, hide and
 * result callbacks. RaiseOnThread is independent of that queue and polls the calling thread's
 * handlers until one resolves the error.
 */
#include "storage/error/errorcomponent.h"

#include <algorithm>

#include "kernel/services/world/loading.h"
#include "win32/thread.h"

namespace error {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("error::Implementation");

namespace {

constexpr uint32_t kPollPeriodMs = 10;

// While a record is shown the world's objects stop being applied; without
// a world there is nothing to pause.
void PauseWorld() {
  if (world::LoadingInterface* world = world::g_pLoading.Get()) world->PauseApply(1, 0, 1, 0);
}
void ResumeWorld() {
  if (world::LoadingInterface* world = world::g_pLoading.Get()) world->UnPauseApply(1, 0, 1, 0);
}

}  // namespace

Implementation::Implementation() : m_pDefaultOnShow(PauseWorld), m_pDefaultOnHide(ResumeWorld) {}
Implementation::~Implementation() = default;

com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }

bool Implementation::Push(const Record& record) {
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  Record& queued = m_Queue.emplace_back(record);
  // The code replaces any priority the caller set. Code -1 becomes 4294967295, the highest
  // possible.
  queued.m_Priority = static_cast<uint32_t>(record.m_Code);
  return true;
}

size_t Implementation::GetQueuedCount() {
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  return m_Queue.size();
}

int32_t Implementation::GetCurrentCode() { return m_DisplayState != 0 ? m_Current.m_Code : -1; }

// Puts the shown record back in the queue and hides it without reporting a result, so it comes up
// again later. Its hide callback runs under m_QueueMutex and must not call Push.
void Implementation::Interrupt() {
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  if (m_DisplayState == 0) return;
  m_Queue.push_back(m_Current);
  if (m_Current.m_pOnHide) m_Current.m_pOnHide();
  m_DisplayState = 0;
}

// Not a plain query: when it returns true, the current record has been queued again if it can
// still be shown, and the caller must take it off the display.
bool Implementation::HasHigherPriority() {
  std::lock_guard<std::mutex> lock(m_QueueMutex);
  const bool higher = std::any_of(m_Queue.begin(), m_Queue.end(),
                                  [&](const Record& r) { return r.m_Priority > m_Current.m_Priority; });
  if (!higher) return false;
  if (CanShow(m_Current)) m_Queue.push_back(m_Current);
  return true;
}

void Implementation::Update() {
  if (!m_Enabled) return;
  BeginUpdate();
  // Nothing is shown beside the boot sequence's videos and pictures.
  if (bootEnvironment::Interface* boot = bootEnvironment::g_pInterface.Get(); boot && !boot->IsBootSequenceDone()) return;
  // The normal path is 0, 1, 2, 3, 4, 5, 6 and back to 0. State 7 hides a record and joins at 6,
  // skipping the result callback.
  switch (m_DisplayState) {
    case 0: {
      std::lock_guard<std::mutex> lock(m_QueueMutex);
      if (m_Queue.empty()) return;
      // Priorities are unsigned: a negative code outranks every other one.
      std::stable_sort(m_Queue.begin(), m_Queue.end(),
                       [](const Record& a, const Record& b) { return a.m_Priority < b.m_Priority; });
      // The highest priority is at the back; among equals, the record queued last comes first.
      m_Current = m_Queue.back();
      m_Queue.pop_back();
      m_DisplayState = CanShow(m_Current) ? 1 : 7;
      return;
    }
    case 1:
      if (Show(m_Current)) m_DisplayState = 2;
      return;
    case 2:
      if (m_Current.m_pOnShow) m_Current.m_pOnShow();
      m_DisplayState = 3;
      return;
    case 3: {
      const int32_t choice = PollChoice();
      // Zero means that no choice has been made yet.
      if (choice != 0) {
        m_LastChoice = choice;
      } else if (CanShow(m_Current)) {
        if (HasHigherPriority()) m_DisplayState = 7;
        return;
      } else {
        // The record can no longer be shown, so it closes as if with choice 0 and still reports
        // its result.
        m_LastChoice = 0;
      }
      m_DisplayState = 4;
      return;
    }
    case 4:
      if (m_Current.m_pOnHide) m_Current.m_pOnHide();
      m_DisplayState = 5;
      return;
    case 5:
      if (m_Current.m_pOnResult) m_Current.m_pOnResult(m_LastChoice, m_Current.m_pUserData);
      m_DisplayState = 6;
      return;
    case 6:
      Hide();
      m_DisplayState = 0;
      return;
    case 7:
      if (m_Current.m_pOnHide) m_Current.m_pOnHide();
      m_DisplayState = 6;
      return;
    default:
      m_DisplayState = 0;
      return;
  }
}

std::vector<Implementation::BoundHandler>& Implementation::ThreadHandlers(uint32_t threadId) {
  std::lock_guard<std::mutex> lock(m_HandlerMutex);
  // Node-based map: a thread's array stays where it is while others are added.
  return m_Handlers[threadId];
}

bool Implementation::PushHandler(Handler* handler) {
  if (!handler) return false;
  const uint32_t thread = win32::GetCurrentThreadId();
  std::vector<BoundHandler>& handlers = ThreadHandlers(thread);
  for (const BoundHandler& h : handlers)
    if (h.m_pHandler == handler) return false;
  // PopHandler finds the right array through this id; -1 marks a handler as not installed.
  handler->m_ThreadId = static_cast<int32_t>(thread);
  handlers.push_back(BoundHandler{handler, 1});
  return true;
}

bool Implementation::PopHandler(Handler* handler) {
  if (!handler || handler->m_ThreadId == -1) return false;
  std::vector<BoundHandler>& handlers = ThreadHandlers(static_cast<uint32_t>(handler->m_ThreadId));
  auto it = std::find_if(handlers.begin(), handlers.end(), [&](const BoundHandler& h) { return h.m_pHandler == handler; });
  if (it == handlers.end()) return false;
  handlers.erase(it);
  handler->m_ThreadId = -1;
  return true;
}

int32_t Implementation::RaiseOnThread(uint32_t a, uint32_t b) {
  std::vector<BoundHandler>& handlers = ThreadHandlers(win32::GetCurrentThreadId());
  // Handlers that gave up during an earlier raise get another chance.
  for (BoundHandler& h : handlers) h.m_State = 1;
  // Polls until a handler resolves the error. When none is left to poll, or
  // raising was stopped, the caller gets the failure back instead of its
  // thread being parked for good.
  for (;;) {
    bool polled = false;
    // Indexed, with the size read again, because a handler may push or pop handlers inside Handle
    // and so move the array.
    for (size_t i = 0; i < handlers.size(); ++i) {
      if (handlers[i].m_State != 1) continue;
      const int32_t result = handlers[i].m_pHandler->Handle(a, b);
      if (result == kHandlerResolved) return result;
      // Only handlers that answered 1 are asked again in the next round.
      if (i < handlers.size()) handlers[i].m_State = result;
      polled = polled || result == 1;
    }
    if (!polled || m_Stop.load(std::memory_order_seq_cst)) return kHandlerUnresolved;
    win32::Sleep(kPollPeriodMs);
  }
}

// Stays set: later raises ask their handlers once and then return unresolved.
void Implementation::StopRaising() { m_Stop.store(true, std::memory_order_seq_cst); }

}  // namespace error
