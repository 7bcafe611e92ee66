// Event kinds that reach beyond the animation library: a trigger key calls
// its callable on the native script modifier of the callable's class, on
// the object the callable's key names, once per key as the track plays; a
// text key shows its text and speaker on the bound text display and posts
// its line to the handler of the track's script data.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "animation/eventtrack.h"
#include "animation/eventtrackplayer.h"
#include "engine/animation/tests/trackplay.h"
#include "kernel/services/textdisplay.h"
#include "script/modifier_ai.h"
#include "script/reflectiontypes.h"
#include "script/serializeddata.h"
#include "script/valuetypes.h"
#include "storage/reflx/chunkstream.h"
#include "storage/reflx/reflection.h"
#include "testsupport/resource/resourcetestutil.h"
#include "world/gao.h"
#include "world/text.h"

namespace {

using anim::EventTrack;
using anim::EventTrackList;
using anim::EventTrackPlayer;

// Serves one world object under its key.
class ObjectPreloader final : public restest::FakePreloader {
 public:
  void* GetObject(big::Key key) override { return key == m_Key ? m_pObject : nullptr; }
  big::Key m_Key = big::InvalidKey;
  void* m_pObject = nullptr;
};

// A native instance that records the first argument byte of each call,
// and the parameter blocks of the events it is posted.
class RecordingInstance final : public script::NativeScriptInstance {
 public:
  int32_t GetId() const override { return 7; }
  std::vector<uint8_t> m_Calls;
  std::vector<std::vector<uint8_t>> m_Events;
};

int32_t RecordCall(script::NativeScriptInstance* instance, const uint8_t* arguments, uint32_t size) {
  static_cast<RecordingInstance*>(instance)->m_Calls.push_back(size != 0 ? arguments[0] : 0);
  return 1;
}

int32_t RecordEvent(script::NativeScriptInstance* instance, const uint8_t* parameters, uint32_t size) {
  static_cast<RecordingInstance*>(instance)->m_Events.emplace_back(parameters, parameters + size);
  return 1;
}

class RecordingModel final : public script::NativeScriptModel {
 public:
  static constexpr uint32_t kOperation = 0x33;
  static constexpr uint32_t kEventOperation = 0x34;
  script::NativeScriptInstance* CreateInstance() override { return new RecordingInstance; }
  void DestroyInstance(script::NativeScriptInstance* instance) override { delete instance; }
  script::NativeOperation FindOperation(uint32_t id) override {
    return id == kOperation ? &RecordCall : id == kEventOperation ? &RecordEvent : nullptr;
  }
};

// Records what it is asked to show; bound while it lives.
class RecordingDisplay final : public events::TextDisplayInterface {
 public:
  struct Shown {
    big::Key text;
    bool again;
    float timeInKey, keyLength;
    Gao* speaker;
    bool operator==(const Shown&) const = default;
  };
  RecordingDisplay() : m_pPrevious(events::g_pTextDisplay.Get()) { events::g_pTextDisplay.Set(this); }
  ~RecordingDisplay() override { events::g_pTextDisplay.Set(m_pPrevious); }
  uint32_t GetKind() const override { return 0; }
  com::ClassDescriptor* GetClassDescriptor() const override { return nullptr; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<events::TextDisplayInterface>(this, id); }
  void ShowText(big::Key text, bool again, float timeInKey, float keyLength, Gao* speaker) override {
    m_Shown.push_back({text, again, timeInKey, keyLength, speaker});
  }
  std::vector<Shown> m_Shown;

 private:
  events::TextDisplayInterface* m_pPrevious;
};

class ScriptKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reflx::g_pClassRegistrator.Set(&registry_);
    reflx::g_pIdentifiableServices.Set(&services_);
    script::RegisterScriptReflectionTypes();
  }
  void TearDown() override {
    player_.StopAll();
    for (auto& [m, on] : natives_) on->RemoveModifier(m.get());
    reflx::g_pIdentifiableServices.Set(nullptr);
    reflx::g_pClassRegistrator.Set(nullptr);
  }

  script::Modifier_AI* AttachNative(const char* className, Gao* on = nullptr) {
    if (!on) on = &target_;
    auto& modifier = natives_.emplace_back(std::make_unique<script::Modifier_AI>(), on).first;
    modifier->SetClassName(className);
    modifier->mp_Owner = on;
    modifier->Bind(&model_);
    EXPECT_TRUE(modifier->CreateInstance());
    on->AddModifier(modifier.get());
    return modifier.get();
  }
  static const std::vector<uint8_t>& CallsOf(script::Modifier_AI* m) {
    return static_cast<RecordingInstance*>(m->GetInstance())->m_Calls;
  }
  static const std::vector<std::vector<uint8_t>>& EventsOf(script::Modifier_AI* m) {
    return static_cast<RecordingInstance*>(m->GetInstance())->m_Events;
  }

  // The script data of a callable as an event-track file carries it: a
  // chunk whose payload is the callable's object chunk.
  ai::SerializedData* CallData(big::Key object, int32_t classId, uint8_t argument,
                               uint32_t operation = RecordingModel::kOperation) {
    ai::Trigger source;
    source.m_operationId = static_cast<int32_t>(operation);
    source.m_obj = object;
    source.m_classId = classId;
    source.m_fileBuffer = reflx::DynamicArray{&argument, 1, 1};
    data::ChunkWriter inner(false);
    services_.WriteObject(&source, inner, ai::Trigger::kClassId, reflx::kKindSingle, 255);
    source.m_fileBuffer = reflx::DynamicArray{nullptr, 0, 0};
    data::ChunkWriter outer(false);
    outer.OpenChunk(0x5C);
    outer.WriteBytes(inner.GetBytes().data(), inner.GetBytes().size());
    outer.CloseChunk();
    auto* data = new ai::SerializedData();
    data::ChunkReader reader(outer.GetBytes().data(), outer.GetBytes().size(), false);
    EXPECT_TRUE(data->Load(reader));
    return data;
  }

  // Plays a track of the kind with keys at the frames (0.1 s a frame).
  template <class Track>
  Track* Play(std::initializer_list<uint16_t> frames, uint32_t kind, anim::EventObjectTable* objects = nullptr) {
    Track* t = animtest::MakeTrack<Track>(kind, frames);
    animtest::PlayOneTrack(player_, preloader_, &owner_, t, 0.1f, objects);
    return t;
  }

  reflx::ClassRegistrator registry_;
  reflx::IdentifiableServices services_;
  ObjectPreloader preloader_;
  RecordingModel model_;
  Gao owner_, target_;
  std::vector<std::pair<std::unique_ptr<script::Modifier_AI>, Gao*>> natives_;
  EventTrackPlayer player_;
};

TEST_F(ScriptKindsTest, TriggerKeysCallTheirCallableOnceOnTheObjectTheyName) {
  script::Modifier_AI* other = AttachNative("game::Lamp");
  script::Modifier_AI* door = AttachNative("game::Door");
  constexpr big::Key kTargetKey = 0x7700;
  preloader_.m_Key = kTargetKey;
  preloader_.m_pObject = &target_;
  const auto doorClass = static_cast<int32_t>(door->GetNameHash());

  auto* track = Play<anim::TriggerTrack>({0, 10, 20, 30, 40, 50}, EventTrack::kTrigger);
  track->KeyAt(0)->m_pCall = CallData(kTargetKey, doorClass, 11);
  // Key 1 has no call.
  track->KeyAt(2)->m_pCall = CallData(kTargetKey, doorClass, 33);
  track->KeyAt(3)->m_pCall = CallData(0x7701, doorClass, 44);  // names no loaded object
  track->KeyAt(4)->m_pCall = CallData(kTargetKey, doorClass, 55);

  player_.Advance(0.05f);
  player_.Advance(0.04f);
  EXPECT_EQ(CallsOf(door), std::vector<uint8_t>{11}) << "a key calls once however often the track advances";
  player_.Advance(2.0f);  // through key 1 into key 2
  EXPECT_EQ(CallsOf(door), (std::vector<uint8_t>{11, 33}));
  player_.Advance(1.0f);  // key 3: the object is not there
  preloader_.m_pObject = nullptr;
  player_.Advance(1.0f);  // key 4: its object has gone since the list was read
  EXPECT_EQ(CallsOf(door), (std::vector<uint8_t>{11, 33}));
  EXPECT_TRUE(CallsOf(other).empty()) << "only the modifier of the callable's class is called";
}

}  // namespace

namespace {

TEST_F(ScriptKindsTest, TextKeysShowTheirTextAndSpeakerOnTheDisplay) {
  anim::EventObjectTable objects;
  objects.Add({4, anim::EventObjectTable::kObject, &target_, 0});
  LocalisedText line;
  line.m_Key = 0x6100;
  auto* track = Play<anim::TextTrack>({0, 10, 20, 30}, EventTrack::kText, &objects);
  track->KeyAt(0)->m_pText = &line;
  track->KeyAt(0)->m_Speaker = 4;
  track->KeyAt(1)->m_Speaker = 9;  // no such entry: nobody speaks
  track->KeyAt(2)->m_pText = &line;
  track->KeyAt(2)->m_Flags = 0;     // shown at every step

  player_.Advance(0.25f);  // nothing bound: the key is passed over
  RecordingDisplay display;
  using Shown = RecordingDisplay::Shown;
  player_.Advance(1.0f);
  player_.Advance(1.0f);
  player_.Advance(0.5f);
  const std::vector<Shown> expected = {
      {big::InvalidKey, false, 0.25f, 1.0f, nullptr},  // key 1 entered
      {0x6100, false, 0.25f, 1.0f, nullptr},           // key 2 entered
      {0x6100, true, 0.75f, 1.0f, nullptr},            // and again
  };
  EXPECT_EQ(display.m_Shown, expected);
  player_.SetTime(0.0f);
  display.m_Shown.clear();
  player_.Advance(0.1f);
  ASSERT_EQ(display.m_Shown.size(), 1u);
  EXPECT_EQ(display.m_Shown[0].text, 0x6100u);
  EXPECT_EQ(display.m_Shown[0].speaker, &target_) << "the speaker from the player's object table";
}

// The line's event: a stock with the text key and the display time.
std::vector<uint8_t> LineEvent(big::Key text, float displayTime) {
  Stock stock{};
  stock.mai32_Int[0] = static_cast<int32_t>(text);
  stock.maf_Float[0] = displayTime;
  std::vector<uint8_t> bytes(sizeof stock);
  std::memcpy(bytes.data(), &stock, sizeof stock);
  return bytes;
}

TEST_F(ScriptKindsTest, TextKeysPostTheirLineToTheHandlerOfTheScriptData) {
  script::Modifier_AI* door = AttachNative("game::Door");
  script::Modifier_AI* ownDoor = AttachNative("game::Door", &owner_);
  constexpr big::Key kTargetKey = 0x7700;
  preloader_.m_Key = kTargetKey;
  preloader_.m_pObject = &target_;
  const auto doorClass = static_cast<int32_t>(door->GetNameHash());
  LocalisedText line;
  line.m_Key = 0x6100;
  // Keys of 1 s and 2 s; no display is bound, the event goes all the same.
  auto* track = Play<anim::TextTrack>({0, 10, 30, 40}, EventTrack::kText);
  track->KeyAt(0)->m_pText = &line;
  delete track->m_pScriptData;
  track->m_pScriptData = CallData(kTargetKey, doorClass, 0, RecordingModel::kEventOperation);

  player_.Advance(0.05f);
  player_.Advance(0.05f);  // applied once
  player_.Advance(1.0f);
  EXPECT_EQ(EventsOf(door), (std::vector<std::vector<uint8_t>>{LineEvent(0x6100, 1.0f),
                                                               LineEvent(big::InvalidKey, 2.0f)}));
  // The fixed display time, whatever the key's length.
  track->m_TextOptions |= anim::TextTrack::kFixedDisplayTime;
  player_.SetTime(0.0f);
  player_.Advance(0.05f);
  EXPECT_EQ(EventsOf(door).back(), LineEvent(0x6100, 10000.0f));
  // A handler that names no object goes to the object playing the track.
  delete track->m_pScriptData;
  track->m_pScriptData = CallData(big::InvalidKey, doorClass, 0, RecordingModel::kEventOperation);
  player_.Advance(1.0f);
  EXPECT_EQ(EventsOf(ownDoor), std::vector<std::vector<uint8_t>>{LineEvent(big::InvalidKey, 10000.0f)});
  EXPECT_EQ(EventsOf(door).size(), 3u);
  // Script data that holds no handler posts nothing.
  delete track->m_pScriptData;
  track->m_pScriptData = new ai::SerializedData();
  player_.SetTime(0.0f);
  player_.Advance(0.05f);
  EXPECT_EQ(EventsOf(door).size(), 3u);
  EXPECT_EQ(EventsOf(ownDoor).size(), 1u);
}

}  // namespace
