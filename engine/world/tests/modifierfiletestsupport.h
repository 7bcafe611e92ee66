#pragma once
// Stored modifiers of any kind for the kinds' tests, and the storage
// library's preloader bound for one test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/big/preloader.h"
#include "testsupport/resource/resourcetestutil.h"
#include "testsupport/vazizir/worldresources.h"

namespace mft {

// A stored modifier of the kind with its fields, its common header carrying
// the version and flags given.
inline std::vector<uint8_t> ModifierFile(const char* type, uint16_t kind, uint16_t version, uint32_t flags,
                                         const std::vector<uint8_t>& fields) {
  std::vector<uint8_t> file = vazizirtest::WriteModifierFile(testsupport::TypeKey(type), 0, kind, 1, fields);
  static const uint8_t marker[4] = {0xDE, 0xC0, 0xDE, 0xC0};
  auto at = std::search(file.begin(), file.end(), marker, marker + 4);
  EXPECT_NE(at, file.end());
  if (at == file.end()) return file;
  std::memcpy(&*(at + 4), &version, 2);
  std::memcpy(&*(at + 6), &flags, 4);
  return file;
}

class ScopedPreloader {
 public:
  ScopedPreloader() {
    restest::EnsureTables();
    EXPECT_TRUE(loa::Init());
    loa::g_pInterface = &loader;
  }
  ~ScopedPreloader() {
    loa::g_pInterface = previous_;
    loa::Shutdown();
  }
  ScopedPreloader(const ScopedPreloader&) = delete;
  ScopedPreloader& operator=(const ScopedPreloader&) = delete;
  loa::Implementation loader;

 private:
  loa::Interface* previous_ = loa::g_pInterface;
};

}  // namespace mft
