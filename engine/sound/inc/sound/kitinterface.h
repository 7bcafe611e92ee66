#pragma once
// "snk::Implementation": the banks of a sound kit for the SND_ library. A
// stateless facade; a modifier that is not a sound kit has no banks.
#include "kernel/facades/soundfacades.h"

namespace snk {

extern com::ClassDescriptor g_ImplementationDescriptor;

class Implementation final : public Interface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_ImplementationDescriptor; }
  uint32_t GetBankCount(const Modifier* kit) override;
  slib::SoundBank** GetBank(slib::SoundBank** out, const Modifier* kit, uint32_t index) override;
};

}  // namespace snk
