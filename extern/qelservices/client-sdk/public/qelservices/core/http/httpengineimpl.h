#pragma once
// The HTTP engine's transport: it turns request contexts into transfers
// and drives them on the engine thread. HttpHelper makes the one
// implementation, over libcurl.
#include <cstdint>

#include "qelservices/core/http/httpengineconfig.h"
#include "qelservices/core/http/httprequestcontext.h"
#include "qelservices/core/http/httprequestinternal.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"

namespace qelservices {

class HttpEngineComponentManager;
class ObjectThreadRoot;

class HttpEngineImpl : public RefCountedObject {
 public:
  // A transfer for the context, or null (the engine then fails the request).
  virtual HttpRequestInternal* createRequest(const HttpRequestContextPtr& context) = 0;
  // Ends the transfer and destroys the request.
  virtual void releaseRequest(HttpRequestInternal* request) = 0;
  virtual HttpRequestExecutor* createExecutor() = 0;
  virtual void deleteExecutor(HttpRequestExecutor* executor) = 0;
  virtual bool initialize(const SmartPointer<HttpEngineConfig>& config) = 0;
  virtual void shutdown() = 0;
  // Applies the processor mask to the engine's thread; false when the
  // thread refused it.
  virtual bool setThreadAffinity(uint64_t mask, ObjectThreadRoot& thread) = 0;
  // Called once when the engine starts; a transport that needs no
  // component ignores it.
  virtual void setComponentManager(HttpEngineComponentManager* manager) = 0;
  // One pass over every transfer in flight.
  virtual void processRequests() = 0;

 protected:
  ~HttpEngineImpl() override = default;
};

class HttpHelper {
 public:
  static SmartPointer<HttpEngineImpl> createHttpEngineImpl();
};

}  // namespace qelservices
