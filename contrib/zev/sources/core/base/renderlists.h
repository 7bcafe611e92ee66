#pragma once
// Render lists and the collectors a cull reports to. The main collector
// (ViewContext) files every visible owner into the lists of the passes by
// its render flags; depth-sorted lists order their owners by 32-bit depth
// keys (radix sort) around up to 20 splitting planes that owners offer.
#include <cstdint>

#include "core/base/viewowner.h"
#include "kernel/services/visibility/types.h"

namespace zev {

class RenderContext;
class RenderList;

// Batches the instances of a list that share one geometry into instanced
// draws before the list is drawn; the renderer's instancer implements it,
// reached through the render context.
class ListInstancer {
 public:
  virtual void Build(RenderList& list, uint32_t threshold) = 0;

 protected:
  ~ListInstancer() = default;
};

// A cull's receiver: begin, a report per visible owner, end.
class Collector : public visibility::ObjectQuery {
 public:
  explicit Collector(uint32_t mask) : ObjectQuery(mask) {}
  virtual void Begin() = 0;
  // The cull is over: the collected owners are prepared and sorted for
  // the renderer that culled them.
  virtual void End(RenderContext* context) = 0;
};

class RenderList {
 public:
  RenderList() = default;
  RenderList(const RenderList&) = delete;
  RenderList& operator=(const RenderList&) = delete;
  virtual ~RenderList();
  // Storage for exactly n entries (the count is cut to it); 0 when it
  // cannot be allocated (the list is then unchanged).
  virtual uint32_t Reserve(uint32_t n);
  // Orders the list for the view of the context given (null: world
  // depth seen from the origin).
  virtual void Sort(const RenderContext* /*context*/) {}

  bool Append(ViewOwner* owner);
  void Clear() { mu32_Count = 0; }
  uint32_t Count() const { return mu32_Count; }
  uint32_t Capacity() const { return mu32_Capacity; }
  ViewOwner* operator[](uint32_t i) const { return mp_Entries[i]; }
  ViewOwner** Data() { return mp_Entries; }
  // Removes an entry; the last takes its place.
  void RemoveSwap(uint32_t i);

 protected:
  bool Grow();
  ViewOwner** mp_Entries = nullptr;
  uint32_t mu32_Count = 0;
  uint32_t mu32_Capacity = 0;
};

// Lights: a light flagged 0x40 counts its type plus 100; a negative
// intensity first, then the higher key first.
class LightTypeList final : public RenderList {
 public:
  void Sort(const RenderContext* context) override;
};

// By the owner's sort layer, ascending.
class SortLayerList final : public RenderList {
 public:
  void Sort(const RenderContext* context) override;
};

// The unit of the depth sort.
struct SortRecord {
  float mf_Position[3];
  uint32_t mu32_Key;
  ViewOwner* mp_Owner;
};
static_assert(sizeof(SortRecord) == 24, "three floats, a key and a pointer");

// Sorts by key: a stable four-pass byte radix sort above 59 records, an
// exchange sort below. False when the scratch block cannot be had (the
// records are then left as they were).
bool RadixSortRecords(SortRecord* records, uint32_t count);

class DepthSortedList final : public RenderList {
 public:
  static constexpr uint32_t kMaxSplitNodes = 20;
  static constexpr uint16_t kNone = 0xffff;

  explicit DepthSortedList(float direction) : mf_Direction(direction) {}
  void Sort(const RenderContext* context) override;
  // Keeps a list sorted for that context sorted; false when the list
  // cannot grow (the owner is not listed).
  bool Add(ViewOwner* owner, const RenderContext* context);

  float mf_Direction;
  uint32_t mu32_UseSplittingPlanes = 1;
  uint16_t mu16_Root = kNone;
  uint16_t mu16_NodeCount = 0;

 private:
  struct SplitNode {
    mth::Vector3 m_Position;
    float mf_Side;
    ViewOwner* mp_Owner;
    uint16_t mu16_Front;
    uint16_t mu16_Back;
    mth::Vector4 m_Plane;
    uint16_t mu16_Output;
    uint8_t mu8_Priority;
  };
  float PlaneSide(const SplitNode& node, const mth::Vector3& p) const;
  void InsertNode(uint16_t index);
  void Emit(uint16_t node, SortRecord* first, SortRecord* last);
  void EmitSubtree(uint16_t node);
  uint32_t KeyOf(ViewOwner* owner, mth::Vector3& position, SortingPlane& plane, const RenderContext* context) const;
  float Bias(const RenderContext* context) const;

  SplitNode m_Nodes[kMaxSplitNodes] = {};
  uint32_t mu32_Output = 0;
};

// Prepares each listed owner once per frame (once per view for owners
// flagged 0x800) of the context given (null: the counters are 0).
void PrepareListed(RenderList& list, uint32_t secondWord, RenderContext* context);

// The main collector: 24 lists filled by render flags.
class ViewContext final : public Collector {
 public:
  static constexpr uint32_t kMask = 0x4c5bfe78;
  enum ListIndex : uint32_t {
    kList20,
    kAuxiliary,
    kList40,
    kList100,
    kList400,
    kList200,
    kList1000,
    kList800,
    kList8,
    kList10,
    kList10000,
    kList20000,
    kList400000,
    kLights,
    kList8000,
    kSpareA,
    kList100000,
    kList80000,
    kList8000000,
    kList2000,
    // The lens-flare visuals of the view: no render flag selects them, they
    // join while the scene is drawn (FramePipeline::AddLensFlare).
    kLensFlares,
    kList40000000,
    kLightsType12,
    kOverlay,
    kListCount
  };
  static constexpr float kMinLuminance = 1.0f / 255.0f;

  // Files owners for the renderer whose context is given (its lighting
  // mode and game time; null: the defaults), the renderer whose pipeline
  // owns the collector.
  explicit ViewContext(RenderContext* context);
  void Begin() override;
  void Report(ViewOwner* owner) override;
  void End(RenderContext* context) override;
  void AddByMasks(RenderList& list, uint32_t maskA, uint32_t maskB);

  RenderList& List(uint32_t index) { return *mp_Lists[index]; }
  uint32_t mu32_Word = 0;
  uint32_t mu32_Accumulated = 0;

 private:
  RenderContext* const mp_Context;
  DepthSortedList m_Depth20{1.0f};
  DepthSortedList m_Auxiliary{-1.0f};
  DepthSortedList m_Depth1000{-1.0f};
  DepthSortedList m_Depth800{-1.0f};
  DepthSortedList m_Depth8{-1.0f};
  DepthSortedList m_Overlay{-1.0f};
  SortLayerList m_Layer400;
  SortLayerList m_Layer200;
  SortLayerList m_Layer80000;
  LightTypeList m_Lights;
  RenderList m_Plain[14];
  RenderList* mp_Lists[kListCount] = {};
};

// Shadow casters of a light: the owners (and their chained owners) with
// render flag 0x2, or a flag of the light's caster selection, depth sorted.
class ShadowCasterContext final : public Collector {
 public:
  static constexpr uint32_t kCasterFlag = 0x2;
  // Selection 0x40 also takes the owners drawn into the G-buffer (render
  // flag 0x40); the cull tests the same mask, so both agree on who casts.
  static constexpr uint32_t kSelectDeferred = 0x40;

  ShadowCasterContext();
  void SetSelection(uint32_t selection) { mu32_Mask = kCasterFlag | (selection & kSelectDeferred); }
  void Begin() override { mu32_Accumulated = 0; m_List.Clear(); }
  void Report(ViewOwner* owner) override;
  void End(RenderContext* context) override;

  DepthSortedList m_List{1.0f};
  uint32_t mu32_Accumulated = 0;
};

// Visual instances near the camera, for texture streaming.
class ProximityCollector final : public Collector {
 public:
  ProximityCollector();
  void Begin() override { mu32_Accumulated = 0; m_List.Clear(); }
  void Report(ViewOwner* owner) override;
  void End(RenderContext*) override {}

  RenderList m_List;
  uint32_t mu32_Accumulated = 0;
};

}  // namespace zev
