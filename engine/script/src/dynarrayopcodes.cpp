// The dynamic-array keywords. Cell 1 of the two-cell forms holds the
// element size. Storage comes from the engine allocator and is held as a
// script word; every array value is checked before use, so a damaged value
// or an index outside the array stops the code instead of reaching memory
// outside the storage.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/mem/allocatorinterface.h"
#include "script/aistack.h"
#include "script/interpreter.h"
#include "script/valuetypes.h"

namespace {

constexpr uint32_t kDefaultGranularity = 100;

uint32_t GranularityOf(const AIDynArray& array) {
  return array.mu32_Granularity != 0 ? array.mu32_Granularity : kDefaultGranularity;
}

// The array's storage, or null (with *ok false) when its words do not
// describe elements of this size.
uint8_t* StorageOf(const AIDynArray& array, uint32_t elementSize, bool* ok) {
  uint8_t* storage = script::FromWordAs<uint8_t>(array.mw_Storage);
  *ok = elementSize != 0 && (storage != nullptr || array.mu32_Capacity == 0) &&
        uint64_t{array.mu32_Count} * elementSize <= array.mu32_Capacity;
  return storage;
}

// Reallocates the storage to capacity bytes (contents kept).
bool Reallocate(AIDynArray* array, uint64_t capacity) {
  if (capacity > UINT32_MAX) return false;
  void* old = script::FromWord(array->mw_Storage);
  void* storage = mem::GetAllocator()->Realloc(old, static_cast<size_t>(capacity));
  if (storage == nullptr) return false;
  script::Word word = 0;
  if (!script::PointerToWord(storage, &word)) {
    mem::GetAllocator()->Free(storage);
    array->mw_Storage = 0;
    array->mu32_Capacity = 0;
    array->mu32_Count = 0;
    return false;
  }
  array->mw_Storage = word;
  array->mu32_Capacity = static_cast<uint32_t>(capacity);
  return true;
}

// Grows by one granule when the array is full.
bool GrowWhenFull(AIDynArray* array, uint32_t elementSize) {
  if (array->mu32_Capacity / elementSize != array->mu32_Count) return true;
  return Reallocate(array, uint64_t{array->mu32_Capacity} + uint64_t{GranularityOf(*array)} * elementSize);
}

AIDynArray* TopArray() { return static_cast<AIDynArray*>(AIStack::Peek()); }

uint32_t ElementSizeOf(const AICell* instruction) { return instruction[1].mu32_Word0; }

bool PopIndex(int32_t* index) {
  const void* p = AIStack::Pop(4);
  if (p == nullptr) return false;
  std::memcpy(index, p, 4);
  return true;
}

// A copy of a popped value, which may lie in storage that a reallocation
// moves. Values of the language fit the inline room; larger elements take a
// short-lived block of the engine allocator.
class ValueCopy {
 public:
  ValueCopy(const void* source, uint32_t size) {
    mp_Bytes = size <= sizeof(m_Inline) ? m_Inline : static_cast<uint8_t*>(mem::GetAllocator()->AllocTemp(size));
    if (mp_Bytes != nullptr) std::memcpy(mp_Bytes, source, size);
  }
  ~ValueCopy() {
    if (mp_Bytes != nullptr && mp_Bytes != m_Inline) mem::GetAllocator()->FreeTemp(mp_Bytes);
  }
  ValueCopy(const ValueCopy&) = delete;
  ValueCopy& operator=(const ValueCopy&) = delete;
  const uint8_t* Get() const { return mp_Bytes; }

 private:
  uint8_t m_Inline[256];
  uint8_t* mp_Bytes;
};

// Pops an index and the array below it: the array's storage when the index
// names an element of a sound array, else null.
uint8_t* PopElement(uint32_t size, AIDynArray** array, uint32_t* index) {
  int32_t popped;
  if (!PopIndex(&popped)) return nullptr;
  *array = static_cast<AIDynArray*>(AIStack::Pop(sizeof(AIDynArray)));
  bool ok = false;
  if (*array == nullptr) return nullptr;
  uint8_t* storage = StorageOf(**array, size, &ok);
  if (!ok || popped < 0 || static_cast<uint32_t>(popped) >= (*array)->mu32_Count) return nullptr;
  *index = static_cast<uint32_t>(popped);
  return storage;
}

// Pops a value and an index; the array below them stays. The array when all
// three are there, the index is not negative and the array is sound.
AIDynArray* PopValueAndIndex(uint32_t size, const void** value, uint32_t* index) {
  *value = AIStack::Pop(size);
  int32_t popped;
  if (*value == nullptr || !PopIndex(&popped)) return nullptr;
  AIDynArray* array = TopArray();
  bool ok = false;
  if (array == nullptr || popped < 0) return nullptr;
  StorageOf(*array, size, &ok);
  *index = static_cast<uint32_t>(popped);
  return ok ? array : nullptr;
}

// Calls the comparator on two elements: the first 4 bytes of each go to
// the integer, float, object and modifier positions of a parameter block;
// the block's first word afterwards is the answer (above 0: a after b).
class Comparator {
 public:
  Comparator(const AISignal& signal, Stock* block, uint32_t elementSize)
      : m_Signal(signal), mp_Block(block), mu32_Bytes(elementSize < 4 ? elementSize : 4) {}

  int32_t Compare(const uint8_t* a, const uint8_t* b) {
    if (m_Aborted) return 0;
    std::memset(mp_Block, 0, sizeof(Stock));
    uint32_t* words = reinterpret_cast<uint32_t*>(mp_Block);
    for (uint32_t slot : {0u, 5u, 10u, 15u}) {
      std::memcpy(&words[slot], a, mu32_Bytes);
      std::memcpy(&words[slot + 1], b, mu32_Bytes);
    }
    const uint32_t top = AIStack::GetTop(), depth = AIStack::GetDepth();
    if (!AIInterpreter::PrepareCallMarks(true) || !AIStack::PushReference(mp_Block, sizeof(Stock))) {
      m_Aborted = true;
      return 0;
    }
    const AIResult result = AIInterpreter::InvokeSignal(&m_Signal, mp_Block, nullptr);
    AIStack::Reset(top, depth);
    if (result == kAIExitAbort) m_Aborted = true;
    return mp_Block->mai32_Int[0];
  }
  bool Aborted() const { return m_Aborted; }

 private:
  AISignal m_Signal;  // this sort's own: a comparator may sort another array
  Stock* mp_Block;
  uint32_t mu32_Bytes;
  bool m_Aborted = false;
};

void SortElements(uint8_t* storage, uint32_t count, uint32_t size, bool stable, Comparator& comparator) {
  if (stable) {
    // Passes over adjacent pairs until none swaps.
    for (bool swapped = true; swapped && !comparator.Aborted();) {
      swapped = false;
      for (uint32_t i = 0; i + 1 < count; ++i) {
        uint8_t* a = storage + size_t{i} * size;
        if (comparator.Compare(a, a + size) > 0) {
          std::swap_ranges(a, a + size, a + size);
          swapped = true;
        }
      }
    }
    return;
  }
  // Sorts an order of indexes (a merge sort tolerates a comparator that is
  // not a strict order), then moves the elements once.
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return comparator.Compare(storage + size_t{a} * size, storage + size_t{b} * size) < 0;
  });
  std::vector<uint8_t> sorted(size_t{count} * size);
  for (uint32_t i = 0; i < count; ++i) std::memcpy(&sorted[size_t{i} * size], storage + size_t{order[i]} * size, size);
  std::memcpy(storage, sorted.data(), sorted.size());
}

}  // namespace

AIResult AIEval_DynArrayClear(AICell* instruction) {
  AIDynArray* array = TopArray();
  if (array == nullptr) return kAIExitAbort;
  array->mu32_Count = 0;
  return AINext(instruction, 1);
}

AIResult AIEval_DynArrayFree(AICell* instruction) {
  AIDynArray* array = TopArray();
  if (array == nullptr) return kAIExitAbort;
  if (void* storage = script::FromWord(array->mw_Storage)) mem::GetAllocator()->Free(storage);
  array->mw_Storage = 0;
  array->mu32_Capacity = 0;
  array->mu32_Count = 0;
  return AINext(instruction, 1);
}

AIResult AIEval_DynArrayAdd(AICell* instruction) {
  const uint32_t size = ElementSizeOf(instruction);
  const void* value = AIStack::Pop(size);
  AIDynArray* array = TopArray();
  bool ok = false;
  if (value == nullptr || array == nullptr) return kAIExitAbort;
  StorageOf(*array, size, &ok);
  if (!ok || !GrowWhenFull(array, size)) return kAIExitAbort;
  uint8_t* storage = script::FromWordAs<uint8_t>(array->mw_Storage);
  std::memmove(storage + size_t{array->mu32_Count} * size, value, size);
  ++array->mu32_Count;
  return AIEndStatement(instruction, 2);
}

AIResult AIEval_DynArrayGetNum(AICell* instruction) {
  const auto* array = static_cast<const AIDynArray*>(AIStack::Pop(sizeof(AIDynArray)));
  if (array == nullptr) return kAIExitAbort;
  const int32_t count = static_cast<int32_t>(array->mu32_Count);
  if (AIStack::PushValue(&count, 4) == nullptr) return kAIExitAbort;
  return AINext(instruction, 1);
}

AIResult AIEval_DynArrayGetAt(AICell* instruction) {
  const uint32_t size = ElementSizeOf(instruction);
  AIDynArray* array = nullptr;
  uint32_t index = 0;
  uint8_t* storage = PopElement(size, &array, &index);
  if (storage == nullptr || !AIStack::PushReference(storage + size_t{index} * size, size)) return kAIExitAbort;
  return AINext(instruction, 2);
}

AIResult AIEval_DynArrayRemoveAt(AICell* instruction) {
  const uint32_t size = ElementSizeOf(instruction);
  AIDynArray* array = nullptr;
  uint32_t index = 0;
  uint8_t* storage = PopElement(size, &array, &index);
  if (storage == nullptr) return kAIExitAbort;
  const uint32_t last = array->mu32_Count - 1;
  std::memmove(storage + size_t{index} * size, storage + size_t{last} * size, size);
  array->mu32_Count = last;
  return AIEndStatement(instruction, 2);
}

AIResult AIEval_DynArraySetAt(AICell* instruction) {
  const uint32_t size = ElementSizeOf(instruction);
  const void* popped = nullptr;
  uint32_t i = 0;
  AIDynArray* array = PopValueAndIndex(size, &popped, &i);
  if (array == nullptr) return kAIExitAbort;
  const ValueCopy value(popped, size);
  if (value.Get() == nullptr) return kAIExitAbort;
  if (i >= array->mu32_Count) {
    // Extending: every new element, not only element i, gets the value.
    const uint64_t capacity = uint64_t{size} * (uint64_t{i} + GranularityOf(*array) + 1);
    if (!Reallocate(array, capacity)) return kAIExitAbort;
    uint8_t* storage = script::FromWordAs<uint8_t>(array->mw_Storage);
    for (; array->mu32_Count <= i; ++array->mu32_Count)
      std::memcpy(storage + size_t{array->mu32_Count} * size, value.Get(), size);
  } else {
    std::memcpy(script::FromWordAs<uint8_t>(array->mw_Storage) + size_t{i} * size, value.Get(), size);
  }
  return AIEndStatement(instruction, 2);
}

AIResult AIEval_DynArrayInsAt(AICell* instruction) {
  const uint32_t size = ElementSizeOf(instruction);
  const void* popped = nullptr;
  uint32_t index = 0;
  AIDynArray* array = PopValueAndIndex(size, &popped, &index);
  if (array == nullptr || index > array->mu32_Count) return kAIExitAbort;
  const ValueCopy value(popped, size);
  if (value.Get() == nullptr || !GrowWhenFull(array, size)) return kAIExitAbort;
  uint8_t* slot = script::FromWordAs<uint8_t>(array->mw_Storage) + size_t{index} * size;
  std::memmove(slot + size, slot, size_t{array->mu32_Count - index} * size);
  std::memcpy(slot, value.Get(), size);
  ++array->mu32_Count;
  return AIEndStatement(instruction, 2);
}

AIResult AIEval_DynArraySort(AICell* instruction) {
  const uint32_t size = ElementSizeOf(instruction);
  int32_t flag;
  if (!PopIndex(&flag)) return kAIExitAbort;
  const auto* signal = static_cast<const AISignal*>(AIStack::Pop(sizeof(AISignal)));
  auto* array = static_cast<AIDynArray*>(AIStack::Pop(sizeof(AIDynArray)));
  bool ok = false;
  if (signal == nullptr || array == nullptr) return kAIExitAbort;
  uint8_t* storage = StorageOf(*array, size, &ok);
  if (!ok) return kAIExitAbort;
  if (array->mu32_Count > 1) {
    // The comparator sees the block's address: it lies in the window.
    auto* block = static_cast<Stock*>(mem::GetAllocator()->Alloc(sizeof(Stock)));
    if (block == nullptr) return kAIExitAbort;
    Comparator comparator(*signal, block, size);
    SortElements(storage, array->mu32_Count, size, flag != 0, comparator);
    mem::GetAllocator()->Free(block);
    if (comparator.Aborted()) return kAIExitAbort;
  }
  return AIEndStatement(instruction, 2);
}
