/*
 * Reads the keys of event tracks from a stream, requests the resources they name and frees what
 * they own. The keys' Read methods start with ReadHeader, which takes the key's time from a
 * running frame counter and moves it on, so keys must be read in stored order with one counter.
 * The file version and the key's flags decide which fields are present, and a false result means
 * the stream position can no longer be relied on. A failed Read may leave owned data in the key,
 * so Release is still needed then. RequestResources comes after a successful Read.
 */
#include "animation/eventkeys.h"

#include <cstring>
#include <new>

#include "animation/cameraeffect.h"
#include "animation/eventtracklist.h"
#include "animation/tracklistanimation.h"
#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "script/code.h"
#include "script/scriptmodel.h"
#include "script/serializeddata.h"
#include "storage/reflx/chunkstream.h"
#include "world/text.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace anim {

namespace {

bool ReadKeyByte(StreamReader& reader, uint8_t* out) { return reader.GetStream()->Read(out, 1) == 1; }

// Tests the remaining bytes first, so a short stream fails without moving.
bool SkipKeyBytes(StreamReader& reader, uint32_t bytes) {
  ResourceStream* stream = reader.GetStream();
  return stream->GetRemaining() >= bytes && stream->Skip(static_cast<int32_t>(bytes));
}

// Read32 answers with the bytes it read, so anything but 4 is a failure.
bool ReadFloat(StreamReader& reader, float* out, const char* field) { return reader.Read32(out, field) == 4; }

bool ReadWord(StreamReader& reader, void* out, const char* field) { return reader.Read32(out, field) == 4; }

// The path type of an old extended-flags word: 1, 2 or 4 in its low bits;
// 0 names none.
uint32_t OldPathType(uint32_t extended) {
  // Only a single bit counts: 1, 2 and 4 give types 1, 2 and 3, while mixtures such as 3 or 5 give
  // 0, which the callers treat as a failed read.
  const uint32_t low = extended & 7;
  return low == 1 ? 1u : (low == 2 ? 2u : (low == 4 ? 3u : 0u));
}

// Releases a loaded resource the preloader shares; the last reference
// frees it with the given deleter.
template <class T, class Deleter>
void ReleaseShared(T** slot, Deleter deleter) {
  // The pointer is copied out and the slot cleared before anything is freed, so a second call
  // finds null and returns.
  T* object = *slot;
  *slot = nullptr;
  if (!object) return;
  loa::Interface* preloader = loa::g_pInterface;
  // A true answer from the preloader means nobody else holds the object. With no preloader there
  // is no sharing to respect, and the deleter runs at once.
  if (!preloader || preloader->Release(object)) deleter(object);
}

}  // namespace

// The caller owns the result and gives it back through FreeControlPoints. A path whose read fails
// halfway is freed here, so null leaves nothing to clean up.
KeyPathCurve* ReadControlPoints(uint32_t type, StreamReader& reader) {
  auto* path = new (std::nothrow) KeyPathCurve();
  if (!path) return nullptr;
  path->Init(type);
  if (!path->Read(reader)) {
    FreeControlPoints(path);
    return nullptr;
  }
  return path;
}

void FreeControlPoints(KeyPathCurve* path) {
  if (!path) return;
  path->Free();
  delete path;
}

// Blends this key's value towards next, the following key's value, with t from 0 to 1. Mode 1 is
// linear: 10 towards 20 at t 0.25 gives 12.5. Mode 2 holds the value. Mode 3 is a cubic Bezier
// curve with the two control values between the ends; at t 0.5 the four weights are 1/8, 3/8, 3/8
// and 1/8.
float AngleChannel::Evaluate(float next, float t) const {
  const float u = 1.0f - t;
  switch (m_Mode) {
    case 1: return u * m_Value + t * next;
    case 2: return m_Value;
    case 3: return u * u * u * m_Value + 3.0f * t * u * u * m_ControlA + 3.0f * t * t * u * m_ControlB + t * t * t * next;
    default: return 0.0f;
  }
}

// The stored delta is the distance to the next key, not from the previous one. With the counter at
// 10 and a delta of 5, this key gets time 10 and the next one 15. A failed read leaves the counter
// alone.
bool EventKey::ReadHeader(StreamReader& reader, uint16_t* frame) {
  uint16_t delta = 0;
  if (reader.ReadU16(&m_Flags, "Flags") != 2 || reader.ReadU16(&delta, "delta") != 2) return false;
  m_Time = *frame;
  *frame = static_cast<uint16_t>(*frame + delta);
  return true;
}

bool EventKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  return ReadHeader(reader, frame);
}

bool VideoKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  m_VideoId = 0;
  return ReadHeader(reader, frame) && reader.Read32(&m_VideoKey, "video") == 4 &&
         reader.Read32(&m_Stored, "stored") == 4;
}

void EventCurveKey::Release() {
  // The flags tell whether each pointer is owned, so flag and pointer must change together.
  // Clearing a flag by hand would leak what it stands for.
  if (m_Flags & kCurved) FreeControlPoints(m_pControlPoints);
  m_pControlPoints = nullptr;
  if (m_Flags & kEased) ColorCurve::Release(&m_pEaseCurve);
  m_pEaseCurve = nullptr;
}

// The key takes over the curve and will release it later. Setting or clearing kEased along with
// the pointer keeps Release correct; null removes the easing.
void EventCurveKey::SetEaseCurve(ColorCurve* curve) {
  ColorCurve::Release(&m_pEaseCurve);
  m_pEaseCurve = curve;
  m_Flags = static_cast<uint16_t>(curve ? (m_Flags | kEased) : (m_Flags & ~kEased));
}

// Reads the optional blocks in stored order: path type or old flags word, control points, an old
// bone field, then the ease curve. Skipping one that is present would shift everything after it.
bool EventCurveKey::ReadCurve(StreamReader& reader, uint32_t version) {
  uint32_t type = 0;
  bool curved = (m_Flags & kCurved) != 0;
  if (version >= 33) {
    if (curved && reader.Read32(&type, "controlPointsType") != 4) return false;
  } else if (m_Flags & (kCurved | kBoneRelative)) {
    // Old files store this word for bone-relative keys too, so it is read even when no path needs
    // its type.
    uint32_t extended = 0;
    if (reader.Read32(&extended, "oldExtendedFlags") != 4) return false;
    if (curved) {
      type = OldPathType(extended);
      // No path type: the block that follows cannot be placed.
      if (type == 0) return false;
    }
  }
  if (curved) {
    m_pControlPoints = ReadControlPoints(type, reader);
    if (!m_pControlPoints) return false;
  }
  // A bone-relative key without a path thus takes 8 bytes here in version 30, 4 in version 31 or
  // 32, and none from version 33 on.
  if (version <= 30 && (m_Flags & kBoneRelative) && !SkipKeyBytes(reader, 4)) return false;
  if (m_Flags & kEased) {
    // The flag stays set while reading so that a failed read releases
    // nothing twice.
    m_pEaseCurve = ColorCurve::Read(reader);
    if (!m_pEaseCurve) return false;
  }
  return true;
}

// The conditions run in stream order: the fixed header, the optional curve blocks, then three
// floats of 4 bytes, hence 12.
bool PositionKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  return ReadHeader(reader, frame) && ReadCurve(reader, version) && reader.ReadArray32(&m_Value, 3, "v") == 12;
}

// Four quaternion components make the 16 bytes.
bool RotationKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  return ReadHeader(reader, frame) && ReadCurve(reader, version) && reader.ReadArray32(&m_Value, 4, "q") == 16;
}

// Nine floats make the 36 bytes.
bool MatrixKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  return ReadHeader(reader, frame) && ReadCurve(reader, version) && reader.ReadArray32(m_Value, 9, "s") == 36;
}

bool EulerRotationKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  if (!ReadHeader(reader, frame)) return false;
  for (AngleChannel& channel : m_Channels) {
    if (reader.Read32(&channel.m_Mode, "mode") != 4 || !ReadFloat(reader, &channel.m_Value, "value") ||
        !ReadFloat(reader, &channel.m_ControlA, "controlA") || !ReadFloat(reader, &channel.m_ControlB, "controlB"))
      return false;
    // A held key overrides the stored mode with 2, so Evaluate returns m_Value whatever comes
    // next. It is done after reading, as the fields are in the stream either way.
    if (m_Flags & kHold) channel.m_Mode = 2;
  }
  return true;
}

// Releases the curve without asking kEased, unlike EventCurveKey::Release.
void MotionCurveKey::Release() {
  ColorCurve::Release(&m_pEaseCurve);
  m_pEaseCurve = nullptr;
}

// Takes over the curve and keeps kEased in step with the pointer, so readers may go by either.
void MotionCurveKey::SetEaseCurve(ColorCurve* curve) {
  ColorCurve::Release(&m_pEaseCurve);
  m_pEaseCurve = curve;
  m_Flags = static_cast<uint16_t>(curve ? (m_Flags | kEased) : (m_Flags & ~kEased));
}

void ValueKey::Release() {
  ColorCurve::Release(&m_pEaseCurve);
  m_pEaseCurve = nullptr;
}

void ValueKey::SetEaseCurve(ColorCurve* curve) {
  ColorCurve::Release(&m_pEaseCurve);
  m_pEaseCurve = curve;
  m_Flags = static_cast<uint16_t>(curve ? (m_Flags | kEased) : (m_Flags & ~kEased));
}

CommentKey::CommentKey() {
  std::memset(m_Text, 0, sizeof(m_Text));
  // Eight bytes: the seven letters and the terminating zero.
  std::memcpy(m_Text, "Comment", 8);
}

bool CommentKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  uint32_t ignored = 0;
  // The text is a field of fixed size in the stream, read whole however short the comment is.
  if (!ReadHeader(reader, frame) || reader.GetStream()->Read(m_Text, sizeof(m_Text)) != sizeof(m_Text) ||
      reader.Read32(&m_Color, "color") != 4 || reader.Read32(&ignored, "unused") != 4)
    return false;
  m_Text[sizeof(m_Text) - 1] = 0;  // users read it as a C string
  return true;
}

bool ActionKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  if (!ReadHeader(reader, frame)) return false;
  uint8_t format = 0;
  uint32_t keyVersion = 0, ignored = 0;
  if (!ReadKeyByte(reader, &format)) return false;
  // A first byte of 0xFF announces a version word. With any other value the key has the oldest
  // layout, and keyVersion stays 0 for the tests below.
  if (format == 0xFF) {
    if (reader.Read32(&keyVersion, "keyVersion") != 4) return false;
    // A newer key format: the rest of the key cannot be placed, and every
    // later key would be misread.
    if (keyVersion > 4) return false;
    if (keyVersion <= 3 && !SkipKeyBytes(reader, 1)) return false;
  }
  if (reader.ReadU16(&m_ActionIndex, "ActionIndex") != 2) return false;
  if (keyVersion >= 2 && reader.Read32(&ignored, "unused") != 4) return false;
  if (keyVersion >= 3) {
    if (!ReadFloat(reader, &m_ActionFactor, "ActionFactor") ||
        reader.ReadU16(&m_ActionFrames, "ActionFrames") != 2)
      return false;
    // A negative stored factor is replaced by 1; zero is kept.
    if (m_ActionFactor < 0.0f) m_ActionFactor = 1.0f;
  } else {
    // Layouts before 3 store neither field, so both get fixed defaults.
    m_ActionFactor = 1.0f;
    m_ActionFrames = 0xFFFF;
  }
  if (keyVersion <= 3) {
    // The length of the old fields depends on both versions. Key version 0 in file version 5 gives
    // 1 + 1 + 2 + 16 = 20 bytes; key version 3 in file version 6 gives 1 + 4 + 2 + 32 = 39.
    const uint32_t legacy = 1 + (keyVersion >= 1 ? 4 : 1) + 2 + (version >= 6 ? 32 : 16);
    if (!SkipKeyBytes(reader, legacy)) return false;
  }
  return true;
}

bool ReadSerializedData(StreamReader& reader, ai::SerializedData* data) {
  // One chunk: an 8-byte id, the size word (bit 31: an object chunk with a
  // child count), the payload. Gathered whole, then read by the script
  // engine's chunk reader.
  uint8_t head[16];
  ResourceStream* stream = reader.GetStream();
  if (stream->Read(head, 12) != 12) return false;
  uint32_t size = 0;
  std::memcpy(&size, head + 8, 4);
  // Only this local copy is swapped. The header bytes go into the chunk as stored, because
  // ChunkReader is told about the swapping and does its own.
  if (reader.IsSwapping()) size = __builtin_bswap32(size);
  uint32_t headBytes = 12;
  if (size & 0x80000000u) {
    if (stream->Read(head + 12, 4) != 4) return false;
    headBytes = 16;
  }
  // The top bit is a mark and not part of the length: 0x80000040 means a 16-byte header and 64
  // bytes of payload.
  const uint32_t payload = size & 0x7FFFFFFFu;
  // Tested before the buffer is allocated, so a damaged size word can't ask for up to 2 GB.
  if (payload > stream->GetRemaining()) return false;
  std::vector<uint8_t> chunk(headBytes + size_t{payload});
  std::memcpy(chunk.data(), head, headBytes);
  if (payload && stream->Read(chunk.data() + headBytes, payload) != payload) return false;
  data::ChunkReader chunks(chunk.data(), chunk.size(), reader.IsSwapping());
  return data->Load(chunks);
}

// The count includes itself as word 0, so a count of 5 means four more words in the stream. A
// count of 0 is a valid key without code and leaves m_pNodeWords as it was.
bool ScriptKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  uint32_t count = 0;
  if (!ReadHeader(reader, frame) || !ReadWord(reader, &count, "count")) return false;
  if (count == 0) return true;
  // Computed in 64 bits, since a large count times 4 would wrap in 32 and pass the test.
  if (uint64_t{count - 1} * 4 > reader.GetStream()->GetRemaining()) return false;
  uint32_t* words = new (std::nothrow) uint32_t[count];
  if (!words) return false;
  words[0] = count;
  if (count > 1 && reader.ReadArray32(words + 1, count - 1, "pu32_Data_deprecated+1") != 4 * (count - 1)) {
    delete[] words;
    return false;
  }
  m_pNodeWords = words;
  return true;
}

// Turns the stored words into cells once; later calls return at once. It needs at least one word
// after the count, and a key without code simply stays without cells.
void ScriptKey::BuildNodes() {
  if (m_pNodes || !m_pNodeWords || m_pNodeWords[0] < 2) return;
  m_pNodes = AICode_ConvertCells(m_pNodeWords + 1, m_pNodeWords[0] - 1);
  if (!m_pNodes) return;
  // One cell per stored word, then the end cell. Cells still hold ids.
  const uint32_t nodes = m_pNodeWords[0] - 1;
  const AICell* c = m_pNodes;
  auto calls = [](const AICell& cell, uint32_t id) { return cell.mu32_Word0 == id && cell.mu32_Word1 == 0; };
  // Recognises code wrapped in an open call at cell 2 and a close call at cell 5, with an end cell
  // between them. Seven cells are required so that cell 6, where the real code then starts,
  // exists. The comparison is with ids, so it has to run before ScriptCode_Link turns them into
  // indexes.
  m_OnTarget = nodes >= 7 && calls(c[2], kTargetOpenId) && calls(c[5], kTargetCloseId) && c[4].IsEnd();
  if (m_OnTarget)
    m_StartNode = 6;
  else if (nodes >= 3 && !c[0].IsEnd() && AICode_CellInstructionLength(c, c[0].mu32_Word0) == 1 && c[1].IsEnd())
    // Only an empty instruction cell: an operand of 0 is not one.
    m_StartNode = 3;
  else
    m_StartNode = 0;
  // Ids become registry indexes and the code's object and resource
  // constants the preloader's objects, as in a linked script model.
  ScriptCode_Link(m_pNodes + m_StartNode, nullptr, big::InvalidKey);
}

// The words and the cells are separate allocations with different ways of freeing. Clearing the
// pointers also lets BuildNodes work again after a new Read.
void ScriptKey::Release() {
  delete[] m_pNodeWords;
  AICode_FreeCells(m_pNodes);
  m_StartNode = 0;
  m_OnTarget = false;
  m_pNodeWords = nullptr;
  m_pNodes = nullptr;
}

bool ValueKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  if (!ReadHeader(reader, frame) || reader.ReadArray32(m_Value, 3, "value") != 12) return false;
  // Files before version 33 have no control points, and the members keep the values they had.
  if (version >= 33 && (reader.ReadVector3(&m_ControlPoints[0], "pt_Evt->m_controlPoints[0]") != 12 ||
                        reader.ReadVector3(&m_ControlPoints[1], "pt_Evt->m_controlPoints[1]") != 12))
    return false;
  // Cleared without a release, so Read expects a key that holds no curve yet.
  m_pEaseCurve = nullptr;
  if (m_Flags & kEased) {
    m_pEaseCurve = ColorCurve::Read(reader);
    if (!m_pEaseCurve) return false;
  }
  return true;
}

bool SoundKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  if (!ReadHeader(reader, frame) || !ReadWord(reader, &m_SoundKey, "soundKey") ||
      !ReadWord(reader, &m_LoadHint, "loadHint"))
    return false;
  // A stored hint of 0 is replaced by 10, so RequestResources doesn't pass on a 0 that was read
  // from a file.
  if (m_LoadHint == 0) m_LoadHint = 10;
  m_pSound = nullptr;
  return true;
}

void SoundKey::RequestResources(big::Key requester) {
  m_pSound = nullptr;
  world::TextSoundInterface* sounds = world::g_pTextSounds.Get();
  loa::Interface* preloader = loa::g_pInterface;
  if (m_SoundKey == big::InvalidKey || !sounds || !preloader) return;
  // The request gets the address of m_pSound, so the key has to stay where it is while the load is
  // pending.
  preloader->RequestLoad(m_SoundKey, &m_pSound, sounds->GetSoundLoader(), 0, m_LoadHint, true, requester);
}

// Reads a layout that depends on two numbers: the file version passed in and the record version
// stored at the front. Control points and curve are stored in members as soon as they are read, so
// Free can clean up after a failure.
bool KeyTransform::Read(StreamReader& reader, uint16_t keyFlags, uint32_t version) {
  uint32_t ignored = 0, record = 0;
  if (!ReadWord(reader, &ignored, "unused") || !ReadWord(reader, &record, "version")) return false;
  // A newer record cannot be placed.
  if (record > 2) return false;
  if (version >= 33 && reader.GetStream()->Read(&m_Options, 1) != 1) return false;
  if (version >= 34) {
    for (AngleChannel& c : m_Channels)
      if (!ReadWord(reader, &c.m_Mode, "mode") || !ReadFloat(reader, &c.m_Value, "value") ||
          !ReadFloat(reader, &c.m_ControlA, "controlA") || !ReadFloat(reader, &c.m_ControlB, "controlB"))
        return false;
  } else {
    // Files before version 34 store a quaternion. It goes through a matrix to three Euler angles,
    // and 57.295776 turns radians into degrees: 1.5708 becomes about 90.
    mth::Vector4 q;
    if (reader.ReadArray32(&q, 4, "q") != 16) return false;
    mth::Matrix44 rotation;
    mth::Matrix44::FromQuaternion(rotation, q);
    mth::Vector3 angles;
    mth::Matrix44::ToEuler(angles, rotation);
    const float degrees[3] = {angles.x * 57.295776f, angles.y * 57.295776f, angles.z * 57.295776f};
    for (int i = 0; i < 3; ++i) m_Channels[i] = {degrees[i], 1.0f, 1.0f, 1};
  }
  // Applied after both layouts, so a held key holds its angles whether they were stored or
  // converted.
  if (keyFlags & EventKey::kHold)
    for (AngleChannel& c : m_Channels) c.m_Mode = 2;
  if (reader.ReadVector3(&m_translation, "m_inter->m_translation") != 12 || !ReadFloat(reader, &m_Camera, "camera"))
    return false;
  if (version >= 34) {
    if (!ReadWord(reader, &m_CurveMode, "curveMode")) return false;
  } else {
    m_CurveMode = (m_Options & kCubicHint) ? 3 : 1;
  }
  const bool curved = (keyFlags & EventKey::kCurved) != 0, relative = (keyFlags & EventKey::kBoneRelative) != 0;
  uint32_t type = 0;
  if (version >= 33) {
    // The two spare words are stored with or without a path, so they are read before the test of
    // curved.
    if (!ReadWord(reader, &m_Spare[0], "spare") || !ReadWord(reader, &m_Spare[1], "spare")) return false;
    if (curved && !ReadWord(reader, &type, "controlPointsType")) return false;
  } else if (curved || relative) {
    uint32_t extended = 0;
    if (!ReadWord(reader, &extended, "oldExtendedFlags")) return false;
    if (curved && (type = OldPathType(extended)) == 0) return false;
  }
  if (curved && !(m_pControlPoints = ReadControlPoints(type, reader))) return false;
  if (relative) {
    // The reference: from record version 2 a key and a channel; older
    // records of old files a key with an optional channel (version 1) or
    // a key alone (version 0); newer files keep none below version 2.
    uint32_t present = record >= 2 ? 1u : 0u;
    if (version < 33 && record == 1 && !ReadWord(reader, &present, "tmp")) return false;
    // The bytes taken here and just above: 8 for record version 2; in files before version 33, 8
    // or 12 for version 1 and 4 for version 0. Any other count would misplace the ease curve that
    // follows.
    if (record >= 2 || version < 33) {
      if (!ReadWord(reader, &m_ReferenceKey, "big::RefSerializer(&_TRLHeader, fileRef)")) return false;
      m_channel = 0;
      if (present != 0 && !ReadWord(reader, &m_channel, "m_inter->m_channel")) return false;
    }
  }
  if (keyFlags & EventKey::kEased) {
    m_pEaseCurve = ColorCurve::Read(reader);
    if (!m_pEaseCurve) return false;
  }
  return true;
}

// Both pointers are cleared, so calling it twice does no harm. The reference key is only a number
// and needs no freeing.
void KeyTransform::Free() {
  FreeControlPoints(m_pControlPoints);
  m_pControlPoints = nullptr;
  ColorCurve::Release(&m_pEaseCurve);
  m_pEaseCurve = nullptr;
}

bool CustomKey::Read(StreamReader& reader, const big::FileHeader& header, uint16_t* frame, uint32_t version) {
  uint16_t sub = 0;
  uint8_t ignored = 0, oldOptions = 0;
  if (!ReadHeader(reader, frame) || reader.ReadU16(&sub, "subKind") != 2) return false;
  m_SubKind = sub;
  // 0xFFFF is an escape and not a sub-kind: a version word follows, then the real sub-kind.
  if (sub == 0xFFFF) {
    uint32_t keyVersion = 0;
    if (!ReadWord(reader, &keyVersion, "keyVersion") || reader.ReadU16(&sub, "subKind") != 2) return false;
    m_SubKind = sub;
    // A newer key format cannot be placed.
    if (keyVersion > 1) return false;
  }
  if (!ReadKeyByte(reader, &ignored)) return false;
  // This byte is in old files for every sub-kind, so it is read before the kind is looked at.
  if (version < 33 && !ReadKeyByte(reader, &oldOptions)) return false;
  m_pPayload = nullptr;
  // A skipped key ends here as a success, with a null payload.
  if (m_Flags & kSkip) return true;
  if (m_SubKind == kTransform) {
    auto* transform = new (std::nothrow) KeyTransform();
    if (!transform) return false;
    // Stored before its fields are read, so that Release can free a half-read transform.
    m_pPayload = transform;
    if (!transform->Read(reader, m_Flags, version)) return false;
    if (version < 33) transform->m_Options = oldOptions;
  } else if (m_SubKind == kCameraEffect) {
    uint32_t unused = 0, record = 0, kind = 0;
    if (!ReadWord(reader, &unused, "unused") || !ReadWord(reader, &record, "version")) return false;
    if (record >= 2 || !ReadWord(reader, &kind, "effectKind")) return false;
    // An effect of an unknown kind has a record no reader can place.
    CameraEffect* effect = CameraEffect::Create(kind);
    if (!effect) return false;
    // As with the transform, the key owns the effect before reading it, and a failure is cleaned
    // up by Release.
    m_pPayload = effect;
    if (!effect->Read(reader, header)) return false;
  }
  return true;
}

// The payload has to be deleted as its real class, and the getters tell which one it is. A
// transform needs Free first for its path and curve.
void CustomKey::Release() {
  if (KeyTransform* transform = GetTransform()) {
    transform->Free();
    delete transform;
  } else if (CameraEffect* effect = GetEffect()) {
    delete effect;
  }
  m_pPayload = nullptr;
}

// Only a transform carries an ease curve; for other payloads, or none, the answer is null.
ColorCurve* CustomKey::GetEaseCurve() const {
  const KeyTransform* transform = GetTransform();
  return transform ? transform->m_pEaseCurve : nullptr;
}

KeyPathCurve* CustomKey::GetControlPoints() const {
  const KeyTransform* transform = GetTransform();
  return transform ? transform->m_pControlPoints : nullptr;
}

bool AnimationKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  uint8_t ignored = 0;
  if (!ReadHeader(reader, frame) || reader.ReadU16(&m_AnimOptions, "AnimOptions") != 2 ||
      !ReadKeyByte(reader, &ignored))
    return false;
  // Files before version 32 store no blend length, so it is 0 for them.
  m_BlendFrames = 0;
  if (version >= 32 && reader.ReadU16(&m_BlendFrames, "BlendFrames") != 2) return false;
  m_pAnimation = nullptr;
  return ReadWord(reader, &m_AnimationKey, "animation") && reader.ReadU16(&m_AnimFrames, "AnimFrames") == 2 &&
         reader.ReadU16(&m_AnimStartFrame, "AnimStartFrame") == 2 && ReadFloat(reader, &m_AnimSpeed, "AnimSpeed");
}

// The loader is given the address of m_pAnimation, so the key must not move before the load is
// done.
void AnimationKey::RequestResources(big::Key requester) {
  loa::RequestOwnedLoad(m_AnimationKey, &m_pAnimation, &TrackListAnimation::LoadCallback, nullptr, requester);
}

// The member is cleared before the release, so the key never holds a pointer to an animation it
// has given up.
void AnimationKey::Release() {
  TrackListAnimation* animation = m_pAnimation;
  m_pAnimation = nullptr;
  TrackListAnimation::Release(animation);
}

bool TransformKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  if (!ReadHeader(reader, frame) || !ReadWord(reader, &m_ObjectKey, "object")) return false;
  if (version >= 31) {
    if (!ReadWord(reader, &m_Bone, "Bone")) return false;
  } else {
    uint16_t bone = 0;
    // The old layout has a 16-bit bone and two further bytes, so the field takes 4 bytes in either
    // version.
    if (reader.ReadU16(&bone, "Bone") != 2 || !SkipKeyBytes(reader, 2)) return false;
    m_Bone = bone;
  }
  if (!ReadWord(reader, &m_AttachOptions, "AttachOptions")) return false;
  m_pObject = nullptr;
  // The offset is stored only when bit 0 of the options is set. Without it the key ends here and
  // m_Offset keeps its value.
  return !(m_AttachOptions & 1) || reader.ReadTransform(&m_Offset, "m_offset") == Transform::kStoredSize;
}

bool TextKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  if (!ReadHeader(reader, frame) || !ReadWord(reader, &m_TextKey, "text") || !ReadWord(reader, &m_Speaker, "Speaker"))
    return false;
  // Larger values are capped to fit 16 bits: 70000 becomes 65535.
  if (m_Speaker > 0xFFFF) m_Speaker = 0xFFFF;
  m_pText = nullptr;
  return true;
}

void TextKey::RequestResources(big::Key requester) {
  if (m_TextKey != big::InvalidKey)
    loa::RequestOwnedLoad(m_TextKey, &m_pText, &LocalisedText::Load, nullptr, requester);
}

bool TriggerKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  uint32_t ignored = 0;
  if (!ReadHeader(reader, frame) || !ReadWord(reader, &ignored, "unused")) return false;
  m_pCall = new (std::nothrow) ai::SerializedData();
  // m_pCall is kept even when its data can't be read, and Release deletes it then.
  return m_pCall && ReadSerializedData(reader, m_pCall);
}

void TriggerKey::Release() {
  delete m_pCall;
  m_pCall = nullptr;
}

bool TrackListKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  if (!ReadHeader(reader, frame) || !ReadWord(reader, &m_ListKey, "list")) return false;
  m_pList = nullptr;
  // Files before version 35 store neither field, so both members keep their initial values.
  if (version >= 35 && (!ReadWord(reader, &m_StartFrame, "StartFrame") || !ReadFloat(reader, &m_Speed, "Speed")))
    return false;
  return true;
}

void TrackListKey::RequestResources(big::Key requester) {
  // A list key of 0 requests nothing, and m_pList stays null.
  if (m_ListKey != 0) loa::RequestOwnedLoad(m_ListKey, &m_pList, &EventTrackList::LoadCallback, nullptr, requester);
}

void TrackListKey::Release() {
  // The list may be shared with other holders through the preloader, so it is deleted only when
  // this was the last reference.
  ReleaseShared(&m_pList, [](EventTrackList* list) { delete list; });
}

}  // namespace anim
