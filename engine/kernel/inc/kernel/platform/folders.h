#pragma once
// The engine's folders, with forward slashes.
#include <cstdint>

// The executable's folder (no trailing '/'); filled on first use, then
// cached.
const char* APP_GetExeFolder();
// The current directory, refilled on each call.
const char* SYS_GetCurrentDirectory();
// The system temporary path followed by "Morvan"; the folder is not created.
void APP_SetTempFolder();
const char* APP_GetTempFolder();
// The prefix of the VazIzir's root folders: nothing fills it (empty).
const char* APP_GetRootPathPrefix();

// The path as log lines show it: the absolute Linux path the file layer
// resolves it to (a relative path from the current directory, a drive
// letter through its folder), so that a user can paste it; the path with
// forward slashes when the file layer cannot resolve it. Returns buffer.
const char* SYS_PathForLog(const char* path, char* buffer, uint32_t size);
