// The occlusion service and the global state of the sound-propagation
// networks.
#include "slib/snfocclusion.h"

#include <cstdint>
#include <cstring>

#include "slib/snfmemory.h"
#include "kernel/mem/new.h"
#include "slib/soundobject.h"

namespace slib {

OcclusionHook* g_pOcclusionHook = nullptr;
com::InterfacePointer<SnfGlobalUpdater> g_pSnfGlobalUpdater("slib::SnfGlobalUpdater");

namespace {

constexpr uint32_t kSnfGranularity = 10;

SnfOcclusionState* g_pSnfOcclusion = nullptr;
SnfGlobalState* g_pSnfGlobal = nullptr;

// Relational comparison of unrelated pointers has no specified order, so both sorted arrays
// compare addresses as integers.
uintptr_t SnfAddress(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// Only the two arrays are freed; the networks they point to are not owned.
SnfOcclusionState::~SnfOcclusionState() {
  snfmem::Free(m_pRegistry);
  snfmem::Free(m_pCache);
}

// Returns the first index whose address is not below the given one, or m_RegistryCount if there is
// none. Callers must check both range and equality before treating it as a match.
uint32_t SnfOcclusionState::RegistryLowerBound(const SnfNetworkView* network) const {
  uint32_t lo = 0, hi = m_RegistryCount;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (SnfAddress(m_pRegistry[mid]) < SnfAddress(network))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

uint32_t SnfOcclusionState::CacheLowerBound(const void* sound) const {
  uint32_t lo = 0, hi = m_CacheCount;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (SnfAddress(m_pCache[mid].sound) < SnfAddress(sound))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool SnfOcclusionState::IsRegistered(const SnfNetworkView* network) const {
  if (!network) return false;
  const uint32_t i = RegistryLowerBound(network);
  return i < m_RegistryCount && m_pRegistry[i] == network;
}

// The registry stays sorted by address because IsRegistered searches it by halving. Null and
// duplicates are ignored, and if the array cannot grow the network simply stays unregistered.
void SnfOcclusionState::Register(SnfNetworkView* network) {
  if (!network || IsRegistered(network)) return;
  if (!snfmem::Grow(m_pRegistry, m_RegistryCapacity, m_RegistryCount, kSnfGranularity)) return;
  const uint32_t at = RegistryLowerBound(network);
  std::memmove(m_pRegistry + at + 1, m_pRegistry + at, sizeof(SnfNetworkView*) * (m_RegistryCount - at));
  m_pRegistry[at] = network;
  ++m_RegistryCount;
}

void SnfOcclusionState::Unregister(SnfNetworkView* network) {
  // For an absent network the lower bound is merely an insertion point, so removing without this
  // test would drop a neighbour.
  if (!IsRegistered(network)) return;
  const uint32_t at = RegistryLowerBound(network);
  std::memmove(m_pRegistry + at, m_pRegistry + at + 1, sizeof(SnfNetworkView*) * (m_RegistryCount - at - 1));
  --m_RegistryCount;
}

int32_t SnfOcclusionState::SetOcclusionFreq(int32_t frequency) {
  m_OcclusionFreq = frequency < kMinFrequency ? kMinFrequency : (frequency > kMaxFrequency ? kMaxFrequency : frequency);
  return m_OcclusionFreq;
}

// The result points into the cache array and holds only until an entry is inserted, removed or
// moved. ComputeCutoffAt therefore copies it before going on.
const SnfOcclusionState::CacheEntry* SnfOcclusionState::FindCached(const void* sound) const {
  const uint32_t i = CacheLowerBound(sound);
  return i < m_CacheCount && m_pCache[i].sound == sound ? &m_pCache[i].entry : nullptr;
}

void SnfOcclusionState::Forget(const void* sound) {
  const uint32_t i = CacheLowerBound(sound);
  if (i >= m_CacheCount || m_pCache[i].sound != sound) return;
  std::memmove(static_cast<void*>(m_pCache + i), m_pCache + i + 1, sizeof(CacheSlot) * (m_CacheCount - i - 1));
  --m_CacheCount;
}

// Picks the network and area for the sound, from the cache or by probing, then compares that area
// with the listener's current place. The listener view is read afresh on each call, so a cached
// area still follows listener movement. Without a matching network, or in a listener state other
// than 1 to 3, the result is 0.
int32_t SnfOcclusionState::ComputeCutoffAt(const void* sound, const mth::Vector3& position) {
  // A fresh search starts with the full period. A cache hit overwrites this with the stored entry,
  // including its remaining frames, so reuse does not prolong an entry's life.
  CacheEntry use{nullptr, -1, -1, m_UpdatePeriod};
  if (const CacheEntry* cached = FindCached(sound); cached && cached->framesLeft > 0) {
    // The cached network may have been unregistered since, so its address is looked up before it
    // is called. A stored null network, left by a search without a hit, fails here too and leads
    // to a new search.
    if (IsRegistered(cached->network))
      use = *cached;
    else
      Forget(sound);
  }
  if (!use.network) {
    // The first hit is accepted at any height, even below zero, because heights are compared only
    // once use.network is set.
    float bestZ = 0.0f;
    for (uint32_t i = 0; i < m_RegistryCount; ++i) {
      SnfNetworkView* network = m_pRegistry[i];
      const uint32_t flags = network->GetNetworkFlags();
      int32_t table;
      // A network with both flags set is probed with table 0 only.
      if (flags & SnfNetworkView::kOccludesTable0)
        table = 0;
      else if (flags & SnfNetworkView::kOccludesTable1)
        table = 1;
      else
        continue;
      float z = 0.0f;
      int32_t area = -1;
      if (!network->ProbeArea(position, kProbeLength, static_cast<uint32_t>(table), &z, &area)) continue;
      // The highest floor below the sound; on equal heights the later one.
      if (use.network && z < bestZ) continue;
      use.network = network;
      use.table = table;
      use.area = area;
      bestZ = z;
    }
  }
  int32_t cutoff = 0;
  if (use.network) {
    const SnfNetworkView::ListenerView l = use.network->GetListenerView(static_cast<uint32_t>(use.table));
    // Area ids and bind ids are counted apart: only an area the listener
    // is in can equal the sound's area.
    if (l.state == 1) {
      cutoff = use.area == l.locationId ? 0 : m_OcclusionFreq;
    } else if (l.state == 2 || l.state == 3) {
      // A negative x marks a sound in neither side area, which gets m_OcclusionFreq in full. With
      // progression 0.25, a sound in sideArea[0] gets x = 0.75, three quarters of the way from
      // m_OcclusionFreq to kMaxFrequency; one in sideArea[1] gets a quarter.
      float x = -1.0f;
      if (use.area == l.sideArea[0])
        x = 1.0f - l.progression;
      else if (use.area == l.sideArea[1])
        x = l.progression;
      cutoff = x < 0.0f ? m_OcclusionFreq
                        : static_cast<int32_t>(static_cast<float>(m_OcclusionFreq) +
                                               static_cast<float>(kMaxFrequency - m_OcclusionFreq) * x);
    }
  }
  // The position is searched again because Forget may have shifted the entries. If the cache
  // cannot grow, the cutoff is still returned and the next call searches anew.
  const uint32_t at = CacheLowerBound(sound);
  if (at < m_CacheCount && m_pCache[at].sound == sound) {
    m_pCache[at].entry = use;
  } else {
    if (snfmem::Grow(m_pCache, m_CacheCapacity, m_CacheCount, kSnfGranularity)) {
      std::memmove(static_cast<void*>(m_pCache + at + 1), m_pCache + at, sizeof(CacheSlot) * (m_CacheCount - at));
      m_pCache[at] = {sound, use};
      ++m_CacheCount;
    }
  }
  return cutoff;
}

int32_t SnfOcclusionState::ComputeCutoff(SoundObject* sound) {
  if (!sound) return 0;
  const mth::Vector3 p(sound->m_WorldPosition[0], sound->m_WorldPosition[1], sound->m_WorldPosition[2]);
  return ComputeCutoffAt(sound, p);
}

// An entry stored with period 3 survives two calls and goes at the third. Entries whose network is
// null or unregistered go at once, and the kept order is what CacheLowerBound depends on.
void SnfOcclusionState::AgeCache() {
  // Entries are compacted in place: the ones that stay keep their order.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_CacheCount; ++i) {
    CacheSlot& slot = m_pCache[i];
    if (!IsRegistered(slot.entry.network)) continue;
    if (--slot.entry.framesLeft <= 0) continue;
    m_pCache[kept++] = slot;
  }
  m_CacheCount = kept;
}

// The frequency operations 0 and 1 do their work yet return -1, so -1 alone does not mean that
// nothing happened. The period is stored unclamped; at zero or below, stored entries are not
// reused.
int32_t SnfOcclusionState::Setting(uint32_t operation, int32_t* value) {
  if (!value) return -1;
  switch (operation) {
    case 0: SetOcclusionFreq(*value); return -1;
    case 1: *value = m_OcclusionFreq; return -1;
    case 2: m_UpdatePeriod = *value; return 0;
    case 3: *value = m_UpdatePeriod; return 0;
    default: return -1;
  }
}

// ---- global state --------------------------------------------------------

bool SnfGlobalState::Register(SnfNetworkView* network) {
  // Registering twice succeeds without a second entry; false means only that the fixed array is
  // full.
  for (uint32_t i = 0; i < registeredCount; ++i)
    if (registered[i] == network) return true;
  if (registeredCount >= kMaxRegistered) return false;
  registered[registeredCount++] = network;
  return true;
}

void SnfGlobalState::Remove(SnfNetworkView* network) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < registeredCount; ++i)
    if (registered[i] != network) registered[kept++] = registered[i];
  registeredCount = kept;
}

// Also clears owner and target slots that name the network, so that this state holds no pointer to
// it afterwards.
void SnfGlobalState::Forget(SnfNetworkView* network) {
  Remove(network);
  for (uint32_t t = 0; t < 2; ++t) {
    if (owner[t] == network) owner[t] = nullptr;
    for (Target& target : targets[t])
      if (target.network == network) target = Target{};
  }
}

// May be called repeatedly, since existing states are kept. The hook is the occlusion state
// itself, not a separate object.
void CreateNetworkStates() {
  if (!g_pSnfGlobal) g_pSnfGlobal = mem::New<SnfGlobalState>();
  if (!g_pSnfOcclusion) g_pSnfOcclusion = mem::New<SnfOcclusionState>();
  g_pOcclusionHook = g_pSnfOcclusion;
}

void DestroyNetworkStates() {
  // The hook is cleared first because it points at the object deleted next.
  g_pOcclusionHook = nullptr;
  mem::Delete(g_pSnfOcclusion);
  g_pSnfOcclusion = nullptr;
  mem::Delete(g_pSnfGlobal);
  g_pSnfGlobal = nullptr;
}

SnfOcclusionState* GetOcclusionState() { return g_pSnfOcclusion; }
SnfGlobalState* GetNetworkGlobalState() { return g_pSnfGlobal; }

}  // namespace slib
