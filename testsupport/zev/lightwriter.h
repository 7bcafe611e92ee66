#pragma once
// Writes light bodies (the payload of a "LIG" resource after its file
// header) of any version 0-35 in either byte order, field by field in the
// stored order: the head (with or without the 0x56 version tag), the shadow
// settings of each version range, normal factor, shadow distance, render
// mask, visibility, the variance-shadow pair, texture keys, the kind's part
// (environment and sun parts of every version range), shadow parameters,
// and the probe block. Every value is distinct, so a field read into the
// wrong place shows.
//
//   testsupport::LightBodyValues v;
//   v.version = 23;
//   v.kind = 9;  // sun
//   std::vector<uint8_t> body = testsupport::WriteLightBody(v, bigEndian);
#include <cstdint>
#include <vector>

#include "testsupport/zev/probeblockwriter.h"

namespace testsupport {

struct LightBodyValues {
  uint32_t version = 35;
  // False writes the untagged head of version-0 bodies: the kind in the
  // first word's low byte.
  bool tagged = true;
  uint8_t kind = 0;
  uint8_t mode = 3, channelMask = 5;
  uint32_t flags = 0x1;
  uint32_t colour = 0x00C08040u;
  float intensity = 1.5f;
  uint16_t oldShadowFlags = 0;  // versions 3-7
  uint8_t biasScale = 48, shadowQuality = 1, shadowUpdate = 0;
  float normalFactor = 0.625f;
  float lodDist = 37.5f;
  uint32_t renderMask = 0x4100;
  uint32_t visibility = 0x0005;
  float vsmEpsilon = 3e-5f, vsmBleeding = 0.45f;
  uint32_t maskKey = 0, shaftKey = 0;
  // Kind parts.
  float nearRadius = 1.25f, farRadius = 12.5f;
  float littleAlpha = 0.3f, bigAlpha = 0.7f;
  float shaft[3] = {1.75f, 2.75f, 3.75f};
  float boxNear[3] = {-1.0f, -2.0f, -3.0f}, boxFar[3] = {4.0f, 5.0f, 6.0f};
  uint32_t envKey = 0;
  float envParams[6] = {0.5f, 1.5f, 0.25f, 0.35f, 0.45f, 2.5f};  // 0-5
  uint32_t envParam6 = 0x77;
  float offsetRendering[3] = {0.5f, 1.5f, 2.5f};
  float maxShadowDist = 150.0f, cascadeFactor = 0.4f;
  uint8_t biasParam = 17, cascadeCount = 3, cascadeRefresh = 2, cascadeMode = 1;
  float sunMin[3] = {-20.0f, -30.0f, -40.0f}, sunMax[3] = {20.0f, 30.0f, 40.0f};
  float thresholdFarCulling = 9.5f;
  float sunArrays[4][4] = {{1.1f, 1.2f, 1.3f, 1.4f}, {2.1f, 2.2f, 2.3f, 2.4f}, {3.1f, 3.2f, 3.3f, 3.4f},
                           {4.1f, 4.2f, 4.3f, 4.4f}};
  uint32_t cube[7] = {11, 12, 13, 14, 15, 16, 0x40400000u /* 3.0f */};
  float shadowParamA = 0.125f, shadowParamB = 0.875f;
  // The probe block (versions 27 on) and its version (stored from 28 on).
  ProbeBlockValues probes = DefaultProbes();

  static ProbeBlockValues DefaultProbes() {
    ProbeBlockValues p;
    p.version = 8;
    p.lightKind = 0;
    return p;
  }
};

// The kind the reader ends up with: older kinds read as omni.
inline uint8_t EffectiveLightKind(const LightBodyValues& v) {
  const uint32_t version = v.tagged ? v.version : 0;
  if (v.kind == 1 || (v.kind == 8 && version < 17)) return 0;
  return v.kind;
}

inline void WriteLightEnvironment(LightBytes& w, const LightBodyValues& v) {
  if (v.version >= 26) w.U32(v.envKey);
  w.F32(v.envParams[0]);
  w.Vec(v.offsetRendering);
  w.F32(v.envParams[5]);
  w.U32(v.envParam6);
  if (v.version >= 6)
    for (int i = 1; i <= 4; ++i) w.F32(v.envParams[i]);
}

inline void WriteLightSun(LightBytes& w, const LightBodyValues& v) {
  const uint32_t ver = v.version;
  w.F32(v.maxShadowDist);
  w.F32(v.cascadeFactor);
  if (ver >= 4) {
    w.U8(v.biasParam);
    w.U8(v.cascadeCount);
  }
  if (ver >= 19) w.U8(v.cascadeRefresh);
  if (ver >= 25) w.U8(v.cascadeMode);
  if (ver >= 5) {
    w.Vec(v.sunMin);
    w.Vec(v.sunMax);
  }
  if (ver >= 12) w.F32(v.thresholdFarCulling);
  if (ver >= 15) {
    for (const auto& array : v.sunArrays) {
      for (float f : array) w.F32(f);
      if (ver < 24) {
        w.U32(0xAAAA0001u);
        w.U32(0xAAAA0002u);
      }
    }
    if (ver < 24)
      for (uint32_t i = 0; i < 6; ++i) w.U32(0xBBBB0000u + i);
  }
}

inline void WriteLightKindPart(LightBytes& w, const LightBodyValues& v, uint8_t kind) {
  const uint32_t ver = v.version;
  switch (kind) {
    case 0:
    case 3:
      w.F32(v.nearRadius);
      w.F32(v.farRadius);
      break;
    case 4:
      w.F32(v.nearRadius);
      w.F32(v.farRadius);
      w.F32(v.littleAlpha);
      w.F32(v.bigAlpha);
      if (ver >= 9)
        for (float f : v.shaft) w.F32(f);
      break;
    case 5:
      w.Vec(v.boxNear);
      w.Vec(v.boxFar);
      if (ver >= 10)
        for (float f : v.shaft) w.F32(f);
      break;
    case 6:
      w.Vec(v.boxNear);
      w.Vec(v.boxFar);
      WriteLightEnvironment(w, v);
      break;
    case 7:
      w.F32(v.nearRadius);
      w.F32(v.farRadius);
      WriteLightEnvironment(w, v);
      break;
    case 8:
      WriteLightEnvironment(w, v);
      break;
    case 9:
      WriteLightSun(w, v);
      break;
    case 10:
      for (uint32_t word : v.cube) w.U32(word);
      break;
    default:
      break;
  }
}

inline std::vector<uint8_t> WriteLightBody(const LightBodyValues& v, bool bigEndian) {
  LightBytes w(bigEndian);
  const uint32_t ver = v.tagged ? v.version : 0;
  const uint8_t kind = EffectiveLightKind(v);
  if (v.tagged) {
    w.U32(0x56000000u | (v.version & 0xFFFFF));
    w.U8(v.kind);
  } else {
    // No tag in the top byte: the word's lowest byte is the kind, and the
    // byte after the word is already the mode.
    w.U32(0x0012AB00u | v.kind);
  }
  w.U8(v.mode);
  w.U8(v.channelMask);
  if (ver < 18) w.U16(0xEEEE);
  w.U32(v.flags);
  w.U32(v.colour);
  w.F32(v.intensity);
  if (ver <= 2) {
    if (ver == 2) w.U32(0xDDDDDDDDu);
    if (kind == 0 || kind == 3 || (kind == 4 && ver >= 1)) {
      w.F32(v.nearRadius);
      w.F32(v.farRadius);
      if (kind == 4) {
        w.F32(v.littleAlpha);
        w.F32(v.bigAlpha);
      }
    }
    return w.bytes;
  }
  uint32_t flags = v.flags;
  if (ver <= 7) {
    w.U16(v.oldShadowFlags);
    if (v.oldShadowFlags & 1) flags |= 0x40;
  }
  if (ver <= 15) {
    w.U16(0xCCCC);
    w.U8(v.biasScale);
    w.U8(0xCC);
  } else {
    w.U8(v.biasScale);
    w.U8(v.shadowQuality);
    w.U8(v.shadowUpdate);
  }
  if (ver >= 34) w.F32(v.normalFactor);
  if (ver >= 30) w.F32(v.lodDist);
  if (ver >= 11) w.U32(v.renderMask);
  if (ver >= 32) w.U32(v.visibility);
  if (flags & 0x400000) {
    w.F32(v.vsmEpsilon);
    w.F32(v.vsmBleeding);
  }
  if (ver >= 9) {
    w.U32(v.maskKey);
    w.U32(v.shaftKey);
  }
  WriteLightKindPart(w, v, kind);
  if (ver >= 33 && (flags & 0x40)) {
    w.F32(v.shadowParamA);
    w.F32(v.shadowParamB);
  }
  if (ver >= 28) w.U32(v.probes.version);
  if (ver >= 27) {
    ProbeBlockValues block = v.probes;
    block.lightKind = kind;
    if (ver < 28) block.version = 0;
    WriteProbeBlockTo(w, block);
  }
  return w.bytes;
}

}  // namespace testsupport

namespace testsupport {

// The demo's lights: a sun of four split cascades, two omni lights, a
// shadowed spot with a shaft mask and a noise texture, a box environment
// light with a static cube texture, and a probe volume of eight probes on a
// 2 x 2 grid. Texture keys are the caller's.
struct DemoLightKeys {
  uint32_t m_ShaftMask = 0;
  uint32_t m_ShaftNoise = 0;
  uint32_t m_EnvCube = 0;
};

struct DemoLight {
  const char* m_Name;
  LightBodyValues m_Values;
};

inline std::vector<DemoLight> DemoLightBodies(const DemoLightKeys& keys) {
  std::vector<DemoLight> out;
  LightBodyValues sun;
  sun.kind = 9;
  sun.flags = 0x1 | 0x2 | 0x40 | 0x100000;  // enabled, main sun, shadows, cascade fade
  sun.colour = 0x00E0F0FFu;
  sun.intensity = 1.2f;
  sun.cascadeCount = 4;
  sun.cascadeRefresh = 4;
  sun.cascadeMode = 0;  // split cascades
  out.push_back({"sun", sun});
  for (int i = 0; i < 2; ++i) {
    LightBodyValues omni;
    omni.kind = 0;
    omni.colour = i ? 0x0040A0FFu : 0x00FFA040u;
    omni.nearRadius = 1.0f + i;
    omni.farRadius = 8.0f + 4.0f * i;
    out.push_back({i ? "omni 2" : "omni 1", omni});
  }
  LightBodyValues spot;
  spot.kind = 4;
  spot.flags = 0x1 | 0x40 | 0x200;  // enabled, shadows, shaft
  spot.maskKey = keys.m_ShaftMask;
  spot.shaftKey = keys.m_ShaftNoise;
  spot.farRadius = 20.0f;
  spot.littleAlpha = 0.35f;
  spot.bigAlpha = 0.6f;
  out.push_back({"spot", spot});
  LightBodyValues env;
  env.kind = 6;
  env.envKey = keys.m_EnvCube;
  out.push_back({"box environment", env});
  LightBodyValues probes;
  probes.kind = 12;
  const float lo[3] = {-4.0f, -4.0f, 0.0f}, hi[3] = {4.0f, 4.0f, 3.0f};
  probes.probes = CubeProbeVolume(lo, hi);
  // Two 4-unit cells each way: a cell is a 64th of the stored extent.
  probes.probes.nx = probes.probes.ny = 2;
  probes.probes.gridMax[0] = probes.probes.gridMax[1] = -4.0f + 64.0f * 4.0f;
  probes.probes.boxHalfSize[0] = probes.probes.boxHalfSize[1] = 4.0f;
  probes.probes.boxHalfSize[2] = 1.5f;
  AssignProbeCells(probes.probes);
  out.push_back({"probe volume", probes});
  return out;
}

}  // namespace testsupport
