#pragma once
// Policies that apply to every request (running the transfer, the
// inactivity time-out, retries) are engine components: the manager binds
// the interested ones to each request when it starts, runs them on every
// engine pass in registration order, turns a state change made by one of
// them into an error or a cancel for all bound ones, and unbinds those
// that are done. Everything here runs on the engine thread.
#include <cstdint>
#include <map>
#include <vector>

#include "qelservices/core/errors/errordetails.h"
#include "qelservices/core/http/httprequestcontext.h"
#include "qelservices/core/memory/refcountedobject.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

class HttpEngineComponent : public RefCountedObject {
 public:
  enum Type : int32_t {
    // Keeps its request busy while bound: the engine does not finish it.
    Active = 0,
    Passive = 1,
  };
  // Answers of the handlers.
  static constexpr int32_t kKeep = 0;
  static constexpr int32_t kDone = 1;
  // From onCreate: the component takes no part in the request.
  static constexpr int32_t kNotBound = 2;

  HttpEngineComponent(Type type, const char* name) : m_type(type), m_name(name) {}

  // Each writes "[handle] <name> ..." at Debug and calls its handler.
  int32_t processRequest(const HttpRequestContextPtr& context);
  int32_t onCreate(const HttpRequestContextPtr& context);
  int32_t onError(const ErrorDetails& error, const HttpRequestContextPtr& context);
  int32_t onCancel(const HttpRequestContextPtr& context);
  void onComplete(const HttpRequestContextPtr& context);

  Type getType() const { return m_type; }
  const String& getName() const { return m_name; }

 protected:
  ~HttpEngineComponent() override = default;

  // kDone: finished with the request (unbound); anything else: stays.
  virtual int32_t processRequestImpl(const HttpRequestContextPtr& context) = 0;
  // kKeep binds the component; any other answer leaves it out.
  virtual int32_t onCreateImpl(const HttpRequestContextPtr& context) = 0;
  virtual int32_t onErrorImpl(const ErrorDetails& error, const HttpRequestContextPtr& context) = 0;
  virtual int32_t onCancelImpl(const HttpRequestContextPtr& context) = 0;
  // The request leaves the component, which forgets what it kept for it.
  virtual void onCompleteImpl(const HttpRequestContextPtr& context) = 0;

 private:
  Type m_type;
  String m_name;
};

using HttpEngineComponentPtr = SmartPointer<HttpEngineComponent>;

class HttpEngineComponentManager {
 public:
  using ComponentList = std::vector<HttpEngineComponentPtr>;

  HttpEngineComponentManager() = default;
  // The components, then the bindings.
  ~HttpEngineComponentManager();
  HttpEngineComponentManager(const HttpEngineComponentManager&) = delete;
  HttpEngineComponentManager& operator=(const HttpEngineComponentManager&) = delete;

  // A null component is reported and left out; a repeated one (same
  // object or same name) is reported and added all the same.
  void addComponent(const HttpEngineComponentPtr& component);
  static bool validateComponentIsUnique(const ComponentList& components, const HttpEngineComponentPtr& component);

  // Offers the new request to every component in order; a component that
  // fails the request stops the offer and the bound ones get the error.
  void bindRequest(const HttpRequestContextPtr& context);
  // One pass over the bound components.
  void processRequest(const HttpRequestContextPtr& context);
  // True while an Active component is bound. A request without a binding
  // (never bound) counts as having none.
  bool isRequestBusy(const HttpRequestContextPtr& context);
  void cancelRequest(const HttpRequestContextPtr& context);
  // Every bound component lets the request go; the binding is erased.
  void completeRequest(const HttpRequestContextPtr& context);

  void dispatchError(const ErrorDetails& error, const HttpRequestContextPtr& context, ComponentList& bound);
  void dispatchCancel(const HttpRequestContextPtr& context, ComponentList& bound);

  const ComponentList& getComponents() const { return m_components; }
  // Null when the request has no binding.
  const ComponentList* getBinding(uint32_t handle) const;
  size_t getBindingCount() const { return m_componentBindings.size(); }

 private:
  ComponentList* findBinding(const HttpRequestContextPtr& context);

  std::map<uint32_t, ComponentList> m_componentBindings;
  ComponentList m_components;
};

}  // namespace qelservices
