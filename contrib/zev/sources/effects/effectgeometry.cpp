/*
 * Turns effect elements into the vertices and indices of one frame. ComputeEffectDrawCounts says
 * how much room an element needs, and the builders check no capacity, so their output must have at
 * least that room. Lines, bolts and lassos use fixed index patterns from WriteEffectIndexPattern,
 * which hold only while the builders keep the same vertex order and the point count is unchanged.
 * Flares can change form with the camera, so ComputeFlareShape picks the form first and WriteFlare
 * then writes vertices and indices together from that result and the same flare.
 */
#include "effects/effectgeometry.h"

#include <cmath>

#include "kernel/math/tables.h"

namespace zev {

namespace {

EffectVertex GeoVertex(const mth::Vector3& p, float u, float v, Color32 c) { return {p.x, p.y, p.z, u, v, c.mu32_Value}; }

}  // namespace

EffectDrawCounts ComputeEffectDrawCounts(const EffectElement& element) {
  EffectDrawCounts c;
  if (element.renderKind != element.elementKind || !element.record) return c;
  switch (element.renderKind) {
    case kEffectLine:
      c.vertexCount = 4;
      c.indexCount = 6;
      c.indexPattern = 2;
      break;
    case kEffectLightning: {
      // The points actually held: counts follow the array, never a count
      // that has not been applied yet.
      const uint32_t n = element.Lightning()->allocatedCount;
      // One vertex pair per point plus a pair at each end, joined by n + 1 quads: 3 points give 10
      // vertices and 24 indices.
      c.vertexCount = 2 * n + 4;
      c.indexCount = 6 * n + 6;
      c.indexPattern = 3;
      c.patternCount = n;
      break;
    }
    case kEffectFlare: {
      const uint32_t k = element.Flare()->segments;
      // Reserves for the largest form the flare can take, as the form is only known per frame.
      // With 4 segments that is 8 vertices and 36 indices, an arc with its back vertex; below 2
      // segments it is the elongated form's 6 and 12.
      c.vertexCount = k < 2 ? 6 : k + 4;
      c.indexCount = k < 2 ? 12 : 9 * k;
      c.dynamicIndices = 1;
      c.indexPattern = 4;
      break;
    }
    case kEffectLasso: {
      const EffectLasso* l = element.Lasso();
      if (!l->points) break;
      const uint32_t n = l->allocatedCount;
      const uint32_t strips = l->mode == 1 ? 2 : 1;
      c.vertexCount = 2 * (n + 2) * strips;
      c.indexCount = 6 * (n + 1) * strips;
      c.indexPattern = 6;
      c.patternCount = n;
      c.patternStrips = strips;
      break;
    }
    default: break;
  }
  return c;
}

uint32_t WriteEffectIndexPattern(const EffectDrawCounts& c, uint16_t* out, uint32_t capacity) {
  uint32_t total = 0;
  switch (c.indexPattern) {
    case 2: total = 6; break;
    case 3: total = 6 * (c.patternCount + 1); break;
    case 6: total = 6 * (c.patternCount + 1) * c.patternStrips; break;
    default: return 0;
  }
  // Checked before the first write, so a short buffer is left untouched rather than half filled.
  if (total > capacity || !out) return 0;
  uint16_t* o = out;
  auto quad = [&o](uint32_t a, uint32_t b, uint32_t cc, uint32_t d, uint32_t e, uint32_t f) {
    *o++ = static_cast<uint16_t>(a);
    *o++ = static_cast<uint16_t>(b);
    *o++ = static_cast<uint16_t>(cc);
    *o++ = static_cast<uint16_t>(d);
    *o++ = static_cast<uint16_t>(e);
    *o++ = static_cast<uint16_t>(f);
  };
  if (c.indexPattern == 2) {
    quad(0, 1, 2, 2, 3, 0);
  } else if (c.indexPattern == 3) {
    for (uint32_t i = 0; i <= c.patternCount; ++i) quad(2 * i, 2 * i + 1, 2 * i + 3, 2 * i + 3, 2 * i + 2, 2 * i);
  } else {
    for (uint32_t s = 0; s < c.patternStrips; ++s)
      for (uint32_t q = 0; q <= c.patternCount; ++q) {
        // Each strip starts after the 2 * (M + 2) vertices of the one before, so no quad joins two
        // strips. With M = 3 the second strip starts at vertex 10.
        const uint32_t b = 2 * (c.patternCount + 2) * s + 2 * q;
        quad(b, b + 2, b + 3, b + 3, b + 1, b);
      }
  }
  return total;
}

mth::Vector3 EffectSideVector(const mth::Vector3& a, const mth::Vector3& b, const mth::Vector3& z, float width,
                              const mth::Vector3& eye) {
  const mth::Vector3 d = b - a;
  const float dd = d.Dot(d);
  // Position along the segment of the point nearest the eye, clamped to the ends below. With a =
  // (0,0,0), b = (10,0,0) and eye = (4,0,-5), s is 40 / 100 = 0.4 and the side points along
  // (0,-1,0). Coincident ends use 0, which avoids the division.
  const float s = dd > 0.0f ? d.Dot(eye - a) / dd : 0.0f;
  const mth::Vector3 closest = s < 0.0f ? a : (s > 1.0f ? b : a + d * s);
  const mth::Vector3 x = d.Cross(closest - eye);
  // The cross product vanishes when the ends coincide or the eye is in line with the segment; z
  // then stands in, at its own length. Builders add and subtract the result, so a ribbon is twice
  // the width across.
  const mth::Vector3 side = (x.x == 0.0f && x.y == 0.0f && x.z == 0.0f) ? z : x.Normalized();
  return side * width;
}

uint32_t BuildLine(const EffectLine& l, const EffectCamera& camera, EffectVertex* out) {
  const mth::Vector3 w = EffectSideVector(l.t_A, l.t_B, l.t_Z, l.width, camera.position);
  out[0] = GeoVertex(l.t_A + w, 0, 0, l.color);
  out[1] = GeoVertex(l.t_A - w, 0, 1, l.color);
  out[2] = GeoVertex(l.t_B - w, 1, 1, l.color);
  out[3] = GeoVertex(l.t_B + w, 1, 0, l.color);
  return 4;
}

uint32_t BuildLightning(const EffectLightning& l, const EffectCamera& camera, EffectVertex* out) {
  const uint32_t n = l.points ? l.allocatedCount : 0;
  const mth::Vector3 d = l.t_B - l.t_A;
  // Second axis of the plane the points are displaced in: angle 0 moves a point along p1, a
  // quarter turn moves it along t_Z.
  const mth::Vector3 p1 = l.t_Z.Cross(d).Normalized();
  const mth::Vector3 w = EffectSideVector(l.t_A, l.t_B, l.t_Z, l.width, camera.position);
  const bool fromT = (l.flags & 1) != 0;
  const Color32 clear(0u);
  // Both end pairs have colour 0 while the inner points have the bolt's colour, so interpolation
  // fades the bolt in and out over its first and last quads.
  out[0] = GeoVertex(l.t_A + w, 0, 0, clear);
  out[1] = GeoVertex(l.t_A - w, 0, 1, clear);
  for (uint32_t k = 1; k <= n; ++k) {
    const EffectLightningPoint& p = l.points[k - 1];
    const mth::Vector3 q =
        l.t_A + d * p.t + p1 * (std::cos(p.angle) * p.radius) + l.t_Z * (std::sin(p.angle) * p.radius);
    const float u = fromT ? p.t : static_cast<float>(k);
    out[2 * k] = GeoVertex(q + w, u, 0, l.color);
    out[2 * k + 1] = GeoVertex(q - w, u, 1, l.color);
  }
  const float lastU = fromT ? 1.0f : static_cast<float>(n + 1);
  out[2 * n + 2] = GeoVertex(l.t_B + w, lastU, 0, clear);
  out[2 * n + 3] = GeoVertex(l.t_B - w, lastU, 1, clear);
  return 2 * n + 4;
}

void LassoSegmentFrame(const mth::Vector3& from, const mth::Vector3& to, const mth::Vector3& up, mth::Vector3 rows[3]) {
  rows[2] = (to - from).Normalized().Normalized();
  rows[1] = up.Normalized();
  // Perpendicular to both the segment and up. An up parallel to the segment gives no side
  // direction, and the strip has no width there.
  rows[0] = rows[1].Cross(rows[2]).Normalized();
}

uint32_t BuildLasso(const EffectLasso& l, const EffectCamera& camera, EffectVertex* out) {
  if (!l.points) return 0;
  const uint32_t n = l.allocatedCount;
  uint32_t strips = 1;
  mth::Vector3 ups[2];
  switch (l.mode) {
    case 1:
      strips = 2;
      ups[0] = l.t_CurveNormal1;
      ups[1] = l.t_CurveNormal2;
      break;
    case 2: ups[0] = l.t_CurveNormal1; break;
    case 3: ups[0] = l.t_CurveNormal2; break;
    default: ups[0] = -camera.view; break;
  }
  // Spreads vLength over the n + 1 segments: 3 points and a length of 2 give steps of 0.5, so v
  // runs from 0 to 2.
  const float dv = (l.flags & 1) ? 1.0f : l.vLength / static_cast<float>(n + 1);
  uint32_t written = 0;
  for (uint32_t s = 0; s < strips; ++s) {
    mth::Vector3 from = l.t_A;
    for (uint32_t j = 1; j <= n + 1; ++j) {
      const mth::Vector3 to = j <= n ? l.points[j - 1] : l.t_B;
      mth::Vector3 rows[3];
      LassoSegmentFrame(from, to, ups[s], rows);
      const mth::Vector3 w = -rows[0] * l.width;
      const float v = static_cast<float>(j) * dv;
      // Only the first segment writes its start pair. Later segments reuse the previous end pair,
      // so a joint takes the side vector of the segment that ends there.
      if (j == 1) {
        out[written++] = GeoVertex(from + w, 1, 0, l.color);
        out[written++] = GeoVertex(from - w, 0, 0, l.color);
      }
      out[written++] = GeoVertex(to + w, 1, v, l.color);
      out[written++] = GeoVertex(to - w, 0, v, l.color);
      from = to;
    }
  }
  return written;
}

FlareShape ComputeFlareShape(EffectFlare& f, const mth::Vector3& placementY, const EffectCamera& camera) {
  FlareShape sh;
  if (f.flareFlags & EffectFlare::kSightFromPlacement) f.t_Sight = placementY;
  // Written back to the flare because WriteFlare reads the segment count again.
  if (f.segments == 0) f.segments = 1;
  const mth::Vector3 s = f.t_Sight;
  const uint32_t k = f.segments;
  const float size = f.size;
  const float dist = f.distance;
  const mth::Vector3 v = (f.t_Pos - camera.position).Normalized();
  mth::Vector3 offset, u, r, rp, left;
  float b = 0.0f;
  if (f.directional == 0) {
    offset = v * -dist;
    r = camera.right * size;
    u = camera.up * size;
    rp = r;
    left = -r;
  } else {
    sh.upAxis = s.Cross(v).Normalized();
    u = sh.upAxis * size;
    r = s.Cross(u);
    // For a unit sight axis this runs from 0, pointing at the camera, to 2, pointing away. Only b
    // is capped by maxStretch; the back test below needs the uncapped value.
    const float b0 = s.Dot(v) + 1.0f;
    b = b0 < f.maxStretch ? b0 : f.maxStretch;
    if (f.flareFlags & EffectFlare::kElongated) {
      offset = s * dist;
      rp = r - s * (f.stretch * b);
    } else {
      offset = s * (dist * b);
      rp = r - s * (f.stretch * dist * b);
    }
    left = -r + s * (size * b * f.arcScale);
    if (rp.Dot(v) > 0.0f) u = -u;
    if ((f.flareFlags & EffectFlare::kBackTest) && b0 > 1.0f) {
      // Equals the left corner without its shift along the sight axis; built from upAxis, it
      // ignores the flip of u above.
      const mth::Vector3 kb = sh.upAxis.Cross(s) * size;
      if (v.Dot(u.Cross(kb - rp)) < 0.0f) {
        sh.backVertex = true;
        sh.back = kb;
        // A corner moved to the centre lies on the line between the two up corners, so its
        // triangle has no area and that half disappears.
        if (v.Dot(u.Cross(rp - left)) < 0.0f)
          rp = mth::Vector3();
        else
          left = mth::Vector3();
      }
    }
  }
  sh.center = f.t_Pos + offset;
  sh.up = u;
  sh.rightPrime = rp;
  sh.left = left;
  sh.sight = s;
  sh.stretchB = f.stretch * b;
  sh.b = b;
  if (f.directional != 0 && k > 1) {
    sh.form = FlareShape::kArc;
    // Four segments give 7 vertices and 24 indices, or 8 and 36 with the back vertex, which is
    // what the draw counts reserve.
    sh.vertexCount = k + 3 + (sh.backVertex ? 1 : 0);
    sh.indexCount = 3 * k * (2 + (sh.backVertex ? 1 : 0));
  } else if ((f.flareFlags & EffectFlare::kElongated) && sh.stretchB > dist && sh.stretchB != 0.0f) {
    // A zero Wf x B (a camera-facing flare with a negative distance) would
    // divide by zero below: such a flare keeps the quad form.
    sh.form = FlareShape::kElongated;
    sh.vertexCount = 6;
    sh.indexCount = 12;
  } else {
    sh.form = FlareShape::kQuad;
    sh.vertexCount = 4;
    sh.indexCount = 6;
  }
  if (sh.form != FlareShape::kArc) sh.backVertex = false;
  return sh;
}

void WriteFlare(const FlareShape& sh, const EffectFlare& f, EffectVertex* vtx, uint16_t* idx) {
  const Color32 c = f.color;
  const mth::Vector3& ctr = sh.center;
  vtx[0] = GeoVertex(ctr + sh.up, 0, 0, c);
  vtx[2] = GeoVertex(ctr - sh.up, 1, 1, c);
  uint32_t i = 0;
  auto tri = [&idx, &i](uint32_t a, uint32_t b, uint32_t cc) {
    idx[i++] = static_cast<uint16_t>(a);
    idx[i++] = static_cast<uint16_t>(b);
    idx[i++] = static_cast<uint16_t>(cc);
  };
  if (sh.form == FlareShape::kQuad) {
    vtx[1] = GeoVertex(ctr + sh.rightPrime, 1, 0, c);
    vtx[3] = GeoVertex(ctr + sh.left, 0, 1, c);
    tri(0, 1, 2);
    tri(2, 3, 0);
  } else if (sh.form == FlareShape::kElongated) {
    // Vertices 4 and 5 sit at fraction k along the two edges that lead to the right corner, so
    // only the tip beyond them bends. With distance 2 and stretchB 8, k is 0.25, m is 0.75 and the
    // tip moves 6 along the sight axis. The form requires stretchB above distance, which keeps k
    // below 1.
    const float k = f.distance / sh.stretchB;
    const float m = 1.0f - k;
    const mth::Vector3 q = ctr + sh.rightPrime * k;
    vtx[3] = GeoVertex(ctr + sh.left, 0, 1, c);
    vtx[4] = GeoVertex(q + sh.up * m, k, 0, c);
    vtx[5] = GeoVertex(q - sh.up * m, 1, m, c);
    vtx[1] = GeoVertex(ctr + sh.rightPrime + sh.sight * (sh.stretchB - f.distance), 1, 0, c);
    tri(0, 4, 2);
    tri(4, 5, 2);
    tri(4, 1, 5);
    tri(2, 3, 0);
  } else {
    vtx[1] = GeoVertex(ctr + sh.rightPrime, 1, 0, c);
    const uint32_t segments = f.segments;
    const float half = f.arcHalfAngle;
    const float y = f.size * sh.b * f.arcScale;
    for (uint32_t s = 0; s < segments; ++s) {
      // Spreads the angles evenly with both ends included: 5 segments and a half angle of 1 give
      // -1, -0.5, 0, 0.5 and 1. The arc form implies at least 2 segments, so the divisor is not
      // zero.
      const float a = -half + static_cast<float>(s) * (2.0f * half / static_cast<float>(segments - 1));
      const uint32_t t = mth::SineTableIndex(a);
      const float sn = mth::g_SineTable[t];
      // The cosine is the sine read 256 entries further on; the modulo wraps the index at the
      // table's end.
      const float cs = mth::g_SineTable[(t + 256) % mth::kSineTableSize];
      vtx[3 + s] = GeoVertex(ctr + sh.left * cs + sh.upAxis * (y * sn), 0, 1, c);
      // The right triangle is repeated for each segment, as the left ones all share the edge
      // between vertices 2 and 0. The repeats are part of the reserved index count.
      tri(0, 1, 2);
      tri(2, 3 + s, 0);
    }
    if (sh.backVertex) {
      vtx[segments + 3] = GeoVertex(ctr + sh.back, 0, 1, c);
      for (uint32_t s = 0; s < segments; ++s) tri(2, segments + 3, 0);
    }
  }
}

}  // namespace zev
