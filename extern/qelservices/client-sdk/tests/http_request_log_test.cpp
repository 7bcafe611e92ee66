// The services' request dump: its markers, and no credential ever in it,
// whether it sits in a header, the URL or the body.
#include <gtest/gtest.h>

#include <string>

#include "qelservices/core/http/httpentity.h"
#include "qelservices/services/http/httprequestlog.h"
#include "tests/qelservicestestsupport.h"
#include "tests/taskstestsupport.h"

namespace qelservices::testing {
namespace {

class HttpRequestLogTest : public TasksTest {};

HttpRequestData secretRequest() {
  HttpRequestData request;
  request.m_method = HttpMethod::POST;
  request.m_url = URLInfo(String("https://user:pw-S3CRET@services.example/v3/sessions?ticket=TK-S3CRET&page=2"));
  request.m_headers.set("Authorization", "corvixpc_v1 t=AUTH-S3CRET");
  request.m_headers.set("Qel-SessionId", "SID-S3CRET");
  request.m_headers.set("Qel-AppId", "app-visible");
  request.m_body = HttpEntityPtr(new HttpBinaryEntity(String(
      R"({"rememberMe": true, "rememberMeTicket" : "RM-S3CRET", "password":"PW\"S3CRET", "name":"visible", "token": "TOK-S3CRET"})")));
  return request;
}

TEST_F(HttpRequestLogTest, TheDumpFramesTheRequestAndRedactsEverySecret) {
  logRequest(secretRequest(), LogCategory_Authentication, "qelservices::JobLogin::sendRequest");
  const std::vector<std::string> lines = m_record.lines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  // The log writes each line break as a blank: a logged text cannot forge lines.
  EXPECT_NE(line.find("Performing the request with the following parameters: >>>> "
                      "qelservices::JobLogin::sendRequest Http request [BEGIN] <<<< POST https://user:<redacted>@"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(" >>>> qelservices::JobLogin::sendRequestHttp request [END] <<<< "), std::string::npos) << line;
  EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
  for (const char* visible : {"page=2", "ticket=<redacted>", "Qel-AppId: app-visible", "Authorization: <redacted>",
                              "\"name\":\"visible\"", "\"rememberMe\": true", "\"token\": \"<redacted>\""})
    EXPECT_NE(line.find(visible), std::string::npos) << visible << " in " << line;
}

TEST_F(HttpRequestLogTest, NothingIsWrittenWithoutDebugForTheCategory) {
  m_log->m_minimumLevel = LogLevel_Info;
  logRequest(secretRequest(), LogCategory_Authentication, "caller");
  m_log->m_minimumLevel = LogLevel_Debug;
  m_log->m_categoryMask = ~(1u << LogCategory_Authentication);
  logRequest(secretRequest(), LogCategory_Authentication, "caller");
  EXPECT_TRUE(m_record.lines().empty());
}

TEST(HttpRequestRedaction, DamagedJsonNeverLeaksNorReadsPastItsEnd) {
  const char* cases[] = {R"({"ticket":"unterminated)", R"({"ticket")", R"({"ticket":)", R"("\)", R"({"a\"ticket":"x"})",
                         R"({"ticket" : 12})"};
  for (const char* text : cases) {
    const std::string out(redactJsonSecrets(String(text)).view());
    EXPECT_EQ(out.find("unterminated"), std::string::npos) << text;
    EXPECT_LE(out.size(), std::string(text).size() + 16) << text;
  }
  EXPECT_EQ(std::string(redactJsonSecrets(String(R"({"SessionId":"abc","x":"abc"})")).view()),
            R"({"SessionId":"<redacted>","x":"abc"})");
}

}  // namespace
}  // namespace qelservices::testing
