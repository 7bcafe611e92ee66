#pragma once
// Turning a REST error answer (a status outside 200 to 299) into one
// client error code and message. The handler logs the failed call with its
// request and response, reads the service's error document, tries the
// service kind's own mapping, then the common mapping by HTTP status, and
// falls back to its default code: every path ends with a code.
#include <cstdint>
#include <map>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/http/httpresponse.h"
#include "qelservices/core/log/log.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/rootobject.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

// Client error codes of the REST failures that every service shares.
enum RestErrorCode : int32_t {
  RestError_Unauthorized = 93,
  RestError_Forbidden = 94,
  RestError_NotFound = 95,
  RestError_NotAllowed = 96,
  RestError_RequestTimeout = 97,
  RestError_UrlTooLong = 99,
  RestError_TooManyRequests = 100,
  RestError_InternalServerError = 101,
  RestError_NotImplemented = 102,
  RestError_BadGateway = 103,
  RestError_ServiceUnavailable = 104,
  RestError_GatewayTimeout = 105,
};

struct RestServerFault {
  int32_t m_errorCode = -1;
  String m_errorMessage;
  bool m_failJob = true;
  int32_t m_serverErrorCode = 0;
  String m_serverMessage;
  String m_errorContext;
  uint32_t m_httpCode = 0;
  String m_requestMethod;
  String m_requestUrl;
  String m_transactionId;
  String m_moreInfo;
  String m_transactionTime;

  void reset() { *this = RestServerFault(); }
  // The record as the Debug line shows it.
  String dump() const;
};

class RestErrorHandler : public RootObject {
 public:
  RestErrorHandler(int32_t defaultErrorCode, LogLevel level, LogCategory category)
      : m_defaultErrorCode(defaultErrorCode), m_level(level), m_category(category) {}
  virtual ~RestErrorHandler() = default;

  // Fills the record for the failed answer. The request text is the
  // (redacted) request dump; the context name is the waiting step's, such
  // as "JobRequestConfig::processRequest".
  RestServerFault& handleError(RestServerFault& fault, const HttpResponse& response, const String& requestText,
                               const String& contextName);

  bool isInitialized() const { return m_initialized; }
  int32_t getDefaultErrorCode() const { return m_defaultErrorCode; }

  // True when the root is an object holding all seven members of the
  // error document; what was found is stored in the record.
  bool readErrorDocument(const Json& root, RestServerFault& fault) const;
  // The common mapping by HTTP status; false (code left at -1, Warning
  // line) for a status it does not know.
  bool mapHttpStatus(RestServerFault& fault) const;

 protected:
  // Once, on the first failure handled.
  virtual void initialize() {}
  // The service kind's own mapping: sets the code and message or leaves
  // the code at -1.
  virtual void handleErrorImpl(RestServerFault&) {}

  LogCategory getCategory() const { return m_category; }

 private:
  String dumpResponse(const HttpResponse& response) const;

  int32_t m_defaultErrorCode;
  LogLevel m_level;
  LogCategory m_category;
  bool m_initialized = false;
};

// Handlers of services that map their own server codes through a table.
class MappedErrorHandler : public RestErrorHandler {
 public:
  using RestErrorHandler::RestErrorHandler;
  using CodeMap = std::map<int32_t, int32_t, std::less<int32_t>, ContainerAllocator<std::pair<const int32_t, int32_t>>>;
  const CodeMap& getErrorCodes() const { return m_errorCodes; }

 protected:
  // The mapped code for the server code, or -1.
  int32_t lookUp(int32_t serverCode) const;
  CodeMap m_errorCodes;
};

}  // namespace qelservices
