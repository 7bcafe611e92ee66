#pragma once
// ViewOwner lives in core/base; this name is kept for the files that still
// include it from here.
#include "core/base/viewowner.h"
