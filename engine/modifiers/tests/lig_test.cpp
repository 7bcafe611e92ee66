/*
 * Drives the light modifier against FakeLights, an in-memory renderer that holds each light as a
 * plain record. Posted values wait in the light's queue until a test calls RunRenderThread, which
 * copies them into the fields the getters read, so a test can see both the old and the new value.
 * Flag bits and the sun's cascade count skip the queue and are readable at once. Values go in
 * through script function numbers, through property ids or through stored files, and the record or
 * its queue is then checked. The last test runs with no renderer bound.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "kernel/services/lights.h"
#include "kernel/stream/memorystream.h"
#include "kernel/stream/streamreader.h"
#include "modifiers/modifier_lig.h"
#include "modifierstestsupport.h"

namespace {

// Lights kept as plain records: requests wait in a queue until the
// "render thread" runs them. Its stored record is a type byte and a
// colour word.
class FakeLights final : public renderer::LightsInterface {
 public:
  struct Post {
    uint32_t request;
    // A copy of the posted bytes, since the span given to PostLightField need not outlive the
    // call.
    std::vector<uint8_t> value;
  };
  struct Light {
    Fields fields;
    // Raw bytes by request number. A request that was never posted or set has no entry, and
    // GetLightField then answers false.
    std::map<uint32_t, std::vector<uint8_t>> typeFields;
    std::vector<Post> queued;
    uint32_t viewportMessages = 0;
  };

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<renderer::LightsInterface>(this, id); }

  // The handle is the address of the Light itself. Each one is allocated separately, so handles
  // stay valid when m_Lights grows.
  renderer::InstanceHandle* CreateLight() override {
    m_Lights.push_back(std::make_unique<Light>());
    return reinterpret_cast<renderer::InstanceHandle*>(m_Lights.back().get());
  }
  // Only counts the call. The record stays in m_Lights, so a test can compare the number of frees
  // with the number of lights made.
  void DestroyLight(renderer::InstanceHandle*) override { ++m_Destroyed; }
  // Needs five bytes: one for the type and four for the colour. Both are read before the light is
  // touched, so a short record returns false and leaves the fields as they were.
  bool LoadLight(renderer::InstanceHandle* light, StreamReader& reader) override {
    uint8_t type = 0;
    uint32_t colour = 0;
    if (reader.GetStream()->Read(&type, 1, "type") != 1 || reader.Read32(&colour, "colour") != 4) return false;
    Of(light).fields.mu8_Type = type;
    Of(light).fields.mu32_Colour = colour;
    Of(light).fields.mb_HasTypeData = true;
    return true;
  }
  bool CopyLight(renderer::InstanceHandle*, const renderer::InstanceHandle*) override { return true; }
  void ResolveLight(renderer::InstanceHandle*) override {}
  bool GetLightFields(const renderer::InstanceHandle* light, Fields* out) override {
    *out = reinterpret_cast<const Light*>(light)->fields;
    return true;
  }
  // A value longer than the caller's buffer is refused, and a shorter one is padded with zeros.
  // The one-byte cascade count 3 read into four bytes gives 03 00 00 00, which is 3 as a
  // little-endian word.
  bool GetLightField(const renderer::InstanceHandle* light, uint32_t request, std::span<std::byte> out) override {
    const auto& fields = reinterpret_cast<const Light*>(light)->typeFields;
    auto it = fields.find(request);
    if (it == fields.end() || it->second.size() > out.size()) return false;
    std::memset(out.data(), 0, out.size());
    std::memcpy(out.data(), it->second.data(), it->second.size());
    return true;
  }
  // Nothing is stored in the fields here. Posts keep their order, which the tests compare through
  // Requests.
  bool PostLightField(renderer::InstanceHandle* light, uint32_t request, std::span<const std::byte> value) override {
    const auto* p = reinterpret_cast<const uint8_t*>(value.data());
    Of(light).queued.push_back({request, std::vector<uint8_t>(p, p + value.size())});
    return true;
  }
  void SetLightFlagBits(renderer::InstanceHandle* light, uint32_t bits, bool on) override {
    uint32_t& flags = Of(light).fields.mu32_Flags;
    flags = on ? flags | bits : flags & ~bits;
  }
  // Written straight under request 222, so the count reads back without RunRenderThread.
  bool SetSunCascadeCount(renderer::InstanceHandle* light, uint8_t count) override {
    Of(light).typeFields[222] = {count};
    return true;
  }
  void DispatchLightMessage(renderer::InstanceHandle* light, uint32_t, uint32_t) override { ++Of(light).viewportMessages; }

  // What the render thread does with the queue.
  void RunRenderThread(void* light) {
    Light& l = Of(light);
    for (const Post& p : l.queued) {
      uint32_t word = 0;
      // Takes at most four bytes. Shorter values leave the upper bytes of word zero, and longer
      // ones, such as a 12-byte vector, are kept whole by the default case below.
      std::memcpy(&word, p.value.data(), p.value.size() < 4 ? p.value.size() : 4);
      switch (p.request) {
        case 141: l.fields.mu32_Colour = word; break;
        case 140: l.fields.mu8_Mask = uint8_t(word); break;
        case 176: l.fields.mu8_ByteProperty = uint8_t(word); break;
        default: l.typeFields[p.request] = p.value;
      }
    }
    // Without this a second run would apply the old posts again over newer values.
    l.queued.clear();
  }
  static Light& Of(void* light) { return *static_cast<Light*>(light); }

  std::vector<std::unique_ptr<Light>> m_Lights;
  uint32_t m_Destroyed = 0;
};

// The destructor body deletes the modifiers before any member is destroyed, so their lights are
// released while the fake is still bound. The binding is declared after lights because it holds
// its address and has to go first.
struct LightFixture : ::testing::Test {
  FakeLights lights;
  modtest::RendererBinding bound{&lights, "renderer::LightsInterface"};

  Modifier_LIG* Make(uint8_t type) {
    auto* lig = modtest::NewInWindow<Modifier_LIG>();
    lig->Create(nullptr, lig);
    // The type is written straight into the record, because a freshly created light has read no
    // data. Tests pick the type they need this way without a file.
    FakeLights::Of(lig->mp_Light).fields.mu8_Type = type;
    FakeLights::Of(lig->mp_Light).fields.mb_HasTypeData = true;
    made.push_back(lig);
    return lig;
  }
  std::vector<uint32_t> Requests(Modifier_LIG* lig) {
    std::vector<uint32_t> out;
    for (const auto& p : FakeLights::Of(lig->mp_Light).queued) out.push_back(p.request);
    return out;
  }
  ~LightFixture() override {
    for (Modifier_LIG* lig : made) modtest::DeleteInWindow(lig);
  }
  std::vector<Modifier_LIG*> made;
};

TEST_F(LightFixture, ScriptFunctionsReadTheLightAndQueueRequests) {
  Modifier_LIG prototype;
  modtest::ScriptCalls calls(prototype);
  using C = modtest::ScriptCalls;
  constexpr uint32_t kKind = Modifier_LIG::kKind;
  Modifier_LIG* lig = Make(Modifier_LIG::kTypeOmni);
  FakeLights::Of(lig->mp_Light).fields.mu32_Colour = 0x00112233u;

  // The colour set is queued: the old colour reads back until it runs.
  C::Push(int32_t(0x00AABBCC));
  // Function 2 sets the colour and function 1 reads it back.
  ASSERT_TRUE(C::Run(2, kKind, lig));
  ASSERT_TRUE(C::Run(1, kKind, lig));
  EXPECT_EQ(C::Pop<int32_t>(), 0x00112233);
  lights.RunRenderThread(lig->mp_Light);
  ASSERT_TRUE(C::Run(1, kKind, lig));
  EXPECT_EQ(C::Pop<int32_t>(), 0x00AABBCC);

  // Mask: (mask | low byte of set) & ~low byte of clear.
  struct MaskCase {
    uint8_t before;
    int32_t set, clear;
    int32_t after;
  };
  // Second case: 0x0F | 0x30 is 0x3F, and clearing the low byte of 0x103, which is 0x03, leaves
  // 0x3C. In the third, -1 has the low byte 0xFF, so every bit goes.
  for (const MaskCase& m : {MaskCase{0x00, 0x1FF, 0, 0xFF}, MaskCase{0x0F, 0x30, 0x103, 0x3C}, MaskCase{0xFF, 0, -1, 0}}) {
    FakeLights::Of(lig->mp_Light).fields.mu8_Mask = m.before;
    C::Push(m.set);
    C::Push(m.clear);
    ASSERT_TRUE(C::Run(5, kKind, lig));
    lights.RunRenderThread(lig->mp_Light);
    ASSERT_TRUE(C::Run(4, kKind, lig));
    EXPECT_EQ(C::Pop<int32_t>(), m.after) << int(m.before) << " " << m.set << " " << m.clear;
  }
  ASSERT_TRUE(C::Run(3, kKind, lig));
  EXPECT_EQ(C::Pop<int32_t>(), 0);

  // The environment is recomputed only for the three environment types.
  for (uint8_t type = 0; type <= 9; ++type) {
    FakeLights::Of(lig->mp_Light).fields.mu8_Type = type;
    ASSERT_TRUE(C::Run(8, kKind, lig));
    const bool env = type >= 6 && type <= 8;
    EXPECT_EQ(Requests(lig), env ? std::vector<uint32_t>{211} : std::vector<uint32_t>{}) << int(type);
    // Emptied so that the next type is judged on its own posts.
    FakeLights::Of(lig->mp_Light).queued.clear();
  }
  C::Push(int32_t(1));
  C::Push(int32_t(2));
  ASSERT_TRUE(C::Run(9, kKind, lig));
  // The fake ignores the two arguments and counts the message, so this proves one dispatch and not
  // its contents.
  EXPECT_EQ(FakeLights::Of(lig->mp_Light).viewportMessages, 1u);

  // Another kind of modifier is left alone.
  Modifier other;
  // The call still succeeds and leaves a 0 to pop, so a script's stack stays balanced for a
  // modifier of the wrong kind.
  ASSERT_TRUE(C::Run(1, kKind, &other));
  EXPECT_EQ(C::Pop<int32_t>(), 0);
  C::Push(int32_t(1));
  ASSERT_TRUE(C::Run(2, kKind, &other));
}

TEST_F(LightFixture, PropertiesAnswerOnlyForTheirLightType) {
  Modifier_LIG* sun = Make(Modifier_LIG::kTypeSun);
  Modifier_LIG* spot = Make(Modifier_LIG::kTypeSpot);
  Modifier_LIG* omni = Make(Modifier_LIG::kTypeOmni);

  // Cascade count: stored directly on a sun only, limited to 2..4.
  for (const auto& [asked, kept] : {std::pair{7u, 4u}, std::pair{0u, 2u}, std::pair{3u, 3u}, std::pair{0x105u, 4u}}) {
    // 7 is cut to 4 and 0 raised to 2. 0x105 ends at 4 whether it is taken whole or by its low
    // byte 5.
    sun->SetInt(504, asked, 0);
    EXPECT_EQ(sun->GetInt(504), kept) << asked;
  }
  spot->SetInt(504, 7, 0);
  EXPECT_EQ(spot->GetInt(504), 0u);
  EXPECT_TRUE(Requests(spot).empty());

  // Float 104 (the spot's inner angle): an omni answers 0 and queues nothing.
  FakeLights::Of(spot->mp_Light).typeFields[192] = {0, 0, 0x40, 0x3F};  // 0.75f
  EXPECT_EQ(spot->GetFloat(104), 0.75f);
  EXPECT_EQ(omni->GetFloat(104), 0.0f);
  omni->SetFloat(104, 2.0f);
  EXPECT_TRUE(Requests(omni).empty());
  spot->SetFloat(104, 2.0f);
  EXPECT_EQ(Requests(spot), std::vector<uint32_t>{192});
  // Each float id goes to its own request; unknown ids queue nothing.
  struct FloatCase {
    Modifier_LIG* lig;
    uint64_t id;
    std::vector<uint32_t> requests;
  };
  for (const FloatCase& f : {FloatCase{omni, 1, {139}}, FloatCase{omni, 101, {187}}, FloatCase{sun, 501, {219}},
                             FloatCase{sun, 100, {}}, FloatCase{omni, 999, {}}}) {
    // The omni appears in several cases, so posts left from an earlier one would be counted again.
    FakeLights::Of(f.lig->mp_Light).queued.clear();
    f.lig->SetFloat(f.id, 1.0f);
    EXPECT_EQ(Requests(f.lig), f.requests) << f.id;
  }

  // Flag bit 0: an even value changes nothing; odd values switch it.
  FakeLights::Of(omni->mp_Light).fields.mu32_Flags = 0x40;
  // Id 2 sets the bit and id 3 clears it, each acting only when bit 0 of the value is set. Both
  // read back the whole flag word, and 0x40 is there to show that other bits survive.
  omni->SetInt(2, 2, 0);
  EXPECT_EQ(omni->GetInt(2), 0x40u);
  omni->SetInt(2, 3, 0);
  EXPECT_EQ(omni->GetInt(2), 0x41u);
  omni->SetInt(3, 0xFE, 0);
  EXPECT_EQ(omni->GetInt(3), 0x41u);
  omni->SetInt(3, 1, 0);
  EXPECT_EQ(omni->GetInt(3), 0x40u);
  // This relies on the float loop above, whose last case cleared the omni's queue and posted
  // nothing.
  EXPECT_TRUE(Requests(omni).empty()) << "flag bits are written directly";

  // Byte 700 and colour 1 are queued; unknown integer ids answer 0.
  omni->SetInt(700, 0x1234, 0);
  omni->SetInt(1, 0xFF00FF00u, 0);
  // The order matters: 176 for the byte, then 141 for the colour. Only the low byte of 0x1234 is
  // kept, so 0x34 reads back below.
  EXPECT_EQ(Requests(omni), (std::vector<uint32_t>{176, 141}));
  lights.RunRenderThread(omni->mp_Light);
  EXPECT_EQ(omni->GetInt(700), 0x34u);
  EXPECT_EQ(omni->GetInt(1), 0xFF00FF00u);
  EXPECT_EQ(omni->GetInt(5), 0u);

  // Vectors: only on their type; the value travels as 12 bytes.
  Modifier_LIG* box = Make(Modifier_LIG::kTypeBoxDir);
  EXPECT_EQ(omni->GetVector(200), nullptr);
  box->SetVector(201, mth::Vector3(1, 2, 3));
  omni->SetVector(201, mth::Vector3(1, 2, 3));
  EXPECT_TRUE(Requests(omni).empty());
  // Vector id 201 goes out as request 198, and the fake keeps all 12 bytes under that number for
  // GetVector to find.
  ASSERT_EQ(Requests(box), std::vector<uint32_t>{198});
  lights.RunRenderThread(box->mp_Light);
  const mth::Vector3* far = box->GetVector(201);
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(*far, mth::Vector3(1, 2, 3));
}

TEST_F(LightFixture, StoredLightsLoadAndDamageIsRefused) {
  modtest::KindLoading loading;
  // Type 9 is the sun, followed by the colour in little-endian order, which gives 0x11223344.
  const std::vector<uint8_t> body = {9, 0x44, 0x33, 0x22, 0x11};
  loading.files.Add(0xF0901, modtest::WriteKindFile("LIG", Modifier_LIG::kKind, 0, body));
  Modifier* loaded = loading.Load(Modifier_LIG::kKind, 0xF0901);
  auto* lig = Modifier::As<Modifier_LIG>(loaded);
  ASSERT_NE(lig, nullptr);
  EXPECT_EQ(lig->GetLightType(), Modifier_LIG::kTypeSun);
  EXPECT_EQ(lig->GetColour(), 0x11223344u);
  loaded->Unregister(true);

  // Taken after the loaded light is let go, so that only the refused loads below are counted.
  const uint32_t destroyedBefore = lights.m_Destroyed;
  // Cuts of 0 to 4 bytes all fall short of the five LoadLight needs. Each attempt must free the
  // light it made, which adds up to five.
  for (size_t cut = 0; cut < body.size(); ++cut) {
    loading.files.Add(0xF0902, modtest::WriteKindFile("LIG", Modifier_LIG::kKind, 0, modtest::Prefix(body, cut)));
    EXPECT_EQ(loading.Load(Modifier_LIG::kKind, 0xF0902), nullptr) << cut;
  }
  EXPECT_EQ(lights.m_Destroyed - destroyedBefore, body.size()) << "every half-made light is freed";
}

// A plain TEST without LightFixture, so it binds no FakeLights and Create has nothing to make a
// light with.
TEST(LightWithoutRenderer, KeepsNoLightAndRefusesItsData) {
  auto* lig = modtest::NewInWindow<Modifier_LIG>();
  lig->Create(nullptr, lig);
  EXPECT_EQ(lig->mp_Light, nullptr);
  EXPECT_EQ(lig->GetInt(1), 0u);
  EXPECT_EQ(lig->GetFloat(1), 0.0f);
  // A full five-byte record, so the refusal comes from the absent light and not from a short read.
  std::vector<uint8_t> body = {0, 1, 2, 3, 4};
  MemoryStream stream(body.data(), uint32_t(body.size()));
  StreamReader reader(&stream, false);
  EXPECT_FALSE(lig->ReadFields(reader));
  modtest::DeleteInWindow(lig);
}

}  // namespace
