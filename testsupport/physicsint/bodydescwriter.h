/*
 * Turns plain structs of field values into bytes appended to one growing buffer. Body writes a
 * record's fixed fields, calls Shape for each of its shapes, then adds a tail that depends on the
 * body's kind. The version is passed to each call and is not stored in the bytes, so a reader must
 * be told the same one. Multi-byte values all go through U32, which alone applies the byte order.
 */
#pragma once
// Writes body descriptor records (with their collision shape records) as a
// physics modifier file stores them, field by field for a given version,
// in either byte order: each record is its kind word, then its fields.
//
//   testsupport::BodyRecordWriter w(/*bigEndian=*/true);
//   testsupport::BodyRecord r{.kind = 1};
//   r.shapes.push_back({.kind = 2, .a = 0.3f, .b = 1.2f});
//   w.Body(38, r);
#include <cstdint>
#include <cstring>
#include <vector>

namespace testsupport {

struct ShapeRecord {
  uint32_t kind = 0;
  uint32_t materialRow = 3;
  int32_t userValue = 7;
  // Sphere: a is the radius; box: a, b, c the half extents; capsule: a the
  // radius, b the half height; mesh kinds: key.
  float a = 0.5f, b = 0.5f, c = 0.5f;
  uint32_t key = 0;
  uint32_t flags = 0x18;
  uint32_t extra = 0;
  uint32_t group = 0;
  uint64_t rules = 0;
  uint32_t word1 = 0, word2 = 0;
  uint64_t queryFlags = 0;
  float translation[3] = {0, 0, 0};
};

// A field that the chosen version does not store is silently left out, so setting it then changes
// nothing in the output.
struct BodyRecord {
  int32_t kind = 1;
  float limits[3] = {0.7f, 0.8f, 0.9f};
  float angularDamping = 0.25f, linearDamping = 0.125f;
  std::vector<ShapeRecord> shapes = {};
  int32_t followMode = 0, boneChannel = 0;
  int32_t parentIndex = -1;
  std::vector<uint32_t> children = {};
  float mass = 2.0f, relativeDensity = 0.5f;
  float centreOfMass[3] = {0, 0, 0};
  float impulseScale = 0.3f, buoyancyScale = 0.6f, interactionResponse = 0.7f, rotationResponse = 0.8f;
  uint32_t switches = 0;
  uint32_t reserved = 0;
  // Kind 3 from version 45 (counts stored from 51).
  std::vector<uint32_t> linkedKeys = {0x11, 0x12};
  std::vector<uint32_t> soundEntries = {0x21, 1};  // key, kind pairs
  float volumeParam = 0.9f;                        // every volume parameter stored
  // Kind 4 and 5.
  uint32_t interactionWord = 0x40000000u;
  float rotationParam = 2.5f;
};

class BodyRecordWriter {
 public:
  explicit BodyRecordWriter(bool bigEndian) : m_BigEndian(bigEndian) {}

  BodyRecordWriter& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      // 0x11223344 comes out as 11 22 33 44 in big-endian and 44 33 22 11 in little-endian.
      const int shift = m_BigEndian ? 24 - 8 * i : 8 * i;
      m_Bytes.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
  }
  BodyRecordWriter& F32(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  BodyRecordWriter& Skip(uint32_t n) {
    // The filler is not zero, so a reader that takes skipped bytes for a field sees 0xA5A5A5A5,
    // not a plausible 0.
    for (uint32_t i = 0; i < n; ++i) m_Bytes.push_back(0xA5);
    return *this;
  }
  // The low word comes first in both byte orders; big-endian only turns the bytes within each
  // word.
  BodyRecordWriter& U64(uint64_t v) { return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32)); }

  void Shape(uint32_t v, const ShapeRecord& s) {
    U32(s.kind);
    if (v > 3) U32(s.materialRow);
    if (v > 27) U32(static_cast<uint32_t>(s.userValue));
    if (v <= 23) Skip(4);
    switch (s.kind) {
      case 0: F32(s.a); break;
      case 1: F32(s.a).F32(s.b).F32(s.c); break;
      case 2: F32(s.a).F32(s.b); break;
      default: U32(s.key); break;
    }
    if (v >= 15) U32(s.flags).U32(s.extra);
    if (v > 5 && v < 17) Skip(24);
    // From version 17 these 20 bytes stand where versions 6 to 16 have 24 filler bytes; version 5
    // and below have neither.
    if (v > 16) U32(s.group).U64(s.rules).U32(s.word1).U32(s.word2);
    if (v > 18) U64(s.queryFlags);
    // An identity rotation with the translation in elements 12 to 14, so shapes can be moved but
    // not turned.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, s.translation[0], s.translation[1], s.translation[2], 1};
    for (float f : m) F32(f);
  }

  void Body(uint32_t v, const BodyRecord& r) {
    U32(static_cast<uint32_t>(r.kind));
    if (v >= 2 && v <= 16) Skip(24);
    if (v >= 48) F32(r.limits[0]).F32(r.limits[1]).F32(r.limits[2]);
    if (v >= 2) {
      F32(r.angularDamping).F32(r.linearDamping);
      if (v <= 8) Skip(4);
    }
    if (v >= 8 && v <= 18) Skip(8);
    // Only the count goes here; the shape records follow after the last fixed field.
    U32(static_cast<uint32_t>(r.shapes.size()));
    if (v >= 18) {
      U32(static_cast<uint32_t>(r.followMode));
      if (v <= 43) Skip(4);
      U32(static_cast<uint32_t>(r.boneChannel));
    }
    if (v >= 21) {
      U32(static_cast<uint32_t>(r.parentIndex)).U32(static_cast<uint32_t>(r.children.size()));
      for (uint32_t c : r.children) U32(c);
    }
    if (v >= 24) F32(r.mass).F32(r.relativeDensity);
    if (v >= 7) F32(r.centreOfMass[0]).F32(r.centreOfMass[1]).F32(r.centreOfMass[2]);
    if (v >= 25) F32(r.impulseScale);
    if (v >= 39) F32(r.buoyancyScale);
    if (v >= 38) F32(r.interactionResponse);
    if (v >= 54) F32(r.rotationResponse);
    if (v >= 15) U32(r.switches).U32(r.reserved);
    for (const ShapeRecord& s : r.shapes) Shape(v, s);
    if (r.kind == 3) {
      if (v >= 45) {
        if (v >= 51) U32(static_cast<uint32_t>(r.linkedKeys.size()));
        const size_t n = v >= 51 ? r.linkedKeys.size() : 2;
        // Versions 45 to 50 store exactly two keys without a count: a lone 0x11 is followed by 0,
        // and a third key is dropped.
        for (size_t i = 0; i < n; ++i) U32(i < r.linkedKeys.size() ? r.linkedKeys[i] : 0);
      }
      if (v >= 51) {
        // Counts pairs while the loop writes single words, so soundEntries must have an even
        // length: {0x21, 1} gives count 1, then two words.
        U32(static_cast<uint32_t>(r.soundEntries.size() / 2));
        for (uint32_t w : r.soundEntries) U32(w);
      }
      // The version each volume parameter first appears in, in stored order and so not sorted.
      // Version 40 writes three floats, version 49 seven and version 53 all eleven.
      const uint32_t since[11] = {38, 43, 40, 40, 53, 49, 49, 49, 53, 53, 53};
      for (uint32_t s : since)
        if (v >= s) F32(r.volumeParam);
    } else if (r.kind == 4) {
      const uint32_t n = v >= 52 ? 8 : v >= 46 ? 4 : v >= 38 ? 2 : 0;
      // Adding i makes each word differ, so a reader that swaps two of them can be caught.
      for (uint32_t i = 0; i < n; ++i) U32(r.interactionWord + i);
    } else if (r.kind == 5) {
      if (v >= 54) F32(r.rotationParam);
      if (v >= 55) F32(r.rotationParam + 1.0f);
    }
  }

  std::vector<uint8_t>& Bytes() { return m_Bytes; }

 private:
  bool m_BigEndian;
  std::vector<uint8_t> m_Bytes;
};

}  // namespace testsupport
