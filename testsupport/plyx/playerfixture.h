#pragma once
// A test fixture with one player on a recording host: counted host memory
// without pools, the player created in SetUp and destroyed in TearDown,
// which then checks that every heap block of the player came back.
// Fixtures that need more derive from it and call its SetUp/TearDown.
#include <gtest/gtest.h>

#include <vector>

#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "testsupport/plyx/plyxmemhost.h"
#include "testsupport/plyx/recordingport.h"

namespace plyx::testsupport {

class PlayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    player = HostPlayer::Create(&host.context);
    ASSERT_NE(player, nullptr);
    ctx = player->Context();
  }
  // A test that destroys the player itself sets it to null.
  void TearDown() override {
    if (player) HostPlayer::Destroy(player);
    EXPECT_EQ(Counts().LiveHeapBlocks(), 0) << "every block of the player comes back";
  }

  // Loads the movie bytes (kept by the fixture) as level 0 and enters its
  // first frame; null on failure.
  SpriteInstance* LoadLevel0(std::vector<uint8_t> bytes) {
    levelMovie = std::move(bytes);
    SpriteInstance* root = SpriteInstance::Create(player, 0);
    if (!root) return nullptr;
    if (!root->LoadFromMemory(levelMovie.data(), levelMovie.size(), SpriteInstance::kBorrow)) {
      SpriteInstance::Destroy(root);
      return nullptr;
    }
    player->AddLevelRoot(root);
    root->GotoFrame(0, false);
    return root->Node() ? root : nullptr;
  }

  std::vector<uint8_t> levelMovie;
  ScopedPlyxMemHost mem{0};
  TestHost host;
  HostPlayer* player = nullptr;
  MemContext* ctx = nullptr;
};

}  // namespace plyx::testsupport
