#pragma once
// The automatic instancer. Before a render list is drawn, the visual
// instances that share one geometry (the draw data of their visual) are
// grouped, and each batch of compatible members is replaced for this frame
// by a pooled carrier instance whose draw record draws them all at once:
// one 64-byte record per member in the frame's dynamic vertex buffer, and
// "USE_INSTANCING" in the record's define masks.
#include <cstdint>

#include "core/base/renderlists.h"

class Visual;
class VisualInstance;

namespace zev {

class GeometryPool;
class Renderer;
class RenderList;

class Instancer : public ListInstancer {
 public:
  static constexpr uint32_t kCarriers = 200;
  static constexpr uint32_t kBatchMax = 100;
  static constexpr uint32_t kMaxGrouped = 5000;
  static constexpr uint32_t kMaxGroups = 1000;
  static constexpr uint32_t kInstanceBytes = 64;
  // Render flags that keep an instance out (texture bindings, own materials).
  static constexpr uint32_t kExcludedRenderFlags = 0x80000080u;
  // Draw-record flag of a material state kept as is, and of the instanced variant.
  static constexpr uint32_t kKeepStateFlag = 0x40000;
  static constexpr uint32_t kInstancedStateFlag = 0x80000;

  // Per-frame records come from the pool's dynamic vertex buffer; the
  // renderer that owns it (none for an instancer of its own) gives the
  // switches and the vertex formats.
  Instancer(GeometryPool* pool, const Renderer* renderer);
  virtual ~Instancer();
  Instancer(const Instancer&) = delete;
  Instancer& operator=(const Instancer&) = delete;

  // Empties the lists and makes 200 carriers, at most 100 members a batch.
  virtual void Reset();
  virtual void Clear();
  // The carriers used this frame become free again (end of the frame).
  virtual void Recycle();
  void Build(RenderList& list, uint32_t threshold) override;

  // False when a carrier cannot be made (those made are kept).
  bool AddCarriers(uint32_t count, uint32_t batchMax);
  uint32_t GetCarrierCount() const { return mu32_Created; }
  uint32_t GetFreeCount() const;
  // The n-th free carrier from the head of the free list (the last made
  // first), or null.
  VisualInstance* GetFreeCarrier(uint32_t n) const;
  uint32_t GetBatchMax() const { return mu32_BatchMax; }

 private:
  struct Node {
    VisualInstance* mp_Carrier;
    Node* mp_Next;
  };
  struct Group {
    ::Visual* mp_Geometry;
    uint32_t mu32_Count;
    int32_t mi32_First;  // member list through m_Next
  };
  static void FreeNodes(Node*& head);
  Node* TakeFree();
  // Builds one carrier for the batch; false when the frame has no room for
  // its records (the members are then drawn normally).
  bool BuildCarrier(VisualInstance* carrier, uint32_t count);

  Node* mp_Used = nullptr;
  Node* mp_Free = nullptr;
  uint32_t mu32_Created = 0;
  uint32_t mu32_BatchMax = kBatchMax;
  GeometryPool* mp_Pool;
  const Renderer* mp_Renderer;

  VisualInstance* m_Members[kMaxGrouped] = {};
  int32_t m_Next[kMaxGrouped] = {};
  Group m_Groups[kMaxGroups] = {};
  VisualInstance* m_Batch[kMaxGrouped] = {};
};

}  // namespace zev
