#pragma once
// The whole first slice of the Win32 stand-in.
#include "win32/debug.h"
#include "win32/error.h"
#include "win32/library.h"
#include "win32/memory.h"
#include "win32/sync.h"
#include "win32/system.h"
#include "win32/thread.h"
#include "win32/types.h"
