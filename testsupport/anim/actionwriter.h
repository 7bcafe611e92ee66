#pragma once
// Writes action files (".act") and action-kit files (".ack") as the
// readers expect them, in either byte order, with every count written as
// given so that tests can store counts that do not match the records.
#include <cstdint>
#include <vector>

namespace animtest {

struct TransitionSpec {
  uint16_t m_Target = 0xFFFF;
  uint16_t m_Via = 0xFFFF;
  uint8_t m_Frames = 0;
  uint8_t m_Flags = 0;
};

struct ActionItemSpec {
  uint32_t m_AnimationKey = 0;  // 0: none
  std::vector<TransitionSpec> m_Transitions;
  uint16_t m_CustomBits = 0;
  uint8_t m_RangeIndex = 255;  // written from format version 4 on
  uint8_t m_RepeatCount = 1;
  uint8_t m_BlendOutFrames = 0;
  uint8_t m_Percentage = 100;  // the speed of format version 0
  uint8_t m_Spare = 0;
  float m_Frequency = 1.0f;      // the speed of later versions
  std::vector<uint8_t> m_Tree;  // a stored tree record (format 55 on); empty: none
};

struct ActionSpec {
  uint32_t m_HeaderVersion = 60;
  // Header versions up to 57: the marker and the format version behind it.
  bool m_Marker = false;
  uint32_t m_FormatVersion = 0;
  uint8_t m_LoopItem = 255;
  int32_t m_ItemCount = -1;  // -1: the number of items
  uint8_t m_ActionFlags = 0;
  std::vector<ActionItemSpec> m_Items;
  bool m_BigEndian = false;
};

std::vector<uint8_t> WriteActionFile(const ActionSpec& spec);

struct KitRefSpec {
  uint32_t m_Key = 0;
  uint32_t m_Word = 0;
  uint32_t m_Slot = 0;
};

struct KitSpec {
  uint32_t m_Version = 5;
  std::vector<KitRefSpec> m_Refs;
  int32_t m_BodyRefCount = -1;  // -1: the number of references (version 4 on)
  uint32_t m_SkippedRecords = 0;  // 260 bytes each (version 3 on)
  bool m_BigEndian = false;
};

std::vector<uint8_t> WriteKitFile(const KitSpec& spec);

}  // namespace animtest
