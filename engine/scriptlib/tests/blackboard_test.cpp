// The blackboard functions over the bridge: without a bridge or a service
// every function takes the missing-service path; with a service, users
// are registered, listed, subscribed, deleted with their script, and
// messages of the accepted types are posted with their payload.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "corelibrarytestsupport.h"
#include "script/interpreter.h"
#include "script/scriptblackboard.h"

namespace {

// Gives ids from 100 and records every call.
class BlackboardTestService final : public script::BlackboardService {
 public:
  // One recorded post. The payload bytes and the reference count are taken while Post runs, since
  // the message itself only points at its payload.
  struct Posted {
    script::BlackboardMessage message;
    std::vector<uint8_t> payload;
    uint32_t refCount;
  };
  // The id goes straight into the user, where the bridge finds it. The counter never steps back,
  // so an id is not given out again after its user is unregistered.
  void RegisterUser(script::ScriptBlackboardUser* user) override { user->mi32_Id = m_NextId++; }
  void UnregisterUser(script::ScriptBlackboardUser* user) override {
    // The id has to be noted before the next line overwrites it with -1.
    m_Unregistered.push_back(user->mi32_Id);
    user->mi32_Id = -1;
  }
  void Subscribe(script::ScriptBlackboardUser* user, int32_t a, int32_t b, int32_t c, int32_t zero) override {
    m_Calls.push_back({user->mi32_Id, a, b, c, zero});
  }
  void Unsubscribe(script::ScriptBlackboardUser* user, int32_t a, int32_t b, int32_t c) override {
    // The negated id and the closing 9 tell this row from one of Subscribe, which ends with the
    // argument it was given: {-101, 7, 8, 9, 9} against {101, 7, 8, 9, 0}.
    m_Calls.push_back({-user->mi32_Id, a, b, c, 9});
  }
  void Post(const script::BlackboardMessage& message, int32_t) override {
    m_Posted.push_back({message,
                        std::vector<uint8_t>(message.mp_Payload->ma_Data, message.mp_Payload->ma_Data + 140),
                        message.mp_Payload->mu32_RefCount});
  }

  int32_t m_NextId = 100;
  std::vector<int32_t> m_Unregistered;
  std::vector<std::vector<int32_t>> m_Calls;
  std::vector<Posted> m_Posted;
};

class BlackboardFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    corelibtest::RegisterLibrary(&library_);
    AIContext::Get()->BeginInstance(&home_);
  }
  void TearDown() override {
    script::ScriptBlackboard::Destroy();
    corelibtest::UnregisterLibrary();
  }
  static AIResult Call(uint32_t number) { return corelibtest::CallFunction(number); }
  template <class T>
  static void Push(const T& value) {
    ASSERT_NE(AIStack::PushValue(&value, sizeof(T)), nullptr);
  }
  // Creates a user on the given modifier through function 8900 and returns the id it pushes, or -1
  // without a service. The modifier is passed as the current instance, not on the stack; the call
  // has to put the home instance back, or the next function would act on the wrong script.
  int32_t CreateUser(Modifier* on) {
    AIContext::Get()->m_CurrentInstance = reinterpret_cast<uintptr_t>(on);
    EXPECT_FALSE(AIIsExitCode(Call(8900)));
    EXPECT_EQ(AIContext::Get()->m_CurrentInstance, reinterpret_cast<uintptr_t>(&home_));
    return corelibtest::PopStackValue<int32_t>();
  }
  // The sender id lies below the five values that WriteAnonymous pushes, so 8904 sees six
  // arguments in the order id, type, three words, data.
  void Write(int32_t id, int32_t type, int32_t first, int32_t second, int32_t third) {
    Push(id);
    WriteAnonymous(type, first, second, third, 8904);
  }
  void WriteAnonymous(int32_t type, int32_t first, int32_t second, int32_t third, uint32_t number = 8949) {
    Push(type);
    Push(first);
    Push(second);
    Push(third);
    Stock data;
    std::memset(&data, 0, sizeof(data));
    data.mai32_Int[0] = type;
    // Index 4 of the float array is read back at byte 36 of the posted payload, so the array
    // starts at byte 20 (20 + 4 * 4 = 36).
    data.maf_Float[4] = 2.5f;
    Push(data);
    EXPECT_FALSE(AIIsExitCode(Call(number)));
  }

  scriptlib::CoreLibrary library_;
  Modifier_SCR home_;
};

TEST_F(BlackboardFunctions, WithoutABridgeOrAServiceEveryFunctionTakesTheMissingServicePath) {
  // The order matters: Create makes a bridge that stays until TearDown, so the pass without one
  // has to come first.
  for (bool bridge : {false, true}) {
    SCOPED_TRACE(bridge ? "bridge without service" : "no bridge");
    if (bridge) {
      ASSERT_NE(script::ScriptBlackboard::Create(), nullptr);
    }
    Modifier_SCR other;
    EXPECT_EQ(CreateUser(&other), -1);
    const uint32_t top = AIStack::GetTop(), depth = AIStack::GetDepth();
    Push(int32_t{5});
    EXPECT_FALSE(AIIsExitCode(Call(8901)));
    Push(int32_t{5});
    Push(int32_t{1});
    Push(int32_t{2});
    Push(int32_t{3});
    EXPECT_FALSE(AIIsExitCode(Call(8902)));
    Write(5, 2, 1, 2, 3);
    WriteAnonymous(2, 1, 2, 3);
    EXPECT_EQ(AIStack::GetTop(), top);  // nothing left behind
    EXPECT_EQ(AIStack::GetDepth(), depth);
    // The function still pushes a whole Stock here, all zero, so a script that pops the result
    // keeps its stack in balance.
    EXPECT_FALSE(AIIsExitCode(Call(8905)));
    const Stock data = corelibtest::PopStackValue<Stock>();
    const Stock zero{};
    EXPECT_EQ(std::memcmp(&data, &zero, sizeof(Stock)), 0);
    for (uint32_t number : {8906u, 8907u}) {
      Push(int32_t{-7});
      Push(int32_t{123456});
      EXPECT_FALSE(AIIsExitCode(Call(number)));
      EXPECT_EQ(corelibtest::PopStackValue<int32_t>(), 1);
    }
  }
}

TEST_F(BlackboardFunctions, UsersAreRegisteredListedSubscribedAndDeletedWithTheirScript) {
  script::ScriptBlackboard* bridge = script::ScriptBlackboard::Create();
  // Declared before the modifiers and so destroyed after them: a modifier that goes has its users
  // unregistered at the service, which must still be there.
  BlackboardTestService service;
  bridge->AttachService(&service);
  Modifier_SCR a, b;
  std::optional<Modifier_SCR> c(std::in_place);
  const int32_t first = CreateUser(&a), second = CreateUser(&b), third = CreateUser(&*c);
  EXPECT_EQ(std::vector<int32_t>({first, second, third}), std::vector<int32_t>({100, 101, 102}));
  EXPECT_EQ(bridge->FindUser(101)->mp_Owner, &b);

  // Only the id and three values are pushed; the last argument of Subscribe, recorded as 0, comes
  // from the bridge.
  Push(second);
  Push(int32_t{7});
  Push(int32_t{8});
  Push(int32_t{9});
  Call(8902);
  Push(second);
  Push(int32_t{7});
  Push(int32_t{8});
  Push(int32_t{9});
  Call(8903);
  EXPECT_EQ(service.m_Calls, (std::vector<std::vector<int32_t>>{{101, 7, 8, 9, 0}, {-101, 7, 8, 9, 9}}));

  // Deleting the first user moves the last into its place.
  Push(first);
  Call(8901);
  ASSERT_EQ(bridge->GetUserCount(), 2u);
  // The entries were 100, 101, 102; with 100 gone, 102 takes index 0 and 101 stays at index 1.
  EXPECT_EQ(bridge->GetUserAt(0)->mi32_Id, 102);
  EXPECT_EQ(service.m_Unregistered, std::vector<int32_t>{100});
  Push(int32_t{555});  // no such user
  Call(8901);
  EXPECT_EQ(bridge->GetUserCount(), 2u);
  EXPECT_FALSE(bridge->DeleteUserAt(2));
  EXPECT_FALSE(bridge->DeleteUserAt(-1));

  // A script that goes takes its users with it.
  c.reset();
  ASSERT_EQ(bridge->GetUserCount(), 1u);
  EXPECT_EQ(bridge->GetUserAt(0)->mi32_Id, 101);
  EXPECT_EQ(service.m_Unregistered, (std::vector<int32_t>{100, 102}));

  // Freed entries are used again.
  EXPECT_EQ(CreateUser(&a), 103);
  // Only user 103 counts: the earlier user of this modifier, 100, was deleted above.
  EXPECT_EQ(bridge->RemoveUsersOf(&a), 1u);
}

TEST_F(BlackboardFunctions, OnlyTheAcceptedMessageTypesArePostedWithTheirPayload) {
  script::ScriptBlackboard* bridge = script::ScriptBlackboard::Create();
  BlackboardTestService service;
  bridge->AttachService(&service);
  Modifier_SCR owner;
  const int32_t id = CreateUser(&owner);
  // These types lie just beside the accepted ones: 1 and 3 around 2, and 900000000 and 1000000000
  // as the excluded ends of the upper range.
  for (int32_t type : {1, 3, 900000000, 1000000000, 1000000001}) Write(id, type, 1, 2, 3);
  // Type 2 is accepted from a known user, so it is the sender id alone that stops this message.
  Write(999, 2, 1, 2, 3);  // no such user
  EXPECT_TRUE(service.m_Posted.empty());
  for (int32_t type : {2, 900000001, 999999999}) Write(id, type, 11, 12, 13);
  ASSERT_EQ(service.m_Posted.size(), 3u);
  for (const auto& posted : service.m_Posted) {
    const script::BlackboardMessage& m = posted.message;
    EXPECT_EQ(m.mi32_MinusOne, -1);
    EXPECT_EQ(m.mi32_First, 11);
    EXPECT_EQ(m.mi32_Second, 12);
    EXPECT_EQ(m.mi32_Third, 13);
    EXPECT_EQ(m.mi32_Sender, id);
    EXPECT_EQ(posted.refCount, 1u);
    int32_t storedType = 0;
    std::memcpy(&storedType, posted.payload.data(), 4);
    EXPECT_EQ(storedType, m.mi32_Type);
    float f = 0;
    std::memcpy(&f, posted.payload.data() + 36, 4);
    EXPECT_EQ(f, 2.5f);
  }
  // Without a sender: any type, sender -1, bit 0 in the third word.
  WriteAnonymous(7, 1, 2, 4);
  ASSERT_EQ(service.m_Posted.size(), 4u);
  EXPECT_EQ(service.m_Posted[3].message.mi32_Type, 7);
  EXPECT_EQ(service.m_Posted[3].message.mi32_Sender, -1);
  // The third word was passed as 4, whose bit 0 is clear, so the added bit shows: 4 | 1 = 5.
  EXPECT_EQ(service.m_Posted[3].message.mi32_Third, 5);

  // The current message data is what the service filled in.
  bridge->GetCurrentMessageData()[0] = 42;
  Call(8905);
  EXPECT_EQ(corelibtest::PopStackValue<Stock>().mai32_Int[0], 42);
}

}  // namespace
