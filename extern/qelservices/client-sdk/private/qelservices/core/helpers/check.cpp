/*
 * Sends a failed check to the engine's assertion report when the live client is up, and straight
 * to checkFailureHandler when it is not. The handler calls the registered callback if there is
 * one, and otherwise writes a stack trace and aborts.
 */
#include "qelservices/core/helpers/check.h"

#include <atomic>
#include <cstdlib>

#include "kernel/trace/assertionhook.h"
#include "qelservices/core/helpers/liveclient.h"
#include "qelservices/core/helpers/stacktracer.h"
#include "qelservices/core/memory/memory.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

namespace {
std::atomic<AssertionCallback*> g_callback{nullptr};
}  // namespace

// Returns the callback it replaces, so a caller can put it back. Null brings back trace and abort.
AssertionCallback* setAssertionCallback(AssertionCallback* callback) { return g_callback.exchange(callback); }

void checkFailureHandler(const char* condition, const char* file, int line) {
  if (AssertionCallback* callback = g_callback.load()) {
    callback->onAssertionFailed(condition, file, line);
    // With a callback set there is no abort, so code after a failed check must cope with running
    // on.
    return;
  }
  if (StackTracer* tracer = StackTracer::getInstance()) tracer->reportAssertion(condition, file, line);
  std::abort();
}

void checkFailed(const char* condition, const char* message, const std::source_location& where) {
  const int line = static_cast<int>(where.line());
  if (liveclient::isInitialized()) {
    // When the report returns false, neither the callback nor the abort is reached.
    if (trace::ReportAssertion(kQelServicesChannel, condition, message ? message : "", where.file_name(),
                               where.line()))
      checkFailureHandler(condition, where.file_name(), line);
    return;
  }
  checkFailureHandler(condition, where.file_name(), line);
}

void checkFailed(const char* condition, const String& message, const std::source_location& where) {
  checkFailed(condition, message.getUtf8(), where);
}

}  // namespace qelservices
