/*
 * Exercises the device side of the XAudio2 layer: class creation, reference counting, the start
 * sequence, mastering voices, engine callbacks and rendering passes. The tests act through the
 * public interfaces and look inside through the testing functions, which set process-wide answers,
 * run passes on demand and read back the call log, the captured samples and the pass count. A test
 * that needs other answers calls SetConfig before it creates its device. Voices are destroyed
 * before their device is released, and the log, capture and pass count are read while the device
 * still lives. The fixture's teardown then expects no live device.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "testsupport/audio/dummyaudiodriver.h"
#include "xaudio2/testing.h"
#include "xaudio2/xaudio2.h"

namespace {

using namespace xaudio2;
namespace xt = xaudio2::testing;

// The counters are atomic because callbacks can come from the processing thread or from a thread
// that raises an error, while the test thread reads them.
struct CountingCallback final : IXAudio2EngineCallback {
  void OnProcessingPassStart() override { ++starts; }
  void OnProcessingPassEnd() override { ++ends; }
  // The code is stored before the count goes up, so a reader that sees the new count also sees an
  // error code at least that recent.
  void OnCriticalError(HRESULT error) override {
    last = error;
    ++errors;
  }
  std::atomic<int> starts{0}, ends{0}, errors{0};
  std::atomic<HRESULT> last{0};
};

// Every test runs on SDL's dummy audio driver and restores the layer's
// answers and the driver variable.
class DeviceTest : public ::testing::Test {
 protected:
  // In manual mode passes run when a test calls Pump, which makes pass and callback counts exact.
  // ProcessingThreadFeedsTheOutput replaces this configuration to get the real thread.
  void SetUp() override {
    xt::Config config;
    config.manual = true;
    xt::SetConfig(config);
  }
  void TearDown() override {
    // Lets go of a creation still held, then puts the default answers back so that no setting
    // reaches the next test. The count comes last: a device that a test forgot to release fails
    // that test here.
    xt::ReleaseHeldCreation();
    xt::SetConfig(xt::Config());
    EXPECT_EQ(xt::LiveDevices(), 0u);
  }
  // Uses EXPECT because googletest's fatal assertions need a function that returns void. A failed
  // creation therefore still returns to the caller, with a null pointer if nothing was written to
  // object.
  static IXAudio2* Create(const GUID& clsid = CLSID_XAudio2) {
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object), win32::S_OK);
    return static_cast<IXAudio2*>(object);
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the dummy driver is in
  // force for the fixture's whole life.
  testsupport::ScopedDummyAudioDriver m_Driver;
};

TEST_F(DeviceTest, CreationChecksClassAndInterfaceAndCountsReferences) {
  // Starts as a non-null value so that the null check below proves that the failed creation
  // cleared it.
  void* object = reinterpret_cast<void*>(1);
  const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, other, &object), E_NOINTERFACE);
  EXPECT_EQ(xt::LiveDevices(), 0u);

  IXAudio2* device = Create(CLSID_XAudio2_Debug);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(xt::LastDevice(), device);
  // AddRef and Release return the new count: creation gives 1, then 2, 1 and, at the last Release,
  // 0, which ends the device.
  EXPECT_EQ(device->AddRef(), 2u);
  EXPECT_EQ(device->Release(), 1u);
  EXPECT_EQ(xt::LiveDevices(), 1u);
  xt::CallRecord first;
  // Read before the last Release, since the log is looked up by device. The buffer has room for
  // one record, enough for the creation.
  ASSERT_GE(xt::GetCalls(device, &first, 1), 1u);
  EXPECT_EQ(first.call, xt::Call::CoCreateInstance);
  EXPECT_EQ(first.a, 1u);  // the debug class
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(xt::LiveDevices(), 0u);
  EXPECT_EQ(xt::LastDevice(), nullptr);
}

// The engine's start sequence on the dummy driver: one output device, a
// 48000 Hz mastering voice with the default channel count, details that
// report it, and a call log in order.
TEST_F(DeviceTest, StartSequenceOnTheDummyDriver) {
  IXAudio2* device = Create();
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->Initialize(XAUDIO2_DEBUG_ENGINE, XAUDIO2_ANY_PROCESSOR), win32::S_OK);
  // A second Initialize is refused but still logged, which is why Initialize stands twice in the
  // expected list.
  EXPECT_EQ(device->Initialize(0, XAUDIO2_ANY_PROCESSOR), XAUDIO2_E_INVALID_CALL);
  const XAUDIO2_DEBUG_CONFIGURATION debug{3, 1, 0, 0, 0, 0};
  device->SetDebugConfiguration(&debug, nullptr);
  CountingCallback callback;
  ASSERT_EQ(device->RegisterForCallbacks(&callback), win32::S_OK);
  UINT32 count = 0;
  ASSERT_EQ(device->GetDeviceCount(&count), win32::S_OK);
  EXPECT_GE(count, 1u);
  IXAudio2MasteringVoice* voice = nullptr;
  ASSERT_EQ(device->CreateMasteringVoice(&voice, XAUDIO2_DEFAULT_CHANNELS, 48000, 0, 0, nullptr), win32::S_OK);
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(xt::GetMasteringRate(device), 48000u);
  // The default channel count is left to the driver, so the test accepts 1 to 8 and then holds the
  // device details to the same number.
  const uint32_t channels = xt::GetMasteringChannels(device);
  EXPECT_GE(channels, 1u);
  EXPECT_LE(channels, 8u);
  XAUDIO2_DEVICE_DETAILS details;
  ASSERT_EQ(device->GetDeviceDetails(0, &details), win32::S_OK);
  EXPECT_EQ(details.OutputFormat.Format.nChannels, channels);
  EXPECT_EQ(details.OutputFormat.Format.nSamplesPerSec, 48000u);
  // Valid indices run from 0 to count - 1, so count itself is the first one refused.
  EXPECT_EQ(device->GetDeviceDetails(count, &details), win32::E_INVALIDARG);

  XAUDIO2_DEBUG_CONFIGURATION recorded{};
  ASSERT_TRUE(xt::GetDebugConfiguration(device, &recorded));
  EXPECT_EQ(recorded.TraceMask, 3u);
  EXPECT_EQ(recorded.BreakMask, 1u);

  device->UnregisterForCallbacks(&callback);
  device->StopEngine();
  voice->DestroyVoice();
  xt::CallRecord calls[32];
  // DestroyVoice is logged with the device, so the log is read after it and before Release. Room
  // for 32 records against 12 expected lets surplus calls show up in n; the testing queries above
  // leave no entry.
  const uint32_t n = xt::GetCalls(device, calls, 32);
  const xt::Call expected[] = {xt::Call::CoCreateInstance,      xt::Call::Initialize,       xt::Call::Initialize,
                               xt::Call::SetDebugConfiguration, xt::Call::RegisterForCallbacks,
                               xt::Call::GetDeviceCount,        xt::Call::CreateMasteringVoice,
                               xt::Call::GetDeviceDetails,      xt::Call::GetDeviceDetails,
                               xt::Call::UnregisterForCallbacks, xt::Call::StopEngine, xt::Call::DestroyVoice};
  // Fatal, because the loop below indexes both arrays up to n.
  ASSERT_EQ(n, std::size(expected));
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(calls[i].call, expected[i]) << i;
  // Fields a and b hold the arguments as passed: entry 1 is the first Initialize with its flags,
  // entry 6 the mastering voice with its channels and rate. The channel argument is logged as the
  // default constant, not as the count it resolved to.
  EXPECT_EQ(calls[1].a, XAUDIO2_DEBUG_ENGINE);
  EXPECT_EQ(calls[6].a, XAUDIO2_DEFAULT_CHANNELS);
  EXPECT_EQ(calls[6].b, 48000u);
  device->Release();
}

// Test answers: device count, default channel count (with the channel
// mask in the mixer's order) and one failing call at a time.
TEST_F(DeviceTest, ConfiguredAnswers) {
  // Each mask has one bit per channel: 0x3F has six bits set and 0x63F has eight.
  struct Case {
    uint32_t channels;
    DWORD mask;
  } const cases[] = {{1, SPEAKER_FRONT_LEFT},
                     {2, SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT},
                     {6, 0x3F},
                     {8, 0x63F}};
  for (const Case& c : cases) {
    xt::Config config;
    config.manual = true;
    config.defaultChannels = c.channels;
    config.deviceCount = 3;
    xt::SetConfig(config);
    IXAudio2* device = Create();
    ASSERT_EQ(device->Initialize(0, XAUDIO2_ANY_PROCESSOR), win32::S_OK);
    UINT32 count = 0;
    EXPECT_EQ(device->GetDeviceCount(&count), win32::S_OK);
    EXPECT_EQ(count, 3u);
    IXAudio2MasteringVoice* voice = nullptr;
    // Zero channels asks for the default, so the third case must report 6 channels and the mask
    // 0x3F.
    ASSERT_EQ(device->CreateMasteringVoice(&voice, 0, 48000, 0, 0, nullptr), win32::S_OK);
    XAUDIO2_DEVICE_DETAILS details;
    ASSERT_EQ(device->GetDeviceDetails(0, &details), win32::S_OK);
    EXPECT_EQ(details.OutputFormat.Format.nChannels, c.channels);
    EXPECT_EQ(details.OutputFormat.dwChannelMask, c.mask);
    voice->DestroyVoice();
    device->Release();
  }

  const xt::Call failing[] = {xt::Call::Initialize, xt::Call::GetDeviceCount, xt::Call::CreateMasteringVoice,
                              xt::Call::GetDeviceDetails, xt::Call::SetVolume};
  for (xt::Call call : failing) {
    xt::Config config;
    config.manual = true;
    // The failures table is indexed by the numeric value of the call.
    config.failures[static_cast<int>(call)] = win32::E_FAIL;
    xt::SetConfig(config);
    IXAudio2* device = Create();
    const HRESULT init = device->Initialize(0, XAUDIO2_ANY_PROCESSOR);
    UINT32 count = 0;
    const HRESULT counted = device->GetDeviceCount(&count);
    IXAudio2MasteringVoice* voice = nullptr;
    const HRESULT created = device->CreateMasteringVoice(&voice, 0, 48000, 0, 0, nullptr);
    XAUDIO2_DEVICE_DETAILS details;
    const HRESULT detailed = device->GetDeviceDetails(0, &details);
    // Without a voice there is nothing to call, so E_FAIL stands in, and the check on volume below
    // allows for it with !voice.
    const HRESULT volume = voice ? voice->SetVolume(0.5f, XAUDIO2_COMMIT_NOW) : win32::E_FAIL;
    // Comparing two truth values tests both directions at once: the chosen call must return E_FAIL
    // and the others must not. After a failed Initialize a later call may still fail with a
    // different code.
    EXPECT_EQ(init == win32::E_FAIL, call == xt::Call::Initialize);
    EXPECT_EQ(counted == win32::E_FAIL, call == xt::Call::GetDeviceCount);
    // When Initialize is the failing call both sides are true, so the result of the creation is
    // left open. In the other rounds E_FAIL must appear exactly when CreateMasteringVoice is
    // chosen.
    EXPECT_EQ(created == win32::E_FAIL || call == xt::Call::Initialize, call == xt::Call::CreateMasteringVoice ||
                                                                            call == xt::Call::Initialize);
    EXPECT_EQ(detailed == win32::E_FAIL, call == xt::Call::GetDeviceDetails);
    EXPECT_EQ(volume == win32::E_FAIL, call == xt::Call::SetVolume || !voice);
    if (voice) voice->DestroyVoice();
    device->Release();
  }

  // The class creation itself can fail too.
  xt::Config config;
  config.failures[static_cast<int>(xt::Call::CoCreateInstance)] = REGDB_E_CLASSNOTREG;
  xt::SetConfig(config);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

// Manual processing: each pass calls the callbacks around one 10 ms
// quantum of silence per channel; a stopped engine renders nothing.
TEST_F(DeviceTest, ManualPumpRendersQuantaAndCapturesThem) {
  xt::Config config;
  config.manual = true;
  config.defaultChannels = 6;
  xt::SetConfig(config);
  IXAudio2* device = Create();
  ASSERT_EQ(device->Initialize(0, XAUDIO2_ANY_PROCESSOR), win32::S_OK);
  CountingCallback callback;
  device->RegisterForCallbacks(&callback);
  // Pump returns the passes actually run. These two attempts must not reach the callbacks either,
  // since the counts below are exactly 3.
  EXPECT_EQ(xt::Pump(device, 2), 0u);  // no mastering voice yet
  IXAudio2MasteringVoice* voice = nullptr;
  ASSERT_EQ(device->CreateMasteringVoice(&voice, 0, 48000, 0, 0, nullptr), win32::S_OK);
  ASSERT_EQ(voice->SetVolume(0.25f, XAUDIO2_COMMIT_NOW), win32::S_OK);
  float volume = 0;
  voice->GetVolume(&volume);
  // 0.25 is exact in binary, so plain equality holds.
  EXPECT_EQ(volume, 0.25f);
  EXPECT_EQ(xt::Pump(device, 3), 3u);
  EXPECT_EQ(callback.starts.load(), 3);
  EXPECT_EQ(callback.ends.load(), 3);
  uint32_t count = 0;
  const float* samples = xt::GetCapture(device, &count);
  // Three passes of 10 ms at 48000 Hz are 3 x 480 frames, times 6 channels: 8640 floats.
  ASSERT_EQ(count, 3u * kQuantumFrames * 6u);
  ASSERT_NE(samples, nullptr);
  for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(samples[i], 0.0f);
  device->StopEngine();
  EXPECT_EQ(xt::Pump(device, 1), 0u);
  EXPECT_EQ(device->StartEngine(), win32::S_OK);
  EXPECT_EQ(xt::Pump(device, 1), 1u);
  // 3 passes before the stop and 1 after the restart; the pumps that returned 0 add nothing.
  EXPECT_EQ(xt::GetPassCount(device), 4u);
  device->UnregisterForCallbacks(&callback);
  voice->DestroyVoice();
  device->Release();
}

// A stopped output device is reported once, through every registered
// callback, and rendering ends; errors raised from another thread arrive
// too.
TEST_F(DeviceTest, WatchdogReportsAStoppedOutputOnce) {
  IXAudio2* device = Create();
  ASSERT_EQ(device->Initialize(0, XAUDIO2_ANY_PROCESSOR), win32::S_OK);
  CountingCallback a, b;
  device->RegisterForCallbacks(&a);
  device->RegisterForCallbacks(&b);
  // Had this added a second entry, a.errors would be 2 after the single report below.
  device->RegisterForCallbacks(&a);  // once only
  IXAudio2MasteringVoice* voice = nullptr;
  ASSERT_EQ(device->CreateMasteringVoice(&voice, 2, 48000, 0, 0, nullptr), win32::S_OK);
  EXPECT_EQ(xt::Pump(device, 1), 1u);
  xt::StopOutputDevice(device);
  EXPECT_EQ(xt::Pump(device, 3), 0u);
  // Pumping again shows that the report is not repeated.
  EXPECT_EQ(xt::Pump(device, 3), 0u);
  EXPECT_EQ(a.errors.load(), 1);
  EXPECT_EQ(b.errors.load(), 1);
  EXPECT_EQ(a.last.load(), XAUDIO2_E_DEVICE_INVALIDATED);

  // Raised errors are not held to one report: each adds to the watchdog's 1, giving 2 here. After
  // b is unregistered it stays at 2 while a goes on to 3. The join makes sure the call has
  // finished before the counts are read.
  std::thread raiser([&] { xt::RaiseCriticalError(device, win32::E_FAIL); });
  raiser.join();
  EXPECT_EQ(a.errors.load(), 2);
  EXPECT_EQ(b.last.load(), win32::E_FAIL);
  device->UnregisterForCallbacks(&b);
  xt::RaiseCriticalError(device, win32::E_FAIL);
  EXPECT_EQ(b.errors.load(), 2);
  EXPECT_EQ(a.errors.load(), 3);
  device->UnregisterForCallbacks(&a);
  voice->DestroyVoice();
  device->Release();
}

// The processing thread keeps SDL's queue filled: passes happen without a
// pump, and releasing the device joins the thread and closes the output.
TEST_F(DeviceTest, ProcessingThreadFeedsTheOutput) {
  // Replaces the manual mode from SetUp, and must come before Create so that the device starts
  // with its own thread.
  xt::SetConfig(xt::Config());
  IXAudio2* device = Create();
  ASSERT_EQ(device->Initialize(0, XAUDIO2_ANY_PROCESSOR), win32::S_OK);
  CountingCallback callback;
  device->RegisterForCallbacks(&callback);
  IXAudio2MasteringVoice* voice = nullptr;
  ASSERT_EQ(device->CreateMasteringVoice(&voice, 0, 48000, 0, 0, nullptr), win32::S_OK);
  // Bounded wait for a thread: the first passes come at once, to fill the
  // queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The time limit turns a thread that never runs into a failed check below instead of a hang.
  while (xt::GetPassCount(device) < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(xt::GetPassCount(device), 2u);
  // The thread runs on during these reads, so only lower bounds are checked. One end against two
  // passes leaves room for a pass counted before its end callback.
  EXPECT_GE(callback.ends.load(), 1);
  EXPECT_EQ(xt::Pump(device, 0), 0u);
  // The callback lives on this stack frame, so it is unregistered before it goes out of scope,
  // while the thread may still be making passes.
  device->UnregisterForCallbacks(&callback);
  voice->DestroyVoice();
  device->Release();
}

// A held creation waits until released, on its own thread.
TEST_F(DeviceTest, HeldCreationWaitsForRelease) {
  xt::Config config;
  config.manual = true;
  config.holdCreation = true;
  xt::SetConfig(config);
  std::atomic<bool> created{false};
  void* object = nullptr;
  std::thread creator([&] {
    CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object);
    created = true;
  });
  // Holds whether the creator has yet to start or already waits inside the creation, so no timing
  // is needed.
  EXPECT_EQ(xt::LiveDevices(), 0u);
  // Must come before the join, which would otherwise wait for a thread that is still held.
  xt::ReleaseHeldCreation();
  creator.join();
  EXPECT_TRUE(created.load());
  // The plain pointer written by the other thread can be read here because join orders that write
  // before this line.
  ASSERT_NE(object, nullptr);
  static_cast<IXAudio2*>(object)->Release();
}

}  // namespace
