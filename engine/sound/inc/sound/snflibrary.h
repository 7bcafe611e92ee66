#pragma once
// The SNF_ script library: the listener's area, bind and progression in a
// network, the occlusion settings, bank merging into a network's banks and
// bind apertures. Each entry goes through "snf::Interface" (and "slib::ai"
// for banks); without them it does nothing and answers as for no listener.
#include <cstdint>

class Modifier;

namespace snflib {

inline constexpr uint32_t kFunctionCount = 12;

struct FunctionEntry {
  uint32_t mu32_Number;  // the id is number << 16 | the network kind
  const char* mpsz_Name;
};
const FunctionEntry* GetFunctions(uint32_t* count);

int32_t SNF_AreaGetExt(Modifier* network, int32_t table);
int32_t SNF_BindGetExt(Modifier* network, int32_t table);
float SNF_ProgressionGetExt(Modifier* network, int32_t table);
int32_t SNF_TargetNbGetExt(Modifier* network, int32_t ignored0, int32_t ignored1);
int32_t SNF_TargetGetExt(Modifier* network, int32_t ignored0, int32_t ignored1, int32_t ignored2);
void SNF_OcclusionFreqSet(float frequency);
float SNF_OcclusionFreqGet();
void SNF_OcclusionUpdatePeriodSet(int32_t frames);
int32_t SNF_OcclusionUpdatePeriodGet();
void SNF_BankMerge(Modifier* network, Modifier* sound, int32_t table, int32_t mode);
void SNF_BankUnmerge(Modifier* network, int32_t table);
void SNF_BindApertureSet(Modifier* network, int32_t table, int32_t bind, float aperture);

}  // namespace snflib
