/*
 * Records the recent path of segments fixed to a moving object as rings of two-point samples, and
 * turns each ring into a fading strip of quads. XMenReset must succeed before anything is sampled
 * or drawn, because it makes the arrays that XmnReady asks for. Each XMenUpdate then ages the
 * stored samples, writes one slot per ribbon and leaves head on the oldest slot, the next to be
 * overwritten. XMenBuild reads the same rings and must produce just what XMenCount announces.
 */
#include "effects/trailxmen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/vertexformat.h"
#include "kernel/mem/allocatorinterface.h"

namespace zev {

namespace {

// Parameters travel as 32-bit words; copying the bytes keeps the exact float without breaking the
// aliasing rules.
float XmnFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
uint32_t XmnBits(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

XMenBoneTrail XmnDefaultTrail() {
  XMenBoneTrail t{};
  t.width = 1.0f;
  t.t_vBoneDir = {1, 0, 0};
  t.mode = 2;
  return t;
}

// Restarts the overall fade from the colour's alpha byte, at a rate that reaches zero in
// globalFadeTime seconds: byte 128 gives 0.502, and a time of 2 a rate of 0.251 per second. A time
// of zero or less gets a huge rate instead of a division by zero.
void XmnGlobalAlpha(mpt_XMen& x) {
  x.globalAlpha = static_cast<float>(x.color.Byte(3)) / 255.0f;
  x.globalFadeRate = x.globalFadeTime > 0.0f ? x.globalAlpha / x.globalFadeTime : x.globalAlpha * 1e30f;
}

void XmnSampleRate(mpt_XMen& x) { x.sampleFadeRate = x.sampleFadeTime > 0.0f ? 1.0f / x.sampleFadeTime : 1e30f; }

uint8_t XmnAlphaByte(float a) {
  // Written as a negated test so that NaN also ends as 0.
  if (!(a > 0.0f)) return 0;
  if (a >= 1.0f) return 255;
  return static_cast<uint8_t>(std::lround(a * 255.0f));
}

uint32_t XmnRing(const mpt_XMen& x) { return 1u << x.shift; }

// The arrays are made for the current counts (a reset makes them so).
bool XmnReady(const mpt_XMen& x) {
  // Each ribbon has room for 256 samples whatever the shift, so a shift changed before the reset
  // still stays inside the arrays; a raised trailCount would not, and is turned down here.
  return x.trailCount > 0 && x.trailCount <= x.bufferTrails && x.trailCount <= x.trailRoom && x.samples &&
         x.alphas && x.lengths && x.subdivided && x.trails && x.shift >= 1 && x.shift <= 8;
}

XMenSample XmnMid(const XMenSample& a, const XMenSample& b) { return {(a.p0 + b.p0) * 0.5f, (a.p1 + b.p1) * 0.5f}; }

}  // namespace

void XMenDefaults(mpt_XMen& x) {
  x.trailCount = 1;
  x.axisMode = 0;
  x.period = 0.033f;
  x.shift = 3;
  x.color = Color32(0x80808080u);
  x.globalFadeTime = 1.0f;
  x.sampleFadeTime = 1.0f;
  x.vScale = 1.0f;
  x.widening = 1.0f;
  XmnGlobalAlpha(x);
  XmnSampleRate(x);
  XMenCreateTrails(x);
}

// Replaces every record with a default one, whereas XMenReset grows the array and keeps them. The
// old array is freed first, so x.trails must be null or owned on entry. A failed allocation leaves
// trailCount at 0, which keeps later loops off the missing array.
bool XMenCreateTrails(mpt_XMen& x) {
  TrailFree(x.trails);
  x.trailRoom = 0;
  x.trailCount = std::min(x.trailCount, kXMenMaxTrails);
  if (x.trailCount == 0) return true;
  x.trails = TrailAllocZeroed<XMenBoneTrail>(x.trailCount);
  if (!x.trails) {
    x.trailCount = 0;
    return false;
  }
  for (uint32_t i = 0; i < x.trailCount; ++i) x.trails[i] = XmnDefaultTrail();
  x.trailRoom = x.trailCount;
  return true;
}

void XMenReleaseBuffers(mpt_XMen& x) {
  TrailFree(x.samples);
  TrailFree(x.alphas);
  TrailFree(x.subdivided);
  TrailFree(x.lengths);
  x.bufferTrails = 0;
}

void XMenRelease(mpt_XMen& x) {
  TrailFree(x.trails);
  x.trailRoom = 0;
  XMenReleaseBuffers(x);
}

// After the byte copy the pointers still belong to the source, so they are dropped, not freed.
// Only width, offset and direction are carried over; the copy has no sample buffers and stays idle
// until its own XMenReset.
void XMenDuplicate(mpt_XMen& x, const mpt_XMen& source) {
  x.samples = nullptr;
  x.alphas = nullptr;
  x.subdivided = nullptr;
  x.lengths = nullptr;
  x.bufferTrails = 0;
  x.trails = nullptr;
  x.trailRoom = 0;
  XMenCreateTrails(x);
  for (uint32_t i = 0; i < std::min(x.trailRoom, source.trailRoom); ++i) {
    x.trails[i].width = source.trails[i].width;
    x.trails[i].t_vBoneOffset = source.trails[i].t_vBoneOffset;
    x.trails[i].t_vBoneDir = source.trails[i].t_vBoneDir;
  }
}

bool XMenReset(mpt_XMen& x) {
  XMenReleaseBuffers(x);
  x.trailCount = std::clamp(x.trailCount, 1u, kXMenMaxTrails);
  x.shift = std::clamp(x.shift, 1u, 8u);
  if (x.trailRoom < x.trailCount) {
    auto* grown = TrailAllocZeroed<XMenBoneTrail>(x.trailCount);
    if (!grown) return false;
    // Existing ribbons keep their settings; only the added ones get defaults.
    for (uint32_t i = 0; i < x.trailCount; ++i) grown[i] = i < x.trailRoom ? x.trails[i] : XmnDefaultTrail();
    TrailFree(x.trails);
    x.trails = grown;
    x.trailRoom = x.trailCount;
  }
  const uint64_t room = uint64_t{x.trailCount} * kXMenRingRoom;
  x.samples = TrailAllocZeroed<XMenSample>(room);
  x.alphas = TrailAllocZeroed<float>(room);
  x.subdivided = TrailAllocZeroed<XMenSample>(room * 4);
  x.lengths = TrailAllocZeroed<float>(room);
  if (!x.samples || !x.alphas || !x.subdivided || !x.lengths) {
    XMenReleaseBuffers(x);
    return false;
  }
  x.bufferTrails = x.trailCount;
  x.head %= XmnRing(x);
  for (uint32_t i = 0; i < x.trailCount; ++i) {
    // Mode 1 makes the next update fill the whole ring with its first sample, so no quad reaches
    // back to the zeroed samples at the origin.
    x.trails[i].mode = 1;
    x.trails[i].frozen = {};
    x.trails[i].frozenIndex = 0;
  }
  XmnGlobalAlpha(x);
  XmnSampleRate(x);
  return true;
}

void XMenBonePose(const mpt_XMen& x, uint32_t trail, mth::Vector3* position, mth::Vector3* axis,
                  const mth::Vector3& reference, const mth::Matrix44& world, const EffectCamera& camera) {
  const XMenBoneTrail& t = x.trails[trail];
  mth::Vector3 a;
  switch (x.axisMode) {
    case 0: case 6: a = {0, 0, 1}; break;
    case 1: case 5: a = {0, 1, 0}; break;
    case 2: case 4: a = {1, 0, 0}; break;
    case 3: a = camera.view; break;
    case 7: a = t.t_vBoneDir.Normalized(); break;
    default: break;  // no axis
  }
  *position = world.TransformPoint(t.t_vBoneOffset);
  // The camera's axis is used as it is; the others are given in the object's space and must be
  // turned into world space.
  if (x.axisMode != 3) a = world.TransformVector(a);
  // These modes lay the width across both the axis and the movement since the reference point, so
  // the ribbon turns with its path.
  if (x.axisMode >= 3 && x.axisMode <= 6) a = a.Cross(*position - reference).Normalized();
  *axis = a;
}

void XMenUpdate(mpt_XMen& x, float dt, const mth::Matrix44& world, const EffectCamera& camera) {
  if (x.trailCount == 0 || !XmnReady(x)) return;
  const uint32_t n = XmnRing(x), total = x.trailCount * n;
  uint32_t m = x.head % n;
  if (x.flags & kXMenGlobalFade) x.globalAlpha = std::max(0.0f, x.globalAlpha - x.globalFadeRate * dt);
  x.period = std::max(x.period, 0.0005f);
  x.timer += dt;
  // A new slot is taken only when the period has run out; otherwise the newest one follows the
  // object. With n = 8, head = 3 and a period of 0.033, steps of 0.016 rewrite slot 2 twice, and
  // the third (0.048) writes slot 3 and moves head to 4.
  if (x.timer >= x.period) x.timer = 0.0f;
  else m = (m + n - 1) % n;  // the newest sample is written again
  if (x.flags & kXMenSampleFade)
    for (uint32_t k = 0; k < total; ++k) x.alphas[k] = std::max(0.0f, x.alphas[k] - x.sampleFadeRate * dt);
  if (x.widening != 1.0f) {
    // The width is multiplied by widening once per second, whatever the frame rate. With widening
    // 4 and dt 0.5 the power is 2 and s is 0.5, so each end moves out by half the width and the
    // width doubles.
    const float s = (std::pow(x.widening, dt) - 1.0f) * 0.5f;
    for (uint32_t k = 0; k < total; ++k) {
      const mth::Vector3 d = x.samples[k].p1 - x.samples[k].p0;
      x.samples[k].p0 -= d * s;
      x.samples[k].p1 += d * s;
    }
  }
  const uint32_t prev = (m + n - 1) % n;
  const bool camera3 = x.axisMode == 3, centred = (x.flags & kXMenCentred) != 0;
  for (uint32_t i = 0; i < x.trailCount; ++i) {
    XMenBoneTrail& t = x.trails[i];
    XMenSample* ribbon = x.samples + i * n;
    const uint32_t k = i * n + m;
    if (t.mode == 4) {
      // frozenIndex is the slot just before the one where the ribbon stopped, hence the last to be
      // overwritten. Finding the frozen point there is taken to mean that the whole ring has
      // collapsed onto it, and the ribbon can be hidden.
      if (t.frozen.p0 == ribbon[t.frozenIndex % n].p0) t.mode = 0;
      x.samples[k] = t.frozen;
      x.alphas[k] = 0.0f;
      continue;
    }
    const XMenSample& before = ribbon[prev];
    const mth::Vector3 reference = (camera3 || centred) ? (before.p0 + before.p1) * 0.5f : before.p0;
    mth::Vector3 P, A;
    XMenBonePose(x, i, &P, &A, reference, world, camera);
    XMenSample s;
    if (camera3) s = {P, P};
    else if (!centred) s = {P, P + A * t.width};
    else s = {P - A * (t.width / 2.0f), P + A * (t.width / 2.0f)};
    x.samples[k] = s;
    x.alphas[k] = 1.0f;
    // Indexed by m alone: all ribbons share one row of running lengths, and the last one to write
    // it in this loop sets the value.
    x.lengths[m] = (s.p0 - ribbon[prev].p0).Length() + x.lengths[prev];
    if (t.mode == 1) {
      for (uint32_t j = 0; j < n; ++j) ribbon[j] = s;
      t.mode = 2;
    } else if (t.mode == 3) {
      t.frozen = s;
      t.mode = 4;
      t.frozenIndex = prev;
    }
  }
  x.head = (m + 1) % n;
  if (!camera3) return;
  // Camera-facing ribbons: the width across the path as the camera sees it.
  for (uint32_t i = x.trailCount; i-- > 0;) {
    XMenSample* ribbon = x.samples + i * n;
    const float width = x.trails[i].width;
    if (centred)
      for (uint32_t j = 0; j < n; ++j) ribbon[j].p0 = (ribbon[j].p0 + ribbon[j].p1) * 0.5f;
    // p1 serves as scratch for the side direction here. Positions are rewritten only in the next
    // loop, because each direction needs its neighbour's untouched path point. The oldest sample
    // looks forward, since the slot behind it is the newest.
    for (uint32_t j = 0; j < n; ++j) {
      const mth::Vector3 t = j == x.head ? ribbon[(j + 1) % n].p0 - ribbon[j].p0
                                         : ribbon[j].p0 - ribbon[(j + n - 1) % n].p0;
      ribbon[j].p1 = camera.view.Cross(t).Normalized();
    }
    for (uint32_t j = 0; j < n; ++j) {
      const mth::Vector3 side = ribbon[j].p1;
      if (!centred) {
        ribbon[j].p1 = ribbon[j].p0 + side * width;
      } else {
        const mth::Vector3 mid = ribbon[j].p0;
        ribbon[j].p0 = mid - side * (width / 2.0f);
        ribbon[j].p1 = mid + side * (width / 2.0f);
      }
    }
  }
}

void XMenCommand(mpt_XMen& x, uint32_t command, uint32_t n, const mth::Vector3& vector, float value) {
  if (n >= x.trailCount || n >= x.trailRoom) return;
  XMenBoneTrail& t = x.trails[n];
  switch (command) {
    case 7: t.t_vBoneOffset = vector; break;
    case 8:
      t.t_vBoneDir = vector;
      // The axis mode belongs to the whole trail, so this switches every ribbon to its own
      // t_vBoneDir.
      x.axisMode = 7;
      break;
    case 9: t.width = value; break;
    // Running, not starting: a hidden ribbon goes on sampling in XMenUpdate, so it reappears with
    // its recent path.
    case 10: t.mode = 2; break;
    case 11:
      if (t.mode == 2) t.mode = 3;
      break;
    case 12: t.mode = 0; break;
    default: break;
  }
}

uint32_t XMenBoneMode(const mpt_XMen& x, uint32_t n) {
  return n < x.trailCount && n < x.trailRoom ? x.trails[n].mode : 0;
}

bool XMenHasParam(uint32_t id) { return id == 4 || (id >= 13 && id <= 21) || id == 30 || id == 31; }

bool XMenSetParam(mpt_XMen& x, uint32_t id, uint32_t bits) {
  switch (id) {
    // Unlike 16, this leaves globalAlpha alone, and XMenBuild takes its alpha from there, so only
    // the RGB part shows at once.
    case 4: x.color = Color32(bits); break;
    case 13:
      x.globalFadeTime = XmnFloat(bits);
      XmnGlobalAlpha(x);
      break;
    case 14:
      x.sampleFadeTime = XmnFloat(bits);
      XmnSampleRate(x);
      break;
    case 15: x.vScale = XmnFloat(bits); break;
    case 16:
      x.color = Color32(bits);
      XmnGlobalAlpha(x);
      break;
    case 17:
      x.flags = bits ? (x.flags | kXMenGlobalFade) : (x.flags & ~kXMenGlobalFade);
      x.globalAlpha = static_cast<float>(x.color.Byte(3)) / 255.0f;
      break;
    case 18: x.flags = bits ? (x.flags | kXMenSampleFade) : (x.flags & ~kXMenSampleFade); break;
    case 19:
      // Ribbons lie n samples apart, so a new ring size moves all but the first; returning true
      // asks for the reset that refills them.
      x.shift = std::clamp(bits, 3u, 8u);
      return true;
    case 20: x.vMode = bits; break;
    case 21: x.widening = XmnFloat(bits); break;
    case 30: x.reserved0 = bits; break;
    case 31: x.axisMode = bits; break;
    default: break;
  }
  return false;
}

uint32_t XMenGetParam(const mpt_XMen& x, uint32_t id) {
  switch (id) {
    case 4: case 16: return x.color.mu32_Value;
    case 13: return XmnBits(x.globalFadeTime);
    case 14: return XmnBits(x.sampleFadeTime);
    case 15: return XmnBits(x.vScale);
    case 17: return (x.flags & kXMenGlobalFade) ? 1u : 0u;
    case 18: return (x.flags & kXMenSampleFade) ? 1u : 0u;
    case 19: return x.shift;
    case 20: return x.vMode;
    case 21: return XmnBits(x.widening);
    case 30: return x.reserved0;
    case 31: return x.axisMode;
    default: return 0;
  }
}

// A ring of n samples gives n - 1 spans, as newest and oldest are not joined. For n = 8 a visible
// ribbon has 16 vertices and 14 triangles; smoothed, it has 32 rows, 64 vertices and 56 triangles.
XMenBuildCounts XMenCount(const mpt_XMen& x) {
  XMenBuildCounts c;
  if (!XmnReady(x)) return c;
  uint32_t visible = 0;
  for (uint32_t i = 0; i < x.trailCount; ++i) visible += x.trails[i].mode != 0 ? 1 : 0;
  const uint32_t n = XmnRing(x), s = (x.flags & kXMenSmooth) ? 4 : 1, rows = s * n;
  c.vertexCount = visible * 2 * rows;
  c.triangleCount = visible * 2 * (rows - s);
  return c;
}

// Sized for all ribbons visible and smoothed, so neither commands nor the smooth flag can outgrow
// the buffers.
uint32_t XMenVertexCapacity(const mpt_XMen& x) {
  return XmnReady(x) ? x.trailCount * 8 * XmnRing(x) : 0;
}

uint32_t XMenIndexCapacity(const mpt_XMen& x) {
  return XmnReady(x) ? 3 * x.trailCount * (8 * XmnRing(x) - 8) : 0;
}

XMenBuildCounts XMenBuild(mpt_XMen& x, TrailVertex* out, uint16_t* indices, uint32_t vertexCapacity,
                          uint32_t indexCapacity) {
  const XMenBuildCounts c = XMenCount(x);
  if (c.vertexCount == 0 || c.vertexCount > vertexCapacity || c.indexCount() > indexCapacity || !out || !indices)
    return {};
  const uint32_t n = XmnRing(x), h = x.head % n;
  const bool smooth = (x.flags & kXMenSmooth) != 0, sampleFade = (x.flags & kXMenSampleFade) != 0;
  const uint32_t s = smooth ? 4 : 1, R = s * n;
  Color32 color = x.color;
  if (!sampleFade) color.mu32_Value = (color.mu32_Value & 0x00FFFFFFu) | uint32_t{XmnAlphaByte(x.globalAlpha)} << 24;
  const uint32_t newest = (h + n - 1) % n;
  const float newestLength = x.lengths[newest], oldestLength = x.lengths[h];
  // Mode 1 ties V to the distance travelled, mode 2 measures it back from the newest sample, and
  // the rest stretch it from 0 at the oldest to vScale at the newest. Equal lengths would divide
  // by zero, so they give 0.
  auto vOf = [&](uint32_t j) {
    const float length = x.lengths[j];
    if (x.vMode == 1) return length * x.vScale;
    if (x.vMode == 2) return (newestLength - length) * x.vScale;
    if (newestLength == oldestLength) return 0.0f;
    return (length - oldestLength) * x.vScale / (newestLength - oldestLength);
  };
  const uint32_t normal = PackNormalRGB({0, 0, 1}), tangent = PackNormalRGBA({1, 0, 0, 1});
  uint32_t vertex = 0, index = 0;
  for (uint32_t i = x.trailCount; i-- > 0;) {
    if (x.trails[i].mode == 0) continue;
    const XMenSample* ribbon = x.samples + i * n;
    const XMenSample* rows = ribbon;
    if (smooth) {
      XMenSample* sub = x.subdivided + i * n * 4;
      for (uint32_t j = 0; j < n; ++j) sub[4 * j] = ribbon[j];
      // Two passes, each halving the spacing: midpoints first, then every old point is pulled
      // towards its two midpoints, which weights the old neighbours 1/8, 3/4, 1/8. Values 0, 8, 0
      // turn the middle one into 6.
      for (uint32_t spacing = 4; spacing >= 2; spacing /= 2) {
        const uint32_t half = spacing / 2;
        for (uint32_t r = 0; r < R; r += spacing) sub[r + half] = XmnMid(sub[r], sub[(r + spacing) % R]);
        for (uint32_t r = 0; r < R; r += spacing) {
          const XMenSample& before = sub[(r + R - half) % R];
          const XMenSample& after = sub[r + half];
          sub[r] = {(before.p0 + after.p0) * 0.25f + sub[r].p0 * 0.5f, (before.p1 + after.p1) * 0.25f + sub[r].p1 * 0.5f};
        }
        // The seam between the newest and the oldest sample stays sharp.
        sub[4 * newest] = ribbon[newest];
        sub[4 * h] = ribbon[h];
      }
      rows = sub;
    }
    const uint32_t first = vertex;
    for (uint32_t r = 0; r < R; ++r) {
      const uint32_t j = r / s;
      float v = vOf(j);
      // The rows between two samples take V in quarter steps; alpha stays that of sample j.
      if (smooth) v += (vOf((j + 1) % n) - v) * static_cast<float>(r % s) / 4.0f;
      Color32 c = color;
      if (sampleFade)
        c.mu32_Value = (c.mu32_Value & 0x00FFFFFFu) | uint32_t{XmnAlphaByte(x.alphas[i * n + j] * x.globalAlpha)} << 24;
      const XMenSample& row = rows[r];
      out[vertex++] = {row.p0.x, row.p0.y, row.p0.z, 0.0f, v, c.mu32_Value, normal, tangent};
      out[vertex++] = {row.p1.x, row.p1.y, row.p1.z, 1.0f, v, c.mu32_Value, normal, tangent};
    }
    for (uint32_t r = 0; r < R; ++r) {
      // Rows s*h - s + 1 .. s*h (mod R) are left open: the seam.
      const uint32_t fromSeam = (r + R + s - 1 - (s * h) % R) % R;
      if (fromSeam < s) continue;
      const uint32_t p = (r + R - 1) % R;
      const uint32_t tri[6] = {2 * r, 2 * r + 1, 2 * p + 1, 2 * r, 2 * p + 1, 2 * p};
      for (uint32_t t : tri) indices[index++] = static_cast<uint16_t>(first + t);
    }
  }
  return c;
}

}  // namespace zev
