// The world resources' writers and the demo data folder.
#include "testsupport/vazizir/worldresources.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "testsupport/anim/demoanim.h"
#include "testsupport/fx/particlesystemwriter.h"
#include "testsupport/nav/navmodifierwriter.h"
#include "testsupport/physicsint/demofloor.h"
#include "testsupport/physicsint/dynwriter.h"
#include "testsupport/video/zvidwriter.h"
#include "testsupport/physicsint/mtnwriter.h"
#include "testsupport/resource/resourcefilewriter.h"
#include "testsupport/scriptdata/scriptfiles.h"
#include "testsupport/vazizir/demomaterials.h"
#include "testsupport/vazizir/demotext.h"
#include "testsupport/vazizir/vazizirwriter.h"
#include "testsupport/zev/geometrywriter.h"
#include "testsupport/zev/materialwriter.h"
#include "testsupport/zev/settingspayloadwriter.h"

namespace vazizirtest {

namespace {

using testsupport::ResourceFileWriter;
using testsupport::TypeKey;

// Passed as the second argument of AddRef for the keys in m_NotObjects and m_NotModifiers, where
// ordinary references pass 0. It lets a test mix in references that aren't meant to count as
// objects or modifiers.
constexpr uint32_t kNotObjectState = 0x10000000;

void Zeros(ResourceFileWriter& w, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) w.Bytes("\0", 1);
}

void Byte(ResourceFileWriter& w, uint8_t b) { w.Bytes(&b, 1); }

// The zero runs stand in for fields that particular versions carry, so the values behind them land
// where a reader of that version looks. Version 1 has 144 + 16 + 128 + 208 = 496 such bytes,
// version 5 has 64 + 128 = 192, and from version 6 on there are none.
void WriteView(ResourceFileWriter& w, const ViewSpec& v) {
  w.U32(v.m_Version);
  if (v.m_Version < 5)
    Zeros(w, 144);
  else if (v.m_Version == 5)
    Zeros(w, 64);
  for (float f : v.m_Camera) w.F32(f);
  w.F32(v.m_CameraParameter).F32(v.m_FieldOfView);
  if (v.m_Version == 1) Zeros(w, 16);
  w.U32(v.m_Flags).U32(v.m_Flags2);
  if (v.m_Version < 6) Zeros(w, 128);
  if (v.m_Version == 1) Zeros(w, 128 + 64 + 12 + 4);
}

void WriteSectors(ResourceFileWriter& w, const WorldSpec& spec) {
  w.U32(spec.m_SectorVersion);
  w.U32(static_cast<uint32_t>(spec.m_Sectors.size()));
  for (const SectorSpec& s : spec.m_Sectors) {
    w.U16(s.m_Index);
    char label[64] = {};
    std::snprintf(label, sizeof(label), "sector %u", s.m_Index);
    // The whole 64-byte buffer is written, not just the text, as the name field has a fixed size.
    // The zero initialiser keeps stack contents out of the file.
    w.Bytes(label, sizeof(label));
    w.U32(s.m_Flags);
    Byte(w, s.m_ByteA);
    Byte(w, s.m_ExtraKind);
    Byte(w, s.m_Shape);
    w.F32(s.m_Distance);
    // The kind decides how many words follow: three for 1, one for 2, none for other values. The
    // lists behind them carry their own counts, so a wrong number here would shift the rest of the
    // sector.
    if (s.m_ExtraKind == 1) w.U32(11).U32(12).U32(13);
    if (s.m_ExtraKind == 2) w.U32(14);
    w.U32(static_cast<uint32_t>(s.m_List.size()));
    for (uint32_t i : s.m_List) w.U32(i);
    w.U32(static_cast<uint32_t>(s.m_Links.size()));
    for (uint32_t i : s.m_Links) w.U32(i);
    // Shape 1 stores eight points in place of the box. Other shapes store minimum, maximum, centre
    // and four spare bytes, and shape 2 adds a 4x4 identity matrix, whose diagonal is at indices
    // 0, 5, 10 and 15.
    if (s.m_Shape == 1) {
      for (int p = 0; p < 8; ++p) w.Vec3(static_cast<float>(p), 0, 0);
    } else {
      w.Vec3(s.m_Min[0], s.m_Min[1], s.m_Min[2]).Vec3(s.m_Max[0], s.m_Max[1], s.m_Max[2]);
      w.Vec3(s.m_Center[0], s.m_Center[1], s.m_Center[2]);
      Zeros(w, 4);
      if (s.m_Shape == 2)
        for (int i = 0; i < 16; ++i) w.F32(i % 5 == 0 ? 1.0f : 0.0f);
    }
  }
  w.U32(spec.m_PortalCount);
  // A portal takes 124 bytes: the 64-byte label, three words and four points of 12 bytes.
  for (uint32_t p = 0; p < spec.m_PortalCount; ++p) {
    char label[64] = {};
    std::snprintf(label, sizeof(label), "portal %u", p);
    w.Bytes(label, sizeof(label));
    w.U32(1).U32(2).U32(3);
    for (int k = 0; k < 4; ++k) w.Vec3(static_cast<float>(k), 1, 2);
  }
}

}  // namespace

std::vector<uint8_t> WriteGroup(const std::vector<GroupEntrySpec>& entries, uint32_t version,
                                const std::vector<std::pair<uint32_t, float>>& strayPairs) {
  ResourceFileWriter w(TypeKey("WOG_"), version);
  // The pair count stands in front of the pairs, so it is settled while the references are added.
  // It starts from the stray pairs, whose keys need not match an entry.
  uint32_t pairs = static_cast<uint32_t>(strayPairs.size());
  for (const GroupEntrySpec& e : entries) {
    w.AddRef(e.m_Key, e.m_WordA, e.m_Flags);
    if (e.m_HasOffset) ++pairs;
  }
  // Pairs are tied to entries by key, not by index, and entries without an offset are left out.
  // Version 1 and below have no such table, so offsets given for them are dropped.
  if (version > 1) {
    w.U32(pairs);
    for (const GroupEntrySpec& e : entries)
      if (e.m_HasOffset) w.U32(e.m_Key).Vec3(e.m_Offset[0], e.m_Offset[1], e.m_Offset[2]);
    for (const auto& [key, value] : strayPairs) w.U32(key).Vec3(value, value, value);
  }
  return w.Build();
}

// Three things shape the file. Versions up to 1 open with a marker word, and the marker 0xC0DEC0DE
// brings a mode with it; later versions use mode 2 without storing it. The mode then picks the
// block behind the settings: nothing for 0, counted 32-byte records for 1, two zero words from 2
// on. Last come the references, objects before the ones marked as something else.
std::vector<uint8_t> WriteWorld(const WorldSpec& spec) {
  ResourceFileWriter w(TypeKey("WOR_"), spec.m_Version, spec.m_BigEndian);
  const bool legacy = spec.m_Version <= 1;
  uint32_t mode = 2;
  if (legacy) {
    w.U32(spec.m_LegacyMarker);
    mode = 0;
    if (spec.m_LegacyMarker == 0xC0DEC0DEu) {
      mode = spec.m_LegacyMode;
      w.U32(mode).U32(0x4D00);
    }
  }
  for (const ViewSpec& v : spec.m_Views) WriteView(w, v);
  if (spec.m_RenderSettings) {
    testsupport::RenderSettingsValues values;
    // The settings are built as finished bytes and then appended, so they have to be given the
    // same byte order as the writer.
    const std::vector<uint8_t> settings = testsupport::WriteRenderSettings(values, spec.m_BigEndian);
    w.Bytes(settings.data(), settings.size());
    // Sectors and portals are written in this branch alone. A spec without render settings stores
    // none, whatever m_Sectors holds.
    WriteSectors(w, spec);
  } else {
    // A version-0 settings block: the version word, 32 skipped bytes and
    // an old version of 0.
    w.U32(0);
    Zeros(w, 32);
    w.U32(0);
  }
  if (mode == 1) {
    w.U32(spec.m_LegacyRecordCount);
    Zeros(w, 32u * spec.m_LegacyRecordCount);
  } else if (mode >= 2) {
    // The obsolete block: a word and an empty record list.
    w.U32(0).U32(0);
  }
  w.U32(spec.m_ModifierListKey).U32(0);
  w.U16(spec.m_OldRecordCount);
  // One record more than the count says is stored, so a count of 0 still takes 76 bytes and a
  // count of 2 takes 228.
  Zeros(w, 76u * (spec.m_OldRecordCount + 1u));
  if (spec.m_Version >= 3) w.U32(0);
  for (uint32_t key : spec.m_Objects) w.AddRef(key, 0, 0);
  for (uint32_t key : spec.m_NotObjects) w.AddRef(key, kNotObjectState, 0);
  return w.Build();
}

// Fields come and go with the version, and a reader finds them by position, so a new field has to
// keep this order and its own version test. As an example, m_ApplyRank lies 30 bytes into the body
// for version 12 without exceptions: 8 for the two flag words, 5 + 1 + 1 + 1 up to the exception
// count, 2 for the init list mask, then 8 + 4 zeros.
std::vector<uint8_t> WriteObject(const ObjectSpec& spec) {
  const uint32_t v = spec.m_Version;
  ResourceFileWriter w(TypeKey("OBJ_"), v, spec.m_BigEndian);
  if (v < 10) {
    w.U32(v);
    if (v < 10) w.U32(0xEEEEEEEEu);
  }
  w.U32(spec.m_ControlFlags).U32(spec.m_TypeMask);
  Zeros(w, 5);
  if (v < 6)
    Zeros(w, 4);
  else
    Byte(w, spec.m_StoredByte);
  if (v >= 7) Byte(w, spec.m_SectorMask);
  if (v >= 8) {
    // The count is a single byte, so at most 255 exceptions can be described. Each one takes two
    // bytes behind it.
    Byte(w, static_cast<uint8_t>(spec.m_Exceptions.size()));
    for (int16_t e : spec.m_Exceptions) w.U16(static_cast<uint16_t>(e));
  }
  if (v >= 9) w.U16(spec.m_InitListMask);
  Zeros(w, 8);
  if (v >= 1) Zeros(w, 4);
  Byte(w, spec.m_ApplyRank);
  Byte(w, spec.m_RenderRank);
  if (v <= 10) Zeros(w, 2);
  if (v >= 3) Zeros(w, 8);
  if (v >= 4) Zeros(w, 4);
  if (v >= 12) Zeros(w, 1);
  if (v >= 2)
    for (uint16_t s : spec.m_Sectors) w.U16(s);
  Zeros(w, 64);
  // The transform: scaled matrix, rotation, translation, flags.
  for (int m = 0; m < 2; ++m)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) w.F32(r < 3 && c < 3 ? spec.m_Rotation[r][c] : (r == c ? 1.0f : 0.0f));
  w.Vec3(spec.m_Translation[0], spec.m_Translation[1], spec.m_Translation[2]).U32(0);
  // A father key of 0 means no father and leaves a single zero word. Otherwise the word is 1 and
  // the key and link flags follow.
  if (spec.m_FatherKey) {
    w.U32(1).U32(spec.m_FatherKey).U32(spec.m_LinkFlags);
  } else {
    w.U32(0);
  }
  // The number is written as the spec gives it. The references behind it come from m_Modifiers and
  // m_NotModifiers, and nothing here makes the number agree with them.
  w.U32(spec.m_ModifierCount);
  for (const auto& [key, kind] : spec.m_Modifiers) w.AddRef(key, 0, kind);
  for (uint32_t key : spec.m_NotModifiers) w.AddRef(key, kNotObjectState, 0);
  return w.Build();
}

std::vector<uint8_t> WriteModifierList(const std::vector<std::pair<uint32_t, uint16_t>>& modifiers) {
  ResourceFileWriter w(TypeKey("LST_"), 1);
  w.U32(0);
  // The modifier's kind travels in the reference's flags argument, as it does for an object's own
  // modifiers in WriteObject.
  for (const auto& [key, kind] : modifiers) w.AddRef(key, 0, kind);
  return w.Build();
}

// Puts the common modifier header in front of a payload the caller has already encoded. The header
// takes 18 bytes, or 20 for header version 3, and version is the resource's own version, separate
// from modifierVersion.
std::vector<uint8_t> WriteModifierFile(uint32_t typeKey, uint32_t version, uint16_t kind, uint16_t id,
                                       const std::vector<uint8_t>& extra, uint16_t modifierVersion) {
  ResourceFileWriter w(typeKey, version);
  // The new form: the marker, the header version (version 3 follows it
  // with a spare half-word), flags, kind, id and a reserved word.
  w.U32(0xC0DEC0DEu).U16(modifierVersion);
  if (modifierVersion == 3) w.U16(0);
  w.U32(0x5).U16(kind).U16(id).U32(0);
  w.Bytes(extra.data(), extra.size());
  return w.Build();
}

std::vector<uint8_t> WriteConfigText(const std::string& text) {
  ResourceFileWriter w(TypeKey("CFG_"), 1);
  w.Bytes(text.data(), text.size());
  return w.Build();
}

// The engine's opaque material with only its colour layer on (every
// detail, mask, shininess and bump switch off), in white.
testsupport::StoredMaterial DemoColourOnlyOpaque() {
  testsupport::StoredMaterial opaque;
  opaque.renderState = 0;
  testsupport::BasicOpaqueValues& v = opaque.block;
  // Switches are set one by one so that the result doesn't hang on the defaults of
  // BasicOpaqueValues. The groups below start from this material and change just the colour or the
  // colour texture.
  v.colourOn = 1;
  v.maskOn = v.detailOn = v.detailMaskOn = v.maskTextureOn = v.uv2Details = 0;
  v.shininessOn = v.shininessDetailOn = v.shininessMaskOn = 0;
  v.bumpWord = v.bumpDetailOn = v.bumpMaskOn = 0;
  v.extraOn = v.color2Mod = v.atlas = v.instanceColour = v.levelDesign = 0;
  v.colourMultiplier = 1.0f;
  for (float& c : v.colour) c = 1.0f;
  return opaque;
}

namespace {

// One group of the box's list: the opaque material in one flat colour, no
// texture.
std::vector<uint8_t> DemoBoxGroup(const float rgb[3]) {
  testsupport::StoredMaterial opaque = DemoColourOnlyOpaque();
  // Three components are replaced; what lies behind them keeps the 1.0 from DemoColourOnlyOpaque.
  for (int c = 0; c < 3; ++c) opaque.block.colour[c] = rgb[c];
  testsupport::StoredGroup group;
  group.materials = {opaque};
  return testsupport::WriteGroupResource(group);
}

// A cube of the crate's size about its origin, its one element drawn with
// the box list's side material.
geotest::Geometry DemoCrateCube() {
  const float half[3] = {kDemoCrateHalf, kDemoCrateHalf, kDemoCrateHalf};
  geotest::Geometry g = testsupport::DemoColmapBox(half, 0, 0, "crate");
  // The material index is held in two places, the element and the part table's range, and both
  // must name the same entry of the list.
  g.elements[0].material = kDemoCrateMaterial;
  g.partTable->ranges[0].material = kDemoCrateMaterial;
  return g;
}


// The bloom object's glow: no texture, the demo's colour at full
// intensity.
std::vector<uint8_t> DemoBloomGroup() {
  testsupport::LDRBloomValues v;
  for (int c = 0; c < 3; ++c) v.colour[c] = kDemoBloomColour[c];
  v.colour[3] = 1.0f;
  v.intensity = 1.0f;
  v.textureOn = 0;
  return DemoClassGroup("Zev_material_LDRBloom", v, testsupport::WriteLDRBloom);
}

// The second list's top: a flat pixel-lit transparency, no texture, no
// detail, environment, bump, fades or lighting switches.
std::vector<uint8_t> DemoBoxGlassGroup() {
  testsupport::PixelLitValues v;
  for (int c = 0; c < 4; ++c) v.colour[c] = kDemoBoxGlassColour[c];
  v.colourMultiplier = 1.0f;
  v.detailOn = v.shininessOn = v.envOn = v.depthBiasedOn = 0;
  v.bumpWord = 0;
  for (uint32_t& on : v.nearFadeOn) on = 0;
  v.colourStack.clear();
  v.diffuseLightingOn = v.specularLightingOn = v.secondListOn = v.fogOn = v.instanceColourOn = 0;
  return DemoClassGroup("Zev_material_PixelLitTransparency", v, testsupport::WritePixelLit);
}

// The second list's sides: one animated layer of a flat colour (a single
// white key, no texture, tiles or projection), no environment map or fades.
std::vector<uint8_t> DemoBoxLayersGroup() {
  testsupport::AnimLayersValues v;
  v.depthBiased = v.envMapOn = 0;
  for (uint32_t& on : v.nearFadeOn) on = 0;
  // Layers 1 to 3 are switched off explicitly, which leaves layer 0 as the sole one to show a
  // colour.
  for (uint32_t i = 0; i < 4; ++i) v.layers[i].enabled = i == 0 ? 1 : 0;
  for (int c = 0; c < 4; ++c) v.layers[0].colour[c] = kDemoBoxLayerColour[c];
  return DemoClassGroup("Zev_material_AnimLayers", v, testsupport::WriteAnimLayers);
}

// The third list's top: the opaque material with the quartered texture,
// projected from the world position onto the x-z plane.
std::vector<uint8_t> DemoBoxPlanarGroup(uint32_t textureKey) {
  testsupport::StoredMaterial opaque = DemoColourOnlyOpaque();
  testsupport::BasicOpaqueValues& v = opaque.block;
  // The material stays white with a multiplier of 1, so the picture isn't tinted.
  v.colourKey = textureKey;
  v.colourStack.clear();
  const uint8_t kProjected = 1, kWorldOnXZ = 0x11;
  v.colourProjection[0] = kProjected;
  v.colourProjection[1] = kWorldOnXZ;
  testsupport::StoredGroup group;
  group.materials = {opaque};
  return testsupport::WriteGroupResource(group);
}

}  // namespace

// Uses the keys firstKey to firstKey + 6, which must be free. With 0x100 the geometry is 0x100,
// its material list 0x101, the three groups 0x102 to 0x104, and 0x105 and 0x106 go to the texture
// writer. The list's order matters, because the box's elements pick their material by index: 0 is
// unused, 1 the top, 2 the sides.
std::vector<FileSpec> DemoTexturedBoxFiles(uint32_t firstKey, const std::string& name) {
  geotest::Geometry box = geotest::DemoBox();
  box.materialKey = firstKey + 1;
  testsupport::StoredList list;
  list.count = 3;
  list.groupKeys = {firstKey + 2, firstKey + 3, firstKey + 4};
  const float unused[3] = {0.0f, 0.0f, 0.0f};
  std::vector<FileSpec> files = {
      {firstKey, name + ".geo", geotest::WriteGeometryResource(box)},
      {firstKey + 1, name + ".mtl", testsupport::WriteListResource(list)},
      {firstKey + 2, name + "_unused.mtg", DemoBoxGroup(unused)},
      {firstKey + 3, name + "_top.mtg", DemoBoxPlanarGroup(firstKey + 5)},
      {firstKey + 4, name + "_sides.mtg", DemoBoxGroup(kDemoBoxSideColour)},
  };
  for (FileSpec& file : DemoQuarteredTextureFiles(firstKey + 5, firstKey + 6, 16, kDemoPlanarQuarters, name))
    files.push_back(std::move(file));
  return files;
}

namespace {

// The navigation modifier of the demo floor (current version), the master
// mesh of the demo world.
std::vector<uint8_t> DemoFloorNavigation() {
  testsupport::NavFileSpec nav;
  nav.master = 1;
  // Two links in the floor's far left corner, away from every walk: a
  // point link between two spots a metre apart and, beside it, an edge
  // link between two metre-long edges; both made when the world loads.
  const auto at = [](float* out, float x, float y) {
    // All link ends share the floor's top as their height, so they stay on the mesh if that
    // constant changes.
    out[0] = x;
    out[1] = y;
    out[2] = testsupport::kDemoFloorTop;
  };
  testsupport::NavLinkSpec point;
  point.id = 0x0D00F200u;
  at(point.ends[0].position, -4.5f, -4.5f);
  at(point.ends[1].position, -3.5f, -4.5f);
  testsupport::NavLinkSpec edge;
  edge.id = 0x0D00F201u;
  edge.kind = 1;
  at(edge.ends[0].position, -4.5f, -4.0f);
  at(edge.ends[0].position2, -4.5f, -3.0f);
  at(edge.ends[1].position, -3.5f, -4.0f);
  at(edge.ends[1].position2, -3.5f, -3.0f);
  nav.links = {point, edge};
  // Ten by ten cells of 1.0 starting at (-5, -5) end at (5, 5), the same area as the floor's box
  // of half-size 5 in WriteDemoData. The two have to be changed together.
  nav.meshStream = testsupport::WriteNavMeshStream(
      {testsupport::NavGridRecord(10, 10, 1.0f, -5.0f, -5.0f, testsupport::kDemoFloorTop, 0x0D00F100u)}, 3);
  // The payload's layout depends on the version, so the 17 given to the payload writer and the 17
  // stored in the modifier header must match. Kind 80 is also the kind under which the floor
  // object refers to this file.
  return WriteModifierFile(TypeKey("NAV_"), 0, 80, 0, testsupport::WriteNavPayload(nav, 17), 17);
}

}  // namespace

// Chooses the keys, builds the world and general files in memory, checks the keys for duplicates
// and only then touches the disk. It returns false for a duplicate key, a folder that can't be
// made or a failed write, and files written before a failure stay behind. A compressor error comes
// out of WriteBfz as an exception instead.
bool WriteDemoData(const std::string& base, DemoData* out, const DemoExtras& extras) {
  DemoData d;
  d.m_ConfigKey = 0x00C0F100u;
  // The two videos of the engine's boot sequence.
  d.m_BootVideoKey = 0xD4D00086u;
  d.m_SecondBootVideoKey = 0x000001C2u;
  d.m_GroupKey = 0x0D000001u;
  d.m_UniverseKey = 0x0D000002u;
  d.m_WorldKey = kDemoWorldKey;
  // The order of this list carries meaning, since the object loop below works by index: 0 to 2 are
  // the plain objects, then follow floor, character, crate, slider and walls at 3 to 7, and the
  // extras from 8. New built-in objects belong behind the first three.
  d.m_ObjectKeys = {kDemoObjectKeys[0], kDemoObjectKeys[1], kDemoObjectKeys[2]};
  const DemoTextKeys text{kDemoTextBankKey, 0x0D000201u, 0x0D000202u, 0x0D000203u, 0x0D000204u};
  d.m_TextBankKey = text.m_List;
  d.m_GroundKey = 0x0D000600u;
  d.m_BoxKey = kDemoBoxKey;
  for (uint32_t i = 0; i < 3; ++i) d.m_SphereKeys[i] = 0x0D000602u + i;
  d.m_LodKey = 0x0D000605u;
  d.m_BoxMaterialsKey = kDemoBoxMaterialsKey;
  d.m_SkinnedBoxKey = kDemoSkinnedBoxKey;
  d.m_FloorKey = kDemoObjectKeys[3];
  d.m_FloorColmapKey = kDemoFloorColmapKey;
  d.m_FloorVisualKey = kDemoFloorVisualKey;
  d.m_FloorNavKey = kDemoFloorNavKey;
  d.m_GameMaterialsKey = 0x0D000902u;
  d.m_ObjectKeys.push_back(d.m_FloorKey);
  d.m_CharacterKey = kDemoCharacterKey;
  d.m_CharacterDynKey = kDemoCharacterDynKey;
  d.m_ObjectKeys.push_back(d.m_CharacterKey);
  d.m_CrateKey = kDemoCrateKey;
  d.m_CrateMotionKey = kDemoCrateMotionKey;
  d.m_FloorMotionKey = kDemoFloorMotionKey;
  d.m_ObjectKeys.push_back(d.m_CrateKey);
  d.m_SliderKey = kDemoSliderKey;
  d.m_WallsKey = kDemoWallsKey;
  d.m_ObjectKeys.push_back(d.m_SliderKey);
  d.m_ObjectKeys.push_back(d.m_WallsKey);
  for (const DemoExtras::Object& extra : extras.m_Objects) d.m_ObjectKeys.push_back(extra.m_Key);

  WorldSpec world;
  // The list is copied, so every object key has to be in it by now; a key added later would get no
  // reference in the world.
  world.m_Objects = d.m_ObjectKeys;
  SectorSpec hall;
  hall.m_Index = 1;
  hall.m_Links = {2};
  SectorSpec yard;
  yard.m_Index = 2;
  // The yard spans x from 2 to 6, centred on 4. That is where object 2 stands by default (2 *
  // 2.0), and the object loop puts it in sector 2 to match.
  yard.m_Min[0] = 2.0f;
  yard.m_Max[0] = 6.0f;
  yard.m_Center[0] = 4.0f;
  world.m_Sectors = {hall, yard};
  // The key is set under the same condition as the list file is added below, so the world doesn't
  // refer to a list that isn't there.
  if (!extras.m_WorldModifiers.empty()) world.m_ModifierListKey = kDemoWorldModifierListKey;

  std::vector<FileSpec> worldFiles = {{d.m_WorldKey, "demo.wor", WriteWorld(world)}};
  if (!extras.m_WorldModifiers.empty())
    worldFiles.push_back({kDemoWorldModifierListKey, "demo.lst", WriteModifierList(extras.m_WorldModifiers)});
  for (size_t i = 0; i < d.m_ObjectKeys.size(); ++i) {
    ObjectSpec o;
    // A default place, two units apart along x. The named objects and the extras overwrite it
    // further down.
    o.m_Translation[0] = static_cast<float>(i) * 2.0f;
    o.m_Sectors[0] = static_cast<uint16_t>(i == 2 ? 2 : 1);
    // Object 1 hangs on object 0, which gives the demo world one father link.
    if (i == 1) o.m_FatherKey = d.m_ObjectKeys[0];
    if (i == 0) {
      o.m_Modifiers = extras.m_FirstObjectModifiers;
      o.m_ControlFlags |= extras.m_FirstObjectControlBits;
    }
    if (d.m_ObjectKeys[i] == d.m_FloorKey) {
      // The floor lies at the origin; rays cast down onto it meet its
      // collision map.
      o.m_Translation[0] = o.m_Translation[1] = o.m_Translation[2] = 0.0f;
      // A reference's kind goes with the type of file behind the key: 20 for the .coi, 80 for the
      // .nav and 68 for the .mtn file. The other objects use 21 for a .dyn file.
      o.m_Modifiers = {{d.m_FloorColmapKey, 20}, {d.m_FloorNavKey, 80}, {d.m_FloorMotionKey, 68}};
      o.m_ControlFlags |= 0x4;  // the owner wishes to be applied: colmaps cast for applied owners only
    }
    if (d.m_ObjectKeys[i] == d.m_CharacterKey) {
      for (int k = 0; k < 3; ++k) o.m_Translation[k] = kDemoCharacterStart[k];
      o.m_Modifiers = {{d.m_CharacterDynKey, 21}};
      o.m_ControlFlags |= 0x4;
    }
    if (d.m_ObjectKeys[i] == d.m_SliderKey) {
      for (int k = 0; k < 3; ++k) o.m_Translation[k] = kDemoSliderStart[k];
      o.m_Modifiers = {{kDemoSliderDynKey, 21}};
      o.m_ControlFlags |= 0x4;
    }
    if (d.m_ObjectKeys[i] == d.m_WallsKey) {
      o.m_Translation[0] = o.m_Translation[1] = o.m_Translation[2] = 0.0f;
      o.m_Modifiers = {{kDemoWallsColmapKey, 20}};
      o.m_ControlFlags |= 0x4;
    }
    if (d.m_ObjectKeys[i] == d.m_CrateKey) {
      for (int k = 0; k < 3; ++k) o.m_Translation[k] = kDemoCrateStart[k];
      o.m_Modifiers = {{d.m_CrateMotionKey, 68}};
      o.m_ControlFlags |= 0x4;
    }
    // This has to come after the blocks above, because they assign the whole modifier list and
    // would discard anything appended earlier. The control bits are added to the existing ones, so
    // no order matters for them.
    for (const DemoExtras::AddedModifier& added : extras.m_AddedModifiers) {
      if (added.m_Object != d.m_ObjectKeys[i]) continue;
      o.m_Modifiers.push_back({added.m_Modifier, added.m_Kind});
      o.m_ControlFlags |= added.m_ControlBits;
    }
    for (const DemoExtras::Object& extra : extras.m_Objects) {
      if (extra.m_Key != d.m_ObjectKeys[i]) continue;
      for (int k = 0; k < 3; ++k) o.m_Translation[k] = extra.m_Translation[k];
      // The length is taken from the destination, so both rotation arrays need the same shape.
      std::memcpy(o.m_Rotation, extra.m_Rotation, sizeof(o.m_Rotation));
      o.m_Sectors[0] = 1;
      // The extra's own list replaces the whole modifier list, so the modifiers of an extra object
      // belong in that list and not in m_AddedModifiers.
      o.m_Modifiers = extra.m_Modifiers;
      o.m_ControlFlags |= extra.m_ControlBits;
    }
    worldFiles.push_back({d.m_ObjectKeys[i], "object" + std::to_string(i) + ".obj", WriteObject(o)});
  }
  // The start world group, and the script universe the start-up check
  // loads: a model with no father, members, objects or parts.
  char keys[320];
  std::snprintf(keys, sizeof(keys),
                "; The demo data's configuration.\n"
                "wog = 0x%08X\n"
                "SCR_Universe = 0x%08X\n"
                "GMAT_DefaultLibrary = 0x%08X\n",
                d.m_GroupKey, d.m_UniverseKey, d.m_GameMaterialsKey);
  // The caller's text comes last and starts on a line of its own, since the built-in part ends
  // with a line break.
  const std::string config = keys + extras.m_ConfigText;
  worldFiles.push_back(
      {d.m_FloorColmapKey, "floor.coi", testsupport::DemoFloorColmap(d.m_FloorVisualKey, d.m_GameMaterialsKey)});
  worldFiles.push_back({d.m_FloorNavKey, "floor.nav", DemoFloorNavigation()});
  testsupport::DynFile character{.version = 4, .shapes = {testsupport::DynSphere(kDemoCharacterRadius, {0, 0, 0})}};
  worldFiles.push_back({d.m_CharacterDynKey, "character.dyn", testsupport::WriteDyn(character)});
  // The slider gets a file and key of its own but the character's sphere, so a change to
  // kDemoCharacterRadius alters both.
  worldFiles.push_back({kDemoSliderDynKey, "slider.dyn", testsupport::WriteDyn(character)});
  worldFiles.push_back(
      {kDemoWallsColmapKey, "walls.coi", testsupport::DemoFloorColmap(kDemoWallsVisualKey, kDemoWallsMaterialsKey)});
  // The floor's fixed box is world geometry (layer 12), the crate a moving
  // object (layer 1): the two layers collide.
  testsupport::MtnFile floorMotion{.version = 56};
  testsupport::BodyRecord floorBody{.kind = 0, .mass = 0.0f};
  // The box's third half-size is kDemoFloorTop, the height that the navigation grid and its links
  // use too. With the floor object at the origin, body and mesh meet at one height.
  floorBody.shapes = {{.kind = 1, .a = 5.0f, .b = 5.0f, .c = testsupport::kDemoFloorTop, .group = 12}};
  floorMotion.bodies = {floorBody};
  worldFiles.push_back({d.m_FloorMotionKey, "floor.mtn", testsupport::WriteMtn(floorMotion)});
  testsupport::MtnFile crateMotion{.version = 56};
  testsupport::BodyRecord crateBody{.kind = 1, .mass = 0.0f, .relativeDensity = 0.05f};
  crateBody.shapes = {{.kind = 1, .a = kDemoCrateHalf, .b = kDemoCrateHalf, .c = kDemoCrateHalf, .group = 1}};
  crateMotion.bodies = {crateBody};
  worldFiles.push_back({d.m_CrateMotionKey, "crate.mtn", testsupport::WriteMtn(crateMotion)});
  for (const FileSpec& file : extras.m_World) worldFiles.push_back(file);
  // From here on files go to the general archive, while worldFiles ends up in the archive named
  // after the world. A file put in the wrong list would still be written, but into the other
  // archive.
  std::vector<FileSpec> gen = {
      {d.m_ConfigKey, "config.cfg", WriteConfigText(config)},
      {d.m_GroupKey, "demo.wog", WriteGroup({{d.m_WorldKey, kGroupRefWorld, 0, false, {0, 0, 0}}})},
      {d.m_UniverseKey, "universe.mdl", scriptdata::ModelFile(scriptdata::Model{})},
  };
  for (FileSpec& file : DemoTextBankFiles(text, extras.m_Font)) gen.push_back(std::move(file));
  gen.push_back({d.m_GroundKey, "ground.geo", geotest::WriteGeometryResource(geotest::DemoGroundPlane())});
  geotest::Geometry box = geotest::DemoBox();
  box.materialKey = d.m_BoxMaterialsKey;
  gen.push_back({d.m_BoxKey, "box.geo", geotest::WriteGeometryResource(box)});
  testsupport::StoredList boxList;
  boxList.count = 3;
  // The box's elements choose by position in this list: entry 0 is unused, 1 is the top and 2 the
  // sides. The two lists below keep this order, so any of them can stand in for another on the
  // same geometry.
  boxList.groupKeys = {d.m_BoxMaterialsKey + 1, d.m_BoxMaterialsKey + 2, d.m_BoxMaterialsKey + 3};
  const float unused[3] = {0.0f, 0.0f, 0.0f};
  gen.push_back({d.m_BoxMaterialsKey, "box.mtl", testsupport::WriteListResource(boxList)});
  gen.push_back({d.m_BoxMaterialsKey + 1, "box_unused.mtg", DemoBoxGroup(unused)});
  gen.push_back({d.m_BoxMaterialsKey + 2, "box_top.mtg", DemoBoxGroup(kDemoBoxTopColour)});
  gen.push_back({d.m_BoxMaterialsKey + 3, "box_sides.mtg", DemoBoxGroup(kDemoBoxSideColour)});
  testsupport::StoredList secondList;
  secondList.count = 3;
  // The unused group is shared by key with the first list. Writing it a second time would fail the
  // duplicate check further down.
  secondList.groupKeys = {d.m_BoxMaterialsKey + 1, kDemoBoxSecondMaterialsKey + 1, kDemoBoxSecondMaterialsKey + 2};
  gen.push_back({kDemoBoxSecondMaterialsKey, "box_second.mtl", testsupport::WriteListResource(secondList)});
  gen.push_back({kDemoBoxSecondMaterialsKey + 1, "box_glass.mtg", DemoBoxGlassGroup()});
  gen.push_back({kDemoBoxSecondMaterialsKey + 2, "box_layers.mtg", DemoBoxLayersGroup()});
  testsupport::StoredList planarList;
  planarList.count = 3;
  // Only the top differs from the first list. The sides are the first list's own group, so
  // changing box_sides.mtg changes both.
  planarList.groupKeys = {d.m_BoxMaterialsKey + 1, kDemoBoxPlanarMaterialsKey + 1, d.m_BoxMaterialsKey + 3};
  gen.push_back({kDemoBoxPlanarMaterialsKey, "box_planar.mtl", testsupport::WriteListResource(planarList)});
  gen.push_back({kDemoBoxPlanarMaterialsKey + 1, "box_planar.mtg", DemoBoxPlanarGroup(kDemoBoxPlanarMaterialsKey + 2)});
  for (FileSpec& file : DemoQuarteredTextureFiles(kDemoBoxPlanarMaterialsKey + 2, kDemoBoxPlanarMaterialsKey + 3, 16,
                                                  kDemoPlanarQuarters, "box_planar"))
    gen.push_back(std::move(file));
  geotest::LodLevels lod;
  // Each level halves both counts of the one before, from 12 by 24 down to 3 by 6, with the same
  // radius, so the levels differ in detail and not in size.
  const uint32_t sphereDetail[3][2] = {{12, 24}, {6, 12}, {3, 6}};
  for (uint32_t i = 0; i < 3; ++i) {
    gen.push_back({d.m_SphereKeys[i], "sphere" + std::to_string(i) + ".geo",
                   geotest::WriteGeometryResource(geotest::DemoSphere(sphereDetail[i][0], sphereDetail[i][1], 1.0f))});
    lod.keys[i] = d.m_SphereKeys[i];
  }
  // The first level's distance keeps its default; the second and third get 10 and 30.
  lod.distances[1] = 10.0f;
  lod.distances[2] = 30.0f;
  gen.push_back({d.m_LodKey, "spheres.lod", geotest::WriteLodResource(lod)});
  gen.push_back({d.m_SkinnedBoxKey, "skinnedbox.geo",
                 geotest::WriteGeometryResource(geotest::DemoSkinnedBox(animtest::kDemoChannels))});
  gen.push_back({d.m_FloorVisualKey, "floor.geo", geotest::WriteGeometryResource(testsupport::DemoFloorBox())});
  testsupport::StoredList floorList;
  floorList.count = 1;
  floorList.groupKeys = {kDemoFloorMaterialsKey + 1};
  gen.push_back({kDemoFloorMaterialsKey, "floor.mtl", testsupport::WriteListResource(floorList)});
  gen.push_back({kDemoFloorMaterialsKey + 1, "floor.mtg", DemoBoxGroup(kDemoFloorColour)});
  gen.push_back({kDemoCrateVisualKey, "crate.geo", geotest::WriteGeometryResource(DemoCrateCube())});
  gen.push_back({d.m_GameMaterialsKey, "default.gmt", testsupport::DemoGameMaterials()});
  const float bloomHalf[3] = {kDemoBloomHalf, kDemoBloomHalf, kDemoBloomHalf};
  gen.push_back({kDemoBloomVisualKey, "bloom.geo",
                 geotest::WriteGeometryResource(testsupport::DemoColmapBox(bloomHalf, 0, 0, "bloom"))});
  testsupport::StoredList bloomList;
  bloomList.count = 1;
  bloomList.groupKeys = {kDemoBloomMaterialsKey + 1};
  gen.push_back({kDemoBloomMaterialsKey, "bloom.mtl", testsupport::WriteListResource(bloomList)});
  gen.push_back({kDemoBloomMaterialsKey + 1, "bloom.mtg", DemoBloomGroup()});
  gen.push_back({kDemoWallsVisualKey, "walls.geo", geotest::WriteGeometryResource(testsupport::DemoSlideWalls())});
  gen.push_back({kDemoWallsMaterialsKey, "walls.gmt", testsupport::DemoWallMaterials()});
  d.m_ParticleSystemKey = kDemoParticleSystemKey;
  // The demo's particles stream for as long as the game runs and draw with
  // the box's materials (entry 1: the top's flat colour).
  fxtest::StoredParticleSystem particles = fxtest::DemoParticleSystem();
  particles.materialKey = d.m_BoxMaterialsKey;
  particles.subFx[0].half0 = 1;
  particles.emissionMode = 1;
  particles.emitterLife = 1.0e6f;
  gen.push_back({d.m_ParticleSystemKey, "demo.par", fxtest::WriteParticleSystem(particles, 19)});
  for (const FileSpec& file : extras.m_Gen) gen.push_back(file);
  // Keys name one resource across every archive; two demo writers picking
  // the same key would silently make one object stand for both.
  std::set<uint32_t> used;
  // Only lists named here are compared, so a further list of keyed files has to be added to this
  // array. The check runs before the folder is made, and a clash therefore leaves the disk as it
  // was.
  const std::vector<FileSpec>* archives[] = {&worldFiles, &gen, &extras.m_SndStream};
  for (const std::vector<FileSpec>* files : archives)
    for (const FileSpec& file : *files)
      if (!used.insert(file.m_Key).second) {
        std::fprintf(stderr, "demo data: key %08X is used twice (\"%s\")\n", file.m_Key, file.m_Name.c_str());
        return false;
      }
  const std::string folder = base + "/Data/";
  std::error_code error;
  // With the error argument this call reports failure through it instead of throwing, and a folder
  // that already exists isn't an error.
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  char worName[64];
  // The world's key is part of the name, in eight hex digits: 0x0D000003 would give
  // "Wor_0D000003.lin.bfz".
  std::snprintf(worName, sizeof(worName), "Wor_%08X.lin.bfz", d.m_WorldKey);
  BfzOptions options;
  // One set of options serves all archives, so each is stored by method 8 and carries the
  // configuration's key as its root key.
  options.m_Method = 8;
  options.m_RootKey = d.m_ConfigKey;
  const std::string info = "Morvan demo data\n0x1\nCompressed\n";
  bool ok = WriteFileBytes(folder + "data.inf", std::vector<uint8_t>(info.begin(), info.end()));
  // The chain stops at the first failure: the right-hand side isn't evaluated any more, so later
  // images are neither built nor written.
  ok = ok && WriteFileBytes(folder + "Gen_Common.lin.bfz", WriteBfz(gen, options).m_Bytes);
  testsupport::video::ZvidSpec clip;
  clip.width = 64;
  clip.height = 36;
  // Short: the boot sequence holds nothing back, but the first frames show
  // the clip in place of the world until it is over.
  clip.frames = 10;
  // Ten frames at 25 per second last 0.4 seconds, and the second clip's five last 0.2.
  clip.rate = 25;
  clip.keyEvery = 5;
  // The sequence's second clip, shorter still.
  testsupport::video::ZvidSpec second = clip;
  second.frames = 5;
  const std::vector<FileSpec> videos = {{d.m_BootVideoKey, "boot.zvid", testsupport::video::WriteZvid(clip)},
                                        {d.m_SecondBootVideoKey, "boot2.zvid", testsupport::video::WriteZvid(second)}};
  ok = ok && WriteFileBytes(folder + "Video_Common.lin.bfz", WriteBfz(videos, options).m_Bytes);
  // Written even when there are no sound files. WriteBfz then gives a valid image with one empty
  // file page and one empty block page.
  ok = ok && WriteFileBytes(folder + "SndStream_Common.lin.bfz", WriteBfz(extras.m_SndStream, options).m_Bytes);
  // These bytes go to disk as they are, without a container. A name with a subfolder in it fails
  // unless that folder exists, as only Data itself is created.
  for (const auto& [name, bytes] : extras.m_DataFiles) ok = ok && WriteFileBytes(folder + name, bytes);
  ok = ok && WriteFileBytes(folder + worName, WriteBfz(worldFiles, options).m_Bytes);
  // The caller's structure is filled after the last write has succeeded and is left alone
  // otherwise; null is accepted from callers who don't need the keys.
  if (ok && out) *out = d;
  return ok;
}

}  // namespace vazizirtest
