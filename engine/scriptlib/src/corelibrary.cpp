/*
 * Fills the function registry with the core script functions. RegisterFunctions asks
 * SCR_CoreLibrary_GetTables for the list of table getters, and RegisterLibraryTables calls each
 * getter and registers one record per row, under an id made from the row's number and the owner.
 * Destroying the library closes the script files.
 */
#include "scriptlib/corelibrary.h"

#include "script/functionregistry.h"
#include "scriptlib/filefunctions.h"

namespace scriptlib {

com::ClassDescriptor g_CoreLibraryDescriptor = com::MakeDescriptor<CoreLibrary>("script::CoreLibrary");

com::ClassDescriptor* CoreLibrary::GetClassDescriptor() const { return &g_CoreLibraryDescriptor; }

CoreLibrary::~CoreLibrary() { CloseScriptFiles(); }

void RegisterLibraryTables(const AILibraryTableGetter* tables, uint32_t tableCount, uint32_t owner) {
  for (uint32_t t = 0; t < tableCount; ++t) {
    uint32_t count = 0;
    const AILibraryEntry* entries = tables[t](&count);
    for (uint32_t i = 0; i < count; ++i) {
      // Cleared for every row, so a field not set below is zero and nothing carries over from the
      // row before.
      AIFunctionRecord record{};
      record.mp_Wrapper = entries[i].mp_Wrapper;
      record.mp_Implementation = entries[i].mp_Implementation;
      record.mu32_Id = AIFunctionId(entries[i].mu32_Number, owner);
      record.mu32_Kind = kAIKindLibraryFunction;
      record.mpsz_Name = entries[i].mpsz_Name;
      AIFunctionRegistry::Register(record);
    }
  }
}

void CoreLibrary::RegisterFunctions(uint32_t owner) {
  uint32_t tableCount = 0;
  const AILibraryTableGetter* tables = SCR_CoreLibrary_GetTables(&tableCount);
  RegisterLibraryTables(tables, tableCount, owner);
  // These functions are not in the table list and register themselves, without being given the
  // owner.
  SCR_MdfFunctions_Register();
}

}  // namespace scriptlib

const AILibraryTableGetter* SCR_CoreLibrary_GetTables(uint32_t* count) {
  // A new function table has to be listed here to be registered; the list order is the order of
  // registration.
  static constexpr AILibraryTableGetter kTables[] = {
      SCR_ArgumentWrappers_GetTable, SCR_InstanceFunctions_GetTable, SCR_FlagsAndTime_GetTable,
      SCR_ColorFunctions_GetTable,   SCR_ScalarMath_GetTable,        SCR_VectorFunctions_GetTable,
      SCR_MatrixFunctions_GetTable,  SCR_CurveFunctions_GetTable,    SCR_BitArrays_GetTable,
      SCR_ImagesAndConfig_GetTable,  SCR_ObjectRefs_GetTable,        SCR_Strings_GetTable,
      SCR_DataSets_GetTable,         SCR_PathGraphs_GetTable,        SCR_Geometry_GetTable,
      SCR_Blackboard_GetTable,       SCR_ComFunctions_GetTable,      SCR_TaskFunctions_GetTable,
      SCR_SignalFunctions_GetTable,  SCR_TextFunctions_GetTable,     SCR_PhotoFunctions_GetTable,
      SCR_CameraViews_GetTable,      SCR_PhotoCaptureFunctions_GetTable,
  };
  *count = sizeof(kTables) / sizeof(kTables[0]);
  return kTables;
}
