/*
 * Keeps the modes reported by the Win32 display-settings query in an owned array. Enumerate walks
 * the mode numbers from 0 twice, once to size the array and once to fill it; the lookups then
 * search that array, asking the system again only for the current mode. Until Enumerate has run
 * the list is empty.
 */
#include "core/base/displaymodes.h"

#include <new>

#include "win32/windowsystem.h"

namespace zev {

namespace {

bool ReadMode(uint32_t number, DisplayMode* out) {
  win32::DEVMODEA mode{};
  // Win32 requires dmSize to be set before the call.
  mode.dmSize = sizeof(mode);
  if (!win32::EnumDisplaySettingsA(nullptr, number, &mode)) return false;
  *out = DisplayMode{mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel, mode.dmDisplayFrequency};
  return true;
}

}  // namespace

DisplayModeList::~DisplayModeList() { Clear(); }

void DisplayModeList::Clear() {
  delete[] mp_Modes;
  mp_Modes = nullptr;
  ms32_Count = 0;
}

uint32_t DisplayModeList::Enumerate() {
  // Emptied first, so a failed allocation leaves an empty list and no dangling pointer.
  delete[] mp_Modes;
  mp_Modes = nullptr;
  ms32_Count = 0;
  DisplayMode scratch{};
  uint32_t counted = 0;
  while (counted < 0x7FFFFFFF && ReadMode(counted, &scratch)) ++counted;
  // Finding no modes still counts as success: the list stays empty and Get returns null.
  if (counted == 0) return 1;
  mp_Modes = new (std::nothrow) DisplayMode[counted];
  if (!mp_Modes) return 0;
  // The system may report fewer the second time.
  uint32_t read = 0;
  while (read < counted && ReadMode(read, &mp_Modes[read])) ++read;
  ms32_Count = static_cast<int32_t>(read);
  return 1;
}

int32_t DisplayModeList::Find(const DisplayMode& mode) const {
  for (int32_t i = 0; i < ms32_Count; ++i) {
    const DisplayMode& m = mp_Modes[i];
    if (m.mu32_Width == mode.mu32_Width && m.mu32_Height == mode.mu32_Height &&
        m.mu32_BitsPerPixel == mode.mu32_BitsPerPixel && m.mu32_RefreshRate == mode.mu32_RefreshRate)
      return i;
  }
  return -1;
}

int32_t DisplayModeList::GetCurrentIndex() const {
  DisplayMode current{};
  // This special mode number asks for the settings in use, not for a listed entry.
  if (!ReadMode(win32::ENUM_CURRENT_SETTINGS, &current)) return -1;
  return Find(current);
}

const DisplayMode* DisplayModeList::Get(int32_t index) const {
  if (ms32_Count <= 0) return nullptr;
  if (index < 0 || index >= ms32_Count) index = GetCurrentIndex();
  // The current mode may be one the list does not hold (a desktop mode the
  // enumeration leaves out): the first mode stands in.
  if (index < 0 || index >= ms32_Count) index = 0;
  return &mp_Modes[index];
}

}  // namespace zev
