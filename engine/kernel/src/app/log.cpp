/*
 * Formats printf-style messages into a 1024-byte stack buffer and passes the text to one
 * replaceable sink; with no sink set, messages are dropped before formatting.
 */
#include "kernel/app/log.h"

#include "kernel/platform/format.h"

namespace {
EngineLogSink g_LogSink = nullptr;
}

void APP_VLog(const char* format, va_list args) {
  if (!g_LogSink || !format) return;
  char text[1024];
  if (Str_VFormat(text, sizeof(text), format, args) < 0) return;
  g_LogSink(text);
}

void APP_Log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  APP_VLog(format, args);
  va_end(args);
}

EngineLogSink APP_SetLogSink(EngineLogSink sink) {
  const EngineLogSink previous = g_LogSink;
  g_LogSink = sink;
  return previous;
}
