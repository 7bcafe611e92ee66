// The libcurl transport against the loopback server: methods, headers,
// redirects, status and header storage, failures and their codes, the
// limits that keep outside input in bounds, and paused transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "qelservices/core/http/httpstreamentity.h"
#include "testsupport/httpserver/loopbackhttpserver.h"
#include "tests/fakeservicesserver.h"
#include "tests/httpcurldriver.h"
#include "tests/qelservicestestsupport.h"

namespace qelservices::testing {
namespace {

using testsupport::LoopbackHttpServer;
using testsupport::RecordedRequest;
using testsupport::ScriptedAnswer;

// Moves its by-value arguments into the answer's status, body and headers. What else an answer can
// do (hold, drip, chunk, abort) stays at the defaults of ScriptedAnswer, so a test that needs it
// sets the field on the returned object before it calls script().
ScriptedAnswer answer(int status, std::string body = std::string(),
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedAnswer scripted;
  scripted.m_status = status;
  scripted.m_body = std::move(body);
  scripted.m_headers = std::move(headers);
  return scripted;
}

// An empty body leaves m_body untouched, so the request carries no entity rather than an entity of
// length zero. The text passes through c_str() on its way into String, so this helper suits
// printable bodies and not ones with a NUL byte inside.
HttpRequestData request(HttpMethod method, const std::string& url, const std::string& body = std::string()) {
  HttpRequestData data;
  data.m_method = method;
  data.m_url = URLInfo(String(url.c_str()));
  if (!body.empty()) data.m_body = HttpEntityPtr(new HttpBinaryEntity(String(body.c_str())));
  return data;
}

// gtest builds a new fixture object for each test, so scripted answers and recorded requests do
// not carry over from one test to the next. Within a test they do add up, which is why tests with
// several rows compare against a count taken before the row.
class HttpCurlTest : public LiveClientTest {
 protected:
  void SetUp() override {
    LiveClientTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to build URLs
    // for a server that is not listening.
    ASSERT_TRUE(m_server.isRunning());
  }

  // Runs one request to completion on a fresh transport.
  HttpRequestContextPtr run(const HttpRequestData& data, SmartPointer<HttpEngineConfig> config = nullptr) {
    // The driver lives only for this call, while the returned context keeps the outcome readable
    // afterwards. The checks are EXPECT because gtest's ASSERT macros return without a value and
    // do not compile in a function that returns one.
    CurlDriver driver(new CurlImpl, config);
    EXPECT_TRUE(driver.isInitialized());
    HttpRequestContextPtr context = driver.start(data);
    EXPECT_TRUE(driver.runToCompletion());
    return context;
  }

  LoopbackHttpServer m_server;
};

TEST_F(HttpCurlTest, EveryMethodArrivesWithTheUserAgentOneLinePerHeaderAndItsBody) {
  struct Row {
    HttpMethod method;
    const char* sent;
    const char* body;
    // False where the answer's text must not show up in the response: a HEAD answer has headers
    // but no body.
    bool bodyStored;
  };
  const Row rows[] = {
      {HttpMethod::GET, "GET", "", true},
      {HttpMethod::POST, "POST", "{\"a\":1}", true},
      {HttpMethod::PUT, "PUT", "put body", true},
      {HttpMethod::DELETE, "DELETE", "delete body", true},
      {HttpMethod::HEAD, "HEAD", "", false},
  };
  // One driver carries the five transfers at the same time, so they may reach the server in any
  // order. That is why the records are looked up by method further down and not by position.
  CurlDriver driver;
  ASSERT_TRUE(driver.isInitialized());
  std::vector<HttpRequestContextPtr> contexts;
  for (const Row& row : rows) {
    // The server answers HEAD from the script for GET. The target still differs (/m/HEAD against
    // /m/GET), so the two rows cannot take each other's answer.
    m_server.script(row.method == HttpMethod::HEAD ? "GET" : row.sent, std::string("/m/") + row.sent,
                    answer(200, std::string("answer to ") + row.sent));
    HttpRequestData data = request(row.method, m_server.url(std::string("/m/") + row.sent), row.body);
    data.m_headers.set("Qel-AppId", "app-1");
    data.m_headers.set("Content-Type", "application/json");
    contexts.push_back(driver.start(data));
  }
  ASSERT_TRUE(driver.runToCompletion());
  // The client being finished is not taken as proof that the server's record is complete; this
  // waits for the five entries before they are read.
  ASSERT_TRUE(m_server.waitForRequests(std::size(rows)));

  std::map<std::string, RecordedRequest> byMethod;
  for (const RecordedRequest& recorded : m_server.requests()) byMethod[recorded.m_method] = recorded;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    ASSERT_TRUE(byMethod.count(row.sent)) << row.sent;
    const RecordedRequest& recorded = byMethod[row.sent];
    EXPECT_EQ(recorded.m_target, std::string("/m/") + row.sent);
    EXPECT_EQ(recorded.header("User-Agent"), "QelServices_SDK_HTTP_Client_3.1.2.141876_PC") << row.sent;
    // libcurl adds headers of its own, such as a form Content-Type on a POST. A client header sent
    // beside such a default instead of replacing it would be counted twice here.
    for (const char* name : {"User-Agent", "Qel-AppId", "Content-Type", "Host"})
      EXPECT_EQ(recorded.headerCount(name), 1u) << row.sent << " " << name;
    EXPECT_EQ(recorded.header("Qel-AppId"), "app-1");
    EXPECT_EQ(recorded.m_body, row.body) << row.sent;

    HttpRequestContext& context = *contexts[i];
    EXPECT_TRUE(context.isSuccessful()) << row.sent;
    EXPECT_EQ(context.getStatusCode(), 200u);
    EXPECT_EQ(text(context.getResponse().getBodyText()), row.bodyStored ? std::string("answer to ") + row.sent : "")
        << row.sent;
    // Tests the first character, so rows without a body skip the check. For the POST row the
    // expected count is 7, the length of its JSON text.
    if (*row.body) {
      EXPECT_EQ(context.bytesSent().load(), std::strlen(row.body)) << row.sent;
    }
  }
}

TEST_F(HttpCurlTest, RedirectStoresOnlyTheFinalStatusAndItsHeaders) {
  // Both the status and the extra headers of this first answer have to disappear from the stored
  // response, and X-Hop exists just to make a leftover visible.
  m_server.script("GET", "/hop", answer(302, "moved", {{"Location", "/final"}, {"X-Hop", "1"}}));
  m_server.script("GET", "/final", answer(200, "arrived", {{"X-Final", "yes"}}));
  HttpRequestContextPtr context = run(request(HttpMethod::GET, m_server.url("/hop")));
  EXPECT_TRUE(context->isSuccessful());
  const HttpResponse response = context->getResponse();
  EXPECT_EQ(response.m_statusCode, 200u);
  EXPECT_EQ(text(response.getBodyText()), "arrived");
  EXPECT_EQ(text(response.m_headers.get("X-Final")), "yes");
  // libcurl reports the header lines of each response on the way, the redirect's included. The
  // transport therefore has to drop what it stored for /hop when the answer from /final begins.
  EXPECT_FALSE(response.m_headers.has("X-Hop"));
  EXPECT_FALSE(response.m_headers.has("Location"));
  // "arrived" is 7 bytes; with the 5 of "moved" added the counter would show 12.
  EXPECT_EQ(context->bytesReceived().load(), 7u);  // the redirect's body does not count
}

TEST_F(HttpCurlTest, NotModifiedIsStoredWithItsHeadersAndBlankAroundColonsIsTrimmed) {
  m_server.script("GET", "/cached", answer(304, "", {{"ETag", "\"v1\""}}));
  // The name ends in a blank and the value holds a colon with blanks on both sides, so the header
  // line has two colons that the parser must deal with.
  m_server.script("GET", "/odd", answer(200, "ok", {{"X-A ", "b : c"}}));
  HttpRequestContextPtr cached = run(request(HttpMethod::GET, m_server.url("/cached")));
  EXPECT_TRUE(cached->isSuccessful());
  EXPECT_EQ(cached->getStatusCode(), 304u);
  // The server sent the name as ETag, so the lookup in lower case also shows that header names are
  // found regardless of case.
  EXPECT_EQ(text(cached->getResponse().m_headers.get("etag")), "\"v1\"");

  HttpRequestContextPtr odd = run(request(HttpMethod::GET, m_server.url("/odd")));
  // The blanks go around the colon inside the value too: "b : c" is stored as "b:c", not just
  // stripped at its ends.
  EXPECT_EQ(text(odd->getResponse().m_headers.get("X-A")), "b:c");
}

TEST_F(HttpCurlTest, ErrorStatusesAreCompletedTransfersForTheCallerToJudge) {
  m_server.script("GET", "/missing", answer(404, "{\"errorCode\":1}"));
  HttpRequestContextPtr context = run(request(HttpMethod::GET, m_server.url("/missing")));
  // isSuccessful() speaks of the transfer and not of the status: an answer that arrived whole is a
  // success even at 404. Code that uses the transport has to look at getStatusCode() itself.
  EXPECT_TRUE(context->isSuccessful());
  EXPECT_EQ(context->getStatusCode(), 404u);
  EXPECT_EQ(text(context->getResponse().getBodyText()), "{\"errorCode\":1}");
}

TEST_F(HttpCurlTest, TransfersRunSideBySideAndDrippedBodiesArriveWhole) {
  // The server holds both answers back until both requests are in, so the
  // second arrives while the first is still being answered.
  for (const char* path : {"/slow1", "/slow2"}) {
    ScriptedAnswer slow = answer(200, path);
    slow.m_hold = true;
    m_server.script("GET", path, slow);
  }
  // Fifty bytes in pieces of 10 make five pieces, 5 ms apart, so the body reaches the client in
  // several reads and has to be joined in order.
  ScriptedAnswer drip = answer(200, std::string(50, 'd'));
  drip.m_dripBytes = 10;
  drip.m_dripEvery = testsupport::Milliseconds(5);
  m_server.script("GET", "/drip", drip);

  CurlDriver driver;
  HttpRequestContextPtr first = driver.start(request(HttpMethod::GET, m_server.url("/slow1")));
  HttpRequestContextPtr second = driver.start(request(HttpMethod::GET, m_server.url("/slow2")));
  HttpRequestContextPtr dripped = driver.start(request(HttpMethod::GET, m_server.url("/drip")));
  // The driver is kept running while the test waits, since the transfers move forward through it.
  // rfind with position 0 is a prefix test: /slow1 and /slow2 count, /drip does not, whenever it
  // arrives.
  ASSERT_TRUE(driver.runUntil([this] {
    int slow = 0;
    for (const RecordedRequest& recorded : m_server.requests()) slow += recorded.m_target.rfind("/slow", 0) == 0;
    return slow == 2;
  }));
  // Both requests have reached the server by now but neither answer has been let go, so the first
  // transfer must still be open.
  EXPECT_FALSE(first->isComplete());
  m_server.releaseHeld();
  ASSERT_TRUE(driver.runToCompletion());
  EXPECT_EQ(text(first->getResponse().getBodyText()), "/slow1");
  EXPECT_EQ(text(second->getResponse().getBodyText()), "/slow2");
  EXPECT_EQ(text(dripped->getResponse().getBodyText()), std::string(50, 'd'));
  // The concurrency figures are read once the three answers have ended, when no record is still
  // being worked on.
  ASSERT_TRUE(m_server.waitForAnswersEnded(3));
  int mostAtOnce = 0;
  for (const RecordedRequest& recorded : m_server.requests()) mostAtOnce = std::max(mostAtOnce, recorded.m_concurrent);
  // The two held requests were open together, so at least one record must show 2 or more.
  // Transfers run one after another would leave the highest figure at 1.
  EXPECT_GE(mostAtOnce, 2);
}

TEST_F(HttpCurlTest, RefusedConnectionsFailWithTransferError) {
  // Two ports on which nothing is expected to listen, so the connection itself fails and there is
  // no status to look at.
  for (const int port : {1, LoopbackHttpServer::refusedPort()}) {
    HttpRequestContextPtr context =
        run(request(HttpMethod::GET, "http://127.0.0.1:" + std::to_string(port) + "/nothing"));
    EXPECT_TRUE(context->isComplete()) << port;
    EXPECT_EQ(context->getState(), HttpRequestState::Error) << port;
    // 82 is the code the transport gives for a transfer that failed, whatever the cause; the tests
    // below expect it for short bodies, size limits and refused redirects as well.
    EXPECT_EQ(context->getError().m_code, 82) << port;
    EXPECT_FALSE(context->getError().m_message.isEmpty());
  }
}

TEST_F(HttpCurlTest, BodiesCutShortFailInsteadOfPassingForComplete) {
  struct Row {
    const char* path;
    ScriptedAnswer scripted;
  };
  ScriptedAnswer longer = answer(200, std::string(3000, 'x'));
  // Announces 500 bytes more than are sent: 3500 promised, 3000 delivered, and then the end of the
  // connection.
  longer.m_extraContentLength = 500;
  ScriptedAnswer aborted = answer(200, std::string(3000, 'y'));
  // Here the announced length is right, but the server gives up after 1000 of the 3000 bytes.
  aborted.m_abortAfter = 1000;
  ScriptedAnswer chunkedAbort = answer(200, std::string(3000, 'z'));
  chunkedAbort.m_chunked = true;
  chunkedAbort.m_dripBytes = 1000;
  // Pieces of 1000 with an abort at 2000: the last piece and the closing zero-length chunk do not
  // arrive. Without a Content-Length that missing chunk is the one sign that the body is
  // incomplete.
  chunkedAbort.m_abortAfter = 2000;
  const Row rows[] = {{"/longer", longer}, {"/aborted", aborted}, {"/chunked-abort", chunkedAbort}};
  for (const Row& row : rows) {
    m_server.script("GET", row.path, row.scripted);
    HttpRequestContextPtr context = run(request(HttpMethod::GET, m_server.url(row.path)));
    // In each row the client has already seen a status of 200, so the state must come from how the
    // transfer ended and not from the status.
    EXPECT_EQ(context->getState(), HttpRequestState::Error) << row.path;
    EXPECT_EQ(context->getError().m_code, 82) << row.path;
    EXPECT_FALSE(context->isSuccessful()) << row.path;
  }
  // The counterpart of the chunked row, with the same pieces but no abort. It shows that the
  // failure above comes from the cut and not from chunked transfer as such.
  ScriptedAnswer chunked = answer(200, std::string(3000, 'c'));
  chunked.m_chunked = true;
  chunked.m_dripBytes = 1000;
  m_server.script("GET", "/chunked", chunked);
  HttpRequestContextPtr whole = run(request(HttpMethod::GET, m_server.url("/chunked")));
  EXPECT_TRUE(whole->isSuccessful());
  EXPECT_EQ(text(whole->getResponse().getBodyText()), std::string(3000, 'c'));
}

TEST_F(HttpCurlTest, ResponseBodiesAreCappedBySetting) {
  SmartPointer<HttpEngineConfig> config(new HttpEngineConfig);
  // The default cap is 16 MiB, 16777216 bytes; it is checked before the test lowers it to 4096 for
  // both runs.
  EXPECT_EQ(config->m_maxResponseBodySize, 16u * 1024 * 1024);
  config->m_maxResponseBodySize = 4096;
  m_server.script("GET", "/fits", answer(200, std::string(4096, 'f')));
  m_server.script("GET", "/big", answer(200, std::string(20000, 'b')));
  HttpRequestContextPtr fits = run(request(HttpMethod::GET, m_server.url("/fits")), config);
  EXPECT_TRUE(fits->isSuccessful());
  // The limit is inclusive: a body of exactly 4096 bytes passes.
  EXPECT_EQ(fits->getResponseBody()->getSize(), 4096u);
  HttpRequestContextPtr big = run(request(HttpMethod::GET, m_server.url("/big")), config);
  EXPECT_EQ(big->getState(), HttpRequestState::Error);
  EXPECT_EQ(big->getError().m_code, 82);
  // How much was stored before the refusal is left open, but it may not exceed the cap.
  EXPECT_LE(big->getResponseBody()->getSize(), 4096u);
}

TEST_F(HttpCurlTest, RedirectsAreLimitedToFive) {
  // Six redirects, /r0 to /r5, lead to /r6, which is one more than the limit allows.
  for (int hop = 0; hop < 6; ++hop)
    m_server.script("GET", "/r" + std::to_string(hop), answer(302, "", {{"Location", "/r" + std::to_string(hop + 1)}}));
  m_server.script("GET", "/r6", answer(200, "end"));
  m_server.script("GET", "/s1", answer(302, "", {{"Location", "/s2"}}));
  // With /s1 above this makes five redirects, /s1 to /s5, before /s6 answers 200. The two chains
  // sit on either side of the limit.
  for (int hop = 2; hop <= 5; ++hop)
    m_server.script("GET", "/s" + std::to_string(hop), answer(302, "", {{"Location", "/s" + std::to_string(hop + 1)}}));
  m_server.script("GET", "/s6", answer(200, "five hops"));

  HttpRequestContextPtr six = run(request(HttpMethod::GET, m_server.url("/r0")));
  EXPECT_EQ(six->getError().m_code, 82);
  HttpRequestContextPtr five = run(request(HttpMethod::GET, m_server.url("/s1")));
  EXPECT_TRUE(five->isSuccessful());
  EXPECT_EQ(text(five->getResponse().getBodyText()), "five hops");
}

TEST_F(HttpCurlTest, SessionHeadersNeverFollowARedirectToAnotherHost) {
  // The same server and port under another host name. If the redirect were followed, the request
  // would land in the same record, so a leak is seen here without a second server.
  const std::string elsewhere = "http://localhost:" + std::to_string(m_server.port()) + "/final";
  struct Row {
    const char* sessionHeader;
    const char* location;
    bool followed;
  };
  // The last two rows are the controls: a session header may follow a redirect within the host,
  // and a request without credentials may go to the other host. The refusal thus needs both a
  // credential and a change of host.
  const Row rows[] = {
      {"Qel-SessionId", "elsewhere", false},
      {"Authorization", "elsewhere", false},
      {"Qel-SessionId", "/final", true},
      {nullptr, "elsewhere", true},
  };
  for (const Row& row : rows) {
    const std::string location = std::string(row.location) == "elsewhere" ? elsewhere : row.location;
    m_server.script("GET", "/login", answer(302, "", {{"Location", location}}));
    m_server.script("GET", "/final", answer(200, "final"));
    HttpRequestData data = request(HttpMethod::GET, m_server.url("/login"));
    if (row.sessionHeader) data.m_headers.set(row.sessionHeader, "8c1e6f6e-0000-4000-8000-000000000001");
    const size_t before = m_server.requests().size();
    HttpRequestContextPtr context = run(data);
    const std::vector<RecordedRequest> seen = m_server.requests();
    // The record grows across rows, so the row is judged by its increase: two new requests ending
    // in /final if followed, only /login if refused.
    const bool reachedFinal = seen.size() == before + 2 && seen.back().m_target == "/final";
    EXPECT_EQ(reachedFinal, row.followed) << row.location;
    EXPECT_EQ(context->isSuccessful(), row.followed) << row.location;
    if (!row.followed) {
      EXPECT_EQ(context->getError().m_code, 82);
      // Clears the unused answer for the next row.
      run(request(HttpMethod::GET, m_server.url("/final")));
    }
  }
}

TEST_F(HttpCurlTest, CredentialsFollowAnHttpsRedirectOnlyToTheSameSchemeHostAndPort) {
  const testsupport::TestCertificates& certificates = FakeServicesCertificates::get().certificates();
  ASSERT_TRUE(certificates.isValid());
  // Two servers with the same certificate and address, so only the port tells them apart and a
  // refusal cannot come from a failed handshake.
  LoopbackHttpServer origin(certificates.m_leaf);
  LoopbackHttpServer otherPort(certificates.m_leaf);
  ASSERT_TRUE(origin.isRunning() && otherPort.isRunning());
  SmartPointer<HttpEngineConfig> config(new HttpEngineConfig);
  config->m_caBundlePath = String(FakeServicesCertificates::get().caPath().c_str());
  const std::string here = std::to_string(origin.port());
  const std::string there = std::to_string(otherPort.port());
  const std::string secret = "8c1e6f6e-0000-4000-8000-000000000002";
  struct Row {
    const char* header;  // null: no credential
    std::string location;
    bool followed;
  };
  // Refused are another port, a scheme with one slash or none after it, a scheme-relative address
  // to the other port, user information in front of the right host, and plain http. Followed are
  // the same origin written with HTTPS in capitals, as a scheme-relative address or as a path, and
  // any port when no credential is sent.
  const Row rows[] = {
      {"Qel-SessionId", "https://127.0.0.1:" + there + "/final", false},
      {"Qel-SessionId", "https:/127.0.0.1:" + there + "/final", false},
      {"Qel-SessionId", "https:127.0.0.1:" + there + "/final", false},
      {"Qel-SessionId", "//127.0.0.1:" + there + "/final", false},
      {"Qel-SessionId", "https://user@127.0.0.1:" + here + "/final", false},
      {"Qel-SessionId", "http://127.0.0.1:" + here + "/final", false},
      {"Authorization", "https://127.0.0.1:" + there + "/final", false},
      {"Cookie", "https://127.0.0.1:" + there + "/final", false},
      {"Qel-SessionId", "HTTPS://127.0.0.1:" + here + "/final", true},
      {"Qel-SessionId", "//127.0.0.1:" + here + "/final", true},
      {"Qel-SessionId", "/final", true},
      {nullptr, "https://127.0.0.1:" + there + "/final", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.header ? row.header : "no credential") + " to " + row.location);
    origin.script("GET", "/login", answer(302, "", {{"Location", row.location}}));
    // Both servers get the answer because the row's Location decides which of them, if either,
    // will be asked for it.
    for (LoopbackHttpServer* server : {&origin, &otherPort}) server->script("GET", "/final", answer(200, "final"));
    const size_t hereBefore = origin.requests().size(), thereBefore = otherPort.requests().size();
    HttpRequestData data = request(HttpMethod::GET, origin.url("/login"));
    if (row.header) data.m_headers.set(row.header, secret.c_str());
    HttpRequestContextPtr context = run(data, config);
    std::vector<RecordedRequest> seen = origin.requests();
    // Cuts away what earlier rows recorded, so that index 0 is this row's /login.
    seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(hereBefore));
    const std::vector<RecordedRequest> elsewhere = otherPort.requests();
    // Appends the new records of the other server behind those of the first. A redirect followed
    // across ports then reads like one that stayed: /login, then /final.
    seen.insert(seen.end(), elsewhere.begin() + static_cast<std::ptrdiff_t>(thereBefore), elsewhere.end());
    EXPECT_EQ(context->isSuccessful(), row.followed);
    // Only the first request when refused; nothing reached either server.
    EXPECT_EQ(seen.size(), row.followed ? 2u : 1u);
    if (!seen.empty()) {
      EXPECT_EQ(seen[0].m_target, "/login");
    }
    if (row.followed) {
      if (seen.size() == 2) {
        EXPECT_EQ(seen[1].m_target, "/final");
      }
      EXPECT_EQ(text(context->getResponse().getBodyText()), "final");
    } else {
      EXPECT_EQ(context->getError().m_code, 82);
    }
    // Clears the answers nobody took for the next row.
    for (LoopbackHttpServer* server : {&origin, &otherPort}) {
      const std::vector<RecordedRequest> before = server->requests();
      // Looks only at records from this row on; a /final taken in an earlier row would otherwise
      // hide an answer that is still queued. In the last row, for example, the other port took its
      // answer and the first server's is fetched here.
      const bool tookFinal = std::any_of(before.begin() + static_cast<std::ptrdiff_t>(
                                                                server == &origin ? hereBefore : thereBefore),
                                         before.end(), [](const RecordedRequest& r) { return r.m_target == "/final"; });
      if (!tookFinal) run(request(HttpMethod::GET, server->url("/final")), config);
    }
  }
}

TEST_F(HttpCurlTest, HeadersAndUrlsThatCouldInjectLinesNeverLeave) {
  HttpRequestData badHeader = request(HttpMethod::GET, m_server.url("/never"));
  // A response line may carry a CR or LF into a header set; sending it
  // would add a header line of the server's choosing.
  badHeader.m_headers.addHeaderLine("Qel-SessionId: abc\r\nX-Evil: 1");
  // Makes sure the header was really stored. Had addHeaderLine dropped it, the request would be
  // harmless and the test would say nothing about the check before sending.
  ASSERT_TRUE(badHeader.m_headers.has("Qel-SessionId"));
  HttpRequestData badUrl = request(HttpMethod::GET, m_server.url("/never"));
  // Written straight into the parsed URL, so the line break gets in whatever the parser does with
  // one.
  badUrl.m_url.m_query = String("a=1\r\nX-Evil: 1");

  CurlDriver driver;
  for (const HttpRequestData* data : {&badHeader, &badUrl}) {
    HttpRequestContextPtr context = driver.start(*data);
    // Complete as soon as start() returns: the driver has not been run, so the refusal happens
    // before any transfer exists.
    EXPECT_TRUE(context->isComplete());
    EXPECT_EQ(context->getError().m_code, 82);
  }
  EXPECT_EQ(driver.engine().getRequestCount(), 0u);
  m_server.script("GET", "/after", answer(200, "after"));
  EXPECT_TRUE(run(request(HttpMethod::GET, m_server.url("/after")))->isSuccessful());
  // The later request doubles as a marker. If it is the sole entry in the server's record, the two
  // bad ones did not arrive, and no waiting time has to be guessed.
  ASSERT_EQ(m_server.requests().size(), 1u);
  EXPECT_EQ(m_server.requests()[0].m_target, "/after");
}

TEST_F(HttpCurlTest, PostBodyIsRewoundAndSentAgainAcrossATemporaryRedirect) {
  // Status 307 requires the same method and body at the new address, unlike 302, after which
  // clients commonly turn a POST into a GET.
  m_server.script("POST", "/submit", answer(307, "", {{"Location", "/submit-here"}}));
  m_server.script("POST", "/submit-here", answer(201, "created"));
  HttpRequestContextPtr context = run(request(HttpMethod::POST, m_server.url("/submit"), "{\"n\":42}"));
  EXPECT_TRUE(context->isSuccessful());
  EXPECT_EQ(context->getStatusCode(), 201u);
  const std::vector<RecordedRequest> seen = m_server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].m_body, "{\"n\":42}");
  // The body was read to its end for the first request, so it must be read from the start again;
  // without the rewind the second server record would lack it.
  EXPECT_EQ(seen[1].m_body, "{\"n\":42}");
  EXPECT_EQ(seen[1].m_method, "POST");
}

TEST_F(HttpCurlTest, StreamedDownloadPausesWhenBuffersAreFullAndResumesWithoutLosingBytes) {
  std::string body(10000, '\0');
  // The pattern repeats after 23 letters, A to W, which does not divide 4096: the second buffer
  // starts at C. A buffer lost, doubled or swapped therefore changes the text.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('A' + i % 23);
  m_server.script("GET", "/stream", answer(200, body));
  HttpRequestData data = request(HttpMethod::GET, m_server.url("/stream"));
  data.m_isStreaming = true;

  CurlDriver driver;
  HttpRequestContextPtr context = driver.start(data);
  // The cast relies on m_isStreaming having made the transport create a stream entity; the next
  // line confirms the type before the pointer is put to use.
  auto* stream = static_cast<HttpStreamEntity*>(context->getResponseBody().get());
  ASSERT_EQ(stream->getContentType(), HttpEntity::Stream);
  std::string received;
  // Filled with a dot, which the pattern does not contain, so bytes that were not written would be
  // noticed in the comparison.
  std::string buffers[3] = {std::string(4096, '.'), std::string(4096, '.'), std::string(4096, '.')};
  stream->queueBuffer(HttpEntityBuffer(buffers[0].data(), 4096));
  int pauses = 0;
  // Buffer 0 fills and the transfer pauses, buffer 1 fills and it pauses again; buffer 2 has room
  // for the last 1808 bytes, so there is no third pause.
  for (int round = 1; round < 3; ++round) {
    ASSERT_TRUE(driver.runUntil([&] { return context->getState() == HttpRequestState::Paused; }));
    ++pauses;
    // The application takes the full buffer and offers the next one.
    for (const HttpEntityBuffer& full : stream->takeCompletedBuffers(context->bytesReceived().load()))
      received.append(reinterpret_cast<char*>(full.m_data), full.m_size);
    // The new buffer goes in before the resume, so that the transfer has somewhere to write when
    // it wakes.
    stream->queueBuffer(HttpEntityBuffer(buffers[round].data(), 4096));
    context->setToResuming();
  }
  ASSERT_TRUE(driver.runToCompletion());
  EXPECT_EQ(pauses, 2);
  EXPECT_TRUE(context->isSuccessful());
  EXPECT_EQ(context->bytesReceived().load(), 10000u);
  // The last buffer is not full and was not taken in the loop, so its used part, 10000 - 8192 =
  // 1808 bytes, is copied directly.
  received.append(buffers[2].data(), 10000 - 8192);
  EXPECT_EQ(received, body);
}

TEST_F(HttpCurlTest, StreamedUploadPausesUntilItsDataArrives) {
  m_server.script("PUT", "/upload", answer(200, "stored"));
  SmartPointer<HttpStreamEntity> stream(new HttpStreamEntity);
  // The length is set before there is any data, so the request can announce 10 bytes and then wait
  // for them.
  stream->setSize(10);
  HttpRequestData data = request(HttpMethod::PUT, m_server.url("/upload"));
  data.m_isStreaming = true;
  data.m_body = stream;

  CurlDriver driver;
  HttpRequestContextPtr context = driver.start(data);
  ASSERT_TRUE(driver.runUntil([&] { return context->getState() == HttpRequestState::Paused; }));
  char bytes[] = "0123456789";
  // Ten bytes, without the terminating NUL of the array. The buffer is described by pointer and
  // length, so the array stays in scope until the transfer has ended.
  stream->queueBuffer(HttpEntityBuffer(bytes, 10));
  context->setToResuming();
  ASSERT_TRUE(driver.runToCompletion());
  EXPECT_TRUE(context->isSuccessful());
  ASSERT_TRUE(m_server.waitForRequests(1));
  EXPECT_EQ(m_server.requests()[0].m_body, "0123456789");
}

// A libcurl whose multi handle refuses every transfer.
class RefusingCurl : public CurlImpl {
 public:
  CURL* easyInit() override {
    ++m_easyInits;
    return CurlImpl::easyInit();
  }
  void easyCleanup(CURL* handle) override {
    ++m_easyCleanups;
    CurlImpl::easyCleanup(handle);
  }
  // Does not call the base class, so the easy handle is a real one that was never attached to the
  // multi handle.
  CURLMcode multiAddHandle(CURLM*, CURL*) override { return CURLM_OUT_OF_MEMORY; }
  int m_easyInits = 0;
  int m_easyCleanups = 0;
};

TEST_F(HttpCurlTest, ATransferTheMultiHandleRefusesFailsAtOnceAndFreesItsHandle) {
  // The raw pointer is kept to read the counters while the driver that was given the object is
  // still alive.
  auto* curl = new RefusingCurl;
  CurlDriver driver(curl);
  HttpRequestContextPtr context = driver.start(request(HttpMethod::GET, m_server.url("/never")));
  EXPECT_TRUE(context->isComplete());
  EXPECT_EQ(context->getError().m_code, 82);
  EXPECT_EQ(driver.engine().getRequestCount(), 0u);
  EXPECT_EQ(curl->m_easyInits, 1);
  // One handle made and one freed: the failing path must clean up exactly once, neither leaking
  // the handle nor freeing it twice.
  EXPECT_EQ(curl->m_easyCleanups, 1);
  ASSERT_FALSE(m_engineHook.m_failures.empty());
  // The failure message carries the source text of the failed call, so renaming that member or
  // variable in the transport means changing this text too.
  EXPECT_NE(m_engineHook.m_failures.back().m_message.find("m_curlImpl->multiAddHandle(m_multiHandle, easyHandle)"),
            std::string::npos);
}

// Records the options a request sets, and forwards them.
class RecordingCurl : public CurlImpl {
 public:
  CURLcode easySetOptLong(CURL* handle, CURLoption option, long value) override {
    m_longs[option] = value;
    return CurlImpl::easySetOptLong(handle, option, value);
  }
  CURLcode easySetOptText(CURL* handle, CURLoption option, const char* value) override {
    // A null value is noted as empty text, since std::string cannot be built from a null pointer;
    // the null itself is forwarded unchanged.
    m_texts[option] = value ? value : "";
    return CurlImpl::easySetOptText(handle, option, value);
  }
  CURLcode easySetOptLarge(CURL* handle, CURLoption option, curl_off_t value) override {
    m_larges[option] = value;
    return CurlImpl::easySetOptLarge(handle, option, value);
  }
  CURLcode easySetOptDataCallback(CURL* handle, CURLoption option, curl_write_callback value) override {
    m_callbacks[option] = true;
    return CurlImpl::easySetOptDataCallback(handle, option, value);
  }
  // The maps keep the last value set for an option. Reading with operator[] yields zero or empty
  // text for an option that was not set, so presence has to be tested with count(), as is done for
  // the callbacks.
  std::map<CURLoption, long> m_longs;
  std::map<CURLoption, std::string> m_texts;
  std::map<CURLoption, curl_off_t> m_larges;
  std::map<CURLoption, bool> m_callbacks;
};

TEST_F(HttpCurlTest, OptionsVerifyPeersKeepHttpsOnHttpsAndFollowTheMethod) {
  struct Row {
    HttpMethod method;
    const char* url;
    bool validation;
    const char* redirectProtocols;
    long verify;
    bool writer;
    bool reader;
  };
  const Row rows[] = {
      {HttpMethod::GET, "https://services.example/a", true, "https", 1, true, false},
      {HttpMethod::HEAD, "http://services.example/a", true, "http,https", 1, false, false},
      {HttpMethod::DELETE, "https://services.example/a", false, "https", 0, true, true},
      {HttpMethod::POST, "http://services.example/a", true, "http,https", 1, true, true},
  };
  for (const Row& row : rows) {
    SmartPointer<HttpEngineConfig> config(new HttpEngineConfig);
    config->m_certificateValidation = row.validation;
    config->m_proxySettings.m_host = "proxy.example";
    config->m_proxySettings.m_port = 8080;
    config->m_proxySettings.m_user = "user";
    auto* curl = new RecordingCurl;
    CurlDriver driver(curl, config);
    // Options are set during start(), so the driver is not run and the example hosts need not
    // exist. The same five-byte body goes to each row, which shows that the method decides whether
    // it is read.
    HttpRequestContextPtr context = driver.start(request(row.method, row.url, "body!"));
    ASSERT_FALSE(context->isComplete());
    EXPECT_EQ(curl->m_texts[CURLOPT_PROTOCOLS_STR], "http,https");
    // A request that began on https may only be redirected to https; one that began on http may go
    // to either.
    EXPECT_EQ(curl->m_texts[CURLOPT_REDIR_PROTOCOLS_STR], row.redirectProtocols) << row.url;
    EXPECT_EQ(curl->m_longs[CURLOPT_SSL_VERIFYPEER], row.verify);
    // libcurl checks the host name against the certificate at 2 and not at all at 0, hence twice
    // the value used for the peer check.
    EXPECT_EQ(curl->m_longs[CURLOPT_SSL_VERIFYHOST], row.verify * 2);
    EXPECT_EQ(curl->m_longs[CURLOPT_MAXREDIRS], 5);
    EXPECT_EQ(curl->m_texts[CURLOPT_PROXY], "user@proxy.example:8080");
    EXPECT_EQ(curl->m_texts[CURLOPT_USERAGENT], "QelServices_SDK_HTTP_Client_3.1.2.141876_PC");
    EXPECT_EQ(curl->m_callbacks.count(CURLOPT_WRITEFUNCTION) == 1, row.writer) << row.url;
    EXPECT_EQ(curl->m_callbacks.count(CURLOPT_READFUNCTION) == 1, row.reader) << row.url;
    if (row.reader) {
      EXPECT_EQ(curl->m_larges[CURLOPT_INFILESIZE_LARGE], 5);
    }
    if (row.method == HttpMethod::DELETE) {
      // The upload option makes libcurl send PUT, so the custom request text is needed to put
      // DELETE back on the request line.
      EXPECT_EQ(curl->m_longs[CURLOPT_UPLOAD], 1);
      EXPECT_EQ(curl->m_texts[CURLOPT_CUSTOMREQUEST], "DELETE");
    }
  }
}

TEST(HttpProxyText, UserAndPasswordOnlyWithAHostAndThePasswordMaskedForLogs) {
  struct Row {
    const char* host;
    const char* user;
    const char* password;
    const char* sent;
    const char* logged;
  };
  // The host decides whether there is any text, and the user whether the password is used. The
  // mask has three characters whatever the password's length, so "pw" becomes "***" in the log
  // form.
  const Row rows[] = {
      {"p", "u", "pw", "u:pw@p:8080", "u:***@p:8080"},
      {"p", "u", "", "u@p:8080", "u@p:8080"},
      {"p", "", "pw", "p:8080", "p:8080"},
      {"", "u", "pw", "", ""},
  };
  for (const Row& row : rows) {
    HttpProxySettings settings{row.host, 8080, row.user, row.password};
    EXPECT_EQ(text(HttpRequestCurl::makeProxyText(settings, false)), row.sent);
    EXPECT_EQ(text(HttpRequestCurl::makeProxyText(settings, true)), row.logged);
  }
}

}  // namespace
}  // namespace qelservices::testing
