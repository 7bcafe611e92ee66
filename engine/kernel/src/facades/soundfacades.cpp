#include "kernel/facades/soundfacades.h"

#include "kernel/services/sound.h"

namespace {
sound::ServicesInterface* Sound() { return sound::g_pServices.Get(); }
}  // namespace

namespace snl {
com::InterfacePointer<Interface> g_pInterface("snl::Interface");
}  // namespace snl

namespace snf {
com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("snf::Implementation");
com::ClassDescriptor* Implementation::GetClassDescriptor() const { return &g_ImplementationDescriptor; }
float Implementation::GetNodeValue(uint32_t node) { return Sound() ? Sound()->GetNodeValue(node) : 0.0f; }
void Implementation::SetNodeValue(uint32_t node, float value) {
  if (Sound()) Sound()->SetNodeValue(node, value);
}
float Implementation::GetEntryFloat(uint32_t entry) { return Sound() ? Sound()->GetEntryFloat(entry) : 0.0f; }
void Implementation::SetEntryFloat(uint32_t entry, float value) {
  if (Sound()) Sound()->SetEntryFloat(entry, value);
}
bool Implementation::QueryPath(uint32_t from, uint32_t to, float* length) {
  return Sound() && Sound()->QueryPath(from, to, length);
}
void Implementation::SetOcclusionFreq(float frequency) {
  if (Sound()) Sound()->SetOcclusionFreq(frequency);
}
float Implementation::GetOcclusionFreq() { return Sound() ? Sound()->GetOcclusionFreq() : 0.0f; }
void Implementation::SetOcclusionUpdatePeriod(float seconds) {
  if (Sound()) Sound()->SetOcclusionUpdatePeriod(seconds);
}
float Implementation::GetOcclusionUpdatePeriod() { return Sound() ? Sound()->GetOcclusionUpdatePeriod() : 0.0f; }
uint32_t* Implementation::GetSourceWord(uint32_t* out, const uint32_t* source, uint32_t index) {
  *out = source ? source[index + 13] : 0;
  return out;
}
}  // namespace snf

namespace snk {
com::InterfacePointer<Interface> g_pInterface("snk::Interface");
}  // namespace snk
