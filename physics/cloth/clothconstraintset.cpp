/*
 * Lays out the constraint data of a cloth in 16-byte blocks: the six quantized groups in index
 * order, then the tether anchor table. Building sizes these parts from the particle capacity and
 * the feature flags, while loading takes the sizes from the data; both then carve up one storage
 * with the same append steps. The mesh form also owns a separate pair buffer that its three lists
 * share. Loaded sets are expected to pass validation against their cloth before the indices are
 * used.
 */
#include "cloth/clothconstraintset.h"

namespace motion {

namespace {

// Feature slot that says whether a group is present.
constexpr ClothFeatureFlags::Slot kGroupSlot[6] = {
    ClothFeatureFlags::kKind0,    ClothFeatureFlags::kKind1,       ClothFeatureFlags::kKind2,
    ClothFeatureFlags::kBackStop, ClothFeatureFlags::kMaxDistance, ClothFeatureFlags::kTethers};

// Anchor entries are eight to a block; a partial block still needs room.
uint32_t AnchorBlocks(uint32_t anchorCount) { return (anchorCount + 7u) / 8u; }

}  // namespace

// An empty group gets a null pointer rather than the current storage position, so a null from the
// storage counts as failure only when blocks were asked for. Calls must come in group order,
// because the position of a group follows from the sizes before it.
bool ClothConstraintSet::Append(uint32_t group, uint32_t blocks) {
  uint8_t* p = storage.Take(blocks);
  if (p == nullptr && blocks != 0) return false;
  groups[group].values = blocks == 0 ? nullptr : p;
  groups[group].blocks = blocks;
  return true;
}

bool ClothConstraintSet::AppendAnchors(uint32_t blocks, uint32_t word) {
  uint8_t* p = storage.Take(blocks);
  if (p == nullptr && blocks != 0) return false;
  anchorTable = blocks == 0 ? nullptr : reinterpret_cast<uint16_t*>(p);
  anchorWord = word;
  return true;
}

// Sizes every part first, reserves the sum once, then carves it up. With capacity 64 and two
// anchors per particle, a unary group takes 64 / 16 = 4 blocks, the tether group 128 / 16 = 8 and
// the anchor table 128 / 8 = 16. The divisions by 16 round down, so capacity must be a multiple of
// 16 for each particle to have its byte.
bool ClothConstraintSet::Build(const uint32_t kindBlocks[3], uint32_t capacity, const ClothFeatureFlags& flags) {
  const uint32_t k = TetherAnchorsPerParticle(flags);
  uint32_t blocks[6] = {kindBlocks[0], kindBlocks[1], kindBlocks[2]};
  for (uint32_t g = 3; g < 5; ++g) blocks[g] = flags.Has(kGroupSlot[g]) ? capacity / 16 : 0;
  const bool tethers = flags.Has(ClothFeatureFlags::kTethers);
  blocks[5] = tethers ? k * capacity / 16 : 0;
  const uint32_t anchorBlocks = tethers ? AnchorBlocks(k * capacity) : 0;
  // Summed in 64 bits so that large block counts cannot wrap before the range check.
  uint64_t total = anchorBlocks;
  for (uint32_t b : blocks) total += b;
  if (total > 0xFFFFFFFFull || !storage.Reset(static_cast<uint32_t>(total))) return false;
  for (uint32_t g = 0; g < 6; ++g) Append(g, blocks[g]);
  return AppendAnchors(anchorBlocks, tethers ? k * capacity : 0);
}

bool ClothConstraintSet::BuildGrid(uint32_t width, uint32_t height, uint32_t capacity,
                                   const ClothFeatureFlags& flags) {
  Release();
  SetGridSize(width, height);
  uint32_t blocks[3];
  // Two bytes per particle: a capacity of 64 gives 128 bytes, which is 8 blocks.
  for (uint32_t g = 0; g < 3; ++g) blocks[g] = flags.Has(kGroupSlot[g]) ? 2 * capacity / 16 : 0;
  return Build(blocks, capacity, flags);
}

// Replaces the pair buffer with one zeroed allocation and points the lists at consecutive
// stretches of it. Counts of 3, 0 and 2 allocate five pairs: the first list starts at 0, the
// second is null and the third starts at 3. Batched counts return to zero, so callers set them
// afterwards.
bool ClothConstraintSet::SetPairCounts(uint32_t c0, uint32_t c1, uint32_t c2) {
  PhysicsFree(pairBuffer);
  pairBuffer = nullptr;
  pairBufferCount = 0;
  const uint64_t total = uint64_t{c0} + c1 + c2;
  // Keeps the byte size of the pairs within 32 bits, which the multiplication in GetMemorySize
  // depends on.
  if (total > 0xFFFFFFFFull / sizeof(ClothPair)) return false;
  if (total != 0) {
    pairBuffer = static_cast<ClothPair*>(PhysicsAlloc(sizeof(ClothPair) * total, 16));
    if (pairBuffer == nullptr) return false;
    std::memset(pairBuffer, 0, sizeof(ClothPair) * total);
  }
  pairBufferCount = static_cast<uint32_t>(total);
  const uint32_t counts[3] = {c0, c1, c2};
  uint32_t start = 0;
  for (int k = 0; k < 3; ++k) {
    lists[k].pairs = counts[k] == 0 ? nullptr : pairBuffer + start;
    lists[k].count = counts[k];
    lists[k].batchedCount = 0;
    start += counts[k];
  }
  return true;
}

bool ClothConstraintSet::BuildMesh(uint32_t capacity, const ClothFeatureFlags& flags, uint32_t c0, uint32_t c1,
                                   uint32_t c2) {
  Release();
  // Here the pair counts, not the feature flags, decide the room of the two-particle groups.
  const uint32_t blocks[3] = {BlocksFor(c0), BlocksFor(c1), BlocksFor(c2)};
  if (!Build(blocks, capacity, flags)) return false;
  return SetPairCounts(c0, c1, c2);
}

void ClothConstraintSet::Load(MotionDataReader& reader) {
  uint32_t blocks[6] = {};
  if (FindClothChunk(reader, 0x110C, 24, true)) {
    for (uint32_t& b : blocks) b = reader.ReadU32();
  }
  uint32_t word = 0;
  if (FindClothChunk(reader, 0x111D, 4, true)) word = reader.ReadU32();
  // The top bit of the word is not part of the count, but the whole word is stored so that it
  // survives loading and copying.
  const uint32_t anchors = word & 0x7FFFFFFFu;
  uint64_t total = AnchorBlocks(anchors);
  for (uint32_t b : blocks) total += b;
  if (total > 0xFFFFFFFFull) {
    reader.SetError();
    return;
  }
  // The storage is only replaced by a chunk that really holds all of it.
  if (!FindClothArray(reader, 0x110D, static_cast<uint32_t>(total), 16, true)) return;
  if (!storage.Reset(static_cast<uint32_t>(total))) {
    reader.SetError();
    return;
  }
  // The values arrive as a single run, so the appends below must walk the groups and anchors in
  // the order in which they were stored.
  ReadClothBytes(reader, storage.data, static_cast<uint32_t>(total) * 16u);
  for (uint32_t g = 0; g < 6; ++g) Append(g, blocks[g]);
  AppendAnchors(AnchorBlocks(anchors), word);
  // The 72 bytes are six headers of 12 bytes, one for each group.
  if (FindClothChunk(reader, 0x110E, 72, true)) {
    for (QuantizedArray& group : groups) group.ReadHeader(reader);
  }
  // When present, these entries overwrite the table that came with the block data. They fit
  // because the table was given room for the count rounded up to eight.
  if (FindClothArray(reader, 0x112A, anchors, 2, false)) {
    for (uint32_t i = 0; i < anchors; ++i) anchorTable[i] = reader.ReadU16();
  }
  if (m_form == kMesh) LoadPairs(reader);
}

void ClothConstraintSet::LoadPairs(MotionDataReader& reader) {
  uint32_t counts[3] = {};
  if (FindClothChunk(reader, 0x1123, 12, true)) {
    for (uint32_t& c : counts) c = reader.ReadU32();
  }
  const uint64_t total = uint64_t{counts[0]} + counts[1] + counts[2];
  if (total > 0xFFFFFFFFull) {
    reader.SetError();
    return;
  }
  // The pairs are only taken from a chunk that holds them all.
  if (!FindClothArray(reader, 0x1124, static_cast<uint32_t>(total), 4, true)) return;
  if (!SetPairCounts(counts[0], counts[1], counts[2])) {
    reader.SetError();
    return;
  }
  for (uint32_t i = 0; i < pairBufferCount; ++i) {
    pairBuffer[i].first = reader.ReadU16();
    pairBuffer[i].second = reader.ReadU16();
  }
  // Read after SetPairCounts, which would otherwise reset these counts to zero.
  if (FindClothChunk(reader, 0x1111, 12, true)) {
    for (ClothPairList& list : lists) list.batchedCount = reader.ReadU32();
  }
}

bool ClothConstraintSet::Validate(MotionDataReader& reader, uint32_t particleCount, uint32_t capacity,
                                  const ClothFeatureFlags& flags) const {
  const uint64_t k = TetherAnchorsPerParticle(flags);
  bool ok = true;
  for (uint32_t g = 0; g < 6; ++g) {
    if (!flags.Has(kGroupSlot[g])) continue;
    uint64_t needed = capacity;
    // A grid of capacity 64 needs 128 bytes in each two-particle group, while a mesh needs one
    // byte per listed pair.
    if (g < 3) needed = m_form == kGrid ? 2ull * capacity : lists[g].count;
    if (g == kGroupTether) needed = k * capacity;
    if (groups[g].ByteCount() < needed || (needed != 0 && groups[g].values == nullptr)) ok = false;
  }
  if (flags.Has(ClothFeatureFlags::kTethers)) {
    // Anchors are read for every particle of the capacity.
    if (AnchorCount() < k * capacity) ok = false;
    // The loop condition stops the scan at the first failure, and skips it altogether when an
    // earlier size check has failed.
    for (uint32_t i = 0; ok && i < AnchorCount(); ++i) {
      if (anchorTable[i] >= capacity) ok = false;
    }
  }
  if (m_form == kMesh) {
    for (const ClothPairList& list : lists) {
      if (list.batchedCount > list.count) ok = false;
    }
    for (uint32_t i = 0; ok && i < pairBufferCount; ++i) {
      // Pairs must name real particles, whereas anchors are checked against the padded capacity.
      if (pairBuffer[i].first >= particleCount || pairBuffer[i].second >= particleCount) ok = false;
    }
  }
  if (!ok) reader.SetError();
  return ok;
}

// The layout comparisons all come before the first write, so a refused copy leaves the target as
// it was. The target keeps its own pointers and receives only headers, values and counts.
bool ClothConstraintSet::CopyTo(ClothConstraintSet& target) const {
  if (target.m_form != m_form || target.storage.capacity < storage.used || target.pairBufferCount != pairBufferCount)
    return false;
  for (uint32_t g = 0; g < 6; ++g) {
    if (target.groups[g].blocks != groups[g].blocks) return false;
  }
  for (uint32_t g = 0; g < 6; ++g) target.groups[g].CopyHeaderFrom(groups[g]);
  if (storage.used != 0) std::memcpy(target.storage.data, storage.data, size_t{storage.used} * 16u);
  target.anchorWord = anchorWord;
  target.gridWidth = gridWidth;
  target.gridHeight = gridHeight;
  if (pairBufferCount != 0) std::memcpy(target.pairBuffer, pairBuffer, sizeof(ClothPair) * pairBufferCount);
  for (int k = 0; k < 3; ++k) target.lists[k].batchedCount = lists[k].batchedCount;
  return true;
}

// The source must be another set, since this one is emptied before anything is copied.
bool ClothConstraintSet::CloneFrom(const ClothConstraintSet& source) {
  Release();
  if (source.m_form != m_form || !storage.CopyFrom(source.storage)) return false;
  for (uint32_t g = 0; g < 6; ++g) {
    groups[g] = source.groups[g];
    // The copied pointer still refers to the storage of the source, so it is moved to the same
    // position in this one.
    groups[g].values = storage.Rebase(source.storage, source.groups[g].values);
  }
  anchorTable = reinterpret_cast<uint16_t*>(
      storage.Rebase(source.storage, reinterpret_cast<const uint8_t*>(source.anchorTable)));
  anchorWord = source.anchorWord;
  SetGridSize(source.gridWidth, source.gridHeight);
  if (!SetPairCounts(source.lists[0].count, source.lists[1].count, source.lists[2].count)) return false;
  if (pairBufferCount != 0) std::memcpy(pairBuffer, source.pairBuffer, sizeof(ClothPair) * pairBufferCount);
  for (int k = 0; k < 3; ++k) lists[k].batchedCount = source.lists[k].batchedCount;
  return true;
}

// Counts the used blocks and the pairs, not the object itself.
uint32_t ClothConstraintSet::GetMemorySize() const {
  return 16u * storage.used + (m_form == kMesh ? 4u * pairBufferCount : 0u);
}

void ClothConstraintSet::Release() {
  storage.Release();
  // The groups and the anchor table point into the storage just released, so they are cleared with
  // it. The form and the grid size stay.
  ClearQuantizedArraySet(groups);
  anchorTable = nullptr;
  anchorWord = 0;
  PhysicsFree(pairBuffer);
  pairBuffer = nullptr;
  pairBufferCount = 0;
  for (ClothPairList& list : lists) list = ClothPairList{};
}

}  // namespace motion
