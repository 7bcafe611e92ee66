#pragma once
// Each player's tween scheduler: tracks that animate one number-valued
// property of one clip over time, waiting for their delay in the pending
// list and stepped each frame in the active list, with repeat, yoyo,
// overwrite, pause, stop and completion calls.
#include <atomic>
#include <cstdint>

#include "plyx/host/deferredrelease.h"
#include "plyx/host/runtime/plyxstrings.h"
#include "plyx/host/runtime/refcounted.h"

namespace plyx {

class PlyxElementRecord;

// What tracks need of the movie: the property getters and setters by
// number (16: by name), the easing equations, and the call of a movie
// function named by a track. A scheduler without one sets nothing.
class TweenHost {
 public:
  virtual ~TweenHost() = default;
  virtual bool GetProperty(PlyxElementRecord* element, uint32_t number, const PlyxWideString& name,
                           double* value) = 0;
  virtual bool SetProperty(PlyxElementRecord* element, uint32_t number, const PlyxWideString& name,
                           double value) = 0;
  virtual double Ease(uint32_t easing, double elapsed, double start, double change, double duration, double control1,
                      double control2) = 0;
  virtual void CallMovieFunction(const PlyxWideString& name) = 0;
};

// The completion shared by the tracks of one script tween: run once, when
// the last repeat of a track ends.
class TweenCompletion : public RefCounted {
 public:
  virtual void Complete() = 0;
};

struct TweenTrack {
  static constexpr uint16_t kForever = 0xFFFF;
  static constexpr uint32_t kNamedProperty = 16;
  // Flag bits.
  static constexpr uint16_t kYoyo = 1u << 0;
  static constexpr uint16_t kReversed = 1u << 1;
  static constexpr uint16_t kStartKnown = 1u << 2;
  static constexpr uint16_t kSharedCompletion = 1u << 3;
  static constexpr uint16_t kOverwrite = 1u << 4;
  // Run states (bits 5-6).
  static constexpr uint16_t kRunning = 0;
  static constexpr uint16_t kFinished = 1;
  static constexpr uint16_t kPaused = 2;
  static constexpr uint16_t kRemoved = 3;

  double start = 0.0;
  double change = 0.0;
  float elapsed = 0.0f;
  float duration = 1.0f;
  float control1 = 0.0f;
  float control2 = 0.0f;
  uint32_t key = 0;
  PlyxElementRecord* element = nullptr;
  uint16_t repeats = 0;
  uint16_t flags = 0;
  PlyxWideString name;
  // Script tweens: the shared completion; core tweens: the function named.
  TweenCompletion* completion = nullptr;
  PlyxWideString function;

  uint16_t RunState() const { return (flags >> 5) & 3; }
  void SetRunState(uint16_t state) { flags = static_cast<uint16_t>((flags & ~0x60u) | (state & 3u) << 5); }
  uint32_t Property() const { return (flags >> 7) & 0x1F; }
  uint32_t Easing() const { return (flags >> 12) & 0xF; }
  static uint32_t NextKey();
};

// A script tween's description of one property.
struct TweenTarget {
  double start = 0.0;
  double end = 0.0;
  bool startGiven = true;
  uint32_t property = 0;
  const char16_t* name = nullptr;
};
struct TweenOptions {
  float delay = 0.0f;
  float duration = 1.0f;
  float control1 = 0.0f;
  float control2 = 0.0f;
  uint16_t repeats = 0;
  uint32_t easing = 0;
  bool yoyo = false;
  bool reversed = false;
  bool overwrite = false;
  bool paused = false;
  TweenCompletion* completion = nullptr;
};
// The core's tween description.
struct CoreTweenDescription {
  double start = 0.0;
  double change = 0.0;
  float duration = 1.0f;
  float control1 = 0.0f;
  float control2 = 0.0f;
  uint32_t property = 0;
  uint32_t easing = 0;
  // Non-zero repeats forever; bit 0 also turns yoyo on.
  uint32_t loop = 0;
  const char16_t* function = nullptr;
  const char16_t* name = nullptr;
};

class TweenScheduler {
 public:
  explicit TweenScheduler(MemContext* memory) : memory_(memory), active_(memory), pending_(memory) {}
  ~TweenScheduler();
  TweenScheduler(const TweenScheduler&) = delete;
  TweenScheduler& operator=(const TweenScheduler&) = delete;

  void SetHost(TweenHost* host) { host_ = host; }
  // A track of a script tween or of the core's tween class, with a new key
  // (returned; 0 when out of memory). The track holds a use of the element.
  uint32_t AddScriptTrack(PlyxElementRecord* element, const TweenOptions& options, const TweenTarget& target);
  uint32_t AddCoreTrack(PlyxElementRecord* element, const CoreTweenDescription& description);
  bool Reserve(uint32_t n);
  bool Pause(uint32_t key);
  bool Resume(uint32_t key);
  void Stop(uint32_t key);
  bool StopIfPaused(uint32_t key, bool pausedOnly);
  void StopAll();
  // delta in microseconds; 0 changes nothing.
  void Advance(int64_t delta);

  uint32_t ActiveCount() const { return active_.Count(); }
  uint32_t PendingCount() const { return pending_.Count(); }
  const TweenTrack* Active(uint32_t i) const { return active_[i]; }
  const TweenTrack* Pending(uint32_t i) const { return pending_[i]; }

 private:
  TweenTrack* NewTrack(PlyxElementRecord* element);
  uint32_t AddPending(TweenTrack* track);
  void DestroyTrack(TweenTrack* track);
  bool AcceptOverwrite(TweenTrack* track);
  bool EstablishStart(TweenTrack* track);
  void StepTrack(TweenTrack* track, float f);
  void Wrap(TweenTrack* track, float overflow);
  void RemoveActiveAt(uint32_t i);

  MemContext* memory_;
  TweenHost* host_ = nullptr;
  HostArray<TweenTrack*> active_;
  HostArray<TweenTrack*> pending_;
};

}  // namespace plyx
