#pragma once
// The data of a sound-propagation network: two independent tables laid
// over one floor (each with its area ids and its binds), the floor
// geometry's key, and the network's placement. Read from a network modifier
// file; every count is checked against the bytes left before anything is
// allocated, and a record that does not fit is refused as a whole.
#include <cstdint>

#include "kernel/math/transform.h"
#include "kernel/math/vector.h"

namespace slib {

class RecordReader;
class SnfBind;

// One bind of a table. The stored entry is three 32-bit words; in memory
// the shape pointer takes eight bytes.
struct SnfBindEntry {
  uint32_t id;
  uint32_t link;
  SnfBind* shape;  // may be null: the bind is then skipped by every query
};
static_assert(sizeof(SnfBindEntry) == 16, "id, link and a 64-bit shape pointer");

struct SnfTable {
  uint32_t areaCount = 0;
  uint32_t* areaIds = nullptr;
  uint32_t bindCount = 0;
  SnfBindEntry* binds = nullptr;

  // The entry with the id, or null.
  SnfBindEntry* FindBind(uint32_t id) const;
  // The area id's slot, or null when the table does not list it.
  uint32_t* FindArea(uint32_t id) const;
  // Releases the entry's shape and clears it.
  static void ReleaseEntryShape(SnfBindEntry& entry);
};

class SnfData {
 public:
  // Ids made at run time carry this bit.
  static constexpr uint32_t kRuntimeId = 0x80000000u;
  static constexpr uint32_t kUnresolved = 0x10000000u;
  // A stored area or bind record is at least this long (id, 68 skipped
  // bytes, version).
  static constexpr uint32_t kMinRecordBytes = 76;

  SnfData() = default;
  SnfData(const SnfData&) = delete;
  SnfData& operator=(const SnfData&) = delete;
  ~SnfData() { Free(); }

  // Reads the stored network. False when it is short or malformed; what
  // was read is freed again and nothing was requested from the preloader.
  bool Load(RecordReader& in);
  // Asks the preloader for every shape's curves (after the file was
  // accepted).
  void RequestCurves();
  // Asks the preloader for the floor geometry (after the file was
  // accepted); nothing for the invalid key or without a geometry service.
  void RequestGeometry();
  // The reference step: shared table-1 binds join the table-0 bind with
  // the same link, or, with a shared bind array, table 1 becomes a mirror
  // of table 0 with fresh ids. False when memory ran out.
  bool ResolveReferences();
  // Table 1 := one entry per table-0 bind, with a fresh id and the shape
  // shared. False when memory ran out (table 1 is then empty).
  bool MirrorBinds();
  // A copy for a duplicated owner: binds with cloned shapes (mirrored into
  // table 1 when mirrorBinds is set), area ids copied, the same geometry
  // (one more preloader reference, marked shared), transform and scale.
  // Null when memory ran out.
  SnfData* Duplicate() const;
  // Frees both tables (shapes released by reference) and releases the
  // geometry.
  void Free();
  // The next run-time id: the largest id of both tables without the
  // run-time bit, plus one, with the bit.
  uint32_t NextRuntimeId() const;

  mth::Vector3 ToLocal(const mth::Vector3& world) const;
  mth::Vector3 ToWorld(const mth::Vector3& local) const;

  SnfTable tables[2];
  uint32_t networkVersion = 0;
  uint32_t sharedBindArray = 0;
  uint32_t mirrorBinds = 0;
  uint32_t geometryKey = 0;
  // The floor geometry (a geometric visual, read only through the geometry
  // service of slib/snfgeometry.h); null without one: then no point lies in
  // any area.
  void* geometry = nullptr;
  Transform transform;
  Transform inverse;
  mth::Vector3 scale{1.0f, 1.0f, 1.0f};

 private:
  bool ReadTable(RecordReader& in, uint32_t index);
  bool ReadBind(RecordReader& in, SnfBindEntry& entry);
  bool ReadArea(RecordReader& in, uint32_t& id);
  bool ReadPlacement(RecordReader& in);
};

}  // namespace slib
