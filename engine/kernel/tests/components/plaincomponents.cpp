// A registration unit of a library the tests link the ordinary way: nothing
// refers to it, so the linker leaves it out and "io::Implementation" is
// never registered.
#include "kernel/com/registry.h"

namespace {

com::ClassDescriptor* IoDescriptor();

class Io final : public com::Component {
 public:
  uint32_t GetKind() const override { return 19; }
  com::ClassDescriptor* GetClassDescriptor() const override { return IoDescriptor(); }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<>(this, id); }
};

com::ClassDescriptor g_IoDescriptor = com::MakeDescriptor<Io>("io::Implementation");
const com::ClassRegistration g_IoRegistration(g_IoDescriptor);

com::ClassDescriptor* IoDescriptor() { return &g_IoDescriptor; }

}  // namespace
