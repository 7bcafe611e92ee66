/*
 * Reads a list of lightmap entries, each naming an object and up to three textures, and holds
 * loader references on those textures. m_Entries holds the data, while m_Pending and m_Applied
 * hold indexes into it, so reordering m_Entries would break both. ResolveReferences sorts the
 * entries by whether their object is loaded. PrepareFrame then moves pending entries to applied as
 * objects appear, and stops watching an applied entry once its textures are all in or its object
 * has gone.
 */
#include <new>

#include "kernel/app/log.h"
#include "kernel/time/timer.h"
#include "world/kindload.h"
#include "world/modifierkinds.h"

namespace {

// Smallest stored entry: key, texture count and two values.
constexpr uint64_t kLmlMinEntryBytes = 4 + 2 + 2 + 2;

bool LmlReadFields(Modifier_LML& instance, StreamReader& reader) { return instance.ReadFields(reader); }
void* LmlReadFile(const big::Key* key) { return kindload::Read<Modifier_LML>(key, &LmlReadFields); }

double LmlEngineClock() { return TIM_GetTimeDouble(); }

bool LmlRead32(StreamReader& reader, uint32_t* out, const char* field) { return reader.Read32(out, field) == 4; }
bool LmlRead16(StreamReader& reader, uint16_t* out, const char* field) { return reader.ReadU16(out, field) == 2; }

}  // namespace

Modifier_LML::Modifier_LML() { mu32_Kind = kKind; }

// Goes through all the slots, not just the first mu16_TextureCount, and nulls each one, so a
// second call releases nothing twice. Without a loader the pointers are merely dropped.
void Modifier_LML::ReleaseTextures(LightmapLayerEntry& entry) {
  for (void*& texture : entry.map_Textures) {
    if (texture != nullptr && loa::g_pInterface != nullptr) loa::g_pInterface->Release(texture);
    texture = nullptr;
  }
}

void Modifier_LML::Unregister(bool destroy) {
  if (!kindload::ReleaseLast(this)) return;
  for (LightmapLayerEntry& entry : m_Entries) ReleaseTextures(entry);
  m_Applied.clear();
  m_Pending.clear();
  m_Entries.clear();
  Modifier::Unregister(destroy);
}

// An entry with no textures counts as loaded, even without a loader, because the loop body does
// not run.
bool Modifier_LML::TexturesLoaded(const LightmapLayerEntry& entry) const {
  loa::Interface* loader = loa::g_pInterface;
  for (uint32_t i = 0; i < entry.mu16_TextureCount; ++i)
    if (loader == nullptr || loader->GetObject(entry.mau32_TextureKeys[i]) == nullptr) return false;
  return true;
}

// Takes a reference on every texture of the entry that is loaded now. The
// layer slots of the object's visual are the materials library's: until it
// takes this kind over, the entry is only marked applied.
void Modifier_LML::ApplyEntry(uint32_t index) {
  TakeTextures(m_Entries[index]);
  m_Applied.push_back(index);
}

void Modifier_LML::TakeTextures(LightmapLayerEntry& entry) {
  loa::Interface* loader = loa::g_pInterface;
  for (uint32_t i = 0; loader != nullptr && i < entry.mu16_TextureCount; ++i) {
    void* texture = loader->GetObject(entry.mau32_TextureKeys[i]);
    // A texture already held is skipped, so repeated calls do not pile up references; one not
    // loaded yet leaves its slot as it was.
    if (texture == nullptr || texture == entry.map_Textures[i]) continue;
    loader->AddRef(texture);
    if (entry.map_Textures[i] != nullptr) loader->Release(entry.map_Textures[i]);
    entry.map_Textures[i] = texture;
  }
}

void Modifier_LML::ResolveReferences() {
  for (LightmapLayerEntry& entry : m_Entries) ReleaseTextures(entry);
  m_Applied.clear();
  m_Pending.clear();
  loa::Interface* loader = loa::g_pInterface;
  for (uint32_t i = 0; i < m_Entries.size(); ++i) {
    if (loader != nullptr && loader->GetObject(m_Entries[i].mu32_Key) != nullptr)
      ApplyEntry(i);
    else
      m_Pending.push_back(i);
  }
}

void Modifier_LML::PrepareFrame(float /*step*/) { PrepareFrameAt(&LmlEngineClock); }

void Modifier_LML::PrepareFrameAt(double (*clock)()) {
  md_StartTime = clock();
  loa::Interface* loader = loa::g_pInterface;
  if (loader == nullptr) return;
  for (size_t i = 0; i < m_Pending.size();) {
    // Both loops share one budget counted from md_StartTime. Running out here skips the applied
    // loop for this frame, and the entries not reached stay listed for the next call.
    if (clock() - md_StartTime > kTimeBudget) return;
    const uint32_t index = m_Pending[i];
    if (loader->GetObject(m_Entries[index].mu32_Key) != nullptr) {
      ApplyEntry(index);
      // The erase moves later items down, so i must stay: with {4, 7, 9} and i = 1, removing 7
      // leaves 9 at position 1.
      m_Pending.erase(m_Pending.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  // Applied entries are watched until their object goes or every texture
  // has arrived.
  for (size_t i = 0; i < m_Applied.size();) {
    if (clock() - md_StartTime > kTimeBudget) return;
    LightmapLayerEntry& entry = m_Entries[m_Applied[i]];
    const bool gone = loader->GetObject(entry.mu32_Key) == nullptr;
    if (!gone && !TexturesLoaded(entry)) {
      ++i;
      continue;
    }
    // A gone entry ends up on neither list, so it stays idle until ResolveReferences sorts it
    // again. A complete one also leaves m_Applied but keeps its references.
    if (gone)
      ReleaseTextures(entry);
    else
      TakeTextures(entry);
    m_Applied.erase(m_Applied.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

Modifier* Modifier_LML::Create(void* owner, Modifier* existing) {
  Modifier* instance = existing != nullptr ? existing : new (std::nothrow) Modifier_LML;
  if (instance != nullptr) instance->mp_Owner = owner;
  return instance;
}

Modifier* Modifier_LML::Duplicate(void* newOwner, uint32_t, Modifier* existing) {
  Modifier* made = Create(newOwner, existing);
  // An existing modifier of another kind gets only the new owner, as the cast below needs a
  // Modifier_LML.
  if (made == nullptr || made->mu32_Kind != kKind) return made;
  auto* copy = static_cast<Modifier_LML*>(made);
  copy->m_Entries = m_Entries;
  // The vector copy duplicated raw texture pointers. Each needs its own reference because the copy
  // will release it separately.
  for (LightmapLayerEntry& entry : copy->m_Entries)
    for (void* texture : entry.map_Textures)
      if (texture != nullptr && loa::g_pInterface != nullptr) loa::g_pInterface->AddRef(texture);
  copy->m_Applied = m_Applied;
  copy->m_Pending = m_Pending;
  copy->mu32_Capabilities = mu32_Capabilities;
  CopyBaseTo(newOwner, copy);
  return copy;
}

bool Modifier_LML::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &LmlReadFile, owner, ownerKey);
}

bool Modifier_LML::ReadFields(StreamReader& reader) {
  uint32_t count = 0;
  if (!LmlRead32(reader, &count, "entry count")) return false;
  // The product is taken in 64 bits so that a huge count cannot wrap past the test. At 10 bytes
  // per entry, a count of 5 needs at least 50 remaining bytes. Testing before the vector is sized
  // keeps a damaged count from causing a huge allocation.
  if (uint64_t{count} * kLmlMinEntryBytes > kindload::Remaining(reader)) {
    APP_Log("Lightmap layer: %u entries do not fit the resource", count);
    return false;
  }
  // Filled apart from m_Entries, which a failed read therefore leaves unchanged.
  std::vector<LightmapLayerEntry> entries(count);
  for (LightmapLayerEntry& entry : entries) {
    if (!LmlRead32(reader, &entry.mu32_Key, "key") || !LmlRead16(reader, &entry.mu16_TextureCount, "texture count"))
      return false;
    // An entry has three texture slots: a larger count is damaged data.
    if (entry.mu16_TextureCount > LightmapLayerEntry::kMaxTextures) {
      APP_Log("Lightmap layer: %u textures in one entry (at most 3)", entry.mu16_TextureCount);
      return false;
    }
    if (!LmlRead16(reader, &entry.mau16_Words[0], "value") || !LmlRead16(reader, &entry.mau16_Words[1], "value"))
      return false;
    for (uint32_t i = 0; i < entry.mu16_TextureCount; ++i)
      if (!LmlRead16(reader, &entry.mau16_Values[i], "layer") ||
          !LmlRead32(reader, &entry.mau32_TextureKeys[i], "texture"))
        return false;
  }
  m_Entries = std::move(entries);
  return true;
}
