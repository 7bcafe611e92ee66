#pragma once
// "snk::Implementation": the banks of a sound kit for the SND_ library. A
// facade; a modifier that is not a sound kit has no banks. It lives from
// the engine's boot to its shutdown, so it also owns the end of the kits'
// engine-wide play totals.
#include "kernel/facades/soundfacades.h"

namespace snk {

extern com::ClassDescriptor g_ImplementationDescriptor;

class Implementation final : public Interface {
 public:
  ~Implementation() override;
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ImplementationDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<Interface>(this, id); }
  uint32_t GetBankCount(const Modifier* kit) override;
  slib::SoundBank** GetBank(slib::SoundBank** out, const Modifier* kit, uint32_t index) override;
};

}  // namespace snk
