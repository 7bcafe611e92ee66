#pragma once
// Writes physics modifier files (".mtn") in memory, field by field for a
// given version, in either byte order: the settings, the body records (see
// bodydescwriter.h), joint links and actions, behind the resource and
// common modifier headers.
//
//   testsupport::MtnFile f{.version = 56};
//   f.bodies.push_back({.kind = 1, .shapes = {{.kind = 1}}});
//   std::vector<uint8_t> file = testsupport::WriteMtn(f);
#include <cstdint>
#include <vector>

#include "testsupport/physicsint/bodydescwriter.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace testsupport {

struct MtnJoint {
  uint32_t type = 2;
  uint32_t attachedKey = 0;
  int32_t attachedIndex = 0;
  int32_t attachedPart = 0;
  int32_t basePart = 0;
  // The type's data as the version stores it, word by word.
  std::vector<float> data = {};
};

struct MtnSettings {
  std::vector<uint32_t> parts = {0};
  int32_t motionMode = -1;
  float jointStrength = -1.0f, mass = 0.0f, damping1 = -1.0f, damping2 = -1.0f;
  uint32_t setGroup = 0;
  int32_t group = 5;
  int32_t transitionMode = -1;
  float transitionTarget = -1.0f, transitionTime = 0.0f;
};

struct MtnAction {
  int32_t id = 1;
  uint32_t selectable = 0, notify = 0, timed = 0, randomTime = 0, suspendParts = 0;
  std::vector<uint32_t> parts = {};
  std::vector<MtnSettings> settings = {};
};

struct MtnFile {
  uint32_t version = 56;
  bool bigEndian = false;
  uint32_t gameMaterialsKey = 0;
  uint32_t visualKey = 0;
  uint32_t wordA = 0;
  std::vector<uint32_t> indexList = {};
  float values[4] = {1.0f, 0.3f, 0.2f, 0.5f};
  uint32_t value5 = 0;
  uint32_t soundKeys[3] = {0, 0, 0};
  uint32_t soundKinds[3] = {0, 0, 0};
  uint32_t wordB = 0;
  float wordC = -1.0f;
  std::vector<BodyRecord> bodies = {};
  // Legacy per-body data (versions 5 to 14); a version 9 or older file
  // stores this count first.
  uint32_t legacyCount = 0;
  std::vector<MtnJoint> joints = {};
  std::vector<MtnAction> actions = {};
  uint32_t wordD = 1;
};

inline uint32_t MtnTypeKey() { return TypeKey("MOTI"); }

// The payload after the common header.
inline std::vector<uint8_t> WriteMtnBody(const MtnFile& f) {
  const uint32_t v = f.version;
  BodyRecordWriter w(f.bigEndian);
  if (v <= 14) w.Skip(4);
  if (v > 2) w.U32(f.gameMaterialsKey);
  if (v > 12) w.U32(f.visualKey);
  if (v > 34) {
    w.U32(f.wordA).U32(static_cast<uint32_t>(f.indexList.size()));
    for (uint32_t i : f.indexList) w.U32(i);
  }
  if (v > 40) w.F32(f.values[0]);
  if (v > 34) {
    w.F32(f.values[1]).F32(f.values[2]).F32(f.values[3]).U32(f.value5);
    for (int i = 0; i < 3; ++i) w.U32(f.soundKeys[i]).U32(f.soundKinds[i]);
  }
  if (v > 41) w.U32(f.wordB);
  if (v > 55) w.F32(f.wordC);
  w.U32(static_cast<uint32_t>(f.bodies.size()));
  for (const BodyRecord& b : f.bodies) {
    if (v > 9 && v <= 17) w.Skip(v <= 10 ? 72 : 8);
    w.Body(v, b);
  }
  if (v > 4 && v <= 14) {
    size_t n = f.bodies.size();
    if (v <= 9) {
      w.U32(f.legacyCount);
      n = f.legacyCount;
    }
    for (size_t i = 0; i < n; ++i) {
      if (v > 5) w.Skip(4);
      if (i < f.bodies.size()) w.Skip(4 * static_cast<uint32_t>(f.bodies[i].shapes.size()));
    }
  }
  w.U32(static_cast<uint32_t>(f.joints.size()));
  for (const MtnJoint& j : f.joints) {
    w.U32(j.type).U32(j.attachedKey);
    if (v >= 22) w.U32(static_cast<uint32_t>(j.attachedIndex));
    w.U32(static_cast<uint32_t>(j.attachedPart)).U32(static_cast<uint32_t>(j.basePart));
    for (float x : j.data) w.F32(x);
  }
  if (v > 25) {
    w.U32(static_cast<uint32_t>(f.actions.size()));
    for (const MtnAction& a : f.actions) {
      w.U32(static_cast<uint32_t>(a.id));
      if (v > 26) w.U32(a.selectable);
      if (v > 36) w.U32(a.notify);
      if (v > 32) {
        w.U32(a.timed).U32(a.randomTime).U32(a.suspendParts).U32(static_cast<uint32_t>(a.parts.size()));
        for (uint32_t p : a.parts) w.U32(p);
      }
      w.U32(static_cast<uint32_t>(a.settings.size()));
      for (const MtnSettings& s : a.settings) {
        w.U32(static_cast<uint32_t>(s.parts.size()));
        for (uint32_t p : s.parts) w.U32(p);
        if (v == 32) w.Skip(12).U32(1).Skip(4);
        if (v <= 47) w.Skip(12);
        w.U32(static_cast<uint32_t>(s.motionMode));
        if (v > 26) w.F32(s.jointStrength).F32(s.mass);
        if (v > 47) w.F32(s.damping1).F32(s.damping2);
        if (v > 30) w.U32(s.setGroup).U32(static_cast<uint32_t>(s.group));
        if (v <= 28)
          w.Skip(8);
        else
          w.U32(static_cast<uint32_t>(s.transitionMode)).F32(s.transitionTarget);
        w.F32(s.transitionTime);
      }
    }
  }
  if (v >= 23) w.U32(f.wordD);
  return w.Bytes();
}

// A whole file. The common header is always little-endian; the payload
// words follow the file's byte order (the reader's swap flag).
inline std::vector<uint8_t> WriteMtn(const MtnFile& f, uint32_t modifierFlags = 0x3) {
  ResourceFileWriter w(MtnTypeKey(), f.version, f.bigEndian);
  w.U32(0xC0DEC0DEu).U16(2).U32(modifierFlags).U16(68).U16(0).U32(0);
  const std::vector<uint8_t> body = WriteMtnBody(f);
  w.Bytes(body.data(), body.size());
  return w.Build();
}

}  // namespace testsupport
