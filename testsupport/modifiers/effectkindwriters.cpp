/*
 * Turns spec structs of stored effect-side modifiers into bytes. A payload writer appends fields
 * in stored order, and the version argument decides which of them appear, so the sequence of calls
 * is the file layout. The file writers wrap such a payload with a type tag, a kind number and the
 * format version. Byte order touches the payload alone.
 */
#include "testsupport/modifiers/effectkindwriters.h"

#include <cstring>

#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/vazizir/worldresources.h"
#include "testsupport/zev/effectblockwriter.h"

namespace modtest {

std::vector<uint8_t> WriteVersionedKindFile(const char* type, uint16_t kind, uint32_t version,
                                            const std::vector<uint8_t>& payload) {
  // The version goes in once, for the file header; WriteLnsFile passes it a second time for the
  // common header.
  return vazizirtest::WriteModifierFile(testsupport::TypeKey(type), version, kind, 1, payload);
}

std::vector<uint8_t> WriteTrgPayload(const TrgSpec& spec, uint32_t v, bool bigEndian) {
  testsupport::EffectBytes w(bigEndian);
  w.U32(spec.m_StoredKind);
  if (v >= 2) {
    w.U16(spec.m_Bone);
    w.U8(spec.m_ZList);
  }
  if (v >= 7) w.U32(spec.m_DrawMask);
  // The block has no size before it, so its length must be what the reader expects for the stored
  // kind. It starts at byte 7 in version 2 and at byte 11 in version 7.
  w.Put(spec.m_Block.data(), spec.m_Block.size());
  w.Vec(spec.m_Min);
  w.Vec(spec.m_Max);
  w.Vec(spec.m_Center);
  w.U32(0);
  w.U32(spec.m_ListKey);
  if (v < 3) w.U32(0);
  return w.bytes;
}

std::vector<uint8_t> WriteTrgFile(const TrgSpec& spec, uint32_t version, bool bigEndian) {
  return WriteVersionedKindFile("TRG", 39, version, WriteTrgPayload(spec, version, bigEndian));
}

std::vector<uint8_t> WriteEffPayload(const EffSpec& spec, uint32_t v, bool bigEndian) {
  testsupport::EffectBytes w(bigEndian);
  w.U32(spec.m_ListKey);
  w.U16(spec.m_Kind);
  w.U16(spec.m_Word);
  w.U8(spec.m_ZList);
  if (v >= 1) w.U32(spec.m_DrawMask);
  w.U16(spec.m_Flags);
  w.Put(spec.m_Block.data(), spec.m_Block.size());
  w.Vec(spec.m_Min);
  w.Vec(spec.m_Max);
  w.Vec(spec.m_Center);
  w.U32(0);
  return w.bytes;
}

std::vector<uint8_t> WriteEffFile(const EffSpec& spec, uint32_t version, bool bigEndian) {
  return WriteVersionedKindFile("EFF", 18, version, WriteEffPayload(spec, version, bigEndian));
}

std::vector<uint8_t> WriteLnsPayload(const LnsSpec& spec, uint32_t v, bool bigEndian) {
  testsupport::EffectBytes w(bigEndian);
  if (v >= 6) w.U32(spec.m_VisualWord);
  w.U32(spec.m_Words[1]);
  if (v >= 2)
    for (int n = 2; n <= 5; ++n) w.U32(spec.m_Words[n]);
  if (v >= 3) w.U32(spec.m_Words[6]);
  if (v >= 4) {
    w.F32(spec.m_Intensity);
    w.U32(spec.m_CurveKey);
  }
  if (v >= 5) {
    w.Vec(spec.m_Center);
    w.Vec(spec.m_Half);
  }
  // An override of 0 or more replaces the stored count but not the elements written below: two
  // elements with an override of 5 still give two. Any negative value stores the true size.
  w.U32(spec.m_CountOverride >= 0 ? uint32_t(spec.m_CountOverride) : uint32_t(spec.m_Elements.size()));
  for (const LnsElementSpec& e : spec.m_Elements) {
    const uint32_t* x = e.m_Words;
    w.U32(e.m_Texture);
    if (v >= 4) w.U32(e.m_Dirt);
    w.U32(x[2]);
    w.U32(x[3]);
    w.U32(x[4]);
    if (v >= 1) w.U32(x[5]);
    w.U32(x[6]);
    w.U32(x[8]);
    if (v >= 1) w.U32(x[9]);
    w.U32(x[10]);
    if (v >= 1) w.U32(x[11]);
    // Word 7 is stored after words 8 to 11, so sorting these calls by number would change the
    // format. An element takes 8 words in version 0, 15 in version 1, 16 in version 2 and 17 from
    // version 4.
    w.U32(x[7]);
    if (v >= 1)
      for (int n = 12; n <= 15; ++n) w.U32(x[n]);
    if (v >= 2) w.U32(x[16]);
  }
  return w.bytes;
}

std::vector<uint8_t> WriteLnsFile(const LnsSpec& spec, uint32_t version) {
  return vazizirtest::WriteModifierFile(testsupport::TypeKey("LNS"), version, 83, 1, WriteLnsPayload(spec, version),
                                        uint16_t(version));
}

std::vector<uint8_t> WriteLooPayload(uint8_t mode, uint8_t upMode, uint8_t axis, uint8_t spare, uint32_t target,
                                     bool bigEndian) {
  testsupport::EffectBytes w(bigEndian);
  w.U8(mode);
  w.U8(upMode);
  w.U8(axis);
  w.U8(spare);
  w.U32(target);
  return w.bytes;
}

std::vector<uint8_t> WriteWordsPayload(const std::vector<uint32_t>& words, bool bigEndian) {
  testsupport::EffectBytes w(bigEndian);
  for (uint32_t word : words) w.U32(word);
  return w.bytes;
}

uint32_t FloatBits(float value) {
  uint32_t bits = 0;
  // Copies the bit pattern instead of converting the value, so 1.0f gives 0x3F800000, not 1.
  std::memcpy(&bits, &value, 4);
  return bits;
}

}  // namespace modtest
