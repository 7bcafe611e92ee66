/*
 * Translates server error codes of the event service into client codes through the table that
 * initialize fills; 1007, for example, becomes 2818. When the lookup gives -1 the fault is left
 * untouched, otherwise its code and message are replaced.
 */
#include "qelservices/services/event/eventerrorhandler.h"

namespace qelservices {

void EventErrorHandler::initialize() {
  static constexpr std::pair<int32_t, int32_t> kCodes[] = {{6003, 2817}, {1007, 2818}, {6000, 2818}, {9000, 101},
                                                           {6001, 2819}, {6002, 2819}, {6004, 2819}, {6005, 2819}};
  for (const auto& [server, code] : kCodes) m_errorCodes[server] = code;
}

void EventErrorHandler::handleErrorImpl(RestServerFault& fault) {
  const int32_t mapped = lookUp(fault.m_serverErrorCode);
  if (mapped == -1) return;
  fault.m_errorCode = mapped;
  fault.m_errorMessage = String("qelservices::EventErrorHandler::handleErrorImpl Failed: ") + fault.m_serverMessage;
}

}  // namespace qelservices
