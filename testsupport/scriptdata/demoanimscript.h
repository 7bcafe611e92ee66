#pragma once
// The demo's action script: an instance of a model of its own, on an
// object of its own. Its track drives the transitions of an Actions
// modifier's tree from outside: after a short wait it reads the current
// action ("ACT_CurGet"), switches to action 1 ("ACT_CurSet"), and a frame
// later reads the action and whether the tree cross-fades into it
// ("ACT_CurIsBlending"); once the cross-fade has had time to end it asks
// again, switches back to action 0 and a frame later reads both once more.
// It writes the six answers to the file "anim.bin" of the data folder,
// eight bytes each (IO_FilePutI), in that order.
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

struct DemoActionScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  // The Actions modifier (kind 15) whose tree the track drives.
  uint32_t m_Actions = 0;
  // Game seconds before the first switch, and from the first switch to the
  // question after the cross-fade.
  float m_Wait = 0.3f;
  float m_CrossFade = 1.0f;
  const char* m_File = "anim.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoActionScriptFiles(const DemoActionScriptKeys& keys);

}  // namespace scriptdata
