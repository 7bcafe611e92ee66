#pragma once
// Data shared by every running instance of the executable: a named block of
// memory that each process maps (the stand-in for a data section with the
// shared attribute). The first process to open a name gets it zero-filled.
// Each open is a handle; the block stays mapped until its handle is closed,
// and the name disappears when the last handle on it, in any process, is
// closed. A process that ends without closing (killed) gives its handles up
// with it: the next open of the name finds no live handle and gets the
// block zero-filled, and its close removes the name. Names are per user.
#include "win32/types.h"

namespace win32 {

// A handle on the block of that name, at least size bytes; null when it
// cannot be made or an existing block of that name is smaller.
void* OpenSharedSection(LPCSTR name, SIZE_T size);
// Unmaps a block that OpenSharedSection gave; the last handle on the name
// removes it. FALSE for anything else.
BOOL CloseSharedSection(void* block);

}  // namespace win32
