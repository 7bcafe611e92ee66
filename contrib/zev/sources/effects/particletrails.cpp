// Trail ribbons (render kind 1) and metaball meshes (render kind 3) of
// particle generators, written as sprite vertices into the vertex ring with
// their indices in the frame's dynamic index buffer.
#include <cmath>
#include <cstring>

#include "core/base/vertexformat.h"
#include "effects/particledraw.h"
#include "effects/particlegenerator.h"

namespace zev {

namespace trailbuild {

using mth::Vector3;

bool Degenerate(const Vector3& v) {
  return std::fabs(v.x) <= 0.001f && std::fabs(v.y) <= 0.001f && std::fabs(v.z) <= 0.001f;
}

Vector3 DirectionOr(const Vector3& v, const Vector3& fallback) { return Degenerate(v) ? fallback : v.Normalized(); }

Vector3 Resized(const Vector3& v, float length) { return v.Normalized() * length; }

TrailPoint PointOf(const Particle& p) {
  return TrailPoint{p.position, Vector3{}, p.look.color, p.look.sizeX, p.angle};
}

void WriteTrailVertex(SpriteVertex& out, const Vector3& pos, float u, float v, Color32 color, const Vector3& normal,
                      uint32_t axis) {
  out.x = pos.x; out.y = pos.y; out.z = pos.z;
  out.u = u; out.v = v;
  out.color = color.mu32_Value;
  const uint32_t n = PackNormalRGB(normal);
  std::memcpy(out.normal, &n, 4);
  out.axis = axis;
}

}  // namespace trailbuild

using namespace trailbuild;

// The newest entry is a moving head: it is overwritten with the particle's present state on each
// call and becomes a fixed point once the timer lets newest step on. length is a running sum of
// the segments from oldest to newest, so a change at either end has to adjust it.
void ParticleGenerator::AdvanceTrail(TrailRecord& r, const Particle& p) {
  const uint32_t N = model ? model->Settings().mu32_TrailNumOlds : 0;
  if (N < 2) return;
  if (!r.points) {
    r.points = static_cast<TrailPoint*>(ParticleAlloc(sizeof(TrailPoint) * N));
    if (!r.points) return;
    for (uint32_t k = 0; k < N; ++k) r.points[k] = PointOf(p);
    r.oldest = 0;
    r.newest = 1;
    r.length = 0.0f;
  }
  bool advanced = false;
  // The timer restarts at zero and a single step is made, however far it ran past the limit.
  if (r.timer > model->Settings().mf32_TrailOldTimer) {
    r.timer = 0.0f;
    const uint16_t previousOldest = r.oldest;
    // With N = 4, oldest 0 and newest 3, newest wraps to 0 and meets oldest, which moves on to 1.
    // A full ring thus keeps N points and N - 1 segments.
    r.newest = static_cast<uint16_t>((r.newest + 1) % N);
    if (r.newest == r.oldest) {
      // The ring is full: the oldest point and its segment go.
      r.oldest = static_cast<uint16_t>((r.oldest + 1) % N);
      // This has to come before the head is written below: newest now names the same entry as
      // previousOldest, whose old position is still needed.
      r.length -= (r.points[r.oldest].position - r.points[previousOldest].position).Length();
    }
    advanced = true;
  }
  const TrailPoint& previous = r.points[(r.newest + N - 1) % N];
  TrailPoint& newest = r.points[r.newest];
  // After a step the entry holds stale data, so nothing is deducted for it. Otherwise the head's
  // old segment is replaced: growing from 2 to 2.5 adds 0.5 to length.
  const float before = advanced ? 0.0f : (newest.position - previous.position).Length();
  newest = PointOf(p);
  r.length += (newest.position - previous.position).Length() - before;
  if (r.length < 0.0f) r.length = 0.0f;
}

// Bends the oldest part of the trail into a curve that starts at the emitter's attach point and
// joins the recorded path at entry j with a matching tangent. Only positions change. A ring that
// has wrapped, with oldest above newest, is left as it is.
void ParticleGenerator::ShapeAttachedTrail(TrailRecord& r) {
  const uint32_t N = model ? model->Settings().mu32_TrailNumOlds : 0;
  if (N < 2 || !r.points || r.oldest > r.newest) return;
  // Truncation rounds the share of segments down: 10 segments and a factor of 0.35 give 3. At 0
  // there is nothing to bend, and u below would divide by zero.
  const uint32_t c = static_cast<uint32_t>(
      std::trunc(static_cast<float>(r.newest - r.oldest) * model->Settings().mf32_TrailFixedFactor));
  if (c == 0) return;
  const uint32_t j = (r.oldest + c) % N;
  const Vector3 E = r.points[j].position;
  const Vector3 T1 = Resized(r.points[(j + 1) % N].position - E, model->Settings().mf32_TrailTgtFixed);
  const Vector3 S = emitterTransform.m_ScaledMatrix.TransformVector(r.attachPoint) + emitterTransform.m_Translation;
  const Vector3 T0 =
      Resized(emitterTransform.m_ScaledMatrix.TransformVector(r.attachTangent), model->Settings().mf32_TrailTgtBeg);
  for (uint32_t k = 0; k < c; ++k) {
    const uint32_t index = (r.oldest + k) % N;
    if (index == r.newest) break;
    const float u = static_cast<float>(k) / static_cast<float>(c);
    // A cubic leaving S along T0 and reaching E along T1, written without
    // dividing by the span (which may be 0 on an axis).
    Vector3 out;
    for (int x = 0; x < 3; ++x) {
      // At u = 0 this gives S with slope T0, at u = 1 it gives E with slope T1. With S = 0, E = 1
      // and both tangents 1, cubic and the square term are 0 and the result is simply u.
      const float span = E[x] - S[x];
      const float cubic = T1[x] - 2.0f * span + T0[x];
      out[x] = S[x] + T0[x] * u + (span - T0[x] - cubic) * u * u + cubic * u * u * u;
    }
    r.points[index].position = out;
  }
}

void ParticleGenerator::BuildTrails(ParticleDrawContext& context) {
  if (!model || drawVertexCount == 0 || !privateIndices || !trailRecords) return;
  void* destination = nullptr;
  // Only a fresh reservation (2) goes on. A second call in the same frame gets 1 and stops here,
  // so it neither builds the vertices nor advances the records again.
  if (ReserveVertices(context, sizeof(SpriteVertex), &destination) != 2) return;
  const uint32_t N = model->Settings().mu32_TrailNumOlds;
  if (N < 2) return;
  if (drawTypeCapacity && model->GetTypeCount()) typeMaterials[0] = model->GetType(0)->materialIndex;
  if (!privateIndices->ReserveRanges(1)) return;
  ParticleIndexRange& range = privateIndices->ranges[0];
  range.count = 0;
  privateIndices->vertexCount = 0;
  // 16-bit indices: the slots drawn are cut to what fits.
  uint32_t n = slotCount * N * 6;
  if (n > 0xFFFF) {
    // 10922 is 65535 / 6 rounded down. With N = 20 and 1000 slots, n would be 120000; the cut
    // gives 546 slots and 65520 indices.
    slotCount = 10922 / N;
    n = slotCount * N * 6;
  }
  uint32_t first = 0;
  uint16_t* indices = context.WriteIndices(n, &first);
  if (!indices) return;
  range.start = first;
  SpriteVertex* vertices = static_cast<SpriteVertex*>(destination);
  const Particle* source = GetDrawParticles();
  const uint32_t orientation = model->Settings().mu32_RenderOrientation;
  const uint32_t widthMode = model->Settings().mu32_TrailWidthMode;
  const float endWidth = model->Settings().mf32_TrailEndWidth;
  const Vector3 eye = cameraMatrix.GetRow3(3);
  uint32_t base = 0, written = 0;
  // Orientation modes without a reference of their own keep the previous
  // segment's; the first such segment faces the camera.
  Vector3 V{0.0f, 0.0f, 1.0f};
  bool haveV = false;
  for (uint32_t slot = 0; slot < slotCount && slot < trailRecordCount; ++slot) {
    const Particle& particle = source[slot];
    if (particle.typeIndex == -1) continue;
    TrailRecord& r = trailRecords[slot];
    float ownWidth = particle.look.sizeX * sizeScale * 0.5f, w = ownWidth;
    if (model->Settings().mu32_TrailMode == 1) {
      ShapeAttachedTrail(r);
    } else if (model->Settings().mu32_TrailMode == 2) {
      // The chain takes this slot and up to N - 1 after it, ending at the last slot: at slot 0 of
      // 5 with N = 8, m is 4 and the ribbon has five points.
      uint32_t m = N - 1;
      if (slotCount - slot - 1 < m) m = slotCount - slot - 1;
      if (!r.points) {
        r.points = static_cast<TrailPoint*>(ParticleAlloc(sizeof(TrailPoint) * N));
        if (!r.points) break;
      }
      r.oldest = 0;
      r.newest = static_cast<uint16_t>(m);
      r.length = 0.0f;
      for (uint32_t k = 0; k <= m; ++k) {
        r.points[k] = PointOf(source[slot + k]);
        if (k) r.length += (r.points[k].position - r.points[k - 1].position).Length();
      }
      w = source[slot + m].look.sizeX * sizeScale * 0.5f;
    }
    // A record without points draws nothing now and gets them from AdvanceTrail at the end of this
    // pass. The index checks keep the loop below inside the ring.
    if (r.points && r.oldest < N && r.newest < N) {
      const float L = r.length;
      const bool shortTrail = L <= 0.001f;
      float d = 0.0f;
      bool firstSegment = true;
      for (uint32_t i = r.oldest; i != r.newest && written + 6 <= n; i = (i + 1) % N) {
        const TrailPoint& A = r.points[i];
        const TrailPoint& B = r.points[(i + 1) % N];
        const Vector3 AB = B.position - A.position;
        const float segment = AB.Length();
        const Vector3 D = DirectionOr(AB, {0.0f, 0.0f, 1.0f});
        if (orientation == 0 || orientation == 17) V = eye - B.position;
        else if (orientation == 1) V = {1.0f, 0.0f, 0.0f};
        else if (orientation == 2) V = {0.0f, 1.0f, 0.0f};
        else if (orientation == 3) V = {0.0f, 0.0f, 1.0f};
        else if (!haveV) V = eye - B.position;
        haveV = true;
        const Vector3 spin = DirectionOr(AB, {1.0f, 0.0f, 0.0f});
        Vector3 VA = V, VB = V;
        if (std::fabs(A.angle) > 0.001f) Vector3::RotateAroundAxis(VA, V, A.angle, spin);
        if (std::fabs(B.angle) > 0.001f) Vector3::RotateAroundAxis(VB, V, B.angle, spin);
        Vector3 SA = VA.Cross(D).Normalized(), SB = VB.Cross(D).Normalized();
        // The first segment has no predecessor, as the entry before oldest is not on the trail.
        // Later ones average two sides without normalising again, so a right-angled bend in the
        // plane across V narrows to about 0.71 of the width.
        if (!firstSegment) {
          const TrailPoint& prev = r.points[(i + N - 1) % N];
          const Vector3 Dp = DirectionOr(A.position - prev.position, {0.0f, 0.0f, 1.0f});
          SA = (SA + VA.Cross(Dp).Normalized()) * 0.5f;
          SB = (SB + VB.Cross(Dp).Normalized()) * 0.5f;
        }
        const Vector3 NA = D.Cross(SA).Normalized(), NB = D.Cross(SB).Normalized();
        // t runs from 0 at the oldest point to 1 at the newest: with L = 10, d = 4 and a segment
        // of 2, tA is 0.4 and tB is 0.6. A very short trail gets 0 to avoid dividing by almost
        // nothing.
        const float tA = shortTrail ? 0.0f : d / L, tB = shortTrail ? 0.0f : (d + segment) / L;
        // Modes 1 and 2 taper to nothing at the oldest and the newest end. Mode 3 takes endWidth
        // as a half width, mode 4 as a factor of ownWidth: with w and ownWidth 0.5, t = 0.5 and
        // endWidth 0.2, mode 3 gives 0.35 and mode 4 gives 0.3.
        auto halfWidth = [&](float pointWidth, float t) {
          switch (widthMode) {
            case 0: return pointWidth * sizeScale * 0.5f;
            case 1: return w * t;
            case 2: return w * (1.0f - t);
            case 3: return w * (1.0f - t) + endWidth * t;
            case 4: {
              const float s = 1.0f - t;
              return endWidth * ownWidth * (1.0f - s) + w * s;
            }
            default: return 1.0f;
          }
        };
        float hA = halfWidth(A.width, tA), hB = halfWidth(B.width, tB);
        if (shortTrail && widthMode >= 1 && widthMode <= 4) hA = hB = 0.001f;
        const Vector3 WA = SA * hA, WB = SB * hB;
        float uAcross[2] = {particle.look.uMax, particle.look.uMin};
        float vA = tA, vB = tB;
        // Tiling measures v in tile lengths instead of fractions of the trail: d = 3 and a segment
        // of 1 with a tile length of 2 give 1.5 and 2.
        if (model->Settings().mu32_TrailTextureMode == 1 && model->Settings().mf32_TrailTileLength != 0.0f) {
          vA = d / model->Settings().mf32_TrailTileLength;
          vB = (d + segment) / model->Settings().mf32_TrailTileLength;
        }
        if (shortTrail) {
          uAcross[0] = 1.0f;
          uAcross[1] = 0.0f;
          vA = vB = 0.0f;
        }
        auto colorAt = [&](Color32 c, float t) {
          if (model->Settings().mu32_TrailColor == 1) return Color32::Lerp(Color32(0u), c, t);
          if (model->Settings().mu32_TrailColor == 2) return Color32::Lerp(Color32(0u), c, 1.0f - t);
          return c;
        };
        const uint32_t axis = PackDirection(-WB);
        SpriteVertex* out = vertices + base;
        WriteTrailVertex(out[0], A.position - WA, uAcross[0], vA, colorAt(A.color, tA), NA, axis);
        WriteTrailVertex(out[1], A.position + WA, uAcross[1], vA, colorAt(A.color, tA), NA, axis);
        WriteTrailVertex(out[2], B.position - WB, uAcross[0], vB, colorAt(B.color, tB), NB, axis);
        WriteTrailVertex(out[3], B.position + WB, uAcross[1], vB, colorAt(B.color, tB), NB, axis);
        const uint32_t k = base;
        const uint32_t pattern[6] = {k + 2, k + 1, k, k + 2, k + 3, k + 1};
        for (uint32_t e = 0; e < 6; ++e) indices[written + e] = static_cast<uint16_t>(pattern[e]);
        written += 6;
        // Only two vertices are stepped over: the next segment writes its first pair over this
        // one's second pair, so the joint gets the averaged side. Three segments fill vertices 0
        // to 7, and the next trail starts at 8.
        base += 2;
        range.count += 6;
        privateIndices->vertexCount += 4;
        d += segment;
        firstSegment = false;
      }
      if (!firstSegment) base += 2;
    }
    // A chained trail is one ribbon through the particles in slot order.
    if (model->Settings().mu32_TrailMode == 2) break;
    // Advancing comes after drawing, so the ribbon just built ends at the head recorded by an
    // earlier call.
    AdvanceTrail(r, particle);
  }
}

void ParticleGenerator::BuildMetaballMesh(ParticleDrawContext& context) {
  if (!model || !metaballs || !privateIndices || !privateIndices->ReserveRanges(1)) return;
  const MetaballMesher& mesher = *metaballs;
  ParticleIndexRange& range = privateIndices->ranges[0];
  range = {0, mesher.indexCount};
  privateIndices->vertexCount = mesher.vertexCount;
  uint32_t first = 0;
  uint16_t* indices = mesher.indexCount ? context.WriteIndices(mesher.indexCount, &first) : nullptr;
  if (mesher.indexCount && (!indices || !mesher.indices)) {
    // With the count at 0 the range draws nothing instead of pointing at indices that were not
    // written.
    range.count = 0;
    return;
  }
  if (indices) std::memcpy(indices, mesher.indices, sizeof(uint16_t) * mesher.indexCount);
  range.start = first;
  // The reservation is the mesher's vertices, one quad's worth each.
  drawVertexCount = mesher.vertexCount;
  void* destination = nullptr;
  if (ReserveVertices(context, sizeof(SpriteVertex), &destination) != 2 || !mesher.vertices) return;
  const Vector3 extent = model->Settings().mt_BoundsMax - model->Settings().mt_BoundsMin;
  // g ends up as half the largest side of the bounds: sides of 4, 2 and 6 give 3, so a mesher
  // coordinate of 1 lands 3 units from the origin. The emitter's rotation is not applied.
  float g = extent.x > extent.y ? extent.x : extent.y;
  g = (g > extent.z ? g : extent.z) * 0.5f;
  const Vector3 origin = emitterTransform.m_Translation;
  SpriteVertex* out = static_cast<SpriteVertex*>(destination);
  for (uint32_t i = 0; i < mesher.vertexCount; ++i) {
    const MetaballVertex& m = mesher.vertices[i];
    const Vector3 pos = origin + Vector3{m.position[0], m.position[1], m.position[2]} * g;
    SpriteVertex& v = out[i];
    v.x = pos.x; v.y = pos.y; v.z = pos.z;
    v.u = m.u; v.v = m.v;
    v.color = m.color;
    const uint32_t n = PackNormalRGB({m.normal[0], m.normal[1], m.normal[2]});
    std::memcpy(v.normal, &n, 4);
    v.axis = PackNormalRGBA({m.tangent[0], m.tangent[1], m.tangent[2], m.tangent[3]});
  }
}

}  // namespace zev
