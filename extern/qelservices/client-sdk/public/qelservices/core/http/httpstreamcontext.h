#pragma once
// The application's side of a streamed request, shared between the
// application and the engine: which streaming component serves it and
// the handle of the request it belongs to.
#include <cstdint>

#include "qelservices/core/memory/refcountedobject.h"

namespace qelservices {

class HttpStreamingComponent;

class HttpStreamContext : public RefCountedObject {
 public:
  // A null component fails the check "streamingComponent != NULL"; both
  // values are stored all the same.
  void linkStreamingComponent(HttpStreamingComponent* component, uint32_t handle);

  HttpStreamingComponent* getStreamingComponent() const { return m_streamingComponent; }
  uint32_t getHandle() const { return m_handle; }

 protected:
  ~HttpStreamContext() override = default;

 private:
  HttpStreamingComponent* m_streamingComponent = nullptr;
  uint32_t m_handle = 0;
};

}  // namespace qelservices
