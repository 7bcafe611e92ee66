/*
 * Turns script calls that load, send or unload into LoadRequest objects queued on the player, and
 * answers progress and decode calls at once. A queued call resolves its target, fills a request
 * with url, target, flags and a reference to the current context, and passes it to QueueRequest,
 * whose answer becomes the script's result. MovieClipLoader calls aim at a clip path or a level,
 * and a load also gets a LoaderRecord. The other group aims at a script object or a window, or
 * lets the reply be dropped. A request that cannot be completed is destroyed instead of being
 * queued.
 */
#include "plyx/classes/natives/loadnatives.h"

#include <cstring>

#include "plyx/classes/text/stringbuffer.h"
#include "plyx/classes/text/textutil.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/loading/urlvars.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/globalscope.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/security.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

using PlyxMem::OwnedText;

namespace {

// For the player's own bookkeeping members: scripts neither enumerate nor delete them.
constexpr uint32_t kHiddenPermanent = PropertySlot::kDontEnum | PropertySlot::kDontDelete;

// A load target of a MovieClipLoader call: a clip (its slash path), a
// level name or "/" (a level), another path naming a clip, or a number (a
// level). False when the target is refused.
bool LoaderTarget(PlayerCore* player, const ScriptValue& value, int32_t* level, char** path) {
  *level = -1;
  *path = nullptr;
  // On success the caller owns *path, and *level is the level number or -1 for a clip target. On
  // failure *path is null, so there is nothing to free, though *level may hold a refused negative
  // number.
  MemContext* context = player->Context();
  const ScriptValue& v = value.Inner();
  if (DisplayObject* display = v.GetDisplayObject()) {
    StringBuffer text(context);
    // The slash path of the root clip is just "/", which is rewritten to "_level0". The level
    // stays -1 here, so even the root goes on as a clip target when it is given as an object.
    if (!TargetPathText(&text, static_cast<SpriteInstance*>(display), '/')) return false;
    *path = std::strcmp(text.Data(), "/") == 0 ? PlyxStr::Duplicate(context, "_level0") : text.CopyOut();
    return *path != nullptr;
  }
  if (v.IsNumber()) {
    *level = player->ToInt32(v);
    if (*level < 0) return false;
    StringBuffer text(context);
    LevelPathText(&text, *level);
    *path = text.CopyOut();
    return *path != nullptr;
  }
  if (v.GetType() != ScriptValue::kString) return false;
  const char* name = v.GetChars();
  // Text is tried as a level first: "/" gives 0, and a name that begins with _level, in upper or
  // lower case, is read for its number. Other text gives -1 and goes on to the clip lookup.
  const int32_t named = std::strcmp(name, "/") == 0 ? 0
                        : PlyxStr::SkipPrefixNoCase(name, "_level") ? LevelNumberOf(name, true)
                                                                   : -1;
  if (named >= 0) {
    *level = named;
    StringBuffer text(context);
    LevelPathText(&text, *level);
    *path = text.CopyOut();
    return *path != nullptr;
  }
  // The name is looked up from the root of level 0 and the clip found is written out again, so the
  // request holds the clip's own slash path and not the script's spelling.
  SpriteInstance* clip = FindChildByPath(player, player->FindLevelRoot(0), name);
  if (!clip) return false;
  StringBuffer text(context);
  if (!TargetPathText(&text, clip, '/')) return false;
  *path = text.CopyOut();
  return *path != nullptr;
}

// A request for the loader's target; the level form targets the number.
LoadRequest* LoaderRequest(PlayerCore* player, const char* url, int32_t level, const char* path) {
  LoadRequest* r = LoadRequest::Create(player);
  if (!r) return nullptr;
  // The url is duplicated because the request stays queued after the caller's text may be gone.
  r->url = PlyxStr::Duplicate(player->Context(), url ? url : "");
  if (!r->url) {
    LoadRequest::Destroy(r);
    return nullptr;
  }
  // A level of 0 or more goes in as a number; only below that is the path used, with kTargetClip
  // added to the flags.
  if (level >= 0) {
    r->target.SetNumber(player->Context(), level);
    r->flags = LoadRequest::kHasTarget;
  } else {
    r->target.SetChars(player->Context(), path);
    r->flags = LoadRequest::kHasTarget | LoadRequest::kTargetClip;
  }
  // The request outlasts this call, so it takes its own reference on the context when there is
  // one.
  r->context = player->CurrentContext();
  if (r->context) r->context->AddRef();
  return r;
}

void Progress(PlayerCore* player, SpriteInstance* clip, ScriptValue* result) {
  // Without a clip the result is left untouched, so the script gets no progress object at all.
  if (!clip || !player->SetNewObject(result, false)) return;
  const int32_t loaded = clip->LengthPresent();
  const int32_t total = clip->DeclaredLength();
  // A negative length is reported as 0, so scripts never see a negative count.
  result->GetObject()->SetMemberNumber("bytesLoaded", loaded < 0 ? 0 : loaded, true, 0);
  result->GetObject()->SetMemberNumber("bytesTotal", total < 0 ? 0 : total, true, 0);
}

// Marks an object as receiving a load.
void PrepareReceiver(PlayerCore* player, ScriptObject* object) {
  // The loaded member is an ordinary visible one, while the byte counts are hidden and permanent.
  // The total starts as undefined and not as 0, which keeps an unknown size apart from an empty
  // one.
  object->SetMemberBool("loaded", false, true, 0);
  object->SetMemberNumber("_bytesLoaded", 0, true, kHiddenPermanent);
  ScriptValue undefined;
  object->SetMember("_bytesTotal", undefined, true, kHiddenPermanent, false);
  (void)player;
}

// send and sendAndLoad: the object's variables on the url (GET) or as the
// post data with the header text (POST).
LoadRequest* SendRequest(NativeCall& call, const char* url, const ScriptValue* method) {
  PlayerCore* player = call.player;
  MemContext* context = player->Context();
  LoadRequest* r = LoadRequest::Create(player);
  if (!r) return nullptr;
  // Only the word GET, in upper or lower case, selects that method. A missing argument or other
  // text means POST.
  OwnedText methodText(method ? player->ValueToString(*method) : nullptr);
  const bool get = methodText.text && PlyxStr::EqualsNoCase(methodText.text, "GET");
  StringBuffer vars(context);
  EncodeObjectVariables(player, call.self, UsesCodePage(player), &vars);
  StringBuffer full(context);
  full.Append(url);
  if (get) {
    r->method = LoadRequest::kMethodGet;
    if (vars.Length() > 0) {
      // A url that already has a query is extended: "page?x=1" with the variables "y=2" becomes
      // "page?x=1&y=2", while "page" becomes "page?y=2". Without variables the url stays as given.
      full.AppendChar(std::strchr(url, '?') ? '&' : '?');
      full.AppendBuffer(vars);
    }
  } else {
    r->method = LoadRequest::kMethodPost;
    r->postData = vars.CopyOut();
    r->postLength = r->postData ? static_cast<int32_t>(std::strlen(r->postData)) : 0;
    ScriptValue type, headers;
    // An object without contentType passes null as the type text, and one without _customHeaders
    // passes a null header object, so BuildHeaderText has to cope with both.
    OwnedText typeText(player->GetMemberByName(call.self, "contentType", &type) ? player->ValueToString(type)
                                                                                : nullptr);
    player->GetMemberByName(call.self, "_customHeaders", &headers);
    r->headers = BuildHeaderText(player, typeText.text, headers.GetObject());
    type.Clear();
    headers.Clear();
  }
  r->url = full.CopyOut();
  r->context = player->CurrentContext();
  if (r->context) r->context->AddRef();
  // Target and flags are not filled in here: LoadingNatives must set them before it queues the
  // request.
  if (!r->url) {
    LoadRequest::Destroy(r);
    return nullptr;
  }
  return r;
}

// Tests the unwrapped word against both undefined and null, so a null window counts like one left
// out.
bool IsAbsent(const ScriptValue& v) {
  const uintptr_t w = v.Inner().word;
  return w == ScriptValue::kUndefined || w == ScriptValue::kNull;
}

}  // namespace

void MovieClipLoaderNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (!call.self) return;
  // The class kind set here is what the methods below test, so an object that was never
  // constructed as a loader is turned away there.
  if (index == 0 || call.construct) {
    call.self->SetClassKind(kClassMovieClipLoader);
    ScriptValue list;
    if (!player->SetNewArray(&list)) return;
    SetObjectPrototype(player, list.GetObject(), "Array");
    ScriptValue self;
    self.SetObject(call.self);
    // The loader is its own first listener, at element 0, so a broadcast over _listeners also
    // calls the handlers defined on the loader itself.
    list.GetObject()->SetElement(0, self, true);
    call.self->SetMember("_listeners", list, true, kHiddenPermanent, true);
    list.Clear();
    return;
  }
  if (call.self->ClassKind() != kClassMovieClipLoader) return;
  switch (index) {
    case 100: {  // loadClip(url, target)
      if (call.argCount < 2) return;
      // With fewer than two arguments the result is untouched; from here on, each early return
      // reports false.
      call.result->SetBoolean(false);
      if (call.args[0].Inner().GetType() != ScriptValue::kString) return;
      int32_t level;
      char* path;
      if (!LoaderTarget(player, call.args[1], &level, &path)) return;
      OwnedText target(path);
      LoadRequest* r = LoaderRequest(player, call.args[0].Inner().GetChars(), level, target.text);
      if (!r) return;
      // The record ties the request to the loader object and its target. It must exist before
      // queueing: a request that could not get one is destroyed and the call reports false.
      r->loader = LoaderRecord::Create(player, call.self, target.text, level);
      if (!r->loader) {
        LoadRequest::Destroy(r);
        return;
      }
      call.result->SetBoolean(player->QueueRequest(r));
      return;
    }
    case 101: {  // getProgress(target)
      if (call.argCount < 1) return;
      int32_t level;
      char* path;
      if (!LoaderTarget(player, call.args[0], &level, &path)) return;
      OwnedText target(path);
      // A level target is fetched by its number, a clip target by its path from level 0. Either
      // may be missing, which Progress accepts as a null clip.
      SpriteInstance* clip =
          level >= 0 ? player->FindLevelRoot(level) : FindChildByPath(player, player->FindLevelRoot(0), target.text);
      Progress(player, clip, call.result);
      return;
    }
    case 102: {  // unloadClip(target)
      if (call.argCount < 1) return;
      call.result->SetBoolean(false);
      int32_t level;
      char* path;
      if (!LoaderTarget(player, call.args[0], &level, &path)) return;
      OwnedText target(path);
      // Uses the same target forms and the same queue as loadClip, but attaches no loader record.
      LoadRequest* r = LoaderRequest(player, "", level, target.text);
      if (r) call.result->SetBoolean(player->QueueRequest(r));
      return;
    }
    default: return;
  }
}

void LoadingNatives(NativeCall& call, uint32_t index) {
  PlayerCore* player = call.player;
  if (!call.self) return;
  switch (index) {
    case 0: {  // load(url)
      if (call.argCount < 1) return;
      call.result->SetBoolean(false);
      OwnedText url(player->ValueToString(call.args[0]));
      LoadRequest* r = LoadRequest::Create(player);
      if (!r || !url.text) {
        LoadRequest::Destroy(r);
        return;
      }
      r->url = url.text;
      // The request owns the text now. Without clearing the pointer, OwnedText would free it on
      // return and leave the queued request with a dangling url.
      url.text = nullptr;
      r->target.SetObject(call.self);
      r->flags = LoadRequest::kHasTarget | LoadRequest::kIntoObject;
      r->context = player->CurrentContext();
      if (r->context) r->context->AddRef();
      // The load members are reset before queueing, so that nothing the load writes to the object
      // can be overwritten here.
      PrepareReceiver(player, call.self);
      call.result->SetBoolean(player->QueueRequest(r));
      return;
    }
    case 1:    // send(url, window, method)
    case 2: {  // sendAndLoad(url, targetObject, method)
      // For send the url is enough, while sendAndLoad also needs an object to receive the reply
      // and reports false when the second argument is none.
      if (call.argCount < (index == 1 ? 1 : 2)) return;
      call.result->SetBoolean(false);
      ScriptObject* receiver = index == 2 ? call.args[1].GetObject() : nullptr;
      if (index == 2 && !receiver) return;
      OwnedText url(player->ValueToString(call.args[0]));
      if (!url.text) return;
      // The variables are encoded in this call, before PrepareReceiver below. When sender and
      // receiver are the same object, its members are thus sent as they were before the reset.
      LoadRequest* r = SendRequest(call, url.text, call.argCount >= 3 ? &call.args[2] : nullptr);
      if (!r) return;
      if (receiver) {
        r->target.SetObject(receiver);
        r->flags = LoadRequest::kHasTarget | LoadRequest::kIntoObject;
        PrepareReceiver(player, receiver);
      } else if (call.argCount >= 2 && !IsAbsent(call.args[1])) {
        // Only send gets here, since sendAndLoad has a receiver by now. The reply belongs to the
        // window, so the request has no target.
        r->window = player->ValueToString(call.args[1]);
        r->flags = LoadRequest::kSendOnly;
      } else {
        // No window: the reply is taken and dropped.
        r->flags = LoadRequest::kHasTarget | LoadRequest::kVariables;
      }
      call.result->SetBoolean(player->QueueRequest(r));
      return;
    }
    case 3: {  // decode(text)
      if (call.argCount < 1) return;
      OwnedText text(player->ValueToString(call.args[0]));
      // The object is filled at once, without a request, and the result is left as it was.
      DecodeUrlVariables(player, call.self, text.text, false, false, UsesCodePage(player));
      return;
    }
    default: return;
  }
}

}  // namespace plyx
