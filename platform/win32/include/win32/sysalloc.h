#pragma once
// Memory for the platform layers' own records, taken straight from the C run
// time. Shared by every layer under platform/; engine code never uses it.
//
// The game routes global new to the engine allocator, whose heaps come from
// this layer's VirtualAlloc. A record of the layer made with global new would
// land in engine memory: the allocator would re-enter itself through the
// layer, and the record would dangle once the allocator is torn down at exit
// while the layer still serves the core library. So every record that can
// outlive a call uses these types, never global new.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace win32::detail {

template <class T>
struct SysAllocator {
  using value_type = T;
  static_assert(alignof(T) <= alignof(std::max_align_t), "malloc does not align beyond max_align_t");

  SysAllocator() noexcept = default;
  template <class U>
  SysAllocator(const SysAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    void* block = std::malloc(count * sizeof(T));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { std::free(block); }

  template <class U>
  bool operator==(const SysAllocator<U>&) const noexcept {
    return true;
  }
};

using SysString = std::basic_string<char, std::char_traits<char>, SysAllocator<char>>;
using SysU16String = std::basic_string<char16_t, std::char_traits<char16_t>, SysAllocator<char16_t>>;

template <class T>
using SysVector = std::vector<T, SysAllocator<T>>;
template <class T>
using SysDeque = std::deque<T, SysAllocator<T>>;
template <class K, class V, class Less = std::less<K>>
using SysMap = std::map<K, V, Less, SysAllocator<std::pair<const K, V>>>;

template <class T>
struct SysHash : std::hash<T> {};
template <>
struct SysHash<SysString> {
  std::size_t operator()(const SysString& s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class K, class V, class Hash = SysHash<K>>
using SysUnorderedMap = std::unordered_map<K, V, Hash, std::equal_to<K>, SysAllocator<std::pair<const K, V>>>;
template <class T, class Hash = SysHash<T>>
using SysUnorderedSet = std::unordered_set<T, Hash, std::equal_to<T>, SysAllocator<T>>;

// A block of bytes over malloc, for texel and vertex memory. A
// SysVector<uint8_t> fills and frees its bytes one at a time through the
// allocator, which an unoptimised build pays per byte of every surface and
// buffer. A new size always gets a block of exactly that size, so a read
// past the end reaches no other block's memory.
class SysBytes {
 public:
  SysBytes() noexcept = default;
  SysBytes(SysBytes&& other) noexcept { swap(other); }
  SysBytes& operator=(SysBytes&& other) noexcept {
    SysBytes(std::move(other)).swap(*this);
    return *this;
  }
  SysBytes(const SysBytes&) = delete;
  SysBytes& operator=(const SysBytes&) = delete;
  ~SysBytes() { std::free(m_data); }

  // count bytes of value; the same size keeps the block.
  void assign(std::size_t count, std::uint8_t value) {
    if (count != m_size) {
      std::uint8_t* block = nullptr;
      if (count) {
        block = static_cast<std::uint8_t*>(std::malloc(count));
        if (!block) throw std::bad_alloc();
      }
      std::free(m_data);
      m_data = block;
      m_size = count;
    }
    if (count) std::memset(m_data, value, count);
  }
  void swap(SysBytes& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
  }
  std::uint8_t* data() noexcept { return m_data; }
  const std::uint8_t* data() const noexcept { return m_data; }
  std::size_t size() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }

 private:
  std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
};

// Base of the layer's records made with new: class-level new and delete over
// malloc. The nothrow form gives null when memory runs out.
struct SysObject {
  static void* operator new(std::size_t size) {
    void* block = std::malloc(size);
    if (!block) throw std::bad_alloc();
    return block;
  }
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size); }
// GCC 12 at -O2 inlines both halves and then takes the class's own new for
// the global one, reporting a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
  static void operator delete(void* block) noexcept { std::free(block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
};

// A process-wide record built on first use and never destroyed: the layer
// serves the core library and the engine's teardown until the very end of
// the process, after static destructors have run.
template <class T>
class Immortal {
 public:
  template <class... Args>
  explicit Immortal(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace win32::detail
