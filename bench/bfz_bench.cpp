// Compressed VazIzir reading. Whole-file reads through the block loader,
// its threads and a block cache, against decoding the same blocks on
// one thread with the codecs called directly (LzmaDecode and
// lzo1x_decompress_safe); many small files of content like the game's
// read through the archive's file system, in order and at random, against
// the same bytes read from one plain file through one open descriptor
// (warm page cache), with one thread expanding every block from memory as
// the measure of the threads' worth an in-order pass delivers; the bound of any reading
// of those files, their blocks decoded straight from memory by one to
// twelve threads in any order or in order, against the same read(); one LZO
// block's decode time (our decoder against liblzo2's), the yardstick of a
// random read that misses the cache; and the block check against zlib's
// crc32 on 512 KB blocks. Each pair is first
// checked to give the same bytes.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchmain.h"
#include "bench/benchquick.h"
#include "bench/gamecontent.h"
#include "kernel/platform/sysfile.h"
#include "lzopro/lzopro.h"
#include "storage/big/blockcache.h"
#include "storage/big/blockcrc.h"
#include "storage/big/blockloader.h"
#include "storage/big/compressedarchive.h"
#include "storage/big/compressedvazizirsys.h"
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

// What the small files hold: the game's mix (a third of the files text, the
// rest mixed resources), or one of the two kinds alone.
enum DataKind : int64_t { kGameData = 0, kTextOnly = 1, kMixedOnly = 2 };

// Many files of 1-32 KB (200 MB; 4 MB under the quick switch) in 512 KB
// blocks, stored as they are (method 1; the game's mix only) and by LZO1X
// (method 5), and the same stream as one plain file. The peer reads that
// file through ONE open descriptor: read() in order, a positioned read at
// random, which is what a game holding its data in one loose file would do.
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

// One kind's files at a time (the benchmarks run kind by kind): asking for
// another kind removes the files and memory of the one before.
std::unique_ptr<SmallFiles> g_SmallFiles;
DataKind g_SmallFilesKind = kGameData;

void DropSmallFixture() {
  if (!g_SmallFiles) return;
  std::error_code ignored;
  std::filesystem::remove_all(g_SmallFiles->m_Folder, ignored);
  g_SmallFiles.reset();
}

SmallFiles& SmallFixture(DataKind kind = kGameData) {
  if (g_SmallFiles && g_SmallFilesKind == kind) return *g_SmallFiles;
  DropSmallFixture();
  g_SmallFiles = std::make_unique<SmallFiles>();
  g_SmallFilesKind = kind;
  SmallFiles& f = *g_SmallFiles;
  f.m_Folder = (std::filesystem::temp_directory_path() / ("tarsk_bfz_small_" + std::to_string(std::random_device()()))).string();
  std::filesystem::create_directories(f.m_Folder);
  const size_t total = benchquick::Pick<size_t>(200u << 20, 4u << 20);
  uint32_t seed = 12345;
  gamecontent::Random content(kind);
  f.m_Stream.reserve(total + 32 * 1024);
  for (uint32_t i = 0; f.m_Total < total; ++i) {
    seed = seed * 1664525u + 1013904223u;
    vazizirtest::FileSpec spec;
    spec.m_Key = 0x1000 + i;
    const size_t size = 1024 + (seed >> 8) % (31 * 1024);
    const bool text = kind == kTextOnly || (kind == kGameData && content.Below(3) == 0);
    if (text)
      gamecontent::AppendText(spec.m_Data, size, content);
    else
      gamecontent::AppendMixed(spec.m_Data, size, content);
    f.m_StreamAt.push_back(f.m_Total);
    f.m_Total += spec.m_Data.size();
    f.m_Stream.insert(f.m_Stream.end(), spec.m_Data.begin(), spec.m_Data.end());
    f.m_Files.push_back(std::move(spec));
  }
  f.m_Plain = f.m_Folder + "/stream.bin";
  vazizirtest::WriteFileBytes(f.m_Plain, f.m_Stream);
  const std::vector<uint32_t> methods = kind == kGameData ? std::vector<uint32_t>{1u, 5u} : std::vector<uint32_t>{5u};
  for (uint32_t method : methods) {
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
  const std::vector<vazizirtest::BlockInfo>& blocks = f.m_Blocks[5];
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

// The engine's side reads each file whole through the archive's file
// system, by the file's handle (its entry), as the game's loaders do.
bool EnginePass(big::CompressedVazIzirSys& sys, const std::vector<uint32_t>& handles, const SmallFiles& f,
                const std::vector<uint32_t>& order, uint8_t* out) {
  for (uint32_t i : order)
    if (sys.Read(handles[i], 0, out, FileSize(f, i)) != FileSize(f, i)) return false;
  return true;
}

// Both sides give every file's bytes: empty, else which side went wrong
// how, and at which file.
std::string SidesDisagree(big::CompressedVazIzirSys& sys, const std::vector<uint32_t>& handles, PlainStream& plain,
                          const SmallFiles& f, const std::vector<uint32_t>& order, Order kind) {
  std::vector<uint8_t> engine(32 * 1024), peer(32 * 1024);
  if (kind == kInOrder && !plain.Rewind()) return "the plain file did not rewind";
  for (uint32_t i : order) {
    const size_t size = FileSize(f, i);
    const bool peerRead = kind == kInOrder ? plain.ReadNext(peer.data(), size) : plain.ReadAt(f.m_StreamAt[i], peer.data(), size);
    const char* fault = nullptr;
    if (handles[i] == big::kInvalidFileHandle ||
        sys.GetArchive()->GetEntryStreamPosition(handles[i]) != f.m_Positions[i] || sys.GetFileSize(handles[i]) != size)
      fault = "the archive has another entry for file ";
    else if (sys.Read(handles[i], 0, engine.data(), size) != size)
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

// Rounds of our side and the peer's (and of a yardstick, when there is
// one), in an order that turns from round to round, each side stopping at
// its first failure; ours is the timed figure.
struct Alternated {
  double m_Ours = 0, m_Peer = 0, m_Yard = 0;
  bool m_OursOk = true, m_PeerOk = true, m_YardOk = true;
  int64_t m_Rounds = 0;
};

template <class Ours, class Peer, class Yard>
Alternated TimeInTurn(benchmark::State& state, Ours ours, Peer peer, Yard yard, int sides) {
  Alternated r;
  for (auto _ : state) {
    for (int k = 0; k < sides; ++k) {
      const int side = static_cast<int>((k + r.m_Rounds) % sides);
      const auto start = std::chrono::steady_clock::now();
      if (side == 0)
        r.m_OursOk = r.m_OursOk && ours();
      else if (side == 1)
        r.m_PeerOk = r.m_PeerOk && peer();
      else
        r.m_YardOk = r.m_YardOk && yard();
      const double t = Seconds(std::chrono::steady_clock::now() - start);
      if (side == 0) {
        r.m_Ours += t;
        state.SetIterationTime(t);
      } else {
        (side == 1 ? r.m_Peer : r.m_Yard) += t;
      }
    }
    ++r.m_Rounds;
  }
  return r;
}

template <class Ours, class Peer>
Alternated TimeAlternately(benchmark::State& state, Ours ours, Peer peer) {
  return TimeInTurn(state, ours, peer, [] { return true; }, 2);
}

// One thread expanding every LZO block of the small files in turn, straight
// from memory into one buffer it reuses: what one expanding thread gives,
// the measure of the threads' worth a pipeline delivers.
bool DecodeEveryBlock(const SmallFiles& f, std::vector<uint8_t>& out, bool compare) {
  out.resize(kBlockSize);
  for (const vazizirtest::BlockInfo& b : f.m_Blocks[5]) {
    size_t written = b.m_Size;
    if (b.m_Size > kBlockSize ||
        lzopro::lzopro_lzo1x_decompress(&f.m_LzoImage[b.m_StoredOffset], b.m_StoredSize, out.data(), &written,
                                        nullptr) != lzopro::kLzoOk ||
        written != b.m_Size)
      return false;
    if (compare && std::memcmp(out.data(), &f.m_Stream[b.m_StreamPosition - f.m_Positions[0]], b.m_Size) != 0)
      return false;
  }
  return true;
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
// in alternating order, and for LZO one thread expanding every block from
// memory. Reported: microseconds per file of each side, the peer's time
// over the engine's (the engine's share of read()'s speed: 1 is as fast),
// and for LZO the single thread's time over the engine's (`threads_worth`:
// how many threads' worth of expansion the engine delivers), that thread's
// time per block, the share of the blocks the reader expanded itself, and
// the stored bytes over the files' bytes. The engine's figure is the timed
// one.
void BM_SmallFiles(benchmark::State& state) {
  const uint32_t method = static_cast<uint32_t>(state.range(0));
  const Order kind = static_cast<Order>(state.range(1));
  const big::AccessClass access = AccessOf(static_cast<Access>(state.range(2)));
  SmallFiles& f = SmallFixture(static_cast<DataKind>(state.range(3)));
  big::CompressedVazIzirSys sys(f.m_Archive[method].c_str(), access.mi32_CacheIndex, access.mu32_Priority,
                                access.mu32_CacheSizeMb, access.mu32_ReadAhead, 0);
  PlainStream plain(f.m_Plain);
  if (!plain.IsOpen() || !sys.IsOpen()) {
    state.SkipWithError("open failed");
    return;
  }
  std::vector<uint32_t> handles;
  for (const vazizirtest::FileSpec& file : f.m_Files) handles.push_back(sys.FindFile(file.m_Key));
  const std::vector<uint32_t> order = ReadOrder(f, kind);
  const std::chrono::steady_clock::time_point firstStart = std::chrono::steady_clock::now();
  if (const std::string fault = SidesDisagree(sys, handles, plain, f, order, kind); !fault.empty()) {
    state.SkipWithError(("the archive and the plain file disagree: " + fault).c_str());
    return;
  }
  const double firstPass = Seconds(std::chrono::steady_clock::now() - firstStart);
  const bool lzo = method == 5;
  std::vector<uint8_t> out(32 * 1024), block;
  if (lzo && !DecodeEveryBlock(f, block, true)) {
    state.SkipWithError("a block did not decode to the files' bytes");
    return;
  }
  size_t bytes = 0;
  for (uint32_t i : order) bytes += FileSize(f, i);
  big::BlockLoader* loader = big::BlockLoader::Get();
  const uint32_t readerBefore = loader ? loader->GetReaderExpansionCount() : 0;
  // The pipeline's times over the engine's passes only.
  big::PipelineTimes times{};
  const bool keepTimes = loader && lzo && kind == kInOrder;
  if (keepTimes) loader->KeepTimes(true);
  auto enginePass = [&] {
    const big::PipelineTimes before = loader ? loader->GetTimes() : big::PipelineTimes{};
    const bool ok = EnginePass(sys, handles, f, order, out.data());
    const big::PipelineTimes after = loader ? loader->GetTimes() : big::PipelineTimes{};
    for (uint32_t i = 0; i < big::kPipelineTimeCount; ++i) times.mau64_Ns[i] += after.mau64_Ns[i] - before.mau64_Ns[i];
    times.mu64_ListLocks += after.mu64_ListLocks - before.mu64_ListLocks;
    return ok;
  };
  const Alternated timed = TimeInTurn(
      state, enginePass,
      [&] { return PeerPass(plain, f, order, kind, out.data()); }, [&] { return DecodeEveryBlock(f, block, false); },
      lzo && kind == kInOrder ? 3 : 2);
  if (!timed.m_OursOk)
    state.SkipWithError(timed.m_PeerOk ? "a read of the archive failed"
                                       : "reads of the archive and of the plain file failed");
  else if (!timed.m_PeerOk)
    state.SkipWithError("a read of the plain file failed");
  else if (!timed.m_YardOk)
    state.SkipWithError("a block did not decode");
  const double files = static_cast<double>(order.size()) * static_cast<double>(timed.m_Rounds);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * timed.m_Rounds);
  state.counters["us_per_file"] = timed.m_Ours * 1e6 / files;
  state.counters["peer_us_per_file"] = timed.m_Peer * 1e6 / files;
  state.counters["of_read"] = timed.m_Ours > 0 ? timed.m_Peer / timed.m_Ours : 0;
  if (timed.m_Yard > 0) {
    const double blocks = static_cast<double>(f.m_Blocks[5].size()) * static_cast<double>(timed.m_Rounds);
    state.counters["threads_worth"] = timed.m_Ours > 0 ? timed.m_Yard / timed.m_Ours : 0;
    state.counters["decode_us_per_block"] = timed.m_Yard * 1e6 / blocks;
    if (loader)
      state.counters["reader_share"] = static_cast<double>(loader->GetReaderExpansionCount() - readerBefore) / blocks;
  }
  if (keepTimes && timed.m_Ours > 0) {
    // Threads' worth of each: that kind's time over the passes' time
    // (`r_` the reader's share of its own time; the rest of it copies).
    const double ns = timed.m_Ours * 1e9;
    static const char* const kNames[big::kPipelineTimeCount] = {"t_expanding", "t_slot_wait", "t_list_lock",
                                                                "r_waiting", "r_expanding"};
    for (uint32_t i = 0; i < big::kPipelineTimeCount; ++i)
      state.counters[kNames[i]] = static_cast<double>(times.mau64_Ns[i]) / ns;
    state.counters["list_locks_per_file"] = static_cast<double>(times.mu64_ListLocks) / files;
  }
  if (keepTimes) loader->KeepTimes(false);
  if (lzo) {
    uint64_t stored = 0;
    for (const vazizirtest::BlockInfo& b : f.m_Blocks[5]) stored += b.m_StoredSize;
    state.counters["lzo_ratio"] = static_cast<double>(stored) / static_cast<double>(f.m_Total);
  }
  // The answer-checking pass: both sides once, the engine with its cache
  // and its record of checked blocks still empty.
  state.counters["first_pass_ms"] = firstPass * 1e3;
}
BENCHMARK(BM_SmallFiles)
    ->ArgNames({"method", "order", "access", "data"})
    ->Args({1, kInOrder, kSmallCache, kGameData})
    ->Args({5, kInOrder, kSmallCache, kGameData})
    ->Args({1, kInOrder, kWorldClass, kGameData})
    ->Args({5, kInOrder, kWorldClass, kGameData})
    ->Args({5, kInOrder, kFolderClass, kGameData})
    ->Args({1, kRandom, kSmallCache, kGameData})
    ->Args({5, kRandomUncached, kSmallCache, kGameData})
    ->Args({5, kRandomCached, kSmallCache, kGameData})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What one 512 KB LZO block of the small files takes to decode on one
// thread, straight from memory: the yardstick of an uncached random read.
// Our decoder (the platform layer's, which the engine calls) against
// liblzo2's safe decoder on the same block, timed alternately in each
// round; the timed figure is ours, `of_liblzo2` is our time over theirs.
// On the game's mix, and on each kind of data alone beside its in-order
// pass.
void BM_DecodeOneLzoBlock(benchmark::State& state) {
  SmallFiles& f = SmallFixture(static_cast<DataKind>(state.range(0)));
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
BENCHMARK(BM_DecodeOneLzoBlock)->ArgName("data")->Arg(kGameData)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The most a reading of the LZO small files could give on this machine as
// it is, with no container, no check and no cache: every block of the
// archive decoded once, straight from memory, by `threads` threads (the
// bench's own among them) against the same pass of read() in order on one
// descriptor as in BM_SmallFiles, alternated with it round by round;
// `of_read` is read()'s time over this one's.
// - slots 0: the blocks in any order, each thread taking the next from one
//   counter and decoding it into a 512 KB buffer of its own that it
//   reuses, nothing copied out (one thread is the serial case).
// - slots n: in order through a ring of n slots of 512 KB, as a reader
//   going through the files sees them: the other threads decode the blocks
//   nobody has begun into free slots, polling while none is free; the
//   bench's thread takes each block in turn (decoding it itself when nobody
//   has begun it, and while another thread still decodes it, decoding a
//   later one nobody has begun), copies its files out one by one and frees
//   the slot.
// - takeover 1: when there is nothing later to decode, the bench's thread
//   decodes the block it waits for itself too, into one of two spare
//   buffers that becomes the slot's, and goes on; the other thread's
//   buffer is spare again once that thread is done with it. This is the
//   most a reader could gain by taking over blocks from threads that were
//   put aside mid-block, as it never waits for one.
class BlockDecoders {
 public:
  BlockDecoders(const SmallFiles& f, uint32_t threads, uint32_t slots, bool takeOver)
      : m_Files(f), m_Slots(slots), m_TakeOver(takeOver),
        m_Buffers((slots ? slots : threads) + (takeOver ? kSpares : 0)), m_SlotBuffer(slots),
        m_Taken(f.m_Blocks[5].size()), m_Ready(f.m_Blocks[5].size()) {
    for (std::vector<uint8_t>& b : m_Buffers) b.resize(kBlockSize);
    for (uint32_t i = 0; i < slots; ++i) m_SlotBuffer[i].store(m_Buffers[i].data(), std::memory_order_relaxed);
    for (size_t i = slots; slots && i < m_Buffers.size(); ++i) m_Spares.push_back(m_Buffers[i].data());
    // The files' sizes block by block, for the in-order copy-out.
    const std::vector<vazizirtest::BlockInfo>& blocks = f.m_Blocks[5];
    m_Pieces.resize(blocks.size());
    for (uint32_t i = 0; i < f.m_Files.size(); ++i) {
      uint64_t at = f.m_StreamAt[i];
      const uint64_t end = at + FileSize(f, i);
      for (uint32_t b = f.m_Block[i]; at < end && b < blocks.size(); ++b) {
        const uint64_t blockStart = blocks[b].m_StreamPosition - f.m_Positions[0];
        const uint64_t blockEnd = blockStart + blocks[b].m_Size;
        const uint64_t n = std::min(end, blockEnd) - at;
        m_Pieces[b].push_back(static_cast<uint32_t>(n));
        at += n;
      }
    }
    for (uint32_t t = 1; t < threads; ++t) m_Helpers.emplace_back([this] { HelperLoop(); });
  }
  ~BlockDecoders() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Stopping = true;
    }
    m_Start.notify_all();
    for (std::thread& t : m_Helpers) t.join();
  }
  BlockDecoders(const BlockDecoders&) = delete;
  BlockDecoders& operator=(const BlockDecoders&) = delete;

  // One pass over every block; true when each decoded to its full size
  // (and, when `compare`, to the stream's bytes, and the copied-out files
  // too).
  bool Pass(bool compare) {
    m_Next.store(0, std::memory_order_relaxed);
    m_Consumed.store(0, std::memory_order_relaxed);
    for (size_t i = 0; i < m_Taken.size(); ++i) {
      m_Taken[i].store(0, std::memory_order_relaxed);
      m_Ready[i].store(0, std::memory_order_relaxed);
    }
    m_Ok.store(true, std::memory_order_relaxed);
    m_Compare = compare;
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Running = static_cast<uint32_t>(m_Helpers.size());
      ++m_Round;
    }
    m_Start.notify_all();
    if (m_Slots == 0)
      DecodeAny(m_Buffers[0].data());
    else
      ReadInOrder();
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Done.wait(lock, [this] { return m_Running == 0; });
    // Every thread is done: the buffers of blocks taken over are spare.
    for (const std::pair<size_t, uint8_t*>& behind : m_Behind) m_Spares.push_back(behind.second);
    m_Behind.clear();
    return m_Ok.load(std::memory_order_relaxed);
  }

 private:
  void HelperLoop() {
    uint64_t seen = 0;
    uint8_t* own = nullptr;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Start.wait(lock, [&] { return m_Stopping || m_Round != seen; });
        if (m_Stopping) return;
        seen = m_Round;
        if (!own && m_Slots == 0) own = m_Buffers[++m_BuffersGiven].data();
      }
      if (m_Slots == 0)
        DecodeAny(own);
      else
        DecodeAhead();
      std::lock_guard<std::mutex> lock(m_Mutex);
      if (--m_Running == 0) m_Done.notify_one();
    }
  }

  // Decodes block i into out and checks it.
  void Decode(size_t i, uint8_t* out) {
    const vazizirtest::BlockInfo& b = m_Files.m_Blocks[5][i];
    size_t written = b.m_Size;
    const bool ok =
        b.m_Size <= kBlockSize &&
        lzopro::lzopro_lzo1x_decompress(&m_Files.m_LzoImage[b.m_StoredOffset], b.m_StoredSize, out, &written,
                                        nullptr) == lzopro::kLzoOk &&
        written == b.m_Size &&
        (!m_Compare ||
         std::memcmp(out, &m_Files.m_Stream[b.m_StreamPosition - m_Files.m_Positions[0]], b.m_Size) == 0);
    if (!ok) m_Ok.store(false, std::memory_order_relaxed);
  }

  void DecodeAny(uint8_t* out) {
    for (;;) {
      const size_t i = m_Next.fetch_add(1, std::memory_order_relaxed);
      if (i >= m_Taken.size()) return;
      Decode(i, out);
    }
  }

  bool Claim(size_t i) {
    uint8_t free = 0;
    return m_Taken[i].compare_exchange_strong(free, 1, std::memory_order_acq_rel);
  }

  // Claims the first block from `from` on that nobody has begun and whose
  // slot is free; the block count when every block is begun, -1 when the
  // free slots' blocks all are.
  int64_t ClaimAhead(size_t from) {
    const size_t end = std::min(m_Consumed.load(std::memory_order_acquire) + m_Slots, m_Taken.size());
    for (size_t i = from; i < end; ++i)
      if (!m_Taken[i].load(std::memory_order_relaxed) && Claim(i)) return static_cast<int64_t>(i);
    return end == m_Taken.size() ? static_cast<int64_t>(end) : -1;
  }

  // The buffer is chosen before the block is marked as being decoded into
  // it: only then may the reader take the block over and swap the slot's
  // buffer, so no thread ever decodes into a buffer the ring has moved on.
  void DecodeInto(size_t i) {
    uint8_t* out = m_SlotBuffer[i % m_Slots].load(std::memory_order_acquire);
    m_Taken[i].store(kDecoding, std::memory_order_release);
    Decode(i, out);
    m_Ready[i].store(1, std::memory_order_release);
  }

  // The reader decodes block i, which another thread has begun, into a
  // spare buffer that becomes the slot's; the other thread's buffer is
  // spare again once it is done. False when no buffer is spare.
  bool TakeOver(size_t i) {
    for (size_t k = 0; k < m_Behind.size();) {
      if (m_Ready[m_Behind[k].first].load(std::memory_order_acquire)) {
        m_Spares.push_back(m_Behind[k].second);
        m_Behind.erase(m_Behind.begin() + static_cast<std::ptrdiff_t>(k));
      } else {
        ++k;
      }
    }
    if (m_Spares.empty()) return false;
    uint8_t* spare = m_Spares.back();
    m_Spares.pop_back();
    Decode(i, spare);
    m_Behind.emplace_back(i, m_SlotBuffer[i % m_Slots].exchange(spare, std::memory_order_acq_rel));
    return true;
  }

  // A helper of the in-order pass: the next blocks nobody has begun, each
  // once its slot is free.
  void DecodeAhead() {
    for (;;) {
      const int64_t i = ClaimAhead(m_Consumed.load(std::memory_order_acquire));
      if (i == static_cast<int64_t>(m_Taken.size())) return;
      if (i < 0)
        _mm_pause();
      else
        DecodeInto(static_cast<size_t>(i));
    }
  }

  // The reader: each block in turn, decoded here when nobody has begun it;
  // while another thread decodes it, a block further on that nobody has
  // begun is decoded here meanwhile.
  void ReadInOrder() {
    std::vector<uint8_t> out(32 * 1024);
    size_t at = 0;  // in the stream
    for (size_t i = 0; i < m_Taken.size(); ++i) {
      if (Claim(i)) DecodeInto(i);
      while (!m_Ready[i].load(std::memory_order_acquire)) {
        const int64_t ahead = ClaimAhead(i + 1);
        if (ahead >= 0 && ahead < static_cast<int64_t>(m_Taken.size()))
          DecodeInto(static_cast<size_t>(ahead));
        else if (m_TakeOver && m_Taken[i].load(std::memory_order_acquire) == kDecoding && TakeOver(i))
          break;
        else
          _mm_pause();
      }
      const uint8_t* slot = m_SlotBuffer[i % m_Slots].load(std::memory_order_acquire);
      size_t in = 0;
      for (uint32_t piece : m_Pieces[i]) {
        std::memcpy(out.data(), slot + in, piece);
        if (m_Compare && std::memcmp(out.data(), &m_Files.m_Stream[at], piece) != 0)
          m_Ok.store(false, std::memory_order_relaxed);
        in += piece;
        at += piece;
      }
      benchmark::DoNotOptimize(out.data());
      m_Consumed.store(i + 1, std::memory_order_release);
    }
    if (at != m_Files.m_Total) m_Ok.store(false, std::memory_order_relaxed);
  }

  static constexpr uint32_t kSpares = 2;
  static constexpr uint8_t kDecoding = 2;  // m_Taken: 0 free, 1 claimed, 2 decoding into its chosen buffer
  const SmallFiles& m_Files;
  const uint32_t m_Slots;
  const bool m_TakeOver;
  std::vector<std::vector<uint8_t>> m_Buffers;  // the ring's and the spares, or one per thread
  std::vector<std::atomic<uint8_t*>> m_SlotBuffer;  // the ring: each slot's buffer now
  std::vector<uint8_t*> m_Spares;                   // the reader's
  std::vector<std::pair<size_t, uint8_t*>> m_Behind;  // buffers whose block was taken over, until done
  std::vector<std::vector<uint32_t>> m_Pieces;  // bytes of each file piece, block by block
  std::vector<std::atomic<uint8_t>> m_Taken, m_Ready;
  std::vector<std::thread> m_Helpers;
  std::atomic<size_t> m_Next{0};
  std::atomic<size_t> m_Consumed{0};  // blocks the in-order reader is done with
  std::atomic<bool> m_Ok{true};
  bool m_Compare = false;  // written before a round starts, under the mutex's ordering
  std::mutex m_Mutex;
  std::condition_variable m_Start, m_Done;
  uint64_t m_Round = 0;
  uint32_t m_Running = 0;
  uint32_t m_BuffersGiven = 0;
  bool m_Stopping = false;
};

void BM_SmallFilesLzoDecodeBound(benchmark::State& state) {
  const uint32_t threads = static_cast<uint32_t>(state.range(0));
  const uint32_t slots = static_cast<uint32_t>(state.range(1));
  const bool takeOver = state.range(2) != 0;
  SmallFiles& f = SmallFixture();
  PlainStream plain(f.m_Plain);
  if (!plain.IsOpen()) {
    state.SkipWithError("open failed");
    return;
  }
  const std::vector<uint32_t> order = ReadOrder(f, kInOrder);
  BlockDecoders decoders(f, threads, slots, takeOver);
  std::vector<uint8_t> out(32 * 1024);
  // Checked once: every block decodes to the stream's bytes, whichever
  // thread takes it, and the peer's pass reads them all.
  if (!decoders.Pass(true)) {
    state.SkipWithError("a block did not decode to the files' bytes");
    return;
  }
  if (!plain.Rewind()) {
    state.SkipWithError("the plain file did not rewind");
    return;
  }
  for (uint32_t i : order) {
    if (!plain.ReadNext(out.data(), FileSize(f, i)) ||
        std::memcmp(out.data(), &f.m_Stream[f.m_StreamAt[i]], FileSize(f, i)) != 0) {
      state.SkipWithError(("the plain file's read failed or gave other bytes at file " + std::to_string(i)).c_str());
      return;
    }
  }
  const Alternated timed = TimeAlternately(
      state, [&] { return decoders.Pass(false); }, [&] { return PeerPass(plain, f, order, kInOrder, out.data()); });
  if (!timed.m_OursOk || !timed.m_PeerOk) state.SkipWithError("a timed decode or read failed");
  const double blocks = static_cast<double>(f.m_Blocks[5].size()) * static_cast<double>(timed.m_Rounds);
  state.SetBytesProcessed(static_cast<int64_t>(f.m_Total) * timed.m_Rounds);
  state.counters["us_per_block"] = timed.m_Ours * 1e6 / blocks;
  state.counters["peer_us_per_block"] = timed.m_Peer * 1e6 / blocks;
  state.counters["of_read"] = timed.m_Ours > 0 ? timed.m_Peer / timed.m_Ours : 0;
}
BENCHMARK(BM_SmallFilesLzoDecodeBound)
    ->ArgNames({"threads", "slots", "takeover"})
    ->Args({1, 0, 0})
    ->Args({2, 0, 0})
    ->Args({3, 0, 0})
    ->Args({4, 0, 0})
    ->Args({6, 0, 0})
    ->Args({8, 0, 0})
    ->Args({12, 0, 0})
    ->Args({1, 6, 0})
    ->Args({2, 6, 0})
    ->Args({3, 6, 0})
    ->Args({3, 16, 0})
    ->Args({6, 16, 0})
    ->Args({8, 16, 0})
    ->Args({12, 16, 0})
    ->Args({2, 6, 1})
    ->Args({3, 6, 1})
    ->Args({3, 16, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// In order through the world archives' class on each kind of data alone,
// and one block of it decoded by our decoder and liblzo2's (registered
// after every benchmark of the game's mix, which they replace).
BENCHMARK(BM_SmallFiles)
    ->ArgNames({"method", "order", "access", "data"})
    ->Args({5, kInOrder, kWorldClass, kTextOnly})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOneLzoBlock)->ArgName("data")->Arg(kTextOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallFiles)
    ->ArgNames({"method", "order", "access", "data"})
    ->Args({5, kInOrder, kWorldClass, kMixedOnly})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOneLzoBlock)->ArgName("data")->Arg(kMixedOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
  DropSmallFixture();
  big::BlockCacheTable::Reset();
  return status;
}
