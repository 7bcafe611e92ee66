#pragma once
// Log lines about one request: "[" handle "] " and the message, in the
// HTTP engine's category, built only when the line passes the filter.
#include <cstdint>
#include <source_location>

#include "qelservices/core/log/log.h"

namespace qelservices {

template <class Build>
void logRequest(LogLevel level, uint32_t handle, Build&& build,
                const std::source_location& where = std::source_location::current()) {
  logLine(
      level, LogCategory_HttpEngine,
      [&](LogStream& s) {
        s << "[" << std::dec << handle << "] ";
        build(s);
      },
      where);
}

inline void logRequestText(LogLevel level, uint32_t handle, const char* text,
                           const std::source_location& where = std::source_location::current()) {
  logRequest(level, handle, [text](LogStream& s) { s << text; }, where);
}

}  // namespace qelservices
