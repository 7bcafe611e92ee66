#include "qelservices/core/types/guid.h"

#include "qelservices/core/log/log.h"

namespace qelservices {

Guid::Guid() : m_text(kNil) {}

Guid::Guid(const String& text) : m_text(text.isEmpty() ? String(kNil) : text) { isValid(m_text, true); }

bool Guid::isValid(const String& text, bool logErrors) {
  const size_t length = text.getLength();
  if (length != 36) {
    if (logErrors)
      logLine(LogLevel_Error, LogCategory_Core, [&](LogStream& s) {
        s << "GUID length does not comply: " << text << " (expected length is 36 vs " << length << ")";
      });
    return false;
  }
  const char* chars = text.getUtf8();
  if (chars[8] != '-' || chars[13] != '-' || chars[18] != '-' || chars[23] != '-') {
    if (logErrors)
      logLine(LogLevel_Error, LogCategory_Core, [&](LogStream& s) { s << "GUID hyphens do not comply: " << text; });
    return false;
  }
  return text.view() != kNil;
}

}  // namespace qelservices
