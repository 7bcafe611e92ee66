#pragma once
// The sound engine's tests run on SDL's dummy audio driver with a manual
// audio device (no processing thread: tests pump it) and a clock of their
// own. The fixture restores every process-wide value it or the test
// changes: the engine, its flags, the settings, the clock, the device
// layer's answers and the driver variable.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel/config/configtext.h"
#include "slib/clock.h"
#include "testsupport/audio/dummyaudiodriver.h"
#include "slib/engine.h"
#include "slib/enginexaudio2.h"
#include "slib/settings.h"
#include "win32/sync.h"
#include "win32/thread.h"
#include "xaudio2/testing.h"

namespace slibtest {

// Real time only as a bound on waiting for another thread.
template <class Predicate>
bool WaitFor(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The streaming thread's periodic wait returns when the test ticks (a
// timeout) or when the engine signals the thread's event; the
// initialisation poll can be made to pass no real time; wake events can
// be refused.
class TestClock final : public slib::SystemClock {
 public:
  TestClock() : m_Tick(win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr)) {}
  ~TestClock() override { win32::CloseHandle(m_Tick); }

  uint32_t Wait(win32::HANDLE event, uint32_t milliseconds) override {
    m_LastWait.store(milliseconds);
    const win32::HANDLE handles[2] = {event, m_Tick};
    return win32::WaitForMultipleObjects(2, handles, win32::FALSE, win32::INFINITE) == win32::WAIT_OBJECT_0
               ? win32::WAIT_OBJECT_0
               : win32::WAIT_TIMEOUT;
  }
  void Sleep(uint32_t milliseconds) override {
    ++m_Sleeps;
    if (m_InstantSleep)
      std::this_thread::yield();
    else
      SystemClock::Sleep(milliseconds);
  }
  win32::HANDLE CreateWakeEvent() override {
    if (++m_Events == m_RefuseEvent) return nullptr;
    return SystemClock::CreateWakeEvent();
  }
  // One period of the streaming thread passes.
  void Tick() { win32::SetEvent(m_Tick); }

  win32::HANDLE m_Tick;
  std::atomic<uint32_t> m_LastWait{0};
  std::atomic<uint32_t> m_Sleeps{0};
  bool m_InstantSleep = false;
  uint32_t m_Events = 0;
  uint32_t m_RefuseEvent = 0;  // the n-th wake event is refused (0: none)
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDevice(2);
    slib::SetClock(&m_Clock);
  }
  void TearDown() override {
    xaudio2::testing::ReleaseHeldCreation();
    slib::DestroyEngine();
    slib::SetClock(nullptr);
    slib::g_EngineFlags = 0;
    slib::g_Settings = slib::Settings();
    slib::g_SettingsReady = 0;
    CFG_Free(0);
    xaudio2::testing::SetConfig(xaudio2::testing::Config());
    EXPECT_EQ(xaudio2::testing::LiveDevices(), 0u);
  }

  // A manual device with that default channel count; deviceCount -1 keeps
  // SDL's answer.
  static xaudio2::testing::Config Device(uint32_t channels, int32_t deviceCount = -1) {
    xaudio2::testing::Config config;
    config.manual = true;
    config.defaultChannels = channels;
    config.deviceCount = deviceCount;
    return config;
  }
  static void SetDevice(uint32_t channels, int32_t deviceCount = -1) {
    xaudio2::testing::SetConfig(Device(channels, deviceCount));
  }
  static slib::EngineXAudio2* Engine() { return static_cast<slib::EngineXAudio2*>(slib::g_Engine); }

  testsupport::ScopedDummyAudioDriver m_Driver;
  TestClock m_Clock;
};

}  // namespace slibtest
