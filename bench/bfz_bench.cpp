// Compressed VazIzir reading. Whole-file reads through the block loader,
// its two threads and a block cache, against decoding the same blocks on
// one thread with the codecs called directly (LzmaDecode and
// lzo1x_decompress_safe); and the block check against zlib's crc32 on
// 512 KB blocks. Each pair is first checked to give the same bytes.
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
  big::BlockCacheTable::Reset();
  return status;
}
