#pragma once
// Every resource type's four-character key, file extension and current
// format version. Rows 158 to 160 give the versions of the save-game parts
// "global", "info" and "data".
#include <cstdint>

// The four-character key of a type: the first character in the lowest byte,
// zero-padded.
constexpr uint32_t MakeTypeKey(const char* text) {
  uint32_t key = 0;
  for (uint32_t i = 0; i < 4 && text[i] != '\0'; ++i) key |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
  return key;
}

// One row as stored: key, a zero word, version, extension.
struct ResourceTypeRow {
  uint32_t mu32_Key;
  uint32_t mu32_Zero;
  uint32_t mu32_Version;
  char ma_Extension[12];
};
static_assert(sizeof(ResourceTypeRow) == 24, "stored row size");

class ResourceTypeTable {
 public:
  static constexpr uint32_t kRowCount = 161;
  static constexpr uint32_t kSentinelRow = 161;
  static constexpr uint32_t kNotFound = 162;
  static constexpr uint32_t kSaveGlobalRow = 158;
  static constexpr uint32_t kSaveInfoRow = 159;
  static constexpr uint32_t kSaveDataRow = 160;

  // The first of rows 0 to 160 with the key, or kNotFound.
  static uint32_t Find(uint32_t key);
  // The version of rows 0 to 161 (callers pass indices from the table).
  static uint32_t GetVersion(uint32_t row);
  // Rows 0 to 160 and the sentinel row 161.
  static const ResourceTypeRow* GetRows();
};
