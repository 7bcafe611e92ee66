#pragma once
// A device with a scratch folder holding "Shaders", "Cache" and a temporary
// folder, files written into it, and the shader system started on it and
// destroyed after the test.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "device/shadermanager.h"
#include "kernel/platform/sysfile.h"
#include "support.h"
#include "testsupport/zev/shadercachewriter.h"
#include "win32/file.h"
#include "win32/thread.h"

namespace zevtest {

class ShaderFolders : public DeviceFixture {
 protected:
  void SetUp() override {
    DeviceFixture::SetUp();
    char temp[win32::MAX_PATH];
    ASSERT_GT(win32::GetTempPathA(sizeof(temp), temp), 0u);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_Root = std::string(temp) + "zevshaders_" + std::to_string(win32::GetCurrentProcessId()) + "_" + info->name();
    SYS_DeleteDirectory(m_Root.c_str(), true);
    ASSERT_TRUE(SYS_CreateDirectory(m_Root.c_str()));
    m_Shaders = m_Root + "/Shaders";
    m_Cache = m_Root + "/Cache";
    ASSERT_TRUE(SYS_CreateDirectory(m_Shaders.c_str()));
  }
  void TearDown() override {
    zev::ShaderManager::Destroy(*m_device);
    SYS_DeleteDirectory(m_Root.c_str(), true);
    DeviceFixture::TearDown();
  }

  // Writes a file below the root, making its folders.
  void Write(const std::string& relative, const std::string& text) const {
    WriteBytes(relative, std::vector<uint8_t>(text.begin(), text.end()));
  }
  void WriteBytes(const std::string& relative, const std::vector<uint8_t>& bytes) const {
    for (size_t at = relative.find('/'); at != std::string::npos; at = relative.find('/', at + 1)) {
      SYS_CreateDirectory((m_Root + "/" + relative.substr(0, at)).c_str());
    }
    win32::HANDLE f = SYS_CreateFile((m_Root + "/" + relative).c_str(), false);
    ASSERT_NE(f, win32::INVALID_HANDLE_VALUE) << relative;
    EXPECT_TRUE(SYS_WriteFile(f, bytes.data(), static_cast<uint32_t>(bytes.size())));
    win32::CloseHandle(f);
  }
  // The bytes of a file below the root; empty and missing set when absent.
  std::vector<uint8_t> Read(const std::string& relative, bool* missing = nullptr) const {
    std::vector<uint8_t> bytes;
    win32::HANDLE f = SYS_OpenFileRead((m_Root + "/" + relative).c_str());
    if (missing) *missing = f == win32::INVALID_HANDLE_VALUE;
    if (f == win32::INVALID_HANDLE_VALUE) return bytes;
    const int64_t size = SYS_SeekFile(f, 0, 0, 2);
    SYS_SeekFile(f, 0, 0, 1);
    bytes.resize(static_cast<size_t>(size));
    if (size) SYS_ReadFile(f, bytes.data(), static_cast<uint32_t>(size));
    win32::CloseHandle(f);
    return bytes;
  }
  bool Exists(const std::string& relative) const {
    bool missing = false;
    Read(relative, &missing);
    return !missing;
  }

  // Starts the shader system on the scratch folders.
  zev::ShaderManager* Start(uint32_t platformKind = 0) {
    zev::ShaderManager::Destroy(*m_device);
    zev::ShaderSystemSettings settings;
    settings.mp_ShadersFolder = m_Shaders.c_str();
    settings.mp_CacheFolder = m_Cache.c_str();
    settings.mu32_PlatformKind = platformKind;
    EXPECT_TRUE(zev::ShaderManager::Init(*m_device, 0, settings));
    return m_device->Shaders();
  }

  std::string m_Root, m_Shaders, m_Cache;
};

// Seeded damage of a byte image: flipped bytes, a cut, or a field set to a
// huge count.
inline std::vector<uint8_t> Damage(std::vector<uint8_t> bytes, std::mt19937& random) {
  if (bytes.empty()) return bytes;
  switch (random() % 3) {
    case 0:
      for (int i = 0; i < 4; ++i) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
      break;
    case 1:
      bytes.resize(random() % bytes.size());
      break;
    default: {
      const size_t at = (random() % bytes.size()) & ~size_t(3);
      for (size_t i = at; i < at + 4 && i < bytes.size(); ++i) bytes[i] = 0xFF;
      break;
    }
  }
  return bytes;
}

}  // namespace zevtest
