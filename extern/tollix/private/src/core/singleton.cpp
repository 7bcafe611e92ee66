/*
 * Reports a singleton pointer that is all ones (already destroyed) or null (not yet built), and
 * stays silent for any other value.
 */
#include "tollix/core/singleton.h"

#include "tollix/core/assert.h"

namespace Tollix {

void CheckSingleton(const void* pRef, const char* destroyedExpr, const char* file, uint32_t line) {
  if (pRef == reinterpret_cast<const void*>(~uintptr_t{0}))
    AssertFailed(destroyedExpr, "Tollix called after it was shutdown", file, line);
  else if (pRef == nullptr)
    AssertFailed("pRef != 0", "Tollix called before it is initialized", file, line);
}

}  // namespace Tollix
