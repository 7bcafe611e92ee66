#pragma once
// The handle every call of the client returns at once. Copies share one
// state (AsyncResultBase::Internal): the caller polls it, the job that does
// the work completes it on the scheduler's worker, and the client's
// bookkeeping (job managers, parent results) holds it as well.
//
// Available -> CallInProgress <-> CallIsDelayed -> CallSuccess | CallFailure
// | CallCancelled; Available may also go straight to a final state. A final
// state never changes again. Every change happens under the state's mutex;
// the state itself is an atomic word that pollers read without the mutex,
// with acquire ordering, so what the job wrote before completing is seen.
#include <cstdint>
#include <vector>

#include "qelservices/core/errors/errordetails.h"
#include "qelservices/core/memory/containerallocator.h"
#include "qelservices/core/memory/smartpointer.h"
#include "qelservices/core/memory/valueholder.h"
#include "qelservices/core/types/string.h"

namespace qelservices {

class Job;

class AsyncResultBase {
 public:
  enum State : int32_t {
    Available = 0,
    CallInProgress = 1,
    CallIsDelayed = 2,
    CallSuccess = 3,
    CallFailure = 4,
    CallCancelled = 5,
  };
  static constexpr uint32_t INVALID_CALLID = 0;
  static constexpr int32_t kCanceledErrorCode = 0xFFFE;

  using Children = std::vector<AsyncResultBase, ContainerAllocator<AsyncResultBase>>;

  explicit AsyncResultBase(const String& description = String());
  AsyncResultBase(const AsyncResultBase& other);
  AsyncResultBase& operator=(const AsyncResultBase& other);
  virtual ~AsyncResultBase();

  // "Available" ... "CallCancelled"; any other value fails the check and
  // gives "InvalidState".
  static const char* getStateName(int32_t state);
  const char* getStateName() const { return getStateName(getState()); }

  // Read without the mutex.
  State getState() const;
  bool hasSucceeded() const { return getState() == CallSuccess; }
  bool isRunning() const;
  bool isComplete() const;
  // This result or any child, at any depth, is CallIsDelayed.
  bool isDelayed() const;

  ErrorDetails getError() const;
  uint32_t getCallId() const;
  String getDescription() const;
  SmartPointer<Job> getJob() const;

  // The highest retry count of this result and its children.
  uint32_t getRetryCount() const;
  // Retry counts only grow while a call runs: a lower one fails the check
  // and is stored all the same.
  void setRetryCount(uint32_t count);
  // Moves a running call between CallInProgress and CallIsDelayed, as its
  // job waits for a retry or runs again; other states are left alone.
  void setDelayed(bool delayed);

  // Gives the result a call id and makes it CallInProgress.
  void registerCallContext();
  // Registers the call (unless it already is), attaches the job and, once
  // the mutex is released, hands the job to the live client's scheduler.
  void startTask(const SmartPointer<Job>& job);
  // Makes the result final with the outcome: 0 success, 0xFFFE cancelled,
  // anything else failure. Ignored (and logged) after a cancel.
  void setToComplete(const ErrorDetails& error);
  // Makes a result that is not final CallCancelled, then cancels its job
  // outside the mutex. A final result is left as it is.
  void cancel();

  void addChild(const AsyncResultBase& child);
  // Removes every child handle that shares the child's state.
  void removeChild(const AsyncResultBase& child);
  Children getChildren() const;
  uint32_t getChildrenCount() const;

  bool sharesStateWith(const AsyncResultBase& other) const;
  // References on the shared state (0 when its allocation failed).
  int32_t getRefCount() const;

  // "Async Result: '<description>' (<state>), ErrorCode(<error>),
  // RefCount(<n>) CallId(<id>) Job(<name>)".
  String toString() const;
  static String errorToString(const ErrorDetails& error);
  // {0xFFFE, "AsyncResult is canceled"}: the outcome of every cancel.
  static ErrorDetails canceledError();

  // Sets the process-wide call counter (the next call gets value + 1) and
  // returns the old value, so a test can count from a known value and put
  // it back.
  static uint32_t exchangeCallIdCounter(uint32_t value);

 private:
  class Internal;
  SmartPointer<Internal> m_pImpl;
};

// The value of results that carry none.
struct NoValue {};

// A result with a value of type T, default-constructed with the result and
// shared by its copies. The job writes it before completing the result;
// the caller reads it once the result has succeeded.
template <class T>
class AsyncResult : public AsyncResultBase {
 public:
  explicit AsyncResult(const String& description = String())
      : AsyncResultBase(description), m_value(new ValueHolder<T>) {}

  // Null only when the holder could not be allocated.
  T* getValue() const { return m_value ? &m_value->m_value : nullptr; }

 private:
  SmartPointer<ValueHolder<T>> m_value;
};

}  // namespace qelservices
