#include "qelservices/core/http/httpengineconfig.h"

namespace qelservices {

String defaultHttpUserAgent() {
  return String::format("QelServices_SDK_HTTP_Client_%u.%u.%u.%lu_%s", 3u, 1u, 2u, 141876ul, "PC");
}

}  // namespace qelservices
