#include "testsupport/modifiers/effectkindwriters.h"

#include <cstring>

#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/vazizir/worldresources.h"
#include "testsupport/zev/effectblockwriter.h"

namespace modtest {

std::vector<uint8_t> WriteVersionedKindFile(const char* type, uint16_t kind, uint32_t version,
                                            const std::vector<uint8_t>& payload) {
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
  std::memcpy(&bits, &value, 4);
  return bits;
}

}  // namespace modtest
