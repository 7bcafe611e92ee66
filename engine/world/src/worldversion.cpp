// The engine's version stamp: a fixed record with marker bytes around it,
// parsed when the world is constructed, and the version text built from it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/config/configtext.h"
#include "kernel/game/gamedescriptor.h"
#include "win32/file.h"
#include "win32/version.h"
#include "world/worldmanager.h"

// Eight marker bytes, a three-letter tag with its dot, four dotted decimal fields and eight more
// marker bytes make 65 characters; the terminating zero fills the 66th. Moving the tag or the
// fields means changing kTagOffset and kFieldsOffset as well.
const char WorldManager::kVersionRecord[66] =
    "\x24\x80\x58\x24\x80\x40\x24\xB5"
    "TSK.0000000016.0000000001.0000000000.00000000976."
    "\x25\x7E\xA4\x2A\x21\xA7\x26\x3F";

namespace {

constexpr uint32_t kTagOffset = 8;
constexpr uint32_t kFieldsOffset = 12;

// Decimal digits up to the first other character (as atoi reads them).
uint32_t ReadDecimal(const char* text) {
  uint32_t value = 0;
  // Text without a leading digit gives 0, and a value past 32 bits wraps.
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<uint32_t>(*text - '0');
  return value;
}

void AppendFormatted(char* text, size_t size, const char* piece) {
  const size_t used = std::strlen(text);
  // A full buffer is left as it is; otherwise snprintf cuts the piece to the room left and keeps
  // the terminating zero.
  if (used + 1 >= size) return;
  std::snprintf(text + used, size - used, "%s", piece);
}

}  // namespace

void WorldManager::ParseVersionRecord() { ParseVersionRecord(kVersionRecord, sizeof(kVersionRecord) - 1); }

void WorldManager::ParseVersionRecord(const char* record, uint32_t length) {
  char buffer[128] = {};
  // At most 127 bytes go into the zeroed buffer, so a short or missing record reads as zeros and
  // the last byte stays the terminator.
  if (record && length) std::memcpy(buffer, record, length < sizeof(buffer) - 1 ? length : sizeof(buffer) - 1);
  std::memcpy(mac_Tag, buffer + kTagOffset, 3);
  mac_Tag[3] = 0;
  uint32_t fields[4] = {};
  char* cursor = buffer + kFieldsOffset;
  char* const end = buffer + sizeof(buffer) - 1;  // always the terminating zero
  // Each dot found is overwritten with a zero in the local copy, which ends the field before it.
  // Fields the record lacks stay 0; the built-in record gives 16, 1, 0 and 976.
  for (uint32_t& field : fields) {
    if (cursor >= end) break;
    char* dot = static_cast<char*>(std::memchr(cursor, '.', static_cast<size_t>(end - cursor)));
    if (dot) *dot = 0;
    field = ReadDecimal(cursor);
    if (!dot) break;
    cursor = dot + 1;
  }
  mu32_VersionMajor = fields[0];
  mu32_VersionMinor = fields[1];
  // The third field packs three numbers: 131328 (0x00020100) gives third 2, pre-release 1 and beta
  // 0.
  mu16_VersionThird = static_cast<uint16_t>(fields[2] >> 16);
  mu8_PreRelease = static_cast<uint8_t>(fields[2] >> 8);
  mu8_Beta = static_cast<uint8_t>(fields[2]);
  mu32_EngineChangeList = fields[3];
  mac_VersionText[0] = 0;
  mu32_ModuleVersion = 0;
}

// Starts the text afresh on each call. Given room, the built-in record without script or data
// change lists gives "Tarsk v16.1.0 (Optimized) - CL Eng 976"; the tag is left out because the
// third number is 0.
void WorldManager::BuildVersionText() {
  char piece[128];
  std::snprintf(mac_VersionText, sizeof(mac_VersionText), "Tarsk v%u.%u.%u", mu32_VersionMajor, mu32_VersionMinor,
                static_cast<unsigned>(mu16_VersionThird));
  if (mu16_VersionThird != 0) {
    std::snprintf(piece, sizeof(piece), "-%s", mac_Tag);
    AppendFormatted(mac_VersionText, sizeof(mac_VersionText), piece);
  }
  // A pre-release number takes precedence over the beta mark, which shows no number of its own.
  if (mu8_PreRelease != 0) {
    std::snprintf(piece, sizeof(piece), "-pre%u", static_cast<unsigned>(mu8_PreRelease));
    AppendFormatted(mac_VersionText, sizeof(mac_VersionText), piece);
  } else if (mu8_Beta != 0) {
    AppendFormatted(mac_VersionText, sizeof(mac_VersionText), "-beta");
  }
  AppendFormatted(mac_VersionText, sizeof(mac_VersionText), " (Optimized)");
  const struct {
    uint32_t mu32_Number;
    const char* mp_Format;
  } changeLists[] = {{mu32_EngineChangeList, " - CL Eng %u"},
                     {mu32_ScriptChangeList, " - CL Ai %u"},
                     {mu32_DataChangeList, " - CL Bf %u"}};
  for (const auto& c : changeLists) {
    if (c.mu32_Number == 0) continue;
    std::snprintf(piece, sizeof(piece), c.mp_Format, c.mu32_Number);
    AppendFormatted(mac_VersionText, sizeof(mac_VersionText), piece);
  }
}

// Leaves 1 when the running module's root version block can be queried and 0 otherwise. The text
// is built in both cases, from the fields that ParseVersionRecord must have filled before.
void WorldManager::ReadModuleVersion() {
  mu32_ModuleVersion = 0;
  char path[260] = {};
  win32::GetModuleFileNameA(nullptr, path, sizeof(path));
  win32::DWORD handle = 0;
  const win32::DWORD size = win32::GetFileVersionInfoSizeA(path, &handle);
  if (size != 0) {
    // Four times the size, as the resource block may expand when read.
    void* block = std::calloc(4, size);
    void* info = nullptr;
    win32::UINT length = 0;
    if (block && win32::GetFileVersionInfoA(path, handle, size, block) &&
        win32::VerQueryValueA(block, "\\", &info, &length))
      mu32_ModuleVersion = 1;
    std::free(block);
  }
  BuildVersionText();
}

// The first descriptor is selected only when the configuration has no ProjectID string; with one,
// the selection is left alone here.
void WorldManager::ReadProjectId() {
  if (g_pGameDescriptorList && CFG_GetString("ProjectID") == nullptr) g_pGameDescriptorList->Select(0);
}

void WorldManager::DeselectProject() {
  if (g_pGameDescriptorList && g_pGameDescriptorList->IsSelected()) g_pGameDescriptorList->Select(-1);
}
