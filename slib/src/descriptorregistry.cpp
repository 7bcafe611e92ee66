// The engine's registry of loaded descriptors: the preloader callbacks
// that create, read and register them, the kind-10 descriptors waiting to
// be prepared, their refresh and preparation after loading passes, and
// their unloading with every object made from them.
#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/services/world/settings.h"
#include "kernel/trace/channellog.h"
#include "slib/engine.h"
#include "slib/prefetchcache.h"
#include "slib/sounddescriptor.h"
#include "slib/soundobject.h"
#include "slib/wavedata.h"

namespace slib {

namespace {

constexpr uint32_t kRegistryGranularity = 8192;
constexpr uint32_t kToPrepareCapacity = 4096;
constexpr uint32_t kRegistryLogChannel = 20;
constexpr uint32_t kRegistrySeverityError = 4;
// Every table needs an entry here: if kTableCount grows, missing entries become zero and silently
// repeat the table of index 0.
constexpr TableIndex kUnloadOrder[kTableCount] = {kTable512, kTable32, kTable64, kTable128};

bool Loadable(uint32_t kind) {
  switch (kind) {
    case 3: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 13: return true;
    default: return false;
  }
}

// The kind arrives as the request's user argument, where Request put it. An unknown kind, a failed
// creation or a failed read gives null, and a descriptor that could not be read is deleted before
// it reaches the registry.
SoundDescriptor* LoadDescriptor(const big::Key* key) {
  const loa::Request* request = loa::Request::FromKey(key);
  const uint32_t kind = static_cast<uint32_t>(request->m_UserArgument);
  if (!Loadable(kind)) return nullptr;
  SoundDescriptor* descriptor = CreateDescriptor(kind);
  if (!descriptor) return nullptr;
  if (!LoadDescriptorRecord(descriptor, *key)) {
    DeleteDescriptor(descriptor);
    return nullptr;
  }
  // Wave data that is not streamed is prepared right here. Streamed waves wait on the m_ToPrepare
  // list for PrepareStreamDescriptors.
  if (kind == WaveDescriptor::kKind) {
    const WaveData* wave = descriptor->GetWaveData();
    if (wave && !wave->IsStreamed()) descriptor->Prepare();
  }
  if (g_Engine) g_Engine->RegisterDescriptor(descriptor);
  return descriptor;
}

// The nested-load state covers the whole load, registration included. The localised flag is added
// afterwards, and only to a descriptor that loaded.
void* NestedDescriptorLoader(const big::Key* key) {
  if (g_Engine) g_Engine->SetStateBits(Engine::kStateNestedLoad, true);
  SoundDescriptor* descriptor = LoadDescriptor(key);
  if (g_Engine) g_Engine->SetStateBits(Engine::kStateNestedLoad, false);
  if (descriptor) descriptor->us_Flags |= SoundDescriptor::kLocalised;
  return descriptor;
}

// Without a key or a preloader, the caller's pointer is set to null rather than left as it was.
// Otherwise the kind goes along as the user argument that LoadDescriptor reads back.
void Request(const big::Key* keyHolder, void** out, uint32_t kind, loa::LoadCallback callback) {
  loa::Interface* preloader = loa::g_pInterface;
  if (!keyHolder || !preloader) {
    if (out) *out = nullptr;
    return;
  }
  preloader->RequestLoad(*keyHolder, out, callback, 0, kind, kind != WaveDescriptor::kKind, big::InvalidKey);
}

// The array's payload is the descriptor pointer itself; copying its bytes out assumes nothing
// about the payload's alignment.
SoundDescriptor* PayloadDescriptor(const SortedDynArray& array, uint32_t index) {
  SoundDescriptor* descriptor;
  std::memcpy(&descriptor, array.GetPayloadAt(index), sizeof(descriptor));
  return descriptor;
}

}  // namespace

void* DescriptorLoader(const big::Key* key) { return LoadDescriptor(key); }

void RequestDescriptor(const big::Key* keyHolder, void** out, uint32_t kind) {
  Request(keyHolder, out, kind, DescriptorLoader);
}

void RequestDescriptorNested(const big::Key* keyHolder, void** out, uint32_t kind) {
  Request(keyHolder, out, kind, NestedDescriptorLoader);
}

// The result is the language number itself, not a packed position: 26 stays 26, while an unlisted
// one such as 1 falls back to 0.
uint32_t GetLanguageIndex() {
  world::SettingsInterface* world = world::g_pSettings.Get();
  if (!world) return 0;
  switch (const int32_t language = world->GetVoiceLanguage()) {
    case 0: case 2: case 3: case 4: case 5: case 26: return static_cast<uint32_t>(language);
    default: return 0;
  }
}

// An element size of zero marks an array that was not initialised yet, so a second call keeps what
// is already registered.
void Engine::CreateDescriptorRegistry() {
  if (!m_Descriptors.GetElementSize()) m_Descriptors.Init(sizeof(SoundDescriptor*), kRegistryGranularity, true);
  if (!m_ToPrepare.GetElementSize()) m_ToPrepare.Init(sizeof(SoundDescriptor*), kToPrepareCapacity, true);
  if (m_pPrefetchCache) m_pPrefetchCache->SetLookup(this);
}

// Descriptors still registered at shutdown are the engine's to free: the
// objects made from them are gone by now.
void Engine::ReleaseDescriptorRegistry(bool objectsReleased) {
  // While objects are left, the descriptors they point to are not freed; only the arrays go.
  if (objectsReleased) {
    // Descriptors that hold others (items, choices, clusters) let them go
    // in their Release: while the loop frees every one of them, those
    // unloads must neither free nor touch what the loop frees itself.
    m_ReleasingRegistry = true;
    for (uint32_t i = 0; i < m_Descriptors.GetCount(); ++i) {
      SoundDescriptor* descriptor = PayloadDescriptor(m_Descriptors, i);
      descriptor->Release();
      DeleteDescriptor(descriptor);
    }
    m_ReleasingRegistry = false;
  }
  m_Descriptors.Free();
  m_ToPrepare.Free();
}

// Wave descriptors are queued for preparation, while other kinds count as prepared at once. Before
// CreateDescriptorRegistry has run, nothing is registered.
void Engine::RegisterDescriptor(SoundDescriptor* descriptor) {
  if (!descriptor || !m_Descriptors.GetElementSize()) return;
  m_Descriptors.Insert(descriptor->m_Key, &descriptor);
  if (descriptor->GetKind() == WaveDescriptor::kKind)
    m_ToPrepare.Add(&descriptor);
  else
    descriptor->us_Flags |= SoundDescriptor::kPrepared;
}

SoundDescriptor* Engine::FindDescriptor(big::Key key) {
  int32_t index = -1;
  if (!m_Descriptors.GetElementSize() || !m_Descriptors.Find(key, &index)) return nullptr;
  return PayloadDescriptor(m_Descriptors, static_cast<uint32_t>(index));
}

// A descriptor still without kResolved after a pass is tried again on the next one.
void Engine::RefreshDescriptors() {
  for (uint32_t i = 0; i < m_Descriptors.GetCount(); ++i) {
    SoundDescriptor* descriptor = PayloadDescriptor(m_Descriptors, i);
    if (!(descriptor->us_Flags & SoundDescriptor::kResolved)) descriptor->Resolve();
  }
}

void Engine::PrepareStreamDescriptors() {
  if (m_pPrefetchCache) m_pPrefetchCache->LoadPersistent();
  loa::Interface* preloader = loa::g_pInterface;
  for (uint32_t i = 0; i < m_ToPrepare.GetCount(); ++i) {
    // Cancellation is checked before each descriptor, so a cancelled load stops between two
    // preparations.
    if (preloader && preloader->IsCancelled()) break;
    SoundDescriptor* descriptor;
    std::memcpy(&descriptor, m_ToPrepare.GetAt(i), sizeof(descriptor));
    if (!(descriptor->us_Flags & SoundDescriptor::kPrepared)) descriptor->Prepare();
  }
  m_ToPrepare.Clear();
}

// Returns false only when objects made from the descriptor are still busy; the descriptor then
// stays in memory, though it has already left the registry and the to-prepare list. A null
// descriptor, or a call made while the registry is being released, counts as done.
bool Engine::UnloadDescriptor(SoundDescriptor* descriptor) {
  if (!descriptor || m_ReleasingRegistry) return true;
  // When the preloader answers false, the unload ends here with the descriptor still registered.
  if (loa::Interface* preloader = loa::g_pInterface)
    if (!preloader->Release(descriptor)) return true;
  // The key may by now lead to another descriptor, which must stay registered, hence the pointer
  // comparison.
  if (FindDescriptor(descriptor->m_Key) == descriptor) m_Descriptors.Remove(descriptor->m_Key);
  // Leaving the pointer on this list would make PrepareStreamDescriptors read freed memory.
  for (uint32_t i = 0; i < m_ToPrepare.GetCount();) {
    SoundDescriptor* listed;
    std::memcpy(&listed, m_ToPrepare.GetAt(i), sizeof(listed));
    if (listed == descriptor)
      m_ToPrepare.RemoveAt(i);
    else
      ++i;
  }
  // Finished objects go first, so the search below deals with what remains.
  PurgeFinished(true);
  for (TableIndex t : kUnloadOrder) {
    ObjectTable& table = m_Tables[t];
    for (uint32_t i = 0; i < table.count; ++i) {
      SoundObject* object = table.items[i];
      if (object->m_pDescriptor != descriptor) continue;
      // The parent lets go of the child before it is destroyed, so it keeps no pointer to it.
      if (object->m_ParentKind == SoundObject::kParentSound && object->m_pParentSound)
        object->m_pParentSound->RemoveChild(object);
      object->Destroy();
    }
  }
  if (!PurgeFinished(true)) {
    // An object made from it is still busy and reads it: keep it.
    trace::WriteChannelLog(m_pChannelLog, kRegistryLogChannel, kRegistrySeverityError, "[Sound] descriptor still in use: not freed", __FILE__,
                           __LINE__);
    return false;
  }
  descriptor->Release();
  DeleteDescriptor(descriptor);
  return true;
}

// Value 3 is what the prefetch cache leaves of the budget: with 100 budgeted and 30 used it gives
// 70. With 120 used it gives 0, where the unsigned subtraction would wrap.
uint32_t Engine::GetMemory(uint32_t what) const {
  const uint32_t prefetchUsed = m_pPrefetchCache ? m_pPrefetchCache->GetUsed() : 0;
  switch (what) {
    case 0: return m_MemoryBudget;
    case 1: return m_pPrefetchCache ? m_pPrefetchCache->GetBudget() : 0;
    case 2: return prefetchUsed;
    case 3: return prefetchUsed < m_MemoryBudget ? m_MemoryBudget - prefetchUsed : 0;
    default: return 0;
  }
}

// Only the two budgets can be set; 2 and 3 are computed from them and from the cache's use, so
// writing them does nothing.
void Engine::SetMemory(uint32_t what, uint32_t value) {
  if (what == 0)
    m_MemoryBudget = value;
  else if (what == 1 && m_pPrefetchCache)
    m_pPrefetchCache->SetBudget(value);
}

}  // namespace slib
