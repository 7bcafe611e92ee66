/*
 * Provides a fixed build date string and two change-list numbers kept in g_ChangeLists. One number
 * is parsed from the text of a file, the other from the name of the last native script library. A
 * source that cannot be opened or found leaves its number as it was.
 */
#include "kernel/game/buildidentity.h"

#include <cstdlib>
#include <cstring>

#include "kernel/big/interface.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/platform/strings.h"
#include "kernel/services/script.h"
#include "kernel/stream/resourcestream.h"

ChangeLists g_ChangeLists;

void BOOT_GetBuildDate(WideString* out) {
  if (out) out->Assign(u"Jul 27 2015 17:45:44");
}

namespace {

// Decimal digits after optional blanks, as strtoul reads them (base 10).
uint32_t ParseDecimal(const char* text) {
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

}  // namespace

void WOR_ReadChangeLists() {
  big::Interface* files = big::g_pInterface;
  ResourceStream* stream = nullptr;
  if (files && files->OpenFile(kChangeListKey, &stream, 0) && stream) {
    // The whole content as text, terminated here.
    const uint32_t size = stream->GetSize();
    mem::AllocatorInterface* allocator = mem::GetAllocator();
    // Widened before adding 1, as a 32-bit sum could wrap to 0.
    char* text = allocator ? static_cast<char*>(allocator->Alloc(size_t{size} + 1)) : nullptr;
    if (text) {
      const uint32_t read = stream->Seek(0) ? stream->Read(text, size, "change list") : 0;
      // A failed seek or an impossible read count gives empty text, which parses as 0.
      text[read <= size ? read : 0] = 0;
      g_ChangeLists.mu32_VazIzir = ParseDecimal(text);
      allocator->Free(text);
    }
    files->CloseFile(stream);
  }
  script::ServicesInterface* scripts = script::g_pServices.Get();
  const char* library = scripts ? scripts->GetLastNativeLibraryName() : nullptr;
  if (library) {
    const char* p = library;
    int dots = 0;
    // The number follows the fourth dot: "lib.1.2.3.456.dll" gives 456, since parsing stops at the
    // next dot.
    while (*p && dots < 4)
      if (*p++ == '.') ++dots;
    if (dots == 4) g_ChangeLists.mu32_Scripts = ParseDecimal(p);
  }
}
