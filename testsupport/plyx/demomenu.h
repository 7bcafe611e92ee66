#pragma once
// The demo's interface movie "menu" (800 x 450, version 8): a background,
// frame 1's script (title = "MORVAN"; stop();) and PlyxPadButtonPressed
// (pad, name), which counts the presses in `presses` and keeps the last
// button's name in `lastButton`.
#include <cstdint>
#include <vector>

namespace plyx::testsupport {

std::vector<uint8_t> DemoMenuMovie();

}  // namespace plyx::testsupport
