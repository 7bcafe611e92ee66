// online_test_server FOLDER: the online services as the game's end-to-end
// test meets them, on loopback, for one run of the game. Tests only.
//
// It makes a certificate authority and a leaf for 127.0.0.1 in memory,
// writes the authority's certificate to FOLDER/ca.pem (the file the game is
// told to trust), and serves https on a port the system picks. It answers
// a login (a session with a ticket, remember-me ticket and session id made
// at random for this run), the game's configuration, the events
// configuration (a send every second), the populations, the telemetry
// posts and the session's deletion. On standard output it says
//   port N           once it listens,
//   events           once a telemetry post has been answered (or
//   no events        when none came within 90 seconds),
// and when its standard input ends it writes every request it received,
// with what it issued, to FOLDER/requests.txt and exits.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "testsupport/httpserver/loopbackhttpserver.h"
#include "testsupport/tls/testcertificates.h"

namespace {

constexpr const char* kSpaceId = "6c0f2a71-3d44-4e8b-9a15-0b7e2d9c4f30";
constexpr const char* kProfileId = "1f8e4d2a-7b3c-4a59-8e61-c2d0b9a7f513";
constexpr const char* kUserId = "a3d95b70-2e1f-4c86-b4a8-7f6e15d0c922";
constexpr auto kEventsBound = std::chrono::seconds(90);
// Enough answers for a send every second over the bound.
constexpr int kEventAnswers = 200;

std::string RandomHex(std::mt19937_64& random, size_t digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < digits; ++i) text += kDigits[random() % 16];
  return text;
}

std::string RandomGuid(std::mt19937_64& random) {
  return RandomHex(random, 8) + "-" + RandomHex(random, 4) + "-" + RandomHex(random, 4) + "-" +
         RandomHex(random, 4) + "-" + RandomHex(random, 12);
}

// An application id as the services know them: a GUID text of hex digits.
// It becomes part of a path, so nothing else is taken.
bool IsGuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// The configuration's feature switches: every switch the client reads,
// on as the services have them for a released game.
std::string FeatureSwitches() {
  static constexpr struct {
    const char* m_Name;
    bool m_On;
  } kSwitches[] = {
      {"ApplicationUsed", false}, {"Connection", true},       {"ContentFiltering", true},
      {"EntitiesProfile", true},  {"EntitiesSpace", true},    {"Event", true},
      {"ExtendSession", true},    {"FixAccountIssues", true}, {"FriendsLookup", true},
      {"FriendsRequest", true},   {"Messaging", true},        {"News", true},
      {"Populations", true},      {"Profiles", true},         {"ProfilesExternal", true},
      {"SecondaryStore", false},  {"SendPopulationsInPlayerStart", true},
      {"Socialfeed", true},       {"CorvixFriends", true},    {"CorvixLaunch", true},
      {"CorvixWinActions", true}, {"CorvixWinRewards", true}, {"Users", true},
      {"UsersManagement", true},  {"WebSocketClient", true},  {"Everything", true},
  };
  std::string list;
  for (const auto& entry : kSwitches)
    list += std::string(list.empty() ? "" : ",") + "{\"name\":\"" + entry.m_Name + "\",\"value\":" +
            (entry.m_On ? "true" : "false") + "}";
  return list;
}

testsupport::ScriptedAnswer Answer(const std::string& body, bool hold = false) {
  testsupport::ScriptedAnswer answer;
  answer.m_body = body;
  answer.m_headers = {{"Content-Type", "application/json"}};
  answer.m_hold = hold;
  return answer;
}

// One line of the record: line breaks and other control characters of
// what the game sent are written as \xNN, so a request cannot forge lines.
std::string OneLine(const std::string& text) {
  std::string line;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  return line;
}

bool SawEventPost(const std::vector<testsupport::RecordedRequest>& requests) {
  const std::string path = std::string("/v2/profiles/") + kProfileId + "/events";
  for (const testsupport::RecordedRequest& request : requests)
    if (request.m_method == "POST" && request.m_target == path) return true;
  return false;
}

int Fail(const std::string& reason) {
  std::cout << "error: " << reason << std::endl;
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: online_test_server FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  const testsupport::TestCertificates certificates = testsupport::TestCertificates::make();
  if (!certificates.isValid()) return Fail("no test certificates");
  {
    std::ofstream ca(folder + "/ca.pem");
    ca << certificates.m_caPem;
    if (!ca.flush()) return Fail("cannot write " + folder + "/ca.pem");
  }

  std::mt19937_64 random(std::random_device{}());
  const std::string ticket = "T-" + RandomHex(random, 40);
  const std::string rememberMe = "RM-" + RandomHex(random, 40);
  const std::string sessionId = RandomGuid(random);

  testsupport::LoopbackHttpServer server(certificates.m_leaf);
  if (!server.isRunning()) return Fail("the server does not listen");
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());

  // The login's answer waits until the configuration, whose path names the
  // game's application id, is there to be fetched.
  server.script("POST", "/v2/profiles/sessions",
                Answer(std::string("{\"ticket\":\"") + ticket + "\",\"profileId\":\"" + kProfileId +
                           "\",\"userId\":\"" + kUserId + "\",\"hasAcceptedLegalOptins\":true,\"spaceId\":\"" +
                           kSpaceId +
                           "\",\"environment\":\"Prod\",\"serverTime\":\"2026-12-14T10:00:00.000Z\","
                           "\"expiration\":\"2026-12-14T11:00:00.000Z\",\"clientIp\":\"127.0.0.1\","
                           "\"initializeUser\":true,\"sessionId\":\"" +
                           sessionId + "\",\"platformType\":\"corvix\",\"accountIssues\":[],\"rememberMeTicket\":\"" +
                           rememberMe + "\"}",
                       true));
  server.script("DELETE", "/v2/profiles/sessions", Answer(""));
  server.script("GET", "/v1/profiles/me/populations", Answer(R"({"populations":[]})"));
  server.script("GET", std::string("/v2/spaces/") + kSpaceId + "/configs/events",
                Answer(R"({"config":{"sendPeriodSeconds":1,"tags":[]}})"));
  for (int i = 0; i < kEventAnswers; ++i)
    server.script("POST", std::string("/v2/profiles/") + kProfileId + "/events", Answer(""));
  std::cout << "port " << server.port() << std::endl;

  const auto deadline = std::chrono::steady_clock::now() + kEventsBound;
  auto left = [&deadline] {
    return std::chrono::duration_cast<testsupport::Milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  bool configured = false;
  bool seen = false;
  for (size_t count = 1; !seen && left().count() > 0 && server.waitForRequests(count, left());) {
    const std::vector<testsupport::RecordedRequest> requests = server.requests();
    count = requests.size() + 1;
    if (!configured) {
      const std::string application = requests.front().header("Qel-AppId");
      if (IsGuid(application))
        server.script("GET", "/v1/applications/" + application + "/configuration",
                      Answer(R"({"configuration":{"platformConfig":{"platform":"PC","spaceId":")" +
                             std::string(kSpaceId) + R"("},"gatewayResources":[{"name":"events","url":")" + base +
                             R"(/{version}/profiles/{profileId}/events","version":2},{"name":"configs/events","url":")" +
                             base +
                             R"(/{version}/spaces/{spaceId}/configs/events","version":2},{"name":"populations","url":")" +
                             base + R"(/{version}/profiles/me/populations","version":1}],"featuresSwitches":[)" +
                             FeatureSwitches() + "]}}"));
      // Without an application id the login goes on and meets no
      // configuration: the record shows it.
      server.releaseHeld();
      configured = true;
    }
    // A post counts once it has been answered.
    if (SawEventPost(requests)) seen = server.waitForAnswersEnded(requests.size(), left());
  }
  std::cout << (seen ? "events" : "no events") << std::endl;

  // Until the test is done with the game: its logout still reaches us.
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  std::ofstream record(folder + "/requests.txt");
  record << "issued ticket " << ticket << "\nissued remember " << rememberMe << "\nissued session " << sessionId
         << "\n";
  for (const testsupport::RecordedRequest& request : server.requests()) {
    record << "request " << OneLine(request.m_method) << " " << OneLine(request.m_target) << "\n";
    for (const auto& [name, value] : request.m_headers) record << "header " << OneLine(name) << ": " << OneLine(value) << "\n";
    record << "body " << OneLine(request.m_body) << "\n";
  }
  return record.flush() ? 0 : 1;
}
