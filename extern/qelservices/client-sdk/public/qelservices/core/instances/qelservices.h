#pragma once
// The host's entry points of the online services client: bring it up once
// with the game's and the system's settings, take it down by calling
// uninitialize until it answers 0.
#include <cstdint>

#include "qelservices/core/http/httpengineconfig.h"
#include "qelservices/core/tasks/threadconfig.h"
#include "qelservices/core/types/string.h"

namespace trace {
class ChannelLog;
}

namespace qelservices {

struct GameConfig {
  String m_applicationId;
  String m_applicationBuildId;
  String m_gameStartText;
  String m_gameStartJson;
  int32_t m_environment = 0;
};

struct SystemConfig {
  ThreadConfig m_threadConfig;
  HttpProxySettings m_httpProxySettings;
  // A file of CA certificates (PEM) the HTTP engine trusts instead of the
  // system's store; empty: the system's store.
  String m_caBundlePath;
  // The host (and port) of the online services in the built-in gateway
  // URLs, for a staging or test server; empty: the production host. A text
  // that is not a plain host name with an optional port is refused (Error
  // line) and the production host is used.
  String m_servicesHost;
  // The engine log the client's lines go to (the host owns it and keeps it
  // until the client is down); null drops them.
  trace::ChannelLog* m_channelLog = nullptr;
};

namespace QelServices {

enum InitializeResult : uint32_t {
  Initialize_Success = 0,
  Initialize_InvalidApplicationId = 1,
  Initialize_InvalidBuildId = 2,
  Initialize_InvalidEnvironment = 3,
};

// Validates the settings (nothing is created when they fail) and creates
// the client's shared services, or adds a reference to them when they
// exist already.
uint32_t initialize(const GameConfig& gameConfig, const SystemConfig& systemConfig);

// Drops one reference. 0: dropped (or nothing was initialised); 1: the
// last reference waits for cancelled jobs to leave the scheduler, call
// again later. Never blocks.
uint32_t uninitialize();

// Calls uninitialize until it answers 0, waiting through the waiter
// between calls, at most maxCalls times. True when the client is down.
class UninitializeWaiter {
 public:
  virtual ~UninitializeWaiter() = default;
  virtual void wait() = 0;
};
bool uninitializeBounded(uint32_t maxCalls, UninitializeWaiter& waiter);

// The application id and locale code of the initialised client; empty
// (after a failed check) when the client is not initialised.
String getApplicationId();
String getLocaleCode();
// Stores the locale code sent with every request; nothing when the client
// is not initialised.
void setLocaleCode(const String& code);

}  // namespace QelServices

// The build id may not hold any of these characters.
inline constexpr const char* kForbiddenBuildIdCharacters = "<>*%&:\\?";

}  // namespace qelservices
