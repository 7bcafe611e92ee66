#pragma once
// The demo's remaining-families script: an instance of a model of its own,
// on an object of its own that also carries an object table (kind 7), an
// occluder (kind 35), a global zone (kind 36) and a replication modifier
// (kind 45). Its track asks the script library families no other demo
// script calls and writes the answers to the file "remaining.bin" of the
// data folder, eight bytes per value (IO_FilePutI), in this order:
// - the painting and brush names, which end the track's run: how many
//   times the track began before it got past them (3: "PAINT_GetUV" ended
//   the first run, "BRUSH_Reset" the second), and the two members the
//   calls would have set after them (-1: never reached);
// - the object lists: whether lists 1 and 8 hold as many objects
//   ("LST_ObjectNbGet": every demo object is in both), list 0's count,
//   whether "LST_ObjectGet" of list 1 at the script object's index
//   ("LST_ObjectSearch") is the script's object, and its index in list 0
//   (-1: not listed);
// - the renderer's settings: the render surface's width and height
//   ("Zev_WidthGet", "Zev_HeightGet") and the screen ratio kind read back
//   after "Zev_RatioSet" (then set back);
// - the resource browsing names: "BIG_GetDir" and "BIG_GetFileName" (the
//   invalid directory and a null text: no browsing in a packed data set);
// - the blackboard: "BB_CreateAScriptUser" (-1: the game binds no
//   blackboard service) and "BB_DeclareMessageType" (1);
// - the path graphs: a chain of three nodes (0 -> 1 -> 2) built with
//   "PPF_GraphNodeAdd" (the last node's number), locked ("PPF_GraphLockGet"),
//   a path slot ("PPF_PathSlotGet"), the search from 0 to 2
//   ("PPF_GraphShortway", 0: started), its start and goal
//   ("PPF_PathStartNodeGet", "PPF_PathDestNodeGet") and the graph's open
//   searches ("PPF_GraphRunningJobNbGet");
// - the text values, on the event stage's subtitle: its length
//   ("TXT_StrLenGet"), "TXT_IsNull" of it, of a null text and of a copy
//   after "TXT_SetNull", and its key ("TXT_ItemKeyGet");
// - the replication names on the replication modifier ("REP_SectorGet",
//   "REP_IsReplicated": the game has no replication: -2 and 0);
// - the object table on the table: its shapes ("TBL_NumShapesGet"), the
//   current shape after "TBL_SetSkeleton" and "TBL_SetShape" 1, its
//   objects ("TBL_NumShapeObjsGet") and whether link 0 exists
//   ("TBL_LinkExists"), then the current shape after "TBL_SetShape" -1;
// - the occluder's shape set to a square ("OCC_SetNbrVertex",
//   "OCC_SetVertex", "OCC_UpdateShape") and the global zone's offset and a
//   sphere zone ("GZ_OffsetPosSet", "GZ_AddGSphere"): 1 once the script got
//   past them (a call on a wrong receiver stops the script);
// - after waiting kDemoRemainingWait seconds of game time, the photo album:
//   whether the photo "PHOTO_Take" asked for at the start (number 5) and
//   number 6 exist ("PHOTO_Exist"), the last photo taken ("PHOTO_NewPhoto"),
//   the smallest stored number ("PHOTO_GetNextId" of -1: 5), whether 5 and
//   12 exist after "PHOTO_Move" of 5 to 12, whether 6 exists after
//   "PHOTO_Copy" of 12 onto it (0: a copy replaces a photo, it makes none),
//   and the smallest number once 12 is deleted ("PHOTO_Delete", -1: none).
#include <cstdint>
#include <vector>

#include "testsupport/scriptdata/demoscript.h"

namespace scriptdata {

inline constexpr float kDemoRemainingWait = 1.0f;

struct DemoRemainingScriptKeys {
  uint32_t m_Instance = 0;
  uint32_t m_Model = 0;
  uint32_t m_Track = 0;
  // The script's own object and its modifiers: an object table (kind 7), an
  // occluder (kind 35), a global zone (kind 36), a replication modifier
  // (kind 45).
  uint32_t m_Object = 0;
  uint32_t m_Table = 0;
  uint32_t m_Occluder = 0;
  uint32_t m_Zone = 0;
  uint32_t m_Replication = 0;
  // A skeleton modifier (kind 6) the table takes its bones from.
  uint32_t m_Skeleton = 0;
  // A loaded text (the event stage's subtitle).
  uint32_t m_Text = 0;
  const char* m_File = "remaining.bin";
};

// The instance, its model and the track, as resource files.
std::vector<DemoScriptFile> DemoRemainingScriptFiles(const DemoRemainingScriptKeys& keys);

}  // namespace scriptdata
