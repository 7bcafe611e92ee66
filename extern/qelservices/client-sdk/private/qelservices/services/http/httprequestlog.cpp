/*
 * Renders HTTP requests as text for the debug log with secret values replaced by a marker.
 * logRequest asks describeRequest for the text, which passes the URL through redactUrl and a body
 * that isn't streamed through redactJsonSecrets. Header, query and JSON member names are all
 * judged by isSecretName, so a new mark in its list takes effect in all three places.
 */
#include "qelservices/services/http/httprequestlog.h"

#include <cctype>

#include "qelservices/core/http/httpheader.h"

namespace qelservices {

namespace {

constexpr const char* kRedacted = "<redacted>";

bool containsNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (equalsNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

}  // namespace

// A mark may stand anywhere in the name, in any letter case: "X-Session-Id" matches "session".
bool isSecretName(std::string_view name) {
  static constexpr std::string_view kMarks[] = {"authorization", "session", "ticket", "token",
                                                "password",      "secret",  "rememberme", "cookie"};
  for (std::string_view mark : kMarks)
    if (containsNoCase(name, mark)) return true;
  return false;
}

// Works on a copy, so the URL used for the request keeps its values. The query "a=1&ticket=abc"
// becomes "a=1&ticket=<redacted>"; a part without '=' is kept as it is.
String redactUrl(const URLInfo& url) {
  URLInfo shown = url;
  if (!shown.m_password.isEmpty()) shown.m_password = kRedacted;
  if (!shown.m_query.isEmpty()) {
    std::string query;
    std::string_view rest = shown.m_query.view();
    while (true) {
      const size_t amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const size_t eq = pair.find('=');
      if (!query.empty()) query += '&';
      if (eq != std::string_view::npos && isSecretName(pair.substr(0, eq))) {
        query.append(pair.substr(0, eq + 1));
        query += kRedacted;
      } else {
        query.append(pair);
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
    shown.m_query = String(std::string_view(query));
  }
  return shown.toString();
}

// Copies the text while looking for strings followed by a colon, with no full JSON parse, so
// malformed text is handled too. {"ticket": "abc"} becomes {"ticket": "<redacted>"}.
String redactJsonSecrets(const String& text) {
  const std::string_view in = text.view();
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  // Reads a JSON string starting at the quote at `at`; returns the index
  // just past its closing quote (or the end).
  auto stringEnd = [&](size_t at) {
    // A backslash skips two characters, so an escaped quote doesn't end the string. This can step
    // past the end of the text, hence the bound on the result.
    size_t j = at + 1;
    while (j < in.size() && in[j] != '"') j += in[j] == '\\' ? 2 : 1;
    return j < in.size() ? j + 1 : in.size();
  };
  while (i < in.size()) {
    if (in[i] != '"') {
      out += in[i++];
      continue;
    }
    const size_t end = stringEnd(i);
    out.append(in.substr(i, end - i));
    // Cuts off both quotes: for "ticket" at index 0, end is 8 and the length 6. A lone quote at
    // the end of the text would make the subtraction wrap, so it gets length 0.
    const std::string_view name = in.substr(i + 1, end > i + 1 ? end - i - 2 : 0);
    i = end;
    size_t j = i;
    while (j < in.size() && std::isspace(static_cast<unsigned char>(in[j]))) ++j;
    if (j >= in.size() || in[j] != ':' || !isSecretName(name)) continue;
    ++j;
    while (j < in.size() && std::isspace(static_cast<unsigned char>(in[j]))) ++j;
    if (j >= in.size() || in[j] != '"') continue;
    // A secret member's string value: kept out, the rest goes on as is.
    out.append(in.substr(i, j - i));
    out += '"';
    out += kRedacted;
    out += '"';
    // Continues after the hidden value. If its closing quote is missing, the rest of the text is
    // dropped with it.
    i = stringEnd(j);
  }
  return String(std::string_view(out));
}

String describeRequest(const HttpRequestData& request) {
  String text = String(toString(request.m_method)) + " " + redactUrl(request.m_url);
  for (const auto& [name, value] : request.m_headers.entries())
    text += String("\n") + HttpHeader::makeLine(name, isSecretName(name.view()) ? String(kRedacted) : value);
  // A streamed body is only mentioned, never read here.
  if (request.m_isStreaming) {
    text += String("\n(streamed body)");
  } else if (request.m_body) {
    text += String("\n") + redactJsonSecrets(request.m_body->getText());
  }
  return text;
}

void logRequest(const HttpRequestData& request, LogCategory category, const char* caller) {
  // Leaves before the request is rendered, so a disabled debug level costs no redaction work.
  if (!isLogEnabled(LogLevel_Debug, category)) return;
  const char* name = caller ? caller : "";
  logLine(LogLevel_Debug, category, [&](LogStream& s) {
    s << "Performing the request with the following parameters:" << "\n>>>> " << name << " Http request"
      << " [BEGIN] <<<<\n"
      << describeRequest(request) << "\n>>>> " << name << "Http request" << " [END] <<<<\n";
  });
}

}  // namespace qelservices
