#pragma once
// Request handles of the native bridge and the script engine's table of
// pending requests. A handle stands for one outstanding request that an
// owner (the code waiting for the answer) made on behalf of a script
// instance, its target. Handles come from a pool of fixed blocks of slots;
// a block keeps its free slots in ascending order and goes back to the
// allocator when its last handle is destroyed. Destroying a handle tells
// its owner, which must not use it afterwards.
//
// The table is one process-wide pool: an instance that is released takes
// every request still pending for it out of the table (their owners are
// told), so no answer can reach a freed instance.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Modifier;

namespace script {

struct RequestHandle;

// Who waits for a request's answer.
class RequestOwner {
 public:
  virtual ~RequestOwner() = default;
  // The handle is being destroyed: the owner forgets it.
  virtual void OnRequestReleased(RequestHandle* handle) = 0;
};

struct RequestHandle {
  static constexpr uint32_t kFlagAnswered = 0x1;  // cleared when the handle is taken
  int32_t mi32_Slot = -1;                         // in its block; -1 once destroyed
  RequestOwner* mp_Owner = nullptr;
  uint32_t mu32_Flags = 0;
  Modifier* mp_Target = nullptr;
  uint32_t mu32_Value = 0;
};

class PendingRequests {
 public:
  static constexpr uint32_t kSlotsPerBlock = 32;

  // The engine's table.
  static PendingRequests& Get();

  // A new handle for a request of the owner on the target; null when no
  // block can be had.
  RequestHandle* Add(RequestOwner* owner, Modifier* target, uint32_t value);
  // Tells the owner, then gives the slot back (and the block, when it was
  // its last handle). Nothing for a handle that is not the table's.
  void Destroy(RequestHandle* handle);
  // Destroys every handle whose target is the instance.
  void RemoveInstance(const Modifier* instance);
  // Destroys every handle (the engine's shutdown; tests).
  void Clear();

  uint32_t CountFor(const Modifier* instance) const;
  size_t GetBlockCount() const { return m_Blocks.size(); }

 private:
  struct Block {
    RequestHandle ma_Handles[kSlotsPerBlock];
    std::vector<uint32_t> m_Free;  // ascending
    uint32_t mu32_Used = 0;
  };
  Block* BlockOf(const RequestHandle* handle) const;

  std::vector<std::unique_ptr<Block>> m_Blocks;
};

}  // namespace script
