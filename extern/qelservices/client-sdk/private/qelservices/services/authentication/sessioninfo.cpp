/*
 * Turns the server's JSON answer into a session record and decides how long that record counts as
 * valid. parseJson walks the members once, stores the ones it knows and notes them as bits, then
 * sets the expiry and finally checks that the mandatory ones were there. The lifetime comes from
 * the server's dates but is counted on the local steady clock, which isValid reads later. Fields
 * are written as they are met, so a record whose parsing failed may be partly filled and should be
 * discarded.
 */
#include "qelservices/services/authentication/sessioninfo.h"

#include "qelservices/core/chrono/clockserver.h"
#include "qelservices/core/chrono/clocksteady.h"
#include "qelservices/core/chrono/datetime.h"
#include "qelservices/core/configs/environment.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httpheader.h"
#include "qelservices/core/instances/instancesmanager.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/types/guid.h"

namespace qelservices {

namespace {

// One bit for each member that parseJson keeps track of. The mandatory mask 0x3F covers the first
// six, from the ticket to the expiration. The server time lies outside it, so an answer without
// one is still accepted and gets the default lifetime.
enum : uint32_t {
  Found_Ticket = 0x1,
  Found_ProfileId = 0x2,
  Found_OptIns = 0x4,
  Found_SpaceId = 0x8,
  Found_Environment = 0x10,
  Found_Expiration = 0x20,
  Found_ServerTime = 0x40,
  Found_ClientIp = 0x80,
  Found_InitializeUser = 0x100,
  Found_SessionId = 0x200,
  Found_PlatformType = 0x400,
  Found_AccountIssues = 0x800,
  Found_Mandatory = 0x3F,
};

void logAuth(LogLevel level, const char* text) { logText(level, LogCategory_Authentication, text); }

// An empty text stands for the nil GUID.
String guidText(const String& text) { return text.isEmpty() ? String(Guid::kNil) : text; }

// Keeps an empty secret distinguishable from a present one in the log, without printing its text.
const char* shown(const String& secret) { return secret.isEmpty() ? "" : "<redacted>"; }

}  // namespace

// Matches the name regardless of case and picks the China variant when the library runs with
// Environment_AutomaticCN. "preprod" thus gives Environment_Cert, or Environment_CertCN in China.
// An unknown name falls back to Environment_Dev with an error in the log, so the parsing goes on.
int32_t SessionInfo::parseEnvironment(const String& text) {
  struct Row {
    const char* m_name;
    int32_t m_value;
    int32_t m_chinaValue;
  };
  static constexpr Row kRows[] = {
      {"DEV", Environment_Dev, Environment_DevCN},        {"UAT", Environment_UAT, Environment_UATCN},
      {"CERT", Environment_Cert, Environment_CertCN},     {"PreProd", Environment_Cert, Environment_CertCN},
      {"CERT2", Environment_Cert2, Environment_Cert2CN},  {"PreProd2", Environment_Cert2, Environment_Cert2CN},
      {"LT", Environment_LT, -1},                         {"LT2", Environment_LT2, -1},
      {"Demo", Environment_Demo, Environment_DemoCN},     {"Prod", Environment_Prod, Environment_ProdCN},
  };
  // The instance may be null here, in which case the ordinary environments apply.
  const InstancesManager* manager = InstancesManager::getInstanceNoCheck();
  const bool china = manager && manager->getEnvironment() == Environment_AutomaticCN;
  for (const Row& row : kRows) {
    if (!equalsNoCase(text.view(), row.m_name)) continue;
    if (!china) return row.m_value;
    // -1 marks an environment without a China variant, such as "LT". It is reported through check,
    // and the ordinary value is returned so that -1 does not reach the caller.
    if (row.m_chinaValue == -1) {
      check(false, "false", "Not available");
      return row.m_value;
    }
    return row.m_chinaValue;
  }
  logLine(LogLevel_Error, LogCategory_Authentication, [&](LogStream& s) {
    s << "Resolving environment falls down to default (using dev). Couldn't figure out environment from: " << text;
  });
  return Environment_Dev;
}

bool SessionInfo::parseJson(const Json& value) {
  if (value.getType() != JsonType_Object) {
    logAuth(LogLevel_Error, "Cannot json parsed a session info.");
    return false;
  }
  uint32_t found = 0;
  bool badGuid = false;
  DateTime expiration;
  DateTime serverTime;
  // A member of an unexpected type mostly matches no branch and is skipped, so a mandatory one is
  // later reported as missing. A break inside the chain leaves this loop, which means that members
  // after a malformed GUID are not read.
  for (const Json& item : value.getItems()) {
    const String key = item.getKeyName();
    const JsonType type = item.getType();
    const bool isString = type == JsonType_String;
    // Stores the member's text; a malformed GUID ends the reading.
    auto readGuid = [&](String& field, bool emptyAllowed, const char* errorLine) {
      field = item.getValueString();
      if ((emptyAllowed && field.isEmpty()) || Guid::isValid(field)) return true;
      logAuth(LogLevel_Error, errorLine);
      badGuid = true;
      return false;
    };
    if (key == "token" && isString) {
      m_token = item.getValueString();
    } else if (key == "ticket" && isString) {
      m_ticket = item.getValueString();
      found |= Found_Ticket;
    } else if (key == "profileId" && isString) {
      if (!readGuid(m_profileId, false, "Login: Invalid Guid format found for 'profileId'.")) break;
      found |= Found_ProfileId;
    } else if (key == "userId" && isString) {
      // An empty user id is accepted and sets no bit, since a player may have none;
      // validateLauncherRequirements tests for it later.
      if (!readGuid(m_userId, true, "Login: Invalid Guid format found for 'userId'.")) break;
    } else if (key == "nameOnPlatform" && isString) {
      m_nameOnPlatform = item.getValueString();
    } else if (key == "hasAcceptedLegalOptins" && (type == JsonType_True || type == JsonType_False)) {
      m_acceptedOptIns = type == JsonType_True;
      found |= Found_OptIns;
    } else if ((key == "spaceId" || key == "productId") && isString) {
      // Both names fill the same field, so either one satisfies the mandatory bit, and the later
      // one wins if both are present.
      if (!readGuid(m_spaceId, false, "Login: invalid Guid format found for 'spaceId'.")) break;
      found |= Found_SpaceId;
    } else if (key == "environment" && isString) {
      m_environment = parseEnvironment(item.getValueString());
      found |= Found_Environment;
    } else if (key == "expiration" && isString) {
      expiration = DateTimeHelper::fromText(item.getValueString());
      found |= Found_Expiration;
    } else if (key == "serverTime" && isString) {
      serverTime = DateTimeHelper::fromText(item.getValueString());
      // The shared server clock is adjusted as soon as the time is read, even if the parsing fails
      // afterwards.
      if (InstancesManager* manager = InstancesManager::getInstanceNoCheck())
        if (ClockServer* clock = manager->getServerClock()) clock->syncTime(serverTime);
      found |= Found_ServerTime;
    } else if (key == "clientIp" && isString) {
      m_clientIp = item.getValueString();
      found |= Found_ClientIp;
    } else if (key == "initializeUser") {
      // The three answers are stored as 0 for true, 1 for false and 2 for null. Another type
      // leaves the earlier value in place.
      if (type == JsonType_Null) {
        m_initializeUserResult = 2;
      } else if (type == JsonType_True) {
        m_initializeUserResult = 0;
      } else if (type == JsonType_False) {
        m_initializeUserResult = 1;
        logAuth(LogLevel_Warning,
                "Registration to Corvix did not work during login. Corvix features might not be accessible.");
      }
      found |= Found_InitializeUser;
    } else if (key == "sessionId" && isString) {
      // The session id is not checked as a GUID, unlike the profile, user and space ids; an empty
      // one becomes the nil GUID.
      m_sessionId = guidText(item.getValueString());
      found |= Found_SessionId;
    } else if (key == "platformType" && isString) {
      m_platformType = item.getValueString();
      found |= Found_PlatformType;
    } else if (key == "accountIssues" && type == JsonType_Array) {
      for (const Json& element : item.getItems()) {
        AccountIssue issue;
        // A malformed issue is logged and left out, without failing the session. Issues are
        // appended, so parsing twice into one record would keep those of the first answer.
        if (parseAccountIssue(issue, element))
          m_accountIssues.push_back(issue);
        else
          logAuth(LogLevel_Error, "Failed to parse AccountIssue");
      }
      found |= Found_AccountIssues;
    } else if (equalsNoCase(key.view(), "rememberMeTicket") && isString) {
      m_rememberMeTicket = item.getValueString();
    }
  }

  // The expiry, whatever the outcome: a session never outlives what the
  // server granted, nor 30 days, nor (without usable dates) 3 hours.
  uint64_t lifetime = kDefaultLifetimeMs;
  // The strict comparison rules out a zero lifetime and a subtraction that goes below zero.
  const bool datesUsable = (found & Found_Expiration) && (found & Found_ServerTime) &&
                           DateTimeHelper::isValid(expiration) && DateTimeHelper::isValid(serverTime) &&
                           DateTimeHelper::toUnixNanoseconds(expiration) > DateTimeHelper::toUnixNanoseconds(serverTime);
  if (datesUsable) {
    // Taking the difference of two server dates makes the result independent of the local wall
    // clock. A server time of 09:00 and an expiration of 12:00 give 10,800,000 ms after the
    // division from nanoseconds.
    lifetime = (DateTimeHelper::toUnixNanoseconds(expiration) - DateTimeHelper::toUnixNanoseconds(serverTime)) / 1000000u;
    if (lifetime > kMaximumLifetimeMs) {
      logLine(LogLevel_Warning, LogCategory_Authentication, [&](LogStream& s) {
        s << "Session lifetime of " << lifetime << " ms given by the server is limited to " << kMaximumLifetimeMs << " ms";
      });
      lifetime = kMaximumLifetimeMs;
    }
  } else {
    logAuth(LogLevel_Warning, "Problem with ServerTime or ExpirationTime. Defaults expiration time to 3 hours");
  }
  // Counted on the steady clock, so a change of the system time neither prolongs nor shortens the
  // session.
  m_expirationTime = getSteadyTimeNowMs() + lifetime;

  // Returned only now so that the expiry is set in this case too. If the GUID came before the
  // dates, that expiry is the default one.
  if (badGuid) return false;
  // Each mandatory bit has to be present. With 0x3B, for example, bit 0x4 is missing and the log
  // names AcceptedOptIns.
  if ((found & Found_Mandatory) != Found_Mandatory) {
    static constexpr std::pair<uint32_t, const char*> kNames[] = {
        {Found_Ticket, "ticket"},       {Found_ProfileId, "ProfileId"},     {Found_OptIns, "AcceptedOptIns"},
        {Found_SpaceId, "spaceId"},     {Found_Environment, "Environment"}, {Found_Expiration, "Expiration"}};
    logLine(LogLevel_Error, LogCategory_Authentication, [&](LogStream& s) {
      s << "SessionInfo: Could not find the following JSON member(s): ";
      for (const auto& [bit, name] : kNames)
        if (!(found & bit)) s << name << ", ";
      // The answer holds the ticket and session id: only its member names.
      s << " from: {";
      for (const Json& item : value.getItems()) s << "\"" << item.getKeyName() << "\" ";
      s << "}";
    });
    return false;
  }
  logLine(LogLevel_Info, LogCategory_Authentication, [&](LogStream& s) {
    s << "Environment retrieved when parsing session information from server: '" << getEnvironmentName(m_environment)
      << "'";
  });
  if (m_token.isEmpty()) logAuth(LogLevel_Debug, "SessionInfo: Could not find the legacy Token");
  return true;
}

// The session still counts as valid in the very millisecond of its expiry. Without a ticket it is
// invalid whatever the time.
bool SessionInfo::isValid() const { return !m_ticket.isEmpty() && getSteadyTimeNowMs() <= m_expirationTime; }

// The returned reference belongs to this record and must not outlive it. It may hold null, which
// check reports, so a record built without credentials should not be asked for them.
const PlayerCredentialsPtr& SessionInfo::getPlayerCredentials() const {
  check(m_playerCredentials.get() != nullptr, "m_playerCredentials.isValid()",
        "This method shall not be called with using the default constructor");
  return m_playerCredentials;
}

// Token, ticket and session id pass through shown, and the credentials use their own redacting
// operator. A new secret field needs the same treatment before it is added here.
std::ostream& operator<<(std::ostream& stream, const SessionInfo& info) {
  stream << "\n>>>> SessionInfo:  [BEGIN] <<<<\n"
         << "token(" << shown(info.m_token) << "), ticket(" << shown(info.m_ticket) << "), profileId("
         << info.m_profileId << "), userId(" << info.m_userId << "), nameOnPlatform(" << info.m_nameOnPlatform
         << "), spaceId(" << info.m_spaceId << "), environment(" << info.m_environment << "), acceptedOptIns("
         << (info.m_acceptedOptIns ? 1 : 0) << "), clientIp(" << info.m_clientIp << "), sessionId("
         << shown(info.m_sessionId) << "),platformType(" << info.m_platformType << "),";
  for (const AccountIssue& issue : info.m_accountIssues) stream << issue;
  if (info.m_playerCredentials)
    stream << *info.m_playerCredentials;
  else
    stream << "playerCredentials(NULL)";
  return stream << "\n>>>> SessionInfo: [END] <<<<\n";
}

}  // namespace qelservices
