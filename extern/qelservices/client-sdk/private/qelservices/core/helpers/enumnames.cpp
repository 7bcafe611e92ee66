/*
 * Turns enum values into display text. The three name getters index fixed tables through nameAt,
 * which bounds-checks the value, and the stream operator prints an AccountIssue field by field.
 */
#include "qelservices/core/helpers/enumnames.h"

namespace qelservices {

namespace {

// N is deduced from the array, so the bound follows the table when entries are added. The sign is
// tested before the cast, as -1 would otherwise become a huge index.
template <size_t N>
const char* nameAt(const char* const (&names)[N], int32_t value, const char* otherwise) {
  return value >= 0 && static_cast<size_t>(value) < N ? names[value] : otherwise;
}

// Position is the enum value: 1 gives "CorvixPC" and 8, one past the end, gives "Unknown".
// Inserting an entry in the middle shifts the names after it.
constexpr const char* kCredentialsTypes[] = {"Facebook",          "CorvixPC",       "QelMobile",
                                             "QelServices",       "XblXtoken",      "PsnAccessToken",
                                             "PsnAuthorizationCode", "RememberMe"};

// Also indexed by value, from 0 for "ApplicationUsed" to 25 for "Everything".
constexpr const char* kFeatureSwitches[] = {
    "ApplicationUsed", "Connection",     "ContentFiltering", "EntitiesProfile",
    "EntitiesSpace",   "Event",          "ExtendSession",    "FixAccountIssues",
    "FriendsLookup",   "FriendsRequest", "Messaging",        "News",
    "Populations",     "Profiles",       "ProfilesExternal", "SecondaryStore",
    "SendPopulationsInPlayerStart", "Socialfeed", "CorvixFriends", "CorvixLaunch",
    "CorvixWinActions", "CorvixWinRewards", "Users",         "UsersManagement",
    "WebSocketClient", "Everything"};

constexpr const char* kAgeGroups[] = {"Unknown", "Child", "Teen", "Adult"};

}  // namespace

const char* getCredentialsTypeName(int32_t type) { return nameAt(kCredentialsTypes, type, "Unknown"); }
// "Unknown" is both the name of group 0 and the answer for a value out of range, so the text can't
// tell them apart.
String getAgeGroupName(int32_t group) { return String(nameAt(kAgeGroups, group, "Unknown")); }
// Out of range gives an empty string here, not "Unknown", and never null.
const char* getFeatureSwitchName(int32_t feature) { return nameAt(kFeatureSwitches, feature, ""); }

std::ostream& operator<<(std::ostream& stream, const AccountIssue& issue) {
  stream << "\n>>>> " << "AccountIssue" << " [BEGIN] <<<<\n";
  stream << "type: ";
  switch (issue.m_type) {
    case AccountIssueType_Unhandled:
      stream << "Unhandled (1)\n";
      break;
    case AccountIssueType_PasswordCompromized:
      stream << "PasswordCompromized (2)\n";
      break;
    case AccountIssueType_MissingRequiredInfo:
      stream << "MissingRequiredInfo (3)\n";
      break;
    default:
      break;  // the next field follows on the same line
  }
  stream << "isBlocking: " << (issue.m_isBlocking ? "True\n" : "False\n");
  stream << "localeCode: " << issue.m_localeCode << "\n";
  stream << "title: " << issue.m_title << "\n";
  stream << "content: " << issue.m_content << "\n";
  stream << "linkUrl: " << issue.m_linkUrl << "\n";
  stream << "linkText: " << issue.m_linkText << "\n";
  stream << "\n>>>> " << "AccountIssue" << " [END] <<<<\n";
  return stream;
}

}  // namespace qelservices
