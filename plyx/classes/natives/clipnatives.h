#pragma once
// The movie-clip natives (group 900): depths, timeline control,
// duplication and removal, byte counts and the SWF version; the
// coordinate, hit-test, bounds and mask methods are the geometry natives'.
#include <cstdint>

namespace plyx {

struct NativeCall;

void MovieClipNatives(NativeCall& call, uint32_t index);

}  // namespace plyx
