/*
 * Serialises action and kit specs by feeding a ResourceFileWriter field by field in file order and
 * returning what Build() makes of it. In action files the value from BodyVersion decides which
 * optional fields appear, so the head, the items and their transitions all branch on it. A spec
 * may override a stored count, but the loops still write exactly the records its vectors hold.
 */
#include "testsupport/anim/actionwriter.h"

#include "testsupport/resource/resourcefilewriter.h"

namespace animtest {

namespace {

void ActionWriterByte(testsupport::ResourceFileWriter& w, uint8_t b) { w.Bytes(&b, 1); }

// The format version the body is written in.
uint32_t BodyVersion(const ActionSpec& spec) {
  // Above 57 the header version is itself the body version. Up to 57 only the low 16 bits behind
  // the marker count, so a marked 0x00010004 gives 4 and an unmarked file gives 0.
  if (spec.m_HeaderVersion > 57) return spec.m_HeaderVersion;
  return spec.m_Marker ? (spec.m_FormatVersion & 0xFFFF) : 0;
}

}  // namespace

std::vector<uint8_t> WriteActionFile(const ActionSpec& spec) {
  testsupport::ResourceFileWriter w(0, spec.m_HeaderVersion, spec.m_BigEndian);
  const uint32_t f = BodyVersion(spec);
  // The count is a single byte, so 256 items would be stored as 0 while all 256 records still
  // follow.
  const uint8_t count = spec.m_ItemCount < 0 ? static_cast<uint8_t>(spec.m_Items.size())
                                             : static_cast<uint8_t>(spec.m_ItemCount);
  if (spec.m_HeaderVersion <= 57 && spec.m_Marker) {
    ActionWriterByte(w, 0xC0);
    ActionWriterByte(w, 0xDE);
    w.U32(spec.m_FormatVersion);
  }
  ActionWriterByte(w, spec.m_LoopItem);
  ActionWriterByte(w, count);
  if (spec.m_HeaderVersion <= 57 && f == 0) w.U16(0xEEEE);
  if (f >= 2) ActionWriterByte(w, spec.m_ActionFlags);
  if (f >= 3) w.U32(0xEEEEEEEE);
  for (const ActionItemSpec& item : spec.m_Items) {
    w.U32(item.m_AnimationKey);
    w.U16(static_cast<uint16_t>(item.m_Transitions.size()));
    for (const TransitionSpec& t : item.m_Transitions) {
      w.U16(t.m_Target).U16(t.m_Via);
      ActionWriterByte(w, t.m_Frames);
      ActionWriterByte(w, t.m_Flags);
      if (f == 0) w.U16(0xEEEE);
    }
    w.U16(item.m_CustomBits);
    if (f >= 4) ActionWriterByte(w, item.m_RangeIndex);
    ActionWriterByte(w, item.m_RepeatCount);
    ActionWriterByte(w, item.m_BlendOutFrames);
    if (f == 0) {
      ActionWriterByte(w, item.m_Percentage);
      ActionWriterByte(w, item.m_Spare);
    } else {
      ActionWriterByte(w, item.m_Spare);
      w.F32(item.m_Frequency);
    }
    if (f >= 55) {
      ActionWriterByte(w, item.m_Tree.empty() ? 0 : 1);
      // The tree bytes go out verbatim after the presence byte, with no length in front of them.
      if (!item.m_Tree.empty()) w.Bytes(item.m_Tree.data(), item.m_Tree.size());
    }
  }
  return w.Build();
}

std::vector<uint8_t> WriteKitFile(const KitSpec& spec) {
  testsupport::ResourceFileWriter w(0, spec.m_Version, spec.m_BigEndian);
  if (spec.m_Version >= 4)
    w.U32(spec.m_BodyRefCount < 0 ? static_cast<uint32_t>(spec.m_Refs.size())
                                  : static_cast<uint32_t>(spec.m_BodyRefCount));
  if (spec.m_Version >= 2) w.U32(0x12345678);
  if (spec.m_Version >= 3) {
    w.U32(spec.m_SkippedRecords);
    const std::vector<uint8_t> record(260, 0xAB);
    for (uint32_t i = 0; i < spec.m_SkippedRecords; ++i) w.Bytes(record.data(), record.size());
  }
  // Each reference is added even when m_BodyRefCount stores a different number in the body.
  for (const KitRefSpec& r : spec.m_Refs) w.AddRef(r.m_Key, r.m_Word, r.m_Slot);
  return w.Build();
}

}  // namespace animtest
