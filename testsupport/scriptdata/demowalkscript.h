#pragma once
// The demo's walk script: an instance of a model of its own on the object
// that carries the demo's mobile obstacle. Its track waits, then moves the
// obstacle onto the way of the game's navigation walker ("OBJ_PosSet"),
// and from then on, frame by frame for a span of game time, reads where
// the walker and the obstacle stand ("OBJ_PosGet") and keeps the smallest
// distance between them ("MTH_VecNorm"). It then writes to the file
// "walk.bin" of the data folder the walker's x and y and that smallest
// distance, four-byte floats (IO_FilePutF).
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

struct DemoWalkScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  // The walker and the obstacle's object.
  uint32_t m_Walker = 0;
  uint32_t m_Obstacle = 0;
  // Seconds before the obstacle moves, where it goes, and the seconds the
  // track then watches the walk.
  float m_MoveAfter = 0.2f;
  float m_OnTheWay[3] = {};
  float m_Watch = 1.8f;
  const char* m_File = "walk.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoWalkScriptFiles(const DemoWalkScriptKeys& keys);

}  // namespace scriptdata
