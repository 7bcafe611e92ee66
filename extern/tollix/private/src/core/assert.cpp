/*
 * Sends failed checks to one replaceable handler. AssertFailed calls the installed handler, or the
 * built-in one when none is set. The built-in handler prints to standard output and possibly the
 * debugger, while the library handler goes through the debug output sinks. Both return 0 to let
 * the caller carry on.
 */
#include "tollix/core/assert.h"

#include <cstdio>

#include "tollix/core/config.h"
#include "tollix/core/debugoutput.h"
#include "tollix/string/str.h"
#include "win32/debug.h"

namespace Tollix {
namespace {

constexpr const char* kAssertFormat = "\n\n%s(%u) : ASSERT FAILURE: %s(%s)\n";
constexpr uint32_t kAssertBufferSize = 512;

AssertHandler g_Handler = nullptr;  // null: the built-in handler
bool g_AssertOutput = Config::kAssertOutputEnabled;

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// Returns the number of characters stored, without the terminator. A reported length that does not
// fit becomes size - 1: with a 512-byte buffer, 600 becomes 511.
uint32_t FormatAssertText(char* buffer, uint32_t size, const char* expression, const char* explanation,
                          const char* file, uint32_t line) {
  if (!buffer || size == 0) return 0;
  const int length = Str::Printf(buffer, size, kAssertFormat, OrEmpty(file), line, OrEmpty(expression),
                                 OrEmpty(explanation));
  if (length < 0) {
    buffer[0] = 0;
    return 0;
  }
  return static_cast<uint32_t>(length) < size ? static_cast<uint32_t>(length) : size - 1;
}

uint64_t BuiltInAssertHandler(const char* expression, const char* explanation, const char* file, uint32_t line,
                              uintptr_t) {
  // Turning the output off suppresses the debug break as well as the text.
  if (!g_AssertOutput) return 0;
  char text[kAssertBufferSize];
  FormatAssertText(text, sizeof text, expression, explanation, file, line);
  std::fputs(text, stdout);
  std::fflush(stdout);
  if (Config::kDebuggerOutputMode == 2) win32::OutputDebugStringA(text);
  // Breaks only when a debugger is attached; otherwise the caller goes on.
  win32::DebugBreak();
  return 0;
}

uint64_t LibraryAssertHandler(const char* expression, const char* explanation, const char* file, uint32_t line,
                              uintptr_t) {
  DebugOutput::Print(16, kAssertFormat, OrEmpty(file), line, OrEmpty(expression), OrEmpty(explanation));
  // A trap without a debugger would end the process: a failed check is
  // reported and the caller continues instead.
  if (win32::IsDebuggerPresent()) win32::DebugBreak();
  return 0;
}

uint64_t AssertFailed(const char* expression, const char* explanation, const char* file, uint32_t line,
                      uintptr_t extra) {
  const AssertHandler handler = g_Handler ? g_Handler : &BuiltInAssertHandler;
  return handler(expression, explanation, file, line, extra);
}

AssertHandler SetAssertHandler(AssertHandler handler, bool keepCustom) {
  // The built-in handler stands in for null, so the result can be passed back later to restore the
  // earlier state.
  const AssertHandler previous = g_Handler ? g_Handler : &BuiltInAssertHandler;
  // A custom handler installed before start-up survives the library's own installation, which
  // passes keepCustom.
  if (keepCustom && g_Handler && g_Handler != &BuiltInAssertHandler) return g_Handler;
  // The built-in handler is stored as null, and passing null selects it too.
  g_Handler = (handler == &BuiltInAssertHandler) ? nullptr : handler;
  return previous;
}

AssertHandler GetAssertHandler() { return g_Handler ? g_Handler : &BuiltInAssertHandler; }

void SetAssertOutput(bool enabled) {
  // The hook only gets told of the change; the new setting is applied afterwards in either case.
  if (g_ConfigurationHook) g_ConfigurationHook();
  g_AssertOutput = enabled;
}

bool GetAssertOutput() { return g_AssertOutput; }

}  // namespace Tollix
