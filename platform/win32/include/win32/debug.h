#pragma once
// Debug output and debugger presence.
#include "win32/types.h"

namespace win32 {

// Writes the text to the debug channel (standard error).
void OutputDebugStringA(LPCSTR text);
BOOL IsDebuggerPresent();
// Breaks into an attached debugger; without one it does nothing.
void DebugBreak();

}  // namespace win32
