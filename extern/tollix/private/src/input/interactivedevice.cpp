/*
 * Ends the IsKindOf chain that gamepads and mice pass up class by class, and supplies the defaults
 * of no vendor IDs and no sub-device.
 */
#include "tollix/input/interactivedevice.h"

#include "tollix/string/str.h"

namespace Tollix {

// A null name matches no type.
bool IsTypeName(const char* name, const char* typeName) { return name != nullptr && Str::Compare(name, typeName) == 0; }

bool InteractiveDevice::IsKindOf(const char* name) const { return IsTypeName(name, "InteractiveDevice"); }

bool InteractiveDevice::GetVendorProductID(uint16_t*, uint16_t*) const { return false; }

InteractiveDevice* InteractiveDevice::GetSubDevice(uint32_t) { return nullptr; }

}  // namespace Tollix
