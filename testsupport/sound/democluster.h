#pragma once
// The demo's cluster sound: source clustering switched on in the
// configuration ("SND_ProjectOptions" bit 0x80) with a switch-variables
// file of one variable (kDemoClusterVariable, one allowed value); a
// clustering descriptor (kind 11) over that variable whose one row has two
// levels: at level 0 each element plays kDemoClusterSoloTone itself, from
// kDemoClusterEnter elements on the row falls silent and one
// kDemoClusterGroupTone sound plays at the cluster's centre. A sound kit
// over a bank holding the descriptor, on an object of its own that also
// carries the cluster script (democlusterscript.h): it makes micro 0 (the
// listener, on the camera) the clustering's reference, plays the cluster
// sound and registers three elements close together in front of the
// camera, which group into one cluster at level 1.
#include <cstdint>

#include "testsupport/vazizir/worldresources.h"

namespace soundwriters {

struct DemoClusterKeys {
  uint32_t m_Object = 0x0D002F20u;
  uint32_t m_Variables = 0x0D002F21u;
  uint32_t m_Cluster = 0x0D002F22u;
  uint32_t m_SoloWave = 0x0D002F23u;
  uint32_t m_GroupWave = 0x0D002F24u;
  uint32_t m_SoloItem = 0x0D002F25u;
  uint32_t m_GroupItem = 0x0D002F26u;
  uint32_t m_Bank = 0x0D002F27u;
  uint32_t m_Kit = 0x0D002F28u;
  uint32_t m_ScriptInstance = 0x0D002F29u;
  uint32_t m_ScriptModel = 0x0D002F2Au;
  uint32_t m_ScriptTrack = 0x0D002F2Bu;
};

inline constexpr uint16_t kDemoClusterVariable = 7;
inline constexpr uint8_t kDemoClusterValue = 1;
inline constexpr uint32_t kDemoClusterEnter = 3;
inline constexpr uint32_t kDemoClusterSoloTone = 1250;
inline constexpr uint32_t kDemoClusterGroupTone = 1750;
// The elements: half a metre apart on the camera's line of sight (the
// camera stands at (1, -4.5, 1.5) looking along +y), in area 1 of the sound
// network's floor. Seen from the reference micro they lie in one direction,
// so the clustering distance between them is their real distance, weighted
// (below the grouping limit).
inline constexpr float kDemoClusterAt[3][3] = {{1.0f, -3.5f, 1.5f}, {1.0f, -3.0f, 1.5f}, {1.0f, -2.5f, 1.5f}};

// Adds the cluster's files, object and configuration lines.
void AddDemoCluster(vazizirtest::DemoExtras& x, const DemoClusterKeys& keys = DemoClusterKeys());

}  // namespace soundwriters
