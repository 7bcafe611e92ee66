#pragma once
// The skeleton definition resource ("SKN_"): bones with their hierarchy,
// names and channel ids, the bind pose of every bone relative to its father
// and in the skeleton's space (with the inverse), named per-bone value
// sets, attachment slot groups and an extra data block. Shared read-only by
// every skeleton modifier that names its key.
//
// The loader checks the data before trusting it: every count and length
// against the bytes left, every father rank (a root, or a bone before this
// one, so that the pose loops always find a father computed), every set
// entry's bone rank, and the terminating zero of every stored name. A
// resource that fails a check is refused whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kernel/big/key.h"
#include "kernel/math/matrix44.h"

class StreamReader;

namespace script {

struct SkeletonBone {
  uint16_t mu16_Flags = 1;
  uint32_t mu32_ChannelId = 255;
  uint16_t mu16_ChannelNumber = 255;
  uint32_t mu32_Word = 255;
  uint32_t mu32_Zero = 0;
  std::string m_Name;
};

struct SkeletonSlot {
  uint32_t mu32_Id = 0;
  uint32_t mu32_Flags = 0;  // 0x1 position given, 0x2 matrix given
  mth::Vector3 m_Position;
  mth::Matrix44 m_Matrix = mth::Matrix44::Identity();
};

struct SkeletonSlotGroup {
  std::vector<SkeletonSlot> m_Slots;
};

struct SkeletonSet {
  std::string m_Name = "No Name";
  std::vector<uint32_t> m_ChannelIds;  // of every bone, in bone order
  std::vector<uint32_t> m_Values;      // one per bone
  std::vector<int32_t> m_Ranks;        // of each channel id, -1 when unknown
};

class SkeletonDef {
 public:
  // The resource type's version.
  static constexpr uint32_t kVersion = 21;

  // The preloader's load callback: null when the resource cannot be opened
  // or is refused; an empty definition for an empty payload.
  static void* Load(const big::Key* key);
  // Reads the payload after the resource header (whose version word is
  // given) from a reader that swaps as the file's byte order asks; null
  // when the data is refused (the reason goes to the log with the key).
  static SkeletonDef* Read(StreamReader& reader, uint32_t headerVersion, big::Key key);
  // Drops one preloader reference; frees the definition on the last.
  static void Release(SkeletonDef* definition);

  uint32_t GetBoneCount() const { return static_cast<uint32_t>(m_Bones.size()); }
  // The rank of the bone with the channel id, or -1.
  int32_t GetRankByChannel(uint32_t channelId) const;
  // The rank of the bone with the channel number, or -1.
  int32_t GetRankByChannelNumber(uint32_t number) const;
  // Appends a set named "No Name" with the channel ids of all bones and
  // zero values.
  SkeletonSet& AddDefaultSet();

  std::vector<int32_t> m_FatherRanks;
  std::vector<mth::Matrix44> m_BindPoses;
  std::vector<mth::Matrix44> m_ObjectBindPoses;
  std::vector<SkeletonBone> m_Bones;
  bool mb_HasSlotGroups = false;
  std::vector<SkeletonSlotGroup> m_SlotGroups;
  std::vector<mth::Matrix44> m_InverseObjectBindPoses;
  std::unordered_map<uint32_t, int32_t> m_ChannelMap;
  std::vector<SkeletonSet> m_Sets;
  bool mb_HasExtra = false;
  std::vector<uint8_t> m_Extra;
  std::vector<int32_t> m_ChannelTable;  // rank by channel number, -1 for none

 private:
  // Channel map, channel table, set ranks and the object-space poses.
  void Finish();
};

}  // namespace script
