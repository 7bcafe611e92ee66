#pragma once
// Socket start-up for the process and IPv4 host lookup. The library starts
// the sockets layer once (the Network singleton) and records the local
// host's name and address; HostRecord resolves a name or a dotted address.
// Failures are library error codes (Error), never assertions.
#include <cstdint>

#include "tollix/core/singleton.h"

namespace Tollix {

inline constexpr uint32_t HOST_NAME_MAX_LENGTH = 359;
inline constexpr uint32_t HOST_ADDRESS_TEXT_LENGTH = 16;  // "255.255.255.255" and its zero

class HostRecord {
 public:
  HostRecord() { Clear(); }

  // The local host, by the name the system gives it.
  void InitLocal();
  // A dotted IPv4 address (no letters) is read as such; anything else is
  // resolved by name. A null name is BadParameter.
  void InitFromName(const char* name);
  // A reverse lookup fills the name when there is no error and no name yet.
  HostRecord& ResolveName();
  // The address in dotted form; false when the buffer is too small.
  bool GetAddressText(char* buffer, uint32_t size) const;

  const char* GetName() const { return m_Name; }
  uint32_t GetAddress() const { return m_Address; }  // network byte order
  uint32_t GetError() const { return m_Error; }

  // True when the text holds no letter.
  static bool IsDottedAddress(const char* text);

 private:
  void Clear();
  void ResolveByName(const char* name);

  char m_Name[HOST_NAME_MAX_LENGTH + 1];
  uint32_t m_Address;
  uint32_t m_Error;
};

class Network {
 public:
  Network();  // Startup()
  ~Network();  // Shutdown()
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // Starts sockets 2.2 and records the local host; false with the library
  // error set when the sockets layer refuses.
  bool Startup();
  // Nothing to do when not started; false with the library error set when
  // the clean-up fails (the object then stays started).
  bool Shutdown();

  const char* GetHostName() const { return m_HostName; }
  const char* GetHostAddress() const { return m_HostAddress; }
  bool IsStarted() const { return m_Started != 0; }
  bool IsHostNameAvailable() const { return true; }
  bool IsHostAddressAvailable() const { return true; }
  void SetCleanupOnShutdown(bool cleanup) { m_Cleanup = cleanup ? 1 : 0; }

 private:
  [[maybe_unused]] uint32_t m_Spare = 0;
  char m_HostName[HOST_NAME_MAX_LENGTH + 1] = {};
  char m_HostAddress[HOST_ADDRESS_TEXT_LENGTH] = {};
  uint8_t m_Started = 0;
  uint8_t m_Cleanup = 1;
};

TOLLIX_SINGLETON_ACCESSOR(Network)

}  // namespace Tollix
