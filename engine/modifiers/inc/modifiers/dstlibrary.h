#pragma once
// The DST_ script library: plain copies between a data-stock modifier's
// slots and script values. Every entry takes the modifier first; one that
// is not a data stock reads as zeros and takes no writes.
#include <cstdint>

#include "kernel/math/vector.h"
#include "script/scriptword.h"
#include "script/valuetypes.h"

class Modifier;

namespace dstlib {

inline constexpr uint32_t kFunctionCount = 52;

struct FunctionEntry {
  uint32_t mu32_Number;  // the id is the kind plus number << 16
  const char* mpsz_Name;
  void* mp_Native;
};
const FunctionEntry* GetFunctions(uint32_t* count);

void DST_GetStock(Modifier* dst, Stock* out);
void DST_SetStock(Modifier* dst, Stock value);
// The slot entries (DST_GetInt1 ... DST_SetObj5) are reached through the
// table above.

}  // namespace dstlib

// Registers DST_ under the kind's id.
void DST_RegisterLibrary(uint32_t kind);
