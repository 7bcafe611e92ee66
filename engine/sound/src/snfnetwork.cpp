/*
 * Implements the sound network modifier: its lifetime, loading, floor and bind searches, and the
 * per-frame work that turns the listener's position into playing area sounds and their levels.
 * Apply reads the listener, finds the area or bind it is in for each of two tables, refreshes the
 * targets and sounds when that place changes, and then computes outputs. Networks in global mode
 * only register in Apply, and the joint update drives the same steps for them. Per-table results
 * live in the listener array, which the location step writes and the propagation step reads.
 */
#include "sound/snfnetwork.h"

#include <cmath>
#include <cstring>
#include <new>

#include "kernel/app/log.h"
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "script/scriptreader.h"
#include "script/worldlink.h"
#include "slib/ai.h"
#include "slib/recordreader.h"
#include "slib/snfmemory.h"
#include "slib/soundbank.h"
#include "slib/snflevels.h"
#include "sound/soundkitmodifier.h"
#include "soundrecordreader.h"
#include "soundsource.h"
#include "world/gao.h"

namespace {

class SnfNetworkFactory final : public ModifierKindFactory {
 public:
  Modifier* CreatePrototype() override { return new (std::nothrow) SnfNetwork; }
};

constexpr uint32_t kSnfOldListenerFirst = 100;
constexpr uint32_t kSnfOldListenerLast = 200;
constexpr float kSnfOrderTolerance = 1e-7f;

// Without raisedTop the box is open upward, and the shape's own Contains has to settle the height.
// With a top of 3 and *raisedTop of 0.5, a point at z 3.4 passes and one at 3.6 does not.
bool SnfBoxHolds(const slib::SnfBox& b, const mth::Vector3& p, const float* raisedTop) {
  const bool inside = b.min.z <= p.z && b.min.x <= p.x && p.x <= b.max.x && b.min.y <= p.y && p.y <= b.max.y;
  return inside && (!raisedTop || p.z <= b.max.z + *raisedTop);
}

}  // namespace

SnfNetwork::SnfNetwork() { mu32_Kind = kKind; }

SnfNetwork::~SnfNetwork() { FreeData(); }

ModifierKindFactory& SnfNetwork::Factory() {
  static SnfNetworkFactory factory;
  return factory;
}

// Resets the listener state but carries the bind order over, since that array belongs to the
// loaded table. The sound pointers are dropped without being stopped, so DestroySounds must run
// first, as both callers do.
void SnfNetwork::ClearTable(uint32_t t) {
  SnfListenerState& l = listener[t];
  uint32_t* order = l.bindOrder;
  l = SnfListenerState{};
  l.bindOrder = order;
}

// Reached from Unregister and from the destructor, so the bank pointers are nulled to keep a
// second pass from releasing the same reference again. The network also withdraws from the
// occlusion and global states, which hold pointers to it.
void SnfNetwork::FreeData() {
  DestroySounds();
  slib::snfmem::Free(m_ppReleasing);
  m_ReleasingCapacity = 0;
  if (slib::SnfOcclusionState* occlusion = slib::GetOcclusionState()) occlusion->Unregister(this);
  if (slib::SnfGlobalState* global = slib::GetNetworkGlobalState()) global->Forget(this);
  for (uint32_t t = 0; t < 2; ++t) {
    ClearTable(t);
    slib::snfmem::Free(listener[t].bindOrder);
    if (bank[t]) slib::ReleaseBank(bank[t]);
    bank[t] = nullptr;
  }
  mem::Delete(data);
  data = nullptr;
}

void SnfNetwork::Unregister(bool destroy) {
  // The network leaves the global list even when other references keep it alive. In global mode
  // its next Apply registers it again.
  if (slib::SnfGlobalState* global = slib::GetNetworkGlobalState()) global->Remove(this);
  // A network file loaded by several objects is one shared modifier: only
  // the last reference frees it.
  if (loa::g_pInterface && !loa::g_pInterface->Release(this)) return;
  FreeData();
  Modifier::Unregister(destroy);
}

void SnfNetwork::Reset() {
  if (slib::SnfGlobalState* global = slib::GetNetworkGlobalState()) {
    global->Remove(this);
    // Networks in state 3 read the owner's binds and evaluation through this pointer, so it must
    // not outlast the reset.
    for (slib::SnfNetworkView*& owner : global->owner)
      if (owner == this) owner = nullptr;
  }
  DestroySounds();
  for (uint32_t t = 0; t < 2; ++t) {
    ClearTable(t);
    if (bank[t]) bank[t]->UnmergeOnReset();
  }
}

// The kind is registered once, when the world fills its kind registry: its
// script library, and the frame's joining of global-mode networks.
void SnfNetwork::RegisterAILibrary() {
  SNF_RegisterLibrary(kKind);
  SnfGlobalUpdate::Bind();
}

// Reuses an existing object when given one and keeps the data it already has. The allocation of
// data can fail without failing the call, which is why other methods test data before use.
Modifier* SnfNetwork::Create(void* owner, Modifier* existing) {
  auto* made = existing != nullptr ? static_cast<SnfNetwork*>(existing) : new (std::nothrow) SnfNetwork;
  if (made == nullptr) return nullptr;
  made->mp_Owner = owner;
  if (!made->data) made->data = mem::New<slib::SnfData>();
  return made;
}

// Copies the loaded content and settings but not the running listener state or its sounds. The
// network data is duplicated, while the banks are shared.
Modifier* SnfNetwork::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  auto* copy = static_cast<SnfNetwork*>(Create(newOwner, existing));
  if (copy == nullptr) return nullptr;
  CopyBaseTo(newOwner, copy);
  mem::Delete(copy->data);
  copy->data = data ? data->Duplicate() : mem::New<slib::SnfData>();
  copy->listenerRef = listenerRef;
  copy->listenerHeight = listenerHeight;
  copy->probeDepth = probeDepth;
  copy->flags = flags;
  copy->probeRay = probeRay;
  loa::Interface* preloader = loa::g_pInterface;
  for (uint32_t t = 0; t < 2; ++t) {
    copy->bankKey[t] = bankKey[t];
    copy->bank[t] = bank[t];
    // The copy releases its bank in FreeData, so it needs a reference of its own.
    if (bank[t] && preloader) preloader->AddRef(bank[t]);
    const uint32_t count = copy->data ? copy->data->tables[t].bindCount : 0;
    slib::snfmem::Free(copy->listener[t].bindOrder);
    copy->listener[t].bindOrder = slib::snfmem::Alloc<uint32_t>(count);
    // A mirrored table has its own count; the source order serves as far as
    // it goes, the rest keeps table order.
    const uint32_t known = data ? data->tables[t].bindCount : 0;
    // A source order of {2, 0, 1} copied to a table of five binds becomes {2, 0, 1, 3, 4}. Copied
    // to a table of two it becomes {2, 0}, where 2 is out of range; ResolveReferences detects that
    // and rebuilds the order.
    for (uint32_t i = 0; copy->listener[t].bindOrder && i < count; ++i)
      copy->listener[t].bindOrder[i] = i < known && listener[t].bindOrder ? listener[t].bindOrder[i] : i;
  }
  return copy;
}

// The floor is a geometric visual whose triangles carry the area ids, one
// 16-bit word per table.
bool SnfNetwork::CastFloor(const mth::Vector3& world, float length, uint32_t table, mth::Vector3* hitWorld,
                           int32_t* area) {
  slib::SnfGeometryInterface* floors = slib::g_pSnfGeometry.Get();
  if (!floors || !data || !data->geometry || table > kBothTables) return false;
  slib::SnfFloorHit hit;
  hit.length = length;
  // The last hit is handed to the next cast as a hint, whichever table or caller it came from. A
  // negative row means there is none, and a miss clears it so that the next cast starts without
  // one.
  const bool hinted = m_FloorHint.row >= 0;
  if (!floors->RayCast(data->geometry, data->transform, world, probeDirection, hit, hinted ? &m_FloorHint : nullptr)) {
    m_FloorHint = slib::SnfFloorHit{};
    return false;
  }
  m_FloorHint = hit;
  if (hitWorld) *hitWorld = hit.point;
  // With kBothTables, area must point to two values, as one cast then serves both tables.
  if (area && table == kBothTables) {
    area[0] = floors->GetEntryWord(data->geometry, 0, hit.row, hit.column);
    area[1] = floors->GetEntryWord(data->geometry, 1, hit.row, hit.column);
  } else if (area) {
    *area = floors->GetEntryWord(data->geometry, table, hit.row, hit.column);
  }
  return true;
}

bool SnfNetwork::ProbeArea(const mth::Vector3& world, float length, uint32_t table, float* hitZ, int32_t* area) {
  mth::Vector3 hit;
  // kBothTables is refused here because the caller's area has room for a single id.
  if (table > 1 || !CastFloor(world, length, table, &hit, area)) return false;
  if (hitZ) *hitZ = hit.z;
  return true;
}

// Takes a point in the network's space and returns the hit in that space, although the cast itself
// runs in world space. The outputs are written only on a hit.
bool SnfNetwork::Probe(const mth::Vector3& local, uint32_t table, mth::Vector3* hit, int32_t* area) {
  if (!data) return false;
  mth::Vector3 world;
  if (!CastFloor(data->ToWorld(local), probeDepth, table, &world, area)) return false;
  if (hit) *hit = data->ToLocal(world);
  return true;
}

void SnfNetwork::ReplaceObject(Gao* old, Gao* replacement) {
  // Only state 2 holds a resolved object pointer; in the other states the reference is still just
  // a value.
  if (listenerRef.state == 2 && listenerRef.object == old) listenerRef.object = replacement;
}

void SnfNetwork::ResolveReferences() {
  if (data && data->geometry)
    if (slib::SnfGeometryInterface* floors = slib::g_pSnfGeometry.Get()) floors->ResolveGeometry(data->geometry, this);
  if (data) data->ResolveReferences();
  for (uint32_t t = 0; data && t < 2; ++t) {
    // Mirroring may have changed the table's size: the order follows.
    const uint32_t count = data->tables[t].bindCount;
    // A missing order is valid only for an empty table. One index past the end is enough to
    // rebuild the whole order.
    bool valid = listener[t].bindOrder != nullptr || count == 0;
    for (uint32_t i = 0; valid && i < count; ++i) valid = listener[t].bindOrder[i] < count;
    if (!valid) BuildBindOrder(t);
  }
  // State 0 is a key not yet resolved. If the object cannot be found the state stays 0, so a later
  // call tries again.
  if (listenerRef.state == 0 && listenerRef.value != big::InvalidKey) {
    if (Gao* object = script::ResolveGaoKey(listenerRef.value)) {
      listenerRef.object = object;
      listenerRef.state = 2;
    }
  }
  if ((flags & (kOccludesTable0 | kOccludesTable1)) && data && data->geometry)
    if (slib::SnfOcclusionState* occlusion = slib::GetOcclusionState()) occlusion->Register(this);
}

// Sorts the table's bind indices by highest top, then highest bottom, so that FindBindAt can stop
// at its first match. Tops 4, 6, 4 with bottoms 0, 1, 2 give the order {1, 2, 0}.
bool SnfNetwork::BuildBindOrder(uint32_t t) {
  slib::snfmem::Free(listener[t].bindOrder);
  if (!data) return true;
  const slib::SnfTable& table = data->tables[t];
  uint32_t* order = slib::snfmem::Alloc<uint32_t>(table.bindCount);
  if (table.bindCount && !order) return false;
  // A bind without a shape counts as infinitely low and sorts last. Between two of them the
  // difference is not a number, both tolerance tests fail, and they keep table order.
  auto top = [&](uint32_t i) { return table.binds[i].shape ? table.binds[i].shape->bounds.max.z : -HUGE_VALF; };
  auto bottom = [&](uint32_t i) { return table.binds[i].shape ? table.binds[i].shape->bounds.min.z : -HUGE_VALF; };
  auto before = [&](uint32_t a, uint32_t b) {
    if (std::fabs(top(a) - top(b)) >= kSnfOrderTolerance) return top(a) > top(b);
    if (std::fabs(bottom(a) - bottom(b)) >= kSnfOrderTolerance) return bottom(a) > bottom(b);
    return false;
  };
  // Insertion sort: stable, and tables are short.
  for (uint32_t i = 0; i < table.bindCount; ++i) {
    uint32_t j = i;
    while (j > 0 && before(i, order[j - 1])) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = i;
  }
  listener[t].bindOrder = order;
  return true;
}

bool SnfNetwork::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &SnfNetwork::ReadFile, owner, ownerKey);
}

// Fields are read strictly in file order, and the version decides which are present; absent ones
// keep their present values. Version 5, for example, has a plain 32-bit listener, two banks, the
// height, both bind orders and the flags, but no probe depth. A version of 0 means that the number
// itself comes first in the stream.
bool SnfNetwork::ReadRecord(scriptio::Reader& reader, uint32_t version) {
  uint32_t v = version;
  if (v == 0 && !reader.U32(&v, "version")) return false;
  mem::Delete(data);
  data = mem::New<slib::SnfData>();
  if (!data) return reader.Fail("out of memory");
  slib::RecordReader in(reader.Stream());
  if (!data->Load(in)) return reader.Fail("malformed network");
  if (v < 6) {
    uint32_t value = 0;
    if (!reader.U32(&value, "listener")) return false;
    // Older files have no kind byte, so the value's range tells the two apart: 150 gives state 1,
    // while 250 gives state 0 and is later resolved as an object key.
    listenerRef.state = value >= kSnfOldListenerFirst && value <= kSnfOldListenerLast ? 1 : 0;
    listenerRef.value = value;
  } else {
    uint8_t kind = 0;
    uint32_t value = 0;
    if (!reader.Bytes(&kind, 1, "listener kind") || !reader.U32(&value, "listener")) return false;
    listenerRef.state = kind == 1 ? 1 : 0;
    listenerRef.value = value;
  }
  for (uint32_t t = 0; t < (v > 1 ? 2u : 1u); ++t)
    if (!reader.U32(&bankKey[t], "bank")) return false;
  if (v >= 1) {
    uint32_t bits = 0;
    if (!reader.U32(&bits, "listener height")) return false;
    std::memcpy(&listenerHeight, &bits, sizeof(float));
  }
  for (uint32_t t = 0; t < 2; ++t) {
    const uint32_t count = data->tables[t].bindCount;
    if (v < 3) {
      if (!BuildBindOrder(t)) return reader.Fail("out of memory");
      continue;
    }
    // The count is checked against the stream before memory is allocated for it.
    if (!reader.Fits(count, 4, "bind order")) return false;
    slib::snfmem::Free(listener[t].bindOrder);
    listener[t].bindOrder = slib::snfmem::Alloc<uint32_t>(count);
    if (count && !listener[t].bindOrder) return reader.Fail("out of memory");
    for (uint32_t i = 0; i < count; ++i) {
      if (!reader.U32(&listener[t].bindOrder[i], "bind order")) return false;
      // FindBindAt uses these indices on the bind array without a check of its own, so the range
      // has to be enforced here.
      if (listener[t].bindOrder[i] >= count) return reader.Fail("bind order names no bind");
    }
  }
  if (v > 3 && !reader.U32(&flags, "flags")) return false;
  if (v > 6) {
    uint32_t bits = 0;
    if (!reader.U32(&bits, "probe depth")) return false;
    std::memcpy(&probeDepth, &bits, sizeof(float));
    // probeRay is derived from probeDepth and must change with it: a depth of 10 gives (0, 0,
    // -10).
    probeRay = mth::Vector3(0.0f, 0.0f, -probeDepth);
  }
  return !reader.Failed();
}

void* SnfNetwork::ReadFile(const big::Key* key) {
  SnfNetwork* made = soundrecord::Read<SnfNetwork>(
      key, "Sound network", [](SnfNetwork& m, scriptio::Reader& reader, uint32_t version) {
        m.ReadRecord(reader, version);
      });
  if (made == nullptr) return nullptr;
  // Requests go out only for an accepted network.
  made->data->RequestCurves();
  made->data->RequestGeometry();
  if (loa::Interface* preloader = loa::g_pInterface)
    for (uint32_t t = 0; t < 2; ++t)
      if (made->bankKey[t] != big::InvalidKey)
        preloader->RequestLoad(made->bankKey[t], reinterpret_cast<void**>(&made->bank[t]), &SoundKitModifier::ReadBank,
                               0, 0, true, big::InvalidKey);
  return made;
}

// ---- listener ------------------------------------------------------------

void SnfNetwork::BeginUpdate() {
  // A reference that names no listener stands at the origin, facing
  // nowhere.
  soundsource::SourceRecord record;
  // When this is false, EvaluateBinds passes no facing to the shapes.
  listenerHasFacing = soundsource::GetRecord(listenerRef.state, listenerRef.value, listenerRef.object, &record);
  const mth::Vector3 world(record.position[0], record.position[1], record.position[2]);
  const mth::Vector3 sight(record.sight[0], record.sight[1], record.sight[2]);
  // The sight is a direction, so only the rotation of the inverse transform applies to it.
  listenerFacing = data ? data->inverse.m_RotationMatrix.TransformVector(sight) : sight;
  for (SnfListenerState& l : listener)
    for (slib::SnfEvaluation& e : l.eval)
      for (mth::Vector3& p : e.points) p = world;
  listenerWorld = world;
  // The height is added along the world's z axis before the conversion, so a tilted network does
  // not tilt the offset.
  listenerPosition = data ? data->ToLocal(world + mth::Vector3(0.0f, 0.0f, listenerHeight)) : world;
}

// Returns the first bind in bindOrder that holds the point, given in the network's space, with the
// cheap box test ahead of the exact one. Without an order the table's own sequence is used. The
// skip entry lets a search from a bind's own end points find a different bind.
slib::SnfBindEntry* SnfNetwork::FindBindAt(uint32_t t, const mth::Vector3& p, const float* raisedTop,
                                           const slib::SnfBindEntry* skip) const {
  if (!data || t > 1) return nullptr;
  const slib::SnfTable& table = data->tables[t];
  for (uint32_t k = 0; k < table.bindCount; ++k) {
    const uint32_t i = listener[t].bindOrder ? listener[t].bindOrder[k] : k;
    slib::SnfBindEntry& entry = table.binds[i];
    if (&entry == skip || !entry.shape) continue;
    if (SnfBoxHolds(entry.shape->bounds, p, raisedTop) && entry.shape->Contains(p)) return &entry;
  }
  return nullptr;
}

void SnfNetwork::LocateListeners(bool changed[2]) {
  mth::Vector3 hit;
  int32_t areas[2] = {-1, -1};
  // One cast fills the area ids of both tables, and the hit height is shared by the two bind tests
  // below.
  const bool probed = Probe(listenerPosition, kBothTables, &hit, areas);
  for (uint32_t t = 0; t < 2; ++t) {
    // A bind counts unless its top is not above the floor under the
    // listener.
    const slib::SnfBindEntry* bind = FindBindAt(t, listenerPosition);
    int32_t state = 0, id = -1;
    // With a floor hit at z 2.5, a bind whose top is at 2.0 lies under the floor and the probed
    // area wins. If nothing was hit, the bind counts whatever its height.
    if (bind && !(probed && bind->shape->bounds.max.z <= hit.z)) {
      state = 2;
      id = static_cast<int32_t>(bind->id);
    } else if (probed) {
      state = 1;
      id = areas[t];
    }
    SnfListenerState& l = listener[t];
    changed[t] = id != l.locationId;
    l.state = state;
    l.locationId = id;
  }
}

// Turns the state and locationId already stored for the table into entries, targets and sounds, so
// both must be set before the call. States 2 and 3 return from inside the switch; the others go on
// to drop the bind entries at the end.
void SnfNetwork::LocateListener(uint32_t t) {
  SnfListenerState& l = listener[t];
  const slib::SnfTable* table = data ? &data->tables[t] : nullptr;
  switch (l.state) {
    case 0:
      if (flags & kStopOnLeave) l.areaEntry = nullptr;
      break;
    case 1:
      l.areaEntry = table ? table->FindArea(static_cast<uint32_t>(l.locationId)) : nullptr;
      break;
    case 2: {
      l.areaEntry = nullptr;
      l.bindEntry = table ? table->FindBind(static_cast<uint32_t>(l.locationId)) : nullptr;
      l.secondBindEntry = nullptr;
      SnfListenerState::Target oldTargets[4];
      slib::SoundObject* oldSounds[4];
      // Old targets and sounds are set aside first because an area may change slot. Going from a
      // bind between areas 3 and 5 to one between 5 and 8, area 5 moves from slot 1 to slot 0 and
      // keeps its sound, 3 stops and 8 starts.
      for (uint32_t i = 0; i < 4; ++i) {
        oldTargets[i] = l.targets[i];
        oldSounds[i] = l.sounds[i];
        l.targets[i] = {};
        l.sounds[i] = nullptr;
      }
      // What lies beyond each side: a nested bind (with the side search
      // flag), else the area probed there.
      auto sides = [&](slib::SnfBindEntry* entry, uint32_t first, bool searchBinds) {
        mth::Vector3 points[2];
        // A bind without two end points leaves its targets empty, so no area sound is started for
        // its sides.
        if (!entry || !entry->shape || entry->shape->Endpoints(points) < 2) return;
        for (uint32_t s = 0; s < 2; ++s) {
          mth::Vector3 hit;
          int32_t area = -1;
          const bool probed = Probe(points[s], t, &hit, &area);
          SnfListenerState::Target& target = l.targets[first + s];
          if (searchBinds && (entry->shape->flags & slib::SnfBind::kSideSearch)) {
            slib::SnfBindEntry* nested = FindBindAt(t, points[s], nullptr, entry);
            if (nested && (!probed || nested->shape->bounds.max.z > hit.z)) {
              target.bind = nested;
              continue;
            }
          }
          if (probed && table) target.area = table->FindArea(static_cast<uint32_t>(area));
        }
      };
      // In global mode a side may lie in another network, so the targets come from the joint
      // search instead of this network's own probes.
      if (flags & kGlobalMode) {
        TakeGlobalTargets(t);
      } else {
        sides(l.bindEntry, 0, true);
        // Slots 0 and 1 are the sides of the bind the listener is in, slots 2 and 3 those of one
        // nested bind. Side 0 is preferred if both sides have one, and the second call does not
        // search binds, which ends the nesting at one level.
        l.secondBindEntry = l.targets[0].bind ? l.targets[0].bind : l.targets[1].bind;
        sides(l.secondBindEntry, 2, false);
      }
      // Each new target keeps the sound of an old target of the same area;
      // the rest stop, and areas without a sound get one.
      for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; l.targets[i].area && j < 4; ++j)
          if (oldSounds[j] && oldTargets[j].area == l.targets[i].area) {
            l.sounds[i] = oldSounds[j];
            // Clearing the slot marks the sound as taken, so a second target cannot claim it and
            // the loop below does not stop it.
            oldSounds[j] = nullptr;
            break;
          }
      for (slib::SoundObject* sound : oldSounds)
        if (sound) StopAreaSound(sound, 2500);
      for (uint32_t i = 0; i < 4; ++i)
        if (l.targets[i].area && !l.sounds[i]) l.sounds[i] = StartAreaSound(t, l.targets[i].area);
      return;
    }
    case 3:
      LocateBesideBind(t);
      return;
    default: break;
  }
  l.bindEntry = nullptr;
  l.secondBindEntry = nullptr;
}

void SnfListenerState::ClearOutputs() {
  for (uint32_t i = 0; i < 4; ++i) {
    levelOffset[i] = 0;
    cutoff[i] = 0;
    for (int32_t& level : channelLevels[i]) level = 0;
  }
  for (slib::SnfEvaluation& e : eval) e.progression = e.angle = 0.0f;
}

// Runs after the location step and always ends in ApplyOutputs. In state 0 without kStopOnLeave
// nothing is cleared, so the last targets, sounds and levels stay in force.
void SnfNetwork::PropagateListener(uint32_t t) {
  SnfListenerState& l = listener[t];
  if (l.state == 0 && (flags & kStopOnLeave)) {
    l.ClearOutputs();
    for (uint32_t i = 0; i < 4; ++i) {
      l.targets[i] = {};
      StopAreaSound(l.sounds[i]);
      l.sounds[i] = nullptr;
    }
  } else if (l.state == 1) {
    l.ClearOutputs();
    PropagateInArea(t);
  } else if (l.state == 2 && l.bindEntry && l.bindEntry->shape) {
    EvaluateBinds(t);
  } else if (l.state == 3) {
    // Beside another network's bind: its evaluation, this network's sounds.
    const slib::SnfGlobalState* global = slib::GetNetworkGlobalState();
    // The owner's evaluation must already be from this frame, which is why the global update moves
    // the owner to the front of its list before propagating.
    const auto* owner = global ? static_cast<const SnfNetwork*>(global->owner[t]) : nullptr;
    if (owner) {
      l.eval[0] = owner->listener[t].eval[0];
      l.eval[1] = owner->listener[t].eval[1];
    }
    ComputeOutputs(t);
  }
  ApplyOutputs(t);
}

// Reduces the table to a single sound in slot 0. Stepping out of a bind between areas 3 and 5 into
// 5, the sound of 3 stops and the one of 5 moves from slot 1 to slot 0 without a restart.
void SnfNetwork::PropagateInArea(uint32_t t) {
  SnfListenerState& l = listener[t];
  if (l.areaEntry != l.targets[0].area) {
    l.targets[0].area = l.areaEntry;
    StopAreaSound(l.sounds[0]);
    l.sounds[0] = nullptr;
    // A side that already plays the new area hands its sound over.
    for (uint32_t i : {3u, 2u, 1u})
      if (l.targets[i].area && l.targets[i].area == l.areaEntry) {
        l.sounds[0] = l.sounds[i];
        l.sounds[i] = nullptr;
        l.targets[i] = {};
        break;
      }
    if (!l.sounds[0]) l.sounds[0] = StartAreaSound(t, l.areaEntry);
    for (uint32_t i = 1; i < 4; ++i)
      if (l.targets[i].area) {
        l.targets[i] = {};
        StopAreaSound(l.sounds[i]);
        l.sounds[i] = nullptr;
      }
  }
  // When the listener returns to the area already in slot 0, the block above is skipped and the
  // side sounds are stopped here.
  for (uint32_t i = 1; i < 4; ++i)
    if (l.sounds[i]) {
      StopAreaSound(l.sounds[i], 2500);
      l.sounds[i] = nullptr;
      l.targets[i] = {};
    }
}

void SnfNetwork::EvaluateBinds(uint32_t t) {
  SnfListenerState& l = listener[t];
  const Transform* frame = data ? &data->transform : nullptr;
  const mth::Vector3* facing = listenerHasFacing ? &listenerFacing : nullptr;
  l.bindEntry->shape->Evaluate(l.eval[0], listenerPosition, facing, frame);
  if (l.secondBindEntry && l.secondBindEntry->shape)
    l.secondBindEntry->shape->Evaluate(l.eval[1], listenerPosition, facing, frame);
  ComputeOutputs(t);
}

// Derives the outputs from the stored evaluations and changes no sounds. In state 3 the bind
// belongs to the owner network, while the levels are for this network's sounds.
void SnfNetwork::ComputeOutputs(uint32_t t) {
  SnfListenerState& l = listener[t];
  if (!l.bindEntry || !l.bindEntry->shape) return;
  const slib::SnfBind& bind = *l.bindEntry->shape;
  const slib::SnfBind* second = l.secondBindEntry ? l.secondBindEntry->shape : nullptr;
  const float p = std::fmin(std::fmax(l.eval[0].progression, 0.0f), 1.0f);
  const float q = std::fmin(std::fmax(l.eval[1].progression, 0.0f), 1.0f);
  // Each side's curve is read at its own end of the crossing: with p at 0.25, side 0 is read at
  // 0.75 and side 1 at 0.25.
  l.levelOffset[0] = slib::SnfLevel(bind.curves[0], 1.0f - p);
  l.levelOffset[1] = slib::SnfLevel(bind.curves[1], p);
  if (second) {
    l.levelOffset[2] = slib::SnfLevel(second->curves[0], 1.0f - q);
    l.levelOffset[3] = slib::SnfLevel(second->curves[1], q);
    // The second bind is heard through the side it lies on.
    const int32_t through = l.targets[0].bind ? l.levelOffset[0] : (l.targets[1].bind ? l.levelOffset[1] : 0);
    // Offsets add up along the path, so -600 through the first bind and -200 at the second give
    // -800.
    l.levelOffset[2] += through;
    l.levelOffset[3] += through;
  }
  if (bind.kind == 3) {
    l.cutoff[0] = slib::SnfCutoff(bind.curves[2], 1.0f - p);
    l.cutoff[1] = slib::SnfCutoff(bind.curves[3], p);
    l.cutoff[2] = l.cutoff[3] = 0;
  }
  if (bind.flags & slib::SnfBind::kDirectional) {
    slib::SnfChannelLevels(l.channelLevels[0], l.eval[0].angle, p, bind.curves[6], bind.curves[4]);
    // The second side faces the opposite way, so an angle of 30 becomes 210 and the progression is
    // mirrored.
    slib::SnfChannelLevels(l.channelLevels[1], l.eval[0].angle + 180.0f, 1.0f - p, bind.curves[6], bind.curves[5]);
  }
}

slib::SnfNetworkView::ListenerView SnfNetwork::GetListenerView(uint32_t t) const {
  // A table out of range gets the view's default values.
  ListenerView view;
  if (t > 1) return view;
  const SnfListenerState& l = listener[t];
  view.state = l.state;
  view.locationId = l.locationId;
  view.progression = l.eval[0].progression;
  for (uint32_t s = 0; s < 2; ++s)
    view.sideArea[s] = l.targets[s].area ? static_cast<int32_t>(*l.targets[s].area) : -1;
  return view;
}

void SnfNetwork::Apply(float /*step*/) {
  if (flags & kGlobalMode) {
    // Global-mode networks are joined by the frame's global update.
    if (slib::SnfGlobalState* global = slib::GetNetworkGlobalState()) global->Register(this);
    // The frame's global update skips such a network.
    if (mu32_Flags & kGlobalDisabled) APP_Log("%s", kErrorGlobalOnWorld);
    // Both paths through Apply have to make this call, since a global-mode network returns before
    // the one at the end.
    QuietReleasing();
    return;
  }
  // The order matters: BeginUpdate sets the listener position that LocateListeners probes from,
  // and that in turn sets the state the loop works on.
  BeginUpdate();
  bool changed[2];
  LocateListeners(changed);
  for (uint32_t t = 0; t < 2; ++t) {
    // Targets and sounds are rebuilt only when the place changes, but propagation runs on every
    // call because the progression moves while the listener stays in one bind.
    if (changed[t]) LocateListener(t);
    PropagateListener(t);
  }
  QuietReleasing();
}
