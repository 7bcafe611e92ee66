/*
 * Maps movie addresses to contexts, and contexts to domains that carry the global object and class
 * table their scripts share. A lookup runs from GetContextForUrl through FindOrCreateContext to
 * FindOrCreateDomain, where DomainMatches and SameDomain decide whether an address joins an
 * existing domain. Both kinds of record sit on doubly linked lists of the SecurityManager and
 * start with a count of zero, so whoever keeps one must take a reference. Init has to run before
 * any lookup, since allocation goes through the player. ScopedMovieContext switches the current
 * context for a stretch of code, and the natives report sandbox and device capabilities to
 * scripts.
 */
#include "plyx/core/player/security.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/registeredclasses.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxstr.h"

namespace plyx {
namespace {

// No entry is a prefix of another, so at most one can match and their order does not matter.
const char* const kKnownSchemes[] = {"http://", "https://", "ftp://"};

// The length of the known scheme the text starts with, 0 for none.
size_t KnownSchemeLength(const char* text) {
  for (const char* scheme : kKnownSchemes) {
    const size_t n = std::strlen(scheme);
    if (PlyxStr::CompareNoCaseN(text, scheme, n) == 0) return n;
  }
  return 0;
}

bool IsLocalKind(int32_t kind) { return kind == LocationRecord::kLocal || kind == LocationRecord::kLocalMfp; }

// The block is raw memory, so the constructor runs by placement new and FreeRecord calls the
// destructor by hand before freeing. Null when out of memory.
template <typename T>
T* NewRecord(MemContext* context) {
  void* block = MemContext::Alloc(context, sizeof(T));
  return block ? new (block) T() : nullptr;
}

template <typename T>
void FreeRecord(T* record) {
  record->~T();
  PlyxMem::FreeEntry(record);
}

}  // namespace

const char* SandboxTypeName(int32_t type) {
  static const char* const kNames[] = {"remote", "localWithFile", "localWithNetwork", "localTrusted"};
  return type >= 0 && type < 4 ? kNames[type] : "remote";
}

const char* PlayerVersionText() { return "PLYX 2,5,19,7913"; }

void DomainRecord::SetGlobalObject(const ScriptValue& object) {
  global.Clear();
  global.Assign(manager && manager->Player() ? manager->Player()->Context() : nullptr, object);
}

void DomainRecord::Release() {
  if (--refCount > 0) return;
  // After Shutdown the manager is null and the links are already cut, so a late last Release only
  // frees the record.
  if (manager) {
    (previous ? previous->next : manager->firstDomain_) = next;
    (next ? next->previous : manager->lastDomain_) = previous;
  }
  DestroyClasses();
  global.Clear();
  FreeRecord(this);
}

RegisteredClasses* DomainRecord::Classes(bool create) {
  if (classes || !create) return classes;
  MemContext* context = manager && manager->Player() ? manager->Player()->Context() : nullptr;
  // A failed allocation leaves classes null, so a later call with create set tries again.
  classes = NewRecord<RegisteredClasses>(context);
  return classes;
}

void DomainRecord::DestroyClasses() {
  if (!classes) return;
  FreeRecord(classes);
  classes = nullptr;
}

void SecurityManager::ResetRegisteredClasses() {
  for (DomainRecord* d = firstDomain_; d; d = d->next) d->DestroyClasses();
}

void MovieContext::Release() {
  if (--refCount > 0) return;
  // Each context holds one count on its domain, so dropping the last context of a domain can free
  // the domain here as well.
  if (domain) domain->Release();
  if (manager) {
    (previous ? previous->next : manager->firstContext_) = next;
    (next ? next->previous : manager->lastContext_) = previous;
    // settingsContext_ is not counted. Without this reset the next GetContextForUrl for the
    // settings address would return freed memory.
    if (manager->settingsContext_ == this) manager->settingsContext_ = nullptr;
  }
  FreeRecord(this);
}

void SecurityManager::Init(HostContext* host, PlayerCore* player) {
  host_ = host;
  player_ = player;
}

void SecurityManager::Shutdown() {
  // Unreferenced records go; referenced ones lose their link to the
  // manager so that they never reach back into a player that is gone.
  for (MovieContext* c = firstContext_; c;) {
    // Read before Release, which may free the record.
    MovieContext* next = c->next;
    c->manager = nullptr;
    c->previous = c->next = nullptr;
    if (c->refCount <= 0) {
      // Release takes this down to zero and frees the record; with the manager already null it
      // does not touch the list.
      c->refCount = 1;
      c->Release();
    }
    c = next;
  }
  firstContext_ = lastContext_ = settingsContext_ = nullptr;
  // Contexts go first: freeing one can free its domain, which unlinks itself while its manager is
  // still set. This loop therefore starts from a list without dangling records.
  for (DomainRecord* d = firstDomain_; d;) {
    DomainRecord* next = d->next;
    // Domains that are still referenced give up their script objects here too, not at their final
    // Release.
    d->DestroyClasses();
    d->global.Clear();
    d->manager = nullptr;
    d->previous = d->next = nullptr;
    if (d->refCount <= 0) {
      d->refCount = 1;
      d->Release();
    }
    d = next;
  }
  firstDomain_ = lastDomain_ = nullptr;
}

// Appends a context with a count of zero for the caller to hold. The domain is counted only once
// the allocation has succeeded, so on failure its count is unchanged.
MovieContext* SecurityManager::NewContext(const LocationRecord& url, DomainRecord* domain) {
  MovieContext* c = NewRecord<MovieContext>(player_->Context());
  if (!c) return nullptr;
  c->url.Init(player_->Context());
  c->url.Assign(url);
  c->domain = domain;
  if (domain) domain->AddRef();
  c->manager = this;
  c->previous = lastContext_;
  (lastContext_ ? lastContext_->next : firstContext_) = c;
  lastContext_ = c;
  return c;
}

MovieContext* SecurityManager::GetContextForUrl(const char* url, int32_t kind, int32_t mode) {
  const char* settings = PlyxLib::SettingsAddress();
  if (settings[0] && url && std::strcmp(url, settings) == 0) {
    // The kind and mode arguments play no part for the settings address; its one context is reused
    // for as long as it lives.
    if (settingsContext_) return settingsContext_;
    LocationRecord parsed;
    parsed.Init(player_->Context());
    parsed.SetFromPath(url);
    DomainRecord* domain = NewRecord<DomainRecord>(player_->Context());
    if (!domain) return nullptr;
    domain->url.Init(player_->Context());
    domain->url.Assign(parsed);
    domain->host = host_;
    domain->manager = this;
    domain->trusted = 1;
    domain->mode = 1;
    domain->previous = lastDomain_;
    (lastDomain_ ? lastDomain_->next : firstDomain_) = domain;
    lastDomain_ = domain;
    settingsContext_ = NewContext(parsed, domain);
    if (!settingsContext_) {
      // NewContext failed before counting the domain, so the count is raised to one for Release to
      // unlink and free it.
      domain->refCount = 1;
      domain->Release();
    }
    return settingsContext_;
  }
  return FindOrCreateContext(url, kind, mode);
}

MovieContext* SecurityManager::FindOrCreateContext(const char* url, int32_t kind, int32_t mode) {
  LocationRecord parsed;
  parsed.Init(player_->Context());
  parsed.SetFromPath(url ? url : "");
  const char* text = parsed.full.Data() ? parsed.full.Data() : "";
  const bool local = IsLocalKind(parsed.kind);
  MovieContext* found = nullptr;
  // The loop does not stop at a match: the last one in the list, the newest, wins, and kAfresh
  // gets to mark every match stale.
  for (MovieContext* c = firstContext_; c; c = c->next) {
    // A shared copy has the same address as its source and would otherwise be handed out in its
    // place.
    if (c->flags & MovieContext::kSharedCopy) continue;
    if (std::strcmp(c->url.full.Data() ? c->url.full.Data() : "", text) != 0) continue;
    if (mode == kLookupOnly && (c->flags & MovieContext::kStale)) continue;
    if (mode == kAfresh) {
      c->flags |= MovieContext::kStale;
      continue;
    }
    // A local file asked for under the other sandbox cannot keep its context. With kind 2 and an
    // existing context in localWithFile, that context turns stale, and unless another one fits, a
    // new one is made in localWithNetwork.
    if (local && c->domain) {
      const int32_t type = c->domain->sandbox;
      if ((kind == 1 && type == kSandboxLocalWithNetwork) || (kind == 2 && type == kSandboxLocalWithFile)) {
        c->flags |= MovieContext::kStale;
        continue;
      }
    }
    found = c;
  }
  if (found) {
    // kReuse may pick a stale context; clearing the flag lets kLookupOnly find it again.
    found->flags &= ~MovieContext::kStale;
    return found;
  }
  if (kind == 0 || mode == kLookupOnly) return nullptr;
  int32_t sandbox = kSandboxRemote;
  // The kind matters only for local addresses; others stay remote whatever was asked.
  if (local) sandbox = kind == 2 ? kSandboxLocalWithNetwork : kind == 3 ? kSandboxLocalTrusted : kSandboxLocalWithFile;
  DomainRecord* domain = FindOrCreateDomain(parsed, sandbox, 1);
  if (!domain) return nullptr;
  MovieContext* c = NewContext(parsed, domain);
  // A count of zero means no context holds the domain, so it is discarded. One that other contexts
  // use is left alone.
  if (!c && domain->refCount == 0) {
    domain->refCount = 1;
    domain->Release();
  }
  return c;
}

bool SecurityManager::DomainMatches(const DomainRecord* domain, const LocationRecord& url) const {
  const char* settings = PlyxLib::SettingsAddress();
  const char* text = url.full.Data() ? url.full.Data() : "";
  const bool isSettings = settings[0] && std::strcmp(text, settings) == 0;
  // The settings address and trusted domains pair only with each other: if just one side
  // qualifies, the answer is no.
  if (isSettings || domain->trusted) return isSettings && domain->trusted;
  // A domain first made for a kLocal address takes in local addresses of both kinds, while one
  // made for kLocalMfp accepts no further address.
  if (domain->url.kind == LocationRecord::kLocal) return IsLocalKind(url.kind);
  if (domain->url.kind == LocationRecord::kLocalMfp) return false;
  return SameDomain(player_->Context(), text, domain->url.full.Data() ? domain->url.full.Data() : "", false);
}

DomainRecord* SecurityManager::FindOrCreateDomain(const LocationRecord& url, int32_t sandbox, uint8_t mode) {
  // Sandbox and mode must agree as well as the address, so one site can own several domains, each
  // with its own global object.
  for (DomainRecord* d = firstDomain_; d; d = d->next)
    if (d->sandbox == sandbox && d->mode == mode && DomainMatches(d, url)) return d;
  DomainRecord* d = NewRecord<DomainRecord>(player_->Context());
  if (!d) return nullptr;
  d->url.Init(player_->Context());
  d->url.Assign(url);
  d->host = host_;
  d->sandbox = sandbox;
  d->mode = mode;
  d->manager = this;
  d->previous = lastDomain_;
  (lastDomain_ ? lastDomain_->next : firstDomain_) = d;
  lastDomain_ = d;
  return d;
}

MovieContext* SecurityManager::CloneContext(MovieContext* context) {
  if (!context) return nullptr;
  MovieContext* c = NewContext(context->url, context->domain);
  // The copy shares the domain, and so the global object. The flag keeps it out of address lookups
  // and lets ScopedMovieContext skip needless switches.
  if (c) c->flags |= MovieContext::kSharedCopy;
  return c;
}

void ScopedMovieContext::Enter(MovieContext* context) {
  MovieContext* current = player_->CurrentContext();
  // A guard has room for one saved context, so a second Enter before Leave does nothing.
  if (!context || context == current || entered_) return;
  if ((context->flags & MovieContext::kSharedCopy) && !keepEntry_ && current && current->domain == context->domain)
    return;
  saved_ = current;
  // The guard's own reference keeps the context to be restored alive, whatever the code run in
  // between releases.
  if (saved_) saved_->AddRef();
  player_->SetCurrentContext(context);
  entered_ = true;
}

void ScopedMovieContext::Leave() {
  if (!entered_) return;
  entered_ = false;
  // Restored while the guard still holds its reference; only afterwards is that given up.
  player_->SetCurrentContext(saved_);
  if (saved_) saved_->Release();
  saved_ = nullptr;
}

void DomainOf(MemContext* context, const char* url, bool exact, StringBuffer* out) {
  if (!url) url = "";
  const char* rest = nullptr;
  if (const size_t n = KnownSchemeLength(url)) {
    rest = url + n;
  } else if (PlyxStr::CompareNoCaseN(url, "xmlsocket://", 12) == 0) {
    rest = url + 12;
  } else {
    LocationRecord parsed;
    parsed.Init(context);
    parsed.SetFromPath(url);
    if (parsed.kind == LocationRecord::kNetwork) {
      // The rebuilt text starts with a known scheme, so the recursion goes one level deep and ends
      // in the branch above.
      StringBuffer http(context, "http://");
      http.AppendBuffer(parsed.host);
      http.AppendChar('/');
      DomainOf(context, http.Data(), exact, out);
    } else {
      out->AssignCString(url);
    }
    return;
  }
  int32_t end = 0;
  while (rest[end] && rest[end] != '/') ++end;
  // Without a port: trailing digits after ':'.
  int32_t colon = end;
  while (colon > 0 && rest[colon - 1] >= '0' && rest[colon - 1] <= '9') --colon;
  // Digits count as a port only behind a colon, so a host that merely ends in digits keeps them.
  if (colon > 0 && colon < end && rest[colon - 1] == ':') end = colon - 1;
  if (end > 0 && rest[end - 1] == '.') --end;
  bool letter = false;
  bool percent = false;
  int32_t dots = 0;
  int32_t leftmost = -1;
  // Scanning from the right leaves the first dot of the host in leftmost. A dot in the last
  // position is not counted.
  for (int32_t i = end; i-- > 0;) {
    const char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letter = true;
    if (c == '%') percent = true;
    if (c == '.' && i + 1 < end) {
      ++dots;
      leftmost = i;
    }
  }
  if (dots > 1 && letter && !percent && !exact)
    out->AssignN(rest + leftmost + 1, end - leftmost - 1);
  else
    out->AssignN(rest, end);
}

bool SameDomain(MemContext* context, const char* url, const char* domainUrl, bool exact) {
  if (!url || !domainUrl) return false;
  // A url without a known scheme is compared only if it parses as a network address; otherwise two
  // equal local texts would count as one domain.
  if (!KnownSchemeLength(url)) {
    LocationRecord parsed;
    parsed.Init(context);
    parsed.SetFromPath(url);
    if (parsed.kind != LocationRecord::kNetwork) return false;
  }
  StringBuffer a(context), b(context);
  DomainOf(context, url, exact, &a);
  DomainOf(context, domainUrl, exact, &b);
  return PlyxStr::CompareNoCase(a.Data() ? a.Data() : "", b.Data() ? b.Data() : "") == 0;
}

bool IsPrivateAddress(const char* text) {
  if (!text) return false;
  int32_t groups[4] = {};
  int32_t count = 0;
  int32_t digits = 0;
  for (const char* p = text;; ++p) {
    // The terminator closes the last group just as a dot does, so an empty group is rejected at
    // the end of the text too.
    if (*p == '.' || *p == 0) {
      if (digits == 0 || count == 4) return false;
      ++count;
      digits = 0;
      if (*p == 0) break;
    } else if (*p >= '0' && *p <= '9') {
      // The count is tested before the write below, since a fifth group would land past the end of
      // groups.
      if (count == 4 || ++digits > 3) return false;
      groups[count] = groups[count] * 10 + (*p - '0');
      if (groups[count] > 255) return false;
    } else {
      return false;
    }
  }
  return count == 4 && (groups[0] == 10 || (groups[0] == 172 && groups[1] >= 16 && groups[1] <= 31) ||
                        (groups[0] == 192 && groups[1] == 168));
}

bool IsTrustedContext(const MovieContext* context) { return context && context->domain && context->domain->trusted; }

bool ScriptAccessAllowed(const MovieContext* context) {
  if (!context) return false;
  // A context without a domain passes; of the sandboxes only localWithFile is refused.
  return !(context->domain && context->domain->sandbox == kSandboxLocalWithFile);
}

void SecurityNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  MemContext* context = player->Context();
  switch (index) {
    case 0:
    case 1: {
      // Domains are accepted and checked for form; nothing is recorded.
      int32_t converted = 0;
      for (int32_t i = 0; i < call.argCount; ++i) {
        char* text = player->ValueToString(call.args[i]);
        if (!text) continue;
        ++converted;
        if (std::strcmp(text, "*") != 0) {
          LocationRecord url;
          url.Init(context);
          // A text with a colon is parsed as it stands; a bare host name first gets a scheme.
          if (std::strchr(text, ':')) {
            url.SetFromPath(text);
          } else {
            StringBuffer http(context, "http://");
            http.Append(text);
            url.SetFromPath(http.Data());
          }
        }
        PlyxMem::FreeEntry(text);
      }
      // True once at least one argument converted to text, so a call without arguments answers
      // false.
      call.result->SetBoolean(converted > 0);
      break;
    }
    case 3: {
      const MovieContext* current = player->CurrentContext();
      // Without a current context or domain the script is told it is remote.
      const int32_t type = current && current->domain ? current->domain->sandbox : kSandboxRemote;
      call.result->SetChars(context, SandboxTypeName(type));
      break;
    }
    default:
      break;  // loadPolicyFile: no effect
  }
}

namespace {

void SetFlag(ScriptObject* o, const char* name, bool flag) { o->SetMemberBool(name, flag, false, 0); }

// Kind 0 takes every type. The host is read without a test, so the caller must have checked that
// it and its type table exist.
void SetTypeArray(PlayerCore* player, ScriptObject* o, const char* name, int32_t kind) {
  const HostContext* host = player->GetHostContext();
  ScriptValue array;
  if (!player->SetNewArray(&array)) return;
  int32_t n = 0;
  for (uint32_t i = 0; i < host->mediaTypeCount; ++i) {
    const HostMediaType& t = host->mediaTypes[i];
    if (kind != 0 && t.kind != kind) continue;
    ScriptValue text;
    text.SetChars(player->Context(), t.text ? t.text : "");
    // n advances only for accepted types, so the array has no gaps: matches at table positions 1
    // and 3 become elements 0 and 1.
    array.GetObject()->SetElement(n++, text, true);
  }
  o->SetMember(name, array, false, 0, true);
}

}  // namespace

void CapabilitiesNatives(NativeCall& call, uint32_t index) {
  if (index != 0 || !call.self) return;
  PlayerCore* player = call.player;
  ScriptObject* o = call.self;
  o->SetMemberString("version", "", false);
  SetFlag(o, "hasAudio", true);
  for (const char* name : {"hasStreamingAudio", "hasStreamingVideo", "hasEmbeddedVideo", "hasAudioEncoder",
                           "hasVideoEncoder", "hasAccessibility", "hasPrinting", "hasScreenPlayback",
                           "hasScreenBroadcast", "isDebugger"})
    SetFlag(o, name, false);
  const uint32_t sound = player->SoundFormats();
  const uint32_t device = player->DeviceCapabilities();
  const HostContext* host = player->GetHostContext();
  const uint32_t options = host ? host->options : 0;
  // The masked value converts to bool, so a set bit 0x10 gives true rather than 16.
  SetFlag(o, "hasMP3", sound & 0x10);
  SetFlag(o, "hasMFI", sound & 0x1);
  SetFlag(o, "hasMIDI", sound & 0x4);
  SetFlag(o, "hasSMAF", sound & 0x8);
  SetFlag(o, "hasCMIDI", sound & 0x2);
  SetFlag(o, "hasCompoundSound", false);
  SetFlag(o, "hasEmail", device & 0x1);
  SetFlag(o, "hasMMS", device & 0x4);
  SetFlag(o, "hasSMS", device & 0x2);
  SetFlag(o, "hasDataLoading", device & 0x8);
  SetFlag(o, "has4WayKeyAS", options & HostContext::kFourWayKeys);
  SetFlag(o, "hasMouse", device & 0x10);
  SetFlag(o, "hasStylus", false);
  SetFlag(o, "hasMappableSoftKeys", device & 0x40);
  SetFlag(o, "hasSharedObjects", false);
  SetFlag(o, "hasQWERTYKeyboard", true);
  SetFlag(o, "localFileReadDisable", true);
  SetFlag(o, "avHardwareDisable", true);
  // Without a type table the four array members are not set at all, rather than set to empty
  // arrays.
  if (host && host->mediaTypes && host->mediaTypeCount) {
    SetTypeArray(player, o, "imageMIMETypes", 1);
    SetTypeArray(player, o, "videoMIMETypes", 2);
    SetTypeArray(player, o, "audioMIMETypes", 3);
    SetTypeArray(player, o, "MIMETypes", 0);
  }
  char os[128] = {};
  if (PlyxPort::GetHostText(player->GetHostContext(), player, os) == 1) {
    // Ends the text even if the host filled the whole buffer.
    os[127] = 0;
    o->SetMemberString("os", os, false);
  }
  o->SetMemberString("version", PlayerVersionText(), true);
}

void DefineStartVariables(PlayerCore* player, ScriptObject* level0) {
  if (!level0) return;
  level0->SetMemberString("$version", PlayerVersionText(), true);
  const uint32_t device = player->DeviceCapabilities();
  const uint32_t sound = player->SoundFormats();
  const HostContext* host = player->GetHostContext();
  const uint32_t options = host ? host->options : 0;
  // The entries compare with zero because brace initialization does not allow narrowing an integer
  // to bool.
  const struct {
    const char* name;
    bool on;
  } caps[] = {
      {"_capEmail", (device & 0x1) != 0},     {"_capMMS", (device & 0x4) != 0},
      {"_capSMS", (device & 0x2) != 0},       {"_capLoadData", (device & 0x8) != 0},
      {"_cap4WayKeyAS", (options & 1) != 0},  {"_capMouse", (device & 0x10) != 0},
      {"_capStylus", (device & 0x20) != 0},   {"_capMappableSoftKeys", (device & 0x40) != 0},
      {"_capMFI", (sound & 0x1) != 0},        {"_capMIDI", (sound & 0x4) != 0},
      {"_capSMAF", (sound & 0x8) != 0},       {"_capCMIDI", (sound & 0x2) != 0},
      {"_capCompoundSound", false},           {"_capMP3", (sound & 0x10) != 0},
      {"_capStreamSound", (sound & 0x8000) != 0},
  };
  // Level 0 gets the numbers 1 and 0, whereas the capabilities object holds booleans for its
  // flags.
  for (const auto& c : caps) level0->SetMemberNumber(c.name, c.on ? 1 : 0, true, 0);
}

}  // namespace plyx
