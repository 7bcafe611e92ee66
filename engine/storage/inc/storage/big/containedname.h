#pragma once
// Names that the VazIzir file systems take from the command line or from a
// configuration and resolve under a base folder: they must stay below it.

namespace big {

// True for a non-empty relative name with no drive (":") and no ".." part.
bool IsContainedName(const char* name);

}  // namespace big
