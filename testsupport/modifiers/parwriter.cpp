/*
 * Turns particle specs into the bytes of a stored payload. WriteParPayload picks one of three
 * layouts by format version, and the helpers append to the single PayloadWriter handed down by
 * reference, so the order of the calls is the order of the fields. A record's own version gates
 * its fields independently of the payload version, which WriteRecordTo never receives. Positions
 * with no spec field get fixed filler, which keeps the fields behind them at their offsets.
 */
#include "testsupport/modifiers/parwriter.h"

#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/modifiers/payloadwriter.h"

namespace modtest {

namespace {

// Appends 144 bytes: two 4x4 identity matrices (128), the translation (12) and a zero flags word
// (4).
void WriteTransform(PayloadWriter& w, const float translation[3]) {
  for (int m = 0; m < 2; ++m)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) w.F32(r == c ? 1.0f : 0.0f);
  for (int i = 0; i < 3; ++i) w.F32(translation[i]);
  w.U32(0);
}

// The length follows the record's version: version 0 takes 22 bytes (8, then 6 for the look, then
// 8 for the keys), version 6 takes 189 (8 + 1 + 144 + 4 + 24 + 8).
void WriteRecordTo(PayloadWriter& w, const ParRecordSpec& r) {
  w.U32(r.m_Version).U32(r.m_Flags);
  if (r.m_Version >= 2) w.U8(r.m_Id);
  if (r.m_Version >= 1) WriteTransform(w, r.m_Translation);
  // Index 1 goes first because it is stored from version 4 on, while index 0 and 2 to 6 join only
  // at version 6. Versions 4 and 5 therefore carry a single multiplier.
  if (r.m_Version >= 4) w.F32(r.m_Multipliers[1]);
  if (r.m_Version >= 6) {
    w.F32(r.m_Multipliers[0]);
    for (int i = 2; i < 7; ++i) w.F32(r.m_Multipliers[i]);
  }
  if (r.m_Version < 3) w.U8(r.m_ZListOrder).U8(r.m_RenderClass).U32(r.m_DrawMask);
  w.U32(r.m_RayCastKey).U32(r.m_SystemKey);
}

// Bytes of the emission shape by shape code: point, box, sphere,
// cylinder, or nothing for generated shapes. Unknown codes keep a fresh
// system's point.
enum class Shape { kPoint, kBox, kSphere, kCylinder, kNone };
// Selects the block WriteInline appends: 12 bytes for a point, 40 for a box, 20 for a sphere, 24
// for a cylinder and none for code 10.
Shape ShapeOfCode(uint32_t code) {
  switch (code) {
    case 0: return Shape::kPoint;
    case 1: case 2: case 3: case 4: return Shape::kBox;
    case 5: case 6: case 7: case 8: case 11: return Shape::kSphere;
    case 9: return Shape::kCylinder;
    case 10: return Shape::kNone;
    default: return Shape::kPoint;
  }
}

void Vec(PayloadWriter& w, const mth::Vector3& v) { w.F32(v.x).F32(v.y).F32(v.z); }

// The name is stored as a length and its raw characters without a terminator, so everything after
// it moves with the name's length.
void WriteInlineType(PayloadWriter& w, const ParInlineTypeSpec& spec, uint16_t version) {
  w.U32(0xAAAAAAAAu).U32(uint32_t(spec.m_Name.size()));
  for (char c : spec.m_Name) w.U8(uint8_t(c));
  w.U32(0xBBBBBBBBu).U32(0xBBBBBBBBu);
  if (spec.m_Marker) {
    w.U32(0xC0DEC0DEu).U32(spec.m_BlockVersion).U32(0xCCCCCCCCu);
  } else {
    w.U32(0x12345678u);
  }
  // The longer filler needs both the marker and a block version of at least 1; a marker with block
  // version 0, or no marker, gets 116 bytes.
  const uint32_t rest = spec.m_Marker && spec.m_BlockVersion >= 1 ? 136 : 116;
  for (uint32_t i = 0; i < rest; ++i) w.U8(0xDD);
  const renderer::InlineParticleType& t = spec.m_Type;
  w.U16(t.mu16_MaterialIndex).U16(t.mu16_Flags).F32(t.mf32_LifeMin).F32(t.mf32_LifeMax);
  for (int j = 0; j < 8; ++j) w.U32(t.mau32_ColorsA[j]).U32(t.mau32_ColorsB[j]);
  // Curves are not stored in index order: 3 and 4 precede the sizes, then come 0, 2, 1, 5, 6, 8
  // and 9 to 21. Index 7 has no place in the stream.
  for (int k : {3, 4}) w.U32(t.mau32_Curves[k]);
  for (float f : t.maf32_Sizes) w.F32(f);
  for (int k : {0, 2, 1, 5, 6, 8}) w.U32(t.mau32_Curves[k]);
  for (int k = 9; k <= 21; ++k) w.U32(t.mau32_Curves[k]);
  for (int i = 0; i < 4; ++i) w.U32(0xEEEEEEEEu);
  if (version > 42)
    for (uint16_t h : t.mau16_Tiles) w.U16(h);
  w.U16(t.mau16_Frames[0]).U16(t.mau16_Frames[1]);
}

// Fields added at versions 44, 45 and 46 sit in the middle of the layout, so each one shifts
// everything behind it.
void WriteInline(PayloadWriter& w, const ParInlineSpec& spec, uint16_t version) {
  const renderer::InlineParticleSystem& s = spec.m_System;
  w.U32(0x0BADF00Du).U32(s.mu32_MaterialKey).U32(s.mu32_PARFlags).U32(0x99999999u).F32(s.mf32_NbPerSecInit);
  for (float f : {s.mf32_SpeedMin, s.mf32_SpeedMax, s.mf32_SpeedAngle1, s.mf32_SpeedAngle2, s.mf32_AngleMin,
                  s.mf32_AngleMax, s.mf32_AngleInitMin, s.mf32_AngleInitMax})
    w.F32(f);
  w.F32(s.mf32_RadiusMin);
  Vec(w, s.mt_AccMin);
  Vec(w, s.mt_AccMax);
  w.U8(uint8_t(s.mu32_ShapeCode)).U8(uint8_t(s.mu32_ByteParameter)).U8(spec.m_ZListOrder).U8(uint8_t(s.mu32_RenderCode));
  w.F32(s.mf32_SimTimeInit).U32(s.mu32_GenOnceValue).U32(s.mu32_VisualKey);
  w.U32(s.mu32_MetaDef).F32(s.mf32_MetaLevel).F32(s.mf32_MetaPersp);
  w.U32(s.mu32_TrailNumOlds).F32(s.mf32_TrailOldTimer);
  w.U16(uint16_t(s.mu32_TrailWord)).U16(uint16_t(s.mu32_TrailHalf));
  if (version >= 46) w.U32(s.mu32_TrailMode);
  w.F32(s.mf32_MulSizeX).F32(s.mf32_MulSizeY).U32(s.mu32_GenGeomKey).U32(s.mu32_GenGeomType);
  w.F32(s.mf32_EmitterLifeTime).U32(0x77777777u);
  w.F32(s.mf32_TrailFixedFactor).F32(s.mf32_TrailTgtFixed).F32(s.mf32_TrailTgtBeg);
  w.U8(spec.m_RenderClass);
  if (version >= 45) w.U32(spec.m_DrawMask);
  w.F32(s.mf32_RotateOffset);
  if (version >= 44) w.F32(s.mt_LocalPivot.x).F32(s.mt_LocalPivot.y);
  for (int c : {6, 7, 8, 0, 1, 5, 3, 4, 2, 9, 10, 11}) w.U32(s.mau32_Curves[c]);
  for (uint32_t m : s.mau32_TransfertMode) w.U32(m);
  w.U32(s.mu32_TransferShared);
  for (uint32_t id : s.mau32_TransfertMdfID) w.U32(id);
  w.U32(s.mu32_ExtraWord);
  // The layout is chosen from the full 32-bit code while the stream holds its low byte, so the two
  // agree for codes up to 255.
  switch (ShapeOfCode(s.mu32_ShapeCode)) {
    case Shape::kPoint: Vec(w, s.mt_ShapeCenter); break;
    case Shape::kBox:
      Vec(w, s.mt_BoxMin);
      Vec(w, s.mt_BoxMax);
      Vec(w, s.mt_ShapeCenter);
      w.U32(0);
      break;
    case Shape::kSphere:
      w.F32(s.mf32_Radius);
      Vec(w, s.mt_ShapeCenter);
      w.U32(0);
      break;
    case Shape::kCylinder:
      w.F32(s.mf32_Radius).F32(s.mf32_Height);
      Vec(w, s.mt_ShapeCenter);
      w.U32(0);
      break;
    case Shape::kNone: break;
  }
  for (const renderer::InlineParticleSystem::Slot& slot : s.ma_Slots) {
    w.U32(slot.mu32_Word);
    for (float f : slot.maf32_Matrix) w.F32(f);
  }
  // The override changes the count alone; the types written below are still those in m_Types.
  w.U32(spec.m_StoredTypeCount ? *spec.m_StoredTypeCount : uint32_t(spec.m_Types.size()));
  for (const ParInlineTypeSpec& t : spec.m_Types) WriteInlineType(w, t, version);
  Vec(w, s.mt_BoundsMin);
  Vec(w, s.mt_BoundsMax);
  Vec(w, s.mt_BoundsCenter);
  w.U32(0);
  w.U32(spec.m_RayCastKey);
}

}  // namespace

std::vector<uint8_t> WriteParRecord(const ParRecordSpec& spec, bool bigEndian) {
  PayloadWriter w(bigEndian);
  WriteRecordTo(w, spec);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteParPayload(const ParSpec& spec, uint16_t version, bool bigEndian) {
  PayloadWriter w(bigEndian);
  if (version == 50) {
    // With no slots, or an absent first slot, a default record supplies the render class and keys.
    // The body is 14 bytes, and the draw mask comes from the spec, not the record.
    const ParRecordSpec first = !spec.m_Slots.empty() && spec.m_Slots[0] ? *spec.m_Slots[0] : ParRecordSpec();
    w.U8(spec.m_ZListOrder).U8(first.m_RenderClass).U32(spec.m_DrawMask).U32(first.m_RayCastKey).U32(first.m_SystemKey);
    return w.m_Bytes;
  }
  if (version >= 42 && version < 50) {
    WriteInline(w, spec.m_Inline, version);
    return w.m_Bytes;
  }
  // Versions below 42 have no layout here and yield an empty payload.
  if (version < 51) return w.m_Bytes;
  w.U32(spec.m_StoredCount ? *spec.m_StoredCount : uint32_t(spec.m_Slots.size()));
  for (const std::optional<ParRecordSpec>& slot : spec.m_Slots) {
    // An absent slot is just a zero word: slots {record, absent} give count 2, word 1, the record,
    // word 0.
    w.U32(slot ? 1u : 0u);
    if (slot) WriteRecordTo(w, *slot);
  }
  // The tails accumulate: version 51 ends after the slots, 52 adds 5 bytes, 53 adds 8 more.
  if (version >= 52) w.U8(spec.m_ZListOrder).U32(spec.m_DrawMask);
  if (version >= 53) w.U32(uint32_t(spec.m_Setting)).F32(spec.m_Factor);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteParFile(const ParSpec& spec, uint16_t version) {
  return WriteKindFile("PAR", 10, version, WriteParPayload(spec, version));
}

}  // namespace modtest
