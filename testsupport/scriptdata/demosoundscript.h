#pragma once
// The demo's sound-area script: an instance of a model of its own, on the
// object that carries the demo's sound network. Its track makes sound
// micro 0 follow the camera object ("SND_MicroMatrixSet"; the network
// listens through micro 0), waits a while, plays items 0 and 1 of a sound
// kit's bank ("SND_Play") and places them ("SND_InstancePosSet"), and
// then writes to the file
// "sound.bin" of the data folder, eight bytes per int (IO_FilePutI): the
// area the network's listener stands in for table 0 ("SNF_AreaGetExt"),
// the bind it stands in ("SNF_BindGetExt", -1 outside every bind), and
// then micro 0's position as three four-byte floats (IO_FilePutF).
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

struct DemoSoundScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  // The sound network modifier (kind 23) and the object micro 0 follows.
  uint32_t m_Network = 0;
  uint32_t m_Camera = 0;
  // The sound kit whose items 0 and 1 it plays, and where it puts them.
  uint32_t m_Kit = 0;
  float m_FirstAt[3] = {};
  float m_SecondAt[3] = {};
  // Game seconds the track waits before it asks and writes.
  float m_Wait = 1.0f;
  const char* m_File = "sound.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoSoundScriptFiles(const DemoSoundScriptKeys& keys);

}  // namespace scriptdata
