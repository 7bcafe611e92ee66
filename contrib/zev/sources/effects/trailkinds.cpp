/*
 * Keeps two kinds of trail geometry in fixed-size pools and turns them into vertices: separate
 * fading rectangles, and skid marks made of linked contact points. Both pools hand out slots from
 * a free list first and then from a high-water mark, and a slot is live only while its state is 1.
 * An update step creates, fades or adds elements from the settings in the record, and a build step
 * writes the live ones to the caller's buffers. Skid points also form a chain through their next
 * indices, which becomes a ring once the pool is full and the oldest point is reused.
 */
#include "effects/trailkinds.h"

#include <algorithm>
#include <cstring>

#include "core/base/vertexformat.h"
#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "kernel/math/matrix44.h"
#include "kernel/math/transform.h"
#include "kernel/mem/allocatorinterface.h"

namespace zev {

namespace {

// A free slot keeps the next free slot in the first word of its position.
void TrkSetLink(mth::Vector3& position, int32_t link) { std::memcpy(&position.x, &link, 4); }
// The link is an integer's bits lying in a float, so it is copied bytewise and never used as a
// number. A link of -1 ends the list.
int32_t TrkGetLink(const mth::Vector3& position) {
  int32_t link;
  std::memcpy(&link, &position.x, 4);
  return link;
}

// Clamps the capacity in place, so the caller's record sees the limited value. A capacity of 0
// frees the pool and counts as success with a null pool, so callers must still test the pointer.
// Added slots are uninitialised, which is why both callers reset their bookkeeping straight after.
template <typename T>
bool TrkResizePool(T** pool, uint32_t* capacity) {
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  if (*capacity > kTrailMaxCapacity) *capacity = kTrailMaxCapacity;
  if (*capacity == 0) {
    allocator->Free(*pool);
    *pool = nullptr;
    return true;
  }
  void* grown = allocator->Realloc(*pool, sizeof(T) * *capacity);
  if (!grown) return false;
  *pool = static_cast<T*>(grown);
  return true;
}

// Multiplies a row vector by the upper 3x3 part only. Translation is left out so that directions
// can use it too; positions add it separately.
mth::Vector3 TrkRowTransform(const mth::Matrix44& m, const mth::Vector3& v) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

TrailVertex TrkVertex(const mth::Vector3& p, float u, float v, Color32 c, uint32_t normal, uint32_t tangent) {
  return {p.x, p.y, p.z, u, v, c.mu32_Value, normal, tangent};
}

}  // namespace

// Builds the unit normal, side and length axes of a quad. With recompute the normal is derived
// from the direction and world Z; otherwise the given normal is kept and the length axis is the
// direction flattened into its plane. Both ways agree for direction (1,0,0) and normal (0,0,1):
// side (0,1,0), length (-1,0,0).
void TrailRectFrame(const mth::Vector3& direction, const mth::Vector3& normal, uint32_t recompute, mth::Vector3* n,
                    mth::Vector3* r, mth::Vector3* l) {
  const mth::Vector3 d = direction.Normalized();
  if (recompute) {
    const mth::Vector3 b(0, 0, 1);
    *r = b.Cross(d).Normalized();
    *n = d.Cross(*r).Normalized();
    *l = -d;
  } else {
    *n = normal.Normalized();
    *r = n->Cross(d).Normalized();
    *l = n->Cross(*r).Normalized();
  }
}

// ---- Rect

void RectDefaults(TrailRectData& d) {
  d.halfWidth = 0.2f;
  d.halfHeight = 0.2f;
  d.color = Color32(0x80808080u);
  d.direction = {1, 0, 0};
  d.normal = {0, 0, 1};
  d.lifeTime = 60.0f;
  d.fadeTime = 0.5f;
  d.id = -1;
  d.freeHead = -1;
}

// Any change of size drops all rectangles, because the reset empties the bookkeeping.
bool RectResizePool(TrailRectData& d) {
  if (!TrkResizePool(&d.rects, &d.capacity)) return false;
  RectReset(d);
  return true;
}

// Forgets the slots without touching the pool; with highWater at 0 no old slot is looked at again.
void RectReset(TrailRectData& d) {
  d.createPending = 0;
  d.freeHead = -1;
  d.highWater = 0;
  d.liveCount = 0;
  d.id = -1;
}

// Takes a snapshot of the record's current settings, so later changes affect new rectangles only.
// When the pool is full it returns with createPending still set, and the next RectUpdate tries
// again.
void CreateRectangle(TrailRectData& d) {
  if (d.capacity == 0 || !d.rects || d.liveCount >= d.capacity) return;
  uint32_t slot;
  if (d.freeHead >= 0) {
    slot = static_cast<uint32_t>(d.freeHead);
    // The link must be read before the slot is overwritten below, since it lives in the slot's
    // position.
    d.freeHead = TrkGetLink(d.rects[slot].position);
  } else {
    if (d.highWater >= d.capacity) return;
    slot = d.highWater++;
  }
  d.liveCount += 1;
  TrailRectangle& r = d.rects[slot];
  r = TrailRectangle{};
  r.halfWidth = d.halfWidth;
  r.halfHeight = d.halfHeight;
  r.baseColor = d.color;
  r.color = d.color;
  r.position = d.position;
  r.direction = d.direction;
  r.normal = d.normal;
  r.recomputeNormal = d.recomputeNormal;
  r.lifeLeft = d.lifeTime;
  r.fadeTime = d.fadeTime;
  r.fadeLeft = d.fadeTime;
  r.id = d.id;
  r.state = 1;
  d.createPending = 0;
  d.dirty = 1;
}

// The state test also stops a slot from entering the free list twice. Killing the top slot lowers
// highWater instead of listing it, so each listed index stays below highWater. With slots 0 to 2
// live, killing 1 lists it, and killing 2 then lowers highWater to 2.
void KillRectangle(TrailRectData& d, uint32_t slot) {
  if (slot >= d.highWater || d.rects[slot].state != 1) return;
  if (slot + 1 == d.highWater) {
    d.highWater -= 1;
  } else {
    TrkSetLink(d.rects[slot].position, d.freeHead);
    d.freeHead = static_cast<int32_t>(slot);
  }
  d.liveCount -= 1;
  d.dirty = 1;
  d.rects[slot].state = -1;
}

// Goes by slot order, so firstOnly takes the lowest matching slot, which need not be the oldest.
// The bound is read again on each pass because a kill can lower highWater.
void KillRectangles(TrailRectData& d, int32_t id, bool firstOnly) {
  if (!d.rects) return;
  for (uint32_t i = 0; i < d.highWater; ++i) {
    if (d.rects[i].state != 1 || d.rects[i].id != id) continue;
    KillRectangle(d, i);
    if (firstOnly) return;
  }
}

void RectUpdate(TrailRectData& d, float dt) {
  if (!d.rects && d.capacity != 0) RectResizePool(d);
  if (!d.rects || d.capacity == 0) return;
  if (d.createPending) CreateRectangle(d);
  for (uint32_t i = 0; i < d.highWater; ++i) {
    TrailRectangle& r = d.rects[i];
    if (r.state != 1) continue;
    if (r.fadeTime != 0.0f) {
      // Fades from the base alpha rather than the current one, so the steps do not compound: base
      // 128 with fadeLeft 0.25 of fadeTime 0.5 gives 64. A fadeTime of 0 skips the division and
      // leaves the colour alone.
      const float a = static_cast<float>(r.baseColor.Byte(3)) * r.fadeLeft / r.fadeTime;
      const uint32_t alpha = a <= 0.0f ? 0u : static_cast<uint32_t>(std::min(a, 255.0f));
      r.color = Color32((r.color.mu32_Value & 0x00ffffffu) | alpha << 24);
    }
    // The timers run one after the other: the fade starts only when the life is used up, and the
    // slot is freed on an update that finds both at or below zero.
    if (r.lifeLeft > 0.0f)
      r.lifeLeft -= dt;
    else if (r.fadeLeft > 0.0f)
      r.fadeLeft -= dt;
    else
      KillRectangle(d, i);
  }
}

void RectRelease(TrailRectData& d) {
  mem::GetAllocator()->Free(d.rects);
  d.rects = nullptr;
}

// Drops the pointer without freeing it, so a record this one was copied from keeps its pool. The
// capacity stays, and RectUpdate makes a new pool from it.
void RectDuplicate(TrailRectData& d) {
  d.rects = nullptr;
  RectReset(d);
}

// Writes four vertices per live rectangle, packed without gaps for dead slots, and returns the
// number of rectangles, not vertices. If the buffer cannot hold them all, nothing is written and
// dirty stays as it was.
uint32_t RectBuild(TrailRectData& d, TrailVertex* out, uint32_t vertexCapacity) {
  if (!d.rects || d.liveCount == 0 || uint64_t{d.liveCount} * 4 > vertexCapacity) return 0;
  uint32_t written = 0;
  for (uint32_t i = 0; i < d.highWater; ++i) {
    const TrailRectangle& r = d.rects[i];
    if (r.state != 1) continue;
    mth::Vector3 n, side, len;
    TrailRectFrame(r.direction, r.normal, r.recomputeNormal, &n, &side, &len);
    mth::Vector3 p = r.position;
    // The frame is built in the transform's local space and then carried over; only the position
    // takes the translation.
    if (r.attachedTransform) {
      const mth::Matrix44& m = r.attachedTransform->m_ScaledMatrix;
      p = TrkRowTransform(m, p) + r.attachedTransform->m_Translation;
      n = TrkRowTransform(m, n);
      side = TrkRowTransform(m, side);
      len = TrkRowTransform(m, len);
    }
    const mth::Vector3 rw = side * r.halfWidth;
    const mth::Vector3 lh = len * r.halfHeight;
    const uint32_t pn = PackNormalRGB(n);
    const uint32_t pt = PackNormalRGBA(mth::Vector4(-side.x, -side.y, -side.z, 1.0f));
    TrailVertex* v = out + 4 * written;
    // With side (0,1,0), length (-1,0,0) and half sizes 0.2, the first corner is p + (0.2, 0.2, 0)
    // and the second p + (-0.2, 0.2, 0).
    v[0] = TrkVertex(p + rw - lh, 0, 1, r.color, pn, pt);
    v[1] = TrkVertex(p + rw + lh, 0, 0, r.color, pn, pt);
    v[2] = TrkVertex(p - rw + lh, 1, 0, r.color, pn, pt);
    v[3] = TrkVertex(p - rw - lh, 1, 1, r.color, pn, pt);
    ++written;
  }
  d.dirty = 0;
  return written;
}

// ---- Skid

void SkidDefaults(TrailSkidData& d) {
  d.sideMode = 1;
  d.request = -1;
  d.tileLength = 1.0f;
  d.width = 0.15f;
  d.minStep = 0.5f;
  d.current = -1;
  d.freeHead = -1;
  d.color = Color32(0x80808080u);
  d.normal = {0, 0, 1};
  d.side = {1, 0, 0};
  d.capacity = 0;
  d.curveFlags = 0;
  d.recomputeNormal = 0;
  d.vMode = 0;
  d.alphaCurve = nullptr;
  d.widthCurve = nullptr;
  d.points = nullptr;
  d.cleared = 0;
}

// The clear is forced because the cleared flag may already be set while the new slots hold no
// valid state.
bool SkidResizePool(TrailSkidData& d) {
  if (!TrkResizePool(&d.points, &d.capacity)) return false;
  SkidClear(d, true);
  return true;
}

// Only stores the request: 1 starts, 0 stops and -1 means none. SkidUpdate consumes it, so of
// several calls between two updates the last one counts.
void SkidStartStop(TrailSkidData& d, int32_t value) { d.request = value; }

// Runs the emitter: state 0 is idle, 2 is emitting, and 1 lasts only for the first point's call.
// With the pool in place, that 1 makes SkidAddPoint zero the length and mark the point as a strip
// start. A start request while already emitting just adds the next point, and a stop adds none.
void SkidUpdate(TrailSkidData& d) {
  if (d.request == 1 && d.emitState == 0) {
    d.emitState = 1;
    SkidAddPoint(d);
    d.emitState = 2;
  } else if (d.request == 0 && d.emitState == 2) {
    d.emitState = 0;
  } else if (d.emitState == 2) {
    SkidAddPoint(d);
  }
  d.request = -1;
}

// Adds a contact point, or moves the newest one if the contact has hardly moved. A full pool gives
// up its oldest point, so the mark keeps a constant length in points.
void SkidAddPoint(TrailSkidData& d) {
  if (d.capacity == 0) return;
  if (!d.points && !SkidResizePool(d)) return;
  if (!d.points) return;
  d.cleared = 0;
  d.dirty = 1;
  auto fill = [&d](TrailSkidPoint& p) {
    p.width = d.width;
    p.color = d.color;
    p.normal = d.normal;
    p.position = d.position;
    p.side = d.side;
    p.recomputeNormal = d.recomputeNormal;
    p.state = 1;
    p.strip = d.emitState;
    p.distance = d.totalLength;
    p.age = 0.0f;
  };
  if (d.emitState == 1) {
    d.totalLength = 0.0f;
  } else if (d.current >= 0 && static_cast<uint32_t>(d.current) < d.capacity && d.points[d.current].state == 1) {
    TrailSkidPoint& c = d.points[d.current];
    // Measured from the anchor, where the point was created, not from where it has slid to;
    // otherwise slow movement would never add a point. With minStep 0.5 and a point created at
    // 0.2, contacts at 0.4 and 0.6 slide it and one at 0.8 makes a new point. A strip's first
    // point is not slid, so the strip keeps its start.
    const float step = (c.anchor - d.position).Length();
    if (step < d.minStep && c.strip != 1) {
      // Too close: the newest point slides along with the contact.
      d.totalLength += (c.position - d.position).Length();
      const uint32_t next = c.next;
      fill(c);
      c.strip = 2;
      c.next = next;
      return;
    }
    d.totalLength += step;
  }
  if (d.liveCount >= d.capacity) {
    SkidKillPoint(d, d.oldest);
    d.dirty = 1;
  }
  uint32_t slot;
  uint32_t next;
  if (d.freeHead >= 0) {
    slot = static_cast<uint32_t>(d.freeHead);
    d.freeHead = TrkGetLink(d.points[slot].position);
    next = d.oldest;
  } else {
    if (d.highWater >= d.capacity) return;
    slot = d.highWater++;
    // The link is set ahead to the slot that will be filled next, or back to the oldest point when
    // this is the last slot. With capacity 4 the chain is 0, 1, 2, 3, 0; a fifth point reuses slot
    // 0 and links to 1, now the oldest.
    next = d.highWater < d.capacity ? d.highWater : d.oldest;
  }
  d.liveCount += 1;
  TrailSkidPoint& p = d.points[slot];
  p = TrailSkidPoint{};
  fill(p);
  p.next = next;
  p.anchor = d.position;
  d.current = static_cast<int32_t>(slot);
}

// The next index survives the kill, since the free link overwrites only the position; SkidWalk
// relies on this to step over dead points.
void SkidKillPoint(TrailSkidData& d, uint32_t slot) {
  if (!d.points || slot >= d.highWater || d.points[slot].state != 1) return;
  TrailSkidPoint& p = d.points[slot];
  if (slot == d.oldest) d.oldest = p.next;
  // The following point inherits the strip start. Without it, a full ring would be joined from the
  // newest point to the oldest.
  if (p.strip == 1 && p.next < d.capacity && d.points[p.next].state == 1) d.points[p.next].strip = 1;
  if (slot + 1 == d.highWater) {
    d.highWater -= 1;
  } else {
    TrkSetLink(p.position, d.freeHead);
    d.freeHead = static_cast<int32_t>(slot);
  }
  p.state = -1;
  d.liveCount -= 1;
  if (d.current == static_cast<int32_t>(slot)) d.current = -1;
}

void SkidClear(TrailSkidData& d, bool force) {
  if (d.cleared && !force) return;
  d.totalLength = 0.0f;
  d.current = -1;
  d.freeHead = -1;
  d.oldest = 0;
  d.highWater = 0;
  d.liveCount = 0;
  d.emitState = 0;
  d.request = -1;
  if (d.points) {
    // Covers the whole capacity, not just highWater, because slots fresh from the allocator hold
    // arbitrary data.
    for (uint32_t i = 0; i < d.capacity; ++i) {
      TrailSkidPoint& p = d.points[i];
      p.state = -1;
      p.distance = 0.0f;
      p.next = 0;
      p.strip = 0;
      p.age = 0.0f;
    }
  }
  d.dirty = 1;
  d.cleared = 1;
}

// Recomputes alpha and width from the record's settings and each point's age, so changing those
// settings also alters existing points while a curve is in use. Curves are sampled before the age
// advances. Dead slots are aged too, which does no harm: their free link is in the position, and
// reuse resets the rest.
void SkidAgeing(TrailSkidData& d, float dt) {
  if (!d.points && d.capacity != 0) SkidResizePool(d);
  if (!d.points) return;
  for (uint32_t i = 0; i < d.highWater; ++i) {
    TrailSkidPoint& p = d.points[i];
    if ((d.curveFlags & 1) && d.alphaCurve) {
      const float a = static_cast<float>(d.color.Byte(3)) * FloatCurve::Evaluate(d.alphaCurve, p.age);
      const uint32_t alpha = a <= 0.0f ? 0u : static_cast<uint32_t>(std::min(a, 255.0f));
      p.color = Color32((d.color.mu32_Value & 0x00ffffffu) | alpha << 24);
    }
    if ((d.curveFlags & 4) && d.widthCurve) p.width = d.width * FloatCurve::Evaluate(d.widthCurve, p.age);
    p.age += dt;
  }
}

void SkidRelease(TrailSkidData& d) {
  ColorCurve::Release(&d.alphaCurve);
  ColorCurve::Release(&d.widthCurve);
  mem::GetAllocator()->Free(d.points);
  d.points = nullptr;
}

void SkidDuplicate(TrailSkidData& d) {
  // Must come before the clear, which would otherwise write into the pool of the record this one
  // was copied from.
  d.points = nullptr;
  SkidClear(d, true);
  if (loa::g_pInterface) {
    // The curve pointers stay shared, so each gets a reference to match the release made in
    // SkidRelease.
    if (d.alphaCurve) loa::g_pInterface->AddRef(d.alphaCurve);
    if (d.widthCurve) loa::g_pInterface->AddRef(d.widthCurve);
  }
}

namespace {

// Walks the chain from its start over liveCount - 1 links between live
// points, writing when out is given; returns what it wrote (or would).
SkidBuildCounts SkidWalk(const TrailSkidData& d, TrailVertex* out, uint16_t* idx) {
  SkidBuildCounts c;
  if (!d.points || d.liveCount < 2 || d.highWater == 0) return c;
  uint32_t start = 0;
  // In a full ring slot 0 may lie in the middle of a strip, so the walk begins at a strip start.
  // After the fifth point in a pool of 4 that is slot 1, giving 1, 2, 3, 0.
  if (d.liveCount == d.capacity) {
    for (uint32_t i = 0; i < d.highWater; ++i)
      if (d.points[i].state == 1 && d.points[i].strip == 1) {
        start = i;
        break;
      }
  }
  // Free points along the chain give nothing; follow their links (bounded).
  auto nextLive = [&d](uint32_t from) -> int64_t {
    uint32_t at = from;
    // The guard ends the search if the links run in a circle of dead points; a link to a slot not
    // yet filled ends it at highWater.
    for (uint32_t guard = 0; guard <= d.capacity; ++guard) {
      if (at >= d.highWater) return -1;
      if (d.points[at].state == 1) return at;
      at = d.points[at].next;
    }
    return -1;
  };
  int64_t a = nextLive(start);
  if (a < 0) return c;
  int64_t lastPairPoint = -1;  // the point whose pair was written last
  auto writePair = [&](const TrailSkidPoint& p, const mth::Vector3& w, const mth::Vector3& n, float v) {
    if (out) {
      const uint32_t pn = PackNormalRGB(n);
      const mth::Vector3 t = p.side.Normalized();
      const uint32_t pt = PackNormalRGBA(mth::Vector4(t.x, t.y, t.z, 1.0f));
      out[c.vertexCount] = TrkVertex(p.position + w, 1, v, p.color, pn, pt);
      out[c.vertexCount + 1] = TrkVertex(p.position - w, 0, v, p.color, pn, pt);
    }
    // Counts advance even without a buffer, so the counting pass and the writing pass cannot
    // disagree.
    c.vertexCount += 2;
  };
  const float live = static_cast<float>(d.liveCount);
  uint32_t sinceStart = 0;
  for (uint32_t k = 1; k < d.liveCount; ++k) {
    const TrailSkidPoint& pa = d.points[a];
    const int64_t b = nextLive(pa.next);
    if (b < 0) break;
    const TrailSkidPoint& pb = d.points[b];
    if (pb.strip == 1) {  // a new strip: not joined to this one
      a = b;
      sinceStart = 0;
      continue;
    }
    mth::Vector3 wa, wb, na, nb;
    // Mode 0 widens along the side stored with each point; the other modes derive the side from
    // the segment's own direction.
    if (d.sideMode == 0) {
      wa = pa.side * pa.width;
      wb = pb.side * pb.width;
      na = d.recomputeNormal ? (pa.position - pb.position).Normalized().Cross(pa.side).Normalized() : pa.normal;
      nb = d.recomputeNormal ? na : pb.normal;
    } else {
      mth::Vector3 n, r, l;
      TrailRectFrame(pb.position - pa.position, pa.normal, pa.recomputeNormal, &n, &r, &l);
      na = nb = n;
      wa = wb = -r * pa.width;
    }
    float va, vb;
    // For four live points in one strip, mode 1 gives v as 0, 0.25, 0.5, 0.75 and mode 2 gives 0,
    // 1, 2, 3. Otherwise v follows the travelled distance, repeating each tileLength.
    if (d.vMode == 1) {
      va = static_cast<float>(k - 1) / live;
      vb = static_cast<float>(k) / live;
    } else if (d.vMode == 2) {
      va = 0.0f;
      vb = sinceStart == 0 ? 1.0f : static_cast<float>(k);
    } else {
      const float tile = d.tileLength != 0.0f ? d.tileLength : 1.0f;
      va = pa.distance / tile;
      vb = pb.distance / tile;
    }
    // Neighbouring segments share a pair, and the one written by the earlier segment stands. The
    // values worked out for pa therefore matter only at the start of a strip.
    if (lastPairPoint != a) writePair(pa, wa, na, va);
    const uint32_t pairA = c.vertexCount / 2 - 1;
    writePair(pb, wb, nb, vb);
    lastPairPoint = b;
    if (idx) {
      // The second segment of a strip at the buffer's start has pairA 1 and base 2, giving
      // triangles 2, 4, 3 and 3, 4, 5.
      const uint32_t base = 2 * pairA;
      const uint16_t tri[6] = {static_cast<uint16_t>(base), static_cast<uint16_t>(base + 2),
                               static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 1),
                               static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)};
      std::memcpy(idx + 3 * c.triangleCount, tri, sizeof(tri));
    }
    c.triangleCount += 2;
    ++sinceStart;
    a = b;
  }
  if (c.triangleCount == 0) c.vertexCount = 0;
  return c;
}

}  // namespace

SkidBuildCounts SkidCount(const TrailSkidData& d) { return SkidWalk(d, nullptr, nullptr); }

// Counts first and returns empty counts if either buffer is too small, so a mark is written whole
// or not at all.
SkidBuildCounts SkidBuild(const TrailSkidData& d, TrailVertex* out, uint16_t* indices, uint32_t vertexCapacity,
                          uint32_t indexCapacity) {
  const SkidBuildCounts need = SkidCount(d);
  if (need.triangleCount == 0 || need.vertexCount > vertexCapacity || need.indexCount() > indexCapacity) return {};
  return SkidWalk(d, out, indices);
}

}  // namespace zev
