/*
 * Reads one account issue from a JSON object, setting a bit for each recognised member and
 * succeeding only when all seven are set.
 */
#include "qelservices/services/user/accountissue.h"

#include "qelservices/core/log/log.h"

namespace qelservices {

bool parseAccountIssue(AccountIssue& issue, const Json& object) {
  issue.m_type = AccountIssueType_Unhandled;
  uint32_t found = 0;
  for (const Json& item : object.getItems()) {
    const String key = item.getKeyName();
    const JsonType type = item.getType();
    const bool isNull = type == JsonType_Null;
    auto text = [&](String& field, uint32_t bit) {
      // Null counts as present but leaves the field as the caller passed it; any other non-string
      // type leaves the bit unset.
      if (type != JsonType_String && !isNull) return;
      if (!isNull) field = item.getValueString();
      found |= bit;
    };
    if (key == "type" && type == JsonType_Number) {
      const int32_t value = item.getValueInteger();
      // A number outside the known range keeps Unhandled and still sets the bit, so it does not
      // fail the parse.
      if (value >= AccountIssueType_Unhandled && value <= AccountIssueType_MissingRequiredInfo)
        issue.m_type = value;
      else
        logLine(LogLevel_Warning, LogCategory_Authentication,
                [&](LogStream& s) { s << "Unhandled AccountIssue type: " << value; });
      found |= 0x40;
    } else if (key == "localeCode") {
      text(issue.m_localeCode, 0x02);
    } else if (key == "title") {
      text(issue.m_title, 0x04);
    } else if (key == "content") {
      text(issue.m_content, 0x08);
    } else if (key == "blocking" && (type == JsonType_True || type == JsonType_False || isNull)) {
      if (!isNull) issue.m_isBlocking = type == JsonType_True;
      found |= 0x01;
    } else if (key == "urlText") {
      text(issue.m_linkText, 0x20);
    } else if (key == "urlRef") {
      text(issue.m_linkUrl, 0x10);
    }
  }
  // Without urlRef, found is 0x6F and the result is false, with the fields read so far left in
  // issue.
  return found == 0x7F;
}

}  // namespace qelservices
