#pragma once
// Memory for the layer's own records, straight from the C run time, as in
// the Win32 layer: the game routes global new to the engine allocator, and
// the input layer serves the core library until the very end of the process,
// after that allocator and the static destructors are gone.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace input::detail {

template <class T>
struct LayerAllocator {
  using value_type = T;

  LayerAllocator() noexcept = default;
  template <class U>
  LayerAllocator(const LayerAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    void* block = std::malloc(count * sizeof(T));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { std::free(block); }

  template <class U>
  bool operator==(const LayerAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using LayerVector = std::vector<T, LayerAllocator<T>>;
using LayerU16String = std::basic_string<char16_t, std::char_traits<char16_t>, LayerAllocator<char16_t>>;

// Base of the layer's objects made with new.
struct LayerObject {
  static void* operator new(std::size_t size) {
    void* block = std::malloc(size);
    if (!block) throw std::bad_alloc();
    return block;
  }
  static void operator delete(void* block) noexcept { std::free(block); }
};

// A process-wide record built on first use and never destroyed.
template <class T>
class Immortal {
 public:
  Immortal() { ::new (static_cast<void*>(m_Storage)) T(); }
  T& Get() { return *std::launder(reinterpret_cast<T*>(m_Storage)); }

 private:
  alignas(T) unsigned char m_Storage[sizeof(T)];
};

}  // namespace input::detail
