// REST error answers turned into client errors: the document check, the
// per-service mappings, the status mapping and the fall-backs, with the
// lines each path writes.
#include <gtest/gtest.h>

#include <string>

#include "qelservices/core/errors/resterrorhandler.h"
#include "qelservices/core/http/httpentity.h"
#include "qelservices/services/authentication/sessionerrorhandler.h"
#include "qelservices/services/corvixWin/corvixwinerrorhandler.h"
#include "qelservices/services/event/eventerrorhandler.h"
#include "tests/qelservicestestsupport.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {
namespace {

// Feeds REST answers to the error handlers and checks the client error that comes out. restAnswer
// wraps a status and body in a response, errorDocument builds the JSON body, and
// RestErrorTest::handle passes the response to a handler and returns the filled RestServerFault.
// The table test pins the code and message of each path, while the other tests look at the parsed
// fields, the written lines and the moment an identity map is filled. Lines and failed checks are
// read from m_record, which comes with the TasksTest fixture.
HttpResponse restAnswer(uint32_t status, const std::string& body) {
  HttpResponse response;
  response.m_statusCode = status;
  response.m_headers.set("Content-Type", "application/json");
  response.m_body = HttpEntityPtr(new HttpBinaryEntity(String(body.c_str())));
  return response;
}

// moreInfo and transactionId are inserted as raw JSON, so their defaults carry their own quotes
// and a row can pass a number, an object or null instead. message is quoted here but not escaped,
// so it must not contain quotes or backslashes.
std::string errorDocument(int serverCode, int httpCode, const char* message = "server says no",
                          const char* moreInfo = "\"https://help.example\"", const char* transactionId = "\"tx-1\"",
                          bool withTime = true) {
  std::string text = "{\"errorCode\":" + std::to_string(serverCode) + ",\"httpCode\":" + std::to_string(httpCode) +
                     ",\"message\":\"" + message + "\",\"errorContext\":\"Profiles\",\"moreInfo\":" + moreInfo +
                     ",\"transactionId\":" + transactionId;
  // The comma belongs to the optional field, so leaving the time out still gives well-formed JSON
  // that merely lacks a required field.
  if (withTime) text += ",\"transactionTime\":\"2026-12-14T10:00:00Z\"";
  return text + "}";
}

class RestErrorTest : public TasksTest {
 protected:
  // The part of step before "::" becomes the start of the error message: the default yields
  // "JobRequestConfig/" in the expected texts below.
  RestServerFault handle(RestErrorHandler& handler, const HttpResponse& response,
                         const char* step = "JobRequestConfig::processRequest") {
    RestServerFault fault;
    fault.m_errorCode = 12345;  // a stale outcome must not survive
    handler.handleError(fault, response, String("GET https://services.example/v1/x"), String(step));
    return fault;
  }
};

TEST_F(RestErrorTest, EveryPathEndsWithTheCodeAndMessageOfItsRow) {
  struct Row {
    const char* what;
    int handler;  // 0 base (1024), 1 session, 2 corvix, 3 event
    uint32_t status;
    std::string body;
    int32_t code;
    const char* message;  // exact, or the start when startsOnly
    bool startsOnly;
  };
  // The rows show the fall-backs. The session handler has no entry for 9999, so status 404 decides
  // and gives 95; 418 has no mapping either, so the base handler's own 1024 is used. A document
  // with a missing or mistyped required field also ends at 1024, with a format message. A service
  // mapping can depend on the status too: corvix turns 1000 into 1281 at 400, but at 401 the
  // common handler answers 93.
  const Row rows[] = {
      {"404 html", 0, 404, "<html>nope</html>", 95, "The request did not hit the service. Endpoint not found", false},
      {"404 document, unmapped code", 1, 404, errorDocument(9999, 404), 95,
       "JobRequestConfig/Common Error Handler: Failed reason: Not found - server says no", false},
      {"504 document", 0, 504, errorDocument(1, 504), 105,
       "JobRequestConfig/Common Error Handler: Failed reason: Gateway Timeout - 'server says no' - server says no", false},
      {"418 document", 0, 418, errorDocument(1, 418), 1024,
       "JobRequestConfig/Default Error Handler: Failed reason: server says no", false},
      {"missing time", 0, 400, errorDocument(1, 400, "m", "1", "\"t\"", false), 1024,
       "JobRequestConfig/Job failed reason: Received an error response from the server with incorrect format: Missing "
       "JSON fields. HTTP status code: 400, body: '",
       true},
      {"errorCode as text", 0, 400, R"({"errorCode":"7","httpCode":400,"message":"m","errorContext":"c","moreInfo":"","transactionId":"","transactionTime":""})",
       1024, "JobRequestConfig/Job failed reason: ", true},
      {"array body", 0, 500, "[1,2]", 1024, "JobRequestConfig/Job failed reason: ", true},
      {"plain text 500", 0, 500, "oops", 1024,
       "JobRequestConfig/Format Error Handler: Failed reason: Received an error response from the server with an "
       "unexpected format. HTTP status code: 500, body: 'oops'",
       false},
      {"session 1201", 1, 403, errorDocument(1201, 403), 269,
       "JobRequestConfig/qelservices::IdentityErrorHandler::handleErrorImpl failed (User is unconfirmed): server says no",
       false},
      {"session 1208", 1, 403, errorDocument(1208, 403), 259,
       "JobRequestConfig/qelservices::SessionErrorHandler::handleErrorImpl Failed (Player requested a Corvix session "
       "with a XBL/PSN token but is not linked): server says no",
       false},
      {"session 1004", 1, 400, errorDocument(1004, 400), 274,
       "JobRequestConfig/qelservices::SessionErrorHandler::handleErrorImpl Failed (Password required): server says no",
       false},
      {"corvix 400/1000", 2, 400, errorDocument(1000, 400), 1281,
       "JobRequestConfig/qelservices::CorvixWinErrorHandler::handleErrorImpl Failed: An invalid parameter was received",
       false},
      {"corvix 401/1000", 2, 401, errorDocument(1000, 401), 93,
       "JobRequestConfig/Common Error Handler: Failed reason: Unauthorized - server says no", false},
      {"event 6003", 3, 400, errorDocument(6003, 400), 2817,
       "JobRequestConfig/qelservices::EventErrorHandler::handleErrorImpl Failed: server says no", false},
      {"moreInfo and transactionId of other types", 0, 418, errorDocument(1, 418, "x", "{\"a\":1}", "null"), 1024,
       "JobRequestConfig/Default Error Handler: Failed reason: x", false},
  };
  for (const Row& row : rows) {
    // Handlers are built anew for each row, so no map filled by an earlier row can influence a
    // later one. The first argument is the code that the base handler falls back to.
    RestErrorHandler base(1024, LogLevel_Error, LogCategory_Configuration);
    SessionErrorHandler session;
    CorvixWinErrorHandler corvix;
    EventErrorHandler event;
    // The order must match the numbers in Row::handler, which index this array.
    RestErrorHandler* handlers[] = {&base, &session, &corvix, &event};
    const RestServerFault fault = handle(*handlers[row.handler], restAnswer(row.status, row.body));
    EXPECT_EQ(fault.m_errorCode, row.code) << row.what;
    EXPECT_TRUE(fault.m_failJob) << row.what;
    const std::string message = text(fault.m_errorMessage);
    // startsOnly rows end in text that the table does not pin down. rfind with position 0 can
    // match only at the start, so a result of 0 means the message begins with the expected text.
    if (row.startsOnly)
      EXPECT_EQ(message.rfind(row.message, 0), 0u) << row.what << ": " << message;
    else
      EXPECT_EQ(message, row.message) << row.what;
  }
  EXPECT_TRUE(m_record.failures().empty()) << "no handler here fails its map check";
}

TEST_F(RestErrorTest, TheDocumentIsReadIntoTheRecordAndItsLinesAreWritten) {
  RestErrorHandler handler(1024, LogLevel_Error, LogCategory_Configuration);
  // The status 418 and the document's 419 differ on purpose, so the checks can tell which of them
  // reaches the record and the log line.
  RestServerFault fault = handle(handler, restAnswer(418, errorDocument(77, 419)));
  EXPECT_EQ(fault.m_serverErrorCode, 77);
  EXPECT_EQ(fault.m_httpCode, 419u) << "the document's httpCode replaces the status";
  EXPECT_EQ(text(fault.m_errorContext), "Profiles");
  EXPECT_EQ(text(fault.m_moreInfo), "https://help.example");
  EXPECT_EQ(text(fault.m_transactionId), "tx-1");
  EXPECT_EQ(text(fault.m_transactionTime), "2026-12-14T10:00:00Z");
  EXPECT_EQ(m_record.countLines("REST CALL FAILURE [BEGIN]"), 1u);
  EXPECT_EQ(m_record.countLines("Received the following error from the server. HTTP status code: 419"), 1u);
  EXPECT_EQ(m_record.countLines("JobRequestConfig has failed with error: "), 1u);

  handle(handler, restAnswer(400, errorDocument(1, 400, "m", "1", "\"t\"", false)), "");
  // m_record keeps the lines of the whole test, so a count of 1 also shows that the complete
  // document above did not cause this line. The zero for ErrorCode shows that fields which are
  // present are not reported as missing.
  EXPECT_EQ(m_record.countLines("Time was not found"), 1u);
  EXPECT_EQ(m_record.countLines("ErrorCode was not found"), 0u);
  EXPECT_EQ(m_record.countLines("{Description Missing} has failed with error: "), 1u);
  EXPECT_EQ(m_record.countLines("RestErrorHandler: Provided JSON does not respect the format"), 1u);

  handle(handler, restAnswer(404, "<html/>"));
  // The log line adds the status code, which the error message for the same path in the table test
  // does not carry.
  EXPECT_EQ(m_record.countLines("The request did not hit the service. Endpoint not found. HTTP status code: 404"), 1u);
}

// An identity handler whose table is one entry short.
class ShortIdentityHandler : public IdentityErrorHandler {
 public:
  ShortIdentityHandler() : IdentityErrorHandler(256, LogLevel_Error, LogCategory_Authentication) {}
  int m_fills = 0;

 protected:
  void fillErrorCodes() override {
    ++m_fills;
    // Fills keys 1 to 11 with 300 to 310, so server code 2 maps to 301 and code 3 to 302. Eleven
    // entries are one fewer than the identity check asks for.
    for (int32_t i = 0; i < 11; ++i) m_errorCodes[i + 1] = 300 + i;
  }
};

TEST_F(RestErrorTest, IdentityMapsAreFilledOnceOnFirstUseAndAShortOneFailsItsCheck) {
  ShortIdentityHandler handler;
  EXPECT_FALSE(handler.isInitialized());
  EXPECT_EQ(handler.m_fills, 0) << "a handler that never handles a failure never fills its map";
  // The first handled failure fills the map. The size check fails at that point, but handling goes
  // on and the lookup still finds 301.
  EXPECT_EQ(handle(handler, restAnswer(400, errorDocument(2, 400))).m_errorCode, 301);
  EXPECT_EQ(handle(handler, restAnswer(400, errorDocument(3, 400))).m_errorCode, 302);
  // The second failure reuses the filled map, so there is one fill and, below, one failed check
  // for two handled errors.
  EXPECT_EQ(handler.m_fills, 1);
  const auto failures = m_record.failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].first, "m_errorCodes.size() >= NumberOfErrorCodes");

  SessionErrorHandler session;
  handle(session, restAnswer(400, errorDocument(2, 400)));
  // 13 entries satisfy the identity check, so this handler adds no failure to the one already
  // recorded.
  EXPECT_EQ(session.getErrorCodes().size(), 13u);
  EventErrorHandler event;
  handle(event, restAnswer(400, errorDocument(6001, 400)));
  // Eight entries would be too few for an identity handler, yet the failure count stays at 1, so
  // the size check does not apply to the event handler.
  EXPECT_EQ(event.getErrorCodes().size(), 8u);
  EXPECT_EQ(m_record.failures().size(), 1u) << "only identity handlers need twelve entries";
}

}  // namespace
}  // namespace qelservices::testing
