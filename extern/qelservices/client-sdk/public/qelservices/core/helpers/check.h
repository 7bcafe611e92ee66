#pragma once
// Consistency checks. A failed check names its condition and message:
// while the client is initialised it goes to the engine's assertion hook,
// and only when the hook asks for it does the failure handler run; the
// operation then goes on in either case. While the client is not
// initialised the failure handler runs at once: it calls the host's
// assertion callback when one is installed, otherwise it has the stack
// tracer (when one exists) report the condition and stops the process.
#include <source_location>

namespace qelservices {

class String;

// Installed by a host that wants to see failed checks instead of a stop.
class AssertionCallback {
 public:
  virtual ~AssertionCallback() = default;
  virtual void onAssertionFailed(const char* condition, const char* file, int line) = 0;
};

// Null removes the callback; returns the previous one.
AssertionCallback* setAssertionCallback(AssertionCallback* callback);

// The message of the result form of a check.
inline constexpr const char* kVerifyMessage = "Unexpected result (QS_VERIFY)";

void checkFailed(const char* condition, const char* message, const std::source_location& where);
void checkFailed(const char* condition, const String& message, const std::source_location& where);

// Returns the condition, so a site may act on it after the report.
inline bool check(bool condition, const char* conditionText, const char* message,
                  const std::source_location& where = std::source_location::current()) {
  if (!condition) checkFailed(conditionText, message, where);
  return condition;
}

inline bool verify(bool condition, const char* conditionText,
                   const std::source_location& where = std::source_location::current()) {
  return check(condition, conditionText, kVerifyMessage, where);
}

// The failure handler: the host's callback, else the tracer's report and a
// stop of the process.
void checkFailureHandler(const char* condition, const char* file, int line);

}  // namespace qelservices
