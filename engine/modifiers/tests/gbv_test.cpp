#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kernel/bounds/boundingvolume.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "kernel/time/timer.h"
#include "modifiers/modifier_gbv.h"
#include "modifierstestsupport.h"
#include "testsupport/modifiers/modifierwriters.h"
#include "world/gao.h"
#include "world/group.h"
#include "world/worldmanager.h"

namespace {

// Reads one payload from a private copy of the bytes. The position is reported for refused reads
// too, so consumed must point to a valid number in either case.
bool GbvRead(Modifier_GBV& gbv, std::vector<uint8_t> bytes, bool bigEndian, uint64_t* consumed) {
  MemoryStream stream(bytes.data(), uint32_t(bytes.size()));
  StreamReader reader(&stream, bigEndian);
  const bool ok = gbv.ReadFields(reader);
  *consumed = stream.Tell();
  return ok;
}

TEST(GraphicBoundingVolume, SpheresAndBoxesLoadOtherKindsKeepTheVolumeAndDamageIsRefused) {
  struct Case {
    uint32_t kind;
    std::vector<float> values;
    mth::Vector3 max;
  };
  // A sphere is stored as centre and radius, a box as centre and half sizes. The sphere at (1, 2,
  // 3) with radius 2 reaches (3, 4, 5), and the box with half sizes (1, 2, 3) reaches (2, 4, 6).
  const Case cases[] = {{0, {1, 2, 3, 2}, mth::Vector3(3, 4, 5)}, {1, {1, 2, 3, 1, 2, 3}, mth::Vector3(2, 4, 6)}};
  for (const Case& c : cases) {
    for (bool big : {false, true}) {
      std::vector<uint8_t> bytes = modtest::WriteGbvPayload(0.25f, c.kind, c.values, big);
      const size_t size = bytes.size();
      // An extra byte after the payload, so that reading too far shows up as a wrong consumed
      // size.
      bytes.push_back(0xEE);
      Modifier_GBV gbv;
      uint64_t consumed = 0;
      ASSERT_TRUE(GbvRead(gbv, bytes, big, &consumed)) << c.kind;
      EXPECT_EQ(consumed, size);
      EXPECT_EQ(gbv.mf_TimeThreshold, 0.25f);
      ASSERT_NE(gbv.mp_Volume, nullptr);
      EXPECT_EQ(gbvlib::GBV_MaxGet(&gbv), c.max) << c.kind;
      EXPECT_EQ(gbvlib::GBV_CenterGet(&gbv), mth::Vector3(1, 2, 3));
    }
  }
  // Kind 2 ends the payload and keeps the volume it had.
  Modifier_GBV kept;
  uint64_t consumed = 0;
  ASSERT_TRUE(GbvRead(kept, modtest::WriteGbvPayload(0.0f, 0, {0, 0, 0, 1}), false, &consumed));
  BoundingVolume* volume = kept.mp_Volume;
  ASSERT_TRUE(GbvRead(kept, modtest::WriteGbvPayload(0.5f, 2, {9, 9, 9}), false, &consumed));
  // Eight bytes are the threshold and the kind. The three floats written after them stay unread,
  // and the read still counts as a success.
  EXPECT_EQ(consumed, 8u);
  EXPECT_EQ(kept.mp_Volume, volume);

  // Cut at every length: refused with no volume made.
  const std::vector<uint8_t> whole = modtest::WriteGbvPayload(0.25f, 1, {1, 2, 3, 1, 2, 3});
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Modifier_GBV gbv;
    EXPECT_FALSE(GbvRead(gbv, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)), false, &consumed))
        << cut;
    // Holds even when only the last byte is missing, so the volume may not be created before its
    // last value has been read.
    EXPECT_EQ(gbv.mp_Volume, nullptr);
  }

  modtest::KindLoading loading;
  loading.files.Add(0xF5301, modtest::WriteGbvFile(0.75f, 0, {0, 0, 0, 1}));
  Modifier* loaded = loading.Load(Modifier_GBV::kKind, 0xF5301);
  ASSERT_NE(Modifier::As<Modifier_GBV>(loaded), nullptr);
  EXPECT_EQ(Modifier::As<Modifier_GBV>(loaded)->mf_TimeThreshold, 0.75f);
  loaded->Unregister(true);
}

TEST(GraphicBoundingVolumeLibrary, ThresholdsCornersAndPoints) {
  Modifier_GBV prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_GBV::kKind;
  auto* gbv = modtest::NewInWindow<Modifier_GBV>();

  // A negative threshold is stored as 0, and other values are kept as given.
  for (const auto& [asked, kept] : {std::pair{-1.0f, 0.0f}, std::pair{2.5f, 2.5f}}) {
    C::Push(asked);
    ASSERT_TRUE(C::Run(1, kKind, gbv));
    ASSERT_TRUE(C::Run(2, kKind, gbv));
    EXPECT_EQ(C::Pop<float>(), kept);
  }

  // A sphere given a new minimum becomes the sphere around the new box.
  Sphere* sphere = BoundingVolume::New<Sphere>(mth::Vector3(0, 0, 0), 1.0f);
  ASSERT_NE(sphere, nullptr);
  gbv->SetVolume(sphere);
  // The modifier holds a reference of its own, so the test gives up the one it got from New and
  // the sphere lives on in the modifier.
  sphere->Release();
  // The sphere's box runs from -1 to 1 on each axis. Moving its minimum x to -3 puts the centre at
  // x = -1 with half sizes 2, 1 and 1, and the sphere around that box has a radius of sqrt(6),
  // about 2.449.
  C::Push(mth::Vector3(-3, -1, -1));
  ASSERT_TRUE(C::Run(50, kKind, gbv));
  ASSERT_TRUE(C::Run(32, kKind, gbv));
  const mth::Vector3 centre = C::Pop<mth::Vector3>();
  EXPECT_NEAR(centre.x, -1.0f, 1e-6f);
  ASSERT_TRUE(C::Run(30, kKind, gbv));
  const mth::Vector3 max = C::Pop<mth::Vector3>();
  const float radius = std::sqrt(2.0f * 2.0f + 1.0f + 1.0f);
  EXPECT_NEAR(max.x, -1.0f + radius, 1e-5f) << "the enclosing sphere";
  EXPECT_NEAR(max.y, radius, 1e-5f);

  // Points are tested in the owner's frame.
  Gao owner;
  gbv->mp_Owner = &owner;
  owner.SetPos(mth::Vector3(100, 0, 0));
  // The owner stands at x = 100. World x = 99 is -1 in its frame, the centre of the sphere, while
  // world x = -1 becomes -101. Tested without the change of frame, the two answers would be
  // swapped.
  for (const auto& [point, inside] : {std::pair{mth::Vector3(99, 0, 0), 1}, std::pair{mth::Vector3(-1, 0, 0), 0}}) {
    C::Push(point);
    ASSERT_TRUE(C::Run(40, kKind, gbv));
    EXPECT_EQ(C::Pop<int32_t>(), inside) << point.x;
  }
  gbv->mp_Owner = nullptr;
  // A function that left an argument behind or returned too much would show here as a stack that
  // is not empty.
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  modtest::DeleteInWindow(gbv);
}

// Ratio and distance measure the volume's box at its owner from the camera
// of view n (n - 10 for 10 and above); nothing measured reads 0 and the
// largest distance.
TEST(GraphicBoundingVolumeLibrary, TheVolumeIsMeasuredInTheWorldsViews) {
  // Returns a fixed ratio and keeps the camera, the minimum and the position it was called with,
  // so the test can tell which view was measured and where the volume was placed.
  class MeasuringRenderer final : public modtest::RendererDouble {
   public:
    uint8_t MeasureScreenRatio(const mth::Vector3& min, const mth::Vector3&, const Transform& at,
                               const renderer::CameraMatrix& camera) override {
      m_Camera = &camera;
      m_Min = min;
      m_At = at.m_Translation;
      return 200;
    }
    const renderer::CameraMatrix* m_Camera = nullptr;
    mth::Vector3 m_Min, m_At;
  } render;
  // The renderer is declared before its binding, so the binding is undone before the renderer goes
  // away.
  modtest::RendererBinding binding(&render);
  WorldManager world;
  Modifier_GBV prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_GBV::kKind;
  auto* gbv = modtest::NewInWindow<Modifier_GBV>();
  Gao owner;
  gbv->mp_Owner = &owner;
  owner.SetPos(mth::Vector3(0, 10, 0));
  // The view is pushed twice because each function takes its argument off the stack. A failed
  // assertion in here leaves only the lambda, not the test.
  auto measure = [&](int32_t view, int32_t* ratio, float* distance) {
    C::Push(view);
    ASSERT_TRUE(C::Run(20, kKind, gbv));
    *ratio = C::Pop<int32_t>();
    C::Push(view);
    ASSERT_TRUE(C::Run(21, kKind, gbv));
    *distance = C::Pop<float>();
  };
  int32_t ratio = -1;
  float distance = 0.0f;
  measure(12, &ratio, &distance);
  EXPECT_EQ(ratio, 0) << "no volume yet";
  EXPECT_EQ(distance, BoundingBox::kHuge);

  Sphere* sphere = BoundingVolume::New<Sphere>(mth::Vector3(0, 0, 0), 1.0f);
  ASSERT_NE(sphere, nullptr);
  gbv->SetVolume(sphere);
  sphere->Release();
  const struct {
    int32_t view, ratio;
    float distance;
  } cases[] = {{12, 200, 9.0f}, {0, 200, 9.0f}, {-1, 0, BoundingBox::kHuge}, {4, 0, BoundingBox::kHuge}};
  for (const auto& c : cases) {
    // Cleared for each case, so that a camera left from the case before cannot satisfy the check
    // below.
    render.m_Camera = nullptr;
    measure(c.view, &ratio, &distance);
    EXPECT_EQ(ratio, c.ratio) << c.view;
    EXPECT_FLOAT_EQ(distance, c.distance) << c.view;
    // Nothing was measured, so there is no camera to compare. For -1, moreover, the index worked
    // out below would be negative and turn into a huge unsigned number.
    if (c.ratio == 0) continue;
    EXPECT_EQ(render.m_Camera, &world.GetEngineView(uint32_t(c.view % 10))->m_Camera) << c.view;
    // The box is handed over in the object's own frame and the object's position separately, so
    // the renderer must combine the two.
    EXPECT_EQ(render.m_Min, mth::Vector3(-1, -1, -1));
    EXPECT_EQ(render.m_At, mth::Vector3(0, 10, 0));
  }
  gbv->mp_Owner = nullptr;
  EXPECT_EQ(AIStack::GetDepth(), 0u);
  modtest::DeleteInWindow(gbv);
}

// Since when the volume is unseen: the renderer's owner for it is placed in
// the object's sectors while the modifier is rendered, and its last-seen
// stamp against the game time answers both functions. Without a renderer
// the volume is unseen since the modifier was made.
TEST(GraphicBoundingVolumeLibrary, TheTimeInvisibleIsTheGameTimeSinceTheRendererLastSawTheVolume) {
  class StampingRenderer final : public modtest::RendererDouble {
   public:
    struct Owner {
      BoundingVolume* volume = nullptr;
      mth::Vector3 at{0, 0, 0};
      std::vector<uint16_t> sectors;
      float lastSeen = 0.0f;
      // Destroying an owner only marks it. The record stays with the renderer, so the test can
      // still read it after the modifier is gone.
      bool destroyed = false;
    };
    static Owner* OwnerOf(renderer::VolumeOwnerHandle* handle) { return reinterpret_cast<Owner*>(handle); }
    renderer::VolumeOwnerHandle* CreateVolumeOwner() override {
      // Each record has its own allocation, so handles and references to it stay valid when the
      // vector grows.
      m_Owners.push_back(std::make_unique<Owner>());
      return reinterpret_cast<renderer::VolumeOwnerHandle*>(m_Owners.back().get());
    }
    void DestroyVolumeOwner(renderer::VolumeOwnerHandle* owner) override { OwnerOf(owner)->destroyed = true; }
    void PlaceVolumeOwner(renderer::VolumeOwnerHandle* handle, BoundingVolume* volume, const mth::Matrix44& matrix,
                          const uint16_t* sectors, uint32_t count) override {
      Owner* owner = OwnerOf(handle);
      owner->volume = volume;
      owner->at = matrix.GetRow3(3);
      // Copies the sector list so that it can be compared after the call. Without a volume the
      // list is empty, whatever the count says.
      owner->sectors.assign(sectors, sectors + (volume != nullptr ? count : 0));
    }
    float GetVolumeOwnerLastSeen(renderer::VolumeOwnerHandle* owner) override { return OwnerOf(owner)->lastSeen; }
    std::vector<std::unique_ptr<Owner>> m_Owners;
  };
  struct TimeRestore {
    // The game time is global, so it is put back on leaving the test, including when an assertion
    // ends it early.
    float saved = g_FrameTimer.m_GameTime;
    ~TimeRestore() { g_FrameTimer.m_GameTime = saved; }
  } restore;
  Modifier_GBV prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_GBV::kKind;
  // Function 1 sets the threshold, 10 gives the seconds unseen and 11 tells whether that still
  // counts as visible. The last two take no argument.
  auto unseenFor = [&](Modifier* gbv, float threshold, float* seconds, int32_t* visible) {
    C::Push(threshold);
    ASSERT_TRUE(C::Run(1, kKind, gbv));
    ASSERT_TRUE(C::Run(10, kKind, gbv));
    *seconds = C::Pop<float>();
    ASSERT_TRUE(C::Run(11, kKind, gbv));
    *visible = C::Pop<int32_t>();
  };
  struct Case {
    float now, threshold, unseen;
    int32_t visible;
  };
  // Stamped at 12: a threshold of 0 holds only in that frame; the threshold
  // itself still counts as visible.
  const Case stamped[] = {{12.0f, 0.0f, 0.0f, 1}, {12.5f, 0.0f, 0.5f, 0}, {12.5f, 0.5f, 0.5f, 1}, {14.0f, 1.0f, 2.0f, 0}};
  float seconds = -1.0f;
  int32_t visible = -1;

  {
    // The time is set before the modifier is made, because its creation time is the starting point
    // when no renderer is bound. Made at 3 and asked at 3.5, it is unseen for 0.5 seconds, past
    // the threshold of 0.25.
    g_FrameTimer.m_GameTime = 3.0f;
    auto* alone = modtest::NewInWindow<Modifier_GBV>();
    g_FrameTimer.m_GameTime = 3.5f;
    unseenFor(alone, 0.25f, &seconds, &visible);
    EXPECT_EQ(seconds, 0.5f) << "no renderer: unseen since it was made";
    EXPECT_EQ(visible, 0);
    modtest::DeleteInWindow(alone);
  }

  StampingRenderer render;
  modtest::RendererBinding binding(&render);
  Gao object;
  object.SetPos(mth::Vector3(7, 8, 9));
  object.mu8_SectorCount = 2;
  // The sectors are deliberately not in ascending order, so the check below shows that they are
  // passed on in the object's order.
  object.mau16_Sectors[0] = 4;
  object.mau16_Sectors[1] = 2;
  auto* gbv = modtest::NewInWindow<Modifier_GBV>();
  ASSERT_EQ(gbv->Create(&object, gbv), gbv);
  ASSERT_EQ(render.m_Owners.size(), 1u);
  StampingRenderer::Owner& owner = *render.m_Owners[0];
  Sphere* sphere = BoundingVolume::New<Sphere>(mth::Vector3(0, 0, 0), 1.0f);
  ASSERT_NE(sphere, nullptr);
  gbv->SetVolume(sphere);
  sphere->Release();

  gbv->mu32_Flags |= Modifier::kRendered;
  // Setting the flag alone places nothing. Update carries the change to the renderer, with the
  // object's position and sectors.
  gbv->Update(Modifier::kChangeRegistration | Modifier::kChangeTransform);
  EXPECT_EQ(owner.volume, sphere);
  EXPECT_EQ(owner.at, mth::Vector3(7, 8, 9));
  EXPECT_EQ(owner.sectors, (std::vector<uint16_t>{4, 2}));
  // From here only the stamp and the game time matter, and no further Update is needed: the
  // functions ask the renderer when they are called. At 12.5 the volume is unseen for 0.5 seconds,
  // which is visible with a threshold of 0.5 but not with 0.
  owner.lastSeen = 12.0f;
  for (const Case& c : stamped) {
    g_FrameTimer.m_GameTime = c.now;
    unseenFor(gbv, c.threshold, &seconds, &visible);
    EXPECT_EQ(seconds, c.unseen) << c.now << " " << c.threshold;
    EXPECT_EQ(visible, c.visible) << c.now << " " << c.threshold;
  }

  // Hidden: out of every cell; back when shown again.
  gbv->mu32_Flags |= Modifier::kHidden;
  // kRendered is still set, so being hidden is enough to take the volume out of its sectors.
  gbv->Update(Modifier::kChangeRegistration);
  EXPECT_TRUE(owner.sectors.empty());
  gbv->mu32_Flags &= ~Modifier::kHidden;
  gbv->Update(Modifier::kChangeRegistration);
  EXPECT_EQ(owner.sectors.size(), 2u);

  EXPECT_EQ(AIStack::GetDepth(), 0u);
  gbv->mp_Owner = nullptr;
  modtest::DeleteInWindow(gbv);
  // The modifier gives its volume owner back when it is deleted, even though its link to the
  // object was cleared just before.
  EXPECT_TRUE(owner.destroyed);
}

}  // namespace
