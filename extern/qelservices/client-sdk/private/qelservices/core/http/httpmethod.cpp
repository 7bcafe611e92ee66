/*
 * Turns a request method into the word sent on the request line; a value outside the enum fails a
 * check and yields an empty string.
 */
#include "qelservices/core/http/httpmethod.h"

#include "qelservices/core/helpers/check.h"

namespace qelservices {

String toString(HttpMethod method) {
  switch (method) {
    case HttpMethod::GET: return "GET";
    case HttpMethod::POST: return "POST";
    case HttpMethod::PUT: return "PUT";
    case HttpMethod::HEAD: return "HEAD";
    case HttpMethod::DELETE: return "DELETE";
  }
  check(false, "false", "Http request unknown method");
  return String();
}

}  // namespace qelservices
