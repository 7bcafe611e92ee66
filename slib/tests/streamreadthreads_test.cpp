// A streamed wave read block by block on another thread (as the streaming
// thread refills its players) while the main thread runs the engine's
// frames: the reads need nothing of the engine's frame state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "slib/sounddescriptor.h"
#include "slib/wavedata.h"
#include "startedengine.h"
#include "wavedescriptors.h"

namespace {

class StreamReadThreads : public slibtest::StartedEngineTest {
 protected:
  void TearDown() override {
    m_Waves.DeleteAll();
    StartedEngineTest::TearDown();
  }
  slibtest::TestWaveDescriptors m_Waves;
};

TEST_F(StreamReadThreads, BlocksReadElsewhereDuringTheFramesAreWhole) {
  std::vector<int16_t> samples(64 * 1024);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 5 + 3);
  slib::SoundDescriptor* d = m_Waves.Load(0x7101, 1, samples, true);
  ASSERT_NE(d, nullptr);
  slib::WaveData* wave = d->GetWaveData();
  ASSERT_NE(wave, nullptr);

  std::atomic<bool> done{false};
  std::atomic<uint32_t> blocks{0};
  std::thread streaming([&] {
    std::vector<int16_t> block(1024);
    for (uint32_t n = 0; n < 400; ++n) {
      const uint32_t position = (n * 2048u) % (static_cast<uint32_t>(samples.size()) * 2u);
      if (wave->ReadDecodedBlock(block.data(), position, 2048, 0, 0, 0) != 2048u) break;
      bool whole = true;
      for (size_t i = 0; i < block.size(); ++i) whole = whole && block[i] == static_cast<int16_t>((position / 2 + i) * 5 + 3);
      if (!whole) break;
      blocks.fetch_add(1);
    }
    done = true;
  });
  // The main thread's frames meanwhile (each writes the engine's phase).
  while (!done.load()) Frames(1);
  streaming.join();
  EXPECT_EQ(blocks.load(), 400u) << "every block read whole";
}

}  // namespace
