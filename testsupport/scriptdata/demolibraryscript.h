#pragma once
// The demo's library script: an instance of a model of its own, on an
// object of its own. Its track asks the libraries of the modifier kinds the
// demo world carries (and two of the engine's own) about real objects of
// the demo world, and writes the answers to the file "libraries.bin" of
// the data folder, eight bytes per value (IO_FilePutI), in this order:
// - the light library: the sun's and the spot's light types
//   ("LIG_TypeGet") and the omni light's colour ("LIG_ColorGet");
// - the colour library on the lights' colours: the omni light's red and
//   the sun's green ("COLOR_GetRed", "COLOR_GetGreen");
// - the visual library on the floor's visual modifier: its geometry's key
//   ("VIS_GeoGetKey") and its draw mask ("VIS_DrawMaskGet"); the material
//   library on the list it draws with ("VIS_MaterialGet", then
//   "MAT_SubCountGet");
// - the material animation library on the visual modifiers: whether the
//   crate's draws with materials 2 and 0 of its list
//   ("MATANIM_MatAnimSubIsValidGet") and the layers of the floor's
//   material 0 ("MATANIM_NbrLevelGet");
// - the visual farm library on the row of boxes: its rows
//   ("VIF_NumberVisualsGet"), the first row's instances
//   ("VIF_Visual_InstanceNumberGet") and geometry's key
//   ("VIF_Visual_GeoKeyGet");
// - after waiting kDemoLibraryWait seconds of game time: the movie set's
//   library: whether its player 0 and its player 1 have a movie started
//   ("PLX_i32_IsMovieLoaded"), whether player 0 is active
//   ("PLX_IsPlayerActive") and the movie manager's index of the menu movie
//   ("PLX_GetMovieIndexFromKey"); the trail library on the bone trail:
//   the modes of its second and third ribbons ("TRG_XMen_GetBoneMode": 2
//   for a ribbon being sampled, 0 past its two); the particles
//   library on the emitter ("PAR_IsAnySubSystemStarted",
//   "PAR_AreAllSubFXDead"), and the time library: whether half a second
//   and whether a hundred seconds have gone by since the track began
//   ("TIME_Get" at the start, then "TIME_Elapsed").
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

inline constexpr float kDemoLibraryWait = 1.0f;

struct DemoLibraryScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  // Light modifiers (kind 9), the floor's and the crate's visual modifiers (kind 3), a visual farm
  // (kind 42) and a particles modifier (kind 10).
  uint32_t m_Omni = 0;
  uint32_t m_Sun = 0;
  uint32_t m_Spot = 0;
  uint32_t m_Visual = 0;
  uint32_t m_Crate = 0;
  uint32_t m_Farm = 0;
  uint32_t m_Emitter = 0;
  // A graphic bounding volume (kind 53), a world point inside it and one
  // outside.
  uint32_t m_Volume = 0;
  float m_Inside[3] = {0.0f, 0.0f, 0.0f};
  float m_Outside[3] = {0.0f, 0.0f, 0.0f};
  // A viewport modifier (kind 24), the field of view the script gives it
  // for a moment and an object it asks it to list.
  uint32_t m_Viewpoint = 0;
  float m_Focal = 0.75f;
  uint32_t m_ListedObject = 0;
  // A trail generator (kind 39) with two bone ribbons.
  uint32_t m_BoneTrail = 0;
  // A movie set (kind 56) and the key of the movie its player 0 shows.
  uint32_t m_MovieSet = 0;
  uint32_t m_Movie = 0;
  const char* m_File = "libraries.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoLibraryScriptFiles(const DemoLibraryScriptKeys& keys);

}  // namespace scriptdata
