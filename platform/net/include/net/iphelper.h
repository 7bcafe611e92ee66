#pragma once
// The IP helper's adapter queries over the system's interface list
// (getifaddrs) and its routing table: the interface of the default route,
// an interface's row with its hardware address, and the list of adapters
// with theirs. A test installs an interface table of its own so that the
// answers do not depend on the machine.
#include <cstdint>
#include <string>
#include <vector>

namespace net {

inline constexpr uint32_t NO_ERROR = 0;
inline constexpr uint32_t ERROR_NOT_FOUND = 1168;
inline constexpr uint32_t ERROR_NO_DATA = 232;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t kMaxPhysicalAddressLength = 8;

struct MIB_IFROW {
  uint32_t dwIndex = 0;  // in: the interface asked for
  uint32_t dwPhysAddrLen = 0;
  uint8_t bPhysAddr[kMaxPhysicalAddressLength] = {};
  std::string name;
};

struct AdapterAddresses {
  uint32_t ifIndex = 0;
  std::string adapterName;
  uint32_t physicalAddressLength = 0;
  uint8_t physicalAddress[kMaxPhysicalAddressLength] = {};
};

// The interface a packet for the IPv4 address (network order) would leave
// by. Only the default route is consulted: every destination, the
// unreadable address included, goes the default route's way. NO_ERROR, or
// ERROR_NOT_FOUND without a default route.
uint32_t GetBestInterface(uint32_t destinationAddress, uint32_t* interfaceIndex);
// Fills the row of row->dwIndex: NO_ERROR, ERROR_NOT_FOUND for an unknown
// index, ERROR_INVALID_PARAMETER for a null row. An interface without a
// hardware address has a length of 0.
uint32_t GetIfEntry(MIB_IFROW* row);
// Every interface in the system's order: NO_ERROR, or ERROR_NO_DATA when
// there is none. (The list grows as needed: there is no buffer to size.)
uint32_t GetAdaptersAddresses(std::vector<AdapterAddresses>& adapters);

// A machine as a test describes it.
struct InterfaceTable {
  struct Interface {
    uint32_t index = 0;
    std::string name;
    std::vector<uint8_t> hardwareAddress;
  };
  std::vector<Interface> interfaces;
  // The default route's interface; 0: no default route.
  uint32_t defaultRouteIndex = 0;
};

// Answers from the table instead of the system until called with null;
// returns the table installed before. The table must outlive its use.
const InterfaceTable* SetInterfaceTableForTest(const InterfaceTable* table);

}  // namespace net
