#include "lzopro/lzopro.h"

#include <lzo/lzo1x.h>

namespace lzopro {

namespace {
// lzo_init checks the library's build against this compiler's types; once.
bool LibraryReady() {
  static const bool ready = lzo_init() == LZO_E_OK;
  return ready;
}
}  // namespace

int lzopro_lzo1x_decompress(const uint8_t* source, size_t sourceLength, uint8_t* destination,
                            size_t* destinationLength, void* /*workMemory: the safe decoder needs none*/) {
  if (!destinationLength) return kLzoError;
  if (!LibraryReady() || (!source && sourceLength) || (!destination && *destinationLength)) {
    *destinationLength = 0;
    return kLzoError;
  }
  lzo_uint written = *destinationLength;
  const int status = lzo1x_decompress_safe(source, sourceLength, destination, &written, nullptr);
  *destinationLength = written;
  return status;
}

}  // namespace lzopro
