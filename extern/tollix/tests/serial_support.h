#pragma once
// The library started around a test, assertion reports recorded, and a
// private temporary folder reachable through the disk device ("C:\...").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "assertrecorder.h"
#include "tollix/core/initializer.h"

namespace serial_test {

class LibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Tollix::StartUp();
    std::random_device rd;
    m_Dir = std::filesystem::temp_directory_path() / ("tollix_serial_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_Dir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
    Tollix::Shutdown();
  }

  // The library's name of a file in the folder.
  std::string Path(const std::string& name) const {
    std::string p = "C:" + (m_Dir / name).string();
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(m_Dir / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(m_Dir / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  tollix_test::AssertRecorder m_Asserts;
  std::filesystem::path m_Dir;
};

}  // namespace serial_test
