#pragma once
// The process-wide pool of cloth command nodes, created when the cloth
// module starts and destroyed when it stops. Nodes are allocated and freed
// under the pool's lock, so command lists on any thread may share it.
#include <cstdint>
#include <mutex>

#include "cloth/physicsblockpool.h"
#include "runtime/physicssingleton.h"

namespace motion {

// One queued cloth command: the next node, the command type and its payload.
struct ClothCommandNode {
  ClothCommandNode* next;
  uint32_t type;
  uint8_t payload[48];
};

class ClothCommandPool final : public PhysicsSingleton {
 public:
  static constexpr uint16_t kNodesPerBlock = 32;

  ClothCommandPool() : m_pool(sizeof(ClothCommandNode), kNodesPerBlock, 0, 16) {}
  // Gives back every block that holds no live node.
  ~ClothCommandPool() override;

  // Null when no block could be allocated.
  ClothCommandNode* Allocate();
  void Free(ClothCommandNode* node);
  uint32_t BlockCount();
  void ReleaseUnusedMemory() override;

 private:
  std::mutex m_lock;
  PhysicsBlockPool m_pool;
};

// Set between the cloth module's start and stop, null otherwise.
extern ClothCommandPool* g_clothCommandPool;

}  // namespace motion
