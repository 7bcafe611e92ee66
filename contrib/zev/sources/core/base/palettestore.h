#pragma once
// The skinning palette store: one floating-point texture of 64 rows of 1024
// texels from which skinned draws reserve runs of 48-byte bone entries
// (three texels each, the rows of a 3x4 matrix). A run that does not fit
// the current row goes to the next one, and past the last row the store
// starts again at row 0. Entries are written into a copy the store keeps in
// memory (inline or by palette jobs on a worker) and reach the texture
// when the store is flushed: at the end of a reservation when no job is
// writing, otherwise when a draw that samples the palette starts.
#include <cstdint>

#include "device/drawrecords.h"

struct InstanceBoneMap;
struct JobRecord;

namespace zev {

class GfxTexture;
class GraphicsDevice;
struct SamplerState;
class PaletteStore;

// Where a reservation's entries are in the palette texture.
struct PaletteRecord {
  static constexpr uint8_t kTag = 102;

  uint8_t mu8_Kind = 0;  // the palette kind the entries were made for
  uint8_t mu8_Tag = kTag;
  uint32_t mu32_Bytes = 0;   // entries x 48
  float mf_TexelSize = 0.0f;  // the width of one texel in texture units
  float mf_U = 0.0f;          // the centre of the run's first texel
  float mf_V = 0.0f;          // the centre of the run's row
  GfxTexture* mp_Texture = nullptr;
  SamplerState* mp_Sampler = nullptr;

  // Points the draw instance's vertex texture at the palette and writes
  // (u, v, texel size, entries) into its last constant register.
  void Store(DrawInstance* draw) const;
};

// What a skinned draw's palette is computed by (the skin modifier).
class PaletteSource {
 public:
  virtual uint32_t GetPaletteBoneCount() const = 0;
  // 6 or 2: bit 0 selects "USE_GEOM0", bit 1 "USE_GEOM1", bit 2 "USE_GEOM2".
  virtual uint32_t GetPaletteKind() const = 0;
  // Fills count entries of destination (reserved in store) from the bone
  // map, inline or by a palette job the store is told of.
  virtual void ComputePalette(PaletteStore& store, const InstanceBoneMap& map, float* destination,
                              uint32_t count) = 0;
  // The record of the source's last reservation.
  virtual PaletteRecord& GetPaletteRecord() = 0;

 protected:
  ~PaletteSource() = default;
};

class PaletteStore final : public DrawInstanceCallback {
 public:
  static constexpr uint32_t kWidth = 1024;
  static constexpr uint32_t kRows = 64;
  static constexpr uint32_t kEntryBytes = 48;
  static constexpr uint32_t kTexelsPerEntry = 3;
  static constexpr uint32_t kEntriesPerRow = kWidth / kTexelsPerEntry;
  static constexpr uint32_t kFormat = 6;  // four 32-bit floats per texel
  static constexpr uint32_t kMaxPendingJobs = 64;

  // The palette kind of a skinned vertex format.
  static uint32_t GetKind(uint32_t format) { return format == 0x40000000u ? 6u : 2u; }

  PaletteStore();
  ~PaletteStore() override;
  PaletteStore(const PaletteStore&) = delete;
  PaletteStore& operator=(const PaletteStore&) = delete;

  // The texture and its sampler state; false when either cannot be made.
  bool CreateTexture(GraphicsDevice* device);
  void ReleaseTexture();

  // Opens the store for writing and reserves count entries (Reserve).
  float* Begin(PaletteRecord* record, uint32_t count);
  // count entries (rows of four floats, three per entry) or null when the
  // store has no memory or the run is longer than a row.
  float* Reserve(PaletteRecord* record, uint32_t count);
  // Closes the store: what was written inline goes to the texture now
  // unless a palette job still writes.
  void End();
  // A palette job writing reserved entries: the texture is filled only
  // after it has ended. False (nothing remembered) when the list is full;
  // the caller then waits for its job itself.
  bool AddPendingJob(JobRecord* job);
  // Waits for the pending jobs and copies the rows written since the last
  // flush into the texture.
  void Flush();
  void OnDraw() override { Flush(); }

  bool IsOpen() const { return mb_Open; }
  uint32_t GetRow() const { return mu32_Row; }
  uint32_t GetRowFill() const { return mu32_Fill; }
  uint32_t GetPendingJobCount() const { return mu32_PendingCount; }
  uint64_t GetDirtyRows() const { return mu64_Dirty; }
  GfxTexture* GetTexture() const { return mp_Texture; }
  // The store's copy of a texel (four floats), null out of range.
  const float* GetTexel(uint32_t x, uint32_t row) const;

 private:
  float* mp_Texels = nullptr;  // kRows x kWidth x 4 floats
  uint32_t mu32_Row = 0;
  uint32_t mu32_Fill = 0;  // entries used in the current row
  uint64_t mu64_Dirty = 0;  // one bit per row written since the last flush
  bool mb_Open = false;
  JobRecord* mp_Pending[kMaxPendingJobs] = {};
  uint32_t mu32_PendingCount = 0;
  GfxTexture* mp_Texture = nullptr;
  SamplerState* mp_Sampler = nullptr;
};

}  // namespace zev
