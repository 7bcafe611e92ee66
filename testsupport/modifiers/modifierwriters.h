#pragma once
// Stored modifiers of the general kinds for tests and the demo data: each
// kind's payload written field by field in either byte order, and the
// whole resource (file header, common modifier header, payload) as the
// loaders read it.
#include <cstdint>
#include <utility>
#include <vector>

namespace modtest {

// A stored modifier: the kind's resource type, the common header with the
// given header version (the kind's format version), then the payload.
std::vector<uint8_t> WriteKindFile(const char* type, uint16_t kind, uint16_t version,
                                   const std::vector<uint8_t>& payload);

// The fields of a data stock as a file stores them (object slots as keys).
struct DstSpec {
  int32_t m_Int[5] = {};
  float m_Float[5] = {};
  uint32_t m_ObjectKey[5] = {};
  float m_Vector[5][3] = {};
};
// 72 bytes at version 0 (slots 1 to 3), 120 from version 1.
std::vector<uint8_t> WriteDstPayload(const DstSpec& spec, uint16_t version, bool bigEndian = false);
std::vector<uint8_t> WriteDstFile(const DstSpec& spec, uint16_t version);

// A stored network: nodes (object key, links as target and capabilities),
// merge id and, from version 1, the initial custom bits.
struct NetNodeSpec {
  uint32_t m_ObjectKey = 0;
  std::vector<std::pair<uint32_t, uint32_t>> m_Links;  // target, capa
};
struct NetSpec {
  std::vector<NetNodeSpec> m_Nodes;
  uint32_t m_MergeId = 0;
  uint32_t m_CustomBits = 0;
};
std::vector<uint8_t> WriteNetPayload(const NetSpec& spec, uint16_t version, bool bigEndian = false);
std::vector<uint8_t> WriteNetFile(const NetSpec& spec, uint16_t version);

// A stored grid: its geometry, tile offsets (-1: no data) and tile data
// (written as given, never swapped).
struct GriSpec {
  float m_Pos[3] = {};
  float m_Origin[2] = {};
  float m_CellSize = 1.0f;
  uint16_t m_Tiles[2] = {1, 1};
  uint16_t m_WindowTiles[2] = {1, 1};
  uint16_t m_WindowFirst[2] = {};
  uint8_t m_TileCells[2] = {25, 25};
  std::vector<int32_t> m_Offsets = {-1};
  std::vector<uint8_t> m_Data;
};
std::vector<uint8_t> WriteGriPayload(const GriSpec& spec, bool bigEndian = false);
std::vector<uint8_t> WriteGriFile(const GriSpec& spec);
// A compressed tile: the length word, then the runs as given.
std::vector<uint8_t> GriTile(const std::vector<uint8_t>& runs);

// A stored message modifier: the common header and no payload.
std::vector<uint8_t> WriteMssgFile();

}  // namespace modtest
