// The light's numbered requests: clamps, the initial-state selector, flag
// bits, indexed fields, the probe-set fields, values checked against the
// record size, and senders that queue commands for the render thread.
#include <gtest/gtest.h>

#include <cstring>
#include <span>

#include "../core/coresupport.h"
#include "core/base/servicehandles.h"
#include "kernel/com/registry.h"
#include "kernel/services/lights.h"
#include "lighting/frame/deferredshading.h"
#include "lighting/lightservice.h"
#include "lightsupport.h"
#include "settingsfakes.h"

namespace {

using lighttest::LoadBody;
using testsupport::LightBodyValues;
using namespace zev;

// A request record: header, then up to 16 bytes of value.
struct alignas(8) Message {
  // HandleMessage is given the whole record cast to PropertyRequest, so the header has to stay the
  // first member, with the value bytes behind it at the offset the header states.
  DeferredCall header;
  uint8_t value[16];

  // The header carries the offset of the value and the total size, offset plus valueBytes. A
  // smaller valueBytes only lowers the size stated; the buffer keeps its 16 bytes, so a test can
  // announce a short record without cutting one. The value starts as zeros.
  Message(uint32_t request, uint8_t direction, uint16_t valueBytes = 16) : value{} {
    header = DeferredCall{nullptr, request, direction, static_cast<uint8_t>(offsetof(Message, value)),
                          static_cast<uint16_t>(offsetof(Message, value) + valueBytes)};
  }
  // Copies bytes out rather than casting, because the buffer is plain uint8_t. T must be trivially
  // copyable and at most 16 bytes, or the copy runs past the array.
  template <class T>
  T As() const {
    T v;
    std::memcpy(&v, value, sizeof(T));
    return v;
  }
};

// The type of v decides how many bytes are written, so callers spell out uint8_t{3}, 1u or 1.0f to
// match the field; the bytes after it stay zero. The result is the light's answer: 1 for a request
// taken, even when its value was clamped, and 0 for one refused.
template <class T>
uint32_t Set(Light& light, uint32_t request, T v, uint16_t valueBytes = 16) {
  Message m(request, PropertyRequest::kClassSet, valueBytes);
  std::memcpy(m.value, &v, sizeof(T));
  return light.HandleMessage(reinterpret_cast<PropertyRequest*>(&m));
}

// The light writes its answer into the same record it was sent, and the value is read back from
// there. A zero result alone does not tell a stored zero from a refused request; pass answered
// where that matters.
template <class T>
T Get(Light& light, uint32_t request, uint32_t* answered = nullptr) {
  Message m(request, PropertyRequest::kClassGet);
  const uint32_t r = light.HandleMessage(reinterpret_cast<PropertyRequest*>(&m));
  if (answered) *answered = r;
  return m.As<T>();
}

// The function returns a value, so a failed load can only be recorded with EXPECT, not stopped
// with ASSERT, and the caller goes on with whatever light came back. Add LightFlag_KeepInitial to
// the flags when the test needs mpt_Initial.
std::unique_ptr<Light> LoadedLight(uint8_t kind, uint32_t flags = 0x1, zev::TextureSourceInterface* textures = nullptr) {
  LightBodyValues v;
  v.kind = kind;
  v.flags = flags;
  auto l = LoadBody(v, false, textures);
  EXPECT_TRUE(l.ok);
  return std::move(l.light);
}

// Or this into a request number to address the initial state instead of the live light. Requests
// for indexed fields carry their index in the same word, from bit 16 up.
constexpr uint32_t kInitial = Light::kRequestInitial;

// Clamping never refuses a request: every set here answers 1. The stored results are read straight
// from the record, so a fault in the get path cannot hide one in the set path.
TEST(LightMessages, ClampedSetters) {
  auto spot = LoadedLight(LightType_Spot);
  EXPECT_EQ(Set(*spot, 182, -3.0f), 1u);
  EXPECT_EQ(spot->mf_ShadowParamA, 0.0f);
  EXPECT_EQ(Set(*spot, 183, 0.5f), 1u);
  EXPECT_EQ(spot->mf_ShadowParamB, 0.5f);
  EXPECT_EQ(Set(*spot, 181, 2.0f), 1u);
  EXPECT_EQ(spot->m_vsmLightBleedingScale, 1.0f);

  LightSpot& s = spot->mpt_TypeData->t_Spot;
  // Far is written directly so that only the lower limit of near is at work: 0 is raised to 0.01,
  // well below far at 10.
  s.t_Far.f32_Radius = 10.0f;
  EXPECT_EQ(Set(*spot, 190, 0.0f), 1u);
  EXPECT_EQ(s.t_Near.f32_Radius, 0.01f);
  // Now both limits of near collide. Far minus 0.01 is -0.005, which lies under the floor of 0.01,
  // and the upper limit wins, so near ends up negative.
  s.t_Far.f32_Radius = 0.005f;
  EXPECT_EQ(Set(*spot, 190, 0.0f), 1u);
  EXPECT_FLOAT_EQ(s.t_Near.f32_Radius, 0.005f - 0.01f) << "far - 0.01 when that is smaller";
  // The gap is kept from the other side too: far may not come closer than 0.01 to near, so 1.0
  // becomes 2.0 + 0.01 = 2.01.
  s.t_Near.f32_Radius = 2.0f;
  EXPECT_EQ(Set(*spot, 191, 1.0f), 1u);
  EXPECT_FLOAT_EQ(s.t_Far.f32_Radius, 2.01f);

  // The outer angle is held between the inner angle plus 0.01 and 1.5607964. With the inner at
  // 0.3, asking for 2.0 gives the ceiling and asking for 0.1 gives 0.31.
  s.f_LittleAlpha = 0.3f;
  EXPECT_EQ(Set(*spot, 193, 2.0f), 1u);
  EXPECT_EQ(s.f_BigAlpha, 1.5607964f);
  EXPECT_EQ(Set(*spot, 193, 0.1f), 1u);
  EXPECT_FLOAT_EQ(s.f_BigAlpha, 0.31f);
  EXPECT_EQ(Set(*spot, 192, 0.0f), 1u);
  EXPECT_EQ(s.f_LittleAlpha, 0.01f);
  // This relies on the outer angle of 0.31 left by the set of 0.1 above. The inner angle may equal
  // the outer one, while the outer has to stay 0.01 above the inner.
  EXPECT_EQ(Set(*spot, 192, 1.0f), 1u);
  EXPECT_FLOAT_EQ(s.f_LittleAlpha, 0.31f) << "at most the outer angle";

  auto sun = LoadedLight(LightType_Sun);
  LightSun& sunRecord = sun->mpt_TypeData->t_Sun;
  struct CountCase {
    uint8_t value, stored;
  };
  // The count is held to 2 to 4, so 0 and 1 both give 2, and 7 gives 4. One sun serves every case,
  // since each set overwrites the last.
  for (const CountCase c : {CountCase{0, 2}, CountCase{1, 2}, CountCase{3, 3}, CountCase{4, 4}, CountCase{7, 4}}) {
    EXPECT_EQ(Set(*sun, 222, c.value), 1u);
    EXPECT_EQ(sunRecord.mu8_CascadeCount, c.stored) << int(c.value);
  }
  // The refresh count is limited by the cascade count, not by a constant. Three is written here so
  // that the limit differs from the 4 the loop left behind: 9 becomes 3.
  sunRecord.mu8_CascadeCount = 3;
  EXPECT_EQ(Set(*sun, 223, uint8_t{0}), 1u);
  EXPECT_EQ(sunRecord.mu8_CascadeRefresh, 1) << "0 counts as 1";
  EXPECT_EQ(Set(*sun, 223, uint8_t{9}), 1u);
  EXPECT_EQ(sunRecord.mu8_CascadeRefresh, 3);
  EXPECT_EQ(Set(*sun, 218, 5000.0f), 1u);
  EXPECT_EQ(sunRecord.f_MaxShadowDist, 1000.0f);
  EXPECT_EQ(Set(*sun, 219, 0.1f), 1u);
  EXPECT_EQ(sunRecord.f_CascadeFactor, 0.2f);
  struct Vec {
    float v[3];
  };
  // Each component is limited by itself to at most -10. So -5 and 3 both become -10, while -20 is
  // already low enough and stays.
  EXPECT_EQ(Set(*sun, 216, Vec{{-5.0f, -20.0f, 3.0f}}), 1u);
  EXPECT_EQ(sunRecord.t_SunVolumMin.x, -10.0f);
  EXPECT_EQ(sunRecord.t_SunVolumMin.y, -20.0f);
  EXPECT_EQ(sunRecord.t_SunVolumMin.z, -10.0f);

  auto env = LoadedLight(LightType_BoxEnv);
  EXPECT_EQ(Set(*env, 202, 2.0f), 1u);
  EXPECT_EQ(env->mpt_TypeData->t_Env.mf_EnvParam0, 0.95f);
  // This parameter has a floor of 1, so 0.5 is raised, while parameter 0 above has a ceiling of
  // 0.95.
  EXPECT_EQ(Set(*env, 207, 0.5f), 1u);
  EXPECT_EQ(env->mpt_TypeData->t_Env.mf_EnvParam5, 1.0f);
  // The components are again limited one by one: x at 100 is pulled down to far's x, and y at -100
  // is already below far and passes unchanged.
  EXPECT_EQ(Set(*env, 214, Vec{{100.0f, -100.0f, 0.0f}}), 1u);
  const LightBoxEnv& box = env->mpt_TypeData->t_BoxEnv;
  EXPECT_EQ(box.t_Near.x, box.t_Far.x) << "near never above far";
  EXPECT_EQ(box.t_Near.y, -100.0f);
}

TEST(LightMessages, TheCascadeModeSetsTheVariancePairFlag) {
  auto sun = LoadedLight(LightType_Sun);
  // The flags are set by hand so that the exact comparisons below do not depend on what loading
  // left in them.
  sun->mu32_Flags = 0x1;
  EXPECT_EQ(Set(*sun, 229, uint8_t{0}), 1u);
  EXPECT_EQ(sun->mu32_Flags, 0x1u) << "0 leaves the flags alone";
  EXPECT_EQ(sun->mpt_TypeData->t_Sun.mu8_CascadeMode, 0);
  // This sun was loaded without an initial state, and still the request answers 1 and changes the
  // live record. Request 141 with the same selector would answer 0 on such a light.
  EXPECT_EQ(Set(*sun, 229 | kInitial, uint8_t{1}), 1u) << "the live record whatever the selector";
  EXPECT_EQ(sun->mpt_TypeData->t_Sun.mu8_CascadeMode, 1);
  // A nonzero mode adds the flag to those already there; bit 0x1 has to survive.
  EXPECT_EQ(sun->mu32_Flags, 0x1u | LightFlag_VsmParams);
  EXPECT_EQ(Get<uint8_t>(*sun, 229), 1);
}

TEST(LightMessages, FlagBitsAndTheInitialStateSelector) {
  auto light = LoadedLight(LightType_Spot, 0x1 | LightFlag_KeepInitial);
  ASSERT_NE(light->mpt_Initial, nullptr);
  // 150 is bit 7 (0x80).
  EXPECT_EQ(Set(*light, 150 | kInitial, 1u), 1u);
  EXPECT_NE(light->mpt_Initial->mu32_Flags & 0x80, 0u);
  EXPECT_EQ(light->mu32_Flags & 0x80, 0u) << "the selector sets the initial flags only";
  // At this point only the initial flags hold the bit, so the 0 proves that a flag get ignores the
  // selector.
  EXPECT_EQ(Get<uint32_t>(*light, 150 | kInitial), 0u) << "a get answers the live flags";
  // Any nonzero value sets the bit, and a get then answers 1, neither the 7 that was sent nor the
  // mask 0x80.
  EXPECT_EQ(Set(*light, 150, 7u), 1u);
  EXPECT_EQ(Get<uint32_t>(*light, 150 | kInitial), 1u);
  EXPECT_EQ(Set(*light, 150, 0u), 1u);
  EXPECT_EQ(light->mu32_Flags & 0x80, 0u);

  EXPECT_EQ(Set(*light, 141 | kInitial, 0x00445566u), 1u);
  EXPECT_EQ(light->mpt_Initial->mt_Color.mu32_Value, 0x00445566u);
  EXPECT_NE(light->mt_Color.mu32_Value, 0x00445566u);
  // Unlike the flag bits, the colour honours the selector in both directions: the get returns the
  // initial colour while the live one still differs.
  EXPECT_EQ(Get<uint32_t>(*light, 141 | kInitial), 0x00445566u);
  // The initial state has a type record of its own, so a kind-specific field can change there
  // without touching the live record.
  EXPECT_EQ(Set(*light, 196 | kInitial, 9.0f), 1u);
  EXPECT_EQ(light->mpt_Initial->mpt_TypeData->t_Spot.f_ShaftIntensity, 9.0f);
  EXPECT_NE(light->mpt_TypeData->t_Spot.f_ShaftIntensity, 9.0f);
  EXPECT_EQ(Set(*light, 179 | kInitial, 50.0f), 1u) << "numbers without the initial form ignore the selector";
  EXPECT_EQ(light->mf_ShadowLodDist, 50.0f);

  // Without an initial state a selected request answers 0 and changes
  // nothing.
  auto plain = LoadedLight(LightType_Spot);
  const uint32_t colour = plain->mt_Color.mu32_Value;
  EXPECT_EQ(Set(*plain, 141 | kInitial, 0x1u), 0u);
  EXPECT_EQ(Set(*plain, 150 | kInitial, 1u), 0u);
  EXPECT_EQ(Set(*plain, 193 | kInitial, 1.0f), 0u);
  // Nine is neither of the two possible answers, so a zero afterwards must have come from the
  // call.
  uint32_t answered = 9;
  Get<uint32_t>(*plain, 139 | kInitial, &answered);
  EXPECT_EQ(answered, 0u);
  EXPECT_EQ(plain->mt_Color.mu32_Value, colour);
}

TEST(LightMessages, IndexedFieldsAndTheProbeSet) {
  settingstest::FakeTextureSource textures;
  // The light is declared after the texture source and so is destroyed before it, which leaves the
  // source alive while the light lets go of its textures.
  auto sun = LoadedLight(LightType_Sun, 0x1, &textures);
  // The index sits above the low 16 bits: 2 << 16 with request 226 names element 2 of the array.
  // An index out of range is refused with 0, not clamped to the last element.
  EXPECT_EQ(Set(*sun, 226 | (2u << 16), 6.5f), 1u);
  EXPECT_EQ(sun->mpt_TypeData->t_Sun.f_ShwBiasDistVP[2], 6.5f);
  EXPECT_EQ(Get<float>(*sun, 226 | (2u << 16)), 6.5f);
  EXPECT_EQ(Set(*sun, 227 | (4u << 16), 1.0f), 0u) << "index 4 is past the four viewports";
  uint32_t answered = 9;
  Get<float>(*sun, 224 | (200u << 16), &answered);
  EXPECT_EQ(answered, 0u);

  LightProbeSet& probes = *sun->mpt_ProbeSet;
  // Request 245 sizes the direction list, and 246 writes a weight into an element that must
  // already exist. With a count of 3, index 1 is taken and its 1.5 is limited to 1.0, while index
  // 3 is refused.
  EXPECT_EQ(Set(*sun, 245, 3u), 1u);
  EXPECT_EQ(probes.m_directions.Count(), 3u);
  EXPECT_EQ(Set(*sun, 246 | (1u << 16), 1.5f), 1u);
  EXPECT_EQ(probes.m_directions[1].mf_Weight, 1.0f);
  EXPECT_EQ(Set(*sun, 246 | (3u << 16), 0.5f), 0u) << "index at the count";
  EXPECT_EQ(Set(*sun, 241, 0), 1u);
  EXPECT_EQ(probes.m_gridResolution, 48) << "0 leaves the resolution";
  EXPECT_EQ(Set(*sun, 241, 16), 1u);
  EXPECT_EQ(probes.m_gridResolution, 16);
  EXPECT_EQ(Set(*sun, 253, 7.0f), 1u);
  EXPECT_EQ(probes.m_boxHalfSize[2], 7.0f);
  EXPECT_EQ(Get<uint32_t>(*sun, 245), 3u);

  Texture* first = textures.Make();
  Texture* second = textures.Make();
  EXPECT_EQ(Set(*sun, 250, first), 1u);
  // The set takes over the reference that Make returned and adds none. Releasing the old texture
  // without comparing it first would drop the count to 0 here, while the probe set still points at
  // it.
  EXPECT_EQ(Set(*sun, 250, first), 1u);
  EXPECT_EQ(textures.Count(first), 1) << "the same texture again is not released";
  EXPECT_EQ(Set(*sun, 250, second), 1u);
  EXPECT_EQ(textures.Count(first), 0) << "a different texture releases the previous one";
  EXPECT_EQ(Get<Texture*>(*sun, 250), second);
  // Cleared by hand so that the light is destroyed without the test's texture in its probe set.
  probes.m_texture = nullptr;
}

TEST(LightMessages, RequestsActAtTheFieldsPlaceWhateverTheKind) {
  auto spot = LoadedLight(LightType_Spot);
  // Environment parameter 5 lies where the spot keeps its inner angle.
  EXPECT_EQ(Set(*spot, 207, 3.0f), 1u);
  EXPECT_EQ(spot->mpt_TypeData->t_Spot.f_LittleAlpha, 3.0f);
  // A kind change rewrites only the byte; the record has room for every
  // kind's fields.
  EXPECT_EQ(Set(*spot, 137, uint8_t{LightType_Sun}), 1u);
  EXPECT_EQ(spot->mu8_Type, LightType_Sun);
  EXPECT_EQ(Set(*spot, 227 | (3u << 16), 4.0f), 1u);
  EXPECT_EQ(spot->mpt_TypeData->t_Sun.f_CascadeVP[3], 4.0f);
  EXPECT_EQ(Set(*spot, 236, 2.5f), 1u);
  EXPECT_EQ(Get<float>(*spot, 236), 2.5f);
  // The environment pointers lie past every other kind's fields.
  EXPECT_EQ(spot->mpt_TypeData->t_Env.mpt_EnvTexture, nullptr);

  // A light that was never loaded has no type record. Requests for fields inside it are refused,
  // while the channel mask lies in the light itself and can still be set.
  auto none = std::make_unique<Light>();
  ASSERT_EQ(none->mpt_TypeData, nullptr);
  EXPECT_EQ(Set(*none, 218, 20.0f), 0u) << "no record, no field";
  EXPECT_EQ(Set(*none, 140, uint8_t{3}), 1u);
  EXPECT_EQ(none->mu8_ChannelMask, 3);
}

TEST(LightMessages, ValuesAreCheckedAgainstTheRecordAndUnknownNumbersRefused) {
  auto box = LoadedLight(LightType_BoxDir);
  struct Vec {
    float v[3];
  };
  // All 12 bytes are in the buffer; only the size stated in the header, 4 bytes of value, makes
  // the light refuse. Stating exactly 12 is enough.
  EXPECT_EQ(Set(*box, 198, Vec{{50.0f, 60.0f, 70.0f}}, 4), 0u) << "a vector needs 12 bytes";
  EXPECT_NE(box->mpt_TypeData->t_BoxDir.t_Far.x, 50.0f);
  EXPECT_EQ(Set(*box, 198, Vec{{50.0f, 60.0f, 70.0f}}, 12), 1u);
  EXPECT_EQ(box->mpt_TypeData->t_BoxDir.t_Far.z, 70.0f);
  EXPECT_EQ(Set(*box, 255, 1u), 0u);
  EXPECT_EQ(Set(*box, 237, 1u), 0u);
  // Built by hand, because Set and Get can only send the two directions the light knows.
  Message bad(139, 3);
  EXPECT_EQ(box->HandleMessage(reinterpret_cast<PropertyRequest*>(&bad)), 0u) << "unknown direction";
  EXPECT_EQ(Set(*box, 228, 0u), 1u) << "answered, nothing written";
  // Numbers below the light's go to the view-owner base.
  box->mf_ViewDistance = 123.0f;
  EXPECT_EQ(Get<float>(*box, ViewOwner::kPropViewDistance), 123.0f);
  EXPECT_EQ(Set(*box, 142, 0x8000u), 1u);
  EXPECT_EQ(box->mu32_RenderFlags, 0x8000u) << "the render mask reaches the base";
}

using LightMessagesOnRenderer = zevcoretest::RendererOnDevice;

TEST_F(LightMessagesOnRenderer, SendersQueueCommandsTheRenderThreadRuns) {
  ASSERT_TRUE(Attach(0));
  auto spot = LoadedLight(LightType_Spot, 0x1 | LightFlag_KeepInitial);
  const float outer = spot->mpt_TypeData->t_Spot.f_BigAlpha;
  const uint32_t colour = spot->mt_Color.mu32_Value;
  {
    // Queued on the renderer handed over, whatever the process holds.
    zevcoretest::WithoutProcessRenderer none;
    // The last argument of each sender is the initial-state selector: true sends the colour to the
    // initial state, while the other three change the live light.
    ASSERT_TRUE(spot->PostSpotOuter(&m_Renderer->GetContext(), 1.0f, false));
    ASSERT_TRUE(spot->PostColor(&m_Renderer->GetContext(), 0x00010203u, true));
    ASSERT_TRUE(spot->PostChannelMask(&m_Renderer->GetContext(), 0x7, false));
    ASSERT_TRUE(spot->PostShaftIntensity(&m_Renderer->GetContext(), 0.75f, false));
  }
  EXPECT_EQ(spot->mpt_TypeData->t_Spot.f_BigAlpha, outer) << "queued, not run";
  EXPECT_EQ(spot->mpt_Initial->mt_Color.mu32_Value, colour);
  const DeferredCallQueue* list = m_Renderer->GetList(Renderer::kGeneralList, m_Renderer->GetParity());
  ASSERT_NE(list, nullptr);
  // Commands have one fixed size whatever they carry, so the one-byte channel mask takes as much
  // room as the colour or a float.
  EXPECT_EQ(list->GetSize(), 4u * Light::kCommandSize) << "a header and an 8-byte value each";
  m_Renderer->Render(0, 0);
  EXPECT_EQ(spot->mpt_TypeData->t_Spot.f_BigAlpha, 1.0f);
  EXPECT_EQ(spot->mpt_Initial->mt_Color.mu32_Value, 0x00010203u);
  EXPECT_EQ(spot->mt_Color.mu32_Value, colour) << "the selector reached the initial state only";
  EXPECT_EQ(spot->mu8_ChannelMask, 0x7);
  EXPECT_EQ(spot->mpt_TypeData->t_Spot.f_ShaftIntensity, 0.75f);

  // A light that goes with commands pending has them struck out.
  auto doomed = LoadedLight(LightType_Spot);
  // The light is destroyed between posting and running. There is nothing to compare afterwards:
  // the test holds if Render gets through the list without reaching the freed light.
  ASSERT_TRUE(doomed->PostSpotNear(&m_Renderer->GetContext(), 0.5f, false));
  doomed.reset();
  m_Renderer->Render(0, 0);
}

TEST_F(LightMessagesOnRenderer, TheRendererMakesItsOwnLightingSubsystem) {
  // The lighting is made by Attach, so code that runs earlier has to expect null here.
  EXPECT_EQ(m_Renderer->GetContext().GetLighting(), nullptr) << "not before the renderer starts on its window";
  ASSERT_TRUE(Attach(0));
  LightingStages* lighting = m_Renderer->GetContext().GetLighting();
  ASSERT_NE(lighting, nullptr) << "made when the renderer started";
  EXPECT_EQ(lighting->GetClassDescriptor(), &g_DeferredShadingDescriptor);
  EXPECT_EQ(g_DeferredShadingDescriptor.m_Instance, nullptr) << "made for the renderer, not bound";
  EXPECT_EQ(lighting->GetSunLight(), nullptr);
}

// The light service other subsystems reach by name is the one the renderer
// made and bound as it started: changes posted through it wait on that
// renderer's command list whatever the process-wide instance holds, and
// the service goes with the renderer. The registry cannot make one without
// a renderer.
TEST_F(LightMessagesOnRenderer, TheServiceReachedByNamePostsToTheRendererThatBoundIt) {
  ASSERT_TRUE(Attach(0));
  renderer::LightsInterface* lights = renderer::g_pLights.Get();
  ASSERT_NE(lights, nullptr) << "the renderer's start-up binds the service";
  EXPECT_EQ(g_LightServiceDescriptor.m_Instance, static_cast<com::Component*>(lights));
  renderer::InstanceHandle* handle = lights->CreateLight();
  ASSERT_NE(handle, nullptr);
  auto* light = static_cast<Light*>(OwnerOf(handle));
  const uint32_t colour = light->mt_Color.mu32_Value;
  const uint32_t visibility = light->mu32_VisibilityMask;
  const uint32_t posted = 0x00102030u;
  // Both fields must start different from the values posted, or the checks before and after Render
  // could not tell a waiting change from an applied one.
  ASSERT_NE(colour, posted);
  ASSERT_NE(visibility, 0x10000u);
  {
    zevcoretest::WithoutProcessRenderer none;
    EXPECT_TRUE(lights->PostLightField(handle, 141, std::as_bytes(std::span(&posted, 1))));
    lights->DispatchLightMessage(handle, 0x10000, 0xffff);
  }
  EXPECT_EQ(light->mt_Color.mu32_Value, colour) << "queued on the renderer's list, not applied";
  EXPECT_EQ(light->mu32_VisibilityMask, visibility);
  m_Renderer->Render(0, 0);
  EXPECT_EQ(light->mt_Color.mu32_Value, posted);
  EXPECT_EQ(light->mu32_VisibilityMask, 0x10000u);
  // The light has to go back before ShutdownRenderer, because the service that frees it is taken
  // down with the renderer.
  lights->DestroyLight(handle);

  ShutdownRenderer();
  EXPECT_EQ(renderer::g_pLights.Get(), nullptr) << "the service went with its renderer";
  EXPECT_EQ(g_LightServiceDescriptor.m_Instance, nullptr);
  com::Component* made = com::BindByName("renderer::Lights", "renderer::LightsInterface");
  EXPECT_EQ(made, nullptr) << "a service without a renderer";
  // If the bind does succeed, it is undone so that the failure does not leave a process-wide
  // service bound for the tests that follow.
  if (made) com::Unbind(g_LightServiceDescriptor);
}

}  // namespace
