// Request data without a network: URLs, header sets, entities with their
// readers and writers, the request context's states and errors, the
// stepped request and its executor, and libcurl's memory hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "qelservices/core/http/curl/curlmemoryhooks.h"
#include "qelservices/core/http/curl/httprequestcurl.h"
#include "qelservices/core/http/httpentityio.h"
#include "qelservices/core/http/httprequestcontext.h"
#include "qelservices/core/http/httprequestinternal.h"
#include "qelservices/core/http/httpstreamentity.h"
#include "qelservices/core/types/stringcut.h"
#include "tests/qelservicestestsupport.h"

namespace qelservices::testing {
namespace {

class HttpDataTest : public LiveClientTest {
 protected:
  size_t failuresWith(const std::string& message) const {
    size_t n = 0;
    for (const RecordedFailure& failure : m_engineHook.m_failures) n += failure.m_message == message;
    return n;
  }
};

TEST(URLInfoParse, SplitsAtFixedDelimitersAndWritesTheSameTextBack) {
  struct Row {
    const char* url;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    int32_t port;
    const char* path;
    const char* params;
    const char* query;
    const char* fragment;
    const char* textForm;
  };
  const Row rows[] = {
      {"https://h:8443/a/b?x=1#top", "https", "", "", "h", 8443, "a/b", "", "x=1", "top", "https://h:8443/a/b?x=1#top"},
      {"example.org/page", "http", "", "", "example.org", 0, "page", "", "", "", "http://example.org/page"},
      // The fragment is cut first, so a later '?' belongs to it.
      {"http://h/p#f?q", "http", "", "", "h", 0, "p", "", "", "f?q", "http://h/p#f?q"},
      // The query is cut before the params.
      {"http://h/p?a;b", "http", "", "", "h", 0, "p", "", "a;b", "", "http://h/p?a;b"},
      {"http://h/p;x?q", "http", "", "", "h", 0, "p", "x", "q", "", "http://h/p;x?q"},
      {"ftp://user@host/x", "ftp", "user", "", "host", 0, "x", "", "", "", "ftp://user@host/x"},
      {"http://u:pw@host:80x/", "http", "u", "pw", "host", 80, "", "", "", "", "http://u:pw@host:80/"},
      {"http://host:0/a", "http", "", "", "host", 0, "a", "", "", "", "http://host/a"},
      // No "://" after all, or nothing after it: the whole text is the rest.
      {"http://", "http", "", "", "http", 0, "/", "", "", "", "http://http//"},
      // A port beyond 32 bits saturates instead of overflowing.
      {"http://h:99999999999/", "http", "", "", "h", INT32_MAX, "", "", "", "", "http://h:2147483647/"},
  };
  for (const Row& row : rows) {
    const URLInfo url{String(row.url)};
    EXPECT_EQ(text(url.m_scheme), row.scheme) << row.url;
    EXPECT_EQ(text(url.m_username), row.user) << row.url;
    EXPECT_EQ(text(url.m_password), row.password) << row.url;
    EXPECT_EQ(text(url.m_host), row.host) << row.url;
    EXPECT_EQ(url.m_port, row.port) << row.url;
    EXPECT_EQ(text(url.m_path), row.path) << row.url;
    EXPECT_EQ(text(url.m_params), row.params) << row.url;
    EXPECT_EQ(text(url.m_query), row.query) << row.url;
    EXPECT_EQ(text(url.m_fragment), row.fragment) << row.url;
    EXPECT_EQ(text(url.toString()), row.textForm) << row.url;
  }
}

TEST(URLInfoParse, TextWithControlCharactersOrBlanksIsNotSafeToSend) {
  EXPECT_TRUE(URLInfo(String("https://h/a?b=c")).isSafeForTransfer());
  for (const char* url : {"http://h/a\r\nX-Evil: 1", "http://h/a b", "http://h/\x7f", "http://h/a\tb"})
    EXPECT_FALSE(URLInfo(String(url)).isSafeForTransfer()) << url;
  URLInfo withNul(String("http://h/a"));
  withNul.m_path = String("a\0b", 3);
  EXPECT_FALSE(withNul.isSafeForTransfer());
}

TEST_F(HttpDataTest, CutsOutsideTheTextAreReportedAndLeaveItAlone) {
  String working("abc");
  EXPECT_TRUE(stringcut::takeBefore(working, 2, 2).isEmpty());
  EXPECT_EQ(text(working), "abc");
  EXPECT_EQ(failuresWith("Invalid parameters"), 1u);
  EXPECT_EQ(text(stringcut::takeAfter(working, 1, 1)), "c");
  EXPECT_EQ(text(working), "a");
  String list("a,,b");
  EXPECT_EQ(text(stringcut::splitFront(list, ",")), "a");
  EXPECT_EQ(text(list), ",b");
  EXPECT_EQ(text(stringcut::splitFront(list, ";")), ",b");
  EXPECT_TRUE(list.isEmpty());
}

TEST_F(HttpDataTest, HeaderLinesAreTrimmedJoinedAndMatchedInAnyCase) {
  HttpHeader headers;
  EXPECT_EQ(text(headers.addHeaderLine("Content-Length: 12")), "Content-Length");
  EXPECT_EQ(headers.getContentLength(), 12);
  headers.addHeaderLine("content-length: 13");
  EXPECT_EQ(headers.count(), 1u);
  EXPECT_EQ(headers.getContentLength(), 13);
  EXPECT_EQ(text(headers.addHeaderLine("X-A : b : c")), "X-A");
  EXPECT_EQ(text(headers.get("x-a")), "b:c");
  headers.addHeaderLine("Date: Mon, 14 Dec 2026 16:05:09 GMT");
  EXPECT_EQ(text(headers.get("DATE")), "Mon, 14 Dec 2026 16:05:09 GMT");

  const size_t warnings = countLines(LogLevel_Warning);
  EXPECT_EQ(text(headers.addHeaderLine("Trailing:")), "Trailing:");
  EXPECT_TRUE(headers.has("Trailing:"));
  EXPECT_TRUE(headers.get("Trailing:").isEmpty());
  EXPECT_EQ(countLines(LogLevel_Warning), warnings + 1);

  // Lines that name nothing reach no entry.
  const size_t before = headers.count();
  for (const char* line : {":", ":::", "   : value"}) EXPECT_TRUE(headers.addHeaderLine(line).isEmpty()) << line;
  EXPECT_TRUE(headers.addHeaderLine(String("X-Nul: a\0b", 10)).isEmpty());
  EXPECT_EQ(headers.count(), before);

  HttpHeader small;
  small.set("b", "2");
  small.set("A", "1");
  EXPECT_EQ(text(small.toText()), "A: 1\r\nb: 2\r\n");
  EXPECT_EQ(small.getSize(), 8u);
  EXPECT_EQ(HttpHeader().getContentLength(), -1);
  small.set("Content-Length", "");
  EXPECT_EQ(small.getContentLength(), 0);
}

TEST_F(HttpDataTest, HeadersThatCouldEndTheirLineEarlyAreRefused) {
  struct Row {
    String name;
    String value;
  };
  const Row refused[] = {
      {"Qel-SessionId", "abc\r\nX-Evil: 1"}, {"Qel-SessionId", "abc\nX-Evil: 1"}, {"Qel-SessionId", "abc\rx"},
      {"Qel-SessionId", String("abc\0x", 5)}, {"Bad Name", "v"},           {"Bad:Name", "v"},
      {"", "v"},                              {"X-\n", "v"},              {"X-\x7f", "v"},
  };
  HttpHeader headers;
  for (const Row& row : refused) EXPECT_FALSE(headers.set(row.name, row.value)) << text(row.name);
  EXPECT_TRUE(headers.isEmpty());
  EXPECT_EQ(countLines(LogLevel_Warning), std::size(refused));
  EXPECT_TRUE(headers.set("Qel-localeCode", "fr-FR"));
  EXPECT_TRUE(headers.set("X-Empty", ""));
}

TEST_F(HttpDataTest, BinaryEntityViewsStayInsideTheBodyAndGrowOnWrite) {
  SmartPointer<HttpBinaryEntity> entity(new HttpBinaryEntity);
  ASSERT_TRUE(entity->setData("0123456789", 10));
  HttpEntityBuffer view = entity->getReadBuffer(6, 4);
  ASSERT_EQ(view.m_size, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(view.m_data), 4), "6789");
  EXPECT_TRUE(entity->getReadBuffer(6, 5).isEmpty());
  EXPECT_EQ(failuresWith("HttpBinaryEntity cannot get buffer of size 5 at position 6"), 1u);
  EXPECT_TRUE(entity->getReadBuffer(3, 0).isEmpty());

  ASSERT_TRUE(entity->resize(4));
  EXPECT_EQ(text(entity->getText()), "0123");
  ASSERT_TRUE(entity->resize(0));
  EXPECT_EQ(entity->getSize(), 0u);
  EXPECT_TRUE(entity->getText().isEmpty());

  HttpEntityPtr sixty(new HttpBinaryEntity);
  ASSERT_TRUE(static_cast<HttpBinaryEntity*>(sixty.get())->setData(std::string(60, 'a').data(), 60));
  HttpEntityWriter writer(sixty, nullptr);
  const std::string hundred(100, 'b');
  for (int i = 0; i < 50; ++i) writer.write("a", 1);
  EXPECT_EQ(writer.write(hundred.data(), 100), 100u);
  EXPECT_EQ(sixty->getSize(), 150u);
  EXPECT_EQ(text(sixty->getText()), std::string(60, 'a').substr(0, 50) + hundred);

  // A write whose end passes 4 GB is refused before anything is allocated.
  const size_t failures = m_engineHook.m_failures.size();
  EXPECT_TRUE(sixty->getWriteBuffer(0xFFFFFF00u, 0x200u).isEmpty());
  EXPECT_EQ(m_engineHook.m_failures.size(), failures + 1);
  EXPECT_EQ(sixty->getSize(), 150u);
}

TEST_F(HttpDataTest, AViewWithASizeButNoDataIsRefused) {
  HttpEntityBuffer view(nullptr, 8);
  EXPECT_TRUE(view.isEmpty());
  EXPECT_EQ(view.m_data, nullptr);
  EXPECT_EQ(failuresWith("Size is not 0 and pointer is NULL"), 1u);
}

TEST_F(HttpDataTest, StreamEntityServesTheQueuedBufferThatHoldsAnOffset) {
  SmartPointer<HttpStreamEntity> stream(new HttpStreamEntity);
  char first[3] = {'a', 'b', 'c'};
  char second[5] = {'d', 'e', 'f', 'g', 'h'};
  ASSERT_TRUE(stream->queueBuffer(HttpEntityBuffer(first, 3)));
  ASSERT_TRUE(stream->queueBuffer(HttpEntityBuffer(second, 5)));
  const HttpEntityBuffer view = stream->getReadBuffer(4, 10);
  ASSERT_EQ(view.m_size, 4u);
  EXPECT_EQ(view.m_data, reinterpret_cast<unsigned char*>(second + 1));
  EXPECT_EQ(stream->getReadBuffer(1, 1).m_size, 1u);
  EXPECT_TRUE(stream->getReadBuffer(8, 1).isEmpty());
  EXPECT_TRUE(stream->getReadBuffer(2, 0).isEmpty());

  const HttpStreamEntity::Queue done = stream->takeCompletedBuffers(4);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done.front().m_data, reinterpret_cast<unsigned char*>(first));
  EXPECT_TRUE(stream->getReadBuffer(2, 1).isEmpty());
  EXPECT_EQ(stream->getBufferedBegin(), 3u);

  stream->setSize(10);
  stream->setSize(20);
  EXPECT_EQ(stream->getSize(), 20u);
  EXPECT_EQ(failuresWith("HttpStreamEntity size already set"), 2u);
}

TEST_F(HttpDataTest, ReaderSeeksOnlyToPositionsItCanServe) {
  HttpEntityPtr ten(new HttpBinaryEntity(String("0123456789")));
  HttpEntityPtr empty(new HttpBinaryEntity);
  SmartPointer<HttpStreamEntity> stream(new HttpStreamEntity);
  char bytes[4] = {};
  stream->queueBuffer(HttpEntityBuffer(bytes, 4));
  stream->takeCompletedBuffers(4);
  stream->queueBuffer(HttpEntityBuffer(bytes, 4));  // buffered range 4 to 7

  struct Row {
    HttpEntityPtr entity;
    int64_t offset;
    bool result;
    uint32_t position;
  };
  const Row rows[] = {
      {ten, -1, false, 0},    {ten, 3, true, 3},        {ten, 20, true, 9},
      // An empty body has no last byte: the position must not wrap to 4 GB.
      {empty, 5, true, 0},    {stream, 2, false, 2},    {stream, 4, true, 4},
      {stream, 7, true, 7},   {stream, 8, false, 8},    {ten, int64_t{1} << 33, false, 0},
  };
  for (const Row& row : rows) {
    HttpEntityReader reader(row.entity, nullptr);
    EXPECT_EQ(reader.seek(row.offset, SEEK_SET), row.result) << row.offset;
    EXPECT_EQ(reader.getPosition(), row.position) << row.offset;
  }
  HttpEntityReader reader(empty, nullptr);
  reader.seek(5, SEEK_SET);
  EXPECT_EQ(reader.getRemaining(), 0u);
  EXPECT_TRUE(reader.getNextBuffer(16).isEmpty());

  reader.seek(0, SEEK_CUR);
  EXPECT_EQ(failuresWith("Only SEEK_SET is currently supported"), 1u);
}

TEST_F(HttpDataTest, WriterWrapperSkipsWhatAnEarlierDeliveryAlreadyStored) {
  HttpRequestData data;
  data.m_isStreaming = true;
  HttpRequestContextPtr context(new HttpRequestContext(7, data));
  auto* stream = static_cast<HttpStreamEntity*>(context->getResponseBody().get());
  ASSERT_EQ(stream->getContentType(), HttpEntity::Stream);
  std::string delivery(1000, '\0');
  for (size_t i = 0; i < delivery.size(); ++i) delivery[i] = static_cast<char>('a' + i % 26);
  std::string room(1000, '.');

  HttpWriterWrapperCurl writer(context);
  // No room at all: nothing written, nothing to skip.
  EXPECT_FALSE(writer.write(delivery.data(), 1000));
  EXPECT_EQ(writer.getSkip(), 0u);

  stream->queueBuffer(HttpEntityBuffer(room.data(), 600));
  EXPECT_FALSE(writer.write(delivery.data(), 1000));
  EXPECT_EQ(writer.getSkip(), 600u);
  stream->queueBuffer(HttpEntityBuffer(room.data() + 600, 400));
  EXPECT_TRUE(writer.write(delivery.data(), 1000));
  EXPECT_EQ(writer.getSkip(), 0u);
  EXPECT_EQ(room, delivery);
  EXPECT_EQ(context->bytesReceived().load(), 1000u);
  // Stream bodies are bounded by the application's buffers, not a limit.
  EXPECT_FALSE(writer.exceedsLimit(1u << 20, 16));
}

TEST_F(HttpDataTest, FreshContextHasNoErrorYetAndTheBodyItsKindNeeds) {
  HttpRequestData get;
  HttpRequestContextPtr context(new HttpRequestContext(3, get));
  const ErrorDetails error = context->getError();
  EXPECT_EQ(error.m_code, -1);
  EXPECT_EQ(text(error.m_message), "No error has been set yet");
  EXPECT_EQ(error.m_line, -1);
  EXPECT_EQ(context->getState(), HttpRequestState::Pending);
  EXPECT_EQ(context->getStatusCode(), 0u);
  EXPECT_EQ(context->getResponseBody()->getContentType(), HttpEntity::Binary);
  EXPECT_FALSE(context->isProcessing());

  HttpRequestData streamedPost;
  streamedPost.m_method = HttpMethod::POST;
  streamedPost.m_isStreaming = true;
  EXPECT_EQ(HttpRequestContextPtr(new HttpRequestContext(4, streamedPost))->getResponseBody()->getContentType(),
            HttpEntity::Binary);
}

TEST_F(HttpDataTest, StateMovesFollowTheOrderWithTheirExceptions) {
  using S = HttpRequestState;
  struct Row {
    S from;
    S to;
    bool allowed;
  };
  const Row rows[] = {
      {S::Pending, S::Retry, true},       {S::Processing, S::Pending, false}, {S::Paused, S::Processing, true},
      {S::Paused, S::Resuming, true},     {S::Resuming, S::Paused, true},     {S::Resuming, S::Processing, true},
      {S::Resuming, S::Pending, false},   {S::Interrupted, S::Paused, false}, {S::Success, S::Error, true},
      {S::Success, S::Canceled, true},    {S::Error, S::Success, false},      {S::Canceled, S::Retry, true},
      {S::Canceled, S::Error, false},     {S::Retry, S::Pending, true},       {S::Retry, S::Processing, true},
  };
  for (const Row& row : rows)
    EXPECT_EQ(isValidStateTransition(row.from, row.to), row.allowed)
        << static_cast<int>(row.from) << " -> " << static_cast<int>(row.to);

  // A refused move is reported and made all the same.
  HttpRequestContextPtr context(new HttpRequestContext(1, HttpRequestData()));
  context->setToProcessing();
  context->setToError(ErrorDetails(82, "broken"));
  context->setToSuccess();
  EXPECT_EQ(failuresWith("Invalid request state transition : 6 -> 5"), 1u);
  EXPECT_EQ(context->getState(), HttpRequestState::Success);

  context->setToCanceled();
  EXPECT_EQ(context->getError().m_code, 0xFFFE);
  EXPECT_EQ(text(context->getError().m_message), "Http request is canceled");
  context->setToRetry(1234);
  context->setToPending();
  EXPECT_EQ(context->getRetryCount(), 1);
  EXPECT_EQ(context->getRetryTime(), 1234u);
}

TEST_F(HttpDataTest, CompletionOutsideAFinalStateIsReportedAndStillMarked) {
  HttpRequestContextPtr context(new HttpRequestContext(1, HttpRequestData()));
  context->setToProcessing();
  EXPECT_TRUE(context->isProcessing());
  context->setComplete();
  EXPECT_EQ(failuresWith("Invalid state to set to complete : 1"), 1u);
  EXPECT_TRUE(context->isComplete());
  EXPECT_FALSE(context->isSuccessful());
  EXPECT_FALSE(context->isProcessing());
}

class CountingRequest : public HttpRequestInternal {
 public:
  using HttpRequestInternal::HttpRequestInternal;
  void count() { ++m_runs; }
  int m_runs = 0;
};

TEST_F(HttpDataTest, StepsRunThroughTheExecutorAndOutcomesAreSetOnce) {
  HttpRequestContextPtr context(new HttpRequestContext(42, HttpRequestData()));
  CountingRequest request(context);
  request.executeStep();
  EXPECT_EQ(failuresWith("No step to execute"), 1u);

  HttpRequestExecutor empty;
  EXPECT_TRUE(empty.execute());
  EXPECT_EQ(failuresWith("HttpRequestExecutor request internal is NULL!"), 1u);

  request.setNextStep(&CountingRequest::count, "CountingRequest::count");
  HttpRequestExecutor executor;
  executor.setRequestInternal(&request);
  EXPECT_EQ(executor.getHandle(), 42u);
  executor.execute();
  executor.execute();
  EXPECT_EQ(request.m_runs, 2);

  EXPECT_EQ(request.getError().m_code, -1);
  EXPECT_EQ(text(request.getError().m_message), "N/A");
  request.setToSuccess();
  request.cancel();
  EXPECT_EQ(failuresWith("Can't cancel, request is not processing"), 1u);
  EXPECT_EQ(request.getState(), HttpRequestInternal::Canceled);
  EXPECT_EQ(text(request.getError().m_message), "Canceled at step : CountingRequest::count");
}

TEST(CurlMemoryHooks, BlocksRememberTheirSizeAndOverflowGivesNull) {
  EXPECT_EQ(curlMalloc(0), nullptr);
  EXPECT_EQ(curlCalloc(SIZE_MAX / 2 + 1, 2), nullptr);
  EXPECT_EQ(curlCalloc(SIZE_MAX, SIZE_MAX), nullptr);

  auto* zeroed = static_cast<unsigned char*>(curlCalloc(3, 7));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 16, 0u);
  for (int i = 0; i < 21; ++i) EXPECT_EQ(zeroed[i], 0) << i;

  char* empty = curlStrdup("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], '\0');
  curlFree(empty);

  std::memcpy(zeroed, "abcdefghijklmnopqrstu", 21);
  auto* shrunk = static_cast<char*>(curlRealloc(zeroed, 4));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(std::string(shrunk, 4), "abcd");
  auto* grown = static_cast<char*>(curlRealloc(shrunk, 64));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::string(grown, 4), "abcd");
  EXPECT_EQ(curlRealloc(grown, 0), nullptr);  // frees
  curlFree(nullptr);
  void* fresh = curlRealloc(nullptr, 8);
  EXPECT_NE(fresh, nullptr);
  curlFree(fresh);
}

}  // namespace
}  // namespace qelservices::testing
