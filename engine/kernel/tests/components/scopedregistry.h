#pragma once
// A registry file of the test's own (in a fresh temporary folder), holding
// the installer's language value when one is given; the user's registry is
// never read while it lives.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "win32/registry.h"

namespace testcomponents {

class ScopedInstallerRegistry {
 public:
  explicit ScopedInstallerRegistry(const char* language = nullptr) {
    char templ[] = "/tmp/kernelregXXXXXX";
    if (::mkdtemp(templ) != nullptr) m_Folder = templ;
    m_File = m_Folder + "/registry.ini";
    win32::SetRegistryFileOverride(m_File.c_str());
    if (language) SetLanguage(language);
  }
  ~ScopedInstallerRegistry() {
    win32::SetRegistryFileOverride(nullptr);
    std::error_code ec;
    if (!m_Folder.empty()) std::filesystem::remove_all(m_Folder, ec);
  }
  ScopedInstallerRegistry(const ScopedInstallerRegistry&) = delete;
  ScopedInstallerRegistry& operator=(const ScopedInstallerRegistry&) = delete;

  void SetLanguage(const char* language) {
    std::ofstream(m_File, std::ios::binary) << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qelvara\\MORVAN]\nLanguage=" << language
                                            << "\n";
  }

 private:
  std::string m_Folder;
  std::string m_File;
};

}  // namespace testcomponents
