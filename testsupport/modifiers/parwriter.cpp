#include "testsupport/modifiers/parwriter.h"

#include "testsupport/modifiers/modifierwriters.h"
#include "testsupport/modifiers/payloadwriter.h"

namespace modtest {

namespace {

void WriteTransform(PayloadWriter& w, const float translation[3]) {
  for (int m = 0; m < 2; ++m)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) w.F32(r == c ? 1.0f : 0.0f);
  for (int i = 0; i < 3; ++i) w.F32(translation[i]);
  w.U32(0);
}

void WriteRecordTo(PayloadWriter& w, const ParRecordSpec& r) {
  w.U32(r.m_Version).U32(r.m_Flags);
  if (r.m_Version >= 2) w.U8(r.m_Id);
  if (r.m_Version >= 1) WriteTransform(w, r.m_Translation);
  if (r.m_Version >= 4) w.F32(r.m_Multipliers[1]);
  if (r.m_Version >= 6) {
    w.F32(r.m_Multipliers[0]);
    for (int i = 2; i < 7; ++i) w.F32(r.m_Multipliers[i]);
  }
  if (r.m_Version < 3) w.U8(r.m_ZListOrder).U8(r.m_RenderClass).U32(r.m_DrawMask);
  w.U32(r.m_RayCastKey).U32(r.m_SystemKey);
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
    const ParRecordSpec first = !spec.m_Slots.empty() && spec.m_Slots[0] ? *spec.m_Slots[0] : ParRecordSpec();
    w.U8(spec.m_ZListOrder).U8(first.m_RenderClass).U32(spec.m_DrawMask).U32(first.m_RayCastKey).U32(first.m_SystemKey);
    return w.m_Bytes;
  }
  if (version < 51) return w.m_Bytes;
  w.U32(spec.m_StoredCount ? *spec.m_StoredCount : uint32_t(spec.m_Slots.size()));
  for (const std::optional<ParRecordSpec>& slot : spec.m_Slots) {
    w.U32(slot ? 1u : 0u);
    if (slot) WriteRecordTo(w, *slot);
  }
  if (version >= 52) w.U8(spec.m_ZListOrder).U32(spec.m_DrawMask);
  if (version >= 53) w.U32(uint32_t(spec.m_Setting)).F32(spec.m_Factor);
  return w.m_Bytes;
}

std::vector<uint8_t> WriteParFile(const ParSpec& spec, uint16_t version) {
  return WriteKindFile("PAR", 10, version, WriteParPayload(spec, version));
}

}  // namespace modtest
