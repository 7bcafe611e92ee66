// Compressed VazIzir reading. Whole-file reads through the block loader,
// its two threads and a block cache, against decoding the same blocks on
// one thread with the codecs called directly (LzmaDecode and
// lzo1x_decompress_safe); many small files read through one archive,
// in order and at random, against the same files read unbuffered through
// the C library from a folder (warm page cache); and the block check against zlib's crc32
// on 512 KB blocks. Each pair is first checked to give the same bytes.
#include <benchmark/benchmark.h>
#include <lzo/lzo1x.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/benchmain.h"
#include "storage/big/blockcache.h"
#include "storage/big/blockcrc.h"
#include "storage/big/compressedarchive.h"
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

// Eight files of about 1 MB stored in 512 KB blocks by one method.
Fixture& FixtureFor(uint32_t method) {
  static Fixture fixtures[9];
  Fixture& f = fixtures[method];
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
              ("tarsk_bfz_bench_" + std::to_string(method) + "_" + std::to_string(std::rand()) + ".lin.bfz"))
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

// About 33 MB of files of 1-32 KB, in 64 KB blocks of method 5, and the
// same files one by one in a folder.
struct SmallFiles {
  std::vector<vazizirtest::FileSpec> m_Files;
  std::string m_Folder;
  std::string m_Archive;
  std::vector<std::string> m_Paths;
  size_t m_Total = 0;
};

SmallFiles& SmallFixture() {
  static SmallFiles f;
  if (!f.m_Archive.empty()) return f;
  f.m_Folder = (std::filesystem::temp_directory_path() / ("tarsk_bfz_small_" + std::to_string(std::rand()))).string();
  std::filesystem::create_directories(f.m_Folder);
  uint32_t seed = 12345;
  for (uint32_t i = 0; i < 2000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    vazizirtest::FileSpec spec;
    spec.m_Key = 0x1000 + i;
    spec.m_Data = vazizirtest::SampleData(1024 + (seed >> 8) % (31 * 1024), i);
    f.m_Total += spec.m_Data.size();
    f.m_Paths.push_back(f.m_Folder + "/f" + std::to_string(i));
    vazizirtest::WriteFileBytes(f.m_Paths.back(), spec.m_Data);
    f.m_Files.push_back(std::move(spec));
  }
  f.m_Archive = f.m_Folder + "/small.lin.bfz";
  vazizirtest::WriteFileBytes(f.m_Archive,
                              vazizirtest::WriteBfz(f.m_Files, {.m_Method = 5, .m_BlockSize = 0x10000}).m_Bytes);
  return f;
}

bool PlainRead(const std::string& path, uint8_t* out, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  // Unbuffered: each read goes straight to the system, as a plain read would.
  std::setvbuf(file, nullptr, _IONBF, 0);
  size_t at = 0;
  while (at < size) {
    const size_t n = std::fread(out + at, 1, size - at, file);
    if (n == 0) break;
    at += n;
  }
  std::fclose(file);
  return at == size;
}

// The order of the random reads: the same for both sides.
std::vector<uint32_t> RandomOrder(size_t count) {
  std::vector<uint32_t> order(count);
  uint32_t seed = 777;
  for (uint32_t& i : order) {
    seed = seed * 1664525u + 1013904223u;
    i = (seed >> 8) % static_cast<uint32_t>(count);
  }
  return order;
}

// Range 0: every file in order; range 1: 2000 files picked at random.
void BM_EngineSmallFiles(benchmark::State& state) {
  SmallFiles& f = SmallFixture();
  big::CompressedVazIzirArchive archive(-1, 0, 0, 0, 2);
  if (archive.Open(f.m_Archive.c_str(), false) != 1) {
    state.SkipWithError("open failed");
    return;
  }
  const std::vector<uint32_t> order = RandomOrder(f.m_Files.size());
  std::vector<uint8_t> engine(32 * 1024), peer(32 * 1024);
  for (uint32_t i = 0; i < f.m_Files.size(); ++i) {
    const vazizirtest::FileSpec& file = f.m_Files[i];
    if (!archive.Read(archive.GetFilePosition(file.m_Key), engine.data(), file.m_Data.size(), 1) ||
        !PlainRead(f.m_Paths[i], peer.data(), file.m_Data.size()) ||
        std::memcmp(engine.data(), peer.data(), file.m_Data.size()) != 0 ||
        std::memcmp(engine.data(), file.m_Data.data(), file.m_Data.size()) != 0) {
      state.SkipWithError("the archive and the plain files disagree");
      archive.Close();
      return;
    }
  }
  size_t bytes = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < f.m_Files.size(); ++k) {
      const uint32_t i = state.range(0) ? order[k] : k;
      const vazizirtest::FileSpec& file = f.m_Files[i];
      benchmark::DoNotOptimize(archive.Read(archive.GetFilePosition(file.m_Key), engine.data(), file.m_Data.size(), 1));
      bytes += file.m_Data.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["us_per_file"] = benchmark::Counter(static_cast<double>(state.iterations() * f.m_Files.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                     benchmark::Counter::kIs1000);
  archive.Close();
}
BENCHMARK(BM_EngineSmallFiles)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainReadSmallFiles(benchmark::State& state) {
  SmallFiles& f = SmallFixture();
  const std::vector<uint32_t> order = RandomOrder(f.m_Files.size());
  std::vector<uint8_t> out(32 * 1024);
  size_t bytes = 0;
  for (auto _ : state) {
    for (uint32_t k = 0; k < f.m_Files.size(); ++k) {
      const uint32_t i = state.range(0) ? order[k] : k;
      benchmark::DoNotOptimize(PlainRead(f.m_Paths[i], out.data(), f.m_Files[i].m_Data.size()));
      bytes += f.m_Files[i].m_Data.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["us_per_file"] = benchmark::Counter(static_cast<double>(state.iterations() * f.m_Files.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                     benchmark::Counter::kIs1000);
}
BENCHMARK(BM_PlainReadSmallFiles)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond)->UseRealTime();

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
  for (uint32_t method : {5u, 8u}) {
    std::error_code ignored;
    std::filesystem::remove(FixtureFor(method).m_Path, ignored);
  }
  std::error_code ignored;
  std::filesystem::remove_all(SmallFixture().m_Folder, ignored);
  big::BlockCacheTable::Reset();
  return status;
}
