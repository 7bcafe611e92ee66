#pragma once
// The engine's log entry for libraries that write from several threads (the
// main-thread APP_Log serves the engine itself). Each line carries the
// writer's channel and a severity (1 information, 2 warning, 4 error). With
// no sink installed the line is dropped; the game installs none.
#include <cstdint>

namespace trace {

class ChannelLogSink {
 public:
  virtual ~ChannelLogSink() = default;
  virtual void Write(uint32_t channel, uint32_t severity, const char* text, const char* file, uint32_t line) = 0;
};

// Thread-safe: writes are serialised, so a sink sees one line at a time.
void WriteChannelLog(uint32_t channel, uint32_t severity, const char* text, const char* file, uint32_t line);

// Null removes the sink; returns the previous one. No write reaches the old
// sink after this returns.
ChannelLogSink* SetChannelLogSink(ChannelLogSink* sink);

}  // namespace trace
