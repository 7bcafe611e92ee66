#pragma once
// The procedural elements an effect visual draws (line, lightning bolt,
// flare, lasso): their records, defaults, stored blocks, parameter codes
// and per-frame point updates. EffectElement is the element state the
// effect visual holds; the geometry builders (effectgeometry.h) read it.
//
// Parameter reads come from the game thread while the render thread runs
// the writes (posted as commands), so scalar parameters go through relaxed
// atomic accesses.
#include <cstdint>
#include <type_traits>

#include "kernel/big/key.h"
#include "kernel/color/color32.h"
#include "kernel/math/vector.h"

class ColorCurve;
class StreamReader;

namespace zev {

enum EffectElementKind : uint16_t {
  kEffectNone = 0,
  kEffectLine = 2,
  kEffectLightning = 3,
  kEffectFlare = 4,
  kEffectLasso = 6,
};

// Written point counts are clamped here; loaded counts too (a stored count
// is not trusted with an allocation or with 16-bit indices).
inline constexpr uint32_t kEffectMaxPoints = 1000;

struct EffectLine {
  mth::Vector3 t_A, t_B, t_Z;
  Color32 color;
  float width;
};
static_assert(std::is_trivially_copyable_v<EffectLine>);

struct EffectLightningPoint {
  float angle;
  float radius;
  float t;
};

struct EffectLightning {
  float time;
  uint32_t allocatedCount;
  EffectLightningPoint* points;  // owned
  uint32_t count;
  Color32 color;
  uint32_t flags;  // bit 0: texture u from each point's t
  float amplitude;
  float width;
  mth::Vector3 t_A, t_B, t_Z;
};

struct EffectFlare {
  static constexpr uint8_t kElongated = 0x1;
  static constexpr uint8_t kBackTest = 0x2;
  static constexpr uint8_t kSightFromPlacement = 0x8;

  mth::Vector3 t_Pos, t_Sight;
  float size, maxStretch, distance, stretch, arcScale, arcHalfAngle;
  uint8_t flareFlags;
  uint8_t directional;
  uint8_t segments;
  uint8_t extra;
  Color32 color;
  uint32_t userWord;
};
static_assert(std::is_trivially_copyable_v<EffectFlare>);

struct EffectLasso {
  uint32_t allocatedCount;
  mth::Vector3* points;  // owned
  uint16_t mode;  // 1 two strips, 2 strip across normal 1, 3 across normal 2, else camera-facing
  uint32_t count;
  Color32 color;
  uint32_t flags;  // bit 0: v advances by 1 per segment
  float amplitude1, amplitude2, width, vLength;
  mth::Vector3 t_A, t_B, t_CurveNormal1, t_CurveNormal2;
  ColorCurve* curve1;  // shared by reference; may be null
  ColorCurve* curve2;
  // Keys of the stored curves, resolved by the owner through the preloader.
  big::Key curveKey1;
  big::Key curveKey2;
};

// Stored block sizes (no version field).
inline constexpr uint32_t kLineBlockBytes = 44;
inline constexpr uint32_t kLightningBlockBytes = 56;
inline constexpr uint32_t kFlareBlockBytes = 60;
inline constexpr uint32_t kLassoBlockBytes = 86;

// Rounds a point count to the nearest 2^k - 1 (ties go up); 0 stays 0.
uint32_t RoundPointCount(uint32_t n);

struct EffectBounds {
  mth::Vector3 t_Center;
  mth::Vector3 t_Min{-1.0f, -1.0f, -1.0f};
  mth::Vector3 t_Max{1.0f, 1.0f, 1.0f};
};

class EffectElement {
 public:
  EffectElement() = default;
  ~EffectElement();
  EffectElement(const EffectElement&) = delete;
  EffectElement& operator=(const EffectElement&) = delete;

  // Frees the current record (with its points and curves), then allocates
  // a zeroed record of the new kind and sets its defaults. Kinds without a
  // record leave none. False when the record could not be allocated (the
  // kind is then none).
  bool SetElementKind(uint16_t kind);
  // Copies kind, material index, flags and record of another element; the
  // copy owns no points of the source (it rebuilds its own) and holds its
  // own reference on the lasso curves.
  bool CopyFrom(const EffectElement& other);

  // Reads the current kind's block. A block shorter than its kind's size is
  // refused: false, and the record stays as it was. Counts above the
  // parameter limit are clamped.
  bool LoadBlock(StreamReader& reader);

  // Parameters by code (game thread reads, render thread writes).
  float GetFloatParameter(uint32_t code) const;
  int32_t GetIntParameter(uint32_t code) const;
  const mth::Vector3* GetVectorParameter(uint32_t code) const;
  void SetFloatParameter(uint32_t code, float value);
  void SetIntParameter(uint32_t code, int32_t value);
  void SetVectorParameter(uint32_t code, const mth::Vector3& value);

  // Per-frame update: lightning animation when dt is not 0, then the point
  // updates of the kind (lightning size, flare render kind, lasso points).
  void Update(float dt);

  // Lightning points.
  void ResizeLightning();
  void ResetLightningPoints();
  void AdvanceLightning(float dt);
  void CheckLightningSize();
  void DisplaceLightning();
  void FreeLightningPoints();
  // Lasso points.
  void ResizeLasso();
  void UpdateLasso();
  void FreeLasso();

  // What the owner does when it applies the visual to the world.
  void ApplyToRenderSide() {
    renderKind = elementKind;
    renderMaterialIndex = materialIndex;
  }

  EffectLine* Line() const { return elementKind == kEffectLine ? static_cast<EffectLine*>(record) : nullptr; }
  EffectLightning* Lightning() const {
    return elementKind == kEffectLightning ? static_cast<EffectLightning*>(record) : nullptr;
  }
  EffectFlare* Flare() const { return elementKind == kEffectFlare ? static_cast<EffectFlare*>(record) : nullptr; }
  EffectLasso* Lasso() const { return elementKind == kEffectLasso ? static_cast<EffectLasso*>(record) : nullptr; }

  EffectBounds localBounds;
  // Owner's placement rows: x axis, y axis, z axis, position.
  mth::Vector3 placement[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
  uint16_t elementKind = kEffectNone;
  uint16_t materialIndex = 0;
  uint16_t effectFlags = 0;  // bit 0: defaults at the origin
  uint16_t renderKind = kEffectNone;
  uint16_t renderMaterialIndex = 0;
  uint8_t renderPass = 3;
  void* record = nullptr;  // owned, the record of elementKind

 private:
  void FreeRecord();
  bool ResizePoints(void** points, uint32_t* allocated, uint32_t* count, uint32_t stride, bool zeroNew);
  void InitLine();
  void InitLightning();
  void InitFlare();
  void InitLasso();
};

}  // namespace zev
