// Helpers shared by the file system implementations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace big {

// Copies text into a caller's buffer of `size` bytes, cut and terminated.
inline void CopyText(const std::string& text, char* buffer, uint32_t size) {
  if (buffer && size) std::snprintf(buffer, size, "%s", text.c_str());
}

// The file name ending of a packed data folder's parts.
inline constexpr const char* kPackedFolderExtension = ".lin.bfz";

}  // namespace big
