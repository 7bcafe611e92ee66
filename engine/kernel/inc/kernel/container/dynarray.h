#pragma once
// DynArray: an untyped array of fixed-size elements that grows by a fixed
// number of elements. SortedDynArray: elements led by a 32-bit key, kept in
// ascending key order for bisection search, with a deferred-sort mode for
// bulk filling. Storage comes from the engine allocator; neither is locked.
#include <cstddef>
#include <cstdint>

class DynArray {
 public:
  DynArray() = default;
  DynArray(const DynArray&) = delete;
  DynArray& operator=(const DynArray&) = delete;
  ~DynArray() { Free(); }

  // With preallocation and a granularity above 0 the storage for one
  // granule is taken now (0 when that fails); with preallocation and
  // granularity 0 the granularity becomes 10. Returns 1 otherwise.
  int Init(uint32_t elementSize, uint32_t granularity, bool preallocate);
  // Appends a copy of source (or an element left as it is when null);
  // returns its index, or -1 when the storage cannot grow.
  int32_t Add(const void* source);
  // Inserts a copy of source at index (count: appends); returns the index
  // or -1.
  int32_t InsertAt(uint32_t index, const void* source);
  void RemoveAt(uint32_t index);      // keeps the order
  void RemoveAtSwap(uint32_t index);  // moves the last element into the hole
  uint32_t PopBack();                 // the new count
  void SetAt(uint32_t index, const void* source);
  // Index of the first element equal byte for byte, or -1.
  int32_t Find(const void* element) const;
  void Clear() { m_Count = 0; }
  void Free();
  // Takes a copy of other (its storage, count and settings). False when the
  // copy cannot be allocated; the array is then empty.
  bool Assign(const DynArray& other);

  void* GetAt(uint32_t index) const { return m_pItems + static_cast<size_t>(index) * m_ElementSize; }
  void* GetItems() const { return m_pItems; }
  uint32_t GetCount() const { return m_Count; }
  uint32_t GetCapacity() const { return m_Capacity; }
  uint32_t GetElementSize() const { return m_ElementSize; }
  uint32_t GetGranularity() const { return m_Granularity; }

 protected:
  bool Grow();

  uint8_t* m_pItems = nullptr;
  uint32_t m_ElementSize = 0;
  uint32_t m_Granularity = 0;
  uint32_t m_Count = 0;
  uint32_t m_Capacity = 0;
};

// Each element is a 32-bit key followed by the payload. A payload whose size
// is a multiple of 8 (it may hold pointers) starts 8 bytes into the element,
// so it keeps pointer alignment; otherwise it follows the key directly.
class SortedDynArray : public DynArray {
 public:
  // KEYS_UNSIGNED64: 64-bit keys (an address, for tables keyed by object
  // pointers); set only through Init64.
  enum KeyMode : uint32_t { KEYS_UNSIGNED = 0, KEYS_FLOAT = 1, KEYS_UNSIGNED64 = 2 };

  SortedDynArray() = default;

  int Init(uint32_t payloadSize, uint32_t granularity, bool preallocate);
  // An 8-byte key leads each element; the payload starts 8 bytes in.
  int Init64(uint32_t payloadSize, uint32_t granularity, bool preallocate);
  void SetKeyMode(uint32_t mode) {
    if (m_KeyMode != KEYS_UNSIGNED64 && mode != KEYS_UNSIGNED64) m_KeyMode = mode;
  }
  uint32_t GetKeyMode() const { return m_KeyMode; }

  // True when the key is present; position is its index, or where it would
  // be inserted.
  // Keys wider than 32 bits count only in the 64-bit mode.
  bool Search(uint64_t key, uint32_t* position) const;
  // Writes the key and a copy of payload (when given); a present key is
  // overwritten in place. Returns the element's payload, null when the
  // storage cannot grow.
  void* Insert(uint64_t key, const void* payload);
  // The payload of key (and its index), or null (index -1).
  void* Find(uint64_t key, int32_t* index) const;
  // 0 when the key is absent, else 1.
  int Remove(uint64_t key);
  // Turning deferred mode off sorts all elements by key.
  void SetDeferredSort(bool on);

  uint32_t GetKeyAt(uint32_t index) const;
  uint64_t GetKey64At(uint32_t index) const;
  void* GetPayloadAt(uint32_t index) const { return static_cast<uint8_t*>(GetAt(index)) + m_PayloadOffset; }
  uint32_t GetPayloadOffset() const { return m_PayloadOffset; }

  static float KeyToFloat(uint32_t key);
  static uint32_t FloatToKey(float value);

 private:
  int Compare(uint64_t a, uint64_t b) const;
  void WriteElement(uint32_t index, uint64_t key, const void* payload);

  uint32_t m_KeyMode = KEYS_UNSIGNED;
  uint32_t m_DeferredSort = 0;
  uint32_t m_PayloadOffset = 4;
};
