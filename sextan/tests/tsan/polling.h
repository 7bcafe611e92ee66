#pragma once
// Bounded polling for the thread tests.
#include <chrono>
#include <thread>

namespace Sextan::test_support {

// Polls until the condition holds or five seconds pass.
template <class Pred>
bool WaitFor(Pred pred) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace Sextan::test_support
