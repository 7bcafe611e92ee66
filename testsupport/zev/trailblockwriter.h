/*
 * Each writer takes a plain struct of field values, streams it through its own EffectBytes buffer
 * and returns the bytes. The structs carry defaults, so a test sets just the fields it cares
 * about. Version checks decide which fields go out, in the order of the stream, which is not
 * always the order of the struct. Profiler and XMen blocks can state a record count that differs
 * from the records that follow.
 */
#pragma once
// Writes the trail kind blocks of a trail-generator resource for a format
// version (2 to 14) in either byte order: Rect, Skid (curve keys from
// version 5 and 11), Profiler (from version 10) and XMen (from version 8;
// bone vectors from 9, fades from 12, v mode from 13, widening from 14).
// Fields a version lacks are not written. Cut() keeps a prefix.
//
//   testsupport::ProfilerBlock b;
//   b.points = {{...}};
//   std::vector<uint8_t> bytes = testsupport::WriteProfilerBlock(b, 14, bigEndian);
#include <cstdint>
#include <vector>

#include "testsupport/zev/effectblockwriter.h"

namespace testsupport {

struct RectBlock {
  uint32_t capacity = 6;
  float halfWidth = 0.5f, halfHeight = 0.25f;
  float fadeTime = 2.0f, lifeTime = 9.0f;
  uint32_t color = 0xff102030;
};

// Version 2 gives three fields, versions 3 to 5 four, and version 6 onward seven.
inline std::vector<uint8_t> WriteRectBlock(const RectBlock& b, uint32_t v, bool big) {
  EffectBytes w(big);
  w.U32(b.capacity);
  w.F32(b.halfWidth);
  w.F32(b.halfHeight);
  // A fixed word that no RectBlock field feeds. A reader that fails to step over it takes it for
  // fadeTime from version 6 on.
  if (v > 2) w.U32(0xdeadbeef);
  if (v > 5) {
    w.F32(b.fadeTime);
    w.F32(b.lifeTime);
    w.U32(b.color);
  }
  return w.bytes;
}

struct SkidBlock {
  uint32_t capacity = 32;
  float tileLength = 2.0f, minStep = 0.3f, width = 0.4f;
  uint32_t curveFlags = 5, vMode = 1;
  uint32_t alphaKey = 0xffffffffu, widthKey = 0xffffffffu;
  uint32_t color = 0x40506070;
};

inline std::vector<uint8_t> WriteSkidBlock(const SkidBlock& b, uint32_t v, bool big) {
  EffectBytes w(big);
  w.U32(b.capacity);
  w.F32(b.tileLength);
  w.F32(b.minStep);
  w.F32(b.width);
  if (v > 2) w.U32(b.curveFlags);
  if (v > 3) w.U32(b.vMode);
  if (v > 4) w.U32(b.alphaKey);
  if (v > 5) w.U32(b.color);
  // Comes after the colour, although the struct holds it beside alphaKey: version 10 ends with the
  // colour and version 11 appends this word.
  if (v >= 11) w.U32(b.widthKey);
  return w.bytes;
}

struct ProfilePointBytes {
  float pos[3], speed[3], randomSpeed[3], randomPos[3], force[3];
  float floor;
  uint32_t colorA, colorB;
};
struct ProfileSegmentBytes {
  uint32_t i0, i1;
  float vStart, vEnd;
};

struct ProfilerBlock {
  uint32_t hasProfile = 1;
  uint32_t preset = 0;
  float friction[3] = {0.1f, 0.2f, 0.3f};
  float gravity = -9.5f, minStep = 0.25f;
  float normal[3] = {0, 1, 0};
  float tangent[4] = {1, 0, 0, -1};
  float gx[3] = {1, 0, 0}, gy[3] = {0, 1, 0}, gz[3] = {0, 0, 1}, gt[3] = {5, 6, 7};
  uint16_t vPeriod = 6;
  uint32_t followTransform = 0, computeNormals = 0, flatShading = 0;
  uint32_t history = 5;
  // Written as stored; countOverride replaces the stored counts (damage).
  std::vector<ProfilePointBytes> points;
  std::vector<ProfileSegmentBytes> segments;
  // Negative means unset, so 0 is a usable override. The 64-bit type lets every 32-bit count,
  // 0xffffffff included, be told apart from -1.
  int64_t pointCountOverride = -1, segmentCountOverride = -1;
};

inline std::vector<uint8_t> WriteProfilerBlock(const ProfilerBlock& b, uint32_t v, bool big) {
  EffectBytes w(big);
  if (v < 10) return w.bytes;
  w.U32(b.hasProfile);
  // Without a profile the block is this single word; points and segments set in the struct are not
  // written.
  if (!b.hasProfile) return w.bytes;
  w.U32(b.preset);
  w.Vec(b.friction);
  w.F32(b.gravity);
  w.F32(b.minStep);
  w.Vec(b.normal);
  for (float f : b.tangent) w.F32(f);
  w.Vec(b.gx);
  w.Vec(b.gy);
  w.Vec(b.gz);
  w.Vec(b.gt);
  w.U16(b.vPeriod);
  w.U32(b.followTransform);
  w.U32(b.computeNormals);
  w.U32(b.flatShading);
  w.U32(b.history);
  // The segment count goes before the point count, while the point records go before the segments.
  // An override changes the count alone: two points with an override of 1000 store 1000 and still
  // write two records.
  w.U32(b.segmentCountOverride >= 0 ? static_cast<uint32_t>(b.segmentCountOverride)
                                    : static_cast<uint32_t>(b.segments.size()));
  w.U32(b.pointCountOverride >= 0 ? static_cast<uint32_t>(b.pointCountOverride)
                                  : static_cast<uint32_t>(b.points.size()));
  for (const ProfilePointBytes& p : b.points) {
    w.Vec(p.pos);
    w.Vec(p.speed);
    w.Vec(p.randomSpeed);
    w.Vec(p.randomPos);
    w.Vec(p.force);
    w.F32(p.floor);
    w.U32(p.colorA);
    w.U32(p.colorB);
  }
  for (const ProfileSegmentBytes& s : b.segments) {
    w.U32(s.i0);
    w.U32(s.i1);
    w.F32(s.vStart);
    w.F32(s.vEnd);
  }
  return w.bytes;
}

struct XMenBoneBytes {
  float width;
  float offset[3], dir[3];
};

struct XMenBlock {
  uint32_t flags = 0x11, shift = 4, axisMode = 2, color = 0xc0112233;
  float period = 0.05f;
  float globalFadeTime = 3.0f, sampleFadeTime = 4.0f, vScale = 2.5f;
  uint32_t vMode = 2;
  float widening = 1.5f;
  std::vector<XMenBoneBytes> bones;
  int64_t countOverride = -1;
};

inline std::vector<uint8_t> WriteXMenBlock(const XMenBlock& b, uint32_t v, bool big) {
  EffectBytes w(big);
  if (v < 8) return w.bytes;
  w.U32(b.flags);
  w.F32(b.period);
  w.U32(b.shift);
  w.U32(b.countOverride >= 0 ? static_cast<uint32_t>(b.countOverride) : static_cast<uint32_t>(b.bones.size()));
  w.U32(b.axisMode);
  w.U32(b.color);
  // These optional fields sit ahead of the bones, so where the bones start depends on the version:
  // after six fields in versions 8 to 11, nine in 12, ten in 13 and eleven in 14.
  if (v > 11) {
    w.F32(b.globalFadeTime);
    w.F32(b.sampleFadeTime);
    w.F32(b.vScale);
  }
  if (v > 12) w.U32(b.vMode);
  if (v > 13) w.F32(b.widening);
  for (const XMenBoneBytes& bone : b.bones) {
    // A fixed word opens each bone record in every version that has bones; in version 8 just the
    // width follows it.
    w.U32(0x5eed);
    w.F32(bone.width);
    if (v > 8) {
      w.Vec(bone.offset);
      w.Vec(bone.dir);
    }
  }
  return w.bytes;
}

}  // namespace testsupport
