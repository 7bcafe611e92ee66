// Global-mode sound-propagation networks: joined once per frame, before the
// apply pass, from the registrations of the previous one.
#include "sound/snfnetwork.h"

#include "world/gao.h"

namespace {

using Target = slib::SnfGlobalState::Target;

SnfNetwork* SnfNetworkOfView(slib::SnfNetworkView* view) { return static_cast<SnfNetwork*>(view); }

float SnfWorldZ(const SnfNetwork& network, const mth::Vector3& local) {
  return network.data ? network.data->ToWorld(local).z : local.z;
}

// Where a world point lies in one network: the first bind containing it
// whose top is above the floor under it (with the bind search), else the
// floor's area. Kind 0 when neither.
Target SnfLocateIn(SnfNetwork& network, uint32_t t, const mth::Vector3& local, bool searchBinds,
                   const slib::SnfBindEntry* skip) {
  Target found;
  mth::Vector3 hit;
  int32_t area = -1;
  const bool probed = network.Probe(local, t, &hit, &area);
  const float hitZ = probed ? SnfWorldZ(network, hit) : 0.0f;
  if (searchBinds)
    if (const slib::SnfBindEntry* bind = network.FindBindAt(t, local, nullptr, skip)) {
      const float top = SnfWorldZ(network, {local.x, local.y, bind->shape->bounds.max.z});
      // A bind whose top is not above the floor under the point does not
      // count, and ends the search.
      if (!probed || top > hitZ) return Target{&network, top, 2, static_cast<int32_t>(bind->id)};
    }
  if (probed) found = Target{&network, hitZ, 1, area};
  return found;
}

// A registered network takes part in the frame only while its owner object
// is active; a network whose framework flags mark it as the world's (it has
// no owner object) reported that at its apply step and sits out.
bool SnfTakesPart(const SnfNetwork& network) {
  if (network.mu32_Flags & SnfNetwork::kGlobalDisabled) return false;
  const Gao* owner = network.GetOwnerGao();
  return owner == nullptr || owner->IsApplied();
}

}  // namespace

com::ClassDescriptor g_SnfGlobalUpdateDescriptor = com::MakeDescriptor<SnfGlobalUpdate>("sound::SnfGlobalUpdate");

void SnfGlobalUpdate::Bind() {
  if (!slib::g_pSnfGlobalUpdater.Get())
    com::BindByName(g_SnfGlobalUpdateDescriptor.m_ImplementationName, "slib::SnfGlobalUpdater");
}

void SnfGlobalUpdate::UpdateGlobal(slib::SnfGlobalState& g) {
  slib::SnfNetworkView* active[slib::SnfGlobalState::kMaxRegistered];
  uint32_t count = 0;
  for (uint32_t i = 0; i < g.registeredCount; ++i)
    if (SnfTakesPart(*SnfNetworkOfView(g.registered[i]))) active[count++] = g.registered[i];
  if (count == 0) return;
  Target best[2];
  for (uint32_t i = 0; i < count; ++i) {
    SnfNetwork& m = *SnfNetworkOfView(active[i]);
    m.BeginUpdate();
    for (uint32_t t = 0; t < 2; ++t) {
      const Target candidate = SnfLocateIn(m, t, m.listenerPosition, true, nullptr);
      if (candidate.kind != 0 && (best[t].kind == 0 || candidate.z > best[t].z)) best[t] = candidate;
    }
  }
  for (uint32_t t = 0; t < 2; ++t) {
    // Each table works on its own copy of the list.
    slib::SnfNetworkView* list[slib::SnfGlobalState::kMaxRegistered];
    for (uint32_t i = 0; i < count; ++i) list[i] = active[i];
    for (Target& target : g.targets[t]) target = Target{};
    g.owner[t] = nullptr;
    const bool inBind = best[t].kind == 2;
    if (inBind) {
      SnfNetwork& owner = *SnfNetworkOfView(best[t].network);
      g.owner[t] = &owner;
      for (uint32_t i = 0; i < count; ++i)
        if (list[i] == &owner) {
          list[i] = list[0];
          list[0] = &owner;
          break;
        }
      const slib::SnfBindEntry* bind = owner.data->tables[t].FindBind(static_cast<uint32_t>(best[t].id));
      mth::Vector3 sides[2];
      if (bind && bind->shape && bind->shape->Endpoints(sides) == 2) {
        const bool searchBinds = (bind->shape->flags & slib::SnfBind::kSideSearch) != 0;
        for (uint32_t s = 0; s < 2; ++s) {
          const mth::Vector3 world = owner.data->ToWorld(sides[s]);
          Target& target = g.targets[t][s];
          for (uint32_t i = 0; i < count; ++i) {
            SnfNetwork& n = *SnfNetworkOfView(list[i]);
            const Target here = SnfLocateIn(n, t, n.data ? n.data->ToLocal(world) : world, searchBinds,
                                            &n == &owner ? bind : nullptr);
            if (here.kind == 2 || (here.kind == 1 && (target.kind == 0 || here.z > target.z))) target = here;
          }
        }
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      SnfNetwork& m = *SnfNetworkOfView(list[i]);
      SnfListenerState& l = m.listener[t];
      const bool holdsSide = g.targets[t][0].network == &m || g.targets[t][1].network == &m;
      if (&m == best[t].network) {
        if (l.locationId == best[t].id) continue;
        l.state = best[t].kind;
        l.locationId = best[t].id;
      } else if (!inBind || !holdsSide) {
        if (l.state == 0) continue;
        l.state = 0;
        l.locationId = -1;
      } else {
        if (l.state == 3 && l.locationId == best[t].id) continue;
        l.state = 3;
        l.locationId = best[t].id;
      }
      m.LocateListener(t);
    }
    for (uint32_t i = 0; i < count; ++i) SnfNetworkOfView(list[i])->PropagateListener(t);
  }
}

void SnfNetwork::TakeGlobalTargets(uint32_t t) {
  SnfListenerState& l = listener[t];
  for (SnfListenerState::Target& target : l.targets) target = {};
  l.secondBindEntry = nullptr;
  const slib::SnfGlobalState* g = slib::GetNetworkGlobalState();
  if (!g || !data) return;
  for (uint32_t s = 0; s < 2; ++s) {
    const Target& side = g->targets[t][s];
    if (side.network != this) continue;
    if (side.kind == 1) l.targets[s].area = data->tables[t].FindArea(static_cast<uint32_t>(side.id));
    if (side.kind == 2) l.targets[s].bind = data->tables[t].FindBind(static_cast<uint32_t>(side.id));
  }
}

void SnfNetwork::LocateBesideBind(uint32_t t) {
  SnfListenerState& l = listener[t];
  const slib::SnfGlobalState* g = slib::GetNetworkGlobalState();
  const SnfNetwork* owner = g ? static_cast<const SnfNetwork*>(g->owner[t]) : nullptr;
  l.areaEntry = nullptr;
  l.bindEntry = owner && owner->data ? owner->data->tables[t].FindBind(static_cast<uint32_t>(l.locationId)) : nullptr;
  const SnfListenerState::Target before[2] = {l.targets[0], l.targets[1]};
  TakeGlobalTargets(t);
  if (l.targets[0].bind || l.targets[1].bind) return;
  if (l.targets[0].area && l.targets[0].area == l.targets[1].area) {
    // Both sides are one area: the listener is in it.
    l.areaEntry = l.targets[0].area;
    l.bindEntry = nullptr;
    l.state = 1;
    return;
  }
  if (l.targets[1].area != before[1].area) {
    slib::SoundObject* previous = l.sounds[1];
    if (l.targets[1].area && l.targets[1].area == before[0].area && l.sounds[0]) {
      l.sounds[1] = l.sounds[0];
      l.sounds[0] = nullptr;
    } else {
      l.sounds[1] = StartAreaSound(t, l.targets[1].area);
    }
    StopAreaSound(previous);
  }
  if (l.targets[0].area != before[0].area || !l.sounds[0]) {
    StopAreaSound(l.sounds[0]);
    l.sounds[0] = StartAreaSound(t, l.targets[0].area);
  }
}
