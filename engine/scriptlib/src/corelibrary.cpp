#include "scriptlib/corelibrary.h"

#include <initializer_list>

#include "script/functionregistry.h"

namespace scriptlib {

com::ClassDescriptor g_CoreLibraryDescriptor = com::MakeDescriptor<CoreLibrary>("script::CoreLibrary");

com::ClassDescriptor* CoreLibrary::GetClassDescriptor() const { return &g_CoreLibraryDescriptor; }

void CoreLibrary::RegisterFunctions(uint32_t owner) {
  using GetTable = const AILibraryEntry* (*)(uint32_t*);
  for (GetTable table : {SCR_ArgumentWrappers_GetTable, SCR_InstanceFunctions_GetTable, SCR_FlagsAndTime_GetTable,
                         SCR_ComFunctions_GetTable, SCR_TaskFunctions_GetTable, SCR_SignalFunctions_GetTable,
                         SCR_TextFunctions_GetTable, SCR_PhotoFunctions_GetTable}) {
    uint32_t count = 0;
    const AILibraryEntry* entries = table(&count);
    for (uint32_t i = 0; i < count; ++i) {
      AIFunctionRecord record{};
      record.mp_Wrapper = entries[i].mp_Wrapper;
      record.mp_Implementation = entries[i].mp_Implementation;
      record.mu32_Id = AIFunctionId(entries[i].mu32_Number, owner);
      record.mu32_Kind = kAIKindLibraryFunction;
      record.mpsz_Name = entries[i].mpsz_Name;
      AIFunctionRegistry::Register(record);
    }
  }
  SCR_MdfFunctions_Register();
}

}  // namespace scriptlib
