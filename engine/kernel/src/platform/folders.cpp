/*
 * Answers path questions out of static buffers, so a returned pointer stays valid while its text
 * may change when the buffer is next filled. The executable's folder is worked out once and kept;
 * the current directory is asked for again on every call. The temp folder is empty until
 * APP_SetTempFolder has run. SYS_PathForLog writes to the caller's buffer instead.
 */
#include "kernel/platform/folders.h"

#include "tollix/string/str.h"
#include "win32/error.h"
#include "win32/file.h"

namespace {

char g_ExeFolder[win32::MAX_PATH];
bool g_ExeFolderKnown = false;
char g_CurrentDirectory[win32::MAX_PATH];
char g_TempFolder[win32::MAX_PATH];
char g_RootPathPrefix[win32::MAX_PATH];

void ToForwardSlashes(char* text) {
  for (; *text; ++text)
    if (*text == '\\') *text = '/';
}

}  // namespace

const char* APP_GetExeFolder() {
  if (!g_ExeFolderKnown) {
    // The full file name is cut at its last slash: C:\Game\bin\app.exe becomes C:/Game/bin,
    // without a trailing slash.
    const win32::DWORD n = win32::GetModuleFileNameA(nullptr, g_ExeFolder, sizeof(g_ExeFolder));
    if (n == 0) g_ExeFolder[0] = 0;
    ToForwardSlashes(g_ExeFolder);
    char* lastSlash = nullptr;
    for (char* p = g_ExeFolder; *p; ++p)
      if (*p == '/') lastSlash = p;
    if (lastSlash) *lastSlash = 0;
    g_ExeFolderKnown = true;
  }
  return g_ExeFolder;
}

const char* SYS_GetCurrentDirectory() {
  const win32::DWORD n = win32::GetCurrentDirectoryA(sizeof(g_CurrentDirectory), g_CurrentDirectory);
  // A result of at least the buffer size is the size needed, not a length, so the buffer then
  // holds no usable path.
  if (n == 0 || n >= sizeof(g_CurrentDirectory)) g_CurrentDirectory[0] = 0;
  ToForwardSlashes(g_CurrentDirectory);
  return g_CurrentDirectory;
}

void APP_SetTempFolder() {
  const win32::DWORD n = win32::GetTempPathA(sizeof(g_TempFolder), g_TempFolder);
  if (n == 0 || n >= sizeof(g_TempFolder)) g_TempFolder[0] = 0;
  Tollix::Str::Concat(g_TempFolder, "Morvan", sizeof(g_TempFolder));
}

const char* APP_GetTempFolder() { return g_TempFolder; }

const char* APP_GetRootPathPrefix() { return g_RootPathPrefix; }

const char* SYS_PathForLog(const char* path, char* buffer, uint32_t size) {
  if (!buffer || size == 0) return "";
  buffer[0] = 0;
  if (!path) return buffer;
  // Rendering a path for the log leaves the caller's error as it was.
  const win32::DWORD error = win32::GetLastError();
  const bool resolved = path[0] && win32::ToLinuxPath(path, buffer, size);
  win32::SetLastError(error);
  if (resolved) return buffer;
  Tollix::Str::Copy(buffer, path, size);
  ToForwardSlashes(buffer);
  return buffer;
}
