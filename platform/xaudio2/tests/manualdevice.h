#pragma once
// A manual device with a stereo mastering voice at 48000 Hz on SDL's dummy
// driver: the test renders each quantum itself. The fixture restores the
// layer's answers and checks that no device outlives the test.
#include <gtest/gtest.h>

#include "testsupport/audio/dummyaudiodriver.h"
#include "xaudio2/testing.h"
#include "xaudio2/xaudio2.h"

namespace xaudio2test {

class ManualDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xaudio2::testing::Config config;
    config.manual = true;
    config.defaultChannels = 2;
    xaudio2::testing::SetConfig(config);
    void* object = nullptr;
    ASSERT_EQ(xaudio2::CoCreateInstance(xaudio2::CLSID_XAudio2, nullptr, xaudio2::CLSCTX_INPROC_SERVER,
                                        xaudio2::IID_IXAudio2, &object),
              win32::S_OK);
    m_Device = static_cast<xaudio2::IXAudio2*>(object);
    ASSERT_EQ(m_Device->Initialize(0, xaudio2::XAUDIO2_ANY_PROCESSOR), win32::S_OK);
    ASSERT_EQ(m_Device->CreateMasteringVoice(&m_Master, 2, 48000, 0, 0, nullptr), win32::S_OK);
  }
  void TearDown() override {
    if (m_Master) m_Master->DestroyVoice();
    if (m_Device) m_Device->Release();
    xaudio2::testing::SetConfig(xaudio2::testing::Config());
    EXPECT_EQ(xaudio2::testing::LiveDevices(), 0u);
  }

  testsupport::ScopedDummyAudioDriver m_Driver;
  xaudio2::IXAudio2* m_Device = nullptr;
  xaudio2::IXAudio2MasteringVoice* m_Master = nullptr;
};

}  // namespace xaudio2test
