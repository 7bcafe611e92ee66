#pragma once
// What a player core is built on: its memory records with the two named
// fixed-size pools (light sprites and display nodes), the scratch arena,
// and the table of native-method groups that binds group ids to the
// handlers of the built-in classes.
#include <cstddef>
#include <cstdint>

#include "plyx/core/memory/scratcharena.h"
#include "plyx/core/port/portlayer.h"

namespace plyx {

struct PlyxPool;

// The named pools are found by the address of their name.
inline constexpr char kScriptThreadPool[] = "ScriptThread";
inline constexpr char kDisplayObjectPool[] = "SObject";

// A memory context with the two named pools of its pool set; without
// pools both are null and their records come from the heap.
struct PlayerMemory {
  MemContext* memory = nullptr;
  PlyxPool* scriptThreads = nullptr;
  PlyxPool* displayObjects = nullptr;

  void Init(HostContext* host, MemContext* context);
  // Blocks of one light sprite and of one display node; null when out of
  // memory. They go back through PlyxMem::FreeEntry.
  void* AllocSprite();
  void* AllocNode();
};

// Pool selectors: the memory's pool for a record kind when the size asked
// for is that kind's record size, else null (the block then comes from the
// heap).
PlyxPool* ScriptThreadPoolFor(const PlayerMemory* memory, size_t size);
PlyxPool* DisplayObjectPoolFor(const PlayerMemory* memory, size_t size);

class GlobalContext {
 public:
  // The groups in the order the table lists them.
  static constexpr uint32_t kGroupOrderCount = 40;
  static const uint32_t kGroupOrder[kGroupOrderCount];
  // Flag bits.
  static constexpr uint8_t kCreatedForHost = 0x10;

  void Init(HostContext* host, MemContext* context, bool creationFlag);
  // Binds the scratch arena to the script memory context.
  void SetupArena();
  // Fills the native-method groups that are built; a group not built yet
  // is absent (its natives answer undefined). Sets the flags and texts.
  void SetupTables();
  void Destroy();

  const NativeGroup* Groups() const { return groups_; }
  uint16_t GroupCount() const { return groupCount_; }
  NativeHandler FindGroup(uint32_t id) const;
  ScratchArena& Arena() { return arena_; }
  PlayerMemory& PlayerRecords() { return player_; }
  PlayerMemory& ScriptRecords() { return script_; }
  uint8_t Flags() const { return flags_; }
  const char* AmpText() const { return "&amp"; }

 private:
  PlayerMemory player_;
  PlayerMemory script_;
  ScratchArena arena_;
  NativeGroup groups_[kGroupOrderCount] = {};
  uint16_t groupCount_ = 0;
  uint8_t flags_ = 0;
};

// The handler of a built-in group, or null when the group is not built.
NativeHandler BuiltInGroupHandler(uint32_t id);

}  // namespace plyx
