#include "animation/eventkeys.h"

#include <cstring>
#include <new>

#include "kernel/color/colorcurve.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace anim {

namespace {

bool ReadKeyByte(StreamReader& reader, uint8_t* out) { return reader.GetStream()->Read(out, 1) == 1; }

bool SkipKeyBytes(StreamReader& reader, uint32_t bytes) {
  ResourceStream* stream = reader.GetStream();
  return stream->GetRemaining() >= bytes && stream->Skip(static_cast<int32_t>(bytes));
}

bool ReadFloat(StreamReader& reader, float* out, const char* field) { return reader.Read32(out, field) == 4; }

}  // namespace

ControlPointPath* ControlPointPath::Read(uint32_t type, StreamReader& reader) {
  uint32_t points = 0;
  if (reader.Read32(&points, "pointCount") != 4) return nullptr;
  // Both arrays must lie in what is left before anything is allocated.
  const uint64_t bytes = 12ull * points + 4ull * TimeKeyCount(points);
  if (bytes > reader.GetStream()->GetRemaining()) return nullptr;
  auto* path = new (std::nothrow) ControlPointPath();
  if (!path) return nullptr;
  path->m_Type = type;
  path->m_PointCount = points;
  const uint32_t keys = TimeKeyCount(points);
  if (points) path->m_pPoints = new (std::nothrow) mth::Vector3[points];
  if (keys) path->m_pTimeKeys = new (std::nothrow) uint32_t[keys];
  if ((points && !path->m_pPoints) || (keys && !path->m_pTimeKeys) ||
      (points && reader.ReadArray32(path->m_pPoints, 3 * points, "points") != 12 * points) ||
      (keys && reader.ReadArray32(path->m_pTimeKeys, keys, "m_TimeKeys") != 4 * keys)) {
    Free(path);
    return nullptr;
  }
  return path;
}

void ControlPointPath::Free(ControlPointPath* path) {
  if (!path) return;
  delete[] path->m_pPoints;
  delete[] path->m_pTimeKeys;
  delete path;
}

float AngleChannel::Evaluate(float next, float t) const {
  const float u = 1.0f - t;
  switch (m_Mode) {
    case 1: return u * m_Value + t * next;
    case 2: return m_Value;
    case 3: return u * u * u * m_Value + 3.0f * t * u * u * m_ControlA + 3.0f * t * t * u * m_ControlB + t * t * t * next;
    default: return 0.0f;
  }
}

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

bool UnreadKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  // The payload's layout is not known to this reader: what follows cannot
  // be placed, so the key (and the file) is refused.
  ReadHeader(reader, frame);
  return false;
}

void EventCurveKey::Release() {
  if (m_Flags & kCurved) ControlPointPath::Free(m_pControlPoints);
  m_pControlPoints = nullptr;
  if (m_Flags & kEased) ColorCurve::Release(&m_pEaseCurve);
  m_pEaseCurve = nullptr;
}

void EventCurveKey::SetEaseCurve(ColorCurve* curve) {
  ColorCurve::Release(&m_pEaseCurve);
  m_pEaseCurve = curve;
  m_Flags = static_cast<uint16_t>(curve ? (m_Flags | kEased) : (m_Flags & ~kEased));
}

bool EventCurveKey::ReadCurve(StreamReader& reader, uint32_t version) {
  uint32_t type = 0;
  bool curved = (m_Flags & kCurved) != 0;
  if (version >= 33) {
    if (curved && reader.Read32(&type, "controlPointsType") != 4) return false;
  } else if (m_Flags & (kCurved | kBoneRelative)) {
    uint32_t extended = 0;
    if (reader.Read32(&extended, "oldExtendedFlags") != 4) return false;
    if (curved) {
      const uint32_t low = extended & 7;
      type = low == 1 ? 1u : (low == 2 ? 2u : (low == 4 ? 3u : 0u));
      // No path type: the block that follows cannot be placed.
      if (type == 0) return false;
    }
  }
  if (curved) {
    m_pControlPoints = ControlPointPath::Read(type, reader);
    if (!m_pControlPoints) return false;
  }
  if (version <= 30 && (m_Flags & kBoneRelative) && !SkipKeyBytes(reader, 4)) return false;
  if (m_Flags & kEased) {
    // The flag stays set while reading so that a failed read releases
    // nothing twice.
    m_pEaseCurve = ColorCurve::Read(reader);
    if (!m_pEaseCurve) return false;
  }
  return true;
}

bool PositionKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  return ReadHeader(reader, frame) && ReadCurve(reader, version) && reader.ReadArray32(&m_Value, 3, "v") == 12;
}

bool RotationKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  return ReadHeader(reader, frame) && ReadCurve(reader, version) && reader.ReadArray32(&m_Value, 4, "q") == 16;
}

bool MatrixKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t version) {
  return ReadHeader(reader, frame) && ReadCurve(reader, version) && reader.ReadArray32(m_Value, 9, "s") == 36;
}

bool EulerRotationKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  if (!ReadHeader(reader, frame)) return false;
  for (AngleChannel& channel : m_Channels) {
    if (reader.Read32(&channel.m_Mode, "mode") != 4 || !ReadFloat(reader, &channel.m_Value, "value") ||
        !ReadFloat(reader, &channel.m_ControlA, "controlA") || !ReadFloat(reader, &channel.m_ControlB, "controlB"))
      return false;
    if (m_Flags & kHold) channel.m_Mode = 2;
  }
  return true;
}

void MotionCurveKey::Release() {
  ColorCurve::Release(&m_pEaseCurve);
  m_pEaseCurve = nullptr;
}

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
  std::memcpy(m_Text, "Comment", 8);
}

bool CommentKey::Read(StreamReader& reader, const big::FileHeader&, uint16_t* frame, uint32_t) {
  uint32_t ignored = 0;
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
  if (format == 0xFF) {
    if (reader.Read32(&keyVersion, "keyVersion") != 4) return false;
    if (keyVersion > 4) return true;  // a newer key: the rest is not ours to read
    if (keyVersion <= 3 && !SkipKeyBytes(reader, 1)) return false;
  }
  if (reader.ReadU16(&m_ActionIndex, "ActionIndex") != 2) return false;
  if (keyVersion >= 2 && reader.Read32(&ignored, "unused") != 4) return false;
  if (keyVersion >= 3) {
    if (!ReadFloat(reader, &m_ActionFactor, "ActionFactor") ||
        reader.ReadU16(&m_ActionFrames, "ActionFrames") != 2)
      return false;
    if (m_ActionFactor < 0.0f) m_ActionFactor = 1.0f;
  } else {
    m_ActionFactor = 1.0f;
    m_ActionFrames = 0xFFFF;
  }
  if (keyVersion <= 3) {
    const uint32_t legacy = 1 + (keyVersion >= 1 ? 4 : 1) + 2 + (version >= 6 ? 32 : 16);
    if (!SkipKeyBytes(reader, legacy)) return false;
  }
  return true;
}

}  // namespace anim
