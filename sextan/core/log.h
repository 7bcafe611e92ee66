#pragma once
// Messages of the navigation-mesh library. A message code holds a level in
// bits 29-31, a category in bits 25-28 and a number in bits 0-24.
#include <cstdint>

namespace Sextan {

using LogHandler = void (*)(uint32_t code, const char* text);
using AssertHandler = int32_t (*)(const char* condition, const char* message, const char* file, int32_t line);

// Longest message text, without the terminator.
inline constexpr int MaxMessageLength = 511;

constexpr uint32_t MakeMessageCode(uint32_t level, uint32_t category, uint32_t number) {
  return (level << 29) | ((category & 0xFu) << 25) | (number & 0x1FFFFFFu);
}
constexpr uint32_t MessageLevel(uint32_t code) { return code >> 29; }
constexpr uint32_t MessageCategory(uint32_t code) { return (code >> 25) & 0xFu; }
constexpr uint32_t MessageNumber(uint32_t code) { return code & 0x1FFFFFFu; }

// Hooks survive start-up and shutdown of the library; null restores the
// default (standard output for messages).
void SetLogHandler(LogHandler handler);
void SetAssertHandler(AssertHandler handler);
AssertHandler GetAssertHandler();

// Emits one message, cut at 511 characters, to the log hook on the calling
// thread, or to standard output unchanged (no newline added).
void Log(uint32_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into the next of eight 512-byte buffers; the ninth call reuses the
// first call's buffer. Not locked: meant for the host's thread.
const char* FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Sextan
