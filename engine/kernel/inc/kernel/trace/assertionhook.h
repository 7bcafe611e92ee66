#pragma once
// The engine's answer to a failed consistency check of a library that runs
// beside it (the online client, for one): asked whether to treat the failure
// as fatal, the engine answers false. A tool or a test may install a handler
// of its own to see the failures; it is called from any thread.
#include <cstdint>

namespace trace {

class AssertionHandler {
 public:
  virtual ~AssertionHandler() = default;
  // True when the caller is to treat the failure as fatal.
  virtual bool OnAssertionFailed(uint32_t channel, const char* condition, const char* message, const char* file,
                                 uint32_t line) = 0;
};

// Hands the failure to the installed handler, if any; the answer without one
// is false. The two spare words are not used.
bool ReportAssertion(uint32_t channel, const char* condition, const char* message, const char* file, uint32_t line,
                     uintptr_t spare0 = 0, uintptr_t spare1 = 0);

// Null removes the handler; returns the previous one. A handler is never
// called after this returns with another one installed.
AssertionHandler* SetAssertionHandler(AssertionHandler* handler);

}  // namespace trace
