// Model data applied from two threads at once (the loading thread and the
// main thread): the cache is filled once, and every apply reads a whole
// chunk under the manager's mutex.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "../ksvcsupport.h"
#include "kernel/big/resourcetypetable.h"
#include "kernel/config/configtext.h"
#include "kernel/game/datamanager.h"
#include "testsupport/resource/resourcefilewriter.h"

namespace {

class Model final : public expo::ModelObject {
 public:
  explicit Model(big::Key key) : m_Key(key) {}
  big::Key GetModelKey() const override { return m_Key; }
  bool ApplyReflection(ResourceStream* chunks, const expo::ChunkHeader&, uint32_t, uint32_t) override {
    uint32_t word = 0;
    // Counts an apply only if four bytes were read and they hold the marker written into the test
    // data, so a short or mixed-up chunk is not counted.
    if (chunks->Read(&word, 4) == 4 && word == 0xFEEDF00Du) ++m_Good;
    return true;
  }
  big::Key m_Key;
  int m_Good = 0;
};

TEST(ModelDataThreads, TwoThreadsShareTheCache) {
  ksvc::FakeBig files;
  testsupport::ResourceFileWriter list(0, 0);
  // Pairs each data file with the model it serves: 0x601 with model 0x1001, 0x602 with 0x1002.
  list.AddRef(0x601, 0, 0x1001).AddRef(0x602, 0, 0x1002);
  files.Add(0x500, list.Build());
  const uint32_t type = ResourceTypeTable::GetRows()[expo::kModelDataTypeIndex].mu32_Key;
  for (big::Key key : {0x601u, 0x602u}) {
    testsupport::ResourceFileWriter data(type, 0);
    data.U32(1).U32(2).I32(12).U32(3).U32(4).I32(8).U32(0xFEEDF00Du);
    files.Add(key, data.Build());
  }
  // The manager finds its list through this setting, so the text is loaded before LoadModelList
  // runs.
  const std::string config = "EXPO_ModelsDataList = 0x500\n";
  CFG_LoadText(config.data(), static_cast<uint32_t>(config.size()));
  expo::DataManager* manager = mem::New<expo::DataManager>();
  manager->LoadModelList();

  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  auto work = [&](big::Key first) {
    // Each thread has its own pair of models, in opposite order, so m_Good needs no lock and the
    // threads share only the manager.
    Model a(first), b(first == 0x1001 ? 0x1002 : 0x1001);
    for (int i = 0; i < kRounds; ++i)
      if (!manager->ApplyModelData(i % 2 ? &a : &b)) ++failures;
    // One good read per apply, 100 for each model, makes 200.
    if (a.m_Good + b.m_Good != kRounds) ++failures;
  };
  std::thread loading(work, 0x1001);
  work(0x1002);
  loading.join();
  EXPECT_EQ(failures.load(), 0);
  // Each model key was applied 200 times across both threads, yet its file was opened just once.
  EXPECT_EQ(files.OpenCount(0x601), 1);
  EXPECT_EQ(files.OpenCount(0x602), 1);
  mem::Delete(manager);
  CFG_Free(0);
}

}  // namespace
