#pragma once
// Something for the scheduler's worker to sleep on: a fixed table of
// auto-reset events, each slot of which may be bound to one SchedulerEvent.
// A thread that queues a job sets the scheduler's event; the worker waits on
// every event of the table at once, with a time-out.
#include <cstdint>

#include "qelservices/core/locks/criticalsection.h"
#include "qelservices/core/memory/rootobject.h"

namespace win32 {
struct KernelObject;
}

namespace qelservices {

class SchedulerEventHandler;

class SchedulerEvent : public RootObject {
 public:
  SchedulerEventHandler* getEventHandler() const { return m_handler; }
  uint32_t getValue1() const { return m_value1; }
  uint32_t getValue2() const { return m_value2; }

 private:
  friend class SchedulerEventHandler;
  SchedulerEvent(SchedulerEventHandler* handler, uint16_t slot, uint32_t value1, uint32_t value2)
      : m_handler(handler), m_slot(slot), m_value1(value1), m_value2(value2) {}

  SchedulerEventHandler* m_handler;
  uint16_t m_slot;
  uint32_t m_value1;
  uint32_t m_value2;
};

class SchedulerEventHandler : public RootObject {
 public:
  // A wait limit of all ones waits without time-out.
  static constexpr uint64_t kInfinite = ~uint64_t{0};

  explicit SchedulerEventHandler(uint16_t maxEvents);
  ~SchedulerEventHandler();
  SchedulerEventHandler(const SchedulerEventHandler&) = delete;
  SchedulerEventHandler& operator=(const SchedulerEventHandler&) = delete;

  // Binds a new event to the first free slot; null (after the check) when
  // every slot is taken.
  SchedulerEvent* createEvent(uint32_t value1, uint32_t value2);
  // Unbinds and deletes an event of this handler.
  void releaseEvent(SchedulerEvent* event);
  // The event's slot; the table size (after the check) for an unknown one.
  uint16_t indexOf(const SchedulerEvent* event);

  void setEvent(SchedulerEvent* event);
  void resetEvent(SchedulerEvent* event);

  // Sleeps until one of the events is set or the time has passed. True with
  // the event (reset again) when a bound event was set; false on time-out or
  // when the wait failed.
  bool waitForEvents(uint64_t milliseconds, SchedulerEvent** event);

  uint16_t getMaxEventsCount() const { return m_maxEventsCount; }
  uint16_t getEventsCount() const { return m_eventsCount; }

 private:
  bool owns(const SchedulerEvent* event) const;

  uint16_t m_maxEventsCount;
  CriticalSection m_lock;
  win32::KernelObject** m_events = nullptr;  // platform event handles, one per slot
  SchedulerEvent** m_slots = nullptr;
  uint16_t m_eventsCount = 0;
};

}  // namespace qelservices
