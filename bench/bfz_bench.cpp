// Compressed VazIzir reading. Whole-file reads through the block loader,
// its two threads and a block cache, against decoding the same blocks on
// one thread with the codecs called directly (LzmaDecode and
// lzo1x_decompress_safe); many small files read through one archive, in
// order and at random, against the same bytes read from one plain file
// through one open descriptor (warm page cache); one LZO block's decode
// time (our decoder against liblzo2's), the yardstick of a random read
// that misses the cache; and the block check against zlib's crc32 on
// 512 KB blocks. Each pair is first
// checked to give the same bytes.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/benchmain.h"
#include "bench/benchquick.h"
#include "kernel/platform/sysfile.h"
#include "lzopro/lzopro.h"
#include "storage/big/blockcache.h"
#include "storage/big/blockcrc.h"
#include "storage/big/compressedarchive.h"
#include "storage/big/implementationlinfszda.h"
#include "testsupport/vazizir/vazizirwriter.h"

extern "C" {
#include "LzmaDec.h"
}

namespace {

constexpr uint32_t kBlockSize = 0x80000;

struct Fixture {
  std::vector<vazizirtest::FileSpec> m_Files;
  vazizirtest::BfzImage m_Image;
  std::string m_Path;
  size_t m_Total = 0;
};

Fixture g_Fixtures[9];

// Eight files of about 1 MB stored in 512 KB blocks by one method.
Fixture& FixtureFor(uint32_t method) {
  Fixture& f = g_Fixtures[method];
  if (!f.m_Path.empty()) return f;
  for (uint32_t i = 0; i < 8; ++i) {
    vazizirtest::FileSpec spec;
    spec.m_Key = 0x100 + i;
    spec.m_Data = vazizirtest::SampleData(1000000 + i * 4099, 17 + i);
    f.m_Total += spec.m_Data.size();
    f.m_Files.push_back(std::move(spec));
  }
  f.m_Image = vazizirtest::WriteBfz(f.m_Files, {.m_Method = method, .m_BlockSize = kBlockSize});
  f.m_Path = (std::filesystem::temp_directory_path() /
              ("tarsk_bfz_bench_" + std::to_string(method) + "_" + std::to_string(std::random_device()()) + ".lin.bfz"))
                 .string();
  vazizirtest::WriteFileBytes(f.m_Path, f.m_Image.m_Bytes);
  return f;
}

void* PeerAlloc(void*, size_t size) { return size ? std::malloc(size) : nullptr; }
void PeerFree(void*, void* address) { std::free(address); }
ISzAlloc g_PeerAlloc = {PeerAlloc, PeerFree};

// The peer: every block of the container decoded in stream order on this
// thread, straight from the image in memory.
bool PeerDecodeAll(uint32_t method, const Fixture& f, std::vector<uint8_t>& stream) {
  stream.resize(f.m_Total);
  size_t at = 0;
  for (const vazizirtest::BlockInfo& b : f.m_Image.m_Blocks) {
    const uint8_t* stored = &f.m_Image.m_Bytes[b.m_StoredOffset];
    if (method == 8) {
      SizeT written = b.m_Size;
      SizeT consumed = b.m_StoredSize - LZMA_PROPS_SIZE;
      ELzmaStatus status;
      if (LzmaDecode(&stream[at], &written, stored + LZMA_PROPS_SIZE, &consumed, stored, LZMA_PROPS_SIZE,
                     LZMA_FINISH_ANY, &status, &g_PeerAlloc) != SZ_OK ||
          written != b.m_Size)
        return false;
    } else {
      lzo_uint written = b.m_Size;
      if (lzo1x_decompress_safe(stored, b.m_StoredSize, &stream[at], &written, nullptr) != LZO_E_OK ||
          written != b.m_Size)
        return false;
    }
    at += b.m_Size;
  }
  return true;
}

bool EngineReadAll(big::CompressedVazIzirArchive& archive, const Fixture& f, std::vector<uint8_t>& stream) {
  stream.resize(f.m_Total);
  size_t at = 0;
  for (const vazizirtest::FileSpec& file : f.m_Files) {
    if (!archive.Read(archive.GetFilePosition(file.m_Key), &stream[at], file.m_Data.size(), 1)) return false;
    at += file.m_Data.size();
  }
  return true;
}

void BM_EngineWholeFiles(benchmark::State& state) {
  const uint32_t method = static_cast<uint32_t>(state.range(0));
  Fixture& f = FixtureFor(method);
  // A cache of 2 MB: four slots, so every pass expands every block again.
  big::CompressedVazIzirArchive archive(-1, 2, 0, 0, 2);
  if (archive.Open(f.m_Path.c_str(), false) != 1) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<uint8_t> engine, peer;
  if (!EngineReadAll(archive, f, engine) || !PeerDecodeAll(method, f, peer) || engine != peer) {
    state.SkipWithError("the engine and the peer disagree");
    archive.Close();
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(EngineReadAll(archive, f, engine));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.m_Total));
  archive.Close();
}
BENCHMARK(BM_EngineWholeFiles)->Arg(5)->Arg(8)->ArgName("method")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PeerDecodeOneThread(benchmark::State& state) {
  const uint32_t method = static_cast<uint32_t>(state.range(0));
  Fixture& f = FixtureFor(method);
  std::vector<uint8_t> stream;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PeerDecodeAll(method, f, stream));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.m_Total));
}
BENCHMARK(BM_PeerDecodeOneThread)->Arg(5)->Arg(8)->ArgName("method")->Unit(benchmark::kMillisecond)->UseRealTime();

// Many files of 1-32 KB (200 MB; 4 MB under the quick switch) in 512 KB
// blocks, stored as they are (method 1) and by LZO1X (method 5), and the
// same stream as one plain file. The peer reads that file through ONE open
// descriptor: read() in order, a positioned read at random, which is what a
// game holding its data in one loose file would do.
struct SmallFiles {
  std::vector<vazizirtest::FileSpec> m_Files;  // keys and sizes; the data is dropped once written
  std::vector<uint64_t> m_Positions;           // stream position of each file
  std::vector<uint32_t> m_Block;               // the block holding each file's first byte
  std::vector<uint8_t> m_Stream;               // every file's bytes in stream order: the answer
  std::vector<uint64_t> m_StreamAt;            // where each file starts in m_Stream
  std::vector<vazizirtest::BlockInfo> m_Blocks[9];
  std::vector<uint8_t> m_LzoImage;             // for timing one block's decode
  std::string m_Folder;
  std::string m_Archive[9];
  std::string m_Plain;
  size_t m_Total = 0;
};

bool g_SmallFilesMade = false;

SmallFiles& SmallFixture() {
  static SmallFiles f;
  if (!f.m_Plain.empty()) return f;
  g_SmallFilesMade = true;
  f.m_Folder = (std::filesystem::temp_directory_path() / ("tarsk_bfz_small_" + std::to_string(std::random_device()()))).string();
  std::filesystem::create_directories(f.m_Folder);
  const size_t total = benchquick::Pick<size_t>(200u << 20, 4u << 20);
  uint32_t seed = 12345;
  for (uint32_t i = 0; f.m_Total < total; ++i) {
    seed = seed * 1664525u + 1013904223u;
    vazizirtest::FileSpec spec;
    spec.m_Key = 0x1000 + i;
    spec.m_Data = vazizirtest::SampleData(1024 + (seed >> 8) % (31 * 1024), i);
    f.m_StreamAt.push_back(f.m_Total);
    f.m_Total += spec.m_Data.size();
    f.m_Stream.insert(f.m_Stream.end(), spec.m_Data.begin(), spec.m_Data.end());
    f.m_Files.push_back(std::move(spec));
  }
  f.m_Plain = f.m_Folder + "/stream.bin";
  vazizirtest::WriteFileBytes(f.m_Plain, f.m_Stream);
  for (uint32_t method : {1u, 5u}) {
    vazizirtest::BfzImage image = vazizirtest::WriteBfz(f.m_Files, {.m_Method = method, .m_BlockSize = kBlockSize});
    f.m_Archive[method] = f.m_Folder + "/small" + std::to_string(method) + ".lin.bfz";
    vazizirtest::WriteFileBytes(f.m_Archive[method], image.m_Bytes);
    f.m_Blocks[method] = image.m_Blocks;
    f.m_Positions = image.m_FilePositions;
    if (method == 5) f.m_LzoImage = std::move(image.m_Bytes);
  }
  for (vazizirtest::FileSpec& spec : f.m_Files) {
    std::vector<uint8_t>().swap(spec.m_Data);  // m_Stream holds the bytes
  }
  // Both methods cut the stream at the same places.
  const std::vector<vazizirtest::BlockInfo>& blocks = f.m_Blocks[1];
  for (uint64_t position : f.m_Positions) {
    uint32_t b = 0;
    while (b + 1 < blocks.size() && blocks[b + 1].m_StreamPosition <= position) ++b;
    f.m_Block.push_back(b);
  }
  return f;
}

size_t FileSize(const SmallFiles& f, uint32_t i) {
  const size_t next = i + 1 < f.m_StreamAt.size() ? f.m_StreamAt[i + 1] : f.m_Total;
  return next - f.m_StreamAt[i];
}

// The orders of the reads, the same for both sides.
enum Order : int64_t { kInOrder = 0, kRandom = 1, kRandomUncached = 2, kRandomCached = 3 };
// Reads of a random pass (few under the quick switch, where an uncached
// LZO read costs milliseconds under the sanitizers).
const uint32_t kRandomReads = benchquick::Pick<uint32_t>(2000, 100);

std::vector<uint32_t> ReadOrder(const SmallFiles& f, Order order) {
  const uint32_t count = static_cast<uint32_t>(f.m_Files.size());
  std::vector<uint32_t> out;
  if (order == kInOrder) {
    for (uint32_t i = 0; i < count; ++i) out.push_back(i);
    return out;
  }
  // Files of the first two blocks only: they fit the cache of four slots.
  uint32_t cachedCount = 0;
  while (cachedCount < count && f.m_Block[cachedCount] < 2) ++cachedCount;
  // For the uncached order a file is skipped when its block was among the
  // last 16 picked, four times the slots of the archive's cache (fewer on
  // the small input, which has few blocks).
  const size_t window = std::min<size_t>(16, f.m_Block.back() / 2);
  std::vector<uint32_t> recent;
  uint32_t seed = 777;
  while (out.size() < kRandomReads) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t i = (seed >> 8) % (order == kRandomCached ? cachedCount : count);
    if (order == kRandomUncached && window > 0) {
      if (std::find(recent.begin(), recent.end(), f.m_Block[i]) != recent.end()) continue;
      if (recent.size() == window) recent.erase(recent.begin());
      recent.push_back(f.m_Block[i]);
    }
    out.push_back(i);
  }
  return out;
}

// The peer: one descriptor, opened once, read() in order and a positioned
// read at random, through the platform layer's thin file calls.
class PlainStream {
 public:
  explicit PlainStream(const std::string& path) : m_File(SYS_OpenFileRead(path.c_str())) {}
  ~PlainStream() {
    if (IsOpen()) win32::CloseHandle(m_File);
  }
  bool IsOpen() const { return m_File != win32::INVALID_HANDLE_VALUE && m_File != nullptr; }
  bool ReadNext(uint8_t* out, size_t size) { return SYS_ReadFile(m_File, out, static_cast<uint32_t>(size)); }
  bool ReadAt(uint64_t at, uint8_t* out, size_t size) {
    return SYS_ReadFileAt(m_File, at, out, static_cast<uint32_t>(size));
  }
  bool Rewind() { return SYS_SeekFile(m_File, 0, 0, 1) == 0; }

 private:
  win32::HANDLE m_File;
};

bool PeerPass(PlainStream& plain, const SmallFiles& f, const std::vector<uint32_t>& order, Order kind,
              uint8_t* out) {
  if (kind == kInOrder) {
    if (!plain.Rewind()) return false;
    for (uint32_t i : order)
      if (!plain.ReadNext(out, FileSize(f, i))) return false;
    return true;
  }
  for (uint32_t i : order)
    if (!plain.ReadAt(f.m_StreamAt[i], out, FileSize(f, i))) return false;
  return true;
}

bool EnginePass(big::CompressedVazIzirArchive& archive, const SmallFiles& f, const std::vector<uint32_t>& order,
                uint8_t* out) {
  for (uint32_t i : order)
    if (!archive.Read(archive.GetFilePosition(f.m_Files[i].m_Key), out, FileSize(f, i), 1)) return false;
  return true;
}

// Both sides give every file's bytes: empty, else which side went wrong
// how, and at which file.
std::string SidesDisagree(big::CompressedVazIzirArchive& archive, PlainStream& plain, const SmallFiles& f,
                          const std::vector<uint32_t>& order, Order kind) {
  std::vector<uint8_t> engine(32 * 1024), peer(32 * 1024);
  if (kind == kInOrder && !plain.Rewind()) return "the plain file did not rewind";
  for (uint32_t i : order) {
    const size_t size = FileSize(f, i);
    const bool peerRead = kind == kInOrder ? plain.ReadNext(peer.data(), size) : plain.ReadAt(f.m_StreamAt[i], peer.data(), size);
    const char* fault = nullptr;
    if (archive.GetFilePosition(f.m_Files[i].m_Key) != f.m_Positions[i])
      fault = "the archive has another position for file ";
    else if (!archive.Read(f.m_Positions[i], engine.data(), size, 1))
      fault = "the archive's read failed at file ";
    else if (std::memcmp(engine.data(), &f.m_Stream[f.m_StreamAt[i]], size) != 0)
      fault = "the archive gave other bytes for file ";
    else if (!peerRead || std::memcmp(peer.data(), &f.m_Stream[f.m_StreamAt[i]], size) != 0)
      fault = "the plain file's read failed or gave other bytes at file ";
    if (fault) return fault + std::to_string(i);
  }
  return {};
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Rounds of our side and the peer's, in alternating order from round to
// round, each side stopping at its first failure; ours is the timed figure.
struct Alternated {
  double m_Ours = 0, m_Peer = 0;
  bool m_OursOk = true, m_PeerOk = true;
  int64_t m_Rounds = 0;
};

template <class Ours, class Peer>
Alternated TimeAlternately(benchmark::State& state, Ours ours, Peer peer) {
  Alternated r;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool oursSide = (side + r.m_Rounds) % 2 == 0;
      const auto start = std::chrono::steady_clock::now();
      if (oursSide)
        r.m_OursOk = r.m_OursOk && ours();
      else
        r.m_PeerOk = r.m_PeerOk && peer();
      const double t = Seconds(std::chrono::steady_clock::now() - start);
      if (oursSide) {
        r.m_Ours += t;
        state.SetIterationTime(t);
      } else {
        r.m_Peer += t;
      }
    }
    ++r.m_Rounds;
  }
  return r;
}

// The archive's cache and block requests. The engine's own access classes
// (the world archives' and the plain compressed folder's) are read from
// its tables; the bench's archive is alone in the process, so it gets a
// private cache of the class's size rather than a shared one.
enum Access : int64_t { kSmallCache = 0, kWorldClass = 1, kFolderClass = 2 };
big::AccessClass AccessOf(Access access) {
  big::AccessClass a{-1, 2, 0, 2};  // a 2 MB cache (four slots of 512 KB), two blocks read ahead
  if (access == kWorldClass) a = big::AccessClassOf("Wor_bench.lin.bfz");
  if (access == kFolderClass) a = big::kLinFSZAccessClass;
  a.mi32_CacheIndex = -1;
  return a;
}

// Each round times one engine pass and one peer pass over the same files,
// in alternating order. Reported: microseconds per file of each side and
// the peer's time over the engine's (the engine's share of read()'s
// speed: 1 is as fast). The engine's figure is the timed one.
void BM_SmallFiles(benchmark::State& state) {
  const uint32_t method = static_cast<uint32_t>(state.range(0));
  const Order kind = static_cast<Order>(state.range(1));
  const big::AccessClass access = AccessOf(static_cast<Access>(state.range(2)));
  SmallFiles& f = SmallFixture();
  big::CompressedVazIzirArchive archive(access.mi32_CacheIndex, access.mu32_CacheSizeMb, 0, access.mu32_Priority,
                                        access.mu32_ReadAhead);
  PlainStream plain(f.m_Plain);
  if (!plain.IsOpen() || archive.Open(f.m_Archive[method].c_str(), false) != 1) {
    state.SkipWithError("open failed");
    return;
  }
  const std::vector<uint32_t> order = ReadOrder(f, kind);
  const std::chrono::steady_clock::time_point firstStart = std::chrono::steady_clock::now();
  if (const std::string fault = SidesDisagree(archive, plain, f, order, kind); !fault.empty()) {
    state.SkipWithError(("the archive and the plain file disagree: " + fault).c_str());
    archive.Close();
    return;
  }
  const double firstPass = Seconds(std::chrono::steady_clock::now() - firstStart);
  std::vector<uint8_t> out(32 * 1024);
  size_t bytes = 0;
  for (uint32_t i : order) bytes += FileSize(f, i);
  const Alternated timed = TimeAlternately(
      state, [&] { return EnginePass(archive, f, order, out.data()); },
      [&] { return PeerPass(plain, f, order, kind, out.data()); });
  if (!timed.m_OursOk)
    state.SkipWithError(timed.m_PeerOk ? "a read of the archive failed"
                                       : "reads of the archive and of the plain file failed");
  else if (!timed.m_PeerOk)
    state.SkipWithError("a read of the plain file failed");
  const double files = static_cast<double>(order.size()) * static_cast<double>(timed.m_Rounds);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * timed.m_Rounds);
  state.counters["us_per_file"] = timed.m_Ours * 1e6 / files;
  state.counters["peer_us_per_file"] = timed.m_Peer * 1e6 / files;
  state.counters["of_read"] = timed.m_Ours > 0 ? timed.m_Peer / timed.m_Ours : 0;
  // The answer-checking pass: both sides once, the engine with its cache
  // and its record of checked blocks still empty.
  state.counters["first_pass_ms"] = firstPass * 1e3;
  archive.Close();
}
BENCHMARK(BM_SmallFiles)
    ->ArgNames({"method", "order", "access"})
    ->Args({1, kInOrder, kSmallCache})
    ->Args({5, kInOrder, kSmallCache})
    ->Args({1, kInOrder, kWorldClass})
    ->Args({5, kInOrder, kWorldClass})
    ->Args({5, kInOrder, kFolderClass})
    ->Args({1, kRandom, kSmallCache})
    ->Args({5, kRandomUncached, kSmallCache})
    ->Args({5, kRandomCached, kSmallCache})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What one 512 KB LZO block of the small files takes to decode on one
// thread, straight from memory: the yardstick of an uncached random read.
// Our decoder (the platform layer's, which the engine calls) against
// liblzo2's safe decoder on the same block, timed alternately in each
// round; the timed figure is ours, `of_liblzo2` is our time over theirs.
void BM_DecodeOneLzoBlock(benchmark::State& state) {
  SmallFiles& f = SmallFixture();
  const std::vector<vazizirtest::BlockInfo>& blocks = f.m_Blocks[5];
  const vazizirtest::BlockInfo& b = blocks[blocks.size() / 2];
  const uint8_t* stored = &f.m_LzoImage[b.m_StoredOffset];
  const uint8_t* answer = &f.m_Stream[b.m_StreamPosition - f.m_Positions[0]];
  // One destination for both, as the engine decodes into one slot: the
  // block, its stored bytes and one destination stay in the cache.
  std::vector<uint8_t> out(b.m_Size);
  const auto decodeOurs = [&] {
    size_t written = b.m_Size;
    return lzopro::lzopro_lzo1x_decompress(stored, b.m_StoredSize, out.data(), &written, nullptr) ==
               lzopro::kLzoOk &&
           written == b.m_Size;
  };
  const auto decodeTheirs = [&] {
    lzo_uint written = b.m_Size;
    return lzo1x_decompress_safe(stored, b.m_StoredSize, out.data(), &written, nullptr) == LZO_E_OK &&
           written == b.m_Size;
  };
  const auto gives = [&](auto decode) {
    std::fill(out.begin(), out.end(), uint8_t{0xA5});
    return decode() && std::memcmp(out.data(), answer, b.m_Size) == 0;
  };
  if (!gives(decodeOurs) || !gives(decodeTheirs)) {
    state.SkipWithError("a decoder does not give the block's files");
    return;
  }
  const Alternated timed = TimeAlternately(state, decodeOurs, decodeTheirs);
  if (!timed.m_OursOk || !timed.m_PeerOk) state.SkipWithError("a timed decode failed");
  state.SetBytesProcessed(static_cast<int64_t>(timed.m_Rounds * b.m_Size));
  state.counters["us_liblzo2"] = timed.m_Peer * 1e6 / static_cast<double>(timed.m_Rounds);
  state.counters["of_liblzo2"] = timed.m_Peer > 0 ? timed.m_Ours / timed.m_Peer : 0;
}
BENCHMARK(BM_DecodeOneLzoBlock)->UseManualTime()->Unit(benchmark::kMicrosecond);

std::vector<uint8_t>& CheckBlock() {
  static std::vector<uint8_t> block = vazizirtest::SampleData(512 * 1024, 3);
  return block;
}

void BM_BlockCheck(benchmark::State& state) {
  const std::vector<uint8_t>& block = CheckBlock();
  if (big::BlockCrc32(block.data(), block.size(), 0) != vazizirtest::ReferenceBlockCheck(block.data(), block.size())) {
    state.SkipWithError("the block check and zlib disagree");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(big::BlockCrc32(block.data(), block.size(), 0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_BlockCheck);

void BM_ZlibCrc32(benchmark::State& state) {
  const std::vector<uint8_t>& block = CheckBlock();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(0, block.data(), static_cast<uInt>(block.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_ZlibCrc32);

}  // namespace

int main(int argc, char** argv) {
  lzo_init();
  const int status = RunBenchmarksWithTollix(argc, argv);
  // Only the fixtures a benchmark made: making one here would encode it.
  for (const Fixture& f : g_Fixtures) {
    std::error_code ignored;
    if (!f.m_Path.empty()) std::filesystem::remove(f.m_Path, ignored);
  }
  std::error_code ignored;
  if (g_SmallFilesMade) std::filesystem::remove_all(SmallFixture().m_Folder, ignored);
  big::BlockCacheTable::Reset();
  return status;
}
