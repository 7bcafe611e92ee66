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
// The lock files live in the user's runtime folder (XDG_RUNTIME_DIR) when
// it is a folder of this user's that nobody else can write, and otherwise in
// a private folder "tarsk-<uid>" (mode 0700) of the temporary folder. A lock
// file that is not a plain file of this user's (a planted link, for
// example) is never used: the name then stays per process.
bool ClaimSystemMutexName(const char* name);
void DropSystemMutexName(const char* name);

// For tests: the folder in which the private folder is made ("/tmp"; null
// restores it).
void SetSystemNameTempRoot(const char* folder);

}  // namespace win32::detail
