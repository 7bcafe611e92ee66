// The player's URL request queue: the GetURL actions, the per-frame start
// of queued requests, the start of loads and the host's transfer events.
#include <cstring>

#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/classes/text/stringbuffer.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/loading/urlvars.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/locationrecord.h"
#include "plyx/core/player/permissionrecord.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/security.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

using PlyxMem::OwnedText;
namespace {

// A movie with no context or no domain counts as remote, so its urls skip the local-file filter.
int32_t SandboxOf(const PlayerCore* player) {
  const MovieContext* c = player->CurrentContext();
  return c && c->domain ? c->domain->sandbox : kSandboxRemote;
}

// The local-file sandbox's filter: "print:" passes, a url starting with
// '?' or '#' is refused, and the query and fragment are cut off.
bool FilterLocalUrl(char* url) {
  if (!url) return false;
  if (PlyxStr::SkipPrefixNoCase(url, "print:")) return true;
  if (url[0] == '?' || url[0] == '#') return false;
  // The cuts are made in the caller's buffer. With "a#b?c" the first leaves "a#b" and the second
  // "a"; a "print:" url has returned earlier with its query intact.
  if (char* q = std::strchr(url, '?')) *q = 0;
  if (char* h = std::strchr(url, '#')) *h = 0;
  return true;
}

// The slash path of a clip, "/" given as "_level0".
char* SlashPath(PlayerCore* player, SpriteInstance* clip) {
  // The caller frees the result with PlyxMem::FreeEntry; null means no clip or no path.
  StringBuffer path(player->Context());
  if (!clip || !TargetPathText(&path, clip, '/')) return nullptr;
  if (std::strcmp(path.Data(), "/") == 0) return PlyxStr::Duplicate(player->Context(), "_level0");
  return path.CopyOut();
}

// A target naming a level ("_levelN" or "/"): its number, else -1.
int32_t LevelTarget(const char* target) {
  if (!target) return -1;
  if (std::strcmp(target, "/") == 0) return 0;
  if (!PlyxStr::SkipPrefixNoCase(target, "_level")) return -1;
  // "_level5" gives the number after the prefix, while a name without the prefix has already
  // returned -1, which callers read as not a level.
  return LevelNumberOf(target, true);
}

// Carries one host notification from QueueTransferEvent to HandleTransferEvent. It holds the
// transfer's serial instead of a pointer, so a transfer that is gone by the time the event runs is
// simply not found. The event owns its bytes and frees them when destroyed, so the handler may use
// them only during Run.
class TransferEvent final : public PlayerEvent {
 public:
  TransferEvent(uint32_t eventKind, uint32_t transferSerial) : PlayerEvent(kRun), transferKind(eventKind), serial(transferSerial) {}
  ~TransferEvent() override {
    if (bytes) PlyxMem::FreeEntry(bytes);
  }
  void Run(PlayerCore* player) override { player->HandleTransferEvent(transferKind, serial, bytes, count); }
  bool CarriesTransfer() const override { return true; }

  uint32_t transferKind;
  uint32_t serial;
  uint8_t* bytes = nullptr;
  int32_t count = 0;
};

}  // namespace

// Appends the request, or with kReplace puts it in the position of the first queued request from
// the same caller object. With A, B, C queued, a replacing request N from B's owner gives A, N, C.
// Without an owner or a match it goes to the tail like the rest.
bool PlayerCore::QueueRequest(LoadRequest* request) {
  if (!request) return false;
  if (!(request->flags & LoadRequest::kSendOnly)) {
    request->inputKind = currentInputKind_;
    request->inputCount = userInputCount_;
  }
  request->next = nullptr;
  if (request->flags & LoadRequest::kReplace) {
    ScriptObject* owner = ObjectOfValue(request->caller);
    for (LoadRequest** link = &requestHead_; *link; link = &(*link)->next) {
      LoadRequest* old = *link;
      if (!owner || ObjectOfValue(old->caller) != owner) continue;
      request->next = old->next;
      *link = request;
      // If the replaced request was last, the tail must move too, or the next append would write
      // through a destroyed request.
      if (requestTail_ == old) requestTail_ = request;
      LoadRequest::Destroy(old);
      return true;
    }
  }
  if (requestTail_)
    requestTail_->next = request;
  else
    requestHead_ = request;
  requestTail_ = request;
  return true;
}

uint32_t PlayerCore::QueuedRequestCount() const {
  uint32_t n = 0;
  for (LoadRequest* r = requestHead_; r; r = r->next) ++n;
  return n;
}

void PlayerCore::FlushRequests() {
  while (LoadRequest* r = requestHead_) {
    requestHead_ = r->next;
    LoadRequest::Destroy(r);
  }
  requestTail_ = nullptr;
}

// Starts queued requests in order until the queue is empty or a limit is met; what is left stays
// queued for a later call. With force nothing is started and the whole queue is dropped.
void PlayerCore::ProcessRequests(bool force) {
  if (force) {
    FlushRequests();
    return;
  }
  while (requestHead_) {
    // Tested again on each pass, because a dispatched request can run script that ends the player
    // or aborts scripts.
    if (IsDead() || ScriptsAborted()) {
      FlushRequests();
      return;
    }
    if (requestsThisFrame_ >= kRequestsPerFrame || loadsThisFrame_ >= kLoadsPerFrame ||
        Transfers().CountActive() >= TransferManager::kMaxActive)
      return;
    LoadRequest* r = requestHead_;
    // The request is unlinked before it is dispatched, so script run by the dispatch can queue or
    // flush requests without touching this one.
    requestHead_ = r->next;
    if (!requestHead_) requestTail_ = nullptr;
    ++requestsThisFrame_;
    if ((r->flags & LoadRequest::kIntoObject) && r->context) {
      // A load into a script object of a movie waits for its permission.
      if (PermissionRecord* record = PermissionRecord::Create(this, r)) {
        // The request is not destroyed on this path: the record holds it, and
        // ContinuePermittedLoad gets it back from there.
        AskPermission(record);
        continue;
      }
    }
    if (!DispatchRequest(r) && (r->flags & LoadRequest::kIntoObject)) {
      // A LoadVars or XML object whose load could not start is told so.
      if (ScriptObject* object = r->target.GetObject()) CallOnData(this, object, nullptr);
    }
    LoadRequest::Destroy(r);
  }
  // Reached when the queue has drained; a call that stops at a limit returns before this.
  Transfers().DeleteFinished();
}

// The record is answered at once, with the 1 that ContinuePermittedLoad takes as a yes.
void PlayerCore::AskPermission(PermissionRecord* record) { record->Answer(1); }

// Dispatches the held request inside the movie context saved in the record, since the current one
// may be different by now. An answer other than 1 counts as a load that did not start, so an
// object target gets the same null data call as in ProcessRequests.
void PlayerCore::ContinuePermittedLoad(PermissionRecord* record, int32_t answer) {
  LoadRequest* r = record->Request();
  bool started = false;
  if (answer == 1) {
    ScopedMovieContext scope(this);
    scope.Enter(record->Context());
    started = DispatchRequest(r);
  }
  if (!started && (r->flags & LoadRequest::kIntoObject)) {
    if (ScriptObject* object = r->target.GetObject()) CallOnData(this, object, nullptr);
  }
}

// Picks the route by url and flags: "asfunction:" is tested first and so wins over a target, then
// a target means a load, and the rest is sent out. True means the request was taken up, not that
// its data arrived. The request stays the caller's to destroy.
bool PlayerCore::DispatchRequest(LoadRequest* r) {
  const char* url = r->url ? r->url : "";
  if (const char* call = PlyxStr::SkipPrefixNoCase(url, "asfunction:")) {
    // A function of the requesting clip, with the text after the first ','
    // as its one argument.
    ScriptObject* self = ObjectOfValue(r->caller);
    if (!self) return false;
    // Only the first comma splits: "asfunction:go,1,2" calls go with the single string "1,2", and
    // "asfunction:go" calls it with no argument.
    const char* comma = std::strchr(call, ',');
    OwnedText name(comma ? PlyxStr::DuplicateN(context_, call, static_cast<size_t>(comma - call))
                         : PlyxStr::Duplicate(context_, call));
    if (!name.text) return false;
    ScriptValue function, arg, result;
    bool called = false;
    if (GetMemberByName(self, name.text, &function) && function.GetObject() && function.GetObject()->IsCallable()) {
      if (comma) arg.SetChars(context_, comma + 1);
      // Only an outermost call stamps the start; a call nested in running script keeps the stamp
      // already set.
      if (scriptDepth_ == 0) StampScriptStart();
      called = CallFunction(function, self, comma ? &arg : nullptr, comma ? 1 : 0, &result);
      if (interpreter_ && interpreter_->HasPending()) ExecuteActions(true);
    }
    function.Clear();
    arg.Clear();
    result.Clear();
    return called;
  }
  if (r->flags & LoadRequest::kHasTarget) return StartLoad(r);
  // The comparison is for equality, so a request without a target that carries a further flag,
  // such as kVariables, is refused here.
  if (r->flags != LoadRequest::kSendOnly) return false;
  // These commands go straight to the host and create no transfer; a missing window is passed as
  // an empty string.
  if (PlyxStr::SkipPrefixNoCase(url, "FSCommand:")) {
    PlyxPort::GetURL(hostContext_, url, r->window ? r->window : "", r->postData, r->postLength, r->inputKind,
                     r->inputCount);
    return true;
  }
  return DispatchUrl(this, url, r->window, r->postData, r->postLength, r->context, r);
}

// Resolves the target, empties or unloads it where needed, then creates a transfer and asks the
// host to start it. The target is a script object, a clip path or a level number. The path is
// looked up now and not when the request was queued, so a clip that has gone in between makes the
// load fail.
bool PlayerCore::StartLoad(LoadRequest* r) {
  const ScriptValue& target = r->target.Inner();
  const bool intoObject = (r->flags & LoadRequest::kIntoObject) != 0;
  // Library numbers are the player's own: no script loads or unloads them.
  if (!intoObject && target.IsNumber() && (ToInt32(target) >= kLibraryBase) != ((r->flags & LoadRequest::kLibrary) != 0))
    return false;
  const char* url = r->url ? r->url : "";
  SpriteInstance* clip = nullptr;
  if (!intoObject && target.GetType() == ScriptValue::kString) {
    clip = FindChildByPath(this, FindLevelRoot(0), target.GetChars());
    if (!clip) return false;
    // The clip is emptied first: an empty clip takes its place, name and
    // matrix (a level named by the path is unloaded instead). An empty url
    // ends here: that is how a clip is unloaded.
    if (!(r->flags & LoadRequest::kVariables)) {
      if (clip->IsRoot() && clip->Level() >= 0) {
        if (!*url) {
          // Level 0 is only detached, while other levels are destroyed. The branch for numbered
          // targets below makes the same distinction.
          if (clip->Level() != 0) SpriteInstance::Destroy(clip);
          else clip->Detach();
          return true;
        }
      } else if (!(clip->Flags() & SpriteInstance::kUnloading)) {
        DisplayNode* node = clip->Node();
        SpriteInstance* parent = node && node->parent ? node->parent->sprite : nullptr;
        // Removing the clip leaves the old pointer stale, so the same path is looked up again to
        // find the empty clip that replaced it.
        if (parent && parent->RemoveChildClip(clip, true, true))
          clip = FindChildByPath(this, FindLevelRoot(0), target.GetChars());
      }
    }
    if (!*url) return true;
    if (!clip) return false;
  }
  if (!*url && !intoObject && target.IsNumber()) {
    const int32_t level = ToInt32(target);
    SpriteInstance* root = FindLevelRoot(level);
    if (root && level != 0) {
      SpriteInstance::Destroy(root);
    } else if (root) {
      // The focus code's pointers are reset before level 0 is emptied, so that they don't refer to
      // objects about to go.
      FocusDispatch::ResetPointers(this);
      root->Detach();
    }
    return true;
  }
  if (IsDead()) return false;
  StringBuffer resolved(context_);
  ResolveRelativeUrl(&resolved, url);
  // One number is given to both the transfer and its target, which ties the target to its latest
  // load. A level's root gets it only when a movie is loaded, not variables.
  const uint32_t sequence = NextLoadSequence();
  if (clip) clip->SetLastLoadSequence(sequence);
  if (!intoObject && target.IsNumber() && !(r->flags & LoadRequest::kVariables))
    if (SpriteInstance* root = FindLevelRoot(ToInt32(target))) root->SetLastLoadSequence(sequence);
  Transfer* transfer = Transfer::Create(this, &Transfers(), *r, resolved.Data(), sequence);
  if (!transfer) {
    ReportError(14);
    return false;
  }
  transfer->AdoptLoader(r->loader);
  // Ownership of the loader has moved to the transfer, so the request must let go of it before it
  // is destroyed.
  r->loader = nullptr;
  NoteTransferStarted();
  TransferOpen open;
  // The fields of open only borrow: the url belongs to the transfer, the headers and post data to
  // the request.
  open.url = transfer->Url();
  open.headers = r->headers;
  open.postData = r->postData;
  open.postLength = r->postLength;
  open.method = r->method;
  open.flags = r->flags;
  // A refusal by the host is reported through the transfer and the result stays true. Returning
  // false would make the callers send an object target their own null data call as well.
  if (!PlyxPort::StartTransfer(hostContext_, open, transfer->Serial())) transfer->Failed();
  return true;
}

// With the host's reset-loaded option the clip a GetURL names is marked
// as not loaded until its load completes.
static void MarkNotLoaded(PlayerCore* player, const char* target, SpriteInstance* caller) {
  if (!player->ResetLoadedOption() || !target || !*target) return;
  // A relative target is looked up from the calling clip, or from level 0 without one. The value
  // set is the string "false", not a boolean.
  if (SpriteInstance* clip = FindChildByPath(player, caller ? caller : player->FindLevelRoot(0), target))
    clip->Object()->SetMemberString("_movieClipLoaded", "false", true);
}

// Queues a request for a fixed url and window. A level window such as "_level5" makes it a load
// into level 5; another window, or an "FSCommand:" url, makes it a plain send. Nothing is started
// here: ProcessRequests does that later.
void PlayerCore::DoGetURL(const char* url, const char* window, SpriteInstance* caller) {
  if (!url) return;
  MarkNotLoaded(this, window, caller);
  LoadRequest* r = LoadRequest::Create(this);
  if (!r) return;
  r->url = PlyxStr::Duplicate(context_, url);
  if (!r->url) {
    LoadRequest::Destroy(r);
    return;
  }
  if (caller) r->caller.SetObject(caller->Object());
  // The filter works on the request's own copy because it cuts the text in place.
  if (SandboxOf(this) == kSandboxLocalWithFile && !FilterLocalUrl(r->url)) {
    LoadRequest::Destroy(r);
    return;
  }
  const int32_t level = LevelTarget(window);
  if (level >= 0 && !PlyxStr::SkipPrefixNoCase(url, "FSCommand:")) {
    r->target.SetNumber(context_, level);
    r->flags = LoadRequest::kHasTarget;
  } else {
    r->window = window ? PlyxStr::Duplicate(context_, window) : nullptr;
    r->flags = LoadRequest::kSendOnly;
  }
  r->context = currentContext_;
  // The request can outlive the running movie code, so it takes its own reference to the context.
  if (r->context) r->context->AddRef();
  QueueRequest(r);
}

// The form that takes its operands from the stack: the target is popped first, so the url was
// pushed before it. The low two bits of flags give the method, 0x40 asks for a clip target and
// 0x80 for variables. For example 0xC1 is method 1 into a clip, as variables.
void PlayerCore::DoGetURL2(uint8_t flags, SpriteInstance* caller) {
  OwnedText target(PopText());
  OwnedText url(PopText());
  if (!url.text) return;
  MarkNotLoaded(this, target.text, caller);
  LoadRequest* r = LoadRequest::Create(this);
  if (!r) return;
  r->method = flags & 3;
  bool clipTarget = (flags & 0x40) != 0;
  const bool variables = (flags & 0x80) != 0;
  const int32_t level = LevelTarget(target.text);
  // A level name wins over the clip flag, so "_level2" with 0x40 set is still loaded by number.
  if (level >= 0) {
    r->target.SetNumber(context_, level);
    r->flags = LoadRequest::kHasTarget;
    clipTarget = false;
  } else if (clipTarget) {
    SpriteInstance* clip = FindChildByPath(this, caller ? caller : FindLevelRoot(0), target.text ? target.text : "");
    // The clip is stored as a full path because StartLoad resolves it from level 0, where a path
    // relative to the caller would lead elsewhere.
    char* path = clip ? SlashPath(this, clip) : nullptr;
    if (!path) {
      LoadRequest::Destroy(r);
      return;
    }
    r->target.SetChars(context_, path);
    PlyxMem::FreeEntry(path);
    r->flags = LoadRequest::kHasTarget | LoadRequest::kTargetClip;
  } else {
    r->window = target.text ? PlyxStr::Duplicate(context_, target.text) : nullptr;
    r->flags = LoadRequest::kSendOnly;
  }
  if (variables) r->flags |= LoadRequest::kVariables;
  const bool sandboxed = SandboxOf(this) == kSandboxLocalWithFile;
  StringBuffer full(context_);
  full.Append(url.text);
  // The calling clip's variables travel with the request: in the query for GET, as the body for
  // POST. A local-file movie sends none.
  if (r->method != LoadRequest::kMethodNone && caller && !sandboxed) {
    StringBuffer vars(context_);
    EncodeObjectVariables(this, caller->Object(), UsesCodePage(this), &vars);
    const char* scheme = url.text;
    while (*scheme && static_cast<uint8_t>(*scheme) <= 32) ++scheme;
    const bool mail = PlyxStr::SkipPrefixNoCase(scheme, "mailto") != nullptr;
    if (r->method == LoadRequest::kMethodGet && vars.Length() > 0) {
      // scheme://host gets its path before the query.
      const char* slashes = std::strstr(url.text, "://");
      if (slashes && !std::strchr(slashes + 3, '/')) full.AppendChar('/');
      full.AppendChar(std::strchr(url.text, '?') ? '&' : '?');
      full.AppendBuffer(vars);
    } else if (r->method == LoadRequest::kMethodPost && !mail && vars.Length() > 0) {
      r->postData = vars.CopyOut();
      r->postLength = r->postData ? static_cast<int32_t>(std::strlen(r->postData)) : 0;
    }
  }
  r->url = full.CopyOut();
  if (!r->url || (!(r->flags & LoadRequest::kHasTarget) && sandboxed && !FilterLocalUrl(r->url))) {
    LoadRequest::Destroy(r);
    return;
  }
  if (caller) r->caller.SetObject(caller->Object());
  r->context = currentContext_;
  if (r->context) r->context->AddRef();
  QueueRequest(r);
}

// Copies the host's bytes, because the event runs later, when the host's buffer may be gone. A
// null buffer or a count of zero or less queues an event without data; false is returned if memory
// runs out.
bool PlayerCore::QueueTransferEvent(uint32_t kind, uint32_t serial, const uint8_t* bytes, int32_t count) {
  auto* event = PlayerEvent::Make<TransferEvent>(context_, kind, serial);
  if (!event) return false;
  if (bytes && count > 0) {
    event->bytes = static_cast<uint8_t*>(MemContext::Alloc(context_, static_cast<size_t>(count)));
    if (!event->bytes) {
      PlayerEvent::Dispose(event);
      return false;
    }
    std::memcpy(event->bytes, bytes, static_cast<size_t>(count));
    event->count = count;
  }
  return QueueEvent(event, true);
}

// Passes a queued host event on to its transfer, found by serial among the unfinished ones. Events
// that arrive after a transfer has finished are therefore dropped, as are unknown kinds.
void PlayerCore::HandleTransferEvent(uint32_t kind, uint32_t serial, const uint8_t* bytes, int32_t count) {
  Transfer* t = Transfers().FindUnfinished(serial);
  if (!t || t->Owner() != this) return;  // a transfer no longer known is ignored
  switch (kind) {
    case 0xF001: t->Started(); break;
    case 0xF002: break;  // the data is available: it is handled as it arrives
    case 0xF003: t->DataArrived(bytes, count); break;
    case 0xF006:
      // A host that reported no status leaves 0, which is turned into 200 before completion; a
      // status already set is kept.
      if (t->HttpStatus() == 0) t->SetHttpStatus(200);
      t->Completed();
      break;
    case 0xF007: t->Failed(); break;
    default: break;
  }
}

}  // namespace plyx
