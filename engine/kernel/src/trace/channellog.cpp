#include "kernel/trace/channellog.h"

#include <mutex>

namespace trace {

namespace {
std::mutex g_ChannelLogLock;
ChannelLogSink* g_pSink = nullptr;
}  // namespace

void WriteChannelLog(uint32_t channel, uint32_t severity, const char* text, const char* file, uint32_t line) {
  std::lock_guard<std::mutex> lock(g_ChannelLogLock);
  if (g_pSink) g_pSink->Write(channel, severity, text ? text : "", file ? file : "", line);
}

ChannelLogSink* SetChannelLogSink(ChannelLogSink* sink) {
  std::lock_guard<std::mutex> lock(g_ChannelLogLock);
  ChannelLogSink* previous = g_pSink;
  g_pSink = sink;
  return previous;
}

}  // namespace trace
