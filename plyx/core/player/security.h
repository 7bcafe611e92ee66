#pragma once
// Movie contexts and security domains: every script runs in the context of
// the movie it came from, and each domain (the site, or the sandbox of
// local files) has its own global object. Also the natives of the
// "security" and "capabilities" objects of System.
#include <cstdint>

#include "plyx/core/player/locationrecord.h"
#include "plyx/core/script/scriptvalue.h"

namespace plyx {

class PlayerCore;
class RegisteredClasses;
class SecurityManager;
class StringBuffer;
struct HostContext;
struct NativeCall;

enum SandboxType : int32_t {
  kSandboxRemote = 0,
  kSandboxLocalWithFile = 1,
  kSandboxLocalWithNetwork = 2,
  kSandboxLocalTrusted = 3,
};
const char* SandboxTypeName(int32_t type);

struct DomainRecord {
  LocationRecord url;
  HostContext* host = nullptr;
  int32_t refCount = 0;
  int32_t sandbox = kSandboxRemote;
  uint8_t mode = 0;
  SecurityManager* manager = nullptr;
  ScriptValue global;
  uint8_t trusted = 0;
  DomainRecord* previous = nullptr;
  DomainRecord* next = nullptr;
  RegisteredClasses* classes = nullptr;  // made on first registration

  void AddRef() { ++refCount; }
  void Release();
  // Releases the old global object and holds the new one.
  void SetGlobalObject(const ScriptValue& object);
  // The registered-class table, made when create is set; null when absent
  // or out of memory.
  RegisteredClasses* Classes(bool create);
  void DestroyClasses();
};

struct MovieContext {
  static constexpr uint32_t kDataContext = 0x01;
  static constexpr uint32_t kSharedCopy = 0x02;
  static constexpr uint32_t kStale = 0x10;

  LocationRecord url;
  DomainRecord* domain = nullptr;  // counted
  SecurityManager* manager = nullptr;
  MovieContext* previous = nullptr;
  MovieContext* next = nullptr;
  uint32_t flags = 0;
  int32_t refCount = 0;

  void AddRef() { ++refCount; }
  void Release();
};

class SecurityManager {
 public:
  // Lookup modes.
  static constexpr int32_t kLookupOnly = 0;
  static constexpr int32_t kAfresh = 1;
  static constexpr int32_t kReuse = 2;

  void Init(HostContext* host, PlayerCore* player);
  // The settings page's context for its address, else FindOrCreateContext.
  MovieContext* GetContextForUrl(const char* url, int32_t kind, int32_t mode);
  // kind: 0 none (look up only), 1 local with file, 2 local with network,
  // 3 local trusted.
  MovieContext* FindOrCreateContext(const char* url, int32_t kind, int32_t mode);
  DomainRecord* FindOrCreateDomain(const LocationRecord& url, int32_t sandbox, uint8_t mode);
  MovieContext* CloneContext(MovieContext* context);
  // Empties and destroys every domain's registered-class table.
  void ResetRegisteredClasses();
  // Frees unreferenced records and detaches the rest from the manager.
  void Shutdown();

  DomainRecord* FirstDomain() const { return firstDomain_; }
  MovieContext* FirstContext() const { return firstContext_; }
  PlayerCore* Player() const { return player_; }

 private:
  friend struct MovieContext;
  friend struct DomainRecord;
  bool DomainMatches(const DomainRecord* domain, const LocationRecord& url) const;
  MovieContext* NewContext(const LocationRecord& url, DomainRecord* domain);

  HostContext* host_ = nullptr;
  PlayerCore* player_ = nullptr;
  MovieContext* settingsContext_ = nullptr;
  DomainRecord* firstDomain_ = nullptr;
  DomainRecord* lastDomain_ = nullptr;
  MovieContext* firstContext_ = nullptr;
  MovieContext* lastContext_ = nullptr;
};

// Runs code in another movie context: Enter makes the context current (not
// for null, the current one, or a shared copy of the current domain unless
// keepEntry is set); Leave, or the end of the guard, restores the saved one.
class ScopedMovieContext {
 public:
  explicit ScopedMovieContext(PlayerCore* player, bool keepEntry = false) : player_(player), keepEntry_(keepEntry) {}
  ~ScopedMovieContext() { Leave(); }
  ScopedMovieContext(const ScopedMovieContext&) = delete;
  ScopedMovieContext& operator=(const ScopedMovieContext&) = delete;

  void Enter(MovieContext* context);
  void Leave();
  bool Entered() const { return entered_; }

 private:
  PlayerCore* player_;
  MovieContext* saved_ = nullptr;
  bool entered_ = false;
  bool keepEntry_;
};

// The domain of a url text into out: the host without port and, unless
// exact, without its first label when it has three or more labels and a
// letter. Texts without a known scheme are left as they are.
void DomainOf(MemContext* context, const char* url, bool exact, StringBuffer* out);
bool SameDomain(MemContext* context, const char* url, const char* domainUrl, bool exact);
bool IsPrivateAddress(const char* text);
bool IsTrustedContext(const MovieContext* context);
bool ScriptAccessAllowed(const MovieContext* context);

// "PLYX 2,5,19,7913".
const char* PlayerVersionText();

// Natives: the security object of System (group 12) and the capabilities
// query (group 11, index 0).
void SecurityNatives(NativeCall& call, uint32_t index);
void CapabilitiesNatives(NativeCall& call, uint32_t index);
// "$version" and the device-capability variables of level 0.
void DefineStartVariables(PlayerCore* player, ScriptObject* level0);

}  // namespace plyx
