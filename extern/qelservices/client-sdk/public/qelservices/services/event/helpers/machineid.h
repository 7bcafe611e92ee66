#pragma once
// The computer's id for the "game.start" event: the hardware address of
// the interface of the default route, else of the first adapter whose
// address is a real, globally administered unicast one outside the
// virtual-machine vendors' ranges; twelve lower-case hexadecimal digits,
// or empty (Error line) when there is none.
#include <cstdint>

#include "qelservices/core/types/string.h"

namespace qelservices {

String computeMachineId();

// True for a six-byte address with the group and locally-administered
// bits clear and no virtual-machine vendor prefix.
bool isUsableHardwareAddress(const uint8_t* address, uint32_t length);

}  // namespace qelservices
