#pragma once
// The settings every thread of the client is started with.
#include <cstdint>

namespace qelservices {

enum ThreadPriority : int32_t {
  QS_PRIORITY_LOW = 0,
  QS_PRIORITY_NORMAL = 1,
  QS_PRIORITY_HIGH = 2,
};

struct ThreadConfig {
  // Processor mask; -1 leaves the thread's affinity as it is.
  int32_t m_affinity = -1;
  int32_t m_priority = QS_PRIORITY_NORMAL;
  // Kept for the host; threads are created with the default stack.
  uint32_t m_stackSize = 0;
};

// The 32-bit mask as a processor mask of this machine's width: -1 (every
// processor) widens to all ones, any other value keeps its 32 bits.
inline uint64_t widenAffinityMask(int32_t affinity) {
  return affinity == -1 ? ~uint64_t{0} : static_cast<uint64_t>(static_cast<uint32_t>(affinity));
}

}  // namespace qelservices
