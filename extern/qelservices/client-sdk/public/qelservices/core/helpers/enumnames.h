#pragma once
// Texts of the services' enumerations as they travel in bodies, headers,
// configuration keys and logs, and the dump of an account issue.
#include <cstdint>
#include <ostream>

#include "qelservices/core/types/string.h"

namespace qelservices {

enum CredentialsType : int32_t {
  CredentialsType_Facebook = 0,
  CredentialsType_CorvixPC = 1,
  CredentialsType_QelMobile = 2,
  CredentialsType_QelServices = 3,
  CredentialsType_XblXtoken = 4,
  CredentialsType_PsnAccessToken = 5,
  CredentialsType_PsnAuthorizationCode = 6,
  CredentialsType_RememberMe = 7,
};

enum AgeGroup : int32_t {
  AgeGroup_Child = 1,
  AgeGroup_Teen = 2,
  AgeGroup_Adult = 3,
};

enum AccountIssueType : int32_t {
  AccountIssueType_Unhandled = 1,
  AccountIssueType_PasswordCompromized = 2,
  AccountIssueType_MissingRequiredInfo = 3,
};

// "Unknown" for a value outside the table.
const char* getCredentialsTypeName(int32_t type);
String getAgeGroupName(int32_t group);
// The empty text for a value outside 0-25.
const char* getFeatureSwitchName(int32_t feature);

struct AccountIssue {
  int32_t m_type = 0;
  bool m_isBlocking = false;
  String m_localeCode;
  String m_title;
  String m_content;
  String m_linkUrl;
  String m_linkText;
};

// The block written into the user service's logs.
std::ostream& operator<<(std::ostream& stream, const AccountIssue& issue);

}  // namespace qelservices
