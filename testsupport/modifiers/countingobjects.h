#pragma once
// World objects for tests: objects whose modifiers count the notifications
// they receive, deleted with the holder.
#include <initializer_list>
#include <new>
#include <vector>

#include "world/gao.h"
#include "world/modifier.h"

namespace modtest {

class CountingModifier : public Modifier {
 public:
  explicit CountingModifier(uint32_t kind) { mu32_Kind = kind; }
  Modifier* Duplicate(void* newOwner, uint32_t, Modifier*) override {
    auto* copy = new (std::nothrow) CountingModifier(mu32_Kind);
    CopyBaseTo(newOwner, copy);
    return copy;
  }
  void ResolveReferences() override { ++m_Resolved; }
  void OnLoaded() override { ++m_Loaded; }
  int m_Resolved = 0;
  int m_Loaded = 0;
};

class CountingObjects {
 public:
  CountingObjects() = default;
  CountingObjects(const CountingObjects&) = delete;
  CountingObjects& operator=(const CountingObjects&) = delete;
  ~CountingObjects() {
    for (Gao* g : m_Objects) {
      g->DestroyAllModifiers();
      delete g;
    }
  }
  // An object with one counting modifier of each kind given.
  Gao* Make(big::Key key, std::initializer_list<uint32_t> kinds = {}) {
    Gao* g = new Gao;
    g->m_Key = key;
    for (uint32_t kind : kinds) g->AddModifier(new CountingModifier(kind));
    m_Objects.push_back(g);
    return g;
  }
  static CountingModifier* First(Gao* g, uint32_t kind) { return static_cast<CountingModifier*>(g->GetModifier(kind, 0)); }

 private:
  std::vector<Gao*> m_Objects;
};

}  // namespace modtest
