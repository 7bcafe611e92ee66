#pragma once
// InstanceBoneMap: what a visual instance of a skinned geometry tells the
// skin modifier about its skeleton. For each bone of the skin modifier a
// lookup byte selects an object bone; the two matrix arrays (supplied by
// the skeleton's owner: the bones' object-space pose and their inverse
// bind poses) are read from their second entry on, so byte j - 1 selects
// object bone j. Byte 255 selects nothing: the palette then holds the
// identity for that bone.
#include <cstdint>

#include "kernel/math/matrix44.h"

class VertexModifier;

struct InstanceBoneMap {
  static constexpr uint8_t kNoBone = 255;

  InstanceBoneMap() { m_Matrix.SetIdentity(); }
  ~InstanceBoneMap() { FreeLookup(); }
  InstanceBoneMap(const InstanceBoneMap&) = delete;
  InstanceBoneMap& operator=(const InstanceBoneMap&) = delete;

  // One lookup byte per bone of the skin (the skin's bone ids searched in
  // the n object ids); false (the map cleared) without a skin bone table
  // or when the lookup cannot be had.
  bool Build(const VertexModifier& skin, const uint32_t* objectIds, uint32_t n);
  // The matrices the palette reads: matrices (one per object bone) and
  // matricesB; the map becomes active when matricesB is set.
  void SetMatrices(const mth::Matrix44* matrices, const mth::Matrix44* matricesB);
  // 1 and the bone's matrix when the bone is below the matrix count.
  uint32_t GetMatrix(uint32_t bone, mth::Matrix44* out) const;
  void FreeLookup();
  void Clear();
  // The same lookup and matrices as another map; false (cleared) when the
  // lookup cannot be had.
  bool CopyFrom(const InstanceBoneMap& other);

  mth::Matrix44 m_Matrix;
  uint32_t mu32_Words[3] = {};
  uint32_t mu32_Active = 0;
  uint32_t mu32_MatrixCount = 0;
  uint8_t* mp_BoneLookup = nullptr;  // 16-byte aligned, size rounded to 16
  uint32_t mu32_LookupCount = 0;
  const mth::Matrix44* mp_Matrices = nullptr;
  const mth::Matrix44* mp_MatricesB = nullptr;
};
