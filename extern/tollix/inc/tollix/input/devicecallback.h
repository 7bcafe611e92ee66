#pragma once
// Listener records of the input devices and the interactive device
// manager: the library's four-word callback record, copied by value into
// growable lists. A record whose function and object are both null is empty
// and is skipped when its list is notified; two records are the same
// listener when their functions and objects are equal.
//
//   ListenerList<void(InteractiveDevice*)> list(allocator);
//   list.Add(DeviceCallback::FromMethod<Game, &Game::OnPad>(game));
//   list.Notify(device);
//
// The records are pointer-sized words here (16 bytes on the original
// 32-bit target, 32 bytes on this one).
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tollix/container/array.h"
#include "tollix/pattern/callbackrecord.h"

namespace Tollix {

class InteractiveDevice;

using DeviceCallback = CallbackRecord<void(InteractiveDevice* device)>;

// Compares the record's function and object words. (The record keeps its
// words private; its layout is {function, adjustment, object, invoker}.)
template <class Signature>
bool IsSameListener(const CallbackRecord<Signature>& a, const CallbackRecord<Signature>& b) {
  struct Words {
    const void* function;
    intptr_t adjustment;
    const void* object;
    const void* invoker;
  };
  static_assert(sizeof(CallbackRecord<Signature>) == sizeof(Words));
  static_assert(std::is_trivially_copyable_v<CallbackRecord<Signature>>);
  Words wa;
  Words wb;
  std::memcpy(&wa, &a, sizeof(wa));
  std::memcpy(&wb, &b, sizeof(wb));
  return wa.function == wb.function && wa.object == wb.object;
}

template <class Signature>
class ListenerList;

template <class... Args>
class ListenerList<void(Args...)> {
 public:
  using Record = CallbackRecord<void(Args...)>;

  ListenerList() = default;
  explicit ListenerList(MemInterface* allocator) : m_Records(allocator) {}

  // False when the list cannot grow.
  bool Add(const Record& record) { return m_Records.PushBack(record); }
  // Removes every record equal to this one, keeping the order of the rest;
  // true when one was removed.
  bool Remove(const Record& record) {
    bool removed = false;
    for (uint32_t i = m_Records.Size(); i-- > 0;) {
      if (!IsSameListener(m_Records[i], record)) continue;
      m_Records.Erase(i);
      removed = true;
    }
    return removed;
  }
  void Clear() { m_Records.Clear(); }
  uint32_t Size() const { return m_Records.Size(); }
  const Record& operator[](uint32_t i) const { return m_Records[i]; }

  // Calls every non-empty record in list order. A listener may add or
  // remove listeners meanwhile: each call uses a copy of its record.
  void Notify(Args... args) const {
    for (uint32_t i = 0; i < m_Records.Size(); ++i) {
      const Record record = m_Records[i];
      if (!record.IsEmpty()) record(args...);
    }
  }

 private:
  Array<Record> m_Records;
};

}  // namespace Tollix
