// The NAV_ script library: each function takes the navigation modifier as
// its first argument (popped last, as a modifier word).
#include <type_traits>

#include "scriptlib/librarycall.h"
#include "navigation/modifier_nav.h"
#include "script/aistack.h"
#include "scriptlib/stackargs.h"

void NAV_BuildNavmesh(Modifier*) {}

void NAV_enableNavlink(Modifier*, int32_t high, int32_t low, bool enable) {
  // The low word counts as signed: (1, -1) names 2^32 - 1.
  const uint64_t id = (uint64_t{static_cast<uint32_t>(high)} << 32) + static_cast<uint64_t>(int64_t{low});
  if (navigation::Interface* bridge = navigation::g_pInterface.Get()) bridge->SetNavLinkEnabled(id, enable);
}

namespace {

// NAV_ functions take their modifier as an argument (popped last, as a
// modifier word), not as the call's instance.
struct NavCodec {
  template <class T>
  static bool Pop(T* value) {
    if constexpr (std::is_same_v<T, Modifier*>) {
      if (AIStack::Peek(0) == nullptr) return false;
      *value = AIStack::PopModifier();
      return true;
    } else {
      return scriptlib::PopArg(value);
    }
  }
  template <class T>
  static bool Push(const T& value) {
    return scriptlib::PushResult(value);
  }
};

template <auto F>
using NavCall = scriptlib::LibraryCall<F, scriptlib::InstanceUse::kNone, NavCodec>;

}  // namespace

void NAV_RegisterLibrary(uint32_t kind) {
  scriptlib::RegisterLibraryFunction(0, "NAV_BuildNavmesh", scriptlib::Plain(&NAV_BuildNavmesh),
                                     &NavCall<&NAV_BuildNavmesh>::Run, kind);
  scriptlib::RegisterLibraryFunction(1, "NAV_enableNavlink", scriptlib::Plain(&NAV_enableNavlink),
                                     &NavCall<&NAV_enableNavlink>::Run, kind);
}
