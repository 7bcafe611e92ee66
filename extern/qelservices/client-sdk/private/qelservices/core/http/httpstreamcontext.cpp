#include "qelservices/core/http/httpstreamcontext.h"

#include "qelservices/core/helpers/check.h"

namespace qelservices {

void HttpStreamContext::linkStreamingComponent(HttpStreamingComponent* component, uint32_t handle) {
  check(component != nullptr, "streamingComponent != NULL",
        "Cannot link a HttpStreamingContext to a NULL streaming component");
  m_streamingComponent = component;
  m_handle = handle;
}

}  // namespace qelservices
