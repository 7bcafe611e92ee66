// Forward lighting of visual instances: light selection and its limits,
// the constants of point, spot and box lights, the shader switches, the
// sun constants and the light-probe look-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "../core/coresupport.h"
#include "../core/lightingfake.h"
#include "core/base/renderlists.h"
#include "core/base/shaderkeys.h"
#include "core/frame/lightsourceservice.h"
#include "device/drawrecords.h"
#include "kernel/bounds/boundingvolume.h"
#include "kernel/com/registry.h"
#include "lighting/forwardlighting.h"
#include "zev/visualhooks.h"
#include "visuals/visualinstance.h"

namespace {

// One object plays both parts the lighting needs: the view owner in the source's list and, through
// AsLight, the light view read from it. The fields are public so that a test can change a light
// after Add has put it in the list.
class FwdTestLight final : public ViewOwner, public zev::LightView {
 public:
  FwdTestLight(uint8_t type, const mth::Vector3& position) : ViewOwner(0), mu8_Type(type) {
    m_Matrix.SetIdentity();
    m_Matrix.SetRow3(3, position);
    // Values the tests work from: attenuation from 1 at distance 1 to 0 at distance 5, two equal
    // cone angles of 0.5, and box extents 1 and 2, which give the factor 2 / (1 - 2) = -2.
    m_Parameters = {1.0f, 5.0f, 0.5f, 0.5f, {1, 1, 1}, {2, 2, 2}, nullptr};
  }
  const zev::LightView* AsLight() const override { return this; }
  uint8_t GetLightType() const override { return mu8_Type; }
  uint8_t GetChannel() const override { return mu8_Channel; }
  uint32_t GetColour() const override { return mu32_Colour; }
  float GetIntensity() const override { return mf_Intensity; }
  uint32_t GetLightFlags() const override { return mu32_Flags; }
  mth::Vector3 GetBoxHalfSize() const override { return {1, 1, 1}; }
  const Parameters& GetParameters() const override { return m_Parameters; }
  bool IsActive() const override { return mb_Active; }

  uint8_t mu8_Type;
  uint8_t mu8_Channel = 1;
  // The lowest byte is the first colour component: 0x40 with intensity 2 gives 64 * 2 / 255, about
  // 0.502, in component 0, and the 0xff byte gives 2.0 in component 2.
  uint32_t mu32_Colour = 0x00ff8040u;
  float mf_Intensity = 2.0f;
  uint32_t mu32_Flags = kFlagEnabled;
  bool mb_Active = true;
  Parameters m_Parameters;
};

// Holds plain pointers and owns nothing; a test's lights, volumes and sun must outlive their use
// by the lighting. The index is not checked, so callers have to stay below the counts.
class FwdTestSource final : public zev::LightSourceInterface {
 public:
  uint32_t GetLightCount() override { return uint32_t(m_Lights.size()); }
  ViewOwner* GetLight(uint32_t i) override { return m_Lights[i]; }
  const ViewOwner* GetSun() override { return mp_Sun; }
  uint32_t GetProbeVolumeCount() override { return uint32_t(m_Volumes.size()); }
  const zev::ProbeVolume* GetProbeVolume(uint32_t i) override { return m_Volumes[i]; }
  uint32_t GetVolumeCounter() override { return mu32_Counter; }
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<zev::LightSourceInterface>(this, id); }

  std::vector<ViewOwner*> m_Lights;
  ViewOwner* mp_Sun = nullptr;
  std::vector<const zev::ProbeVolume*> m_Volumes;
  // Stands for the state of the volume list. Raising it tells the lighting that a tetrahedron
  // index cached in a draw block may belong to an older list.
  uint32_t mu32_Counter = 1;
};

class ForwardLightingTest : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    ASSERT_TRUE(Attach(0));
    // Each switch gets a bit of its own, so that a test can read it back from the draw instance's
    // request words. The sun shadow uses bit 32, which lands in bit 0 of the second word.
    m_Device->SetGlobalDefine(zev::kDefineBoxEnv0, 0x1);
    m_Device->SetGlobalDefine(zev::kDefineBoxEnv1, 0x2);
    m_Device->SetGlobalDefine(zev::kDefineSun, 0x4);
    m_Device->SetGlobalDefine(zev::kDefineSunShadow, 0x100000000ull);
    m_Device->SetGlobalDefine(zev::kDefineSh, 0x8);
    m_Lighting.emplace(&m_Renderer->GetContext());
    // Set after Attach, because the renderer binds a light source of its own as it starts and
    // could otherwise replace the fake.
    zev::g_pLightSource.Set(&m_Source);
    m_Instance.m_Matrix.SetIdentity();
  }
  void TearDown() override {
    // The process-wide pointer refers to a member of this fixture, so it is cleared before the
    // fixture goes. The lighting was built on the renderer's context and is dropped before the
    // base class tears down.
    zev::g_pLightSource.Set(nullptr);
    m_Lighting.reset();
    RendererOnDevice::TearDown();
  }
  // The fixture's list owns the light and the source's list only points to it. The returned
  // pointer stays valid when either vector grows, and a test may reorder the source's list without
  // changing m_Lights.
  FwdTestLight* Add(uint8_t type, const mth::Vector3& position = {}) {
    m_Lights.push_back(std::make_unique<FwdTestLight>(type, position));
    m_Source.m_Lights.push_back(m_Lights.back().get());
    return m_Lights.back().get();
  }

  FwdTestSource m_Source;
  std::vector<std::unique_ptr<FwdTestLight>> m_Lights;
  VisualInstance m_Instance;
  std::optional<zev::ForwardLighting> m_Lighting;
};

TEST_F(ForwardLightingTest, FourPointLightsUseTheFirstThree) {
  for (int i = 0; i < 4; ++i) Add(zev::ForwardLighting::kPoint, {float(i), 0, 0});
  FwdTestLight* otherChannel = Add(zev::ForwardLighting::kPoint);
  // The instance keeps its default channels here; a light on channel 2 must not be counted for it.
  otherChannel->mu8_Channel = 2;
  FwdTestLight* far = Add(zev::ForwardLighting::kPoint);
  // A sphere of radius 1 at x = 100 cannot touch the instance's sphere of radius 1 at the origin.
  // The other lights are given no sphere and are still selected. The test releases its own
  // reference once the light has the sphere.
  Sphere* reach = BoundingVolume::New<Sphere>(mth::Vector3(100, 0, 0), 1.0f);
  far->SetSharedRef(reach);
  reach->Release();
  // The source now offers far, the four lights at x = 0 to 3, then the one on the other channel. A
  // skipped light must not use up one of the three places, or the light at x = 2 would be missing
  // below.
  m_Source.m_Lights.insert(m_Source.m_Lights.begin(), m_Source.m_Lights.back());  // far first: skipped
  m_Source.m_Lights.pop_back();
  Sphere* bounds = BoundingVolume::New<Sphere>(mth::Vector3(0, 0, 0), 1.0f);
  m_Instance.SetSharedRef(bounds);
  bounds->Release();

  zev::ForwardLightingBlock block{};
  zev::LightSelection selection;
  m_Lighting->FillBlock(&m_Instance, block, selection);
  EXPECT_EQ(block.mu8_Counts[0], 3);
  EXPECT_EQ(block.mu8_Counts[1], 0);
  EXPECT_EQ(block.mu8_Counts[2], 0);
  EXPECT_EQ(block.mu8_Counts[3], 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(selection.mp_Point[i], m_Lights[i].get());
    EXPECT_EQ(block.mf_PointPositions[i][0], float(i));
    EXPECT_EQ(block.mf_PointPositions[i][3], 1.0f);
    EXPECT_FLOAT_EQ(block.mf_PointAttenuation[i][0], -0.25f) << "1 at the start distance 1, 0 at 5";
    // Scale and offset of a straight line over distance: 1 / (1 - 5) = -0.25 and 5 / 4 = 1.25. At
    // distance 3 this gives -0.75 + 1.25 = 0.5.
    EXPECT_FLOAT_EQ(block.mf_PointAttenuation[i][1], 1.25f);
    EXPECT_FLOAT_EQ(block.mf_PointColors[i][0], 0x40 * 2.0f / 255.0f);
    // 255 * 2 / 255 = 2, so the intensity may take a colour above 1; it is not clamped.
    EXPECT_FLOAT_EQ(block.mf_PointColors[i][2], 0xff * 2.0f / 255.0f);
    EXPECT_EQ(block.mf_PointColors[i][3], 1.0f);
  }
}

TEST_F(ForwardLightingTest, SpotConesAndTheirLimit) {
  for (int i = 0; i < 7; ++i) Add(zev::ForwardLighting::kSpot);
  zev::ForwardLightingBlock block{};
  zev::LightSelection selection;
  m_Lighting->FillBlock(&m_Instance, block, selection);
  EXPECT_EQ(block.mu8_Counts[1], 6);
  // Inner angle equal to the outer one: the inner cone is 0.001 narrower.
  const float c0 = std::cos(0.5f - 0.001f), c1 = std::cos(0.5f);
  // The cosine falls as the angle grows, so c1 - c0 is negative and u positive, about 2090. With
  // two equal angles the divisor would be zero, which the 0.001 prevents.
  const float u = -1.0f / (c1 - c0);
  EXPECT_FLOAT_EQ(block.mf_SpotFactors[0][2], u);
  EXPECT_FLOAT_EQ(block.mf_SpotFactors[0][3], -u * c1);
  // The tolerance is wide because two numbers near 1830 are subtracted to give 1, and floats of
  // that size are about 0.00012 apart.
  EXPECT_NEAR(u * c0 + block.mf_SpotFactors[0][3], 1.0f, 1e-3f) << "1 on the inner cone";
  EXPECT_EQ(block.mf_SpotDirections[0][1], 1.0f) << "the light's +Y axis";
}

TEST_F(ForwardLightingTest, BoxLightsKeepTheirSlotsAndTheExclusiveOneClearsThem) {
  zev::DrawRecordPools pools;
  FwdTestLight* disabled = Add(zev::ForwardLighting::kBox, {1, 2, 3});
  disabled->mu32_Flags = 0;
  Add(zev::ForwardLighting::kBox, {4, 5, 6});
  zev::ForwardLightingBlock block;
  // A recognisable pattern in place of zeros: bytes that FillBlock leaves alone can be told from
  // bytes it clears.
  std::memset(&block, 0x7f, sizeof(block));
  const zev::BoxLightRecord untouched = block.m_Boxes[0];
  zev::LightSelection selection;
  m_Lighting->FillBlock(&m_Instance, block, selection);
  // Counts the enabled lights, not the slots in use: one light, although it sits in the second
  // slot.
  EXPECT_EQ(block.mu8_Counts[3], 1);
  EXPECT_EQ(std::memcmp(&block.m_Boxes[0], &untouched, sizeof(untouched)), 0) << "the disabled light's slot";
  EXPECT_EQ(block.m_Boxes[1].mf_Position[0], 4.0f) << "the enabled light stays in the second slot";
  EXPECT_FLOAT_EQ(block.m_Boxes[1].mf_Factors[0], 2.0f / (1.0f - 2.0f));
  EXPECT_FLOAT_EQ(block.m_Boxes[1].mf_Rows[0][0], block.m_Boxes[1].mf_Factors[0]) << "inverse rows, scaled by axis";
  // The inverse of a move by 4 is -4. Scaled by the factor -2 like the axes, it would have come
  // out as 8.
  EXPECT_FLOAT_EQ(block.m_Boxes[1].mf_Rows[0][3], -4.0f) << "the translation is not scaled";
  // The pointer held pattern bytes before the call, so null here means that it was written, even
  // for the disabled light's slot.
  EXPECT_EQ(block.mp_BoxTextures[0], nullptr);

  zev::DrawInstance* drawn = zev::DrawInstance::Acquire(&pools, nullptr, 0, 0, 0, 0, 0, 0, false, false, false);
  // Takes the selection FillBlock has just made, so the two calls belong in this order. The second
  // switch set starts at word 2, after the 64 bits of the first.
  m_Lighting->SetLightSwitches(drawn, selection, 1);
  EXPECT_EQ(drawn->mu32_Requested[0] & 0x3u, 0x1u) << "one box light: BOX_ENV0 only";
  EXPECT_EQ(drawn->mu32_Requested[2] & 0x3u, 0x1u) << "in both switch sets";

  // An exclusive light second in the list: both records cleared, it alone.
  m_Source.m_Lights.erase(m_Source.m_Lights.begin());
  FwdTestLight* exclusive = Add(zev::ForwardLighting::kExclusiveBox, {7, 8, 9});
  // The block and the selection are used again on purpose: the second record still holds the light
  // from the first call, so the zeros checked below show that it was cleared.
  m_Lighting->FillBlock(&m_Instance, block, selection);
  EXPECT_EQ(block.mu8_Counts[3], 1);
  // The exclusive light moves to the first selection slot although it is second in the list, and
  // the ordinary box light before it is dropped.
  EXPECT_EQ(selection.mp_Box[0], exclusive);
  EXPECT_EQ(selection.mp_Box[1], nullptr);
  const zev::BoxLightRecord zero{};
  EXPECT_EQ(std::memcmp(&block.m_Boxes[0], &zero, sizeof(zero)), 0);
  EXPECT_EQ(std::memcmp(&block.m_Boxes[1], &zero, sizeof(zero)), 0);
  m_Lighting->SetLightSwitches(drawn, selection, 1);
  // The instance still had BOX_ENV0 requested from the first call, so the switches must be turned
  // off as well as on.
  EXPECT_EQ(drawn->mu32_Requested[0] & 0x3u, 0x2u) << "exclusive: BOX_ENV1 only";
  drawn->Free();
}

TEST_F(ForwardLightingTest, SunSwitchesFollowTheChannelAndShadowFlag) {
  zev::DrawRecordPools pools;
  zev::DrawInstance* drawn = zev::DrawInstance::Acquire(&pools, nullptr, 0, 0, 0, 0, 0, 0, false, false, false);
  const zev::LightSelection none;
  FwdTestLight sun(9, {});
  // One sun set-up and the switches it should give. The sun is on channel 1, so the case with
  // channels = 2 has no bit in common with it and turns off the shadow too.
  struct Case {
    ViewOwner* sun;
    uint32_t flags;
    uint8_t channels;
    bool useSun, shadow;
  };
  for (const Case c : {Case{&sun, zev::LightView::kFlagCastShadows, 1, true, true}, Case{&sun, 0, 1, true, false},
                       Case{&sun, zev::LightView::kFlagCastShadows, 2, false, false},
                       Case{nullptr, 0, 1, false, false}}) {
    m_Source.mp_Sun = c.sun;
    sun.mu32_Flags = c.flags;
    // All cases share one draw instance, so a later case also checks that a bit set by an earlier
    // one is cleared. The second case has no flags at all and still uses the sun: the switches do
    // not ask for kFlagEnabled.
    m_Lighting->SetLightSwitches(drawn, none, c.channels);
    EXPECT_EQ((drawn->mu32_Requested[0] & 0x4u) != 0, c.useSun);
    EXPECT_EQ((drawn->mu32_Requested[1] & 0x1u) != 0, c.shadow);
    EXPECT_EQ(drawn->mu32_Requested[0] & 0x3u, 0u) << "no box light";
  }
  drawn->Free();

  float vertex[2][4], pixel[7][4];
  m_Source.mp_Sun = &sun;
  sun.mu32_Flags = 0;
  // With true, a sun lacking kFlagEnabled counts as no sun and gives black; with false, below, the
  // same sun gives its colour.
  m_Lighting->ComputeSunConstants(true, vertex, pixel);
  EXPECT_EQ(vertex[1][0], 1.0f) << "a sun not enabled: direction (1, 0, 0)";
  EXPECT_EQ(vertex[0][0], 0.0f);
  m_Lighting->ComputeSunConstants(false, vertex, pixel);
  EXPECT_FLOAT_EQ(vertex[0][0], 0x40 * 2.0f / 255.0f);
  EXPECT_EQ(vertex[1][1], -1.0f) << "towards the sun";
  // The first two pixel rows repeat the two vertex rows, colour then direction: 2 rows of 4 floats
  // are 32 bytes.
  EXPECT_EQ(std::memcmp(pixel[0], vertex[0], 32), 0);
}

TEST_F(ForwardLightingTest, ApplyFillsTheDrawInstancesBlock) {
  zev::DrawRecordPools pools;
  Add(zev::ForwardLighting::kPoint);
  zev::DrawInstance* small = zev::DrawInstance::Acquire(&pools, nullptr, 0, 0, 0, 4, 0, 0, false, false, false);
  EXPECT_FALSE(m_Lighting->Apply(&m_Instance, small)) << "no room for the block";
  small->Free();
  // Room for constants is fixed when the instance is acquired. Apply writes into the instance's
  // own constants, so it needs kBlockRegisters of them; the one above had 4 and was refused.
  zev::DrawInstance* drawn = zev::DrawInstance::Acquire(&pools, nullptr, 0, 0, 0, zev::ForwardLighting::kBlockRegisters, 0,
                                                        0, false, false, false);
  ASSERT_TRUE(m_Lighting->Apply(&m_Instance, drawn));
  EXPECT_EQ(zev::ForwardLighting::BlockOf(drawn)->mu8_Counts[0], 1);
  EXPECT_EQ(drawn->mu8_ConstantCount, 45);
  drawn->Free();
}

TEST_F(ForwardLightingTest, ProbesInterpolateInsideATetrahedronAndMissOutside) {
  // Four probes at the corners of a unit tetrahedron, coefficient k of
  // probe i = 10 i + k.
  float probes[4][20] = {};
  const mth::Vector3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int i = 0; i < 4; ++i) {
    // A probe takes 20 floats: the position in the first three, the fourth left at zero, then 16
    // coefficients from index 4.
    std::memcpy(probes[i], &corners[i], 12);
    for (int k = 0; k < 16; ++k) probes[i][4 + k] = float(10 * i + k);
  }
  const zev::ProbeVolume::Tetrahedron tetrahedron{{0, 1, 2, 3}, 1.0f};
  // Cell c lists the entries from starts[c] up to starts[c + 1], so 64 * 64 cells need one more
  // start to close the last. With 0 first and 1 after it, cell 0 has one entry and the others are
  // empty.
  std::vector<uint32_t> starts(64 * 64 + 1, 0);
  for (uint32_t c = 1; c < starts.size(); ++c) starts[c] = 1;  // cell 0 lists tetrahedron 0
  const uint16_t cellList[1] = {0};
  zev::ProbeVolume volume;
  volume.m_Min = {0, 0, 0};
  volume.m_Max = {1, 1, 1};
  volume.mu8_Byte = 3;
  volume.mu32_ProbeCount = 4;
  volume.mp_Probes = &probes[0][0];
  volume.mu32_TetrahedronCount = 1;
  volume.mp_Tetrahedra = &tetrahedron;
  volume.mp_CellStarts = starts.data();
  volume.mp_CellTetrahedra = cellList;
  m_Source.m_Volumes.push_back(&volume);

  zev::DrawInstanceBlock80 block{};
  // Word 2 caches the tetrahedron found last; all bits set means none, so this look-up has to go
  // through the cell list.
  block.mu32_Words[2] = 0xFFFFFFFFu;
  // Small x and y keep the point in cell 0, the one cell with an entry: 0.01 * 64 = 0.64.
  EXPECT_EQ(m_Lighting->FindProbe({0.01f, 0.01f, 0.5f}, block), 0);
  EXPECT_EQ(block.mu32_Words[0], 3u);
  EXPECT_EQ(block.mu32_Words[2], 0u);
  // Weights: 0.48, 0.01, 0.01, 0.5.
  EXPECT_NEAR(block.m_Vectors[0][0], 0.01f * 10 + 0.01f * 20 + 0.5f * 30, 1e-4f);
  // Coefficient 15 sits in the last place of the fourth vector. The weights add up to 1, so the
  // part k stays whole: 15 + 0.1 + 0.2 + 15 = 30.3.
  EXPECT_NEAR(block.m_Vectors[3][3], 15 + 0.01f * 10 + 0.01f * 20 + 0.5f * 30, 1e-4f);

  const zev::DrawInstanceBlock80 before = block;
  m_Source.mu32_Counter = 2;
  EXPECT_EQ(m_Lighting->FindProbe({5, 5, 5}, block), -1);
  EXPECT_EQ(block.mu32_Words[2], 0xFFFFFFFFu) << "a new volume list drops the cached tetrahedron";
  // A miss leaves the coefficients of the last hit in the block.
  EXPECT_EQ(std::memcmp(block.m_Vectors, before.m_Vectors, sizeof(block.m_Vectors)), 0);
  // The weight of the corner at the origin would be 1 - 2.7 = -1.7, and a negative weight means
  // outside. The point's cell has no entry either.
  EXPECT_EQ(m_Lighting->FindProbe({0.9f, 0.9f, 0.9f}, block), -1) << "inside the box, outside the tetrahedron";
}

// The lighting's own light source, which forward-lit drawing reads in the
// game: made and bound by the renderer as it starts on its window, it
// offers the view's light list as that renderer's lighting keeps it (with
// the process-wide lighting pointer cleared), and the frame's sun found
// among them; the sun's colour then reaches the forward constants. It goes
// with the renderer, and the registry cannot make one without a renderer.
class LightingLightSource : public zevcoretest::RendererOnDevice {
 protected:
  void SetUp() override {
    RendererOnDevice::SetUp();
    // Must come before Attach, since the light source is made as the renderer starts. The check
    // covers a base SetUp that failed and left no renderer.
    if (m_Renderer) m_Renderer->UseLighting(&m_Lighting);
  }
  zevcoretest::FakeLighting m_Lighting;  // handed to the renderer before it starts
};

TEST_F(LightingLightSource, OffersTheViewsLightsAndTheFramesSunOfItsRenderersLighting) {
  ASSERT_TRUE(Attach(0));
  ASSERT_EQ(m_Renderer->GetContext().GetLighting(), &m_Lighting);
  zev::LightSourceInterface* source = zev::g_pLightSource.Get();
  ASSERT_NE(source, nullptr) << "the renderer binds its light source as it starts";
  EXPECT_EQ(zev::g_LightSourceServiceDescriptor.m_Instance, static_cast<com::Component*>(source));

  FwdTestLight omni(zev::ForwardLighting::kPoint, {0, 2, 0});
  FwdTestLight sun(9, {0, 0, 0});
  sun.m_Matrix.SetRow3(1, mth::Vector3(0, 1, 0));
  FwdTestLight elsewhere(9, {0, 0, 0});
  zev::RenderList lights;
  lights.Reserve(4);
  lights.Append(&omni);
  lights.Append(&sun);
  m_Lighting.mp_Sun = &sun;
  // The sun is already set at this point, yet without a view's light list the source offers
  // neither lights nor sun.
  EXPECT_EQ(source->GetLightCount(), 0u) << "outside a view";
  EXPECT_EQ(source->GetSun(), nullptr);
  m_Lighting.mp_ViewLights = &lights;
  ASSERT_EQ(source->GetLightCount(), 2u);
  EXPECT_EQ(source->GetLight(0), &omni);
  EXPECT_EQ(source->GetLight(1), &sun);
  // An index equal to the count gives null and does not read past the list.
  EXPECT_EQ(source->GetLight(2), nullptr);
  EXPECT_EQ(source->GetSun(), static_cast<const ViewOwner*>(&sun));
  EXPECT_EQ(source->GetProbeVolumeCount(), 0u);

  zev::ForwardLighting forward(&m_Renderer->GetContext());
  float vertex[2][4], pixel[7][4];
  forward.ComputeSunConstants(true, vertex, pixel);
  EXPECT_FLOAT_EQ(pixel[0][0], 0x40 * 2.0f / 255.0f) << "the sun's colour";
  EXPECT_EQ(pixel[1][1], -1.0f) << "towards the sun";
  // A sun that is neither in the view nor one of the renderer's lights
  // gives no sun.
  m_Lighting.mp_Sun = &elsewhere;
  EXPECT_EQ(source->GetSun(), nullptr);
  forward.ComputeSunConstants(true, vertex, pixel);
  EXPECT_EQ(pixel[0][0], 0.0f);
  // Both pointers lead to objects on this test's stack, so they are cleared before the renderer
  // shuts down.
  m_Lighting.mp_Sun = nullptr;
  m_Lighting.mp_ViewLights = nullptr;

  ShutdownRenderer();
  EXPECT_EQ(zev::g_pLightSource.Get(), nullptr) << "the light source went with its renderer";
  com::Component* made = com::BindByName("lighting::LightSource", zev::g_pLightSource.GetName());
  EXPECT_EQ(made, nullptr) << "a light source without a renderer";
  // Reached with an instance only if the check above has failed; unbinding keeps it from staying
  // bound for later tests.
  if (made) com::Unbind(zev::g_LightSourceServiceDescriptor);
}

}  // namespace
