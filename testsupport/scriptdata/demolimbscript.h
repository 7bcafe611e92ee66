#pragma once
// The demo's limb script: an instance of a model of its own on the limb
// object, whose physics modifier holds one body that follows the top bone
// of the object's skeleton (demofamilies.h). No animation poses the
// skeleton: the script holds the top bone at rest (SKL_LocalRestoreInit,
// its initial local matrix) at the end of each frame it watches, and the
// physics writes the body's place over it after each step. Its track reads
// where the top bone is in the world (SKL_GlobalTranslationGet) at rest,
// drops the body (the physics modifier's action m_Drop through "MDF_Setf",
// as the action box's script does), reads the bone again m_Fall seconds
// later, holds it and starts m_Pose, which makes the body kinematic again
// with a blend transition towards the skeleton's pose; it reads the bone
// m_MidFrames + 1 frames into the blend and m_AfterFrames + 1 frames
// after that. When it starts the blend it also moves the middle bone
// (m_Arm, between the followed bone and the bone of the body's parent
// body) by m_ArmShift, which the physics puts back to its initial local
// matrix after each step; the last reading is where the middle bone is
// then. The five places go to the file "limb.bin" of the data folder,
// three four-byte floats each (IO_FilePutF).
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

struct DemoLimbScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  // The limb's physics modifier (kind 68) and skeleton modifier (kind 6),
  // and the channel of the bone its body follows.
  uint32_t m_Physics = 0;
  uint32_t m_Skeleton = 0;
  int32_t m_Channel = 0;
  int32_t m_Arm = 0;
  float m_ArmShift[3] = {1.0f, 1.0f, 0.0f};
  int32_t m_Drop = 1;
  int32_t m_Pose = 2;
  // Game seconds: the first reading after the physics objects' quiet first
  // steps.
  float m_Wait = 0.7f;
  float m_Fall = 0.4f;
  // A frame's wait: any time shorter than a frame's step.
  float m_Frame = 0.01f;
  uint32_t m_MidFrames = 3;
  uint32_t m_AfterFrames = 30;
  const char* m_File = "limb.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoLimbScriptFiles(const DemoLimbScriptKeys& keys);

}  // namespace scriptdata
