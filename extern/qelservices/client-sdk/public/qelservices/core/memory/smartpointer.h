#pragma once
// A counted pointer in one pointer-sized atomic word. Copies may be taken
// while another thread replaces or resets the source: the word's lowest bit
// is a short lock held by a copier between reading the pointer and raising
// the object's count, and every exchange of the word waits for it, so a
// copy yields either null or a pointer whose count was raised while the
// source still held it (never a count raised from 0).
#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <utility>

#include "qelservices/core/memory/refcountedobject.h"

namespace qelservices {

namespace smartpointer {

inline constexpr uintptr_t kLockBit = 1;

// Takes the word's lock and returns the pointer it holds.
inline uintptr_t lockWord(std::atomic<uintptr_t>& word) {
  uintptr_t value = word.load(std::memory_order_relaxed);
  for (;;) {
    if (value & kLockBit) {
      std::this_thread::yield();
      value = word.load(std::memory_order_relaxed);
      continue;
    }
    if (word.compare_exchange_weak(value, value | kLockBit, std::memory_order_acquire, std::memory_order_relaxed))
      return value;
  }
}

// Raises the count of the object the word holds and returns it (or null).
inline RefCountedObject* acquire(std::atomic<uintptr_t>& word) {
  const uintptr_t value = lockWord(word);
  RefCountedObject* object = reinterpret_cast<RefCountedObject*>(value);
  if (object) object->addRef();
  word.store(value, std::memory_order_release);
  return object;
}

// Puts a new (already counted) pointer into the word and returns the old
// one, whose reference passes to the caller.
inline RefCountedObject* exchange(std::atomic<uintptr_t>& word, RefCountedObject* object) {
  const uintptr_t previous = lockWord(word);
  word.store(reinterpret_cast<uintptr_t>(object), std::memory_order_release);
  return reinterpret_cast<RefCountedObject*>(previous);
}

}  // namespace smartpointer

template <class T>
class SmartPointer {
 public:
  SmartPointer() = default;
  SmartPointer(std::nullptr_t) {}
  SmartPointer(T* object) {
    if (object) toBase(object)->addRef();
    m_word.store(reinterpret_cast<uintptr_t>(toBase(object)), std::memory_order_release);
  }
  SmartPointer(const SmartPointer& other) { m_word.store(takeFrom(other), std::memory_order_release); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SmartPointer(const SmartPointer<U>& other) {
    m_word.store(takeFrom(other), std::memory_order_release);
  }
  ~SmartPointer() { reset(); }

  SmartPointer& operator=(const SmartPointer& other) {
    assignFrom(other);
    return *this;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SmartPointer& operator=(const SmartPointer<U>& other) {
    assignFrom(other);
    return *this;
  }
  SmartPointer& operator=(T* object) {
    SmartPointer held(object);
    assignFrom(held);
    return *this;
  }

  void reset() {
    if (RefCountedObject* old = smartpointer::exchange(m_word, nullptr)) old->release();
  }

  // Each side receives a counted copy of the other's object and releases
  // its own.
  void swap(SmartPointer& other) {
    if (this == &other) return;
    SmartPointer mine(*this);
    *this = other;
    other = mine;
  }

  T* get() const { return fromBase(reinterpret_cast<RefCountedObject*>(m_word.load(std::memory_order_acquire) &
                                                                       ~smartpointer::kLockBit)); }
  T* getPtr() const { return get(); }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(const SmartPointer& other) const { return get() == other.get(); }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }

 private:
  template <class U>
  friend class SmartPointer;

  static RefCountedObject* toBase(T* object) { return object; }
  static T* fromBase(RefCountedObject* object) { return static_cast<T*>(object); }

  template <class U>
  static uintptr_t takeFrom(const SmartPointer<U>& other) {
    auto& word = const_cast<std::atomic<uintptr_t>&>(other.m_word);
    RefCountedObject* object = smartpointer::acquire(word);
    // Re-base through the derived type so multiple inheritance stays right.
    T* typed = static_cast<U*>(object);
    return reinterpret_cast<uintptr_t>(toBase(typed));
  }

  template <class U>
  void assignFrom(const SmartPointer<U>& other) {
    if (static_cast<const void*>(this) == static_cast<const void*>(&other)) return;
    if (get() == other.get()) return;
    RefCountedObject* fresh = reinterpret_cast<RefCountedObject*>(takeFrom(other));
    if (RefCountedObject* old = smartpointer::exchange(m_word, fresh)) old->release();
  }

  std::atomic<uintptr_t> m_word{0};
};

}  // namespace qelservices
