#pragma once
// Resource keys and references between resources.
#include <cstdint>

namespace big {

// The 32-bit identifier of a resource in the VazIzir.
using Key = uint32_t;
inline constexpr Key InvalidKey = 0;

// A reference to another resource: its key, its resolution state and, once
// the preloader resolved it, the object. Three words on disk (key, state,
// object word); in memory the object is a pointer, so references are always
// read and written field by field.
struct Ref {
  // The key is read; the preloader has not resolved it yet.
  static constexpr uint32_t kStateKeyRead = 0x10000000u;
  // An entry made by growing a reference table.
  static constexpr uint32_t kStateEmptyEntry = 0x10000001u;
  static constexpr uint32_t kStoredSize = 12;

  Key m_Key = InvalidKey;
  uint32_t mu32_State = kStateEmptyEntry;
  void* mp_Object = nullptr;
};

}  // namespace big
