#pragma once
// Threads asleep on a 4-byte word until it moves from a value they read,
// counted so that whoever moves the word makes the wake call only when
// somebody sleeps. The word's change and the count are both sequentially
// consistent: a sleeper counted after the change finds the word moved and
// does not sleep; one counted before it is woken.
#include <atomic>
#include <cstdint>

#include "win32/sync.h"

namespace motion {

class WordSleepers {
 public:
  // Sleeps while the word holds seen; may return early, so callers look
  // again.
  void Sleep(volatile void* word, uint32_t seen) {
    m_count.fetch_add(1, std::memory_order_seq_cst);
    win32::WaitOnAddress(word, &seen, sizeof seen, win32::INFINITE);
    m_count.fetch_sub(1, std::memory_order_seq_cst);
  }
  // After the word moved: wakes every thread asleep on it.
  void WakeAll(volatile void* word) const {
    if (m_count.load(std::memory_order_seq_cst) != 0) win32::WakeByAddressAll(const_cast<void*>(word));
  }
  uint32_t Count() const { return m_count.load(std::memory_order_seq_cst); }

 private:
  std::atomic<uint32_t> m_count{0};
};

}  // namespace motion
