/*
 * Places a sound at a weighted mean of listed objects and fixed points. WeightedSourcePosition
 * finds the mean as heard from one micro, and Apply merges the means of the frame's micros into
 * one position for the sound. Both lists are plain arrays, replaced by a copy one entry longer on
 * each addition and freed when they empty. Listed objects hold an owner reference with the engine;
 * an entry blanked by ForgetObject stays as a gap until Apply has it removed.
 */
#include "slib/multisourceinsert.h"

#include <cmath>
#include <cstring>

#include "slib/engine.h"
#include "slib/mixer.h"
#include "slib/mixingsoundobject.h"
#include "slib/recordalloc.h"
#include "slib/worldobjects.h"

namespace slib {

namespace {

// The list with one entry more (the old entries copied) or null.
template <class T>
T* SourcesGrown(const T* old, uint32_t count) {
  // The old list stays with the caller, who frees it after storing the new entry. On null it is
  // still intact.
  T* grown = AllocZeroed<T>(count + 1);
  if (grown && count) std::memcpy(static_cast<void*>(grown), old, sizeof(T) * count);
  return grown;
}

// Removes entry i; the list is freed when it empties.
template <class T>
void SourcesErase(T*& list, uint32_t& count, uint32_t i) {
  // The ranges overlap, hence memmove: erasing entry 1 of 4 moves two entries down. The index must
  // be below count.
  std::memmove(static_cast<void*>(list + i), list + i + 1, sizeof(T) * (count - i - 1));
  if (--count == 0) {
    FreeBlock(list);
    list = nullptr;
  }
}

// Compares axis by axis, so the tolerance is a box and not a radius.
bool SourcesNear(const mth::Vector3& a, const mth::Vector3& b, float e) {
  return std::fabs(a.x - b.x) <= e && std::fabs(a.y - b.y) <= e && std::fabs(a.z - b.z) <= e;
}

float SourcesInverseSquare(float d) {
  // Keeps the division away from zero and caps the weight at 1e10.
  const float r = d < 0.00001f ? 1.0f / 100000.0f : d;
  return 1.0f / (r * r);
}

}  // namespace

MultiSourceInsert::~MultiSourceInsert() { Clear(); }

void MultiSourceInsert::ForgetObject(const Gao* object) {
  // The entry is blanked, not erased, and no owner reference is released for it.
  for (uint32_t i = 0; object && i < m_ObjectCount; ++i)
    if (m_ppObjects[i] == object) m_ppObjects[i] = nullptr;
}

void MultiSourceInsert::Clear() {
  // Listing an object took a reference on it; dropping the list gives
  // them back, or the owner table would count the objects forever.
  for (uint32_t i = 0; g_Engine && i < m_ObjectCount; ++i)
    if (m_ppObjects[i]) g_Engine->ReleaseOwnerReference(m_ppObjects[i]);
  FreeBlock(m_ppObjects);
  FreeBlock(m_pPoints);
  m_ppObjects = nullptr;
  m_pPoints = nullptr;
  m_ObjectCount = m_PointCount = 0;
}

// A null argument would match a blanked entry, so AddObject and RemoveObject test for null before
// calling.
int32_t MultiSourceInsert::FindObject(const Gao* object) const {
  for (uint32_t i = 0; i < m_ObjectCount; ++i)
    if (m_ppObjects[i] == object) return static_cast<int32_t>(i);
  return -1;
}

int32_t MultiSourceInsert::FindPoint(const mth::Vector3& point) const {
  for (uint32_t i = 0; i < m_PointCount; ++i)
    if (SourcesNear(m_pPoints[i], point, 0.0000001f)) return static_cast<int32_t>(i);
  return -1;
}

uint32_t MultiSourceInsert::AddObject(Gao* object) {
  if (!object || FindObject(object) >= 0) return 0;
  Gao** grown = SourcesGrown(m_ppObjects, m_ObjectCount);
  if (!grown) return 0;
  grown[m_ObjectCount++] = object;
  FreeBlock(m_ppObjects);
  m_ppObjects = grown;
  // Counted only once the object is in the list, so a refused or failed addition leaves no
  // reference behind.
  if (g_Engine) g_Engine->AddOwnerReference(object);
  return 1;
}

uint32_t MultiSourceInsert::RemoveObject(Gao* object) {
  const int32_t i = object ? FindObject(object) : -1;
  if (i < 0) return 0;
  SourcesErase(m_ppObjects, m_ObjectCount, static_cast<uint32_t>(i));
  if (g_Engine) g_Engine->ReleaseOwnerReference(object);
  return 1;
}

// Duplicates are accepted, and a point listed twice weighs twice.
uint32_t MultiSourceInsert::AddPoint(const mth::Vector3& point) {
  mth::Vector3* grown = SourcesGrown(m_pPoints, m_PointCount);
  if (!grown) return 0;
  grown[m_PointCount++] = point;
  FreeBlock(m_pPoints);
  m_pPoints = grown;
  return 1;
}

uint32_t MultiSourceInsert::RemovePoint(const mth::Vector3& point) {
  // The tolerance is wider than in FindPoint. The first match is removed, and the result is 1 even
  // if nothing matched.
  for (uint32_t i = 0; i < m_PointCount; ++i)
    if (SourcesNear(m_pPoints[i], point, 0.0001f)) {
      SourcesErase(m_pPoints, m_PointCount, i);
      break;
    }
  return 1;
}

// Weighs each source by the inverse square of its distance to m. Sources on a line at distances 1
// and 2 weigh 1 and 0.25, so the mean lies at 1.5 / 1.25 = 1.2 and g is 1 / 1.2, about 0.83. A
// blanked object clears complete, but the remaining sources are still summed.
bool MultiSourceInsert::WeightedSourcePosition(const mth::Vector3& m, mth::Vector3* q, float* g,
                                               bool* complete) const {
  float weights = 0.0f;
  mth::Vector3 sum;
  uint32_t sources = 0;
  *complete = true;
  auto add = [&](const mth::Vector3& p) {
    const float w = SourcesInverseSquare((p - m).Length());
    weights += w;
    sum += p * w;
    ++sources;
  };
  WorldObjectsInterface* world = g_pWorldObjects.Get();
  for (uint32_t i = 0; i < m_ObjectCount; ++i) {
    if (!m_ppObjects[i]) {
      *complete = false;
      continue;
    }
    if (!world) continue;
    ObjectMatrix matrix;
    world->GetGlobalMatrix(m_ppObjects[i], &matrix);
    add({matrix.m[3][0], matrix.m[3][1], matrix.m[3][2]});
  }
  for (uint32_t i = 0; i < m_PointCount; ++i) add(m_pPoints[i]);
  // Written as a negation so that a NaN sum is refused as well.
  if (!sources || !(weights > 0.0f)) return false;
  *q = sum * (1.0f / weights);
  const float d = (*q - m).Length();
  *g = d < 0.00001f ? 100000.0f : 1.0f / d;
  return true;
}

void MultiSourceInsert::RemoveNullObjects() {
  // The index advances only past a kept entry, because erasing moves the next one into the same
  // place.
  for (uint32_t i = 0; i < m_ObjectCount;)
    if (!m_ppObjects[i])
      SourcesErase(m_ppObjects, m_ObjectCount, i);
    else
      ++i;
}

// The event number plays no part; each event places the sound afresh.
int32_t MultiSourceInsert::HandleEvent(uint32_t, MixingSoundObject* object) {
  Apply(object, InsertFrame::Gather(object));
  return 0;
}

void MultiSourceInsert::Apply(MixingSoundObject* object, const InsertFrame& frame) {
  mth::Vector3 total;
  float totalWeight = 0.0f;
  uint32_t contributed = 0;
  bool incomplete = false;
  for (uint32_t i = 0; i < frame.microCount; ++i) {
    const MicroRecord& micro = *frame.micros[i];
    mth::Vector3 q;
    float g = 0.0f;
    bool complete = true;
    // A micro with a gap among its sources is left out of this pass, even though a mean was found.
    if (!WeightedSourcePosition(MicroPosition(micro), &q, &g, &complete) || !complete) {
      incomplete = true;
      continue;
    }
    // The gain scales the weight before it is used, so a micro with more gain pulls the position
    // harder.
    ApplyMicroGain(micro, &g);
    total += q * g;
    totalWeight += g;
    ++contributed;
  }
  float position[3] = {total.x, total.y, total.z};
  if (contributed && totalWeight != 0.0f) {
    const mth::Vector3 p = total * (1.0f / totalWeight);
    position[0] = p.x;
    position[1] = p.y;
    position[2] = p.z;
  }
  object->SetPosition(position);
  // Without any usable micro the sound is lowered by 10000 millibels, or 100 dB, since its
  // position means nothing.
  if (!contributed) object->m_VolumeOffset -= 10000;
  // Done after the loop, because the micros above all walk the same object list.
  if (incomplete) RemoveNullObjects();
}

}  // namespace slib
