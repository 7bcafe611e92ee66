#pragma once
// One transfer on one libcurl easy handle. As a stepped request it waits
// for the status code, then for completion, and waits to resume whenever a
// callback paused the transfer for lack of body data or room. libcurl
// calls back into it on the engine thread: headers give the status and the
// response headers, the writer stores the body, the reader feeds the
// request body and rewinds it when a redirect needs it again.
#include <curl/curl.h>

#include <cstdint>

#include "qelservices/core/http/curl/curlimpl.h"
#include "qelservices/core/http/httpcertificatevalidator.h"
#include "qelservices/core/http/httpengineconfig.h"
#include "qelservices/core/http/httpentityio.h"
#include "qelservices/core/http/httprequestinternal.h"

namespace qelservices {

// Hands libcurl's deliveries to the response body. When the body takes
// only part of a delivery the rest is refused (the transfer pauses) and
// libcurl delivers the same bytes again after the pause: the skip count
// makes that write start where the last one stopped.
class HttpWriterWrapperCurl : public RootObject {
 public:
  explicit HttpWriterWrapperCurl(const HttpRequestContextPtr& context);

  // True when the whole delivery is now in the body.
  bool write(const void* data, uint32_t size);
  // True when the delivery would carry a body that is held in memory (not
  // a stream) past the size limit.
  bool exceedsLimit(size_t size, uint32_t sizeLimit) const;
  uint32_t getSkip() const { return m_skip; }
  uint32_t getPosition() const { return m_writer.getPosition(); }

 private:
  HttpRequestContextPtr m_context;
  HttpEntityWriter m_writer;
  uint32_t m_skip = 0;
  bool m_isStream;
};

class HttpRequestCurl : public HttpRequestInternal {
 public:
  HttpRequestCurl(const HttpRequestContextPtr& context, CurlImpl* curlImpl);
  ~HttpRequestCurl() override;

  // Also marks the context canceled.
  void cancel() override;

  // Sets the per-request options on the handle; false when a mandatory one
  // was refused, the headers are not safe to send, or the method or URL
  // could not be set.
  bool initialize(CURL* handle);
  bool setUserAgent(const String& userAgent);
  bool setPreferredTransferBufferSize(uint32_t size);
  bool setProxy(const HttpProxySettings& settings);
  // Peer and host name verification for https against the CA bundle (the
  // system store when empty), and the certificate table's pin for the
  // request's host, checked during the handshake.
  bool setCertificateValidation(bool enabled, const String& caBundlePath = String(),
                                const String& certificateTable = String());
  bool setMaxRedirects(int32_t count);
  bool setHeaders(const HttpHeader& headers);
  bool setMethod();
  bool setUrl();
  // Takes effect for the body written from now on.
  void setMaxResponseBodySize(uint32_t size) { m_maxResponseBodySize = size; }

  bool setOptionLong(CURLoption option, long value);
  bool setOptionLarge(CURLoption option, curl_off_t value);
  bool setOptionText(CURLoption option, const char* value);
  bool setOptionPointer(CURLoption option, void* value);
  bool setOptionDebugCallback(CURLoption option, curl_debug_callback value);
  bool setOptionSeekCallback(CURLoption option, curl_seek_callback value);
  bool setOptionDataCallback(CURLoption option, curl_write_callback value);
  bool setOptionSslContextCallback(CURLoption option, curl_ssl_ctx_callback value);

  void stepWaitStatusCode();
  void stepWaitForComplete();
  void stepWaitForResume();

  // Fails the transfer from inside a callback (when it is still
  // processing); the callback then makes libcurl abort it.
  void failTransfer(const ErrorDetails& error);

  CURL* getCurlHandle() const { return m_curlHandle; }
  const HttpCertificateValidator& getCertificateValidator() const { return m_certificateValidator; }
  // The error code of a refused pin (144 name, 146 issuer), else 0.
  int32_t getPinFailure() const { return m_pinFailure; }
  bool hasWriter() const { return m_writer != nullptr; }
  bool hasReader() const { return m_reader != nullptr; }
  // Proxy text as set, the password masked (for log lines).
  static String makeProxyText(const HttpProxySettings& settings, bool maskPassword);

 private:
  friend struct HttpRequestCurlCallbacks;

  bool setOptionChecked(CURLcode result, CURLoption option, const String& value);
  void pause();
  // True when the request carries a credential header (session id,
  // authorisation, cookie): it may only be redirected to its own origin.
  bool carriesSessionHeaders() const { return m_carriesSessionHeaders; }

  CURL* m_curlHandle = nullptr;
  CurlImpl* m_curlImpl;
  HttpWriterWrapperCurl* m_writer = nullptr;
  HttpEntityReader* m_reader = nullptr;
  curl_slist* m_pHeaders = nullptr;
  uint32_t m_maxResponseBodySize = 16u * 1024 * 1024;
  bool m_carriesSessionHeaders = false;
  HttpCertificateValidator m_certificateValidator;
  int32_t m_pinFailure = 0;
};

}  // namespace qelservices
