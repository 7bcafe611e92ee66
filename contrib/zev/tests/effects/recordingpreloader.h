#pragma once
// A preloader that loads nothing and records every request: which key was
// asked for into which holder.
#include <algorithm>
#include <vector>

#include "testsupport/resource/resourcetestutil.h"

namespace zevtest {

class RecordingPreloader : public restest::FakePreloader {
 public:
  struct Request {
    big::Key key;
    void** holder;
  };
  void RequestLoad(big::Key key, void** out, loa::LoadCallback, uint32_t, uintptr_t, bool, big::Key) override {
    requests.push_back({key, out});
  }
  bool Requested(big::Key key, const void* holder) const {
    return std::any_of(requests.begin(), requests.end(),
                       [&](const Request& r) { return r.key == key && r.holder == holder; });
  }
  std::vector<Request> requests;
};

}  // namespace zevtest
