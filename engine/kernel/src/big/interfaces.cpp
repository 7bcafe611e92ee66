// The global pointers of the storage components, set when they are bound.
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"

namespace big {
Interface* g_pInterface = nullptr;
}  // namespace big

namespace loa {
Interface* g_pInterface = nullptr;
}  // namespace loa
