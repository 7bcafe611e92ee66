#pragma once
// File helpers of the shader system over the engine's file calls: paths
// joined within a bound, whole files read with their size checked first.
#include <cstdint>

namespace zev {

inline constexpr uint32_t kShaderPathSize = 260;
// Files the shader system reads whole are refused above this size.
inline constexpr uint32_t kMaxShaderFileSize = 256u << 20;

// "%s%c%s" of folder, separator and name into a buffer of size bytes (a
// null folder gives the name alone); false when it does not fit.
bool JoinPath(char* out, uint32_t size, const char* folder, char separator, const char* name);
// Reads a whole file into a new block with a NUL after it (delete[]);
// false when it cannot be opened or read, or is larger than the limit.
bool ReadWholeFile(const char* path, uint8_t** data, uint32_t* size, uint32_t limit = kMaxShaderFileSize);
// The size of a file, or -1 when it cannot be opened.
int64_t FileSize(const char* path);
// Writes bytes as the whole new content of a file.
bool WriteWholeFile(const char* path, const void* data, uint32_t size);
// Whether a relative name from outside input stays below its root: not
// empty, no drive, no leading separator, no ".." part.
bool IsContainedRelativePath(const char* name);

}  // namespace zev
