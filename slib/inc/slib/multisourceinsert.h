#pragma once
// The sources insert (kind 28): a sound heard from several places. The
// script fills a list of world objects and a list of fixed points; every
// frame the sound is placed, for each micro, at the sources' average
// weighted by inverse square distance to that micro, and the micros'
// answers are averaged by the micros' own weights.
#include <cstdint>

#include "kernel/math/vector.h"
#include "slib/insertframe.h"
#include "slib/soundinserts.h"

class Gao;

namespace slib {

class MultiSourceInsert final : public SoundInsert {
 public:
  explicit MultiSourceInsert(MultiSourceInsertDescriptor* d) : SoundInsert(d, 0x2) {}
  ~MultiSourceInsert() override;
  int32_t HandleEvent(uint32_t event, MixingSoundObject* object) override;
  void Apply(MixingSoundObject* object, const InsertFrame& frame);

  // 1 when added (the object's owner reference raised); 0 for null or an
  // object already listed, or when the list cannot grow.
  uint32_t AddObject(Gao* object);
  uint32_t RemoveObject(Gao* object);
  uint32_t AddPoint(const mth::Vector3& point);
  // Removes the first point within 0.0001 on every axis; 1 in every case.
  uint32_t RemovePoint(const mth::Vector3& point);
  // The index of the object, or -1.
  int32_t FindObject(const Gao* object) const;
  // The index of the first point within 0.0000001 on every axis, or -1.
  int32_t FindPoint(const mth::Vector3& point) const;
  // Both lists freed; the listed objects' owner references dropped.
  void Clear();
  // The object's entry becomes empty (its reference already gone with
  // the object).
  void ForgetObject(const Gao* object);

  uint32_t GetObjectCount() const { return m_ObjectCount; }
  uint32_t GetPointCount() const { return m_PointCount; }

 private:
  // The weighted position of the sources for a micro at m, and the
  // micro's weight; false when there is no source; complete is false
  // when the object list holds a null entry.
  bool WeightedSourcePosition(const mth::Vector3& m, mth::Vector3* q, float* g, bool* complete) const;
  void RemoveNullObjects();

  uint32_t m_ObjectCount = 0;
  Gao** m_ppObjects = nullptr;
  uint32_t m_PointCount = 0;
  mth::Vector3* m_pPoints = nullptr;
};

}  // namespace slib
