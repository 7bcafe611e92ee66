/*
 * Forwards updates and activation to a tracker, if one is set, and keeps two flags that turn the
 * active state into one-time signals.
 */
#include "storage/camera/cameratracker.h"

namespace CameraTracker {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("CameraTracker::Implementation");
com::InterfacePointer<Interface> g_pInterface("CameraTracker::Interface");

com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }

void Implementation::Update() {
  if (m_pTracker) m_pTracker->Update();
}

int32_t Implementation::Activate() {
  m_Active = 1;
  if (m_pTracker) m_pTracker->Activate();
  return 1;
}

int32_t Implementation::Deactivate() {
  m_Active = 0;
  return 1;
}

// Returns 1 once after activation; further calls give 0 until TakeResumeEdge has cleared m_Paused,
// which needs a Deactivate first.
int32_t Implementation::TakePauseEdge() {
  if (!m_Active || m_Paused) return 0;
  m_Paused = 1;
  return 1;
}

int32_t Implementation::TakeResumeEdge() {
  if (m_Active || !m_Paused) return 0;
  m_Paused = 0;
  return 1;
}

}  // namespace CameraTracker
