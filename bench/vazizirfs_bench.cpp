// The data-folder file system and the preloader. Key lookup over 1, 16 and
// 64 mounted VazIzirs (the newest-first walk of their key tables) against
// one std::unordered_map of the same keys, after checking both give the
// same VazIzir for every key; and the drain of a 10,000-resource tree
// (cost per request; the rings are fixed arrays, so RequestLoad allocates
// nothing).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/benchmain.h"
#include "kernel/big/interface.h"
#include "storage/big/blockcache.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/preloader.h"
#include "testsupport/vazizir/vazizirwriter.h"

namespace {

constexpr uint32_t kKeysPerVazIzir = 256;

struct Folder {
  std::filesystem::path m_Root;
  Folder() {
    m_Root = std::filesystem::temp_directory_path() / ("tarsk_fs_bench_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(m_Root / "Data");
    auto write = [&](const std::string& name, uint32_t first) {
      std::vector<vazizirtest::FileSpec> files;
      for (uint32_t k = 0; k < kKeysPerVazIzir; ++k) files.push_back({first + k * 7919, "", {1, 2, 3}});
      vazizirtest::WriteFileBytes((m_Root / "Data" / name).string(), vazizirtest::WriteBfz(files, {}).m_Bytes);
    };
    write("Gen_Common.lin.bfz", 1);
    write("Video_Common.lin.bfz", 2);
    write("SndStream_Common.lin.bfz", 3);
    for (uint32_t w = 0; w < 61; ++w) {
      char name[64];
      std::snprintf(name, sizeof(name), "Wor_%08X.lin.bfz", 0x100 + w);
      write(name, 4 + w);
    }
    vazizirtest::WriteFileBytes((m_Root / "Data" / "data.inf").string(), {'B', '\n'});
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_Root, ignored);
  }
};

Folder& GetFolder() {
  static Folder s_Folder;
  return s_Folder;
}

// A file system with `count` VazIzirs mounted, the keys they hold, and the
// peer map from key to the answer of the file system.
struct Mounted {
  big::ImplementationLinFSZ m_Fs;
  std::vector<big::Key> m_Keys;
  std::unordered_map<uint32_t, int32_t> m_Peer;
  bool m_Agree = true;
  explicit Mounted(uint32_t count) {
    m_Fs.SetBasePath(GetFolder().m_Root.string().c_str());
    if (!m_Fs.Open("Data")) return;
    for (uint32_t w = 3; w < count; ++w) m_Fs.MountGroup(0x100 + (w - 3), big::kGroupWor);
    while (m_Fs.GetMountedCount() > count) m_Fs.UnmountGroup();
    for (uint32_t v = 0; v < count; ++v)
      for (uint32_t k = 0; k < kKeysPerVazIzir; ++k) m_Keys.push_back(1 + v + k * 7919);
    std::shuffle(m_Keys.begin(), m_Keys.end(), std::mt19937(5));
    for (big::Key key : m_Keys) m_Peer[key] = m_Fs.Lookup(key);
    for (big::Key key : m_Keys) m_Agree = m_Agree && m_Peer[key] >= 0 && m_Peer[key] == m_Fs.Lookup(key);
  }
};

// Looks the mounted keys up in turn with one of the two finders.
template <class Find>
void RunLookups(benchmark::State& state, Find find) {
  Mounted m(static_cast<uint32_t>(state.range(0)));
  if (!m.m_Agree || m.m_Keys.empty()) {
    state.SkipWithError("the file system and the map disagree");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(find(m, m.m_Keys[i]));
    if (++i == m.m_Keys.size()) i = 0;
  }
}

void BM_FolderKeyLookup(benchmark::State& state) {
  RunLookups(state, [](Mounted& m, big::Key key) { return m.m_Fs.Lookup(key); });
}
BENCHMARK(BM_FolderKeyLookup)->Arg(1)->Arg(16)->Arg(64)->ArgName("vazizirs");

void BM_UnorderedMapKeyLookup(benchmark::State& state) {
  RunLookups(state, [](Mounted& m, big::Key key) { return m.m_Peer.find(key)->second; });
}
BENCHMARK(BM_UnorderedMapKeyLookup)->Arg(1)->Arg(16)->Arg(64)->ArgName("vazizirs");

// A tree of 10,000 resources: roots 1 to 10, node k has children 10k + 1
// ... 10k + 10.
constexpr uint32_t kTreeSize = 10000;
loa::Implementation* g_Loader = nullptr;
int g_Objects[kTreeSize + 1];
void* g_Out[kTreeSize + 1];

void* LoadNode(const big::Key* key) {
  for (uint32_t c = 10 * *key + 1; c <= 10 * *key + 10 && c <= kTreeSize; ++c)
    g_Loader->RequestLoad(c, &g_Out[c], &LoadNode, 0, 0, true, big::InvalidKey);
  return &g_Objects[*key];
}

void BM_PreloaderDrainTree(benchmark::State& state) {
  loa::Implementation loader;
  g_Loader = &loader;
  if (!loa::Init()) {
    state.SkipWithError("no loader");
    return;
  }
  for (auto _ : state) {
    for (uint32_t root = 1; root <= 10; ++root)
      loader.RequestLoad(root, &g_Out[root], &LoadNode, 0, 0, true, big::InvalidKey);
    loader.ProcessRequests();
    state.PauseTiming();
    if (loader.GetObject(kTreeSize) != &g_Objects[kTreeSize] || g_Out[kTreeSize] != &g_Objects[kTreeSize]) {
      state.SkipWithError("tree not loaded");
      break;
    }
    loader.RestoreRegistry();  // nothing saved: empties the registry
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTreeSize);
  loa::Shutdown();
}
BENCHMARK(BM_PreloaderDrainTree)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = RunBenchmarksWithTollix(argc, argv);
  big::BlockCacheTable::Reset();
  return status;
}
