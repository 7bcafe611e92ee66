#pragma once
// The demo's core-library script: an instance of a model of its own, on an
// object of its own. Its track asks the core library's scalar maths
// (MTH_Float..., MTH_Int..., MTH_UIntShift...), vector (MTH_Vec...), colour
// (COLOR_...), string, instance, object, world, view, picture (TGA_),
// configuration (KavConfig_), debugging (DBG_), editor (EDITOR_), data
// stock (DST_), grid (GRID_), sound-layer (SNL_), sound (SND_), mailbox (MSSG_), skeleton (SKL_) and action (ACT_) functions a table of questions whose answers are known, and writes each answer to the file "core.bin" of the
// data folder, eight bytes per answer (IO_FilePutI), in table order. An
// integer answer is written as it is; a float answer as the nearest integer
// to a thousand times it; a vector answer as the nearest integer to a
// thousand times its dot product with (1, 10, 100) (to ten times it for a
// bone's place computed by the animation's pose job).
//
// DemoCoreExpected() is the table's expected answers, one line each: the
// question, "|", the answer (the end-to-end test compares the two).
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

// The length of the silent items of the object's sound kit and layers.
inline constexpr int32_t kCoreSilenceSeconds = 30;

struct DemoCoreScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  // The script's object, which the object functions ask about, another
  // object and the world's key. The expected answers are those of an
  // unturned object at (-20, 30, 0) with the other object at
  // (-20, 28, 0).
  uint32_t m_Object = 0;
  uint32_t m_Neighbour = 0;
  uint32_t m_World = 0;
  // The demo's data stock (kind 1): ints 10 to 14, floats 0.5 to 2.5.
  uint32_t m_Stock = 0;
  // The object the stock's slot 0 names.
  uint32_t m_StockObject = 0;
  // The world's grid (kind 44): one tile of 5 x 5 cells of 1 unit at the
  // origin, its cells stored as a 7, five 9s, then 5s, all kept.
  uint32_t m_Grid = 0;
  // A sound-layer modifier (kind 41) on the object, and its two layers'
  // ids; the first moves to the second through a transition.
  uint32_t m_Layers = 0;
  uint32_t m_LayerIds[2] = {};
  // A sound kit (kind 22) on the object over a bank of two silent items of
  // kCoreSilenceSeconds; the key of the first.
  uint32_t m_Kit = 0;
  uint32_t m_KitItem = 0;
  // A mailbox (kind 2) on the object, its only one.
  uint32_t m_Mailbox = 0;
  // A skeleton modifier (kind 6) on the object: three bones (channels
  // 0x10, 0x20, 0x30), each one unit above its father along z, the middle
  // one turning about z in the idle an Actions modifier loops.
  uint32_t m_Skeleton = 0;
  // Its Actions modifier (kind 15): a kit of two looping one-item actions
  // (0 the idle, 1 the walk) of a second each (30 frames of 1/30 s), the
  // idle playing.
  uint32_t m_Actions = 0;
  const char* m_File = "core.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoCoreScriptFiles(const DemoCoreScriptKeys& keys);
// The expected answers, in file order.
std::string DemoCoreExpected(const DemoCoreScriptKeys& keys);

}  // namespace scriptdata
