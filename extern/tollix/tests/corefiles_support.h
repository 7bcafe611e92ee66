#pragma once
// The library started around each test, assertion reports recorded, and
// temporary folders mapped to drive letters for the file tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core1a_support.h"
#include "win32/file.h"

namespace corefiles {

namespace fs = std::filesystem;

// A fresh temporary folder served as a drive letter by the file layer.
class TempDrive {
 public:
  explicit TempDrive(char letter) : m_Letter(letter) {
    std::random_device random;
    std::error_code ec;
    for (int attempt = 0; attempt < 100 && m_Root.empty(); ++attempt) {
      const fs::path candidate = fs::temp_directory_path() / ("tollixdrive" + std::to_string(random()));
      if (fs::create_directory(candidate, ec)) m_Root = candidate.string();
    }
    win32::SetDriveRoot(letter, m_Root.c_str());
  }
  ~TempDrive() {
    win32::SetDriveRoot(m_Letter, nullptr);
    std::error_code ec;
    for (auto& entry : fs::recursive_directory_iterator(m_Root, ec)) fs::permissions(entry.path(), fs::perms::all, ec);
    fs::remove_all(m_Root, ec);
  }
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  const std::string& Root() const { return m_Root; }
  // "T:\" + relative
  std::string Win(const std::string& relative = "") const { return std::string(1, m_Letter) + ":\\" + relative; }
  std::string Linux(const std::string& relative) const { return m_Root + "/" + relative; }
  void Write(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(Linux(relative)).parent_path());
    std::ofstream(Linux(relative), std::ios::binary) << text;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Linux(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Has(const std::string& relative) const { return fs::exists(Linux(relative)); }

 private:
  char m_Letter;
  std::string m_Root;
};

}  // namespace corefiles
