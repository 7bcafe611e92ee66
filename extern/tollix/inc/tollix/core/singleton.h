#pragma once
// Library singletons live inside the initializer and are reached through
// accessors that check the lifecycle: a pointer of 0 means "not yet built",
// all bits set means "already destroyed". Misuse is reported and the
// pointer is returned unchanged; callers must not use the library outside
// its lifetime.
//
//   TOLLIX_GOBJ(MemHook).GetTopHook()
//   Tollix::GetSingleton<Tollix::MemHook>()   // the checked pointer
#include <cstdint>

namespace Tollix {

template <class T>
struct SingletonPtr {
  static inline T* s_pRef = nullptr;
};

// The value a destroyed singleton's pointer keeps until the next start-up.
template <class T>
inline T* DestroyedSingleton() {
  return reinterpret_cast<T*>(~uintptr_t{0});
}

// Reports "Tollix called after it was shutdown" (with destroyedExpr) or
// "Tollix called before it is initialized" ("pRef != 0").
void CheckSingleton(const void* pRef, const char* destroyedExpr, const char* file, uint32_t line);

template <class T>
T* GetSingleton();

}  // namespace Tollix

// Used inside namespace Tollix right after the singleton's class, so that the
// report names the type's own header.
#define TOLLIX_SINGLETON_ACCESSOR(Type)                                          \
  template <>                                                                    \
  inline Type* GetSingleton<Type>() {                                            \
    Type* pRef = SingletonPtr<Type>::s_pRef;                                     \
    CheckSingleton(pRef, "pRef != (" #Type "*)-1", __FILE__, __LINE__);          \
    return pRef;                                                                 \
  }

#define TOLLIX_GOBJ(Type) (*::Tollix::GetSingleton<::Tollix::Type>())
