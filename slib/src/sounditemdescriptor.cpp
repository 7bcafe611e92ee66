// The sound item descriptor (kind 3): its record, the conversions of older
// versions, inheritance from a parent item and the requests of its files.
#include "slib/sounditemdescriptor.h"

#include <algorithm>

#include "kernel/big/fileheader.h"
#include "kernel/mem/allocatorinterface.h"
#include "slib/engine.h"
#include "slib/mixer.h"
#include "slib/mixrecords.h"
#include "slib/prefetchcache.h"
#include "slib/recordalloc.h"
#include "slib/recordreader.h"
#include "slib/soundcurves.h"
#include "slib/soundinserts.h"
#include "slib/spatialinserts.h"

namespace slib {

namespace {

constexpr uint32_t kItemSkippedReference = 0x10000000u;
constexpr uint32_t kLanguageKeys = 32;
constexpr uint32_t kOldInsertRemoved = 29;  // refused by records before version 22
constexpr uint32_t kOldInsertSkipped = 30;  // passed over by records before version 22
constexpr uint32_t kOldInsertBytes = 128;
constexpr int32_t kItemSilence = -10000;
constexpr float kMissingFileSilence = 0.1f;
// These two masks split the flags of an item whose record has no flags tag: the first part comes
// from the parent, the second stays the item's own. They do not overlap, and bit 0x4 is in
// neither, so it ends up clear after inheriting.
constexpr uint16_t kInheritedFlags = 0x3f98;
constexpr uint16_t kOwnFlags = 0xc063;
constexpr uint32_t kItemMixerGroups = 64;
constexpr uint32_t kGroupMusic = 0x2;

// A tag that is recorded also serves as a bit number in m_PresentTags, so values that carry
// inheritable data must stay below 32.
enum Tag : uint16_t {
  kTagEnd = 0, kTagFile = 1, kTagVolume = 2, kTagGroup = 4, kTagParent = 5, kTagFileCount = 6, kTagPlayMode = 7,
  kTagLoopBegin = 8, kTagLoopEnd = 9, kTagLoopCount = 10, kTagModeFlags = 11, kTagVolRandomMax = 12,
  kTagVolRandomMin = 13, kTagPriorityScale = 14, kTagPriority = 15, kTagMaxCount = 16, kTagLimitation = 17,
  kTagInsert = 18, kTagRemoveInsert = 19, kTagAuxSend = 20, kTagRemoveAuxSend = 21, kTagFlags = 22,
  kTagFileImplicit = 23, kTagCategory = 24, kTagCrossFade = 25, kTagCurve = 26, kTagMicroMask = 27,
  kTagMicroSend = 28,
};

// Decides whether AllocateFiles makes the m_pChances array. The mode is looked at when the arrays
// are made, so in a record the play mode has to come before the first file entry to count.
bool ModeHasChances(uint32_t mode) { return mode == 1 || mode == 3 || mode == 4 || mode == 6 || mode == 9; }
// Modes 2 and 3 are left out. Mode 8 needs no case because Read stores it as 0.
bool ModeExcludesFlags(uint32_t mode) { return mode <= 1 || (mode >= 4 && mode <= 7) || mode == 9; }

// Does nothing once the engine is gone, so descriptors can still be torn down after it.
void Unload(SoundDescriptor* descriptor) {
  if (descriptor && g_Engine) g_Engine->UnloadDescriptor(descriptor);
}

Mixer* CurrentMixer() { return g_Engine ? g_Engine->GetMixer() : nullptr; }

}  // namespace

SoundItemDescriptor::~SoundItemDescriptor() { Release(); }

// An item naming itself, or a descriptor of another kind, counts as having no parent. The kind
// test is what makes the cast valid.
SoundItemDescriptor* SoundItemDescriptor::GetParent() const {
  if (!m_pParent || m_pParent == this || m_pParent->GetKind() != kKind) return nullptr;
  return static_cast<SoundItemDescriptor*>(m_pParent);
}

// Inserts are packed from slot 0 and the first null ends the list, so the count is also the index
// of the first free slot. Code that removes one must close the gap.
uint32_t SoundItemDescriptor::GetInsertCount() const {
  uint32_t n = 0;
  while (n < kMaxInserts && m_pInserts[n]) ++n;
  return n;
}

void SoundItemDescriptor::FreeInsertsAndSends() {
  for (SoundInsertDescriptor*& insert : m_pInserts) {
    DeleteInsertDescriptor(insert);
    insert = nullptr;
  }
  for (SendRecord*& send : m_pAuxSends) {
    if (send) DeleteSendRecord(send);
    send = nullptr;
  }
}

// The descriptors are unloaded before the array holding them is freed, and mu_FileCount must still
// be the count the arrays were made for.
void SoundItemDescriptor::FreeFiles() {
  if (m_ppFiles)
    for (uint32_t i = 0; i < mu_FileCount; ++i) Unload(m_ppFiles[i]);
  FreeBlock(m_ppFiles);
  FreeBlock(ma_FileDesc);
  FreeBlock(m_pChances);
  m_ppFiles = nullptr;
  ma_FileDesc = nullptr;
  m_pChances = nullptr;
}

// Pointers to the parent, inserts, sends and file arrays are nulled as they are let go, so the
// destructor finds none of them left after an explicit Release.
void SoundItemDescriptor::Release() {
  Unload(m_pParent);
  m_pParent = nullptr;
  FreeInsertsAndSends();
  FreeFiles();
  ReleaseCurve(&m_pLinkedCurve);
  SoundDescriptor::Release();
}

// Combines the files' results with OR. The flag is set whatever they return, so a second call
// gives 0 even if the first did not.
uint32_t SoundItemDescriptor::Prepare() {
  if (us_Flags & kPrepared) return 0;
  uint32_t result = 0;
  if (m_ppFiles)
    for (uint32_t i = 0; i < mu_FileCount; ++i)
      if (m_ppFiles[i]) result |= m_ppFiles[i]->Prepare();
  us_Flags |= kPrepared;
  return result;
}

// In mode 7 LoadFiles requests just the current language's file, so that slot alone is consulted.
// Other modes return the first file, in index order, that has wave data.
WaveData* SoundItemDescriptor::GetWaveData() const {
  if (!m_ppFiles) return nullptr;
  if (me_PlayMode == 7) {
    const uint32_t language = GetLanguageIndex();
    return language < mu_FileCount && m_ppFiles[language] ? m_ppFiles[language]->GetWaveData() : nullptr;
  }
  for (uint32_t i = 0; i < mu_FileCount; ++i)
    if (m_ppFiles[i])
      if (WaveData* wave = m_ppFiles[i]->GetWaveData()) return wave;
  return nullptr;
}

// Makes the file arrays all together or not at all, so a non-null m_ppFiles means ma_FileDesc
// exists too. A count of zero is refused, and existing arrays are kept as they are.
bool SoundItemDescriptor::AllocateFiles() {
  if (!mu_FileCount) return false;
  if (m_ppFiles) return true;
  m_ppFiles = AllocZeroed<SoundDescriptor*>(mu_FileCount);
  ma_FileDesc = AllocZeroed<SoundFileDesc>(mu_FileCount);
  if (ModeHasChances(me_PlayMode)) m_pChances = AllocZeroed<float>(mu_FileCount);
  if (m_ppFiles && ma_FileDesc && (m_pChances || !ModeHasChances(me_PlayMode))) return true;
  FreeBlock(m_ppFiles);
  FreeBlock(ma_FileDesc);
  FreeBlock(m_pChances);
  m_ppFiles = nullptr;
  ma_FileDesc = nullptr;
  m_pChances = nullptr;
  return false;
}

// An entry naming a file the count does not hold, or coming before any
// count, is refused: the arrays have no room for it.
bool SoundItemDescriptor::ReadFileEntry(RecordReader& in) {
  uint32_t word = 0;
  if (!in.U32(word) || !AllocateFiles()) return false;
  // The low half is the file index and the high half is tested for zero: 0x00010003 addresses
  // entry 3, while 0x00000003 addresses the same entry and marks the record as converted.
  const uint32_t index = word & 0xFFFF;
  if (!(word >> 16)) us_Flags |= kConverted;
  if (index >= mu_FileCount) return false;
  SoundFileDesc& file = ma_FileDesc[index];
  // Single reads are not checked here because Read tests in.Ok() after the tag, before going on to
  // the next one.
  in.F32(file.f_BlankDuration);
  in.F32(file.f_Chance);
  in.F32(file.f_Delay);
  in.F32(file.f_DeltaDelay);
  in.F32(file.f_Volume);
  return in.U32(file.u_Flags);
}

bool SoundItemDescriptor::ReadInsert(RecordReader& in, uint32_t version) {
  uint32_t word = 0;
  if (!in.U32(word)) return false;
  const uint32_t type = word & 0xFFFF, insertVersion = word >> 16;
  if (version < kNewestVersion) {
    if (type == kOldInsertRemoved) return false;
    if (type == kOldInsertSkipped) {
      // The old payload is a flags word, a gain word present only when bit 0 is set, and 128
      // bytes. That is 136 bytes to pass with the gain and 132 without; a wrong length would
      // misplace the next tag.
      uint32_t flags = 0, gain = 0;
      in.U32(flags);
      if (flags & 1) in.U32(gain);
      return in.Skip(kOldInsertBytes);
    }
  }
  // A type without a factory row has a payload of unknown length: nothing
  // after it could be read safely.
  if (m_InsertTypeCount >= kMaxInserts) return false;
  SoundInsertDescriptor* insert = CreateInsertDescriptor(type);
  if (!insert) return false;
  // The insert is not in m_pInserts yet, so a failed read has to delete it here or nothing else
  // would.
  if (!insert->Read(in.Reader(), insertVersion) || !in.Ok()) {
    DeleteInsertDescriptor(insert);
    return false;
  }
  // m_InsertTypes remembers which types the record itself supplied. InheritFrom leaves those
  // inserts alone, whatever the parent holds.
  m_pInserts[m_InsertTypeCount] = insert;
  m_InsertTypes[m_InsertTypeCount++] = static_cast<uint8_t>(type);
  m_PresentTags |= 1u << kTagInsert;
  return true;
}

bool SoundItemDescriptor::ReadAuxSend(RecordReader& in, bool removal) {
  uint32_t word = 0;
  if (!in.U32(word)) return false;
  const uint32_t slot = word & 0xFFFF;
  if (!(word >> 16)) us_Flags |= kConverted;
  if (slot >= kAuxSendCount) return false;
  if (removal) {
    // Removal is just noted here; InheritFrom empties the slot and ignores the parent's send for
    // it.
    m_AuxRemoved |= static_cast<uint16_t>(1u << slot);
    return true;
  }
  // When a slot appears twice the later send replaces the earlier one. A send that fails to read
  // stays in its slot and is freed with the others.
  if (m_pAuxSends[slot]) DeleteSendRecord(m_pAuxSends[slot]);
  m_pAuxSends[slot] = NewSendRecord();
  if (!m_pAuxSends[slot] || !ReadSendRecord(m_pAuxSends[slot], in.Reader())) return false;
  m_AuxPresent |= static_cast<uint16_t>(1u << slot);
  return true;
}

// A record is a version, then 16-bit tags with their payloads up to kTagEnd, then a tail that
// depends on the version. Payloads carry no length, so each case must consume exactly its own
// bytes or the following tags are misread.
bool SoundItemDescriptor::Read(StreamReader& reader, const big::FileHeader& header) {
  RecordReader in(reader);
  uint32_t version = 0;
  if (!in.U32(version) || version < kOldestVersion || version > kNewestVersion) return false;
  // These masks and lists note what this record supplies. InheritFrom later keeps those values and
  // takes the rest from the parent.
  m_PresentTags = 0;
  m_AuxPresent = m_AuxRemoved = m_MicroSendMask = 0;
  for (uint32_t i = 0; i < kMaxInserts; ++i) m_RemovedTypes[i] = m_InsertTypes[i] = 0;
  m_RemovedTypeCount = m_InsertTypeCount = 0;

  // The parent and the cross-fade curve are asked for only once the whole
  // record is accepted: a refused record is deleted at once and must leave
  // no request that would write into it later.
  big::Key parentKey = big::InvalidKey, curveKey = big::InvalidKey;
  for (;;) {
    uint16_t tag = 0;
    if (!in.U16(tag)) return false;
    if (tag == kTagEnd) break;
    bool recorded = true;
    uint32_t value = 0;
    uint16_t half = 0;
    switch (tag) {
      case kTagFile:
        if (!ReadFileEntry(in)) return false;
        break;
      case kTagFileImplicit:
        // This tag may come without a count, and then gets the implicit one. A later count tag
        // must agree with it, since the arrays already exist.
        if (!mu_FileCount) mu_FileCount = kImplicitFileCount;
        if (!ReadFileEntry(in)) return false;
        break;
      case kTagVolume: in.I32(mi_Volume); break;
      case kTagGroup: in.U32(mu_Group); break;
      case kTagParent:
        in.U32(parentKey);
        // An invalid key names no parent, so the tag is not noted as present.
        recorded = parentKey != big::InvalidKey;
        break;
      case kTagFileCount:
        // The arrays, once made, keep the count they were made for.
        if (!in.U32(value) || value > kMaxFiles || (m_ppFiles && value != mu_FileCount)) return false;
        mu_FileCount = value;
        break;
      case kTagPlayMode:
        in.U32(value);
        me_PlayMode = value == 8 ? 0 : value;
        break;
      case kTagLoopBegin: in.U32(mu_FileLoopBegin); break;
      case kTagLoopEnd: in.U32(mu_FileLoopEnd); break;
      case kTagLoopCount: in.U32(mu_FileLoopCount); break;
      case kTagModeFlags: in.U32(mu_ModeFlags); break;
      case kTagVolRandomMax: in.I32(mi_VolRandomMax); break;
      case kTagVolRandomMin: in.I32(mi_VolRandomMin); break;
      case kTagPriorityScale: in.F32(mf_PriorityScale); break;
      case kTagPriority:
        in.U16(half);
        ms_Priority = static_cast<int16_t>(half);
        break;
      case kTagMaxCount: in.U16(mu_PlayingMaxCount); break;
      case kTagLimitation: in.U32(me_PlayingLimitation); break;
      case kTagInsert:
        if (!ReadInsert(in, version)) return false;
        recorded = false;  // set by ReadInsert, except for a skipped old type
        break;
      case kTagRemoveInsert:
        if (!in.U32(value) || m_RemovedTypeCount >= kMaxInserts) return false;
        // Types are kept as bytes in both lists, which InheritFrom compares with the full kind of
        // the parent's inserts.
        m_RemovedTypes[m_RemovedTypeCount++] = static_cast<uint8_t>(value);
        break;
      case kTagAuxSend:
      case kTagRemoveAuxSend:
        if (!ReadAuxSend(in, tag == kTagRemoveAuxSend)) return false;
        break;
      case kTagFlags:
        in.U16(half);
        // Bits outside kAuthoringMask keep their current value, so the record cannot overwrite
        // them.
        us_Flags = static_cast<uint16_t>((us_Flags & ~kAuthoringMask) | (half & kAuthoringMask));
        break;
      case kTagCategory: in.U32(mu_CategoryId); break;
      case kTagCrossFade: in.F32(m_xfadeDurationOverloading); break;
      case kTagCurve: in.U32(curveKey); break;
      case kTagMicroMask: in.U32(mu_MicroMask); break;
      case kTagMicroSend: {
        int32_t level = 0;
        in.U32(value);
        in.I32(level);
        // The index is checked before it reaches the array. Which outputs were given goes into
        // m_MicroSendMask, because one tag bit could not tell them apart.
        if (!in.Ok() || value >= kMicroCount) return false;
        mai_MicroSend[value] = level;
        m_MicroSendMask |= static_cast<uint16_t>(1u << value);
        recorded = false;
        break;
      }
      default: recorded = false; break;  // no payload
    }
    if (!in.Ok()) return false;
    if (recorded) m_PresentTags |= 1u << (tag & 31);
  }
  in.Skip(8);
  // These versions carry four more bytes, read as one 16-bit and two 8-bit values and dropped.
  if (version >= 13 && version <= 16) {
    uint16_t dropped16 = 0;
    uint8_t dropped8 = 0;
    in.U16(dropped16);
    in.U8(dropped8);
    in.U8(dropped8);
  }
  // These two versions end with a table of a times b 4-byte values, preceded by three dropped
  // words. With a = 3 and b = 5, 60 bytes are skipped. The product is formed in 64 bits so that
  // two large counts do not wrap, and is tested before it is multiplied by 4.
  if (version == 15 || version == 16) {
    uint32_t a = 0, b = 0, dropped = 0;
    in.U32(a);
    if (a) {
      in.U32(dropped);
      in.U32(dropped);
      in.U32(dropped);
      in.U32(b);
      if (b && in.CanHold(uint64_t{a} * b, 4)) in.Skip(uint64_t{a} * b * 4);
    }
  }
  if (!in.Ok()) return false;
  ConvertAfterRead(version);
  if (parentKey != big::InvalidKey) RequestDescriptor(&parentKey, reinterpret_cast<void**>(&m_pParent), kKind);
  RequestCurve(curveKey, &m_pLinkedCurve);
  LoadFiles(header);
  return true;
}

// Sets kMicroOutput when a micro in mu_MicroMask has a physical output from 2 to 5. A mask of 0x5
// looks at micros 0 and 2. The flag is cleared first, so without a mixer it stays off.
void SoundItemDescriptor::UpdateMicroOutputFlag() {
  mu_ModeFlags &= ~kMicroOutput;
  const Mixer* mixer = CurrentMixer();
  if (!mixer) return;
  for (uint32_t i = 0; i < kMicroCount; ++i) {
    if (!(mu_MicroMask >> i & 1)) continue;
    const int32_t output = mixer->GetMicro(i).settings.i32_PhysicalOutput;
    if (output >= 2 && output <= 5) {
      mu_ModeFlags |= kMicroOutput;
      return;
    }
  }
}

// Brings an accepted record to the current meaning of its fields. The steps run in order because
// later ones use what earlier ones set: the send levels and the micro flag both depend on the
// mask. The mode adjustments apply to every version.
void SoundItemDescriptor::ConvertAfterRead(uint32_t version) {
  if (version < 16) {
    // Old values 7, 6 and 8 become 3, 2 and 1; others are kept. The saved value also tells whether
    // anything changed.
    const uint32_t before = me_PlayingLimitation;
    if (before == 7) me_PlayingLimitation = 3;
    if (before == 6) me_PlayingLimitation = 2;
    if (before == 8) me_PlayingLimitation = 1;
    if (before != me_PlayingLimitation) us_Flags |= kConverted;
  }
  // In these modes the two flags are made opposites: kExclusiveA is on exactly when kFinishingStop
  // is off.
  if (ModeExcludesFlags(me_PlayMode)) {
    if (mu_ModeFlags & kFinishingStop)
      mu_ModeFlags &= ~kExclusiveA;
    else
      mu_ModeFlags |= kExclusiveA;
  }
  // Modes 2 and 3 do not keep a volume per file, whatever the record gave.
  if ((me_PlayMode == 2 || me_PlayMode == 3) && ma_FileDesc)
    for (uint32_t i = 0; i < mu_FileCount; ++i) ma_FileDesc[i].f_Volume = 0.0f;
  if (version < 10) ConvertLegacyInsertLevels();
  // Before version 18 the mask comes from the group's output id with the top bit cleared, or is 0
  // when no mixer or group is found. No tag is noted for it, so an item that has a parent takes
  // the parent's mask when resolved.
  if (version < 18) {
    mu_MicroMask = 0;
    if (const Mixer* mixer = CurrentMixer())
      if (mu_Group < kItemMixerGroups)
        if (const GroupDef* group = mixer->GetGroup(mu_Group))
          mu_MicroMask = static_cast<uint32_t>(group->mu_OutputId) & 0x7FFFFFFFu;
  }
  // Must follow the mask step above. A mask of 0x5 gives micros 0 and 2 level 0 and the rest
  // -10000.
  if (version < 19)
    for (uint32_t i = 0; i < kMicroCount; ++i) mai_MicroSend[i] = (mu_MicroMask >> i & 1) ? 0 : kItemSilence;
  if (version < 21) UpdateMicroOutputFlag();
  if (version < kNewestVersion) us_Flags |= kConverted;
}

// Pairs the header's references with the file slots by order. Slots beyond the last counted
// reference stay null from their zeroed allocation, and references beyond the last slot are
// ignored.
void SoundItemDescriptor::LoadFiles(const big::FileHeader& header) {
  if (!mu_FileCount || !m_ppFiles) return;
  const big::Ref* refs = header.GetRefs();
  const uint32_t refCount = refs ? header.GetRefTableCount() : 0;
  SoundPrefetchCache* cache = g_Engine ? g_Engine->GetPrefetchCache() : nullptr;
  // mp_Object is compared as a number with this item's kind, not followed as a pointer. References
  // to items, such as a parent, are passed over so they do not shift the files: item, wave A, wave
  // B gives A slot 0 and B slot 1.
  auto counted = [](const big::Ref& ref) {
    return !(ref.mu32_State & kItemSkippedReference) && reinterpret_cast<uintptr_t>(ref.mp_Object) != kKind;
  };
  // An invalid key leaves its slot empty but still uses up the index, so the files after it stay
  // matched with their entries in ma_FileDesc.
  auto request = [&](uint32_t file, big::Key key, bool nested) {
    m_ppFiles[file] = nullptr;
    if (key == big::InvalidKey) return;
    void** out = reinterpret_cast<void**>(&m_ppFiles[file]);
    if (nested)
      RequestDescriptorNested(&key, out, WaveDescriptor::kKind);
    else
      RequestDescriptor(&key, out, WaveDescriptor::kKind);
    if ((ma_FileDesc[file].u_Flags & SoundFileDesc::kPrefetch) && cache) cache->AddPersistentKey(key);
  };
  // Here the counted references are one file per language. Just the current language is requested,
  // in the slot of its own index, which is where GetWaveData looks.
  if (me_PlayMode == 7) {
    big::Key keys[kLanguageKeys] = {};
    uint32_t n = 0;
    for (uint32_t i = 0; i < refCount && n < kLanguageKeys; ++i)
      if (counted(refs[i])) keys[n++] = refs[i].m_Key;
    const uint32_t language = GetLanguageIndex();
    if (language < kLanguageKeys && language < mu_FileCount) request(language, keys[language], true);
    return;
  }
  // Loop bounds outside the files fall back to the whole range: with 4 files, a begin of 6 becomes
  // 0 and an end of 9 becomes 3. The count is not zero here, so subtracting 1 cannot wrap.
  if (mu_FileLoopBegin >= mu_FileCount) mu_FileLoopBegin = 0;
  if (mu_FileLoopEnd >= mu_FileCount) mu_FileLoopEnd = mu_FileCount - 1;
  uint32_t file = 0;
  for (uint32_t i = 0; i < refCount && file < mu_FileCount; ++i)
    if (counted(refs[i])) request(file++, refs[i].m_Key, false);
}

// Moves levels once stored in the panning insert to an output level insert, then drops the panning
// insert if its flags leave it no use. Levels that are all -10000 are silent and create nothing.
void SoundItemDescriptor::ConvertLegacyInsertLevels() {
  const int32_t at = FindInsert(PanningInsertDescriptor::kKind);
  if (at < 0) return;
  auto* pan = static_cast<PanningInsertDescriptor*>(m_pInserts[at]);
  if (pan->m_HasLegacyLevels) {
    const int32_t* levels = pan->m_LegacyLevels;
    const bool audible = std::any_of(levels, levels + PanningInsertDescriptor::kLegacyLevelCount,
                                     [](int32_t l) { return l != kItemSilence; });
    if (audible) {
      const int32_t own = FindInsert(OutputLevelInsertDescriptor::kKind);
      if (own >= 0) {
        auto* output = static_cast<OutputLevelInsertDescriptor*>(m_pInserts[own]);
        // The louder level wins: an own level of -600 and a legacy level of -300 give -300.
        output->m_Level = std::max(output->m_Level, levels[0]);
        us_Flags |= kConverted;
      } else {
        const uint32_t free = GetInsertCount();
        SoundInsertDescriptor* created =
            free < kMaxInserts ? CreateInsertDescriptor(OutputLevelInsertDescriptor::kKind) : nullptr;
        if (created) {
          // The new insert is not listed in m_InsertTypes, so a parent's insert of the same kind
          // overwrites it when inherited.
          static_cast<OutputLevelInsertDescriptor*>(created)->m_Level = levels[0];
          m_pInserts[free] = created;
          us_Flags |= kConverted;
        }
      }
    }
    pan->m_HasLegacyLevels = false;
  }
  if (!(pan->m_PanFlags & 0x30000)) {
    // The index still holds because a created insert is appended at the end. The type stays in
    // m_InsertTypes, so InheritFrom does not bring the parent's panning insert back.
    RemoveInsertAt(static_cast<uint32_t>(at));
    us_Flags |= kConverted;
  }
}

int32_t SoundItemDescriptor::FindInsert(uint32_t kind) const {
  for (uint32_t i = 0; i < kMaxInserts && m_pInserts[i]; ++i)
    if (m_pInserts[i]->GetKind() == kind) return static_cast<int32_t>(i);
  return -1;
}

// Moves the later inserts down one slot to keep the list packed. The last slot is then cleared,
// since in a full list it would repeat the pointer just moved. The index must name an occupied
// slot.
void SoundItemDescriptor::RemoveInsertAt(uint32_t index) {
  DeleteInsertDescriptor(m_pInserts[index]);
  for (uint32_t i = index; i + 1 < kMaxInserts; ++i) m_pInserts[i] = m_pInserts[i + 1];
  m_pInserts[kMaxInserts - 1] = nullptr;
}

// Fills in what the record did not supply. A field whose tag is absent is overwritten with the
// parent's value, even if a conversion or default had set it, so the parent must already be
// resolved.
void SoundItemDescriptor::InheritFrom(const SoundItemDescriptor& parent) {
  // With parent flags 0x0108 and own flags 0x0081 the result is 0x0109: bits 0x0108 are inherited,
  // 0x0001 is kept and 0x0080 is given up for the parent's.
  if (!HasTag(kTagFlags))
    us_Flags = static_cast<uint16_t>((parent.us_Flags & kInheritedFlags) | (us_Flags & kOwnFlags));
  if (!HasTag(kTagPlayMode)) me_PlayMode = parent.me_PlayMode;
  if (!HasTag(kTagLoopBegin)) mu_FileLoopBegin = parent.mu_FileLoopBegin;
  if (!HasTag(kTagLoopEnd)) mu_FileLoopEnd = parent.mu_FileLoopEnd;
  if (!HasTag(kTagLoopCount)) mu_FileLoopCount = parent.mu_FileLoopCount;
  if (!HasTag(kTagModeFlags)) mu_ModeFlags = parent.mu_ModeFlags;
  if (!HasTag(kTagVolume)) mi_Volume = parent.mi_Volume;
  if (!HasTag(kTagVolRandomMax)) mi_VolRandomMax = parent.mi_VolRandomMax;
  if (!HasTag(kTagVolRandomMin)) mi_VolRandomMin = parent.mi_VolRandomMin;
  if (!HasTag(kTagPriorityScale)) mf_PriorityScale = parent.mf_PriorityScale;
  if (!HasTag(kTagPriority)) ms_Priority = parent.ms_Priority;
  if (!HasTag(kTagMaxCount)) mu_PlayingMaxCount = parent.mu_PlayingMaxCount;
  if (!HasTag(kTagLimitation)) me_PlayingLimitation = parent.me_PlayingLimitation;
  if (!HasTag(kTagGroup)) mu_Group = parent.mu_Group;
  if (!HasTag(kTagMicroMask)) mu_MicroMask = parent.mu_MicroMask;
  if (!HasTag(kTagCategory)) mu_CategoryId = parent.mu_CategoryId;
  if (!HasTag(kTagCrossFade)) m_xfadeDurationOverloading = parent.m_xfadeDurationOverloading;
  if (!HasTag(kTagCurve)) ShareCurve(&m_pLinkedCurve, parent.m_pLinkedCurve);
  // An item with a count but no file entries gets its arrays here, after the play mode is settled,
  // so the chances match an inherited mode. Existing arrays are untouched.
  AllocateFiles();

  auto listed = [](const uint8_t* types, uint32_t count, uint32_t type) {
    for (uint32_t i = 0; i < count; ++i)
      if (types[i] == type) return true;
    return false;
  };
  // For each parent insert, a type the record supplied wins, a removed type is dropped, an insert
  // already held is overwritten, and otherwise a copy goes into the first free slot. When the
  // slots are full, the parent's insert is left out.
  for (uint32_t p = 0; p < kMaxInserts && parent.m_pInserts[p]; ++p) {
    const SoundInsertDescriptor& theirs = *parent.m_pInserts[p];
    const uint32_t type = theirs.GetKind();
    if (listed(m_InsertTypes, m_InsertTypeCount, type)) continue;
    const int32_t own = FindInsert(type);
    if (listed(m_RemovedTypes, m_RemovedTypeCount, type)) {
      if (own >= 0) RemoveInsertAt(static_cast<uint32_t>(own));
    } else if (own >= 0) {
      m_pInserts[own]->CopyFrom(theirs);
    } else if (const uint32_t free = GetInsertCount(); free < kMaxInserts) {
      m_pInserts[free] = CloneInsertDescriptor(theirs);
    }
  }

  // The same rule applied by slot. A slot the record did not fill ends up empty if it was removed
  // or the parent has none, and otherwise holds a copy of the parent's send.
  for (uint32_t slot = 0; slot < kAuxSendCount; ++slot) {
    if (m_AuxPresent >> slot & 1) continue;
    const SendRecord* theirs = parent.m_pAuxSends[slot];
    if ((m_AuxRemoved >> slot & 1) || !theirs) {
      if (m_pAuxSends[slot]) DeleteSendRecord(m_pAuxSends[slot]);
      m_pAuxSends[slot] = nullptr;
    } else if (m_pAuxSends[slot]) {
      m_pAuxSends[slot]->CopyFrom(*theirs);
    } else {
      m_pAuxSends[slot] = theirs->Clone();
    }
  }

  for (uint32_t i = 0; i < kMicroCount; ++i)
    if (!(m_MicroSendMask >> i & 1)) mai_MicroSend[i] = parent.mai_MicroSend[i];
}

void SoundItemDescriptor::PostResolve() {
  if (m_ppFiles)
    for (uint32_t i = 0; i < mu_FileCount; ++i) {
      // A file without wave data is unloaded, but its slot remains with a blank duration of 0.1,
      // so the other files keep their indexes.
      if (!m_ppFiles[i] || m_ppFiles[i]->GetWaveData()) continue;
      Unload(m_ppFiles[i]);
      m_ppFiles[i] = nullptr;
      ma_FileDesc[i].f_BlankDuration = kMissingFileSilence;
    }
  // With this bit set, the runtime fields below keep their values.
  if (mu_ModeFlags & 0x1) return;
  mu_ModeFlags |= kNotInitialised;
  m_NextIndex = 0;
  m_RuntimeWord = 0;
  m_LiveCount = 0;
  if (m_pChances)
    for (uint32_t i = 0; i < mu_FileCount; ++i) m_pChances[i] = ma_FileDesc[i].f_Chance;
}

void SoundItemDescriptor::Resolve() { ResolveAt(0); }

void SoundItemDescriptor::ResolveAt(uint32_t depth) {
  // The flag is set at the very end, so a parent shared by several items is completed once. Inside
  // a cycle it is still clear, and the depth limit is what ends the recursion.
  if (us_Flags & kResolved) return;
  // The parent is completed first so that a chain settles in one pass; a
  // chain too long to be real (a cycle) stops inheriting there.
  if (SoundItemDescriptor* parent = GetParent(); parent && depth < kMaxParentDepth) {
    parent->ResolveAt(depth + 1);
    InheritFrom(*parent);
  }
  // Makes limit and count agree, after inheritance because either may come from the parent.
  // Limitation 2 with count 0 becomes 0, and limitation 0 with count 3 drops the count to 0.
  // Limitation 5 may keep a count of 0.
  if (me_PlayingLimitation != 0 && me_PlayingLimitation != 5 && mu_PlayingMaxCount == 0) me_PlayingLimitation = 0;
  if (me_PlayingLimitation == 0 && mu_PlayingMaxCount != 0) mu_PlayingMaxCount = 0;
  if (m_pChances) {
    // The total is the sum of the authored chances: 1, 2 and 1 give 4. Files that PostResolve
    // finds missing are still part of it.
    m_ChanceTotal = 0.0f;
    for (uint32_t i = 0; i < mu_FileCount; ++i) {
      m_ChanceTotal += ma_FileDesc[i].f_Chance;
      m_pChances[i] = ma_FileDesc[i].f_Chance;
    }
  }
  PostResolve();
  mu_ModeFlags &= ~0x80u;
  // The group may have been inherited, so its music flag can be looked up only now.
  if (const Mixer* mixer = CurrentMixer())
    if (const GroupDef* group = mixer->GetGroup(mu_Group); group && (group->mu_Flags & kGroupMusic))
      mu_ModeFlags |= kMusicGroup;
  // Mask and mode flags may come from the parent, so a set flag is checked again against the
  // mixer. A clear flag is not raised here.
  if (mu_ModeFlags & kMicroOutput) UpdateMicroOutputFlag();
  us_Flags |= kResolved;
}

}  // namespace slib
