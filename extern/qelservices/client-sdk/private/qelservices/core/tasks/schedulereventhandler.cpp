/*
 * Hands out a fixed number of event slots, each backed by a Win32 event made in the constructor,
 * and lets a thread wait until one is signalled. Creating an event binds a free slot, and
 * releasing it unbinds the slot but keeps the handle for reuse. The lock guards the slot table;
 * the wait itself runs without it, so events can be created and released meanwhile.
 */
#include "qelservices/core/tasks/schedulereventhandler.h"

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/memory/arrays.h"
#include "win32/sync.h"

namespace qelservices {

namespace {

// The platform wait takes 32-bit milliseconds; longer limits wait as long as
// it allows, all ones without limit.
win32::DWORD platformTimeout(uint64_t milliseconds) {
  // The cap stays one below the value for no limit. A limit of 5,000,000,000 ms becomes
  // 4,294,967,294, where a plain cast would cut it to 705,032,704.
  if (milliseconds == SchedulerEventHandler::kInfinite) return win32::INFINITE;
  return milliseconds >= win32::INFINITE ? win32::INFINITE - 1 : static_cast<win32::DWORD>(milliseconds);
}

}  // namespace

SchedulerEventHandler::SchedulerEventHandler(uint16_t maxEvents)
    : m_maxEventsCount(maxEvents), m_lock("SchedulerEventHandler") {
  if (maxEvents == 0) return;
  m_events = newArray<win32::HANDLE>(maxEvents);
  m_slots = newArray<SchedulerEvent*>(maxEvents);
  if (!m_events || !m_slots) {
    // Without its tables the handler has no slot at all.
    deleteArray(m_events);
    deleteArray(m_slots);
    m_events = nullptr;
    m_slots = nullptr;
    m_maxEventsCount = 0;
    check(false, "m_attributes->m_events != NULL", "Invalid Handle");
    return;
  }
  for (uint16_t i = 0; i < maxEvents; ++i) {
    // Auto-reset and not signalled at first: one set wakes one wait, and the signal is used up by
    // it.
    win32::HANDLE handle = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr);
    check(handle != nullptr, "m_attributes->m_events[i] != NULL", "Invalid Handle");
    if (handle) win32::ResetEvent(handle);
    m_events[i] = handle;
  }
}

SchedulerEventHandler::~SchedulerEventHandler() {
  for (uint16_t i = 0; i < m_maxEventsCount; ++i)
    if (m_slots[i]) releaseEvent(m_slots[i]);
  // Handles are closed after the events are released, because releaseEvent still resets them.
  for (uint16_t i = 0; i < m_maxEventsCount; ++i)
    if (m_events[i]) win32::CloseHandle(m_events[i]);
  deleteArray(m_events);
  deleteArray(m_slots);
}

// Takes the lowest free slot and gives its index to the event, which setEvent later uses directly.
// Returns null when every slot is taken.
SchedulerEvent* SchedulerEventHandler::createEvent(uint32_t value1, uint32_t value2) {
  ScopedLock guard(m_lock);
  uint16_t i = 0;
  while (i < m_maxEventsCount && m_slots[i]) ++i;
  if (!check(i != m_maxEventsCount, "i != m_maxEventsCount", "The maximum count of events reached")) return nullptr;
  SchedulerEvent* event = new SchedulerEvent(this, i, value1, value2);
  if (!event) return nullptr;
  m_slots[i] = event;
  ++m_eventsCount;
  // Clears a signal left on the handle, so that a new event does not begin as set.
  if (m_events[i]) win32::ResetEvent(m_events[i]);
  return event;
}

// Returns m_maxEventsCount when the event is not found, so callers must compare before indexing.
// releaseEvent calls it with the lock held, which requires a recursive lock.
uint16_t SchedulerEventHandler::indexOf(const SchedulerEvent* event) {
  ScopedLock guard(m_lock);
  uint16_t i = 0;
  while (i < m_maxEventsCount && m_slots[i] != event) ++i;
  check(i != m_maxEventsCount, "i != m_maxEventsCount", "SchedulerEvent was not found");
  return i;
}

bool SchedulerEventHandler::owns(const SchedulerEvent* event) const {
  return check(event && this == event->getEventHandler(), "this == event->getEventHandler()",
               "The given event is not owned by this eventHandler");
}

// Deletes the event, so the pointer must not be used afterwards, not even by a setEvent on another
// thread. The scheduler releases its event only once its worker pool is gone.
void SchedulerEventHandler::releaseEvent(SchedulerEvent* event) {
  if (!owns(event)) return;
  ScopedLock guard(m_lock);
  const uint16_t slot = indexOf(event);
  if (slot == m_maxEventsCount) return;
  if (m_events[slot]) win32::ResetEvent(m_events[slot]);
  m_slots[slot] = nullptr;
  --m_eventsCount;
  delete event;
}

// The event knows its slot, so setting it takes no lock: any thread that
// queues a job does it.
void SchedulerEventHandler::setEvent(SchedulerEvent* event) {
  if (!owns(event)) return;
  if (m_events[event->m_slot]) win32::SetEvent(m_events[event->m_slot]);
}

void SchedulerEventHandler::resetEvent(SchedulerEvent* event) {
  if (!owns(event)) return;
  if (m_events[event->m_slot]) win32::ResetEvent(m_events[event->m_slot]);
}

bool SchedulerEventHandler::waitForEvents(uint64_t milliseconds, SchedulerEvent** event) {
  if (m_maxEventsCount == 0) return false;
  for (;;) {
    // Waits on all handles, bound or not, and returns as soon as one of them is signalled.
    const win32::DWORD result = win32::WaitForMultipleObjects(
        m_maxEventsCount, m_events, win32::FALSE, platformTimeout(milliseconds));
    if (result == win32::WAIT_TIMEOUT) return false;
    if (result == win32::WAIT_FAILED) {
      check(false, "false", "Unexpected returned value from WaitForMultipleObjects");
      return false;
    }
    // The result carries the index of the signalled handle: WAIT_OBJECT_0 + 2 means slot 2.
    // Timeout and failure are sorted out first, as they would give a meaningless index.
    const uint32_t eventId = result - win32::WAIT_OBJECT_0;
    ScopedLock guard(m_lock);
    if (!check(eventId < m_maxEventsCount, "eventId < m_maxEventsCount", "the event was not found")) return false;
    // A signal on a slot with no event bound to it is swallowed, and the loop waits again.
    if (SchedulerEvent* bound = m_slots[eventId]) {
      // Auto-reset already cleared it; the reset keeps that true whatever
      // the platform does.
      win32::ResetEvent(m_events[eventId]);
      if (event) *event = bound;
      return true;
    }
  }
}

}  // namespace qelservices
