// Effect chains of source voices and the effect base classes: the chain
// runs in place on each quantum before the output matrix, effects are
// locked, referenced and released with the chain, and parameter blocks
// pass to the processing thread through three buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "manualdevice.h"
#include "xaudio2/testing.h"
#include "xaudio2/xapo.h"
#include "xaudio2/xaudio2.h"

namespace {

using namespace xaudio2;
namespace xt = xaudio2::testing;

const XAPO_REGISTRATION_PROPERTIES kChainGainRegistration{
    {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}}, u"Gain", u"", 1, 0, 0x3F, 1, 1, 1, 1};

// Multiplies every sample by the gain of its parameter block; counts its
// passes and how often it was locked.
class ChainGainEffect final : public CXAPOParametersBase {
 public:
  ChainGainEffect() : CXAPOParametersBase(&kChainGainRegistration, m_Blocks, sizeof(float)) {
    const float one = 1.0f;
    for (int i = 0; i < 3; ++i) std::memcpy(m_Blocks + 4 * i, &one, 4);
  }
  HRESULT LockForProcess(UINT32 inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs, UINT32 outputCount,
                         const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) override {
    if (refuseLock) return E_NOINTERFACE;
    const HRESULT r = CXAPOParametersBase::LockForProcess(inputCount, inputs, outputCount, outputs);
    if (SUCCEEDED(r)) channels = inputs[0].pFormat->nChannels;
    return r;
  }
  void Process(UINT32, const XAPO_PROCESS_BUFFER_PARAMETERS* inputs, UINT32, XAPO_PROCESS_BUFFER_PARAMETERS*,
               BOOL) override {
    float gain;
    std::memcpy(&gain, BeginProcess(), 4);
    auto* samples = static_cast<float*>(inputs[0].pBuffer);
    for (uint32_t i = 0; i < inputs[0].ValidFrameCount * channels; ++i) samples[i] *= gain;
    EndProcess();
    ++passes;
  }
  bool refuseLock = false;
  uint32_t channels = 0;
  uint32_t passes = 0;
  uint8_t m_Blocks[12];
};

WAVEFORMATEX ChainPcm16(WORD channels) {
  return {WAVE_FORMAT_PCM, channels, 48000, 48000u * channels * 2, static_cast<WORD>(channels * 2), 16, 0};
}

// One mono voice of a constant 0.25, looping, sent left 1 and right 0.5.
class EffectChainTest : public xaudio2test::ManualDeviceTest {
 protected:
  void SetUp() override {
    ManualDeviceTest::SetUp();
    ASSERT_NE(m_Master, nullptr);
    const WAVEFORMATEX f = ChainPcm16(1);
    ASSERT_EQ(m_Device->CreateSourceVoice(&m_Voice, &f, 0, 2.0f, nullptr, nullptr, nullptr), win32::S_OK);
    m_Samples.assign(4800, 8192);  // 0.25
    XAUDIO2_BUFFER b{0, 9600, reinterpret_cast<const BYTE*>(m_Samples.data()), 0, 0, 0, 0, XAUDIO2_LOOP_INFINITE,
                     nullptr};
    ASSERT_EQ(m_Voice->SubmitSourceBuffer(&b, nullptr), win32::S_OK);
    const float matrix[2] = {1.0f, 0.5f};
    ASSERT_EQ(m_Voice->SetOutputMatrix(nullptr, 1, 2, matrix, 0), win32::S_OK);
    ASSERT_EQ(m_Voice->Start(0, 0), win32::S_OK);
  }
  void TearDown() override {
    if (m_Voice) m_Voice->DestroyVoice();
    ManualDeviceTest::TearDown();
  }
  // Left and right of the last frame rendered.
  std::pair<float, float> Last() {
    uint32_t count = 0;
    const float* capture = xt::GetCapture(m_Device, &count);
    return {capture[count - 2], capture[count - 1]};
  }

  IXAudio2SourceVoice* m_Voice = nullptr;
  std::vector<int16_t> m_Samples;
};

TEST_F(EffectChainTest, TheChainRunsInPlaceBeforeTheMatrixAndCanBeDisabledOrChanged) {
  auto* effect = new ChainGainEffect();
  XAUDIO2_EFFECT_DESCRIPTOR d{effect, win32::TRUE, 1};
  const XAUDIO2_EFFECT_CHAIN chain{1, &d};
  ASSERT_EQ(m_Voice->SetEffectChain(&chain), win32::S_OK);
  EXPECT_EQ(effect->GetReferenceCount(), 2u);
  EXPECT_TRUE(effect->IsLocked());
  EXPECT_EQ(effect->channels, 1u);
  const float half = 0.5f;
  ASSERT_EQ(m_Voice->SetEffectParameters(0, &half, 4, 0), win32::S_OK);
  ASSERT_EQ(xt::Pump(m_Device, 1), 1u);
  EXPECT_FLOAT_EQ(Last().first, 0.125f);
  EXPECT_FLOAT_EQ(Last().second, 0.0625f);
  EXPECT_EQ(effect->passes, 1u);
  ASSERT_EQ(m_Voice->DisableEffect(0, 0), win32::S_OK);
  xt::Pump(m_Device, 1);
  EXPECT_FLOAT_EQ(Last().first, 0.25f);
  EXPECT_EQ(effect->passes, 1u);
  ASSERT_EQ(m_Voice->EnableEffect(0, 0), win32::S_OK);
  EXPECT_EQ(m_Voice->EnableEffect(1, 0), win32::E_INVALIDARG);
  EXPECT_EQ(m_Voice->SetEffectParameters(3, &half, 4, 0), win32::E_INVALIDARG);
  // The chain goes: the effect is unlocked and its reference returned.
  ASSERT_EQ(m_Voice->SetEffectChain(nullptr), win32::S_OK);
  EXPECT_FALSE(effect->IsLocked());
  EXPECT_EQ(effect->GetReferenceCount(), 1u);
  xt::Pump(m_Device, 1);
  EXPECT_FLOAT_EQ(Last().first, 0.25f);
  effect->Release();
}

TEST_F(EffectChainTest, ARefusedChainLeavesTheOldOneInPlace) {
  auto* kept = new ChainGainEffect();
  auto* refused = new ChainGainEffect();
  refused->refuseLock = true;
  XAUDIO2_EFFECT_DESCRIPTOR d{kept, win32::TRUE, 1};
  const XAUDIO2_EFFECT_CHAIN chain{1, &d};
  ASSERT_EQ(m_Voice->SetEffectChain(&chain), win32::S_OK);
  const float quarter = 0.25f;
  m_Voice->SetEffectParameters(0, &quarter, 4, 0);
  XAUDIO2_EFFECT_DESCRIPTOR two[2] = {{kept, win32::TRUE, 1}, {refused, win32::TRUE, 1}};
  const XAUDIO2_EFFECT_CHAIN bad{2, two};
  EXPECT_EQ(m_Voice->SetEffectChain(&bad), E_NOINTERFACE);
  XAUDIO2_EFFECT_DESCRIPTOR wrongChannels{refused, win32::TRUE, 2};
  refused->refuseLock = false;
  const XAUDIO2_EFFECT_CHAIN mismatch{1, &wrongChannels};
  EXPECT_EQ(m_Voice->SetEffectChain(&mismatch), win32::E_INVALIDARG);
  EXPECT_FALSE(refused->IsLocked());
  EXPECT_EQ(refused->GetReferenceCount(), 1u);
  xt::Pump(m_Device, 1);
  EXPECT_FLOAT_EQ(Last().first, 0.0625f);
  // Destroying the voice releases its chain.
  m_Voice->DestroyVoice();
  m_Voice = nullptr;
  EXPECT_EQ(kept->GetReferenceCount(), 1u);
  kept->Release();
  refused->Release();
}

TEST(EffectBaseTest, LockChecksCountsFormatsAndFlags) {
  ChainGainEffect effect;
  WAVEFORMATEX floatMono{WAVE_FORMAT_IEEE_FLOAT, 1, 48000, 192000, 4, 32, 0};
  WAVEFORMATEX floatStereo = floatMono;
  floatStereo.nChannels = 2;
  WAVEFORMATEX pcm = ChainPcm16(1);
  const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS mono{&floatMono, 480}, stereo{&floatStereo, 480}, integer{&pcm, 480};
  EXPECT_EQ(effect.LockForProcess(1, &mono, 1, &stereo), XAPO_E_FORMAT_UNSUPPORTED);  // channels must match
  EXPECT_EQ(effect.LockForProcess(1, &integer, 1, &integer), XAPO_E_FORMAT_UNSUPPORTED);
  EXPECT_EQ(effect.LockForProcess(0, nullptr, 1, &mono), win32::E_INVALIDARG);
  EXPECT_FALSE(effect.IsLocked());
  EXPECT_EQ(effect.LockForProcess(1, &mono, 1, &mono), win32::S_OK);
  EXPECT_EQ(effect.LockForProcess(1, &mono, 1, &mono), XAUDIO2_E_INVALID_CALL);  // already locked
  effect.UnlockForProcess();
  XAPO_REGISTRATION_PROPERTIES copy{};
  ASSERT_EQ(effect.GetRegistrationProperties(&copy), win32::S_OK);
  EXPECT_EQ(copy.Flags, 0x3Fu);
  EXPECT_EQ(std::u16string(copy.FriendlyName), u"Gain");
}

// One writer hands blocks of four equal words to a reader that takes the
// newest block at each pass: a reader never sees a block half written.
TEST(EffectBaseTest, ParameterBlocksReachTheProcessingThreadWhole) {
  static const XAPO_REGISTRATION_PROPERTIES registration{{}, u"Words", u"", 1, 0, 0x3F, 1, 1, 1, 1};
  struct Words final : CXAPOParametersBase {
    Words() : CXAPOParametersBase(&registration, blocks, 16) {}
    void Process(UINT32, const XAPO_PROCESS_BUFFER_PARAMETERS*, UINT32, XAPO_PROCESS_BUFFER_PARAMETERS*, BOOL) override {}
    uint8_t blocks[48] = {};
  } words;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint32_t v = 1; v <= 20000; ++v) {
      const uint32_t block[4] = {v, v, v, v};
      words.SetParameters(block, 16);
    }
    done = true;
  });
  uint32_t last = 0;
  bool torn = false, backwards = false;
  while (!done.load()) {
    uint32_t block[4];
    std::memcpy(block, words.BeginProcess(), 16);
    words.EndProcess();
    torn |= block[0] != block[1] || block[1] != block[2] || block[2] != block[3];
    backwards |= block[0] < last;
    last = block[0];
  }
  writer.join();
  EXPECT_FALSE(torn);
  EXPECT_FALSE(backwards);
  uint32_t final[4];
  std::memcpy(final, words.BeginProcess(), 16);
  EXPECT_EQ(final[0], 20000u);
  words.GetParameters(final, 16);
  EXPECT_EQ(final[3], 20000u);
}

}  // namespace

// The voice sends to a mono submix voice (and, in the second case, to the
// mastering voice too): the submix runs its chain and volume on the sum it
// receives and feeds both front channels; the mastering chain runs last on
// the stereo mix.
TEST_F(EffectChainTest, SubmixAndMasteringChainsShapeWhatTheyReceive) {
  IXAudio2SubmixVoice* bus = nullptr;
  ASSERT_EQ(m_Device->CreateSubmixVoice(&bus, 1, 48000, 0, 0, nullptr, nullptr), win32::S_OK);
  EXPECT_EQ(xt::LiveSubmixVoices(m_Device), 1u);
  auto* busGain = new ChainGainEffect();
  XAUDIO2_EFFECT_DESCRIPTOR busEffect{busGain, win32::TRUE, 1};
  const XAUDIO2_EFFECT_CHAIN busChain{1, &busEffect};
  ASSERT_EQ(bus->SetEffectChain(&busChain), win32::S_OK);
  EXPECT_EQ(busGain->channels, 1u);
  const float half = 0.5f;
  ASSERT_EQ(bus->SetEffectParameters(0, &half, 4, 0), win32::S_OK);
  ASSERT_EQ(bus->SetVolume(0.5f, 0), win32::S_OK);
  float volume = 0.0f;
  bus->GetVolume(&volume);
  EXPECT_EQ(volume, 0.5f);

  struct Case {
    bool alsoToMaster;
    float left, right;  // 0.25 x (0.5 x 0.5 through the bus) + the direct send's matrix
  };
  const Case cases[] = {{false, 0.0625f, 0.0625f}, {true, 0.0625f + 0.25f, 0.0625f + 0.25f}};
  for (const Case& c : cases) {
    XAUDIO2_SEND_DESCRIPTOR to[2] = {{0, bus}, {0, m_Master}};
    const XAUDIO2_VOICE_SENDS sends{c.alsoToMaster ? 2u : 1u, to};
    ASSERT_EQ(m_Voice->SetOutputVoices(&sends), win32::S_OK);
    ASSERT_EQ(xt::Pump(m_Device, 2), 2u);
    EXPECT_FLOAT_EQ(Last().first, c.left) << c.alsoToMaster;
    EXPECT_FLOAT_EQ(Last().second, c.right) << c.alsoToMaster;
  }

  // A stereo chain on the mastering voice halves the final mix.
  auto* masterGain = new ChainGainEffect();
  XAUDIO2_EFFECT_DESCRIPTOR masterEffect{masterGain, win32::TRUE, 2};
  const XAUDIO2_EFFECT_CHAIN masterChain{1, &masterEffect};
  ASSERT_EQ(m_Master->SetEffectChain(&masterChain), win32::S_OK);
  EXPECT_EQ(masterGain->channels, 2u);
  ASSERT_EQ(m_Master->SetEffectParameters(0, &half, 4, 0), win32::S_OK);
  xt::Pump(m_Device, 2);
  EXPECT_FLOAT_EQ(Last().first, 0.5f * (0.0625f + 0.25f));
  // The bus muted and its chain removed: only the direct send is left.
  ASSERT_EQ(bus->SetEffectChain(nullptr), win32::S_OK);
  EXPECT_EQ(busGain->GetReferenceCount(), 1u);
  ASSERT_EQ(bus->SetVolume(0.0f, 0), win32::S_OK);
  xt::Pump(m_Device, 2);
  EXPECT_FLOAT_EQ(Last().first, 0.5f * 0.25f);

  // A send to a destroyed bus is refused; the bus's sends take only the master.
  XAUDIO2_SEND_DESCRIPTOR toBus{0, bus};
  const XAUDIO2_VOICE_SENDS busSends{1, &toBus};
  IXAudio2SubmixVoice* refused = nullptr;
  EXPECT_EQ(m_Device->CreateSubmixVoice(&refused, 1, 48000, 0, 0, &busSends, nullptr), win32::E_INVALIDARG);
  EXPECT_EQ(m_Device->CreateSubmixVoice(&refused, 1, 44100, 0, 0, nullptr, nullptr), win32::E_INVALIDARG);
  EXPECT_EQ(refused, nullptr);
  bus->DestroyVoice();
  EXPECT_EQ(xt::LiveSubmixVoices(m_Device), 0u);
  EXPECT_EQ(m_Voice->SetOutputVoices(&busSends), win32::E_INVALIDARG);
  ASSERT_EQ(m_Master->SetEffectChain(nullptr), win32::S_OK);
  busGain->Release();
  masterGain->Release();
}
