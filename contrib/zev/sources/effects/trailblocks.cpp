/*
 * Reads the versioned settings blocks of the four trail kinds from a stream into their records.
 * Each loader works out its block's byte size from the format version, peeking at a stored count
 * where the size depends on one, and returns false before it changes the record if the stream is
 * too short. After that check the fields are read strictly in stream order, so a size sum and the
 * reads it covers must change together. Pools, models and curve requests are made along the way,
 * once their counts or keys are known.
 */
#include "effects/trailblocks.h"

#include <algorithm>
#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "kernel/stream/resourcestream.h"
#include "kernel/stream/streamreader.h"

namespace zev {

namespace {

// The 32-bit word at a byte offset past the position (the position is
// kept); false when the stream does not hold it.
bool TrbPeek(StreamReader& reader, uint32_t offset, uint32_t* word) {
  ResourceStream* stream = reader.GetStream();
  // The sum is 64-bit so that a large offset cannot wrap round and pass the test.
  if (!stream || stream->GetRemaining() < uint64_t{offset} + 4) return false;
  const uint32_t start = stream->Tell();
  uint32_t w = 0;
  const bool read = stream->Seek(start + offset) && stream->Read(&w, 4) == 4;
  // Seeking back comes before the result is tested, so a failed peek also leaves the stream where
  // it was.
  stream->Seek(start);
  if (!read) return false;
  *word = reader.IsSwapping() ? __builtin_bswap32(w) : w;
  return true;
}

bool TrbHolds(StreamReader& reader, uint64_t bytes) {
  return reader.GetStream() && reader.GetStream()->GetRemaining() >= bytes;
}

// Field reads on a block already measured: the bytes are there.
struct TrbFields {
  // Each call advances the stream by the size of its field, so the order of calls is the file
  // layout.
  StreamReader& r;
  uint32_t U32(const char* name) {
    uint32_t v = 0;
    r.Read32(&v, name);
    return v;
  }
  float F32(const char* name) {
    float v = 0.0f;
    r.Read32(&v, name);
    return v;
  }
  Color32 Color(const char* name) { return Color32(U32(name)); }
  mth::Vector3 Vec(const char* name) {
    mth::Vector3 v;
    r.ReadVector3(&v, name);
    return v;
  }
  mth::Vector4 Vec4(const char* name) {
    mth::Vector4 v;
    for (int i = 0; i < 4; ++i) r.Read32(&v[i], name);
    return v;
  }
};

// Drops the curve the slot holds before anything else, so an invalid key means "no curve" rather
// than "keep the old one". The loader is given the slot's own address to fill.
void TrbRequestCurve(uint32_t key, ColorCurve** slot) {
  ColorCurve::Release(slot);
  if (key == big::InvalidKey || !loa::g_pInterface) return;
  loa::g_pInterface->RequestLoad(key, reinterpret_cast<void**>(slot), ColorCurve::LoadResource, 0, 0, false,
                                 big::InvalidKey);
}

// Up to vPeriod the fields take 104 bytes, vPeriod takes 2, and the six words after it take 24:
// 130 in all.
constexpr uint32_t kTrbProfilerHead = 130;  // from hasProfile to the point count
// Five vectors of 12 bytes, then a float and two colours of 4 bytes each: 60 + 12.
constexpr uint32_t kTrbPointBytes = 72;
constexpr uint32_t kTrbSegmentBytes = 16;

}  // namespace

bool LoadRectBlock(TrailRectData& d, StreamReader& reader, uint32_t v) {
  // Version 14 gives 12 + 4 + 12 = 28 bytes; version 4 gives 16.
  const uint32_t size = 12 + (v > 2 ? 4 : 0) + (v > 5 ? 12 : 0);
  if (!TrbHolds(reader, size)) return false;
  TrbFields in{reader};
  d.capacity = std::min(in.U32("capacity"), kTrailMaxCapacity);
  d.halfWidth = in.F32("halfWidth");
  d.halfHeight = in.F32("halfHeight");
  // The value is dropped; the read only moves the stream to the next field.
  if (v > 2) in.U32("reserved");
  if (v > 5) {
    d.fadeTime = in.F32("fadeTime");
    d.lifeTime = in.F32("lifeTime");
    d.color = in.Color("color");
  }
  // A pool made for another capacity is remade (the reset fills it in).
  if (d.rects) RectResizePool(d);
  return true;
}

bool LoadSkidBlock(TrailSkidData& d, StreamReader& reader, uint32_t v) {
  // Version 14 has all five optional words: 16 + 20 = 36 bytes.
  const uint32_t size = 16 + (v > 2 ? 4 : 0) + (v > 3 ? 4 : 0) + (v > 4 ? 4 : 0) + (v > 5 ? 4 : 0) + (v >= 11 ? 4 : 0);
  if (!TrbHolds(reader, size)) return false;
  TrbFields in{reader};
  d.capacity = std::min(in.U32("capacity"), kTrailMaxCapacity);
  // The pool is made here at load, or freed when the stored capacity is 0. Resizing also clears
  // the points, but it leaves the width, colour and curve settings alone.
  if (d.capacity || d.points) SkidResizePool(d);
  d.tileLength = in.F32("tileLength");
  d.minStep = in.F32("minStep");
  d.width = in.F32("width");
  if (v > 2) d.curveFlags = in.U32("curveFlags");
  if (v > 3) d.vMode = in.U32("vMode");
  if (v > 4) TrbRequestCurve(in.U32("alphaCurve"), &d.alphaCurve);
  if (v > 5) d.color = in.Color("color");
  if (v >= 11) TrbRequestCurve(in.U32("widthCurve"), &d.widthCurve);
  return true;
}

bool LoadProfilerBlock(mpt_Profiler& p, StreamReader& reader, uint32_t v) {
  if (v >= 10) {
    uint32_t hasProfile = 0;
    // A block without a profile is just this one word, so it must be known before the full head is
    // measured.
    if (!TrbPeek(reader, 0, &hasProfile)) return false;
    if (hasProfile == 0) {
      TrbFields{reader}.U32("hasProfile");
      p.hasProfile = 0;
    } else {
      uint32_t history = 0, segments = 0, points = 0;
      // These offsets follow from the head layout: the three counts are its last 12 bytes, at 118,
      // 122 and 126. They have to be known before any field is stored, because they decide the
      // block's size.
      if (!TrbPeek(reader, 118, &history) || !TrbPeek(reader, 122, &segments) || !TrbPeek(reader, 126, &points))
        return false;
      if (points > kProfilerMaxVertices || segments > kProfilerMaxVertices) return false;
      const uint64_t size =
          kTrbProfilerHead + uint64_t{points} * kTrbPointBytes + uint64_t{segments} * kTrbSegmentBytes;
      if (!TrbHolds(reader, size)) return false;
      TrbFields in{reader};
      p.hasProfile = in.U32("hasProfile");
      // The stored fields are read after the preset is applied, so where both set a field the
      // stored value wins.
      ProfilerSetPreset(p, in.U32("presetKind"));
      p.t_vFrictionXYZ = in.Vec("mpt_Profiler->t_vFrictionXYZ");
      p.gravity = in.F32("gravity");
      p.minStep = in.F32("minStep");
      p.t_vNormal = in.Vec("mpt_Profiler->t_vNormal");
      p.t_vTangent = in.Vec4("mpt_Profiler->t_vTangent");
      p.t_vGX = in.Vec("mpt_Profiler->t_vGX");
      p.t_vGY = in.Vec("mpt_Profiler->t_vGY");
      p.t_vGZ = in.Vec("mpt_Profiler->t_vGZ");
      p.t_vGT = in.Vec("mpt_Profiler->t_vGT");
      uint16_t period = 0;
      reader.ReadU16(&period, "vPeriod");
      p.vPeriod = period ? period : 1;
      p.followTransform = in.U32("followTransform");
      p.computeNormals = in.U32("computeNormals");
      p.flatShading = in.U32("flatShading");
      p.modelHistoryLength = in.U32("modelHistoryLength");
      p.modelSegmentCount = in.U32("modelSegmentCount");
      p.modelPointCount = in.U32("modelPointCount");
      p.resetModel = 0;
      if (!ProfilerCreateModel(p)) {
        // Without a model there is nowhere to put the points and segments, so their bytes are
        // skipped. The stream then stands at the end of the block, as it would after a full read.
        reader.GetStream()->Skip(static_cast<int32_t>(size - kTrbProfilerHead));
      } else {
        for (uint32_t i = 0; i < points; ++i) {
          ProfilePoint& pt = p.modelPoints[i];
          pt.t_vPos = in.Vec("mpt_Profiler->t_ProfilModel.pt_PrfPoints[i].t_vPos");
          pt.t_vInitialSpeed = in.Vec("mpt_Profiler->t_ProfilModel.pt_PrfPoints[i].t_vInitialSpeed");
          pt.t_vRandominitialSpeed = in.Vec("mpt_Profiler->t_ProfilModel.pt_PrfPoints[i].t_vRandominitialSpeed");
          pt.t_vRandomPos = in.Vec("mpt_Profiler->t_ProfilModel.pt_PrfPoints[i].t_vRandomPos");
          pt.t_vForce = in.Vec("mpt_Profiler->t_ProfilModel.pt_PrfPoints[i].t_vForce");
          pt.floor = in.F32("floor");
          pt.colorA = in.Color("colorA");
          pt.colorB = in.Color("colorB");
        }
        for (uint32_t i = 0; i < segments; ++i) {
          ProfileSegment& s = p.modelSegments[i];
          s.i0 = in.U32("i0");
          s.i1 = in.U32("i1");
          s.vStart = in.F32("vStart");
          s.vEnd = in.F32("vEnd");
        }
      }
    }
  }
  // Reached with or without a stored profile. The simulation takes its sizes from the model here,
  // before the storage is created and the model committed.
  p.simReady = 0;
  p.simPointCount = p.modelPointCount;
  p.simSegmentCount = p.modelSegmentCount;
  p.historyLength = p.modelHistoryLength;
  ProfilerCreateStorage(p);
  ProfilerCommitModel(p);
  return true;
}

bool LoadXMenBlock(mpt_XMen& x, StreamReader& reader, uint32_t v) {
  if (v < 8) return true;
  const uint32_t head = 24 + (v > 11 ? 12 : 0) + (v > 12 ? 4 : 0) + (v > 13 ? 4 : 0);
  uint32_t count = 0;
  // The trail count is the fourth word of the block, after flags, period and shift, hence offset
  // 12.
  if (!TrbPeek(reader, 12, &count)) return false;
  if (count > kXMenMaxTrails) return false;
  // For version 14 the head is 44 bytes and an entry 32, so three trails need 44 + 96 = 140 bytes.
  const uint32_t entry = 8 + (v > 8 ? 24 : 0);
  if (!TrbHolds(reader, uint64_t{head} + uint64_t{count} * entry)) return false;
  TrbFields in{reader};
  x.flags = in.U32("flags");
  x.period = in.F32("period");
  x.shift = in.U32("shift");
  x.trailCount = in.U32("trailCount");
  if (x.trailCount) XMenCreateTrails(x);
  x.axisMode = in.U32("axisMode");
  x.color = in.Color("color");
  if (v > 11) {
    x.globalFadeTime = in.F32("globalFadeTime");
    x.sampleFadeTime = in.F32("sampleFadeTime");
    x.vScale = in.F32("vScale");
  }
  if (v > 12) x.vMode = in.U32("vMode");
  if (v > 13) x.widening = in.F32("widening");
  // Runs on the stored count, not on trailRoom, so every entry is consumed even if the record has
  // no slot for it.
  for (uint32_t i = 0; i < count; ++i) {
    in.U32("reserved");
    const float width = in.F32("width");
    mth::Vector3 offset, dir(1, 0, 0);
    if (v > 8) {
      offset = in.Vec("mpt_XMen->pt_Trail[Bone].t_vBoneOffset");
      dir = in.Vec("mpt_XMen->pt_Trail[Bone].t_vBoneDir");
    }
    if (i < x.trailRoom) {
      x.trails[i].width = width;
      // Older entries hold no offset or direction, so the values already in the trail are kept.
      if (v > 8) {
        x.trails[i].t_vBoneOffset = offset;
        x.trails[i].t_vBoneDir = dir;
      }
    }
  }
  return true;
}

}  // namespace zev
