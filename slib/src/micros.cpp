// The mixer's micros: settings from the micro configuration each frame,
// blended with the playing micro sets by priority and weight; positions,
// orientations and velocities from the world objects they follow.
#include <cstring>

#include "slib/engine.h"
#include "slib/groupinserts.h"
#include "slib/levels.h"
#include "slib/mixer.h"
#include "slib/soundcurves.h"
#include "slib/worldobjects.h"

namespace slib {

void ApplyMicroGain(const MicroRecord& micro, float* gain) {
  float g = *gain * MillibelsToGain(micro.settings.m_microLevel);
  if (g < 1e-7f) g = 0.0f;
  if (g > 1000000.0f) g = 1000000.0f;
  *gain = g;
}

// First step of the micro frame: it resets the blend, ApplyMicroDef adds the playing sets,
// MicroEndFrame settles the result, and CommitMicros shows the new placement to readers. The
// active list follows the configuration's order, so its first entry is the listener
// InsertFrame::Gather picks.
void Mixer::MicroBeginFrame() {
  m_ActiveMicroCount = 0;
  if (!m_pMicroConfig) return;
  for (uint32_t i = 0; i < m_pMicroConfig->m_MicroCount && m_ActiveMicroCount < kMicroCount; ++i) {
    const MicroDef& def = m_pMicroConfig->m_pMicros[i];
    if (def.id >= kMicroCount) continue;
    m_ActiveMicros[m_ActiveMicroCount++] = def.id;
    MicroRecord& m = m_Micros[def.id];
    m.overridePriority = 0;
    m.overrideLevel = 0;
    m.additivePriority = 0;
    m.additiveSum = 0;
    // Each frame's micro sets start over against the configuration.
    m.settingsPriority = 0;
    m.settings.CopyFrom(def);
    // Must come after CopyFrom, which would overwrite the forced output.
    if (m_ForcedOutput != static_cast<int32_t>(kNoForcedOutput)) m.settings.i32_PhysicalOutput = m_ForcedOutput;
    m.settingsWeight = 0.0f;
  }
}

// Levels and the other settings are chosen separately. Additive levels are summed whatever their
// priority; among overriding ones the highest priority wins, and at a tie the first applied stays.
// For the cosines, a higher priority starts a new weighted sum and an equal one adds to it, while
// inserts are merged in only by a definition that raises the priority.
void Mixer::ApplyMicroDef(const MicroDef& def, float weight, uint32_t priority) {
  if (def.id >= kMicroCount) return;
  MicroRecord& m = m_Micros[def.id];
  const int32_t level = ClampLevel(RoundLevel(static_cast<float>(def.m_microLevel) * weight));
  if (!(def.m_microFlags & MicroDef::kOverride)) {
    m.additiveSum += level;
    if (priority > m.additivePriority) m.additivePriority = priority;
  } else if (m.overridePriority < priority) {
    m.overrideLevel = level;
    m.overridePriority = priority;
  }
  MicroDef& s = m.settings;
  if (priority > m.settingsPriority) {
    m.settingsPriority = priority;
    for (uint32_t i = 0; i < 2; ++i) {
      s.m_panCosInside[i] = def.m_panCosInside[i] * weight;
      s.m_panCosOutside[i] = def.m_panCosOutside[i] * weight;
    }
    for (uint32_t i = 0; i < def.insertCount; ++i) {
      const MicroInsert* insert = def.inserts[i];
      if (!insert) continue;
      if (MicroInsert* own = s.FindInsert(insert->GetId())) {
        own->CopyFrom(*insert);
      } else if (MicroInsert* clone = insert->Clone()) {
        // The micro owns the clone once AddInsert succeeds; a refused clone has to be deleted
        // here.
        if (!s.AddInsert(clone)) DeleteMicroInsert(clone);
      }
    }
    m.settingsWeight = weight;
  } else if (priority == m.settingsPriority) {
    for (uint32_t i = 0; i < 2; ++i) {
      s.m_panCosInside[i] += def.m_panCosInside[i] * weight;
      s.m_panCosOutside[i] += def.m_panCosOutside[i] * weight;
    }
    m.settingsWeight += weight;
  }
}

void Mixer::MicroEndFrame(Engine* engine) {
  WorldObjectsInterface* world = g_pWorldObjects.Get();
  const float step = engine ? engine->GetFrameTime() : 0.0f;
  // With no frame time, inverse and limit are both 0, so the velocity keeps its last value.
  const float inverse = step > 0.0f ? 1.0f / step : 0.0f;
  const float limit = step * (engine ? engine->m_MicAccMax : 0.0f);
  for (uint32_t i = 0; i < m_ActiveMicroCount; ++i) {
    MicroRecord& m = m_Micros[m_ActiveMicros[i]];
    ObjectMatrix matrix;
    if (m.orientationSource && world) {
      world->GetGlobalMatrix(m.orientationSource, &matrix);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.pendingOrientation[r * 3 + c] = matrix.m[r][c];
    }
    if (m.positionSource && world) {
      world->GetGlobalMatrix(m.positionSource, &matrix);
      // Row 3 of the matrix holds the position.
      std::memcpy(m.pendingPosition, matrix.m[3], sizeof(m.pendingPosition));
    }
    // The velocity changes by at most the acceleration limit per frame.
    for (int k = 0; k < 3; ++k) {
      // With a limit of 1, a last velocity of 2 and a raw one of 5, the result is 3.
      float v = (m.pendingPosition[k] - m.previousPendingPosition[k]) * inverse;
      const float lo = m.pendingVelocity[k] - limit, hi = m.pendingVelocity[k] + limit;
      v = v < lo ? lo : (v > hi ? hi : v);
      m.pendingVelocity[k] = v;
    }
    std::memcpy(m.previousPendingPosition, m.pendingPosition, sizeof(m.pendingPosition));
    // Turns the weighted sums into averages: 0.8 at weight 0.25 and 0.2 at weight 0.5 sum to 0.3,
    // and 0.3 / 0.75 is 0.4. When no set was applied the weight is 0 and the configured cosines
    // stay.
    if (m.settingsWeight >= 1e-7f)
      for (uint32_t k = 0; k < 2; ++k) {
        m.settings.m_panCosInside[k] /= m.settingsWeight;
        m.settings.m_panCosOutside[k] /= m.settingsWeight;
      }
    // At equal priority the sum wins; an override at 3 beats additive levels at 2. The level
    // copied from the configuration is replaced in either case.
    m.settings.m_microLevel = m.additivePriority < m.overridePriority ? m.overrideLevel : m.additiveSum;
  }
}

// Readers see the placement of the last commit until this runs; the settings have no such second
// copy and change at once.
void Mixer::CommitMicros() {
  for (uint32_t i = 0; i < m_ActiveMicroCount; ++i) {
    MicroRecord& m = m_Micros[m_ActiveMicros[i]];
    std::memcpy(m.position, m.pendingPosition, sizeof(m.position));
    std::memcpy(m.orientation, m.pendingOrientation, sizeof(m.orientation));
    std::memcpy(m.velocity, m.pendingVelocity, sizeof(m.velocity));
  }
}

const MicroRecord* Mixer::NextMicro(uint32_t* cursor) const {
  if (!cursor || *cursor >= m_ActiveMicroCount) return nullptr;
  return &m_Micros[m_ActiveMicros[(*cursor)++]];
}

void Mixer::SetMicroOrientation(uint32_t id, const float rows[9]) {
  if (id >= kMicroCount) return;
  // With a source still set, MicroEndFrame would overwrite the given rows from the followed
  // object. The attached reference stays held.
  m_Micros[id].orientationSource = nullptr;
  std::memcpy(m_Micros[id].pendingOrientation, rows, sizeof(float) * 9);
}

void Mixer::SetMicroPosition(uint32_t id, const float position[3]) {
  if (id >= kMicroCount) return;
  m_Micros[id].positionSource = nullptr;
  std::memcpy(m_Micros[id].pendingPosition, position, sizeof(float) * 3);
}

void Mixer::DropMicroReference(Gao* object) {
  if (object && g_Engine) g_Engine->ReleaseOwnerReference(object);
}

void Mixer::AttachMicro(uint32_t id, Gao* object) {
  if (id >= kMicroCount) return;
  MicroRecord& m = m_Micros[id];
  // The new reference is taken before the old one is dropped, so attaching the same object again
  // does not leave it unreferenced in between.
  if (object && g_Engine) g_Engine->AddOwnerReference(object);
  DropMicroReference(m.attached);
  m.attached = m.orientationSource = m.positionSource = object;
}

void Mixer::ForgetMicroObject(Gao* object) {
  if (!object) return;
  // Every micro, active or not: none may keep an object that goes away.
  for (MicroRecord& m : m_Micros) {
    if (m.attached != object) continue;
    DropMicroReference(m.attached);
    m.attached = m.orientationSource = m.positionSource = nullptr;
  }
}

void Mixer::ForgetAllMicroObjects() {
  for (MicroRecord& m : m_Micros) {
    DropMicroReference(m.attached);
    m.attached = m.orientationSource = m.positionSource = nullptr;
  }
}

}  // namespace slib
