#pragma once
// What the folder VazIzir file systems share: the data folder's path under
// its base, the scan for VazIzirs of one extension, "data.inf", and the
// names of a group's VazIzirs.
#include <cstdint>
#include <string>
#include <vector>

#include "kernel/big/interface.h"

namespace big {

// Parsed "data.inf".
struct DataInfo {
  std::string m_Name = "Generic";
  uint32_t mu32_Number = 0;
  bool m_Compressed = false;
  bool m_Cached = false;
  bool m_RunTimeData = false;
};
// Lines end at a line feed; a carriage return before it is dropped. An
// empty line or the end of the text ends the reading.
DataInfo ParseDataInfo(const char* text, size_t size);
// Reads "data.inf" of a folder path (ending in a separator); false when it
// cannot be read whole.
bool ReadDataInfoFile(const std::string& folder, DataInfo* info);

// The text of a group kind, the first part of its VazIzir file names.
const char* GroupKindText(uint32_t kind);
// Kind text + "_" + "Common" for key 0, else the key in "%08X".
std::string GroupBaseName(Key key, uint32_t kind);

bool EqualNoCase(const std::string& a, const std::string& b);
void Backslashes(std::string& path);
// The folder path of a data folder name under a base: the name must stay
// below the base; the path ends with "\" and uses "\" throughout.
bool MakeDataFolderPath(const std::string& base, const char* name, std::string* path);
// Full paths of the folder's files whose name, from its first ".", equals
// the extension without regard to case, in listing order.
std::vector<std::string> ScanDataFolder(const std::string& folder, const char* extension);
// Index of a full path in a scan, names compared without regard to case;
// -1 when absent.
int32_t FindScanned(const std::vector<std::string>& scanned, const std::string& folder, const std::string& fileName);

}  // namespace big
