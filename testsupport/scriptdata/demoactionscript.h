#pragma once
// The demo's physics-action script: an instance of a model of its own on
// the action box (testsupport/physicsint/demoactionbox.h). Its track starts
// the box's actions through the typed float set of its physics modifier
// ("MDF_Setf", key = the action's id, value = its start time): after a
// short wait it drops the box, m_Fall seconds later catches it, m_Hold
// seconds later reads where it is held and starts the timed release with
// m_Delay seconds, and m_Land seconds later reads where it lies. Each
// reading is the box's position (OBJ_PosGet): the box where it was
// caught, where it is held, and where it landed, three four-byte floats
// each (IO_FilePutF), to the file "actions.bin" of the data folder.
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

struct DemoPhysicsActionScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  // The box's physics modifier (kind 68).
  uint32_t m_Physics = 0;
  int32_t m_Drop = 1;
  int32_t m_Catch = 2;
  int32_t m_Release = 3;
  // Game seconds. The box lands after the physics objects' first 20 steps
  // (a placed object settles quietly before then), so its landing is heard.
  float m_Wait = 0.6f;
  float m_Fall = 0.4f;
  float m_Hold = 0.3f;
  float m_Delay = 0.2f;
  float m_Land = 1.2f;
  const char* m_File = "actions.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoPhysicsActionScriptFiles(const DemoPhysicsActionScriptKeys& keys);

}  // namespace scriptdata
