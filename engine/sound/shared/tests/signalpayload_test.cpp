#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/tests/servicestubs.h"
#include "kernel/big/fileheader.h"
#include "animation/signalpayload.h"
#include "soundsharedtestsupport.h"
#include "testsupport/modifiers/countingobjects.h"

namespace {

// Records the sound calls of the signals; kit items are (kit, bank, id)
// triples of the table, each with its own descriptor.
class SignalSoundStub : public soundshared::SignalSoundInterface {
 public:
  void* FindInterface(com::InterfaceId id) override {
    return com::AnswerFor<soundshared::SignalSoundInterface>(this, id);
  }
  struct Item {
    Modifier* kit;
    uint32_t bank, sound;
  };
  void* GetKitItem(Modifier* kit, uint32_t bank, uint32_t sound) override {
    for (Item& item : m_Items)
      if (item.kit == kit && item.bank == bank && item.sound == sound) return &item;
    return nullptr;
  }
  uint32_t Play(void* descriptor, uint32_t flags, Modifier* source) override {
    m_Log.push_back("play " + Name(descriptor) + " flags " + std::to_string(flags) +
                    (source == static_cast<Item*>(descriptor)->kit ? " from its kit" : " from elsewhere"));
    return m_Handle;
  }
  void InstanceSetOwner(uint32_t handle, Gao* owner, bool position, bool orientation, int32_t bone) override {
    m_Log.push_back("owner " + std::to_string(handle) + " " + std::to_string(owner->m_Key) + " " +
                    std::to_string(position) + std::to_string(orientation) + " bone " + std::to_string(bone));
  }
  void BindInstanceToBone(uint32_t handle, Gao* owner, int32_t bone) override {
    m_Log.push_back("bind " + std::to_string(handle) + " " + std::to_string(owner->m_Key) + " bone " +
                    std::to_string(bone));
  }
  void StopDescriptorForOwner(void* descriptor, Gao* owner) override {
    m_Log.push_back("stop " + Name(descriptor) + " of " + std::to_string(owner->m_Key));
  }
  std::string Name(void* descriptor) const {
    return "item" + std::to_string(static_cast<Item*>(descriptor) - m_Items.data());
  }

  std::vector<Item> m_Items;
  std::vector<std::string> m_Log;
  uint32_t m_Handle = 77;
};
class SignalSound final : public ksvc::Registered<SignalSound, SignalSoundStub> {
 public:
  static constexpr const char* kImplementationName = "soundsharedtest::SignalSound";
};

// The payload part of a sound key and a header of the track list's version.
struct SignalKey {
  SignalKey(uint32_t version, bool big) : bytes(big), version(version), big(big) {}
  sstest::Bytes bytes;
  uint32_t version;
  bool big;
  std::vector<uint8_t> file;
  std::unique_ptr<MemoryStream> headerStream;
  big::FileHeader header;
  void MakeHeader() {
    file = testsupport::ResourceFileWriter(0, version).Build();
    headerStream = std::make_unique<MemoryStream>(file.data(), static_cast<uint32_t>(file.size()));
    StreamReader reader(headerStream.get(), false);
    ASSERT_EQ(header.Read(reader), big::FileHeader::kSize);
  }
};

SignalPayload* SignalSoundPayload(uint32_t rank, uint32_t bank, uint32_t sound, uint32_t channel) {
  auto* p = static_cast<SoundSignalPayload*>(SignalPayload::Create(SignalPayload::kTypeSound));
  p->mu32_ModifierRank = rank;
  p->mu32_Bank = bank;
  p->mu32_SoundId = sound;
  p->mu32_Channel = channel;
  return p;
}

TEST(SignalPayload, DefaultsAndKeyFormatsByVersionInBothByteOrders) {
  SignalPayload* id = SignalPayload::Create(SignalPayload::kTypeId);
  EXPECT_EQ(static_cast<IdSignalPayload*>(id)->mu32_Id, 0u);
  auto* sound = static_cast<SoundSignalPayload*>(SignalPayload::Create(SignalPayload::kTypeSound));
  EXPECT_EQ(sound->mu32_Channel, 255u);
  EXPECT_EQ(SignalPayload::Create(2), nullptr);
  id->Release();
  sound->Release();

  for (bool big : sstest::kByteOrders) {
    for (uint32_t version : {33u, 34u}) {
      SignalKey key(version, big);
      key.MakeHeader();
      key.bytes.W().U32(2).U32(5).U32(9).U32(12);
      sstest::Reading r(key.bytes.Take(), big);
      auto* p = static_cast<SoundSignalPayload*>(SignalPayload::Create(SignalPayload::kTypeSound));
      ASSERT_TRUE(p->Read(r.reader, key.header));
      EXPECT_EQ(p->mu32_ModifierRank, 2u);
      if (version == 33) {
        // No bank before version 34: the next word is the sound id.
        EXPECT_EQ(p->mu32_Bank, 0u);
        EXPECT_EQ(p->mu32_SoundId, 5u);
        EXPECT_EQ(p->mu32_Channel, 9u);
        EXPECT_EQ(r.Consumed(), 12u);
      } else {
        EXPECT_EQ(p->mu32_Bank, 5u);
        EXPECT_EQ(p->mu32_SoundId, 9u);
        EXPECT_EQ(p->mu32_Channel, 12u);
        EXPECT_EQ(r.Consumed(), 16u);
      }
      p->Release();
    }
  }
  // A shared payload lives until its last holder lets it go (the leak
  // checker and the address sanitizer watch both sides).
  SignalPayload* shared = SignalPayload::Create(SignalPayload::kTypeId);
  shared->AddRef();
  shared->Release();
  static_cast<IdSignalPayload*>(shared)->mu32_Id = 4;
  shared->Release();
}

TEST(SignalPayload, ShortKeysAreRefusedAndLeaveTheDefaults) {
  for (uint32_t version : {33u, 40u}) {
    SignalKey key(version, true);
    key.MakeHeader();
    key.bytes.W().U32(1).U32(2).U32(3).U32(4);
    std::vector<uint8_t>& bytes = key.bytes.Take();
    bytes.resize(version == 33 ? 12 : 16);
    sstest::ExpectEveryTruncationRefused(bytes, true, [&](StreamReader& reader) {
      auto* p = static_cast<SoundSignalPayload*>(SignalPayload::Create(SignalPayload::kTypeSound));
      const bool ok = p->Read(reader, key.header);
      EXPECT_EQ(p->mu32_Channel, 255u);
      p->Release();
      return ok;
    });
  }
  std::vector<uint8_t> three = {1, 2, 3};
  sstest::Reading r(three, false);
  SignalKey key(40, false);
  key.MakeHeader();
  SignalPayload* id = SignalPayload::Create(SignalPayload::kTypeId);
  EXPECT_FALSE(id->Read(r.reader, key.header));
  id->Release();
}

class SignalApply : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(sound.Get(), nullptr);
    object = objects.Make(100, {22, 22});
    other = objects.Make(200, {22});
    kit0 = object->GetModifier(22, 0);
    kit1 = object->GetModifier(22, 1);
    // Bank 1 of the second kit holds sound 4 (item 0); the other object's
    // kit holds the same entry of its own (item 1).
    sound->m_Items = {{kit1, 1, 4}, {other->GetModifier(22, 0), 1, 4}};
  }
  ksvc::ScopedService<SignalSound> sound{"soundshared::SignalSoundInterface"};
  modtest::CountingObjects objects;
  Gao* object = nullptr;
  Gao* other = nullptr;
  Modifier* kit0 = nullptr;
  Modifier* kit1 = nullptr;
};

TEST_F(SignalApply, StartPlaysFromTheKitAndBindsToTheChannel) {
  struct Case {
    uint32_t flags;
    uint32_t channel;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {1, 255, {"play item0 flags 3 from its kit", "owner 77 100 11 bone 255", "bind 77 100 bone 255"}},
      {1, 6, {"play item0 flags 3 from its kit", "owner 77 100 11 bone 255", "bind 77 100 bone 6"}},
      // Entered and left in one step under flags 3: the start alone.
      {3, 6, {"play item0 flags 3 from its kit", "owner 77 100 11 bone 255", "bind 77 100 bone 6"}},
      // The end stops every sound of that entry owned by the object.
      {2, 6, {"stop item0 of 100"}},
      // Left under a flags word without bit 1: applied with 0, nothing.
      {0, 6, {}},
  };
  for (const Case& c : cases) {
    sound->m_Log.clear();
    SignalPayload* p = SignalSoundPayload(1, 1, 4, c.channel);
    p->Apply(c.flags, object);
    EXPECT_EQ(sound->m_Log, c.log) << "flags " << c.flags;
    p->Release();
  }
}

TEST_F(SignalApply, MissingKitBankOrEntryOrRefusedPlayDoNothing) {
  const uint32_t targets[][3] = {
      {2, 1, 4},  // rank equal to the number of kits on the object
      {0, 1, 4},  // the first kit has no such bank
      {1, 0, 4},  // no such bank in the second kit
      {1, 1, 5},  // no such entry
  };
  for (const auto& t : targets) {
    for (uint32_t flags : {1u, 2u}) {
      sound->m_Log.clear();
      SignalPayload* p = SignalSoundPayload(t[0], t[1], t[2], 255);
      p->Apply(flags, object);
      EXPECT_TRUE(sound->m_Log.empty()) << t[0] << " " << t[1] << " " << t[2];
      p->Release();
    }
  }
  sound->m_Handle = 0;  // the engine refuses the sound: nothing is bound
  sound->m_Log.clear();
  SignalPayload* p = SignalSoundPayload(1, 1, 4, 6);
  p->Apply(1, object);
  EXPECT_EQ(sound->m_Log, std::vector<std::string>{"play item0 flags 3 from its kit"});
  p->Apply(1, nullptr);  // no object
  EXPECT_EQ(sound->m_Log.size(), 1u);
  p->Release();
}

}  // namespace
