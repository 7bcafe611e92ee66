// Zev_ through the registered wrappers: renderer settings handed to the
// renderer services, and video players found by the key of a world object
// through the visuals of its modifiers, with the fixed answers when there
// is no renderer, no object or no player.
#include <gtest/gtest.h>

#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "familytestsupport.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace {

using familytest::CallEngine;
using familytest::CallEngineVoid;

constexpr uint32_t kPlayerKey = 0x3D000010;
constexpr uint32_t kOtherKey = 0x3D000011;
// A resource that is not a world object, under a key of its own.
constexpr uint32_t kResourceKey = 0x3D000012;

// A player with a queue of three of which one is left, and a current
// extract of 100 frames at 25 frames per second when told so.
class TestPlayer final : public renderer::VideoPlayerControl {
 public:
  void SetSoundInstance(uint32_t instance) override { sound = instance; }
  void SetSoundOffset(float) override {}
  bool SetQueueCapacity(int32_t n) override {
    capacity = n < 1 ? 8 : n;
    return true;
  }
  void ClearQueue() override {}
  void FlushQueue() override {}
  int32_t QueueExtractWithKey(uint32_t video, float start, float end, float, float) override {
    queued = video;
    queuedStart = start;
    queuedEnd = end;
    return 5;
  }
  int32_t GetExtractNb() override { return 3; }
  int32_t GetRemainingExtractNb() override { return 1; }
  int32_t GetExtractHandle(int32_t position) override { return position + 4; }
  int32_t GetCurrentExtractHandle() override { return 6; }
  int32_t GetExtractPosition(int32_t handle) override { return handle - 4; }
  void Play() override { playing = true; }
  void Stop() override { playing = false; }
  void Pause(bool on) override { pauses += on ? 1 : -1; }
  bool IsPlaying() override { return playing; }
  bool IsPaused() override { return pauses > 0; }
  bool IsFinished() override { return false; }
  bool Finish() override { return false; }
  bool Seek(float) override { return true; }
  int32_t GetCurrentFrame() override { return 12; }
  float GetCurrentTime() override { return 0.5f; }
  bool HasCurrentExtract() override { return hasExtract; }
  float GetFrameRate() override { return 25.0f; }
  int32_t GetFrameNb() override { return 100; }
  float GetDuration() override { return 4.0f; }
  int32_t CheckFrame(int32_t f) override { return f; }
  float CheckTime(float t) override { return t; }
  int32_t ConvertTimeToFrame(float) override { return 99; }
  float ConvertFrameToTime(int32_t) override { return 0.18f; }
  int32_t ConvertToFrame(float p) override { return static_cast<int32_t>(-p); }
  float ConvertToTime(float p) override { return p; }

  bool hasExtract = false, playing = false;
  int32_t pauses = 0, capacity = 0;
  uint32_t sound = 0, queued = 0;
  float queuedStart = 0.0f, queuedEnd = 0.0f;
};

class TestRenderer final : public ksvc::RendererStub {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void SetLodOffset(uint8_t offset) override { lodOffset = offset; }
  void SetScreenRatioKind(int32_t kind) override { ratioKind = kind; }
  int32_t GetScreenRatioKind() override { return ratioKind; }
  void GetRenderSurfaceSize(uint32_t* w, uint32_t* h) override {
    *w = 1280;
    *h = 720;
  }
  void SetClearUncoveredScreen(bool on, uint32_t colour) override {
    clearOn = on;
    clearColour = colour;
  }
  renderer::VideoPlayerControl* FindVideoPlayer(renderer::InstanceHandle* instance) override {
    asked.push_back(instance);
    return static_cast<void*>(instance) == &screen ? &player : nullptr;
  }
  int32_t lodOffset = -1, ratioKind = 3;
  bool clearOn = false;
  uint32_t clearColour = 0;
  TestPlayer player;
  // The visual instance whose materials play the video.
  int screen = 0;
  std::vector<void*> asked;
};

// A modifier showing a visual instance (or none).
class ShowingModifier final : public Modifier {
 public:
  explicit ShowingModifier(void* shown) : shown_(shown) {}
  renderer::InstanceHandle* GetVisual() override { return static_cast<renderer::InstanceHandle*>(shown_); }

 private:
  void* shown_;
};

// The world object under kPlayerKey shows, through its second modifier,
// the instance a TestRenderer plays its video into; the one under kOtherKey
// shows another instance.
class ZevFunctionsTest : public familytest::EngineFamilyTest {
 protected:
  void SetUp() override {
    EngineFamilyTest::SetUp();
    previous_ = renderer::g_pServices.Get();
    renderer::g_pServices.Set(nullptr);
    screen_ = new Gao();
    other_ = new Gao();
    screen_->AddModifier(&blank_);
    screen_->AddModifier(&showing_);
    other_->AddModifier(&elsewhere_);
    preloader_.Register(kPlayerKey, screen_);
    preloader_.Register(kOtherKey, other_);
    preloader_.Register(kResourceKey, &resource_);
  }
  void TearDown() override {
    screen_->RemoveModifier(&blank_);
    screen_->RemoveModifier(&showing_);
    other_->RemoveModifier(&elsewhere_);
    delete screen_;
    delete other_;
    renderer::g_pServices.Set(previous_);
    EngineFamilyTest::TearDown();
  }
  // Every getter of a key answers its value for "no player".
  static void ExpectNoPlayer(uint32_t key) {
    const struct {
      uint32_t number;
      int32_t expected;
    } ints[] = {{1015, 0}, {1016, 0}, {1017, 0}, {1019, -1}, {1033, 0}, {1034, 0}, {1035, 1}, {1043, 0}, {1044, 0}};
    for (const auto& c : ints) EXPECT_EQ(CallEngine<int32_t>(c.number, key), c.expected) << c.number;
    for (uint32_t number : {1042u, 1046u, 1047u}) EXPECT_EQ(CallEngine<float>(number, key), 0.0f) << number;
    EXPECT_EQ(CallEngine<int32_t>(1010, key, int32_t{4}), 0);
    EXPECT_EQ(CallEngine<int32_t>(1013, key, kOtherKey, 0.0f, 0.0f, 0.0f, 0.0f), -1);
    EXPECT_EQ(CallEngine<int32_t>(1018, key, int32_t{0}), -1);
    EXPECT_EQ(CallEngine<int32_t>(1020, key, int32_t{0}), -1);
    EXPECT_EQ(CallEngine<int32_t>(1040, key, int32_t{0}), 1);
    EXPECT_EQ(CallEngine<int32_t>(1041, key, 1.0f), 0);
    EXPECT_EQ(CallEngine<int32_t>(1045, key, int32_t{40}), 0);
    EXPECT_EQ(CallEngine<float>(1048, key, 2.0f), 0.0f);
    EXPECT_EQ(CallEngine<int32_t>(1049, key, 2.0f), 0);
    EXPECT_EQ(CallEngine<float>(1050, key, int32_t{9}), 0.0f);
    EXPECT_EQ(CallEngine<int32_t>(1051, key, -7.0f), 0);
    EXPECT_EQ(CallEngine<float>(1052, key, 1.5f), 0.0f);
    for (uint32_t number : {1011u, 1012u, 1030u, 1031u}) CallEngineVoid(number, key);
    CallEngineVoid(1032, key, int32_t{1});
    CallEngineVoid(1008, key, uint32_t{3});
  }
  renderer::ServicesInterface* previous_ = nullptr;
  restest::KeyedPreloader preloader_;
  TestRenderer renderer_;
  ShowingModifier blank_{nullptr};
  ShowingModifier showing_{&renderer_.screen};
  int elsewhere_instance_ = 0;
  ShowingModifier elsewhere_{&elsewhere_instance_};
  // Shaped like the first words of an object but not one.
  uint64_t resource_[16] = {};
  Gao* screen_ = nullptr;
  Gao* other_ = nullptr;
};

TEST_F(ZevFunctionsTest, WithoutRendererOrPlayerEveryFunctionAnswersItsFixedValue) {
  EXPECT_EQ(CallEngine<int32_t>(501), 3);
  EXPECT_EQ(CallEngine<int32_t>(502), 0);
  EXPECT_EQ(CallEngine<int32_t>(503), 0);
  CallEngineVoid(304, int32_t{2});
  ExpectNoPlayer(kPlayerKey);

  TestRenderer& renderer = renderer_;
  renderer::g_pServices.Set(&renderer);
  // An object whose visuals play nothing, a resource that is no world
  // object (never taken for one), and a key that names nothing.
  for (uint32_t key : {kOtherKey, kResourceKey, 0x3D0000FFu, big::InvalidKey}) ExpectNoPlayer(key);
  for (void* asked : renderer.asked) EXPECT_EQ(asked, &elsewhere_instance_);
  EXPECT_FALSE(renderer.asked.empty());
  EXPECT_EQ(renderer.player.pauses, 0);
  EXPECT_FALSE(renderer.player.playing);
}

TEST_F(ZevFunctionsTest, SettingsReachTheRenderer) {
  TestRenderer& renderer = renderer_;
  renderer::g_pServices.Set(&renderer);
  CallEngineVoid(304, int32_t{258});
  EXPECT_EQ(renderer.lodOffset, 2);  // the low byte
  CallEngineVoid(500, int32_t{9});
  EXPECT_EQ(CallEngine<int32_t>(501), 9);
  EXPECT_EQ(CallEngine<int32_t>(502), 1280);
  EXPECT_EQ(CallEngine<int32_t>(503), 720);
  CallEngineVoid(504, int32_t{5}, uint32_t{0xFF102030});
  EXPECT_TRUE(renderer.clearOn);
  EXPECT_EQ(renderer.clearColour, 0xFF102030u);
  CallEngineVoid(504, int32_t{0}, uint32_t{0});
  EXPECT_FALSE(renderer.clearOn);
}

TEST_F(ZevFunctionsTest, APlayerAnswersItsQueueAndItsCurrentExtractOnlyWhenThereIsOne) {
  TestRenderer& renderer = renderer_;
  renderer::g_pServices.Set(&renderer);
  TestPlayer& player = renderer.player;
  // Found past a modifier that shows nothing.
  CallEngineVoid(1030, kPlayerKey);
  EXPECT_TRUE(player.playing);
  EXPECT_EQ(renderer.asked, std::vector<void*>{&renderer.screen});
  EXPECT_EQ(CallEngine<int32_t>(1013, kPlayerKey, kOtherKey, 1.0f, -30.0f, 0.0f, 0.0f), 5);
  EXPECT_EQ(player.queued, kOtherKey);
  EXPECT_EQ(player.queuedEnd, -30.0f);
  EXPECT_EQ(CallEngine<int32_t>(1016, kPlayerKey), 2);  // queued minus still to play
  EXPECT_EQ(CallEngine<int32_t>(1010, kPlayerKey, int32_t{0}), 1);
  EXPECT_EQ(player.capacity, 8);
  CallEngineVoid(1032, kPlayerKey, int32_t{7});
  CallEngineVoid(1032, kPlayerKey, int32_t{1});
  CallEngineVoid(1032, kPlayerKey, int32_t{0});
  EXPECT_EQ(CallEngine<int32_t>(1034, kPlayerKey), 1);
  EXPECT_EQ(CallEngine<int32_t>(1035, kPlayerKey), 0);

  // The extract queries need a current extract.
  EXPECT_EQ(CallEngine<int32_t>(1051, kPlayerKey, -7.0f), 0);
  EXPECT_EQ(CallEngine<float>(1042, kPlayerKey), 0.0f);
  player.hasExtract = true;
  EXPECT_EQ(CallEngine<int32_t>(1051, kPlayerKey, -7.0f), 7);
  EXPECT_EQ(CallEngine<float>(1042, kPlayerKey), 25.0f);
  EXPECT_EQ(CallEngine<int32_t>(1043, kPlayerKey), 100);
  EXPECT_FLOAT_EQ(CallEngine<float>(1050, kPlayerKey, int32_t{200}), 0.18f);
}

}  // namespace
