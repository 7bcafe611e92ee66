#pragma once
// The demo data's general modifiers: a data stock and a mailbox on the
// first object (the script's), and in the world's modifier list a network
// of four nodes over the world's objects and a grid of one tile. The first
// object, at the floor's middle, also carries two event zones: a world box
// over the middle of the floor and a small sphere sensor about its origin,
// which the box finds inside it. A rope (a Flexi modifier) hangs two links
// from an anchor object above the floor. A visual farm on an object of its
// own shows a row of small boxes across the floor.
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/modifiers/modifierwriters.h"

namespace modtest {

struct DemoModifierKeys {
  uint32_t m_Stock = 0x0D000A00u;
  uint32_t m_Mailbox = 0x0D000A01u;
  uint32_t m_Network = 0x0D000A02u;
  uint32_t m_Grid = 0x0D000A03u;
  uint32_t m_Zone = 0x0D000A10u;
  uint32_t m_Sensor = 0x0D000A11u;
  uint32_t m_Rope = 0x0D000A12u;
  // The group file of the group owner: two members by key.
  uint32_t m_Group = 0x0D000A13u;
  uint32_t m_Farm = 0x0D000121u;
};

// The farm's object and its one row: the demo box at a fifth of its size,
// kDemoFarmCount times along x, kDemoFarmSpacing apart from the object.
inline constexpr uint32_t kDemoFarmObject = 0x0D000120u;
inline constexpr float kDemoFarmAt[3] = {-4.5f, 4.0f, 0.25f};
inline constexpr uint32_t kDemoFarmCount = 10;
inline constexpr float kDemoFarmSpacing = 1.0f;
inline constexpr float kDemoFarmScale = 0.2f;
VifRowSpec DemoFarmRow(uint32_t visualKey, uint32_t listKey);

// The group's objects: its owner, in the world's list, then the two
// members its file names, which the world loads with the group; the
// members stand one unit either side of the owner.
inline constexpr uint32_t kDemoGroupObjects[3] = {0x0D000109u, 0x0D00010Au, 0x0D00010Bu};
inline constexpr float kDemoGroupOwnerAt[3] = {-3.0f, 3.0f, 1.0f};

// The rope's objects: the anchor, then its two links, which start level
// with the anchor and fall into place.
inline constexpr uint32_t kDemoRopeObjects[3] = {0x0D000106u, 0x0D000107u, 0x0D000108u};
inline constexpr float kDemoRopeAnchor[3] = {3.0f, -3.0f, 4.0f};
inline constexpr float kDemoRopeSegment = 0.8f;

// The stock's slots: slot 0 names the first node's object.
DstSpec DemoStock(const uint32_t objectKeys[4]);
// Nodes 0 to 3 stand for the four objects; links 0-1, 1-3, 0-2 and 2-3
// (both ways, capacity 1), so a path from 0 to 3 has two ways.
NetSpec DemoNetwork(const uint32_t objectKeys[4]);
// One tile of 5 x 5 cells of 1 unit at the origin: a 7, five 9s, then 5s.
GriSpec DemoGrid();
// The box zone (type 2, layer 1): 6 x 6 x 2 about (0, 0, 0.25) from its
// owner; the sensor (a sphere of radius 0.5, layer 1) at the owner.
ZdeSpec DemoZone();
ZdeSpec DemoSensor();
inline constexpr float kDemoZoneHalf[3] = {3.0f, 3.0f, 1.0f};
inline constexpr float kDemoZoneCenter[3] = {0.0f, 0.0f, 0.25f};
inline constexpr float kDemoSensorRadius = 0.5f;
// A rope under gravity with no limits, its links named by key.
FlexSpec DemoRope();
inline constexpr uint32_t kDemoGridCells = 5;
inline constexpr uint8_t kDemoGridRuns[] = {0x07, 0xC5, 0x09, 0xFF, 0x05};

struct DemoModifierFile {
  uint32_t m_Key;
  std::string m_Name;
  std::vector<uint8_t> m_Bytes;
};

// The visual modifiers (".vii", version 40) of the floor, the crate and the
// bloom object: the floor shows its own box with its grey list, the crate
// its cube with the demo box's list, the bloom object its glowing cube.
inline constexpr uint32_t kDemoFloorVisKey = 0x0D0001B3u;
inline constexpr uint32_t kDemoCrateVisKey = 0x0D0001B4u;
inline constexpr uint32_t kDemoBloomVisKey = 0x0D0001A1u;
inline constexpr uint32_t kDemoVisVersion = 40;
std::vector<DemoModifierFile> DemoVisualModifierFiles();
std::vector<DemoModifierFile> DemoModifierFiles(const DemoModifierKeys& keys, const uint32_t objectKeys[4]);

}  // namespace modtest
