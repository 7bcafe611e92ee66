#pragma once
// The notifier's event queue: components post events from any thread, and
// the engine frame hands them to the listeners once per frame, in posting
// order, each to the listeners whose kind mask matches the event's.
#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/com/registry.h"

namespace NOT {

// A heap event: its first word is its kind mask; the notifier deletes it
// after dispatch.
struct Event {
  explicit Event(uint32_t kindMask) : m_KindMask(kindMask) {}
  virtual ~Event() = default;
  uint32_t m_KindMask;
};

class Listener {
 public:
  explicit Listener(uint32_t kindMask) : m_KindMask(kindMask) {}
  virtual ~Listener() = default;
  virtual void Notify(Event* event) = 0;
  uint32_t m_KindMask;
};

class NotifierInterface : public com::Component {
 public:
  virtual void AddListener(Listener* listener) = 0;
  // Nothing when the listener was never added.
  virtual void RemoveListener(Listener* listener) = 0;
  // Takes ownership of the event.
  virtual void Post(Event* event) = 0;
  // Events posted while dispatching wait for the next dispatch.
  virtual void Dispatch() = 0;
};

class Notifier final : public NotifierInterface {
 public:
  ~Notifier() override;
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<NotifierInterface>(this, id); }

  void AddListener(Listener* listener) override;
  void RemoveListener(Listener* listener) override;
  void Post(Event* event) override;
  void Dispatch() override;

 private:
  // Re-entrant: a listener may post while the dispatching thread holds it.
  std::recursive_mutex m_Mutex;
  std::vector<Listener*> m_Listeners;
  std::vector<Event*> m_Pending;
};

extern com::ClassDescriptor g_NotifierDescriptor;
extern com::InterfacePointer<NotifierInterface> g_pNotifier;

}  // namespace NOT
