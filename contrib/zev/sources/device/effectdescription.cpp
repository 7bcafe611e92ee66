// The effect description: building it from the sources, its file, the merge
// of a fresh scan into the stored description, and name lookups.
#include "device/effectdescription.h"

#include <cstring>

#include "device/cachebuffer.h"
#include "device/effectsources.h"
#include "device/shaderdefines.h"
#include "device/shaderfiles.h"
#include "device/shaderkey.h"
#include "kernel/app/log.h"
#include "kernel/platform/sysfile.h"
#include "tollix/math/hash.h"

namespace zev {

namespace {

// Turns effect sources into a list of effects with their techniques, defines and bool constants,
// and keeps that list stable from run to run so that stored positions stay usable. AddEffect
// expands a source, takes its CRC and either copies an earlier entry or scans the text; ReadImage
// and WriteImage move the same data through a flat byte layout. Merge then folds a fresh scan into
// a stored description, ageing names that have gone. The shared state to watch is mp_Previous:
// during a build it is the description to reuse entries from, but during Merge it is the fresh
// scan. An age of 0 marks an item as current throughout.
constexpr uint8_t kMaxEffectAge = 254;
constexpr uint8_t kMaxDefineAge = 63;
// FindDefine returns a define as one bit of a uint64_t, so only positions 0 to 63 can be
// expressed.
constexpr uint32_t kDefineBitCount = 64;
constexpr uint32_t kWriteRoom = 1u << 20;
// Smallest stored sizes, checked against the bytes left before a count is
// trusted.
constexpr uint32_t kMinEffectBytes = 4 + 4 + 2 + 1 + 4 + 4 + 4;
// Three length prefixes, the value count byte and the age byte: 14 bytes for a technique whose
// texts are empty and which stores no values.
constexpr uint32_t kMinTechniqueBytes = 4 + 4 + 4 + 1 + 1;
constexpr uint32_t kMinDefineBytes = 4 + 1;
constexpr uint32_t kMinBoolBytes = 4 + 1 + 1 + 4;

// A null text compares equal to an empty one, so a name that was never set and a name stored as ""
// count as the same.
bool SameText(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

void ReleaseTechnique(TechniqueEntry& t) {
  FreeText(t.mp_Name);
  FreeText(t.mp_VertexShader);
  FreeText(t.mp_PixelShader);
}

// The plain assignment also copies the three text pointers, so they must all be replaced before
// the result is tested. A failed copy then holds only its own texts or nulls, and the caller can
// release it without freeing those of the source.
bool CopyTechnique(TechniqueEntry* to, const TechniqueEntry& from) {
  *to = from;
  to->mp_Name = DuplicateText(from.mp_Name ? from.mp_Name : "");
  to->mp_VertexShader = DuplicateText(from.mp_VertexShader ? from.mp_VertexShader : "");
  to->mp_PixelShader = DuplicateText(from.mp_PixelShader ? from.mp_PixelShader : "");
  return to->mp_Name && to->mp_VertexShader && to->mp_PixelShader;
}

// Empties the target before reading the source, so the two entries must be different objects. If
// the reservation fails, the list stays empty and the register mask keeps its old value.
bool CopyBoolConstants(EffectEntry* to, const EffectEntry& from) {
  to->m_BoolConstants.Free();
  if (!to->m_BoolConstants.Reserve(from.m_BoolConstants.Count())) return false;
  for (uint32_t i = 0; i < from.m_BoolConstants.Count(); ++i) *to->m_BoolConstants.Append() = from.m_BoolConstants[i];
  to->mu16_UsedBoolRegisters = from.mu16_UsedBoolRegisters;
  return true;
}

// ---- list merge: effects, techniques and defines share the rules and
// differ in their names, ages, values and whether positions may change.

struct EffectList {
  using Item = EffectEntry;
  // Effects may be swapped into the order of the fresh scan, and a full list gives up its oldest
  // entry. TakeValues is empty because Merge carries the CRC, the changed flag and the bool
  // constants over itself once the lists agree.
  static constexpr bool kReorder = true;
  static constexpr bool kEvict = true;
  static const char* Name(const Item& e) { return e.mp_Key; }
  // The age stops at its limit instead of wrapping, since a wrap to 0 would make a long-gone
  // effect look current to Merge.
  static void Age(Item& e) { e.mu8_Age = e.mu8_Age >= kMaxEffectAge ? kMaxEffectAge : e.mu8_Age + 1; }
  static uint8_t GetAge(const Item& e) { return e.mu8_Age; }
  static void SetAge(Item& e, uint8_t age) { e.mu8_Age = age; }
  static void TakeValues(Item&, const Item&) {}
  static bool Copy(Item* to, const Item& from) { return to->CopyFrom(from); }
  static void Release(Item& e) { e.Release(); }
};

struct TechniqueList {
  using Item = TechniqueEntry;
  // Surviving techniques keep their positions whatever order the fresh scan has, so an index from
  // FindTechnique still fits. Only eviction from a full list puts another technique at an existing
  // position.
  static constexpr bool kReorder = false;
  static constexpr bool kEvict = true;
  static const char* Name(const Item& t) { return t.mp_Name; }
  static void Age(Item& t) { t.mu8_Age = t.mu8_Age >= kMaxEffectAge ? kMaxEffectAge : t.mu8_Age + 1; }
  static uint8_t GetAge(const Item& t) { return t.mu8_Age; }
  static void SetAge(Item& t, uint8_t age) { t.mu8_Age = age; }
  // Entry points and values follow the fresh scan; not a list change.
  static void TakeValues(Item& o, const Item& n) {
    if (!SameText(o.mp_VertexShader, n.mp_VertexShader)) {
      FreeText(o.mp_VertexShader);
      o.mp_VertexShader = DuplicateText(n.mp_VertexShader ? n.mp_VertexShader : "");
    }
    if (!SameText(o.mp_PixelShader, n.mp_PixelShader)) {
      FreeText(o.mp_PixelShader);
      o.mp_PixelShader = DuplicateText(n.mp_PixelShader ? n.mp_PixelShader : "");
    }
    std::memcpy(o.mu16_Values, n.mu16_Values, sizeof(o.mu16_Values));
  }
  static bool Copy(Item* to, const Item& from) { return CopyTechnique(to, from); }
  static void Release(Item& t) { ReleaseTechnique(t); }
};

struct DefineList {
  using Item = DefineEntry;
  // A define's position is its bit in FindDefine, so defines are neither reordered nor evicted.
  // New ones go to the end, and the list may grow past kMaxListLength.
  static constexpr bool kReorder = false;
  static constexpr bool kEvict = false;
  static const char* Name(const Item& d) { return d.mp_Name; }
  static void Age(Item& d) { d.mu8_Age = d.mu8_Age >= kMaxDefineAge ? kMaxDefineAge : d.mu8_Age + 1; }
  static uint8_t GetAge(const Item& d) { return d.mu8_Age; }
  static void SetAge(Item& d, uint8_t age) { d.mu8_Age = age; }
  static void TakeValues(Item&, const Item&) {}
  static bool Copy(Item* to, const Item& from) {
    to->mp_Name = DuplicateText(from.mp_Name ? from.mp_Name : "");
    to->mu8_Age = 0;
    return to->mp_Name != nullptr;
  }
  static void Release(Item& d) { FreeText(d.mp_Name); }
};

// Returns the first match, so with duplicate names the lowest position wins. Age plays no part:
// items that have left the sources are still found.
template <class L>
int FindName(const GrowArray<typename L::Item>& list, const char* name) {
  for (uint32_t i = 0; i < list.Count(); ++i) {
    if (SameText(L::Name(list[i]), name)) return static_cast<int>(i);
  }
  return -1;
}

// Appends a copy of item, or, in a full list that evicts, puts it in place
// of the oldest entry. Returns its position, or -1.
template <class L>
int InsertItem(GrowArray<typename L::Item>& list, const typename L::Item& item) {
  // The copy is finished before the list is touched, so running out of memory here leaves the list
  // as it was. The later plain assignment hands the copy's texts over to the list, which is why
  // the copy is not released after success.
  typename L::Item copy{};
  if (!L::Copy(&copy, item)) {
    L::Release(copy);
    return -1;
  }
  L::SetAge(copy, 0);
  if (!L::kEvict || list.Count() < EffectDescription::kMaxListLength) {
    typename L::Item* slot = list.Append();
    if (!slot) {
      L::Release(copy);
      return -1;
    }
    *slot = copy;
    return static_cast<int>(list.Count() - 1);
  }
  // The strict comparison keeps the lowest position among equal ages: with ages 0, 3, 3 the item
  // at position 1 is replaced. The victim's texts are freed before it is overwritten, as the list
  // owned them.
  uint32_t oldest = 0;
  for (uint32_t i = 1; i < list.Count(); ++i) {
    if (L::GetAge(list[i]) > L::GetAge(list[oldest])) oldest = i;
  }
  L::Release(list[oldest]);
  list[oldest] = copy;
  return static_cast<int>(oldest);
}

// Brings the stored list o into line with the fresh list n and tells whether it changed. Names in
// both become current, names missing from n age but stay, and names new to n are inserted with age
// 0. For example, stored [A] and fresh [B] give [A, B], with A at age 1 and B at age 0.
template <class L>
bool MergeLists(GrowArray<typename L::Item>& o, const GrowArray<typename L::Item>& n) {
  bool changed = false;
  auto reset = [&](typename L::Item& item) {
    if (L::GetAge(item) != 0) {
      L::SetAge(item, 0);
      changed = true;
    }
  };
  // Missing names go in first when the fresh list is longer, so that the walk below can find them
  // in o and, where reordering is allowed, swap them into place.
  if (o.Count() < n.Count()) {
    for (uint32_t i = 0; i < n.Count(); ++i) {
      if (FindName<L>(o, L::Name(n[i])) < 0 && InsertItem<L>(o, n[i]) >= 0) changed = true;
    }
  }
  // The bound is worked out again on each pass because an insertion inside the loop can lengthen
  // o.
  for (uint32_t i = 0; i < (o.Count() > n.Count() ? o.Count() : n.Count());) {
    int target = -1;
    if (i < o.Count() && i < n.Count()) {
      if (SameText(L::Name(o[i]), L::Name(n[i]))) {
        L::TakeValues(o[i], n[i]);
        reset(o[i]);
      } else {
        const int inNew = FindName<L>(n, L::Name(o[i]));
        if (inNew >= 0) {
          L::TakeValues(o[i], n[inNew]);
          reset(o[i]);
        } else {
          L::Age(o[i]);
          changed = true;
        }
        target = FindName<L>(o, L::Name(n[i]));
        if (target < 0 && InsertItem<L>(o, n[i]) >= 0) changed = true;
      }
    } else if (i < n.Count()) {
      if (FindName<L>(o, L::Name(n[i])) < 0 && InsertItem<L>(o, n[i]) >= 0) changed = true;
    } else {
      changed = true;
      const int inNew = FindName<L>(n, L::Name(o[i]));
      if (inNew >= 0) L::TakeValues(o[i], n[inNew]);
      else L::Age(o[i]);
    }
    // Stored [A, B] against fresh [B, A]: at position 0 B is found at 1, the two are swapped, and
    // position 0 is visited again, now matching. The swap always brings the wanted name to i, so
    // the repeated visit moves on. Without kReorder the order A, B stays and only ages and values
    // are updated.
    if (L::kReorder && target >= 0 && static_cast<uint32_t>(target) != i) {
      const typename L::Item swap = o[i];
      o[i] = o[target];
      o[target] = swap;
      changed = true;
      continue;  // the same position again
    }
    ++i;
  }
  return changed;
}

// ---- file reading

bool ReadText(CacheBuffer& in, char** out) {
  uint32_t length = 0;
  // The length comes from the file, so it is checked against the bytes left before the text is
  // copied. The copy does not move the cursor, hence the manual step past the text.
  if (!in.ReadU32(&length, false) || !in.Has(length)) return false;
  *out = DuplicateText(reinterpret_cast<const char*>(in.CursorPointer()), length);
  in.mu32_Cursor += length;
  return *out != nullptr;
}

bool ReadTechnique(CacheBuffer& in, TechniqueEntry* t) {
  uint8_t values = 0;
  if (!ReadText(in, &t->mp_Name) || !ReadText(in, &t->mp_VertexShader) || !ReadText(in, &t->mp_PixelShader) ||
      !in.ReadU8(&values))
    return false;
  // The file states how many values it holds, and all of them are read even though only four are
  // kept. With 6 stored, the last two are dropped, but reading them keeps the cursor lined up with
  // the age byte that follows.
  for (uint32_t v = 0; v < values; ++v) {
    uint16_t value = 0;
    if (!in.ReadU16(&value, false)) return false;
    if (v < 4) t->mu16_Values[v] = value;
  }
  return in.ReadU8(&t->mu8_Age);
}

// Reads fields in exactly the order WriteImage writes them; note that the bool count comes before
// the techniques while the bools themselves come last. A failure leaves the entry half filled, and
// ReadImage releases it with the rest.
bool ReadEntry(CacheBuffer& in, EffectEntry* e) {
  uint32_t techniques = 0, bools = 0, defines = 0;
  if (!ReadText(in, &e->mp_Key) || !in.ReadU32(&e->mu32_SourceCrc, false) ||
      !in.ReadU16(&e->mu16_UsedBoolRegisters, false) || !in.ReadU8(&e->mu8_Age) || !in.ReadU32(&techniques, false) ||
      !in.ReadU32(&bools, false))
    return false;
  // Dividing the remaining bytes avoids the overflow that multiplying a huge count could cause.
  // With 100 bytes left, at most 100 / 14 = 7 techniques are accepted. Reserving them here is what
  // the unchecked Append calls in the loop rely on.
  if (techniques > in.Remaining() / kMinTechniqueBytes || !e->m_Techniques.Reserve(techniques)) return false;
  for (uint32_t t = 0; t < techniques; ++t) {
    if (!ReadTechnique(in, e->m_Techniques.Append())) return false;
  }
  if (!in.ReadU32(&defines, false) || defines > in.Remaining() / kMinDefineBytes || !e->m_Defines.Reserve(defines))
    return false;
  for (uint32_t d = 0; d < defines; ++d) {
    DefineEntry* define = e->m_Defines.Append();
    if (!ReadText(in, &define->mp_Name) || !in.ReadU8(&define->mu8_Age)) return false;
  }
  if (bools > in.Remaining() / kMinBoolBytes || !e->m_BoolConstants.Reserve(bools)) return false;
  for (uint32_t b = 0; b < bools; ++b) {
    BoolConstantEntry* record = e->m_BoolConstants.Append();
    uint32_t length = 0;
    uint32_t offset = 0;
    // A name must be shorter than its fixed array, leaving at least one byte after the text; a
    // longer one rejects the entry before anything is written to the array.
    if (!in.ReadU32(&length, false) || length >= sizeof(record->m_Name) || !in.Read(record->m_Name, length) ||
        !in.ReadU8(&record->mu8_FirstRegister) || !in.ReadU8(&record->mu8_Count) || !in.ReadU32(&offset, false))
      return false;
    // Offsets are stored as unsigned bits and turned back here, so a negative one survives the
    // round trip: -1 is written as 0xFFFFFFFF.
    record->ms32_Offset = static_cast<int32_t>(offset);
  }
  return true;
}

}  // namespace

// ---- entries

void EffectEntry::Release() {
  // The texts are owned through plain pointers inside the list items, so they have to be freed
  // before the lists that hold those pointers.
  FreeText(mp_Key);
  for (uint32_t i = 0; i < m_Techniques.Count(); ++i) ReleaseTechnique(m_Techniques[i]);
  for (uint32_t i = 0; i < m_Defines.Count(); ++i) FreeText(m_Defines[i].mp_Name);
  m_Techniques.Free();
  m_Defines.Free();
  m_BoolConstants.Free();
}

// Expects an entry without texts or items, because it overwrites mp_Key without freeing it and
// appends to the lists. On failure it leaves a partial copy for the caller to release.
bool EffectEntry::CopyFrom(const EffectEntry& other) {
  mp_Key = DuplicateText(other.mp_Key ? other.mp_Key : "");
  mu32_SourceCrc = other.mu32_SourceCrc;
  mu32_Changed = other.mu32_Changed;
  mu8_Age = other.mu8_Age;
  if (!mp_Key || !m_Techniques.Reserve(other.m_Techniques.Count()) || !m_Defines.Reserve(other.m_Defines.Count()))
    return false;
  for (uint32_t i = 0; i < other.m_Techniques.Count(); ++i) {
    if (!CopyTechnique(m_Techniques.Append(), other.m_Techniques[i])) return false;
  }
  for (uint32_t i = 0; i < other.m_Defines.Count(); ++i) {
    DefineEntry* define = m_Defines.Append();
    define->mp_Name = DuplicateText(other.m_Defines[i].mp_Name ? other.m_Defines[i].mp_Name : "");
    define->mu8_Age = other.m_Defines[i].mu8_Age;
    if (!define->mp_Name) return false;
  }
  return CopyBoolConstants(this, other);
}

// ---- building

bool EffectDescription::AddEffect(const EffectSourceList& sources, const char* key) {
  const char* source = sources.Find(key);
  if (!source) return false;
  // The expanded text is owned here and must be deleted on every later way out. The CRC is taken
  // over it rather than over the bare source, so an edit to an included file also counts as a
  // change of the effect.
  char* expanded = ExpandIncludes(sources, source);
  if (!expanded) {
    APP_Log("Effect source %s cannot be expanded: its includes make it larger than %zu bytes", key,
            kMaxExpandedLength);
    return false;
  }
  const uint8_t position = static_cast<uint8_t>(Count());
  EffectEntry* entry = m_Entries.Append();
  if (!entry) {
    delete[] expanded;
    return false;
  }
  entry->mp_Key = DuplicateText(key);
  entry->mu32_SourceCrc = Tollix::Hash::Crc32(expanded, std::strlen(expanded));
  const EffectEntry* taken = nullptr;
  if (mp_Previous && mp_Previous->Count() > position &&
      (*mp_Previous)[position].mu32_SourceCrc == entry->mu32_SourceCrc) {
    const int at = FindName<EffectList>(mp_Previous->m_Entries, key);
    if (at >= 0) taken = &(*mp_Previous)[at];
  }
  if (taken) {
    // CopyFrom overwrites the key and the CRC, so both are set aside and put back, and the copied
    // key is freed. Age 0 marks the effect as present, and mu32_Changed is 0 because nothing was
    // scanned again.
    char* keptKey = entry->mp_Key;
    const uint32_t crc = entry->mu32_SourceCrc;
    entry->mp_Key = nullptr;
    entry->CopyFrom(*taken);
    FreeText(entry->mp_Key);
    entry->mp_Key = keptKey;
    entry->mu32_SourceCrc = crc;
    entry->mu8_Age = 0;
    entry->mu32_Changed = 0;
  } else {
    entry->ScanTechniques(expanded);
    entry->ScanDefines(expanded, mp_Globals);
    entry->ScanBoolConstants(expanded);
    entry->mu32_Changed = 1;
  }
  delete[] expanded;
  return true;
}

// Adds to whatever entries are already there. Headers and files with other names are passed over,
// and an effect that cannot be added is left out without failing the build. mp_Previous is set
// only for the duration of the loop, so it has to be set again before a Merge.
bool EffectDescription::BuildFromSources(const EffectSourceList& sources, EffectDescription* previous) {
  mp_Previous = previous;
  for (uint32_t i = 0; i < sources.Count(); ++i) {
    bool header = false;
    const char* key = sources.At(i).mp_Key;
    if (IsEffectFileName(key, &header) && !header) AddEffect(sources, key);
  }
  mp_Previous = nullptr;
  return true;
}

void EffectDescription::Release() {
  for (uint32_t i = 0; i < m_Entries.Count(); ++i) m_Entries[i].Release();
  m_Entries.Free();
}

// ---- the file

bool EffectDescription::ReadImage(const uint8_t* data, uint32_t size, bool* oldFormat, uint32_t* version) {
  Release();
  CacheBuffer in;
  uint32_t stored = 0, vertexStamp = 0, pixelStamp = 0, count = 0;
  // The first 8 bytes are the payload length and the version, so a smaller image is refused before
  // either is read.
  if (size < 8 || !in.Create(size, true) || !in.Append(data + 4, size - 4)) return false;
  stored = LoadU32(data, false);
  // The stored length can shorten the payload but not extend it. For a 100-byte image the buffer
  // holds 96 bytes: a stored 60 cuts it to 60, while a stored 200 leaves it at 96.
  if (stored < in.mu32_Length) in.mu32_Length = stored;
  in.mu32_Cursor = 0;
  if (!in.ReadU32(version, false)) return false;
  if (*version != kVersion) {
    // Only a lower version is reported as an old format; a higher one fails with the flag false.
    if (oldFormat) *oldFormat = *version < kVersion;
    return false;
  }
  if (!in.ReadU32(&vertexStamp, false) || !in.ReadU32(&pixelStamp, false) || !in.ReadU32(&count, false)) return false;
  // The stamps tie the description to the current vertex and pixel settings. A mismatch rejects
  // the contents, but as the version is right, Read leaves the file in place.
  if (vertexStamp != VertexStamp() || pixelStamp != PixelStamp()) return false;
  if (count > in.Remaining() / kMinEffectBytes || !m_Entries.Reserve(count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadEntry(in, m_Entries.Append())) {
      Release();
      return false;
    }
  }
  return true;
}

bool EffectDescription::Read(const char* cacheFolder, const char* name, bool* oldFormat) {
  if (oldFormat) *oldFormat = false;
  char path[kShaderPathSize];
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!JoinPath(path, sizeof(path), cacheFolder, '/', name) || !ReadWholeFile(path, &data, &size)) return false;
  // Starting from the current version means that an image too short to yield one is not mistaken
  // for a file of another version and deleted below.
  uint32_t version = kVersion;
  const bool ok = ReadImage(data, size, oldFormat, &version);
  delete[] data;
  // A file of another version is of no further use.
  if (!ok && size >= 8 && version != kVersion) SYS_DeleteFile(path);
  return ok;
}

// Writes the layout that ReadImage and ReadEntry expect, so a change of order or width must be
// made on both sides. Once one append fails, ok stops all the later ones. On success the caller
// owns the array and frees it with delete[]; on failure neither output is set.
bool EffectDescription::WriteImage(uint8_t** data, uint32_t* size) const {
  CacheBuffer out;
  bool ok = out.Create(kWriteRoom, true) && out.AppendU32(kVersion, false) &&
            out.AppendU32(VertexStamp(), false) && out.AppendU32(PixelStamp(), false) &&
            out.AppendU32(Count(), false);
  for (uint32_t i = 0; ok && i < Count(); ++i) {
    const EffectEntry& e = m_Entries[i];
    ok = out.AppendString(e.mp_Key) && out.AppendU32(e.mu32_SourceCrc, false) &&
         out.AppendU16(e.mu16_UsedBoolRegisters, false) && out.AppendU8(e.mu8_Age) &&
         out.AppendU32(e.m_Techniques.Count(), false) && out.AppendU32(e.m_BoolConstants.Count(), false);
    for (uint32_t t = 0; ok && t < e.m_Techniques.Count(); ++t) {
      const TechniqueEntry& technique = e.m_Techniques[t];
      ok = out.AppendString(technique.mp_Name) && out.AppendString(technique.mp_VertexShader) &&
           out.AppendString(technique.mp_PixelShader) && out.AppendU8(4);
      for (uint16_t value : technique.mu16_Values) ok = ok && out.AppendU16(value, false);
      ok = ok && out.AppendU8(technique.mu8_Age);
    }
    ok = ok && out.AppendU32(e.m_Defines.Count(), false);
    for (uint32_t d = 0; ok && d < e.m_Defines.Count(); ++d) {
      ok = out.AppendString(e.m_Defines[d].mp_Name) && out.AppendU8(e.m_Defines[d].mu8_Age);
    }
    for (uint32_t b = 0; ok && b < e.m_BoolConstants.Count(); ++b) {
      const BoolConstantEntry& record = e.m_BoolConstants[b];
      ok = out.AppendString(record.m_Name) && out.AppendU8(record.mu8_FirstRegister) &&
           out.AppendU8(record.mu8_Count) && out.AppendU32(static_cast<uint32_t>(record.ms32_Offset), false);
    }
  }
  if (!ok) return false;
  *size = out.mu32_Length + 4;
  *data = new uint8_t[*size];
  // The length word counts the payload only, not itself, which is why the array is 4 bytes larger
  // than the buffer.
  StoreU32(*data, out.mu32_Length, false);
  std::memcpy(*data + 4, out.Payload(), out.mu32_Length);
  return true;
}

bool EffectDescription::Write(const char* cacheFolder, const char* name, uint32_t /*platformKind*/) const {
  // The description file is little-endian on every platform.
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!WriteImage(&data, &size)) return false;
  CacheBuffer out;
  // The image's own length word is skipped, so the buffer given to WriteFile begins with the
  // version.
  const bool ok = out.Create(size, true) && out.Append(data + 4, size - 4) && out.WriteFile(cacheFolder, name, 0);
  delete[] data;
  return ok;
}

// ---- merge

bool EffectDescription::Merge() {
  // Here mp_Previous must point to the freshly scanned description; without one there is nothing
  // to merge and no change is reported.
  if (!mp_Previous) return false;
  EffectDescription& fresh = *mp_Previous;
  bool changed = MergeLists<EffectList>(m_Entries, fresh.m_Entries);
  for (uint32_t i = 0; i < Count(); ++i) {
    EffectEntry& stored = m_Entries[i];
    // The list merge above must run first, because it sets the ages that decide which entries are
    // updated. Effects that are not current keep their last techniques, defines and CRC.
    if (stored.mu8_Age != 0) continue;
    const int at = FindName<EffectList>(fresh.m_Entries, stored.mp_Key);
    if (at < 0) continue;
    const EffectEntry& scanned = fresh[at];
    // The CRCs are compared before the stored one is overwritten. Equal CRCs mean the same
    // expanded text, so the inner lists are left alone; this also covers entries just inserted as
    // copies of the scan.
    if (stored.mu32_SourceCrc != scanned.mu32_SourceCrc) {
      MergeLists<TechniqueList>(stored.m_Techniques, scanned.m_Techniques);
      MergeLists<DefineList>(stored.m_Defines, scanned.m_Defines);
      changed = true;
    }
    stored.mu32_SourceCrc = scanned.mu32_SourceCrc;
    stored.mu32_Changed = scanned.mu32_Changed;
    CopyBoolConstants(&stored, scanned);
  }
  return changed;
}

// ---- lookups

uint8_t EffectDescription::FindEffect(const char* name) const {
  // Effect keys are compared as exact text, so the name is brought into the normalised path form
  // first. Positions up to 254 are returned; a higher one is reported as kNoEffect.
  char key[kShaderPathSize];
  NormaliseShaderPath(name, key);
  const int at = FindName<EffectList>(m_Entries, key);
  return at >= 0 && at < 255 ? static_cast<uint8_t>(at) : kNoEffect;
}

uint8_t EffectDescription::FindTechnique(uint32_t effect, const char* name) const {
  if (effect >= Count()) return kNoTechnique;
  const int at = FindName<TechniqueList>(m_Entries[effect].m_Techniques, name);
  return at >= 0 && at < 255 ? static_cast<uint8_t>(at) : kNoTechnique;
}

// Returns the define's bit, or 0 if the effect or define is unknown, aged, or past position 63.
// With A current, B aged and C current, C gives 1 << 2 = 4 and B gives 0: an aged define still
// holds its place, so the bits after it do not shift. The name must not be null, as it goes
// straight to strcmp.
uint64_t EffectDescription::FindDefine(uint32_t effect, const char* name) const {
  if (effect >= Count()) return 0;
  const GrowArray<DefineEntry>& defines = m_Entries[effect].m_Defines;
  for (uint32_t p = 0; p < defines.Count(); ++p) {
    if (!defines[p].mp_Name) break;
    if (defines[p].mu8_Age != 0) continue;
    if (std::strcmp(defines[p].mp_Name, name) == 0) return p < kDefineBitCount ? uint64_t(1) << p : 0;
  }
  return 0;
}

}  // namespace zev
