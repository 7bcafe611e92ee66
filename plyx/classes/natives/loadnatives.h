#pragma once
// The loading natives: MovieClipLoader (group 112) and the loading methods
// of LoadVars and XML (group 301).
#include <cstdint>

namespace plyx {

struct NativeCall;

inline constexpr uint8_t kClassMovieClipLoader = 22;

void MovieClipLoaderNatives(NativeCall& call, uint32_t index);
void LoadingNatives(NativeCall& call, uint32_t index);

}  // namespace plyx
