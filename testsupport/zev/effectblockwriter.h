/*
 * Turns a plain description of an effect element into its stored bytes. Each Write function feeds
 * the fields in stored order to a fresh EffectBytes, which applies the byte order to every number,
 * and finishes with Cut, which applies the block's cutAt. Nothing is checked against the field
 * values, so damaged input comes from setting a field before the call.
 */
#pragma once
// Writes the stored blocks of the effect elements (line 44 bytes, lightning
// 56, flare 60, lasso 86) in either byte order. Knobs damage a block the
// way broken files do: a huge point count, or a block cut short.
//
//   testsupport::LightningBlock b;
//   b.count = 0xffffffff;
//   std::vector<uint8_t> bytes = testsupport::WriteLightningBlock(b, bigEndian);
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

struct EffectBytes {
  explicit EffectBytes(bool big) : bigEndian(big) {}
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) {
    // The swap assumes a little-endian host, since Put copies memory as it lies: 0x1234 becomes
    // 0x3412 and is stored as 12 34.
    if (bigEndian) v = static_cast<uint16_t>((v >> 8) | (v << 8));
    Put(&v, 2);
  }
  void U32(uint32_t v) {
    if (bigEndian) v = __builtin_bswap32(v);
    Put(&v, 4);
  }
  void F32(float f) {
    uint32_t w;
    // Copies the bits so that the swap works on an integer: 1.0f is 0x3f800000, stored big-endian
    // as 3f 80 00 00.
    std::memcpy(&w, &f, 4);
    U32(w);
  }
  void Vec(const float (&v)[3]) {
    for (float f : v) F32(f);
  }
  // Appends raw bytes with no swap, so multi-byte numbers must go through U16, U32 or F32.
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  // Keeps only the first n bytes (a cut block).
  std::vector<uint8_t> Cut(uint32_t n) const {
    // Clamped to the size written, so a larger n returns the whole block and never pads it.
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + (n < bytes.size() ? n : bytes.size()));
  }
  bool bigEndian;
  std::vector<uint8_t> bytes;
};

struct LineBlock {
  float a[3] = {1, 2, 3}, b[3] = {4, 5, 6}, z[3] = {0, 0, 1};
  uint32_t color = 0x80ff4020;
  float width = 0.25f;
  uint32_t cutAt = 44;
};

struct LightningBlock {
  // Only a number in the block: no points follow it, so a huge count leaves the length at 56.
  uint32_t count = 7;
  uint32_t color = 0xff00ff00;
  uint32_t flags = 1;
  float amplitude = 3.0f, width = 0.5f;
  float a[3] = {0, 0, 0}, b[3] = {8, 0, 0}, z[3] = {0, 1, 0};
  uint32_t cutAt = 56;
};

struct FlareBlock {
  float pos[3] = {1, 1, 1}, sight[3] = {0, 0, 1};
  float size = 2, maxStretch = 0.5f, distance = 0.25f, stretch = 1.5f, arcScale = 0.75f, arcHalfAngle = 0.5f;
  uint8_t flareFlags = 3, directional = 1, segments = 5, extra = 9;
  uint32_t color = 0x11223344, userWord = 77;
  uint32_t cutAt = 60;
};

struct LassoBlock {
  uint32_t count = 7;
  uint32_t color = 0xffeeddcc, flags = 1;
  float amplitude1 = 2, amplitude2 = 3, width = 0.5f, vLength = 4;
  uint16_t mode = 2;
  float a[3] = {0, 0, 0}, b[3] = {0, 8, 0}, n1[3] = {1, 0, 0}, n2[3] = {0, 0, 1};
  uint32_t curveKey1 = 0, curveKey2 = 0;
  uint32_t cutAt = 86;
};

inline std::vector<uint8_t> WriteLineBlock(const LineBlock& v, bool big) {
  EffectBytes o(big);
  o.Vec(v.a);
  o.Vec(v.b);
  o.Vec(v.z);
  o.U32(v.color);
  o.F32(v.width);
  return o.Cut(v.cutAt);
}

inline std::vector<uint8_t> WriteLightningBlock(const LightningBlock& v, bool big) {
  EffectBytes o(big);
  o.U32(v.count);
  o.U32(v.color);
  o.U32(v.flags);
  o.F32(v.amplitude);
  o.F32(v.width);
  o.Vec(v.a);
  o.Vec(v.b);
  o.Vec(v.z);
  // With cutAt 50, z, which starts at byte 44, keeps its first float and half of its second.
  return o.Cut(v.cutAt);
}

inline std::vector<uint8_t> WriteFlareBlock(const FlareBlock& v, bool big) {
  EffectBytes o(big);
  o.Vec(v.pos);
  o.Vec(v.sight);
  for (float f : {v.size, v.maxStretch, v.distance, v.stretch, v.arcScale, v.arcHalfAngle}) o.F32(f);
  // Four single bytes, the same in both byte orders, which put the colour at byte 52.
  o.U8(v.flareFlags);
  o.U8(v.directional);
  o.U8(v.segments);
  o.U8(v.extra);
  o.U32(v.color);
  o.U32(v.userWord);
  return o.Cut(v.cutAt);
}

inline std::vector<uint8_t> WriteLassoBlock(const LassoBlock& v, bool big) {
  EffectBytes o(big);
  o.U32(v.count);
  o.U32(v.color);
  o.U32(v.flags);
  for (float f : {v.amplitude1, v.amplitude2, v.width, v.vLength}) o.F32(f);
  // Two bytes at offset 28, so the vectors start at 30, off 4-byte alignment; copying the struct
  // whole would add padding here.
  o.U16(v.mode);
  o.Vec(v.a);
  o.Vec(v.b);
  o.Vec(v.n1);
  o.Vec(v.n2);
  o.U32(v.curveKey1);
  o.U32(v.curveKey2);
  return o.Cut(v.cutAt);
}

}  // namespace testsupport
