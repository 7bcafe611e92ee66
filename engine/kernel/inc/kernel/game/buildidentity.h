#pragma once
// What build is running: the build date text of the boot environment and
// the change-list numbers shown in the world's version text.
#include <cstdint>

class WideString;

// Fills the string with the build date and time ("Jul 27 2015 17:45:44").
void BOOT_GetBuildDate(WideString* out);

struct ChangeLists {
  uint32_t mu32_VazIzir = 0;  // " - CL Bf %d"
  uint32_t mu32_Scripts = 0;  // " - CL Ai %d"
};

extern ChangeLists g_ChangeLists;

// Key of the resource that holds the VazIzir's change-list number as text.
inline constexpr uint32_t kChangeListKey = 0x1DC03EFE;

// Reads both numbers: the VazIzir's from its resource, the scripts' from
// the name of the last native script library (after four '.'). A number
// whose source is missing keeps its earlier value.
void WOR_ReadChangeLists();
