#pragma once
// The video player library's contracts: where bytes come from (File), what
// turns them into frames (Decoder), what time it is (Clock) and where
// frames go (Renderer), plus the allocation and log hooks and the stopwatch.
// The library knows nothing of the engine: the engine implements these.
//
// The two hooks are components bound by name ("videoplayer::Allocator",
// "videoplayer::Logger"); unbound, every library allocation yields null and
// every message is dropped.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "bink/bink.h"
#include "kernel/com/component.h"
#include "kernel/com/registry.h"

namespace videoplayer {

class Allocator : public com::Component {
 public:
  // alignment -1 means the allocator's default.
  virtual void* Alloc(size_t size, int32_t alignment, const char* file, const char* function, int32_t line) = 0;
  virtual void Free(void* memory) = 0;
};

class Logger : public com::Component {
 public:
  // level 0 information, 1 error.
  virtual void Log(int32_t level, const char* format, va_list arguments) = 0;
};

extern com::InterfacePointer<Allocator> g_pAllocator;
extern com::InterfacePointer<Logger> g_pLogger;

void* Alloc(size_t size, int32_t alignment, const char* file, const char* function, int32_t line);
void Free(void* memory);
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// size rounded up to a multiple of alignment (alignment above 0).
uint64_t RoundUp(int32_t alignment, uint64_t size);

// Frame formats handed to Renderer::Configure.
inline constexpr int32_t kFormatYCrCb = 5;
inline constexpr int32_t kFormatYCrCbA = 6;
inline constexpr int32_t kFormatL8UV8 = 7;
// Plane numbers.
inline constexpr int32_t kPlaneY = 0;
inline constexpr int32_t kPlaneCb = 1;
inline constexpr int32_t kPlaneCr = 2;
inline constexpr int32_t kPlaneA = 3;
inline constexpr int32_t kPlaneChromaPair = 4;
inline constexpr int32_t kPlaneCount = 5;
inline constexpr int32_t kSetCount = 2;

// Bytes per pixel of a plane in a format; 0 when the format has no such plane.
int32_t PlaneBytesPerPixel(int32_t format, int32_t plane);

struct VideoInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameCount = 0;
  double frameRate = 0.0;
  double soundFrequency = 0.0;
  int32_t soundChannelCount = 0;
};

struct PlaneRecord {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
  void* memory = nullptr;
};

struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

class Extract;
class Clock;
class Renderer;

// How the video library reads the file: mode 1 by open name, mode 2 through
// the given IO open function.
struct IOMode {
  uint32_t reserved = 0;
  int32_t mode = 1;
  binkapi::BinkIOOpenFunction open = nullptr;
};

class File {
 public:
  using ReleaseFunction = void (*)(File*);
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual uint64_t GetSize() = 0;
  virtual uint64_t GetPosition() = 0;
  virtual bool Read(void* buffer, int64_t length, int64_t* count) = 0;
  virtual bool Seek(uint64_t position) = 0;
  virtual bool IsOpen() = 0;
  virtual bool HasError() = 0;
  virtual const char* GetName() = 0;
  virtual const void* GetOpenName() { return nullptr; }
  virtual void GetIOMode(IOMode&) {}
  virtual ~File() = default;

  // Set by whoever made the object; the player releases owned files only
  // through it.
  ReleaseFunction m_Release = nullptr;
};

class Decoder {
 public:
  using ReleaseFunction = void (*)(Decoder*);
  virtual ~Decoder() = default;
  virtual void* GetHandle() { return nullptr; }
  virtual void SetDecoderAffinity(int32_t) {}
  virtual int32_t GetBufferIndex() { return 0; }
  virtual int32_t GetCurrentFrame() { return -1; }
  virtual bool Open(Clock* clock) = 0;
  virtual void Close() = 0;
  virtual void SetPaused(bool) {}
  virtual bool Seek(int32_t frame, bool quick) = 0;
  virtual bool DecodeTo(int32_t frame) = 0;
  virtual bool AttachRenderer(Renderer* renderer) = 0;
  virtual bool HasNewFrame() = 0;
  virtual bool Prepare(Renderer* renderer) = 0;
  virtual void CopyToBuffer(void*, int32_t, int32_t) {}

  ReleaseFunction m_Release = nullptr;
  // The extract served, set by the player before each open.
  Extract* m_pOwner = nullptr;
};

// Calls the object's release function when it has one.
void ReleaseObject(File* file);
void ReleaseObject(Decoder* decoder);

class Clock {
 public:
  virtual void Reset(bool running, int32_t pauseCount, double time) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Pause(bool on) = 0;
  virtual void SetPauseCount(int32_t count) = 0;
  virtual void SetTime(double seconds) = 0;
  virtual double GetTime() = 0;
  virtual bool IsRunning() = 0;
  virtual bool IsPaused() = 0;
  virtual ~Clock() = default;
};

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void SetColour(float r, float g, float b, float a) = 0;
  virtual void SetSourceRect(const Rect& rect) = 0;
  virtual Rect GetSourceRect() = 0;
  virtual void SetDestRect(const Rect& rect) = 0;
  virtual Rect GetDestRect() = 0;
  virtual bool Refresh() = 0;
  virtual bool Configure(int32_t width, int32_t height, int32_t format, bool createNow) = 0;
  virtual bool CreatePlane(void** memory, int32_t* pitch, int32_t set, int32_t plane, int32_t width,
                           int32_t height) = 0;
  virtual void Release() = 0;
  virtual void Present(int32_t set) = 0;
  virtual bool HasFrame() = 0;
  virtual int32_t GetFormat() = 0;
  virtual PlaneRecord* GetBackPlanes() = 0;
  virtual void CommitBackPlanes() = 0;
  virtual void CopyFrame(const PlaneRecord* planes) = 0;
};

// Times a piece of work in milliseconds of the multimedia timer (32-bit
// wrap). The figures serve inspection only.
class Stopwatch {
 public:
  void Start();
  void Stop();
  void Reset();

  float m_Period = 1.0f;
  float m_Last = 0.0f;
  float m_Minimum = 0.0f;
  float m_Maximum = 0.0f;
  float m_Average = 0.0f;
  bool m_HasSample = false;
  bool m_Running = false;
  bool m_AverageValid = false;
  uint64_t m_StartTime = 0;
  uint64_t m_PeriodStart = 0;
  uint64_t m_PeriodMilliseconds = 0;
  int32_t m_Count = 0;
};

}  // namespace videoplayer
