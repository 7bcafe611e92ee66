/*
 * Loads a network of nodes and links, binds the nodes to objects and merges the network into
 * others that have the same merge id. ReadFields keeps the object keys beside the nodes,
 * ResolveReferences turns them into objects, and OnWorldLoaded does the merging, so they have to
 * run in that order. Links name their targets by node index, which holds only within one network,
 * so a merge finds the matching nodes through their objects.
 */
#include "modifiers/modifier_netkind.h"

#include <new>

#include "kernel/big/preloader.h"
#include "kernel/stream/streamreader.h"
#include "world/kindload.h"
#include "modifiers/netlibrary.h"
#include "world/gao.h"
#include "world/modifierkindregistry.h"
#include "world/world.h"
#include "world/worldloading.h"

namespace {

bool NetReadFields(Modifier_NETKind& instance, StreamReader& reader) { return instance.ReadFields(reader); }

// Read32 returns the number of bytes read, so anything but 4 is a failed read.
bool NetRead32(StreamReader& reader, uint32_t* value, const char* field) { return reader.Read32(value, field) == 4; }

// The first node of the network standing for the object (linear, as the
// merge looks nodes up); -1 when none.
int32_t NetFindNode(const Modifier_NET& net, const Gao* object) {
  for (size_t i = 0; i < net.m_Nodes.size(); ++i)
    if (net.m_Nodes[i].mp_Object == object) return int32_t(i);
  return -1;
}

// New nodes go at the end, so indices already held by links stay right. A null object is looked up
// like any other but is not entered in m_NodeIndex. The network is marked dirty only when a node
// is added.
uint32_t NetEnsureNode(Modifier_NET& net, Gao* object) {
  const int32_t found = NetFindNode(net, object);
  if (found >= 0) return uint32_t(found);
  NetworkNode node;
  node.mp_Object = object;
  net.m_Nodes.push_back(std::move(node));
  const uint32_t index = uint32_t(net.m_Nodes.size() - 1);
  if (object != nullptr) net.m_NodeIndex.emplace(object, index);
  net.mu8_Dirty = 1;
  return index;
}

}  // namespace

ModifierKindFactory& Modifier_NETKind::Factory() {
  static ModifierKindFactoryOf<Modifier_NETKind> factory;
  return factory;
}

void* Modifier_NETKind::ReadFile(const big::Key* key) { return kindload::Read<Modifier_NETKind>(key, &NetReadFields); }

Modifier* Modifier_NETKind::Create(void* owner, Modifier* existing) {
  Modifier* made = existing;
  if (made == nullptr) {
    auto* fresh = new (std::nothrow) Modifier_NETKind;
    if (fresh == nullptr) return nullptr;
    made = fresh;
  }
  made->mp_Owner = owner;
  return made;
}

void Modifier_NETKind::Reinit() {
  Modifier_NET::Reinit();
  NET_ResetSearchSettings();
}

void Modifier_NETKind::RegisterAILibrary() { NET_RegisterLibrary(kKind); }

bool Modifier_NETKind::Load(void* owner, uint32_t key, Modifier** slot, uint32_t ownerKey) {
  return loa::RequestOwnedLoad(key, slot, &Modifier_NETKind::ReadFile, owner, ownerKey);
}

bool Modifier_NETKind::ReadFields(StreamReader& reader) {
  uint32_t count = 0;
  if (!NetRead32(reader, &count, "N")) return false;
  // The count is checked against the bytes left before anything is allocated from it; the link
  // count below is treated the same way.
  if (uint64_t{count} * kStoredNodeBytes > kindload::Remaining(reader)) return false;
  std::vector<NetworkNode> nodes(count);
  std::vector<big::Key> keys(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t links = 0;
    if (!NetRead32(reader, &keys[i], "Object") || !NetRead32(reader, &links, "L")) return false;
    if (uint64_t{links} * kStoredLinkBytes > kindload::Remaining(reader)) return false;
    nodes[i].m_Links.resize(links);
    for (NetworkLink& link : nodes[i].m_Links) {
      if (!NetRead32(reader, &link.mu32_Target, "Target") || !NetRead32(reader, &link.mu32_TypeMask, "Capa"))
        return false;
      // Compared with the full count and not with the nodes read so far, so a link may point
      // forward. With 3 nodes, targets 0 to 2 pass and 3 fails the load.
      if (link.mu32_Target >= count) return false;
      link.mu32_InitialTypeMask = link.mu32_TypeMask;
    }
  }
  uint32_t mergeId = 0, skipped = 0, customBits = 0;
  // The tail grows with the version: two words at version 0, three at version 1 and four from
  // version 2. The custom bits stay 0 when the stream has none.
  if (!NetRead32(reader, &mergeId, "MergeID") || !NetRead32(reader, &skipped, "spare")) return false;
  if (mu16_Version >= 1 && !NetRead32(reader, &customBits, "InitialCustomBits")) return false;
  if (mu16_Version >= 2 && !NetRead32(reader, &skipped, "spare")) return false;
  // Members change only after the whole stream has been read, so a failed load leaves the old
  // network in place. The index is emptied because the new nodes have no objects until
  // ResolveReferences.
  m_Nodes = std::move(nodes);
  m_NodeKeys = std::move(keys);
  m_NodeIndex.clear();
  mu32_MergeId = mergeId;
  mu32_Value2 = customBits;
  mu8_Dirty = 1;
  return true;
}

void Modifier_NETKind::ResolveReferences() {
  loa::Interface* preloader = loa::g_pInterface;
  m_NodeIndex.clear();
  for (size_t i = 0; i < m_Nodes.size() && i < m_NodeKeys.size(); ++i) {
    const big::Key key = m_NodeKeys[i];
    // A node whose key is 0 or invalid, or whose object is not found, stays in the list with a
    // null object. Removing it would shift the indices that links use.
    Gao* object = preloader != nullptr && key != 0 && key != big::InvalidKey
                      ? static_cast<Gao*>(preloader->GetObject(key))
                      : nullptr;
    m_Nodes[i].mp_Object = object;
    if (object != nullptr) m_NodeIndex.emplace(object, uint32_t(i));
  }
  m_NodeKeys.clear();
  // The keys are not needed once the objects are bound, and clear alone would keep their memory.
  m_NodeKeys.shrink_to_fit();
}

// Goes by links, so a node reaches the target only if a link starts or ends at it. The coincident
// nodes are joined at the end, when the target holds all nodes of this network.
void Modifier_NETKind::MergeInto(Modifier_NET& target) const {
  for (const NetworkNode& a : m_Nodes) {
    for (const NetworkLink& link : a.m_Links) {
      if (link.mu32_Target >= m_Nodes.size()) continue;
      Gao* bObject = m_Nodes[link.mu32_Target].mp_Object;
      const uint32_t ta = NetEnsureNode(target, a.mp_Object);
      const uint32_t tb = NetEnsureNode(target, bObject);
      NetworkLink* merged = target.FindLinkByIndex(ta, tb);
      if (merged == nullptr) {
        merged = target.AppendLink(ta);
        merged->mu32_Target = tb;
      }
      // Applies to links the target already had as well, so the network merged last decides their
      // mask and state.
      merged->mu32_TypeMask = link.mu32_TypeMask;
      merged->mu32_State = link.mu32_State;
    }
  }
  JoinCoincidentNodes(target);
}

void Modifier_NETKind::JoinCoincidentNodes(Modifier_NET& target) {
  // Squared once here so that distances can be compared without a square root: an offset of (3, 4,
  // 0) gives 25, which is tested against the squared limit.
  const float limit = kCoincidentDistance * kCoincidentDistance;
  for (uint32_t i = 0; i < target.m_Nodes.size(); ++i) {
    // Starting at i + 1 visits each pair once and never compares a node with itself. The work
    // grows with the square of the node count.
    for (uint32_t j = i + 1; j < target.m_Nodes.size(); ++j) {
      Gao* oi = target.m_Nodes[i].mp_Object;
      Gao* oj = target.m_Nodes[j].mp_Object;
      if (oi == nullptr || oj == nullptr) continue;
      const mth::Vector3 d = oi->GetGlobalPos() - oj->GetGlobalPos();
      if (d.Dot(d) >= limit) continue;
      // Each direction is tested separately: if 2 already links to 5, only the link from 5 to 2 is
      // added.
      for (const auto& [from, to] : {std::pair{i, j}, std::pair{j, i}}) {
        if (target.FindLinkByIndex(from, to) != nullptr) continue;
        NetworkLink* added = target.AppendLink(from);
        added->mu32_Target = to;
        added->mu32_State = 1;
      }
    }
  }
}

void Modifier_NETKind::OnWorldLoaded() {
  // A merge id of 0 keeps the network out of merging.
  if (mu32_MergeId == 0) return;
  // A network flagged as a world modifier empties itself here and is not merged into others.
  if (mu32_Flags & kWorldModifier) {
    Clear();
    return;
  }
  WorldLoadingState* worlds = WorldLoadingState::Get();
  if (worlds == nullptr) return;
  for (uint32_t w = 0; w < worlds->GetLoadedWorldCount(); ++w) {
    World* world = worlds->GetLoadedWorld(w);
    if (world == nullptr) continue;
    for (uint32_t m = 0; m < world->GetModifierCount(); ++m) {
      Modifier_NET* target = Modifier::As<Modifier_NET>(world->GetModifierAt(m));
      // The test against this is essential: merging appends to the target's nodes while looping
      // over this network's own, which would invalidate the loop if they were the same.
      if (target != nullptr && target != this && target->mu32_MergeId == mu32_MergeId) MergeInto(*target);
    }
  }
}
