#pragma once
// The network kind (kind 5, resource "NET") over the world's network graph:
// the reader of ".net" resources, the resolution of the node objects, the
// joining of networks that share a merge id into the world's network of
// that id, and the NET_ library with its searches.
#include <cstdint>
#include <vector>

#include "kernel/big/key.h"
#include "world/network.h"

class ModifierKindFactory;
class StreamReader;

class Modifier_NETKind final : public Modifier_NET {
 public:
  // Links are two words; a node is at least its key and its link count.
  static constexpr uint32_t kStoredLinkBytes = 8;
  static constexpr uint32_t kStoredNodeBytes = 8;
  // Nodes of the world's network closer than this are joined both ways.
  static constexpr float kCoincidentDistance = 0.1f;

  static ModifierKindFactory& Factory();
  static void* ReadFile(const big::Key* key);

  Modifier* Create(void* owner, Modifier* existing) override;
  void Reinit() override;
  void RegisterAILibrary() override;
  bool Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) override;
  void ResolveReferences() override;
  void OnWorldLoaded() override;

  // The payload behind the common header. Counts are checked against the
  // bytes left before anything is made for them, and link targets against
  // the node count; false on any fault.
  bool ReadFields(StreamReader& reader);
  // Joins this object network into the world network target (same id).
  void MergeInto(Modifier_NET& target) const;
  // Links both ways, flagged, between target's nodes that coincide.
  static void JoinCoincidentNodes(Modifier_NET& target);

  // The stored object keys of the nodes until they are resolved.
  std::vector<big::Key> m_NodeKeys;
};
