/*
 * Turns HTTP 400 with server code 1000 into client error 1281 with its own message; any other
 * fault passes unchanged.
 */
#include "qelservices/services/corvixWin/corvixwinerrorhandler.h"

namespace qelservices {

void CorvixWinErrorHandler::handleErrorImpl(RestServerFault& fault) {
  if (fault.m_httpCode != 400 || fault.m_serverErrorCode != 1000) return;
  fault.m_errorCode = 1281;
  fault.m_errorMessage = "qelservices::CorvixWinErrorHandler::handleErrorImpl Failed: An invalid parameter was received";
}

}  // namespace qelservices
