#pragma once
// The demo's logic script: an instance of a model of its own, on the
// object that carries the demo's logic graph (a "Velmora Graph" modifier,
// kind 87). Its track asks the object library about the object's
// modifiers and writes the answers to the file "logic.bin" of the data
// folder, eight bytes per value (IO_FilePutI), in this order:
// - "OBJ_MdfCountGetByType" of kind 87: the graphs the object carries (a
//   graph file that cannot be read leaves none);
// - "OBJ_MdfCountGet": the object's modifiers (the graph and the script);
// - "MDF_GetType" on the graph's modifier, by its key.
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

struct DemoLogicScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  // The graph's modifier the track asks.
  uint32_t m_Graph = 0;
  const char* m_File = "logic.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoLogicScriptFiles(const DemoLogicScriptKeys& keys);

}  // namespace scriptdata
