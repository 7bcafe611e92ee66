// The library allocates through the core library, which must be started.
#include <gtest/gtest.h>

#include "tollix/core/initializer.h"

namespace {

class CoreLibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Tollix::StartUp(); }
  void TearDown() override { Tollix::Shutdown(); }
};

[[maybe_unused]] ::testing::Environment* const g_Environment =
    ::testing::AddGlobalTestEnvironment(new CoreLibraryEnvironment);

}  // namespace
