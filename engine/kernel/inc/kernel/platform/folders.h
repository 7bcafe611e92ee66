#pragma once
// The engine's folders, with forward slashes.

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
