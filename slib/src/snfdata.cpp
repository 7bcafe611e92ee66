// Reading, resolving, mirroring and duplicating the data of a
// sound-propagation network.
#include "slib/snfdata.h"

#include <cstring>

#include "kernel/big/preloader.h"
#include "kernel/math/matrix44.h"
#include "kernel/mem/allocatorinterface.h"
#include "kernel/mem/new.h"
#include "slib/recordreader.h"
#include "slib/snfgeometry.h"
#include "slib/snfmemory.h"
#include "slib/snfshape.h"

namespace slib {

namespace {

constexpr uint32_t kSnfSkippedRecordBytes = 68;  // 4 bytes, then a 64-byte block
constexpr uint32_t kSnfNewRecordVersion = 0x40000;
constexpr uint32_t kSnfListedVersion = 0x30000;

// A stored list of dropped words: u32 n, then n words.
bool SnfSkipList(RecordReader& in) {
  uint32_t n = 0;
  // Widened to 64 bits first: 0x40000000 words times 4 would wrap to 0 in 32 bits.
  return in.U32(n) && in.Skip(uint64_t{n} * 4);
}

mth::Vector3 SnfUnit(const mth::Vector3& v) {
  const float l = v.Length();
  return l == 0.0f ? v : v * (1.0f / l);
}

void SnfFreeBinds(SnfTable& table) {
  for (uint32_t i = 0; i < table.bindCount; ++i) SnfTable::ReleaseEntryShape(table.binds[i]);
  snfmem::Free(table.binds);
  table.bindCount = 0;
}

}  // namespace

// The result points into the table's own array, so it is good only until the binds are freed or
// rebuilt.
SnfBindEntry* SnfTable::FindBind(uint32_t id) const {
  for (uint32_t i = 0; i < bindCount; ++i)
    if (binds[i].id == id) return &binds[i];
  return nullptr;
}

uint32_t* SnfTable::FindArea(uint32_t id) const {
  for (uint32_t i = 0; i < areaCount; ++i)
    if (areaIds[i] == id) return &areaIds[i];
  return nullptr;
}

void SnfTable::ReleaseEntryShape(SnfBindEntry& entry) {
  if (entry.shape) entry.shape->Release();
  entry.shape = nullptr;
}

void SnfData::Free() {
  // With a shared bind array table 1 shows table 0's entries: they are
  // released once.
  if (tables[1].binds == tables[0].binds) {
    tables[1].binds = nullptr;
    tables[1].bindCount = 0;
  }
  for (SnfTable& table : tables) {
    SnfFreeBinds(table);
    snfmem::Free(table.areaIds);
    table.areaCount = 0;
  }
  if (geometry)
    if (SnfGeometryInterface* floors = g_pSnfGeometry.Get()) floors->ReleaseGeometry(geometry);
  geometry = nullptr;
}

// Reads in stored order: the version, one option word from version 2 on, one table for version 0
// and two otherwise, the geometry key, the placement. From the tables on, a failure marks the
// reader failed and frees the partly filled tables.
bool SnfData::Load(RecordReader& in) {
  Free();
  if (!in.U32(networkVersion)) return false;
  if (networkVersion > 2 && !in.U32(mirrorBinds)) return false;
  if (networkVersion == 2 && !in.U32(sharedBindArray)) return false;
  const uint32_t tableCount = networkVersion == 0 ? 1 : 2;
  bool ok = true;
  for (uint32_t t = 0; ok && t < tableCount; ++t) ok = ReadTable(in, t);
  ok = ok && in.U32(geometryKey) && ReadPlacement(in);
  if (!ok) {
    in.Fail();
    Free();
  }
  return ok;
}

bool SnfData::ReadTable(RecordReader& in, uint32_t index) {
  SnfTable& table = tables[index];
  // No bind count or records are read here: table 1 borrows the pointer of table 0, which must
  // have been read first.
  if (index == 1 && sharedBindArray != 0) {
    table.bindCount = tables[0].bindCount;
    table.binds = tables[0].binds;
  } else {
    uint32_t count = 0;
    // The count is checked against the reader before it sizes an allocation.
    if (!in.U32(count) || !in.CanHold(count, kMinRecordBytes)) return false;
    table.binds = snfmem::Alloc<SnfBindEntry>(count);
    if (count != 0 && !table.binds) return in.Fail();
    // Counted as they are read, so that a failure frees what was made.
    for (uint32_t i = 0; i < count; ++i) {
      ++table.bindCount;
      if (!ReadBind(in, table.binds[i])) return false;
    }
  }
  uint32_t areas = 0;
  if (!in.U32(areas) || !in.CanHold(areas, kMinRecordBytes)) return false;
  table.areaIds = snfmem::Alloc<uint32_t>(areas);
  if (areas != 0 && !table.areaIds) return in.Fail();
  table.areaCount = areas;
  for (uint32_t i = 0; i < areas; ++i)
    if (!ReadArea(in, table.areaIds[i])) return false;
  return true;
}

// Only the id is kept, but the rest must be stepped over to reach the next record: version 0x20000
// has a list and 4 more bytes, 0x30000 only the 4 bytes, 0x40000 neither.
bool SnfData::ReadArea(RecordReader& in, uint32_t& id) {
  uint32_t version = 0;
  if (!in.U32(id) || !in.Skip(kSnfSkippedRecordBytes) || !in.U32(version)) return false;
  if (version >= kSnfNewRecordVersion) return true;
  if (version < kSnfListedVersion && !SnfSkipList(in)) return false;
  if (version > 0xFFFF && !in.Skip(4)) return false;
  return true;
}

namespace {

// Makes the entry's shape from a stored template: a shape of the template's
// bind type with its data, or none for a type that has no shape or data
// too short for its kind.
bool SnfReadShape(RecordReader& in, SnfBindEntry& entry) {
  SnfBindTemplate stored;
  if (!stored.Read(in)) return in.Fail();
  // Too little data is no error: the template has already been read, so loading goes on with an
  // entry without a shape.
  if (!SnfBind::HasDataFor(stored.bindType, stored.sectionCount, stored.radiusCount, stored.extentCount)) return true;
  SnfBind* shape = SnfBind::Create(stored.bindType);
  if (!shape) return true;
  if (!shape->CopyFrom(stored)) {
    shape->Release();
    return in.Fail();
  }
  // ResolveReferences looks for this bit to find the shapes of table 1 that table 0 is to share.
  if (stored.flags & SnfBind::kShared) shape->flags |= SnfBind::kShared;
  entry.shape = shape;
  return true;
}

}  // namespace

// The low 16 bits of the version tell whether a template may follow. 0x30001 has 4 skipped bytes,
// the template, then the link; 0x40001 has the link, a byte saying whether there is a shape, then
// the template; 0x40000 ends at once and leaves the link untouched.
bool SnfData::ReadBind(RecordReader& in, SnfBindEntry& entry) {
  uint32_t version = 0;
  if (!in.U32(entry.id) || !in.Skip(kSnfSkippedRecordBytes) || !in.U32(version)) return false;
  const bool hasTemplate = (version & 0xFFFF) != 0;
  if (version < kSnfNewRecordVersion) {
    if (hasTemplate && (!in.Skip(4) || !SnfReadShape(in, entry))) return false;
    if (version < kSnfListedVersion && !SnfSkipList(in)) return false;
    if (version > 0xFFFF && !in.U32(entry.link)) return false;
  } else if (hasTemplate) {
    uint8_t hasShape = 0;
    if (!in.U32(entry.link) || !in.U8(hasShape)) return false;
    if (hasShape != 0 && !SnfReadShape(in, entry)) return false;
  }
  return true;
}

bool SnfData::ReadPlacement(RecordReader& in) {
  mth::Matrix44 m;
  for (auto& row : m.m)
    for (float& v : row)
      if (!in.F32(v)) return false;
  if (!in.F32(scale.x) || !in.F32(scale.y) || !in.F32(scale.z)) return false;
  // The rotation is made orthonormal; the scale is kept but not applied.
  const mth::Vector3 r0 = SnfUnit(m.GetRow3(0));
  // Row 0 keeps its direction, row 1 is rebuilt at right angles to rows 2 and 0, and row 2 from
  // the first two, so skew and scale vanish. The stored row 1 is not used.
  const mth::Vector3 r1 = SnfUnit(m.GetRow3(2).Cross(r0));
  const mth::Vector3 r2 = SnfUnit(r0.Cross(r1));
  m.SetRow3(0, r0);
  m.SetRow3(1, r1);
  m.SetRow3(2, r2);
  m.m[0][3] = m.m[1][3] = m.m[2][3] = 0.0f;
  m.m[3][3] = 1.0f;
  transform.SetIdentity();
  transform.m_RotationMatrix = m;
  // The rotation matrix loses its translation row; m still has it for m_Translation below.
  transform.m_RotationMatrix.m[3][0] = transform.m_RotationMatrix.m[3][1] = transform.m_RotationMatrix.m[3][2] = 0.0f;
  transform.m_ScaledMatrix = transform.m_RotationMatrix;
  transform.m_Translation = m.GetTranslation();
  // Has to follow the transform's last change, as ToLocal works from this inverse.
  inverse.SetInverse(transform);
  return true;
}

mth::Vector3 SnfData::ToLocal(const mth::Vector3& world) const {
  return inverse.m_RotationMatrix.TransformVector(world) + inverse.m_Translation;
}

mth::Vector3 SnfData::ToWorld(const mth::Vector3& local) const { return SnfToWorld(&transform, local); }

// The entries of both tables are visited, so a shape shown by both is asked twice.
void SnfData::RequestCurves() {
  for (const SnfTable& table : tables)
    for (uint32_t i = 0; i < table.bindCount; ++i)
      if (table.binds[i].shape) table.binds[i].shape->RequestCurves();
}

void SnfData::RequestGeometry() {
  loa::Interface* preloader = loa::g_pInterface;
  if (geometry || geometryKey == big::InvalidKey || !preloader || !g_pSnfGeometry.Get()) return;
  preloader->RequestLoad(geometryKey, &geometry, &SnfLoadGeometry, 0, 0, true, big::InvalidKey);
}

// Ids are compared without the runtime mark and one past the largest gets it: 5, 9 and a marked 12
// give a marked 13. Empty tables give a marked 1.
uint32_t SnfData::NextRuntimeId() const {
  uint32_t largest = 0;
  for (const SnfTable& table : tables)
    for (uint32_t i = 0; i < table.bindCount; ++i) {
      const uint32_t id = table.binds[i].id & ~kRuntimeId;
      if (id > largest) largest = id;
    }
  return (largest + 1) | kRuntimeId;
}

bool SnfData::MirrorBinds() {
  // Taken while table 1 still has its old entries, so the new ids go beyond theirs.
  uint32_t next = NextRuntimeId();
  // A shared array is detached first, otherwise freeing table 1 would free the binds of table 0
  // that are copied below.
  if (tables[1].binds == tables[0].binds) {
    tables[1].binds = nullptr;
    tables[1].bindCount = 0;
  }
  SnfFreeBinds(tables[1]);
  const uint32_t count = tables[0].bindCount;
  SnfBindEntry* mirror = snfmem::Alloc<SnfBindEntry>(count);
  if (count != 0 && !mirror) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const SnfBindEntry& source = tables[0].binds[i];
    mirror[i].id = next++ | kRuntimeId;
    mirror[i].link = source.link;
    // Mirrors hold a counted reference to the same shape, not a clone, so a change to it shows in
    // both tables.
    mirror[i].shape = source.shape ? source.shape->AddRef() : nullptr;
  }
  tables[1].binds = mirror;
  tables[1].bindCount = count;
  return true;
}

bool SnfData::ResolveReferences() {
  if (sharedBindArray != 0) return MirrorBinds();
  for (uint32_t i = 0; i < tables[1].bindCount; ++i) {
    SnfBind* shape = tables[1].binds[i].shape;
    if (!shape || !(shape->flags & SnfBind::kShared)) continue;
    for (uint32_t j = 0; j < tables[0].bindCount; ++j) {
      SnfBindEntry& target = tables[0].binds[j];
      // A table 1 shape marked shared replaces that of the first table 0 entry with the same link.
      // An entry that already has this very shape is passed over and the search goes on.
      if (target.link != tables[1].binds[i].link || target.shape == shape) continue;
      SnfTable::ReleaseEntryShape(target);
      target.shape = shape->AddRef();
      break;
    }
  }
  return true;
}

// Areas are copied and shapes cloned, while the geometry is shared by reference. A failed
// allocation or clone deletes the half-built copy and returns null.
SnfData* SnfData::Duplicate() const {
  SnfData* copy = mem::New<SnfData>();
  if (!copy) return nullptr;
  copy->networkVersion = networkVersion;
  copy->mirrorBinds = mirrorBinds;
  copy->geometryKey = geometryKey;
  if (geometry) {
    SnfGeometryInterface* floors = g_pSnfGeometry.Get();
    loa::Interface* preloader = loa::g_pInterface;
    // The geometry is shared only when both references can be accounted
    // for; otherwise the copy has none (and no area) rather than a
    // reference that would be released twice.
    if (floors && preloader) {
      preloader->AddRef(geometry);
      floors->MarkShared(geometry);
      copy->geometry = geometry;
    }
  }
  copy->transform = transform;
  copy->inverse = inverse;
  copy->scale = scale;
  bool ok = true;
  for (uint32_t t = 0; ok && t < 2; ++t) {
    const SnfTable& from = tables[t];
    SnfTable& to = copy->tables[t];
    if (from.areaCount) {
      to.areaIds = snfmem::Alloc<uint32_t>(from.areaCount);
      ok = to.areaIds != nullptr;
      if (ok) std::memcpy(to.areaIds, from.areaIds, sizeof(uint32_t) * from.areaCount);
      to.areaCount = ok ? from.areaCount : 0;
    }
    // With mirrorBinds set, table 1 is left without binds here and filled by MirrorBinds at the
    // end, so its entries get new ids and share the cloned shapes.
    if (!ok || (t == 1 && mirrorBinds != 0)) continue;
    // A shared array stays shared in the copy, pointing at the copy's table 0 and not at the
    // source's.
    if (t == 1 && from.binds == tables[0].binds) {
      to.binds = copy->tables[0].binds;
      to.bindCount = copy->tables[0].bindCount;
      copy->sharedBindArray = sharedBindArray;
      continue;
    }
    to.binds = snfmem::Alloc<SnfBindEntry>(from.bindCount);
    ok = from.bindCount == 0 || to.binds != nullptr;
    for (uint32_t i = 0; ok && i < from.bindCount; ++i) {
      // Counted before the clone, so that after a failure the entries made so far are within the
      // count.
      ++to.bindCount;
      to.binds[i].id = from.binds[i].id;
      to.binds[i].link = from.binds[i].link;
      if (from.binds[i].shape) ok = (to.binds[i].shape = from.binds[i].shape->Clone()) != nullptr;
    }
  }
  if (ok && mirrorBinds != 0) ok = copy->MirrorBinds();
  if (!ok) {
    mem::Delete(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace slib
