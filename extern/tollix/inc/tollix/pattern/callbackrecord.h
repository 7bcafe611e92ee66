#pragma once
// A bound callback copied by value: {target function, adjustment added to
// the object pointer, object, invoker}. It is empty when the function and
// the object are both null, and it is called through its invoker, which
// calls the target on the adjusted object with the call's arguments. The
// words are pointer-sized here.
//
//   auto cb = CallbackRecord<bool(const char*)>::FromMethod<Owner, &Owner::OnPath>(owner);
//   if (!cb.IsEmpty()) cb("x");
#include <cstdint>

namespace Tollix {

template <class Signature>
class CallbackRecord;

template <class R, class... Args>
class CallbackRecord<R(Args...)> {
 public:
  using Invoker = R (*)(const CallbackRecord&, Args...);
  using Function = R (*)(Args...);

  CallbackRecord() = default;

  static CallbackRecord FromFunction(Function function) {
    CallbackRecord r;
    r.m_Function = reinterpret_cast<void*>(function);
    r.m_Invoker = &InvokeFunction;
    return r;
  }
  // A method bound to its object.
  template <class T, R (T::*Method)(Args...)>
  static CallbackRecord FromMethod(T* object) {
    CallbackRecord r;
    r.m_Function = reinterpret_cast<void*>(&InvokeMethod<T, Method>);
    r.m_Object = object;
    r.m_Invoker = &InvokeMethod<T, Method>;
    return r;
  }

  bool IsEmpty() const { return m_Function == nullptr && m_Object == nullptr; }
  void Clear() { *this = CallbackRecord(); }
  R operator()(Args... args) const { return m_Invoker(*this, args...); }

 private:
  static R InvokeFunction(const CallbackRecord& r, Args... args) {
    return reinterpret_cast<Function>(r.m_Function)(args...);
  }
  template <class T, R (T::*Method)(Args...)>
  static R InvokeMethod(const CallbackRecord& r, Args... args) {
    T* object = reinterpret_cast<T*>(static_cast<char*>(r.m_Object) + r.m_Adjustment);
    return (object->*Method)(args...);
  }

  void* m_Function = nullptr;
  intptr_t m_Adjustment = 0;
  void* m_Object = nullptr;
  Invoker m_Invoker = nullptr;
};

}  // namespace Tollix
