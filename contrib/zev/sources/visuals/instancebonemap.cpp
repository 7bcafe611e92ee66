/*
 * Translates a skin modifier's bones to an object's bones through a table of bytes, and holds the
 * two matrix arrays used with it. Build makes the table and SetMatrices then attaches the arrays,
 * in that order, because Build clears both arrays and the active flag needs the table. The map
 * owns the table, while the matrix arrays are borrowed and must outlive their use.
 */
#include "visuals/instancebonemap.h"

#include <cstring>

#include "kernel/mem/allocatorinterface.h"
#include "visuals/vertexmodifier.h"

bool InstanceBoneMap::Build(const VertexModifier& skin, const uint32_t* objectIds, uint32_t n) {
  Clear();
  const uint32_t* bones = nullptr;
  const uint32_t count = skin.GetBoneTable(&bones);
  if (count == 0 || !bones) return false;
  // Rounds up to a multiple of 16, so 17 bones take 32 bytes; the padding is filled with kNoBone
  // too.
  const uint32_t bytes = (count + 15u) & ~15u;
  auto* lookup = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(bytes, 16));
  if (!lookup) return false;
  for (uint32_t i = 0; i < bytes; ++i) lookup[i] = kNoBone;
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = 0; objectIds && j < n; ++j) {
      if (objectIds[j] != bones[i]) continue;
      // The arrays are read from their second entry: id j is byte j - 1,
      // and the first id has no byte of its own (255).
      lookup[i] = static_cast<uint8_t>(j - 1u);
      // When an id is repeated, its first position counts.
      break;
    }
  }
  mp_BoneLookup = lookup;
  mu32_LookupCount = count;
  mu32_MatrixCount = n;
  m_Matrix.SetIdentity();
  return true;
}

void InstanceBoneMap::SetMatrices(const mth::Matrix44* matrices, const mth::Matrix44* matricesB) {
  // A null first array keeps the one set before, whereas a null second array is stored and makes
  // the map inactive.
  if (matrices) mp_Matrices = matrices;
  mp_MatricesB = matricesB;
  mu32_Active = (mp_BoneLookup && matricesB) ? 1u : 0u;
}

bool InstanceBoneMap::CopyFrom(const InstanceBoneMap& other) {
  // Without this test, Clear would free the very table that is to be copied.
  if (&other == this) return true;
  Clear();
  if (other.mp_BoneLookup) {
    const uint32_t bytes = (other.mu32_LookupCount + 15u) & ~15u;
    mp_BoneLookup = static_cast<uint8_t*>(mem::GetAllocator()->AllocAligned(bytes ? bytes : 16, 16));
    if (!mp_BoneLookup) return false;
    std::memcpy(mp_BoneLookup, other.mp_BoneLookup, bytes);
    mu32_LookupCount = other.mu32_LookupCount;
  }
  m_Matrix = other.m_Matrix;
  mu32_MatrixCount = other.mu32_MatrixCount;
  // Only the pointers are copied, so both maps read the same matrices.
  mp_Matrices = other.mp_Matrices;
  mp_MatricesB = other.mp_MatricesB;
  mu32_Active = other.mu32_Active;
  return true;
}

uint32_t InstanceBoneMap::GetMatrix(uint32_t bone, mth::Matrix44* out) const {
  if (bone >= mu32_MatrixCount || !mp_Matrices || !out) return 0;
  *out = mp_Matrices[bone];
  return 1;
}

void InstanceBoneMap::FreeLookup() {
  if (mp_BoneLookup) mem::GetAllocator()->FreeAligned(mp_BoneLookup);
  mp_BoneLookup = nullptr;
  mu32_LookupCount = 0;
}

void InstanceBoneMap::Clear() {
  FreeLookup();
  mu32_Active = 0;
  mu32_MatrixCount = 0;
  mp_Matrices = nullptr;
  mp_MatricesB = nullptr;
}
