// Registration unit of the core script library. Linked whole (an OBJECT
// library): nothing refers to it by symbol; it is bound by the
// implementation name "script::CoreLibrary" as
// "script::CoreLibraryInterface", through which the script modifier's
// library registration reaches the library functions.
#include "scriptlib/corelibrary.h"

namespace {

const com::ClassRegistration g_CoreLibraryRegistration(scriptlib::g_CoreLibraryDescriptor);

}  // namespace
