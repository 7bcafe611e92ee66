#pragma once
// The demo script's second track: script code that computes something a
// test can check from outside the game. In its first frame it fills a 3x4
// table with the products (i + 1)(j + 1), asked of the procedure
// "DemoMul" (two int arguments, an int result), in a for loop nested in a
// while loop, sums them, and appends the products above 4 to a dynamic
// list, whose elements a do-while loop sums again from the last one. A
// during block then counts the frames of its span. From then on it waits,
// frame by frame, until a key is held, and then writes what it computed,
// and whether pad 0 holds Start and PadDown, to the file "report.bin" of
// the data folder through the IO_File functions: eight bytes per value
// (IO_FilePutI), in the order of DemoReportValues; with an object named,
// its position's x and z follow as four-byte floats (IO_FilePutF). In its
// first frame it
// also asks the skeleton modifier it is given for the rank of its bone
// with channel 0x30 (SKL_RankByChannelGet) and for its kind (MDF_GetType),
// and a switch on that rank picks a value (case 1: 10, case 2: 20,
// default: 30); it asks the Events modifier whether its track 0 runs
// (EVE_IsTrackRunning) and a dynamics modifier for its mass (DYN_MassGet),
// kept in hundredths, and hands the navigation modifier to
// NAV_enableNavlink for a link the demo's mesh does not have (the library
// answers nothing; the report is written only when every call found its
// function and arguments).
#include <cstdint>
#include <string>
#include <vector>

#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

// The members the track uses, after the demo track's own.
inline constexpr uint32_t kDemoReportSum = 388;
inline constexpr uint32_t kDemoReportTable = 392;  // int[3][4]
inline constexpr uint32_t kDemoReportRows = 3, kDemoReportColumns = 4;
inline constexpr uint32_t kDemoReportList = 440;  // dynamic array of int
inline constexpr uint32_t kDemoReportListCount = 460;
inline constexpr uint32_t kDemoReportListSum = 464;
inline constexpr uint32_t kDemoReportDuringFrames = 468;
inline constexpr uint32_t kDemoReportFile = 472;
inline constexpr uint32_t kDemoReportBoneRank = 476;
inline constexpr uint32_t kDemoReportSkeletonKind = 480;
inline constexpr uint32_t kDemoReportSwitch = 484;
inline constexpr uint32_t kDemoReportEventsRunning = 488;
inline constexpr uint32_t kDemoReportMassPercent = 492;
inline constexpr uint32_t kDemoReportObjectPosition = 496;  // vector
inline constexpr uint32_t kDemoReportEnd = 508;

struct DemoReportPlan {
  // The key the track waits for (a Windows virtual-key code) and the span
  // of its during block (seconds).
  uint32_t m_Key = 'K';
  float m_During = 0.1f;
  const char* m_File = "report.bin";
  // Pad 0's buttons reported as held (script button bits: Start, PadDown).
  uint32_t m_Buttons[2] = {0x200, 0x4000};
  // The object whose position ends the report (0: none).
  uint32_t m_Object = 0;
  // The skeleton modifier (kind 6) the track asks about, and the channel
  // of the bone whose rank it asks for.
  uint32_t m_Skeleton = 0;
  uint32_t m_BoneChannel = 0x30;
  // The Events modifier (kind 13) and the dynamics modifier (kind 21) it
  // asks about.
  uint32_t m_Events = 0;
  uint32_t m_Dynamics = 0;
  // The navigation modifier (kind 80) it hands to the navigation library.
  uint32_t m_Navigation = 0;
};

// What the report holds, in file order: the table's sum, its last element,
// the list's count and sum (products above 4), and whether the during block
// ran in at least one frame (1), then 1 or 0 for each of the buttons, then
// the bone's rank, the skeleton modifier's kind, the switch's value, 1 when
// the events' track 0 runs and the dynamics' mass in hundredths (its
// default mass, 1).
struct DemoReportValues {
  int32_t m_Sum = 60;
  int32_t m_Corner = 12;
  int32_t m_ListCount = 5;
  int32_t m_ListSum = 41;
  int32_t m_DuringRan = 1;
  int32_t m_Buttons[2] = {1, 1};
  int32_t m_BoneRank = 2;
  int32_t m_SkeletonKind = 6;
  int32_t m_Switch = 20;
  int32_t m_EventsRunning = 1;
  int32_t m_MassPercent = 100;
};

// The track's code words.
std::vector<uint32_t> DemoReportTrack(const DemoReportPlan& plan);
// The track's locals (i, j, k, product).
std::shared_ptr<VarDesc> DemoReportLocals();
// The procedure list with "DemoMul".
std::vector<uint8_t> DemoReportProcedures();
// Adds the track's members to the model's description.
void AddDemoReportMembers(VarDesc& members);

}  // namespace scriptdata
