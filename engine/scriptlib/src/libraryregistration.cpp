// Registration of the engine's own script libraries (ids number << 16 |
// 0xFFFF; the world view's VeZ_ functions and, when bound, the ray casts
// RAY_ join the device and tool step,
// the LST_ object lists the object library), and the device and tool
// functions that have no device or tool behind them: the motion
// controller IO_Gem (no such controller is served), the two SCR_
// conversions and EDITOR_ (no editor is present).
#include "scriptlib/autowrap.h"
#include "script/aistack.h"
#include "script/functionregistry.h"
#include "scriptlib/calltarget.h"
#include "scriptlib/corelibrary.h"
#include "scriptlib/raylibrary.h"

namespace devtools {

// Removes the arguments a call pushed (entries and bytes exactly); false
// when the stacks hold fewer.
bool DropCallArguments(uint32_t entries, uint32_t bytes) {
  const uint32_t depth = AIStack::GetDepth(), top = AIStack::GetTop();
  if (depth < entries || top < bytes) return false;
  AIStack::Reset(top - bytes, depth - entries);
  return true;
}

enum class Answer { kNothing, kZero, kOne };

// The shared handlers: the arguments removed, a constant pushed.
template <uint32_t Entries, uint32_t Bytes, Answer A>
AIResult Constant(AICell* instruction) {
  if (!DropCallArguments(Entries, Bytes)) return kAIExitAbort;
  bool ok = true;
  if (A == Answer::kZero) ok = scriptlib::PushResult(int32_t{0});
  if (A == Answer::kOne) ok = scriptlib::PushResult(int32_t{1});
  return scriptlib::Next(instruction, ok);
}

constexpr AIHandler kDiscard0 = Constant<0, 0, Answer::kNothing>;
constexpr AIHandler kDiscard1 = Constant<1, 4, Answer::kNothing>;
constexpr AIHandler kDiscard2 = Constant<2, 8, Answer::kNothing>;
constexpr AIHandler kZero0 = Constant<0, 0, Answer::kZero>;
constexpr AIHandler kZero1 = Constant<1, 4, Answer::kZero>;
constexpr AIHandler kOne1 = Constant<1, 4, Answer::kOne>;
constexpr AIHandler kZero2 = Constant<2, 8, Answer::kZero>;
constexpr AIHandler kZero2v = Constant<2, 16, Answer::kZero>;   // an int and a vector
constexpr AIHandler kZero2m = Constant<2, 68, Answer::kZero>;   // an int and a matrix
constexpr AIHandler kZero3v = Constant<3, 20, Answer::kZero>;   // two ints and a vector

// Plain entries of the same, for native code.
void NativeNothing() {}
int64_t NativeZero() { return 0; }
int64_t NativeOne() { return 1; }

// The conversions only reinterpret the 4 bytes.
uint32_t IntToString(int32_t value) { return static_cast<uint32_t>(value); }
int64_t StringToInt(uint32_t value) { return static_cast<int32_t>(value); }

// Called on an object only to end the call's object prefix.
void SingleDisplayObject(uint32_t /*object*/) { SCR_TakeCurrentObject(); }

using scriptlib::Plain;
using scriptlib::Row;

const AILibraryEntry kDeviceToolEntries[] = {
    {250, "IO_GemSphereHueSet", kZero2, Plain(NativeZero)},
    {251, "IO_GemSpherePositionGet", kZero2v, Plain(NativeZero)},
    {252, "IO_GemSphereSpeedGet", kZero2v, Plain(NativeZero)},
    {253, "IO_GemSphereAccelGet", kZero2v, Plain(NativeZero)},
    {254, "IO_GemHandPositionGet", kZero2v, Plain(NativeZero)},
    {255, "IO_GemHandSpeedGet", kZero2v, Plain(NativeZero)},
    {256, "IO_GemHandAccelGet", kZero2v, Plain(NativeZero)},
    {257, "IO_GemOrientationGet", kZero2m, Plain(NativeZero)},
    {258, "IO_GemAngularSpeedGet", kZero2v, Plain(NativeZero)},
    {259, "IO_GemIsSphereVisible", kZero1, Plain(NativeZero)},
    {260, "IO_GemBankingSet", kZero2v, Plain(NativeZero)},
    {261, "IO_GemTriggerValueGet", kZero2, Plain(NativeZero)},
    {262, "IO_GemCalibrate", kZero1, Plain(NativeZero)},
    {263, "IO_GemDeviceStateGet", kZero1, Plain(NativeZero)},
    {264, "IO_GemStatusFlagsGet", kZero1, Plain(NativeZero)},
    {265, "IO_GemInit", kOne1, Plain(NativeOne)},
    {266, "IO_GemAngularAccelGet", kZero2v, Plain(NativeZero)},
    {267, "IO_GemRawAccelerometerDataGet", kZero3v, Plain(NativeZero)},
    {268, "IO_GemRawGyroDataGet", kZero3v, Plain(NativeZero)},
    {269, "IO_GemSphereImagePositionGet", kZero2v, Plain(NativeZero)},
    {270, "IO_GemSphereImageRadiusGet", kZero2, Plain(NativeZero)},
    {271, "IO_GemSphereImageProjectionGet", kZero2v, Plain(NativeZero)},
    {272, "IO_GemSphereImageDistanceGet", kZero2, Plain(NativeZero)},
    {273, "IO_GemPitchCompute", kZero2, Plain(NativeZero)},
    {274, "IO_GemYawCompute", kZero2, Plain(NativeZero)},
    {275, "IO_GemRollCompute", kZero2, Plain(NativeZero)},
    {276, "IO_GemMaxYawSet", kDiscard1, Plain(NativeNothing)},
    {277, "IO_GemPointerAngularCompute", kZero2v, Plain(NativeZero)},
    {278, "IO_GemPointerLaserCompute", kZero2v, Plain(NativeZero)},
    {281, "IO_GemSphereForceColorSet", kDiscard2, Plain(NativeNothing)},
    Row<IntToString>(1950, "SCR_int2string"),
    Row<StringToInt>(1951, "SCR_string2int"),
    {2120, "EDITOR_InstanciatePrefab", kZero1, Plain(NativeZero)},
    {2121, "EDITOR_DeleteObject", kDiscard1, Plain(NativeNothing)},
    {2122, "EDITOR_MapSave", kDiscard0, Plain(NativeNothing)},
    Row<SingleDisplayObject>(2123, "EDITOR_SingleDisplayObject"),
    {2124, "EDITOR_GetPrefabComment", kZero1, Plain(NativeZero)},
    {2125, "EDITOR_IsEditorMode", kZero0, Plain(NativeZero)},
};

}  // namespace devtools

namespace scriptlib {
com::InterfacePointer<RayLibraryInterface> g_pRayLibrary("scriptlib::RayLibraryInterface");
}  // namespace scriptlib

// The ray casts join the device and tool step when they are present.
const AILibraryEntry* SCR_RayCastsIfPresent_GetTable(uint32_t* count) {
  *count = 0;
  scriptlib::RayLibraryInterface* rays = scriptlib::g_pRayLibrary.Get();
  return rays ? rays->GetTable(count) : nullptr;
}

const AILibraryEntry* SCR_DeviceTools_GetTable(uint32_t* count) {
  *count = sizeof(devtools::kDeviceToolEntries) / sizeof(devtools::kDeviceToolEntries[0]);
  return devtools::kDeviceToolEntries;
}

const AILibraryTableGetter* SCR_EngineLibraries_GetTables(uint32_t* count) {
  static constexpr AILibraryTableGetter kTables[] = {
      SCR_InputFunctions_GetTable,
      SCR_FileFunctions_GetTable,
      SCR_DeviceTools_GetTable,
      SCR_BigFunctions_GetTable,
      SCR_ZevFunctions_GetTable,
      SCR_WorldView_GetTable,
      SCR_RayCastsIfPresent_GetTable,
      SCR_WorldFunctions_GetTable,
      SCR_ObjPositions_GetTable,
      SCR_ObjRotations_GetTable,
      SCR_ObjHierarchy_GetTable,
      SCR_ObjControl_GetTable,
      SCR_ObjRanks_GetTable,
      SCR_ObjModifiers_GetTable,
      SCR_ObjectLists_GetTable,
  };
  *count = sizeof(kTables) / sizeof(kTables[0]);
  return kTables;
}

namespace scriptlib {

void CoreLibrary::RegisterEngineLibraries() {
  uint32_t tableCount = 0;
  const AILibraryTableGetter* tables = SCR_EngineLibraries_GetTables(&tableCount);
  RegisterLibraryTables(tables, tableCount, kAINoOwner);
  SCR_WorldFunctions_RegisterTypes();
}

}  // namespace scriptlib
