// The texture registry: slots (one per texture, first free, growth by 200
// then by half, a slot held by another texture never taken over, a full
// registry reported), updates with a budget, the budget in bytes, the
// render-source events and the visibility-streaming lists.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../device/createdsupport.h"
#include "kernel/app/log.h"
#include "core/frame/renderer.h"
#include "kernel/big/preloader.h"
#include "core/base/texture.h"
#include "core/base/texturerendersource.h"
#include "materials/textureregistry.h"

namespace {

// Every engine log line while it is installed.
class RegistryLog {
 public:
  // The previous sink is kept and put back by the destructor, so a test's log capture ends with
  // its scope.
  RegistryLog() { m_Previous = APP_SetLogSink(&RegistryLog::Sink); }
  ~RegistryLog() {
    APP_SetLogSink(m_Previous);
    // The lines are static and outlive the object; without clearing, a later test could find a
    // message logged in an earlier one.
    Lines().clear();
  }
  static bool Contains(const char* text) {
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  // The sink is installed as a plain function without an object, which is why the lines are kept
  // in a static rather than in a member.
  static void Sink(const char* text) { Lines().push_back(text); }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  EngineLogSink m_Previous = nullptr;
};

// A 4 x 4 blank texture: its device texture is made by an update.
Texture* BlankTexture() {
  Texture* t = new Texture();
  // A blank load kind lets an update make the device texture without any stored levels.
  t->SetLoadState(Texture::kBlank, 0);
  t->m_width = t->m_height = 4;
  return t;
}

// Writes down each call by name in the order it arrives, so a test can compare a whole frame with
// a list. Steps and contexts are kept apart, as just some of the calls carry them. The test sets
// m_Ready to choose what IsReady answers.
class RecordingSource final : public zev::TextureRenderSource {
 public:
  void Update(float step, zev::RenderContext* context) override {
    m_Calls.push_back("update");
    m_Steps.push_back(step);
    m_Contexts.push_back(context);
  }
  void OnEndView() override { m_Calls.push_back("end"); }
  void OnViewDone() override { m_Calls.push_back("done"); }
  void Reset(uint32_t value, zev::RenderContext* context) override {
    m_Calls.push_back("reset " + std::to_string(value));
    m_Contexts.push_back(context);
  }
  void SetActive(uint32_t on) override { m_Calls.push_back(on ? "start" : "stop"); }
  uint32_t IsReady() const override { return m_Ready; }
  std::vector<std::string> m_Calls;
  // The registry hands the sources the render context it is handed.
  std::vector<zev::RenderContext*> m_Contexts;
  std::vector<float> m_Steps;
  uint32_t m_Ready = 0;
};

class RegistryOnDevice : public zevtest::CreatedDevice {
 protected:
  // The registry gets its device before any texture is added, since its updates create device
  // textures on it.
  void SetUp() override {
    CreatedDevice::SetUp();
    zev::GraphicsDevice* device = Create();
    ASSERT_NE(device, nullptr);
    m_Registry.UseDevice(device);
    ASSERT_EQ(loa::g_pInterface, nullptr) << "releases destroy at once";
  }
  // Each texture leaves its slot before it is destroyed, so the registry keeps no pointer to a
  // dead one, and all of this happens before the base class takes the device down. Textures that a
  // test has already unregistered pass through here again without harm.
  void TearDown() override {
    for (Texture* t : m_Textures) {
      m_Registry.Unregister(t);
      t->Destroy();
    }
    m_Textures.clear();
    CreatedDevice::TearDown();
  }
  Texture* Make() {
    m_Textures.push_back(BlankTexture());
    return m_Textures.back();
  }
  zev::TextureRegistry m_Registry;
  // Every texture from Make, owned here until TearDown, whether or not it was ever added.
  std::vector<Texture*> m_Textures;
};

TEST_F(RegistryOnDevice, OneSlotPerTextureFirstFreeAndGrowth) {
  Texture* a = Make();
  EXPECT_TRUE(m_Registry.Add(a));
  // Adding a registered texture again succeeds and keeps its slot, so both counts stay at 1.
  EXPECT_TRUE(m_Registry.Add(a));
  EXPECT_EQ(m_Registry.GetSlotCount(), 1u);
  EXPECT_EQ(m_Registry.GetRegisteredCount(), 1u);
  EXPECT_EQ(a->m_registrySlot, 0);
  EXPECT_TRUE(m_Registry.IsDirty());
  EXPECT_EQ(m_Registry.GetSlotCapacity(), 200u) << "the first growth";
  // One texture is in already, so 199 more fill the 200 slots exactly and the next one forces the
  // growth to 200 + 100 = 300.
  for (int i = 0; i < 199; ++i) ASSERT_TRUE(m_Registry.Add(Make()));
  EXPECT_EQ(m_Registry.GetSlotCapacity(), 200u);
  Texture* extra = Make();
  ASSERT_TRUE(m_Registry.Add(extra));
  EXPECT_EQ(extra->m_registrySlot, 200);
  EXPECT_EQ(m_Registry.GetSlotCapacity(), 300u) << "then by half";
  // A freed slot is the first free one.
  Texture* tenth = m_Registry.GetSlot(10);
  m_Registry.Unregister(tenth);
  // 0xFFFF is the slot number of a texture that has no slot.
  EXPECT_EQ(tenth->m_registrySlot, 0xFFFF);
  EXPECT_EQ(m_Registry.GetRegisteredCount(), 200u);
  Texture* next = Make();
  ASSERT_TRUE(m_Registry.Add(next));
  EXPECT_EQ(next->m_registrySlot, 10);
  // The slot count is the length of the used range, not the number of textures: it stayed at 201
  // while slot 10 was empty, when the registered count fell to 200.
  EXPECT_EQ(m_Registry.GetSlotCount(), 201u);
}

TEST_F(RegistryOnDevice, ASlotHeldByAnotherTextureIsNotTakenOver) {
  RegistryLog log;
  Texture* owner = Make();
  Texture* intruder = Make();
  ASSERT_TRUE(m_Registry.Add(owner));
  intruder->m_registrySlot = owner->m_registrySlot;  // a stale or copied slot number
  // Add compares the slot's holder with the texture instead of believing the number. Slot 0 holds
  // the owner, so the mismatch is logged and the intruder gets the first free slot, 1.
  ASSERT_TRUE(m_Registry.Add(intruder));
  EXPECT_EQ(m_Registry.GetSlot(0), owner);
  EXPECT_EQ(intruder->m_registrySlot, 1);
  EXPECT_EQ(m_Registry.GetSlot(1), intruder);
  EXPECT_TRUE(RegistryLog::Contains("belongs to another texture"));
  // Unregistering a texture whose slot number is not its own frees nothing.
  Texture* stranger = Make();
  // Slot 0 is the owner's. Unregister makes the same comparison, so the owner stays in and the
  // registered count stays at 2.
  stranger->m_registrySlot = 0;
  m_Registry.Unregister(stranger);
  EXPECT_EQ(m_Registry.GetSlot(0), owner);
  EXPECT_EQ(m_Registry.GetRegisteredCount(), 2u);
}

TEST(RegistryLimit, AFullRegistryReportsTheTextureItCannotTake) {
  RegistryLog log;
  zev::TextureRegistry registry;
  Texture shared;  // the same object in every slot is enough to fill them
  // One separate texture for each slot from 0 to 0xFFFE, because Add gives a texture no second
  // slot. The number 0xFFFF means no slot, so 65535 textures is the limit, and the one above is
  // refused and keeps 0xFFFF.
  std::vector<std::unique_ptr<Texture>> textures;
  textures.reserve(0xFFFF);
  for (uint32_t i = 0; i < 0xFFFF; ++i) {
    textures.push_back(std::make_unique<Texture>());
    ASSERT_TRUE(registry.Add(textures.back().get())) << i;
  }
  EXPECT_EQ(registry.GetSlotCount(), 0xFFFFu);
  EXPECT_FALSE(registry.Add(&shared));
  EXPECT_EQ(shared.m_registrySlot, 0xFFFF);
  EXPECT_TRUE(RegistryLog::Contains("no slot can be had"));
  // Emptied by hand while both sides are alive; these textures are owned by the vector and not by
  // the fixture.
  for (auto& t : textures) registry.Unregister(t.get());
  EXPECT_EQ(registry.GetRegisteredCount(), 0u);
}

TEST_F(RegistryOnDevice, UpdateWithABudgetAndTheBudgetInBytes) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(m_Registry.Add(Make()));
  // Starts at slot 5 and makes at most three textures, those in slots 5, 6 and 7. The result is
  // the last slot handled, from which a caller can tell where to go on.
  EXPECT_EQ(m_Registry.Update(5, 3), 7u);
  for (uint32_t i = 0; i < 10; ++i) {
    const bool made = i >= 5 && i <= 7;
    EXPECT_EQ(m_Registry.GetSlot(i)->m_gfxTexture != nullptr, made) << i;
  }
  EXPECT_TRUE(m_Registry.IsDirty()) << "a limited pass leaves the flag";
  // A budget of 0 means no limit: the pass makes the seven still missing, clears the dirty flag
  // and returns 0.
  EXPECT_EQ(m_Registry.Update(0, 0), 0u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_NE(m_Registry.GetSlot(i)->m_gfxTexture, nullptr) << i;
  EXPECT_FALSE(m_Registry.IsDirty());
  EXPECT_GE(m_Registry.GetTiming(zev::TextureRegistry::kTimeUpdate), 0.0f);

  // The budget is given in megabytes and kept in bytes: 100 x 1024 x 1024 = 104857600. The default
  // of 0x4000000 is 64 megabytes.
  m_Registry.SetBudget(100);
  EXPECT_EQ(m_Registry.GetBudget(), 104857600u);
  EXPECT_EQ(zev::TextureRegistry::kDefaultBudget, 0x4000000u);
  m_Registry.SetStreamingMode(1);
  EXPECT_TRUE(m_Registry.IsStreamingMode());
  // Just the value 1 reads as streaming mode; 2 doesn't count as on, though it isn't zero.
  m_Registry.SetStreamingMode(2);
  EXPECT_FALSE(m_Registry.IsStreamingMode());

  // Borrowed device textures are forgotten, owned ones stay.
  Texture* borrowing = Make();
  borrowing->m_flags |= Texture::kBorrowed;
  // Two textures now point at one device texture. Dropping clears the borrower's pointer and must
  // leave the owner's in slot 0 as it is.
  borrowing->m_gfxTexture = m_Registry.GetSlot(0)->m_gfxTexture;
  ASSERT_TRUE(m_Registry.Add(borrowing));
  m_Registry.DropUnloadedDeviceTextures();
  EXPECT_EQ(borrowing->m_gfxTexture, nullptr);
  EXPECT_NE(m_Registry.GetSlot(0)->m_gfxTexture, nullptr);
}

TEST_F(RegistryOnDevice, RenderSourcesHearFrameAndViewBoundaries) {
  RecordingSource source;
  Texture* drawn = Make();
  drawn->m_generator = new TextureGeneratorRecord{&source, 2};
  ASSERT_TRUE(m_Registry.Add(drawn));
  ASSERT_TRUE(m_Registry.Add(Make()));  // no source
  EXPECT_EQ(m_Registry.GetSourceCount(), 1u);

  // No device texture yet: nothing drawn, unless the source draws without.
  m_Registry.OnBeginView(0.5f, nullptr);
  m_Registry.OnViewDone();
  EXPECT_TRUE(source.m_Calls.empty());
  source.mu32_Flags = zev::TextureRenderSource::kWithoutDevice;
  // Never used for drawing; its address is what the recorded contexts are compared with.
  zev::RenderContext viewing;
  zev::RenderContext* const context = &viewing;
  m_Registry.OnBeginView(0.25f, context);
  EXPECT_EQ(source.m_Calls, std::vector<std::string>{"update"});
  EXPECT_EQ(source.m_Steps, std::vector<float>{0.25f}) << "the source draws with the view's step";
  source.m_Calls.clear();
  // Clears the permission to draw without a device texture along with any mark the last draw left,
  // so the next part starts afresh.
  source.mu32_Flags = 0;

  // Makes the device texture, after which the source is drawn without needing the flag.
  m_Registry.Update();
  ASSERT_NE(drawn->m_gfxTexture, nullptr);
  m_Registry.OnBeginFrame();
  m_Registry.OnBeginView(0.5f, context);
  m_Registry.OnEndView();
  m_Registry.OnViewDone();
  m_Registry.OnReset(7, context);
  const std::vector<std::string> frame = {"update", "end", "done", "reset 7"};
  EXPECT_EQ(source.m_Calls, frame);
  // Three contexts: the update at step 0.25, the update at step 0.5 and the reset. The end and
  // done calls carry none.
  EXPECT_EQ(source.m_Contexts, std::vector<zev::RenderContext*>(3, context)) << "each call names the context";
  EXPECT_TRUE(source.mu32_Flags & zev::TextureRenderSource::kUpdated);

  // Single-shot: drawn once until a frame clears the mark.
  source.m_Calls.clear();
  // Added to the flags, not assigned, so the updated mark from the last view remains and the next
  // view skips the source. OnBeginFrame clears the mark.
  source.mu32_Flags |= zev::TextureRenderSource::kSingleShot;
  m_Registry.OnBeginView(0.5f, context);
  EXPECT_TRUE(source.m_Calls.empty());
  m_Registry.OnBeginFrame();
  m_Registry.OnBeginView(0.5f, context);
  EXPECT_EQ(source.m_Calls, std::vector<std::string>{"update"});

  m_Registry.Unregister(drawn);
  EXPECT_EQ(m_Registry.GetSourceCount(), 0u);
  // The source is a local that dies before TearDown destroys the texture, so the record must let
  // go of it first. Unregister comes before this, while the source can still be reached.
  drawn->m_generator->generator = nullptr;
}

TEST_F(RegistryOnDevice, VisibilityReferencesRequestOnTheFirstAndCancelOnTheLast) {
  // The library's registry is another renderer's: the references go to the
  // registry holding the texture.
  zev::TextureRegistry other;
  zev::TextureRegistry* saved = zev::g_pTextureRegistry;
  // With the global pointing at an empty registry, a reference that went through it instead of
  // through the texture's own registry would show up in the pending count of the other one.
  zev::g_pTextureRegistry = &other;
  // Only a texture with both visibility streaming bytes counts.
  const struct {
    uint8_t a, b;
    bool counts;
  } kinds[] = {{1, 0, false}, {0, 1, false}, {1, 1, true}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(testing::Message() << "bytes " << int(k.a) << ", " << int(k.b));
    Texture* texture = Make();
    texture->m_streaming[zev::TextureRegistry::kStreamA] = k.a;
    texture->m_streaming[zev::TextureRegistry::kStreamB] = k.b;
    ASSERT_TRUE(m_Registry.Add(texture));
    texture->AddVisibilityRef();
    // Just the step from 0 to 1 makes a request, so the second reference raises the count to 2 and
    // leaves one pending entry.
    texture->AddVisibilityRef();
    EXPECT_EQ(texture->m_visibilityRefs, k.counts ? 2u : 0u);
    EXPECT_EQ(m_Registry.GetPendingCount(), k.counts ? 1u : 0u) << "requested once";
    texture->ReleaseVisibilityRef();
    EXPECT_EQ(m_Registry.GetPendingCount(), k.counts ? 1u : 0u) << "one reference is left";
    texture->ReleaseVisibilityRef();
    // The count is already 0; going below would wrap it round to a large number and the next
    // reference would no longer be a first one.
    texture->ReleaseVisibilityRef();  // one too many changes nothing
    EXPECT_EQ(texture->m_visibilityRefs, 0u);
    EXPECT_EQ(m_Registry.GetPendingCount(), 0u);
    texture->AddVisibilityRef();
    EXPECT_EQ(m_Registry.GetPendingCount(), k.counts ? 1u : 0u) << "a new first reference asks again";
    texture->ReleaseVisibilityRef();
  }

  // A full count does not wrap to 0: the next release keeps the request.
  Texture* busy = Make();
  busy->m_streaming[zev::TextureRegistry::kStreamA] = busy->m_streaming[zev::TextureRegistry::kStreamB] = 1;
  ASSERT_TRUE(m_Registry.Add(busy));
  busy->AddVisibilityRef();
  // Puts the count at its 16-bit maximum. The next reference leaves it there, and the release
  // brings it to 0xFFFE with the request still pending. Had it wrapped to 0, the texture would
  // have looked unreferenced.
  busy->m_visibilityRefs = 0xFFFF;
  busy->AddVisibilityRef();
  busy->ReleaseVisibilityRef();
  EXPECT_EQ(busy->m_visibilityRefs, 0xFFFEu);
  EXPECT_EQ(m_Registry.GetPendingCount(), 1u);
  EXPECT_EQ(other.GetPendingCount(), 0u);
  // Out of its slot the texture reaches no registry.
  m_Registry.Unregister(busy);
  EXPECT_EQ(busy->m_registry, nullptr);
  // Back to 0 so that the call below is a first reference, the kind that would make a request if
  // the texture had a registry.
  busy->m_visibilityRefs = 0;
  busy->AddVisibilityRef();
  EXPECT_EQ(m_Registry.GetPendingCount(), 0u);
  EXPECT_EQ(other.GetPendingCount(), 0u);
  // The other registry is a local, so the global must not point at it after the test.
  zev::g_pTextureRegistry = saved;
}

TEST_F(RegistryOnDevice, VisibilityStreamingLists) {
  RecordingSource source;
  Texture* streamed = Make();
  // Stream byte A alone is enough for a direct request, while the visibility references need B as
  // well.
  streamed->m_streaming[zev::TextureRegistry::kStreamA] = 1;
  Texture* plain = Make();
  ASSERT_TRUE(m_Registry.Add(streamed));
  ASSERT_TRUE(m_Registry.Add(plain));

  m_Registry.RequestResident(plain);  // does not stream
  m_Registry.RequestResident(nullptr);
  EXPECT_EQ(m_Registry.GetPendingCount(), 0u);
  m_Registry.RequestResident(streamed);
  m_Registry.RequestResident(streamed);
  EXPECT_EQ(m_Registry.GetPendingCount(), 1u) << "once";
  m_Registry.MarkVisible(streamed);
  EXPECT_EQ(m_Registry.GetVisibleCount(), 1u);
  m_Registry.CancelResident(streamed);
  EXPECT_EQ(m_Registry.GetPendingCount(), 0u);
  // The request was cancelled while still pending, so nothing had become resident and the count
  // must not be lowered for it.
  EXPECT_EQ(m_Registry.GetResidentCount(), 0) << "never below 0";

  // Streaming through a source: the resident set, started when not ready.
  Texture* sourced = Make();
  sourced->m_generator = new TextureGeneratorRecord{&source, 2};
  // With all three bytes set and a source in the record, a request puts the slot into the resident
  // set at once and starts the source if it isn't ready.
  sourced->m_streaming[zev::TextureRegistry::kStreamA] = 1;
  sourced->m_streaming[zev::TextureRegistry::kStreamB] = 1;
  sourced->m_streaming[zev::TextureRegistry::kStreamC] = 1;
  ASSERT_TRUE(m_Registry.Add(sourced));
  m_Registry.RequestResident(sourced);
  EXPECT_TRUE(m_Registry.IsResident(sourced->m_registrySlot));
  EXPECT_EQ(source.m_Calls, std::vector<std::string>{"start"});
  source.m_Ready = 1;
  // Asking again neither adds a second entry nor starts the source, which now reports ready.
  m_Registry.RequestResident(sourced);
  EXPECT_EQ(m_Registry.GetResidentSetCount(), 1u);
  EXPECT_EQ(source.m_Calls.size(), 1u) << "a ready source is not started again";
  // Leaving the registry undoes the request: the slot leaves the resident set, the source is
  // stopped and stream byte C is cleared.
  m_Registry.Unregister(sourced);
  EXPECT_EQ(m_Registry.GetResidentSetCount(), 0u);
  EXPECT_EQ(source.m_Calls.back(), "stop");
  EXPECT_EQ(sourced->m_streaming[zev::TextureRegistry::kStreamC], 0);
  sourced->m_generator->generator = nullptr;

  // Shutdown's flush: a pending texture drops what streaming brought in; a
  // pending slot whose texture went is removed.
  Texture* kept = Make();
  kept->m_streaming[zev::TextureRegistry::kStreamA] = 1;
  ASSERT_TRUE(m_Registry.Add(kept));
  m_Registry.Update();
  ASSERT_NE(kept->m_gfxTexture, nullptr);
  kept->m_streamingWord = 1;  // its data came by streaming
  m_Registry.RequestResident(streamed);
  streamed->m_streamingWord = 0;
  // The request is made with the word at 0, and the word is set to 1 only afterwards. That leaves
  // a texture that is still pending while its data counts as streamed in, the state the flush has
  // to undo.
  kept->m_streamingWord = 0;
  m_Registry.RequestResident(kept);
  kept->m_streamingWord = 1;
  // With the byte at 0, Unregister leaves the pending entry alone. The list then names a slot
  // without a texture, and the pending count stays at 2.
  streamed->m_streaming[zev::TextureRegistry::kStreamA] = 0;  // left the lists' care
  m_Registry.Unregister(streamed);
  EXPECT_EQ(m_Registry.GetPendingCount(), 2u);
  m_Registry.FlushPending();
  // The texture that is still registered keeps its pending entry and loses its device texture and
  // streaming word, so it could be streamed in again.
  EXPECT_EQ(m_Registry.GetPendingCount(), 1u) << "the freed slot went";
  EXPECT_EQ(kept->m_gfxTexture, nullptr);
  EXPECT_EQ(kept->m_streamingWord, 0);
  EXPECT_EQ(m_Registry.GetResidentCount(), 0);
}

}  // namespace
