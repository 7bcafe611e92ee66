#pragma once
// Numbered events with sinks. A sink is a function (called with the event,
// the data and its user data) or a listener object (called through
// OnNotify); a notification returns the OR of the sinks' results.
//
//   BaseNotifier<8> n;          // fixed: at most 2 events of 8 sinks, no allocation
//   BaseNotifier<> d;           // dynamic: any number of events and sinks
//   n.AddEvent(0); n.AddSink(0, &OnStarted, this); n.Notify(0, nullptr);
//
// A notifier has no lock: its owner serialises it.
#include <cstdint>

#include "tollix/container/array.h"
#include "tollix/core/assert.h"
#include "tollix/core/system.h"

namespace Tollix {

class NotifyListener {
 public:
  virtual ~NotifyListener() = default;
  virtual uint32_t OnNotify(uint32_t event, void* data) = 0;
};

using NotifyFunction = uint32_t (*)(uint32_t event, void* data, void* userData);

struct NotifySink {
  void* target = nullptr;     // the function or the listener
  uint8_t isListener = 0;     // 1: target is a NotifyListener
  void* userData = nullptr;

  static NotifySink Of(NotifyFunction fn, void* userData) {
    NotifySink s;
    s.target = reinterpret_cast<void*>(fn);
    s.userData = userData;
    return s;
  }
  static NotifySink Of(NotifyListener* listener) {
    NotifySink s;
    s.target = listener;
    s.isListener = 1;
    return s;
  }
  bool operator==(const NotifySink& o) const {
    return target == o.target && isListener == o.isListener && userData == o.userData;
  }
  uint32_t Call(uint32_t event, void* data) const {
    if (isListener) return static_cast<NotifyListener*>(target)->OnNotify(event, data);
    return reinterpret_cast<NotifyFunction>(target)(event, data, userData);
  }
};

namespace Private {

// Shared by both forms over their own sink storage.
template <class Derived>
class NotifierOps {
 public:
  bool AddSink(uint32_t event, NotifyFunction fn, void* userData) {
    return Self().AddSinkRecord(event, NotifySink::Of(fn, userData));
  }
  bool AddSink(uint32_t event, NotifyListener* listener) {
    return Self().AddSinkRecord(event, NotifySink::Of(listener));
  }
  bool RemoveSink(uint32_t event, NotifyFunction fn, void* userData) {
    return Self().RemoveSinkRecord(event, NotifySink::Of(fn, userData));
  }
  bool RemoveSink(uint32_t event, NotifyListener* listener) {
    return Self().RemoveSinkRecord(event, NotifySink::Of(listener));
  }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

}  // namespace Private

// Fixed form: at most 2 events of MaxSinks sinks each, no allocation, so it
// can live before the library starts and after it stops.
template <uint32_t MaxSinks = 0>
class BaseNotifier : public Private::NotifierOps<BaseNotifier<MaxSinks>> {
 public:
  static constexpr uint32_t MAX_EVENTS = 2;

  // Events are added in order: event must not be below the current count.
  bool AddEvent(uint32_t event) {
    if (!TOLLIX_ASSERT_TEXT(m_eventCount <= event, "m_eventNotifySinks.Size() <= (unsigned)event", "")) return false;
    if (event >= MAX_EVENTS) return false;
    while (m_eventCount <= event) m_events[m_eventCount++].count = 0;
    return true;
  }
  uint32_t GetEventCount() const { return m_eventCount; }
  uint32_t GetSinkCount(uint32_t event) const { return event < m_eventCount ? m_events[event].count : 0; }

  // The sinks are copied first, so a sink may add or remove sinks.
  uint32_t Notify(uint32_t event, void* data) {
    if (event >= m_eventCount || event >= MAX_EVENTS) return 0;
    NotifySink sinks[MaxSinks];
    const uint32_t count = m_events[event].count;
    System::MemCopy(sinks, m_events[event].sinks, count * sizeof(NotifySink));
    uint32_t result = 0;
    for (uint32_t i = 0; i < count; ++i) result |= sinks[i].Call(event, data);
    return result;
  }

 private:
  friend class Private::NotifierOps<BaseNotifier>;
  struct Event {
    NotifySink sinks[MaxSinks];
    uint32_t count = 0;
  };

  bool AddSinkRecord(uint32_t event, const NotifySink& sink) {
    if (event >= m_eventCount || event >= MAX_EVENTS || m_events[event].count >= MaxSinks) return false;
    m_events[event].sinks[m_events[event].count++] = sink;
    return true;
  }
  bool RemoveSinkRecord(uint32_t event, const NotifySink& sink) {
    if (event >= m_eventCount || event >= MAX_EVENTS) return false;
    Event& e = m_events[event];
    for (uint32_t i = 0; i < e.count; ++i) {
      if (e.sinks[i] == sink) {
        for (uint32_t j = i; j + 1 < e.count; ++j) e.sinks[j] = e.sinks[j + 1];
        --e.count;
        return true;
      }
    }
    return false;
  }

  Event m_events[MAX_EVENTS];
  uint32_t m_eventCount = 0;
};

// Dynamic form: a growable array of events, each a growable array of sinks,
// allocated from the library's default allocator.
template <>
class BaseNotifier<0> : public Private::NotifierOps<BaseNotifier<0>> {
 public:
  bool AddEvent(uint32_t event) {
    if (!TOLLIX_ASSERT(m_eventNotifySinks.Size() <= (unsigned)event)) return false;
    while (m_eventNotifySinks.Size() <= event) {
      if (!m_eventNotifySinks.PushBack(Array<NotifySink>())) return false;
    }
    return true;
  }
  uint32_t GetEventCount() const { return m_eventNotifySinks.Size(); }
  uint32_t GetSinkCount(uint32_t event) const {
    return event < m_eventNotifySinks.Size() ? m_eventNotifySinks[event].Size() : 0;
  }

  // Sinks are called by index, so one may remove itself or add others.
  uint32_t Notify(uint32_t event, void* data) {
    if (event >= m_eventNotifySinks.Size()) return 0;
    uint32_t result = 0;
    for (uint32_t i = 0; i < m_eventNotifySinks[event].Size(); ++i) {
      const NotifySink sink = m_eventNotifySinks[event][i];
      result |= sink.Call(event, data);
    }
    return result;
  }

 private:
  friend class Private::NotifierOps<BaseNotifier>;

  bool AddSinkRecord(uint32_t event, const NotifySink& sink) {
    if (event >= m_eventNotifySinks.Size()) return false;
    return m_eventNotifySinks[event].PushBack(sink);
  }
  bool RemoveSinkRecord(uint32_t event, const NotifySink& sink) {
    if (event >= m_eventNotifySinks.Size()) return false;
    Array<NotifySink>& sinks = m_eventNotifySinks[event];
    for (uint32_t i = 0; i < sinks.Size(); ++i) {
      if (sinks[i] == sink) {
        sinks.Erase(i);
        return true;
      }
    }
    return false;
  }

  Array<Array<NotifySink>> m_eventNotifySinks;
};

}  // namespace Tollix
