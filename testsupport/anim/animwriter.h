#pragma once
// Builds compressed animation and skeleton records byte by byte, in the
// layout the animation runtime reads in place. The writer quantises the
// values it is given (48-bit smallest-three rotations, packed components
// by descriptor), so tests compare decoded values with a tolerance, or
// write the bytes they need by hand and patch records through the layout
// offsets the writer reports.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace animtest {

using Value4 = std::array<float, 4>;

// Channel groups in stored order.
enum Group : uint32_t { kCR, kCT, kCS, kCU, kAR, kAT, kAS, kAU };

struct ConstantChannel {
  uint16_t m_Entry;  // joint-id table index, or user channel index
  Value4 m_Value;
};

struct AnimatedChannel {
  uint16_t m_Entry;
  uint32_t m_Descriptor = 0;  // packed encoding only
  // Keys by frame; every block's first frame and the closing frame must be
  // present, frames inside a block are its inner keys.
  std::map<uint32_t, Value4> m_Keys;
};

struct CompressedAnimationSpec {
  float m_Duration = 1.0f;
  float m_FrameRate = 30.0f;
  uint16_t m_EngineValue = 0;
  uint16_t m_WeightEntryCount = 0;
  uint8_t m_Encoding = 0;                  // bit per kind: packed
  uint32_t m_ConstDescriptor[4] = {};      // shared descriptor per kind (packed)
  std::vector<uint32_t> m_JointIds;        // empty: no joint-id table
  // Real blocks: {first frame, inner frame count N}; the closing key-table
  // entry is first + N + 1 of the last one. Empty: constant channels only.
  std::vector<std::pair<uint16_t, uint16_t>> m_Blocks;
  std::vector<ConstantChannel> m_Const[4];    // CR, CT, CS, CU
  std::vector<AnimatedChannel> m_Animated[4];  // AR, AT, AS, AU
  std::vector<uint8_t> m_Weights;             // stored weight table (may be empty)
};

// Byte offsets from the record start, for tests that patch records.
struct CompressedAnimationLayout {
  size_t m_ChannelTables = 0x70;
  size_t m_JointIds = 0, m_KeyTable = 0, m_BlockTable = 0, m_Descriptors = 0, m_Weights = 0;
  size_t m_Const[4] = {};
  std::vector<size_t> m_Blocks;  // every block, the closing one last
  size_t m_Size = 0;
};

std::vector<uint8_t> WriteCompressedAnimation(const CompressedAnimationSpec& spec,
                                              CompressedAnimationLayout* layout = nullptr);

// Building blocks the writer uses, exposed for hand-made bytes.
// A unit rotation as 48-bit smallest-three (6 bytes, big-endian).
std::array<uint8_t, 6> PackPlainRotation(const Value4& q);
// A packed descriptor from per-component {sign, exponent, mantissa} bits.
uint32_t MakeDescriptor(const std::array<std::array<uint32_t, 3>, 3>& components, uint32_t droppedIndex = 0);

struct SkeletonJoint {
  Value4 m_Rotation{0.0f, 0.0f, 0.0f, 1.0f};
  Value4 m_Translation{0.0f, 0.0f, 0.0f, 1.0f};
  Value4 m_Scale{1.0f, 1.0f, 1.0f, 1.0f};
};

struct AnimSkeletonSpec {
  std::vector<uint32_t> m_JointIds;       // J
  std::vector<SkeletonJoint> m_BindPose;  // J (defaults to identity when shorter)
  std::vector<uint8_t> m_UserFlags;       // U
};

struct AnimSkeletonLayout {
  size_t m_BindPose = 0, m_JointIds = 0, m_UserFlags = 0, m_Size = 0;
};

std::vector<uint8_t> WriteAnimSkeleton(const AnimSkeletonSpec& spec, AnimSkeletonLayout* layout = nullptr);

// Track-list animation files ("TRL_"): old tracks (before version 33),
// the compressed animation block and the speed (version 32 on), in either
// byte order.
struct TrlOldKey {
  uint16_t m_Flags = 0;  // 0x1000: no frame delta stored
  uint16_t m_Delta = 1;
  std::vector<float> m_Value;  // 3, 4 or 9 words; the last key has none
};
struct TrlOldTrack {
  uint8_t m_Kind = 2;
  uint16_t m_KeyCount = 0;  // written as given (keys below may differ)
  std::vector<TrlOldKey> m_Keys;
};
struct TrlSignal {
  float m_Time = 0.0f;
  float m_Length = 0.0f;
  uint32_t m_Flags = 3;
  int32_t m_Type = 0;
  std::vector<uint32_t> m_Payload;  // the payload's words
};
struct TrlSignalGroup {
  uint32_t m_Id = 0;
  std::vector<TrlSignal> m_Signals;
  int64_t m_SignalCount = -1;  // stored count; -1: the real one
};
struct TrlSpec {
  uint32_t m_Version = 34;
  uint32_t m_Flags = 0;
  float m_FrameDuration = 1.0f / 60.0f;
  std::vector<TrlOldTrack> m_Tracks;  // versions below 33
  std::vector<uint8_t> m_Data;        // the compressed animation
  float m_Speed = 0.0f;               // versions 32 and above
  // Signal block, written when m_Flags has bit 1.
  bool m_SignalMarker = true;  // 0xC0DE and a version word first
  std::vector<TrlSignalGroup> m_SignalGroups;
  int64_t m_SignalGroupCount = -1;  // stored count; -1: the real one
  bool m_BigEndian = false;
};
std::vector<uint8_t> WriteTrackListAnimation(const TrlSpec& spec);

// A copy of a record in memory of exactly its size on a 16-byte boundary,
// so that the address sanitizer sees any read past its end.
class AlignedRecord {
 public:
  explicit AlignedRecord(const std::vector<uint8_t>& bytes);
  AlignedRecord(const uint8_t* bytes, size_t size);
  uint8_t* data() { return m_pData.get(); }
  const uint8_t* data() const { return m_pData.get(); }
  size_t size() const { return m_Size; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t(16)); }
  };
  std::unique_ptr<uint8_t[], Free> m_pData;
  size_t m_Size;
};

}  // namespace animtest
