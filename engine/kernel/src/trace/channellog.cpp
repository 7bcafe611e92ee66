/*
 * Forwards log entries to one replaceable sink, under a lock that is held during the call, so a
 * sink must not write to the same log.
 */
#include "kernel/trace/channellog.h"

namespace trace {

void ChannelLog::Write(uint32_t channel, uint32_t severity, const char* text, const char* file, uint32_t line) {
  std::lock_guard<std::mutex> lock(m_Lock);
  if (mp_Sink) mp_Sink->Write(channel, severity, text ? text : "", file ? file : "", line);
}

ChannelLogSink* ChannelLog::SetSink(ChannelLogSink* sink) {
  std::lock_guard<std::mutex> lock(m_Lock);
  ChannelLogSink* previous = mp_Sink;
  mp_Sink = sink;
  return previous;
}

}  // namespace trace
