/*
 * Joins one movie's core to the player that hosts it, in both directions. Host calls such as
 * loading, advancing and input run the core inside a Wrapped scope and turn its answers into host
 * results; the core calls back through the port methods for drawing, fonts, text, tweens,
 * transfers and script classes. CreateCore must succeed before a movie is loaded, and loading sets
 * the stage size that SetRenderSize and SetViewport fall back on. After that AdvanceFrame moves
 * the movie on and Render draws it. Errors arriving through ReportError wait in pendingError_, and
 * what the core is lent, such as host strings, font caches and transfers, is owned by lists here.
 */
#include "plyx/host/movieinstance.h"

#include <cstring>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/loading/transfer.h"
#include "plyx/core/port/plyxapivalue.h"
#include "plyx/core/port/textrequest.h"
#include "plyx/host/gameclasses.h"
#include "plyx/host/elementrecord.h"
#include "plyx/host/fontdata.h"
#include "plyx/host/hostloader.h"
#include "plyx/host/movieheader.h"
#include "plyx/host/playerimpl.h"
#include "plyx/host/scriptclasses.h"
#include "plyx/host/textbatch.h"
#include "plyx/host/runtime/plyxclock.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/tweenscheduler.h"
#include "plyx/host/urlloads.h"
#include "plyx/host/valuehandle.h"
#include "plyx/host/videoplayer.h"

namespace plyx {

// Wires up the parts but makes no core; CreateCore does that later with the context filled in
// here. The context holds the address of this object as the port and of brackets_ as the host, so
// the instance must stay where it is while a core exists.
PlyxMovieInstance::PlyxMovieInstance(PlyxApiPlayerImpl* player, MemContext* memory)
    : player_(player),
      memory_(memory),
      releases_(memory),
      rootedValues_(memory),
      localizedText_(memory),
      transfers_(memory),
      render_(memory, &target_),
      glyphReleases_(memory),
      fonts_(memory),
      hostObjects_(memory),
      gradients_(memory) {
  holder_ = PlyxMovieHolder::Create(player);
  context_.port = this;
  context_.host = &brackets_;
  context_.memContext = memory;
  releases_.Bind(player->Host(), nullptr, &player->VertexBufferBytes());
  target_.host = player->Host();
  target_.bufferBytes = &player->VertexBufferBytes();
  target_.releases = &releases_;
}

// The order of teardown matters. Rooted values, transfers and clip loads go while the core still
// exists, then the core, and last what the core may have been using: the source, glyphs, fonts and
// host strings. A ReleaseSpriteHostObject that arrives while the core is being destroyed therefore
// still finds its string in the list.
PlyxMovieInstance::~PlyxMovieInstance() {
  PlyxCallGuard guard(releases_);
  // Handles of this movie see it gone from now on.
  if (holder_) holder_->ClearOwner();
  for (uint32_t i = 0; i < rootedValues_.Count(); ++i) {
    if (PlyxApiValue* value = rootedValues_[i]) {
      value->~PlyxApiValue();
      PlyxMem::FreeEntry(value);
    }
  }
  rootedValues_.Clear();
  while (transfers_.Count()) EndTransfer(transfers_[0]);
  // Clip loads are keyed by clips that belong to the core, so they are cancelled before the core
  // goes.
  player_->Loads().CancelClipLoads(this);
  if (core_) {
    PlayerCoreHandle* core = core_;
    // Cleared before Destroy, so that a callback made during it, such as StartTransfer, sees no
    // core and queues nothing on one that is half gone.
    core_ = nullptr;
    releases_.BindCore(nullptr);
    PlayerCoreApi::Destroy(core);
  }
  if (holder_) holder_->Release();
  RefCounted::Assign(&source_, nullptr);
  // The core is gone: glyphs go back at once.
  glyphReleases_.Drain();
  for (uint32_t i = 0; i < fonts_.Count(); ++i) {
    fonts_[i]->~PlyxFontCache();
    PlyxMem::Free(fonts_[i]);
  }
  // Takes the first entry until none is left, because Remove shortens the list under a running
  // index.
  while (hostObjects_.Count()) {
    PlyxWideString* object = hostObjects_[0];
    hostObjects_.Remove(object);
    FreeHostObject(object);
  }
}

// ---- clips' host identifiers

bool PlyxMovieInstance::HoldsHostObject(const void* object) const {
  // Compares addresses without reading through them, so a pointer that was never handed out can be
  // asked about. Null ends the loop at once and is never held.
  for (uint32_t i = 0; object && i < hostObjects_.Count(); ++i)
    if (hostObjects_[i] == object) return true;
  return false;
}

// Does not touch hostObjects_. A caller takes the string out of the list first, or calls this for
// one that never got in; otherwise the list would keep a dangling pointer.
void PlyxMovieInstance::FreeHostObject(PlyxWideString* object) {
  object->~PlyxWideString();
  PlyxMem::Free(object);
}

// The core receives the address of a private copy of the text as an opaque identifier. Null or
// empty text gets none, and a copy that cannot be filled or listed is freed at once, since the
// list is what later finds and frees it.
void* PlyxMovieInstance::CreateHostObject(HostContext*, const char16_t* text) {
  if (!text || !*text) return nullptr;
  void* at = PlyxMem::Alloc(sizeof(PlyxWideString), alignof(PlyxWideString), memory_);
  if (!at) return nullptr;
  auto* object = new (at) PlyxWideString(memory_);
  if (!object->AssignZ(text) || !hostObjects_.Append(object)) {
    FreeHostObject(object);
    return nullptr;
  }
  return object;
}

// The text belongs to the listed string and lasts until ReleaseSpriteHostObject or the destructor
// frees it. A pointer that is not in the list yields null instead of being cast.
const char16_t* PlyxMovieInstance::HostObjectText(HostContext*, void* object) {
  return HoldsHostObject(object) ? static_cast<PlyxWideString*>(object)->CStr() : nullptr;
}

void PlyxMovieInstance::ReleaseSpriteHostObject(HostContext*, void* object) {
  if (!HoldsHostObject(object)) return;
  auto* held = static_cast<PlyxWideString*>(object);
  hostObjects_.Remove(held);
  FreeHostObject(held);
}

// source_ holds one source at a time. The destructor assigns null after the core is destroyed, so
// the source outlasts the core that plays from it.
void PlyxMovieInstance::KeepSource(RefCounted* source) { RefCounted::Assign(&source_, source); }

// A value still listed when the movie ends is destroyed and freed by the destructor. Whoever frees
// a rooted value earlier must call UnrootValue first, or it would be freed twice. False means the
// value was not listed.
bool PlyxMovieInstance::RootValue(PlyxApiValue* value) { return rootedValues_.Append(value); }

void PlyxMovieInstance::UnrootValue(PlyxApiValue* value) { rootedValues_.Remove(value); }

// Looks at the low 16 bits alone: 0x10001 counts as kind 1 and gives -2. Kinds without a case,
// such as 5 and 12, become -1. Kind 254 gives a positive 3, which a test for negative results lets
// pass.
int32_t PlyxMovieInstance::ResultOfCoreKind(int32_t kind) {
  switch (kind & 0xFFFF) {
    case 0: return 0;
    case 1: return -2;
    case 2: return -7;
    case 3: return -8;
    case 4: return PlyxResult::kFatal;
    case 6: return -10;
    case 7: return -32;
    case 8: return -11;
    case 9: return -3;
    case 10: return -37;
    case 11: return -4;
    case 13: return -29;
    case 254: return 3;
    default: return -1;
  }
}

// Translates what a step of the core returns, unlike ResultOfCoreKind, which translates reported
// errors. Status 7 becomes 5, for example, and a status without a case, such as 1, becomes -1.
int32_t PlyxMovieInstance::MapStatus(int32_t status) {
  switch (status) {
    case 0: return 0;
    case 6: return 4;
    case 7: return 5;
    case 8: return 6;
    default: return -1;
  }
}

int32_t PlyxMovieInstance::CreateCore(uint32_t flags) {
  Wrapped call(*this);
  core_ = PlayerCoreApi::Create(&context_, flags);
  if (!core_) return PlyxResult::kFailed;
  releases_.BindCore(core_);
  // The player's own sound kind, played by the host.
  static constexpr const char* kOwnSoundKind[] = {"audio/plyx"};
  // An error reported while the core was being created has already made pendingError_ negative;
  // the sound kinds are then not registered and call.Result below answers. If registering fails,
  // core_ stays set and the destructor destroys it.
  if (pendingError_ >= 0 && !PlayerCoreApi::RegisterSoundKinds(core_, 1, kOwnSoundKind, true)) {
    return PlyxResult::kFailed;
  }
  return call.Result(0);
}

namespace {

// Why the core refused movie bytes, told by their header and the error it
// reported (the codes stay as they are; the log needs the reason).
const char* RefusalReason(const uint8_t* data, uint32_t size, bool outOfMemory) {
  // The header is asked first, because a compressed movie and a failed allocation look alike in
  // the core's error. A valid header and a bad version both drop through to the checks below.
  switch (PlayerCoreApi::CheckHeader(data, size, nullptr)) {
    case PlayerCoreApi::kHeaderCompressed:
      return "the movie is compressed (CWS) and the player plays uncompressed movies only";
    case PlayerCoreApi::kHeaderTooShort: return "the movie's header is cut short";
    case PlayerCoreApi::kHeaderNotAMovie: return "the bytes are not a movie";
    default: break;
  }
  if (outOfMemory) return "out of memory while copying the movie";
  // An FWS movie of version 6 passes CheckHeader and arrives here. Its signature is named before
  // its version, since changing the version alone would not make it load.
  if (size >= 4 && std::memcmp(data, "FWS", 3) == 0)
    return "the movie has the FWS signature; movies loaded from memory must have the UEF signature";
  if (size >= 4 && data[3] != 8) return "the movie's version is not 8, the only version played";
  return "the player refused the movie's header";
}

}  // namespace

// loadFailure_ points to a string literal, so it needs no freeing. It is null after success and
// also after a null data pointer, where the result code says enough.
int32_t PlyxMovieInstance::LoadFromMemory(const uint8_t* data, uint32_t size, uint32_t option) {
  (void)option;
  loadFailure_ = nullptr;
  if (!data) return PlyxResult::kBadArgument;
  Wrapped call(*this);
  const int32_t loaded = PlayerCoreApi::LoadMovie(core_, "", data, size);
  if (loaded != 1) {
    // The result is taken before the reason is chosen, because a result of -2, the code of kind 1,
    // is what tells RefusalReason that memory ran out.
    const int32_t result = call.Result(PlyxResult::kFailed);
    // The core reports a compressed movie as it does a failed allocation.
    loadFailure_ = RefusalReason(data, size, result == ResultOfCoreKind(1));
    return result;
  }
  // Every byte is here: a movie cut short, or damaged before its end tag,
  // would never show a frame. It is refused now rather than reported as
  // started.
  if (PlayerCoreApi::MovieDamaged(core_)) {
    loadFailure_ = "the movie's data is damaged or cut short of its end";
    return call.Result(PlyxResult::kFailed);
  }
  int32_t width = 0, height = 0;
  PlayerCoreApi::GetStageSize(core_, &width, &height);
  // Kept in 16 bits as the size that SetRenderSize and SetViewport use when they are given none of
  // their own.
  stageWidth_ = static_cast<uint16_t>(width);
  stageHeight_ = static_cast<uint16_t>(height);
  return call.Result(0);
}

// delta is in microseconds, as GetTimeMs shows by dividing by 1000. The clock moves before the
// core runs, so the core reads the new time during this very advance. A delta of 0 runs the core
// without moving time, which Play, KeyEvent, MouseEvent and SetVariable rely on.
int32_t PlyxMovieInstance::Advance(uint64_t delta, bool skip, uint32_t count) {
  // The core's arithmetic is done in SSE2 doubles on this platform: no x87
  // precision to set around the advance.
  (void)count;
  clock_ += delta;
  return Drive([&] { return PlayerCoreApi::Advance(core_, skip); });
}

int32_t PlyxMovieInstance::Flush() {
  return Drive([&] { return PlayerCoreApi::Flush(core_); });
}

// The shared frame around Advance and Flush: the step runs inside a Wrapped scope and its status
// goes through MapStatus. The fatal check reads pendingError_ rather than the result, so it looks
// at what the core reported and not at what the step returned.
template <typename Step>
int32_t PlyxMovieInstance::Drive(Step step) {
  Wrapped call(*this);
  const int32_t result = call.Result(MapStatus(step()));
  // The core's fatal error kind ends the player.
  if (pendingError_ == PlyxResult::kFatal) player_->Disable();
  return result;
}

// Transfers, clip loads, tweens and videos go before the core, so that what they queue or change
// is already there when it advances. Mode 2 asks the core to skip; mode 1 passes on a count other
// than 0, and in other cases the count is 1.
int32_t PlyxMovieInstance::AdvanceFrame(uint64_t delta, uint32_t mode, uint32_t count) {
  PollTransfers();
  player_->Loads().Poll(this);
  player_->Tweens().Advance(static_cast<int64_t>(delta));
  if (PlyxVideoPlayerList* videos = player_->Videos()) videos->AdvanceAll(static_cast<int64_t>(delta));
  return Advance(delta, mode == 2, mode == 1 && count != 0 ? count : 1);
}

// Three parties must agree in turn: the owner's filter if there is an owner, the core, and the
// host's loader. If the loader does not start, the core's half is cancelled, or the clip would
// wait for bytes that never come. A result of 0 means no load is running.
int32_t PlyxMovieInstance::LoadMovieIntoClip(SpriteInstance* clip, const char* url) {
  if (!url) return 0;
  PlyxPlayerOwner* owner = player_->Owner();
  if (owner && !owner->FilterExternalLoad(true, url)) return 0;
  if (!PlayerCoreApi::BeginClipLoad(core_, clip, clip, url)) return 0;
  // The clip itself is the key of its load in the core and in the lists.
  const int32_t started = PlyxPort::LoadClip(&player_->Loads(), clip, url, this);
  if (!started) PlayerCoreApi::CancelClipLoad(core_, clip);
  return started;
}

// The inner scope closes the Wrapped call before the entry is released. When the core answers
// anything but kClipLoadDone, the clip's entry is left in place and the caller gets false.
bool PlyxMovieInstance::LoadIntoClip(void* clip, const uint8_t* bytes, uint32_t size) {
  int32_t result;
  {
    Wrapped call(*this);
    result = PlayerCoreApi::CompleteClipLoad(core_, clip, bytes, size);
  }
  if (result != kClipLoadDone) return false;
  // The loaded movie took the clip's place and holds its own copy of the
  // bytes: the clip the entry was kept for is gone, so is the reason to
  // keep it.
  PlyxPort::ReleaseClipEntry(clip);
  return true;
}

void PlyxMovieInstance::ClipLoadFailed(void* clip) { PlayerCoreApi::CancelClipLoad(core_, clip); }

// Host, frame and viewport corner are copied into target_ at each render, since they can change in
// between; without an owner the frame is null. The guard on releases_ spans the whole method,
// drawing and the final glyph release included.
int32_t PlyxMovieInstance::Render() {
  PlyxCallGuard guard(releases_);
  target_.host = player_->Host();
  target_.frame = player_->Owner() ? player_->Owner()->Frame() : nullptr;
  target_.viewportLeft = static_cast<int16_t>(viewport_[0]);
  target_.viewportTop = static_cast<int16_t>(viewport_[1]);
  render_.BeginRender();
  int32_t result;
  {
    Wrapped call(*this);
    // brackets_ is the host in the context the core was given, and it counts as open just while
    // the core renders.
    brackets_.open = true;
    result = call.Result(MapStatus(PlayerCoreApi::Render(core_)));
    brackets_.open = false;
  }
  // A core that drew nothing did not end the render itself.
  render_.EndRender();
  // Glyphs given up during the render go back once the render has ended, when no quad of this
  // movie is still being gathered.
  glyphReleases_.Drain();
  return result;
}

// A size of 0 by 0 means the stage size, while a single 0 is passed on as it is. A side above
// kMaxRenderSize falls back to the stage's by itself, without changing the other side. The new
// size is remembered once the core has accepted it.
int32_t PlyxMovieInstance::SetRenderSize(uint32_t width, uint32_t height) {
  if (width == 0 && height == 0) {
    width = stageWidth_;
    height = stageHeight_;
  }
  if (width > kMaxRenderSize) width = stageWidth_;
  if (height > kMaxRenderSize) height = stageHeight_;
  Wrapped call(*this);
  if (PlayerCoreApi::SetRenderSize(core_, static_cast<int32_t>(width), static_cast<int32_t>(height)) != 1) {
    return call.Result(PlyxResult::kFailed);
  }
  renderWidth_ = width;
  renderHeight_ = height;
  return call.Result(0);
}

int32_t PlyxMovieInstance::Translate(const char16_t* key, int32_t argc, const char16_t* const* args,
                                     PlyxTextSink* sink) {
  static constexpr int32_t kMaxTextArguments = 64;
  PlyxTranslator* translator = player_->Translator();
  // The translator is reached through the player, so its current player is set for this call and
  // put back afterwards. A translation started from within another one thus leaves the outer one
  // its own player.
  PlyxApiPlayer* saved = translator->currentPlayer;
  translator->currentPlayer = player_->Owner() ? player_->Owner()->Handle() : nullptr;
  int32_t result = kPlyxNotHandled;
  // The count is held between 0 and 64: -1 becomes 0 and 100 becomes 64. result keeps
  // kPlyxNotHandled if the translator does not write to it.
  translator->Translate(&result, key, argc < 0 ? 0 : argc > kMaxTextArguments ? kMaxTextArguments : argc, args, sink);
  translator->currentPlayer = saved;
  return result;
}

// Sets and restores the service's current player just as Translate does. The service's result is
// dropped, so the caller does not learn whether the sound was played.
void PlyxMovieInstance::PlaySound(void* sound, int32_t loopCount, double startSeconds) {
  PlyxSoundService* service = player_->SoundService();
  PlyxApiPlayer* saved = service->currentPlayer;
  service->currentPlayer = player_->Owner() ? player_->Owner()->Handle() : nullptr;
  int32_t result = kPlyxNotHandled;
  service->Play(&result, sound, loopCount, startSeconds);
  service->currentPlayer = saved;
}

void PlyxMovieInstance::SetQuality(uint32_t level) { PlayerCoreApi::SetQuality(core_, level); }

// This and the next two setters turn the core's yes or no into 0 or kFailed and pass that through
// call.Result.
int32_t PlyxMovieInstance::SetCoreOption(uint8_t option) {
  Wrapped call(*this);
  return call.Result(PlayerCoreApi::SetOption(core_, option) ? 0 : PlyxResult::kFailed);
}

int32_t PlyxMovieInstance::SetBaseString(const char* text) {
  Wrapped call(*this);
  return call.Result(PlayerCoreApi::SetStringSetting(core_, text) ? 0 : PlyxResult::kFailed);
}

int32_t PlyxMovieInstance::SetCoreValue(uint32_t value) {
  Wrapped call(*this);
  return call.Result(PlayerCoreApi::SetHookSetting(core_, value) ? 0 : PlyxResult::kFailed);
}

// An empty or inverted rectangle means the whole stage: 10, 10, 10, 50 has no width and becomes 0,
// 0, stage width, stage height. The core is not told; Render reads the left and top edges the next
// time it draws.
int32_t PlyxMovieInstance::SetViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x0 >= x1 || y0 >= y1) {
    x0 = y0 = 0;
    x1 = stageWidth_;
    y1 = stageHeight_;
  }
  if (!core_ || !core_->Player()) return PlyxResult::kFailed;
  viewport_[0] = x0;
  viewport_[1] = y0;
  viewport_[2] = x1;
  viewport_[3] = y1;
  return 0;
}

// The inner scope ends this Wrapped call before Advance opens its own through Drive. KeyEvent,
// MouseEvent and SetVariable are built the same way: act on the core, close the scope, then
// advance by no time so that the movie can respond at once.
int32_t PlyxMovieInstance::Play() {
  {
    Wrapped call(*this);
    PlayerCoreApi::Play(core_);
  }
  return Advance(0, false, 1);
}

int32_t PlyxMovieInstance::Stop() {
  Wrapped call(*this);
  PlayerCoreApi::Pause(core_);
  return call.Result(0);
}

int32_t PlyxMovieInstance::KeyEvent(int32_t code, int32_t pressed, uint8_t modifiers) {
  if (code < 1 || code > 255) return PlyxResult::kBadArgument;
  int32_t delivered;
  {
    Wrapped call(*this);
    KeyRecord key = KeyRecord::Init(memory_);
    // The modifiers sit above the low 16 bits: code 65 with modifiers 2 gives 0x20041. A pressed
    // value other than 0 or 1 has no kind, so nothing is sent and the call ends as kFailed.
    key.code = static_cast<uint32_t>(code) | uint32_t{modifiers} << 16;
    const uint16_t kind = pressed == 1 ? PlayerCoreApi::kKeyDown : pressed == 0 ? PlayerCoreApi::kKeyUp : 0;
    delivered = kind ? PlayerCoreApi::KeyEvent(core_, &key, kind) : 0;
    // Released before the result is looked at, so the failing return gives the record back too.
    key.Release();
    if (delivered != 1) return call.Result(PlyxResult::kFailed);
  }
  return Advance(0, false, 1);
}

int32_t PlyxMovieInstance::MouseEvent(int32_t x, int32_t y, int32_t kind, int32_t button, int32_t clicks) {
  int16_t rect[4];
  player_->GetStageRect(rect);
  // The right and bottom edges lie outside: in a rectangle from 0 to 640, x = 639 hits and x = 640
  // does not. This comes before the button check, so a point outside gives kOutside even with a
  // bad button.
  if (x < rect[0] || x >= rect[2] || y < rect[1] || y >= rect[3]) return PlyxResult::kOutside;
  if (button > 3 || clicks > 2) return PlyxResult::kBadArgument;
  static constexpr uint16_t kKinds[4] = {34, 33, 32, 35};
  // A kind outside 0 to 3 becomes 0 and still goes to the core, whose answer then decides the
  // result.
  const uint16_t coreKind = kind >= 0 && kind < 4 ? kKinds[kind] : 0;
  {
    Wrapped call(*this);
    // The core takes points from the movie's own top-left corner.
    const int32_t sx = x - player_->PositionX(), sy = y - player_->PositionY();
    if (PlayerCoreApi::MouseEvent(core_, button, clicks, sx, sy, coreKind) != 1) {
      return call.Result(PlyxResult::kFailed);
    }
  }
  return Advance(0, false, 1);
}

// The core takes the name and the arguments as one array, so two arguments make three strings with
// the name at index 0. Arguments are checked for null before anything is allocated, which lets the
// early returns leave nothing behind.
int32_t PlyxMovieInstance::CallFunction(const char16_t* name, uint32_t count, const char16_t* const* arguments) {
  if (!name || count > kMaxCallArguments) return PlyxResult::kBadArgument;
  for (uint32_t i = 0; i < count; ++i) {
    if (!arguments || !arguments[i]) return PlyxResult::kBadArgument;
  }
  // One slot more than the arguments, for the name, and all start as null. If a conversion fails
  // halfway, the loop at the end frees what was made and passes over the rest.
  char* strings[kMaxCallArguments + 1] = {};
  bool converted = true;
  for (uint32_t i = 0; i <= count && converted; ++i) {
    strings[i] = PlyxStr::WideToUtf8(memory_, i == 0 ? name : arguments[i - 1], false);
    converted = strings[i] != nullptr;
  }
  int32_t result = PlyxResult::kFailed;
  if (converted) {
    Wrapped call(*this);
    const int32_t answer = PlayerCoreApi::CallFunction(core_, count + 1, strings);
    result = call.Result(answer == 0 ? PlyxResult::kFailed : answer == 6 ? PlyxResult::kNotFound : 0);
  }
  for (char* s : strings) {
    if (s) PlyxMem::FreeEntry(s);
  }
  return result;
}

int32_t PlyxMovieInstance::SetVariable(const char16_t* name, const char16_t* value, SpriteInstance* clip) {
  if (!name || !value) return PlyxResult::kBadArgument;
  char* utf8Name = PlyxStr::WideToUtf8(memory_, name, false);
  char* utf8Value = utf8Name ? PlyxStr::WideToUtf8(memory_, value, false) : nullptr;
  // Starts as a failure, so a string that could not be converted takes the same path as a refusal
  // by the core. Zero means success here, whereas in CallFunction an answer of 0 means failure.
  int32_t stored = 1;
  {
    Wrapped call(*this);
    if (utf8Value) stored = PlayerCoreApi::SetVariable(core_, clip, utf8Name, utf8Value);
    if (utf8Name) PlyxMem::FreeEntry(utf8Name);
    if (utf8Value) PlyxMem::FreeEntry(utf8Value);
    if (stored != 0) return call.Result(PlyxResult::kFailed);
  }
  return Advance(0, false, 1);
}

int32_t PlyxMovieInstance::GetVariableNumber(const char16_t* name, SpriteInstance* clip, double* out) {
  static constexpr int32_t kResults[6] = {0, PlyxResult::kFailed, PlyxResult::kWrongType, -17, -16,
                                          PlyxResult::kNoPlayer};
  Wrapped call(*this);
  // The answer indexes kResults: 0 is success and 3 gives -17. Anything outside 0 to 5 is turned
  // into kFailed before it could index past the table.
  const int32_t answer = PlayerCoreApi::GetVariable(core_, name, out, clip);
  return call.Result(answer >= 0 && answer <= 5 ? kResults[answer] : PlyxResult::kFailed);
}

int32_t PlyxMovieInstance::SetColorTransform(SpriteInstance* clip, const float add[4], const float multiply[4]) {
  if (!clip) return PlyxResult::kBadArgument;
  // The core keeps alpha first, then red, green and blue.
  static constexpr int kOrder[4] = {3, 0, 1, 2};
  uint32_t words[4];
  for (int c = 0; c < 4; ++c) {
    const int i = kOrder[c];
    const auto offset = static_cast<int16_t>(add[i] * 255.0f);
    const auto factor = static_cast<int16_t>(multiply[i] * 256.0f);
    // The offset goes in the high half and the factor in the low half. An add of 0.5 gives 127
    // after truncation and a multiply of 1.0 gives 256, so the word is 0x007F0100. The factor
    // passes through uint16_t because the sign bits of a negative one would otherwise overwrite
    // the offset.
    words[c] = static_cast<uint32_t>(static_cast<uint16_t>(offset)) << 16 | static_cast<uint16_t>(factor);
  }
  Wrapped call(*this);
  return call.Result(PlayerCoreApi::SetColorTransform(core_, clip, words) == 0 ? 0 : PlyxResult::kFailed);
}

// The outputs are first set to the identity, so the caller has usable values even when the core
// fails.
int32_t PlyxMovieInstance::GetColorTransform(SpriteInstance* clip, float add[4], float multiply[4]) {
  for (int i = 0; i < 4; ++i) {
    add[i] = 0.0f;
    multiply[i] = 1.0f;
  }
  int16_t values[8];
  Wrapped call(*this);
  if (PlayerCoreApi::GetColorTransform(core_, clip, values) != 0) return call.Result(PlyxResult::kFailed);
  static constexpr int kOrder[4] = {3, 0, 1, 2};
  for (int c = 0; c < 4; ++c) {
    // The core gives the factor before the offset for each channel, in the order alpha, red,
    // green, blue. 256 reads back as 1.0 and an offset of 127 as about 0.498, so an add of 0.5
    // does not come back exactly.
    multiply[kOrder[c]] = static_cast<float>(values[2 * c]) / 256.0f;
    add[kOrder[c]] = static_cast<float>(values[2 * c + 1]) * 0.003921569f;
  }
  return call.Result(0);
}

// ---- the core's port

void PlyxMovieInstance::ReportError(PlayerCore*, int32_t code) {
  // Kind 0 leaves an earlier error standing, while a later real error replaces it.
  const int32_t result = ResultOfCoreKind(code);
  if (result != 0) pendingError_ = result;
}

void PlyxMovieInstance::SetFrameInterval(HostContext*, int32_t intervalMs) {
  PlyxPort::SetTimerInterval(frameTimer_, player_->HostTimer(), intervalMs);
}

// Real time, from the player's wall clock if it has one and from the platform clock if not.
// GetTimeMs instead gives the movie's own time, which moves only with Advance.
int64_t PlyxMovieInstance::GetMilliseconds() {
  PlyxWallClock* clock = player_->WallClock();
  return clock ? clock->Milliseconds() : static_cast<int64_t>(PlyxClock::Milliseconds());
}

// Microseconds are summed and divided here, so no remainder is lost between frames: three steps of
// 33333 read as 99 ms in the end.
int64_t PlyxMovieInstance::GetTimeMs(HostContext*) { return static_cast<int64_t>(clock_ / 1000); }

// From here to ReleaseSound the port gives fixed answers: a script may be aborted, no movie is
// held or blocked by the host, and the two releases have nothing to do.
bool PlyxMovieInstance::ConfirmAbortScript(PlayerCore*) { return true; }
void PlyxMovieInstance::ReleaseMovieBuffer(HostContext*, void*) {}
bool PlyxMovieInstance::HostHoldsMovie(HostContext*, SpriteInstance*) { return false; }
bool PlyxMovieInstance::HostBlocksMovie(HostContext*, SpriteInstance*) { return false; }
int32_t PlyxMovieInstance::HostCreateSound(HostContext*, const uint8_t*, int32_t, void**, SpriteInstance*) {
  return -3;  // no host sound
}
void PlyxMovieInstance::ReleaseSound(HostContext*, void*) {}
// An argument list is made here, filled by SetHostListItem, read by HostClassCreate or
// HostClassOp2, asked for its result by HostArgListResult and given back through FreeHostArgList.
// A negative count yields null, which those methods take as a list without arguments or result.
void* PlyxMovieInstance::NewHostArgList(HostContext*, int32_t count) {
  return count < 0 ? nullptr : PlyxArgumentList::Create(player_, static_cast<uint32_t>(count));
}
void PlyxMovieInstance::SetHostListItem(void* list, int32_t index, const PlyxApiValue& value) {
  if (list && index >= 0) static_cast<PlyxArgumentList*>(list)->Set(static_cast<uint32_t>(index), value.Value());
}
void* PlyxMovieInstance::HostClassCreate(HostContext*, ScriptObject* self, uint32_t classWord, void* list) {
  auto* arguments = static_cast<PlyxArgumentList*>(list);
  return player_->Classes().CreateInstance(self, classWord, arguments ? arguments->count : 0,
                                           arguments ? arguments->items : nullptr);
}
void PlyxMovieInstance::HostClassOp2(HostContext*, void* nativeData, uint32_t method, void* list) {
  auto* object = static_cast<NativeScriptObject*>(nativeData);
  auto* arguments = static_cast<PlyxArgumentList*>(list);
  if (!object) return;
  PlyxValueHandle* result = player_->Classes().CallMethod(object->MethodAt(method), object,
                                                          arguments ? arguments->count : 0,
                                                          arguments ? arguments->items : nullptr);
  // The returned handle needs an owner: the list takes it for HostArgListResult to find, and
  // without a list it is deleted here.
  if (arguments) {
    arguments->SetResult(result);
  } else {
    delete result;
  }
}
const PlyxApiValue* PlyxMovieInstance::HostArgListResult(void* list) {
  auto* arguments = static_cast<PlyxArgumentList*>(list);
  return arguments && arguments->result ? arguments->result->LiveValue() : nullptr;
}
void PlyxMovieInstance::FreeHostArgList(void* list) { PlyxArgumentList::Free(static_cast<PlyxArgumentList*>(list)); }
void PlyxMovieInstance::HostClassOp1(HostContext*, void* hostObject) {
  player_->Classes().DestroyInstance(static_cast<NativeScriptObject*>(hostObject));
}
void PlyxMovieInstance::RegisterHostClasses(PlayerCore* player, ScriptObject* global) {
  player_->Classes().RegisterAll(player, global);
}
int32_t PlyxMovieInstance::GetHostText(PlayerCore*, char* buffer) { return PlyxPort::GetPlatformName(buffer); }

void* PlyxMovieInstance::ForwardSpriteToElement(HostContext*, SpriteInstance* sprite) {
  return ElementOfClip(player_, sprite);
}

void* PlyxMovieInstance::CreateTween(HostContext*, const TweenRequest& request) {
  auto* element = static_cast<PlyxElementRecord*>(request.element);
  if (!element) return nullptr;
  CoreTweenDescription description;
  description.property = TweenPropertyTable::Find(request.property);
  // Scales and alpha are tweened as fractions; scripts give percents.
  const double unit = description.property >= 2 && description.property <= 4 ? 100.0 : 1.0;
  description.start = request.begin / unit;
  description.change = (request.end - request.begin) / unit;
  description.duration = static_cast<float>(request.duration);
  description.control1 = static_cast<float>(request.point1);
  description.control2 = static_cast<float>(request.point2);
  description.function = request.completion;
  char16_t* name = description.property == TweenTrack::kNamedProperty && request.property
                       ? PlyxStr::Utf8ToWide(memory_, request.property)
                       : nullptr;
  description.name = name;
  // A named property whose name could not be converted is not added, as its track would not know
  // what to change. Key 0 stands for no tween.
  const uint32_t key = description.property != TweenTrack::kNamedProperty || name
                           ? PlyxPort::AddTween(player_->Tweens(), element, request.easing, description)
                           : 0;
  // The name is lent to AddTween for that call alone and is freed whether or not a track was made.
  if (name) PlyxMem::FreeEntry(name);
  element->Release();  // the track holds its own use
  return key ? reinterpret_cast<void*>(static_cast<uintptr_t>(key)) : nullptr;
}

// The pointer is the tween's key in pointer form, as CreateTween returned it, and not an address
// to read from.
void PlyxMovieInstance::HostClassOp3(HostContext*, void* tween) {
  if (tween) PlyxPort::StopTween(player_->Tweens(), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tween)));
}

// The text handed back lives in localizedText_ and is released at the start of the next call, so
// the core has to finish with it or copy it before asking again.
bool PlyxMovieInstance::LocalizedText(HostContext*, const char16_t* key, const char16_t* const* args, int32_t count,
                                      const char16_t** text) {
  // The translator's text, kept here; a translator that wrote nothing
  // gives the empty text.
  class Kept final : public PlyxTextSink {
   public:
    explicit Kept(PlyxWideString& out) : out_(out) {}
    // A null text counts as stored, so it gives the empty text; a failed copy of real text makes
    // LocalizedText return false.
    void SetText(const char16_t* value) override { stored_ = out_.AssignZ(value) || !value; }
    bool stored_ = true;

   private:
    PlyxWideString& out_;
  };
  localizedText_.Release();
  Kept sink(localizedText_);
  if (!key || Translate(key, count, args, &sink) < 0 || !sink.stored_) return false;
  *text = localizedText_.CStr();
  return true;
}

uint64_t PlyxMovieInstance::MicroSeconds(HostContext*) { return PlyxPort::GetMicroseconds(); }

void* PlyxMovieInstance::ResolveHostClass(HostContext*, const char* name) {
  return const_cast<GameClassTable::Entry*>(player_->Classes().Find(name));
}

int32_t PlyxMovieInstance::SendNarrow(HostContext*, const char* text, TextSink* sink) {
  return PlyxPort::SendNarrowText(text, sink);
}

int32_t PlyxMovieInstance::SendWide(HostContext*, const char16_t* text, TextSink* sink) {
  return PlyxPort::SendWideText(text, sink);
}

namespace {

// A host's answer as UTF-8 in a fixed buffer, cut before a character that
// does not fit whole.
class Utf8Answer final : public TextSink {
 public:
  Utf8Answer(MemContext* memory, char* buffer, uint32_t size) : memory_(memory), buffer_(buffer), size_(size) {}
  int32_t AcceptNarrow(const char*, int32_t) override { return 0; }
  int32_t AcceptWide(const char16_t* text, int32_t) override {
    char* utf8 = PlyxStr::WideToUtf8(memory_, text, false);
    if (!utf8) return 0;
    uint32_t n = static_cast<uint32_t>(PlyxStr::Length(utf8));
    if (n >= size_) {
      // A cut inside a character moves back to its first byte. For a, é, é (61 C3 A9 C3 A9) and a
      // size of 3, n starts at 2 on A9, a continuation byte, and steps to 1, leaving just the a.
      // The size must be at least 1, which FSCommand2CallWithResult checks before it makes the
      // sink.
      n = size_ - 1;
      while (n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
    }
    PlyxStr::MemCopy(buffer_, utf8, n);
    buffer_[n] = 0;
    PlyxStr::Free(memory_, utf8);
    return 1;
  }

 private:
  MemContext* memory_;
  char* buffer_;
  uint32_t size_;
};

}  // namespace

int32_t PlyxMovieInstance::FSCommand2CallWithResult(HostContext*, uint32_t count, const char* const* args,
                                                    char* result, uint32_t resultSize) {
  if (!result || resultSize == 0) return 0;
  // Written first, so that a failed conversion or a host without an answer leaves an empty string
  // in the buffer.
  result[0] = 0;
  if (count > PlyxPort::kMaxHostArguments) count = PlyxPort::kMaxHostArguments;
  MemContext* memory = context_.memContext;
  char16_t* wide[PlyxPort::kMaxHostArguments] = {};
  bool converted = true;
  for (uint32_t i = 0; i < count && converted; ++i) {
    // A null argument is sent as an empty string, which keeps the later arguments in their places.
    wide[i] = PlyxStr::Utf8ToWide(memory, args[i] ? args[i] : "");
    converted = wide[i] != nullptr;
  }
  Utf8Answer answer(memory, result, resultSize);
  const uint16_t code = converted ? PlyxPort::CallHostForText(this, count, wide, &answer) : 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (wide[i]) PlyxStr::Free(memory, wide[i]);
  }
  // The 16-bit code is read as signed: 0xFFFF comes back as -1.
  return static_cast<int16_t>(code);
}
PlyxPool* PlyxMovieInstance::GetNamedPool(MemContext* memory, const char* name, uint32_t size, uint32_t alignment) {
  return PlyxMem::GetNamedPool(memory, name, size, alignment);
}
// A browser url reaches the host's call handler as a url request too.
void PlyxMovieInstance::OpenUrlInWindow(HostContext* context, const char* url, const char* window,
                                        const char* postData, int32_t postLength, uint16_t inputKind,
                                        uint32_t inputCount) {
  GetURL(context, url, window, postData, postLength, inputKind, inputCount);
}

}  // namespace plyx

namespace plyx {

// Takes requests without post data alone. On success the transfer is owned by transfers_ until
// CloseTransfer or the destructor ends it, and PollTransfers delivers its bytes under the same
// serial. On failure the loader and the entry are given back, so the core has nothing to close.
bool PlyxMovieInstance::StartTransfer(HostContext* context, const TransferOpen& open, uint32_t serial) {
  (void)context;
  if (!open.url || open.postLength > 0) return false;
  PlyxHostServices* services = PlyxLib::HostServices();
  PlyxLoader* loader = services ? services->CreateByteLoader() : nullptr;
  if (!loader) return false;
  auto* transfer = static_cast<HostTransfer*>(MemContext::Alloc(context_.memContext, sizeof(HostTransfer)));
  char16_t* url = PlyxStr::Utf8ToWide(context_.memContext, open.url);
  // Begin runs only if both allocations succeeded, so a loader is not set going without an entry
  // to track it.
  const bool started = transfer && url && loader->Begin(url);
  PlyxStr::Free(context_.memContext, url);
  if (!started || !transfers_.Append(transfer)) {
    services->ReleaseByteLoader(loader);
    PlyxMem::FreeEntry(transfer);
    return false;
  }
  *transfer = HostTransfer{serial, loader, services, false};
  if (core_ && core_->Player()) core_->Player()->QueueTransferEvent(0xF001, serial, nullptr, 0);
  return true;
}

// The loader returns to the services object that created it, which the transfer remembers for this
// purpose. The list shrinks, so a caller walking it must not go on with its old index.
void PlyxMovieInstance::EndTransfer(HostTransfer* transfer) {
  transfers_.Remove(transfer);
  transfer->services->ReleaseByteLoader(transfer->loader);
  PlyxMem::FreeEntry(transfer);
}

void PlyxMovieInstance::CloseTransfer(HostContext* context, uint32_t serial) {
  (void)context;
  for (uint32_t i = 0; i < transfers_.Count(); ++i) {
    if (transfers_[i]->serial == serial) {
      // Returning straight after the removal keeps the loop off the shifted list. A serial that
      // matches nothing is ignored.
      EndTransfer(transfers_[i]);
      return;
    }
  }
}

void PlyxMovieInstance::PollTransfers() {
  // Without a core player nothing is polled or marked, so a finished transfer is still there to
  // report once there is one.
  HostPlayer* core = core_ ? core_->Player() : nullptr;
  if (!core) return;
  for (uint32_t i = 0; i < transfers_.Count(); ++i) {
    HostTransfer* transfer = transfers_[i];
    // A finished transfer stays in the list until the core closes it; the flag keeps its events
    // from being queued again at each poll.
    if (transfer->reported) continue;
    const int32_t state = transfer->loader->Poll();
    if (state != PlyxLoader::kDone && state != PlyxLoader::kFailed) continue;
    transfer->reported = true;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint8_t* owned = nullptr;
    // The bytes are read only from a loader that is done, and the size must fit the signed 32-bit
    // length of the event. A failed read or a larger size is reported with 0xF007, like a failed
    // load.
    const bool read = state == PlyxLoader::kDone &&
                      ReadLoaderBytes(transfer->loader, context_.memContext, &bytes, &size, &owned) == 0 &&
                      size <= 0x7FFFFFFFu;
    if (read) {
      core->QueueTransferEvent(0xF003, transfer->serial, bytes, static_cast<int32_t>(size));
      core->QueueTransferEvent(0xF006, transfer->serial, nullptr, 0);
    } else {
      core->QueueTransferEvent(0xF007, transfer->serial, nullptr, 0);
    }
    // Freed after the events are queued, so the bytes are still valid while QueueTransferEvent is
    // given them.
    PlyxMem::FreeEntry(owned);
  }
}

}  // namespace plyx

namespace plyx {

// ---- drawing

void PlyxMovieInstance::FlushPrimitives(HostContext*) { render_.Flush(); }

void PlyxMovieInstance::SetColor(HostContext*, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  render_.SetColor(r, g, b, a);
}

void PlyxMovieInstance::SetTexture(HostContext*, void* texture, bool smoothing, uint8_t kind, uint8_t flag) {
  (void)kind;
  // A texture this movie made of a bitmap's pixels is drawn with; anything
  // else draws with the host's default texture, coordinates still
  // following the fill.
  render_.SetTexture(gradients_.Bitmap(texture), smoothing ? 1u : 0u, texture != nullptr || flag != 0);
}

void PlyxMovieInstance::SetColorTransform(HostContext*, const ColorTransform* transform, int32_t blend) {
  // Pairs of multiplier and offset, with 256 standing for 1.0. A null transform thus draws with
  // the colors unchanged.
  int16_t values[8] = {256, 0, 256, 0, 256, 0, 256, 0};
  if (transform) {
    for (int c = 0; c < 4; ++c) {
      values[2 * c] = transform->channels[c].multiplier;
      values[2 * c + 1] = transform->channels[c].offset;
    }
  }
  render_.SetColorTransform(values, blend);
}

void PlyxMovieInstance::SetTextureAddressing(HostContext*, bool clampU, bool clampV) {
  render_.SetTextureAddressing(clampU ? 1u : 0u, clampV ? 1u : 0u);
}

void* PlyxMovieInstance::HostCreateGradient(HostContext*, const uint8_t* record) {
  return gradients_.Create(target_.host, record);
}

void PlyxMovieInstance::ReleaseGradient(HostContext*, void* gradient) {
  // The host may still hold the bitmap for pending quads.
  render_.Flush();
  gradients_.Release(gradient);
}

void* PlyxMovieInstance::HostCreateBitmap(HostContext*, const uint32_t* pixels, int32_t width, int32_t height) {
  // Refused before the casts below, where a width of -1 would turn into 4294967295.
  if (!pixels || width <= 0 || height <= 0) return nullptr;
  return gradients_.CreateFromPixels(target_.host, pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

// Bitmaps from HostCreateBitmap and gradients are both kept in gradients_, which is why this does
// the same as ReleaseGradient.
void PlyxMovieInstance::QueueHostObject(HostContext*, void* object) {
  // The host may still hold the bitmap for pending quads.
  render_.Flush();
  gradients_.Release(object);
}

void PlyxMovieInstance::SetRamp(HostContext*, void* ramp, uint32_t entries) {
  const zev::PlyxBitmap* bitmap = entries ? gradients_.Bitmap(ramp) : nullptr;
  render_.SetTexture(bitmap, 1u, false);
}

void PlyxMovieInstance::EnableMaskTest(HostContext*) { render_.BeginMasking(); }
void PlyxMovieInstance::DisableMaskTest(HostContext*) { render_.RestoreMaskState(); }
void PlyxMovieInstance::BeginMaskDefinition(HostContext*) { render_.PushMask(); }
void PlyxMovieInstance::SeparateMaskItems(HostContext*) { render_.ApplyMaskLevel(); }
void PlyxMovieInstance::EndMaskDefinition(HostContext*) { render_.PopMask(); }

// Goes back to stack 0 when done, while SelectMatrix leaves its choice in force for the matrix
// calls that follow. A stack number other than 0 counts as 1. m must point to six floats.
void PlyxMovieInstance::SetTransform2D(HostContext*, int32_t stack, const float* m) {
  render_.SelectMatrixStack(stack == 0 ? 0u : 1u);
  render_.SetMatrix2D(m[0], m[1], m[2], m[3], m[4], m[5]);
  render_.SelectMatrixStack(0);
}

void PlyxMovieInstance::SelectMatrix(HostContext*, int32_t stack) {
  render_.SelectMatrixStack(stack == 0 ? 0u : 1u);
}
void PlyxMovieInstance::SetMatrix2D(HostContext*, const float* m) {
  if (m) render_.SetMatrix2D(m[0], m[1], m[2], m[3], m[4], m[5]);
}
void PlyxMovieInstance::PushMatrix(HostContext*) { render_.PushMatrix(); }
uint32_t PlyxMovieInstance::PopMatrix(HostContext*) { return render_.PopMatrix(); }
void PlyxMovieInstance::ScaleMatrix(HostContext*, float x, float y, float z) { render_.Scale(x, y, z); }
void PlyxMovieInstance::TranslateMatrix(HostContext*, float x, float y, float z) { render_.Translate(x, y, z); }

void* PlyxMovieInstance::CreateVertexBuffer(HostContext*, const void* vertices, uint32_t count, uint32_t vertexSize) {
  // The size picks one of two vertex layouts, 8 or 12 bytes, and others are refused. Storage that
  // cannot be filled is freed here, so a non-null result is ready to draw and goes back through
  // ReleaseRenderResource.
  if (vertexSize != 8 && vertexSize != 12) return nullptr;
  PlyxVertexStorage* storage = render_.AllocVertices(count, vertexSize == 12);
  if (storage && !render_.FillVertices(storage, vertices, count)) {
    render_.FreeVertices(storage);
    return nullptr;
  }
  return storage;
}

void PlyxMovieInstance::ReleaseRenderResource(HostContext*, void* resource) {
  render_.FreeVertices(static_cast<PlyxVertexStorage*>(resource));
}

void PlyxMovieInstance::DrawVertexBuffer(HostContext*, void* buffer, uint32_t vertexCount, bool, int32_t mode) {
  render_.DrawVertices(static_cast<PlyxVertexStorage*>(buffer), vertexCount, mode != 0, true);
}

void PlyxMovieInstance::ViewportOverflow(HostContext*, bool* first, bool* second) {
  // render_ tells whether memory is below its limits, while the core asks whether it is over them,
  // hence the inversion. Starting from true means that a status left unwritten reads as no
  // overflow.
  bool buffersBelow = true;
  bool hostBelow = true;
  render_.GetMemoryStatus(&buffersBelow, &hostBelow);
  *first = !buffersBelow;
  *second = !hostBelow;
}

// Render ends the render again after the core returns, so EndRender has to bear a second call.
void PlyxMovieInstance::EndMovieRender(HostContext*) { render_.EndRender(); }

// ---- device fonts

PlyxFontCache* PlyxMovieInstance::FontCacheOf(const char* face, uint32_t style) {
  // A null face is looked up as the empty name. There is one cache for each pair of face and
  // style, and fonts_ owns it until the destructor, so callers borrow the pointer.
  const char* name = face ? face : "";
  for (uint32_t i = 0; i < fonts_.Count(); ++i) {
    if (fonts_[i]->Flags() == style && PlyxStr::Compare(fonts_[i]->Family(), name) == 0) return fonts_[i];
  }
  void* at = PlyxMem::Alloc(sizeof(PlyxFontCache), alignof(PlyxFontCache), memory_);
  if (!at) return nullptr;
  auto* cache = new (at) PlyxFontCache(memory_);
  cache->SetTypeface(name, style);
  // The cache was built in place in allocated memory, so undoing it takes both the destructor call
  // and Free, as in the movie's own destructor.
  if (!fonts_.Append(cache)) {
    cache->~PlyxFontCache();
    PlyxMem::Free(at);
    return nullptr;
  }
  return cache;
}

int32_t PlyxMovieInstance::GlyphAdvance(HostContext*, const char* face, uint32_t style, uint16_t code,
                                        int32_t sizePixels, float scale) {
  // Rounds to the nearest pixel: 11 pixels at a scale of 1.5 is 16.5 and becomes 17. Results
  // outside 1 to 65535 give an advance of 0, since the cache takes a 16-bit size.
  const auto pixels = static_cast<int32_t>(static_cast<float>(sizePixels) * scale + 0.5f);
  if (pixels <= 0 || pixels > 0xFFFF) return 0;
  PlyxFontCache* cache = FontCacheOf(face, style);
  return cache ? cache->GetAdvance(code, static_cast<uint16_t>(pixels)) : 0;
}

void PlyxMovieInstance::FontMetrics(HostContext*, const char* face, uint32_t style, int32_t sizeTwips,
                                    int32_t* ascent, int32_t* descent, int32_t* leading) {
  *leading = 0;
  // Held to the 16-bit range instead of wrapping: -5 becomes 0 and 40000 becomes 32767.
  const int16_t size = static_cast<int16_t>(sizeTwips < 0 ? 0 : sizeTwips > 0x7FFF ? 0x7FFF : sizeTwips);
  PlyxPort::MeasureFont(FontCacheOf(face, style), size, 1.0f, ascent, descent);
}

void PlyxMovieInstance::DrawHostText(HostContext*, const HostTextRun& run) {
  // Quads gathered so far are drawn first, so that the text lands on top of them. This happens
  // even when the run itself is then turned away.
  render_.Flush();
  if (run.count == 0 || run.sizeTwips < 20 || run.sizeTwips > 0xFFFF) return;
  PlyxFontCache* cache = FontCacheOf(run.face, run.style);
  if (!cache) return;
  // The record lends the movie's cache to the batch for this run only.
  PlyxFontRecord font(memory_);
  font.deviceFont = cache;
  font.isSecondKind = true;
  {
    // The scope ends the batch list while the font record still points to the cache. At 20 twips
    // to the pixel, dividing by 5 gives quarter pixels: x = 100 is 5 pixels and becomes 20.
    PlyxTextBatchList list(&render_, 1.0f);
    if (PlyxTextBatch* batch = list.CreateTextBatch(&font, static_cast<uint16_t>(run.sizeTwips), run.rgba, run.count)) {
      // Device twips to the quarter pixels of the transform.
      for (uint32_t i = 0; i < run.count; ++i)
        batch->AddGlyphRun(run.codes[i], static_cast<float>(run.x[i]) / 5.0f, static_cast<float>(run.y) / 5.0f);
      batch->Build(static_cast<float>(run.clipLeft) / 5.0f, static_cast<float>(run.clipRight) / 5.0f,
                   PlyxTextBatch::kClip);
      list.DrawTextBatches();
    }
  }
  // Takes the borrowed cache back out before the record is destroyed, because fonts_ remains its
  // owner.
  font.deviceFont = nullptr;
}

void PlyxMovieInstance::GetURL(HostContext*, const char* url, const char* window, const char* postData,
                               int32_t postLength, uint16_t inputKind, uint32_t inputCount) {
  PlyxRequestDescriptor request;
  request.request = inputCount;
  request.kind = PlyxRequestDescriptor::KindOf(inputKind);
  // Null data or a length of 0 or less counts as no post: the size is 0 and both data pointers are
  // null.
  request.dataSize = postData && postLength > 0 ? static_cast<uint32_t>(postLength) : 0;
  // The handler reads the data up to its terminator: give it a terminated
  // copy of exactly the posted bytes.
  PlyxByteString data(memory_);
  // If the copy fails the request is dropped, rather than sent without its data. The copy lives
  // until this method returns, so the handler may use request.data during the call but not keep
  // it.
  if (request.dataSize && !data.Assign(postData, request.dataSize)) return;
  request.data = request.dataSize ? data.CStr() : nullptr;
  PlyxPort::GetURL(this, url, window, request.dataSize ? data.CStr() : nullptr, request);
}

}  // namespace plyx
