/*
 * Exercises a manager that calls registered users back at masked points, a scope that fills the
 * manager's load context, and a one-user manager with a one-byte state record. Users append a
 * label to one shared list when called, so a single comparison checks both who was called and in
 * what order. The fixture empties that list and makes a fresh manager for each test, while the
 * users live on the test's stack. Two derived users change the registry or start another broadcast
 * from inside a callback, where the order of entries matters most.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/hooks/localuser.h"
#include "kernel/hooks/usermanager.h"
#include "kernel/mem/new.h"

namespace {

std::vector<std::string> g_Calls;

class NamedUser : public HookUser {
 public:
  explicit NamedUser(std::string name) : m_Name(std::move(name)) {}
  void OnFrameFirst() override { g_Calls.push_back(m_Name + ".first"); }
  void OnLoadingEvent() override { g_Calls.push_back(m_Name + ".loading"); }
  // The numbers are folded into one sum, with the float cut to an int first: 1, 2, 3.0 and 4 give
  // the label "a.track10".
  void OnEventTrack(void*, int32_t a, int32_t b, float t, Gao*, int32_t c) override {
    g_Calls.push_back(m_Name + ".track" + std::to_string(a + b + c + static_cast<int>(t)));
  }
  std::string m_Name;
};

class UserManager : public ::testing::Test {
 protected:
  void SetUp() override {
    g_Calls.clear();
    m_pManager = mem::New<TarskUserManagerImplementation>();
  }
  // The test body's users are already destroyed here although some are still registered, so
  // deleting the manager must not call through its entries.
  void TearDown() override { mem::Delete(m_pManager); }
  TarskUserManagerImplementation* m_pManager = nullptr;
};

TEST_F(UserManager, UsersAreCalledAtTheirMaskedPointsOnly) {
  NamedUser a("a"), b("b");
  m_pManager->Register(&a, hook::kFrameFirst | hook::kEventTrack);
  m_pManager->Register(&b, hook::kLoadingEvent);
  m_pManager->BroadcastFrameFirst();
  m_pManager->BroadcastLoadingEvent();
  m_pManager->BroadcastEventTrack(nullptr, 1, 2, 3.0f, nullptr, 4);
  // Neither mask holds this point, so the call must add nothing to the list.
  m_pManager->BroadcastFrameLast();
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"a.first", "b.loading", "a.track10"}));

  // Registering again replaces the mask; unknown users are ignored.
  m_pManager->Register(&a, hook::kLoadingEvent);
  // The user a keeps its place ahead of b, which the call order below shows.
  EXPECT_EQ(m_pManager->GetUserCount(), 2u);
  g_Calls.clear();
  m_pManager->BroadcastFrameFirst();
  m_pManager->BroadcastLoadingEvent();
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"a.loading", "b.loading"}));
  NamedUser stranger("s");
  m_pManager->Unregister(&stranger);
  m_pManager->Unregister(&a);
  EXPECT_EQ(m_pManager->GetUserCount(), 1u);
  // With a gone the entries close up, and b moves from index 1 to index 0.
  EXPECT_EQ(m_pManager->GetEntry(0)->m_pUser, &b);
}

// Unregisters a user (itself by default) from its hook.
class Leaver : public NamedUser {
 public:
  Leaver(std::string name, TarskUserManagerImplementation* manager) : NamedUser(std::move(name)), m_pManager(manager) {}
  void OnFrameFirst() override {
    // Logs before changing the registry, so the list shows the call even when the user takes
    // itself out.
    NamedUser::OnFrameFirst();
    // Registering comes first, so that the removal meets a manager that has already grown within
    // the same broadcast.
    if (m_pRegister) m_pManager->Register(m_pRegister, hook::kFrameFirst);
    m_pManager->Unregister(m_pTarget ? m_pTarget : this);
  }
  TarskUserManagerImplementation* m_pManager;
  HookUser* m_pTarget = nullptr;
  HookUser* m_pRegister = nullptr;
};

TEST_F(UserManager, ARemovalDuringABroadcastWaitsUntilItEnds) {
  NamedUser a("a"), c("c");
  Leaver self("self", m_pManager);
  m_pManager->Register(&a, hook::kFrameFirst);
  m_pManager->Register(&self, hook::kFrameFirst);
  m_pManager->Register(&c, hook::kFrameFirst);
  m_pManager->BroadcastFrameFirst();
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"a.first", "self.first", "c.first"}));
  EXPECT_FALSE(m_pManager->IsBroadcasting());
  ASSERT_EQ(m_pManager->GetUserCount(), 2u);
  // Index 1 was self's during the broadcast; c has moved there from index 2 now that the removal
  // is carried out.
  EXPECT_EQ(m_pManager->GetEntry(1)->m_pUser, &c);
}

TEST_F(UserManager, ARegistrationDuringABroadcastDoesNotMakeALaterRemovalSkipAUser) {
  // b registers n, then removes a. Were a removed at once, the entries
  // would shift under the broadcast and d would be skipped.
  NamedUser a("a"), d("d"), n("n");
  Leaver b("b", m_pManager);
  b.m_pTarget = &a;
  b.m_pRegister = &n;
  m_pManager->Register(&a, hook::kFrameFirst);
  m_pManager->Register(&b, hook::kFrameFirst);
  m_pManager->Register(&d, hook::kFrameFirst);
  m_pManager->BroadcastFrameFirst();
  // Users appended during the broadcast are called in it too.
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"a.first", "b.first", "d.first", "n.first"}));
  // Of a, b, d and n three remain. Closing the gap keeps their order, so n goes from index 3 to 2.
  ASSERT_EQ(m_pManager->GetUserCount(), 3u);
  EXPECT_EQ(m_pManager->GetEntry(0)->m_pUser, &b);
  EXPECT_EQ(m_pManager->GetEntry(1)->m_pUser, &d);
  EXPECT_EQ(m_pManager->GetEntry(2)->m_pUser, &n);
}

// Broadcasts another point from its hook.
class Nester : public NamedUser {
 public:
  Nester(TarskUserManagerImplementation* manager, HookUser* victim)
      : NamedUser("nester"), m_pManager(manager), m_pVictim(victim) {}
  // When Unregister runs, the inner broadcast has ended but the outer one has not. If the inner
  // end also ended the deferring, the victim would be removed at once and the entries would shift
  // under the outer loop. This hook logs nothing itself.
  void OnFrameFirst() override {
    m_pManager->BroadcastLoadingEvent();
    m_pManager->Unregister(m_pVictim);
  }
  TarskUserManagerImplementation* m_pManager;
  HookUser* m_pVictim;
};

TEST_F(UserManager, ANestedBroadcastKeepsTheOuterOneDeferring) {
  NamedUser first("first"), last("last");
  Nester nester(m_pManager, &first);
  m_pManager->Register(&first, hook::kFrameFirst);
  m_pManager->Register(&nester, hook::kFrameFirst);
  // Takes both points, so it is called from the nested broadcast first and from the outer one
  // afterwards.
  m_pManager->Register(&last, hook::kFrameFirst | hook::kLoadingEvent);
  // Here first is entry 0, nester 1 and last 2. Removing first at once would move last to 1, and
  // the outer loop's step to 2 would miss it.
  m_pManager->BroadcastFrameFirst();
  EXPECT_EQ(g_Calls, (std::vector<std::string>{"first.first", "last.loading", "last.first"}));
  EXPECT_EQ(m_pManager->GetUserCount(), 2u);
}

TEST_F(UserManager, LoadScopeSetsTheManagersContext) {
  int object = 0;
  {
    UserManagerLoadScope scope(m_pManager);
    // Set to 1 beforehand, so that the 0 checked below can only come from Open.
    m_pManager->GetLoadContext().m_Done = 1;
    scope.Open(3, &object);
    EXPECT_EQ(m_pManager->GetLoadContext().m_Kind, 3);
    EXPECT_EQ(m_pManager->GetLoadContext().m_pObject, &object);
    EXPECT_EQ(m_pManager->GetLoadContext().m_Done, 0);
    scope.MarkDone();
    EXPECT_EQ(m_pManager->GetLoadContext().m_Done, 1);
  }
  // Leaving the block ends the scope, and the context must no longer hold the object's address.
  EXPECT_EQ(m_pManager->GetLoadContext().m_pObject, nullptr);
  UserManagerLoadScope closed(m_pManager);
  m_pManager->GetLoadContext().m_Done = 0;
  closed.MarkDone();  // only while open
  EXPECT_EQ(m_pManager->GetLoadContext().m_Done, 0);
}

TEST(LocalUser, OneUserAndAOneByteState) {
  user::Manager* manager = mem::New<user::Manager>();
  EXPECT_EQ(manager->GetLocalUserIndex(), 0);
  // Index 3 counts as present too, although the local user's index is 0.
  EXPECT_TRUE(manager->IsUserPresent(3));
  // Filled with letters, so that the 0 found at the front must have been written by the call.
  char16_t name[4] = {u'x', u'y', 0, 0};
  EXPECT_EQ(manager->GetUserName(name), name);
  EXPECT_EQ(name[0], 0);
  manager->RaiseState();  // no record yet: nothing
  // An ASSERT, because the lines below dereference the record and must not run without one.
  ASSERT_TRUE(manager->CreateState());
  EXPECT_EQ(*manager->GetState(), 0);
  manager->RaiseState();
  EXPECT_EQ(*manager->GetState(), 1);
  manager->ClearStateIfSet();
  EXPECT_EQ(*manager->GetState(), 0);
  manager->RaiseState();
  mem::Delete(manager);  // frees the record still present
}

}  // namespace
