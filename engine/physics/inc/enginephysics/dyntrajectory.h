#pragma once
// The motion model of the dynamics modifier in closed form: per axis,
// m dv/dt = f - k v under a constant force f (mass x gravity + traction)
// and a linear friction k. The speed and position after a delay, and the
// inverse problems (the launch speed that reaches a target after a given
// time, after the time that makes it smallest, or over an apex of a given
// height). Plain values in, so scripts can use them without a modifier.
//
// Flags: 0x1 kinematic (no force, no friction); 0x2 with a transform
// computes in its local axes; 0x100 makes UpdateSpeed write only z.
#include <cstdint>

#include "kernel/math/vector.h"

class Transform;

namespace dyn {

inline constexpr uint32_t kKinematic = 0x1;
inline constexpr uint32_t kLocalAxes = 0x2;
inline constexpr uint32_t kVerticalOnly = 0x100;
// Newton iterations stop after this many steps with their last estimate.
inline constexpr int kMaxNewtonSteps = 32;

// Gravity or traction may be null (no gravity, no traction). Nothing is
// written with flag 0x1.
void UpdateSpeed(float dt, const mth::Vector3& speed, float mass, const mth::Vector3& friction,
                 const mth::Vector3* gravity, const mth::Vector3* traction, mth::Vector3& out,
                 const Transform* transform, uint32_t flags);
mth::Vector3 PositionAfterDelay(float t, const mth::Vector3& position, const mth::Vector3& speed, float mass,
                                const mth::Vector3& friction, const mth::Vector3* gravity,
                                const mth::Vector3* traction, const Transform* transform, uint32_t flags);
// The start speed that reaches target after T; zero for T = 0.
mth::Vector3 LaunchSpeedForTime(const mth::Vector3& start, const mth::Vector3& target, float mass,
                                const mth::Vector3& friction, const mth::Vector3& force, float T,
                                const Transform* transform, uint32_t flags);
void SolveLaunchLowest(const mth::Vector3& start, const mth::Vector3& target, float mass,
                       const mth::Vector3& friction, const mth::Vector3& force, float* time, mth::Vector3* speed,
                       const Transform* transform, uint32_t flags);
void SolveLaunchWithApex(const mth::Vector3& start, const mth::Vector3& target, float mass,
                         const mth::Vector3& friction, const mth::Vector3& force, float height, float* time,
                         mth::Vector3* speed, const Transform* transform, uint32_t flags);

}  // namespace dyn
