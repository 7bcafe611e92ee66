#include "qelservices/core/http/curl/httpenginecurl.h"

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/curl/curlmemoryhooks.h"
#include "qelservices/core/http/httplog.h"
#include "qelservices/core/tasks/objectthreadroot.h"

namespace qelservices {

namespace {

// The client's error code for a libcurl result. systemError is the
// operating system's error that ended the transfer (0 for none): a TLS
// handshake that the connection broke under (reset or cut while many
// connects wait in a full listen queue) is a failed transfer, retried like
// any other, not a TLS problem that a retry would meet again.
int32_t errorCodeOf(CURLcode result, long systemError) {
  switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
      return systemError != 0 ? HttpError_TransferFailed : HttpError_TlsConnection;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return HttpError_TlsConnection;
    case CURLE_SSL_ISSUER_ERROR:
      return HttpError_TlsIssuer;
    default:
      return HttpError_TransferFailed;
  }
}

void reportMultiFailure(CURLMcode code, const char* call, CurlImpl& curl) {
  checkFailed("static_cast<CURLcode>(code) == CURLE_OK",
              String("Curl function ") + call + " failed, error: " + curl.multiStrError(code),
              std::source_location::current());
}

}  // namespace

SmartPointer<HttpEngineImpl> HttpHelper::createHttpEngineImpl() {
  CurlImpl* curl = new CurlImpl;
  if (!curl) return nullptr;
  HttpEngineCurl* engine = new HttpEngineCurl(curl);
  if (!engine) delete curl;
  return SmartPointer<HttpEngineImpl>(engine);
}

HttpEngineCurl::HttpEngineCurl(CurlImpl* curlImpl) : m_config(new HttpEngineConfig), m_curlImpl(curlImpl) {}

HttpEngineCurl::~HttpEngineCurl() {
  shutdown();
  if (m_globalInitDone) {
    m_globalInitDone = false;
    m_curlImpl->globalCleanup();
  }
  delete m_curlImpl;
  m_requests.clear();
  m_config.reset();
}

bool HttpEngineCurl::initialize(const SmartPointer<HttpEngineConfig>& config) {
  m_config = config;
  const CURLcode result =
      m_curlImpl->globalInitMem(CURL_GLOBAL_ALL, &curlMalloc, &curlFree, &curlRealloc, &curlStrdup, &curlCalloc);
  if (result != CURLE_OK) {
    logLine(LogLevel_Error, LogCategory_HttpEngine,
            [&](LogStream& s) { s << "Curl global init failed, error : " << m_curlImpl->easyStrError(result); });
    return false;
  }
  m_globalInitDone = true;
  m_multiHandle = m_curlImpl->multiInit();
  if (!m_multiHandle) {
    logText(LogLevel_Error, LogCategory_HttpEngine, "Curl multi init failed!");
    return false;
  }
  return true;
}

void HttpEngineCurl::shutdown() {
  if (!m_multiHandle) return;
  check(m_requests.empty(), "m_requests.size() == 0", "HttpEngineCurl shutdown with active request is not expected!");
  // Transfers still here would outlive their multi handle: end them.
  while (!m_requests.empty()) endTransfer(m_requests.begin());
  const CURLMcode code = m_curlImpl->multiCleanup(m_multiHandle);
  if (code != CURLM_OK) reportMultiFailure(code, "m_curlImpl->multiCleanup(m_multiHandle)", *m_curlImpl);
  m_multiHandle = nullptr;
}

HttpRequestInternal* HttpEngineCurl::createRequest(const HttpRequestContextPtr& context) {
  const uint32_t handle = context->getHandle();
  logRequestText(LogLevel_Debug, handle, "HttpEngineCurl creating new HttpRequestCurl.");
  CURL* easy = m_curlImpl->easyInit();
  if (!easy) {
    logRequestText(LogLevel_Error, handle, "HttpEngineCurl failed to initialize the request : curl_easy_init failed.");
    return nullptr;
  }
  HttpRequestCurl* request = new HttpRequestCurl(context, m_curlImpl);
  if (!request || !request->initialize(easy)) {
    logRequestText(LogLevel_Error, handle, "HttpEngineCurl failed to initialize the request : initialize failed.");
    m_curlImpl->easyCleanup(easy);
    delete request;
    return nullptr;
  }

  const HttpEngineConfig& config = *m_config;
  request->setUserAgent(config.m_userAgent);
  request->setPreferredTransferBufferSize(config.m_transferBufferSize);
  if (!config.m_ignoreProxySettings) request->setProxy(config.m_proxySettings);
  request->setCertificateValidation(config.m_certificateValidation, config.m_caBundlePath, config.m_certificateTable);
  request->setOptionLong(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.m_connectTimeoutMs));
  request->setMaxRedirects(config.m_maxRedirects);
  request->setMaxResponseBodySize(config.m_maxResponseBodySize);

  m_requests[easy] = request;
  const CURLMcode code = m_curlImpl->multiAddHandle(m_multiHandle, easy);
  if (code != CURLM_OK) {
    // A transfer that never starts would only end by the inactivity
    // time-out: fail it now.
    reportMultiFailure(code, "m_curlImpl->multiAddHandle(m_multiHandle, easyHandle)", *m_curlImpl);
    m_requests.erase(easy);
    m_curlImpl->easyCleanup(easy);
    delete request;
    return nullptr;
  }
  return request;
}

void HttpEngineCurl::endTransfer(RequestMap::iterator entry) {
  CURL* easy = entry->first;
  HttpRequestCurl* request = entry->second;
  const CURLMcode code = m_curlImpl->multiRemoveHandle(m_multiHandle, easy);
  if (code != CURLM_OK) reportMultiFailure(code, "m_curlImpl->multiRemoveHandle(m_multiHandle, curlHandle)", *m_curlImpl);
  m_curlImpl->easyCleanup(easy);
  m_requests.erase(entry);
  delete request;
}

void HttpEngineCurl::releaseRequest(HttpRequestInternal* request) {
  if (!request) return;
  CURL* easy = static_cast<HttpRequestCurl*>(request)->getCurlHandle();
  const auto entry = m_requests.find(easy);
  if (entry == m_requests.end() || entry->second != request) {
    checkFailed("m_requests.count(curlHandle) == 1",
                String::format("HttpEngineCurl can't release request with http handle : %u", request->getHandle()),
                std::source_location::current());
    return;
  }
  logRequestText(LogLevel_Debug, request->getHandle(), "HttpEngineCurl releasing request.");
  endTransfer(entry);
}

bool HttpEngineCurl::setThreadAffinity(uint64_t mask, ObjectThreadRoot& thread) {
  return thread.getPlatform().setThreadAffinity(mask);
}

HttpRequestExecutor* HttpEngineCurl::createExecutor() {
  logText(LogLevel_Debug, LogCategory_HttpEngine, "HttpEngineCurl creating new HttpRequestExecutor.");
  return new HttpRequestExecutor;
}

void HttpEngineCurl::deleteExecutor(HttpRequestExecutor* executor) {
  if (!executor) return;
  logLine(LogLevel_Debug, LogCategory_HttpEngine, [&](LogStream& s) {
    s << "HttpEngineCurl deleting HttpRequestExecutor for request: " << executor->getHandle();
  });
  delete executor;
}

void HttpEngineCurl::processRequests() {
  if (!m_multiHandle) return;
  int running = 0;
  CURLMcode code;
  do {
    code = m_curlImpl->multiPerform(m_multiHandle, &running);
  } while (code == CURLM_CALL_MULTI_PERFORM);
  if (code != CURLM_OK) {
    logLine(LogLevel_Warning, LogCategory_HttpEngine,
            [&](LogStream& s) { s << "HttpEngineCurl multi perform failed, error : " << m_curlImpl->multiStrError(code); });
  }
  int left = 0;
  while (const CURLMsg* message = m_curlImpl->multiInfoRead(m_multiHandle, &left)) {
    if (!check(message->msg == CURLMSG_DONE, "msg->msg == CURLMSG_DONE", "Unsupported curl message type.")) continue;
    completeRequest(message);
  }
}

void HttpEngineCurl::completeRequest(const CURLMsg* message) {
  if (!check(message && message->easy_handle != nullptr, "msg->easy_handle != NULL",
             "HttpEngineCurl can't complete request handle is NULL"))
    return;
  const auto entry = m_requests.find(message->easy_handle);
  if (entry == m_requests.end()) return;
  HttpRequestCurl* request = entry->second;
  const uint32_t handle = request->getHandle();
  logRequestText(LogLevel_Debug, handle, "HttpEngineCurl completing request.");

  const CURLcode result = message->data.result;
  if (result == CURLE_OK) {
    logRequestText(LogLevel_Debug, handle, "HttpEngineCurl setting request to success.");
    // A final 3xx that was not followed (no Location) never reached the
    // header callback as final: take its status now.
    const HttpRequestContextPtr& context = request->getContext();
    if (context->getStatusCode() == 0) {
      long code = 0;
      if (m_curlImpl->easyGetInfoLong(message->easy_handle, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0)
        context->setStatusCode(static_cast<uint32_t>(code));
    }
    if (request->isProcessing()) request->setToSuccess();
    return;
  }
  // A body cut short (CURLE_PARTIAL_FILE among them) is a failed transfer,
  // never a success with what happened to arrive.
  const char* text = m_curlImpl->easyStrError(result);
  long systemError = 0;
  if (m_curlImpl->easyGetInfoLong(message->easy_handle, CURLINFO_OS_ERRNO, &systemError) != CURLE_OK) systemError = 0;
  // A refused pin says why: a name (144) or an issuer (146) mismatch.
  const int32_t code = request->getPinFailure() ? request->getPinFailure() : errorCodeOf(result, systemError);
  // The codes tell a refused connect from a time-out or a reset, which the
  // text alone does not always.
  logRequest(LogLevel_Error, handle, [&](LogStream& s) {
    s << "Http request failed : " << text << " (curl code " << static_cast<int>(result) << ", system error "
      << systemError << ", error " << code << ")";
  });
  // A scheme the transfer may not use (an https request redirected to
  // plain http among them) is refused again by every retry.
  if (result == CURLE_UNSUPPORTED_PROTOCOL) request->getContext()->markNotRetryable();
  if (request->isProcessing()) request->setToError(ErrorDetails::at(code, text));
}

}  // namespace qelservices
