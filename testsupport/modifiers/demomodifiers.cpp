/*
 * Builds the demo's modifier files in memory. Small functions fill spec structs from the header's
 * constants and the caller's object keys; the two list functions at the end pass specs to the
 * writers and return key, file name and bytes. The functions share no state, so their order is
 * free. The farm's row goes back to the caller as a spec and is in neither list.
 */
#include "testsupport/modifiers/demomodifiers.h"

#include <iterator>

#include "testsupport/vazizir/worldresources.h"

namespace modtest {

// Values follow from the slot's index: slot 3 holds 13, 2.0 and a vector with x 3 and z -3. Only
// slot 0 gets an object key.
DstSpec DemoStock(const uint32_t objectKeys[4]) {
  DstSpec s;
  for (int i = 0; i < 5; ++i) {
    s.m_Int[i] = 10 + i;
    s.m_Float[i] = 0.5f * float(i + 1);
    s.m_Vector[i][0] = float(i);
    s.m_Vector[i][2] = -float(i);
  }
  s.m_ObjectKey[0] = objectKeys[0];
  return s;
}

NetSpec DemoNetwork(const uint32_t objectKeys[4]) {
  NetSpec s;
  s.m_Nodes.resize(4);
  for (uint32_t i = 0; i < 4; ++i) s.m_Nodes[i].m_ObjectKey = objectKeys[i];
  const uint32_t edges[4][2] = {{0, 1}, {1, 3}, {0, 2}, {2, 3}};
  // Each edge is stored at both its ends, in table order, so node 3 links to 1, then 2.
  for (const auto& e : edges) {
    s.m_Nodes[e[0]].m_Links.push_back({e[1], 1});
    s.m_Nodes[e[1]].m_Links.push_back({e[0], 1});
  }
  return s;
}

GriSpec DemoGrid() {
  GriSpec s;
  s.m_CellSize = 1.0f;
  s.m_TileCells[0] = s.m_TileCells[1] = kDemoGridCells;
  s.m_Offsets = {0};
  s.m_Data = GriTile(std::vector<uint8_t>(std::begin(kDemoGridRuns), std::end(kDemoGridRuns)));
  return s;
}

ZdeSpec DemoZone() {
  ZdeSpec s;
  s.m_Type = 2;
  for (int i = 0; i < 3; ++i) {
    s.m_Center[i] = kDemoZoneCenter[i];
    // The corners are relative to the centre: z runs from 0.25 - 1 to 0.25 + 1, that is -0.75 to
    // 1.25.
    s.m_Min[i] = -kDemoZoneHalf[i];
    s.m_Max[i] = kDemoZoneHalf[i];
  }
  return s;
}

ZdeSpec DemoSensor() {
  ZdeSpec s;
  s.m_Type = 0;
  s.m_Radius = kDemoSensorRadius;
  return s;
}

FlexSpec DemoRope() {
  FlexSpec s;
  s.m_Type = 1;
  s.m_Gravity[2] = -9.8f;
  s.m_Segment = kDemoRopeSegment;
  s.m_Damping = 0.9f;
  for (float& limit : s.m_Limit) limit = -100.0f;
  s.m_Iterations = 10;
  // The anchor's key goes in first, ahead of the two links.
  s.m_LinkKeys.assign(std::begin(kDemoRopeObjects), std::end(kDemoRopeObjects));
  return s;
}

VifRowSpec DemoFarmRow(uint32_t visualKey, uint32_t listKey) {
  VifRowSpec s;
  s.m_VisualKey = visualKey;
  s.m_ListKey = listKey;
  s.m_Scale = kDemoFarmScale;
  // Offsets from the farm's object: with that at x -4.5, the row runs from -4.5 to 4.5.
  for (uint32_t i = 0; i < kDemoFarmCount; ++i) s.m_Positions.push_back({kDemoFarmSpacing * float(i), 0.0f, 0.0f});
  return s;
}

// Reads all four objectKeys. The group file leaves out kDemoGroupObjects[0], which is the owner
// and not a member.
std::vector<DemoModifierFile> DemoModifierFiles(const DemoModifierKeys& keys, const uint32_t objectKeys[4]) {
  return {
      {keys.m_Stock, "demo.dst", WriteDstFile(DemoStock(objectKeys), 1)},
      {keys.m_Mailbox, "demo.msg", WriteMssgFile()},
      {keys.m_Network, "demo.net", WriteNetFile(DemoNetwork(objectKeys), 2)},
      {keys.m_Grid, "demo.gri", WriteGriFile(DemoGrid())},
      {keys.m_Zone, "demo.zde", WriteZdeFile(DemoZone(), 7)},
      {keys.m_Sensor, "sensor.zde", WriteZdeFile(DemoSensor(), 7)},
      {keys.m_Rope, "rope.tsr", WriteFlexFile(DemoRope(), 8)},
      {keys.m_Group, "demo.igr", WriteGroupFile({0, {kDemoGroupObjects[1], kDemoGroupObjects[2]}, 0}, 1)},
  };
}

std::vector<DemoModifierFile> DemoVisualModifierFiles() {
  VisSpec floor;
  floor.m_VisualKey = vazizirtest::kDemoFloorVisualKey;
  floor.m_ListKey = vazizirtest::kDemoFloorMaterialsKey;
  VisSpec crate;
  crate.m_VisualKey = vazizirtest::kDemoCrateVisualKey;
  crate.m_ListKey = vazizirtest::kDemoBoxMaterialsKey;
  VisSpec bloom;
  bloom.m_VisualKey = vazizirtest::kDemoBloomVisualKey;
  bloom.m_ListKey = vazizirtest::kDemoBloomMaterialsKey;
  return {{kDemoFloorVisKey, "floor.vii", WriteVisFile(floor, kDemoVisVersion)},
          {kDemoCrateVisKey, "crate.vii", WriteVisFile(crate, kDemoVisVersion)},
          {kDemoBloomVisKey, "bloom.vii", WriteVisFile(bloom, kDemoVisVersion)}};
}

}  // namespace modtest
