/*
 * Keeps two heap blocks for the renderer's points: a scratch array that only grows, and a private
 * copy that replaces the shared pointer once writing is needed.
 */
#include "core/base/renderpoints.h"

#include <cstdlib>
#include <cstring>

namespace zev {

static_assert(sizeof(mth::Vector3) == 12, "shared points are 12 bytes");

RenderPoints::~RenderPoints() {
  std::free(mp_Second);
  std::free(mp_Work);
}

mth::Vector3* RenderPoints::Work(uint32_t count) {
  if (count > mu32_WorkCapacity) {
    // A failed realloc leaves the old block and capacity valid; a successful one may move it, so
    // earlier Work pointers go stale.
    void* grown = std::realloc(mp_Work, sizeof(mth::Vector3) * size_t{count});
    if (!grown) return nullptr;
    mp_Work = static_cast<mth::Vector3*>(grown);
    mu32_WorkCapacity = count;
  }
  return mp_Work;
}

bool RenderPoints::MakeWritable(uint32_t& rendererFlags) {
  if (rendererFlags & kFlagWritable) return true;
  mth::Vector3* copy = nullptr;
  if (mu32_Count) {
    copy = static_cast<mth::Vector3*>(std::malloc(sizeof(mth::Vector3) * mu32_Count));
    if (!copy) return false;
    if (mp_Shared) std::memcpy(static_cast<void*>(copy), mp_Shared, sizeof(mth::Vector3) * mu32_Count);
    else std::memset(static_cast<void*>(copy), 0, sizeof(mth::Vector3) * mu32_Count);
  }
  // Freed only after the copy is filled, since mp_Shared may point at this block.
  std::free(mp_Second);
  mp_Second = copy;
  mp_Shared = copy;
  rendererFlags |= kFlagsMadeWritable;
  return true;
}

}  // namespace zev
