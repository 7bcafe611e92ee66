#pragma once
// A preloader that runs each request at once: the callback makes the
// object, which is registered with one reference; a key already loaded
// gets one more. Bound for the object's life.
#include <map>
#include <vector>

#include "kernel/big/preloader.h"
#include "testsupport/resource/resourcetestutil.h"

namespace slibtest {

struct LoadingPreloader : restest::FakePreloader {
  void RequestLoad(big::Key key, void** out, loa::LoadCallback callback, uint32_t, uintptr_t argument, bool priority,
                   big::Key) override {
    m_Priorities.push_back(priority);
    auto loaded = m_Loaded.find(key);
    if (loaded != m_Loaded.end() && m_Counts.count(loaded->second)) {
      AddRef(loaded->second);
      *out = loaded->second;
      return;
    }
    loa::Request request{key, argument, out, callback};
    void* object = callback ? callback(&request.m_Key) : nullptr;
    if (object) {
      Register(key, object);
      m_Loaded[key] = object;
    }
    *out = object;
  }
  bool IsCancelled() override { return m_Cancelled; }
  std::map<big::Key, void*> m_Loaded;
  std::vector<bool> m_Priorities;
  bool m_Cancelled = false;
};

}  // namespace slibtest
