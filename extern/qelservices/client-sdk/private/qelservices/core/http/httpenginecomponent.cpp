/*
 * Keeps, for each bound request handle, the list of components that take part in that request, and
 * passes the request's events to them in order. bindRequest() builds the list, processRequest()
 * runs one pass over it, and errors and cancels are dispatched to the components in it. A
 * component leaves the list when it returns kDone, or when completeRequest() takes the whole list;
 * either way it gets onComplete(). A handle must be bound before it is used, otherwise it is
 * reported and not processed. The manager takes no lock, so its caller must serialize the calls.
 */
#include "qelservices/core/http/httpenginecomponent.h"

#include "qelservices/core/helpers/check.h"
#include "qelservices/core/http/httplog.h"

namespace qelservices {

namespace {

void logComponent(const HttpEngineComponent& component, uint32_t handle, const char* text) {
  logRequest(LogLevel_Debug, handle, [&](LogStream& s) { s << component.getName() << text; });
}

}  // namespace

// Logs, then runs the component's own step; the result is handed back unchanged to the manager,
// which compares it with kDone.
int32_t HttpEngineComponent::processRequest(const HttpRequestContextPtr& context) {
  logComponent(*this, context->getHandle(), " processing request.");
  return processRequestImpl(context);
}

// Only a result of kKeep makes bindRequest() add the component to the request's list.
int32_t HttpEngineComponent::onCreate(const HttpRequestContextPtr& context) {
  logComponent(*this, context->getHandle(), " handling request create.");
  return onCreateImpl(context);
}

int32_t HttpEngineComponent::onError(const ErrorDetails& error, const HttpRequestContextPtr& context) {
  logComponent(*this, context->getHandle(), " handling request error.");
  return onErrorImpl(error, context);
}

int32_t HttpEngineComponent::onCancel(const HttpRequestContextPtr& context) {
  logComponent(*this, context->getHandle(), " handling request cancel.");
  return onCancelImpl(context);
}

void HttpEngineComponent::onComplete(const HttpRequestContextPtr& context) {
  logComponent(*this, context->getHandle(), " handling request complete.");
  onCompleteImpl(context);
}

HttpEngineComponentManager::~HttpEngineComponentManager() {
  m_components.clear();
  m_componentBindings.clear();
}

// Two components clash when they are the same object or share a name, even if the objects differ.
// Entries must not be null, which addComponent() checks first.
bool HttpEngineComponentManager::validateComponentIsUnique(const ComponentList& components,
                                                           const HttpEngineComponentPtr& component) {
  for (const HttpEngineComponentPtr& known : components) {
    if (known == component) return false;
    if (known->getName().view() == component->getName().view()) return false;
  }
  return true;
}

void HttpEngineComponentManager::addComponent(const HttpEngineComponentPtr& component) {
  if (!check(component.get() != nullptr, "component.getPtr() != NULL", "HttpEngineComponent is NULL")) return;
  if (!validateComponentIsUnique(m_components, component)) {
    checkFailed("HttpEngineComponentManager_BF::validateComponentIsUnique(m_components, component)",
                String("Component ") + component->getName() + " is invalid!", std::source_location::current());
  }
  m_components.push_back(component);
}

// Unlike in findBinding(), a missing handle is an ordinary answer here: null without a report.
const HttpEngineComponentManager::ComponentList* HttpEngineComponentManager::getBinding(uint32_t handle) const {
  const auto it = m_componentBindings.find(handle);
  return it == m_componentBindings.end() ? nullptr : &it->second;
}

HttpEngineComponentManager::ComponentList* HttpEngineComponentManager::findBinding(const HttpRequestContextPtr& context) {
  const auto it = m_componentBindings.find(context->getHandle());
  if (it == m_componentBindings.end()) {
    checkFailed("bindIt != m_componentBindings.end()",
                String::format("HttpEngineComponentManager no component binding for handle %u", context->getHandle()),
                std::source_location::current());
    return nullptr;
  }
  return &it->second;
}

void HttpEngineComponentManager::bindRequest(const HttpRequestContextPtr& context) {
  const uint32_t handle = context->getHandle();
  if (m_componentBindings.count(handle)) {
    checkFailed("m_componentBindings.find(context.getHandle()) == m_componentBindings.end()",
                String::format("HttpEngineComponentManager component binding already exist for handle %u", handle),
                std::source_location::current());
  }
  ComponentList bound;
  for (const HttpEngineComponentPtr& component : m_components) {
    if (component->onCreate(context) == HttpEngineComponent::kKeep) {
      logRequest(LogLevel_Debug, handle, [&](LogStream& s) {
        s << "HttpEngineComponentManager binding component " << component->getName() << " to the request";
      });
      bound.push_back(component);
    }
    // Tested after the component was added, so one that fails the request and returns kKeep also
    // receives the error. Components after it are not asked about this request.
    if (isFailed(context->getState())) {
      logRequest(LogLevel_Debug, handle, [&](LogStream& s) {
        s << "HttpEngineComponentManager http request context was set to error by HttpEngineComponent "
          << component->getName() << " on request creation, dispatching the error to all components";
      });
      dispatchError(context->getError(), context, bound);
      break;
    }
  }
  // Stored even when empty or after a failure, because the engine still calls isRequestBusy() and
  // completeRequest() for this handle.
  m_componentBindings[handle] = std::move(bound);
}

void HttpEngineComponentManager::processRequest(const HttpRequestContextPtr& context) {
  ComponentList* bound = findBinding(context);
  if (!bound) return;
  const uint32_t handle = context->getHandle();
  // The state is noted before the pass so that only a change counts. A request that had already
  // failed does not trigger a second dispatch, and its remaining components keep being processed
  // until they return kDone.
  const HttpRequestState before = context->getState();
  const bool wasFailed = isFailed(before);
  const bool wasRetry = before == HttpRequestState::Retry;
  const bool wasInterrupted = before == HttpRequestState::Interrupted;
  for (size_t i = 0; i < bound->size();) {
    // Held here: a dispatch below may drop the list's reference.
    const HttpEngineComponentPtr component = (*bound)[i];
    const int32_t result = component->processRequest(context);
    const HttpRequestState now = context->getState();
    // A state set by this component ends the pass: every bound component
    // hears of it as an error (a failure) or as a cancel (retry, interrupt).
    const char* change = nullptr;
    const char* dispatching = "as a cancel";
    if (isFailed(now) != wasFailed) {
      change = "error";
      dispatching = "the error";
    } else if (!wasRetry && now == HttpRequestState::Retry) {
      change = "retry";
      dispatching = "as an cancel";
    } else if (!wasInterrupted && now == HttpRequestState::Interrupted) {
      change = "interrupt";
    }
    if (change) {
      logRequest(LogLevel_Debug, handle, [&](LogStream& s) {
        s << "HttpEngineComponentManager http request context was set to " << change << " by HttpEngineComponent "
          << component->getName() << " on request processing, dispatching " << dispatching << " to all components";
      });
      if (isFailed(now) != wasFailed)
        dispatchError(context->getError(), context, *bound);
      else
        dispatchCancel(context, *bound);
      // The dispatch may have shortened the list, so i is no longer reliable; components not
      // reached get their turn in the next pass if they are still bound.
      return;
    }
    if (result == HttpEngineComponent::kDone) {
      logRequest(LogLevel_Debug, handle, [&](LogStream& s) {
        s << "HttpEngineComponentManager unbinding component " << component->getName() << " from request";
      });
      component->onComplete(context);
      bound->erase(bound->begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

// Only Active components hold a request open, and one is enough; others may stay bound until the
// engine completes it. A missing binding counts as not busy.
bool HttpEngineComponentManager::isRequestBusy(const HttpRequestContextPtr& context) {
  const ComponentList* bound = findBinding(context);
  if (!bound) return false;
  for (const HttpEngineComponentPtr& component : *bound) {
    if (component->getType() != HttpEngineComponent::Active) continue;
    logRequest(LogLevel_Debug, context->getHandle(), [&](LogStream& s) {
      s << "HttpEngineComponentManager request is busy, component " << component->getName() << " is still active";
    });
    return true;
  }
  return false;
}

// The caller sets the context's state beforehand; this only tells the components, and it leaves
// the binding in place for completeRequest().
void HttpEngineComponentManager::cancelRequest(const HttpRequestContextPtr& context) {
  if (ComponentList* bound = findBinding(context)) dispatchCancel(context, *bound);
}

void HttpEngineComponentManager::completeRequest(const HttpRequestContextPtr& context) {
  const auto it = m_componentBindings.find(context->getHandle());
  if (it == m_componentBindings.end()) {
    findBinding(context);  // reports the missing binding
    return;
  }
  // Moved out first: a component's completion must not see a half-erased list.
  ComponentList bound = std::move(it->second);
  m_componentBindings.erase(it);
  for (const HttpEngineComponentPtr& component : bound) {
    if (component->getType() == HttpEngineComponent::Active) {
      logRequest(LogLevel_Warning, context->getHandle(), [&](LogStream& s) {
        s << "HttpEngineComponentManager completing request with active component : " << component->getName();
      });
    }
    component->onComplete(context);
  }
}

namespace {

// Calls the handler on the bound components in order and drops those that answer kDone. With three
// bound and the second done, i stays at 1 and the former third is called next, so none is skipped
// or called twice.
template <class Handler>
void dispatch(const HttpRequestContextPtr& context, HttpEngineComponentManager::ComponentList& bound, Handler handler) {
  for (size_t i = 0; i < bound.size();) {
    const HttpEngineComponentPtr component = bound[i];
    if (handler(*component) != HttpEngineComponent::kDone) {
      ++i;
      continue;
    }
    logRequest(LogLevel_Debug, context->getHandle(), [&](LogStream& s) {
      s << "HttpEngineComponentManager removing component " << component->getName() << " from the request";
    });
    // Runs while the component is still listed; the erase then keeps completeRequest() from
    // completing it again.
    component->onComplete(context);
    bound.erase(bound.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace

// A component that needs more time returns something other than kDone and stays bound; if it is
// Active, the request stays busy until a later pass ends it.
void HttpEngineComponentManager::dispatchError(const ErrorDetails& error, const HttpRequestContextPtr& context,
                                               ComponentList& bound) {
  dispatch(context, bound, [&](HttpEngineComponent& c) { return c.onError(error, context); });
}

// Used for a caller's cancel and also when a component sets Retry or Interrupted, so onCancel()
// must not assume that the context is canceled.
void HttpEngineComponentManager::dispatchCancel(const HttpRequestContextPtr& context, ComponentList& bound) {
  dispatch(context, bound, [&](HttpEngineComponent& c) { return c.onCancel(context); });
}

}  // namespace qelservices
