#pragma once
// The demo's cluster script: an instance of a model of its own on the
// object that carries the cluster sound's kit. Its track waits m_Wait game
// seconds, makes sound micro m_Micro the clustering's reference
// ("SND_ClusteringSetReferenceMicro"), plays item 0 of the kit's bank (the
// cluster sound, "SND_Play"), registers one element per position with the
// value given ("SND_ClusteringRegisterElement") and writes the element
// numbers it was given to the file "cluster.bin" of the data folder, eight
// bytes each (IO_FilePutI).
#include <array>
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

inline constexpr uint32_t kDemoClusterElements = 3;

struct DemoClusterScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  uint32_t m_Kit = 0;
  int32_t m_Micro = 0;
  int32_t m_Value = 0;
  std::array<std::array<float, 3>, kDemoClusterElements> m_At = {};
  float m_Wait = 0.5f;
  const char* m_File = "cluster.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoClusterScriptFiles(const DemoClusterScriptKeys& keys);

}  // namespace scriptdata
