/*
 * Gives typed views over compressed animation and skeleton records, and checks such records
 * against their size. The views copy no tables: they point into the caller's bytes, which must
 * outlive them. ViewAnimation and ViewSkeleton test no bounds, so a record of unknown content goes
 * through its validator first. ValidateCompressedAnimation builds a view itself once the header
 * and channel tables fit, then proves the tables, the descriptors and finally the key blocks, each
 * stage reading through what the earlier ones established. ValidateAnimSkeleton hands back a
 * filled view on success.
 */
#include "animation/compressedanimation.h"

#include <initializer_list>

#include "animation/animbits.h"

namespace anim {

using namespace animfmt;

namespace {

// Kind (rotation, translation, scale, user) of a group.
inline uint32_t GroupKind(uint32_t group) { return group & 3; }

// A self-relative offset at field: the target's offset from the record
// start, or -1 when it points outside [0, size - bytes].
int64_t TargetOf(const uint8_t* data, size_t size, size_t field, uint64_t bytes) {
  const int32_t rel = ReadS32(data + field);
  // Zero means the table is absent, which also gives -1. For an optional table the caller has to
  // test the count or the field itself.
  if (rel == 0) return -1;
  // Offsets count from the field that holds them: a value of 0x30 stored at 0x20 leads to 0x50.
  // The 64-bit sum can't wrap.
  const int64_t at = static_cast<int64_t>(field) + rel;
  // Comparing bytes with size - at, rather than adding at + bytes, avoids overflow. The test of at
  // against size has to come first, or the subtraction would wrap.
  if (at < 0 || static_cast<uint64_t>(at) > size || bytes > size - static_cast<uint64_t>(at)) return -1;
  return at;
}

// Descriptor offset (in 32-bit words) of a kind's shared descriptor.
uint32_t DescriptorBase(const uint8_t encoding, const uint32_t* counts, uint32_t kind) {
  // Each packed kind owns one shared descriptor plus one per animated channel, and plain kinds own
  // none. With rotation packed on 5 channels and translation plain, scale starts at word 6.
  uint32_t words = 0;
  for (uint32_t k = 0; k < kind; ++k)
    if (encoding & kPackedBit[k]) words += 1 + counts[kGroupRotation + k];
  return words;
}

}  // namespace

// Channel -1 selects the shared descriptor that the constant values use, so animated channels
// start one word later: from base 6, channel 2 is word 9.
uint32_t AnimationView::DescriptorIndex(uint32_t kind, int32_t channel) const {
  return DescriptorBase(m_Encoding, m_Counts, kind) + static_cast<uint32_t>(channel + 1);
}

// Meaningful for packed kinds only. A plain kind has no words, so its index would fall on those of
// the next packed kind.
uint32_t AnimationView::Descriptor(uint32_t kind, int32_t channel) const {
  return Read32(m_pDescriptors + 4 * DescriptorIndex(kind, channel));
}

void ViewAnimation(const void* animation, AnimationView& view) {
  const uint8_t* data = static_cast<const uint8_t*>(animation);
  view = AnimationView();
  view.m_pData = data;
  view.m_FrameRate = ReadF32(data + kFrameRate);
  view.m_KeyCount = Read16(data + kKeyCount);
  // The channel tables lie back to back in group order with two bytes per entry. The step uses the
  // padded count; the real count would misplace each table after a padded one.
  const uint8_t* table = data + kChannelTables;
  for (uint32_t g = 0; g < kGroupCount; ++g) {
    view.m_Counts[g] = Read16(data + kCounts + 2 * g);
    view.m_Padded[g] = PaddedCount(g, view.m_Counts[g]);
    view.m_pChannels[g] = table;
    table += 2 * view.m_Padded[g];
  }
  view.m_Encoding = data[kEncoding];
  auto at = [data](size_t field) -> const uint8_t* {
    const int32_t rel = ReadS32(data + field);
    return rel == 0 ? nullptr : data + static_cast<int64_t>(field) + rel;
  };
  view.m_pBlockTable = at(kBlockTable);
  view.m_pKeyTable = at(kKeyTable);
  for (uint32_t k = 0; k < 4; ++k) view.m_pConst[k] = at(kConstTables + 4 * k);
  view.m_pDescriptors = at(kDescriptors);
  view.m_pJointIds = at(kJointIds);
  view.m_WeightSize = Read32(data + kWeightSize);
  // Unlike the tables above, the weight offset counts from the start of the record.
  if (view.m_WeightSize != 0) view.m_pWeights = data + Read32(data + kWeightOffset);
}

namespace {

// Byte length of a value section: count values of a plain kind, or the
// packed values of the given bit widths (sum) rounded up to whole bytes.
uint64_t SectionBytes(uint64_t bits) { return (bits + 7) / 8; }

// Checks one block's header and start keys at offset o; fills its sizes.
bool CheckBlockStart(size_t size, const uint8_t* data, uint64_t o, const uint64_t* startBits, uint16_t* h) {
  // The first test guards the subtraction in the second; the header is eight 16-bit sizes.
  if (o > size || size - o < 16) return false;
  // h[0] to h[3] are the byte sizes of the start-key sections by kind, h[4] to h[7] those of the
  // inner-key sections.
  for (uint32_t s = 0; s < 8; ++s) h[s] = Read16(data + o + 2 * s);
  uint64_t end = o + 16;
  for (uint32_t k = 0; k < 4; ++k) {
    // A section may be longer than its keys need, never shorter: 13 bits need 2 bytes.
    if (h[k] < SectionBytes(startBits[k])) return false;
    end += h[k];
  }
  return end <= size;
}

}  // namespace

bool ValidateCompressedAnimation(const void* animation, size_t size) {
  const uint8_t* data = static_cast<const uint8_t*>(animation);
  if (data == nullptr || size < kAnimationHeaderSize) return false;
  if (Read32(data + kTag) != kAnimationTag) return false;
  const uint32_t keyCount = Read16(data + kKeyCount);
  if (keyCount < 1) return false;
  uint32_t counts[kGroupCount];
  uint32_t padded = 0;
  for (uint32_t g = 0; g < kGroupCount; ++g) {
    counts[g] = Read16(data + kCounts + 2 * g);
    // Padded counts are summed because ViewAnimation steps over the tables by them, so this is the
    // space that must exist.
    padded += PaddedCount(g, counts[g]);
  }
  if (padded > kJointMapCapacity) return false;
  if (size - kChannelTables < 2u * padded) return false;
  const uint32_t animated = counts[kGroupRotation] + counts[kGroupTranslation] + counts[kGroupScale] + counts[kGroupUser];
  // An animated channel needs a span between two keys, so a record with one key may hold constants
  // only.
  if (keyCount < 2 && animated != 0) return false;
  const float frameRate = ReadF32(data + kFrameRate);
  if (!(frameRate >= 0.0f) || frameRate > 1.0e6f) return false;  // also refuses NaN

  AnimationView view;
  ViewAnimation(data, view);
  const uint8_t encoding = data[kEncoding];

  // Key and block tables: always present.
  if (TargetOf(data, size, kKeyTable, 4ull * keyCount) < 0) return false;
  // One 8-byte entry per key, not per span: the last entry names the closing block.
  if (TargetOf(data, size, kBlockTable, 8ull * keyCount) < 0) return false;

  // Joint-id table: every joint-group entry must name an id inside the data.
  uint32_t maxJointEntry = 0;
  bool anyJoint = false;
  for (uint32_t g : {kGroupConstRotation, kGroupConstTranslation, kGroupConstScale, kGroupRotation,
                     kGroupTranslation, kGroupScale}) {
    for (uint32_t c = 0; c < counts[g]; ++c) {
      anyJoint = true;
      const uint32_t e = view.Channel(g, c);
      // The highest entry alone decides how long the id table must be: entries 0, 7 and 3 need 8
      // ids, or 32 bytes.
      if (e > maxJointEntry) maxJointEntry = e;
    }
  }
  // A zero offset is accepted here, so the id table is optional.
  if (ReadS32(data + kJointIds) != 0 && anyJoint &&
      TargetOf(data, size, kJointIds, 4ull * (maxJointEntry + 1)) < 0)
    return false;

  // Packed descriptors: present when any packed kind is used; mantissas of
  // at most 23 bits.
  uint32_t descriptorWords = 0;
  for (uint32_t k = 0; k < 4; ++k)
    if (encoding & kPackedBit[k]) descriptorWords += 1 + counts[kGroupRotation + k];
  if (descriptorWords != 0) {
    if (TargetOf(data, size, kDescriptors, 4ull * descriptorWords) < 0) return false;
    for (uint32_t k = 0; k < 4; ++k) {
      if (!(encoding & kPackedBit[k])) continue;
      // Starts at -1 to cover the shared descriptor. The count is cast to signed because -1
      // compared as unsigned would end the loop at once.
      for (int32_t c = -1; c < static_cast<int32_t>(counts[kGroupRotation + k]); ++c) {
        const uint32_t d = view.Descriptor(k, c);
        for (uint32_t comp = 0; comp < (k == 3 ? 1u : 3u); ++comp) {
          // A component becomes at most a single-precision float.
          const PackedComponent pc = DescriptorComponent(d, comp);
          if (pc.m_Mantissa > 23 || pc.m_Exponent > 8) return false;
        }
      }
    }
  }

  // Value widths in bits: constant (shared) and per animated channel.
  auto constWidth = [&](uint32_t kind) -> uint64_t {
    return (encoding & kPackedBit[kind]) ? PackedWidth(view.Descriptor(kind, -1), kind == 3)
                                         : 8ull * kPlainValueBytes[kind];
  };
  auto animWidth = [&](uint32_t kind, uint32_t c) -> uint64_t {
    return (encoding & kPackedBit[kind]) ? PackedWidth(view.Descriptor(kind, static_cast<int32_t>(c)), kind == 3)
                                         : 8ull * kPlainValueBytes[kind];
  };

  // Constant tables.
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t n = counts[kGroupConstRotation + k];
    if (n == 0) continue;
    // Bits are multiplied first and rounded once, as packed values share bytes: three values of 13
    // bits take 39 bits, or 5 bytes.
    if (TargetOf(data, size, kConstTables + 4 * k, SectionBytes(constWidth(k) * n)) < 0) return false;
  }

  // Weight table.
  const uint32_t weightSize = Read32(data + kWeightSize);
  if (weightSize != 0) {
    const uint32_t at = Read32(data + kWeightOffset);
    if (at > size || weightSize > size - at) return false;
  }

  // A single key has no span, so the blocks aren't looked into.
  if (keyCount < 2) return true;

  // Start-key bits per kind (same in every block).
  uint64_t startBits[4] = {};
  for (uint32_t k = 0; k < 4; ++k)
    for (uint32_t c = 0; c < counts[kGroupRotation + k]; ++c) startBits[k] += animWidth(k, c);

  for (uint32_t b = 0; b + 1 < keyCount; ++b) {
    const uint32_t n = view.InnerFrames(b);
    if (n > kMaxInnerFrames) return false;
    const uint64_t o = Read32(view.m_pBlockTable + 8 * b + 4);
    uint16_t h[8];
    if (!CheckBlockStart(size, data, o, startBits, h)) return false;
    // Key bits directly after the start keys.
    const uint64_t bitsAt = o + 16 + h[0] + h[1] + h[2] + h[3];
    // One bit per animated channel and inner frame: 10 channels over 7 frames make 70 bits, or 9
    // bytes.
    const uint64_t bitBytes = (static_cast<uint64_t>(animated) * n + 7) / 8;
    if (bitsAt > size || bitBytes > size - bitsAt) return false;
    // Inner keys: each group's section must hold the keys its bits announce.
    uint64_t sectionAt = bitsAt + bitBytes;
    uint64_t bitBase = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      // The user section starts at a multiple of 4 from the start of the record: 41 moves up to
      // 44.
      if (k == 3) sectionAt = (sectionAt + 3) & ~3ull;
      uint64_t need = 0;
      for (uint32_t c = 0; c < counts[kGroupRotation + k]; ++c) {
        uint64_t keys = 0;
        // Counts the set bits of one channel, each announcing a stored key. Bits run channel by
        // channel, n at a time, across the four kinds.
        for (uint32_t j = 0; j < n; ++j) keys += ReadBits(data + bitsAt, bitBase + j, 1);
        bitBase += n;
        need += keys * animWidth(k, c);
      }
      if (h[4 + k] < SectionBytes(need)) return false;
      sectionAt += h[4 + k];
      if (sectionAt > size) return false;
    }
    // The next block (the closing one after the last) holds the end keys.
    const uint64_t next = Read32(view.m_pBlockTable + 8 * (b + 1) + 4);
    uint16_t hn[8];
    if (!CheckBlockStart(size, data, next, startBits, hn)) return false;
  }
  return true;
}

// The view is cleared first and filled only at the end, so after a failure it is empty.
bool ValidateAnimSkeleton(const void* skeleton, size_t size, SkeletonView& view) {
  const uint8_t* data = static_cast<const uint8_t*>(skeleton);
  view = SkeletonView();
  if (data == nullptr || size < kSkeletonHeaderSize) return false;
  if (Read32(data + 0x04) > size || Read32(data + 0x04) < kSkeletonHeaderSize) return false;
  // Tables are measured against the record's own size, which may be smaller than the buffer.
  const size_t recordSize = Read32(data + 0x04);
  const uint32_t joints = Read16(data + 0x10);
  const uint32_t users = Read16(data + 0x12);
  if (joints > kMaxSkeletonJoints || users > kMaxSkeletonJoints) return false;
  const int64_t bind = TargetOf(data, recordSize, 0x18, static_cast<uint64_t>(sizeof(AnimJoint)) * joints);
  const int64_t ids = TargetOf(data, recordSize, 0x20, 4ull * joints);
  if (joints != 0 && (bind < 0 || ids < 0)) return false;
  // The bind pose is used in place as AnimJoint, so the real address must be a multiple of 16. The
  // same bytes in a buffer placed differently can fail.
  if (joints != 0 && (reinterpret_cast<uintptr_t>(data + bind) & 15) != 0) return false;
  if (users != 0 && TargetOf(data, recordSize, 0x2C, users) < 0) return false;
  ViewSkeleton(data, view);
  return true;
}

void ViewSkeleton(const void* skeleton, SkeletonView& view) {
  const uint8_t* data = static_cast<const uint8_t*>(skeleton);
  view = SkeletonView();
  view.m_pData = data;
  view.m_JointCount = Read16(data + 0x10);
  view.m_UserCount = Read16(data + 0x12);
  auto at = [data](size_t field) -> const uint8_t* {
    const int32_t rel = ReadS32(data + field);
    return rel == 0 ? nullptr : data + static_cast<int64_t>(field) + rel;
  };
  view.m_pBindPose = reinterpret_cast<const AnimJoint*>(at(0x18));
  view.m_pJointIds = at(0x20);
  view.m_pUserFlags = view.m_UserCount != 0 ? at(0x2C) : nullptr;
}

}  // namespace anim
