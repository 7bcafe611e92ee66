/*
 * Answers questions about a sound network's listener, binds, areas and banks, and passes occlusion
 * settings on to the shared occlusion state. Callers hand in a plain Modifier pointer, which is
 * checked for its kind before the cast. Listener queries read what the network's last update left
 * behind, while point queries search at the time of the call. A null or foreign modifier, or a
 * table above 1, gives the neutral answer: -1, 0 or null.
 */
#include "sound/snfinterface.h"

#include "slib/snfocclusion.h"
#include "sound/snfnetwork.h"

namespace snf {

com::ClassDescriptor g_ImplementationDescriptor = com::MakeDescriptor<Implementation>("snf::Implementation");

SnfNetwork* NetworkOf(Modifier* modifier) {
  // The static_cast relies on the kind number that the SnfNetwork constructor sets, so the test
  // has to come first.
  return modifier && modifier->mu32_Kind == SnfNetwork::kKind ? static_cast<SnfNetwork*>(modifier) : nullptr;
}

namespace {

const SnfListenerState* SnfListenerOf(Modifier* modifier, uint32_t table) {
  SnfNetwork* network = NetworkOf(modifier);
  return network && table < 2 ? &network->listener[table] : nullptr;
}

slib::SnfBind* SnfShapeOf(Modifier* modifier, uint32_t table, uint32_t bind) {
  SnfNetwork* network = NetworkOf(modifier);
  if (!network || !network->data || table > 1) return nullptr;
  slib::SnfBindEntry* entry = network->data->tables[table].FindBind(bind);
  return entry ? entry->shape : nullptr;
}

}  // namespace

int32_t Implementation::GetListenerArea(Modifier* network, uint32_t table) {
  const SnfListenerState* l = SnfListenerOf(network, table);
  // locationId holds an area id in state 1 but a bind id in states 2 and 3, so the state must be
  // tested before the id is returned.
  return l && l->state == 1 ? l->locationId : -1;
}

int32_t Implementation::GetListenerBind(Modifier* network, uint32_t table) {
  const SnfListenerState* l = SnfListenerOf(network, table);
  // In state 3 the id names a bind in the table of the global owner network, not in this network's
  // own.
  return l && (l->state == 2 || l->state == 3) ? l->locationId : -1;
}

uint32_t Implementation::GetListenerTargets(Modifier* network, uint32_t table, int32_t out[4]) {
  // Slots keep their target index, so the count is not the length of a filled prefix. With areas 7
  // and 9 in targets 0 and 2, out is {7, -1, 9, -1} and the result is 2.
  for (uint32_t i = 0; i < 4; ++i) out[i] = -1;
  const SnfListenerState* l = SnfListenerOf(network, table);
  if (!l || (l->state != 2 && l->state != 3)) return 0;
  uint32_t filled = 0;
  for (uint32_t i = 0; i < 4; ++i)
    if (l->targets[i].area) {
      out[i] = static_cast<int32_t>(*l->targets[i].area);
      ++filled;
    }
  return filled;
}

float Implementation::GetListenerProgression(Modifier* network, uint32_t table) {
  const SnfListenerState* l = SnfListenerOf(network, table);
  return l ? l->eval[0].progression : 0.0f;
}

void Implementation::SetBindAperture(Modifier* network, uint32_t table, uint32_t bind, float aperture) {
  if (slib::SnfBind* shape = SnfShapeOf(network, table, bind)) shape->SetAperture(aperture);
}

float Implementation::GetBindAperture(Modifier* network, uint32_t table, uint32_t bind) {
  const slib::SnfBind* shape = SnfShapeOf(network, table, bind);
  return shape ? shape->aperture : 0.0f;
}

int32_t Implementation::GetAreaAtPoint(Modifier* modifier, uint32_t table, const mth::Vector3& point) {
  SnfNetwork* network = NetworkOf(modifier);
  float z = 0.0f;
  int32_t area = -1;
  return network && table < 2 && network->ProbeArea(point, network->probeDepth, table, &z, &area) ? area : -1;
}

int32_t Implementation::GetBindAtPoint(Modifier* modifier, uint32_t table, const mth::Vector3& point,
                                       float extraHeight) {
  SnfNetwork* network = NetworkOf(modifier);
  if (!network || !network->data || table > 1) return -1;
  // The point comes in world space and binds are tested in the network's space. The floor is not
  // probed here, unlike when the listener is located.
  const slib::SnfBindEntry* entry = network->FindBindAt(table, network->data->ToLocal(point), &extraHeight);
  return entry ? static_cast<int32_t>(entry->id) : -1;
}

int32_t Implementation::SetOcclusionFreq(int32_t frequency) {
  if (slib::SnfOcclusionState* s = slib::GetOcclusionState()) return s->SetOcclusionFreq(frequency);
  return 0;
}

int32_t Implementation::GetOcclusionFreq() {
  const slib::SnfOcclusionState* s = slib::GetOcclusionState();
  return s ? s->GetOcclusionFreq() : 0;
}

void Implementation::SetOcclusionUpdatePeriod(int32_t frames) {
  if (slib::SnfOcclusionState* s = slib::GetOcclusionState()) s->SetOcclusionUpdatePeriod(frames);
}

int32_t Implementation::GetOcclusionUpdatePeriod() {
  const slib::SnfOcclusionState* s = slib::GetOcclusionState();
  return s ? s->GetOcclusionUpdatePeriod() : 0;
}

slib::SoundBank* Implementation::GetBank(Modifier* modifier, uint32_t table) {
  SnfNetwork* network = NetworkOf(modifier);
  return network && table < 2 ? network->bank[table] : nullptr;
}

}  // namespace snf
