// The demo data's script instance, model and track.
#include "testsupport/scriptdata/demoscript.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#include "testsupport/scriptdata/demoreport.h"
#include "testsupport/scriptdata/scriptfiles.h"

namespace scriptdata {

namespace {

// Stored instruction ids: value types and keywords are their number in the
// high half; a library function also names its owner kind in the low half.
constexpr uint32_t DemoId(uint32_t number, uint32_t owner = 0) { return (number << 16) | owner; }

constexpr uint32_t kDemoInt = DemoId(0x14);
constexpr uint32_t kDemoFloat = DemoId(0x15);
constexpr uint32_t kDemoVector = DemoId(0x16);
// A reference constant: the linker replaces the stored key by the loaded
// object it names.
constexpr uint32_t kDemoReference = DemoId(0x1F);
// A text constant of 16-bit characters.
constexpr uint32_t kDemoWideText = DemoId(0x5F);
constexpr uint32_t kDemoUltraMdf = DemoId(2061);
constexpr uint32_t kDemoMeta = DemoId(2073);
constexpr uint32_t kDemoAffect4 = DemoId(2550);
constexpr uint32_t kDemoGlobalVar = DemoId(3102);
// "SND_Play" of the sound kit's library (kind 22) and "STR_Display_W" of
// the core library.
constexpr uint32_t kDemoSoundKitKind = 22;
constexpr uint32_t kDemoSndPlay = DemoId(1, kDemoSoundKitKind);
constexpr uint32_t kDemoStrDisplayW = DemoId(6092);
constexpr uint32_t kDemoStrMaterialSet = DemoId(6060);
constexpr uint32_t kDemoMaterialListType = 0x4C0000;
constexpr uint32_t kDemoIntType = 0x140000;
constexpr uint32_t kDemoVectorType = 0x160000;
constexpr uint32_t kDemoFloatType = 0x150000;
constexpr uint32_t kDemoAffectX = DemoId(2551);
// "OBJ_RotateGlobalZ" and "OBJ_PosGet" of the engine's object library
// (no owner kind).
constexpr uint32_t kDemoEngineLibrary = 0xFFFF;
constexpr uint32_t kDemoRotateGlobalZ = DemoId(0x1BC7, kDemoEngineLibrary);
constexpr uint32_t kDemoPosGet = DemoId(0x189C, kDemoEngineLibrary);
// "OBJ_PosSetDyn"; the object prefix makes the object word on the stack
// the next call's object.
constexpr uint32_t kDemoPosSetDyn = DemoId(0x189F, kDemoEngineLibrary);
constexpr uint32_t kDemoUltraObj = DemoId(2060);
// "MTH_VecCrossProduct" of the core library, and the vector difference and
// vector-by-float keywords.
constexpr uint32_t kDemoVecCrossProduct = DemoId(8151);
constexpr uint32_t kDemoVecMinus = DemoId(2802);
constexpr uint32_t kDemoVecMulFloat = DemoId(2804);
// "RAY_CastWorld" and "RAY_PosGet" of the ray-cast library.
constexpr uint32_t kDemoRayCastWorld = DemoId(0x6A4, kDemoEngineLibrary);
constexpr uint32_t kDemoRayPosGet = DemoId(0x6A6, kDemoEngineLibrary);
// The dialog library of the text-list kind (kind 8) and its dialog value
// type.
constexpr uint32_t kDemoTextListKind = 8;
constexpr uint32_t kDemoDialogType = DemoId(0x02, kDemoTextListKind);
constexpr uint32_t kDemoCreateCtxt = DemoId(0x6B, kDemoTextListKind);
constexpr uint32_t kDemoGetValidableList = DemoId(0x96, kDemoTextListKind);
constexpr uint32_t kDemoValidate = DemoId(0x97, kDemoTextListKind);
constexpr uint32_t kDemoGetByRank = DemoId(0x99, kDemoTextListKind);
constexpr uint32_t kDemoDialogsCountGet = DemoId(0xD1, kDemoTextListKind);
// "ACT_CurSet" of the Actions modifier's library (kind 15), and the wait
// keyword.
constexpr uint32_t kDemoActionsKind = 15;
constexpr uint32_t kDemoActCurSet = DemoId(200, kDemoActionsKind);
constexpr uint32_t kDemoWait = DemoId(2076);
// The mailbox library (kind 2) with its message type, and the network
// library (kind 5).
constexpr uint32_t kDemoMailboxKind = 2;
constexpr uint32_t kDemoMessageType = DemoId(1, kDemoMailboxKind);
constexpr uint32_t kDemoMssgGetCount = DemoId(100, kDemoMailboxKind);
constexpr uint32_t kDemoMssgPush = DemoId(102, kDemoMailboxKind);
constexpr uint32_t kDemoNetworkKind = 5;
constexpr uint32_t kDemoNetShortPath = DemoId(120, kDemoNetworkKind);
constexpr uint32_t kDemoNetShortGetDist = DemoId(123, kDemoNetworkKind);
// The event zone library (kind 19).
constexpr uint32_t kDemoZoneKind = 19;
constexpr uint32_t kDemoZdeGetAllObj = DemoId(71, kDemoZoneKind);
constexpr uint32_t kDemoZdeOverlapBvPos = DemoId(80, kDemoZoneKind);
// "IO_JoystickMove" of the engine's input functions, the group library
// (kind 4) and the vector addition keyword.
constexpr uint32_t kDemoJoystickMove = DemoId(113, kDemoEngineLibrary);
constexpr uint32_t kDemoGroupKind = 4;
constexpr uint32_t kDemoGrpOwnerPosSet = DemoId(5, kDemoGroupKind);
constexpr uint32_t kDemoGrpOwnerPosGet = DemoId(6, kDemoGroupKind);
constexpr uint32_t kDemoVecPlus = DemoId(2803);
// "CAM_ViewMatrixSet" of the core library and "VeZ_SectoUpdateApply" of
// the engine's world functions.
constexpr uint32_t kDemoCamViewMatrixSet = DemoId(7300);
constexpr uint32_t kDemoSectoUpdateApply = DemoId(1902, kDemoEngineLibrary);

uint32_t DemoFloatBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

void DemoEmit(std::vector<uint32_t>& code, std::initializer_list<uint32_t> words) {
  code.insert(code.end(), words.begin(), words.end());
}

// member = SND_Play(kit, item, no owner, flags 0), the kit as the call's
// receiver.
void DemoPlay(std::vector<uint32_t>& code, uint32_t kit, int32_t item, const DemoScriptMember& member) {
  DemoEmit(code, {kDemoGlobalVar, member.m_Offset, 4});
  DemoEmit(code, {kDemoReference, kit, kDemoUltraMdf});
  DemoEmit(code, {kDemoInt, static_cast<uint32_t>(item), kDemoInt, 0, kDemoInt, 0});
  DemoEmit(code, {kDemoSndPlay, kDemoAffect4});
}

void DemoMember(std::vector<uint32_t>& code, const DemoScriptMember& member, uint32_t size = 4) {
  DemoEmit(code, {kDemoGlobalVar, member.m_Offset, size});
}

// member = DIAL_GetValidableList(context, any category, into, at most 1).
void DemoListDialogs(std::vector<uint32_t>& code, const DemoScriptMember& count, const DemoScriptMember& into) {
  DemoMember(code, count);
  DemoMember(code, kDemoDialogContext);
  DemoEmit(code, {kDemoInt, 0xFFFFFFFFu});
  DemoMember(code, into, kDemoDialogValueBytes);
  DemoEmit(code, {kDemoInt, 1, kDemoGetValidableList, kDemoAffect4});
}

}  // namespace

std::vector<uint32_t> DemoScriptTrack(const DemoScriptKeys& keys, const DemoScriptPlan& plan) {
  std::vector<uint32_t> code;
  if (keys.m_Camera != 0) {
    // CAM_ViewMatrixSet(view 0, camera object); CameraPosition =
    // camera.OBJ_PosGet(); AppliedSectorCount = VeZ_SectoUpdateApply(
    // CameraPosition, capacity, AppliedSectors, AppliedSectorCount): what
    // lies in a sector is drawn only while the sector is applied.
    DemoEmit(code, {kDemoInt, 0, kDemoReference, keys.m_Camera, kDemoCamViewMatrixSet});
    DemoMember(code, kDemoCameraPosition, 12);
    DemoEmit(code, {kDemoReference, keys.m_Camera, kDemoUltraObj, kDemoPosGet, kDemoAffectX, 12});
    DemoMember(code, kDemoAppliedSectorCount);
    DemoMember(code, kDemoCameraPosition, 12);
    DemoEmit(code, {kDemoInt, kDemoAppliedSectorCapacity});
    DemoMember(code, kDemoAppliedSectors, kDemoAppliedSectorCapacity * 4);
    DemoMember(code, kDemoAppliedSectorCount);
    DemoEmit(code, {kDemoSectoUpdateApply, kDemoAffect4});
  }
  DemoPlay(code, keys.m_Kit, plan.m_FirstItem, kDemoFirstSound);
  DemoPlay(code, keys.m_Kit, plan.m_SecondItem, kDemoSecondSound);
  // member = STR_MaterialSet(text bank member).
  DemoEmit(code, {kDemoGlobalVar, kDemoTextFonts.m_Offset, 4});
  DemoEmit(code, {kDemoGlobalVar, kDemoTextBank.m_Offset, 4, kDemoStrMaterialSet, kDemoAffect4});
  // member = STR_Display_W(text, position, lifetime -1: until freed).
  DemoEmit(code, {kDemoGlobalVar, kDemoTextLine.m_Offset, 4});
  std::vector<uint32_t> text((plan.m_Text.size() * 2 + 2 + 3) / 4, 0);
  std::memcpy(text.data(), plan.m_Text.data(), plan.m_Text.size() * 2);
  DemoEmit(code, {kDemoWideText, static_cast<uint32_t>(text.size())});
  code.insert(code.end(), text.begin(), text.end());
  DemoEmit(code, {kDemoVector, DemoFloatBits(plan.m_TextPosition[0]), DemoFloatBits(plan.m_TextPosition[1]),
                  DemoFloatBits(plan.m_TextPosition[2])});
  DemoEmit(code, {kDemoFloat, DemoFloatBits(-1.0f), kDemoStrDisplayW, kDemoAffect4});
  // OBJ_RotateGlobalZ(turn); member = OBJ_PosGet().
  DemoEmit(code, {kDemoFloat, DemoFloatBits(plan.m_Turn), kDemoRotateGlobalZ});
  DemoEmit(code, {kDemoGlobalVar, kDemoPosition.m_Offset, 12});
  DemoEmit(code, {kDemoPosGet, kDemoAffectX, 12});
  // DialogCount = DIAL_DialogsCountGet(), the text list as the receiver.
  DemoMember(code, kDemoDialogCount);
  DemoEmit(code, {kDemoReference, keys.m_TextList, kDemoUltraMdf, kDemoDialogsCountGet, kDemoAffect4});
  // DialogContext = DIAL_CreateCtxt(text list).
  DemoMember(code, kDemoDialogContext);
  DemoEmit(code, {kDemoReference, keys.m_TextList, kDemoCreateCtxt, kDemoAffect4});
  // The first validable dialog.
  DemoListDialogs(code, kDemoListedFirst, kDemoFirstDialog);
  // ValidatedDialog = DIAL_GetByRank(0): the first entry of the first
  // dialog file, the text list as the receiver; then it is validated.
  DemoMember(code, kDemoValidatedDialog, kDemoDialogValueBytes);
  DemoEmit(code, {kDemoReference, keys.m_TextList, kDemoUltraMdf, kDemoInt, 0, kDemoGetByRank});
  DemoEmit(code, {kDemoAffectX, kDemoDialogValueBytes});
  DemoMember(code, kDemoDialogContext);
  DemoMember(code, kDemoValidatedDialog, kDemoDialogValueBytes);
  DemoEmit(code, {kDemoValidate});
  // The dialog validable after it.
  DemoListDialogs(code, kDemoListedAfter, kDemoDialogAfter);
  // FloorHit = RAY_CastWorld(origin, direction, flags 0); FloorHitPos =
  // RAY_PosGet().
  DemoMember(code, kDemoFloorHit);
  DemoEmit(code, {kDemoVector, DemoFloatBits(plan.m_RayOrigin[0]), DemoFloatBits(plan.m_RayOrigin[1]),
                  DemoFloatBits(plan.m_RayOrigin[2])});
  DemoEmit(code, {kDemoVector, DemoFloatBits(plan.m_RayDirection[0]), DemoFloatBits(plan.m_RayDirection[1]),
                  DemoFloatBits(plan.m_RayDirection[2])});
  DemoEmit(code, {kDemoInt, 0, kDemoRayCastWorld, kDemoAffect4});
  DemoMember(code, kDemoFloorHitPos, 12);
  DemoEmit(code, {kDemoRayPosGet, kDemoAffectX, 12});
  // MSSG_Push(mailbox, Message, flags 0): visible at once, the script's
  // object as its sender; MessageCount = MSSG_GetCount(mailbox). Member
  // arguments go before the receiver: a member access reads the current
  // instance, which the receiver replaces.
  DemoMember(code, kDemoMessage, kDemoMessageBytes);
  DemoEmit(code, {kDemoReference, keys.m_Mailbox, kDemoUltraMdf, kDemoInt, 0, kDemoMssgPush});
  DemoMember(code, kDemoMessageCount);
  DemoEmit(code, {kDemoReference, keys.m_Mailbox, kDemoUltraMdf, kDemoMssgGetCount, kDemoAffect4});
  // PathCount = NET_ShortPath(network, Path, capacity, start, goal);
  // PathCost = NET_ShortGetDist().
  DemoMember(code, kDemoPathCount);
  DemoMember(code, kDemoPath, kDemoPathCapacity * 4);
  DemoEmit(code, {kDemoReference, keys.m_Network, kDemoUltraMdf});
  DemoEmit(code, {kDemoInt, kDemoPathCapacity, kDemoInt, static_cast<uint32_t>(plan.m_PathStart), kDemoInt,
                  static_cast<uint32_t>(plan.m_PathGoal), kDemoNetShortPath, kDemoAffect4});
  DemoMember(code, kDemoPathCost);
  DemoEmit(code, {kDemoNetShortGetDist, kDemoAffect4});
  // wait(m_WalkAfter); ACT_CurSet(walk, flags 0), the Actions modifier as
  // the receiver.
  if (keys.m_Actions != 0) {
    DemoEmit(code, {kDemoFloat, DemoFloatBits(plan.m_WalkAfter), kDemoWait});
    DemoEmit(code, {kDemoReference, keys.m_Actions, kDemoUltraMdf});
    DemoEmit(code, {kDemoInt, static_cast<uint32_t>(plan.m_WalkAction), kDemoInt, 0, kDemoActCurSet});
  }
  // After the wait the zone has stepped with the world: ZoneInside =
  // ZDE_OverlapBvPos(zone, Position); ZoneCount =
  // ZDE_OverlapSnPBvBvGetAllObj(zone, ZoneObjects, capacity).
  if (keys.m_Zone != 0) {
    if (keys.m_Actions == 0) DemoEmit(code, {kDemoFloat, DemoFloatBits(plan.m_WalkAfter), kDemoWait});
    DemoMember(code, kDemoZoneInside);
    DemoMember(code, kDemoPosition, 12);
    DemoEmit(code, {kDemoReference, keys.m_Zone, kDemoUltraMdf, kDemoZdeOverlapBvPos, kDemoAffect4});
    DemoMember(code, kDemoZoneCount);
    DemoMember(code, kDemoZoneObjects, kDemoZoneCapacity * 4);
    DemoEmit(code, {kDemoReference, keys.m_Zone, kDemoUltraMdf});
    DemoEmit(code, {kDemoInt, kDemoZoneCapacity, kDemoZdeGetAllObj, kDemoAffect4});
  }
  if (keys.m_Group == 0 && keys.m_Character == 0 && keys.m_Slider == 0) {
    // Done: the track yields here in every later frame.
    DemoEmit(code, {kDemoMeta, 0});
    return code;
  }
  // From now on, every frame; the yield resumes at the loop's start in the
  // next frame.
  const size_t loop = code.size();
  if (keys.m_Group != 0) {
    // GroupPosition = GRP_OwnerPosGet(group); Stick = IO_JoystickMove(0,
    // 0); GRP_OwnerPosSet(group, GroupPosition + Stick) (the argument
    // pushed before the group's receiver prefix).
    DemoMember(code, kDemoGroupPosition, 12);
    DemoEmit(code, {kDemoReference, keys.m_Group, kDemoUltraMdf, kDemoGrpOwnerPosGet, kDemoAffectX, 12});
    DemoMember(code, kDemoStick, 12);
    DemoEmit(code, {kDemoInt, 0, kDemoInt, 0, kDemoJoystickMove, kDemoAffectX, 12});
    DemoMember(code, kDemoGroupPosition, 12);
    DemoMember(code, kDemoStick, 12);
    DemoEmit(code, {kDemoVecPlus, kDemoReference, keys.m_Group, kDemoUltraMdf, kDemoGrpOwnerPosSet});
  }
  if (keys.m_Character != 0) {
    // CharacterPosition = character.OBJ_PosGet(); CharacterStep =
    // MTH_VecCrossProduct((0, 0, sin a), P - C) + (P - C) * (cos a - 1),
    // the move that turns the character by a about the walk's centre C;
    // character.OBJ_PosSetDyn(P + CharacterStep). The step follows from
    // where the character stands, so the walk keeps its circle; a one-off
    // call would leave the character sliding at that speed, so the walk is
    // asked again every frame.
    const uint32_t character[] = {kDemoReference, keys.m_Character, kDemoUltraObj};
    const uint32_t centre[] = {kDemoVector, DemoFloatBits(plan.m_CharacterCentre[0]),
                               DemoFloatBits(plan.m_CharacterCentre[1]), DemoFloatBits(plan.m_CharacterCentre[2])};
    const auto fromCentre = [&] {
      DemoMember(code, kDemoCharacterPosition, 12);
      code.insert(code.end(), std::begin(centre), std::end(centre));
      DemoEmit(code, {kDemoVecMinus});
    };
    DemoMember(code, kDemoCharacterPosition, 12);
    code.insert(code.end(), std::begin(character), std::end(character));
    DemoEmit(code, {kDemoPosGet, kDemoAffectX, 12});
    DemoMember(code, kDemoCharacterStep, 12);
    DemoEmit(code, {kDemoVector, 0, 0, DemoFloatBits(std::sin(plan.m_CharacterTurn))});
    fromCentre();
    DemoEmit(code, {kDemoVecCrossProduct});
    fromCentre();
    DemoEmit(code, {kDemoFloat, DemoFloatBits(std::cos(plan.m_CharacterTurn) - 1.0f), kDemoVecMulFloat, kDemoVecPlus});
    DemoEmit(code, {kDemoAffectX, 12});
    DemoMember(code, kDemoCharacterPosition, 12);
    DemoMember(code, kDemoCharacterStep, 12);
    DemoEmit(code, {kDemoVecPlus});
    code.insert(code.end(), std::begin(character), std::end(character));
    DemoEmit(code, {kDemoPosSetDyn});
  }
  if (keys.m_Slider != 0) {
    // SliderPosition = slider.OBJ_PosGet(); slider.OBJ_PosSetDyn(
    // SliderPosition + (step, 0, 0)): walls in the way turn the walk into
    // a slide.
    const uint32_t slider[] = {kDemoReference, keys.m_Slider, kDemoUltraObj};
    DemoMember(code, kDemoSliderPosition, 12);
    code.insert(code.end(), std::begin(slider), std::end(slider));
    DemoEmit(code, {kDemoPosGet, kDemoAffectX, 12});
    DemoMember(code, kDemoSliderPosition, 12);
    DemoEmit(code, {kDemoVector, DemoFloatBits(plan.m_SliderStep), 0, 0, kDemoVecPlus});
    code.insert(code.end(), std::begin(slider), std::end(slider));
    DemoEmit(code, {kDemoPosSetDyn});
  }
  DemoEmit(code, {kDemoMeta, static_cast<uint32_t>(-static_cast<int32_t>(code.size() - loop))});
  return code;
}

std::vector<DemoScriptFile> DemoScriptFiles(const DemoScriptKeys& keys, const DemoScriptPlan& plan) {
  auto members = std::make_shared<VarDesc>();
  uint32_t slot = 0;
  const auto add = [&](const DemoScriptMember& m, uint32_t type, uint32_t size) {
    VarEntry entry;
    entry.slot = slot++;
    entry.type = type;
    entry.size = size;
    entry.offset = m.m_Offset;
    entry.name = m.m_Name;
    members->entries.push_back(entry);
  };
  for (const DemoScriptMember& m : {kDemoFirstSound, kDemoSecondSound, kDemoTextLine}) add(m, kDemoIntType, 4);
  add(kDemoPosition, kDemoVectorType, 12);
  add(kDemoTextFonts, kDemoIntType, 4);
  add(kDemoTextBank, kDemoMaterialListType, 4);
  for (const DemoScriptMember& m : {kDemoDialogCount, kDemoDialogContext, kDemoListedFirst, kDemoFirstDialog,
                                    kDemoListedAfter, kDemoDialogAfter, kDemoValidatedDialog}) {
    const bool dialog = m.m_Offset == kDemoFirstDialog.m_Offset || m.m_Offset == kDemoDialogAfter.m_Offset ||
                        m.m_Offset == kDemoValidatedDialog.m_Offset;
    add(m, dialog ? kDemoDialogType : kDemoIntType, dialog ? kDemoDialogValueBytes : 4);
  }
  add(kDemoFloorHit, kDemoIntType, 4);
  add(kDemoFloorHitPos, kDemoVectorType, 12);
  add(kDemoMessageCount, kDemoIntType, 4);
  add(kDemoMessage, kDemoMessageType, kDemoMessageBytes);
  add(kDemoPathCount, kDemoIntType, 4);
  add(kDemoPath, kDemoIntType, kDemoPathCapacity * 4);
  add(kDemoPathCost, kDemoFloatType, 4);
  add(kDemoZoneInside, kDemoIntType, 4);
  add(kDemoZoneCount, kDemoIntType, 4);
  add(kDemoZoneObjects, kDemoIntType, kDemoZoneCapacity * 4);
  add(kDemoGroupPosition, kDemoVectorType, 12);
  add(kDemoStick, kDemoVectorType, 12);
  add(kDemoCharacterPosition, kDemoVectorType, 12);
  add(kDemoCharacterStep, kDemoVectorType, 12);
  add(kDemoSliderPosition, kDemoVectorType, 12);
  add(kDemoCameraPosition, kDemoVectorType, 12);
  add(kDemoAppliedSectorCount, kDemoIntType, 4);
  add(kDemoAppliedSectors, kDemoIntType, kDemoAppliedSectorCapacity * 4);
  members->bufferSize = kDemoMemberBytes;
  // No line until the track has made one (a slot may be 0); no position
  // until the track has read one (-1, -1, -1); no fonts until the bank was
  // set (-1); no dialog counts until the track has listed (-1); no floor
  // hit (0) at (-1, -1, -1) until the ray was cast; no message count, path
  // or cost until the track has posted and searched (-1).
  const uint32_t minusOne = DemoFloatBits(-1.0f);
  members->init = {0,           0, 0xFFFFFFFFu, minusOne, minusOne, minusOne, 0xFFFFFFFFu, keys.m_TextBank,
                   0,           0, 0xFFFFFFFFu, 0,        0,        0xFFFFFFFFu, 0,        0,
                   0,           0,           0, minusOne, minusOne, minusOne};
  members->init.resize(kDemoMemberBytes / 4, 0);
  // No stick until the track has read the pad (-1, -1, -1).
  for (uint32_t k = 0; k < 3; ++k) members->init[kDemoStick.m_Offset / 4 + k] = minusOne;
  // No character position until the track has read one (-1, -1, -1).
  for (uint32_t k = 0; k < 3; ++k) members->init[kDemoCharacterPosition.m_Offset / 4 + k] = minusOne;
  for (uint32_t k = 0; k < 3; ++k) members->init[kDemoSliderPosition.m_Offset / 4 + k] = minusOne;
  // No camera position until the track has read one; no sector applied.
  for (uint32_t k = 0; k < 3; ++k) members->init[kDemoCameraPosition.m_Offset / 4 + k] = minusOne;
  members->init[kDemoMessageCount.m_Offset / 4] = 0xFFFFFFFFu;
  // The message: id, lifetime, no sender (the post names the poster),
  // no station, then its stock with the first int slot set.
  const uint32_t message = kDemoMessage.m_Offset / 4;
  members->init[message] = static_cast<uint32_t>(kDemoMessageId);
  members->init[message + 1] = DemoFloatBits(kDemoMessageLife);
  members->init[message + 4] = static_cast<uint32_t>(kDemoMessageInt);
  members->init[kDemoPathCount.m_Offset / 4] = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < kDemoPathCapacity; ++i) members->init[kDemoPath.m_Offset / 4 + i] = 0xFFFFFFFFu;
  members->init[kDemoPathCost.m_Offset / 4] = minusOne;
  // No zone answers until the track has asked (-1).
  members->init[kDemoZoneInside.m_Offset / 4] = 0xFFFFFFFFu;
  members->init[kDemoZoneCount.m_Offset / 4] = 0xFFFFFFFFu;
  if (keys.m_ReportTrack != 0) AddDemoReportMembers(*members);
  Model model;
  model.members = members;
  // The model's first function starts the first track, its second the
  // second.
  model.parts = {{keys.m_Track, 0, -1}};
  std::vector<DemoScriptFile> files = {
      {keys.m_Instance, "demo.scr", InstanceFile(keys.m_Model, nullptr)},
      {keys.m_Model, "demo.mdl", {}},
      {keys.m_Track, "demo_track.fct", FunctionFile("DemoTrack", nullptr, DemoScriptTrack(keys, plan))},
  };
  if (keys.m_ReportTrack != 0) {
    model.parts.push_back({keys.m_ReportTrack, 0, -1});
    model.parts.push_back({keys.m_ReportProcedures, 0, -2});
    const std::shared_ptr<VarDesc> locals = DemoReportLocals();
    DemoReportPlan reportPlan;
    reportPlan.m_Object = keys.m_ReportObject;
    reportPlan.m_Skeleton = keys.m_Skeleton;
    reportPlan.m_Events = keys.m_Events;
    reportPlan.m_Dynamics = keys.m_Dynamics;
    reportPlan.m_Navigation = keys.m_Navigation;
    files.push_back(
        {keys.m_ReportTrack, "demo_report.fct", FunctionFile("DemoReport", locals.get(), DemoReportTrack(reportPlan))});
    files.push_back({keys.m_ReportProcedures, "demo_report.fcl", DemoReportProcedures()});
  }
  files[1].m_Bytes = ModelFile(model);
  return files;
}

std::vector<DemoScriptFile> OneTrackScriptFiles(uint32_t instance, uint32_t model, uint32_t track,
                                                const std::string& name, const char* function,
                                                const std::shared_ptr<VarDesc>& members, std::vector<uint32_t> code) {
  Model stored;
  stored.members = members;
  stored.parts = {{track, 0, -1}};
  return {
      {instance, name + ".scr", InstanceFile(model, nullptr)},
      {model, name + ".mdl", ModelFile(stored)},
      {track, name + "_track.fct", FunctionFile(function, nullptr, code)},
  };
}

}  // namespace scriptdata
