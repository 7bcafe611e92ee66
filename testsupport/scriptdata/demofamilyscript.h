#pragma once
// The demo's family script: an instance of a model of its own, on an
// object of its own that also carries a state modifier (kind 79). Its
// track asks one library of each kind the rest of the demo does not call
// and writes what they answered to the file "families.bin" of the data
// folder, eight bytes per value (IO_FilePutI), in this order:
// - the world library: the current world's key ("WOR_GetKey") and the
//   number of loaded worlds ("WOR_CountGet");
// - the state library, on the state modifier: a mix node made the root of
//   its tree ("State_NodeAdd" with parent 0), a state node added under it,
//   then the root's children ("State_NodeChildrenGet"): their count and 1
//   when the first is the state node;
// - the collision map library, on the floor's collision map: the
//   triangles of its geometry's element 0 ("COB_GeomElemTriangleNbGet")
//   and its vertices ("COB_GeomVertexNbGet");
// - the physics modifier's names, on the crate's physics modifier
//   ("MOTION_BodyNumberGet", which does nothing), then 1 written to a
//   member: a member access after the call reads the script's own
//   instance again.
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

struct DemoFamilyScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  // The state modifier (kind 79), the collision map (kind 20) and the
  // physics modifier (kind 68) the track asks.
  uint32_t m_State = 0;
  uint32_t m_Colmap = 0;
  uint32_t m_Physics = 0;
  const char* m_File = "families.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoFamilyScriptFiles(const DemoFamilyScriptKeys& keys);

}  // namespace scriptdata
