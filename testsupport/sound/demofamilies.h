#pragma once
// The demo's family script on an object of its own (demofamilyscript.h):
// the object carries the script and a state modifier without kits; the
// script also asks the floor's collision map and the crate's physics
// modifier. And the demo's navigation walk.
#include <cstdint>

#include "testsupport/vazizir/worldresources.h"

namespace soundwriters {

struct DemoFamilyKeys {
  uint32_t m_Object = 0x0D002E00u;
  uint32_t m_State = 0x0D002E01u;
  uint32_t m_Instance = 0x0D002E02u;
  uint32_t m_Model = 0x0D002E03u;
  uint32_t m_Track = 0x0D002E04u;
};
// Out of the view, away from everything else.
inline constexpr float kDemoFamilyObjectAt[3] = {-20.0f, 24.0f, 0.0f};

void AddDemoFamilies(vazizirtest::DemoExtras& x, const DemoFamilyKeys& keys = DemoFamilyKeys());

// The demo's library script on an object of its own (demolibraryscript.h):
// it asks the demo's lights, the floor's visual modifier, the row of boxes'
// visual farm, the bone trail, the particle emitter, the menu's movie set
// and a bounding volume on its own object.
struct DemoLibraryKeys {
  uint32_t m_Object = 0x0D002E20u;
  uint32_t m_Instance = 0x0D002E21u;
  uint32_t m_Model = 0x0D002E22u;
  uint32_t m_Track = 0x0D002E23u;
  // A graphic bounding volume on the object: a sphere of
  // kDemoLibraryVolumeRadius about it, with a threshold of
  // kDemoLibraryVolumeThreshold seconds.
  uint32_t m_Volume = 0x0D002E24u;
  // The menu's movie set and its movie.
  uint32_t m_MovieSet = 0;
  uint32_t m_Movie = 0;
};
// Out of the view, away from everything else.
inline constexpr float kDemoLibraryObjectAt[3] = {-20.0f, 26.0f, 0.0f};
inline constexpr float kDemoLibraryVolumeRadius = 1.0f;
inline constexpr float kDemoLibraryVolumeThreshold = 2.5f;

void AddDemoLibraries(vazizirtest::DemoExtras& x, const DemoLibraryKeys& keys);

// The demo's remaining-families script on an object of its own
// (demoremainingscript.h): the object carries the script, an object table
// with two empty shapes (its shape table stored apart), an occluder (a
// triangle), a global zone (a sphere) and a replication modifier; the
// script also asks the demo's skeleton and the event stage's subtitle.
struct DemoRemainingKeys {
  uint32_t m_Object = 0x0D002E30u;
  uint32_t m_Instance = 0x0D002E31u;
  uint32_t m_Model = 0x0D002E32u;
  uint32_t m_Track = 0x0D002E33u;
  uint32_t m_Table = 0x0D002E34u;
  uint32_t m_Shapes = 0x0D002E35u;
  uint32_t m_Occluder = 0x0D002E36u;
  uint32_t m_Zone = 0x0D002E37u;
  uint32_t m_Replication = 0x0D002E38u;
  // The demo's skeleton modifier and a loaded text.
  uint32_t m_Skeleton = 0;
  uint32_t m_Text = 0;
};
// Out of the view, away from everything else.
inline constexpr float kDemoRemainingObjectAt[3] = {-20.0f, 28.0f, 0.0f};
inline constexpr uint32_t kDemoRemainingTableShapes = 2;

void AddDemoRemaining(vazizirtest::DemoExtras& x, const DemoRemainingKeys& keys);

// The demo's core-library script on an object of its own
// (democorescript.h), and its expected answers as the data folder's file
// "core.expected". The object also carries a sound-layer modifier (kind
// 41) over a table of two layers, ids kDemoCoreLayerIds, each a silent
// item of its own (Gen), with a transition from the first to
// the second, a sound kit (kind 22) over a bank of the same two items, a
// mailbox and a skeleton playing the idle; the script asks them and the
// world's grid.
struct DemoCoreKeys {
  uint32_t m_Object = 0x0D002E40u;
  uint32_t m_Instance = 0x0D002E41u;
  uint32_t m_Model = 0x0D002E42u;
  uint32_t m_Track = 0x0D002E43u;
  uint32_t m_Layers = 0x0D002E44u;
  uint32_t m_LayerTable = 0x0D002E45u;
  uint32_t m_LayerItems[2] = {0x0D002E46u, 0x0D002E47u};
  uint32_t m_SilentWave = 0x0D002E48u;
  // A sound kit (kind 22) on the object over a bank of the two items.
  uint32_t m_Bank = 0x0D002E49u;
  uint32_t m_Kit = 0x0D002E4Au;
  // A mailbox (kind 2) of its own.
  uint32_t m_Mailbox = 0x0D002E4Bu;
  // A skeleton of its own (the demo's three bones) played by an Actions
  // modifier of its own, which loops the idle.
  uint32_t m_Animation[8] = {0x0D002E50u, 0x0D002E51u, 0x0D002E52u, 0x0D002E53u,
                             0x0D002E54u, 0x0D002E55u, 0x0D002E56u, 0x0D002E57u};
};
inline constexpr uint32_t kDemoCoreLayerIds[2] = {10, 20};
// Out of the view, away from everything else.
inline constexpr float kDemoCoreObjectAt[3] = {-20.0f, 30.0f, 0.0f};

void AddDemoCore(vazizirtest::DemoExtras& x, const DemoCoreKeys& keys = DemoCoreKeys());

// The limb: an object with the demo's three-bone skeleton (no animation:
// the bones keep what is written to them) and a physics modifier whose
// body 0, a small box, follows the top bone (channel 0x30, two units along
// y from the object), with body 1 on the root bone (0x10) as its parent
// body, so that the physics resets the arm bone (0x20) between them after
// each step; both start kinematic. Action 1 makes body 0 dynamic: it
// falls and takes the bone with it; action 2 makes it kinematic again with
// a blend transition of kDemoLimbBlend seconds towards the skeleton's pose.
// Its script (demolimbscript.h) reads where the bone is.
struct DemoLimbKeys {
  uint32_t m_Object = 0x0D002E60u;
  uint32_t m_Physics = 0x0D002E61u;
  uint32_t m_Instance = 0x0D002E62u;
  uint32_t m_Model = 0x0D002E63u;
  uint32_t m_Track = 0x0D002E64u;
  // The skeleton modifier and its definition.
  uint32_t m_Skeleton = 0x0D002E65u;
  uint32_t m_Definition = 0x0D002E66u;
};
// Out of the view, away from everything else; the top bone rests at
// (-20, 36, 2).
inline constexpr float kDemoLimbAt[3] = {-20.0f, 34.0f, 2.0f};
inline constexpr float kDemoLimbBlend = 0.5f;

void AddDemoLimb(vazizirtest::DemoExtras& x, const DemoLimbKeys& keys = DemoLimbKeys());

// The navigation walk: a walker object that the game's navigation walker
// walks to a goal object across the floor's navigation mesh (the
// configuration names both, and the walker's speed; the walker carries a
// figure of its own), and a mobile obstacle
// (kind 81, no visual: a 0.4 m footprint) on an object of its own, which
// carries the walk script (demowalkscript.h): the script moves the
// obstacle onto the walker's way once the walk has begun.
struct DemoWalkKeys {
  uint32_t m_Walker = 0x0D002E10u;
  uint32_t m_Goal = 0x0D002E11u;
  uint32_t m_Obstacle = 0x0D002E12u;
  uint32_t m_ObstacleModifier = 0x0D002E13u;
  uint32_t m_Instance = 0x0D002E14u;
  uint32_t m_Model = 0x0D002E15u;
  uint32_t m_Track = 0x0D002E16u;
};
// Across the floor's right part, on its top (z 0.25), 6 m in front of the
// view: the walk goes along +x from the walker's start, behind the menu,
// to the goal near the floor's right edge, where the frame shows the
// walker's figure (demorenderervisuals.h) right of the menu; the obstacle
// waits beside the way and is then moved onto it, ahead of the walker.
// At its speed the walker is on its way right of the menu at 1.5 s and
// stands at its goal before 2.4 s, when the walk script (which moves the
// obstacle at 0.2 s and watches for kDemoWalkWatch) writes where it is.
inline constexpr float kDemoWalkerStart[3] = {1.6f, 1.5f, 0.25f};
inline constexpr float kDemoWalkGoal[3] = {4.6f, 1.5f, 0.25f};
inline constexpr float kDemoObstacleAside[3] = {-3.0f, 3.0f, 0.25f};
inline constexpr float kDemoObstacleOnTheWay[3] = {3.0f, 1.5f, 0.25f};
inline constexpr float kDemoWalkerSpeed = 1.5f;
inline constexpr float kDemoWalkWatch = 2.2f;

void AddDemoWalk(vazizirtest::DemoExtras& x, const DemoWalkKeys& keys = DemoWalkKeys());

}  // namespace soundwriters
