/*
 * Turns a failed REST response into a filled RestServerFault and logs the call. handleError drives
 * it: it resets the fault, logs request and response, then branches on whether the body parses as
 * JSON. A complete error document goes first to handleErrorImpl, then to the status table in
 * mapHttpStatus, and last to the handler's default code; other bodies get a message built here.
 * The steps share the fault, and an m_errorCode of -1 in it means that no mapping has been found
 * yet, so -1 can't serve as a real error code.
 */
#include "qelservices/core/errors/resterrorhandler.h"

#include <string>

#include "qelservices/core/http/httpheader.h"

namespace qelservices {

namespace {

// The 64-bit parameter lets a uint32_t status widen without turning negative.
String decimal(int64_t value) { return String(std::string_view(std::to_string(value))); }

// The context name's text before its first ':'.
String describe(const String& contextName) {
  // Without a ':' find gives npos and substr keeps the whole name. "Login:42" becomes "Login",
  // while ":42" leaves nothing and so gets the placeholder.
  const std::string_view name = contextName.view();
  const String description(name.substr(0, name.find(':')));
  return description.isEmpty() ? String("{Description Missing}") : description;
}

void writeBlock(LogStream& s, const char* name, const String& text) {
  s << "\n---- " << name << " [BEGIN] ----\n" << text << "\n---- " << name << " [END] ----\n";
}

}  // namespace

// The inner block holds what the server's document said and the outer one the client's view.
// HttpCode is printed in the outer block, yet it can come from the document too, because
// readErrorDocument overwrites m_httpCode.
String RestServerFault::dump() const {
  LogStream s;
  s << "\n>>>> RestServerFault Content [BEGIN] <<<<\n"
    << "RequestMethod: " << m_requestMethod << "\n"
    << "RequestUrl: " << m_requestUrl << "\n"
    << "QsErrorCode: " << m_errorCode << "\n"
    << "QsErrorMessage: " << m_errorMessage << "\n"
    << "HttpCode: " << m_httpCode << "\n"
    << "\n---- REST details [BEGIN] ----\n"
    << "ErrorCode: " << m_serverErrorCode << "\n"
    << "ErrorContext: " << m_errorContext << "\n"
    << "Message: " << m_serverMessage << "\n"
    << "Link: " << m_moreInfo << "\n"
    << "TransactionId: " << m_transactionId << "\n"
    << "Transaction Time: " << m_transactionTime << "\n"
    << "\n---- REST details [END] ----\n"
    << "\n>>>> RestServerFault Content [END] <<<<\n";
  return String::fromStream(s);
}

// Headers and body are written separately, and a response without headers gets no header block at
// all. Header names are compared without regard to case, as HTTP treats them, so "set-cookie" is
// redacted as well.
String RestErrorHandler::dumpResponse(const HttpResponse& response) const {
  LogStream s;
  s << "\n---- HttpResponse [BEGIN] ----\nStatus code: " << response.m_statusCode << "\n";
  if (!response.m_headers.isEmpty()) {
    String lines;
    for (const auto& [name, value] : response.m_headers.entries()) {
      // Cookies and tokens a service sends back stay out of the log.
      const bool secret = equalsNoCase(name.view(), "Set-Cookie") || equalsNoCase(name.view(), "Authorization");
      lines += HttpHeader::makeLine(name, secret ? String("<redacted>") : value) + "\n";
    }
    writeBlock(s, "Header", lines);
  }
  const String body = response.getBodyText();
  if (!body.isEmpty()) {
    s << "\n---- Body [BEGIN] ----\n" << body << "\n" << "\n---- Body [END] ----\n";
  } else {
    s << "---- Request Body is Empty ----" << "\n";
  }
  s << "\n---- HttpResponse [END] ----\n";
  return String::fromStream(s);
}

// Copies the document's fields into the fault in one pass and returns true only when seven keys
// were found. Fields are stored as they are met, so on false the fault may be partly filled;
// handleError then sets its own code and message, but the other values still show in dump().
bool RestErrorHandler::readErrorDocument(const Json& root, RestServerFault& fault) const {
  if (root.getType() != JsonType_Object) {
    logText(LogLevel_Info, m_category, "RestErrorHandler: Provided JSON does not respect the format");
    return false;
  }
  bool transactionId = false, errorCode = false, errorContext = false, httpCode = false, message = false,
       transactionTime = false, moreInfo = false;
  // A key of the wrong type falls through the chain and counts as missing: "errorCode": "12" is a
  // string, so errorCode stays false. Unknown keys are ignored, and for a duplicate key the later
  // value wins.
  for (const Json& item : root.getItems()) {
    const String key = item.getKeyName();
    const JsonType type = item.getType();
    if (key == "transactionId") {
      // Any type counts as present; only a string gives the text.
      transactionId = true;
      if (type == JsonType_String)
        fault.m_transactionId = item.getValueString();
      else
        logText(LogLevel_Debug, m_category, "TransactionId was not found/invalid");
    } else if (key == "errorCode" && type == JsonType_Number) {
      errorCode = true;
      fault.m_serverErrorCode = item.getValueInteger();
    } else if (key == "errorContext" && type == JsonType_String) {
      errorContext = true;
      fault.m_errorContext = item.getValueString();
    } else if (key == "httpCode" && type == JsonType_Number) {
      httpCode = true;
      // A negative code becomes 0, which matches no row in mapHttpStatus; a plain cast would turn
      // -1 into 4294967295. The value replaces the transport status that handleError stored, so a
      // response with status 500 whose document says 404 is mapped as not found.
      const int32_t code = item.getValueInteger();
      fault.m_httpCode = code < 0 ? 0u : static_cast<uint32_t>(code);
    } else if (key == "message" && type == JsonType_String) {
      message = true;
      fault.m_serverMessage = item.getValueString();
    } else if (key == "transactionTime" && type == JsonType_String) {
      transactionTime = true;
      fault.m_transactionTime = item.getValueString();
    } else if (key == "moreInfo") {
      // Presence is enough here, so a null moreInfo still leaves the document complete, with
      // m_moreInfo unchanged.
      moreInfo = true;
      if (type == JsonType_String) fault.m_moreInfo = item.getValueString();
    }
  }
  if (transactionId && errorCode && errorContext && httpCode && message && moreInfo && transactionTime) return true;
  // Pairs each flag with its log line, so an incomplete document names every absent field and not
  // just the first.
  const std::pair<bool, const char*> missing[] = {{transactionId, "TransactionId was not found or invalid"},
                                                  {errorCode, "ErrorCode was not found"},
                                                  {errorContext, "ErrorContext was not found"},
                                                  {httpCode, "HttpCode was not found"},
                                                  {message, "Message was not found"},
                                                  {moreInfo, "Link was not found"},
                                                  {transactionTime, "Time was not found"}};
  for (const auto& [found, line] : missing)
    if (!found) logText(LogLevel_Debug, m_category, line);
  logText(LogLevel_Info, m_category, "RestErrorHandler: Provided JSON does not respect the format");
  return false;
}

// Fallback for when handleErrorImpl left the code at -1. It looks up m_httpCode in a fixed table
// and, on a match, sets both the code and the message. Without a match it logs a warning, leaves
// those two fields as they were and returns false, so that the caller applies the default.
bool RestErrorHandler::mapHttpStatus(RestServerFault& fault) const {
  struct Row {
    uint32_t m_status;
    int32_t m_code;
    const char* m_reason;
  };
  static constexpr Row kRows[] = {
      {401, RestError_Unauthorized, "Unauthorized"},
      {403, RestError_Forbidden, "Forbidden"},
      {404, RestError_NotFound, "Not found"},
      {405, RestError_NotAllowed, "Not allowed"},
      {408, RestError_RequestTimeout, "Request timeout"},
      {414, RestError_UrlTooLong, "Request URL was too long"},
      {429, RestError_TooManyRequests, "Too many requests"},
      {500, RestError_InternalServerError, "Internal server error"},
      {501, RestError_NotImplemented, "Not implemented"},
      {502, RestError_BadGateway, "Bad gateway"},
      {503, RestError_ServiceUnavailable, "Service unavailable"},
      {504, RestError_GatewayTimeout, nullptr},
  };
  for (const Row& row : kRows) {
    if (row.m_status != fault.m_httpCode) continue;
    // A null reason marks the row whose text quotes the server message. With 504 and the message
    // "slow", the result is "Common Error Handler: Failed reason: Gateway Timeout - 'slow' -
    // slow".
    const String reason =
        row.m_reason ? String(row.m_reason) : String("Gateway Timeout - '") + fault.m_serverMessage + "'";
    fault.m_errorCode = row.m_code;
    fault.m_errorMessage = String("Common Error Handler: Failed reason: ") + reason + " - " + fault.m_serverMessage;
    return true;
  }
  logLine(LogLevel_Warning, m_category, [&](LogStream& s) {
    s << "Received the following error from the server. HTTP status code: " << fault.m_httpCode << ", message: '"
      << fault.m_serverMessage << "', server error code: " << fault.m_serverErrorCode;
  });
  return false;
}

// Fills the caller's fault and returns the same reference. Everything the fault held before the
// call is to be taken as lost, since it is reset before the response is read.
RestServerFault& RestErrorHandler::handleError(RestServerFault& fault, const HttpResponse& response,
                                               const String& requestText, const String& contextName) {
  const String description = describe(contextName);
  // Set-up runs once per handler, at the first error it handles, and is finished before
  // handleErrorImpl is called.
  if (!m_initialized) {
    initialize();
    m_initialized = true;
  }
  // The transport status is stored after the reset, as the opposite order could wipe it. It stays
  // in force unless the document brings its own httpCode.
  fault.reset();
  fault.m_httpCode = response.m_statusCode;
  const String body = response.getBodyText();
  const Json root(body);

  // Logged before the response is classified, so the exchange is on record whichever branch
  // follows.
  logLine(LogLevel_Error, m_category, [&](LogStream& s) {
    s << "\n>>>> REST CALL FAILURE [BEGIN] <<<<\n";
    writeBlock(s, "REST REQUEST", requestText);
    writeBlock(s, "REST RESPONSE", dumpResponse(response));
    s << "\n>>>> REST CALL FAILURE [END] <<<<\n" << "\n";
  });
  const String status = decimal(response.m_statusCode);
  // Captures the fault by reference and reads m_errorMessage when called, so it must run after the
  // message has its prefix. The status it prints is the transport's, which may differ from
  // fault.m_httpCode.
  auto outcomeLine = [&] {
    logLine(m_level, m_category, [&](LogStream& s) {
      s << fault.m_errorMessage << ". HTTP status code: " << response.m_statusCode
        << ", error code: " << fault.m_serverErrorCode;
    });
  };
  auto prefixed = [&](const String& text) { return description + "/" + text; };

  if (root.isValid()) {
    if (readErrorDocument(root, fault)) {
      handleErrorImpl(fault);
      // The order gives a specific mapping priority: mapHttpStatus runs only while the code is
      // still -1, so it can't overwrite what handleErrorImpl chose.
      if (fault.m_errorCode != -1 || mapHttpStatus(fault)) {
        fault.m_errorMessage = prefixed(fault.m_errorMessage);
        outcomeLine();
      } else {
        // No outcome line here, because mapHttpStatus has already logged a warning with the same
        // server details.
        fault.m_errorCode = m_defaultErrorCode;
        fault.m_errorMessage = prefixed(String("Default Error Handler: Failed reason: ") + fault.m_serverMessage);
      }
    } else {
      // The fault's message gets the context prefix, but the log line carries the bare text. The
      // whole body is quoted in both.
      const String text =
          String("Received an error response from the server with incorrect format: Missing JSON fields. HTTP status code: ") +
          status + ", body: '" + body + "'";
      fault.m_errorCode = m_defaultErrorCode;
      fault.m_errorMessage = prefixed(String("Job failed reason: ") + text);
      logText(LogLevel_Warning, m_category, text.c_str());
    }
  } else if (response.m_statusCode == 404) {
    // Reached only when the body isn't valid JSON. A 404 with a complete error document takes the
    // first branch, so this one stands for an answer that did not come from the service itself.
    // Its message has no context prefix.
    fault.m_errorCode = RestError_NotFound;
    fault.m_errorMessage = "The request did not hit the service. Endpoint not found";
    logLine(LogLevel_Warning, m_category, [&](LogStream& s) {
      s << "The request did not hit the service. Endpoint not found. HTTP status code: " << response.m_statusCode;
    });
  } else {
    const String text =
        String("Received an error response from the server with an unexpected format. HTTP status code: ") + status +
        ", body: '" + body + "'";
    fault.m_errorCode = m_defaultErrorCode;
    fault.m_errorMessage = prefixed(String("Format Error Handler: Failed reason: ") + text);
    logText(LogLevel_Warning, m_category, text.c_str());
  }
  // Comes last so that the dump shows the final code and message.
  logLine(LogLevel_Debug, m_category,
          [&](LogStream& s) { s << description << " has failed with error: " << fault.dump(); });
  return fault;
}

// Returns -1 for an unknown server code, the value handleError tests before it falls back to the
// status table.
int32_t MappedErrorHandler::lookUp(int32_t serverCode) const {
  const auto found = m_errorCodes.find(serverCode);
  return found == m_errorCodes.end() ? -1 : found->second;
}

}  // namespace qelservices
