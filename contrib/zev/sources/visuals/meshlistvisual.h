#pragma once
// Zev_MeshList: one mesh drawn at many transforms with hardware instancing.
// Each instance is a 64-byte record the shader reads directly.
#include <cstdint>

#include "kernel/math/transform.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"

namespace zev {
class GfxVertexBuffer;
class RenderContext;
class VertexFormat;
struct DrawInstance;
}

struct MeshListInstance {
  // Row r = (m[0][r], m[1][r], m[2][r], t[r]): one row per output coordinate.
  float t_Matrix[3][4];
  float mf_Params[3];
  uint32_t mu32_Color;
};
static_assert(sizeof(MeshListInstance) == 64, "instance records are 64 bytes");

// The record several mesh lists may share (counted in 16 bits).
struct MeshListShared {
  uint16_t mu16_References = 1;
};

class Zev_MeshList final : public Visual {
 public:
  // m_ListFlags.
  static constexpr uint32_t kChanged = 0x1;   // instance data changed
  static constexpr uint32_t kRebuild = 0x2;   // the draw instance must be rebuilt
  static constexpr uint32_t kDynamic = 0x4;   // instances go to a per-frame dynamic chunk
  // A stored capacity above this is taken for damage (64 MB of instances).
  static constexpr uint32_t kMaxStoredCapacity = 1u << 20;
  static constexpr uint32_t kPropInstanceTransform = 0;
  // Requests of a batch the game side packs: an entry's transform and
  // colour (checked against the capacity), the active count (the bounds
  // follow), the table's capacity.
  static constexpr uint32_t kPropBatchEntry = 1;
  static constexpr uint32_t kPropActiveCount = 2;
  static constexpr uint32_t kPropCapacity = 3;
  static constexpr uint16_t kCountRecordSize = 32;
  // Header, the index in a 16-byte slot, then the transform.
  static constexpr uint32_t kTransformPayloadOffset = 32;
  static constexpr uint16_t kTransformRecordSize = 176;

  Zev_MeshList();
  ~Zev_MeshList() override;

  // The property request: id 0, class 1 sets an instance transform.
  uint32_t Execute(DeferredCall* record) override;
  // The stored form: a word (unused), the capacity, the count, then that
  // many instances (three rows, the colour, three parameters). A count
  // above the capacity is cut to it and the extra instances skipped.
  void Load(StreamReader& reader, big::FileHeader& header) override;
  VisualClass* GetClass() override;
  Visual* GetGeometry(uint32_t index) override { return m_Mesh ? m_Mesh->GetGeometry(index) : nullptr; }
  Visual* GetGeometryOfLevel(uint32_t index) override { return m_Mesh ? m_Mesh->GetGeometryOfLevel(index) : nullptr; }
  Visual* GetGeometryFor(VisualInstance* i) override { return m_Mesh ? m_Mesh->GetGeometryFor(i) : nullptr; }
  Visual* GetGeometryForInstance(VisualInstance* i) override {
    return m_Mesh ? m_Mesh->GetGeometryForInstance(i) : nullptr;
  }
  uint32_t UpdateVertexFormat() override;
  void Release() override;
  void ReleaseSourceData() override;
  uint32_t IsAnimated() override { return 0; }
  // Draws the mesh's packet once per instance of the list through the
  // instance's one draw instance (meshlistdraw.cpp).
  void PrepareRender(VisualInstance* instance, uintptr_t frameArg, zev::RenderContext* context) override;
  bool BuildDrawInstance(VisualInstance* instance, const zev::FrameClock& frame);
  uint32_t GetMaterialFlags(MaterialList* list, VisualInstance* instance) override;
  uint32_t GetElementCount() override { return m_Mesh ? m_Mesh->GetElementCount() : 0; }
  void* GetElement(uint32_t i) override { return m_Mesh ? m_Mesh->GetElement(i) : nullptr; }

  // A new table of `capacity` identity instances, none in use yet; the
  // mode and the dynamic flag are set and the instances marked changed.
  // False when the table cannot be had (the list is then empty).
  bool SetInstanceCount(uint32_t capacity, bool dynamic, uint32_t mode);
  // The instances in use, at most the capacity.
  void SetUsedCount(uint32_t count);
  // A record several lists share; the list owns it only when given none.
  void ShareRecord(MeshListShared* shared);
  bool GrowInstances(uint32_t count);
  void SetMesh(Visual* mesh);
  void SetInstanceTransform(uint32_t index, const Transform& transform);
  // Queued for the render thread of the context's renderer (applied at
  // once without a context or its command lists).
  bool QueueSetInstanceTransform(zev::RenderContext* context, uint32_t index, const Transform& transform);
  bool QueueBatchEntry(zev::RenderContext* context, uint32_t index, const Transform& transform, uint32_t colour);
  bool QueueActiveCount(zev::RenderContext* context, uint32_t count);
  bool QueueCapacity(zev::RenderContext* context, uint32_t capacity);
  // The table holds at least count entries; the active ones are kept.
  bool GrowCapacity(uint32_t count);
  void UpdateBounds(const mth::Matrix44& transform);

  uint32_t GetInstanceCount() const { return m_InstanceCount; }
  uint32_t GetCapacity() const { return m_Capacity; }
  MeshListInstance* GetInstances() const { return mpt_InstanceTable; }
  Visual* GetMesh() const { return m_Mesh; }

  uint32_t m_Mode = 0;
  uint32_t m_ListFlags = 0;
  bool m_Grown = false;
  bool m_SharedNotOwned = false;
  zev::VertexFormat* m_VertexFormat = nullptr;

 private:
  // Takes the instance stream (this frame's dynamic chunk of the renderer's
  // pool, or the list's own buffer when build is set) and copies the
  // instances in.
  bool BindInstanceStream(zev::DrawInstance* draw, bool build, zev::RenderContext* context);
  zev::GfxVertexBuffer* mp_InstanceBuffer = nullptr;  // owned, static lists
  void FreeTable();
  void DropShared();
  void WriteEntry(uint32_t index, const Transform& transform);
  // Runs the record on the render thread's list, or at once without one.
  bool Push(zev::RenderContext* context, DeferredCall* record);
  bool QueueWord(zev::RenderContext* context, uint32_t operation, uint32_t word);

  uint32_t m_InstanceCount = 0;
  uint32_t m_Capacity = 0;
  MeshListInstance* mpt_InstanceTable = nullptr;
  Visual* m_Mesh = nullptr;
  MeshListShared* m_Shared = nullptr;
};

class MeshListVisualClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_MeshList"; }
  const char* GetDisplayName() const override { return "Mesh list visual"; }
  Visual* Create() const override;
  static MeshListVisualClass s_Class;
};
