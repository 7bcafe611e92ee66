// Mixes (kind 5) and micro sets (kind 6): their records and run-time
// operations.
#include <cmath>
#include <initializer_list>
#include <new>

#include "kernel/color/colorcurve.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/effectparamset.h"
#include "slib/engine.h"
#include "slib/groupinserts.h"
#include "slib/mixdescriptors.h"
#include "slib/mixer.h"
#include "slib/mixrecords.h"
#include "slib/recordalloc.h"
#include "slib/recordreader.h"
#include "slib/soundcurves.h"

namespace slib {

namespace {

constexpr uint32_t kMixEndTag = 0xFFFFFFFFu;
constexpr uint32_t kMicroEndTag = 0x10005;
constexpr uint16_t kOwnerReactions = 0x1F00;  // bits 8 to 12
constexpr uint16_t kIgnoreLevels = 0x18;      // bits 3 and 4

Mixer* GetMixer() { return g_Engine ? g_Engine->GetMixer() : nullptr; }

// No constructors run, so the caller fills each element. A count of 0 still asks for room for one,
// which keeps null as the sign of a failed allocation.
template <class T>
T* AllocArray(uint32_t count) {
  auto* p = static_cast<T*>(mem::GetAllocator()->Alloc(sizeof(T) * (count ? count : 1)));
  return p;
}

void MergeAuthoringFlags(SoundDescriptor* d, uint16_t flags) {
  d->us_Flags = static_cast<uint16_t>((d->us_Flags & ~SoundDescriptor::kAuthoringMask) |
                                      (flags & SoundDescriptor::kAuthoringMask));
}

// The conversions of old records, and the flags of the mixer's own
// configuration (never paused, never reacting to owners).
void FinishFlags(SoundDescriptor* d, bool olderThanLevels, bool isActive, bool converted) {
  // Called after the last tag, so these bits win over those a flags tag merged. For the mixer's
  // own configuration, flags of 0x1F04 become 0x001C before the converted bit is considered.
  if (olderThanLevels) d->us_Flags |= kIgnoreLevels;
  if (isActive) d->us_Flags = static_cast<uint16_t>((d->us_Flags & ~kOwnerReactions) | kIgnoreLevels);
  if (converted) d->us_Flags |= SoundDescriptor::kConverted;
}

// The tags mixes and micro sets share: a count of blocks of a given size,
// a count of words (both stepped over), and the authoring flags.
enum SharedTag { kSizedBlocks, kWordBlocks, kFlags };
// Errors are left in the reader, which both Read loops test after each tag. The product is taken
// in 64 bits, because 0x40000000 blocks of 4 bytes would come to 0 in 32.
void ReadSharedTag(RecordReader& in, SoundDescriptor* d, SharedTag tag) {
  uint32_t n = 0, size = 4;
  uint16_t flags = 0;
  switch (tag) {
    case kSizedBlocks:
      in.U32(n);
      in.U32(size);
      in.Skip(uint64_t{n} * size);
      break;
    case kWordBlocks:
      in.U32(n);
      in.Skip(uint64_t{n} * size);
      break;
    case kFlags:
      if (in.U16(flags)) MergeAuthoringFlags(d, flags);
      break;
  }
}

// A repeated index replaces the earlier group, whose sends are then gone from the mix, so a send
// tag has to follow its group's tag. The index must be below m_GroupCount; null means the
// allocation failed.
GroupDef* NewGroupAt(GroupDef** groups, uint32_t index) {
  if (groups[index]) mem::Delete(groups[index]);
  groups[index] = mem::New<GroupDef>();
  return groups[index];
}

}  // namespace

MixDescriptor::~MixDescriptor() {
  // The mixer is told first, so that it does not keep a pointer to a mix whose contents are going.
  if (Mixer* mixer = GetMixer()) mixer->UnregisterExclusiveMix(this);
  FreeAll();
}

// Pointers and counts are reset as their blocks are freed, so a second run finds nothing left:
// Release, the destructor and a new Read may follow each other.
void MixDescriptor::FreeAll() {
  for (uint32_t i = 0; i < m_GroupCount; ++i) mem::Delete(m_ppGroups[i]);
  FreeBlock(m_ppGroups);
  m_ppGroups = nullptr;
  m_GroupCount = 0;
  for (EffectParamSet*& set : m_pAuxEffects) {
    DeleteEffectParamSet(set);
    set = nullptr;
  }
  for (ColorCurve** curve : {&m_pInCurve, &m_pOutCurve, &m_pThirdCurve}) ReleaseCurve(curve);
  FreeBlock(m_pExcludedKeys);
  m_pExcludedKeys = nullptr;
  mu_ExcludedFileCount = 0;
  FreeBlock(m_pMixFileKeys);
  FreeBlock(m_pMixFileLevels);
  m_pMixFileKeys = nullptr;
  m_pMixFileLevels = nullptr;
  mu_MixFileCount = 0;
  mem::Delete(m_pDucking);
  m_pDucking = nullptr;
}

void MixDescriptor::Release() {
  if (Mixer* mixer = GetMixer()) mixer->UnregisterExclusiveMix(this);
  FreeAll();
  SoundDescriptor::Release();
}

void MixDescriptor::Resolve() {
  if (us_Flags & kResolved) return;
  if (m_AutoExclusiveDucking)
    if (Mixer* mixer = GetMixer()) mixer->RegisterExclusiveMix(this);
  SoundDescriptor::Resolve();
}

// Loads a count and a version, then tag and payload pairs until the end tag. Payloads carry no
// overall length, so each case must take exactly its own words, or the next tag is read from the
// wrong place; an unknown tag is taken as having no payload. On false the mix can be partly
// filled, but what it owns is still reachable for FreeAll.
bool MixDescriptor::Read(StreamReader& reader, const big::FileHeader&) {
  RecordReader in(reader);
  uint16_t count = 0, version = 0;
  in.U16(count);
  in.U16(version);
  // Groups are addressed by index below 64.
  if (!in.Ok() || version > kNewestVersion || count > kGroupCount) return false;
  FreeAll();
  m_GroupCount = count;
  if (count) {
    m_ppGroups = AllocArray<GroupDef*>(count);
    if (!m_ppGroups) {
      m_GroupCount = 0;
      return false;
    }
    // Null slots mark groups not yet read; NewGroupAt and FreeAll would otherwise delete stray
    // pointers.
    for (uint32_t i = 0; i < count; ++i) m_ppGroups[i] = nullptr;
  }
  // A bad index marks the reader as failed, so the plain break in the cases still ends in false at
  // the check after the switch.
  auto groupIndex = [&](uint32_t* u) { return in.U32(*u) && (*u < m_GroupCount || in.Fail()); };
  uint32_t tag = 0;
  while (in.U32(tag) && tag != kMixEndTag) {
    switch (tag) {
      case 0: {
        uint32_t u = 0;
        if (!groupIndex(&u)) break;
        GroupDef* def = NewGroupAt(m_ppGroups, u);
        if (!def) return false;
        in.U32(def->mu_GroupId);
        in.I32(def->mu_OutputId);
        in.I32(def->mi_GroupLevel);
        uint32_t inserts = 0;
        in.U32(inserts);
        if (def->mu_GroupId >= kGroupCount || def->mu_OutputId >= int32_t{kGroupCount}) in.Fail();
        break;
      }
      case 1: {
        uint32_t u = 0, v = 0;
        if (!groupIndex(&u) || !in.U32(v)) break;
        if (v >= GroupDef::kSendCount || !m_ppGroups[u]) {
          in.Fail();
          break;
        }
        // Bound by reference to the slot, so a failed NewSendRecord leaves null there and not the
        // deleted record.
        SendRecord*& send = m_ppGroups[u]->mapo_GroupAuxSend[v];
        DeleteSendRecord(send);
        send = NewSendRecord();
        if (!send) return false;
        if (version > 0x1000) {
          if (!ReadSendRecord(send, reader)) in.Fail();
        } else {
          in.U32(send->mu_Flags);
          in.I32(send->mi_Level);
        }
        break;
      }
      case 2: return false;
      case 3: {
        uint32_t u = 0, type = 0;
        in.U32(u);
        in.U32(type);
        if (!in.Ok() || u >= 4) return false;
        EffectParamSet* set = CreateEffectParamSet(static_cast<int32_t>(type));
        if (!set) return false;
        DeleteEffectParamSet(m_pAuxEffects[u]);
        // Stored before it is read: if Read fails, FreeAll still finds and frees the set.
        m_pAuxEffects[u] = set;
        if (!set->Read(reader)) return false;
        break;
      }
      case 4:
      case 5:
      case 7: {
        big::Key key = 0;
        in.U32(key);
        ColorCurve** curve = tag == 4 ? &m_pInCurve : (tag == 5 ? &m_pOutCurve : &m_pThirdCurve);
        // The old curve is let go before its slot is requested again. A time follows only the in
        // and out curves, and only from version 0x1002 on; before that the times keep their
        // values.
        if (in.Ok()) {
          ReleaseCurve(curve);
          RequestCurve(key, curve);
        }
        if (tag != 7 && version >= 0x1002) in.F32(tag == 4 ? mf_InTime : mf_OutTime);
        break;
      }
      case 6: in.U32(mu_Priority); break;
      case 8: {
        uint32_t u = 0;
        if (!groupIndex(&u)) break;
        GroupDef* def = NewGroupAt(m_ppGroups, u);
        if (!def || !ReadGroupDefinition(def, reader)) return false;
        break;
      }
      case 9: in.F32(mf_Time); break;
      case 10:
      case 11:
      case 12: ReadSharedTag(in, this, tag == 10 ? kSizedBlocks : (tag == 11 ? kWordBlocks : kFlags)); break;
      case 13:
        m_HasDistance = 1;
        in.F32(mf_Near);
        in.F32(mf_Far);
        break;
      case 14: {
        uint32_t n = 0;
        // The count is checked at 4 bytes per key before the old list is freed or a new one
        // allocated. A count of 0 empties the list.
        if (!in.U32(n) || !in.CanHold(n, 4)) break;
        FreeBlock(m_pExcludedKeys);
        m_pExcludedKeys = nullptr;
        mu_ExcludedFileCount = 0;
        if (!n) break;
        m_pExcludedKeys = AllocArray<big::Key>(n);
        if (!m_pExcludedKeys) return false;
        for (uint32_t i = 0; i < n; ++i) in.U32(m_pExcludedKeys[i]);
        mu_ExcludedFileCount = n;
        break;
      }
      case 15:
      case 16: {
        uint32_t trash = 0;
        in.U32(trash);
        break;
      }
      case 17: {
        uint32_t n = 0;
        if (!in.U32(n) || !in.CanHold(n, 8)) break;
        // Key i and level i belong together, hence 8 bytes per pair. The count stays 0 until both
        // arrays are filled, so an early return leaves no entries to read.
        FreeBlock(m_pMixFileKeys);
        FreeBlock(m_pMixFileLevels);
        m_pMixFileKeys = nullptr;
        m_pMixFileLevels = nullptr;
        mu_MixFileCount = 0;
        if (!n) break;
        m_pMixFileKeys = AllocArray<big::Key>(n);
        m_pMixFileLevels = AllocArray<int32_t>(n);
        if (!m_pMixFileKeys || !m_pMixFileLevels) return false;
        for (uint32_t i = 0; i < n; ++i) {
          in.U32(m_pMixFileKeys[i]);
          in.I32(m_pMixFileLevels[i]);
        }
        mu_MixFileCount = n;
        break;
      }
      case 18: in.U32(mb_MixIsOverriding); break;
      case 19:
        mem::Delete(m_pDucking);
        m_pDucking = mem::New<DuckingParams>();
        if (!m_pDucking) return false;
        // A refused ducking record keeps its defaults; the mix goes on.
        ReadDuckingParams(m_pDucking, reader);
        break;
      case 20: in.U32(m_AutoExclusiveDucking); break;
      default: break;
    }
    if (!in.Ok()) return false;
  }
  // A stream that ends before the end tag stops the loop too; it is told apart here and refused.
  if (!in.Ok()) return false;
  const Mixer* mixer = GetMixer();
  // The key is compared with InvalidKey first: a mix without a key would otherwise count as the
  // mixer's own whenever the mixer's scene key is invalid as well.
  FinishFlags(this, version < 0x1003, mixer && m_Key != big::InvalidKey && mixer->GetSceneMixKey() == m_Key,
              version < kNewestVersion);
  return true;
}

GroupDef* MixDescriptor::FindGroup(uint32_t id) const {
  for (uint32_t i = 0; i < m_GroupCount; ++i)
    if (m_ppGroups[i] && m_ppGroups[i]->mu_GroupId == id) return m_ppGroups[i];
  return nullptr;
}

EffectParamSet* MixDescriptor::GetAuxEffect(uint32_t index) const {
  // Indices 0 to 3 are the mix's own sets, 5 is the effect of the first effect insert found in its
  // groups, and 4 gives null like the rest.
  if (index < 4) return m_pAuxEffects[index];
  if (index != 5) return nullptr;
  const GroupEffectInsert* insert = FindEffectInsert();
  return insert ? insert->m_pEffect : nullptr;
}

const GroupEffectInsert* MixDescriptor::FindEffectInsert() const {
  for (uint32_t g = 0; m_ppGroups && g < m_GroupCount; ++g) {
    const GroupDef* def = m_ppGroups[g];
    if (!def) continue;
    if (const GroupInsert* insert = def->FindInsert(GroupInsert::kEffect))
      return static_cast<const GroupEffectInsert*>(insert);
  }
  return nullptr;
}

void MixDescriptor::AddWeight(float* weight) {
  // Caps the total at 1 and lowers the caller's weight to what is left: with 0.7 already given, a
  // request for 0.5 gets 0.3 and later ones get 0.
  if (*weight + m_AccumulatedWeight >= 1.0f) *weight = 1.0f - m_AccumulatedWeight;
  m_AccumulatedWeight += *weight;
}

namespace {
float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
}  // namespace

float MixDescriptor::FadeInFactor(float time) const {
  // A missing curve means no fade: the mix counts as fully in at once, and in FadeOutFactor as
  // fully out.
  if (!m_pInCurve || !m_pThirdCurve) return 1.0f;
  return Clamp01(EvaluateCurveOverTime(m_pThirdCurve, time, mf_InTime));
}

float MixDescriptor::FadeOutFactor(float time) const {
  if (!m_pOutCurve || !m_pThirdCurve) return 0.0f;
  // One curve serves both directions: where it gives 0.25 the mix is still at 0.75 on its way out.
  return Clamp01(1.0f - EvaluateCurveOverTime(m_pThirdCurve, time, mf_OutTime));
}

float MixDescriptor::GetInTime() const {
  if (!m_pInCurve || !m_pThirdCurve) return 0.0f;
  // A time of 0 stands for the curve's own length, so a range from 0 to 2 gives 2.
  return mf_InTime != 0.0f ? mf_InTime : m_pInCurve->mf32_RangeEnd - m_pInCurve->mf32_RangeStart;
}

int32_t MixDescriptor::InLevel(float time, bool* finished) const {
  // Without a curve the fade is reported as finished, so a caller waiting for its end does not
  // wait forever.
  if (!m_pInCurve) {
    if (finished) *finished = true;
    return 0;
  }
  return RoundLevel(EvaluateCurveOverTime(m_pInCurve, time, mf_InTime, finished) * 100.0f);
}

int32_t MixDescriptor::OutLevel(float time, bool* finished) const {
  if (!m_pOutCurve) {
    if (finished) *finished = true;
    return 0;
  }
  return RoundLevel(EvaluateCurveOverTime(m_pOutCurve, time, mf_OutTime, finished) * 100.0f);
}

// Micro definitions.

MicroInsert* MicroDef::FindInsert(uint32_t insertId) const {
  for (uint32_t i = 0; i < insertCount; ++i)
    if (inserts[i] && inserts[i]->GetId() == insertId) return inserts[i];
  return nullptr;
}

bool MicroDef::AddInsert(MicroInsert* insert) {
  auto* grown =
      static_cast<MicroInsert**>(mem::GetAllocator()->Realloc(inserts, sizeof(MicroInsert*) * (insertCount + 1)));
  // On false the list pointer and count are unchanged and the insert still belongs to the caller,
  // which has to delete it, as ReadMicroInsert does.
  if (!grown) return false;
  inserts = grown;
  inserts[insertCount++] = insert;
  return true;
}

void MicroDef::ClearInserts() {
  for (uint32_t i = 0; i < insertCount; ++i)
    if (inserts[i]) {
      inserts[i]->Clear();
      DeleteMicroInsert(inserts[i]);
    }
  FreeBlock(inserts);
  inserts = nullptr;
  insertCount = 0;
}

void MicroDef::CopyFrom(const MicroDef& def) {
  // Copying onto itself would take the inserts out of the very list being read.
  if (&def == this) return;
  id = def.id;
  m_microFlags = def.m_microFlags;
  m_microLevel = def.m_microLevel;
  for (uint32_t i = 0; i < 2; ++i) {
    m_panCosInside[i] = def.m_panCosInside[i];
    m_panCosOutside[i] = def.m_panCosOutside[i];
  }
  i32_PhysicalOutput = def.i32_PhysicalOutput;
  // The list becomes exactly the definition's, in its order, reusing the
  // inserts already held for the same ids.
  MicroInsert** list = def.insertCount ? AllocArray<MicroInsert*>(def.insertCount) : nullptr;
  uint32_t n = 0;
  for (uint32_t i = 0; list && i < def.insertCount; ++i) {
    const MicroInsert* from = def.inserts[i];
    if (!from) continue;
    MicroInsert* kept = nullptr;
    for (uint32_t k = 0; k < insertCount; ++k)
      if (inserts[k] && inserts[k]->GetId() == from->GetId()) {
        kept = inserts[k];
        // Emptying the old slot hands the insert to the new list, so ClearInserts deletes just the
        // ones left over. Holding ids 1 and 2 and given 2 and 3, the micro updates 2, clones 3 and
        // loses 1.
        inserts[k] = nullptr;
        break;
      }
    if (kept)
      kept->CopyFrom(*from);
    else
      kept = from->Clone();
    if (kept) list[n++] = kept;
  }
  ClearInserts();
  inserts = list;
  insertCount = n;
}

void MicroSetDescriptor::FreeAll() {
  if (m_pMicros) {
    // The micros were built by placement new in raw memory, so their destructors run by hand
    // before the block is freed.
    for (uint32_t i = 0; i < m_MicroCount; ++i) m_pMicros[i].~MicroDef();
    FreeBlock(m_pMicros);
  }
  m_pMicros = nullptr;
  m_MicroCount = 0;
  for (ColorCurve*& curve : m_pCurves) ReleaseCurve(&curve);
}

void MicroSetDescriptor::Release() {
  FreeAll();
  SoundDescriptor::Release();
}

namespace {

bool ReadMicroInsert(MicroDef& def, StreamReader& reader, RecordReader& in, uint32_t type, bool legacy) {
  MicroInsert* insert = CreateMicroInsert(type);
  // No other micro insert exists: its payload could not be stepped over.
  if (!insert) return in.Fail();
  const bool ok = legacy && type == MicroInsert::kCone ? static_cast<MicroConeInsert*>(insert)->ReadLegacy(reader)
                                                        : insert->Read(reader);
  if (!ok || !def.AddInsert(insert)) {
    // An insert that was read well but not added is dropped and the record goes on; one that
    // failed to read fails the reader too, since the next tag's position is then unknown.
    insert->Clear();
    DeleteMicroInsert(insert);
    return ok ? true : in.Fail();
  }
  return true;
}

}  // namespace

bool MicroSetDescriptor::Read(StreamReader& reader, const big::FileHeader&) {
  RecordReader in(reader);
  uint32_t header = 0;
  if (!in.U32(header)) return false;
  // A header of 0x10080003 means version 0x1008 and 3 micros.
  const uint32_t count = header & 0xFFFF, version = header >> 16;
  // Micros are addressed by id below 16.
  if (version < 0x1000 || version > 0x1008 || count > kMicroCount) return false;
  FreeAll();
  if (count) {
    m_pMicros = AllocArray<MicroDef>(count);
    if (!m_pMicros) return false;
    for (uint32_t i = 0; i < count; ++i) new (&m_pMicros[i]) MicroDef();
    // Set after all are constructed, because FreeAll destroys that many.
    m_MicroCount = count;
    for (uint32_t i = 0; i < count; ++i) m_pMicros[i].id = i;
  }
  uint32_t tag = 0;
  while (in.U32(tag) && tag != kMicroEndTag) {
    switch (tag) {
      case 0x10000: {
        uint32_t u = 0;
        if (!in.U32(u) || u >= m_MicroCount) return false;
        MicroDef& def = m_pMicros[u];
        uint32_t dropped = 0;
        // The layout depends on the version: up to 0x1002 a level with dropped words around it,
        // then a level and four cosines, with flags from 0x1006, the output from 0x1008 and
        // inserts last. What a version lacks keeps MicroDef's defaults.
        if (version == 0x1001) {
          in.U32(dropped);
          in.I32(def.m_microLevel);
          in.U32(dropped);
        } else if (version == 0x1000 || version == 0x1002) {
          in.U32(dropped);
          in.I32(def.m_microLevel);
        } else {
          in.I32(def.m_microLevel);
          in.F32(def.m_panCosInside[0]);
          in.F32(def.m_panCosOutside[0]);
          in.F32(def.m_panCosInside[1]);
          in.F32(def.m_panCosOutside[1]);
          if (version >= 0x1006) in.U32(def.m_microFlags);
          if (version >= 0x1008) in.I32(def.i32_PhysicalOutput);
          if (version >= 0x1007) {
            uint32_t n = 0;
            if (!in.U32(n) || !in.CanHold(n, 4)) return false;
            for (uint32_t i = 0; i < n && in.Ok(); ++i) {
              uint32_t type = 0;
              if (in.U32(type)) ReadMicroInsert(def, reader, in, type, false);
            }
          } else if (version >= 0x1004) {
            // Versions 0x1004 to 0x1006 hold at most one insert, and a type other than 1 means
            // none is read.
            uint32_t type = 0;
            if (in.U32(type) && type == 1) ReadMicroInsert(def, reader, in, type, true);
          }
        }
        break;
      }
      case 0x10002:
      case 0x10003: {
        big::Key key = 0;
        if (in.U32(key)) {
          ColorCurve** curve = &m_pCurves[tag - 0x10002];
          ReleaseCurve(curve);
          RequestCurve(key, curve);
        }
        break;
      }
      case 0x10004: in.U32(m_Priority); break;
      case 0x10006:
      case 0x10007:
      case 0x10008:
        ReadSharedTag(in, this, tag == 0x10006 ? kSizedBlocks : (tag == 0x10007 ? kWordBlocks : kFlags));
        break;
      default: break;
    }
    if (!in.Ok()) return false;
  }
  if (!in.Ok()) return false;
  const Mixer* mixer = GetMixer();
  FinishFlags(this, version < 0x1005, mixer && m_Key != big::InvalidKey && mixer->GetMicroConfigKey() == m_Key,
              version < 0x1008);
  return true;
}

}  // namespace slib
