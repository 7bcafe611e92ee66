/*
 * Splits URL text into its parts by cutting pieces off a working copy, and joins them again in
 * toString. isSafeForTransfer tests that joined text, while encodeQueryValue percent-encodes a
 * single value for use in a query.
 */
#include "qelservices/core/http/urlinfo.h"

#include <limits>

#include "qelservices/core/types/stringcut.h"

namespace qelservices {

using stringcut::splitFront;
using stringcut::takeAfter;

URLInfo::URLInfo() : m_scheme("http"), m_host("localhost") {}

URLInfo::URLInfo(const String& text) : URLInfo() { parse(text); }

int32_t parseLeadingInt(const String& text) {
  const std::string_view view = text.view();
  size_t at = 0;
  while (at < view.size() && (view[at] == ' ' || (view[at] >= '\t' && view[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < view.size() && (view[at] == '+' || view[at] == '-')) negative = view[at++] == '-';
  int64_t value = 0;
  const int64_t limit = negative ? -int64_t{std::numeric_limits<int32_t>::min()} : std::numeric_limits<int32_t>::max();
  for (; at < view.size() && view[at] >= '0' && view[at] <= '9'; ++at) {
    value = value * 10 + (view[at] - '0');
    // Clamping at every digit keeps value far below the int64_t range however long the number is.
    // "99999999999" gives 2147483647, "12ab" gives 12 and text without digits gives 0.
    if (value > limit) value = limit;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

void URLInfo::parse(const String& text) {
  String working = text;
  m_scheme = splitFront(working, "://");
  // An empty remainder is taken as a missing "://", so the whole text is read again with the
  // default scheme.
  if (working.isEmpty()) {
    m_scheme = "http";
    working = text;
  }

  String netloc = splitFront(working, "/");

  String userinfo = splitFront(netloc, "@");
  if (!netloc.isEmpty()) {
    m_username = splitFront(userinfo, ":");
    m_password = userinfo;
  } else {
    netloc = userinfo;
    m_username = String();
    m_password = String();
  }

  m_host = splitFront(netloc, ":");
  m_port = netloc.isEmpty() ? 0 : parseLeadingInt(netloc);

  String path = working;
  m_fragment = String();
  m_query = String();
  m_params = String();
  // The fragment is cut first because it may itself contain "?" or ";". From "a;p?q#f" come
  // fragment f, query q, params p and path a.
  int32_t at = path.find("#");
  if (at >= 0) m_fragment = takeAfter(path, static_cast<size_t>(at), 1);
  at = path.find("?");
  if (at >= 0) m_query = takeAfter(path, static_cast<size_t>(at), 1);
  at = path.find(";");
  if (at >= 0) m_params = takeAfter(path, static_cast<size_t>(at), 1);
  m_path = path;
}

String URLInfo::toString() const {
  String text = m_scheme + "://";
  if (!m_username.isEmpty()) {
    text += m_username;
    if (!m_password.isEmpty()) text += String(":") + m_password;
    text += String("@");
  }
  text += m_host;
  if (m_port != 0) text += String::format(":%d", m_port);
  // The path is stored without its leading slash, which is put back even when the path is empty.
  text += String("/") + m_path;
  if (!m_params.isEmpty()) text += String(";") + m_params;
  if (!m_query.isEmpty()) text += String("?") + m_query;
  if (!m_fragment.isEmpty()) text += String("#") + m_fragment;
  return text;
}

bool URLInfo::isSafeForTransfer() const {
  const String text = toString();
  for (const char c : text.view()) {
    const unsigned char byte = static_cast<unsigned char>(c);
    // Rejects control characters, space and DEL, which could split a request line. Bytes from 0x80
    // up pass.
    if (byte < 0x21 || byte == 0x7F) return false;
  }
  return true;
}

String encodeQueryValue(const String& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  StdString encoded;
  for (const char c : value.view()) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      // A space, 0x20, becomes %20. The unsigned byte keeps this index within 0 to 15 for values
      // above 0x7F.
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return String(encoded);
}

}  // namespace qelservices
