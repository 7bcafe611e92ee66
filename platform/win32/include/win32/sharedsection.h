#pragma once
// Data shared by every running instance of the executable: a named block of
// memory that each process maps (the stand-in for a data section with the
// shared attribute). The first process to open a name gets it zero-filled;
// the block stays mapped until the process ends. Names are per user.
#include "win32/types.h"

namespace win32 {

// The block of that name, at least size bytes; null when it cannot be made
// or an existing block of that name is smaller.
void* OpenSharedSection(LPCSTR name, SIZE_T size);

}  // namespace win32
