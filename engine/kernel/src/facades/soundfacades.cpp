#include "kernel/facades/soundfacades.h"

#include "kernel/services/sound.h"

namespace {
sound::ServicesInterface* Sound() { return sound::g_pServices.Get(); }
}  // namespace

namespace snl {
com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("snl::Implementation");
com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }
bool Implementation::IsActive(void* object) { return Sound() && Sound()->IsLayerActive(object); }
uint32_t Implementation::GetState(void* object) { return Sound() ? Sound()->GetLayerState(object) : 0; }
bool Implementation::HasEntries(void* object) { return Sound() && Sound()->HasLayerEntries(object); }
void Implementation::ApplyRecord(void* object, const void* record) {
  if (Sound()) Sound()->ApplyLayerRecord(object, record);
}
}  // namespace snl

namespace snf {
com::InterfacePointer<Interface> g_pInterface("snf::Interface");
}  // namespace snf

namespace snk {
com::InterfacePointer<Interface> g_pInterface("snk::Interface");
}  // namespace snk
