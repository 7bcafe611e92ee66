#pragma once
// Stored modifiers of the effect-side kinds (trail generator, Gfx Misc,
// LookAt and the small kinds) for tests and the demo data: each payload
// field by field in either byte order, the kind's block given as bytes
// where another subsystem reads it, and the whole resource whose file
// header carries the format version.
#include <cstdint>
#include <vector>

namespace modtest {

// A stored trail generator: the kind word as stored (files before
// version 3 count from 0), the kind's block as bytes, the box and the
// material list key.
struct TrgSpec {
  uint32_t m_StoredKind = 1;
  uint16_t m_Bone = 0xFFFF;
  uint8_t m_ZList = 3;
  uint32_t m_DrawMask = 0x014E4235u;
  std::vector<uint8_t> m_Block;
  float m_Min[3] = {-1.0f, -2.0f, -3.0f};
  float m_Max[3] = {1.0f, 2.0f, 3.0f};
  float m_Center[3] = {0.0f, 0.0f, 0.0f};
  uint32_t m_ListKey = 0;
};
std::vector<uint8_t> WriteTrgPayload(const TrgSpec& spec, uint32_t version, bool bigEndian = false);
std::vector<uint8_t> WriteTrgFile(const TrgSpec& spec, uint32_t version, bool bigEndian = false);

// A stored Gfx Misc modifier: the element kind's block as bytes.
struct EffSpec {
  uint32_t m_ListKey = 0;
  uint16_t m_Kind = 2;
  uint16_t m_Word = 0;
  uint8_t m_ZList = 3;
  uint32_t m_DrawMask = 0x014E4235u;
  uint16_t m_Flags = 0;
  std::vector<uint8_t> m_Block;
  float m_Min[3] = {-1.0f, -1.0f, -1.0f};
  float m_Max[3] = {1.0f, 1.0f, 1.0f};
  float m_Center[3] = {0.0f, 0.0f, 0.0f};
};
std::vector<uint8_t> WriteEffPayload(const EffSpec& spec, uint32_t version, bool bigEndian = false);
std::vector<uint8_t> WriteEffFile(const EffSpec& spec, uint32_t version, bool bigEndian = false);

// A stored lens flare: words by their stored numbers (flare words 1 to 6,
// element words 2 to 16), written where version V carries them.
struct LnsElementSpec {
  uint32_t m_Texture = 0;
  uint32_t m_Dirt = 0;
  uint32_t m_Words[17] = {};
};
struct LnsSpec {
  uint32_t m_VisualWord = 0;
  uint32_t m_Words[7] = {};
  float m_Intensity = 1.0f;
  uint32_t m_CurveKey = 0;
  float m_Center[3] = {};
  float m_Half[3] = {};
  std::vector<LnsElementSpec> m_Elements;
  int64_t m_CountOverride = -1;
};
std::vector<uint8_t> WriteLnsPayload(const LnsSpec& spec, uint32_t version, bool bigEndian = false);
// The common header's version is the format version.
std::vector<uint8_t> WriteLnsFile(const LnsSpec& spec, uint32_t version);

// A resource whose file header carries the format version and whose
// payload may be big-endian (the byte order is the payload's own).
std::vector<uint8_t> WriteVersionedKindFile(const char* type, uint16_t kind, uint32_t version,
                                            const std::vector<uint8_t>& payload);

// A stored look-at: four bytes, then the target key.
std::vector<uint8_t> WriteLooPayload(uint8_t mode, uint8_t upMode, uint8_t axis, uint8_t spare, uint32_t target,
                                     bool bigEndian = false);
// Payloads made of 32-bit words (the global gizmo, the camera: word A,
// the field of view's bits, words B and C).
std::vector<uint8_t> WriteWordsPayload(const std::vector<uint32_t>& words, bool bigEndian = false);
uint32_t FloatBits(float value);

}  // namespace modtest
