#pragma once
// The core script library: the library functions (kind 4) every compiled
// script may call, registered under the script modifier's kind when the
// script engine asks through script::CoreLibraryInterface. Each family
// keeps a table of its functions: number (the id is number << 16 | owner),
// name, the wrapper the interpreter calls, and the plain implementation
// native code calls with the arguments in call order.
//
// Families registered so far: the argument-dropping wrappers of the names
// without behaviour (mostly DBG_) with COLOR_White and the array resets,
// the instance, track and rule functions of SCR_, the script flags SF_
// and the script time TIME_, the communication channels, tasks, signals,
// triggers and callbacks of SCR_, the on-screen text STR_, the photo album
// PHOTO_ (taking photos and the displayer textures through the renderer's
// services), the world's MDF_
// modifier functions, COLOR_, MTH_, OBJ_, PPF_, data sets, script strings,
// TGA_, KavConfig_ and the blackboard functions BB_. Ids of
// the other families are not registered yet and run registry index 0.
#include <cstdint>

#include "script/cell.h"
#include "script/corelibrary.h"

struct AILibraryEntry {
  uint32_t mu32_Number;
  const char* mpsz_Name;
  AIHandler mp_Wrapper;
  void* mp_Implementation;
};

const AILibraryEntry* SCR_ArgumentWrappers_GetTable(uint32_t* count);
const AILibraryEntry* SCR_InstanceFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_FlagsAndTime_GetTable(uint32_t* count);
// Colours, maths, vectors, matrices, curves, geometry, bit arrays, object
// references, path graphs, data sets, strings, images and configuration.
const AILibraryEntry* SCR_ColorFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ScalarMath_GetTable(uint32_t* count);
const AILibraryEntry* SCR_VectorFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_MatrixFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_CurveFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_BitArrays_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ImagesAndConfig_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ObjectRefs_GetTable(uint32_t* count);
const AILibraryEntry* SCR_Strings_GetTable(uint32_t* count);
const AILibraryEntry* SCR_DataSets_GetTable(uint32_t* count);
const AILibraryEntry* SCR_PathGraphs_GetTable(uint32_t* count);
const AILibraryEntry* SCR_Geometry_GetTable(uint32_t* count);
const AILibraryEntry* SCR_Blackboard_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ComFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_TaskFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_SignalFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_TextFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_PhotoFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_PhotoCaptureFunctions_GetTable(uint32_t* count);
// Every table above, in registration order.
using AILibraryTableGetter = const AILibraryEntry* (*)(uint32_t* count);
const AILibraryTableGetter* SCR_CoreLibrary_GetTables(uint32_t* count);
// The engine's own libraries, registered without an owner kind: the
// device and tool step (IO_Gem, the VeZ_ world view, the SCR_ conversions,
// EDITOR_), then the object library (OBJ_ positions, rotations, hierarchy,
// control, ranks, lists, sectors and bounds, and the LST_ object lists).
const AILibraryEntry* SCR_DeviceTools_GetTable(uint32_t* count);
// IO_ keyboard, mouse and pads; IO_File and IO_VazIzir; BIG_; Zev_
// renderer settings and video players.
const AILibraryEntry* SCR_InputFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ZevFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_FileFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_BigFunctions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ObjPositions_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ObjRotations_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ObjHierarchy_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ObjControl_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ObjRanks_GetTable(uint32_t* count);
// Modifier lists, merges, duplication and destroy requests.
const AILibraryEntry* SCR_ObjModifiers_GetTable(uint32_t* count);
const AILibraryEntry* SCR_WorldView_GetTable(uint32_t* count);
// CAM_View: the world's four views (cameras, rectangles, flags,
// projections), with DBG_CamViewFlagsGet.
const AILibraryEntry* SCR_CameraViews_GetTable(uint32_t* count);
// The RAY_ table of the bound ray-cast library, or none.
const AILibraryEntry* SCR_RayCastsIfPresent_GetTable(uint32_t* count);
const AILibraryEntry* SCR_ObjectLists_GetTable(uint32_t* count);
// The world library WOR_, registered between the device and tool step and
// the object library.
const AILibraryEntry* SCR_WorldFunctions_GetTable(uint32_t* count);
// Its value types TYPE_Fog and TYPE_Hdr and the field entries that serve
// them.
void SCR_WorldFunctions_RegisterTypes();
const AILibraryTableGetter* SCR_EngineLibraries_GetTables(uint32_t* count);
// The world's MDF_ library under its own ids (the world's table gives ids,
// names and native entries; the wrappers are the script engine's).
void SCR_MdfFunctions_Register();

namespace scriptlib {

// Registers every entry of the given tables as a library function, its id
// the entry's number under the owner kind.
void RegisterLibraryTables(const AILibraryTableGetter* tables, uint32_t tableCount, uint32_t owner);

class CoreLibrary final : public script::CoreLibraryInterface {
 public:
  // Closes the files scripts left open.
  ~CoreLibrary() override;
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<script::CoreLibraryInterface>(this, id); }
  void RegisterFunctions(uint32_t owner) override;
  void RegisterEngineLibraries() override;
};
extern com::ClassDescriptor g_CoreLibraryDescriptor;

}  // namespace scriptlib
