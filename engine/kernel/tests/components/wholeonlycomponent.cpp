// A registration unit of the whole-linked library that no test refers to
// by symbol: it exists only because the library is linked whole.
#include "testcomponents.h"

namespace {

com::ClassDescriptor* VipDescriptor();

class VipManager final : public testcomponents::Recorded {
 public:
  VipManager() : Recorded("vip::Manager", 1) {}
  com::ClassDescriptor* GetClassDescriptor() const override { return VipDescriptor(); }
};

com::ClassDescriptor g_VipDescriptor = com::MakeDescriptor<VipManager>("vip::Manager");
const com::ClassRegistration g_VipRegistration(g_VipDescriptor);

com::ClassDescriptor* VipDescriptor() { return &g_VipDescriptor; }

}  // namespace
