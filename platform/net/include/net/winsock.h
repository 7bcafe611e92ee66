#pragma once
// Winsock start-up and IPv4 host lookup, with the Winsock error codes.
//
// As with Winsock, every lookup fails with WSANOTINITIALISED until
// WSAStartup succeeded, and start-up is counted: each successful WSAStartup
// needs one WSACleanup. The lookup results live in per-thread storage that
// the next lookup on the same thread overwrites.
#include <cstdint>

namespace net {

using WORD = uint16_t;
using DWORD = uint32_t;

inline constexpr WORD MakeWord(uint8_t low, uint8_t high) { return static_cast<WORD>(low | (high << 8)); }

inline constexpr int kAfInet = 2;  // AF_INET, the only family served
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAEPROCLIM = 10067;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

struct WSADATA {
  WORD wVersion;      // the version the caller will use
  WORD wHighVersion;  // the highest version this stand-in supports
  char szDescription[257];
  char szSystemStatus[129];
};

// Host entry of one IPv4 host. Addresses are 4-byte network-order entries;
// the list ends with a null pointer.
struct hostent {
  char* h_name;
  char** h_aliases;
  short h_addrtype;
  short h_length;
  char** h_addr_list;
};

// Returns 0, or a WSA error code (start-up does not set the last error).
// A request below 1.1 or above the highest supported version fails with
// WSAVERNOTSUPPORTED.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

// The highest version the stand-in accepts (2.2 by default). Tests lower it
// to play a machine whose sockets library is too old.
void SetHighestVersion(WORD version);

// 0 or SOCKET_ERROR with the last error set.
int gethostname(char* name, int nameLength);
// Null with the last error set on failure.
hostent* gethostbyname(const char* name);
hostent* gethostbyaddr(const char* address, int length, int type);

// Dotted IPv4 text to a network-order address; kInaddrNone (INADDR_NONE)
// when unreadable.
inline constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;
uint32_t inet_addr(const char* text);
// Network-order address to dotted text in per-thread storage.
const char* inet_ntoa(uint32_t address);

}  // namespace net
