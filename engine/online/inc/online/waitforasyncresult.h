#pragma once
// How the component polls the client's asynchronous results: every 50 ms
// until the result is no longer running; the caller gives up on the quit
// flag (and at shutdown).
#include <cstdint>

namespace tarskutils {

inline constexpr uint32_t kAsyncPollMs = 50;

}  // namespace tarskutils
