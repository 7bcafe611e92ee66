#pragma once
// What the renderer knows of the vector-animation player beyond the host
// interface (zev/plyxhost.h, its own target). The movie manager is
// reached through the kernel's plyx::ServicesInterface, bound by name;
// while it is absent (null) the renderer's movie steps do nothing.
#include "zev/plyxhost.h"

namespace zev {

// The renderer's host while one exists (the frame pipeline publishes it).
PlyxHost* GetPlyxHost();

}  // namespace zev
