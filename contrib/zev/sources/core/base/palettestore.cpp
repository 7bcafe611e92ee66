/*
 * Keeps palette entries in a CPU array that mirrors a texture, and uploads the rows that changed.
 * Reserve gives the caller a pointer into the array and a record of the matching texture
 * coordinates, and marks the row dirty; PaletteRecord::Store later passes that record to a draw.
 * Jobs that fill reserved entries are registered with AddPendingJob, and Flush waits for them
 * before it copies the dirty rows to the texture.
 */
#include "core/base/palettestore.h"

#include <cstring>
#include <new>

#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/texturedesc.h"
#include "kernel/job/jobrecord.h"
#include "kernel/job/jobscheduler.h"

namespace zev {


namespace {
constexpr size_t kPaletteFloats = size_t{PaletteStore::kRows} * PaletteStore::kWidth * 4;
}

void PaletteRecord::Store(DrawInstance* draw) const {
  if (!draw) return;
  draw->mu8_VertexTextureMode = 1;
  draw->mp_VertexTexture = mp_Texture;
  draw->mp_VertexSampler = mp_Sampler;
  if (draw->mu8_ConstantCapacity == 0) return;
  // The palette's place goes into the last constant slot: a capacity of 8 means slot 7, and the
  // count is raised to 8 if it was lower.
  const uint32_t slot = draw->mu8_ConstantCapacity - 1u;
  const float offsets[4] = {mf_U, mf_V, mf_TexelSize, static_cast<float>(mu32_Bytes / PaletteStore::kEntryBytes)};
  std::memcpy(draw->Constants()[slot], offsets, sizeof(offsets));
  if (draw->mu8_ConstantCount <= slot) draw->mu8_ConstantCount = static_cast<uint8_t>(slot + 1);
  draw->mu8_ConstantsChanged = 0;
}

// The array starts zeroed. If it cannot be allocated, Reserve returns null from then on.
PaletteStore::PaletteStore() : mp_Texels(new (std::nothrow) float[kPaletteFloats]()) {}

PaletteStore::~PaletteStore() {
  // Flush comes first because pending jobs may still be writing to the array deleted below.
  Flush();
  ReleaseTexture();
  delete[] mp_Texels;
}

bool PaletteStore::CreateTexture(GraphicsDevice* device) {
  if (!device) return false;
  if (!mp_Texture) {
    const TextureDesc desc = TextureDesc::Make(TextureDesc::kRegister, kWidth, kRows, kFormat, 1);
    mp_Texture = device->CreateTexture(desc);
    // Whatever was written before the texture existed goes up with it.
    if (mp_Texture) mu64_Dirty = ~uint64_t{0};
  }
  if (!mp_Sampler) {
    SamplerStateDesc desc;
    desc.mu8_Filter = 0;  // entries are read texel by texel
    mp_Sampler = device->SamplerStateFor(desc);
  }
  return mp_Texture && mp_Sampler;
}

void PaletteStore::ReleaseTexture() {
  if (mp_Texture) mp_Texture->Release();
  mp_Texture = nullptr;
  if (mp_Sampler) ReleaseState(mp_Sampler);
  mp_Sampler = nullptr;
}

float* PaletteStore::Begin(PaletteRecord* record, uint32_t count) {
  mb_Open = true;
  return Reserve(record, count);
}

float* PaletteStore::Reserve(PaletteRecord* record, uint32_t count) {
  if (!mp_Texels || count == 0 || count > kEntriesPerRow) return nullptr;
  // A run never spans two rows; entries left at the end of the old row stay unused.
  if (mu32_Fill + count > kEntriesPerRow) {
    ++mu32_Row;
    mu32_Fill = 0;
  }
  if (mu32_Row >= kRows) {
    // Back at row 0: jobs still writing older rows end first.
    mu32_Row = 0;
    // Flushing here also uploads the old contents of the dirty rows before new entries overwrite
    // them.
    Flush();
  }
  const uint32_t first = mu32_Fill * kTexelsPerEntry;
  record->mu32_Bytes = count * kEntryBytes;
  record->mf_TexelSize = 1.0f / kWidth;
  record->mf_U = (static_cast<float>(first) + 0.5f) / kWidth;
  record->mf_V = (static_cast<float>(mu32_Row) + 0.5f) / kRows;
  record->mp_Texture = mp_Texture;
  record->mp_Sampler = mp_Sampler;
  mu32_Fill += count;
  // The row is marked when reserved, not when written, so the data must be complete, or its job
  // registered, before the next Flush.
  mu64_Dirty |= uint64_t{1} << mu32_Row;
  return mp_Texels + (size_t{mu32_Row} * kWidth + first) * 4;
}

void PaletteStore::End() {
  mb_Open = false;
  // With jobs pending, the upload is left to a later Flush so that End does not wait for them.
  if (mu32_PendingCount == 0) Flush();
}

bool PaletteStore::AddPendingJob(JobRecord* job) {
  // After a false return the job is not tracked, and Flush will not wait for it.
  if (!job || mu32_PendingCount >= kMaxPendingJobs) return false;
  mp_Pending[mu32_PendingCount++] = job;
  return true;
}

void PaletteStore::Flush() {
  for (uint32_t i = 0; i < mu32_PendingCount; ++i) {
    JobRecord* job = mp_Pending[i];
    if (job->LoadResult() != 1)
      if (JobScheduler* scheduler = JobScheduler::GetInstance()) scheduler->WaitForRecord(job);
    mp_Pending[i] = nullptr;
  }
  mu32_PendingCount = 0;
  if (!mu64_Dirty || !mp_Texture || !mp_Texels) return;
  // One lock over the band of rows written since the last flush.
  uint32_t low = 0;
  while (!(mu64_Dirty & (uint64_t{1} << low))) ++low;
  // Both searches end because the mask is not zero here. With rows 2 and 4 dirty, low is 2 and
  // high is 4, so three rows are locked and clean row 3 is copied too.
  uint32_t high = kRows - 1;
  while (!(mu64_Dirty & (uint64_t{1} << high))) --high;
  const uint16_t rect[4] = {0, static_cast<uint16_t>(low), kWidth, static_cast<uint16_t>(high - low + 1)};
  TextureLock lock;
  lock.mp_Rect = rect;
  // A failed lock leaves the dirty bits set, so the next Flush tries these rows again.
  if (!mp_Texture->Lock(&lock)) return;
  // The locked memory begins at row low, while the array is indexed by absolute row; rows are
  // copied singly because the pitch may exceed the row size.
  for (uint32_t row = low; row <= high; ++row)
    std::memcpy(static_cast<uint8_t*>(lock.mp_Bits) + static_cast<size_t>(lock.ms32_Pitch) * (row - low),
                mp_Texels + size_t{row} * kWidth * 4, size_t{kWidth} * 16);
  mp_Texture->Unlock(0, 0);
  mu64_Dirty = 0;
}

const float* PaletteStore::GetTexel(uint32_t x, uint32_t row) const {
  if (!mp_Texels || x >= kWidth || row >= kRows) return nullptr;
  return mp_Texels + (size_t{row} * kWidth + x) * 4;
}

}  // namespace zev
