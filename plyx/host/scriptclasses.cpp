// DataProvider, VideoPlayer and TextFieldManagerPrivate: script classes
// that forward to the host services' providers and videos and to the
// core's text-field listener tables.
#include "plyx/host/scriptclasses.h"

#include <new>

#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/player/playerevents.h"
#include "plyx/core/script/scriptobject.h"
#include "plyx/host/elementrecord.h"
#include "plyx/host/gameclasses.h"
#include "plyx/host/objecthandle.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/runtime/hostobjects.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/scriptargs.h"
#include "plyx/host/urlloads.h"
#include "plyx/host/valuehandle.h"
#include "plyx/host/videoplayer.h"

namespace plyx {

namespace {

using ScriptArgs::ValueOf;

// A native object of the player's memory, released through the class
// table like every other.
template <typename T>
T* NewNative(PlyxApiPlayerImpl* player, ScriptObject* self) {
  // Memory comes from the player's context and the object is built in place, so it has to be
  // destroyed through the player's class table and not with delete. Without memory nothing is
  // constructed and the caller still owns whatever it meant to hand over.
  void* at = PlyxMem::Alloc(sizeof(T), alignof(T), player->Memory());
  return at ? new (at) T(self, player) : nullptr;
}

// ---- DataProvider

class DataProvider final : public NativeScriptObject {
 public:
  using NativeScriptObject::NativeScriptObject;
  // The object owns its provider and returns it to the host here. The pointer stays null until
  // ConstructDataProvider sets it, hence the test.
  ~DataProvider() override {
    if (provider) PlyxLib::HostServices()->DestroyDataProvider(provider);
  }
  PlyxDataProvider* provider = nullptr;
};

// The cast holds because the methods that come here are bound to DataProvider objects. An object
// without a player answers null, and the script methods then stop before touching the provider.
PlyxDataProvider* ProviderOf(NativeScriptObject* object) {
  return object->Player() ? static_cast<DataProvider*>(object)->provider : nullptr;
}

// {status, data}: the host's status 1 or 2, otherwise 0; without data a
// new empty array.
PlyxValueHandle* RequestResult(PlyxApiPlayerImpl* player, int32_t status, const ArrayHandle& data) {
  const ArrayHandle shown = data.Empty() ? ArrayHandle::Create(player) : data;
  ObjectHandle result = ObjectHandle::Create(player);
  PlyxValueHandle number(player, nullptr);
  // A status such as 5 is shown to the script as 0. Any step that fails gives null and no
  // half-filled object.
  if (shown.Empty() || result.Empty() || number.SetNumber(status == 1 || status == 2 ? status : 0) != 0 ||
      result.SetValue("status", number) != 0 || result.SetValue("data", *shown.AsValue()) != 0)
    return nullptr;
  const ScriptValue* made = ValueOf(result.AsValue());
  return made ? ScriptArgs::Value(player, *made) : nullptr;
}

PlyxValueHandle* ProviderRequest(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args) {
  PlyxApiPlayerImpl* player = object->Player();
  PlyxDataProvider* provider = ProviderOf(object);
  if (!provider || !CoreOf(player)) return nullptr;
  // One argument is a start, two add a count, three add an array of fields. The loop reads the
  // first two as numbers and stops at the first that is not one.
  bool valid = argc >= 1 && argc <= 3;
  double numbers[2] = {0, 0};
  for (uint32_t i = 0; valid && i < argc && i < 2; ++i) valid = args[i]->GetNumber(&numbers[i]) == 0;
  int32_t code = 0;
  // code stays 0 unless a third argument fails to convert to an array. Wrong arguments answer
  // status 0 with an empty array, not null.
  const ArrayHandle fields = valid && argc == 3 ? ArrayHandle::FromValue(*args[2], &code) : ArrayHandle();
  if (!valid || code != 0) return RequestResult(player, 0, ArrayHandle());
  ArrayHandle data = ArrayHandle::Create(player);
  if (data.Empty()) return nullptr;
  PlyxDataRequest request;
  // request points at the local data array, which is there for the provider to fill and becomes
  // the result; the pointer is dead once this method returns.
  request.data = &data;
  const int32_t start = ScriptArgs::Truncate(numbers[0]);
  const int32_t count = ScriptArgs::Truncate(numbers[1]);
  if (argc == 3) {
    provider->RequestFields(&request, start, count, fields);
  } else if (argc == 2) {
    provider->RequestRange(&request, start, count);
  } else {
    provider->RequestFrom(&request, start);
  }
  return RequestResult(player, request.status, data);
}

PlyxValueHandle* ProviderGetLength(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const*) {
  PlyxDataProvider* provider = ProviderOf(object);
  if (!provider) return nullptr;
  // getLength takes no arguments; passing one turns the answer into -1.
  return ScriptArgs::Number(object->Player(), argc ? -1.0 : provider->GetLength());
}

// insertAt and replace: (index, record object).
template <int32_t (PlyxDataProvider::*Op)(int32_t, const ObjectHandle&)>
PlyxValueHandle* ProviderEdit(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args) {
  PlyxApiPlayerImpl* player = object->Player();
  PlyxDataProvider* provider = ProviderOf(object);
  if (!provider) return nullptr;
  // A wrong count answers undefined, while two arguments of the wrong kind answer -1; an array or
  // a clip is also a wrong kind of record.
  if (argc != 2) return ScriptArgs::Undefined(player);
  double index = 0;
  int32_t code = 0;
  const ObjectHandle record = ObjectHandle::FromValue(*args[1], &code);
  if (args[0]->GetNumber(&index) != 0 || code != 0 || !ScriptArgs::PlainObject(ValueOf(args[1])))
    return ScriptArgs::Number(player, -1);
  return ScriptArgs::Number(player, (provider->*Op)(ScriptArgs::Truncate(index), record));
}

PlyxValueHandle* ProviderRemove(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args) {
  PlyxDataProvider* provider = ProviderOf(object);
  if (!provider) return nullptr;
  double index = 0;
  // The chain stops at the first failure, so the provider is asked to remove something only after
  // one numeric argument was read; 2.9 removes index 2.
  const bool removed = argc == 1 && args[0]->GetNumber(&index) == 0 && provider->Remove(ScriptArgs::Truncate(index));
  return ScriptArgs::Boolean(object->Player(), removed);
}

PlyxValueHandle* ProviderSetFilter(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args) {
  PlyxDataProvider* provider = ProviderOf(object);
  if (!provider) return nullptr;
  return ScriptArgs::Boolean(object->Player(), argc == 1 && provider->SetFilter(args[0]));
}

// ---- VideoPlayer

PlyxVideo* VideoOf(NativeScriptObject* object) {
  return object->Player() ? static_cast<VideoPlayer*>(object)->Video() : nullptr;
}

// Reads "videoContainer", the positions, flags and callbacks; false fails
// the construction.
struct VideoConfig {
  explicit VideoConfig(MemContext* memory) : id(memory) {}
  PlyxWideString id;
  // descriptor.id points into id's text once ReadVideoConfig has run to its end, so it is good
  // only while this struct lives and id is left unchanged.
  PlyxVideoDescriptor descriptor;
  PlyxElementRecord* container = nullptr;
  VideoCallback callbacks[VideoPlayer::kCallbacks];
  // Called by hand on the failure paths and not from a destructor: after success the callbacks and
  // the container belong to the VideoPlayer, and releasing them here too would give them up twice.
  void Release() {
    for (VideoCallback& c : callbacks) c.Release();
    if (container) container->Release();
    container = nullptr;
  }
};

bool ReadCallback(PlyxApiPlayerImpl* player, PlayerCore* core, ScriptObject* config, const char* name,
                  const char* paramsName, VideoCallback* out) {
  ScriptValue function, params, array;
  bool ok = ScriptArgs::Member(core, config, name, &function);
  // An absent function is fine and leaves out empty; a present one that cannot be called fails the
  // read.
  if (ok && !function.IsUndefined()) {
    ok = ScriptArgs::Function(&function) && ScriptArgs::Member(core, config, paramsName, &params);
    // Absent parameters become a new empty object, so the callback's argument array holds one
    // object either way.
    if (ok && params.IsUndefined()) ok = core->SetNewObject(&params, false);
    ok = ok && ScriptArgs::PlainObject(&params) && core->SetNewArray(&array) &&
         array.GetObject()->SetElement(0, params, false);
    if (ok) {
      // If just one of the two handles can be made, it stays in out for the caller's Release to
      // give up.
      out->function = ScriptArgs::Value(player, function);
      out->args = ScriptArgs::Value(player, array);
      ok = out->function && out->args;
    }
  }
  function.Clear();
  params.Clear();
  array.Clear();
  return ok;
}

// A typed read of an optional member: absent, or present as undefined
// (which the typed reads answer as another kind), keeps the default; any
// other kind fails the construction.
bool OptionalRead(const ObjectHandle& config, const char* name, int32_t code) {
  if (code == 0 || code == PlyxResult::kAbsent) return true;
  if (code != PlyxResult::kWrongType) return false;
  // The member is read again without a type to tell undefined, type 0, from a real value of the
  // wrong kind. type starts at -1, so a failed read cannot pass for undefined.
  PlyxValueHandle value(config.Player(), nullptr);
  int32_t type = -1;
  return config.GetValue(name, &value) == 0 && value.GetType(&type) == 0 && type == 0;
}

bool ReadVideoConfig(PlyxApiPlayerImpl* player, PlayerCore* core, ScriptObject* config, PlyxValueHandle* argument,
                     VideoConfig* out) {
  // members and config are two views of the same object: the handle gives typed reads with result
  // codes, the raw object serves the callbacks.
  const ObjectHandle members = ObjectHandle::FromValue(*argument);
  if (members.Empty()) return false;
  bool ok = OptionalRead(members, "videoId", members.GetString("videoId", &out->id));
  uint8_t* flags[2] = {&out->descriptor.autoStart, &out->descriptor.preloadVideo};
  const char* flagNames[2] = {"autoStart", "preloadVideo"};
  for (int i = 0; ok && i < 2; ++i) {
    bool flag = false;
    ok = OptionalRead(members, flagNames[i], members.GetBoolean(flagNames[i], &flag));
    *flags[i] = ok && flag ? 1 : 0;
  }
  int32_t* numbers[3] = {&out->descriptor.startPos, &out->descriptor.stopPos, &out->descriptor.repeat};
  const char* numberNames[3] = {"startPos", "stopPos", "repeat"};
  for (int i = 0; ok && i < 3; ++i) {
    double number = 0;
    ok = OptionalRead(members, numberNames[i], members.GetNumber(numberNames[i], &number));
    *numbers[i] = ok ? ScriptArgs::Truncate(number) : 0;
  }
  PlyxValueHandle container(player, nullptr);
  // Unlike the members above, the container is required: absent, or not an element, it fails the
  // construction.
  const ScriptValue* where = ok && members.GetValue("videoContainer", &container) == 0 ? ValueOf(&container) : nullptr;
  ok = where && (out->container = ElementOfValue(player, *where)) != nullptr;
  // The slots are fixed: 0 for completion, 1 for looping, 2 for loaded. A failure stops the chain
  // and leaves the earlier slots filled, which is why the caller must call Release even when this
  // answers false.
  ok = ok && ReadCallback(player, core, config, "onComplete", "onCompleteParams", &out->callbacks[0]) &&
       ReadCallback(player, core, config, "onLoop", "onLoopParams", &out->callbacks[1]) &&
       ReadCallback(player, core, config, "onVideoLoaded", "onVideoLoadedParams", &out->callbacks[2]);
  // Taken last, when id no longer changes, since writing to the string could move its text.
  out->descriptor.id = out->id.CStr();
  return ok;
}

template <void (PlyxVideo::*Op)()>
PlyxValueHandle* VideoCall(NativeScriptObject* object, uint32_t, PlyxValueHandle* const*) {
  PlyxVideo* video = VideoOf(object);
  if (!video) return nullptr;
  (video->*Op)();
  return ScriptArgs::Undefined(object->Player());
}

PlyxValueHandle* VideoPlay(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args) {
  PlyxVideo* video = VideoOf(object);
  if (!video) return nullptr;
  // With a wrong count a and b stay null, IsNumber rejects them and the call does nothing but
  // answer undefined.
  const ScriptValue* a = argc == 2 ? ValueOf(args[0]) : nullptr;
  const ScriptValue* b = argc == 2 ? ValueOf(args[1]) : nullptr;
  if (ScriptArgs::IsNumber(a) && ScriptArgs::IsNumber(b)) video->Play(a->GetNumber(), b->GetNumber());
  return ScriptArgs::Undefined(object->Player());
}

PlyxValueHandle* VideoSeek(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args) {
  PlyxVideo* video = VideoOf(object);
  if (!video) return nullptr;
  const ScriptValue* position = argc == 1 ? ValueOf(args[0]) : nullptr;
  if (ScriptArgs::IsNumber(position)) video->Seek(position->GetNumber());
  return ScriptArgs::Undefined(object->Player());
}

PlyxValueHandle* VideoDimensions(NativeScriptObject* object, uint32_t, PlyxValueHandle* const*) {
  PlyxVideo* video = VideoOf(object);
  PlayerCore* core = CoreOf(object->Player());
  ScriptValue result;
  // The video and core are checked first, so an early return leaves no new object in result to
  // clear.
  if (!video || !core || !core->SetNewObject(&result, false)) return nullptr;
  uint32_t width = 0, height = 0;
  video->GetDimensions(&width, &height);
  result.GetObject()->SetMemberNumber("width", width, true, 0);
  result.GetObject()->SetMemberNumber("height", height, true, 0);
  PlyxValueHandle* handle = ScriptArgs::Value(object->Player(), result);
  result.Clear();
  return handle;
}

template <uint32_t (PlyxVideo::*Op)()>
PlyxValueHandle* VideoNumber(NativeScriptObject* object, uint32_t, PlyxValueHandle* const*) {
  PlyxVideo* video = VideoOf(object);
  return video ? ScriptArgs::Number(object->Player(), (video->*Op)()) : nullptr;
}

// ---- TextFieldManagerPrivate

// setCallback (4 arguments) and deleteCallback (3): kind 0-2, a clip, the
// group flag and, to set, the listener object.
PlyxValueHandle* TextFieldCallback(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args, bool set) {
  PlyxApiPlayerImpl* player = object->Player();
  PlayerCore* core = CoreOf(player);
  if (!core) return nullptr;
  const uint32_t expected = set ? 4 : 3;
  // Arguments are read only when the count is right, so a short call cannot index past args.
  const ScriptValue* kind = argc == expected ? ValueOf(args[0]) : nullptr;
  const ScriptValue* clip = argc == expected ? ValueOf(args[1]) : nullptr;
  const ScriptValue* group = argc == expected ? ValueOf(args[2]) : nullptr;
  ScriptObject* listener = set && argc == expected ? ScriptArgs::PlainObject(ValueOf(args[3])) : nullptr;
  DisplayObject* display = clip ? clip->GetDisplayObject() : nullptr;
  DisplayNode* node = display ? static_cast<SpriteInstance*>(display)->Node() : nullptr;
  // -1 marks a missing or non-numeric kind and fails the range test below; 2.7 counts as 2.
  const int32_t k = ScriptArgs::IsNumber(kind) ? ScriptArgs::Truncate(kind->GetNumber()) : -1;
  // Bad arguments change nothing and the script still gets undefined, so it cannot tell a refused
  // call from a done one.
  if (node && ScriptArgs::IsBoolean(group) && k >= 0 && k <= 2 && (listener || !set)) {
    TextFieldListeners& tables = core->TextListeners();
    const auto n = static_cast<uint32_t>(k);
    if (set) {
      tables.Register(n, node, listener, group->IsTrue());
    } else {
      tables.Remove(n, node, group->IsTrue());
    }
  }
  return ScriptArgs::Undefined(player);
}

PlyxValueHandle* SetTextFieldCallback(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args) {
  return TextFieldCallback(object, argc, args, true);
}
PlyxValueHandle* DeleteTextFieldCallback(NativeScriptObject* object, uint32_t argc, PlyxValueHandle* const* args) {
  return TextFieldCallback(object, argc, args, false);
}

}  // namespace

NativeScriptObject* ConstructDataProvider(PlyxApiPlayerImpl* player, ScriptObject* self, uint32_t argc,
                                          PlyxValueHandle* const* args) {
  PlyxWideString name(player->Memory());
  if (argc != 1 || args[0]->GetString(&name) != 0) return nullptr;
  PlyxDataProvider* provider = PlyxLib::HostServices()->CreateDataProvider(player->Owner(), name.CStr());
  if (!provider) return nullptr;
  DataProvider* object = NewNative<DataProvider>(player, self);
  if (!object) {
    // No object owns the provider yet, so it goes back to the host here; after the assignment
    // below the destructor does it.
    PlyxLib::HostServices()->DestroyDataProvider(provider);
    return nullptr;
  }
  object->provider = provider;
  object->BindMethod("request", &ProviderRequest);
  object->BindMethod("getLength", &ProviderGetLength);
  object->BindMethod("insertAt", &ProviderEdit<&PlyxDataProvider::InsertAt>);
  object->BindMethod("replace", &ProviderEdit<&PlyxDataProvider::Replace>);
  object->BindMethod("remove", &ProviderRemove);
  object->BindMethod("setFilter", &ProviderSetFilter);
  return object;
}

// Joins the shared load of the video's id (each UTF-16 unit narrowed to its
// low byte) for the player's lists; null when it cannot be made or failed.
PlyxLoadEntry* StartPreload(PlyxApiPlayerImpl* player, const PlyxWideString& id) {
  PlyxLoadRegistries* registries = PlyxLoadRegistries::Get();
  if (!registries || id.Empty()) return nullptr;
  PlyxByteString url(player->Memory());
  // The spaces reserve one byte per unit and are overwritten below; U+0141 ends up as 0x41, so two
  // ids can give the same url.
  if (!url.Allocate(id.Length(), ' ')) return nullptr;
  char* out = url.MutableChars();
  for (uint32_t i = 0; i < id.Length(); ++i) out[i] = static_cast<char>(id.CStr()[i] & 0xFF);
  PlyxLoadRequest* request = PlyxLoadRequest::Create();
  if (!request) return nullptr;
  // Holds the request over the join; the matching Release follows on success and failure alike.
  request->AddRef();
  PlyxLoadEntry* entry = nullptr;
  {
    // One lock covers both steps, joining the shared load and adding it to the player's list, and
    // is dropped before the request is released.
    PlyxMutexLock lock(registries->GlobalLoadLock());
    entry = player->Loads().Add(PlyxLoadRegistries::Join(request, PlyxResourceBytesEntry::kKind, url), nullptr);
  }
  request->Release();
  // A load that already failed is given up at once, so callers get either null or an entry they
  // must release.
  if (entry && entry->State() == PlyxLoadEntry::kFailed) {
    entry->Release();
    entry = nullptr;
  }
  return entry;
}

NativeScriptObject* ConstructVideoPlayer(PlyxApiPlayerImpl* player, ScriptObject* self, uint32_t argc,
                                         PlyxValueHandle* const* args) {
  PlayerCore* core = CoreOf(player);
  ScriptObject* config = argc == 1 ? ScriptArgs::PlainObject(ValueOf(args[0])) : nullptr;
  if (!core || !config) return nullptr;
  VideoConfig read(player->Memory());
  if (!ReadVideoConfig(player, core, config, args[0], &read)) {
    read.Release();
    return nullptr;
  }
  // A preload is a shared load of the video's id; the host gets its loader.
  PlyxLoadEntry* preload = read.descriptor.preloadVideo ? StartPreload(player, read.id) : nullptr;
  // A preload that was asked for and cannot start fails the whole construction; without the flag a
  // null preload is normal.
  if (read.descriptor.preloadVideo && !preload) {
    read.Release();
    return nullptr;
  }
  // StartPreload joins with PlyxResourceBytesEntry::kKind, which this cast relies on.
  PlyxLoader* loader = preload ? static_cast<PlyxResourceBytesEntry*>(preload)->Loader() : nullptr;
  PlyxVideo* video = PlyxLib::HostServices()->CreateVideo(player->Owner(), read.descriptor, loader);
  VideoPlayer* object = video ? NewNative<VideoPlayer>(player, self) : nullptr;
  // Nothing has changed hands yet, so the video, the preload and the configuration are each given
  // back here.
  if (!object) {
    if (video) PlyxLib::HostServices()->DestroyVideo(video);
    if (preload) preload->Release();
    read.Release();
    return nullptr;
  }
  object->SetPreload(preload);
  // The callbacks are copied as they are, so read.Release must not run from here on.
  for (uint32_t i = 0; i < VideoPlayer::kCallbacks; ++i) object->callbacks[i] = read.callbacks[i];
  // The object owns the video, the container's use and the callbacks from
  // here on, also when it cannot join the list.
  if (!object->Attach(video, read.container)) {
    // Destroying the object gives up what it now owns; releasing read or the preload here as well
    // would do it twice.
    player->Classes().DestroyInstance(object);
    return nullptr;
  }
  object->BindMethod("initPlayer", &VideoCall<&PlyxVideo::Initialise>);
  object->BindMethod("play", &VideoPlay);
  object->BindMethod("pause", &VideoCall<&PlyxVideo::Pause>);
  object->BindMethod("stop", &VideoCall<&PlyxVideo::Stop>);
  object->BindMethod("resume", &VideoCall<&PlyxVideo::Resume>);
  object->BindMethod("seek", &VideoSeek);
  object->BindMethod("getVideoDimensions", &VideoDimensions);
  object->BindMethod("getVideoDuration", &VideoNumber<&PlyxVideo::GetDuration>);
  object->BindMethod("getCurrentPosition", &VideoNumber<&PlyxVideo::GetPosition>);
  return object;
}

NativeScriptObject* ConstructTextFieldManager(PlyxApiPlayerImpl* player, ScriptObject* self, uint32_t,
                                              PlyxValueHandle* const*) {
  // There is no state to keep, so the plain base class serves: both methods reach the listener
  // tables through the player's core.
  auto* object = NewNative<NativeScriptObject>(player, self);
  if (!object) return nullptr;
  object->BindMethod("setCallback", &SetTextFieldCallback);
  object->BindMethod("deleteCallback", &DeleteTextFieldCallback);
  return object;
}

}  // namespace plyx
