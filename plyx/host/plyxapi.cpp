/*
 * Gives the public player and element handles their behaviour by forwarding each call to the
 * implementation behind them. A process-wide lock guards starting and stopping the library, while
 * player operations go through RunLocked, which holds the player's own lock and counts how deep
 * the calls are nested. That count lets a movie callback destroy the handle it was called through:
 * the destructor then only asks for the teardown, and the outermost RunLocked carries it out.
 * Element operations start from a shared record, find the player through it and resolve the clip's
 * path afresh before acting. The library has to be started before a player handle is built,
 * because the constructor checks this once.
 */
#include "plyx/host/plyxapi.h"

#include <new>
#include <type_traits>

#include "plyx/classes/text/textutil.h"
#include "plyx/core/display/displayproperties.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/targetpath.h"
#include "plyx/host/elementrecord.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/runtime/plyxmem.h"
#include "plyx/host/runtime/plyxlib.h"
#include "plyx/host/runtime/plyxmutex.h"
#include "plyx/host/urlloads.h"

namespace plyx {
namespace PlyxLib {
namespace {

// A function-local static is built on first use, and C++11 guarantees that only one thread builds
// it, so AddRef works even when called from another file's static initialiser.
PlyxMutex& GlobalLock() {
  static PlyxMutex lock;
  return lock;
}

}  // namespace

// Takes one reference on the library and answers 0, or -1 with no reference held, so only a
// successful call is to be paired with Release. The registries' Startup is called for each
// reference, not just the first.
int32_t AddRef() {
  PlyxMutexLock lock(GlobalLock());
  if (EnterInitialized() < 0) return -1;
  // The shared URL loads live from the first start-up to the last
  // shut-down.
  if (!PlyxLoadRegistries::Startup()) {
    // Gives back the reference taken above; otherwise the library would count as started although
    // the caller was told -1 and will not call Release.
    LeaveInitialized();
    return -1;
  }
  return 0;
}

// A call while the library is not started does nothing. The state is tested again after leaving,
// so the registries are shut down only by the release that ends the last reference, and the global
// lock keeps an AddRef from slipping in between.
void Release() {
  PlyxMutexLock lock(GlobalLock());
  if (!IsInitialized()) return;
  LeaveInitialized();
  if (!IsInitialized()) PlyxLoadRegistries::Shutdown();
}

}  // namespace PlyxLib

// Cannot report failure itself: with the library not started, no memory, or no lock, impl_ stays
// null and later operations answer -13. HasPlayer tells the cases apart from success.
PlyxApiPlayer::PlyxApiPlayer() {
  if (PlyxLib::IsInitialized()) {
    impl_ = new (std::nothrow) PlyxApiPlayerImpl(this);
    // An implementation without its lock is given up at once, since RunLocked and the destructor
    // use the lock without testing it for null.
    if (impl_ && !impl_->LockHolder()) {
      delete impl_;
      impl_ = nullptr;
    }
  }
}

namespace {

// Runs op on the player under its lock. A teardown asked for while op runs
// (from a callback of the movie on this thread) is carried out here once
// the outermost operation returns; nothing of the handle is touched after
// op, since the handle itself may be gone by then.
template <typename Op>
int32_t RunLocked(PlyxApiPlayerImpl* impl, Op op) {
  // The lock is fetched before op runs, because impl may be deleted below and could not be asked
  // for it afterwards.
  PlyxLockHolder* lock = impl->LockHolder();
  // This extra reference keeps the critical section in existence until Leave has returned, even
  // when deleting the player drops the player's own reference.
  lock->AddRef();
  lock->Enter();
  impl->EnterOperation();
  const int32_t result = op(*impl);
  // Runs while the lock is still held. With a callback nested in an operation the depth is 2: the
  // inner call brings it to 1 and deletes nothing, the outer one brings it to 0 and carries out
  // the teardown.
  if (impl->LeaveOperation()) delete impl;
  lock->Leave();
  lock->Release();
  return result;
}

}  // namespace

// Destroys the implementation under its lock, so it waits for an operation running on another
// thread to finish.
PlyxApiPlayer::~PlyxApiPlayer() {
  if (!impl_) return;
  // The lock outlives the implementation it guards.
  PlyxLockHolder* lock = impl_->LockHolder();
  lock->AddRef();
  lock->Enter();
  // Operations hold the lock for their whole run, and a critical section can be re-entered only by
  // its owner. A nonzero depth seen here therefore means this very thread is inside an operation,
  // and deleting now would pull the player from under it.
  if (impl_->InOperation()) {
    impl_->RequestTeardown();
  } else {
    delete impl_;
  }
  impl_ = nullptr;
  lock->Leave();
  lock->Release();
}

// The implementation pointer is handed on by value, so RunLocked can finish and delete the player
// without reading the handle again.
template <typename Op>
int32_t PlyxApiPlayer::Locked(Op op) {
  if (!impl_) return PlyxResult::kNoPlayer;
  return RunLocked(impl_, op);
}

// Passes force as false, so a pending URL load is not replaced but makes this answer -19.
int32_t PlyxApiPlayer::LoadFromMemory(const uint8_t* data, uint32_t size, uint32_t flag) {
  return Locked([&](PlyxApiPlayerImpl& p) { return p.LoadMovie(data, size, flag, false); });
}

// reason must not be null: it is written before the player is looked for, so it reads null when
// the answer is -13.
int32_t PlyxApiPlayer::GetLoadFailure(const char** reason) {
  *reason = nullptr;
  return Locked([&](PlyxApiPlayerImpl& p) {
    *reason = p.LoadFailure();
    return 0;
  });
}

int32_t PlyxApiPlayer::Unload() {
  return Locked([](PlyxApiPlayerImpl& p) { return p.Unload(false); });
}

int32_t PlyxApiPlayer::Advance(uint64_t microseconds, uint32_t mode, uint32_t count) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    // Splits the time into 32-bit halves: 5,000,000,000 microseconds is 0x12A05F200, giving low
    // 0x2A05F200 and high 1.
    return p.Advance(static_cast<uint32_t>(microseconds), static_cast<uint32_t>(microseconds >> 32), mode, count);
  });
}

int32_t PlyxApiPlayer::Render() {
  return Locked([](PlyxApiPlayerImpl& p) { return p.Render(); });
}

int32_t PlyxApiPlayer::CallEvent(const char16_t* name, uint32_t count, const char16_t* const* arguments) {
  return Locked([&](PlyxApiPlayerImpl& p) { return p.CallFunction(name, count, arguments); });
}

int32_t PlyxApiPlayer::SendKeyEvent(int32_t code, int32_t pressed, uint8_t modifiers) {
  return Locked([&](PlyxApiPlayerImpl& p) { return p.KeyEvent(code, pressed, modifiers); });
}

int32_t PlyxApiPlayer::SendMouseEvent(int32_t x, int32_t y, int32_t kind, int32_t button, int32_t clicks) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    int16_t rect[4];
    p.GetStageRect(rect);
    // The left and top edges are inside, the right and bottom ones outside: with a stage of 0, 0,
    // 640, 480, x = 639 passes and x = 640 answers -21. This test comes first, so a bad kind
    // outside the stage also answers -21.
    if (x < rect[0] || x >= rect[2] || y < rect[1] || y >= rect[3]) return PlyxResult::kOutside;
    if (kind < 0 || kind > 3 || button > 2) return PlyxResult::kBadArgument;
    return p.MouseEvent(x, y, kind, button, clicks);
  });
}

int32_t PlyxApiPlayer::SetHost(zev::PlyxHost* host) {
  return Locked([&](PlyxApiPlayerImpl& p) { return p.SetHost(host); });
}

// Locked can return only a result code, so the pointer leaves through a captured variable, which
// stays null when there is no player.
zev::PlyxHost* PlyxApiPlayer::GetHost() {
  zev::PlyxHost* host = nullptr;
  Locked([&](PlyxApiPlayerImpl& p) {
    host = p.Host();
    return 0;
  });
  return host;
}

int32_t PlyxApiPlayer::SetViewportSize(uint16_t width, uint16_t height) {
  return Locked([&](PlyxApiPlayerImpl& p) { return p.SetDisplaySize(width, height); });
}

int32_t PlyxApiPlayer::GetViewportSize(uint16_t* width, uint16_t* height) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    int16_t rect[4];
    p.GetStageRect(rect);
    // The subtraction is done in int and then cut to 16 unsigned bits, so edges of -20000 and
    // 20000 still give 40000, which int16_t could not hold.
    if (width) *width = static_cast<uint16_t>(rect[2] - rect[0]);
    if (height) *height = static_cast<uint16_t>(rect[3] - rect[1]);
    return 0;
  });
}

int32_t PlyxApiPlayer::GetBackgroundColor(uint8_t rgba[4]) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    PlyxMovieInstance* movie = p.Movie();
    // A movie, its core and the core's player may each be missing; any gap ends as a null root and
    // the answer -11, leaving rgba untouched.
    HostPlayer* core = movie && movie->Core() ? movie->Core()->Player() : nullptr;
    const SpriteInstance* root = core ? core->FindLevelRoot(0) : nullptr;
    if (!root) return PlyxResult::kNoMovie;
    // Red sits in the lowest byte: 0x00332211 gives 0x11, 0x22, 0x33. The top byte is ignored and
    // alpha is reported as opaque.
    const uint32_t color = root->BackgroundColor();
    rgba[0] = static_cast<uint8_t>(color);
    rgba[1] = static_cast<uint8_t>(color >> 8);
    rgba[2] = static_cast<uint8_t>(color >> 16);
    rgba[3] = 255;
    return 0;
  });
}

int32_t PlyxApiPlayer::SetQuality(uint32_t level) {
  return Locked([&](PlyxApiPlayerImpl& p) { return p.SetQuality(level); });
}

int32_t PlyxApiPlayer::SetLanguage(const char* language) {
  return Locked([&](PlyxApiPlayerImpl& p) { return p.SetLanguage(language); });
}

int32_t PlyxApiPlayer::GetLanguage(char* out, uint32_t capacity) {
  if (!out || capacity == 0) return PlyxResult::kBadArgument;
  // Terminated before the lock is taken, so the caller has a valid empty string even when the
  // answer is -13.
  out[0] = 0;
  return Locked([&](PlyxApiPlayerImpl& p) {
    const char* language = p.Language();
    uint32_t n = 0;
    // Keeps one byte for the terminator: "english" with a capacity of 4 copies "eng" and answers
    // 3. The answer is the length copied, so a value of capacity - 1 may mean the name was cut.
    for (; language[n] && n + 1 < capacity; ++n) out[n] = language[n];
    out[n] = 0;
    return static_cast<int32_t>(n);
  });
}

int32_t PlyxApiPlayer::SetParameter(uint32_t value) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    p.SetParameter(value);
    return 0;
  });
}

int32_t PlyxApiPlayer::GetParameter(uint32_t* value) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    if (value) *value = p.Parameter();
    return 0;
  });
}

int32_t PlyxApiPlayer::SetMemorySize(uint32_t kind, uint32_t bytes) {
  return Locked([&](PlyxApiPlayerImpl& p) { return p.SetCacheSize(kind, bytes); });
}

int32_t PlyxApiPlayer::GetMemorySize(uint32_t kind, uint32_t* bytes) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    if (bytes) *bytes = p.CacheSize(kind);
    return 0;
  });
}

int32_t PlyxApiPlayer::GetViewportPosition(int16_t* x, int16_t* y) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    if (x) *x = p.PositionX();
    if (y) *y = p.PositionY();
    return 0;
  });
}

int32_t PlyxApiPlayer::SetCallHandler(PlyxCallHandler* handler) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    p.SetCallHandler(handler);
    return 0;
  });
}

int32_t PlyxApiPlayer::SetTextProvider(PlyxTranslator* translator) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    p.SetTranslator(translator);
    return 0;
  });
}

int32_t PlyxApiPlayer::PurgeCache(uint32_t kind) {
  // Checked ahead of the player, so a bad kind answers -12 even on a handle without one.
  if (kind > 1) return PlyxResult::kBadArgument;
  return Locked([&](PlyxApiPlayerImpl& p) {
    PlyxMovieInstance* movie = p.Movie();
    if (!movie || !movie->Core()) return PlyxResult::kNoMovie;
    PlayerCoreApi::PurgeCache(movie->Core(), kind);
    return 0;
  });
}

PlyxSoundService* PlyxApiPlayer::GetAuxService() {
  PlyxSoundService* service = nullptr;
  Locked([&](PlyxApiPlayerImpl& p) {
    service = p.SoundService();
    return 0;
  });
  return service;
}

int32_t PlyxApiPlayer::SetPrivateHeap(bool flag) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    p.SetPrivateHeapFlag(flag);
    return 0;
  });
}

int32_t PlyxApiPlayer::HasPrivateHeap(bool* flag) {
  return Locked([&](PlyxApiPlayerImpl& p) {
    if (flag) *flag = p.PrivateHeapFlag();
    return 0;
  });
}

PlyxTranslator* PlyxApiPlayer::GetTextProvider() {
  PlyxTranslator* translator = nullptr;
  Locked([&](PlyxApiPlayerImpl& p) {
    translator = p.Translator();
    return 0;
  });
  return translator;
}

int32_t PlyxApiPlayer::SetOption(uint8_t flag) {
  return Locked([&](PlyxApiPlayerImpl& p) { return p.SetCoreOption(flag); });
}

// Runs through the owning handle's Locked, so the missing-player answer and the deferred teardown
// hold for playback calls too.
int32_t PlyxApiPlayback::Play() {
  return player_->Locked([](PlyxApiPlayerImpl& p) { return p.Play(); });
}

int32_t PlyxApiPlayback::Stop() {
  return player_->Locked([](PlyxApiPlayerImpl& p) { return p.Stop(); });
}

// ---- element handles

const char* PlyxApiElement::BlendModeName(uint32_t mode) {
  // The position in the table is the mode number, so the order must not change; kBlendModes has to
  // grow with it, since a shorter list would leave null names at the end.
  static constexpr const char* kNames[kBlendModes] = {
      "normal", "layer",    "darken",     "multiply", "lighten", "screen", "overlay",
      "hardlight", "add",   "subtract",   "difference", "invert", "alpha", "erase"};
  return mode < kBlendModes ? kNames[mode] : nullptr;
}

// The player has to stay alive throughout this constructor, as no reference is taken on its lock.
// The record is retained before the lock is left, so the use is counted before another thread can
// enter.
PlyxApiElement::PlyxApiElement(PlyxApiPlayer& player, const char16_t* path) {
  PlyxApiPlayerImpl* impl = player.Impl();
  if (!impl || !path || !path[0]) return;
  PlyxLockHolder* lock = impl->LockHolder();
  lock->Enter();
  record_ = impl->Elements().Find(impl, path, true);
  if (record_) record_->Retain();
  lock->Leave();
}

// Takes no lock, so the caller's own use must keep the record alive during the call. A null record
// makes an empty element that answers -27.
PlyxApiElement::PlyxApiElement(PlyxElementRecord* record) : record_(record) {
  if (record_) record_->Retain();
}

PlyxApiElement::~PlyxApiElement() {
  if (!record_) return;
  // The record keeps the lock alive; the release may free the record.
  PlyxLockHolder* lock = record_->Lock();
  lock->AddRef();
  lock->Enter();
  record_->Release();
  lock->Leave();
  lock->Release();
}

// The lock is entered here and again in RunLocked; that works because a critical section may be
// re-entered by its thread. The answer stays -27 unless the whole chain from record to clip
// resolves, after which it is whatever op returns.
template <typename Op>
int32_t PlyxApiElement::WithClip(Op op) {
  if (!record_) return kInvalid;
  // The player is looked up under its lock: a player destroyed before
  // this element has cleared the record's holder.
  PlyxLockHolder* lock = record_->Lock();
  lock->Enter();
  PlyxApiPlayerImpl* impl = record_->Player();
  const int32_t answer = !impl ? kInvalid : RunLocked(impl, [&](PlyxApiPlayerImpl& player) {
    int32_t result = kInvalid;
    PlyxMovieInstance* movie = player.Movie();
    HostPlayer* core = movie && movie->Core() ? movie->Core()->Player() : nullptr;
    SpriteInstance* root = core ? core->FindLevelRoot(0) : nullptr;
    char* path = root ? PlyxStr::WideToUtf8(player.Memory(), record_->Name().CStr(), false) : nullptr;
    if (path) {
      // The path is followed from the root of level 0. The clip pointer is used only inside op,
      // since script or a later advance may remove the clip.
      if (SpriteInstance* clip = FindChildByPath(core, root, path)) {
        // Decided at compile time by op's signature; a plain if would have to compile both calls,
        // and one of them does not fit op.
        if constexpr (std::is_invocable_v<Op, SpriteInstance*, PlyxApiPlayerImpl&>) {
          result = op(clip, player);
        } else {
          result = op(clip);
        }
      }
      PlyxMem::FreeEntry(path);
    }
    return result;
  });
  lock->Leave();
  return answer;
}

// The empty operation answers 0 only when it is reached, which takes a live player, a loaded movie
// and a clip at the path.
bool PlyxApiElement::IsValid() {
  return WithClip([](SpriteInstance*) { return 0; }) == 0;
}

int32_t PlyxApiElement::SetBlendMode(uint32_t mode) {
  const char* name = BlendModeName(mode);
  if (!name) return PlyxResult::kBadArgument;
  return WithClip([&](SpriteInstance* clip, PlyxApiPlayerImpl& player) {
    // This property takes the mode's name as a script string, not its number; the value is cleared
    // whether or not the property accepts it.
    ScriptValue value;
    value.SetChars(player.Memory(), name);
    const bool set = SetSpritePropertyValue(clip, kPropBlendMode, value);
    value.Clear();
    return set ? 0 : PlyxResult::kFailed;
  });
}

int32_t PlyxApiElement::SetAlpha(float alpha) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
  // movie counts in percent: 0.5 is passed on as 50.
  if (!(alpha >= 0.0f && alpha <= 1.0f)) return PlyxResult::kBadArgument;
  return WithClip([&](SpriteInstance* clip) {
    return SetSpriteProperty(clip, kPropAlpha, static_cast<double>(alpha) * 100.0) ? 0 : PlyxResult::kFailed;
  });
}

int32_t PlyxApiElement::SetNumber(int32_t property, double value, double second) {
  return WithClip([&](SpriteInstance* clip) {
    return SetSpriteProperty(clip, property, value, second) ? 0 : PlyxResult::kFailed;
  });
}

// The outputs must not be null, and they are left as they were when the clip is not found.
int32_t PlyxApiElement::GetPosition(float* x, float* y) {
  return WithClip([&](SpriteInstance* clip) {
    *x = static_cast<float>(GetSpritePropertyAsNumber(clip, kPropX));
    *y = static_cast<float>(GetSpritePropertyAsNumber(clip, kPropY));
    return 0;
  });
}

int32_t PlyxApiElement::SetX(float x) { return SetNumber(kPropX, x); }
int32_t PlyxApiElement::SetY(float y) { return SetNumber(kPropY, y); }
int32_t PlyxApiElement::SetPosition(float x, float y) { return SetNumber(kPropXY, x, y); }

// The movie holds scales in percent, the API in factors: 150 reads as 1.5, and the setters
// multiply by 100 to go back.
int32_t PlyxApiElement::GetScale(float* x, float* y) {
  return WithClip([&](SpriteInstance* clip) {
    *x = static_cast<float>(GetSpritePropertyAsNumber(clip, kPropXScale) * 0.01);
    *y = static_cast<float>(GetSpritePropertyAsNumber(clip, kPropYScale) * 0.01);
    return 0;
  });
}

int32_t PlyxApiElement::SetXScale(float x) { return SetNumber(kPropXScale, static_cast<double>(x) * 100.0); }
int32_t PlyxApiElement::SetYScale(float y) { return SetNumber(kPropYScale, static_cast<double>(y) * 100.0); }

int32_t PlyxApiElement::SetScale(float x, float y) {
  return SetNumber(kPropScales, static_cast<double>(x) * 100.0, static_cast<double>(y) * 100.0);
}

int32_t PlyxApiElement::GetSize(float* width, float* height) {
  return WithClip([&](SpriteInstance* clip) {
    *width = static_cast<float>(GetSpritePropertyAsNumber(clip, kPropWidth));
    *height = static_cast<float>(GetSpritePropertyAsNumber(clip, kPropHeight));
    return 0;
  });
}

int32_t PlyxApiElement::SetWidth(float width) { return SetNumber(kPropWidth, width); }
int32_t PlyxApiElement::SetHeight(float height) { return SetNumber(kPropHeight, height); }

int32_t PlyxApiElement::SetSize(float width, float height) { return SetNumber(kPropSize, width, height); }

int32_t PlyxApiElement::SetRotation(float degrees) { return SetNumber(kPropRotation, degrees); }

int32_t PlyxApiElement::GetVisible(bool* visible) {
  return WithClip([&](SpriteInstance* clip) {
    *visible = GetSpritePropertyAsNumber(clip, kPropVisible) != 0.0;
    return 0;
  });
}

int32_t PlyxApiElement::SetVisible(bool visible) { return SetNumber(kPropVisible, visible ? 1.0 : 0.0); }

// The movie needs no null test here or in the operations below: WithClip found the clip through
// that movie and its core, and the lock is still held.
int32_t PlyxApiElement::SetColorTransform(const float add[4], const float multiply[4]) {
  return WithClip([&](SpriteInstance* clip, PlyxApiPlayerImpl& player) {
    return player.Movie()->SetColorTransform(clip, add, multiply);
  });
}

int32_t PlyxApiElement::GetColorTransform(float add[4], float multiply[4]) {
  return WithClip([&](SpriteInstance* clip, PlyxApiPlayerImpl& player) {
    return player.Movie()->GetColorTransform(clip, add, multiply);
  });
}

int32_t PlyxApiElement::GotoFrame(int32_t frame, bool play) {
  return WithClip([&](SpriteInstance* clip, PlyxApiPlayerImpl& player) {
    return PlayerCoreApi::GotoFrame(player.Movie()->Core(), clip, frame, play) ? 0 : PlyxResult::kFailed;
  });
}

// Shared by the CallFunction overloads, which differ only in how set fills the argument. set
// answers false when it could not, and the call is then skipped.
template <typename SetArgument>
int32_t PlyxApiElement::CallWith(const char16_t* name, SetArgument set) {
  if (!name) return PlyxResult::kBadArgument;
  return WithClip([&](SpriteInstance* clip, PlyxApiPlayerImpl& player) {
    MemContext* memory = player.Memory();
    char* utf8 = PlyxStr::WideToUtf8(memory, name, false);
    if (!utf8) return PlyxResult::kFailed;
    ScriptValue argument;
    int32_t answer = 0;
    // answer stays 0 when set failed, and only 1 counts as success, so a skipped call and a
    // refused one both end as -1.
    if (set(memory, &argument)) answer = PlayerCoreApi::CallClipFunction(player.Movie()->Core(), clip, utf8, &argument);
    argument.Clear();
    PlyxMem::FreeEntry(utf8);
    return answer == 1 ? 0 : PlyxResult::kFailed;
  });
}

int32_t PlyxApiElement::CallFunction(const char16_t* name, double argument) {
  return CallWith(name, [&](MemContext* memory, ScriptValue* value) {
    value->SetNumber(memory, argument);
    return true;
  });
}

// The text is converted inside the callback because the player's memory context is known only once
// the clip has been found.
int32_t PlyxApiElement::CallFunction(const char16_t* name, const char16_t* argument) {
  if (!argument) return PlyxResult::kBadArgument;
  return CallWith(name, [&](MemContext* memory, ScriptValue* value) {
    char* text = PlyxStr::WideToUtf8(memory, argument, false);
    if (!text) return false;
    value->SetChars(memory, text);
    PlyxMem::FreeEntry(text);
    return true;
  });
}

// A narrow string such as "abc" converts to bool and would land in this overload, so text has to
// be passed as char16_t. A plain int is ambiguous between the overloads and needs a cast.
int32_t PlyxApiElement::CallFunction(const char16_t* name, bool argument) {
  return CallWith(name, [&](MemContext*, ScriptValue* value) {
    value->SetBoolean(argument);
    return true;
  });
}

int32_t PlyxApiElement::SetText(const char16_t* text) {
  if (!text) return PlyxResult::kBadArgument;
  return WithClip([&](SpriteInstance* clip, PlyxApiPlayerImpl& player) {
    switch (PlayerCoreApi::SetText(player.Movie()->Core(), clip, text)) {
      case 0:
        return 0;
      case 1:
        return PlyxResult::kWrongType;
      default:
        return PlyxResult::kFailed;
    }
  });
}

int32_t PlyxApiElement::GotoLabel(const char16_t* label, bool play) {
  if (!label) return PlyxResult::kBadArgument;
  return WithClip([&](SpriteInstance* clip, PlyxApiPlayerImpl& player) {
    // The converted label is needed only for the jump and is freed before the result is looked at,
    // so success and failure release it alike.
    char* target = PlyxStr::WideToUtf8(player.Memory(), label, false);
    if (!target) return PlyxResult::kFailed;
    const bool moved = PlayerCoreApi::GotoLabel(player.Movie()->Core(), clip, target, play);
    PlyxMem::FreeEntry(target);
    return moved ? 0 : PlyxResult::kFailed;
  });
}

}  // namespace plyx
