/*
 * Passes allocations and messages to whichever hooks are bound, and holds the small helpers shared
 * by the library: rounding, plane sizes, object release and timing. A Stopwatch is driven in Start
 * and Stop pairs; each Stop updates the last, minimum and maximum times, while the average is
 * renewed once per period.
 */
#include "videoplayer/interfaces.h"

#include "win32/system.h"

namespace videoplayer {

com::InterfacePointer<Allocator> g_pAllocator("videoplayer::Allocator");
com::InterfacePointer<Logger> g_pLogger("videoplayer::Logger");

void* Alloc(size_t size, int32_t alignment, const char* file, const char* function, int32_t line) {
  Allocator* allocator = g_pAllocator.Get();
  return allocator ? allocator->Alloc(size, alignment, file, function, line) : nullptr;
}

void Free(void* memory) {
  if (Allocator* allocator = g_pAllocator.Get(); allocator && memory) allocator->Free(memory);
}

namespace {
void LogAt(int32_t level, const char* format, va_list arguments) {
  if (Logger* logger = g_pLogger.Get()) logger->Log(level, format, arguments);
}
}  // namespace

void LogInfo(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogAt(0, format, arguments);
  va_end(arguments);
}

void LogError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  LogAt(1, format, arguments);
  va_end(arguments);
}

// Works by division, so the alignment need not be a power of two: 10 with alignment 4 gives 13 / 4
// * 4 = 12. An alignment of 0 or less returns the size unchanged.
uint64_t RoundUp(int32_t alignment, uint64_t size) {
  if (alignment <= 0) return size;
  const uint64_t a = static_cast<uint64_t>(alignment);
  return (size + a - 1) / a * a;
}

int32_t PlaneBytesPerPixel(int32_t format, int32_t plane) {
  switch (format) {
    case 0:
      return plane == 0 ? 3 : 0;
    case 1:
    case 2:
    case 3:
    case 4:
      return plane == 0 ? 4 : 0;
    case kFormatYCrCb:
      return plane >= 0 && plane <= 2 ? 1 : 0;
    case kFormatYCrCbA:
      return plane >= 0 && plane <= 3 ? 1 : 0;
    case kFormatL8UV8:
      return plane == kPlaneY ? 1 : plane == kPlaneChromaPair ? 2 : 0;
    default:
      return 0;
  }
}

void ReleaseObject(File* file) {
  if (file && file->m_Release) file->m_Release(file);
}

void ReleaseObject(Decoder* decoder) {
  if (decoder && decoder->m_Release) decoder->m_Release(decoder);
}

namespace {
uint64_t NowMs() { return win32::timeGetTime(); }
// Milliseconds between two readings of the 32-bit timer.
uint32_t ElapsedMs(uint64_t from, uint64_t to) { return static_cast<uint32_t>(to) - static_cast<uint32_t>(from); }
}  // namespace

void Stopwatch::Start() {
  // Starting a running watch discards all its figures, not just the unfinished lap.
  if (m_Running) Reset();
  m_Running = true;
  m_StartTime = NowMs();
  if (!m_HasSample) m_PeriodStart = m_StartTime;
}

void Stopwatch::Stop() {
  if (!m_Running) return;
  m_Running = false;
  const uint64_t now = NowMs();
  const uint32_t elapsed = ElapsedMs(m_StartTime, now);
  m_Last = static_cast<float>(elapsed) / 1000.0f;
  if (!m_HasSample) {
    // The first lap seeds all three figures, so the zero defaults never count as a minimum.
    m_Minimum = m_Maximum = m_Average = m_Last;
  } else {
    if (m_Last < m_Minimum) m_Minimum = m_Last;
    if (m_Last > m_Maximum) m_Maximum = m_Last;
  }
  ++m_Count;
  m_PeriodMilliseconds += elapsed;
  // The period is measured in wall time, pauses between laps included, but the average covers only
  // the laps: 200, 300 and 400 ms give 900 / 3 / 1000 = 0.3 s.
  if (static_cast<float>(ElapsedMs(m_PeriodStart, now)) / 1000.0f >= m_Period) {
    m_Average = static_cast<float>(static_cast<double>(m_PeriodMilliseconds) / m_Count) / 1000.0f;
    m_AverageValid = true;
    m_PeriodStart = now;
    m_PeriodMilliseconds = 0;
    m_Count = 0;
  }
  m_HasSample = true;
}

void Stopwatch::Reset() {
  // The period is a setting rather than a measurement, so it survives the reset.
  const float period = m_Period;
  *this = Stopwatch{};
  m_Period = period;
}

}  // namespace videoplayer
