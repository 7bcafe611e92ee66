/*
 * Exposes the sound networks to scripts as free functions and lists them for registration. Each
 * working function fetches the snf::Interface component at the time of the call and forwards to
 * it, and falls back to a neutral value or does nothing when the component is absent. One constant
 * table ties every function to its number, name and script wrapper, and both GetFunctions and
 * SNF_RegisterLibrary read from it.
 */
#include "sound/snflibrary.h"

#include <cmath>

#include "kernel/facades/soundfacades.h"
#include "scriptwrappers.h"
#include "slib/ai.h"
#include "slib/soundbank.h"
#include "sound/snfnetwork.h"

namespace snflib {

namespace {

snf::Interface* SnfComponent() { return snf::g_pInterface.Get(); }
// A negative table wraps to a huge unsigned value, -1 to 4294967295, which the implementation's
// range checks then turn down.
uint32_t SnfTable(int32_t table) { return static_cast<uint32_t>(table); }

}  // namespace

int32_t SNF_AreaGetExt(Modifier* network, int32_t table) {
  snf::Interface* snf = SnfComponent();
  return snf ? snf->GetListenerArea(network, SnfTable(table)) : -1;
}

int32_t SNF_BindGetExt(Modifier* network, int32_t table) {
  snf::Interface* snf = SnfComponent();
  return snf ? snf->GetListenerBind(network, SnfTable(table)) : -1;
}

float SNF_ProgressionGetExt(Modifier* network, int32_t table) {
  snf::Interface* snf = SnfComponent();
  return snf ? snf->GetListenerProgression(network, SnfTable(table)) : 0.0f;
}

int32_t SNF_TargetNbGetExt(Modifier*, int32_t, int32_t) { return 0; }
int32_t SNF_TargetGetExt(Modifier*, int32_t, int32_t, int32_t) { return -1; }

void SNF_OcclusionFreqSet(float frequency) {
  // Truncated toward zero; values an int cannot hold are held at its ends
  // (the service clamps them to its range anyway), not a number is 0.
  int32_t hz = 0;
  // 2147483520 is the largest float below 2^31. The bounds are tested before the cast because
  // converting a float that an int cannot hold is undefined in C++, and not a number fails both
  // comparisons and so reaches the isnan test.
  if (frequency >= 2147483520.0f)
    hz = INT32_MAX;
  else if (frequency <= -2147483648.0f)
    hz = INT32_MIN;
  else if (!std::isnan(frequency))
    hz = static_cast<int32_t>(frequency);
  if (snf::Interface* snf = SnfComponent()) snf->SetOcclusionFreq(hz);
}

float SNF_OcclusionFreqGet() {
  snf::Interface* snf = SnfComponent();
  return snf ? static_cast<float>(static_cast<uint32_t>(snf->GetOcclusionFreq())) : 0.0f;
}

void SNF_OcclusionUpdatePeriodSet(int32_t frames) {
  if (snf::Interface* snf = SnfComponent()) snf->SetOcclusionUpdatePeriod(frames);
}

int32_t SNF_OcclusionUpdatePeriodGet() {
  snf::Interface* snf = SnfComponent();
  return snf ? snf->GetOcclusionUpdatePeriod() : 0;
}

// Merges the first bank of the sound into the network's bank for the table, and does nothing if
// either is missing. The mode bits are repacked for the call: mode 1 gives 1, mode 4 gives 2, mode
// 5 gives 3, and mode 2 gives 0.
void SNF_BankMerge(Modifier* network, Modifier* sound, int32_t table, int32_t mode) {
  snf::Interface* snf = SnfComponent();
  snk::Interface* kits = snk::g_pInterface.Get();
  slib::ai* ai = slib::g_pAi.Get();
  if (!snf || !kits || !ai || !sound) return;
  slib::SoundBank* bank = snf->GetBank(network, SnfTable(table));
  slib::SoundBank* theirs = nullptr;
  if (kits->GetBankCount(sound) != 0) kits->GetBank(&theirs, sound, 0);
  if (!bank || !theirs) return;
  // Mode bit 0 overrides, bit 2 makes the merge persistent.
  ai->BankMerge(bank, theirs, (mode & 0x1) | ((mode & 0x4) ? 0x2 : 0));
}

void SNF_BankUnmerge(Modifier* network, int32_t table) {
  snf::Interface* snf = SnfComponent();
  if (slib::SoundBank* bank = snf ? snf->GetBank(network, SnfTable(table)) : nullptr) bank->Unmerge();
}

void SNF_BindApertureSet(Modifier* network, int32_t table, int32_t bind, float aperture) {
  if (snf::Interface* snf = SnfComponent())
    snf->SetBindAperture(network, SnfTable(table), static_cast<uint32_t>(bind), aperture);
}

namespace {

struct SnfTableRow {
  FunctionEntry entry;
  void* native;
  AIHandler wrapper;
};

// Receiver is true for the functions whose first parameter is the network modifier, and a new row
// has to follow the same rule.
template <auto F, bool Receiver = false>
SnfTableRow SnfRow(uint32_t number, const char* name) {
  return {{number, name}, reinterpret_cast<void*>(F), &soundscript::Wrapper<F, Receiver>::Run};
}

const SnfTableRow kSnfTable[] = {
    SnfRow<SNF_AreaGetExt, true>(0x12, "SNF_AreaGetExt"),
    SnfRow<SNF_BindGetExt, true>(0x13, "SNF_BindGetExt"),
    SnfRow<SNF_ProgressionGetExt, true>(0x14, "SNF_ProgressionGetExt"),
    SnfRow<SNF_TargetNbGetExt, true>(0x15, "SNF_TargetNbGetExt"),
    SnfRow<SNF_TargetGetExt, true>(0x16, "SNF_TargetGetExt"),
    SnfRow<SNF_OcclusionFreqSet>(0x1E, "SNF_OcclusionFreqSet"),
    SnfRow<SNF_OcclusionFreqGet>(0x1F, "SNF_OcclusionFreqGet"),
    SnfRow<SNF_OcclusionUpdatePeriodSet>(0x20, "SNF_OcclusionUpdatePeriodSet"),
    SnfRow<SNF_OcclusionUpdatePeriodGet>(0x21, "SNF_OcclusionUpdatePeriodGet"),
    SnfRow<SNF_BankMerge, true>(0x22, "SNF_BankMerge"),
    SnfRow<SNF_BankUnmerge, true>(0x23, "SNF_BankUnmerge"),
    SnfRow<SNF_BindApertureSet, true>(0x24, "SNF_BindApertureSet"),
};
// Adding or removing a row without changing kFunctionCount stops the build here, which keeps the
// copy loop in GetFunctions within both arrays.
static_assert(sizeof(kSnfTable) / sizeof(kSnfTable[0]) == kFunctionCount);

FunctionEntry g_SnfEntries[kFunctionCount];

}  // namespace

// Refills one static array and returns it, so the caller does not own the result. The count
// pointer may be null.
const FunctionEntry* GetFunctions(uint32_t* count) {
  for (uint32_t k = 0; k < kFunctionCount; ++k) g_SnfEntries[k] = kSnfTable[k].entry;
  if (count) *count = kFunctionCount;
  return g_SnfEntries;
}

}  // namespace snflib

void SNF_RegisterLibrary(uint32_t owner) {
  for (const auto& row : snflib::kSnfTable)
    soundscript::Register(row.entry.mu32_Number, row.entry.mpsz_Name, row.native, row.wrapper, owner);
}
