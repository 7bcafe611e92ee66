#pragma once
// A URL in nine parts. Parsing is a plain left-to-right cut at fixed
// delimiters, with no percent-decoding and no validation; the text form
// puts the parts back together. isSafeForTransfer says whether the text
// form may be handed to the transport at all.
#include <cstdint>

#include "qelservices/core/types/string.h"

namespace qelservices {

class URLInfo {
 public:
  // Scheme "http", host "localhost", port 0, everything else empty.
  URLInfo();
  explicit URLInfo(const String& text);

  // Fills every part from the text.
  void parse(const String& text);
  String toString() const;

  // False when the text form holds a byte below 0x21 or 0x7F (control
  // characters, blanks): such a text could change the request line or the
  // headers that go with it.
  bool isSafeForTransfer() const;

  String m_scheme;
  String m_username;
  String m_password;
  String m_host;
  int32_t m_port = 0;
  String m_path;
  String m_params;
  String m_query;
  String m_fragment;
};

// The leading decimal number of a text (blanks and one sign allowed in
// front, 0 when there are no digits), saturated to the 32-bit range.
int32_t parseLeadingInt(const String& text);

// The value percent-encoded for a query: letters, digits and "-._~" stay,
// every other byte becomes "%XX", so a value cannot add parameters or
// change the path.
String encodeQueryValue(const String& value);

}  // namespace qelservices
