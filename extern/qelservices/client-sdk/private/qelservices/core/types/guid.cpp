/*
 * Holds a GUID as text and checks its form in two strengths: isValid() looks at length, hyphens
 * and the nil value, and isWellFormed() adds the hexadecimal digits.
 */
#include "qelservices/core/types/guid.h"

#include "qelservices/core/log/log.h"

namespace qelservices {

Guid::Guid() : m_text(kNil) {}

// A malformed text is logged but still kept, so callers that need a good value must ask isValid()
// or isWellFormed().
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
  // The nil text is refused here without a log line, even when logErrors is set.
  return text.view() != kNil;
}

bool Guid::isWellFormed(const String& text) {
  if (!isValid(text, false)) return false;
  const std::string_view chars = text.view();
  for (size_t i = 0; i < chars.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    const char c = chars[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace qelservices
