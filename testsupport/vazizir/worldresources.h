#pragma once
// Writes the world resources from their stored layouts, for the world's
// tests and the demo data: world groups ("WOG_", with loading offsets),
// worlds ("WOR_": views, render settings, sectors, skipped blocks, the
// world-modifier list key; references are the objects), world objects
// ("OBJ_": fields, transform, father link; references are modifiers with
// their kind in word b), world-modifier lists, the common modifier header
// and the configuration text that is Gen's root key. Every field is the
// test's own value, so a field read into the wrong place shows.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/vazizir/vazizirwriter.h"

namespace vazizirtest {

struct DemoFontAtlas;  // demotext.h

// Group reference flags: the low two bits 0 or 1 name a world, 2 or 3 a
// nested group; bits 2 to 6 are the preload priority.
inline constexpr uint32_t kGroupRefWorld = 0;
inline constexpr uint32_t kGroupRefGroup = 2;

struct GroupEntrySpec {
  uint32_t m_Key = 0;
  uint32_t m_Flags = kGroupRefWorld;
  uint32_t m_WordA = 0;
  bool m_HasOffset = false;
  float m_Offset[3] = {0, 0, 0};
};
// Version 1 stores no loading offsets; version 2 stores one pair per entry
// that has one (and the extra pairs given).
std::vector<uint8_t> WriteGroup(const std::vector<GroupEntrySpec>& entries, uint32_t version = 2,
                                const std::vector<std::pair<uint32_t, float>>& strayPairs = {});

struct SectorSpec {
  uint16_t m_Index = 1;
  uint32_t m_Flags = 1;  // bit 0: exists
  std::vector<uint32_t> m_List;
  std::vector<uint32_t> m_Links;
  uint8_t m_ByteA = 0;
  uint8_t m_ExtraKind = 0;
  uint8_t m_Shape = 0;  // 0 box, 1 eight points, 2 oriented box
  float m_Distance = 25.0f;
  float m_Min[3] = {-1, -1, -1};
  float m_Max[3] = {1, 1, 1};
  float m_Center[3] = {0, 0, 0};
};

struct ViewSpec {
  uint32_t m_Version = 7;
  float m_Camera[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float m_CameraParameter = 0.5f;
  float m_FieldOfView = 1.0f;
  uint32_t m_Flags = 0;
  uint32_t m_Flags2 = 0;
};

struct WorldSpec {
  uint32_t m_Version = 3;
  std::vector<uint32_t> m_Objects;          // reference-table entries that are objects
  std::vector<uint32_t> m_NotObjects;       // entries flagged 0x10000000
  uint32_t m_ModifierListKey = 0;
  ViewSpec m_Views[4];
  bool m_RenderSettings = true;             // false: a version-0 settings block without sectors
  uint32_t m_SectorVersion = 12;
  std::vector<SectorSpec> m_Sectors;
  uint32_t m_PortalCount = 0;
  uint16_t m_OldRecordCount = 0;
  bool m_BigEndian = false;
  // Version 0 and 1 files open with a legacy word: with the marker
  // 0xC0DEC0DE the mode and a reference follow (mode 1: a count and that
  // many 32-byte records after the sectors; mode 2 and above: the obsolete
  // block; any other word: neither).
  uint32_t m_LegacyMarker = 0xC0DEC0DE;
  uint32_t m_LegacyMode = 2;
  uint32_t m_LegacyRecordCount = 0;
};
std::vector<uint8_t> WriteWorld(const WorldSpec& spec);

struct ObjectSpec {
  uint32_t m_Version = 12;
  uint32_t m_ControlFlags = 0x400;
  uint32_t m_TypeMask = 0x21;
  uint8_t m_StoredByte = 7;
  uint8_t m_SectorMask = 0x3C;
  std::vector<int16_t> m_Exceptions;
  uint16_t m_InitListMask = 0x0102;
  uint8_t m_ApplyRank = 5;
  uint8_t m_RenderRank = 9;
  uint16_t m_Sectors[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  float m_Translation[3] = {1, 2, 3};
  // The object's axes (rows: its x, y and z axes in the world), written as
  // both the scaled and the rotation matrix.
  float m_Rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  uint32_t m_FatherKey = 0;  // 0: no father link
  uint32_t m_LinkFlags = 0x5;
  uint32_t m_ModifierCount = 0;  // the stored capacity hint
  std::vector<std::pair<uint32_t, uint16_t>> m_Modifiers;  // key, kind
  std::vector<uint32_t> m_NotModifiers;
  bool m_BigEndian = false;
};
std::vector<uint8_t> WriteObject(const ObjectSpec& spec);

// A resource whose reference table names world-modifier files.
std::vector<uint8_t> WriteModifierList(const std::vector<std::pair<uint32_t, uint16_t>>& modifiers);

// A resource of a kind's type whose payload is the common modifier header
// (new form behind the marker, with the modifier's own version) followed by
// extra payload bytes.
std::vector<uint8_t> WriteModifierFile(uint32_t typeKey, uint32_t version, uint16_t kind, uint16_t id,
                                       const std::vector<uint8_t>& extra = {}, uint16_t modifierVersion = 1);

// The configuration text resource (its payload is the text).
std::vector<uint8_t> WriteConfigText(const std::string& text);

// The demo data folder "Data" under base: "data.inf", Gen (configuration
// text as root key, naming the start group "wog" and the script universe
// "SCR_Universe"; the group resource; the universe's script model, empty;
// the text bank with its font, demotext.h; the demo visuals), empty Video and SndStream
// containers, and the group's world with its objects in the world's own Wor
// VazIzir. False when a file cannot be written.
// The demo's text bank: the material list whose entry 0 is the font (the
// demo script names it by this key).
inline constexpr uint32_t kDemoTextBankKey = 0x0D000200u;
// The demo world's key.
inline constexpr uint32_t kDemoWorldKey = 0x0D000010u;
// The flat colours (r, g, b) of the demo box's materials 1 (top) and 2
// (sides).
inline constexpr float kDemoBoxTopColour[3] = {1.0f, 0.5f, 0.0f};
inline constexpr float kDemoBoxSideColour[3] = {0.0f, 0.25f, 1.0f};
// The demo box visual (4 units wide) and its material list, in Gen.
inline constexpr uint32_t kDemoBoxKey = 0x0D000601u;
inline constexpr uint32_t kDemoBoxMaterialsKey = 0x0D000610u;
// A second list for the box, which an instance can draw it with: entry 1
// (the top) a pixel-lit transparency in kDemoBoxGlassColour, entry 2 (the
// sides) one animated layer in kDemoBoxLayerColour (then its two groups).
inline constexpr uint32_t kDemoBoxSecondMaterialsKey = 0x0D0001B5u;
inline constexpr float kDemoBoxGlassColour[4] = {0.25f, 1.0f, 0.5f, 0.5f};
inline constexpr float kDemoBoxLayerColour[4] = {1.0f, 0.75f, 0.25f, 1.0f};
// A third list for the box: entry 1 (the top) the opaque material with a
// 16 x 16 wrapping colour texture in four quarters (top left, top right,
// bottom left, bottom right: kDemoPlanarQuarters) whose coordinates are
// projected from the world position onto the x-z plane (u = x, v = z);
// entry 2 the sides as in the first list. Then its group, the texture and
// the texture's texels.
inline constexpr uint32_t kDemoBoxPlanarMaterialsKey = 0x0D0001B8u;
inline constexpr uint32_t kDemoPlanarQuarters[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFFFFFF00u, 0xFF00FFFFu};
// The world's objects: three in a row (the second a child of the first)
// and the floor last.
inline constexpr uint32_t kDemoObjectKeys[4] = {0x0D000100u, 0x0D000101u, 0x0D000102u, 0x0D000103u};
// A character standing on the floor: a dynamics modifier (".dyn"
// version 4, one sphere of radius 0.5 about its origin) dropped from just
// above the floor's top.
inline constexpr uint32_t kDemoCharacterKey = 0x0D000104u;
inline constexpr uint32_t kDemoCharacterDynKey = 0x0D000904u;
inline constexpr float kDemoCharacterStart[3] = {2.0f, 3.0f, 1.0f};
inline constexpr float kDemoCharacterRadius = 0.5f;
// A second character that walks along +x into the demo floor's walls
// (demofloor.h), slides along the 45-degree one and comes to rest in
// their corner; the walls' object holds their collision map over a stored
// visual with its own game-material library.
inline constexpr uint32_t kDemoSliderKey = 0x0D000130u;
inline constexpr uint32_t kDemoSliderDynKey = 0x0D000131u;
inline constexpr uint32_t kDemoWallsKey = 0x0D000132u;
inline constexpr uint32_t kDemoWallsColmapKey = 0x0D000133u;
inline constexpr uint32_t kDemoWallsVisualKey = 0x0D000134u;
inline constexpr uint32_t kDemoWallsMaterialsKey = 0x0D000135u;
inline constexpr float kDemoSliderStart[3] = {-4.5f, 3.2f, 1.0f};
// A crate over the floor: a physics modifier (".mtn" version 56, one
// moving body with a box of half extents 0.5 and relative density 0.05)
// with its centre 3 units above the floor's top. The floor's own physics
// modifier holds one fixed box body over its box.
inline constexpr uint32_t kDemoCrateKey = 0x0D000105u;
// The stored particle system of the demo ("demo.par", in Gen).
inline constexpr uint32_t kDemoParticleSystemKey = 0x0D000140u;
inline constexpr uint32_t kDemoCrateMotionKey = 0x0D000905u;
inline constexpr uint32_t kDemoFloorMotionKey = 0x0D000906u;
inline constexpr float kDemoCrateStart[3] = {-2.0f, -2.0f, 3.25f};
inline constexpr float kDemoCrateHalf = 0.5f;
// The floor's navigation modifier.
inline constexpr uint32_t kDemoFloorNavKey = 0x0D000903u;
// The floor's collision map.
inline constexpr uint32_t kDemoFloorColmapKey = 0x0D000900u;
// The floor's own box visual ("floor.geo", also its collision map's).
inline constexpr uint32_t kDemoFloorVisualKey = 0x0D000901u;
// What the floor and the crate show through the visual modifiers the demo
// gives them (DemoExtras::m_AddedModifiers): the floor's box in one grey
// material of a list of its own (the list, then its group), and a cube of
// the crate's size whose one element draws with the box list's side
// material.
inline constexpr uint32_t kDemoFloorMaterialsKey = 0x0D0001B0u;
inline constexpr uint32_t kDemoCrateVisualKey = 0x0D0001B2u;
inline constexpr float kDemoFloorColour[3] = {0.5f, 0.5f, 0.5f};
inline constexpr uint16_t kDemoCrateMaterial = 2;
// A bloom object: a small cube whose one material is a bloom-object glow
// (no texture, kDemoBloomColour at intensity 1), so it draws nothing into
// the scene and glows through the bloom; the cube and its list are in Gen,
// the object (kDemoBloomObjectKey) shows it through a visual modifier
// (demomodifiers.h) at kDemoBloomAt, beyond the floor's far edge and to
// the right of the demo's view (kDemoCameraAt, looking along +y), where
// the menu leaves the frame open.
inline constexpr uint32_t kDemoBloomObjectKey = 0x0D0001A0u;
inline constexpr uint32_t kDemoBloomVisualKey = 0x0D0001A2u;
inline constexpr uint32_t kDemoBloomMaterialsKey = 0x0D0001A3u;  // then its group
inline constexpr float kDemoBloomHalf = 0.5f;
inline constexpr float kDemoBloomColour[3] = {0.5f, 0.3f, 0.1f};
inline constexpr float kDemoBloomAt[3] = {6.0f, 7.0f, 1.0f};
// The skinned column in Gen ("skinnedbox.geo", DemoData::m_SkinnedBoxKey).
inline constexpr uint32_t kDemoSkinnedBoxKey = 0x0D000606u;
// The camera object: where the demo script places the first view (an
// object's y axis is the view's direction, its z axis the view's up), above
// the floor and behind its middle, looking along +y over it.
inline constexpr uint32_t kDemoCameraObjectKey = 0x0D0001C0u;
inline constexpr float kDemoCameraAt[3] = {1.0f, -4.5f, 1.5f};
// The world's modifier list (written when the world has modifiers).
inline constexpr uint32_t kDemoWorldModifierListKey = 0x0D000011u;
struct DemoData {
  uint32_t m_GroupKey = 0;
  // The start-up clip in the Video container ("boot.zvid", 0.4 s of
  // 64 x 36 at 25 frames a second), under the key of the boot sequence's
  // first video.
  uint32_t m_BootVideoKey = 0;
  // The boot sequence's second clip ("boot2.zvid", 0.2 s of the same),
  // under the key of its second video.
  uint32_t m_SecondBootVideoKey = 0;
  uint32_t m_UniverseKey = 0;
  uint32_t m_WorldKey = 0;
  uint32_t m_ConfigKey = 0;
  uint32_t m_TextBankKey = 0;  // the material list whose entry 0 is the font
  // Stored geometric visuals in Gen: a ground plane and a two-element box
  // with a colour layer and its material list ("ground.geo", "box.geo",
  // "box.mtl", geometrywriter.h).
  uint32_t m_GroundKey = 0;
  uint32_t m_BoxKey = 0;
  // Three spheres, finest first, and the level-of-detail visual over them
  // ("sphereN.geo", "spheres.lod"; levels from 10 and 30 units).
  uint32_t m_SphereKeys[3] = {};
  uint32_t m_LodKey = 0;
  // The box's material list (".mtl" with one opaque-material group per
  // entry): entry 1 colours the top, entry 2 the sides (flat colours, no
  // texture); entry 0 is named by no element.
  uint32_t m_BoxMaterialsKey = 0;
  // A column skinned to the demo skeleton's three bones (their channel
  // ids, demoanim.h), one layer of corners per bone ("skinnedbox.geo").
  uint32_t m_SkinnedBoxKey = 0;
  // The floor object (the last object) with its collision map over the
  // floor box visual, and the game-material library the configuration
  // names as the default ("GMAT_DefaultLibrary").
  uint32_t m_FloorKey = 0;
  uint32_t m_FloorColmapKey = 0;
  uint32_t m_FloorVisualKey = 0;
  // The floor's navigation modifier: a master mesh over the floor's top
  // (10 x 10 squares of 1 m at z 0.25) that sound propagation and path
  // requests find their paths on.
  uint32_t m_FloorNavKey = 0;
  uint32_t m_GameMaterialsKey = 0;
  // The character over the floor (the object after it) and its dynamics.
  uint32_t m_CharacterKey = 0;
  uint32_t m_CharacterDynKey = 0;
  uint32_t m_SliderKey = 0;
  uint32_t m_WallsKey = 0;
  uint32_t m_CrateKey = 0;
  uint32_t m_CrateMotionKey = 0;
  // A stored particle system (the newest version, no references).
  uint32_t m_ParticleSystemKey = 0;
  uint32_t m_FloorMotionKey = 0;
  std::vector<uint32_t> m_ObjectKeys;
};
// What another subsystem's writer adds to the demo data: lines of the
// configuration text, resources of Gen, SndStream and the world's
// container, modifiers (key, kind) of the first object and control bits
// added to its stored ones, and files beside "data.inf" (name, bytes).
struct DemoExtras {
  std::string m_ConfigText;
  std::vector<FileSpec> m_Gen;
  std::vector<FileSpec> m_SndStream;
  std::vector<FileSpec> m_World;
  std::vector<std::pair<uint32_t, uint16_t>> m_FirstObjectModifiers;
  uint32_t m_FirstObjectControlBits = 0;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> m_DataFiles;
  // Modifiers (key, kind) of the world itself, listed in its modifier list
  // (the files go in m_World).
  std::vector<std::pair<uint32_t, uint16_t>> m_WorldModifiers;
  // More objects of the world, after the demo's own (in sector 1).
  struct Object {
    uint32_t m_Key = 0;
    float m_Translation[3] = {};
    float m_Rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::vector<std::pair<uint32_t, uint16_t>> m_Modifiers;
    uint32_t m_ControlBits = 0;
  };
  std::vector<Object> m_Objects;
  // The text bank's font drawn from a rasterised face (none: the blocks).
  const DemoFontAtlas* m_Font = nullptr;
  // Modifiers (key, kind) added to one of the demo's own objects, with
  // control bits it then also wants.
  struct AddedModifier {
    uint32_t m_Object = 0;
    uint32_t m_Modifier = 0;
    uint16_t m_Kind = 0;
    uint32_t m_ControlBits = 0;
  };
  std::vector<AddedModifier> m_AddedModifiers;
};
bool WriteDemoData(const std::string& base, DemoData* out, const DemoExtras& extras = DemoExtras());
// The demo box drawn with its third list (the top's quartered texture
// projected from the world position, the sides' flat colour), every part
// under a key of its own from firstKey on: the geometry (firstKey), its list
// (+1), the list's three groups (+2 to +4), the texture and its texels (+5,
// +6); file names begin with name. Two copies share no resource, so each
// loads into objects of its own. For DemoExtras::m_Gen.
std::vector<FileSpec> DemoTexturedBoxFiles(uint32_t firstKey, const std::string& name);

}  // namespace vazizirtest
