#pragma once
// The engine's log for libraries that write from several threads (the
// main-thread APP_Log serves the engine itself). Each line carries the
// writer's channel and a severity (1 information, 2 warning, 4 error). The
// program that runs the engine owns the log and hands it to the components
// whose threads write (start-up passes it on); a library without a log, or
// a log without a sink, drops its lines.
#include <cstdint>
#include <mutex>

namespace trace {

class ChannelLogSink {
 public:
  virtual ~ChannelLogSink() = default;
  virtual void Write(uint32_t channel, uint32_t severity, const char* text, const char* file, uint32_t line) = 0;
};

class ChannelLog {
 public:
  ChannelLog() = default;
  explicit ChannelLog(ChannelLogSink* sink) : mp_Sink(sink) {}
  ChannelLog(const ChannelLog&) = delete;
  ChannelLog& operator=(const ChannelLog&) = delete;

  // Thread-safe: writes are serialised, so the sink sees one line at a time.
  void Write(uint32_t channel, uint32_t severity, const char* text, const char* file, uint32_t line);
  // Null removes the sink; returns the previous one. No write reaches the
  // old sink after this returns.
  ChannelLogSink* SetSink(ChannelLogSink* sink);

 private:
  std::mutex m_Lock;
  ChannelLogSink* mp_Sink = nullptr;
};

// Writes the line to the log; nothing without one.
inline void WriteChannelLog(ChannelLog* log, uint32_t channel, uint32_t severity, const char* text, const char* file,
                            uint32_t line) {
  if (log) log->Write(channel, severity, text, file, line);
}

}  // namespace trace
