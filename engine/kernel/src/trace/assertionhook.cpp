/*
 * Passes failed assertions to one replaceable handler, and reports false when none is set.
 */
#include "kernel/trace/assertionhook.h"

#include <mutex>

namespace trace {

namespace {
std::mutex g_AssertionLock;
AssertionHandler* g_pHandler = nullptr;
}  // namespace

bool ReportAssertion(uint32_t channel, const char* condition, const char* message, const char* file, uint32_t line,
                     uintptr_t, uintptr_t) {
  // Held during the handler's call, so the handler must not assert or call SetAssertionHandler
  // itself. In return, a replaced handler is no longer running once SetAssertionHandler returns.
  std::lock_guard<std::mutex> lock(g_AssertionLock);
  return g_pHandler ? g_pHandler->OnAssertionFailed(channel, condition, message, file, line) : false;
}

AssertionHandler* SetAssertionHandler(AssertionHandler* handler) {
  std::lock_guard<std::mutex> lock(g_AssertionLock);
  AssertionHandler* previous = g_pHandler;
  g_pHandler = handler;
  return previous;
}

}  // namespace trace
