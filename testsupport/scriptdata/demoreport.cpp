// The demo script's report track and its procedure.
#include "testsupport/scriptdata/demoreport.h"

#include <string>

#include "testsupport/scriptdata/scriptcode.h"

namespace scriptdata {

namespace {

// Builds the second track of the demo script, the procedure it calls, and the descriptions of its
// locals and members. DemoReportTrack emits stack code that computes known values, asks several
// modifiers, waits for a key and then writes the results to a file. It addresses locals by entry
// index, members by the byte offsets of the header, and the procedure by name, so
// DemoReportLocals, AddDemoReportMembers and DemoReportProcedures have to agree with it. The plan
// supplies the resource keys, the waiting key, the buttons and the file name.
constexpr uint32_t kInt = Keyword(0x14);
constexpr uint32_t kFloat = Keyword(0x15);
constexpr uint32_t kVector = Keyword(0x16);
constexpr uint32_t kString = Keyword(0x17);
constexpr uint32_t kReference = Keyword(0x1F);
constexpr uint32_t kIntType = 0x140000;
constexpr uint32_t kDynArrayType = 0x4D0000;
constexpr uint32_t kVectorType = 0x160000;
constexpr uint32_t kDynArrayBytes = 20;

constexpr uint32_t kSwitch = Keyword(2003);
constexpr uint32_t kUltraMdf = Keyword(2061);
constexpr uint32_t kMeta = Keyword(2073);
constexpr uint32_t kDuringInit = Keyword(2074);
constexpr uint32_t kDuring = Keyword(2075);
constexpr uint32_t kPopProc = Keyword(2081);
constexpr uint32_t kCall = Keyword(2082);
constexpr uint32_t kInProcStack = Keyword(2083);
constexpr uint32_t kJumpFalseSp = Keyword(2100);
constexpr uint32_t kJump = Keyword(2101);
constexpr uint32_t kJumpTrueSp = Keyword(2105);
constexpr uint32_t kAffect4 = Keyword(2550);
constexpr uint32_t kAffectX = Keyword(2551);
constexpr uint32_t kUltraObj = Keyword(2060);
constexpr uint32_t kIntPlus = Keyword(2601);
constexpr uint32_t kIntMul = Keyword(2602);
constexpr uint32_t kIntPlusAffect = Keyword(2606);
constexpr uint32_t kIntGreat = Keyword(2633);
constexpr uint32_t kIntLess = Keyword(2635);
constexpr uint32_t kLocalVar = Keyword(3002);
constexpr uint32_t kGlobalVar = Keyword(3102);
constexpr uint32_t kGlobalVarA2 = Keyword(3104);
constexpr uint32_t kReturnPP = Keyword(3120);
constexpr uint32_t kLocalIncrement = Keyword(3148);
constexpr uint32_t kLocalDecrement = Keyword(3149);
constexpr uint32_t kDynArrayFree = Keyword(3169);
constexpr uint32_t kDynArrayAdd = Keyword(3170);
constexpr uint32_t kDynArrayGetNum = Keyword(3171);
constexpr uint32_t kDynArrayGetAt = Keyword(3172);

constexpr uint32_t kKeyboardKeyPressed = EngineFunction(100);
constexpr uint32_t kJoystickButtonPressed = EngineFunction(110);
constexpr uint32_t kFileClose = EngineFunction(181);
constexpr uint32_t kFileOpenWrite = EngineFunction(183);
constexpr uint32_t kFilePutI = EngineFunction(185);
constexpr uint32_t kFilePutF = EngineFunction(187);
constexpr uint32_t kPosGet = EngineFunction(0x189C);
constexpr uint32_t kVecDotProduct = Keyword(8150);
// "MDF_GetType" of the world's modifier library, and "SKL_RankByChannelGet"
// of the skeleton kind's library (kind 6).
constexpr uint32_t kMdfGetType = EngineFunction(0x3AA4);
constexpr uint32_t kSkeletonKind = 6;
constexpr uint32_t kSklRankByChannelGet = Keyword(0x60) | kSkeletonKind;
// "EVE_IsTrackRunning" of the Events kind (13) and "DYN_MassGet" of the
// dynamics kind (21).
constexpr uint32_t kEveIsTrackRunning = Keyword(7) | 13;
constexpr uint32_t kDynMassGet = Keyword(35) | 21;
// "NAV_enableNavlink" of the navigation kind (80): the modifier, the link
// id's high and low words and the state are its arguments; it answers
// nothing.
constexpr uint32_t kNavEnableNavlink = Keyword(1) | 80;
constexpr uint32_t kFloatMul = Keyword(2702);
constexpr uint32_t kToInt = Keyword(2078);

// The track's locals, by entry index.
enum LocalSlot : uint32_t { kI, kJ, kK, kProduct, kLocalCount };

// Shared by the call in the track and the procedure list, since the call finds its procedure by
// this name.
const char* const kMulName = "DemoMul";

// Defaults to a four-byte int, which fits most entries; the table, the list and the position pass
// their own size.
VarEntry Entry(uint32_t slot, const char* name, uint32_t offset, uint32_t type = kIntType, uint32_t size = 4) {
  VarEntry entry;
  entry.slot = slot;
  entry.name = name;
  entry.offset = offset;
  entry.type = type;
  entry.size = size;
  return entry;
}

}  // namespace

// The order of the file writes near the end is the order of DemoReportValues, and a change to one
// needs the same change in the other. The constants in the loops also fix that struct's expected
// numbers.
std::vector<uint32_t> DemoReportTrack(const DemoReportPlan& plan) {
  Code c;
  // i = 0; while (i < rows) { for (j = 0; j < columns; ++j) { ... } ++i; }
  c.Local(kI).Int(0).Emit({kAffect4});
  c.Label("while").Local(kI).Int(kDemoReportRows).Emit({kIntLess}).Jump(kJumpFalseSp, "whileEnd");
  c.Local(kJ).Int(0).Emit({kAffect4});
  c.Label("for").Local(kJ).Int(kDemoReportColumns).Emit({kIntLess}).Jump(kJumpFalseSp, "forEnd");
  // product = DemoMul(i + 1, j + 1)
  c.Local(kProduct).Emit({kInProcStack});
  c.Local(kI).Int(1).Emit({kIntPlus}).Local(kJ).Int(1).Emit({kIntPlus});
  c.Call(kMulName).Emit({kAffect4});
  // Table[i][j] = product; Sum += product
  c.Local(kI).Local(kJ);
  // The two indices come from the stack, row first. The words after the opcode give the member's
  // offset, its size of 3 * 4 * 4 = 48 bytes and both dimensions.
  c.Emit({kGlobalVarA2, kDemoReportTable, kDemoReportRows * kDemoReportColumns * 4, kDemoReportRows,
          kDemoReportColumns});
  c.Local(kProduct).Emit({kAffect4});
  // The rows add up to 10, 20 and 30, which gives the expected sum of 60. The member has to start
  // at 0, as it is only ever added to.
  c.Member(kDemoReportSum).Local(kProduct).Emit({kIntPlusAffect});
  // if (product > 4) List.add(product)
  c.Local(kProduct).Int(4).Emit({kIntGreat}).Jump(kJumpFalseSp, "small");
  c.Member(kDemoReportList, kDynArrayBytes).Local(kProduct).Emit({kDynArrayAdd, 4});
  // Both paths meet here, ahead of the increment. Skipping past the increment would repeat the
  // same column forever.
  c.Label("small");
  c.Emit({kLocalIncrement, kJ}).Jump(kJump, "for");
  c.Label("forEnd");
  c.Emit({kLocalIncrement, kI}).Jump(kJump, "while");
  c.Label("whileEnd");
  // ListCount = List.count; k = ListCount; do { --k; ListSum += List[k]; } while (k > 0)
  c.Member(kDemoReportListCount).Member(kDemoReportList, kDynArrayBytes).Emit({kDynArrayGetNum, kAffect4});
  // k starts one past the last index; the loop lowers it before each read.
  c.Local(kK).Member(kDemoReportListCount).Emit({kAffect4});
  // The body runs before the test, so the list must hold at least one element; with none, the
  // first read would ask for index -1. With five elements k goes 4, 3, 2, 1, 0, and the test ends
  // the loop after element 0 has been added.
  c.Label("do").Emit({kLocalDecrement, kK});
  // The target of the addition is pushed first and the element second. The 4 after the opcode is
  // the element size, the same as when adding.
  c.Member(kDemoReportListSum).Member(kDemoReportList, kDynArrayBytes).Local(kK).Emit({kDynArrayGetAt, 4});
  c.Emit({kIntPlusAffect});
  c.Local(kK).Int(0).Emit({kIntGreat}).Jump(kJumpTrueSp, "do");
  // BoneRank = skeleton.SKL_RankByChannelGet(channel);
  // SkeletonKind = skeleton.MDF_GetType()
  c.Member(kDemoReportBoneRank).Emit({kReference, plan.m_Skeleton, kUltraMdf});
  // The channel is an argument and so comes after the receiver; the store then goes to the member
  // pushed at the start of the line above.
  c.Int(static_cast<int32_t>(plan.m_BoneChannel)).Emit({kSklRankByChannelGet, kAffect4});
  c.Member(kDemoReportSkeletonKind).Emit({kReference, plan.m_Skeleton, kUltraMdf, kMdfGetType, kAffect4});
  // switch (BoneRank) { case 1: Switch = 10; break; case 2: Switch = 20; break; default: Switch = 30; }
  c.Member(kDemoReportBoneRank).Switch({{1, "rank1"}, {2, "rank2"}}, "rankOther");
  // Without the jump the code would run on into the next case and its value would win. The last
  // case needs none, as the end label follows it.
  c.Label("rank1").Member(kDemoReportSwitch).Int(10).Emit({kAffect4}).Jump(kJump, "switchEnd");
  c.Label("rank2").Member(kDemoReportSwitch).Int(20).Emit({kAffect4}).Jump(kJump, "switchEnd");
  c.Label("rankOther").Member(kDemoReportSwitch).Int(30).Emit({kAffect4});
  c.Label("switchEnd");
  // EventsRunning = events.EVE_IsTrackRunning(0);
  // MassPercent = int(dynamics.DYN_MassGet() * 100)
  c.Member(kDemoReportEventsRunning).Emit({kReference, plan.m_Events, kUltraMdf}).Int(0);
  c.Emit({kEveIsTrackRunning, kAffect4});
  c.Member(kDemoReportMassPercent).Emit({kReference, plan.m_Dynamics, kUltraMdf, kDynMassGet});
  // Scaled before the conversion so that the report can carry the mass as an int: a mass of 1
  // becomes 100.
  c.Emit({kFloat, FloatBits(100.0f), kFloatMul, kToInt, kAffect4});
  // NAV_enableNavlink(navigation, 0, 0, 1): the demo's mesh has no link 0,
  // so nothing changes.
  c.Emit({kReference, plan.m_Navigation}).Int(0).Int(0).Int(1).Emit({kNavEnableNavlink});
  // during (span) { ++DuringFrames; next frame }
  c.Emit({kFloat, FloatBits(plan.m_During), kDuringInit});
  c.Label("during").Emit({kDuring}).Jump(kJumpFalseSp, "duringEnd");
  c.Member(kDemoReportDuringFrames).Int(1).Emit({kIntPlusAffect});
  // Gives up the rest of the frame. The loop therefore counts frames, not passes within one frame.
  c.YieldTo("during");
  c.Label("duringEnd");
  // Frame by frame until the key is held.
  c.Label("waitKey").Int(static_cast<int32_t>(plan.m_Key)).Emit({kKeyboardKeyPressed}).Jump(kJumpTrueSp, "report");
  c.YieldTo("waitKey");
  c.Label("report");
  // File = IO_FileOpenWrite(name); IO_FilePutI(File, value) for each value;
  // IO_FileClose(File)
  c.Member(kDemoReportFile).String(plan.m_File).Emit({kFileOpenWrite, kAffect4});
  // Each write takes the file first and the value second, which is why the file member is pushed
  // again every time.
  c.Member(kDemoReportFile).Member(kDemoReportSum).Emit({kFilePutI});
  // Reads the table at [2][3], its last element: 3 * 4 = 12.
  c.Member(kDemoReportFile).Int(kDemoReportRows - 1).Int(kDemoReportColumns - 1);
  c.Emit({kGlobalVarA2, kDemoReportTable, kDemoReportRows * kDemoReportColumns * 4, kDemoReportRows,
          kDemoReportColumns, kFilePutI});
  c.Member(kDemoReportFile).Member(kDemoReportListCount).Emit({kFilePutI});
  c.Member(kDemoReportFile).Member(kDemoReportListSum).Emit({kFilePutI});
  // The number of frames depends on the frame rate, so the report gets 1 for more than zero frames
  // instead of the count.
  c.Member(kDemoReportFile).Member(kDemoReportDuringFrames).Int(0).Emit({kIntGreat, kFilePutI});
  // The buttons are asked at the moment of writing, not in the first frame, so they must be held
  // when the key is. The 0 is the pad.
  for (uint32_t button : plan.m_Buttons)
    c.Member(kDemoReportFile).Int(0).Int(static_cast<int32_t>(button)).Emit({kJoystickButtonPressed, kFilePutI});
  // With these five the report has twelve ints, 96 bytes at eight bytes each; an object's position
  // adds two floats of four bytes.
  for (uint32_t member : {kDemoReportBoneRank, kDemoReportSkeletonKind, kDemoReportSwitch, kDemoReportEventsRunning,
                          kDemoReportMassPercent})
    c.Member(kDemoReportFile).Member(member).Emit({kFilePutI});
  if (plan.m_Object != 0) {
    // Position = object.OBJ_PosGet(); IO_FilePutF(File, MTH_VecDotProduct(
    // Position, axis)) for x and z.
    c.Member(kDemoReportObjectPosition, 12).Emit({kReference, plan.m_Object, kUltraObj, kPosGet, kAffectX, 12});
    for (const uint32_t axis : {0u, 2u}) {
      uint32_t unit[3] = {0, 0, 0};
      // The dot product with a unit vector picks out one component: (x, y, z) with (0, 0, 1) gives
      // z. The words left at 0 are also the bits of 0.0f.
      unit[axis] = FloatBits(1.0f);
      c.Member(kDemoReportFile).Member(kDemoReportObjectPosition, 12);
      c.Emit({kVector, unit[0], unit[1], unit[2], kVecDotProduct, kFilePutF});
    }
  }
  c.Member(kDemoReportFile).Emit({kFileClose});
  // The list is freed last. Its count and sum were copied to members of their own, so the report
  // does not depend on it any more.
  c.Member(kDemoReportList, kDynArrayBytes).Emit({kDynArrayFree});
  // Done: the track yields here in every later frame.
  c.Emit({kMeta, 0});
  return c.Words();
}

// The buffer is 4 locals * 4 bytes = 16. An added local needs an entry here as well as an
// enumerator ahead of kLocalCount.
std::shared_ptr<VarDesc> DemoReportLocals() {
  auto locals = std::make_shared<VarDesc>();
  locals->entries = {Entry(kI, "i", 0), Entry(kJ, "j", 4), Entry(kK, "k", 8), Entry(kProduct, "product", 12)};
  locals->bufferSize = kLocalCount * 4;
  return locals;
}

std::vector<uint8_t> DemoReportProcedures() {
  // DemoMul(a, b): return a * b. The arguments come off the stack last
  // first.
  Code mul;
  // Each pop names a size and an offset. For DemoMul(3, 4) the first takes 4 into b at offset 4,
  // the second takes 3 into a at offset 0.
  mul.Emit({kPopProc, 4, 4, kPopProc, 4, 0});
  // Reads the locals by entry index, 0 for a and 1 for b, and returns the four-byte product.
  mul.Emit({kLocalVar, 0, kLocalVar, 1, kIntMul, kReturnPP, 4});
  auto locals = std::make_shared<VarDesc>();
  locals->entries = {Entry(0, "a", 0), Entry(1, "b", 4)};
  locals->bufferSize = 8;
  return ProcListFile(nullptr, {{kMulName, 0x1, locals, mul.Words()}});
}

// Expects the demo track's own members to be in place already: slots continue from the entries
// present, while the offsets are fixed and begin at 388. Those earlier members must therefore end
// at or before that offset.
void AddDemoReportMembers(VarDesc& members) {
  uint32_t slot = static_cast<uint32_t>(members.entries.size());
  members.entries.push_back(Entry(slot++, "ReportSum", kDemoReportSum));
  // Ends at 392 + 48 = 440, where the list begins. The dimensions must match the ones the track
  // puts behind kGlobalVarA2.
  VarEntry table = Entry(slot++, "ReportTable", kDemoReportTable, kIntType, kDemoReportRows * kDemoReportColumns * 4);
  table.dims[0] = kDemoReportRows;
  table.dims[1] = kDemoReportColumns;
  members.entries.push_back(table);
  members.entries.push_back(Entry(slot++, "ReportList", kDemoReportList, kDynArrayType, kDynArrayBytes));
  members.entries.push_back(Entry(slot++, "ReportListCount", kDemoReportListCount));
  members.entries.push_back(Entry(slot++, "ReportListSum", kDemoReportListSum));
  members.entries.push_back(Entry(slot++, "ReportDuringFrames", kDemoReportDuringFrames));
  members.entries.push_back(Entry(slot++, "ReportFile", kDemoReportFile));
  members.entries.push_back(Entry(slot++, "ReportBoneRank", kDemoReportBoneRank));
  members.entries.push_back(Entry(slot++, "ReportSkeletonKind", kDemoReportSkeletonKind));
  members.entries.push_back(Entry(slot++, "ReportSwitch", kDemoReportSwitch));
  members.entries.push_back(Entry(slot++, "ReportEventsRunning", kDemoReportEventsRunning));
  members.entries.push_back(Entry(slot++, "ReportMassPercent", kDemoReportMassPercent));
  members.entries.push_back(Entry(slot++, "ReportPosition", kDemoReportObjectPosition, kVectorType, 12));
  members.bufferSize = kDemoReportEnd;
  // Keeps the start values already there and fills the new words with 0 up to 508 / 4 = 127 words.
  // The sums and the frame counter rely on that, and the list starts from zeroed bytes.
  members.init.resize(kDemoReportEnd / 4, 0);
}

}  // namespace scriptdata
