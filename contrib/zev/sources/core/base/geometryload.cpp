// The stored GPU blocks of a geometric visual: one vertex block and one
// index-stream block, read from the visual's resource into pool chunks.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/checkedreader.h"
#include "core/base/geometrypool.h"
#include "core/base/indexstreams.h"
#include "core/base/vertexformat.h"
#include "kernel/app/log.h"
#include "kernel/stream/streamreader.h"

namespace zev {

namespace {

// The two markers are compared by order, not just equality: a larger marker adds header fields.
// The masks split an index block's header word, so 0x1007 means the sorted layout, version 7.
constexpr uint32_t kGeomBlockExtendedMarker = 0xC0DE0000u;
constexpr uint32_t kGeomBlockValueMarker = 0xC0DE0001u;
constexpr uint32_t kGeomBlockSortedLayout = 0x1000;
constexpr uint32_t kGeomBlockLayoutMask = 0xF000;
constexpr uint32_t kGeomBlockVersionMask = 0xFFF;

// Passes over the pair list some range records carry; false when damaged.
bool GeomSkipPairs(CheckedReader& in, uint32_t pairBytes) {
  const uint32_t pairs = in.U32("pairCount");
  // The 64-bit product keeps a large count from wrapping past the check. Three pairs of 8 bytes
  // need 24 bytes left.
  if (!in.Ok() || uint64_t{pairs} * pairBytes > in.Remaining()) return false;
  in.Skip(pairs * pairBytes);
  return in.Ok();
}

// Smallest stored size of a range record of each layout and version.
uint32_t GeomPlainRangeBytes(uint32_t v) {
  // Counts the fixed fields and the pair count, not the pairs themselves: version 0 gives 8,
  // version 3 gives 8 + 4 + 4 + 4 = 20, version 5 gives 16. It must agree with the reads in
  // LoadIndexStreams and the skips in SkipIndexBlock.
  return 8 + (v >= 1 ? 4 : 0) + (v >= 2 ? 4 : 0) + (v > 5 ? 4 : 0) + (v == 3 || v == 4 ? 4 : 0);
}
// Version 2 gives 16; versions 3 to 5 add a pair count and versions above 6 an element, each
// making 20.
uint32_t GeomSortedRangeBytes(uint32_t v) { return 16 + (v > 6 ? 4 : 0) + (v >= 3 && v <= 5 ? 4 : 0); }

// Reads a sorted block after its header word: the ranges, then one run of 16-bit indices for chunk
// 0. The caller owns the result; on failure the partial set is deleted and null returned.
IndexStreams* GeomLoadSorted(GeometryPool* pool, StreamReader& reader, CheckedReader& in, uint32_t v) {
  const uint32_t n = in.U32("rangeCount");
  if (!in.Ok() || uint64_t{n} * GeomSortedRangeBytes(v) > in.Remaining()) return nullptr;
  auto* streams = new (std::nothrow) SortedIndexStreams(pool);
  if (!streams || !streams->AllocRanges(n) || !streams->AllocChunkSlots(1)) {
    delete streams;
    return nullptr;
  }
  const uint32_t e = in.U32("indexCount");
  const uint32_t stamp = v > 4 ? in.U32("stamp") : 0;
  // The ranges and the indices must both fit what is left.
  if (!in.Ok() || uint64_t{n} * GeomSortedRangeBytes(v) + uint64_t{e} * 2 > in.Remaining() ||
      !streams->CreateChunk(0, e, 2, nullptr, 0, false)) {
    delete streams;
    return nullptr;
  }
  for (uint32_t r = 0; r < n; ++r) {
    IndexRange range;
    range.mu32_IndexCount = in.U32("indexCount");
    range.mu32_FirstIndex = in.U32("firstIndex");
    in.U32("unused");
    range.mu32_Material = in.U32("material");
    if (v > 6) range.mu32_Element = in.U32("element");
    if (v >= 3 && v <= 5 && !GeomSkipPairs(in, v > 3 ? 4 : 8)) break;
    streams->SetRange(r, range);
  }
  uint16_t* indices = nullptr;
  if (in.Ok() && uint64_t{e} * 2 <= in.Remaining()) {
    // At least one element is requested, because malloc(0) may return null and an empty index run
    // would then look like a failure.
    indices = static_cast<uint16_t*>(std::malloc(size_t{e ? e : 1} * 2));
    if (indices && e) in.Bytes(indices, e * 2, "indices");
  }
  bool ok = indices && in.Ok();
  if (ok) {
    // Bytes keeps the stored order, so the indices are swapped here, following the reader's own
    // flag and not a parameter as in the plain layout.
    if (reader.IsSwapping())
      for (uint32_t i = 0; i < e; ++i) indices[i] = __builtin_bswap16(indices[i]);
    ok = streams->FillChunk(0, indices, stamp);
  }
  std::free(indices);
  if (!ok) {
    delete streams;
    return nullptr;
  }
  return streams;
}

}  // namespace

VertexChunk* GeometryPool::LoadVertexChunk(StreamReader& reader, const char* name, bool dynamic, void** copy) {
  if (copy) *copy = nullptr;
  CheckedReader in(reader);
  const uint32_t marker = in.U32("marker");
  const uint32_t size = in.U32("size");
  // The header's length depends on the marker: 0xC0DE0000 or less has 8 bytes, 0xC0DE0001 has 20
  // and anything larger has 24.
  if (marker > kGeomBlockExtendedMarker) in.Skip(12);
  if (marker > kGeomBlockValueMarker) in.U32("word");
  if (!in.Ok() || size > in.Remaining()) {
    APP_Log("%s: the vertex block does not fit its resource", name);
    return nullptr;
  }
  VertexChunk* chunk = CreateVertexChunk(size, name, dynamic);
  void* data = nullptr;
  if (!chunk || !LockVertexChunk(chunk, &data, false)) {
    FreeVertexChunk(chunk);
    return nullptr;
  }
  // Vertex bytes are stored as the device takes them: never swapped here.
  const bool read = !size || in.Bytes(data, size, "vertices");
  // Unlocked before the result is tested, so a failed read does not free a chunk that is still
  // locked.
  UnlockVertexChunk(chunk);
  if (!read) {
    FreeVertexChunk(chunk);
    return nullptr;
  }
  return chunk;
}

bool GeometryPool::LoadIndexChunk(IndexStreams& streams, uint32_t slot, StreamReader& reader, const char* name,
                                  bool swapIndices) {
  CheckedReader in(reader);
  const uint32_t marker = in.U32("marker");
  const uint32_t count = in.U32("count");
  const uint32_t size = in.U32("indexSize");
  // Here the value word starts at 0xC0DE0001 itself, whereas the vertex header gains its last word
  // only above it.
  const uint32_t value = marker >= kGeomBlockValueMarker ? in.U32("value") : 0xFFFFFFFFu;
  const uint32_t stamp = in.U32("stamp");
  if (!in.Ok() || (size != 2 && size != 4) || uint64_t{count} * size > in.Remaining()) {
    APP_Log("%s: index chunk %u is damaged", name, slot);
    return false;
  }
  if (!streams.CreateChunk(slot, count, size, nullptr, value, false)) return false;
  IndexChunk* chunk = streams.GetChunk(slot);
  chunk->mu32_Word = stamp;
  void* data = nullptr;
  if (!LockIndexChunk(chunk, &data) || !data) return false;
  const uint32_t bytes = count * size;
  bool ok = !bytes || in.Bytes(data, bytes, "indices");
  if (ok && swapIndices) {
    auto* p = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < count; ++i, p += size) {
      if (size == 2) {
        uint16_t x;
        std::memcpy(&x, p, 2);
        x = __builtin_bswap16(x);
        std::memcpy(p, &x, 2);
      } else {
        uint32_t x;
        std::memcpy(&x, p, 4);
        x = __builtin_bswap32(x);
        std::memcpy(p, &x, 4);
      }
    }
  }
  UnlockIndexChunk(chunk);
  return ok;
}

// Picks the layout from the header word. The plain layout stores its ranges, then its chunks, each
// with its own header and index size. A failure in either deletes the whole set, so the caller
// gets a complete one or null.
IndexStreams* GeometryPool::LoadIndexStreams(StreamReader& reader, const char* name, bool swapIndices) {
  CheckedReader in(reader);
  const uint32_t header = in.U32("header");
  if (!in.Ok()) return nullptr;
  const uint32_t v = header & kGeomBlockVersionMask;
  if ((header & kGeomBlockLayoutMask) == kGeomBlockSortedLayout) {
    IndexStreams* sorted = GeomLoadSorted(this, reader, in, v);
    if (!sorted) APP_Log("%s: the sorted index block is damaged", name);
    return sorted;
  }
  const uint32_t n = in.U32("rangeCount");
  const uint32_t m = in.U32("chunkCount");
  const uint32_t callerWord = in.U32("callerWord");
  constexpr uint32_t kGeomBlockChunkHeaderBytes = 16;
  // The smallest size the counts allow, tested before allocating: two version 6 ranges and one
  // chunk need 2 x 20 + 16 = 56 bytes. A chunk's optional value word is not in the 16.
  if (!in.Ok() || uint64_t{n} * GeomPlainRangeBytes(v) + uint64_t{m} * kGeomBlockChunkHeaderBytes > in.Remaining()) {
    APP_Log("%s: the index block's counts do not fit its resource", name);
    return nullptr;
  }
  auto* streams = new (std::nothrow) IndexStreams(this);
  if (!streams || !streams->AllocRanges(n) || !streams->AllocChunkSlots(m)) {
    delete streams;
    return nullptr;
  }
  streams->mu32_CallerWord = callerWord;
  bool ok = true;
  for (uint32_t r = 0; r < n && ok; ++r) {
    IndexRange range;
    range.mu32_IndexCount = in.U32("indexCount");
    range.mu32_FirstIndex = in.U32("firstIndex");
    if (v >= 1) in.U32("unused");
    // Versions before 2 store no material, so all ones takes its place.
    range.mu32_Material = v >= 2 ? in.U32("material") : 0xFFFFFFFFu;
    if (v > 5) range.mu32_Element = in.U32("element");
    if (v == 3 || v == 4) ok = GeomSkipPairs(in, v == 4 ? 4 : 8);
    ok = ok && in.Ok() && streams->SetRange(r, range);
  }
  // Each call makes its own CheckedReader on the same stream. The position carries over but the
  // failure flag does not, so the returned bool must be kept.
  for (uint32_t c = 0; c < m && ok; ++c) ok = LoadIndexChunk(*streams, c, reader, name, swapIndices);
  if (!ok) {
    APP_Log("%s: the index block is damaged", name);
    delete streams;
    return nullptr;
  }
  return streams;
}

// Walks the same header as LoadVertexChunk, so a change to the format must be made in both. A size
// beyond the stream's end fails in Skip.
bool GeometryPool::SkipVertexBlock(StreamReader& reader) {
  CheckedReader in(reader);
  const uint32_t marker = in.U32("marker");
  const uint32_t size = in.U32("size");
  if (marker > kGeomBlockExtendedMarker) in.Skip(12);
  if (marker > kGeomBlockValueMarker) in.U32("word");
  in.Skip(size);
  return in.Ok();
}

// Steps over either layout without building anything, by repeating the loaders' version tests. On
// failure the stream may rest partway through the block.
bool GeometryPool::SkipIndexBlock(StreamReader& reader) {
  CheckedReader in(reader);
  const uint32_t header = in.U32("header");
  const uint32_t v = header & kGeomBlockVersionMask;
  const bool sorted = (header & kGeomBlockLayoutMask) == kGeomBlockSortedLayout;
  const uint32_t n = in.U32("rangeCount");
  const uint32_t second = in.U32(sorted ? "indexCount" : "chunkCount");
  // The plain layout has this word in every version, the sorted one only from version 5.
  if (!sorted || v > 4) in.U32(sorted ? "stamp" : "callerWord");
  if (!in.Ok() || uint64_t{n} * (sorted ? GeomSortedRangeBytes(v) : GeomPlainRangeBytes(v)) > in.Remaining())
    return false;
  for (uint32_t r = 0; r < n && in.Ok(); ++r) {
    in.Skip(8);
    if (sorted) {
      in.Skip(8 + (v > 6 ? 4 : 0));
      if (v >= 3 && v <= 5 && !GeomSkipPairs(in, v > 3 ? 4 : 8)) return false;
    } else {
      in.Skip((v >= 1 ? 4 : 0) + (v >= 2 ? 4 : 0) + (v > 5 ? 4 : 0));
      if ((v == 3 || v == 4) && !GeomSkipPairs(in, v == 4 ? 4 : 8)) return false;
    }
  }
  if (sorted) {
    // Tested in 64 bits because the 32-bit product can wrap: 0x80000001 x 2 would become 2.
    if (uint64_t{second} * 2 > in.Remaining()) return false;
    in.Skip(second * 2);
    return in.Ok();
  }
  // A chunk's length is known only from its own header, so each must be read to find the next.
  for (uint32_t c = 0; c < second && in.Ok(); ++c) {
    const uint32_t marker = in.U32("marker");
    const uint32_t count = in.U32("count");
    const uint32_t size = in.U32("indexSize");
    if (marker >= kGeomBlockValueMarker) in.U32("value");
    in.U32("stamp");
    if (!in.Ok() || (size != 2 && size != 4) || uint64_t{count} * size > in.Remaining()) return false;
    in.Skip(count * size);
  }
  return in.Ok();
}

// Converts vertices into the locked chunk. With a null source the chunk's present bytes are
// converted in place, as for one that LoadVertexChunk filled with bytes as stored.
bool GeometryPool::FillVertexChunk(VertexChunk* chunk, const VertexFormat& converter, const void* source) {
  void* data = nullptr;
  if (!chunk || !LockVertexChunk(chunk, &data, false) || !data) return false;
  converter.SwapVertices(data, source ? source : data, chunk->mu32_Size);
  UnlockVertexChunk(chunk);
  return true;
}

}  // namespace zev
