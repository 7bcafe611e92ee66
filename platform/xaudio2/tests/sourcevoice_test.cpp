/*
 * Runs source voices through creation, submission, playback, mixing and destruction, and compares
 * them with exact frame counts, callback sequences and captured samples. The fixture tests queue a
 * buffer, start the voice and pump a manual device in quanta of 480 frames, then read the voice
 * state, the recorder or the capture. The layout test builds its own devices and renders each case
 * twice, once through the general loops, to compare the results bit for bit. The last test leaves
 * the device on its own processing thread, which is why the recorder locks its list. Sample data
 * must stay alive while a voice may still read it, as a buffer only points to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manualdevice.h"
#include "xaudio2/testing.h"
#include "xaudio2/xapo.h"
#include "xaudio2/xaudio2.h"

namespace {

using namespace xaudio2;
namespace xt = xaudio2::testing;

// Records every voice callback as text, e.g. "start:1" for OnBufferStart
// with context 1.
struct SourceVoiceRecorder : IXAudio2VoiceCallback {
  // Pass events frame what a voice reports in one quantum. A pass without buffer events gives
  // "pass", "passend", while a voice that gets no pass records nothing, and the tests tell the two
  // apart.
  void OnVoiceProcessingPassStart(UINT32) override { Add("pass"); }
  void OnVoiceProcessingPassEnd() override { Add("passend"); }
  void OnStreamEnd() override { Add("stream"); }
  void OnBufferStart(void* c) override { Add("start:" + Name(c)); }
  // The event is recorded first and the lock is released when Add returns, so the hook may block,
  // use the recorder or destroy the voice without holding the mutex.
  void OnBufferEnd(void* c) override {
    Add("end:" + Name(c));
    if (onEnd) onEnd();
  }
  void OnLoopEnd(void* c) override { Add("loop:" + Name(c)); }
  void OnVoiceError(void*, HRESULT) override { Add("error"); }
  // Contexts are small integers carried in a pointer and never dereferenced: context 3 becomes
  // "3".
  static std::string Name(void* c) { return std::to_string(reinterpret_cast<uintptr_t>(c)); }
  // The lock is needed because a callback can arrive on a processing thread while the test thread
  // polls Count.
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  // Swapping empties the list, so the next Take returns only what was recorded since this one.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
  // Leaves the events in place, so a test can poll it and still Take the whole sequence later.
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return events.size();
  }
  std::mutex mutex;
  std::vector<std::string> events;
  // Runs on the thread that delivers OnBufferEnd. The mutex does not cover it, so it is set before
  // the pump that will call it.
  std::function<void()> onEnd;
};

// Derives the dependent fields, since creation rejects a block align that does not fit: 2 channels
// at 44100 Hz give a block of 4 bytes and 176400 bytes per second.
WAVEFORMATEX Pcm16(WORD channels, DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// Points at the caller's samples without copying, so the vector must outlive the playback.
// AudioBytes counts whole frames only: 5 samples in stereo are 5 / 2 * 2 * 2 = 8 bytes. The zeroed
// play and loop fields select the whole buffer, played once.
XAUDIO2_BUFFER BufferOf(const std::vector<int16_t>& samples, uint32_t channels, uintptr_t context,
                        uint32_t flags = 0) {
  XAUDIO2_BUFFER b{};
  b.Flags = flags;
  b.AudioBytes = static_cast<UINT32>(samples.size() / channels * channels * 2);
  b.pAudioData = reinterpret_cast<const BYTE*>(samples.data());
  b.pContext = reinterpret_cast<void*>(context);
  return b;
}

// Source voices on a manual device.
class SourceVoiceTest : public xaudio2test::ManualDeviceTest {
 protected:
  // The limit of 20 leaves room for any ratio the tests set later. Null sends route the voice to
  // the mastering voice. A failed creation is reported here, but the caller still gets the pointer
  // back.
  IXAudio2SourceVoice* Voice(WORD channels, DWORD rate, IXAudio2VoiceCallback* callback = nullptr,
                             const XAUDIO2_VOICE_SENDS* sends = nullptr) {
    IXAudio2SourceVoice* v = nullptr;
    const WAVEFORMATEX f = Pcm16(channels, rate);
    EXPECT_EQ(m_Device->CreateSourceVoice(&v, &f, XAUDIO2_VOICE_USEFILTER, 20.0f, callback, sends, nullptr),
              win32::S_OK);
    return v;
  }
  // Flag 0 asks for the full state; with XAUDIO2_VOICE_NOSAMPLESPLAYED the count would read 0.
  static uint64_t Played(IXAudio2SourceVoice* v) {
    XAUDIO2_VOICE_STATE s{};
    v->GetState(&s, 0);
    return s.SamplesPlayed;
  }
  static uint32_t Queued(IXAudio2SourceVoice* v) {
    XAUDIO2_VOICE_STATE s{};
    v->GetState(&s, 0);
    return s.BuffersQueued;
  }
  // Frame f of the last pumped quantum's channel c.
  float Out(uint32_t quantum, uint32_t frame, uint32_t channel) {
    // The capture keeps the earlier quanta, so the quantum is counted from the device's first one.
    // Samples are interleaved stereo: quantum 1, frame 10, channel 0 is value (480 + 10) * 2 =
    // 980.
    uint32_t count = 0;
    const float* capture = xt::GetCapture(m_Device, &count);
    const uint32_t at = (quantum * kQuantumFrames + frame) * 2 + channel;
    EXPECT_LT(at, count);
    // NAN equals nothing, so an index past the capture also fails the caller's comparison instead
    // of reading beyond the end.
    return at < count ? capture[at] : NAN;
  }

};

// Checks what creation refuses, what it adjusts, and that refused calls leave no voice behind.
TEST_F(SourceVoiceTest, CreationTakesOnly16BitPcmAndSendsToTheMasteringVoice) {
  struct Case {
    const char* what;
    WORD tag, channels, bits, align;
    DWORD rate;
    UINT32 flags;
  };
  // Each case breaks one rule. The block align agrees with channels and bits except in the case
  // that tests it, where two 16-bit channels would need 4 and get 2.
  const Case bad[] = {{"adpcm", 2, 1, 16, 2, 48000, 0},       {"8-bit", 1, 1, 8, 1, 48000, 0},
                      {"9 channels", 1, 9, 16, 18, 48000, 0}, {"rate too low", 1, 1, 16, 2, 500, 0},
                      {"block align", 1, 2, 16, 2, 48000, 0}, {"unknown flag", 1, 1, 16, 2, 48000, 0x2}};
  for (const Case& c : bad) {
    WAVEFORMATEX f = Pcm16(c.channels, c.rate);
    f.wFormatTag = c.tag;
    f.wBitsPerSample = c.bits;
    f.nBlockAlign = c.align;
    // Starts as a non-null value, so the check below proves that the failing call itself wrote
    // null.
    IXAudio2SourceVoice* v = reinterpret_cast<IXAudio2SourceVoice*>(1);
    EXPECT_EQ(m_Device->CreateSourceVoice(&v, &f, c.flags, 2.0f, nullptr, nullptr, nullptr), win32::E_INVALIDARG)
        << c.what;
    EXPECT_EQ(v, nullptr) << c.what;
  }
  // A send must name the mastering voice: no other voice takes input.
  IXAudio2SourceVoice* first = Voice(1, 48000);
  XAUDIO2_SEND_DESCRIPTOR toSource{0, first};
  XAUDIO2_VOICE_SENDS sends{1, &toSource};
  IXAudio2SourceVoice* v = nullptr;
  WAVEFORMATEX f = Pcm16(2, 44100);
  EXPECT_EQ(m_Device->CreateSourceVoice(&v, &f, 0, 2.0f, nullptr, &sends, nullptr), win32::E_INVALIDARG);
  // The list refused at creation must be refused on an existing voice too, so a bad route cannot
  // be set afterwards.
  EXPECT_EQ(first->SetOutputVoices(&sends), win32::E_INVALIDARG);
  EXPECT_EQ(m_Master->SetOutputVoices(nullptr), XAUDIO2_E_INVALID_CALL);
  // Extensible PCM with both voice flags; a maximum ratio above 20 is lowered.
  f.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.cbSize = 22;
  XAUDIO2_SEND_DESCRIPTOR toMaster{0, m_Master};
  sends = {1, &toMaster};
  ASSERT_EQ(m_Device->CreateSourceVoice(&v, &f, XAUDIO2_VOICE_USEFILTER | XAUDIO2_VOICE_MUSIC, 50.0f, nullptr, &sends,
                                        nullptr),
            win32::S_OK);
  float ratio = 0;
  // 30 lies between the requested limit of 50 and the lowered one of 20. Reading back 20 shows
  // which limit holds, and that a ratio above it is clamped rather than refused.
  EXPECT_EQ(v->SetFrequencyRatio(30.0f, 0), win32::S_OK);
  v->GetFrequencyRatio(&ratio);
  EXPECT_EQ(ratio, 20.0f);
  // The two are first and v; none of the refused creations above is counted.
  EXPECT_EQ(xt::LiveSourceVoices(m_Device), 2u);
  v->DestroyVoice();
  first->DestroyVoice();
  EXPECT_EQ(xt::LiveSourceVoices(m_Device), 0u);

  xt::Config config = xt::CurrentConfig();
  // TearDown sets the default configuration again, so the planted failure does not reach the next
  // test.
  config.failures[static_cast<int>(xt::Call::CreateSourceVoice)] = win32::E_OUTOFMEMORY;
  xt::SetConfig(config);
  // The configuration applies to devices created later: this one still creates.
  EXPECT_NE(Voice(1, 48000), nullptr);
}

TEST_F(SourceVoiceTest, SubmissionChecksEveryRegionAndTheQueueLimit) {
  IXAudio2SourceVoice* v = Voice(2, 48000);
  std::vector<int16_t> data(200, 0);  // 100 stereo frames
  struct Case {
    const char* what;
    UINT32 bytes, playBegin, playLength, loopBegin, loopLength, loopCount;
  };
  // 400 bytes are 100 frames of 4 bytes. 398 bytes end inside a frame, begin 100 is one past the
  // last frame, 10 + 91 is 101, loop begin 5 precedes play begin 10, and loop end 40 + 20 passes
  // play end 50. The largest finite loop count is 254 and 255 means endless, so 256 is out of
  // range.
  const Case bad[] = {{"no bytes", 0, 0, 0, 0, 0, 0},          {"half a frame", 398, 0, 0, 0, 0, 0},
                      {"play begin past end", 400, 100, 0, 0, 0, 0}, {"play length past end", 400, 10, 91, 0, 0, 0},
                      {"loop before play", 400, 10, 0, 5, 10, 1},   {"loop past play", 400, 0, 50, 40, 20, 1},
                      {"loop count 256", 400, 0, 0, 0, 0, 256}};
  for (const Case& c : bad) {
    XAUDIO2_BUFFER b = BufferOf(data, 2, 1);
    b.AudioBytes = c.bytes;
    b.PlayBegin = c.playBegin;
    b.PlayLength = c.playLength;
    b.LoopBegin = c.loopBegin;
    b.LoopLength = c.loopLength;
    b.LoopCount = c.loopCount;
    EXPECT_EQ(v->SubmitSourceBuffer(&b, nullptr), win32::E_INVALIDARG) << c.what;
  }
  // A refused buffer must not take a place in the queue, or the limit counted below would be off.
  EXPECT_EQ(Queued(v), 0u);
  const XAUDIO2_BUFFER good = BufferOf(data, 2, 1);
  // The voice is never started, so nothing drains the queue while it fills. One buffer more is a
  // call in the wrong state, not a bad argument, hence the different error code.
  for (uint32_t i = 0; i < XAUDIO2_MAX_QUEUED_BUFFERS; ++i) ASSERT_EQ(v->SubmitSourceBuffer(&good, nullptr), win32::S_OK);
  EXPECT_EQ(v->SubmitSourceBuffer(&good, nullptr), XAUDIO2_E_INVALID_CALL);
  EXPECT_EQ(Queued(v), XAUDIO2_MAX_QUEUED_BUFFERS);
  v->DestroyVoice();
}

TEST_F(SourceVoiceTest, SamplesPlayedFollowsRateAndRatioOnlyWhileStarted) {
  // Long enough that no case runs dry: the fastest one consumes 4 * 960 = 3840 of the 96000
  // frames, so the buffer is still queued at the end.
  std::vector<int16_t> data(96000, 0);
  struct Case {
    DWORD rate;
    float ratio;
    uint64_t perQuantum;
  };
  // Source frames per quantum are 480 * rate / 48000 * ratio: 44100 Hz at ratio 1 gives 441, and
  // 48000 Hz at ratio 0.5 gives 240.
  const Case cases[] = {{48000, 1.0f, 480}, {48000, 2.0f, 960}, {24000, 1.0f, 240}, {44100, 1.0f, 441}, {48000, 0.5f, 240}};
  for (const Case& c : cases) {
    IXAudio2SourceVoice* v = Voice(1, c.rate);
    const XAUDIO2_BUFFER b = BufferOf(data, 1, 7);
    ASSERT_EQ(v->SubmitSourceBuffer(&b, nullptr), win32::S_OK);
    ASSERT_EQ(v->SetFrequencyRatio(c.ratio, 0), win32::S_OK);
    // Pumping before Start shows that a queued buffer alone does not advance the voice.
    ASSERT_EQ(xt::Pump(m_Device, 1), 1u);
    EXPECT_EQ(Played(v), 0u) << "not started";
    ASSERT_EQ(v->Start(0, 0), win32::S_OK);
    ASSERT_EQ(xt::Pump(m_Device, 4), 4u);
    // A non-integral step may lose one frame to rounding of the step.
    EXPECT_NEAR(static_cast<double>(Played(v)), static_cast<double>(4 * c.perQuantum), 1.0) << c.rate << " " << c.ratio;
    ASSERT_EQ(v->Stop(0, 0), win32::S_OK);
    const uint64_t stopped = Played(v);
    // A stopped voice keeps its buffer and its position while the device goes on rendering.
    xt::Pump(m_Device, 2);
    EXPECT_EQ(Played(v), stopped);
    XAUDIO2_VOICE_STATE s{};
    // The flag drops only the sample count; the queue length and the current context are still
    // filled in.
    v->GetState(&s, XAUDIO2_VOICE_NOSAMPLESPLAYED);
    EXPECT_EQ(s.SamplesPlayed, 0u);
    EXPECT_EQ(s.BuffersQueued, 1u);
    EXPECT_EQ(s.pCurrentBufferContext, reinterpret_cast<void*>(7));
    v->DestroyVoice();
  }
}

TEST_F(SourceVoiceTest, CallbacksComeInBufferOrderAndEndOfStreamRestartsTheCount) {
  SourceVoiceRecorder recorder;
  IXAudio2SourceVoice* v = Voice(1, 48000, &recorder);
  // One quantum of 480 frames takes all of a and b and the first 180 frames of c, so a single pass
  // crosses two buffer ends.
  std::vector<int16_t> a(100, 0), b(200, 0), c(1000, 0);
  XAUDIO2_BUFFER ba = BufferOf(a, 1, 1), bb = BufferOf(b, 1, 2, XAUDIO2_END_OF_STREAM), bc = BufferOf(c, 1, 3);
  ASSERT_EQ(v->SubmitSourceBuffer(&ba, nullptr), win32::S_OK);
  ASSERT_EQ(v->SubmitSourceBuffer(&bb, nullptr), win32::S_OK);
  ASSERT_EQ(v->SubmitSourceBuffer(&bc, nullptr), win32::S_OK);
  EXPECT_EQ(Queued(v), 3u);
  ASSERT_EQ(v->Start(0, 0), win32::S_OK);
  xt::Pump(m_Device, 1);
  // Only the second buffer carries the end-of-stream flag, so "stream" follows end:2 and not
  // end:1. The next buffer starts in the same pass, without a gap.
  const std::vector<std::string> expected = {"pass", "start:1", "end:1", "start:2", "end:2", "stream", "start:3", "passend"};
  EXPECT_EQ(recorder.Take(), expected);
  // 300 frames before the end of stream, 180 of the third buffer after it.
  EXPECT_EQ(Played(v), 180u);
  EXPECT_EQ(Queued(v), 1u);
  // The last buffer gets the end of stream afterwards.
  ASSERT_EQ(v->Discontinuity(), win32::S_OK);
  // The third buffer has 1000 - 180 = 820 frames left. The first pass plays 480 of them and
  // reports no buffer event; the second plays the last 340 and then ends the buffer and the
  // stream.
  xt::Pump(m_Device, 2);
  const std::vector<std::string> tail = {"pass", "passend", "pass", "end:3", "stream", "passend"};
  EXPECT_EQ(recorder.Take(), tail);
  // The end of stream resets the count, and nothing is queued after it to count from zero again.
  EXPECT_EQ(Played(v), 0u);
  EXPECT_EQ(Queued(v), 0u);
  v->DestroyVoice();
}

TEST_F(SourceVoiceTest, PlayAndLoopRegionsDecideWhatIsHeard) {
  SourceVoiceRecorder recorder;
  IXAudio2SourceVoice* v = Voice(1, 48000, &recorder);
  std::vector<int16_t> ramp(1000);
  // Each sample names its own frame, so an output value tells which input frame was heard. The
  // largest, 999 * 16 = 15984, fits in 16 bits.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 16);
  // Frames [100, 150): 50 frames heard, then silence.
  XAUDIO2_BUFFER played = BufferOf(ramp, 1, 1);
  played.PlayBegin = 100;
  played.PlayLength = 50;
  // Frames [0, 100) with [20, 60) looped twice: 180 frames.
  XAUDIO2_BUFFER looped = BufferOf(ramp, 1, 2);
  looped.PlayLength = 100;
  looped.LoopBegin = 20;
  looped.LoopLength = 40;
  looped.LoopCount = 2;
  ASSERT_EQ(v->SubmitSourceBuffer(&played, nullptr), win32::S_OK);
  ASSERT_EQ(v->SubmitSourceBuffer(&looped, nullptr), win32::S_OK);
  ASSERT_EQ(v->Start(0, 0), win32::S_OK);
  xt::Pump(m_Device, 1);
  // 50 frames of the first buffer and 180 of the second; frames repeated by the loop count each
  // time they are heard.
  EXPECT_EQ(Played(v), 230u);
  // A loop count of 2 means two jumps back, so the region sounds three times: 60 frames up to the
  // loop end, 40 + 40 repeated, then the last 40.
  const std::vector<std::string> expected = {"pass", "start:1", "end:1", "start:2", "loop:2", "loop:2", "end:2", "passend"};
  EXPECT_EQ(recorder.Take(), expected);
  // The mono source feeds both front channels at full level.
  for (uint32_t f : {0u, 49u}) {
    EXPECT_FLOAT_EQ(Out(0, f, 0), static_cast<float>((100 + f) * 16) / 32768.0f) << f;
    EXPECT_FLOAT_EQ(Out(0, f, 1), Out(0, f, 0));
  }
  // The second buffer: 0..59, then 20..59 twice, then 60..99.
  EXPECT_FLOAT_EQ(Out(0, 50 + 60, 0), 20 * 16 / 32768.0f);
  EXPECT_FLOAT_EQ(Out(0, 50 + 140, 0), 60 * 16 / 32768.0f);
  // Output frame 230 is the first after both buffers have ended, so the rest of the quantum must
  // be silence.
  EXPECT_EQ(Out(0, 230, 0), 0.0f);

  // An endless loop keeps its buffer queued.
  XAUDIO2_BUFFER endless = BufferOf(ramp, 1, 3);
  // With a loop length of 0 the whole buffer is the loop.
  endless.LoopCount = XAUDIO2_LOOP_INFINITE;
  ASSERT_EQ(v->SubmitSourceBuffer(&endless, nullptr), win32::S_OK);
  xt::Pump(m_Device, 10);
  EXPECT_EQ(Queued(v), 1u);
  // The voice ran dry without an end of stream, so its count was not reset: the 10 * 480 new
  // frames add to the earlier 230.
  EXPECT_EQ(Played(v), 230u + 4800u);
  v->DestroyVoice();
}

TEST_F(SourceVoiceTest, VolumeMatrixAndResamplingShapeTheOutput) {
  std::vector<int16_t> constant(4800, 16384);  // 0.5
  IXAudio2SourceVoice* v = Voice(1, 48000);
  XAUDIO2_BUFFER b = BufferOf(constant, 1, 1);
  ASSERT_EQ(v->SubmitSourceBuffer(&b, nullptr), win32::S_OK);
  ASSERT_EQ(v->SetVolume(0.5f, 0), win32::S_OK);
  const float levels[2] = {1.0f, 0.25f};
  EXPECT_EQ(v->SetOutputMatrix(m_Master, 2, 2, levels, 0), win32::E_INVALIDARG);  // the source is mono
  EXPECT_EQ(v->SetOutputMatrix(m_Master, 1, 6, levels, 0), win32::E_INVALIDARG);  // the output is stereo
  // A null destination is accepted because the voice has a single send.
  ASSERT_EQ(v->SetOutputMatrix(nullptr, 1, 2, levels, 0), win32::S_OK);
  EXPECT_EQ(m_Master->SetOutputMatrix(nullptr, 2, 2, levels, 0), XAUDIO2_E_INVALID_CALL);
  ASSERT_EQ(v->Start(0, 0), win32::S_OK);
  xt::Pump(m_Device, 1);
  // The left output is sample 0.5 * volume 0.5 * level 1.0 = 0.25; the right one has level 0.25
  // and gets 0.0625.
  EXPECT_FLOAT_EQ(Out(0, 10, 0), 0.25f);
  EXPECT_FLOAT_EQ(Out(0, 10, 1), 0.0625f);
  // The master volume scales the mix.
  ASSERT_EQ(m_Master->SetVolume(0.5f, 0), win32::S_OK);
  xt::Pump(m_Device, 1);
  EXPECT_FLOAT_EQ(Out(1, 10, 0), 0.125f);
  // No sends: nothing heard, yet the buffer is consumed.
  const XAUDIO2_VOICE_SENDS none{0, nullptr};
  ASSERT_EQ(v->SetOutputVoices(&none), win32::S_OK);
  xt::Pump(m_Device, 1);
  EXPECT_EQ(Out(2, 10, 0), 0.0f);
  // Three quanta of 480 frames; the last one counts although it was sent nowhere.
  EXPECT_EQ(Played(v), 1440u);
  v->DestroyVoice();

  // Half speed on a ramp: every output frame lies halfway between inputs.
  std::vector<int16_t> ramp(1000);
  // Steps of 32 keep the halfway values whole, and the largest, 999 * 32 = 31968, still fits in 16
  // bits.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i * 32);
  IXAudio2SourceVoice* slow = Voice(1, 48000);
  XAUDIO2_BUFFER r = BufferOf(ramp, 1, 2);
  ASSERT_EQ(slow->SubmitSourceBuffer(&r, nullptr), win32::S_OK);
  ASSERT_EQ(slow->SetFrequencyRatio(0.5f, 0), win32::S_OK);
  ASSERT_EQ(slow->Start(0, 0), win32::S_OK);
  // This is the device's fourth quantum, index 3 below. Frame 101 falls between inputs 50 and 51,
  // that is 1600 and 1632, which gives 1616, and the master volume makes it 808.
  xt::Pump(m_Device, 1);
  // Frame f hears input f / 2, that is 16 f, at the master volume of 0.5.
  for (uint32_t f : {1u, 2u, 101u, 400u}) EXPECT_NEAR(Out(3, f, 0) * 32768.0f, f * 16.0f * 0.5f, 1e-2) << f;
  slow->DestroyVoice();
}

// Each output at unit volume is the matrix row's sum of the source channels:
// the default matrices, the engine's stereo pan law at the centre and at
// a side, and a stereo matrix whose rows differ (a transposed layout shows).
TEST_F(SourceVoiceTest, EachOutputCarriesItsMatrixRowAtUnitVolume) {
  const float kInput[2] = {0.5f, 0.25f};  // per source channel
  struct Case {
    const char* name;
    WORD channels;
    bool setMatrix;
    float levels[4];  // levels[channels * output + channel]
    float expected[2];
  };
  // For "stereo folded" the first output is 1.0 * 0.5 + 0.5 * 0.25 = 0.625 and the second 2.0 *
  // 0.25 = 0.5. Reading the "stereo crossed" matrix transposed would give 0.125 and 0.5 instead of
  // 0.25 twice.
  const Case cases[] = {
      {"mono default", 1, false, {}, {0.5f, 0.5f}},
      {"mono centre", 1, true, {0.70710678f, 0.70710678f}, {0.35355339f, 0.35355339f}},
      {"mono left", 1, true, {1.0f, 0.0f}, {0.5f, 0.0f}},
      {"stereo default", 2, false, {}, {0.5f, 0.25f}},
      {"stereo crossed", 2, true, {0.0f, 1.0f, 0.5f, 0.0f}, {0.25f, 0.25f}},
      {"stereo folded", 2, true, {1.0f, 0.5f, 0.0f, 2.0f}, {0.625f, 0.5f}},
  };
  // The cases share one device whose capture keeps growing by one quantum per case, so the index
  // has to move along with them.
  uint32_t quantum = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two quanta of samples for one that is rendered, so the voice cannot run dry before the last
    // frame checked.
    std::vector<int16_t> samples(size_t{kQuantumFrames} * 2 * c.channels);
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<int16_t>(kInput[i % c.channels] * 32768.0f);
    IXAudio2SourceVoice* v = Voice(c.channels, 48000);
    const XAUDIO2_BUFFER b = BufferOf(samples, c.channels, 1);
    ASSERT_EQ(v->SubmitSourceBuffer(&b, nullptr), win32::S_OK);
    if (c.setMatrix) {
      ASSERT_EQ(v->SetOutputMatrix(nullptr, c.channels, 2, c.levels, 0), win32::S_OK);
    }
    ASSERT_EQ(v->Start(0, 0), win32::S_OK);
    xt::Pump(m_Device, 1);
    // The first, a middle and the last frame, so a level that ramps or stops within the quantum
    // would show.
    for (uint32_t frame : {0u, 239u, kQuantumFrames - 1})
      for (uint32_t out = 0; out < 2; ++out)
        EXPECT_FLOAT_EQ(Out(quantum, frame, out), c.expected[out]) << "frame " << frame << " output " << out;
    ++quantum;
    // Destroyed before the next case, whose output would otherwise include this voice.
    v->DestroyVoice();
  }
}

const XAPO_REGISTRATION_PROPERTIES kSmoothingRegistration{
    {0x5A5A0001, 0x0002, 0x0003, {4, 5, 6, 7, 8, 9, 10, 11}}, u"Smoothing", u"", 1, 0, 0x3F, 1, 1, 1, 1};

// A one-pole low-pass per channel that runs in place: its output depends on
// every sample the chain was handed, silent tails included.
class SmoothingEffect final : public CXAPOBase {
 public:
  SmoothingEffect() : CXAPOBase(&kSmoothingRegistration) {}
  HRESULT LockForProcess(UINT32 inputCount, const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* inputs, UINT32 outputCount,
                         const XAPO_LOCKFORPROCESS_BUFFER_PARAMETERS* outputs) override {
    // The base class checks the formats first; the channel count is taken over only when it
    // accepts them.
    const HRESULT r = CXAPOBase::LockForProcess(inputCount, inputs, outputCount, outputs);
    if (SUCCEEDED(r)) m_Channels = inputs[0].pFormat->nChannels;
    return r;
  }
  void Process(UINT32, const XAPO_PROCESS_BUFFER_PARAMETERS* inputs, UINT32, XAPO_PROCESS_BUFFER_PARAMETERS*,
               BOOL) override {
    // Works on the input buffer and writes the result back there, so the output parameters are not
    // used.
    auto* samples = static_cast<float*>(inputs[0].pBuffer);
    for (uint32_t f = 0; f < inputs[0].ValidFrameCount; ++f)
      for (uint32_t c = 0; c < m_Channels && c < 8; ++c) {
        float& x = samples[f * m_Channels + c];
        // Moves the state three tenths of the way to the input: from 0, two inputs of 1 give 0.3
        // and then 0.51. One differing sample therefore changes the ones after it.
        m_State[c] += (x - m_State[c]) * 0.3f;
        x = m_State[c];
      }
  }

 private:
  uint32_t m_Channels = 0;
  // Kept from one Process call to the next, so every voice needs an effect of its own. The loop
  // above stops at 8 channels to stay inside it.
  float m_State[8] = {};
};

// The loops for common layouts (mono and stereo sources, stereo sends)
// must give the general loops' output bit for bit, across rates and
// frequency ratios, volumes, matrices, an effect chain, several sends,
// and buffers whose loop and play ends fall inside a quantum.
TEST(SourceVoiceLayoutTest, TheCommonLayoutsMixExactlyAsTheGeneralLoops) {
  struct Case {
    const char* name;
    WORD channels;
    DWORD rate;
    float ratio;
    float volume;
    uint32_t masterChannels;
    std::vector<float> matrix;  // empty: the default matrix
    bool filtered;
    bool submix;                // a second send, to a stereo submix voice
    uint32_t loopBegin, loopLength, loopCount;
    uint32_t frames;            // buffer length
  };
  // The two "runs out" cases fall silent before the seven quanta end. The mono one has 700 + 9 *
  // 37 = 1033 frames at about 0.839 per output frame, which lasts about 1231 frames, so it ends in
  // the third quantum. The endless cases keep both voices sounding throughout.
  const Case cases[] = {
      {"mono, default matrix", 1, 44100, 1.0f, 1.0f, 2, {}, false, false, 0, 0, XAUDIO2_LOOP_INFINITE, 9001},
      {"mono, panned, filtered", 1, 44100, 1.0f, 0.7f, 2, {0.3f, -0.8f}, true, false, 0, 0, XAUDIO2_LOOP_INFINITE, 9001},
      {"mono, odd ratio, two sends", 1, 32000, 1.3717f, 1.9f, 2, {1.0f, 0.25f}, false, true, 0, 0,
       XAUDIO2_LOOP_INFINITE, 7777},
      {"mono, device rate", 1, 48000, 1.0f, 1.0f, 2, {0.5f, 0.5f}, false, false, 0, 0, XAUDIO2_LOOP_INFINITE, 5000},
      {"mono, short loops, runs out", 1, 44100, 0.913f, 1.0f, 2, {1.0f, 0.6f}, true, false, 40, 37, 9, 700},
      {"stereo, direct", 2, 44100, 1.0f, 1.0f, 2, {}, false, false, 0, 0, XAUDIO2_LOOP_INFINITE, 9001},
      {"stereo, crossed, filtered", 2, 22050, 1.37f, -0.5f, 2, {0.2f, -1.1f, 0.9f, 0.35f}, true, false, 0, 0,
       XAUDIO2_LOOP_INFINITE, 6001},
      {"stereo, upsampled, two sends", 2, 96000, 1.0f, 0.8f, 2, {1.0f, 0.0f, 0.3f, 0.7f}, false, true, 0, 0,
       XAUDIO2_LOOP_INFINITE, 8000},
      {"stereo, short loops, runs out", 2, 44100, 1.07f, 1.0f, 2, {}, false, false, 11, 23, 7, 401},
      {"stereo into six channels", 2, 44100, 1.0f, 1.0f, 6, {}, true, false, 0, 0, XAUDIO2_LOOP_INFINITE, 9001},
      {"mono into one channel", 1, 44100, 1.0f, 0.9f, 1, {}, false, false, 0, 0, XAUDIO2_LOOP_INFINITE, 9001},
  };
  testsupport::ScopedDummyAudioDriver driver;
  constexpr uint32_t kQuanta = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two voices of the case's layout (the second adds to what the first
    // left in each send), each playing noise over the whole 16-bit range,
    // extremes included.
    std::vector<int16_t> samples[2];
    // A fixed seed makes the noise the same on each run, and generating it before the render loop
    // gives both renders the same input. The unsigned arithmetic wraps by definition.
    uint32_t seed = 12345;
    for (std::vector<int16_t>& noise : samples) {
      noise.resize(size_t{c.frames} * c.channels);
      for (int16_t& x : noise) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<int16_t>(seed >> 16);
      }
      noise[0] = -32768;
      noise[1] = 32767;
    }
    std::vector<float> renders[2];
    // Pass 0 lets the device choose its loops and pass 1 forces the general ones. The setting is
    // read when a device is created, so each pass needs a device of its own.
    for (int general = 0; general < 2; ++general) {
      xt::Config config;
      config.manual = true;
      config.defaultChannels = 2;
      config.generalMixOnly = general != 0;
      xt::SetConfig(config);
      void* object = nullptr;
      ASSERT_EQ(CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object), win32::S_OK);
      auto* device = static_cast<IXAudio2*>(object);
      ASSERT_EQ(device->Initialize(0, XAUDIO2_ANY_PROCESSOR), win32::S_OK);
      IXAudio2MasteringVoice* master = nullptr;
      ASSERT_EQ(device->CreateMasteringVoice(&master, c.masterChannels, 48000, 0, 0, nullptr), win32::S_OK);
      IXAudio2SubmixVoice* submix = nullptr;
      if (c.submix) {
        ASSERT_EQ(device->CreateSubmixVoice(&submix, 2, 48000, 0, 0, nullptr, nullptr), win32::S_OK);
      }
      XAUDIO2_SEND_DESCRIPTOR targets[2] = {{0, master}, {0, submix}};
      // Without a submix the second target holds null, and the count of 1 keeps it from being
      // used.
      const XAUDIO2_VOICE_SENDS sends{c.submix ? 2u : 1u, targets};
      const WAVEFORMATEX f = Pcm16(c.channels, c.rate);
      IXAudio2SourceVoice* voices[2] = {};
      for (int n = 0; n < 2; ++n) {
        IXAudio2SourceVoice*& v = voices[n];
        ASSERT_EQ(device->CreateSourceVoice(&v, &f, 0, 4.0f, nullptr, &sends, nullptr), win32::S_OK);
        XAUDIO2_BUFFER b = BufferOf(samples[n], c.channels, 1, XAUDIO2_END_OF_STREAM);
        b.LoopBegin = c.loopBegin;
        b.LoopLength = c.loopLength;
        b.LoopCount = c.loopCount;
        ASSERT_EQ(v->SubmitSourceBuffer(&b, nullptr), win32::S_OK);
        // The second voice runs at 0.77 of the ratio, so the two cross buffer ends and sample
        // positions at different frames.
        ASSERT_EQ(v->SetFrequencyRatio(c.ratio * (n ? 0.77f : 1.0f), 0), win32::S_OK);
        ASSERT_EQ(v->SetVolume(c.volume, 0), win32::S_OK);
        if (!c.matrix.empty()) {
          ASSERT_EQ(v->SetOutputMatrix(master, c.channels, c.masterChannels, c.matrix.data(), 0), win32::S_OK);
        }
        if (c.submix) {
          // The submix hears the other way round from the master.
          std::vector<float> other(c.matrix.rbegin(), c.matrix.rend());
          if (other.empty()) other.assign(size_t{c.channels} * 2, 0.5f);
          ASSERT_EQ(v->SetOutputMatrix(submix, c.channels, 2, other.data(), 0), win32::S_OK);
        }
        if (c.filtered) {
          auto* effect = new SmoothingEffect;
          XAUDIO2_EFFECT_DESCRIPTOR d{effect, win32::TRUE, c.channels};
          const XAUDIO2_EFFECT_CHAIN chain{1, &d};
          ASSERT_EQ(v->SetEffectChain(&chain), win32::S_OK);
          // The chain holds its own reference, so the test gives up the one from new and the
          // effect goes with its voice.
          effect->Release();
        }
        ASSERT_EQ(v->Start(0, 0), win32::S_OK);
      }
      ASSERT_EQ(xt::Pump(device, kQuanta), kQuanta);
      uint32_t count = 0;
      const float* capture = xt::GetCapture(device, &count);
      // Copied before the device that handed out the pointer is released.
      renders[general].assign(capture, capture + count);
      // Senders go before the voices they send to, as a voice that still receives input cannot be
      // destroyed.
      for (IXAudio2SourceVoice* v : voices) v->DestroyVoice();
      if (submix) submix->DestroyVoice();
      master->DestroyVoice();
      device->Release();
      xt::SetConfig(xt::Config());
    }
    // The comparison loop indexes both renders with one position, so their sizes have to agree
    // first.
    ASSERT_EQ(renders[0].size(), size_t{kQuanta} * kQuantumFrames * c.masterChannels);
    ASSERT_EQ(renders[1].size(), renders[0].size());
    float loudest = 0.0f;
    for (float x : renders[1]) loudest = std::max(loudest, std::fabs(x));
    // Two silent renders would also be equal; this makes sure there was something to compare.
    EXPECT_GT(loudest, 0.05f);
    size_t first = 0;
    // Compares bytes, not values, so even 0.0 against -0.0 counts as a difference.
    while (first < renders[0].size() &&
           std::memcmp(&renders[0][first], &renders[1][first], sizeof(float)) == 0)
      ++first;
    EXPECT_EQ(first, renders[0].size()) << "first difference at value " << first << ": "
                                        << (first < renders[0].size() ? renders[0][first] : 0.0f) << " against "
                                        << (first < renders[1].size() ? renders[1][first] : 0.0f);
  }
  EXPECT_EQ(xt::LiveDevices(), 0u);
}

TEST_F(SourceVoiceTest, FlushIsAcknowledgedAtTheNextPassAlsoWhenStopped) {
  SourceVoiceRecorder recorder;
  IXAudio2SourceVoice* v = Voice(1, 48000, &recorder);
  std::vector<int16_t> data(960, 0);
  // All three carry the end-of-stream flag, so the missing "stream" events below come from the
  // flush and not from the buffers.
  for (uintptr_t c = 1; c <= 3; ++c) {
    XAUDIO2_BUFFER b = BufferOf(data, 1, c, XAUDIO2_END_OF_STREAM);
    ASSERT_EQ(v->SubmitSourceBuffer(&b, nullptr), win32::S_OK);
  }
  ASSERT_EQ(v->FlushSourceBuffers(), win32::S_OK);
  // Submitted after the flush: kept.
  XAUDIO2_BUFFER kept = BufferOf(data, 1, 4);
  ASSERT_EQ(v->SubmitSourceBuffer(&kept, nullptr), win32::S_OK);
  // The flush only marks the buffers: until the next pass they still count, three flushed and one
  // kept.
  EXPECT_EQ(Queued(v), 4u);
  xt::Pump(m_Device, 1);
  // Flushed buffers end without a stream end; a stopped voice has no pass.
  const std::vector<std::string> expected = {"end:1", "end:2", "end:3"};
  EXPECT_EQ(recorder.Take(), expected);
  XAUDIO2_VOICE_STATE s{};
  v->GetState(&s, 0);
  EXPECT_EQ(s.BuffersQueued, 1u);
  EXPECT_EQ(s.pCurrentBufferContext, reinterpret_cast<void*>(4));
  // The kept buffer plays from its start.
  ASSERT_EQ(v->Start(0, 0), win32::S_OK);
  xt::Pump(m_Device, 1);
  EXPECT_EQ(Played(v), 480u);
  v->DestroyVoice();
}

TEST_F(SourceVoiceTest, DestroyVoiceWaitsUntilThePassHasLeftTheVoice) {
  SourceVoiceRecorder recorder;
  IXAudio2SourceVoice* v = Voice(1, 48000, &recorder);
  std::vector<int16_t> data(100, 0);
  XAUDIO2_BUFFER a = BufferOf(data, 1, 1, XAUDIO2_END_OF_STREAM), b = BufferOf(data, 1, 2);
  ASSERT_EQ(v->SubmitSourceBuffer(&a, nullptr), win32::S_OK);
  ASSERT_EQ(v->SubmitSourceBuffer(&b, nullptr), win32::S_OK);
  ASSERT_EQ(v->Start(0, 0), win32::S_OK);

  std::atomic<bool> inCallback{false}, destroyReturned{false}, sawWaiter{false};
  std::atomic<bool> returnedEarly{false};
  // Runs inside Pump on the test's thread. The exchange lets only the first buffer end hold the
  // pass.
  recorder.onEnd = [&] {
    if (inCallback.exchange(true)) return;
    // Hold the pass inside the voice until the destroying thread waits.
    for (int i = 0; i < 2000000 && xt::WaitingDestroys(m_Device) == 0; ++i) std::this_thread::yield();
    sawWaiter = xt::WaitingDestroys(m_Device) == 1;
    // Read while the pass is still inside the callback: true here would mean that DestroyVoice did
    // not wait for it.
    returnedEarly = destroyReturned.load();
  };
  // Waits for the callback to begin, so the destruction falls in the middle of a pass and not
  // before it.
  std::thread destroyer([&] {
    for (int i = 0; i < 2000000 && !inCallback.load(); ++i) std::this_thread::yield();
    v->DestroyVoice();
    destroyReturned = true;
  });
  xt::Pump(m_Device, 1);
  destroyer.join();
  EXPECT_TRUE(sawWaiter.load());
  EXPECT_FALSE(returnedEarly.load());
  EXPECT_TRUE(destroyReturned.load());
  // The callbacks after the one in flight were not delivered.
  const std::vector<std::string> expected = {"pass", "start:1", "end:1"};
  EXPECT_EQ(recorder.Take(), expected);
  EXPECT_EQ(xt::LiveSourceVoices(m_Device), 0u);
  xt::Pump(m_Device, 2);
  EXPECT_EQ(recorder.Count(), 0u);
}

TEST_F(SourceVoiceTest, AVoiceMayDestroyItselfFromItsCallback) {
  SourceVoiceRecorder recorder;
  IXAudio2SourceVoice* v = Voice(1, 48000, &recorder);
  std::vector<int16_t> data(100, 0);
  XAUDIO2_BUFFER a = BufferOf(data, 1, 1, XAUDIO2_END_OF_STREAM);
  ASSERT_EQ(v->SubmitSourceBuffer(&a, nullptr), win32::S_OK);
  ASSERT_EQ(v->Start(0, 0), win32::S_OK);
  // The destroying thread is the one running the pass, so waiting for the pass to leave the voice
  // would never end. The voice is gone afterwards and v must not be used again.
  recorder.onEnd = [&] { v->DestroyVoice(); };
  xt::Pump(m_Device, 1);
  const std::vector<std::string> expected = {"pass", "start:1", "end:1"};
  EXPECT_EQ(recorder.Take(), expected);
  EXPECT_EQ(xt::LiveSourceVoices(m_Device), 0u);
}

// The device's own processing thread: after DestroyVoice returns no
// callback arrives, while passes go on.
TEST(SourceVoiceThreadTest, NoCallbackAfterDestroyVoiceOnTheProcessingThread) {
  testsupport::ScopedDummyAudioDriver driver;
  // The manual flag keeps its default, so the device renders on its own thread and the test can
  // only poll.
  xt::Config config;
  config.defaultChannels = 2;
  xt::SetConfig(config);
  void* object = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object), win32::S_OK);
  IXAudio2* device = static_cast<IXAudio2*>(object);
  IXAudio2MasteringVoice* master = nullptr;
  ASSERT_EQ(device->Initialize(0, XAUDIO2_ANY_PROCESSOR), win32::S_OK);
  if (device->CreateMasteringVoice(&master, 2, 48000, 0, 0, nullptr) == win32::S_OK) {
    for (int round = 0; round < 3; ++round) {
      // Declared inside the round and destroyed after the voice, so the voice has a valid callback
      // object for as long as it lives.
      SourceVoiceRecorder recorder;
      IXAudio2SourceVoice* v = nullptr;
      const WAVEFORMATEX f = Pcm16(1, 48000);
      ASSERT_EQ(device->CreateSourceVoice(&v, &f, 0, 2.0f, &recorder, nullptr, nullptr), win32::S_OK);
      // 64 frames looped without end give several loop events per quantum, so callbacks are in
      // flight almost constantly when the voice is destroyed.
      std::vector<int16_t> data(64, 100);
      XAUDIO2_BUFFER b = BufferOf(data, 1, 1);
      b.LoopCount = XAUDIO2_LOOP_INFINITE;
      ASSERT_EQ(v->SubmitSourceBuffer(&b, nullptr), win32::S_OK);
      ASSERT_EQ(v->Start(0, 0), win32::S_OK);
      for (int i = 0; i < 20000000 && recorder.Count() < 3; ++i) std::this_thread::yield();
      ASSERT_GE(recorder.Count(), 3u);
      v->DestroyVoice();
      // Taken after DestroyVoice has returned. Waiting for three more passes then gives a late
      // callback time to show up before the counts are compared.
      const size_t after = recorder.Count();
      const uint32_t passes = xt::GetPassCount(device);
      for (int i = 0; i < 20000000 && xt::GetPassCount(device) < passes + 3; ++i) std::this_thread::yield();
      EXPECT_EQ(recorder.Count(), after);
    }
    master->DestroyVoice();
  }
  device->Release();
  xt::SetConfig(xt::Config());
}

}  // namespace
