/*
 * Derives a machine id from a network card's hardware address. computeMachineId first asks for the
 * best interface and, if that yields no six-byte address, walks the adapter list for the first
 * usable one; an empty string means neither way worked.
 */
#include "qelservices/services/event/helpers/machineid.h"

#include <vector>

#include "net/iphelper.h"
#include "net/winsock.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

namespace {

// Not a dotted address: the lookup is for the unreadable address, which
// the default route serves.
constexpr const char* kBestInterfaceAddressText = "services.qelservices.com";

constexpr uint8_t kVirtualMachinePrefixes[][3] = {
    {0x00, 0x50, 0x56}, {0x00, 0x05, 0x69}, {0x00, 0x0C, 0x29}, {0x00, 0x1C, 0x14},
    {0x00, 0x03, 0xFF}, {0x00, 0x0F, 0x4B}, {0x00, 0x16, 0x3E},
};

String formatAddress(const uint8_t* a) {
  // Six bytes give twelve lower-case hex digits: 00 1a 2b 3c 4d 5e becomes 001a2b3c4d5e.
  return String::format("%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
}

String fromBestInterface() {
  uint32_t index = 0;
  if (net::GetBestInterface(net::inet_addr(kBestInterfaceAddressText), &index) != net::NO_ERROR) {
    logLine(LogLevel_Debug, LogCategory_Event, [](LogStream& s) {
      s << "Unable to retrieve best interface for address " << kBestInterfaceAddressText;
    });
    return String();
  }
  net::MIB_IFROW row;
  row.dwIndex = index;
  if (net::GetIfEntry(&row) != net::NO_ERROR) {
    logText(LogLevel_Debug, LogCategory_Event, "Unable to get interface Entry");
    return String();
  }
  // formatAddress reads six bytes, so any other length stops here.
  if (row.dwPhysAddrLen != 6) {
    logText(LogLevel_Debug, LogCategory_Event, "Interface's MAC address is empty");
    return String();
  }
  return formatAddress(row.bPhysAddr);
}

}  // namespace

bool isUsableHardwareAddress(const uint8_t* address, uint32_t length) {
  // The two low bits of the first byte mark group and locally assigned addresses, which do not
  // identify one card: 0x02 is refused, 0x00 goes on to the prefix check. The length is tested
  // first, so a shorter address is not read.
  if (length != 6 || (address[0] & 0x03) != 0) return false;
  for (const uint8_t* prefix : kVirtualMachinePrefixes)
    if (address[0] == prefix[0] && address[1] == prefix[1] && address[2] == prefix[2]) return false;
  return true;
}

String computeMachineId() {
  String machineId = fromBestInterface();
  if (!machineId.isEmpty()) return machineId;
  logText(LogLevel_Info, LogCategory_Event, "Unable to get MAC address from interface. Trying GetAdaptersAddresses");
  std::vector<net::AdapterAddresses> adapters;
  if (net::GetAdaptersAddresses(adapters) == net::NO_ERROR) {
    for (const net::AdapterAddresses& adapter : adapters) {
      if (!isUsableHardwareAddress(adapter.physicalAddress, adapter.physicalAddressLength)) continue;
      machineId = formatAddress(adapter.physicalAddress);
      // The first match wins, so the id depends on the order in which the adapters are listed.
      break;
    }
  }
  if (machineId.isEmpty()) logText(LogLevel_Error, LogCategory_Event, "Unable to get MachineId");
  return machineId;
}

}  // namespace qelservices
