#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "enginefixture.h"
#include "kernel/app/options.h"
#include "kernel/app/startup.h"
#include "kernel/com/registry.h"
#include "kernel/mem/new.h"
#include "kernel/thread/threadwrapper.h"
#include "kernel/time/timer.h"
#include "slib/services.h"
#include "slib/speakerlayouts.h"
#include "slib/streaming.h"

namespace {

using slibtest::EngineTest;
using slibtest::WaitFor;
namespace xt = xaudio2::testing;

std::string ErrorText() {
  char text[256] = "unchanged";
  if (!slib::g_Engine || !slib::g_Engine->GetErrorText(text, sizeof(text))) return std::string();
  return text;
}

// Start-up's sound step on the dummy driver: the initialisation thread
// creates the device and a 48000 Hz mastering voice, the streaming thread
// runs, and the engine is started. Destroying it joins both threads and
// releases the device after its voice, its callbacks and its engine.
TEST_F(EngineTest, StartsOnTheDummyDriverAndShutsDownCleanly) {
  slib::CreateEngine(6);
  ASSERT_NE(Engine(), nullptr);
  ASSERT_TRUE(Engine()->IsStarted());
  EXPECT_EQ(Engine()->GetErrorCode(), slib::kErrorNone);
  EXPECT_EQ(ErrorText(), "");
  EXPECT_EQ(Engine()->GetInitState(), slib::kInitFinished);
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(xt::LastDevice(), device);
  EXPECT_EQ(xt::GetMasteringRate(device), 48000u);
  EXPECT_EQ(xt::GetMasteringChannels(device), 2u);
  EXPECT_EQ(Engine()->GetDeviceChannels(), 2u);
  ASSERT_NE(Engine()->GetInitThread(), nullptr);
  ASSERT_NE(Engine()->GetStreamingThread(), nullptr);
  EXPECT_STREQ(win32::GetThreadName(Engine()->GetInitThread()->m_Thread), "SLib Init XAudio2 Thread");
  EXPECT_STREQ(win32::GetThreadName(Engine()->GetStreamingThread()->m_Thread), "SLib Streaming Thread");
  EXPECT_FALSE(xt::HasCall(device, xt::Call::SetDebugConfiguration));
  EXPECT_FALSE(xt::HasCall(device, xt::Call::SetVolume));  // master volume 1.0

  device->AddRef();  // keep the log readable after the engine lets go
  slib::DestroyEngine();
  EXPECT_EQ(slib::g_Engine, nullptr);
  xt::CallRecord calls[64];
  const uint32_t n = xt::GetCalls(device, calls, 64);
  const xt::Call expected[] = {xt::Call::CoCreateInstance,     xt::Call::Initialize,
                               xt::Call::RegisterForCallbacks, xt::Call::GetDeviceCount,
                               xt::Call::CreateMasteringVoice, xt::Call::GetDeviceDetails,
                               xt::Call::DestroyVoice,         xt::Call::UnregisterForCallbacks,
                               xt::Call::StopEngine,           xt::Call::Release};
  ASSERT_EQ(n, std::size(expected));
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(calls[i].call, expected[i]) << i;
  EXPECT_EQ(calls[1].a, 0u);                // release engine
  EXPECT_EQ(calls[4].a, 0u);                // default channel count
  EXPECT_EQ(calls[4].b, 48000u);
  EXPECT_EQ(calls[9].a, 1u);                // only our reference is left
  EXPECT_EQ(device->Release(), 0u);
}

// The main layout follows the smaller of the device's channel count and
// the 6 channels start-up asks for.
TEST_F(EngineTest, SpeakerLayoutFollowsTheDeviceChannels) {
  struct Case {
    uint32_t deviceChannels, mainMode, lowFrequencyMode;
  } const cases[] = {{1, slib::kModeMono, slib::kModeMono},     {2, slib::kModeStereo, slib::kModeMono},
                     {3, slib::kModeStereo, slib::kModeMono},   {4, slib::kModeQuad, slib::kModeMono},
                     {6, slib::kModeFive, slib::kModeMono},     {8, slib::kModeFive, slib::kModeMono}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceChannels);
    SetDevice(c.deviceChannels);
    slib::CreateEngine(6);
    ASSERT_TRUE(slib::g_Engine && slib::g_Engine->IsStarted());
    const slib::SpeakerLayouts* layouts = slib::g_Engine->GetSpeakerLayouts();
    ASSERT_NE(layouts, nullptr);
    EXPECT_EQ(Engine()->GetDeviceChannels(), c.deviceChannels);
    EXPECT_EQ(layouts->Get(slib::SpeakerLayouts::kMain)->m_Mode, c.mainMode);
    EXPECT_EQ(layouts->Get(slib::SpeakerLayouts::kLowFrequency)->m_Mode, c.lowFrequencyMode);
    EXPECT_EQ(layouts->Get(slib::SpeakerLayouts::kLowFrequency)->m_Disabled, 1u);
    slib::DestroyEngine();
  }
}

// Each failing device call gives its error code and message; the device
// is gone before start-up hears of it.
TEST_F(EngineTest, DeviceFailuresGiveTheirErrors) {
  struct Case {
    xt::Call call;      // the call that fails (kCount: none, but no device)
    uint32_t code;
    const char* text;
  } const cases[] = {
      {xt::Call::CoCreateInstance, slib::kErrorInit,
       "[Sound]ERR6000: XAudio2 Init() has failed. Check your DirectX version !\n"},
      {xt::Call::Initialize, slib::kErrorInit,
       "[Sound]ERR6000: XAudio2 Init() has failed. Check your DirectX version !\n"},
      {xt::Call::GetDeviceCount, slib::kErrorNoDevice, "[Sound]ERR6017: XAudio2 failed to find audio device !\n"},
      {xt::Call::kCount, slib::kErrorNoDevice, "[Sound]ERR6017: XAudio2 failed to find audio device !\n"},
      {xt::Call::CreateMasteringVoice, slib::kErrorMasteringVoice,
       "[Sound]ERR6001: XAudio2 failed to create mastering voice !\n"},
      {xt::Call::GetDeviceDetails, slib::kErrorDeviceDetails,
       "[Sound]ERR6002: XAudio2 failed to get device details !\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    xt::Config config = Device(2, c.call == xt::Call::kCount ? 0 : -1);
    if (c.call != xt::Call::kCount) config.failures[static_cast<int>(c.call)] = win32::E_FAIL;
    xt::SetConfig(config);
    slib::CreateEngine(6);
    ASSERT_NE(Engine(), nullptr);
    EXPECT_FALSE(Engine()->IsStarted());
    EXPECT_EQ(Engine()->GetErrorCode(), c.code);
    EXPECT_EQ(ErrorText(), c.text);
    EXPECT_EQ(Engine()->GetXAudio2(), nullptr);
    EXPECT_EQ(xt::LiveDevices(), 0u);
    EXPECT_EQ(Engine()->GetStreamingThread(), nullptr);
    slib::DestroyEngine();
  }
}

// No output device: the kernel's box shows the localised text of the
// current language instead of the message.
TEST_F(EngineTest, NoDeviceShowsTheLocalisedBox) {
  SetDevice(2, 0);
  slib::CreateEngine(6);
  char text[256] = "";
  ASSERT_EQ(slib::g_Engine->GetErrorText(text, sizeof(text)), 1u);
  ::testing::internal::CaptureStderr();
  APP_ShowSoundError(text, 2);
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(shown.find("ERR6017"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Error"), std::string::npos) << shown;
  EXPECT_GT(shown.size(), 20u);
}

// A bounded buffer gets a cut, terminated message; no error writes
// nothing.
TEST_F(EngineTest, ErrorTextCopyIsBounded) {
  SetDevice(2, 0);
  slib::CreateEngine(6);
  char small[8];
  std::memset(small, 'x', sizeof(small));
  ASSERT_EQ(slib::g_Engine->GetErrorText(small, sizeof(small)), 1u);
  EXPECT_STREQ(small, "[Sound]");
  slib::DestroyEngine();
  SetDevice(2);
  slib::CreateEngine(6);
  std::memset(small, 'x', sizeof(small));
  EXPECT_EQ(slib::g_Engine->GetErrorText(small, sizeof(small)), 0u);
  EXPECT_EQ(small[0], 'x');
}

// An initialisation thread that never finishes does not hold start-up:
// after the bounded poll the start fails with error 5 (the ERR6000 text);
// shutdown still joins the thread once it gets going.
TEST_F(EngineTest, InitialisationThreadThatNeverFinishesGivesErrorFive) {
  xt::Config config = Device(2);
  config.holdCreation = true;
  xt::SetConfig(config);
  m_Clock.m_InstantSleep = true;
  slib::CreateEngine(6);
  ASSERT_NE(Engine(), nullptr);
  EXPECT_FALSE(Engine()->IsStarted());
  EXPECT_EQ(Engine()->GetErrorCode(), slib::kErrorInitThread);
  EXPECT_EQ(m_Clock.m_Sleeps.load(), slib::EngineXAudio2::kInitWaitLimitMs);
  EXPECT_EQ(ErrorText(), "[Sound]ERR6000: XAudio2 Init() has failed. Check your DirectX version !\n");
  xt::ReleaseHeldCreation();
  // The late device changes nothing for the failed start.
  ASSERT_TRUE(WaitFor([] { return Engine()->GetInitState() == slib::kInitFinished; }));
  EXPECT_EQ(Engine()->GetErrorCode(), slib::kErrorInitThread);
  slib::DestroyEngine();
  EXPECT_EQ(xt::LiveDevices(), 0u);
}

// A start that fails after the device was created (the streaming thread's
// event) has error code 0 of its own: it reports the ERR6000 text rather
// than an empty box. Refusing the initialisation event gives error 5.
TEST_F(EngineTest, StartFailureWithoutCodeReportsTheInitText) {
  m_Clock.m_RefuseEvent = 2;  // the streaming thread's
  slib::CreateEngine(6);
  EXPECT_FALSE(slib::g_Engine->IsStarted());
  EXPECT_EQ(ErrorText(), "[Sound]ERR6000: XAudio2 Init() has failed. Check your DirectX version !\n");
  slib::DestroyEngine();

  m_Clock.m_Events = 0;
  m_Clock.m_RefuseEvent = 1;  // the initialisation thread's
  slib::CreateEngine(6);
  EXPECT_FALSE(slib::g_Engine->IsStarted());
  EXPECT_EQ(Engine()->GetErrorCode(), slib::kErrorInitThread);
  EXPECT_EQ(xt::LiveDevices(), 0u);
}

// The debug options choose the debug engine, and "dbgbreak" its
// configuration; a master volume other than 1 reaches the mastering voice.
TEST_F(EngineTest, DebugOptionsAndMasterVolume) {
  struct Case {
    uint32_t flags;
    uint32_t clsidDebug;
    bool configured;
  } const cases[] = {{0, 0, false}, {slib::kFlagDebugLog, 1, false}, {slib::kFlagDebugBreak, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    slib::g_EngineFlags = c.flags;
    slib::EngineXAudio2* engine = mem::New<slib::EngineXAudio2>();
    ASSERT_NE(engine, nullptr);
    engine->SetMasterVolume(0.5f);
    ASSERT_EQ(engine->Start(6), 1u);
    xaudio2::IXAudio2* device = engine->GetXAudio2();
    xt::CallRecord calls[16];
    const uint32_t n = xt::GetCalls(device, calls, 16);
    ASSERT_GE(n, 2u);
    EXPECT_EQ(calls[0].a, c.clsidDebug);
    EXPECT_EQ(calls[1].a, c.clsidDebug ? xaudio2::XAUDIO2_DEBUG_ENGINE : 0u);
    xaudio2::XAUDIO2_DEBUG_CONFIGURATION debug{};
    EXPECT_EQ(xt::GetDebugConfiguration(device, &debug), c.configured);
    if (c.configured) {
      EXPECT_EQ(debug.TraceMask, 3u);
      EXPECT_EQ(debug.BreakMask, 1u);
      EXPECT_EQ(debug.LogThreadID + debug.LogFileline + debug.LogFunctionName + debug.LogTiming, 0);
    }
    bool volumeSet = false;
    for (uint32_t i = 0; i < n && i < 16; ++i)
      if (calls[i].call == xt::Call::SetVolume) volumeSet = calls[i].a == 0x3F000000u;  // 0.5f
    EXPECT_TRUE(volumeSet);
    engine->Shutdown();
    mem::Delete(engine);
  }
}

// The streaming thread waits 20 ms per pass, wakes early when signalled,
// and creates its error handler once the settings were read.
TEST_F(EngineTest, StreamingThreadWakesEveryTwentyMilliseconds) {
  slib::CreateEngine(6);
  ASSERT_TRUE(slib::g_Engine->IsStarted());
  ASSERT_TRUE(WaitFor([this] { return m_Clock.m_LastWait.load() != 0; }));
  EXPECT_EQ(Engine()->GetStreamingPasses(), 0u);
  for (uint32_t pass = 1; pass <= 3; ++pass) {
    m_Clock.Tick();
    ASSERT_TRUE(WaitFor([pass] { return Engine()->GetStreamingPasses() == pass; }));
    EXPECT_EQ(m_Clock.m_LastWait.load(), slib::EngineXAudio2::kStreamingPeriodMs);
  }
  EXPECT_EQ(slib::g_StreamErrorHandlerCreated.load(), 0u);
  slib::g_SettingsReady = 1;
  slib::g_Engine->WakeStreamingThread();
  ASSERT_TRUE(WaitFor([] { return Engine()->GetStreamingPasses() == 4; }));
  EXPECT_EQ(slib::g_StreamErrorHandlerCreated.load(), 1u);
  slib::StreamErrorHandler handler;
  EXPECT_EQ(handler.Handle(1, 0), 2);
  EXPECT_EQ(handler.Handle(7, 0), 1);
}

// Critical errors raised on the device's thread between two frames cause
// one restart at the next late update: a new device, the engine started
// again, streaming resumed with its error handler.
TEST_F(EngineTest, CriticalErrorsBetweenFramesCauseOneRestart) {
  slib::ReadSettings();  // settings ready
  slib::CreateEngine(6);
  ASSERT_TRUE(slib::g_Engine->IsStarted());
  m_Clock.Tick();
  ASSERT_TRUE(WaitFor([] { return slib::g_StreamErrorHandlerCreated.load() == 1; }));
  xaudio2::IXAudio2* device = Engine()->GetXAudio2();
  std::thread raiser([device] {
    xt::RaiseCriticalError(device, win32::E_FAIL);
    xt::RaiseCriticalError(device, win32::E_FAIL);
  });
  raiser.join();
  EXPECT_EQ(slib::g_Engine->GetCriticalErrorCount(), 2u);
  slib::g_Engine->Update(1, 0.0f);
  EXPECT_EQ(Engine()->GetRestartCount(), 1u);
  EXPECT_TRUE(slib::g_Engine->IsStarted());
  EXPECT_EQ(slib::g_Engine->GetCriticalErrorCount(), 0u);
  EXPECT_EQ(xt::LiveDevices(), 1u);
  ASSERT_NE(Engine()->GetXAudio2(), nullptr);
  // The restarted streaming thread gets its handler back: the settings are
  // still read.
  EXPECT_EQ(slib::g_SettingsReady.load(), 1u);
  m_Clock.Tick();
  ASSERT_TRUE(WaitFor([] { return slib::g_StreamErrorHandlerCreated.load() == 1; }));
  slib::g_Engine->Update(1, 0.0f);
  EXPECT_EQ(Engine()->GetRestartCount(), 1u);

  // The watchdog's report of a stopped output restarts the device too.
  xaudio2::IXAudio2* second = Engine()->GetXAudio2();
  xt::StopOutputDevice(second);
  EXPECT_EQ(xt::Pump(second, 1), 0u);
  slib::g_Engine->Update(1, 0.0f);
  EXPECT_EQ(Engine()->GetRestartCount(), 2u);
  EXPECT_TRUE(slib::g_Engine->IsStarted());
  EXPECT_EQ(xt::Pump(Engine()->GetXAudio2(), 1), 1u);
}

// A restart that finds no device leaves the engine not started: the frame
// steps then do nothing, and the game goes on.
TEST_F(EngineTest, FailedRestartLeavesTheEngineStopped) {
  slib::CreateEngine(6);
  ASSERT_TRUE(slib::g_Engine->IsStarted());
  SetDevice(2, 0);
  xt::RaiseCriticalError(Engine()->GetXAudio2(), win32::E_FAIL);
  slib::g_Engine->Update(1, 0.0f);
  EXPECT_FALSE(slib::g_Engine->IsStarted());
  EXPECT_EQ(Engine()->GetErrorCode(), slib::kErrorNoDevice);
  EXPECT_EQ(Engine()->GetXAudio2(), nullptr);
  const uint32_t state = slib::g_Engine->GetState();
  slib::g_Engine->EarlyUpdate(3);
  slib::g_Engine->Update(3, 0.0f);
  EXPECT_EQ(slib::g_Engine->GetState(), state);
  EXPECT_EQ(Engine()->GetRestartCount(), 1u);
}

// "soundnoengine": the object exists, never starts, and the frame steps,
// the settings hook and the world switch do nothing.
TEST_F(EngineTest, NoEngineFlagKeepsTheObjectUnstarted) {
  // The service applies the parsed sound options before it creates the
  // engine.
  const uint32_t savedOptions = app::g_Options.m_SoundFlags;
  app::g_Options.m_SoundFlags = app::kSoundNoEngine;
  slib::Services services;
  services.Create(6, nullptr);
  app::g_Options.m_SoundFlags = savedOptions;
  EXPECT_EQ(slib::g_EngineFlags, slib::kFlagNoEngine | slib::kFlagNoData);
  ASSERT_TRUE(services.Exists());
  EXPECT_FALSE(services.IsStarted());
  ASSERT_NE(slib::g_Engine, nullptr);
  EXPECT_FALSE(slib::g_Engine->IsStarted());
  EXPECT_EQ(xt::LiveDevices(), 0u);
  EXPECT_EQ(slib::GetEngine(slib::g_Engine), slib::g_Engine);
  slib::g_Engine->SetPauseFlag(0x2, 0);
  slib::g_Engine->ResetForWorldSwitch();
  EXPECT_EQ(slib::g_Engine->GetPauseFlags(), 0x2u);
  slib::g_Settings.m_Rolloff = 3.0f;
  slib::ApplySoundSettings();
  EXPECT_EQ(slib::g_Engine->m_Rolloff, 1.0f);
  slib::g_Engine->EarlyUpdate(1);
  slib::g_Engine->Update(1, 0.0f);
  EXPECT_EQ(slib::g_Engine->GetState(), 0u);
  slib::DestroyEngine();
  EXPECT_EQ(slib::g_Engine, nullptr);
}

// The settings hook copies the values and reloads only what changed.
TEST_F(EngineTest, ApplySettingsCopiesValuesAndMasksOptions) {
  slib::CreateEngine(6);
  slib::g_Settings.m_Rolloff = 0.5f;
  slib::g_Settings.m_FilterResonanceFactor = 2.0f;
  slib::g_Settings.m_EmulationThreshold = -7000;
  slib::g_Settings.m_ProjectOptions = -1;
  slib::g_Settings.m_MaxStreams = 12;
  slib::g_Settings.m_TotalMemory = 0x100000;
  slib::ApplySoundSettings();
  const slib::Engine* e = slib::g_Engine;
  EXPECT_EQ(e->m_Rolloff, 0.5f);
  EXPECT_EQ(e->m_FilterResonanceFactor, 2.0f);
  EXPECT_EQ(e->m_EmulationThreshold, -7000);
  EXPECT_EQ(e->m_ProjectOptions, 0x1C1u);
  EXPECT_EQ(e->m_MaxStreams, 12u);
  EXPECT_EQ(e->m_StreamTableResize, 0u);  // the resize ran
  EXPECT_EQ(e->m_MemoryBudget, 0x100000u);
}

// The late update takes the game's frame step and the wall-clock time
// since the previous one (60 Hz the first time); the early update keeps
// the phase.
TEST_F(EngineTest, LateUpdateTimesTheFrame) {
  static int64_t s_Counter = 0;
  TIM_SetCounterSource([] { return s_Counter; }, 1000);
  TIM_Init();
  const FrameTimer saved = g_FrameTimer;
  slib::CreateEngine(6);
  slib::g_Engine->Update(1, 0.025f);
  EXPECT_EQ(slib::g_Engine->GetWallFrameTime(), 0.016666668f);
  EXPECT_EQ(slib::g_Engine->GetFrameTime(), 0.025f);
  EXPECT_EQ(slib::g_Engine->GetInverseFrameTime(), 40.0f);
  s_Counter += 50;
  slib::g_Engine->Update(2, 0.0f);
  EXPECT_NEAR(slib::g_Engine->GetWallFrameTime(), 0.05f, 1e-6f);
  EXPECT_EQ(slib::g_Engine->GetInverseFrameTime(), 1.0f);
  EXPECT_EQ(slib::g_Engine->GetState() & 0xF, 2u);
  slib::g_Engine->EarlyUpdate(1);
  EXPECT_EQ(slib::g_Engine->GetState() & 0xF, 1u);
  g_FrameTimer = saved;
  TIM_SetCounterSource(nullptr, 0);
  TIM_Init();
}

// Both components are registered by name; the facade hands out the device
// and keeps the world's pause flags, a world switch clearing only 0x2, 0x4
// and 0x8.
TEST_F(EngineTest, ComponentsAreFoundByNameAndReachTheEngine) {
  com::ClassDescriptor* services = com::FindDescriptor("sound::Services");
  com::ClassDescriptor* facade = com::FindDescriptor("slib::EngineImplementation");
  ASSERT_NE(services, nullptr);
  ASSERT_NE(facade, nullptr);
  ASSERT_NE(com::BindByName("sound::Services", "sound::ServicesInterface"), nullptr);
  ASSERT_NE(com::BindByName("slib::EngineImplementation", "slib::EngineInterface"), nullptr);
  sound::ServicesInterface* s = sound::g_pServices.Get();
  slib::EngineInterface* f = slib::g_pEngineInterface.Get();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(s->Exists());
  EXPECT_EQ(f->GetAudioDevice(), nullptr);

  s->Create(6, nullptr);
  ASSERT_TRUE(s->Exists());
  ASSERT_TRUE(s->IsStarted());
  EXPECT_EQ(s->GetLibrary(), slib::g_Engine);
  EXPECT_EQ(f->GetAudioDevice(), Engine()->GetXAudio2());
  EXPECT_EQ(f->GetKind(), 5u);
  EXPECT_EQ(f->GetReservedValue(), 2u);
  EXPECT_TRUE(f->IsAvailable());
  int owner = 0;  // the engine only keeps the owner's address
  f->EngineEvent(4, reinterpret_cast<Gao*>(&owner), 0);
  f->EngineEvent(6, nullptr, 0);
  f->EngineEvent(8, nullptr, 0);
  f->EngineEvent(10, nullptr, 0);
  f->EngineEvent(12, nullptr, 0);
  EXPECT_EQ(slib::g_Engine->GetPauseFlags(), 0x2u | 0x100 | 0x20 | 0x40 | 0x80);
  EXPECT_EQ(static_cast<void*>(slib::g_Engine->GetPausedOwner()), static_cast<void*>(&owner));
  s->ResetForWorldSwitch();
  EXPECT_EQ(slib::g_Engine->GetPauseFlags(), 0x100u | 0x20 | 0x40 | 0x80);
  f->EngineEvent(7, nullptr, 0);
  f->EngineEvent(9, nullptr, 0);
  f->EngineEvent(99, nullptr, 0);
  EXPECT_EQ(slib::g_Engine->GetPauseFlags(), 0x40u | 0x80);
  s->EarlyUpdate(1);
  s->LateUpdate(1, 0.0f);
  EXPECT_EQ(slib::g_Engine->GetState() & 0xF, 1u);
  s->Shutdown();
  EXPECT_FALSE(s->Exists());
  EXPECT_EQ(s->GetErrorText(nullptr, 0), 0u);
  com::Unbind(*facade);
  com::Unbind(*services);
  EXPECT_EQ(sound::g_pServices.Get(), nullptr);
}

}  // namespace
