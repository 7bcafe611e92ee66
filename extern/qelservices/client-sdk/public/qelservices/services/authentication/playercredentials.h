#pragma once
// The player's login credentials, and the Authorization header a login
// request carries for them. The credentials' text form never shows the
// password or the token: log lines only learn which kind of credential
// was used.
#include <cstdint>
#include <ostream>

#include "qelservices/core/JSON/jsonwriter.h"
#include "qelservices/core/helpers/enumnames.h"
#include "qelservices/core/http/httpheader.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/types/string.h"

namespace qelservices {


class PlayerCredentials : public RefCountedObject {
 public:
  // Token credentials; the console kinds are refused by a check on this
  // platform (and kept all the same).
  PlayerCredentials(const String& token, CredentialsType type);
  // E-mail and password credentials.
  PlayerCredentials(const String& emailAddress, const String& password);
  PlayerCredentials(const PlayerCredentials& other);

  String m_emailAddress;
  String m_password;
  CredentialsType m_credentialsType = CredentialsType_QelServices;
  String m_externalToken;
  // Only remember-me credentials ask the server for a remember-me ticket.
  bool m_sendRememberMe = false;

 protected:
  ~PlayerCredentials() override = default;
};

using PlayerCredentialsPtr = SmartPointer<PlayerCredentials>;

// "PlayerCredentials: EmailAddress(...), Password(<redacted>), Token(<kind>:
// <redacted>)"; the password and token show only whether they are set.
std::ostream& operator<<(std::ostream& stream, const PlayerCredentials& credentials);

class LoginHelper {
 public:
  // Sets the Authorization (and platform) headers for the credentials and,
  // for remember-me credentials, "rememberMe": true in the body; true when
  // an Authorization header was set.
  static bool addCredentialsAuthorization(const PlayerCredentials& credentials, HttpHeader& headers, JsonWriter& body);
  // False (Error line, nothing set) for a kind outside the table.
  static bool addTokenAuthorization(CredentialsType type, const String& token, HttpHeader& headers);
  // "Basic " + Base64 of "email:password".
  static bool addBasicAuthorization(const String& emailAddress, const String& password, HttpHeader& headers);
};

}  // namespace qelservices
