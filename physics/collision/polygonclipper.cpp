/*
 * Cuts a convex polygon down to the region behind a set of planes, then thins the result to
 * contact points. ClipPolygonByPlanes hands the polygon from plane to plane, alternating between
 * arrays, while ClipByDistance makes the cut. DepthFilter drops points above the reference plane,
 * merges near duplicates and can pick four; points and depths are parallel arrays, moved together.
 */
#include "collision/polygonclipper.h"

#include "collision/contactpointchoice.h"
#include "collision/hullfaceclip.h"

namespace motion {

namespace {

constexpr uint32_t kBufferRoom = 128;

// Without a branch: which side a point falls on follows no pattern.
float ClipDistance(const PhysVector4& plane, const PhysVector4& p) {
  const __m128 d = _mm_sub_ss(_mm_set_ss(plane.W()), PhysVector4::Dot3(plane, p).v);
  const __m128 on = _mm_cmplt_ss(_mm_andnot_ps(_mm_set_ss(-0.0f), d), _mm_set_ss(1e-5f));
  return _mm_cvtss_f32(_mm_andnot_ps(on, d));
}

// Clips in[0..count) (count > 0) by a plane, distance(i) giving point i's
// distance from it as ClipDistance does.
template <typename Distance>
uint32_t ClipByDistance(PhysVector4* out, uint32_t room, const PhysVector4* in, uint32_t count,
                        const Distance& distance) {
  uint32_t n = 0;
  const PhysVector4* prev = &in[count - 1];
  float prevDistance = distance(count - 1);
  for (uint32_t i = 0; i < count && n < room; ++i) {
    const PhysVector4& cur = in[i];
    const float curDistance = distance(i);
    // The signs differ here, so the divisor can't be 0. Distances 3 and -1 give t = 3 / 4 = 0.75.
    // An end lying on the plane gives t = 0 or 1, so the crossing then repeats that end.
    if ((prevDistance < 0.0f) != (curDistance < 0.0f)) {
      const float t = prevDistance / (prevDistance - curDistance);
      // W holds feature id bits rather than a number, so it is cleared before the arithmetic and
      // set again by WithFeature.
      const PhysVector4 p = PhysVector4::MulAdd(PhysVector4::ClearW(*prev), PhysVector4::Splat(t),
                                                PhysVector4::ClearW(PhysVector4::Sub(cur, *prev)));
      out[n++] = WithFeature(p, FeatureOf(prevDistance < 0.0f ? *prev : cur));
    }
    if (curDistance >= 0.0f && n < room) out[n++] = cur;
    prev = &cur;
    prevDistance = curDistance;
  }
  return n;
}

}  // namespace

uint32_t ClipPolygonByPlane(PhysVector4* out, uint32_t room, const PhysVector4* in, uint32_t count,
                            const PhysVector4& plane) {
  if (count == 0) return 0;
  return ClipByDistance(out, room, in, count, [&](uint32_t i) { return ClipDistance(plane, in[i]); });
}

uint32_t ClipPolygonByPlanes(PhysVector4* points, uint32_t count, uint32_t room, const PhysVector4* planes,
                             uint32_t planeCount) {
  if (planeCount == 0) return count >= 3 ? count : 0;
  alignas(16) PhysVector4 buffer[2][kBufferRoom];
  float distances[kBufferRoom];
  const PhysVector4* source = points;
  uint32_t n = count;
  for (uint32_t i = 0; i < planeCount; ++i) {
    const bool last = i + 1 == planeCount;
    // The last plane writes into the caller's array unless that is still
    // the source; the others into the buffer that is not the source.
    PhysVector4* target = last && source != points ? points : (source == buffer[0] ? buffer[1] : buffer[0]);
    const uint32_t targetRoom = target == points ? room : kBufferRoom;
    // Only the caller's own polygon can be this long, since the buffers end at 128. It wouldn't
    // fit in distances, so each distance is worked out during the clip.
    if (n > kBufferRoom) {
      n = ClipPolygonByPlane(target, targetRoom, source, n, planes[i]);
      source = target;
    } else {
      bool inside = true;
      for (uint32_t k = 0; k < n; ++k) {
        distances[k] = ClipDistance(planes[i], source[k]);
        inside = inside & (distances[k] >= 0.0f);
      }
      // A plane with every point inside would copy the polygon as it is:
      // the source stays the source instead.
      if (!inside || n > targetRoom) {
        // Also reached with every point inside when the polygon exceeds the target's room, so that
        // the clip cuts it to size.
        n = ClipByDistance(target, targetRoom, source, n, [&distances](uint32_t k) { return distances[k]; });
        source = target;
      }
    }
    if (n < 3) return 0;
  }
  // Needed when the final cut landed in a buffer: a single cutting plane goes points, buffer[0],
  // points, while three planes that all cut go through both buffers and end in points directly.
  if (source != points) {
    if (n > room) n = room;
    for (uint32_t i = 0; i < n; ++i) points[i] = source[i];
  }
  return n < 3 ? 0 : n;
}

uint32_t KeepPointsBelowPlane(float* depths, PhysVector4* points, uint32_t count, const PhysVector4& plane) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The sign is opposite to ClipDistance: below the plane is negative, and nothing is rounded to
    // 0. n never passes i, so packing in place overwrites no unread point.
    const float depth = PhysVector4::Dot3(plane, points[i]).X() - plane.W();
    if (depth <= 0.0f) {
      points[n] = points[i];
      depths[n] = depth;
      ++n;
    }
  }
  return n;
}

uint32_t DepthFilter(float* depths, PhysVector4* points, uint32_t count, const PhysVector4& plane, bool keepFour) {
  uint32_t n = KeepPointsBelowPlane(depths, points, count, plane);
  n = RemoveNearDuplicatePoints(depths, points, n, 1e-4f);
  if (!keepFour || n <= 4) return n;
  uint32_t index[4];
  ChooseFourContactPoints(index, points, n, sizeof(PhysVector4), plane);
  PhysVector4 chosen[4];
  float chosenDepth[4];
  // Copied out first because the indices can name places 0 to 3 themselves: with index {5, 0,
  // ...}, writing place 0 directly would destroy the point that place 1 needs.
  for (int k = 0; k < 4; ++k) {
    chosen[k] = points[index[k]];
    chosenDepth[k] = depths[index[k]];
  }
  for (int k = 0; k < 4; ++k) {
    points[k] = chosen[k];
    depths[k] = chosenDepth[k];
  }
  return 4;
}

uint32_t RemoveNearDuplicatePoints(float* values, PhysVector4* points, uint32_t count, float distance) {
  if (count <= 1) return count;
  const float limit = distance * distance;
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = i + 1; j < count;) {
      const PhysVector4 d = PhysVector4::Sub(points[i], points[j]);
      if (limit - PhysVector4::Dot3(d, d).X() > 0.0f) {
        --count;
        points[j] = points[count];
        values[j] = values[count];
      } else {
        ++j;
      }
    }
  }
  return count;
}

}  // namespace motion
