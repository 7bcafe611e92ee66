/*
 * Creates tracks by kind and reads their records from a stream. Create allocates the class with
 * its keys already sized, since the readers loop over that count instead of reading it. A record
 * is the track's fields, its keys in file order, whatever the kind adds, and a reserved run; a
 * false return leaves the stream inside the record. Object references are read as keys and turned
 * into pointers later, by ResolveReferences. The key queries at the centre work in frames, and
 * playback turns those into seconds.
 */
#include "animation/eventtrack.h"

#include <new>

#include "animation/cameraeffect.h"
#include "kernel/big/fileheader.h"
#include "script/scriptreader.h"
#include "script/scripttriggers.h"
#include "script/serializeddata.h"
#include "script/worldlink.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace anim {

namespace {

// Gives back a track with its full number of keys or null; a track whose keys could not be
// allocated is deleted here.
template <class Track>
EventTrack* MakeTrack(uint16_t count) {
  auto* track = new (std::nothrow) Track();
  if (!track) return nullptr;
  if (!track->ResizeKeys(count)) {
    delete track;
    return nullptr;
  }
  return track;
}

bool ReadTrackByte(StreamReader& reader, uint8_t* out) { return reader.GetStream()->Read(out, 1) == 1; }

}  // namespace

// Returns null for an unknown kind as well as for a failed allocation. The caller owns the result.
EventTrack* EventTrack::Create(uint32_t kind, uint16_t count) {
  EventTrack* track = nullptr;
  switch (kind) {
    case kScript: track = MakeTrack<ScriptTrack>(count); break;
    case kPosition: track = MakeTrack<PositionTrack>(count); break;
    case kRotation: track = MakeTrack<RotationTrack>(count); break;
    case kMatrix: track = MakeTrack<MatrixTrack>(count); break;
    case kMotionCurve: track = MakeTrack<MotionCurveTrack>(count); break;
    case kFloatValue:
    case kColorValue:
    case kVectorValue: track = MakeTrack<ValueTrack>(count); break;
    case kSound: track = MakeTrack<SoundTrack>(count); break;
    case kComment: track = MakeTrack<CommentTrack>(count); break;
    case kCustom: track = MakeTrack<CustomTrack>(count); break;
    case kAction: track = MakeTrack<ActionTrack>(count); break;
    case kEulerRotation: track = MakeTrack<EulerRotationTrack>(count); break;
    case kMarker: track = MakeTrack<MarkerTrack>(count); break;
    case kAnimation: track = MakeTrack<AnimationTrack>(count); break;
    case kSubPlayer: track = MakeTrack<SubPlayerTrack>(count); break;
    case kTransform: track = MakeTrack<TransformTrack>(count); break;
    case kText: track = MakeTrack<TextTrack>(count); break;
    case kTrigger: track = MakeTrack<TriggerTrack>(count); break;
    case kTrackList: track = MakeTrack<TrackListTrack>(count); break;
    case kVideo: track = MakeTrack<VideoTrack>(count); break;
    default: return nullptr;
  }
  // The kind has to be set before Read: three kinds share ValueTrack, whose reader tells them
  // apart by it.
  if (track) track->m_Kind = kind;
  return track;
}

// Copies settings only: the keys stay as they are, so the two tracks may differ in length.
void EventTrack::CopyProperties(const EventTrack& other) {
  m_Flags = other.m_Flags;
  m_Kind = other.m_Kind;
  m_SpareIndex = other.m_SpareIndex;
  m_SpareByte = other.m_SpareByte;
  m_TargetModifier = other.m_TargetModifier;
  m_TargetParam = other.m_TargetParam;
  m_SpareWord = other.m_SpareWord;
  m_ObjectIndex = other.m_ObjectIndex;
}

// The length is the last key's time in frames, counted from frame 0 and not from the first key.
uint16_t EventTrack::GetLength() const {
  const uint16_t count = GetKeyCount();
  return count == 0 ? 0 : GetKey(static_cast<uint16_t>(count - 1))->m_Time;
}

// Finds the key at or before a time and the frames since it. With keys at 0, 10 and 20, time 14
// gives key 1 and offset 4. A time before the first key or after the last gives kNoKey for both.
// The scan stops at the first later key, so it relies on ascending times; of keys at the same time
// the first is returned.
uint16_t EventTrack::FindKey(uint16_t time, uint16_t* offset) const {
  if (offset) *offset = kNoKey;
  const uint16_t count = GetKeyCount();
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t at = GetKey(i)->m_Time;
    if (at == time) {
      if (offset) *offset = 0;
      return i;
    }
    if (at > time) {
      if (i == 0) return kNoKey;
      if (offset) *offset = static_cast<uint16_t>(time - GetKey(static_cast<uint16_t>(i - 1))->m_Time);
      return static_cast<uint16_t>(i - 1);
    }
  }
  return kNoKey;
}

// The span up to the next key, in frames. The last key has none and gives 0, as does an index out
// of range.
uint16_t EventTrack::GetKeyLength(uint16_t index) const {
  const uint16_t count = GetKeyCount();
  if (count == 0 || index + 1 >= count) return 0;
  // Keys are not sorted by the runtime: decreasing times wrap.
  return static_cast<uint16_t>(GetKey(static_cast<uint16_t>(index + 1))->m_Time - GetKey(index)->m_Time);
}

// Compares addresses, so the key must be one of this track's own, not a copy.
uint16_t EventTrack::IndexOfKey(const EventKey* key) const {
  const uint16_t count = GetKeyCount();
  for (uint16_t i = 0; i < count; ++i)
    if (GetKey(i) == key) return i;
  return kNoKey;
}

bool EventTrack::ReadFields(StreamReader& reader, uint32_t version) {
  if (!ReadTrackByte(reader, &m_LeadByte) || reader.ReadU16(&m_Flags, "Flags") != 2) return false;
  // Version 30 stores this index in one byte, the other versions in four.
  if (version == 30) {
    uint8_t spare = 0;
    if (!ReadTrackByte(reader, &spare)) return false;
    m_SpareIndex = spare;
  } else if (reader.Read32(&m_SpareIndex, "SpareIndex") != 4) {
    return false;
  }
  return ReadTrackByte(reader, &m_SpareByte) && reader.Read32(&m_TargetModifier, "TargetModifier") == 4 &&
         reader.Read32(&m_TargetParam, "TargetParam") == 4 && reader.Read32(&m_SpareWord, "SpareWord") == 4;
}

// The remaining size is tested first, so a record cut short is refused before the skip.
bool EventTrack::SkipReserved(StreamReader& reader) {
  ResourceStream* stream = reader.GetStream();
  return stream->GetRemaining() >= 32 && stream->Skip(32);
}

bool EventTrack::ReadFieldsAndKeys(StreamReader& reader, const big::FileHeader& header) {
  const uint32_t version = header.GetVersion();
  if (!ReadFields(reader, version)) return false;
  // The frame value starts at 0 for each track and is passed from key to key.
  uint16_t frame = 0;
  const uint16_t count = GetKeyCount();
  for (uint16_t i = 0; i < count; ++i)
    if (!ReadKey(i, reader, header, &frame, version)) return false;
  return true;
}

bool EventTrack::Read(StreamReader& reader, const big::FileHeader& header, uint32_t) {
  return ReadFieldsAndKeys(reader, header) && SkipReserved(reader);
}

// The zeroing has to follow the base read, which fills the key values.
bool ValueTrack::Read(StreamReader& reader, const big::FileHeader& header, uint32_t listFlags) {
  if (!EventTrack::Read(reader, header, listFlags)) return false;
  // Float tracks keep the first word only.
  if (m_Kind == kFloatValue)
    for (uint32_t i = 0; i < m_Keys.GetCount(); ++i) m_Keys[i].m_Value[1] = m_Keys[i].m_Value[2] = 0;
  return true;
}

// The allocation may fail without an exception; Read refuses the track in that case.
TextTrack::TextTrack() : m_pScriptData(new (std::nothrow) ai::SerializedData()) {}

TextTrack::~TextTrack() { delete m_pScriptData; }

// The text fields lie between the keys and the reserved run, so this reader calls the two base
// steps itself instead of EventTrack::Read.
bool TextTrack::Read(StreamReader& reader, const big::FileHeader& header, uint32_t) {
  if (!m_pScriptData || !ReadFieldsAndKeys(reader, header)) return false;
  uint32_t instance = 0, ignored = 0;
  if (reader.Read32(&m_Variant, "variant") != 4 || reader.Read32(&m_TextOptions, "options") != 4) return false;
  // The lowest option bit is dropped whatever the file says: 7 becomes 6.
  m_TextOptions &= ~1u;
  if (m_Variant == 1) {
    if (reader.Read32(&instance, "instance") != 4) return false;
    // An embedded script instance record is read to get past it; the
    // track has no use for it.
    AITrigger dropped{};
    scriptio::Reader record(reader, big::InvalidKey);
    // An instance of 0 has no record behind it, but the resource word follows in both cases.
    if (instance != 0 && !AIInstanceData_Load(&dropped, record)) return false;
    if (reader.Read32(&ignored, "resource") != 4) return false;
  }
  return ReadSerializedData(reader, m_pScriptData) && SkipReserved(reader);
}

// A key holds either a transform or a camera effect. A transform's reference is looked up only
// when the key is bone-relative; skipped keys are left unresolved.
void CustomTrack::ResolveReferences() {
  for (uint32_t i = 0; i < m_Keys.GetCount(); ++i) {
    CustomKey& key = m_Keys[i];
    if (key.m_Flags & EventKey::kSkip) continue;
    if (KeyTransform* transform = key.GetTransform()) {
      if (key.m_Flags & EventKey::kBoneRelative) transform->m_pReference = script::ResolveGaoKey(transform->m_ReferenceKey);
    } else if (CameraEffect* effect = key.GetEffect()) {
      effect->ResolveReferences(&key, big::InvalidKey);
    }
  }
}

void TransformTrack::ResolveReferences() {
  for (uint32_t i = 0; i < m_Keys.GetCount(); ++i) m_Keys[i].m_pObject = script::ResolveGaoKey(m_Keys[i].m_ObjectKey);
}

// Reads the keys through their own type rather than through ReadKey, because the last key of an
// old list may need the short form.
template <class Key>
bool CurveTrack<Key>::Read(StreamReader& reader, const big::FileHeader& header, uint32_t listFlags) {
  const uint32_t version = header.GetVersion();
  if (!this->ReadFields(reader, version)) return false;
  // Old lists with flag bit 3 store no value in the last key.
  const bool lastBare = version <= 32 && (listFlags & 0x8) != 0;
  uint16_t frame = 0;
  const uint16_t count = this->GetKeyCount();
  for (uint16_t i = 0; i < count; ++i) {
    Key& key = this->m_Keys[i];
    if (lastBare && i + 1 == count) {
      // The qualified call reads the header alone; the full reader would take the bytes after it
      // for a value.
      if (!key.EventKey::Read(reader, header, &frame, version)) return false;
      // Replaces the flags just read, so playback does not apply a key that has no value. Its time
      // still ends the track.
      key.m_Flags = EventKey::kSkip;
    } else if (!key.Read(reader, header, &frame, version)) {
      return false;
    }
  }
  return EventTrack::SkipReserved(reader);
}

// The template's Read is defined in this source file, so the instances used elsewhere must be made
// here or linking fails.
template class CurveTrack<PositionKey>;
template class CurveTrack<RotationKey>;
template class CurveTrack<MatrixKey>;

}  // namespace anim
