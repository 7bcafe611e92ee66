#pragma once
// A caller-owned delegate: the library keeps only its address and, to notify,
// calls its invoker with the delegate and one argument; the invoker calls the
// function on the object. The default invoker passes the object and the
// argument to the function.
#include <cstdint>

namespace Sextan {

struct ListenerDelegate {
  using Function = void (*)(void* object, const void* argument);
  using Invoker = void (*)(const ListenerDelegate& listener, const void* argument);

  Function m_Function = nullptr;
  uint32_t m_Reserved = 0;
  void* m_Object = nullptr;
  Invoker m_Invoker = &CallFunction;

  void Invoke(const void* argument) const {
    if (m_Invoker) m_Invoker(*this, argument);
  }
  static void CallFunction(const ListenerDelegate& listener, const void* argument) {
    if (listener.m_Function) listener.m_Function(listener.m_Object, argument);
  }
};

}  // namespace Sextan
