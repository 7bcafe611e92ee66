/*
 * Builds projector and shape sprite generator modifiers from spec structs, payload first and
 * resource around it. The format version selects the payload fields and is then passed twice to
 * the resource writer, so the file header and the common header agree.
 */
#include "testsupport/modifiers/graphickindwriters.h"

#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/vazizir/worldresources.h"
#include "testsupport/zev/effectblockwriter.h"

namespace modtest {

std::vector<uint8_t> WritePrjPayload(const PrjSpec& spec, uint32_t v, bool bigEndian) {
  testsupport::EffectBytes w(bigEndian);
  // The list is the stored order; m_Words[0] is never written.
  for (int n : {3, 4, 1, 2}) w.U32(spec.m_Words[n]);
  w.F32(spec.m_Scale[0]);
  w.F32(spec.m_Scale[1]);
  // These two bytes move the texture key from byte 24 to byte 26.
  if (v >= 1) {
    w.U8(spec.m_Bytes[0]);
    w.U8(spec.m_Bytes[1]);
  }
  w.U32(spec.m_Texture);
  return w.bytes;
}

std::vector<uint8_t> WritePrjFile(const PrjSpec& spec, uint32_t version) {
  return vazizirtest::WriteModifierFile(testsupport::TypeKey("PRJ"), version, 84, 1, WritePrjPayload(spec, version),
                                        uint16_t(version));
}

std::vector<uint8_t> WriteSsgPayload(const SsgSpec& spec, uint32_t v, bool bigEndian) {
  testsupport::EffectBytes w(bigEndian);
  // Version 0 holds the generator bytes alone; from version 1 these 14 bytes precede them.
  if (v >= 1) {
    w.U32(spec.m_Flags);
    w.U32(spec.m_VisualWord);
    w.U8(spec.m_Layer);
    w.U8(spec.m_VisualByte);
    w.U32(spec.m_FlagWord);
  }
  w.Put(spec.m_Generator.data(), spec.m_Generator.size());
  return w.bytes;
}

std::vector<uint8_t> WriteSsgFile(const SsgSpec& spec, uint32_t version) {
  return vazizirtest::WriteModifierFile(testsupport::TypeKey("SSG"), version, 86, 1, WriteSsgPayload(spec, version),
                                        uint16_t(version));
}

}  // namespace modtest
