#pragma once
// Shared by the online component's tests: a save-game double that keeps
// entries in memory, and a fixture that resets the launcher stand-in and
// the test-mode option around each test.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "corvix/standin.h"
#include "kernel/app/options.h"
#include "kernel/mem/new.h"
#include "online/launcherplatform.h"
#include "online/qelservicesimplementation.h"
#include "servicestubs.h"

namespace onlinetest {

class MemorySaves final : public ksvc::Registered<MemorySaves, ksvc::SaveStub> {
 public:
  static constexpr const char* kImplementationName = "onlinetest::MemorySaves";
  bool ReadSave(const char* name, std::span<std::byte> buffer) override {
    auto it = m_Entries.find(name);
    if (it == m_Entries.end() || it->second.size() > buffer.size()) return false;
    std::memcpy(buffer.data(), it->second.data(), it->second.size());
    return true;
  }
  bool WriteSave(const char* name, std::span<const std::byte> data) override {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    m_Entries[name].assign(p, p + data.size());
    return true;
  }
  std::map<std::string, std::vector<uint8_t>> m_Entries;
};

// A component in test mode (no client, no thread) over the launcher
// stand-in running for the game.
class OnlineComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvix::standin::Reset();
    corvix::standin::SetLauncherRunning(true);
    m_SavedDummy = app::g_Options.m_CorvixDummy;
    app::g_Options.m_CorvixDummy = 1;
  }
  void TearDown() override {
    Destroy();
    app::g_Options.m_CorvixDummy = m_SavedDummy;
    corvix::standin::Reset();
  }
  tarskutils::QelServicesImplementation* Make(int32_t language = 0) {
    m_pQel = mem::New<tarskutils::QelServicesImplementation>();
    m_pQel->CreateLauncher();
    m_pQel->Start(language);
    return m_pQel;
  }
  void Destroy() {
    mem::Delete(m_pQel);
    m_pQel = nullptr;
  }
  tarskutils::QelServicesImplementation* m_pQel = nullptr;
  uint8_t m_SavedDummy = 0;
};

}  // namespace onlinetest
