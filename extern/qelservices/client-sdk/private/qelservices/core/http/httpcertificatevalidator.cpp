/*
 * Picks the certificate pin that applies to a request's host and holds the matching rules for host
 * targets and certificate names. update() looks the host up in a JSON table through
 * getManagedCAInfo() and takes the common name and issuer from the entry found; an empty result
 * means no pin is enforced for that host. Both matching rules ignore case and compare whole
 * labels.
 */
#include "qelservices/core/http/httpcertificatevalidator.h"

#include <string>

#include "qelservices/core/JSON/json.h"
#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httpheader.h"
#include "qelservices/core/log/log.h"

namespace qelservices {

namespace {

// Matches only on a label boundary. For the suffix "example", "api.example" passes because index
// 11 - 7 - 1 = 3 holds a dot, while "myexample" fails on the letter at index 1.
bool endsWithLabel(std::string_view host, std::string_view suffix) {
  if (suffix.empty() || host.size() < suffix.size()) return false;
  if (!equalsNoCase(host.substr(host.size() - suffix.size()), suffix)) return false;
  return host.size() == suffix.size() || host[host.size() - suffix.size() - 1] == '.';
}

}  // namespace

bool certificateHostMatches(const String& host, const String& hostTarget) {
  std::string target;
  for (const char c : hostTarget.view())
    if (c != '*') target.push_back(c);
  // A target written as ".domain" means the same as "domain".
  std::string_view suffix(target);
  while (!suffix.empty() && suffix.front() == '.') suffix.remove_prefix(1);
  return endsWithLabel(host.view(), suffix);
}

bool certificateNameMatches(const String& pinned, const String& presented) {
  const std::string_view pin = pinned.view();
  const std::string_view name = presented.view();
  if (pin.substr(0, 2) != "*.") return !pin.empty() && equalsNoCase(pin, name);
  // "*.domain" stands for exactly one more label before the domain.
  const std::string_view domain = pin.substr(2);
  // With the pin "*.example", "a.example" leaves the label "a" and passes; "example" is too short,
  // and "a.b.example" leaves "a.b", which the dot test rejects.
  if (name.size() <= domain.size() + 1 || !endsWithLabel(name, domain)) return false;
  const std::string_view label = name.substr(0, name.size() - domain.size() - 1);
  return label.find('.') == std::string_view::npos && label.find('*') == std::string_view::npos;
}

String HttpCertificateValidator::getManagedCAInfo(const URLInfo& url, const String& table) {
  if (table.isEmpty()) return String();
  const Json managedCAInfo(table);
  if (!check(managedCAInfo.isValid(), "managedCAInfo.isValid()", "Unexpected result (QS_VERIFY)")) return String();
  const Json certificates = managedCAInfo["Certificates"];
  if (!certificates.isValid() || certificates.getType() != JsonType_Array) return String();
  // The first matching entry wins, so a narrow target must stand before a wider one in the table.
  for (const Json& entry : certificates.getItems()) {
    const Json target = entry["HostTarget"];
    if (!target.isValid() || !certificateHostMatches(url.m_host, target.getValueString())) continue;
    return entry.renderText(false);
  }
  return String();
}

void HttpCertificateValidator::update(const URLInfo& url, const String& table) {
  const std::string_view scheme = url.m_scheme.view();
  if (!equalsNoCase(scheme, "https") && !equalsNoCase(scheme, "wss")) {
    m_isEnforced = false;
    return;
  }
  m_managedCAInfo = getManagedCAInfo(url, table);
  m_isEnforced = !m_managedCAInfo.isEmpty();
  // Starts from an empty pin so that a name or issuer from an earlier entry cannot survive when
  // this one lacks the field.
  m_pin = HttpCertificatePin();
  if (!m_isEnforced) return;
  const Json entry(m_managedCAInfo);
  if (entry["CN"].isValid()) m_pin.m_commonName = entry["CN"].getValueString();
  if (entry["Issuer"].isValid()) m_pin.m_issuer = entry["Issuer"].getValueString();
  // Host only: the path and query may carry credentials.
  logLine(LogLevel_Debug, LogCategory_HttpEngine,
          [&](LogStream& s) { s << "Enforcing SSL/TLS on request: " << url.m_scheme << "://" << url.m_host; });
}

}  // namespace qelservices
