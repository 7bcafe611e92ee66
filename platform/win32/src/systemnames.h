#pragma once
// Names that other processes see: named mutexes and shared sections. Names
// are per user and made safe for the file system.
#include "win32/sysalloc.h"

namespace win32::detail {

// "tarsk-<uid>-<kind>-<name with unsafe characters replaced>-<hash of the
// name>", short enough for a file or shared-memory name.
SysString SystemObjectName(const char* kind, const char* name);

// Claims a mutex name for this process until DropSystemMutexName. False when
// another process holds the name; true when it was claimed, and also when
// the claim cannot be made at all (the name then stays per process).
bool ClaimSystemMutexName(const char* name);
void DropSystemMutexName(const char* name);

}  // namespace win32::detail
