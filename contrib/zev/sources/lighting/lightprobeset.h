#pragma once
// The light-probe set every light carries. Ordinary lights keep only its
// parameters and texture; a probe-volume light also holds baked
// spherical-harmonics probes, a tetrahedral mesh over them (one signed
// determinant per tetrahedron) and a 64 x 64 grid listing the tetrahedra
// that touch each cell, through which a point finds its tetrahedron and the
// four blend weights.
#include <cstdint>

#include "device/growarray.h"
#include "kernel/big/key.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/vector.h"

class SettingsReader;
class Texture;

namespace zev {

class TextureSourceInterface;

struct LightProbe {
  float m_pos[3];
  uint32_t mu32_Word;
  float m_coefficients[4][4];
};
static_assert(sizeof(LightProbe) == 80, "twenty plain floats");

struct LightProbeTetrahedron {
  uint16_t mu16_Probes[4];
};

struct LightProbeDirection {
  float mf_Weight;
  float m_direction[3];
};

struct LightProbeCell {
  uint32_t mu32_First;
  uint16_t mu16_Count;
};

struct LightProbeGrid {
  static constexpr uint32_t kSize = 64;
  float mf_Min[2] = {0.0f, 0.0f};
  float mf_Max[2] = {0.0f, 0.0f};
  GrowArray<uint16_t> m_indices;
  LightProbeCell m_cells[kSize * kSize] = {};

  ~LightProbeGrid() { m_indices.Free(); }
  void Clear();
  // The cell of a point of the set's space, or -1 outside the grid.
  int32_t CellOf(float x, float y) const;
};

// What a lookup finds: the tetrahedron, its four probes and their weights.
struct LightProbeHit {
  int32_t mi32_Tetrahedron = -1;
  uint16_t mu16_Probes[4] = {};
  float mf_Weights[4] = {};
  uint8_t mu8_Tag = 0;
};

class LightProbeSet {
 public:
  enum LoadResult : uint32_t {
    kLoaded = 0,
    // The stream ended inside the block: nothing of the block is kept.
    kDamaged,
    // The block was read whole but its grid or tetrahedra do not fit the
    // probes (a grid wider than 64 cells, an index past the probes or the
    // list): the set keeps its probes with an empty grid.
    kGridRefused,
  };

  LightProbeSet() = default;
  ~LightProbeSet();
  LightProbeSet(const LightProbeSet&) = delete;
  LightProbeSet& operator=(const LightProbeSet&) = delete;

  // Reads a probe block of version pv for a light of the kind into this
  // (fresh) set. The texture key is kept in mu32_TextureKey; the caller
  // requests it once the whole light was read.
  LoadResult Load(SettingsReader& reader, uint32_t pv, uint32_t lightKind);
  bool CopyFrom(const LightProbeSet& other);
  void SetTransform(const mth::Matrix44& transform);
  // Requests the block's texture (a valid key only) from the source given,
  // which the set keeps for the texture it holds.
  void RequestTexture(zev::TextureSourceInterface* source);
  // Swaps every field with the other set.
  void Swap(LightProbeSet& other);

  // The tetrahedron that contains the point (the set's space) and the
  // blend weights of its probes; false outside every listed tetrahedron.
  bool Lookup(const mth::Vector3& point, LightProbeHit& hit) const;
  // Weights of one tetrahedron for the point; false when the point is
  // outside it (or the tetrahedron is degenerate).
  bool Weigh(uint32_t tetrahedron, const mth::Vector3& point, float weights[4]) const;
  // Signed triple product of four positions, as the containment test
  // computes it.
  static float Determinant(const float a[3], const float b[3], const float c[3], const float d[3]);

  uint32_t m_flags = 0;
  float m_param0 = 1.0f;
  float m_param1 = 1.0f;
  float m_param2 = 0.0f;
  int32_t m_gridResolution = 32;
  float m_param3 = 0.0f;
  float m_param4 = 2.0f;
  float m_boxHalfSize[3] = {1.0f, 1.0f, 1.0f};
  float m_radius = 1.0f;
  Texture* m_texture = nullptr;
  // The source the texture above came from (and goes back to).
  zev::TextureSourceInterface* mp_TextureSource = nullptr;
  float m_param5 = 0.0f;
  uint32_t m_volumeKind = 0;
  uint8_t m_lookupTag = 0;
  GrowArray<LightProbe> m_probes;
  GrowArray<float> m_shTetraDets;
  GrowArray<LightProbeTetrahedron> m_tetrahedra;
  LightProbeGrid* m_grid = nullptr;
  mth::Matrix44* m_transform = nullptr;
  GrowArray<LightProbeDirection> m_directions;
  big::Key mu32_TextureKey = big::InvalidKey;

 private:
  bool ReadProbeData(SettingsReader& reader, uint32_t pv, bool& refused);
  bool ReadGridLayout(SettingsReader& reader, bool& refused);
  bool ReadOlderGridLayout(SettingsReader& reader, bool& refused);
  bool GridFitsProbes() const;
};

// Resizes an array to count records, new ones zeroed; false when it cannot
// grow (the array is unchanged).
template <class T>
bool ResizeRecords(GrowArray<T>& array, uint32_t count) {
  if (!array.Reserve(count)) return false;
  if (count > array.mu32_Count)
    for (uint32_t i = array.mu32_Count; i < count; ++i) array.mp_Items[i] = T{};
  array.mu32_Count = count;
  return true;
}

}  // namespace zev
