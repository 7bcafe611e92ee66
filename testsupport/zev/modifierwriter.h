/*
 * Turns plain specs into flat word lists, appended front to back with no padding or offsets, so
 * each version test shifts every word after it. MorphWords writes a header, then the targets, then
 * the legacy blocks.
 */
#pragma once
// Stored vertex modifiers as 32-bit words, the kind word first, for
// geotest::Geometry::modifiers: Morphing in versions 0 to 3 (plain and
// combination targets, legacy blocks) and Gpu Morph versions 1 and 2.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace geotest {

// Copies the bits, not the value: 1.0f gives 0x3F800000, where a cast would give 1.
inline uint32_t FloatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

struct MorphTargetSpec {
  bool combination = false;
  std::vector<uint32_t> indices;  // plain
  std::vector<float> vectors;     // plain: 3 per index
  int32_t sub[6] = {-1, -1, -1, -1, -1, -1};
  float subWeight[6] = {};
};

struct MorphSpec {
  uint32_t version = 3;
  uint32_t flags = 0;
  uint32_t pointCount = 0;
  std::vector<MorphTargetSpec> targets;
  uint32_t legacyBlocks = 0;  // versions 0 and 1
  // Replaces only the count in the header; the targets written still follow targets.size(), so the
  // two can disagree.
  std::optional<uint32_t> declaredTargetCount;
};

inline std::vector<uint32_t> MorphWords(const MorphSpec& m) {
  std::vector<uint32_t> w = {3, m.version, m.flags, m.pointCount,
                             m.declaredTargetCount.value_or(static_cast<uint32_t>(m.targets.size()))};
  if (m.version <= 1) w.push_back(m.legacyBlocks);
  for (const MorphTargetSpec& t : m.targets) {
    if (m.version >= 3) w.push_back(0x5A5A5A5Au);
    if (m.version >= 1) w.push_back(t.combination ? 1 : 0);
    if (t.combination) {
      for (int32_t s : t.sub) w.push_back(static_cast<uint32_t>(s));
      for (float f : t.subWeight) w.push_back(FloatWord(f));
      w.insert(w.end(), 16, 0x11111111u);
      continue;
    }
    // The count comes from indices alone, so vectors must hold three floats for each. In version
    // 3, two indices make 1 + 1 + 1 + 16 + 2 + 6 = 27 words.
    w.push_back(static_cast<uint32_t>(t.indices.size()));
    w.insert(w.end(), 16, 0x22222222u);
    w.insert(w.end(), t.indices.begin(), t.indices.end());
    for (float f : t.vectors) w.push_back(FloatWord(f));
  }
  // Runs in any version, though the count word exists only up to version 1. Each block is 1 + 16 +
  // 4 * 14 = 73 words.
  for (uint32_t b = 0; b < m.legacyBlocks; ++b) {
    w.push_back(7);
    w.insert(w.end(), 16, 0x33333333u);
    for (int r = 0; r < 4; ++r) {
      w.insert(w.end(), 12, FloatWord(1.5f));
      w.push_back(9);
      w.push_back(0);
    }
  }
  return w;
}

inline std::vector<uint32_t> GpuMorphWords(uint32_t version, uint32_t keyA, uint32_t keyB, float scale) {
  std::vector<uint32_t> w = {1, version};
  if (version < 2) w.push_back(0xDEADBEEFu);
  w.push_back(keyA);
  w.push_back(keyB);
  w.push_back(FloatWord(scale));
  return w;
}

}  // namespace geotest
