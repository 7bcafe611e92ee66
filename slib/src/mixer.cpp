// The mixer's groups: configuration from the scene mix, the frame's reset
// and requests, and the mix pass that resolves levels, sends, inserts and
// playing counts up the group tree.
#include "slib/mixer.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/trace/channellog.h"
#include "slib/auxbus.h"
#include "slib/engine.h"
#include "slib/groupinserts.h"
#include "slib/levels.h"
#include "slib/soundcurves.h"

namespace slib {

namespace {

// Each bit names a table written since the last ResetFrame, which clears just those tables: levels
// for m_DuckingLevels, ducking for m_DuckingRequests, groups for m_GroupRequests. New code that
// writes one of them must set its bit, or old values leak into the next frame.
constexpr uint32_t kDirtyLevels = 0x1;
constexpr uint32_t kDirtyDucking = 0x2;
constexpr uint32_t kDirtyGroups = 0x4;
// Must be a power of two: the probes wrap with count - 1 as a mask, and AddFile only ever doubles
// the count.
constexpr uint32_t kInitialFileSlots = 64;
constexpr uint32_t kMixerLogChannel = 20;
constexpr uint32_t kMixerSeverityError = 4;

float Lerp(float v, float t, float w) { return v + (t - v) * w; }

// The hash of the engine's open-addressing tables.
uint32_t HashKey(uint32_t k) {
  uint32_t h = k * 0x7FFFu - 1u;
  h ^= h >> 12;
  h *= 5u;
  h ^= h >> 4;
  h *= 2057u;
  h ^= h >> 16;
  return h;
}

}  // namespace

// Keeps the two highest priorities seen. From 5, 9, 7 the pair ends as 9 and 7. A request equal to
// the first does not displace it but may take the second place, and priority 0 never enters, since
// 0 marks an empty place.
void LevelRequestPair::Enter(uint32_t priority, int32_t level, float weight) {
  if (prio1 < priority) {
    prio2 = prio1;
    level2 = level1;
    weight2 = weight1;
    prio1 = priority;
    level1 = level;
    weight1 = weight;
  } else if (prio2 < priority) {
    prio2 = priority;
    level2 = level;
    weight2 = weight;
  }
}

// Blends the lower priority first so that the higher one has the last word. Base -1000 with a
// second level of -600 at 0.5 gives -800, then a first level of 0 at 0.25 gives -600. The first
// place is blended without a test, so callers check prio1 before calling.
int32_t LevelRequestPair::Resolve(int32_t base) const {
  int32_t v = base;
  if (prio2 != 0) v = RoundLevel(Lerp(static_cast<float>(v), static_cast<float>(level2), weight2));
  v = RoundLevel(Lerp(static_cast<float>(v), static_cast<float>(level1), weight1));
  return ClampLevel(v);
}

Mixer::Mixer() {
  for (GroupDef& g : m_Groups) {
    g.mu_Flags = GroupDef::kNotInUse;
    for (SendRecord*& send : g.mapo_GroupAuxSend) send = NewSendRecord();
  }
  // Holds the mix pointers themselves, by value; readers copy them out with memcpy.
  m_ExclusiveMixes.Init(sizeof(MixDescriptor*), 16, true);
  // Used as a set: keys go in with no value, and only their presence is read.
  m_ExcludedKeys.Init(0, 64, false);
}

Mixer::~Mixer() {
  UnloadConfiguration();
  for (GroupDef& g : m_Groups) g.Clear();
  for (MicroRecord& m : m_Micros) {
    m.settings.ClearInserts();
    // Only attached gives a reference back; the two source pointers are merely nulled.
    DropMicroReference(m.attached);
    m.attached = m.orientationSource = m.positionSource = nullptr;
  }
  m_ExclusiveMixes.Free();
  m_ExcludedKeys.Free();
  if (m_pFileSlots) mem::GetAllocator()->Free(m_pFileSlots);
  m_pFileSlots = nullptr;
}

// Only stores the keys; nothing changes in the mix until LoadConfiguration runs.
void Mixer::SetKeys(big::Key sceneMix, big::Key microConfig) {
  m_SceneMixKey = sceneMix;
  m_MicroConfigKey = microConfig;
}

// The members are nulled before the descriptors are unloaded, so nothing reached from the unload
// can see a descriptor on its way out. The keys are left for the caller to keep or clear.
void Mixer::ReleaseConfiguration() {
  Engine* engine = g_Engine;
  MixDescriptor* mix = m_pSceneMix;
  MicroSetDescriptor* micro = m_pMicroConfig;
  m_pSceneMix = nullptr;
  m_pMicroConfig = nullptr;
  if (engine) {
    engine->UnloadDescriptor(mix);
    engine->UnloadDescriptor(micro);
  }
}

// All or nothing: either both wanted descriptors arrive and replace the old pair, or the old pair
// stays. Returns 1 on success and 0 on failure.
uint32_t Mixer::LoadConfiguration() {
  loa::Interface* preloader = loa::g_pInterface;
  void* mix = nullptr;
  void* micro = nullptr;
  if (preloader) {
    if (m_SceneMixKey != big::InvalidKey) RequestDescriptor(&m_SceneMixKey, &mix, MixDescriptor::kKind);
    if (m_MicroConfigKey != big::InvalidKey) RequestDescriptor(&m_MicroConfigKey, &micro, MicroSetDescriptor::kKind);
    // Both requests are queued first and served by this one call; mix and micro are read only
    // after it.
    preloader->ProcessRequests();
  }
  // An invalid key means that none is wanted, which is no failure. With no preloader, a valid key
  // does count as failed.
  const bool sceneFailed = m_SceneMixKey != big::InvalidKey && !mix;
  const bool microFailed = m_MicroConfigKey != big::InvalidKey && !micro;
  if (sceneFailed || microFailed) {
    // What was loaded before goes on; its keys stay, so the next settings
    // pass tries again.
    if (g_Engine) {
      // One of the two may have arrived although the other failed; it is given back here, since
      // nothing else holds it.
      g_Engine->UnloadDescriptor(static_cast<SoundDescriptor*>(mix));
      g_Engine->UnloadDescriptor(static_cast<SoundDescriptor*>(micro));
    }
    m_SceneMixKey = m_pSceneMix ? m_pSceneMix->m_Key : big::InvalidKey;
    m_MicroConfigKey = m_pMicroConfig ? m_pMicroConfig->m_Key : big::InvalidKey;
    trace::WriteChannelLog(g_Engine ? g_Engine->GetChannelLog() : nullptr, kMixerLogChannel, kMixerSeverityError, "[Sound] mixer configuration not loaded: kept", __FILE__,
                           __LINE__);
    return 0;
  }
  // The old pair goes only now that the new one is in hand. Rebuild reads the two member pointers,
  // so they are set and resolved before it runs.
  ReleaseConfiguration();
  m_pSceneMix = static_cast<MixDescriptor*>(mix);
  m_pMicroConfig = static_cast<MicroSetDescriptor*>(micro);
  if (m_pSceneMix) m_pSceneMix->Resolve();
  if (m_pMicroConfig) m_pMicroConfig->Resolve();
  Rebuild();
  ResetFileTable();
  return 1;
}

// Unlike a failed load, this forgets the keys too. Rebuild runs with both descriptors null, so it
// takes no group, marks every one unused and zeroes the root micro levels. The file table is
// freed, and FindFile and AddFile return null until ResetFileTable allocates it again.
void Mixer::UnloadConfiguration() {
  ReleaseConfiguration();
  m_SceneMixKey = big::InvalidKey;
  m_MicroConfigKey = big::InvalidKey;
  for (MicroRecord& m : m_Micros) m.settings.ClearInserts();
  m_ActiveMicroCount = 0;
  Rebuild();
  if (m_pFileSlots) mem::GetAllocator()->Free(m_pFileSlots);
  m_pFileSlots = nullptr;
  m_FileSlotCount = 0;
  m_FileCount = 0;
}

const GroupDef* Mixer::FindSceneGroup(uint32_t id) const { return m_pSceneMix ? m_pSceneMix->FindGroup(id) : nullptr; }

// Walks the scene mix's definitions and not m_Groups, because Rebuild calls it while m_Groups is
// still being filled. A negative output marks a root: with 7 feeding 3 and 3 at -1, the result for
// 7 is 3. A missing link gives 0.
uint32_t Mixer::FindRootGroup(uint32_t id) const {
  const GroupDef* def = FindSceneGroup(id);
  // A chain longer than the groups there are is a cycle: no root.
  for (uint32_t n = 0; def && n < kMaxChain; ++n) {
    if (def->mu_OutputId < 0) return def->mu_GroupId;
    def = FindSceneGroup(static_cast<uint32_t>(def->mu_OutputId));
  }
  return 0;
}

void Mixer::Rebuild() {
  for (uint32_t& root : m_RootGroups) root = 0;
  m_GroupCount = 0;
  for (GroupDef& g : m_Groups) g.mu_Flags = GroupDef::kNotInUse;
  if (m_pSceneMix) {
    for (uint32_t i = 0; i < m_pSceneMix->m_GroupCount && m_GroupCount < kGroupCount; ++i) {
      const GroupDef* def = m_pSceneMix->m_ppGroups[i];
      // The id indexes the fixed tables, so one out of range must be skipped here.
      if (!def || def->mu_GroupId >= kGroupCount) continue;
      // A group that outputs to itself ends the list: neither it nor the entries after it are
      // taken.
      if (def->mu_OutputId == static_cast<int32_t>(def->mu_GroupId)) break;
      // The order array holds the ids in list order. The later passes go through it, and
      // ResetFrame relies on it matching the scene mix.
      m_GroupOrder[m_GroupCount++] = def->mu_GroupId;
      m_Groups[def->mu_GroupId].CopyFrom(*def);
      m_RootGroups[def->mu_GroupId] =
          def->mu_OutputId < 0 ? def->mu_GroupId : FindRootGroup(static_cast<uint32_t>(def->mu_OutputId));
    }
  }
  if (!m_pMicroConfig) {
    for (int32_t& level : m_RootMicroLevels) level = 0;
    return;
  }
  for (uint32_t i = 0; i < m_GroupCount; ++i) {
    const uint32_t g = m_GroupOrder[i];
    const GroupDef& group = m_Groups[g];
    if (group.mu_Flags == GroupDef::kNotInUse || group.mu_OutputId >= 0) continue;
    float count = 0.0f, sum = 0.0f;
    for (uint32_t m = 0; m < m_pMicroConfig->m_MicroCount; ++m) {
      const MicroDef& micro = m_pMicroConfig->m_pMicros[m];
      // A root's negative output doubles as a mask of micros. Bit 31 is the sign and always set
      // here, so only ids 0 to 30 can be named: 0x80000005 picks micros 0 and 2.
      if (micro.id > 30 || !(static_cast<uint32_t>(group.mu_OutputId) & (1u << micro.id))) continue;
      count += 1.0f;
      sum += MillibelsToGain(micro.m_microLevel);
    }
    // The mean is taken over gains, not millibels, so gains of 1.0 and 0.5 count as 0.75. A root
    // that names no known micro gets -10000 and avoids a division by zero.
    m_RootMicroLevels[g] = count > 1e-7f ? GainToMillibels(sum / count) : -10000;
  }
}

// Pool and slots are emptied together because the slots hold indices into the pool. A table that
// has grown keeps its size. If the allocation fails the count is 0, the last loop does nothing,
// and the next call tries again.
void Mixer::ResetFileTable() {
  for (FileLevelEntry& e : m_FilePool) e = FileLevelEntry();
  m_FileCursor = 0;
  m_FileCount = 0;
  if (!m_pFileSlots) {
    m_pFileSlots = static_cast<FileSlot*>(mem::GetAllocator()->Alloc(sizeof(FileSlot) * kInitialFileSlots));
    m_FileSlotCount = m_pFileSlots ? kInitialFileSlots : 0;
  }
  for (uint32_t i = 0; i < m_FileSlotCount; ++i) m_pFileSlots[i] = {big::InvalidKey, 0};
}

// Brings the groups back to the scene mix's own values, since last frame's requests and MixPass
// wrote over them. It reads m_pSceneMix without a test, so BeginFrame calls it only once
// IsConfigured has passed.
void Mixer::ResetFrame() {
  if (m_Dirty & kDirtyGroups)
    for (LevelRequestPair& p : m_GroupRequests) p = LevelRequestPair();
  if (m_Dirty & kDirtyDucking)
    for (LevelRequestPair& p : m_DuckingRequests) p = LevelRequestPair();
  if (m_Dirty & kDirtyLevels)
    for (int32_t& level : m_DuckingLevels) level = 0;
  // The excluded keys belong to the ducking mix, so both go together and the first ducking mix of
  // the new frame can register.
  if (m_pDuckingMix) {
    m_pDuckingMix = nullptr;
    m_ExcludedKeys.Clear();
  }
  if (m_FileCount) ResetFileTable();
  m_LevelRequests = m_InsertsApplied = m_SendsApplied = false;
  const uint32_t p = m_pSceneMix->mu_Priority;
  uint32_t position = 0;
  for (uint32_t i = 0; i < m_GroupCount; ++i) {
    // The scene mix's definitions in the order Rebuild took them.
    const GroupDef* def = nullptr;
    // Position carries on from one group to the next, so the two lists are walked once in step and
    // entries that Rebuild skipped are passed over.
    while (position < m_pSceneMix->m_GroupCount && !def) {
      const GroupDef* candidate = m_pSceneMix->m_ppGroups[position++];
      if (candidate && candidate->mu_GroupId == m_GroupOrder[i]) def = candidate;
    }
    if (!def) break;
    GroupDef& g = m_Groups[def->mu_GroupId];
    // Without this copy, levels already summed up the chain would be summed again each frame.
    g.CopyFrom(*def);
    for (uint32_t k = 0; k < kInsertSlots; ++k) m_InsertPriority[def->mu_GroupId][k] = 0;
    for (uint32_t k = 0; k < g.mi_InsertCount; ++k) {
      if (!g.inserts[k]) continue;
      g.inserts[k]->m_Weight = 1.0f;
      // Priorities are filed by the insert's slot, not by its place in the list. Starting at the
      // scene mix's priority means that an applied mix must rank strictly higher to replace the
      // insert.
      m_InsertPriority[def->mu_GroupId][g.inserts[k]->GetSlot()] = p;
    }
    for (uint32_t& priority : m_SendPriority[def->mu_GroupId]) priority = p;
  }
  for (uint32_t i = 0; i < m_ExclusiveMixes.GetCount(); ++i) {
    MixDescriptor* mix;
    std::memcpy(&mix, m_ExclusiveMixes.GetAt(i), sizeof(mix));
    mix->ResetWeight();
  }
  m_Dirty = 0;
}

// Opens the frame. ApplyMixGroup and ApplyMixFiles belong between this and EndFrame: anything
// entered earlier is wiped by ResetFrame, and group requests entered later miss the mix pass.
void Mixer::BeginFrame(Engine* engine) {
  // The buses take offers whether or not a scene mix is configured.
  if (engine) engine->ForEachAuxBus([](AuxBus* bus) { bus->BeginFrame(); });
  if (!IsConfigured()) return;
  MicroBeginFrame();
  ResetFrame();
}

void Mixer::EndFrame(Engine* engine) {
  if (IsConfigured()) {
    MicroEndFrame(engine);
    MixPass();
  }
  // The buses update after the mix pass, and also when no mixer is configured.
  if (engine) engine->ForEachAuxBus([engine](AuxBus* bus) { bus->Update(engine); });
}

// One ducking mix holds the place for a frame, first come first served. The same mix asking again
// gets true without its keys being inserted twice; another gets false, and ApplyMixGroup then
// treats it as an ordinary mix.
bool Mixer::RegisterDuckingMix(const MixDescriptor* mix) {
  if (m_pDuckingMix) return m_pDuckingMix == mix;
  m_pDuckingMix = mix;
  m_ExcludedKeys.Clear();
  for (uint32_t i = 0; i < mix->mu_ExcludedFileCount; ++i) m_ExcludedKeys.Insert(mix->m_pExcludedKeys[i], nullptr);
  return true;
}

bool Mixer::IsExcluded(big::Key key) const {
  uint32_t position = 0;
  return m_ExcludedKeys.Search(key, &position);
}

// Enters one mix's settings for one group. Levels go one of four ways, by whether the mix ducks
// and whether the group overrides; inserts and sends then follow their own priority rules. A group
// that the scene mix does not hold is ignored.
void Mixer::ApplyMixGroup(const GroupDef& def, uint32_t priority, float weight, const MixDescriptor* mix) {
  const uint32_t id = def.mu_GroupId;
  if (id >= kGroupCount || m_Groups[id].mu_Flags == GroupDef::kNotInUse) return;
  GroupDef& g = m_Groups[id];
  // The additive share: a level of -600 at weight 0.5 adds -300.
  const int32_t scaled = ClampLevel(RoundLevel(static_cast<float>(def.mi_GroupLevel) * weight));
  const bool overriding = (def.mu_Flags & GroupDef::kOverride) != 0;
  if (mix && mix->mu_ExcludedFileCount && RegisterDuckingMix(mix)) {
    if (!overriding) {
      m_DuckingLevels[id] = scaled;
      m_Dirty |= kDirtyLevels;
    } else {
      // The unscaled level is entered because Resolve applies the weight when it blends; passing
      // the scaled one would apply it twice.
      m_DuckingRequests[id].Enter(priority, def.mi_GroupLevel, weight);
      m_Dirty |= kDirtyDucking;
      m_LevelRequests = true;
    }
  } else if (!overriding) {
    g.mi_GroupLevel += scaled;
  } else {
    m_GroupRequests[id].Enter(priority, def.mi_GroupLevel, weight);
    // The ducking table gets the request too, so that an ordinary override also holds for the
    // ducked level.
    m_DuckingRequests[id].Enter(priority, def.mi_GroupLevel, weight);
    m_Dirty |= kDirtyGroups | kDirtyDucking;
    m_LevelRequests = true;
  }
  for (uint32_t i = 0; i < def.mi_InsertCount; ++i) {
    const GroupInsert* insert = def.inserts[i];
    if (!insert) continue;
    m_InsertsApplied = true;
    const uint32_t slot = insert->GetSlot();
    if (GroupInsert* existing = g.FindInsert(slot)) {
      // At equal priority the insert already there stays.
      if (m_InsertPriority[id][slot] < priority) {
        m_InsertPriority[id][slot] = priority;
        existing->CopyFrom(*insert);
      }
    } else if (GroupInsert* clone = insert->Clone()) {
      // The clone belongs to the group once appended; if the group refuses it, it must be deleted
      // here.
      if (g.AppendInsert(clone))
        m_InsertPriority[id][slot] = priority;
      else
        DeleteGroupInsert(clone);
    }
  }
  for (uint32_t s = 0; s < kSendSlots; ++s) {
    const SendRecord* send = def.mapo_GroupAuxSend[s];
    if (!send) continue;
    m_SendsApplied = true;
    SendRecord*& own = g.mapo_GroupAuxSend[s];
    if (!own) {
      own = send->Clone();
      if (own) own->mi_Level = RoundLevel(static_cast<float>(send->mi_Level) * weight);
      m_SendPriority[id][s] = priority;
      continue;
    }
    // The level is worked out on a local copy so that the mix's definition stays as it is. Its
    // curve is released at the end of the loop body, whichever case was taken.
    SendRecord r;
    r.CopyFrom(*send);
    // A send that is not absolute rides on the group's level: send -300 with group -600 makes
    // -900, and weight 0.5 leaves -450. An absolute one would give -150.
    if (!(r.mu_Flags & SendRecord::kAbsolute)) r.mi_Level += def.mi_GroupLevel;
    r.mi_Level = RoundLevel(static_cast<float>(r.mi_Level) * weight);
    const bool requestOverrides = (r.mu_Flags & SendRecord::kOverride) != 0;
    // Two plain sends add up. An overriding one replaces a plain one whatever the priorities, and
    // replaces another overriding one only at a strictly higher priority. A plain send meeting an
    // overriding one is dropped.
    if (!(own->mu_Flags & SendRecord::kOverride)) {
      if (!requestOverrides) {
        own->mi_Level += r.mi_Level;
        own->mu_Flags = 0;
      } else {
        m_SendPriority[id][s] = priority;
        own->CopyFrom(r);
      }
    } else if (requestOverrides && m_SendPriority[id][s] < priority) {
      m_SendPriority[id][s] = priority;
      own->CopyFrom(r);
    }
    r.ReleaseCurve();
  }
}

// Probes one slot at a time, wrapping at the end. Keys are never removed singly, so an empty slot
// proves that the key is absent. InvalidKey marks empty slots and so cannot be looked up.
FileLevelEntry* Mixer::FindFile(big::Key key) const {
  if (!m_pFileSlots || key == big::InvalidKey) return nullptr;
  const uint32_t mask = m_FileSlotCount - 1;
  for (uint32_t n = 0, slot = HashKey(key) & mask; n < m_FileSlotCount; ++n, slot = (slot + 1) & mask) {
    if (m_pFileSlots[slot].key == big::InvalidKey) return nullptr;
    if (m_pFileSlots[slot].key == key) return const_cast<FileLevelEntry*>(&m_FilePool[m_pFileSlots[slot].entry]);
  }
  return nullptr;
}

// Does not look for duplicates, so callers try FindFile first. Returns null when there is no
// table, the pool is full or the larger table cannot be allocated; in the last case the old table
// stays in use.
FileLevelEntry* Mixer::AddFile(big::Key key) {
  if (!m_pFileSlots || key == big::InvalidKey || m_FileCount >= kFilePoolSize) return nullptr;
  // Grow at three quarters, re-inserting what is held.
  if (4 * (m_FileCount + 1) >= 3 * m_FileSlotCount) {
    const uint32_t count = m_FileSlotCount * 2;
    auto* slots = static_cast<FileSlot*>(mem::GetAllocator()->Alloc(sizeof(FileSlot) * count));
    if (!slots) return nullptr;
    for (uint32_t i = 0; i < count; ++i) slots[i] = {big::InvalidKey, 0};
    for (uint32_t i = 0; i < m_FileSlotCount; ++i) {
      if (m_pFileSlots[i].key == big::InvalidKey) continue;
      uint32_t slot = HashKey(m_pFileSlots[i].key) & (count - 1);
      while (slots[slot].key != big::InvalidKey) slot = (slot + 1) & (count - 1);
      // Only the slot moves; it carries an index into the pool, so pointers to entries survive the
      // growth.
      slots[slot] = m_pFileSlots[i];
    }
    mem::GetAllocator()->Free(m_pFileSlots);
    m_pFileSlots = slots;
    m_FileSlotCount = count;
  }
  const uint32_t mask = m_FileSlotCount - 1;
  uint32_t slot = HashKey(key) & mask;
  while (m_pFileSlots[slot].key != big::InvalidKey) slot = (slot + 1) & mask;
  const uint32_t entry = m_FileCursor;
  // The wrap cannot land on an entry in use: a full pool is refused above, and cursor and count
  // are reset together before the table is used again.
  m_FileCursor = static_cast<uint8_t>((m_FileCursor + 1) % kFilePoolSize);
  m_FilePool[entry] = FileLevelEntry();
  m_pFileSlots[slot] = {key, entry};
  ++m_FileCount;
  return &m_FilePool[entry];
}

void Mixer::ApplyMixFiles(const MixDescriptor* mix, float weight) {
  if (!mix) return;
  for (uint32_t i = 0; i < mix->mu_MixFileCount; ++i) {
    if (m_FileCount >= kFilePoolSize) return;
    const big::Key key = mix->m_pMixFileKeys[i];
    FileLevelEntry* entry = FindFile(key);
    if (!entry) entry = AddFile(key);
    if (!entry) continue;
    const int32_t level = mix->m_pMixFileLevels[i];
    // Overriding levels compete by priority in the pair while the others add up in sum.
    // GetFileLevel uses the pair as soon as it holds one request and then ignores the sum.
    if (mix->mb_MixIsOverriding)
      entry->pair.Enter(mix->mu_Priority, level, weight);
    else
      entry->sum += RoundLevel(static_cast<float>(level) * weight);
  }
}

// Meant for after MixPass, when the group level is the ducked one and m_DuckingLevels holds the
// level without ducking, which is what an excluded key gets. A group at -500 with a file sum of
// -300 gives -800; an overriding file level blends from the -500 instead.
int32_t Mixer::GetFileLevel(uint32_t group, big::Key key) const {
  if (group >= kGroupCount) return 0;
  int32_t r = m_Groups[group].mi_GroupLevel;
  if (m_pDuckingMix && IsExcluded(key)) r = m_DuckingLevels[group];
  if (const FileLevelEntry* entry = FindFile(key)) return entry->pair.prio1 == 0 ? r + entry->sum : entry->pair.Resolve(r);
  return r;
}

const GroupDef* Mixer::GetGroup(uint32_t index) const {
  return index < kGroupCount && m_Groups[index].mu_Flags != GroupDef::kNotInUse ? &m_Groups[index] : nullptr;
}

// The offset outlasts the frame, as ResetFrame and Rebuild leave it alone. MixPass adds it for the
// group and for all that feed into it.
void Mixer::SetGroupOffset(uint32_t index, int32_t level) {
  if (index < kGroupCount) m_Offsets[index] = ClampLevel(level);
}

// Gives the next group up the chain, or -1 at its end. The range test must come before the output
// is used as an index.
int32_t Mixer::Parent(uint32_t group) const {
  if (group >= kGroupCount) return -1;
  const int32_t output = m_Groups[group].mu_OutputId;
  // A parent the scene mix does not hold ends the chain.
  if (output < 0 || output >= static_cast<int32_t>(kGroupCount)) return -1;
  return m_Groups[output].mu_Flags == GroupDef::kNotInUse ? -1 : output;
}

// The insert belongs to one of the groups, which ResetFrame rewrites, so callers should ask again
// each frame and not keep the pointer.
const GroupInsert* Mixer::GetResolvedInsert(uint32_t group, uint32_t slot) const {
  return group < kGroupCount && slot < kInsertSlots ? m_ResolvedInserts[group][slot] : nullptr;
}

uint32_t Mixer::GetSendPriority(uint32_t group, uint32_t slot) const {
  return group < kGroupCount && slot < kSendSlots ? m_SendPriority[group][slot] : 0;
}

// Keeps climbing after a hit so that a higher holder replaces a lower one: with 7 under 3 under 1,
// and inserts in 7 and 1, the one in 1 is returned.
const GroupInsert* Mixer::FindInsertUp(uint32_t group, uint32_t slot) const {
  // The topmost holder of the slot wins; a cycle finds none.
  const GroupInsert* found = nullptr;
  int32_t a = static_cast<int32_t>(group);
  for (uint32_t n = 0; a >= 0; ++n) {
    if (n >= kMaxChain) return nullptr;
    if (const GroupInsert* own = m_Groups[a].FindInsert(slot)) found = own;
    a = Parent(static_cast<uint32_t>(a));
  }
  return found;
}

// Turns the frame's requests into final values. The order matters: overrides settle each group's
// own level, then levels are summed up the chains, and only then are they written back.
void Mixer::MixPass() {
  if (m_LevelRequests) {
    for (uint32_t i = 0; i < m_GroupCount; ++i) {
      const uint32_t g = m_GroupOrder[i];
      if (m_GroupRequests[g].prio1) m_Groups[g].mi_GroupLevel = m_GroupRequests[g].Resolve(m_Groups[g].mi_GroupLevel);
    }
    if (m_pDuckingMix)
      for (uint32_t i = 0; i < m_GroupCount; ++i) {
        const uint32_t g = m_GroupOrder[i];
        if (!m_DuckingRequests[g].prio1) continue;
        // Runs after the group requests because its base is the settled group level plus the
        // ducking share. The result is a whole level, no longer a share to add, and the sum below
        // tells the two apart by prio1.
        m_DuckingLevels[g] = m_DuckingRequests[g].Resolve(m_Groups[g].mi_GroupLevel + m_DuckingLevels[g]);
        m_Dirty |= kDirtyLevels;
      }
  }
  // Levels summed up the chain, the root's micro level at its top; a
  // chain that loops adds nothing past its bound.
  int32_t sums[kGroupCount] = {};
  // Results are gathered apart and written back later. Writing them into m_Groups at once would
  // make a child add a parent's level that already holds its own ancestors.
  int32_t ducked[kGroupCount] = {};
  for (uint32_t i = 0; i < m_GroupCount; ++i) {
    const uint32_t g = m_GroupOrder[i];
    // 64 bits wide, so that a long chain cannot overflow before the clamp.
    int64_t sum = 0, duck = 0;
    int32_t a = static_cast<int32_t>(g);
    for (uint32_t n = 0; a >= 0 && n < kMaxChain; ++n) {
      const int32_t own = m_Groups[a].mi_GroupLevel + m_Offsets[a];
      sum += own;
      duck += (m_DuckingRequests[a].prio1 ? m_DuckingLevels[a] : m_Groups[a].mi_GroupLevel + m_DuckingLevels[a]) +
              m_Offsets[a];
      // Only a true root adds its micro level; a chain cut short by a missing parent adds none. A
      // group at -300 under a root at -200 with offset -100 and micro level -50 ends at -650.
      if (m_Groups[a].mu_OutputId < 0) {
        sum += m_RootMicroLevels[a];
        duck += m_RootMicroLevels[a];
      }
      a = Parent(static_cast<uint32_t>(a));
    }
    sums[g] = ClampLevel(sum);
    ducked[g] = ClampLevel(duck);
  }
  uint16_t own[kGroupCount];
  // Counts are passed up from this snapshot. For 7 under 3 under 1 with own counts 2, 1 and 0,
  // group 3 ends at 3 and group 1 at 3. Reading m_Playing while it grows could pass the 2 up
  // twice.
  std::memcpy(own, m_Playing, sizeof(own));
  for (uint32_t i = 0; i < m_GroupCount; ++i) {
    const uint32_t g = m_GroupOrder[i];
    // With a ducking mix the final level is the ducked one and the ducking
    // table keeps the level without it.
    m_Groups[g].mi_GroupLevel = m_pDuckingMix ? ducked[g] : sums[g];
    m_DuckingLevels[g] = m_pDuckingMix ? sums[g] : 0;
    m_Dirty |= kDirtyLevels;
    if (!own[g]) continue;
    int32_t a = Parent(g);
    for (uint32_t n = 0; a >= 0 && n < kMaxChain; ++n, a = Parent(static_cast<uint32_t>(a)))
      m_Playing[a] = static_cast<uint16_t>(m_Playing[a] + own[g]);
  }
  // The finished totals are kept for readers, and the live counters start from zero again.
  std::memcpy(m_PreviousPlaying, m_Playing, sizeof(m_Playing));
  std::memset(m_Playing, 0, sizeof(m_Playing));
  if (m_SendsApplied) ResolveSends();
  // Called even when no insert was applied, because it also clears last frame's pointers.
  ResolveInserts();
}

// Works in two passes: the first reads the ancestors' records, so none may be overwritten until
// every group is resolved.
void Mixer::ResolveSends() {
  SendRecord resolved[kGroupCount][kSendSlots];
  for (uint32_t i = 0; i < m_GroupCount; ++i) {
    const uint32_t g = m_GroupOrder[i];
    for (uint32_t s = 0; s < kSendSlots; ++s) {
      SendRecord& r = resolved[g][s];
      r.mu_Flags = SendRecord::kNotFound;
      uint32_t best = 0;
      int32_t a = static_cast<int32_t>(g);
      for (uint32_t n = 0; a >= 0 && n < kMaxChain; ++n, a = Parent(static_cast<uint32_t>(a))) {
        const SendRecord* send = m_Groups[a].mapo_GroupAuxSend[s];
        if (!send) continue;
        if (send->mu_Flags & SendRecord::kOverride) {
          // The comparison is strict, so at equal priority the group nearest the start of the
          // chain wins.
          if (best < m_SendPriority[a][s]) {
            best = m_SendPriority[a][s];
            r.CopyFrom(*send);
          }
        } else if (!(r.mu_Flags & SendRecord::kOverride)) {
          // Plain sends add up until an override is taken, which replaces the sum and shuts out
          // later plain ones. With -100 here and -200 in the parent the result is -300; an
          // override of -500 further up makes it -500.
          r.mi_Level += send->mi_Level;
          r.mu_Flags = 0;
        }
      }
      r.mi_Level = ClampLevel(r.mi_Level);
    }
  }
  for (uint32_t i = 0; i < m_GroupCount; ++i) {
    const uint32_t g = m_GroupOrder[i];
    for (uint32_t s = 0; s < kSendSlots; ++s) {
      SendRecord& r = resolved[g][s];
      SendRecord*& own = m_Groups[g].mapo_GroupAuxSend[s];
      // No send was found anywhere up the chain, so the group's slot is emptied.
      if (r.mu_Flags & SendRecord::kNotFound) {
        DeleteSendRecord(own);
        own = nullptr;
      } else if (own) {
        own->CopyFrom(r);
      } else {
        own = r.Clone();
      }
      r.ReleaseCurve();
    }
  }
}

void Mixer::ResolveInserts() {
  std::memset(m_ResolvedInserts, 0, sizeof(m_ResolvedInserts));
  if (!m_InsertsApplied) return;
  for (uint32_t i = 0; i < m_GroupCount; ++i) {
    const uint32_t g = m_GroupOrder[i];
    const int32_t parent = Parent(g);
    for (uint32_t s = 0; s < kInsertSlots; ++s) {
      // The search starts at the parent, so an ancestor's insert beats the group's own. The
      // group's own is used when none is found above it or the chain loops.
      const GroupInsert* found = parent >= 0 ? FindInsertUp(static_cast<uint32_t>(parent), s) : nullptr;
      m_ResolvedInserts[g][s] = found ? found : m_Groups[g].FindInsert(s);
    }
  }
}

// Keeps only the address, which ResetFrame follows every frame, so a mix must be unregistered
// before it is destroyed. Adding does not check for duplicates.
void Mixer::RegisterExclusiveMix(MixDescriptor* mix) {
  if (mix) m_ExclusiveMixes.Add(&mix);
}

void Mixer::UnregisterExclusiveMix(MixDescriptor* mix) {
  for (uint32_t i = 0; i < m_ExclusiveMixes.GetCount(); ++i) {
    MixDescriptor* held;
    std::memcpy(&held, m_ExclusiveMixes.GetAt(i), sizeof(held));
    if (held != mix) continue;
    // Removes the first match only and returns at once, so a mix registered twice needs two calls.
    m_ExclusiveMixes.RemoveAt(i);
    return;
  }
}

}  // namespace slib
