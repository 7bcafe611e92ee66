#pragma once
// Stored modifiers of the general kinds for tests and the demo data: each
// kind's payload written field by field in either byte order, and the
// whole resource (file header, common modifier header, payload) as the
// loaders read it.
#include <array>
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

// A stored visual modifier (".vii"): the fields as written, before the
// reader masks them. Old-format parts are written only where version V
// carries them. An old record of count N is written when m_OldRecord >= 0.
struct VisSpec {
  uint32_t m_DrawMask = 0x014E4235u;
  uint32_t m_VisualKey = 0;  // the invalid key
  uint32_t m_ListKey = 0;
  uint8_t m_ZList = 3;
  uint8_t m_RenderClass = 1;
  uint8_t m_VisualByte = 0;
  uint8_t m_ByteC = 0;
  float m_FloatA = 1.0f;
  float m_SizeFactor = 1.0f;
  float m_FloatB = 0.0f;
  uint32_t m_ViewportMask = 0;
  uint32_t m_Option = 0;  // non-zero: one more word follows
  bool m_SortingPlane = false;
  float m_PlanePosition[3] = {};
  float m_PlaneNormal[3] = {};
  uint8_t m_PlaneFlag = 0;
  int32_t m_OldRecord = -1;
  uint32_t m_ViewFlags = 0;
  uint32_t m_OldVersionWord = 0;  // "Version" of files 21 to 24
  float m_Extra[3] = {};
  uint32_t m_Colour = 0xFFFFFFFFu;
  uint32_t m_Colour2 = 0xFF000000u;
  uint32_t m_Colour3 = 0xFF000000u;
  uint8_t m_Lightmaps = 0;  // old lightmap entries of files 32 to 37
  // Elements: kind, then the element's own bytes as given.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> m_Elements;
};
std::vector<uint8_t> WriteVisPayload(const VisSpec& spec, uint32_t version, bool bigEndian = false);
// The whole resource; the file header carries the format version.
std::vector<uint8_t> WriteVisFile(const VisSpec& spec, uint32_t version);

// A stored viewport (".vp"): the record's words as the version lays them
// out, then the list (object keys) and the list word.
struct VpSpec {
  uint32_t m_Width = 256, m_Height = 64;
  float m_Fov = 0.9f;
  uint32_t m_Id = 7, m_Flags = 0x3, m_TextureKey = 0x5400, m_Type = 2, m_SubType = 3;
  uint32_t m_Params[4] = {11, 12, 13, 14};
  std::vector<uint32_t> m_Objects;
  uint32_t m_ListWord = 0x99;
};
std::vector<uint8_t> WriteVpPayload(const VpSpec& spec, uint32_t version, bool bigEndian = false);
// Header version 0 stores the format version as the payload's first word.
std::vector<uint8_t> WriteVpFile(const VpSpec& spec, uint32_t version, bool versionInHeader);

// A stored occluder (".occ"): from version 2 a vertex count byte and the
// vertices; before, three vectors and a word.
std::vector<uint8_t> WriteOccPayload(const std::vector<std::array<float, 3>>& vertices, uint32_t version,
                                     bool bigEndian = false);
// A stored global zone (".gzn") with recognisable values in every field
// the version holds: shape 1, sizes 3 and 4, zone id 5, points (i, i, i)
// for i = 1..4, slot 6, offset (7, 8, 9), pulse flags 1, word 10, rate 11,
// low 12, high 13, period low 14, high 15.
std::vector<uint8_t> WriteGzPayload(uint32_t version, bool bigEndian = false);

// A stored graphic bounding volume (".gbv"): the threshold, the volume
// kind and, for kind 0 (sphere: centre, radius) or 1 (oriented box:
// centre, half extents), the volume's three header words and its values.
std::vector<uint8_t> WriteGbvPayload(float threshold, uint32_t kind, const std::vector<float>& values,
                                     bool bigEndian = false);
std::vector<uint8_t> WriteGbvFile(float threshold, uint32_t kind, const std::vector<float>& values);

// A stored Flexi modifier: the type, the type's block as version V carries
// it, then the link keys. Only the fields of the type are written.
struct FlexSpec {
  uint32_t m_Type = 0;
  // Snake: turn speed B, turn speed A, length blend rate, turn acceleration
  // B, turn acceleration A, length factor, bend, twist, twist increment.
  float m_Snake[9] = {};
  uint8_t m_OrientMode = 0;
  float m_FreeOrient[3] = {};
  // Rope.
  float m_Gravity[3] = {};
  float m_Segment = 0, m_Falloff = 0, m_Stiffness = 0, m_Damping = 0;
  float m_Limit[3] = {}, m_Friction[3] = {};
  uint8_t m_Iterations = 10;
  // Blend: flags byte and three weights per entry.
  std::vector<std::pair<uint8_t, std::array<float, 3>>> m_Blend;
  uint32_t m_AimLink = 0;
  uint8_t m_AimMode = 0;
  // Snap (written when the snap flag is given), aim.
  float m_Offset[3] = {};
  bool m_WithOffset = false;
  uint8_t m_Aim[4] = {};
  // Inertia: flags, reference, six limits, stiffness, three follows.
  struct Inertia {
    uint32_t flags = 0;
    int32_t reference = -1;
    float limits[6] = {};
    float stiffness = 1.0f;
    float follow[3] = {1.0f, 1.0f, 1.0f};
  };
  std::vector<Inertia> m_Inertia;
  std::vector<uint32_t> m_LinkKeys;
};
std::vector<uint8_t> WriteFlexPayload(const FlexSpec& spec, uint16_t version, bool bigEndian = false);
// A stored replication modifier: switch word, setting word 1, setting
// byte, the ignored blocks of versions 4 to 6 (filled with 0xAB), setting
// word 2, setting word 3 and the jitter range, as version V carries them.
struct RepSpec {
  uint32_t m_Switches = 0;
  uint32_t m_Setting1 = 0;
  uint8_t m_SettingByte = 0;
  int32_t m_Setting2 = 0;
  uint32_t m_Setting3 = 0;
  uint32_t m_Jitter = 0;
};
std::vector<uint8_t> WriteRepPayload(const RepSpec& spec, uint16_t version, bool bigEndian = false);
std::vector<uint8_t> WriteRepFile(const RepSpec& spec, uint16_t version);

// A stored animation modifier: three animation keys, three event-track
// list keys (version 3 on), the setting and, for versions 2 and 3, the
// ignored block (0xCD bytes).
std::vector<uint8_t> WriteAniPayload(const std::array<uint32_t, 6>& keys, uint32_t setting, uint16_t version,
                                     bool bigEndian = false);
std::vector<uint8_t> WriteAniFile(const std::array<uint32_t, 6>& keys, uint32_t setting, uint16_t version);

// A stored action graph. Nodes of kinds 0 and 1 carry transitions (target
// index, curve or not) and, before version 2, an optional node curve;
// kind 2 nodes two values and, before version 2, always a curve. Inline
// curves are one-key curves whose range ends at the given tag.
struct GraphNodeSpec {
  uint32_t m_Kind = 0;
  float m_CurveTag = 0.0f;  // 0: no node curve
  std::vector<std::pair<uint32_t, float>> m_Transitions;  // target, curve tag (0: none)
  uint32_t m_First = 0, m_Second = 0;
  uint32_t m_Id = 0xFFFFFFFFu;  // kind 0 only
};
struct GraphSpec {
  std::vector<std::pair<uint8_t, std::vector<uint32_t>>> m_WordLists;  // slot, words
  std::vector<std::pair<uint32_t, uint32_t>> m_KeyedPairs;            // key, value
  std::vector<std::pair<uint32_t, std::vector<uint16_t>>> m_IndexLists;  // head, items
  std::vector<std::array<uint32_t, 3>> m_Triples;
  std::vector<GraphNodeSpec> m_Nodes;
};
std::vector<uint8_t> WriteGraphPayload(const GraphSpec& spec, uint16_t version, bool bigEndian = false);
std::vector<uint8_t> WriteGraphFile(const GraphSpec& spec, uint16_t version);

// A stored event zone as version V carries it; bounds follow for shape
// types 0 (radius, centre) and 1 to 3 (min, max, centre).
struct ZdeSpec {
  uint32_t m_LayerMask = 0x2;
  uint8_t m_Type = 0;
  uint8_t m_Flags = 1;
  uint8_t m_InitialFlags = 1;
  uint32_t m_Custom = 0;
  float m_Radius = 1.0f;
  float m_Center[3] = {};
  float m_Min[3] = {};
  float m_Max[3] = {};
  uint32_t m_Disable = 0;
};
std::vector<uint8_t> WriteZdePayload(const ZdeSpec& spec, uint16_t version, bool bigEndian = false);
std::vector<uint8_t> WriteZdeFile(const ZdeSpec& spec, uint16_t version);

std::vector<uint8_t> WriteFlexFile(const FlexSpec& spec, uint16_t version);

// A stored message modifier: the common header and no payload.
std::vector<uint8_t> WriteMssgFile();

}  // namespace modtest

namespace modtest {

// A stored group (".igr", resource version = format version): the shared
// list's key, then from version 1 the member count, the members (key and a
// word the loader does not use), 64 reserved bytes, and from version 2
// four more. The unused words and reserved bytes take the filler value.
struct GroupSpec {
  uint32_t m_SharedKey = 0;
  std::vector<uint32_t> m_Members;
  uint8_t m_Filler = 0;
};
std::vector<uint8_t> WriteGroupFile(const GroupSpec& spec, uint16_t version, uint16_t id = 0);
// A shared object list: a header whose reference table names the members.
std::vector<uint8_t> WriteObjectListFile(const std::vector<uint32_t>& members);

}  // namespace modtest

namespace modtest {

// A stored visual farm (".vif"): rows and their instances, each instance
// written as an identity rotation at the given position, scaled by the
// row's scale (the transform's has-scale flag set when it is not 1).
struct VifRowSpec {
  uint32_t m_DrawMask = 0x014E4235u;
  uint32_t m_VisualKey = 0;
  uint32_t m_ListKey = 0;
  uint8_t m_ZList = 3;
  uint8_t m_RenderClass = 1;
  float m_FloatA = 1.0f;
  float m_SizeFactor = 1.0f;
  uint32_t m_ViewFlags = 0;
  uint32_t m_RowWord = 0;
  float m_Scale = 1.0f;
  std::vector<std::array<float, 3>> m_Positions;
};
std::vector<uint8_t> WriteVifPayload(const std::vector<VifRowSpec>& rows, uint32_t version, bool bigEndian = false);
std::vector<uint8_t> WriteVifFile(const std::vector<VifRowSpec>& rows, uint32_t version);

}  // namespace modtest
