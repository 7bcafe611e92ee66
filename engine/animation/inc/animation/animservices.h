#pragma once
// "anim::Services": the animation subsystem's services for the libraries
// below it, bound as the kernel's anim::ServicesInterface.
#include "kernel/services/animation.h"

namespace anim {

extern com::ClassDescriptor g_ServicesDescriptor;

class Services final : public ServicesInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ServicesDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<ServicesInterface>(this, id); }
  void RegisterSkeletonLibrary(uint32_t kind) override;
};

}  // namespace anim
