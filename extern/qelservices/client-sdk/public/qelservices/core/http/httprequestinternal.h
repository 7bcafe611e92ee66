#pragma once
// The transport's request: a small machine of named steps that follows one
// transfer, with the transfer's own outcome. The executor runs the current
// step on each engine pass. Both live on the engine thread only.
#include <cstdint>

#include "qelservices/core/errors/errordetails.h"
#include "qelservices/core/http/httprequestcontext.h"
#include "qelservices/core/memory/rootobject.h"

namespace qelservices {

class HttpRequestInternal : public RootObject {
 public:
  enum State : int32_t {
    Processing = 0,
    Canceled = 1,
    Success = 2,
    Error = 3,
  };
  using Step = void (HttpRequestInternal::*)();

  explicit HttpRequestInternal(const HttpRequestContextPtr& context);
  virtual ~HttpRequestInternal() = default;
  HttpRequestInternal(const HttpRequestInternal&) = delete;
  HttpRequestInternal& operator=(const HttpRequestInternal&) = delete;

  // Error {0xFFFE, "Canceled at step : " + step}. Each outcome change
  // checks that the request is still processing and is made in any case.
  virtual void cancel();
  void setToSuccess();
  void setToError(const ErrorDetails& error);

  void setNextStep(Step step, const char* name);
  template <class Derived>
  void setNextStep(void (Derived::*step)(), const char* name) {
    setNextStep(static_cast<Step>(step), name);
  }
  // Runs the current step ("No step to execute" without one).
  void executeStep();

  State getState() const { return m_state; }
  bool isProcessing() const { return m_state == Processing; }
  const ErrorDetails& getError() const { return m_error; }
  const String& getStepName() const { return m_stepName; }
  const HttpRequestContextPtr& getContext() const { return m_context; }
  uint32_t getHandle() const { return m_context ? m_context->getHandle() : 0; }

 private:
  HttpRequestContextPtr m_context;
  State m_state = Processing;
  Step m_step = nullptr;
  String m_stepName;
  ErrorDetails m_error{-1, "N/A"};
};

class HttpRequestExecutor : public RootObject {
 public:
  HttpRequestExecutor() = default;
  virtual ~HttpRequestExecutor() = default;
  HttpRequestExecutor(const HttpRequestExecutor&) = delete;
  HttpRequestExecutor& operator=(const HttpRequestExecutor&) = delete;

  // Runs the current step of the request; true ("HttpRequestExecutor
  // request internal is NULL!" and nothing run without a request).
  virtual bool execute();

  // Once per executor ("HttpRequestExecutor request internal must be NULL
  // to set a new one!"); the handle is copied from the request's context.
  void setRequestInternal(HttpRequestInternal* request);
  HttpRequestInternal* getRequestInternal() const { return m_request; }
  uint32_t getHandle() const { return m_handle; }

 private:
  HttpRequestInternal* m_request = nullptr;
  uint32_t m_handle = 0;
};

}  // namespace qelservices
