// The IP helper over getifaddrs (AF_PACKET entries carry the hardware
// address) and /proc/net/route (the default route's interface).
#include "net/iphelper.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace net {
namespace {

// Null means the system is queried. The acquire load in CurrentTable pairs with the exchange that
// installs a pointer, so a reader also sees what was written to the table before it was installed.
std::atomic<const InterfaceTable*> g_table{nullptr};

// The system's interfaces, read into the test's form.
InterfaceTable ReadSystemTable() {
  InterfaceTable table;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      // An interface appears once for each of its addresses, so only the AF_PACKET entry is taken:
      // it carries the index and hardware address, and an IPv4 or IPv6 entry would list the
      // interface again.
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET || entry->ifa_name == nullptr)
        continue;
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      InterfaceTable::Interface item;
      item.index = static_cast<uint32_t>(link->sll_ifindex);
      item.name = entry->ifa_name;
      const size_t length = std::min<size_t>(link->sll_halen, kMaxPhysicalAddressLength);
      item.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
      table.interfaces.push_back(std::move(item));
    }
    freeifaddrs(list);
  }
  // Lines: "Iface Destination Gateway Flags ..." with hexadecimal fields;
  // the default route has the destination 0 and the mask 0.
  if (FILE* routes = std::fopen("/proc/net/route", "r")) {
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, routes) != nullptr) {
      if (header) {
        header = false;
        continue;
      }
      char name[IF_NAMESIZE + 1] = {};
      unsigned destination = 1, gateway = 0, flags = 0, refs = 0, use = 0, metric = 0, mask = 1;
      // The mask is the eighth column, so the ones before it must be read to reach it. A line
      // yielding fewer than eight fields is skipped. The width of 16 leaves room in name for the
      // terminating null.
      if (std::sscanf(line, "%16s %x %x %x %u %u %u %x", name, &destination, &gateway, &flags, &refs, &use, &metric,
                      &mask) != 8)
        continue;
      if (destination != 0 || mask != 0) continue;
      for (const InterfaceTable::Interface& item : table.interfaces)
        if (item.name == name) table.defaultRouteIndex = item.index;
      // The first default route whose interface was listed above wins. One with an unlisted name
      // leaves the index at 0, and the search goes on.
      if (table.defaultRouteIndex != 0) break;
    }
    std::fclose(routes);
  }
  return table;
}

// Returns a copy, so a caller can walk it freely. Without an installed table the system is read
// afresh on each call, and two queries may see different interfaces.
InterfaceTable CurrentTable() {
  const InterfaceTable* table = g_table.load(std::memory_order_acquire);
  return table != nullptr ? *table : ReadSystemTable();
}

void CopyAddress(const std::vector<uint8_t>& address, uint32_t& length, uint8_t* bytes) {
  length = static_cast<uint32_t>(std::min<size_t>(address.size(), kMaxPhysicalAddressLength));
  // Clears all eight bytes first, so a reused row keeps nothing of a longer address: six bytes
  // copied leave the last two at 0.
  std::memset(bytes, 0, kMaxPhysicalAddressLength);
  if (length != 0) std::memcpy(bytes, address.data(), length);
}

}  // namespace

uint32_t GetBestInterface(uint32_t, uint32_t* interfaceIndex) {
  if (interfaceIndex == nullptr) return ERROR_INVALID_PARAMETER;
  const InterfaceTable table = CurrentTable();
  if (table.defaultRouteIndex == 0) return ERROR_NOT_FOUND;
  *interfaceIndex = table.defaultRouteIndex;
  return NO_ERROR;
}

uint32_t GetIfEntry(MIB_IFROW* row) {
  if (row == nullptr) return ERROR_INVALID_PARAMETER;
  const InterfaceTable table = CurrentTable();
  for (const InterfaceTable::Interface& item : table.interfaces) {
    if (item.index != row->dwIndex) continue;
    row->name = item.name;
    CopyAddress(item.hardwareAddress, row->dwPhysAddrLen, row->bPhysAddr);
    return NO_ERROR;
  }
  // An unknown index leaves the row as the caller passed it.
  return ERROR_NOT_FOUND;
}

uint32_t GetAdaptersAddresses(std::vector<AdapterAddresses>& adapters) {
  // Emptied before the query, so ERROR_NO_DATA also means an empty list, not the caller's old
  // entries.
  adapters.clear();
  const InterfaceTable table = CurrentTable();
  for (const InterfaceTable::Interface& item : table.interfaces) {
    AdapterAddresses adapter;
    adapter.ifIndex = item.index;
    adapter.adapterName = item.name;
    CopyAddress(item.hardwareAddress, adapter.physicalAddressLength, adapter.physicalAddress);
    adapters.push_back(adapter);
  }
  return adapters.empty() ? ERROR_NO_DATA : NO_ERROR;
}

const InterfaceTable* SetInterfaceTableForTest(const InterfaceTable* table) {
  return g_table.exchange(table, std::memory_order_acq_rel);
}

}  // namespace net
