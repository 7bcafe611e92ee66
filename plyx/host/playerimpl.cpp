/*
 * Runs the player object that a host drives: it holds settings, fetches and loads one movie at a
 * time, and passes calls on to it. Settings such as quality, core option, base string and display
 * size are stored in the player and handed to each new movie while it loads, so they outlive any
 * single movie. A load by URL only records a pending fetch; Advance polls it and, once the bytes
 * have arrived, runs the same load path as LoadMovie. While a fetch is pending, Advance and the
 * calls that go through ForwardCheck are refused, even if an earlier movie is still in place. A
 * movie whose core is inside a call cannot be unloaded or replaced.
 */
#include "plyx/host/playerimpl.h"
#include "plyx/host/scriptclasses.h"

#include <new>

#include "plyx/host/elementrecord.h"
#include "plyx/host/gameclasses.h"
#include "plyx/host/movieheader.h"
#include "plyx/host/movieinstance.h"
#include "plyx/host/tweenscheduler.h"
#include "plyx/host/urlloads.h"
#include "plyx/host/videoplayer.h"

namespace plyx {

// Gives null when any link of the chain from player to movie to core is absent, so callers need a
// single test.
HostPlayer* CoreOf(const PlyxApiPlayerImpl* player) {
  PlyxMovieInstance* movie = player ? player->Movie() : nullptr;
  return movie && movie->Core() ? movie->Core()->Player() : nullptr;
}
namespace {

// The host of a player bound to none: it draws nothing.
class NullHost final : public zev::PlyxHost {
 public:
  int32_t DrawPrimitives(const void*, uint32_t, uint32_t, uint32_t) override { return -1; }
  int32_t SetColor(const uint8_t*) override { return -1; }
};

// One shared instance stands in for a missing host, so host_ is never null and can be called
// without a test.
NullHost& TheNullHost() {
  static NullHost host;
  return host;
}

std::atomic<uint32_t> g_InstanceCounter{0};

}  // namespace

// ---- lock and movie holders

PlyxLockHolder::PlyxLockHolder() { win32::InitializeCriticalSectionAndSpinCount(&section_, 4096); }
PlyxLockHolder::~PlyxLockHolder() { win32::DeleteCriticalSection(&section_); }

// The result carries one reference that belongs to the caller; null when out of memory.
PlyxLockHolder* PlyxLockHolder::Create() {
  auto* holder = new (std::nothrow) PlyxLockHolder();
  if (holder) holder->AddRef();
  return holder;
}

void PlyxLockHolder::Destroy() { delete this; }

PlyxMovieHolder* PlyxMovieHolder::Create(PlyxApiPlayerImpl* owner) {
  auto* holder = new (std::nothrow) PlyxMovieHolder(owner);
  if (holder) holder->AddRef();
  return holder;
}

void PlyxMovieHolder::Destroy() { delete this; }

// ---- the player

PlyxApiPlayerImpl::PlyxApiPlayerImpl(PlyxPlayerOwner* owner)
    : owner_(owner), host_(&TheNullHost()), wallClock_(nullptr) {
  lockHolder_ = PlyxLockHolder::Create();
  // fetch_add gives the value before the addition, so the first player gets number 1.
  instanceNumber_ = g_InstanceCounter.fetch_add(1) + 1;
  selfHolder_ = PlyxMovieHolder::Create(this);
  // An allocation that fails here leaves its member null instead of throwing, which is why
  // DestroyMovie and LoadMovieByUrl test the members they use.
  elements_ = new (std::nothrow) PlyxElementRegistry(&memory_);
  tweens_ = new (std::nothrow) TweenScheduler(&memory_);
  tweenHost_ = new (std::nothrow) MovieTweenHost(this);
  if (tweens_) tweens_->SetHost(tweenHost_);
  videos_ = new (std::nothrow) PlyxVideoPlayerList(&memory_);
  loads_ = new (std::nothrow) PlyxLoadLists(&memory_);
  classes_ = new (std::nothrow) GameClassTable(this, &memory_);
  ReadHostCapabilities();
}

PlyxApiPlayerImpl::~PlyxApiPlayerImpl() {
  if (!movie_ || movie_->CanUnload()) DestroyMovie();
  // Others may still hold references to this holder, so its link to the player is cleared before
  // the player's own reference goes.
  if (selfHolder_) {
    selfHolder_->ClearOwner();
    selfHolder_->Release();
  }
  SetPendingLoad(nullptr);
  // Tracks hold uses of element records: they go before the registry.
  delete tweens_;
  // DestroyMovie runs once more below and tests tweens_ and videos_; without these nulls it would
  // call into deleted objects.
  tweens_ = nullptr;
  delete tweenHost_;
  tweenHost_ = nullptr;
  delete videos_;
  videos_ = nullptr;
  delete loads_;
  loads_ = nullptr;
  delete classes_;
  classes_ = nullptr;
  delete elements_;
  baseString_.Release();
  // A movie whose core was inside a call goes now.
  DestroyMovie();
  if (lockHolder_) lockHolder_->Release();
}

// The answers are cached and read again only when SetHost picks a different host. Formats 2 and 3
// decide whether a quality above 0 is accepted.
void PlyxApiPlayerImpl::ReadHostCapabilities() {
  maxTextureStages_ = host_->GetMaxTextureStages();
  for (uint32_t i = 0; i < 4; ++i) vertexFormats_[i] = host_->IsVertexFormatSupported(i) ? 1 : 0;
}

// Tweens and video callbacks are stopped while the movie still exists. movie_ is cleared before
// the delete, so code reached from the movie's destructor finds no current movie. Harmless when
// there is no movie.
void PlyxApiPlayerImpl::DestroyMovie() {
  if (tweens_) tweens_->StopAll();
  if (videos_) videos_->ReleaseAllCallbacks();
  PlyxMovieInstance* movie = movie_;
  movie_ = nullptr;
  delete movie;
}

void PlyxApiPlayerImpl::SetWallClock(PlyxWallClock* clock) { wallClock_ = clock; }

// Makes sure a failed load leaves a reason in loadFailure_: the steps set a specific one where
// they can, and the general text fills the gap. The reason of an earlier load is cleared first.
int32_t PlyxApiPlayerImpl::LoadMovie(const uint8_t* data, uint32_t size, uint32_t option, bool force) {
  loadFailure_ = nullptr;
  const int32_t code = LoadMovieSteps(data, size, option, force);
  if (code < 0 && !loadFailure_) loadFailure_ = "the player refused the load";
  return code;
}

int32_t PlyxApiPlayerImpl::LoadMovieSteps(const uint8_t* data, uint32_t size, uint32_t option, bool force) {
  if (!force && pendingLoad_) {
    loadFailure_ = "a movie is being fetched by URL";
    return PlyxResult::kNotWhileLoaded;
  }
  if (movie_ && !movie_->CanUnload()) {
    loadFailure_ = "the current movie is running a call and cannot be unloaded";
    return PlyxResult::kFailed;
  }
  // From here on the old movie is gone, so a later failure, even for null data, leaves the player
  // without a movie.
  DestroyMovie();
  // SetQuality made this check against the host of that time; SetHost may have chosen one with
  // fewer formats since.
  if (quality_ != 0 && !vertexFormats_[2] && !vertexFormats_[3]) {
    loadFailure_ = "the quality asks for vertex formats the host does not support";
    return PlyxResult::kFailed;
  }
  if (!data) {
    loadFailure_ = "no movie bytes were given";
    return PlyxResult::kBadArgument;
  }
  MovieHeaderInfo info;
  uint32_t packed = 0;
  if (PlayerCoreApi::CheckHeader(data, size, &info) == PlayerCoreApi::kHeaderValid) {
    // Bounds are divided by 20 and packed with the width in the low half: 11000 by 8000 gives 550
    // by 400, packed as 0x01900226. An invalid header leaves 0, which the owner is still told.
    const uint32_t width = static_cast<uint32_t>(info.xmax - info.xmin) / 20;
    const uint32_t height = static_cast<uint32_t>(info.ymax - info.ymin) / 20;
    packed = (width & 0xFFFF) | (height & 0xFFFF) << 16;
  }
  if (owner_) owner_->MovieSizeKnown(packed);

  auto* movie = new (std::nothrow) PlyxMovieInstance(this, &memory_);
  if (!movie) {
    loadFailure_ = "out of memory for the movie";
    return PlyxResult::kFailed;
  }
  int32_t code = movie->CreateCore(PlyxMovieInstance::kCoreFlags);
  if (code < 0) {
    loadFailure_ = "the player core could not be made";
  } else {
    code = movie->LoadFromMemory(data, size, option);
    if (code < 0) loadFailure_ = movie->LoadFailure();
  }
  // Each setting is applied only if the previous steps succeeded. The movie is not yet in movie_,
  // so a refusal just deletes it.
  if (code >= 0) {
    movie->SetQuality(quality_);
    code = movie->SetCoreOption(coreOption_);
  }
  if (code >= 0 && !baseString_.Empty()) code = movie->SetBaseString(baseString_.CStr());
  if (code >= 0) code = movie->SetCoreValue(coreValue_);
  if (code >= 0) code = movie->SetRenderSize(displayWidth_, displayHeight_);
  if (code < 0) {
    if (!loadFailure_) loadFailure_ = "the movie refused the player's settings";
    delete movie;
    return code;
  }
  // An empty or inverted clip rectangle means none was set, and the movie keeps its own viewport.
  if (clipMin_[0] < clipMax_[0] && clipMin_[1] < clipMax_[1]) {
    movie->SetViewport(clipMin_[0], clipMin_[1], clipMax_[0], clipMax_[1]);
  }
  movie_ = movie;
  // Two advances with zero time bring up the first frame. movie_ is already set here, so a failure
  // goes through Unload, which keeps any pending fetch.
  for (int i = 0; i < 2; ++i) {
    code = movie_->Advance(0, false, 1);
    if (code < 0) {
      loadFailure_ = "the movie failed in its first frame";
      Unload(true);
      return code;
    }
  }
  return code == 6 ? 0 : code;
}

// The new load is referenced before the old one is released, so setting the same load again cannot
// free it.
void PlyxApiPlayerImpl::SetPendingLoad(PlyxPendingLoad* load) {
  // Changed only under the player lock.
  if (load) load->AddRef();
  PlyxPendingLoad* previous = pendingLoad_;
  pendingLoad_ = load;
  if (previous) previous->Release();
}

int32_t PlyxApiPlayerImpl::LoadMovieByUrl(const char* url, bool force) {
  if (!force && pendingLoad_) return PlyxResult::kNotWhileLoaded;
  PlyxUrlMovieLoad* load = loads_ ? PlyxUrlMovieLoad::Start(loads_, url) : nullptr;
  if (!load) return PlyxResult::kFailed;
  SetPendingLoad(load);
  // The player now holds its own reference, so the one from Start is given back.
  load->Release();
  return PlyxResult::kUrlLoadPending;
}

// The call that finds a fetch finished loads the movie and returns the load's result; its time
// delta is not used. A failed fetch gives kNoMovie.
int32_t PlyxApiPlayerImpl::Advance(uint32_t deltaLow, uint32_t deltaHigh, uint32_t mode, uint32_t count) {
  if (PlyxPendingLoad* load = pendingLoad_) {
    const int32_t state = load->Poll();
    if (state != PlyxPendingLoad::kDone && state != PlyxPendingLoad::kFailed) return PlyxResult::kUrlLoadPending;
    // SetPendingLoad drops the player's reference, so this extra one keeps the bytes alive through
    // LoadMovie.
    load->AddRef();
    SetPendingLoad(nullptr);
    int32_t code = PlyxResult::kNoMovie;
    if (state == PlyxPendingLoad::kDone) {
      code = LoadMovie(load->Bytes(), load->Size(), 0, true);
      if (code >= 0 && movie_) movie_->KeepSource(load);
    }
    load->Release();
    return code;
  }
  if (!movie_) return PlyxResult::kNoMovie;
  if (!enabled_) return PlyxResult::kDisabled;
  // The halves form one 64-bit time: high 1 and low 5 give 4294967301.
  return movie_->AdvanceFrame(uint64_t{deltaHigh} << 32 | deltaLow, mode, count);
}

int32_t PlyxApiPlayerImpl::Unload(bool keepPending) {
  // The fetch is dropped even when the movie then refuses to unload.
  if (!keepPending) SetPendingLoad(nullptr);
  if (movie_ && !movie_->CanUnload()) return PlyxResult::kFailed;
  DestroyMovie();
  return 0;
}

int32_t PlyxApiPlayerImpl::SetQuality(uint32_t level) {
  if (level > kMaxQuality) return PlyxResult::kBadArgument;
  if (level != 0 && !vertexFormats_[2] && !vertexFormats_[3]) return PlyxResult::kNotSupported;
  quality_ = level;
  if (movie_) movie_->SetQuality(level);
  return 0;
}

int32_t PlyxApiPlayerImpl::SetLanguage(const char* language) {
  if (movie_ || pendingLoad_) return PlyxResult::kNotWhileLoaded;
  // Null counts as success whatever AssignZ answers. The text reaches a movie as its base string
  // during the next load.
  return baseString_.AssignZ(language) || !language ? 0 : PlyxResult::kFailed;
}

int32_t PlyxApiPlayerImpl::SetCacheSize(uint32_t kind, uint32_t bytes) {
  if (movie_ || pendingLoad_) return PlyxResult::kNotWhileLoaded;
  if (kind >= 2) return PlyxResult::kFailed;
  cacheSize_[kind] = bytes;
  return 0;
}

int32_t PlyxApiPlayerImpl::SetCoreOption(uint8_t option) {
  // Stored before the movie is asked, so the next load uses it even if the current movie refuses.
  coreOption_ = option;
  return movie_ ? movie_->SetCoreOption(option) : 0;
}

int32_t PlyxApiPlayerImpl::SetHost(zev::PlyxHost* host) {
  if (movie_) return PlyxResult::kFailed;
  zev::PlyxHost* chosen = host ? host : &TheNullHost();
  if (chosen != host_) {
    host_ = chosen;
    ReadHostCapabilities();
  }
  return 0;
}

int32_t PlyxApiPlayerImpl::SetDisplaySize(uint16_t width, uint16_t height) {
  // Unlike SetLanguage, this is allowed during a fetch, as the size is read only when the bytes
  // are loaded.
  if (movie_) return PlyxResult::kNotWhileLoaded;
  displayWidth_ = width;
  displayHeight_ = height;
  return 0;
}

// Leaves the current movie's viewport alone; the values count at the next load and in
// GetStageRect.
void PlyxApiPlayerImpl::SetClipRect(int16_t x0, int16_t y0, int16_t x1, int16_t y1) {
  clipMin_[0] = x0;
  clipMin_[1] = y0;
  clipMax_[0] = x1;
  clipMax_[1] = y1;
}

// A clip rectangle with an area wins, moved by the player's position: position (10, 20) with clip
// (0, 0) to (100, 50) gives (10, 20) to (110, 70). Otherwise the display size is used, and the
// movie's stage size only when both display sides are 0.
void PlyxApiPlayerImpl::GetStageRect(int16_t out[4]) const {
  const int32_t x0 = positionX_ + clipMin_[0], y0 = positionY_ + clipMin_[1];
  const int32_t x1 = positionX_ + clipMax_[0], y1 = positionY_ + clipMax_[1];
  if (x0 < x1 && y0 < y1) {
    out[0] = static_cast<int16_t>(x0);
    out[1] = static_cast<int16_t>(y0);
    out[2] = static_cast<int16_t>(x1);
    out[3] = static_cast<int16_t>(y1);
    return;
  }
  int32_t width = displayWidth_, height = displayHeight_;
  if (width == 0 && height == 0 && movie_) {
    width = static_cast<int32_t>(movie_->StageWidth());
    height = static_cast<int32_t>(movie_->StageHeight());
  }
  out[0] = positionX_;
  out[1] = positionY_;
  out[2] = static_cast<int16_t>(positionX_ + width);
  out[3] = static_cast<int16_t>(positionY_ + height);
}

// Either way the caller receives a reference to release. Without a movie it gets a fresh holder
// with no owner, or null when out of memory.
PlyxMovieHolder* PlyxApiPlayerImpl::GetMovieHolder() {
  if (movie_ && movie_->Holder()) {
    movie_->Holder()->AddRef();
    return movie_->Holder();
  }
  return PlyxMovieHolder::Create(nullptr);
}

// The order sets which refusal is reported: a pending fetch hides a missing movie, which hides a
// disabled player. A result of 0 guarantees movie_ is not null, and the forwarding calls below
// rely on that.
int32_t PlyxApiPlayerImpl::ForwardCheck() const {
  if (pendingLoad_) return PlyxResult::kUrlLoadPending;
  if (!movie_) return PlyxResult::kNoMovie;
  if (!enabled_) return PlyxResult::kDisabled;
  return 0;
}

int32_t PlyxApiPlayerImpl::Render() {
  const int32_t check = ForwardCheck();
  return check ? check : movie_->Render();
}

int32_t PlyxApiPlayerImpl::KeyEvent(int32_t code, int32_t pressed, uint8_t modifiers) {
  const int32_t check = ForwardCheck();
  return check ? check : movie_->KeyEvent(code, pressed, modifiers);
}

int32_t PlyxApiPlayerImpl::MouseEvent(int32_t x, int32_t y, int32_t kind, int32_t button, int32_t clicks) {
  const int32_t check = ForwardCheck();
  return check ? check : movie_->MouseEvent(x, y, kind, button, clicks);
}

int32_t PlyxApiPlayerImpl::CallFunction(const char16_t* name, uint32_t count, const char16_t* const* arguments) {
  const int32_t check = ForwardCheck();
  return check ? check : movie_->CallFunction(name, count, arguments);
}

int32_t PlyxApiPlayerImpl::SetViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int32_t check = ForwardCheck();
  return check ? check : movie_->SetViewport(x0, y0, x1, y1);
}

int32_t PlyxApiPlayerImpl::Flush() {
  const int32_t check = ForwardCheck();
  return check ? check : movie_->Flush();
}

// Play and Stop skip ForwardCheck, so they also reach the movie while the player is disabled or a
// fetch is pending.
int32_t PlyxApiPlayerImpl::Play() { return movie_ ? movie_->Play() : PlyxResult::kFailed; }

int32_t PlyxApiPlayerImpl::Stop() { return movie_ ? movie_->Stop() : PlyxResult::kFailed; }

}  // namespace plyx
