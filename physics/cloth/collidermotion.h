#pragma once
// The motion of a collider over one step as a turn about one fixed axis by
// a growing angle plus a straight move, sampled at 33 instants, and the
// path of a particle through the collider's moving frame.
#include <cstdint>

#include "runtime/physvector.h"

namespace motion {

class ColliderMotion {
 public:
  static constexpr uint32_t kSamples = 33;

  // Transforms are three axis rows and the translation.
  void Begin(const PhysVector4* previous, const PhysVector4* current);
  // The collider transform at instant i / 32 of the step (four rows).
  const PhysVector4* TransformAt(uint32_t i);
  // Writes k >= 2 vectors: p0 in the previous frame, then the differences
  // that lead through the moving frame to p1 in the current frame, no two
  // consecutive points farther apart than `step` (x, y, z) unless they are
  // on neighbouring instants. Returns k.
  uint32_t SamplePath(const PhysVector4& p0, const PhysVector4& p1, const PhysVector4& step, PhysVector4* out);
  uint32_t SampleCount() const { return m_sampleCount; }
  // The turn from the previous to the current transform: unit axis and
  // angle in (-pi, pi].
  const float* Axis() const { return m_axis; }
  float Angle() const { return m_angle; }

 private:
  struct End {
    PhysVector4 world;
    PhysVector4 local;
    uint32_t instant;
  };
  PhysVector4 Local(const PhysVector4& p, uint32_t instant);
  bool Far(const PhysVector4& a, const PhysVector4& b) const;
  uint32_t Subdivide(const End& a, const End& b, uint32_t k, PhysVector4* out);

  float m_axis[3] = {1, 0, 0};
  float m_angle = 0;
  PhysVector4 m_displacement = PhysVector4::Zero();  // world translation change
  PhysVector4 m_samples[kSamples][4] = {};
  uint8_t m_sampled[kSamples] = {};
  uint32_t m_sampleCount = 0;
  PhysVector4 m_step = PhysVector4::Zero();
};

}  // namespace motion
