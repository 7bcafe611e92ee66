#pragma once
// Writes stored particle systems of any version in either byte order, row
// by row as the loader reads them, with distinct values so a test sees
// where each one lands.
#include <array>
#include <cstdint>
#include <vector>

#include "testsupport/resource/resourcefilewriter.h"

namespace fxtest {

struct StoredSubFx {
  uint16_t half0 = 3, flags = 0x0200;
  uint32_t word = 77;
  float lifetime = 2.0f;
  uint32_t colorLow = 0x11223344, colorHigh = 0x55667788;
  float r[6] = {1, 2, 3, 4, 5, 6};  // R1 to R6
  uint32_t curveKeyBase = 0x5000;   // curve k is stored as base + k
  uint16_t anim[10] = {1, 4, 2, 0, 0, 3, 1, 0, 0, 0};
};

struct StoredParticleSystem {
  uint32_t flags = 0x03000000;
  uint32_t legacyBurstSize = 0x00050007;
  float rate = 12.0f, simTime = 0.5f, emitterLife = 3.0f;
  uint8_t emissionMode = 0;
  uint16_t burstCount = 4, burstSize = 9;
  float burstPeriod = 0.25f;
  float startDelay = 0.125f, animFps = 24.0f;
  float speed[4] = {1.5f, 2.5f, 0.1f, 0.2f};
  float angle[2] = {10.0f, 20.0f}, angle2[2] = {30.0f, 40.0f}, angle3[2] = {50.0f, 60.0f};
  float angleInit[2] = {-1.0f, 1.0f};
  float shapeInner = 0.5f;
  float accMin[3] = {-1, -1, -1}, accMax[3] = {1, 1, 1};
  float mulSize[2] = {1.5f, 2.5f};
  float rotateOffset = 0.75f;
  float pivot[3] = {0.1f, 0.2f, 0.3f};
  uint8_t shapeCode = 4, accelerationMode = 14, kindByte = 2, kindClass = 2;
  uint32_t renderFlags = 0x1234;
  uint32_t trailNumOlds = 6;
  uint32_t geomKey = 0, genGeomType = 1, materialKey = 0x7000, textureKey = 0x7100;
  std::vector<uint32_t> visualKeys = {0x7200};
  uint32_t slotKinds[8] = {8, 0, 0, 0, 0, 0, 0, 0};
  // Empty: each slot's sixteen words are distinct markers; otherwise eight
  // slots of parameters.
  std::vector<std::array<float, 16>> slotParams;
  std::vector<StoredSubFx> subFx = {StoredSubFx{}};
  uint8_t spawnDescCount = 0;
  uint16_t animColumns = 4, animRows = 2;
  float shapePoint[3] = {1.0f, 2.0f, 3.0f};
  // Box: min, max, centre; sphere: radius, centre; cylinder: two values, centre.
  float boxMin[3] = {-1, -2, -3}, boxMax[3] = {1, 2, 3}, center[3] = {0.5f, 0.25f, 0.125f};
  float radius = 4.0f, height = 6.0f;
  // false: every reference is stored as the invalid key 0.
  bool references = true;
};

// The demo's stored system, made to be looked at: a small warm plume. One
// sub-effect of sprites from a point, born still and lifted by a steady
// upward acceleration with a light drift against the emitter's x axis, held
// back by a damping force; each sprite shrinks and fades out over just under
// half a second. Every range is a single value, so what it draws depends on
// the frame steps alone, not on the shared random draws. 60 per second: a
// whole number of particles per step at 1/60, 1/30 and 1/10 s, so no part
// of a particle is carried from one step to the next and when a sprite was
// born does not depend on how many steps ran before. The life of 0.49 s
// keeps the live sprites within the capacity the generator derives from
// rate and life at each of those steps, so no birth is refused for room.
inline StoredParticleSystem DemoParticleSystem() {
  StoredParticleSystem s;
  constexpr uint32_t kDampingForce = 7;
  s.flags = 0x01000000;  // force slot 0
  s.rate = 60.0f;
  s.startDelay = 0.0f;
  s.speed[0] = s.speed[1] = -0.3f;
  s.speed[2] = s.speed[3] = 0.0f;
  for (float* pair : {s.angle, s.angle2, s.angle3, s.angleInit}) pair[0] = pair[1] = 0.0f;
  s.shapeInner = 0.0f;
  // Up, and a little away from an eye on the emitter's -y side: each
  // generation of sprites lies behind the younger one, so the depth test,
  // not the order the slots happen to be in, decides which shows.
  const float lift[3] = {0.0f, 1.0f, 4.0f};
  for (int k = 0; k < 3; ++k) s.accMin[k] = s.accMax[k] = lift[k];
  s.shapeCode = 0;
  s.shapePoint[0] = s.shapePoint[1] = s.shapePoint[2] = 0.0f;
  s.mulSize[0] = s.mulSize[1] = 1.0f;
  s.kindByte = s.kindClass = 0;
  s.renderFlags = 0x14E4231;
  s.trailNumOlds = 2;
  s.rotateOffset = 0.0f;
  s.pivot[0] = s.pivot[1] = s.pivot[2] = 0.0f;
  for (uint32_t& kind : s.slotKinds) kind = 0;
  s.slotKinds[0] = kDampingForce;
  s.slotParams.assign(8, {});
  s.slotParams[0][0] = s.slotParams[0][1] = 1.0f;  // x and y per second
  s.slotParams[0][2] = 0.5f;                        // z
  StoredSubFx& f = s.subFx[0];
  f.flags = 0x7;  // colour, alpha and size blend out over the life
  f.lifetime = 0.49f;
  f.colorLow = 0xFFFF9030u;
  f.colorHigh = 0xFFFFD070u;
  for (int k = 0; k < 6; ++k) f.r[k] = 0.22f;
  for (uint16_t& h : f.anim) h = 0;
  s.geomKey = s.materialKey = s.textureKey = 0;
  s.visualKeys.clear();
  s.references = false;
  return s;
}

inline uint32_t ShapeKindOf(uint8_t code) {
  static constexpr uint8_t kKinds[12] = {0, 1, 1, 1, 1, 2, 2, 2, 3, 5, 6, 4};
  return code < 12 ? kKinds[code] : 0;
}

// The payload of a version, then the file around it.
inline std::vector<uint8_t> WriteParticleSystem(const StoredParticleSystem& s, uint32_t V, bool bigEndian = false) {
  testsupport::ResourceFileWriter w(0, V, bigEndian);
  auto U8 = [&](uint8_t b) { w.Bytes(&b, 1); };
  auto Vec = [&](const float* v) { w.Vec3(v[0], v[1], v[2]); };
  const float zero3[3] = {0, 0, 0};
  auto Ref = [&](uint32_t key) { return s.references ? key : 0u; };
  w.U32(V).U32(s.flags);
  w.Vec3(-10, -10, -10).Vec3(10, 10, 10).Vec3(0, 0, 0).U32(0);
  w.U32(s.legacyBurstSize).F32(s.rate).F32(s.simTime).U32(9).F32(s.emitterLife);
  if (V == 11) U8(0xAB);
  if (V >= 12) {
    U8(s.emissionMode);
    w.U16(s.burstCount).U16(s.burstSize).F32(s.burstPeriod).F32(1.0f);
  } else {
    w.U32(0xDEADBEEF);
  }
  if (V >= 3) w.F32(s.startDelay);
  if (V >= 4) {
    if (V < 13) w.U32(0);
    w.F32(s.animFps);
  }
  for (float f : s.speed) w.F32(f);
  w.F32(s.angle[0]).F32(s.angle[1]);
  if (V >= 4) w.F32(s.angle2[0]).F32(s.angle2[1]).F32(s.angle3[0]).F32(s.angle3[1]);
  w.F32(s.angleInit[0]).F32(s.angleInit[1]);
  if (V >= 9) {
    for (int i = 0; i < 6; ++i) w.F32(13.0f + i);
    w.Vec3(0, 0, -9.8f).Vec3(0, 0, 1);
    for (int i = 0; i < 5; ++i) w.F32(19.0f + i);
    w.U32(5);
  }
  w.F32(s.shapeInner);
  Vec(s.accMin);
  Vec(s.accMax);
  w.F32(s.mulSize[0]).F32(s.mulSize[1]);
  U8(s.shapeCode);
  U8(s.accelerationMode);
  U8(s.kindByte);
  if (V >= 17) w.U32(Ref(0x6000));
  if (V >= 5) {
    U8(s.kindClass);
    w.U32(s.renderFlags);
    if (V >= 19) w.U32(0x99);
  }
  if (V >= 2) U8(1);
  w.F32(s.rotateOffset);
  if (V >= 2) Vec(s.pivot);
  else w.F32(s.pivot[0]).F32(s.pivot[1]);
  w.F32(1.0f);
  if (V >= 6) w.F32(11.0f).F32(31.0f).U32(40);
  w.U32(48).F32(100.0f).F32(0.0f).U32(1).U32(s.trailNumOlds).F32(0.05f);
  w.U16(7).U16(8);
  w.F32(0.7f).F32(1.0f).F32(1.0f);
  if (V >= 2) w.F32(0.2f).U32(0xFF00FF00);
  w.U32(s.geomKey).U32(s.genGeomType).U32(s.materialKey);
  if (V >= 18) {
    U8(static_cast<uint8_t>(s.visualKeys.size()));
    for (uint32_t k : s.visualKeys) w.U32(k);
  } else {
    w.U32(s.visualKeys.empty() ? 0u : s.visualKeys[0]);
  }
  for (uint32_t c = 0; c < 12; ++c) w.U32(Ref(0x4000 + c));  // in stored order
  w.U32(1).U32(2).U32(3).U32(4).U32(0x55).U32(21).U32(22).U32(23).U32(24);
  if (V >= 1) {
    const uint8_t b[4] = {1, 2, 3, 4};
    w.Bytes(b, 4);
  }
  if (V >= 14) {
    w.U32(200);
    for (uint32_t c = 0; c < 4; ++c) w.U32(Ref(0x4100 + c));
    w.F32(0.5f).F32(0.5f).F32(0.5f).F32(0.5f);
    const uint8_t b[4] = {5, 6, 7, 8};
    w.Bytes(b, 4);
    if (V >= 15) w.Bytes(b, 4);
  }
  switch (ShapeKindOf(s.shapeCode)) {
    case 0: Vec(s.shapePoint); break;
    case 1: Vec(s.boxMin); Vec(s.boxMax); Vec(s.center); w.U32(0); break;
    case 2: case 3: case 4: w.F32(s.radius); Vec(s.center); w.U32(0); break;
    case 5: w.F32(s.radius).F32(s.height); Vec(s.center); w.U32(0); break;
    default: break;
  }
  for (uint32_t slot = 0; slot < 8; ++slot) {
    const uint32_t k = s.slotKinds[slot];
    w.U32(k);
    for (uint32_t p = 0; p < 16; ++p) {
      if (s.slotParams.size() == 8) w.F32(s.slotParams[slot][p]);
      else w.U32(0x100 * k + p);
    }
  }
  if (V >= 10) {
    w.U32(7).U32(8).U32(9).U32(10);
    U8(2);
    Vec(zero3);
    w.F32(0.0f).Vec3(0.5f, 0.5f, 0.5f).F32(1.0f).F32(0.0f);
  }
  if (V >= 7) w.U32(s.textureKey).U32(1).U32(0).U32(0);
  if (V >= 8) {
    w.U32(14).U32(15);
    U8(2);
    U8(1);
    w.U16(s.animColumns).U16(s.animRows);
  }
  w.U32(static_cast<uint32_t>(s.subFx.size()));
  for (const StoredSubFx& f : s.subFx) {
    w.U16(f.half0).U16(f.flags).U32(f.word).F32(f.lifetime);
    for (int k = 0; k < 8; ++k) w.U32(f.colorLow + k).U32(f.colorHigh + k);
    w.U32(Ref(f.curveKeyBase + 3)).U32(Ref(f.curveKeyBase + 4));
    w.F32(f.r[0]).F32(f.r[1]).F32(f.r[3]).F32(f.r[4]);
    if (V >= 4) w.F32(f.r[2]).F32(f.r[5]);
    for (uint32_t k : {0u, 2u, 1u, 5u, 6u}) w.U32(Ref(f.curveKeyBase + k));
    if (V >= 5) w.U32(Ref(f.curveKeyBase + 7));
    for (uint32_t k = 8; k < 22; ++k) w.U32(Ref(f.curveKeyBase + k));
    if (V < 14) w.U32(0).U32(0).U32(0).U32(0);
    for (uint16_t h : f.anim) w.U16(h);
  }
  if (V >= 16) {
    U8(s.spawnDescCount);
    if (s.spawnDescCount >= 2)
      for (uint32_t i = 0; i < s.spawnDescCount; ++i) w.Vec3(float(i), 0, 0).U32(1).U32(2).U32(3).U32(4);
  }
  return w.Build();
}

}  // namespace fxtest
