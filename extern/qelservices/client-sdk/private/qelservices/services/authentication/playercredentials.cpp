/*
 * Holds what a player logs in with, either an external token or an email address and password, and
 * turns it into request headers. addCredentialsAuthorization picks the path: a token gets its
 * scheme and platform from a table, anything else becomes HTTP Basic. A false result means the
 * Authorization header was not set, so callers need to look at it before sending.
 */
#include "qelservices/services/authentication/playercredentials.h"

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/types/base64.h"

namespace qelservices {

namespace {

struct CredentialsRow {
  const char* m_scheme;    // null: the token alone
  const char* m_platform;  // null: unchanged
};

// Indexed by the numeric value of CredentialsType, so the rows must keep the order of that enum.
// Value 2, for example, yields "QelMobile_v1 t=" followed by the token, and asks for the platform
// "qelmobile".
constexpr CredentialsRow kCredentialsRows[] = {
    {"fb t=", nullptr},
    {"corvixpc_v1 t=", nullptr},
    {"QelMobile_v1 t=", "qelmobile"},
    {"qel_v1 t=", nullptr},
    {nullptr, "corvix"},
    {"psn2.1 t=", "corvix"},
    {"psn2.0 t=", "corvix"},
    {"rm_v1 t=", "corvix"},
};

const CredentialsRow* credentialsRowOf(CredentialsType type) {
  const int32_t index = type;
  // Both ends are tested, as a negative or too large value would read outside the table. Null
  // tells the caller that the type has no row.
  if (index < 0 || index >= static_cast<int32_t>(sizeof(kCredentialsRows) / sizeof(kCredentialsRows[0]))) return nullptr;
  return &kCredentialsRows[index];
}

}  // namespace

PlayerCredentials::PlayerCredentials(const String& token, CredentialsType type)
    : m_credentialsType(type), m_externalToken(token), m_sendRememberMe(type == CredentialsType_RememberMe) {
  check(type != CredentialsType_XblXtoken && type != CredentialsType_PsnAuthorizationCode &&
            type != CredentialsType_PsnAccessToken,
        "credentialsType != CredentialsType_XblXtoken && credentialsType != CredentialsType_PsnAuthorizationCode && "
        "credentialsType != CredentialsType_PsnAccessToken",
        "XBL and PSN authentications are not supported on PC");
}

PlayerCredentials::PlayerCredentials(const String& emailAddress, const String& password)
    : m_emailAddress(emailAddress), m_password(password) {}

// The base is built afresh instead of being copied, so the copy does not take over the other
// object's base state. A member added to the class must be added to this list too, or copies will
// leave it at its default.
PlayerCredentials::PlayerCredentials(const PlayerCredentials& other)
    : RefCountedObject(),
      m_emailAddress(other.m_emailAddress),
      m_password(other.m_password),
      m_credentialsType(other.m_credentialsType),
      m_externalToken(other.m_externalToken),
      m_sendRememberMe(other.m_sendRememberMe) {}

std::ostream& operator<<(std::ostream& stream, const PlayerCredentials& credentials) {
  // Password and token appear only as a marker, or as nothing when empty, so a log shows whether
  // they were given without revealing them.
  stream << "PlayerCredentials: EmailAddress(" << credentials.m_emailAddress << "), Password("
         << (credentials.m_password.isEmpty() ? "" : "<redacted>") << "), Token(";
  if (!credentials.m_externalToken.isEmpty())
    stream << getCredentialsTypeName(credentials.m_credentialsType) << ": <redacted>";
  return stream << ")";
}

bool LoginHelper::addCredentialsAuthorization(const PlayerCredentials& credentials, HttpHeader& headers,
                                              JsonWriter& body) {
  if (credentials.m_sendRememberMe) body["rememberMe"] = true;
  if (!credentials.m_externalToken.isEmpty()) {
    check(credentials.m_emailAddress.isEmpty() && credentials.m_password.isEmpty(),
          "emailAddress.isEmpty() && password.isEmpty()", "Mutually exclusive credentials.");
    return addTokenAuthorization(credentials.m_credentialsType, credentials.m_externalToken, headers);
  }
  check(credentials.m_externalToken.isEmpty(), "externalToken.isEmpty()", "Mutually exclusive credentials.");
  return addBasicAuthorization(credentials.m_emailAddress, credentials.m_password, headers);
}

bool LoginHelper::addTokenAuthorization(CredentialsType type, const String& token, HttpHeader& headers) {
  const CredentialsRow* row = credentialsRowOf(type);
  if (!row) {
    logLine(LogLevel_Error, LogCategory_Authentication,
            [&](LogStream& s) { s << "Type of credentials is not valid: " << getCredentialsTypeName(type); });
    return false;
  }
  // A token that could end the header line is refused by the header set.
  if (!headers.set("Authorization", row->m_scheme ? String(row->m_scheme) + token : token)) return false;
  // Set only once Authorization has been accepted, so a refused token leaves no platform header
  // behind.
  if (row->m_platform) headers.set("Qel-RequestedPlatformType", row->m_platform);
  return true;
}

bool LoginHelper::addBasicAuthorization(const String& emailAddress, const String& password, HttpHeader& headers) {
  // Basic authentication joins both parts with a colon: "a" and "b" become "a:b", sent as "Basic
  // YTpi". The receiver splits at the first colon, so a password may contain one but the address
  // may not.
  const String pair = emailAddress + ":" + password;
  return headers.set("Authorization", String("Basic ") + base64Encode(pair.view()));
}

}  // namespace qelservices
