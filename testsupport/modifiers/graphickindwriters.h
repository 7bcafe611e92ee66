#pragma once
// Stored projector and shape sprite generator modifiers for tests: each
// payload field by field in either byte order, and the whole resource
// whose common header carries the format version.
#include <cstdint>
#include <vector>

namespace modtest {

// A stored projector: words by their stored numbers (1 to 4; the file
// keeps them in the order 3, 4, 1, 2), the scale, the two bytes of
// version 1 and the texture key.
struct PrjSpec {
  uint32_t m_Words[5] = {};
  float m_Scale[2] = {1.0f, 1.0f};
  uint8_t m_Bytes[2] = {0, 0};
  uint32_t m_Texture = 0;
};
std::vector<uint8_t> WritePrjPayload(const PrjSpec& spec, uint32_t version, bool bigEndian = false);
std::vector<uint8_t> WritePrjFile(const PrjSpec& spec, uint32_t version);

// A stored shape sprite generator: the visual fields of version 1, then
// the generator's data as bytes.
struct SsgSpec {
  uint32_t m_Flags = 0;
  uint32_t m_VisualWord = 0;
  uint8_t m_Layer = 0;
  uint8_t m_VisualByte = 0;
  uint32_t m_FlagWord = 0;
  std::vector<uint8_t> m_Generator;
};
std::vector<uint8_t> WriteSsgPayload(const SsgSpec& spec, uint32_t version, bool bigEndian = false);
std::vector<uint8_t> WriteSsgFile(const SsgSpec& spec, uint32_t version);

}  // namespace modtest
