#pragma once
// One value shared through SmartPointer: the value of an asynchronous call,
// a notification handed to a listener.
#include <utility>

#include "qelservices/core/memory/refcountedobject.h"

namespace qelservices {

template <class T>
class ValueHolder : public RefCountedObject {
 public:
  ValueHolder() = default;
  explicit ValueHolder(const T& value) : m_value(value) {}
  explicit ValueHolder(T&& value) : m_value(std::move(value)) {}

  T m_value{};

 protected:
  ~ValueHolder() override = default;
};

}  // namespace qelservices
