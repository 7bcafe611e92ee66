#pragma once
// The two morphing kinds of vertex modifier. Morphing (kind 3) adds
// displacement targets, weighted per instance, to the positions of the
// instance's CPU vertex stream. Gpu Morph (kind 1) packs the differences
// between the visual and two target shapes into the visual's per-point
// words, which the shader blends.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/math/vector.h"
#include "visuals/vertexmodifier.h"

class Visual;

// The per-instance weights a Morphing modifier reads.
struct MorphWeights {
  static constexpr uint32_t kSlots = 128;
  int32_t mi32_Targets[kSlots];
  float mf_Weights[kSlots];
  float mf_GlobalWeight;
  uint32_t mu32_Spare;
  uint32_t mu32_Stamp;
  // Global weight 1, every slot free.
  void Reset();
};
static_assert(sizeof(MorphWeights) == 1036, "the weights record holds no pointer");

struct MorphTarget {
  uint32_t mu32_Kind = 0;  // 0 plain, otherwise a combination
  // Plain target.
  uint32_t mu32_VertexCount = 0;
  uint32_t* pu32_Index = nullptr;
  mth::Vector3* pt_Vector = nullptr;
  // Combination.
  int32_t mi32_Sub[6] = {};
  float mf_SubWeight[6] = {};
};

// The working copy of the positions of the instance CPU stream being
// filled: the value a Morphing modifier's Update takes and hands on. The
// owner's source positions are copied in on first use (mb_Copied), and
// mb_Changed tells the stream's filler that they moved.
struct MorphPositions {
  mth::Vector3* mp_Points = nullptr;
  uint32_t mu32_Count = 0;
  bool mb_Copied = false;
  bool mb_Changed = false;
};

class MorphModifier final : public VertexModifier {
 public:
  static constexpr uint32_t kMaxActive = 128;
  static constexpr float kWeightFloor = 0.001f;

  MorphModifier() = default;
  ~MorphModifier() override;

  VertexModifier* Load(StreamReader& reader, SettingsReader& in) override;
  VertexModifier* Create(Zev_geometric* owner) const override;
  VertexModifier* Clone() const override;
  uint32_t GetKind() const override { return 3; }
  void Invalidate(VisualInstance* instance) override;
  bool IsActive(VisualInstance* instance) const override;
  // Value: a MorphPositions record (or null); returned unchanged.
  void* Update(VisualInstance* instance, void* value, zev::RenderContext* context) override;
  void Prepare() override;
  uint32_t GetVertexFormatBits() const override { return 0x100000; }

  // Fills the active lists from an instance's weights (fixing weights
  // made for another target set first); returns the active count.
  uint32_t GatherActive(MorphWeights& weights);
  // Adds every active target, weighted, to the positions (one per owner
  // point); entries past `count` are skipped.
  void ApplyActive(mth::Vector3* positions, uint32_t count) const;
  // Weights as a new instance gets them.
  void InitWeights(MorphWeights& weights) const;

  uint32_t mu32_TargetCount = 0;
  MorphTarget* mpt_Targets = nullptr;
  uint32_t mu32_PointCount = 0;
  uint32_t mu32_ActiveCount = 0;
  int32_t mi32_ActiveTargets[kMaxActive] = {};
  float mf_ActiveWeights[kMaxActive] = {};
  uint32_t mu32_Stamp = 1;

 private:
  void FreeTargets();
  // Drops entries whose vertex index is not below the count.
  void DropEntriesFrom(uint32_t count);
};

class GpuMorphModifier final : public VertexModifier {
 public:
  GpuMorphModifier() = default;
  ~GpuMorphModifier() override;

  VertexModifier* Load(StreamReader& reader, SettingsReader& in) override;
  void RequestResources() override;
  VertexModifier* Create(Zev_geometric* owner) const override;
  VertexModifier* Clone() const override;
  uint32_t GetKind() const override { return 1; }
  void Prepare() override;
  void* PrepareInstance(zev::PaletteStore* palettes, VisualInstance* instance, void* streamData,
                        zev::DrawInstance* draw, uint32_t frame) override;
  uint32_t GetDefineFlags() const override { return 0x3; }
  uint32_t GetExtraStreamCount() const override { return 1; }
  uint32_t GetVertexFormatBits() const override { return 0x20000000; }

  // Packs the owner's differences to the two shapes into its per-point
  // words; false when nothing was packed (no owner, no shape, no memory).
  bool Pack();

  Visual* mp_ShapeA = nullptr;
  Visual* mp_ShapeB = nullptr;
  float mf_DeltaScale = 0.0f;
  big::Key m_KeyA = big::InvalidKey;
  big::Key m_KeyB = big::InvalidKey;
};
