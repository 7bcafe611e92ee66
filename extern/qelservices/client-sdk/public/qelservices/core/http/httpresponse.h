#pragma once
#include <cstdint>

#include "qelservices/core/http/httpentity.h"
#include "qelservices/core/http/httpheader.h"

namespace qelservices {

// The answer to a request: its final status, its header lines and its
// body (shared with whoever holds it).
struct HttpResponse {
  uint32_t m_statusCode = 0;
  HttpHeader m_headers;
  HttpEntityPtr m_body;

  // The body as text; empty without a body or for a stream.
  String getBodyText() const { return m_body ? m_body->getText() : String(); }
};

}  // namespace qelservices
