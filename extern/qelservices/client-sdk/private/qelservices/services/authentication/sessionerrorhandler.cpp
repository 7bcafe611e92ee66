/*
 * Translates the error codes of the server into the library's own codes and readable messages.
 * SessionErrorHandler first tries its own rows for login errors, then falls back on
 * IdentityErrorHandler, which uses the map that initialize has filled through fillErrorCodes.
 */
#include "qelservices/services/authentication/sessionerrorhandler.h"

#include "qelservices/core/helpers/check.h"

namespace qelservices {

void IdentityErrorHandler::initialize() {
  fillErrorCodes();
  // The size is compared after the derived class has filled the map, so a table that is too short
  // shows up at initialization.
  check(m_errorCodes.size() >= NumberOfErrorCodes, "m_errorCodes.size() >= NumberOfErrorCodes",
        "Error codes map is missing some values.");
}

void IdentityErrorHandler::handleErrorImpl(RestServerFault& fault) {
  const char* reason = "";
  switch (fault.m_serverErrorCode) {
    case 1: reason = "Missing parameter"; break;
    case 2: reason = "Invalid parameter"; break;
    case 3: reason = "Unauthorized"; break;
    case 4: reason = "Forbidden"; break;
    case 5: reason = "API deprecated"; break;
    case 100: reason = "Internal server error"; break;
    case 1100: reason = "Forbidden"; break;
    case 1101: reason = "IP throttled"; break;
    case 1201: reason = "User is unconfirmed"; break;
    case 1202: reason = "User is deactivated"; break;
    case 1203: reason = "User is banned"; break;
    case 1204: reason = "User needs to accept latest legal opt-ins"; break;
    default: break;
  }
  const int32_t mapped = lookUp(fault.m_serverErrorCode);
  // A lookup of -1 means there is no mapping, and the code already in the fault is kept. If that
  // is -1 as well, the message stays untouched too.
  if (mapped != -1) fault.m_errorCode = mapped;
  if (fault.m_errorCode == -1) return;
  fault.m_errorMessage = String("qelservices::IdentityErrorHandler::handleErrorImpl failed (") + reason +
                         "): " + fault.m_serverMessage;
}

void SessionErrorHandler::fillErrorCodes() {
  static constexpr std::pair<int32_t, int32_t> kCodes[] = {
      {1, 260},    {2, 261},    {3, 262},    {4, 263},    {5, 265},    {100, 266},  {1100, 267},
      {1101, 268}, {1201, 269}, {1202, 270}, {1203, 271}, {1204, 272}, {1208, 259},
  };
  for (const auto& [server, code] : kCodes) m_errorCodes[server] = code;
}

void SessionErrorHandler::handleErrorImpl(RestServerFault& fault) {
  struct Row {
    int32_t m_server;
    int32_t m_code;
    const char* m_reason;
  };
  static constexpr Row kRows[] = {
      {1001, 273, "Email required"},
      {1004, 274, "Password required"},
      {1208, 259, "Player requested a Corvix session with a XBL/PSN token but is not linked"},
      {1300, 275, "Security code needed"},
      {1301, 276, "Security challenge needed"},
  };
  // A match ends the handling, so these rows take precedence over the map. Server code 1301 gives
  // 276 here, while 1202 matches no row and gets 270 and "User is deactivated" from the base
  // class.
  for (const Row& row : kRows) {
    if (row.m_server != fault.m_serverErrorCode) continue;
    fault.m_errorCode = row.m_code;
    fault.m_errorMessage = String("qelservices::SessionErrorHandler::handleErrorImpl Failed (") + row.m_reason +
                           "): " + fault.m_serverMessage;
    return;
  }
  IdentityErrorHandler::handleErrorImpl(fault);
}

}  // namespace qelservices
