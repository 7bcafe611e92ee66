/*
 * Formats messages and passes them to an installed handler, or to standard output when there is
 * none. The handler pointers are atomic, so they can be replaced while other threads log. Short
 * texts for immediate use come from a rotating set of static buffers.
 */
#include "sextan/core/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "tollix/string/str.h"

namespace Sextan {

namespace {

std::atomic<LogHandler> g_LogHandler{nullptr};
std::atomic<AssertHandler> g_AssertHandler{nullptr};

// One bit per level and per category; everything is enabled.
constexpr uint32_t kEnabledLevels = 0xFFu;
constexpr uint32_t kEnabledCategories = 0xFFFFu;

constexpr int kTempBufferCount = 8;
constexpr int kTempBufferSize = 512;
char g_TempBuffers[kTempBufferCount][kTempBufferSize];
int32_t g_TempCounter = 0;

}  // namespace

void SetLogHandler(LogHandler handler) { g_LogHandler.store(handler); }
void SetAssertHandler(AssertHandler handler) { g_AssertHandler.store(handler); }
AssertHandler GetAssertHandler() { return g_AssertHandler.load(); }

void Log(uint32_t code, const char* format, ...) {
  if (!(kEnabledLevels & (1u << MessageLevel(code))) || !(kEnabledCategories & (1u << MessageCategory(code)))) return;

  char text[MaxMessageLength + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  text[MaxMessageLength] = '\0';

  // One load serves both test and call, so a concurrent change cannot slip between them. text
  // lives on the stack: a handler must copy what it keeps.
  if (LogHandler handler = g_LogHandler.load()) {
    handler(code, text);
  } else {
    std::printf("%s", text);
  }
}

// The result lasts until the eighth later call reuses its buffer.
const char* FormatTemp(const char* format, ...) {
  char* buffer = g_TempBuffers[static_cast<uint32_t>(g_TempCounter) % kTempBufferCount];
  va_list args;
  va_start(args, format);
  Tollix::Str::VPrintf(buffer, kTempBufferSize, format, args);
  va_end(args);
  // A cut text must still end inside the buffer.
  buffer[kTempBufferSize - 1] = '\0';
  ++g_TempCounter;
  return buffer;
}

}  // namespace Sextan
