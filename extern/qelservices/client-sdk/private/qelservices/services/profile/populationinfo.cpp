/*
 * Fills a population from one JSON object and accepts it only when all four expected members are
 * there with a fitting type.
 */
#include "qelservices/services/profile/populationinfo.h"

#include "qelservices/core/log/log.h"
#include "qelservices/core/types/guid.h"

namespace qelservices {

bool PopulationInfo::read(const Json& value) {
  enum : uint32_t { kName = 1, kObj = 2, kSubject = 4, kSpaceId = 8, kAll = 15 };
  uint32_t found = 0;
  for (const Json& member : value.getItems()) {
    const String key = member.getKeyName();
    const JsonType type = member.getType();
    if (key == "name" && type == JsonType_String) {
      m_name = member.getValueString();
      found |= kName;
    } else if (key == "obj" && (type == JsonType_Object || type == JsonType_Null)) {
      // Parsed again from its own text, so m_obj holds a separate document and does not keep the
      // whole response alive.
      m_obj = Json(member.renderText());
      found |= kObj;
    } else if (key == "subject" && type == JsonType_String) {
      m_subject = member.getValueString();
      found |= kSubject;
    } else if (key == "spaceId" && type == JsonType_String) {
      const String text = member.getValueString();
      // An empty text is stored as the nil GUID and still counts as found.
      m_spaceId = text.isEmpty() ? String(Guid::kNil) : text;
      if (!text.isEmpty()) Guid::isValid(m_spaceId, true);
      found |= kSpaceId;
    }
  }
  // A wrong type counts as missing: a numeric subject gives 1 + 2 + 8 = 11, not 15. On failure the
  // object is reset, so no half-read values stay.
  if (found == kAll) return true;
  logLine(LogLevel_Error, LogCategory_Profile, [&](LogStream& s) {
    s << "NewsInfo: Could not find the following JSON member(s): ";
    if (!(found & kName)) s << "Name, ";
    if (!(found & kObj)) s << "Object, ";
    if (!(found & kSubject)) s << "Subject, ";
    if (!(found & kSpaceId)) s << "SpaceId, ";
    s << " from: " << value;
  });
  *this = PopulationInfo();
  return false;
}

}  // namespace qelservices
