// Object filters and the world ray cast.
#include <algorithm>
#include <cstring>

#include "win32/memory.h"
#include "world/gao.h"
#include "world/modifier.h"
#include "world/objectfilter.h"
#include "world/worldmanager.h"

namespace {

// The low half of a condition type is the section, the high half the test: 0x10002 is test 1 in
// section 2.
constexpr uint32_t kConditionSectionMask = 0xFFFF;

bool HasKind(Gao* o, uint32_t kind) { return o->FindModifierIndex(kind, -1) >= 0; }

bool TestObjectCondition(Gao* o, const FilterCondition& c) {
  const uint32_t* w = c.mau32_Words;
  const uint32_t type = c.mu32_Type >> 16;
  auto bits = [&](uint32_t value) {
    // Exclusion is checked first and wins. With w[0] = 6 and w[1] = 8, value 2 passes, 0xA is
    // excluded and 0x10 matches nothing. All ones in w[0] also accepts the value 0.
    if (value & w[1]) return false;
    if (value & w[0]) return true;
    return w[0] == 0xFFFFFFFF;
  };
  switch (type) {
    case 0x1: case 0x2: case 0x3: case 0x4:
      // The test number doubles as the word count: type 3 passes an object that has at least one
      // of the first three kinds.
      for (uint32_t i = 0; i < type; ++i)
        if (HasKind(o, w[i])) return true;
      return false;
    case 0x5: return bits(o->mu32_TypeMask);
    case 0x6: return o->mu32_TypeMask == w[0];
    case 0x7: return bits(o->mu32_StateFlags);
    case 0x8: return bits(o->mu32_ControlFlags);
    case 0x9: case 0xA: case 0xB: case 0xC: {
      // Object identity is given as the object's address in the engine's
      // 32-bit window: compared through the same word form.
      uint32_t word = 0;
      if (!WorldManager::FilterWordOf(o, &word)) return true;
      // An exclusion list of type - 8 words, so 0xB reads three. An object that has no 32-bit word
      // cannot be listed and was accepted above.
      for (uint32_t i = 0; i < type - 0x8; ++i)
        if (word == w[i]) return false;
      return true;
    }
    case 0xD: return !HasKind(o, w[0]);
    case 0xE: case 0xF: case 0x10: {
      // Refuses only an object that has all the listed kinds; one missing kind is enough to pass.
      // 0xE reads two words, 0x10 four.
      for (uint32_t i = 0; i < type - 0xC; ++i)
        if (!HasKind(o, w[i])) return true;
      return false;
    }
    default: return true;
  }
}

bool TestModifierCondition(Modifier* m, const FilterCondition& c) {
  const uint32_t* w = c.mau32_Words;
  const uint32_t type = c.mu32_Type >> 16;
  const uint32_t kind = m->GetKindWord();
  auto kindIs = [kind](uint32_t k) { return kind == (k & 0xFFFF); };
  switch (type) {
    case 0x1: case 0x2: case 0x3: case 0x4:
      for (uint32_t i = 0; i < type; ++i)
        if (kindIs(w[i])) return true;
      return false;
    case 0x5: return kindIs(w[0]) && m->MatchesFilter(w[1], w[2], w[3]);
    // The id is compared with the whole 32-bit word, so a word above 0xFFFF matches no modifier.
    case 0x9: return m->mu16_Id == w[0];
    default: return true;
  }
}

const ObjectFilter& Section(const ObjectFilter* f, const ObjectFilter& fallback) { return f ? *f : fallback; }

// The test loops take their limit from this cap, so a count larger than the array cannot lead them
// past maa_Conditions.
uint32_t CountOf(const ObjectFilter& f, uint32_t section) {
  const uint32_t n = f.mau32_Counts[section];
  return n < ObjectFilter::kMaxConditions ? n : ObjectFilter::kMaxConditions;
}

}  // namespace

WorldFilters* WorldFilters::Get() { return WorldManager::Get(); }

bool WorldFilters::FilterWordOf(const void* object, uint32_t* word) {
  if (!object || !win32::InAddressWindow(object)) return false;
  *word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object) - win32::AddressWindowBase());
  return true;
}

// A null filter means the world's default filter. The section and the free room are checked before
// the count rises, so a refused entry changes nothing. Without words, zeros are stored.
bool WorldFilters::AddFilterEntry(uint32_t type, const uint32_t words[4], ObjectFilter* filter) {
  ObjectFilter& f = filter ? *filter : m_DefaultFilter;
  const uint32_t kind = type & kConditionSectionMask;
  if (kind >= ObjectFilter::kSectionCount) return false;
  // Scripts fill these lists: a full list refuses further entries.
  uint32_t& count = f.mau32_Counts[kind];
  if (count >= ObjectFilter::kMaxConditions) return false;
  FilterCondition& c = f.maa_Conditions[kind][count++];
  c.mu32_Type = type;
  for (uint32_t i = 0; i < 4; ++i) c.mau32_Words[i] = words ? words[i] : 0;
  return true;
}

uint32_t WorldFilters::ClearRayFilter(ObjectFilter* filter) {
  ObjectFilter& f = filter ? *filter : m_DefaultFilter;
  // Only the counts are zeroed; old conditions stay in memory, but the test loops stop at the
  // count. An emptied section then accepts any non-null object or modifier.
  std::memset(f.mau32_Counts, 0, sizeof(f.mau32_Counts));
  mu16_FilterStamp = 0;
  return 0;
}

void WorldFilters::CopyRayFilter(ObjectFilter* destination, const ObjectFilter* source) {
  ObjectFilter& d = destination ? *destination : m_DefaultFilter;
  const ObjectFilter& s = source ? *source : m_DefaultFilter;
  if (&d == &s) return;
  d = s;
}

// Every condition of the section must hold, and an empty section accepts. A null object is refused
// even then, which is how LinkAccepted turns away a link to a null target when a world exists.
bool WorldFilters::FilterAcceptsObject(Gao* object, const ObjectFilter* filter) const {
  if (!object) return false;
  const ObjectFilter& f = Section(filter, m_DefaultFilter);
  for (uint32_t i = 0; i < CountOf(f, ObjectFilter::kSectionObject); ++i) {
    const FilterCondition& c = f.maa_Conditions[ObjectFilter::kSectionObject][i];
    if ((c.mu32_Type & kConditionSectionMask) != 0) continue;
    if (!TestObjectCondition(object, c)) return false;
  }
  return true;
}

bool WorldFilters::FilterAcceptsModifier(Modifier* modifier, const ObjectFilter* filter) const {
  if (!modifier) return false;
  const ObjectFilter& f = Section(filter, m_DefaultFilter);
  for (uint32_t i = 0; i < CountOf(f, ObjectFilter::kSectionModifier); ++i) {
    const FilterCondition& c = f.maa_Conditions[ObjectFilter::kSectionModifier][i];
    if ((c.mu32_Type & kConditionSectionMask) != 1) continue;
    if (!TestModifierCondition(modifier, c)) return false;
  }
  return true;
}

bool WorldFilters::FilterAcceptsMask16(const uint16_t* mask, const ObjectFilter* filter) const {
  const ObjectFilter& f = Section(filter, m_DefaultFilter);
  const uint32_t value = mask ? *mask : 0;
  for (uint32_t i = 0; i < CountOf(f, ObjectFilter::kSectionMask16); ++i) {
    const FilterCondition& c = f.maa_Conditions[ObjectFilter::kSectionMask16][i];
    if (c.mu32_Type != 0x10002) continue;
    // All ones in the first word is no wildcard here: the value 0, also used for a null mask,
    // shares no bit with it and is refused.
    if (!(value & c.mau32_Words[0]) || (value & c.mau32_Words[1])) return false;
  }
  return true;
}

bool WorldFilters::FilterAcceptsPhysicsMask(uint32_t mask) const {
  const ObjectFilter& f = m_PhysicsFilter;
  for (uint32_t i = 0; i < CountOf(f, ObjectFilter::kSectionMask32); ++i) {
    const FilterCondition& c = f.maa_Conditions[ObjectFilter::kSectionMask32][i];
    if (c.mu32_Type != 0x10003) continue;
    // All ones waives the required test, so a mask of 0 can pass here, unlike in
    // FilterAcceptsMask16. The conditions come from m_PhysicsFilter, so changes to the default
    // filter have no effect.
    if (c.mau32_Words[0] != 0xFFFFFFFF && !(mask & c.mau32_Words[0])) return false;
    if (mask & c.mau32_Words[1]) return false;
  }
  return true;
}

// Compacts in place without keeping the order: A, X, B, C with X refused becomes A, C, B and
// returns 3. Entries past the returned count are leftovers and must not be used.
uint32_t WorldFilters::FilterObjectArray(Gao** objects, uint32_t count) const {
  uint32_t i = 0;
  while (i < count) {
    if (objects[i] && FilterAcceptsObject(objects[i], nullptr)) {
      ++i;
      continue;
    }
    // The last entry takes the place and is tested next.
    objects[i] = objects[--count];
  }
  return count;
}

void WorldManager::InitRayCastResult(RayCastResult* result, uint32_t flags, const mth::Vector3* direction,
                                     bool withCache) {
  if (!result) return;
  // Saved before the memset wipes the record. Passing true for withCache empties the cache, while
  // false carries it over; in that case the record must already hold a null or live cached pointer
  // on entry.
  Modifier* cached = result->mp_CachedModifier;
  int32_t cachedIndex[2] = {result->mai32_CachedIndex[0], result->mai32_CachedIndex[1]};
  // The material id of the last hit stays until a world cast searches.
  const int32_t materialId = result->mi32_ElementTag;
  std::memset(static_cast<void*>(result), 0, sizeof(*result));
  result->mu32_Flags = flags;
  result->mai32_HitIndex[0] = result->mai32_HitIndex[1] = -1;
  result->mi32_PartIndex = -1;
  result->mi32_ElementTag = materialId;
  if (direction) result->mf_Length = direction->Length();
  if (withCache) {
    result->mp_CachedModifier = nullptr;
    result->mai32_CachedIndex[0] = result->mai32_CachedIndex[1] = -1;
  } else {
    result->mp_CachedModifier = cached;
    result->mai32_CachedIndex[0] = cachedIndex[0];
    result->mai32_CachedIndex[1] = cachedIndex[1];
  }
}

void WorldManager::InitReaperCastParams(ReaperCastParams* params) {
  if (!params) return;
  std::memset(params->mau32_Cleared, 0, sizeof(params->mau32_Cleared));
  params->mf_Scale = 0.5f;
  for (auto& pair : params->maf_Pairs) {
    pair[0] = 0.0f;
    pair[1] = -1.0f;
  }
  params->mi32_Index = -1;
  params->mu32_Limit = 100;
}

bool WorldManager::GetAsyncRayCast(uint32_t handle, AsyncRayCast** out) const {
  if (!out) return false;
  // The low 12 bits of a handle are the slot, the rest its generation: 0x5003 is slot 3,
  // generation 5.
  const uint32_t slot = handle & 0xFFF;
  if (slot >= mu32_RayCastCount || !mp_RayCasts) return false;
  *out = &mp_RayCasts[slot];
  // A stale handle returns false although *out already points at the slot, so callers must go by
  // the return value.
  return mp_RayCasts[slot].mu32_Generation == (handle >> 12);
}

bool WorldManager::CastRayWorld(const mth::Vector3& from, const mth::Vector3& to, RayCastResult* result,
                                const ObjectFilter* filter) {
  if (!result) return false;
  if (!filter) filter = &m_DefaultFilter;
  const bool firstOnly = (result->mu32_Flags & RayCastResult::kStopAtFirstHit) != 0;
  bool hit = false;
  bool walk = true;
  // The last hit is tried first and its pointer used at once, so that modifier must still exist. A
  // stop-at-first-hit cast that hits here skips the list; other casts go on to walk it.
  if (Modifier* cached = result->mp_CachedModifier) {
    if (cached->RayCast(from, to, result, const_cast<ObjectFilter*>(filter))) {
      result->mp_HitModifier = cached;
      hit = true;
      walk = !firstOnly;
    }
  }
  if (walk) {
    // Gao::CastRay reads and writes these same cache fields, so they are emptied before the first
    // object is asked.
    result->mp_CachedModifier = nullptr;
    result->mai32_CachedIndex[0] = result->mai32_CachedIndex[1] = -1;
    result->mp_HitPart = nullptr;
    result->mai32_HitIndex[0] = -1;
    result->mi32_ElementTag = -1;
    result->mp_GameMaterial = result->mp_SoundMaterial = nullptr;
    // In list order, as the first hit of a stop-at-first-hit cast is the
    // first object's; the broadphase only leaves out objects whose box the
    // segment misses.
    const bool broad = RefreshRayBroadphase();
    const RaySegment segment(from, to - from);
    // The tree's candidates go into a list kept by the world; a cast
    // started from inside a modifier's test must not overwrite it.
    const bool tree = broad && mu32_RayCastDepth == 0 && CollectRayCandidates(segment, &m_RayCandidates);
    // The count belongs to the chosen source: m_RayCandidates holds indices into m_RayBroadphase,
    // otherwise k indexes the broadphase or the plain object list directly. Count, step and lookup
    // must agree on the source.
    const uint32_t count =
        tree ? m_RayCandidates.GetCount() : (broad ? m_RayBroadphase.GetCount() : m_ObjectList.GetCount());
    // Has to be balanced by the decrement, so leave the loop with break, not return. If the depth
    // stayed above 0, later casts would no longer use the tree.
    ++mu32_RayCastDepth;
    for (uint32_t k = tree || !broad ? 0 : NextRayCandidate(0, segment); k < count;
         k = tree || !broad ? k + 1 : NextRayCandidate(k + 1, segment)) {
      Gao* o = tree ? m_RayBroadphase[m_RayCandidates[k]].mp_Object
                    : (broad ? m_RayBroadphase[k].mp_Object : m_ObjectList[k]);
      if (!o || o->GetModifierCount() == 0 || o->IsAsleep()) continue;
      if (!FilterAcceptsObject(o, filter)) continue;
      if (o->CastRay(from, to, result, filter)) {
        hit = true;
        if (firstOnly) break;
      }
    }
    --mu32_RayCastDepth;
  }
  Modifier* m = hit ? result->mp_HitModifier : nullptr;
  const Gao* owner = m ? m->GetOwnerGao() : nullptr;
  // The cached pointer outlives this cast and the next one uses it unchecked, so modifiers of
  // spawned objects and those merged or created at run time are not kept. A miss empties the cache
  // as well.
  const bool cacheable = m && !(owner && (owner->mu32_StateFlags & Gao::kStateSpawned)) &&
                         !(m->mu32_Flags & (Modifier::kMerged | Modifier::kCreatedAtRunTime));
  if (cacheable) {
    result->mp_CachedModifier = m;
    result->mai32_CachedIndex[0] = result->mai32_HitIndex[0];
    result->mai32_CachedIndex[1] = result->mai32_HitIndex[1];
  } else {
    result->mp_CachedModifier = nullptr;
    result->mai32_CachedIndex[0] = result->mai32_CachedIndex[1] = -1;
  }
  return hit;
}

bool Gao::CastRay(const mth::Vector3& from, const mth::Vector3& to, RayCastResult* result,
                  const ObjectFilter* filter) {
  // Nothing to ask: the record stays as it was.
  if (!result || GetModifierCount() == 0) return false;
  WorldManager* w = WorldManager::Get();
  const bool firstOnly = (result->mu32_Flags & RayCastResult::kStopAtFirstHit) != 0;
  const auto clearCache = [result]() {
    result->mp_CachedModifier = nullptr;
    result->mai32_CachedIndex[0] = result->mai32_CachedIndex[1] = -1;
  };
  // Without this, another object's modifier would be cast and its hit credited to this object. It
  // matters in a world walk, where one object's cast can leave its modifier in the shared record.
  if (Modifier* cached = result->mp_CachedModifier; cached && cached->GetOwnerGao() != this) clearCache();
  bool hit = false;
  bool walk = true;
  if (Modifier* cached = result->mp_CachedModifier) {
    if (cached->RayCast(from, to, result, const_cast<ObjectFilter*>(filter))) {
      result->mp_HitModifier = cached;
      hit = true;
      walk = !firstOnly;
    }
  }
  if (walk) {
    clearCache();
    for (uint32_t i = 0; i < GetModifierCount(); ++i) {
      Modifier* m = GetModifierAt(i);
      if (!m || (w && !w->FilterAcceptsModifier(m, filter))) continue;
      // Set before the cast, so that RayCast runs with this object as the owner; a world modifier
      // keeps the owner it has.
      m->mp_Owner = (m->mu32_Flags & Modifier::kWorldModifier) ? m->mp_Owner : this;
      if (m->RayCast(from, to, result, const_cast<ObjectFilter*>(filter))) {
        hit = true;
        // Without the stop flag, the last modifier to return true is the one recorded. No
        // distances are compared here, so which hit wins rests on when RayCast returns true.
        result->mp_HitModifier = m;
        if (firstOnly) break;
      }
    }
  }
  // Spawned objects and merged or run-time modifiers are not cached.
  Modifier* m = result->mp_HitModifier;
  const Gao* owner = m ? m->GetOwnerGao() : nullptr;
  if (m && ((owner && (owner->mu32_StateFlags & kStateSpawned)) ||
            (m->mu32_Flags & (Modifier::kMerged | Modifier::kCreatedAtRunTime))))
    return hit;
  result->mp_CachedModifier = m;
  result->mai32_CachedIndex[0] = result->mai32_HitIndex[0];
  result->mai32_CachedIndex[1] = result->mai32_HitIndex[1];
  return hit;
}

// Each output may be null and is then skipped. If no modifier gives extents, the result is false
// and the outputs are left untouched.
bool Gao::GetModifierBoxes(mth::Vector3* minA, mth::Vector3* maxA, mth::Vector3* minB, mth::Vector3* maxB) {
  bool any = false;
  for (uint32_t i = 0; i < GetModifierCount(); ++i) {
    Modifier* m = GetModifierAt(i);
    mth::Vector3 box[4];
    if (!m || !m->GetWorldExtents(&box[0], &box[1], &box[2], &box[3])) continue;
    mth::Vector3* out[4] = {minA, maxA, minB, maxB};
    for (int k = 0; k < 4; ++k) {
      if (!out[k]) continue;
      if (!any) {
        *out[k] = box[k];
        continue;
      }
      // Even k are minima and odd k maxima: x ranges 0 to 2 and 1 to 5 merge into 0 to 5. The
      // first box is copied instead, as the caller's vectors need not hold usable values on entry.
      for (int c = 0; c < 3; ++c)
        (*out[k])[c] = (k % 2 == 0) ? std::min((*out[k])[c], box[k][c]) : std::max((*out[k])[c], box[k][c]);
    }
    any = true;
  }
  return any;
}
