#pragma once
// The view owner moved to core/base/viewowner.h; this name is kept only for
// the one file still including it (visuals/meshlistvisual.cpp), and goes
// when that file includes the new one.
#include "core/base/viewowner.h"
