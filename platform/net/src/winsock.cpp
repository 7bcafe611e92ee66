// Winsock over the C library's resolver (getaddrinfo / getnameinfo).
#include "net/winsock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace net {
namespace {

// Guards g_startupCount, which is shared by all threads, while the last error and the host storage
// belong to one thread each.
std::mutex g_startupMutex;
int g_startupCount = 0;
std::atomic<WORD> g_highestVersion{MakeWord(2, 2)};
thread_local int t_lastError = 0;

// Per-thread storage behind the returned host entry, as Winsock keeps one
// per thread.
struct HostStorage {
  char name[1025];
  char addressBytes[4];
  // One address and the null that ends the list; a lookup reports a single address.
  char* addressList[2];
  char* aliases[1];
  hostent entry;
  char ntoa[16];
};
thread_local HostStorage t_host;

bool Started() {
  std::lock_guard<std::mutex> lock(g_startupMutex);
  return g_startupCount > 0;
}

// Version words compare by major (low byte) first, then minor.
int VersionKey(WORD v) { return (v & 0xFF) * 256 + (v >> 8); }

// For EAI_SYSTEM the cause is in errno, so this must run straight after the resolver call, before
// anything else can change errno.
int MapResolverError(int code) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return WSANO_DATA;
#endif
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
    case EAI_SYSTEM:
      return errno == EINTR ? WSAEINTR : WSANO_RECOVERY;
    default:
      return WSANO_RECOVERY;
  }
}

// Copies the name and address into the thread's storage and points the entry at the copies, so the
// result does not depend on the caller's buffers or the resolver's list.
hostent* FillEntry(const char* name, uint32_t networkAddress) {
  HostStorage& h = t_host;
  std::snprintf(h.name, sizeof(h.name), "%s", name);
  std::memcpy(h.addressBytes, &networkAddress, 4);
  h.addressList[0] = h.addressBytes;
  h.addressList[1] = nullptr;
  h.aliases[0] = nullptr;
  h.entry.h_name = h.name;
  h.entry.h_aliases = h.aliases;
  h.entry.h_addrtype = static_cast<short>(kAfInet);
  h.entry.h_length = 4;
  h.entry.h_addr_list = h.addressList;
  return &h.entry;
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
  if (data == nullptr) return WSAEFAULT;
  const WORD highest = g_highestVersion.load();
  std::memset(data, 0, sizeof(*data));
  data->wHighVersion = highest;
  // Worked keys: 1.1 gives 257, 2.2 gives 514, 0.9 gives 9 and 3.0 gives 768, so with 2.2 as the
  // highest the last two are refused. The refusal comes before the count is raised, so it needs no
  // WSACleanup.
  if (VersionKey(versionRequested) < VersionKey(MakeWord(1, 1)) ||
      VersionKey(versionRequested) > VersionKey(highest)) {
    data->wVersion = highest;
    return WSAVERNOTSUPPORTED;
  }
  data->wVersion = versionRequested;
  std::snprintf(data->szDescription, sizeof(data->szDescription), "BSD sockets");
  std::snprintf(data->szSystemStatus, sizeof(data->szSystemStatus), "Running");
  std::lock_guard<std::mutex> lock(g_startupMutex);
  ++g_startupCount;
  return 0;
}

int WSACleanup() {
  std::lock_guard<std::mutex> lock(g_startupMutex);
  // A cleanup without a matching start-up fails here, which keeps the count from falling below 0.
  if (g_startupCount == 0) {
    t_lastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  --g_startupCount;
  return 0;
}

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int error) { t_lastError = error; }
void SetHighestVersion(WORD version) { g_highestVersion.store(version); }

int gethostname(char* name, int nameLength) {
  if (!Started()) {
    t_lastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  if (name == nullptr || nameLength <= 0) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  // Zeroed, with its last byte withheld from the system call, so the text ends in a null even if
  // the name was cut.
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof(buffer) - 1) != 0) {
    t_lastError = WSAENETDOWN;
    return SOCKET_ERROR;
  }
  // The null counts too: a name of 7 characters needs a nameLength of 8. A short buffer is left
  // untouched.
  if (std::strlen(buffer) + 1 > static_cast<size_t>(nameLength)) {
    t_lastError = WSAEFAULT;
    return SOCKET_ERROR;
  }
  std::memcpy(name, buffer, std::strlen(buffer) + 1);
  return 0;
}

hostent* gethostbyname(const char* name) {
  if (!Started()) {
    t_lastError = WSANOTINITIALISED;
    return nullptr;
  }
  if (name == nullptr) {
    t_lastError = WSAEFAULT;
    return nullptr;
  }
  addrinfo hints{};
  // Restricting the family to IPv4 is what makes the sockaddr_in cast below valid; the socket type
  // keeps the resolver from repeating an address for each type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(name, nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    t_lastError = rc != 0 ? MapResolverError(rc) : WSANO_DATA;
    return nullptr;
  }
  uint32_t address = 0;
  std::memcpy(&address, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, 4);
  // Both the canonical name and the address belong to the resolver's list, so FillEntry has to
  // copy them before the list is freed.
  const char* official = result->ai_canonname != nullptr ? result->ai_canonname : name;
  hostent* entry = FillEntry(official, address);
  ::freeaddrinfo(result);
  return entry;
}

hostent* gethostbyaddr(const char* address, int length, int type) {
  if (!Started()) {
    t_lastError = WSANOTINITIALISED;
    return nullptr;
  }
  if (address == nullptr || length != 4 || type != kAfInet) {
    t_lastError = WSAEFAULT;
    return nullptr;
  }
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  std::memcpy(&socketAddress.sin_addr, address, 4);
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes an address without a name fail, where getnameinfo would otherwise return the
  // dotted text as the host name.
  const int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&socketAddress), sizeof(socketAddress), host,
                               sizeof(host), nullptr, 0, NI_NAMEREQD);
  if (rc != 0) {
    t_lastError = MapResolverError(rc);
    return nullptr;
  }
  uint32_t networkAddress = 0;
  std::memcpy(&networkAddress, address, 4);
  return FillEntry(host, networkAddress);
}

uint32_t inet_addr(const char* text) {
  if (text == nullptr) return kInaddrNone;
  in_addr parsed{};
  // inet_pton takes only the full four-part decimal form, so a short form such as "1.2.3" is
  // unreadable here.
  if (::inet_pton(AF_INET, text, &parsed) != 1) return kInaddrNone;
  return parsed.s_addr;
}

const char* inet_ntoa(uint32_t address) {
  in_addr value{};
  value.s_addr = address;
  if (::inet_ntop(AF_INET, &value, t_host.ntoa, sizeof(t_host.ntoa)) == nullptr) t_host.ntoa[0] = 0;
  return t_host.ntoa;
}

}  // namespace net
