/*
 * Formats text into a fixed buffer and hands it to every registered sink in the order they were
 * added. Print and VPrint do the formatting, HexDump builds its own lines, and all of them end in
 * Output. The sinks, their count and the lock live in one shared state that adds a debugger and a
 * console sink when first used. Calls take the lock only after EnableSerialisation.
 */
#include "tollix/core/debugoutput.h"

#include <cstdio>
#include <cstring>

#include "tollix/core/config.h"
#include "tollix/string/str.h"
#include "tollix/thread/criticalsection.h"
#include "win32/debug.h"

namespace Tollix::DebugOutput {
namespace {

constexpr uint32_t kDefaultChannel = 1;

// The sink holds its function as an untyped pointer; this invoker casts it back to the type
// MakeSink received. The two must stay paired, or the call goes through the wrong signature.
void InvokePlain(const Sink& sink, uint32_t channel, const char* text) {
  reinterpret_cast<SinkFn>(sink.function)(channel, text);
}

void DebuggerSink(uint32_t channel, const char* text) {
  // Only the low 24 bits of the channel decide: channel 0x01000000 is dropped just like channel 0.
  if ((channel & 0xFFFFFFu) != 0 && Config::kDebuggerOutputMode == 2) win32::OutputDebugStringA(text);
}

void ConsoleSink(uint32_t channel, const char* text) {
  if ((channel & 0xFFFFFFu) != 0 && Config::kConsoleOutputMode == 2) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}

Sink MakeSink(SinkFn function) {
  Sink sink;
  sink.function = reinterpret_cast<void*>(function);
  sink.invoker = &InvokePlain;
  return sink;
}

struct State {
  Sink sinks[MAX_SINKS];
  uint32_t count = 0;
  CriticalSection lock{CriticalSection::DEFAULT_SPIN_COUNT};
  bool serialise = false;
  bool defaultsAdded = false;
};

// Built on first use, so output works before the library is started.
State& GetState() {
  static State state;
  // This flag is separate from the construction of the static, which happens once, so that Reset
  // can have the default sinks added again.
  if (!state.defaultsAdded) {
    state.defaultsAdded = true;
    state.sinks[state.count++] = MakeSink(&DebuggerSink);
    state.sinks[state.count++] = MakeSink(&ConsoleSink);
  }
  return state;
}

class OptionalLock {
 public:
  explicit OptionalLock(State& state) : m_State(state), m_Locked(state.serialise) {
    if (m_Locked) m_State.lock.Lock();
  }
  ~OptionalLock() {
    if (m_Locked) m_State.lock.Unlock();
  }

 private:
  State& m_State;
  bool m_Locked;  // latched: the switch may change while we hold the lock
};

// The invoker is not compared. One function registered with two different objects counts as two
// sinks.
bool SameSink(const Sink& a, const Sink& b) { return a.function == b.function && a.object == b.object; }

}  // namespace

void Output(uint32_t channel, const char* text) {
  if (!text) return;
  State& state = GetState();
  // The lock is held across all sinks, so with serialisation on, one thread's text reaches every
  // sink before another thread's text starts.
  OptionalLock lock(state);
  for (uint32_t i = 0; i < state.count; ++i) state.sinks[i].invoker(state.sinks[i], channel, text);
}

void VPrint(uint32_t channel, const char* format, va_list args) {
  char buffer[PRINT_BUFFER_SIZE];
  // A failed format leaves an empty string, which is still sent; the forced terminator below
  // covers text that was cut.
  if (Str::VPrintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = 0;
  buffer[sizeof buffer - 1] = 0;
  Output(channel, buffer);
}

void VPrint(const char* format, va_list args) { VPrint(kDefaultChannel, format, args); }

void Print(uint32_t channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(channel, format, args);
  va_end(args);
}

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VPrint(kDefaultChannel, format, args);
  va_end(args);
}

// Refuses a sink when the table is full or the invoker is missing, since Output calls the invoker
// unchecked. Duplicates are accepted: the same sink added twice gets each text twice and needs two
// removals.
bool AddSink(const Sink& sink) {
  State& state = GetState();
  OptionalLock lock(state);
  if (state.count >= MAX_SINKS || !sink.invoker) return false;
  state.sinks[state.count++] = sink;
  return true;
}

// The null check has to be here, because MakeSink sets an invoker even for a null function.
bool AddSink(SinkFn function) { return function && AddSink(MakeSink(function)); }

bool RemoveSink(const Sink& sink) {
  State& state = GetState();
  OptionalLock lock(state);
  for (uint32_t i = 0; i < state.count; ++i) {
    if (!SameSink(state.sinks[i], sink)) continue;
    // Moving the later sinks down by one keeps their calling order.
    for (uint32_t j = i + 1; j < state.count; ++j) state.sinks[j - 1] = state.sinks[j];
    --state.count;
    return true;
  }
  return false;
}

bool RemoveSink(SinkFn function) { return RemoveSink(MakeSink(function)); }

uint32_t GetSinkCount() { return GetState().count; }

void EnableSerialisation() { GetState().serialise = true; }

void Reset() {
  State& state = GetState();
  state.serialise = false;
  state.count = 0;
  state.defaultsAdded = false;
  // Adds the two default sinks at once, so the count is 2 after a reset.
  GetState();
}

void HexDump(uint32_t channel, const void* address, size_t size) {
  if (!address || size == 0) return;
  constexpr uint32_t kRow = 16;
  constexpr uint32_t kLine = 80;
  const uintptr_t first = reinterpret_cast<uintptr_t>(address);
  const uintptr_t last = first + size - 1;
  const uint8_t* bytes = static_cast<const uint8_t*>(address);
  // Rows start at multiples of 16. For 20 bytes at 0x1234 the rows are 0x1230 and 0x1240; the
  // first leaves four cells blank and the second ends with the byte at 0x1247.
  for (uintptr_t row = first & ~uintptr_t{kRow - 1};; row += kRow) {
    char line[kLine];
    std::memset(line, ' ', sizeof line);
    char number[16];
    // Only the low 32 bits of the address are shown, which keeps the number at the eight
    // characters copied below.
    Str::Printf(number, sizeof number, "%08X", static_cast<uint32_t>(row));
    std::memcpy(line, number, 8);
    line[8] = ':';
    for (uint32_t i = 0; i < kRow; ++i) {
      const uintptr_t at = row + i;
      if (at < first || at > last) continue;
      const uint8_t byte = bytes[at - first];
      static const char kHex[] = "0123456789ABCDEF";
      // One extra space separates the two halves: byte 7 starts at column 31, byte 8 at 35 and
      // byte 15 at 56. The character column follows from 60 to 75.
      const uint32_t column = 10 + 3 * i + (i >= 8 ? 1 : 0);
      line[column] = kHex[byte >> 4];
      line[column + 1] = kHex[byte & 15];
      const bool printable = (byte >= 0x20 && byte <= 0x7E) || byte == 0x91 || byte == 0x92 || byte >= 0xA0;
      line[60 + i] = printable ? static_cast<char>(byte) : '.';
    }
    line[76] = '\n';
    line[77] = 0;
    Output(channel, line);
    // Comparing the distance avoids computing row + 16, which could wrap around at the top of the
    // address space.
    if (last - row < kRow) break;  // the row holding the last byte
  }
}

}  // namespace Tollix::DebugOutput
