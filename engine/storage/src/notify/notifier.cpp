/*
 * Queues events and hands them to listeners with a matching kind mask when Dispatch is called.
 * Post passes ownership of the event to the queue; Dispatch deletes it after delivery, or the
 * destructor does if it is still pending. One recursive mutex guards both lists, so a listener may
 * call Post from inside Notify.
 */
#include "storage/notify/notifier.h"

#include <algorithm>

namespace NOT {

com::ClassDescriptor g_NotifierDescriptor = com::MakeDescriptor<Notifier>("NOT::Notifier");
com::InterfacePointer<NotifierInterface> g_pNotifier("NOT::NotifierInterface");

Notifier::~Notifier() {
  for (Event* e : m_Pending) delete e;
}

com::ClassDescriptor* Notifier::GetClassDescriptor() const { return &g_NotifierDescriptor; }

void Notifier::AddListener(Listener* listener) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_Listeners.push_back(listener);
}

void Notifier::RemoveListener(Listener* listener) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  auto it = std::find(m_Listeners.begin(), m_Listeners.end(), listener);
  if (it != m_Listeners.end()) m_Listeners.erase(it);
}

void Notifier::Post(Event* event) {
  if (!event) return;
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_Pending.push_back(event);
}

void Notifier::Dispatch() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // The count is fixed before delivery, so events posted by a listener stay queued for the next
  // Dispatch.
  const size_t events = m_Pending.size();
  const size_t listeners = m_Listeners.size();
  for (size_t e = 0; e < events; ++e)
    for (size_t l = 0; l < listeners && l < m_Listeners.size(); ++l)
      if (m_Listeners[l]->m_KindMask & m_Pending[e]->m_KindMask) m_Listeners[l]->Notify(m_Pending[e]);
  for (size_t e = 0; e < events; ++e) delete m_Pending[e];
  m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(events));
}

}  // namespace NOT
