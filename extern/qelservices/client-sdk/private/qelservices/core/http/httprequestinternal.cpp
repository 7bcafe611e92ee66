/*
 * Runs a request as a chain of steps, where a member function pointer names the step to run next.
 * The executor triggers one step per call, and a step can choose its successor or end the request
 * as a success or an error. The request must be given to the executor before it is executed. The
 * step name is kept for logs and for the cancel message.
 */
#include "qelservices/core/http/httprequestinternal.h"

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httplog.h"

namespace qelservices {

HttpRequestInternal::HttpRequestInternal(const HttpRequestContextPtr& context) : m_context(context) {}

void HttpRequestInternal::cancel() {
  logRequest(LogLevel_Debug, getHandle(), [&](LogStream& s) { s << "HttpRequestInternal canceling at step : " << m_stepName; });
  check(m_state == Processing, "m_state == Processing", "Can't cancel, request is not processing");
  // Leaving Processing is what tells the polling code that the request has stopped. The message
  // records the step it had reached.
  m_state = Canceled;
  m_error = ErrorDetails(HttpError_Canceled, String("Canceled at step : ") + m_stepName);
}

void HttpRequestInternal::setToSuccess() {
  check(m_state == Processing, "m_state == Processing", "Can't set to success, request is not processing");
  m_state = Success;
}

void HttpRequestInternal::setToError(const ErrorDetails& error) {
  check(m_state == Processing, "m_state == Processing", "Can't set to error, request is not processing");
  m_state = Error;
  m_error = error;
}

// Records the step without running it; it runs at the next executeStep. A step that sets no
// successor is therefore run again.
void HttpRequestInternal::setNextStep(Step step, const char* name) {
  m_step = step;
  m_stepName = name;
  logRequest(LogLevel_Debug, getHandle(), [&](LogStream& s) { s << "HttpRequestInternal set next step to : " << name; });
}

void HttpRequestInternal::executeStep() {
  logRequest(LogLevel_Debug, getHandle(),
             [&](LogStream& s) { s << "HttpRequestInternal executing step : " << m_stepName; });
  // The first step must be set before execution starts, because calling through a null member
  // pointer is undefined.
  if (!check(m_step != nullptr, "m_stepMethod != NULL", "No step to execute")) return;
  (this->*m_step)();
}

bool HttpRequestExecutor::execute() {
  // The result is true with or without a request, so it does not show whether a step ran.
  if (!check(m_request != nullptr, "m_request != NULL", "HttpRequestExecutor request internal is NULL!")) return true;
  m_request->executeStep();
  return true;
}

void HttpRequestExecutor::setRequestInternal(HttpRequestInternal* request) {
  check(m_request == nullptr, "m_request == NULL", "HttpRequestExecutor request internal must be NULL to set a new one!");
  m_request = request;
  // The handle is copied so it can be read without going through the request; 0 stands for no
  // request.
  m_handle = request ? request->getHandle() : 0;
}

}  // namespace qelservices
