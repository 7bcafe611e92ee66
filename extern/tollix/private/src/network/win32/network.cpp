/*
 * Starts and stops Winsock and looks up host names and IPv4 addresses through it. Network::Startup
 * brings the library up, then uses a HostRecord to store the local machine's name and address
 * text; Shutdown undoes the start. A HostRecord is filled by one of its Init methods, which clear
 * it first, and keeps a failure as an error code mapped from the Winsock one. Network reports its
 * own failures through the global Error object instead.
 */
#include "tollix/network/network.h"

#include "tollix/core/error.h"
#include "tollix/string/str.h"
#include "net/winsock.h"

namespace Tollix {
namespace {

uint32_t MapLookupError(int wsaError) {
  switch (wsaError) {
    case net::WSAEFAULT:
    case net::WSANO_DATA:
      return Error::BadParameter;
    case net::WSAEINPROGRESS:
      return Error::Conflict;
    case net::WSAENETDOWN:
    case net::WSANO_RECOVERY:
    case net::WSAEINTR:
      return Error::LowLevelError;
    case net::WSANOTINITIALISED:
      return Error::NotInitialized;
    case net::WSAHOST_NOT_FOUND:
      return Error::NotFound;
    case net::WSATRY_AGAIN:
      return Error::DeviceNotReady;
    default:
      return Error::Unsupported;
  }
}

uint32_t MapStartupError(int wsaError) {
  switch (wsaError) {
    case net::WSAEINPROGRESS:
      return Error::Processing;
    case net::WSAEPROCLIM:
      return Error::Overflow;
    case net::WSASYSNOTREADY:
      return Error::DeviceNotReady;
    case net::WSAVERNOTSUPPORTED:
      return Error::Unsupported;
    default:
      return Error::Unknown;
  }
}

uint32_t MapCleanupError(int wsaError) {
  switch (wsaError) {
    case net::WSAEINPROGRESS:
      return Error::Processing;
    case net::WSAENETDOWN:
      return Error::DeviceNotReady;
    case net::WSANOTINITIALISED:
      return Error::NotInitialized;
    default:
      return Error::Unknown;
  }
}

}  // namespace

// --- HostRecord ---------------------------------------------------------------

void HostRecord::Clear() {
  m_Name[0] = 0;
  m_Address = 0;
  m_Error = Error::Ok;
}

bool HostRecord::IsDottedAddress(const char* text) {
  if (!text) return false;
  for (; *text; ++text)
    if (Str::CharClass(*text) & Str::CHAR_LETTER) return false;
  return true;
}

void HostRecord::ResolveByName(const char* name) {
  net::hostent* entry = net::gethostbyname(name);
  if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) {
    // An entry without an address is not a failed call, so its code is supplied here: WSANO_DATA,
    // which maps to BadParameter.
    m_Error = MapLookupError(entry ? net::WSANO_DATA : net::WSAGetLastError());
    return;
  }
  Str::Copy(m_Name, entry->h_name ? entry->h_name : "", sizeof(m_Name));
  const auto* bytes = reinterpret_cast<const uint8_t*>(entry->h_addr_list[0]);
  // Keep the network byte order: the first byte of the address comes first in memory.
  m_Address = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
              (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void HostRecord::InitLocal() {
  Clear();
  char name[HOST_NAME_MAX_LENGTH + 1] = {};
  if (net::gethostname(name, sizeof(name)) != 0) {
    m_Error = MapLookupError(net::WSAGetLastError());
    return;
  }
  ResolveByName(name);
}

void HostRecord::InitFromName(const char* name) {
  Clear();
  if (!name) {
    m_Error = Error::BadParameter;
    return;
  }
  if (!IsDottedAddress(name)) {
    ResolveByName(name);
    return;
  }
  const uint32_t address = net::inet_addr(name);
  if (address == net::kInaddrNone) {
    m_Error = Error::BadParameter;
    return;
  }
  m_Address = address;
}

HostRecord& HostRecord::ResolveName() {
  // The reverse lookup runs only for a record with neither an error nor a name; a name found by
  // ResolveByName is kept.
  if (m_Error != Error::Ok || m_Name[0] != 0) return *this;
  net::hostent* entry = net::gethostbyaddr(reinterpret_cast<const char*>(&m_Address), 4, net::kAfInet);
  if (!entry || !entry->h_name) {
    m_Error = MapLookupError(entry ? net::WSANO_DATA : net::WSAGetLastError());
    return *this;
  }
  Str::Copy(m_Name, entry->h_name, sizeof(m_Name));
  return *this;
}

bool HostRecord::GetAddressText(char* buffer, uint32_t size) const {
  const char* text = net::inet_ntoa(m_Address);
  if (!buffer || Str::StringLength(text) + 1 > size) return false;
  Str::Copy(buffer, text, size);
  return true;
}

// --- Network --------------------------------------------------------------------

Network::Network() { Startup(); }

Network::~Network() { Shutdown(); }

bool Network::Startup() {
  Error& error = TOLLIX_GOBJ(Error);
  error.Clear();
  m_HostName[0] = 0;
  m_HostAddress[0] = 0;
  net::WSADATA data;
  const int rc = net::WSAStartup(net::MakeWord(2, 2), &data);
  if (rc != 0) {
    error.Set(MapStartupError(rc));
    return false;
  }
  // Lookups need Winsock running, so they come after WSAStartup. Their failure does not fail the
  // start: the record then holds address 0 and an empty name, and these are what gets copied.
  HostRecord local;
  local.InitLocal();
  local.GetAddressText(m_HostAddress, sizeof(m_HostAddress));
  local.ResolveName();
  Str::Copy(m_HostName, local.GetName(), sizeof(m_HostName));
  m_Started = 1;
  return true;
}

bool Network::Shutdown() {
  if (!m_Started) return true;
  // A failed WSACleanup leaves m_Started set, so a later Shutdown tries again. Without m_Cleanup
  // only the flag is reset.
  if (m_Cleanup && net::WSACleanup() != 0) {
    TOLLIX_GOBJ(Error).Set(MapCleanupError(net::WSAGetLastError()));
    return false;
  }
  m_Started = 0;
  return true;
}

}  // namespace Tollix
