// The preloader: per-thread request rings drained breadth-first, the
// registry of loaded objects and the key-swap table.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bfztestsupport.h"
#include "kernel/big/interface.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/preloader.h"

namespace {

// Init on construction, Shutdown (which returns every global to its start)
// on destruction.
struct Loader {
  loa::Implementation impl;
  Loader() { EXPECT_TRUE(loa::Init()); }
  ~Loader() { loa::Shutdown(); }
};

// Objects are cells of this array; the key k loads cell k. Each load is
// logged, and keys below 0x100 request children 0x10 * k + 1 and + 2 plus
// the shared leaf 0xF00.
std::vector<big::Key> g_Order;
int g_Cells[0x1000];
loa::Implementation* g_Impl = nullptr;
void* g_Children[0x1000][3];

void* LoadTree(const big::Key* key) {
  g_Order.push_back(*key);
  if (*key < 0x100) {
    for (uint32_t c = 0; c < 2; ++c)
      g_Impl->RequestLoad(0x10 * *key + 1 + c, &g_Children[*key][c], &LoadTree, 0, 0, true, big::InvalidKey);
    g_Impl->RequestLoad(0xF00, &g_Children[*key][2], &LoadTree, 0, 0, true, big::InvalidKey);
  }
  return &g_Cells[*key];
}

void* LoadNothing(const big::Key*) { return nullptr; }

TEST(Preloader, ThreeLevelTreeDrainsBreadthFirstWithSharedReferencesCounted) {
  Loader l;
  g_Impl = &l.impl;
  g_Order.clear();
  void* roots[2] = {};
  l.impl.RequestLoad(1, &roots[0], &LoadTree, 0, 0, true, big::InvalidKey);
  l.impl.RequestLoad(2, &roots[1], &LoadTree, 0, 0, true, big::InvalidKey);
  EXPECT_TRUE(g_Order.empty());  // queuing loads nothing
  l.impl.ProcessRequests();
  // Level 1, then everything level 1 queued, then what level 2 queued.
  const std::vector<big::Key> expected = {1, 2, 0x11, 0x12, 0xF00, 0x21, 0x22, 0x111, 0x112, 0x121, 0x122, 0x211, 0x212, 0x221, 0x222};
  EXPECT_EQ(g_Order, expected);
  EXPECT_EQ(roots[0], &g_Cells[1]);
  EXPECT_EQ(g_Children[0x11][0], &g_Cells[0x111]);
  EXPECT_EQ(g_Children[0x22][2], &g_Cells[0xF00]);
  // 0xF00 was asked for by 1, 2 and the four level-2 nodes: loaded once.
  EXPECT_EQ(l.impl.GetRefCountByKey(0xF00), 6);
  EXPECT_EQ(l.impl.GetRefCount(&g_Cells[0x11]), 1);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(l.impl.Release(&g_Cells[0xF00]));
  EXPECT_TRUE(l.impl.Release(&g_Cells[0xF00]));
  EXPECT_EQ(l.impl.GetObject(0xF00), nullptr);
  EXPECT_TRUE(l.impl.Release(&g_Cells[0xF00]));  // no longer registered
  // A failed load registers nothing and hands out null.
  void* out = &out;
  l.impl.RequestLoad(0x900, &out, &LoadNothing, 0, 0, true, big::InvalidKey);
  l.impl.ProcessRequests();
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(l.impl.GetObject(0x900), nullptr);
}

TEST(Preloader, FullRingRefusesAndReportsInsteadOfReadingAsEmpty) {
  Loader l;
  g_Impl = &l.impl;
  g_Order.clear();
  std::vector<void*> outs(loa::kRingSize + 5, &l);
  for (uint32_t i = 0; i < outs.size(); ++i)
    l.impl.RequestLoad(0x200 + (i % 50), &outs[i], &LoadTree, 0, 0, true, big::InvalidKey);
  EXPECT_EQ(loa::GetRefusedCount(), 6u);  // the ring holds kRingSize - 1
  for (size_t i = loa::kRingSize - 1; i < outs.size(); ++i) EXPECT_EQ(outs[i], nullptr) << i;
  l.impl.ProcessRequests();
  for (size_t i = 0; i < loa::kRingSize - 1; ++i) ASSERT_EQ(outs[i], &g_Cells[0x200 + (i % 50)]) << i;
  EXPECT_EQ(g_Order.size(), 50u);
  // Drained: the ring takes requests again.
  void* again = nullptr;
  l.impl.RequestLoad(0x201, &again, &LoadTree, 0, 0, true, big::InvalidKey);
  l.impl.ProcessRequests();
  EXPECT_EQ(again, &g_Cells[0x201]);
}

TEST(Preloader, RegistryUpdates) {
  Loader l;
  int a = 0, b = 0;
  l.impl.Register(5, &a);
  l.impl.AddRef(&a);
  l.impl.Register(5, &b);  // re-register: count 1, the old object is no longer the key's
  EXPECT_EQ(l.impl.GetRefCountByKey(5), 1);
  big::Key key = 7;
  EXPECT_EQ(*l.impl.GetKey(&key, &a), big::InvalidKey);
  EXPECT_TRUE(l.impl.Release(&a));  // the old object: unregistered
  EXPECT_EQ(l.impl.GetRefCountByKey(5), 1);
  EXPECT_EQ(l.impl.GetObject(5), &b);
  l.impl.AddRef(&a);  // unregistered: nothing
  l.impl.AddRef(nullptr);
  EXPECT_EQ(l.impl.GetRefCount(&b), 1);
  l.impl.SetRefCount(&b, 4);
  l.impl.SaveRegistry();
  EXPECT_FALSE(l.impl.Release(&b));
  l.impl.RestoreRegistry();
  EXPECT_EQ(l.impl.GetRefCount(&b), 4);
  l.impl.RestoreRegistry();  // nothing saved: empties
  EXPECT_EQ(l.impl.GetObject(5), nullptr);
  EXPECT_TRUE(l.impl.Release(nullptr));
  char text[40];
  l.impl.FormatObject(text, sizeof(text), reinterpret_cast<void*>(uintptr_t{0x12345678ABCull}));
  EXPECT_STREQ(text, "0000012345678ABC");
}

TEST(Preloader, CancelStopsEveryDrainFromAnotherThread) {
  Loader l;
  g_Impl = &l.impl;
  g_Order.clear();
  std::thread([&] { l.impl.Cancel(); }).join();
  EXPECT_TRUE(l.impl.IsCancelled());
  void* out = &out;
  l.impl.RequestLoad(1, &out, &LoadTree, 0, 0, true, big::InvalidKey);
  l.impl.ProcessRequests();
  EXPECT_TRUE(g_Order.empty());
  EXPECT_EQ(out, &out);  // dropped, never written
  EXPECT_TRUE(l.impl.IsCancelled());
}

// A load whose object another thread registered for the key while the
// callback ran (here the callback itself plays that thread) adds its
// reference to that count; a different object takes the key over.
TEST(Preloader, ALoadRegisteredMeanwhileCountsOnTheOtherReference) {
  Loader l;
  g_Impl = &l.impl;
  void* out = nullptr;
  l.impl.RequestLoad(0x500, &out, [](const big::Key* k) -> void* {
    g_Impl->Register(*k, &g_Cells[*k]);
    return &g_Cells[*k];
  }, 0, 0, true, big::InvalidKey);
  l.impl.ProcessRequests();
  EXPECT_EQ(out, &g_Cells[0x500]);
  EXPECT_EQ(l.impl.GetRefCountByKey(0x500), 2);
  l.impl.RequestLoad(0x501, &out, [](const big::Key* k) -> void* {
    g_Impl->Register(*k, &g_Cells[*k]);
    return &g_Cells[*k + 1];
  }, 0, 0, true, big::InvalidKey);
  l.impl.ProcessRequests();
  EXPECT_EQ(l.impl.GetObject(0x501), &g_Cells[0x502]);
  EXPECT_EQ(l.impl.GetRefCountByKey(0x501), 1);
  g_Impl = nullptr;
}

TEST(Preloader, ThreadsDrainTheirOwnRingsIntoOneRegistry) {
  Loader l;
  auto work = [&] {
    ASSERT_TRUE(loa::AttachThread());
    std::vector<void*> outs(200);
    for (uint32_t i = 0; i < outs.size(); ++i)
      l.impl.RequestLoad(0x400 + i % 20, &outs[i], [](const big::Key* k) -> void* { return &g_Cells[*k]; }, 0, 0,
                         true, big::InvalidKey);
    l.impl.ProcessRequests();
    for (uint32_t i = 0; i < outs.size(); ++i) EXPECT_EQ(outs[i], &g_Cells[0x400 + i % 20]);
    loa::DetachThread();
    EXPECT_FALSE(loa::IsThreadAttached());
  };
  std::thread t1(work), t2(work), t3(work);
  t1.join();
  t2.join();
  t3.join();
  for (uint32_t k = 0x400; k < 0x414; ++k) EXPECT_EQ(l.impl.GetRefCountByKey(k), 30) << k;
  EXPECT_TRUE(loa::IsThreadAttached());  // the main thread kept its ring
}

std::vector<uint8_t> SwapRef(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t payloadSize,
                             uint32_t references) {
  std::vector<uint8_t> bytes(32, 0);
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  std::memcpy(&bytes[4], &payloadSize, 4);
  std::memcpy(&bytes[8], &references, 4);
  for (auto [from, to] : pairs) {
    put(from);
    put(to);
  }
  for (uint32_t r = 0; r < references * 3; ++r) put(0xEEEEEEEE);  // references follow the payload
  return bytes;
}

TEST(Preloader, SwapTableFromTheVazIzirRedirectsRequests) {
  bfztest::TempFolder base;
  std::string root = base.Write("probe", {0});
  root.resize(root.size() - 5);
  auto write = [&](const std::string& name, std::vector<vazizirtest::FileSpec> files) {
    base.Write("Data/" + name, vazizirtest::WriteBfz(files, {}).m_Bytes);
  };
  std::filesystem::create_directories(root + "Data");
  vazizirtest::FileSpec swap{0x50, "swap", SwapRef({{0x10, 0x20}, {0x30, 0}, {0x10, 0x21}, {0x21, 0x22}}, 32, 1)};
  vazizirtest::FileSpec broken{0x51, "broken", SwapRef({{0x10, 0x20}}, 800, 0)};
  write("Gen_Common.lin.bfz", {swap, broken});
  write("Video_Common.lin.bfz", {{0x60, "v", {1}}});
  write("SndStream_Common.lin.bfz", {{0x61, "s", {1}}});
  base.Write("Data/data.inf", {'S', '\n'});

  big::ImplementationLinFSZ fs;
  fs.SetBasePath(root.c_str());
  ASSERT_TRUE(fs.Open("Data"));
  big::Interface* saved = big::g_pInterface;
  big::g_pInterface = &fs;
  {
    Loader l;
    l.impl.LoadSwapTable(0x50);
    EXPECT_EQ(loa::SwapKey(0x10), 0x21u);  // the later pair wins
    EXPECT_EQ(loa::SwapKey(0x21), 0x22u);
    EXPECT_EQ(loa::SwapKey(0x22), 0x22u);
    void* outs[3] = {&outs, &outs, &outs};
    auto load = [](const big::Key* k) -> void* { return &g_Cells[*k]; };
    l.impl.RequestLoad(0x10, &outs[0], load, 0, 0, true, big::InvalidKey);
    l.impl.RequestLoad(0x30, &outs[1], load, 0, 0, true, big::InvalidKey);
    l.impl.ProcessRequests();
    EXPECT_EQ(outs[0], &g_Cells[0x21]);  // one step only
    EXPECT_EQ(l.impl.GetObject(0x21), &g_Cells[0x21]);
    EXPECT_EQ(l.impl.GetObject(0x10), nullptr);
    EXPECT_EQ(outs[1], nullptr);  // swapped to the invalid key
    l.impl.LoadSwapTable(0x51);  // its pair list runs past the file: refused, table empty
    EXPECT_EQ(loa::SwapKey(0x10), 0x10u);
    l.impl.LoadSwapTable(0x50);
    l.impl.LoadSwapTable(0x99);  // absent: the table is emptied
    EXPECT_EQ(loa::SwapKey(0x10), 0x10u);
  }
  big::g_pInterface = saved;
  fs.Close();
  bfztest::ResetSharedCaches();
}

TEST(Preloader, DamagedSwapRefImagesNeverReadOutOfBounds) {
  Loader l;
  const std::vector<uint8_t> clean = SwapRef({{1, 2}, {3, 4}, {5, 6}}, 24, 0);
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = clean;
    bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    bytes.resize(rng() % (bytes.size() + 1));
    uint32_t payload = 0;
    if (bytes.size() >= 8) std::memcpy(&payload, &bytes[4], 4);
    const bool fits = bytes.size() >= 32 && payload <= bytes.size() - 32;
    EXPECT_EQ(loa::LoadSwapPairs(bytes.data(), static_cast<uint32_t>(bytes.size())), fits) << round;
    if (!fits) {
      EXPECT_EQ(loa::SwapKey(1), 1u) << round;
    }
  }
}

}  // namespace
