#pragma once
// The camera tracker: a switch an outside tracking device or tool turns on
// to take over the game. While active, the engine frame forwards its update
// to the attached tracker object; the component reports one-shot edges on
// which the frame pauses and resumes the world's object application.
// Nothing here activates it, so it stays inactive unless a tool does.
#include <cstdint>

#include "kernel/com/registry.h"

namespace CameraTracker {

// The object the component drives.
class Tracker {
 public:
  virtual ~Tracker() = default;
  virtual void Activate() = 0;
  virtual void Update() = 0;
};

class Interface : public com::Component {
 public:
  virtual void Attach(Tracker* tracker) = 0;
  virtual void Update() = 0;
  virtual int32_t Activate() = 0;
  virtual int32_t Deactivate() = 0;
  virtual int32_t IsActive() = 0;
  // 1 once after activation (pause the world), else 0.
  virtual int32_t TakePauseEdge() = 0;
  virtual int32_t IsInactive() = 0;
  // 1 once after deactivation of a paused tracker (resume), else 0.
  virtual int32_t TakeResumeEdge() = 0;
};

class Implementation final : public Interface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }

  void Attach(Tracker* tracker) override { m_pTracker = tracker; }
  void Update() override;
  int32_t Activate() override;
  int32_t Deactivate() override;
  int32_t IsActive() override { return m_Active; }
  int32_t TakePauseEdge() override;
  int32_t IsInactive() override { return m_Active ? 0 : 1; }
  int32_t TakeResumeEdge() override;

 private:
  Tracker* m_pTracker = nullptr;
  int32_t m_Active = 0;
  int32_t m_Paused = 0;
};

extern com::ClassDescriptor g_ImplementationDescriptor;
extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace CameraTracker
