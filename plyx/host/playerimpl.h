#pragma once
// The object behind a public player handle: the player's settings and
// services, at most one loaded movie (PlyxMovieInstance) and the result
// codes of loading, advancing, unloading, quality, the host binding and
// the stage rectangle. The handle calls it under the player's lock.
#include <atomic>
#include <cstdint>

#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxservices.h"
#include "plyx/host/runtime/plyxstrings.h"
#include "plyx/host/runtime/refcounted.h"
#include "zev/plyxhost.h"
#include "win32/sync.h"

namespace plyx {

class PlyxMovieInstance;
class PlyxElementRegistry;
class PlyxLoadLists;
class TweenScheduler;
class PlyxVideoPlayerList;
class TweenHost;
class PlyxHostTimer;
class GameClassTable;
class HostPlayer;

// Result codes of the player library.
namespace PlyxResult {
constexpr int32_t kDone = 0;
constexpr int32_t kNotFound = 1;
constexpr int32_t kUrlLoadPending = 8;
constexpr int32_t kFailed = -1;
constexpr int32_t kNoMovie = -11;
constexpr int32_t kBadArgument = -12;
constexpr int32_t kNoPlayer = -13;
constexpr int32_t kWrongType = -15;
constexpr int32_t kNotSupported = -18;
constexpr int32_t kNotWhileLoaded = -19;
constexpr int32_t kOutside = -21;
constexpr int32_t kFatal = -30;
constexpr int32_t kDisabled = -31;
constexpr int32_t kGone = -34;
}  // namespace PlyxResult

// The player's lock: a critical section shared by the player and whatever
// outlives it (handles, loads), freed with its last reference.
class PlyxLockHolder final : public RefCounted {
 public:
  static PlyxLockHolder* Create();
  void Destroy() override;
  void Enter() { win32::EnterCriticalSection(&section_); }
  void Leave() { win32::LeaveCriticalSection(&section_); }

 private:
  PlyxLockHolder();
  ~PlyxLockHolder() override;
  win32::CRITICAL_SECTION section_;
};

// The player a movie's handles belong to, or null once that movie (or the
// player) is gone.
class PlyxMovieHolder final : public RefCounted {
 public:
  static PlyxMovieHolder* Create(class PlyxApiPlayerImpl* owner);
  void Destroy() override;
  class PlyxApiPlayerImpl* Owner() const { return owner_.load(std::memory_order_acquire); }
  void ClearOwner() { owner_.store(nullptr, std::memory_order_release); }

 private:
  explicit PlyxMovieHolder(class PlyxApiPlayerImpl* owner) : owner_(owner) {}
  std::atomic<class PlyxApiPlayerImpl*> owner_;
};

// A movie being fetched by URL for a player. The player polls it each
// frame and, once it is done, loads its bytes; the movie then keeps it, so
// the bytes live as long as the movie.
class PlyxPendingLoad : public RefCounted {
 public:
  static constexpr int32_t kNew = 0;
  static constexpr int32_t kRunning = 1;
  static constexpr int32_t kDone = 2;
  static constexpr int32_t kFailed = 3;
  // The current state, advancing the transfer where it needs it.
  virtual int32_t Poll() = 0;
  // The movie's bytes once done.
  virtual const uint8_t* Bytes() const = 0;
  virtual uint32_t Size() const = 0;
};

// What the player tells its owner (the public handle).
class PlyxPlayerOwner {
 public:
  virtual ~PlyxPlayerOwner() = default;
  // The stage size of a movie being loaded: width in the low, height in the
  // high 16 bits (0 when its header could not be read).
  virtual void MovieSizeKnown(uint32_t packedSize) = 0;
  // The public handle services are told of; null for other owners.
  virtual PlyxApiPlayer* Handle() { return nullptr; }
  // What the host's BeginMovieRender is told it draws; null for none.
  virtual zev::PlyxMovie* Frame() { return nullptr; }
  // A file a movie asks for (a clip load): load is the library's own
  // answer (fetch it); false keeps the library from fetching it, the owner
  // supplying the content another way.
  virtual bool FilterExternalLoad(bool load, const char* url) {
    (void)url;
    return load;
  }
};

// The wall clock scripts' time limits are measured with (replaceable for
// tests); milliseconds.
class PlyxWallClock {
 public:
  virtual ~PlyxWallClock() = default;
  virtual int64_t Milliseconds() = 0;
};

class PlyxApiPlayerImpl {
 public:
  static constexpr uint32_t kMaxQuality = 7;

  explicit PlyxApiPlayerImpl(PlyxPlayerOwner* owner);
  ~PlyxApiPlayerImpl();
  PlyxApiPlayerImpl(const PlyxApiPlayerImpl&) = delete;
  PlyxApiPlayerImpl& operator=(const PlyxApiPlayerImpl&) = delete;

  // Without force, refused (-19) while a URL load is pending.
  int32_t LoadMovie(const uint8_t* data, uint32_t size, uint32_t option, bool force);
  // Why the last LoadMovie failed (a static text for the host's log), null
  // when it did not.
  const char* LoadFailure() const { return loadFailure_; }
  // Makes load the pending URL load (one more reference; null drops it).
  // While one is pending the forwarding operations answer 8 and Advance
  // polls it: done loads the movie, failed answers -11.
  void SetPendingLoad(PlyxPendingLoad* load);
  // Starts fetching a movie by URL (shared with every other load of the
  // URL); the next advances answer 8 until it is done, then load it.
  // 8 started, -19 another load is pending (without force), -1 refused.
  int32_t LoadMovieByUrl(const char* url, bool force);
  bool HasPendingLoad() const { return pendingLoad_ != nullptr; }
  // delta in microseconds, given in two halves.
  int32_t Advance(uint32_t deltaLow, uint32_t deltaHigh, uint32_t mode, uint32_t count);
  int32_t Unload(bool keepPending);
  int32_t SetQuality(uint32_t level);
  int32_t SetHost(zev::PlyxHost* host);
  // x0, y0, x1, y1.
  void GetStageRect(int16_t out[4]) const;
  // A counted holder: the movie's while one is loaded, else one without
  // owner.
  PlyxMovieHolder* GetMovieHolder();

  // Forwarded to the movie: 8 while a URL load is pending, -11 without a
  // movie, -31 after a fatal core error.
  int32_t Render();
  int32_t KeyEvent(int32_t code, int32_t pressed, uint8_t modifiers);
  int32_t MouseEvent(int32_t x, int32_t y, int32_t kind, int32_t button, int32_t clicks);
  int32_t CallFunction(const char16_t* name, uint32_t count, const char16_t* const* arguments);
  int32_t SetViewport(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
  int32_t Flush();
  // -1 without a movie.
  int32_t Play();
  int32_t Stop();

  // Settings the handle changes.
  int32_t SetDisplaySize(uint16_t width, uint16_t height);
  void SetPosition(int16_t x, int16_t y) {
    positionX_ = x;
    positionY_ = y;
  }
  void SetClipRect(int16_t x0, int16_t y0, int16_t x1, int16_t y1);
  int16_t PositionX() const { return positionX_; }
  int16_t PositionY() const { return positionY_; }

  zev::PlyxHost* Host() const { return host_; }
  PlyxLockHolder* LockHolder() const { return lockHolder_; }
  PlyxMovieInstance* Movie() const { return movie_; }
  MemContext* Memory() { return &memory_; }
  uint32_t InstanceNumber() const { return instanceNumber_; }
  uint32_t Quality() const { return quality_; }
  // Settings handed to each new core at load: the language (the base
  // string, a copy), the parameter word and the option byte. The language
  // changes only without a movie (-19); the others at any time, and the
  // option reaches a loaded movie at once.
  int32_t SetLanguage(const char* language);
  const char* Language() const { return baseString_.CStr(); }
  void SetParameter(uint32_t value) { coreValue_ = value; }
  uint32_t Parameter() const { return coreValue_; }
  int32_t SetCoreOption(uint8_t option);
  // The capacities in bytes of the two resource caches (kind 0 and 1): -19
  // while a movie is loaded or a URL load pends, -1 for another kind; the
  // getter answers 0 for another kind.
  int32_t SetCacheSize(uint32_t kind, uint32_t bytes);
  uint32_t CacheSize(uint32_t kind) const { return kind < 2 ? cacheSize_[kind] : 0; }

  uint8_t CoreOption() const { return coreOption_; }
  // A byte kept for the embedding through the public handle.
  void SetPrivateHeapFlag(bool flag) { privateHeap_ = flag ? 1 : 0; }
  bool PrivateHeapFlag() const { return privateHeap_ != 0; }
  bool Enabled() const { return enabled_ != 0; }
  void Disable() { enabled_ = 0; }
  bool VertexFormat(uint32_t kind) const { return kind < 4 && vertexFormats_[kind] != 0; }
  uint32_t MaxTextureStages() const { return maxTextureStages_; }
  // Bytes the movie holds in host vertex buffers.
  uint32_t& VertexBufferBytes() { return vertexBufferBytes_; }
  PlyxWallClock* WallClock() const { return wallClock_; }
  void SetWallClock(PlyxWallClock* clock);
  // The player's own holder (cleared at teardown).
  PlyxMovieHolder* SelfHolder() const { return selfHolder_; }
  PlyxElementRegistry& Elements() { return *elements_; }
  // The owner the call handler is told of (the public handle).
  PlyxPlayerOwner* Owner() const { return owner_; }
  // Null restores the default handler, which handles no call.
  void SetCallHandler(PlyxCallHandler* handler) { callHandler_ = handler ? handler : DefaultCallHandler(); }
  PlyxCallHandler* CallHandler() const { return callHandler_; }
  // Null restores the default translator, which writes "{PLYXLOC:key}".
  void SetTranslator(PlyxTranslator* translator) { translator_ = translator ? translator : DefaultTranslator(); }
  PlyxTranslator* Translator() const { return translator_; }
  // The sound service is the one the player was built with.
  PlyxSoundService* SoundService() const { return sound_; }
  // The frame services: the player's tweens and the loads it drives.
  TweenScheduler& Tweens() { return *tweens_; }
  PlyxLoadLists& Loads() { return *loads_; }
  // The movie's video players; null once the player is being torn down.
  PlyxVideoPlayerList* Videos() const { return videos_; }
  // The game's script classes of this player.
  GameClassTable& Classes() { return *classes_; }
  // The host's frame timer; null: the embedding has none.
  PlyxHostTimer* HostTimer() const { return hostTimer_; }
  void SetHostTimer(PlyxHostTimer* timer) { hostTimer_ = timer; }

  // Handle operations open on the stack. A teardown asked for from inside
  // one (a callback of the movie on this thread) waits until the outermost
  // operation returns, so neither the core nor the movie is freed under
  // the call that is still running.
  void EnterOperation() { ++operationDepth_; }
  // True when the outermost operation left and a teardown is due.
  bool LeaveOperation() { return --operationDepth_ == 0 && teardownPending_; }
  bool InOperation() const { return operationDepth_ > 0; }
  // The handle is gone: nothing is told to it any more.
  void RequestTeardown() {
    teardownPending_ = true;
    owner_ = nullptr;
  }

 private:
  int32_t LoadMovieSteps(const uint8_t* data, uint32_t size, uint32_t option, bool force);
  int32_t ForwardCheck() const;
  void DestroyMovie();
  void ReadHostCapabilities();

  PlyxPlayerOwner* owner_;
  MemContext memory_;
  PlyxLockHolder* lockHolder_ = nullptr;
  PlyxMovieInstance* movie_ = nullptr;
  zev::PlyxHost* host_;
  PlyxWallClock* wallClock_;
  int16_t positionX_ = 0;
  int16_t positionY_ = 0;
  uint16_t displayWidth_ = 0;
  uint16_t displayHeight_ = 0;
  int16_t clipMin_[2] = {0, 0};
  int16_t clipMax_[2] = {0, 0};
  uint32_t instanceNumber_ = 0;
  uint32_t quality_ = 0;
  uint8_t coreOption_ = 1;
  uint8_t privateHeap_ = 0;
  uint32_t cacheSize_[2] = {0x40000, 0x40000};
  uint32_t coreValue_ = 0;
  PlyxByteString baseString_{&memory_};
  uint8_t vertexFormats_[4] = {};
  uint32_t maxTextureStages_ = 0;
  uint8_t enabled_ = 1;
  uint32_t vertexBufferBytes_ = 0;
  PlyxMovieHolder* selfHolder_ = nullptr;
  PlyxElementRegistry* elements_ = nullptr;
  PlyxPendingLoad* pendingLoad_ = nullptr;
  const char* loadFailure_ = nullptr;
  PlyxCallHandler* callHandler_ = DefaultCallHandler();
  PlyxTranslator* translator_ = DefaultTranslator();
  PlyxSoundService* sound_ = DefaultSoundService();
  TweenScheduler* tweens_ = nullptr;
  PlyxVideoPlayerList* videos_ = nullptr;
  TweenHost* tweenHost_ = nullptr;
  PlyxLoadLists* loads_ = nullptr;
  GameClassTable* classes_ = nullptr;
  PlyxHostTimer* hostTimer_ = nullptr;
  uint32_t operationDepth_ = 0;
  bool teardownPending_ = false;
};

// The core of the player's current movie, or null (also for a null player).
HostPlayer* CoreOf(const PlyxApiPlayerImpl* player);

}  // namespace plyx
