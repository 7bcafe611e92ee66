#pragma once
// The skin vertex modifier: the skeleton bones a skinned geometry's
// vertices use, and the per-point bone weights read with them. Each frame
// every instance that draws the geometry gets a palette of its bones'
// skinning matrices (the product of the two matrices its bone map supplies,
// as three rows) in the palette store, computed inline or, for more than
// three bones, on a palette job. The kind table's registry object of kind 2
// is one of these; it loads the others.
#include <cstdint>

#include "core/base/palettestore.h"
#include "device/rendererjobs.h"
#include "kernel/math/matrix44.h"
#include "visuals/vertexmodifier.h"

struct InstanceBoneMap;
struct JobRecord;

namespace zev {

class SkinModifier final : public VertexModifier, public MatrixPaletteBuilder, public PaletteSource {
 public:
  static constexpr uint32_t kFlagDisabled = 0x1;
  static constexpr uint32_t kFlagAlways = 0x2;
  static constexpr uint32_t kFlagOldFile = kOldSkin;
  static constexpr uint32_t kFormatSkinPacked = 0x40000000;
  static constexpr uint32_t kFormatSkin = 0x40;
  static constexpr uint8_t kDefaultInfluences = 4;
  // More bones than this go to a palette job when the queue has room.
  static constexpr uint32_t kInlineBones = 3;
  static constexpr uint32_t kQueueFreeSlots = 5;

  // The skeleton bones, 16-byte aligned through the engine allocator.
  struct BoneTable {
    uint32_t mu32_Count = 0;
    uint32_t* mp_Bones = nullptr;
  };
  // What a point's skinning reads: up to four (palette entry, weight).
  struct PointSkin {
    float mf_Weights[4];
    uint8_t mu8_Bones[4];
  };

  SkinModifier();
  ~SkinModifier() override;

  static SkinModifier* Create(uint32_t identifier);

  // ---- vertex-modifier operations
  VertexModifier* Load(StreamReader& reader, SettingsReader& in) override;
  VertexModifier* Create(Zev_geometric* owner) const override;
  VertexModifier* Clone() const override;
  void Destroy() override;
  uint32_t GetKind() const override { return kKindSkin; }
  bool IsActive(VisualInstance* instance) const override { return CanApply(instance); }
  void* Update(VisualInstance* instance, void* value, RenderContext* context) override {
    return Apply(instance, value, context);
  }
  void* PrepareInstance(PaletteStore* palettes, VisualInstance* instance, void* streamData, DrawInstance* draw,
                        uint32_t frame) override {
    return Prepare(palettes, instance, streamData, draw, frame);
  }
  uint32_t GetDefineFlags() const override { return GetPaletteKind(); }
  uint32_t GetExtraStreamCount() const override { return 1; }
  uint32_t GetVertexFormatBits() const override { return GetVertexFormat(); }
  uint32_t GetBoneTable(const uint32_t** ids) const override;

  uint32_t GetVertexFormat() const { return mu32_Flags == kFlagAlways ? kFormatSkinPacked : kFormatSkin; }
  bool IsEnabled() const { return (mu32_Flags & kFlagDisabled) == 0; }
  bool CanApply(VisualInstance* instance) const;
  // With a usable bone map: the skinned draw set up through the context
  // given (when it has the renderer's skinned draws) and the bone map
  // returned; otherwise fallback.
  void* Apply(VisualInstance* instance, void* fallback, RenderContext* context);
  // Once per frame per instance: the palette computed (or identity entries
  // without a usable bone map) and stored into the draw instance; returns
  // the bone map (its matrix the instance's) or fallback as Apply does.
  // Nothing is stored without a palette store.
  void* Prepare(PaletteStore* store, VisualInstance* instance, void* fallback, DrawInstance* draw, uint32_t frame);
  void UpdatePalette(PaletteStore* store, DrawInstance* draw, const InstanceBoneMap& map);
  void UpdateIdentityPalette(PaletteStore* store, DrawInstance* draw);
  // Waits for the palette job still writing, if any.
  void SyncPendingJob();
  JobRecord* GetPendingJob() const { return mp_PendingJob; }

  // ---- palette source
  uint32_t GetPaletteBoneCount() const override { return mp_Bones ? mp_Bones->mu32_Count : 0; }
  uint32_t GetPaletteKind() const override { return PaletteStore::GetKind(GetVertexFormat()); }
  void ComputePalette(PaletteStore& store, const InstanceBoneMap& map, float* destination, uint32_t count) override;
  PaletteRecord& GetPaletteRecord() override { return m_Palette; }

  // entry i = the rows of first[1 + b] x second[1 + b], b = lookup[i];
  // lookup byte 255 (no bone) gives the identity rows.
  static void ComputeBonePalette(uint32_t count, float* destination, const mth::Matrix44* firstMatrices,
                                 const uint8_t* lookup, const mth::Matrix44* secondMatrices);
  void BuildMatrixPalette(uint32_t count, void* output, const void* input, const void* indexPairs,
                          const void* secondInput) override;

  // The skin of a point for the GPU build; false when the point has no
  // influence. Built at the first call from the stored influences.
  bool GetPointSkin(uint32_t point, uint32_t pointCount, float weights[4], uint32_t* indexWord) override;

  uint32_t mu32_Word = 0;
  uint32_t mu32_Identifier = 0;
  uint8_t mu8_MaxInfluences = kDefaultInfluences;
  uint32_t mu32_Cleared[5] = {};
  PaletteRecord m_Palette;
  BoneTable* mp_Bones = nullptr;
  JobRecord* mp_PendingJob = nullptr;

  // The stored influences: point, weight and palette entry of each.
  uint32_t mu32_InfluenceCount = 0;
  uint32_t* mp_InfluencePoints = nullptr;
  float* mp_InfluenceWeights = nullptr;
  uint8_t* mp_InfluenceBones = nullptr;

 private:
  bool AllocBones(uint32_t count);
  bool AllocInfluences(uint32_t count);
  void FreeTables();
  bool BuildPointSkins(uint32_t pointCount);

  PointSkin* mp_PointSkins = nullptr;
  uint32_t mu32_PointSkinCount = 0;
};

}  // namespace zev
