#pragma once
// Assertions of the core library. They stay active in every build; a failed
// check goes to one replaceable handler and the caller then continues, so
// every check is written so that the code after it stays safe.
#include <cstdint>

namespace Tollix {

// (expression, explanation, file, line, extra word) -> ignored by callers.
using AssertHandler = uint64_t (*)(const char* expression, const char* explanation, const char* file,
                                   uint32_t line, uintptr_t extra);

// Calls the installed handler, or the built-in one when none is installed.
uint64_t AssertFailed(const char* expression, const char* explanation, const char* file, uint32_t line,
                      uintptr_t extra = 0);

// Installs a handler and returns the previous one (the built-in one when
// there was none). With keepCustom, a custom handler already installed stays
// and is returned. A null handler restores the built-in one.
AssertHandler SetAssertHandler(AssertHandler handler, bool keepCustom = false);
AssertHandler GetAssertHandler();

void SetAssertOutput(bool enabled);
bool GetAssertOutput();

// Prints to the console and the debugger output, then breaks when a debugger
// is attached.
uint64_t BuiltInAssertHandler(const char* expression, const char* explanation, const char* file, uint32_t line,
                              uintptr_t extra);
// Installed at start-up over the built-in one: prints through the debug
// output (channel 16), then traps when a debugger is attached. Without a
// debugger it returns so that the process goes on.
uint64_t LibraryAssertHandler(const char* expression, const char* explanation, const char* file, uint32_t line,
                              uintptr_t extra);

// Formats the report line ("\n\n%s(%u) : ASSERT FAILURE: %s(%s)\n") into
// buffer (truncated to size - 1 characters); returns the text length.
uint32_t FormatAssertText(char* buffer, uint32_t size, const char* expression, const char* explanation,
                          const char* file, uint32_t line);

}  // namespace Tollix

// Macros are needed here for the expression text, the file and the line.
// Each yields true when the check holds, so a caller can skip unsafe work:
//   if (!TOLLIX_ASSERT(p)) return false;
#define TOLLIX_ASSERT_MSG(expr, explanation) \
  ((expr) ? true : (::Tollix::AssertFailed(#expr, (explanation), __FILE__, __LINE__), false))
#define TOLLIX_ASSERT(expr) TOLLIX_ASSERT_MSG(expr, "")
// For checks whose reported expression is spelled differently from the code.
#define TOLLIX_ASSERT_TEXT(cond, exprText, explanation) \
  ((cond) ? true : (::Tollix::AssertFailed((exprText), (explanation), __FILE__, __LINE__), false))
// An unconditional report with an empty expression.
#define TOLLIX_ASSERT_FAIL(explanation) ((void)::Tollix::AssertFailed("", (explanation), __FILE__, __LINE__))
