/*
 * Runs one HTTP request on a libcurl easy handle that the engine owns. initialize() puts the
 * request's headers, method, body and URL on the handle, after which libcurl calls back into the
 * static callbacks with the request as user data. The header callback publishes the status code
 * and refuses some redirects, while the write and read callbacks move body bytes and pause the
 * transfer when the other side has no room or no data. The step methods watch the shared context
 * for a status code or a resume. The TLS callbacks add a certificate pin on top of normal
 * verification.
 */
#include "qelservices/core/http/curl/httprequestcurl.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <string_view>

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httplog.h"
#include "qelservices/core/http/httpstreamentity.h"

namespace qelservices {

namespace {

// Headers that prove who is asking: never sent to an origin the caller
// did not name.
constexpr const char* kCredentialHeaders[] = {"Qel-SessionId", "Authorization", "Proxy-Authorization", "Cookie"};

// The part of a URL that decides whether credentials may follow a redirect. Two origins are equal
// when all three fields are, so each must be normalised before it is compared.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case, brackets kept for IPv6
  long port = 0;
};

// Folds ASCII letters only and does not depend on the locale. Other bytes, such as UTF-8 sequences
// in a host, pass through unchanged.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Expects the scheme in lower case already; "HTTPS" would give 0.
long defaultPort(const std::string& scheme) { return scheme == "https" ? 443 : scheme == "http" ? 80 : 0; }

// Scheme, host and port of "//authority..." after the scheme; false when
// the authority is empty, carries user information or has a bad port.
bool parseAuthority(std::string_view rest, Origin* origin) {
  // The caller must have set origin->scheme before the call, because the default port is taken
  // from it. For "//[::1]:8443/x" the authority is "[::1]:8443", the host "[::1]" and the port
  // 8443.
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  // An IPv6 literal holds colons of its own, so the port can only be looked for after the closing
  // bracket. Anything else there than ":port" makes the authority unreadable.
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    // The split is at the first colon, so "host:1:2" leaves "1:2" as the port and fails the digit
    // check below.
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return false;
  origin->host = lowerCase(host);
  origin->port = defaultPort(origin->scheme);
  // An empty port, as in "host:", is allowed and keeps the default set just above.
  if (!port.empty()) {
    // Five digits are enough for 65535, and the bound also keeps the sum below from overflowing a
    // long. "99999" passes here and is refused by the range check after the loop.
    if (port.size() > 5) return false;
    long value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value == 0 || value > 65535) return false;
    origin->port = value;
  }
  return true;
}

// The header callback lets a request with credentials follow SameOrigin only; the other two differ
// just in the error text that is reported.
enum class RedirectTarget { SameOrigin, OtherOrigin, Unparsable };

// Where a Location value leads, seen from the request's URL. A reference
// without a scheme or authority stays on the request's origin; anything
// that is neither that nor a whole "scheme://authority" URL is refused
// rather than guessed at ("https:/host" is read as a URL by some parsers).
RedirectTarget redirectTarget(std::string_view location, const URLInfo& from) {
  Origin base;
  base.scheme = lowerCase(from.m_scheme.view());
  base.host = lowerCase(from.m_host.view());
  // A port of 0 in the URL counts as not given, and is replaced by the scheme's default just as
  // parseAuthority does for the target.
  base.port = from.m_port != 0 ? from.m_port : defaultPort(base.scheme);
  // Blanks, control characters and backslashes are refused since URL parsers disagree on them:
  // some read "/\host" as "//host", which would turn a local path into another host. The cast
  // matters where char is signed, as bytes from 0x80 up would otherwise be negative and be refused
  // as control characters.
  for (const char c : location)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') return RedirectTarget::Unparsable;
  if (location.empty()) return RedirectTarget::Unparsable;
  Origin target;
  // A reference that starts with "//" names a new host but inherits the scheme, so the scheme is
  // copied first for the default port.
  if (location.substr(0, 2) == "//") {
    target.scheme = base.scheme;
    if (!parseAuthority(location, &target)) return RedirectTarget::Unparsable;
  } else {
    // A scheme is a letter followed by letters, digits, '+', '-' or '.'
    // up to a ':' that comes before any '/', '?' or '#'.
    const size_t colon = location.find(':');
    const size_t separator = location.find_first_of("/?#");
    if (colon == std::string_view::npos || (separator != std::string_view::npos && separator < colon))
      return RedirectTarget::SameOrigin;
    const std::string_view scheme = location.substr(0, colon);
    bool isScheme = !scheme.empty() && ((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z'));
    for (const char c : scheme)
      isScheme = isScheme && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '+' || c == '-' || c == '.');
    // A value such as "1a:b" has a colon in scheme position but no valid scheme in front of it, so
    // it is neither a plain path nor a URL.
    if (!isScheme) return RedirectTarget::Unparsable;
    target.scheme = lowerCase(scheme);
    // The text after the colon must start with "//". "localhost:8080/x" is therefore read as
    // scheme "localhost" followed by "8080/x" and refused.
    if (!parseAuthority(location.substr(colon + 1), &target)) return RedirectTarget::Unparsable;
  }
  return target.scheme == base.scheme && target.host == base.host && target.port == base.port
             ? RedirectTarget::SameOrigin
             : RedirectTarget::OtherOrigin;
}

}  // namespace

// libcurl's callbacks, with access to the request they serve.
struct HttpRequestCurlCallbacks {
  // For the header, write and read callbacks userData is the HttpRequestCurl. A result other than
  // size * count makes libcurl abort the transfer, apart from the special pause value of write.
  static size_t header(char* buffer, size_t size, size_t count, void* userData);
  static size_t write(char* buffer, size_t size, size_t count, void* userData);
  static size_t read(char* buffer, size_t size, size_t count, void* userData);
  // Unlike its neighbours this one gets the HttpEntityReader as userData. The pointer set in
  // initialize() and the cast in the callback must change together, since void* hides a mismatch
  // from the compiler.
  static int seek(void* userData, curl_off_t offset, int origin);
  static int debug(CURL* handle, curl_infotype type, char* data, size_t size, void* userData);
  static CURLcode sslContext(CURL* handle, void* sslContext, void* userData);
  // OpenSSL's verify callback has no user data parameter, so the request is found through the
  // SSL_CTX where sslContext stored it.
  static int verifyPin(int preverified, X509_STORE_CTX* store);
};

HttpWriterWrapperCurl::HttpWriterWrapperCurl(const HttpRequestContextPtr& context)
    : m_context(context),
      m_writer(context->getResponseBody(), &context->bytesReceived()),
      m_isStream(m_writer.getEntity() && m_writer.getEntity()->getContentType() == HttpEntity::Stream) {}

// Tells whether taking this block would bring the body above sizeLimit; reaching the limit exactly
// is allowed. Bytes that were stored before a pause arrive again and must not count twice: with
// position 60, m_skip 60 and a block of 100, only 40 are fresh, and 60 + 40 fits a limit of 100. A
// stream entity is exempt from the limit.
bool HttpWriterWrapperCurl::exceedsLimit(size_t size, uint32_t sizeLimit) const {
  if (m_isStream) return false;
  const size_t fresh = size > m_skip ? size - m_skip : 0;
  return uint64_t{m_writer.getPosition()} + fresh > sizeLimit;
}

// Returns true when the whole block is taken and false when the caller has to pause. libcurl hands
// over a paused block again from its start, so m_skip remembers how much of it is already stored.
// With a block of 100 and room for 60, m_skip becomes 60 and the result is false; the next call
// skips 60, writes the other 40 and sets m_skip back to 0.
bool HttpWriterWrapperCurl::write(const void* data, uint32_t size) {
  const uint32_t handle = m_context->getHandle();
  logRequest(LogLevel_Debug, handle, [&](LogStream& s) { s << "Writer received '" << size << "' bytes"; });
  const uint32_t skip = m_skip < size ? m_skip : size;
  if (skip) logRequest(LogLevel_Debug, handle, [&](LogStream& s) { s << "Skipping '" << skip << "' bytes"; });
  const uint32_t fresh = size - skip;
  const uint32_t written = fresh ? m_writer.write(static_cast<const unsigned char*>(data) + skip, fresh) : 0;
  logRequest(LogLevel_Debug, handle,
             [&](LogStream& s) { s << "Wrote '" << written << "' bytes of the '" << size << "' available"; });
  if (written == fresh) {
    m_skip = 0;
    return true;
  }
  if (written) {
    // Added rather than assigned, because the same block can be cut short several times: 60 and
    // then 10 more bytes stored make a skip of 70.
    m_skip += written;
    logRequest(LogLevel_Debug, handle, [&](LogStream& s) {
      s << "Not enough space to write everything, next write will skip '" << m_skip << "' bytes";
    });
  }
  return false;
}

HttpRequestCurl::HttpRequestCurl(const HttpRequestContextPtr& context, CurlImpl* curlImpl)
    : HttpRequestInternal(context), m_curlImpl(curlImpl) {
  // The step only polls the context. The status code it waits for is put there by the header
  // callback.
  setNextStep(&HttpRequestCurl::stepWaitStatusCode, "HttpRequestCurl::stepWaitStatusCode");
}

HttpRequestCurl::~HttpRequestCurl() {
  // The easy handle keeps a pointer to this list, so the handle has to be done with before the
  // request is destroyed. The engine's endTransfer keeps that order.
  if (m_pHeaders) curl_slist_free_all(m_pHeaders);
  m_pHeaders = nullptr;
  // The easy handle itself is the engine's to clean up.
  m_curlHandle = nullptr;
  delete m_reader;
  delete m_writer;
}

void HttpRequestCurl::cancel() {
  HttpRequestInternal::cancel();
  // A request that already failed, waits for a retry or was interrupted by
  // a component keeps its reason: the engine cancels the transfer of a
  // timed-out request and of an interrupted upload too.
  const HttpRequestContextPtr& context = getContext();
  // setToCanceled would overwrite the state, and with it the reason why the transfer is being
  // ended.
  if (!context->isCanceledOrError() && !context->isRetry() && context->getState() != HttpRequestState::Interrupted)
    context->setToCanceled();
}

void HttpRequestCurl::failTransfer(const ErrorDetails& error) {
  logRequest(LogLevel_Error, getHandle(), [&](LogStream& s) { s << "Http request failed : " << error.m_message; });
  // The message is logged in any case, but the error is stored only while the request is still
  // processing, so that an outcome reached earlier is not replaced.
  if (isProcessing()) setToError(error);
}

// The setters below pass in the result of a call already made, so this only judges and logs it. A
// failure is a warning here; whether it is fatal is up to the caller.
bool HttpRequestCurl::setOptionChecked(CURLcode result, CURLoption option, const String& value) {
  if (result == CURLE_OK) return true;
  logRequest(LogLevel_Warning, getHandle(), [&](LogStream& s) {
    s << "Failed to set Curl option " << static_cast<int>(option) << " to " << value << " ("
      << static_cast<int>(result) << ")";
  });
  return false;
}

bool HttpRequestCurl::setOptionLong(CURLoption option, long value) {
  return setOptionChecked(m_curlImpl->easySetOptLong(m_curlHandle, option, value), option,
                          String::format("%ld", value));
}
bool HttpRequestCurl::setOptionLarge(CURLoption option, curl_off_t value) {
  return setOptionChecked(m_curlImpl->easySetOptLarge(m_curlHandle, option, value), option,
                          String::format("%lld", static_cast<long long>(value)));
}
bool HttpRequestCurl::setOptionText(CURLoption option, const char* value) {
  return setOptionChecked(m_curlImpl->easySetOptText(m_curlHandle, option, value), option, value);
}
bool HttpRequestCurl::setOptionPointer(CURLoption option, void* value) {
  return setOptionChecked(m_curlImpl->easySetOptPointer(m_curlHandle, option, value), option,
                          String::format("%p", value));
}
bool HttpRequestCurl::setOptionDebugCallback(CURLoption option, curl_debug_callback value) {
  return setOptionChecked(m_curlImpl->easySetOptDebugCallback(m_curlHandle, option, value), option, "callback");
}
bool HttpRequestCurl::setOptionSeekCallback(CURLoption option, curl_seek_callback value) {
  return setOptionChecked(m_curlImpl->easySetOptSeekCallback(m_curlHandle, option, value), option, "callback");
}
bool HttpRequestCurl::setOptionSslContextCallback(CURLoption option, curl_ssl_ctx_callback value) {
  return setOptionChecked(m_curlImpl->easySetOptSslContextCallback(m_curlHandle, option, value), option, "callback");
}
bool HttpRequestCurl::setOptionDataCallback(CURLoption option, curl_write_callback value) {
  return setOptionChecked(m_curlImpl->easySetOptDataCallback(m_curlHandle, option, value), option, "callback");
}

// Prepares the handle for one transfer. Most options are joined with &= instead of &&, so a
// failure does not stop the rest and each one that fails is logged. On false the request must not
// be started; what was allocated so far is released by the destructor.
bool HttpRequestCurl::initialize(CURL* handle) {
  check(m_curlHandle == nullptr, "m_curlHandle == NULL", "Curl request already initialized!");
  // Must be set before the first option, as all the setters work on m_curlHandle.
  m_curlHandle = handle;
  const HttpRequestContextPtr& context = getContext();
  const HttpMethod method = context->getMethod();
  const HttpHeader headers = context->getRequestHeaders();
  const bool https = equalsNoCase(context->getUrl().m_scheme.view(), "https");
  m_carriesSessionHeaders = false;
  // Decided once, from the headers the request starts with. The header callback consults it when a
  // redirect arrives.
  for (const char* name : kCredentialHeaders) m_carriesSessionHeaders |= headers.has(name);

  // Keeps libcurl from using signals for its timeouts, which does not work well in a program with
  // several threads.
  bool ok = setOptionLong(CURLOPT_NOSIGNAL, 1);
  if (setOptionLong(CURLOPT_FOLLOWLOCATION, 1)) {
    // By default libcurl turns a POST into a GET after a 301 or 302; these flags keep it a POST. A
    // 303 is left out and still becomes a GET.
    ok &= setOptionLong(CURLOPT_POSTREDIR, CURL_REDIR_POST_301 | CURL_REDIR_POST_302);
  } else {
    ok = false;
  }
  // A starting value; a later setMaxRedirects() call replaces it on the handle.
  ok &= setMaxRedirects(5);
  // Only the web's schemes, and an https request never leaves https.
  ok &= setOptionText(CURLOPT_PROTOCOLS_STR, "http,https");
  ok &= setOptionText(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  ok &= setHeaders(headers);
  ok &= setOptionDataCallback(CURLOPT_HEADERFUNCTION, &HttpRequestCurlCallbacks::header);
  ok &= setOptionPointer(CURLOPT_HEADERDATA, this);

  // A HEAD response has no body, so m_writer stays null, which the write callback allows for.
  if (method != HttpMethod::HEAD) {
    m_writer = new HttpWriterWrapperCurl(context);
    ok &= m_writer != nullptr;
    ok &= setOptionDataCallback(CURLOPT_WRITEFUNCTION, &HttpRequestCurlCallbacks::write);
    ok &= setOptionPointer(CURLOPT_WRITEDATA, this);
  }
  if (method == HttpMethod::POST || method == HttpMethod::PUT || method == HttpMethod::DELETE) {
    m_reader = new HttpEntityReader(context->getRequestBody(), &context->bytesSent());
    if (!m_reader) return false;
    ok &= setOptionDataCallback(CURLOPT_READFUNCTION, &HttpRequestCurlCallbacks::read);
    ok &= setOptionPointer(CURLOPT_READDATA, this);
    ok &= setOptionSeekCallback(CURLOPT_SEEKFUNCTION, &HttpRequestCurlCallbacks::seek);
    // The seek callback gets the reader itself, not the request. libcurl seeks when it must send
    // the body again, for example after a redirect that keeps the method.
    ok &= setOptionPointer(CURLOPT_SEEKDATA, m_reader);
    // Both size options are set because libcurl reads a different one per method: POST uses the
    // POSTFIELDSIZE value, the uploads behind PUT and DELETE use the INFILESIZE value.
    const curl_off_t size = m_reader->getRemaining();
    ok &= setOptionLarge(CURLOPT_POSTFIELDSIZE_LARGE, size);
    ok &= setOptionLarge(CURLOPT_INFILESIZE_LARGE, size);
  }
  // libcurl's trace only when it can be written: it is costly, and it is
  // never asked for header or body data (see the debug callback).
  if (isLogEnabled(LogLevel_Debug, LogCategory_HttpEngine)) {
    // These three results are left out of ok on purpose: a missing trace is no reason to fail the
    // request.
    setOptionLong(CURLOPT_VERBOSE, 1);
    setOptionDebugCallback(CURLOPT_DEBUGFUNCTION, &HttpRequestCurlCallbacks::debug);
    setOptionPointer(CURLOPT_DEBUGDATA, this);
  }
  // The method and the URL are tried only when everything before them worked.
  return ok && setMethod() && setUrl();
}

bool HttpRequestCurl::setHeaders(const HttpHeader& headers) {
  check(m_pHeaders == nullptr, "m_pHeaders == NULL", "m_pHeaders must be NULL.");
  for (const auto& [name, value] : headers.entries()) {
    // One bad header refuses the whole request. A CR LF inside a value would end the line and let
    // the rest of the value pass as a header of its own.
    if (!HttpHeader::isSafeName(name) || !HttpHeader::isSafeValue(value)) {
      logRequestText(LogLevel_Error, getHandle(),
                     "Refusing to send a header whose name is not a token or whose value holds CR, LF or NUL.");
      return false;
    }
    const String line = HttpHeader::makeLine(name, value);
    // curl_slist_append copies the text, so line may go out of scope. On failure it returns null
    // and leaves the old list intact; going through grown keeps m_pHeaders valid for the
    // destructor to free.
    curl_slist* grown = curl_slist_append(m_pHeaders, line.getUtf8());
    if (!grown) return false;
    m_pHeaders = grown;
  }
  // libcurl does not copy the list but reads it during the transfer, so m_pHeaders must live as
  // long as the handle is in use.
  return setOptionPointer(CURLOPT_HTTPHEADER, m_pHeaders);
}

bool HttpRequestCurl::setMethod() {
  bool ok = false;
  switch (getContext()->getMethod()) {
    case HttpMethod::GET: ok = setOptionLong(CURLOPT_HTTPGET, 1); break;
    // No POSTFIELDS are set, which makes libcurl fetch the body through the read callback.
    case HttpMethod::POST: ok = setOptionLong(CURLOPT_POST, 1); break;
    case HttpMethod::PUT: ok = setOptionLong(CURLOPT_UPLOAD, 1); break;
    case HttpMethod::HEAD: ok = setOptionLong(CURLOPT_NOBODY, 1); break;
    case HttpMethod::DELETE:
      // Sent as an upload so that its body goes with it.
      ok = setOptionLong(CURLOPT_UPLOAD, 1) && setOptionText(CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
    default: check(false, "false", "Unexpected HTTP method type."); break;
  }
  if (!ok) logRequestText(LogLevel_Error, getHandle(), "Failed to set request method.");
  return ok;
}

bool HttpRequestCurl::setUrl() {
  const URLInfo url = getContext()->getUrl();
  // The URL is not written: it may carry credentials.
  if (!url.isSafeForTransfer()) {
    logRequestText(LogLevel_Error, getHandle(), "Refusing a request url that holds control characters or blanks.");
    return false;
  }
  // libcurl copies string options, so the temporary text may be gone after the call.
  if (!setOptionText(CURLOPT_URL, url.toString().getUtf8())) {
    logRequestText(LogLevel_Error, getHandle(), "Failed to set request url.");
    return false;
  }
  return true;
}

bool HttpRequestCurl::setUserAgent(const String& userAgent) {
  logRequest(LogLevel_Debug, getHandle(), [&](LogStream& s) { s << "Setting user agent to : '" << userAgent << "'"; });
  return setOptionText(CURLOPT_USERAGENT, userAgent.getUtf8());
}

bool HttpRequestCurl::setPreferredTransferBufferSize(uint32_t size) {
  logRequest(LogLevel_Debug, getHandle(),
             [&](LogStream& s) { s << "Setting preferred transfer buffer size to : '" << size << "'"; });
  return setOptionLong(CURLOPT_BUFFERSIZE, static_cast<long>(size));
}

// Gives "user:password@host:port", "user@host:port" or "host:port", depending on what is filled
// in. A password without a user is left out, and an empty host gives an empty text.
String HttpRequestCurl::makeProxyText(const HttpProxySettings& settings, bool maskPassword) {
  if (settings.m_host.isEmpty()) return String();
  const char* host = settings.m_host.getUtf8();
  if (!settings.m_user.isEmpty() && !settings.m_password.isEmpty()) {
    return String::format("%s:%s@%s:%d", settings.m_user.getUtf8(), maskPassword ? "***" : settings.m_password.getUtf8(),
                          host, settings.m_port);
  }
  if (!settings.m_user.isEmpty()) return String::format("%s@%s:%d", settings.m_user.getUtf8(), host, settings.m_port);
  return String::format("%s:%d", host, settings.m_port);
}

bool HttpRequestCurl::setProxy(const HttpProxySettings& settings) {
  logRequest(LogLevel_Debug, getHandle(),
             [&](LogStream& s) { s << "Setting proxy to : '" << makeProxyText(settings, true) << "'"; });
  // An empty text turns every proxy off for this transfer, also one named
  // by the environment.
  return setOptionText(CURLOPT_PROXY, makeProxyText(settings, false).getUtf8());
}

bool HttpRequestCurl::setCertificateValidation(bool enabled, const String& caBundlePath,
                                               const String& certificateTable) {
  logRequestText(LogLevel_Debug, getHandle(), "Setting Certificate validation");
  bool ok = setOptionLong(CURLOPT_SSL_VERIFYPEER, enabled ? 1 : 0);
  // The value 2 makes libcurl check that the certificate matches the host name.
  ok &= setOptionLong(CURLOPT_SSL_VERIFYHOST, enabled ? 2 : 0);
  // With validation off, neither the CA bundle nor the pin table is looked at.
  if (!enabled) return ok;
  if (!caBundlePath.isEmpty()) ok &= setOptionText(CURLOPT_CAINFO, caBundlePath.getUtf8());
  m_certificateValidator.update(getContext()->getUrl(), certificateTable);
  // The TLS hook is installed only when the validator has a pin to enforce for this URL; otherwise
  // libcurl's own verification stands alone.
  if (m_certificateValidator.isEnforced()) {
    ok &= setOptionSslContextCallback(CURLOPT_SSL_CTX_FUNCTION, &HttpRequestCurlCallbacks::sslContext);
    ok &= setOptionPointer(CURLOPT_SSL_CTX_DATA, this);
  }
  return ok;
}

// libcurl takes -1 as no limit and 0 as refusing the first redirect.
bool HttpRequestCurl::setMaxRedirects(int32_t count) { return setOptionLong(CURLOPT_MAXREDIRS, count); }

// Called from inside the write and read callbacks, which then return libcurl's pause value. Both
// parts are needed: the step is what later wakes the transfer, and the state is what that step
// looks at.
void HttpRequestCurl::pause() {
  setNextStep(&HttpRequestCurl::stepWaitForResume, "HttpRequestCurl::stepWaitForResume");
  getContext()->setToPaused();
}

void HttpRequestCurl::stepWaitStatusCode() {
  const uint32_t status = getContext()->getStatusCode();
  // The header callback reports final codes only, so the request stays in this step through
  // interim 1xx answers and redirects.
  if (status == 0) return;
  logRequest(LogLevel_Debug, getHandle(), [&](LogStream& s) { s << "HttpRequestCurl status code set to :" << status; });
  setNextStep(&HttpRequestCurl::stepWaitForComplete, "HttpRequestCurl::stepWaitForComplete");
}

// Has no work of its own: the end of the transfer is reported by libcurl to the engine, whose
// completeRequest turns it into the outcome.
void HttpRequestCurl::stepWaitForComplete() {
  logRequestText(LogLevel_Debug, getHandle(), "HttpRequestCurl waiting for completion");
}

void HttpRequestCurl::stepWaitForResume() {
  logRequestText(LogLevel_Debug, getHandle(), "HttpRequestCurl waiting resume");
  const HttpRequestContextPtr& context = getContext();
  if (context->getState() != HttpRequestState::Resuming) return;
  logRequestText(LogLevel_Debug, getHandle(), "HttpRequestCurl unpausing request");
  // libcurl may call the write callback before this returns, and that callback may pause the
  // request again. The state therefore has to be read afterwards; if it is Paused, pause() has
  // already set this step again and it must not be replaced.
  m_curlImpl->easyPause(m_curlHandle, CURLPAUSE_CONT);
  if (context->getState() == HttpRequestState::Paused) {
    // The transfer may have been paused before any final status arrived, for instance while
    // sending the body, so the status code decides which step to return to.
    logRequestText(LogLevel_Debug, getHandle(), "HttpRequestCurl resuming has trigger another pause, waiting for resume");
  } else if (context->getStatusCode() != 0) {
    logRequestText(LogLevel_Debug, getHandle(), "HttpRequestCurl resuming to step wait for complete");
    setNextStep(&HttpRequestCurl::stepWaitForComplete, "HttpRequestCurl::stepWaitForComplete");
  } else {
    logRequestText(LogLevel_Debug, getHandle(), "HttpRequestCurl resuming to step set status code");
    setNextStep(&HttpRequestCurl::stepWaitStatusCode, "HttpRequestCurl::stepWaitStatusCode");
  }
}

size_t HttpRequestCurlCallbacks::header(char* buffer, size_t size, size_t count, void* userData) {
  auto* request = static_cast<HttpRequestCurl*>(userData);
  if (!check(request != nullptr, "userData != NULL", "userData parameter must not be NULL.")) return 0;
  const size_t n = size * count;
  const HttpRequestContextPtr& context = request->getContext();

  long code = 0;
  request->m_curlImpl->easyGetInfoLong(request->m_curlHandle, CURLINFO_RESPONSE_CODE, &code);
  // 304 counts as final because it ends the exchange without a new location. A 100 is neither
  // final nor a redirect, so its headers leave no trace in the context.
  const bool final = (code >= 200 && code <= 299) || code == 304 || code >= 400;
  const bool redirect = code >= 300 && code <= 399 && code != 304;
  if (final && static_cast<uint32_t>(code) != context->getStatusCode())
    context->setStatusCode(static_cast<uint32_t>(code));
  // The headers and body of a redirect response do not count.
  if (redirect) context->resetTransferCounters();

  if (n == 0) return 0;
  if (!check(buffer != nullptr, "pBuffer != NULL", "pBuffer parameter must not be NULL (if size > 0)")) return n;
  // The buffer is not terminated by a NUL, so the line is bounded by n alone.
  std::string_view line(buffer, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  // libcurl follows the redirect with every header of the request: one
  // that carries credentials may only go back to the origin it named.
  if (redirect && request->carriesSessionHeaders()) {
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && equalsNoCase(trimBlanks(line.substr(0, colon)), "Location")) {
      // The target is compared with the URL in the context, after blanks around the value are
      // trimmed. A relative Location counts as the same origin.
      const RedirectTarget target = redirectTarget(trimBlanks(line.substr(colon + 1)), context->getUrl());
      if (target != RedirectTarget::SameOrigin) {
        // Decided from the answer, not a failed transfer: a retry would
        // send the credentials to the server that answered so again.
        context->markNotRetryable();
        // The error is stored here, before returning, so that the request carries this reason and
        // not just libcurl's general write error.
        request->failTransfer(ErrorDetails::at(
            HttpError_TransferFailed, target == RedirectTarget::Unparsable
                                          ? "Unreadable redirect refused for a request with credentials"
                                          : "Redirect to another origin refused for a request with credentials"));
        // Anything but n makes libcurl abort, and it does so before the redirect is followed.
        return 0;
      }
    }
  }
  // The colon test drops the status line, such as "HTTP/1.1 200 OK", and the empty line that ends
  // the headers.
  if (final && line.find(':') != std::string_view::npos) context->addResponseHeaderLine(String(line));
  return n;
}

size_t HttpRequestCurlCallbacks::write(char* buffer, size_t size, size_t count, void* userData) {
  auto* request = static_cast<HttpRequestCurl*>(userData);
  if (!check(request != nullptr, "userData != NULL", "NULL pointer not allowed")) return 0;
  const size_t n = size * count;
  if (!request->m_writer) return n;
  // The size is checked first because the writer takes a 32-bit count. Exceeding the limit fails
  // the transfer instead of cutting the body short.
  if (n > UINT32_MAX || request->m_writer->exceedsLimit(n, request->m_maxResponseBodySize)) {
    request->failTransfer(ErrorDetails::at(HttpError_TransferFailed, "Http response body exceeds the size limit"));
    return 0;
  }
  const HttpRequestContextPtr& context = request->getContext();
  // A request that has been canceled or has failed takes the block as if it were written. Pausing
  // it would put it into the paused state and have it wait for a resume.
  if (request->m_writer->write(buffer, static_cast<uint32_t>(n)) || context->isCanceledOrError()) return n;
  logRequestText(LogLevel_Debug, request->getHandle(), "HttpRequestCurl write callback returning pause");
  request->pause();
  // libcurl keeps this block and delivers it again after the resume, which is what m_skip in the
  // writer counts on.
  return CURL_WRITEFUNC_PAUSE;
}

size_t HttpRequestCurlCallbacks::read(char* buffer, size_t size, size_t count, void* userData) {
  auto* request = static_cast<HttpRequestCurl*>(userData);
  if (!check(request != nullptr, "userData != NULL", "NULL pointer not allowed")) return CURL_READFUNC_ABORT;
  check(size == 1, "size == 1", "This libcurl version always call read with size = 1");
  const size_t n = size * count;
  HttpEntityReader* reader = request->m_reader;
  if (!reader) return 0;
  // Asks for no more than libcurl's buffer holds, since the copy below relies on the view fitting
  // into it.
  const HttpEntityBuffer view = reader->getNextBuffer(n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n));
  if (!view.isEmpty()) {
    std::memcpy(buffer, view.m_data, view.m_size);
    // Only moves on after the bytes are copied out of the view.
    reader->consume(view.m_size);
    // Only the count: a body may carry credentials.
    logRequest(LogLevel_Debug, request->getHandle(), [&](LogStream& s) { s << "Successfully read " << view.m_size << " bytes"; });
    return view.m_size;
  }
  // No data now but some still expected means that the body is being supplied as it goes, so the
  // transfer waits. Returning 0 here would tell libcurl that the body is complete.
  if (reader->getRemaining() > 0) {
    logRequestText(LogLevel_Debug, request->getHandle(), "HttpRequestCurl read callback returning pause");
    request->pause();
    return CURL_READFUNC_PAUSE;
  }
  return 0;
}

int HttpRequestCurlCallbacks::seek(void* userData, curl_off_t offset, int origin) {
  auto* reader = static_cast<HttpEntityReader*>(userData);
  // A null reader or a position it cannot reach fails the transfer, as the body could not be sent
  // again correctly.
  return reader && reader->seek(offset, origin) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

int HttpRequestCurlCallbacks::debug(CURL*, curl_infotype type, char* data, size_t size, void* userData) {
  auto* request = static_cast<HttpRequestCurl*>(userData);
  // libcurl's own text only: header and body data may hold tickets and
  // session ids, and TLS data is never of use in a log.
  if (!request || type != CURLINFO_TEXT) return 0;
  logRequest(LogLevel_Debug, request->getHandle(), [&](LogStream& s) {
    s << "curlDebugCallback (curl_infotype : " << static_cast<int>(type) << ") :";
    // The text has no terminating NUL, so it is written by its length.
    s.write(data, static_cast<std::streamsize>(size));
  });
  return 0;
}

namespace {

// Where a TLS context of a pinned transfer keeps its request.
int pinnedRequestIndex() {
  // Allocated once on first use and then shared: sslContext stores under this index and verifyPin
  // reads from it. It is negative when OpenSSL could not provide one.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Returns an empty text when there is no common name. The buffer holds 255 bytes and the NUL, so a
// longer name is cut.
String commonNameOf(X509_NAME* name) {
  char text[256] = {};
  if (!name || X509_NAME_get_text_by_NID(name, NID_commonName, text, sizeof(text)) < 0) return String();
  return String(text);
}

}  // namespace

// libcurl calls this once its own TLS options are applied to the context. If the request cannot be
// attached, the error stops the connection, so it does not go ahead without the pin.
CURLcode HttpRequestCurlCallbacks::sslContext(CURL*, void* sslContext, void* userData) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  const int index = pinnedRequestIndex();
  if (!context || !userData || index < 0 || SSL_CTX_set_ex_data(context, index, userData) != 1)
    return CURLE_SSL_CERTPROBLEM;
  // Peer verification stays on; the callback adds the pin to it.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &HttpRequestCurlCallbacks::verifyPin);
  return CURLE_OK;
}

// OpenSSL calls this for the certificates of the chain, and a result of 0 ends the handshake. An
// earlier refusal is passed on unchanged, so the pin can make verification stricter but cannot
// accept what was already rejected.
int HttpRequestCurlCallbacks::verifyPin(int preverified, X509_STORE_CTX* store) {
  // The chain and the host name are OpenSSL's and libcurl's to refuse; the
  // pin is about the leaf, seen last (depth 0).
  if (!preverified || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
  // The way back to the request goes from the store to the SSL object, to its SSL_CTX and to the
  // slot filled by sslContext. A break anywhere in it leads to a refusal below.
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  SSL_CTX* context = ssl ? SSL_get_SSL_CTX(ssl) : nullptr;
  auto* request = context ? static_cast<HttpRequestCurl*>(SSL_CTX_get_ex_data(context, pinnedRequestIndex())) : nullptr;
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  if (!request || !leaf) return 0;
  const HttpCertificatePin& pin = request->m_certificateValidator.getPin();
  const String name = commonNameOf(X509_get_subject_name(leaf));
  const String issuer = commonNameOf(X509_get_issuer_name(leaf));
  if (!certificateNameMatches(pin.m_commonName, name)) {
    logRequest(LogLevel_Error, request->getHandle(),
               [&](LogStream& s) { s << "Certificate name '" << name << "' does not match the pinned name"; });
    // Keeps the specific reason on the request, since OpenSSL itself only learns that verification
    // failed.
    request->m_pinFailure = HttpError_TlsConnection;
    return 0;
  }
  // An empty issuer in the pin means that the issuer is not checked. Otherwise it must match
  // exactly, including case, unlike the name, which goes through certificateNameMatches.
  if (!pin.m_issuer.isEmpty() && issuer.view() != pin.m_issuer.view()) {
    logRequest(LogLevel_Error, request->getHandle(),
               [&](LogStream& s) { s << "Certificate issuer '" << issuer << "' does not match the pinned issuer"; });
    request->m_pinFailure = HttpError_TlsIssuer;
    return 0;
  }
  return 1;
}

}  // namespace qelservices
