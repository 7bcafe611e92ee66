#include "script/comchannels.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>

#include "kernel/mem/allocatorinterface.h"
#include "kernel/time/timer.h"
#include "script/valuetypes.h"
#include "world/gao.h"
#include "world/modifier.h"

namespace {

// What the owners' callbacks answer, by owner: int 1 and, when set, a new
// weight.
struct ComAnswer {
  int32_t answer = 1;
  float weight = -1.0f;
};
std::map<const Modifier*, ComAnswer>* g_pComAnswers = nullptr;
uint32_t g_ComCalls = 0;

void ComAnswerCallback(ModifierCallback* node, void* argument) {
  auto* event = static_cast<Stock*>(argument);
  ++g_ComCalls;
  const auto found = g_pComAnswers->find(reinterpret_cast<const Modifier*>(node->m_Data[0]));
  if (found == g_pComAnswers->end()) return;
  event->mai32_Int[0] = found->second.answer;
  if (found->second.weight >= 0.0f) event->maf_Float[0] = found->second.weight;
}

// A script owner placed in the world: a modifier on its own object.
struct ComOwner {
  Gao* object = nullptr;
  Modifier modifier;
  ComLinkId id{};

  explicit ComOwner(float x) {
    void* block = mem::GetAllocator()->AllocAligned(sizeof(Gao), alignof(Gao));
    object = ::new (block) Gao;
    object->AllocateTransforms(nullptr);
    object->SetGlobalPos(mth::Vector3{x, 0.0f, 0.0f}, true, false);
    modifier.mp_Owner = object;
    modifier.AddCallback(ComAnswerCallback, ComChannels::kKeyEmitterAsked, reinterpret_cast<uintptr_t>(&modifier));
    modifier.AddCallback(ComAnswerCallback, ComChannels::kKeyReceiverAsked, reinterpret_cast<uintptr_t>(&modifier));
  }
  ~ComOwner() {
    modifier.ClearCallbacks();
    modifier.mp_Owner = nullptr;
    object->~Gao();
    mem::GetAllocator()->FreeAligned(object);
  }
  ComEntry* Emit(uint32_t channel, int32_t param = 0) {
    return ComChannels::Register(&modifier, ComChannels::kEmitters, &id, channel, 0, 0.0f, param);
  }
  ComEntry* Receive(uint32_t channel, float period, uint16_t max = 10, int32_t param = 0) {
    return ComChannels::Register(&modifier, ComChannels::kReceivers, &id, channel, max, period, param);
  }
  Modifier* LinkedEmitter() {
    ComEntry* e = ComChannels::Resolve(&id);
    if (e == nullptr || e->mp_Link == nullptr) return nullptr;
    ComEntry* emitter = ComChannels::Resolve(&e->mp_Link->m_Emitter);
    return emitter != nullptr ? emitter->mp_Owner : nullptr;
  }
};

class ComChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_pComAnswers = &answers_;
    g_ComCalls = 0;
    ComChannels::Init();
  }
  void TearDown() override {
    ComChannels::Shutdown();
    g_pComAnswers = nullptr;
  }

  // The step of every frame the tests run.
  static constexpr float kStep = 0.1f;
  std::map<const Modifier*, ComAnswer> answers_;
};

TEST_F(ComChannelsTest, DecisionsLinkBestFirstUnlessCallbacksRefuseOrReweigh) {
  // kNegativePeriod: a receiver that never re-evaluates still keeps the
  // best pairing; a worse one later in the same decision does not replace it.
  enum Tweak { kNone, kNearRefuses, kFarReweighed, kReceiverRefusesNear, kNegativePeriod };
  for (Tweak tweak : {kNone, kNearRefuses, kFarReweighed, kReceiverRefusesNear, kNegativePeriod}) {
    ComChannels::Reset();
    answers_.clear();
    ComOwner receiver(0.0f), near(1.0f), far(3.0f);
    if (tweak == kNearRefuses) answers_[&near.modifier] = {0, -1.0f};
    if (tweak == kFarReweighed) answers_[&far.modifier] = {1, 1000.0f};
    // The receiver's callback runs second and sees the emitter as modifier 1.
    if (tweak == kReceiverRefusesNear) answers_[&receiver.modifier] = {0, -1.0f};
    for (int frame = 0; frame < 2; ++frame) {
      ASSERT_NE(near.Emit(5, 11), nullptr);
      ASSERT_NE(far.Emit(5, 22), nullptr);
      ASSERT_NE(receiver.Receive(5, tweak == kNegativePeriod ? -1.0f : 1.0f), nullptr);
      ComChannels::Update(kStep);
      // Nothing is decided in the update that evaluated the pairings.
      if (frame == 0) {
        EXPECT_EQ(receiver.LinkedEmitter(), nullptr) << tweak;
      }
    }
    Modifier* expected = tweak == kNone || tweak == kNegativePeriod ? &near.modifier : tweak == kReceiverRefusesNear ? nullptr : &far.modifier;
    EXPECT_EQ(receiver.LinkedEmitter(), expected) << tweak;
    ComOwner& other = expected == &near.modifier ? far : near;
    EXPECT_EQ(ComChannels::Resolve(&other.id)->mp_Link, nullptr) << tweak;
    if (expected != nullptr) {
      const ComEntry* link = ComChannels::Resolve(&receiver.id);
      EXPECT_FLOAT_EQ(link->mp_Link->mf_Timer, tweak == kNegativePeriod ? -1.0f : 1.0f);
    }
  }
}

TEST_F(ComChannelsTest, EntriesLiveWhileRegisteredAndIdsAreChecked) {
  ComOwner a(0.0f), b(2.0f);
  ComEntry* emitter = a.Emit(3);
  ASSERT_NE(emitter, nullptr);
  EXPECT_LT(a.id.mi32_Serial, 0);
  ASSERT_NE(b.Receive(3, 1.0f), nullptr);
  const ComLinkId emitterId = a.id, receiverId = b.id;
  ComChannels::Update(kStep);
  EXPECT_NE(ComChannels::Resolve(&emitterId), nullptr);
  ComChannels::Update(kStep);
  EXPECT_EQ(ComChannels::Resolve(&emitterId), nullptr);
  EXPECT_EQ(ComChannels::Resolve(&receiverId), nullptr);
  // A registration with the dead id makes a new entry in the freed slot,
  // under a new serial: the old id stays dead.
  ASSERT_NE(a.Emit(3), nullptr);
  EXPECT_EQ(a.id.mu16_Index, emitterId.mu16_Index);
  EXPECT_NE(a.id.mi32_Serial, emitterId.mi32_Serial);
  EXPECT_EQ(ComChannels::Resolve(&emitterId), nullptr);

  // Ids that never resolve: channel 0, a channel of 128 or more, an index
  // past the side's count, a null id.
  ComLinkId zero{};
  ASSERT_NE(ComChannels::Register(&a.modifier, ComChannels::kReceivers, &zero, 0, 1, 1.0f, 0), nullptr);
  EXPECT_EQ(ComChannels::Resolve(&zero), nullptr);
  ComLinkId bad = a.id;
  bad.mu16_Channel = 200;
  EXPECT_EQ(ComChannels::Resolve(&bad), nullptr);
  bad = a.id;
  bad.mu16_Index = 199;
  EXPECT_EQ(ComChannels::Resolve(&bad), nullptr);
  EXPECT_EQ(ComChannels::Resolve(nullptr), nullptr);
  EXPECT_EQ(ComChannels::Register(&a.modifier, ComChannels::kEmitters, &bad, 128, 0, 0.0f, 0), nullptr);

  // A side holds 200 entries; the next registration is refused, the id
  // left as it was.
  for (int i = 0; i < 200; ++i) {
    ComLinkId id{};
    ASSERT_NE(ComChannels::Register(&b.modifier, ComChannels::kReceivers, &id, 9, 1, 1.0f, 0), nullptr) << i;
  }
  ComLinkId refused{};
  EXPECT_EQ(ComChannels::Register(&b.modifier, ComChannels::kReceivers, &refused, 9, 1, 1.0f, 0), nullptr);
  EXPECT_EQ(refused.mu16_Channel, 0u);
}

TEST_F(ComChannelsTest, AnOwnerThatGoesLeavesNoEntryToAsk) {
  ComOwner emitter(0.0f), receiver(1.0f), other(2.0f);
  for (int frame = 0; frame < 3; ++frame) {
    emitter.Emit(8);
    receiver.Receive(8, 0.0f);
    other.Receive(8, 1.0f);
    ComChannels::Update(kStep);
  }
  ASSERT_EQ(receiver.LinkedEmitter(), &emitter.modifier);
  ASSERT_EQ(ComChannels::Resolve(&other.id)->mp_Concurrent, &receiver.modifier);
  // The receiver's instance goes between its registration and the pass.
  emitter.Emit(8);
  receiver.Receive(8, 0.0f);
  other.Receive(8, 1.0f);
  ComChannels::ReleaseOwner(&receiver.modifier);
  EXPECT_EQ(ComChannels::Resolve(&receiver.id), nullptr);
  EXPECT_EQ(ComChannels::Resolve(&emitter.id)->mp_Link, nullptr);
  EXPECT_EQ(ComChannels::Resolve(&other.id)->mp_Concurrent, nullptr);
  // The emitter's instance goes too: the pass asks nobody about it.
  ComChannels::ReleaseOwner(&emitter.modifier);
  const uint32_t calls = g_ComCalls;
  ComChannels::Update(kStep);
  EXPECT_EQ(g_ComCalls, calls);
  EXPECT_EQ(ComChannels::Resolve(&emitter.id), nullptr);
}

TEST_F(ComChannelsTest, PeriodZeroHoldsTheLinkAndOthersSeeTheEmitterBusy) {
  ComOwner emitter(0.0f), holder(1.0f), late(0.5f);
  for (int frame = 0; frame < 2; ++frame) {
    emitter.Emit(2);
    holder.Receive(2, 0.0f);
    ComChannels::Update(kStep);
  }
  ASSERT_EQ(holder.LinkedEmitter(), &emitter.modifier);
  const uint32_t callsBefore = g_ComCalls;
  for (int frame = 0; frame < 5; ++frame) {
    emitter.Emit(2);
    holder.Receive(2, 0.0f);
    late.Receive(2, 1.0f);
    ComChannels::Update(kStep);
  }
  EXPECT_EQ(holder.LinkedEmitter(), &emitter.modifier);
  EXPECT_EQ(late.LinkedEmitter(), nullptr);
  EXPECT_EQ(g_ComCalls, callsBefore);  // the busy emitter was never asked
  EXPECT_EQ(ComChannels::Resolve(&late.id)->mp_Concurrent, &holder.modifier);
}

TEST_F(ComChannelsTest, RefusalBreaksBothLinksAndDecideMaxForcesADecision) {
  ComOwner emitter(0.0f), receiver(1.0f);
  for (int frame = 0; frame < 2; ++frame) {
    emitter.Emit(4);
    receiver.Receive(4, 0.05f);
    ComChannels::Update(kStep);
  }
  ASSERT_EQ(receiver.LinkedEmitter(), &emitter.modifier);
  // The timer runs out: the pairing is evaluated again and refused, which
  // breaks the link of both ends in that same update.
  answers_[&receiver.modifier] = {0, -1.0f};
  emitter.Emit(4);
  receiver.Receive(4, 0.05f);
  ComChannels::Update(kStep);
  EXPECT_EQ(ComChannels::Resolve(&receiver.id)->mp_Link, nullptr);
  EXPECT_EQ(ComChannels::Resolve(&emitter.id)->mp_Link, nullptr);

  // Receivers that keep finding new pairings never let the channel settle;
  // the decide max decides in the very update the count is reached.
  ComChannels::Reset();
  answers_.clear();
  ComOwner e1(0.0f), e2(5.0f), r(1.0f);
  ASSERT_TRUE(ComChannels::SetDecideMax(6, 2));
  EXPECT_FALSE(ComChannels::SetDecideMax(128, 2));
  e1.Emit(6);
  e2.Emit(6);
  r.Receive(6, 1.0f);
  ComChannels::Update(kStep);
  EXPECT_EQ(r.LinkedEmitter(), &e1.modifier);
}

}  // namespace
