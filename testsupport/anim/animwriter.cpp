/*
 * Builds binary animation data from specs: a compressed animation, a skeleton and a track-list
 * animation, plus 16-byte-aligned copies of finished records. The first two grow a byte vector,
 * reserve their header up front and patch offsets and sizes into it once each part's position is
 * known; the track list instead goes through a ResourceFileWriter in file order. Compressed keys
 * pass through a Section, which sends them to the bit-packed or the plain encoder according to the
 * group's bit in m_Encoding. A caller that passes a layout pointer also gets the positions of the
 * parts.
 */
#include "testsupport/anim/animwriter.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "testsupport/resource/resourcefilewriter.h"

namespace animtest {

namespace {

// The Put helpers overwrite bytes in host order and never grow the vector, so the space at the
// given position has to exist already.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) { std::memcpy(out.data() + at, &v, 2); }
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }
void PutF(std::vector<uint8_t>& out, size_t at, float v) { std::memcpy(out.data() + at, &v, 4); }
// Rounds the size up to a multiple of the given step and fills with zeros: 0x71 aligned to 16
// becomes 0x80.
void Align(std::vector<uint8_t>& out, size_t to) { out.resize((out.size() + to - 1) / to * to, 0); }

// Most-significant-bit-first writer.
struct BitWriter {
  std::vector<uint8_t> m_Bytes;
  uint64_t m_Bit = 0;
  // Appends the low count bits of value, highest first, directly after the previous bits: Put(5,
  // 3) on an empty writer leaves the byte 0xA0. Unused low bits of the last byte stay zero.
  void Put(uint32_t value, uint32_t count) {
    for (uint32_t k = count; k-- > 0;) {
      if (m_Bit / 8 >= m_Bytes.size()) m_Bytes.push_back(0);
      if ((value >> k) & 1) m_Bytes[m_Bit / 8] |= static_cast<uint8_t>(0x80 >> (m_Bit % 8));
      ++m_Bit;
    }
  }
};

uint32_t EncodeComponent(float v, uint32_t s, uint32_t e, uint32_t m) {
  if (e == 0) {
    if (m == 0) return 0;
    const double scale = static_cast<double>((1u << m) - 1);
    // Without exponent bits the value is a fixed-point fraction, held in two's complement over m +
    // 1 bits when signed. With s = 1 and m = 9, -0.5 scales by 511 to -255.5, rounds to -256 and
    // is stored as 0x300. Without a sign bit, negative values clamp to 0.
    long q = std::lround(static_cast<double>(v) * scale);
    const long hi = static_cast<long>((1u << m) - 1);
    const long lo = s != 0 ? -static_cast<long>(1u << m) : 0;
    q = q > hi ? hi : (q < lo ? lo : q);
    if (q < 0) return (1u << m) | static_cast<uint32_t>(q + static_cast<long>(1u << m));
    return static_cast<uint32_t>(q);
  }
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  const uint32_t sign = s != 0 ? bits >> 31 : 0u;
  // Moves the float's exponent to a bias of 2^(e-1) - 1 and clamps it to e bits. For e = 4, 1.0
  // goes from 127 to 7. The mantissa is cut to its top m bits rather than rounded, and keeps its
  // bits when the exponent clamps; m must not exceed 23 here.
  int64_t exponent = static_cast<int64_t>((bits >> 23) & 0xFF) - 128 + (int64_t{1} << (e - 1));
  const int64_t maxExp = (int64_t{1} << e) - 1;
  exponent = exponent < 0 ? 0 : (exponent > maxExp ? maxExp : exponent);
  const uint32_t mantissa = m != 0 ? (bits & 0x7FFFFF) >> (23 - m) : 0u;
  return (sign << (e + m)) | (static_cast<uint32_t>(exponent) << m) | mantissa;
}

void PutPacked(BitWriter& w, Value4 v, uint32_t descriptor, uint32_t kind) {
  float comps[3];
  if (kind == 0) {
    // The descriptor, not the value, picks the component to leave out. Its sign isn't stored, so
    // the whole quaternion is negated when it is negative; q and -q are the same rotation. v is a
    // copy, so the caller's key stays unchanged.
    const uint32_t dropped = descriptor & 3;
    if (v[dropped] < 0.0f)
      for (float& c : v) c = -c;
    for (uint32_t k = 0, s = 0; k < 4; ++k)
      if (k != dropped) comps[s++] = v[k];
  } else {
    comps[0] = v[0];
    comps[1] = v[1];
    comps[2] = v[2];
  }
  for (uint32_t c = 0; c < (kind == 3 ? 1u : 3u); ++c) {
    // The three 10-bit fields start at bits 22, 12 and 2, each holding sign, exponent and mantissa
    // widths from the top down. Kind 3 uses only the first.
    const uint32_t field = descriptor >> (22 - 10 * c);
    const uint32_t s = (field >> 9) & 1, e = (field >> 5) & 15, m = field & 31;
    const uint32_t raw = EncodeComponent(comps[c], s, e, m);
    w.Put(raw, s + e + m);
  }
}

void PutPlain(std::vector<uint8_t>& out, const Value4& v, uint32_t kind) {
  if (kind == 0) {
    const auto six = PackPlainRotation(v);
    out.insert(out.end(), six.begin(), six.end());
    return;
  }
  for (uint32_t c = 0; c < (kind == 3 ? 1u : 3u); ++c) {
    uint8_t b[4];
    std::memcpy(b, &v[c], 4);
    out.insert(out.end(), b, b + 4);
  }
}

// Values of one section (start keys, inner keys, constants) in a group's
// encoding.
struct Section {
  bool m_Packed;
  uint32_t m_Kind;
  std::vector<uint8_t> m_Plain;
  BitWriter m_Bits;
  // Packed values run on from channel to channel without byte alignment, so only the section as a
  // whole is rounded up to full bytes. Plain values ignore the descriptor.
  void Add(const Value4& v, uint32_t descriptor) {
    if (m_Packed) PutPacked(m_Bits, v, descriptor, m_Kind);
    else PutPlain(m_Plain, v, m_Kind);
  }
  const std::vector<uint8_t>& Bytes() const { return m_Packed ? m_Bits.m_Bytes : m_Plain; }
};

const Value4& KeyAt(const AnimatedChannel& ch, uint32_t frame) {
  // Only an exact frame match counts. Nothing is interpolated, so every animated channel must have
  // a key at each block's first frame and at the closing frame.
  const auto it = ch.m_Keys.find(frame);
  if (it == ch.m_Keys.end()) throw std::invalid_argument("animated channel lacks a key at a block boundary");
  return it->second;
}

uint32_t Padded(uint32_t group, size_t count) {
  // Rounds up to groups of eight for kCR and four for the others: 9 becomes 16 or 12, while 0
  // stays 0.
  const uint32_t step = group == kCR ? 8u : 4u;
  return static_cast<uint32_t>((count + step - 1) / step * step);
}

}  // namespace

std::array<uint8_t, 6> PackPlainRotation(const Value4& qIn) {
  Value4 q = qIn;
  uint32_t dropped = 0;
  // The comparison is strict, so on a tie the lower index is dropped.
  for (uint32_t k = 1; k < 4; ++k)
    if (std::fabs(q[k]) > std::fabs(q[dropped])) dropped = k;
  if (q[dropped] < 0.0f)
    for (float& c : q) c = -c;
  uint64_t v = dropped;
  uint32_t shift = 32;
  for (uint32_t k = 0; k < 4; ++k) {
    if (k == dropped) continue;
    // With the largest component of a unit quaternion dropped, the others lie within about
    // ±0.7071, which this maps to 15 bits: 0.70710677 becomes 32767. Anything outside is clamped.
    long field = std::lround((static_cast<double>(q[k]) + 0.70710677) / 4.315969e-5);
    field = field < 0 ? 0 : (field > 32767 ? 32767 : field);
    v |= static_cast<uint64_t>(field) << shift;
    shift -= 15;
  }
  std::array<uint8_t, 6> out{};
  // Stores the low 48 bits with the highest byte first; the dropped index ends up in the lowest
  // two bits of the last byte.
  for (int b = 0; b < 6; ++b) out[b] = static_cast<uint8_t>(v >> (40 - 8 * b));
  return out;
}

uint32_t MakeDescriptor(const std::array<std::array<uint32_t, 3>, 3>& c, uint32_t droppedIndex) {
  uint32_t d = droppedIndex & 3;
  // Each triple is sign, exponent and mantissa width, masked to 1, 4 and 5 bits, in the positions
  // PutPacked reads back.
  for (uint32_t k = 0; k < 3; ++k) d |= ((c[k][0] & 1) << 9 | (c[k][1] & 15) << 5 | (c[k][2] & 31)) << (22 - 10 * k);
  return d;
}

std::vector<uint8_t> WriteCompressedAnimation(const CompressedAnimationSpec& spec, CompressedAnimationLayout* layoutOut) {
  CompressedAnimationLayout layout;
  std::vector<uint8_t> out(0x70, 0);
  const uint32_t keyCount = spec.m_Blocks.empty() ? 1u : static_cast<uint32_t>(spec.m_Blocks.size() + 1);
  Put32(out, 0x00, 0x45413035);
  PutF(out, 0x04, spec.m_Duration);
  PutF(out, 0x08, spec.m_FrameRate);
  Put16(out, 0x0C, spec.m_EngineValue);
  Put16(out, 0x0E, spec.m_WeightEntryCount);
  Put16(out, 0x12, static_cast<uint16_t>(keyCount));
  for (uint32_t k = 0; k < 4; ++k) {
    Put16(out, 0x16 + 2 * k, static_cast<uint16_t>(spec.m_Const[k].size()));
    Put16(out, 0x1E + 2 * k, static_cast<uint16_t>(spec.m_Animated[k].size()));
  }
  out[0x26] = spec.m_Encoding;
  Put32(out, 0x28, static_cast<uint32_t>(spec.m_Weights.size()));

  auto selfRelative = [&](size_t field, size_t target) {
    // The stored offset counts from the field itself, not from the start of the data: field 0x60
    // pointing at 0x80 holds 0x20.
    Put32(out, field, static_cast<uint32_t>(static_cast<int32_t>(target) - static_cast<int32_t>(field)));
  };

  // Channel tables, padded with spare entries.
  for (uint32_t g = 0; g < 8; ++g) {
    const bool constant = g < 4;
    const size_t count = constant ? spec.m_Const[g].size() : spec.m_Animated[g - 4].size();
    for (size_t c = 0; c < Padded(g, count); ++c) {
      // Spare entries keep 0xFFFF, while the header counts cover just the real channels.
      uint16_t entry = 0xFFFF;
      if (c < count) entry = constant ? spec.m_Const[g][c].m_Entry : spec.m_Animated[g - 4][c].m_Entry;
      const uint8_t b[2] = {static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8)};
      out.insert(out.end(), b, b + 2);
    }
  }

  if (!spec.m_JointIds.empty()) {
    Align(out, 16);
    layout.m_JointIds = out.size();
    for (uint32_t id : spec.m_JointIds) {
      out.resize(out.size() + 4);
      Put32(out, out.size() - 4, id);
    }
    selfRelative(0x60, layout.m_JointIds);
  }

  Align(out, 16);
  layout.m_KeyTable = out.size();
  out.resize(out.size() + 4 * keyCount, 0);
  for (size_t b = 0; b < spec.m_Blocks.size(); ++b) {
    Put16(out, layout.m_KeyTable + 4 * b, spec.m_Blocks[b].first);
    Put16(out, layout.m_KeyTable + 4 * b + 2, spec.m_Blocks[b].second);
  }
  uint32_t closingFrame = 0;
  if (!spec.m_Blocks.empty()) {
    // A block covers its first frame plus the given number of inner frames, and the closing key
    // sits one past them: a last block of {10, 5} has inner frames 11 to 15 and closes at 16.
    // Without blocks the closing frame is 0.
    closingFrame = spec.m_Blocks.back().first + spec.m_Blocks.back().second + 1u;
    Put16(out, layout.m_KeyTable + 4 * (keyCount - 1), static_cast<uint16_t>(closingFrame));
  }
  selfRelative(0x3C, layout.m_KeyTable);

  Align(out, 16);
  layout.m_BlockTable = out.size();
  // Eight bytes per block, closing block included. The second word is filled in when the block is
  // written and counts from the start of the data; the first stays zero.
  out.resize(out.size() + 8 * keyCount, 0);
  selfRelative(0x38, layout.m_BlockTable);

  // Constant tables.
  for (uint32_t k = 0; k < 4; ++k) {
    if (spec.m_Const[k].empty()) continue;
    const bool packed = (spec.m_Encoding >> k) & 1;
    Section s{packed, k, {}, {}};
    for (const ConstantChannel& c : spec.m_Const[k]) s.Add(c.m_Value, spec.m_ConstDescriptor[k]);
    if (!packed) {
      // Plain tables extend to whole groups of spare values.
      const size_t padded = Padded(k == 0 ? kCR : kCT, spec.m_Const[k].size());
      for (size_t c = spec.m_Const[k].size(); c < padded; ++c) s.Add(Value4{0.0f, 0.0f, 0.0f, 1.0f}, 0);
    }
    Align(out, 16);
    layout.m_Const[k] = out.size();
    out.insert(out.end(), s.Bytes().begin(), s.Bytes().end());
    selfRelative(0x40 + 4 * k, layout.m_Const[k]);
  }

  // Packed descriptors.
  std::vector<uint32_t> descriptors;
  for (uint32_t k = 0; k < 4; ++k) {
    if (!((spec.m_Encoding >> k) & 1)) continue;
    // A packed group contributes its constant descriptor even when it has no constant channels,
    // followed by one per animated channel; plain groups contribute nothing.
    descriptors.push_back(spec.m_ConstDescriptor[k]);
    for (const AnimatedChannel& c : spec.m_Animated[k]) descriptors.push_back(c.m_Descriptor);
  }
  if (!descriptors.empty()) {
    Align(out, 16);
    layout.m_Descriptors = out.size();
    for (uint32_t d : descriptors) {
      out.resize(out.size() + 4);
      Put32(out, out.size() - 4, d);
    }
    selfRelative(0x50, layout.m_Descriptors);
  }

  if (!spec.m_Weights.empty()) {
    Align(out, 16);
    layout.m_Weights = out.size();
    out.insert(out.end(), spec.m_Weights.begin(), spec.m_Weights.end());
    Put32(out, 0x34, static_cast<uint32_t>(layout.m_Weights));
  }

  // Frame blocks, then the closing block with the last end keys.
  uint32_t animatedTotal = 0;
  for (uint32_t k = 0; k < 4; ++k) animatedTotal += static_cast<uint32_t>(spec.m_Animated[k].size());
  for (uint32_t b = 0; b < keyCount; ++b) {
    const bool closing = b + 1 == keyCount;
    const uint32_t first = closing ? closingFrame : spec.m_Blocks[b].first;
    const uint32_t n = closing ? 0u : spec.m_Blocks[b].second;
    Align(out, 16);
    const size_t at = out.size();
    layout.m_Blocks.push_back(at);
    Put32(out, layout.m_BlockTable + 8 * b + 4, static_cast<uint32_t>(at));
    // Reserves the eight 16-bit section sizes, patched in once known: four for start keys, then
    // four for inner keys. The closing block leaves the last four at zero.
    out.resize(at + 16, 0);
    uint16_t h[8] = {};
    for (uint32_t k = 0; k < 4; ++k) {
      const bool packed = (spec.m_Encoding >> k) & 1;
      Section s{packed, k, {}, {}};
      for (const AnimatedChannel& c : spec.m_Animated[k]) s.Add(KeyAt(c, first), c.m_Descriptor);
      h[k] = static_cast<uint16_t>(s.Bytes().size());
      out.insert(out.end(), s.Bytes().begin(), s.Bytes().end());
    }
    if (!closing) {
      BitWriter bits;
      // One presence bit per inner frame, channel by channel: 3 channels with 5 inner frames take
      // 15 bits, so 2 bytes. The inner key sections below hold values only for the set bits, in
      // the same channel and frame order.
      for (uint32_t k = 0; k < 4; ++k)
        for (const AnimatedChannel& c : spec.m_Animated[k])
          for (uint32_t j = 0; j < n; ++j) bits.Put(c.m_Keys.count(first + j + 1) ? 1u : 0u, 1);
      std::vector<uint8_t> bitBytes = bits.m_Bytes;
      bitBytes.resize((static_cast<size_t>(animatedTotal) * n + 7) / 8, 0);
      out.insert(out.end(), bitBytes.begin(), bitBytes.end());
      for (uint32_t k = 0; k < 4; ++k) {
        // The padding before the fourth section isn't counted in any stored size.
        if (k == 3) Align(out, 4);
        const bool packed = (spec.m_Encoding >> k) & 1;
        Section s{packed, k, {}, {}};
        for (const AnimatedChannel& c : spec.m_Animated[k])
          for (uint32_t j = 0; j < n; ++j)
            if (c.m_Keys.count(first + j + 1)) s.Add(c.m_Keys.at(first + j + 1), c.m_Descriptor);
        h[4 + k] = static_cast<uint16_t>(s.Bytes().size());
        out.insert(out.end(), s.Bytes().begin(), s.Bytes().end());
      }
    }
    for (uint32_t s = 0; s < 8; ++s) Put16(out, at + 2 * s, h[s]);
  }
  Align(out, 16);
  layout.m_Size = out.size();
  if (layoutOut) *layoutOut = layout;
  return out;
}

std::vector<uint8_t> WriteAnimSkeleton(const AnimSkeletonSpec& spec, AnimSkeletonLayout* layoutOut) {
  AnimSkeletonLayout layout;
  const size_t joints = spec.m_JointIds.size();
  std::vector<uint8_t> out(0x30, 0);
  Put16(out, 0x10, static_cast<uint16_t>(joints));
  Put16(out, 0x12, static_cast<uint16_t>(spec.m_UserFlags.size()));
  layout.m_BindPose = out.size();
  for (size_t j = 0; j < joints; ++j) {
    // Joints beyond the given bind poses get a default SkeletonJoint, so the table always has one
    // 48-byte entry per joint ID.
    const SkeletonJoint joint = j < spec.m_BindPose.size() ? spec.m_BindPose[j] : SkeletonJoint();
    for (const Value4* row : {&joint.m_Rotation, &joint.m_Translation, &joint.m_Scale})
      for (float v : *row) {
        out.resize(out.size() + 4);
        PutF(out, out.size() - 4, v);
      }
  }
  // Offsets here are also relative to their own field: the pose table at 0x30 is stored as 0x18.
  Put32(out, 0x18, static_cast<uint32_t>(layout.m_BindPose - 0x18));
  layout.m_JointIds = out.size();
  for (uint32_t id : spec.m_JointIds) {
    out.resize(out.size() + 4);
    Put32(out, out.size() - 4, id);
  }
  Put32(out, 0x20, static_cast<uint32_t>(layout.m_JointIds - 0x20));
  if (!spec.m_UserFlags.empty()) {
    layout.m_UserFlags = out.size();
    out.insert(out.end(), spec.m_UserFlags.begin(), spec.m_UserFlags.end());
    Put32(out, 0x2C, static_cast<uint32_t>(layout.m_UserFlags - 0x2C));
  }
  Align(out, 16);
  layout.m_Size = out.size();
  // Must come after the alignment, so that the stored size includes the padding.
  Put32(out, 0x04, static_cast<uint32_t>(out.size()));
  if (layoutOut) *layoutOut = layout;
  return out;
}

std::vector<uint8_t> WriteTrackListAnimation(const TrlSpec& spec) {
  testsupport::ResourceFileWriter w(testsupport::TypeKey("TRL_"), spec.m_Version, spec.m_BigEndian);
  // Tracks exist only below version 33; from there on m_Tracks isn't written at all.
  if (spec.m_Version < 33) w.U32(static_cast<uint32_t>(spec.m_Tracks.size()));
  w.U32(spec.m_Flags).F32(spec.m_FrameDuration);
  if (spec.m_Version < 33) {
    for (const TrlOldTrack& t : spec.m_Tracks) {
      const uint8_t kindLead[2] = {t.m_Kind, 0};
      // The key count is written as given, independently of how many keys m_Keys holds.
      w.U32(0).U16(t.m_KeyCount).Bytes(kindLead, 2).U16(0);
      if (spec.m_Version >= 31) w.U32(0);
      else w.Bytes(kindLead + 1, 1);
      w.Bytes(kindLead + 1, 1).U32(0).U32(0).U32(0);
      for (const TrlOldKey& k : t.m_Keys) {
        w.U16(k.m_Flags);
        // Flag 0x1000 drops the delta from the key, making it two bytes shorter.
        if (!(k.m_Flags & 0x1000)) w.U16(k.m_Delta);
        for (float v : k.m_Value) w.F32(v);
      }
      const uint8_t reserved[32] = {};
      w.Bytes(reserved, 32);
    }
  }
  if (spec.m_Flags & 2) {
    w.U16(spec.m_SignalMarker ? 0xC0DE : 0);
    if (spec.m_SignalMarker) w.U32(1);
    // A non-negative count is stored as given, while the loop still writes the groups present; the
    // signal counts inside each group work the same way.
    w.U32(spec.m_SignalGroupCount >= 0 ? static_cast<uint32_t>(spec.m_SignalGroupCount)
                                       : static_cast<uint32_t>(spec.m_SignalGroups.size()));
    for (const TrlSignalGroup& g : spec.m_SignalGroups) {
      w.U32(g.m_Id).U32(g.m_SignalCount >= 0 ? static_cast<uint32_t>(g.m_SignalCount)
                                             : static_cast<uint32_t>(g.m_Signals.size()));
      for (const TrlSignal& sig : g.m_Signals) {
        w.F32(sig.m_Time).F32(sig.m_Length).U32(sig.m_Flags).I32(sig.m_Type);
        for (uint32_t word : sig.m_Payload) w.U32(word);
      }
    }
  }
  w.U32(static_cast<uint32_t>(spec.m_Data.size()));
  if (!spec.m_Data.empty()) w.Bytes(spec.m_Data.data(), spec.m_Data.size());
  w.U32(0);
  if (spec.m_Version >= 32) w.F32(spec.m_Speed);
  return w.Build();
}

AlignedRecord::AlignedRecord(const std::vector<uint8_t>& bytes) : AlignedRecord(bytes.data(), bytes.size()) {}

// Copies the bytes into its own 16-byte-aligned block, which has to be released with the matching
// aligned delete. An empty record still allocates one byte, and the copy is skipped because the
// source pointer may then be null.
AlignedRecord::AlignedRecord(const uint8_t* bytes, size_t size)
    : m_pData(static_cast<uint8_t*>(::operator new[](size == 0 ? 1 : size, std::align_val_t(16)))), m_Size(size) {
  if (size != 0) std::memcpy(m_pData.get(), bytes, size);
}

}  // namespace animtest
