// Keeps the GL and EGL libraries in memory once loaded. Their thread
// destructors (current context, dispatch state) run when a thread that used
// them ends; SDL unloads them when its last GL window goes or its video
// stops, and a thread ending after that would jump into unmapped code.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "internal.h"
#include "win32/nativebridge.h"

namespace win32::detail {

namespace {

bool IsGraphicsLibrary(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  static constexpr const char* kPrefixes[] = {"libEGL", "libGL", "libOpenGL", "libglapi", "libgbm", "libgallium"};
  for (const char* prefix : kPrefixes)
    if (std::strncmp(base, prefix, std::strlen(prefix)) == 0) return true;
  // Mesa's drivers: "<name>_dri.so".
  const char* dri = std::strstr(base, "_dri.so");
  return dri != nullptr && (dri[7] == 0 || dri[7] == '.');
}

int CollectGraphicsLibrary(dl_phdr_info* info, size_t, void* out) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0 && IsGraphicsLibrary(info->dlpi_name))
    static_cast<SysVector<SysString>*>(out)->push_back(info->dlpi_name);
  return 0;
}

}  // namespace

void PinGraphicsLibraries() {
  // Gathered first: dlopen must not run inside the loader's iteration.
  SysVector<SysString> loaded;
  dl_iterate_phdr(&CollectGraphicsLibrary, &loaded);
  // A no-load open of a loaded object with RTLD_NODELETE marks it to stay
  // until the process ends; the handle is kept on purpose.
  for (const SysString& path : loaded) dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace win32::detail
